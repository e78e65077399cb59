// The password of encrypted tables for describe, dump, sql and shell. Taken from the
// environment variable TW_PASSWORD when it is set and not empty, else asked once on the
// terminal of the process (/dev/tty, echo off); never from an argument. Kept in memory
// only, never printed or logged.
#pragma once

#include <memory>
#include <string>

#include "engine/table.h"

namespace tools {

// The password for `table`: "" when TW_PASSWORD is unset or empty and there is no
// terminal to ask on (or nothing is typed). Asked at most once per process.
std::string TablePassword(const std::string& table);

// Opens `name` as db.OpenTable does; an encrypted one without a password in `options`
// is opened again with TablePassword (a missing one keeps "Password is required."). A
// table that does not exist gives "Table does not exist." with the directory searched.
std::unique_ptr<engine::Table> OpenTableAskingPassword(engine::Database& db, const std::string& name,
                                                       engine::OpenOptions options,
                                                       engine::ShareMode mode = engine::ShareMode::kShared);

// The line that follows a missing table's message: "Directory searched: " and dir as an
// absolute path.
std::string DirectorySearched(const std::string& dir);
// message with that line added when it is local SQL's "No such table or correlation
// name." (of a statement run on dir); any other message unchanged.
std::string WithDirectorySearched(const std::string& message, const std::string& dir);

// Makes local SQL ask TablePassword for the encrypted tables its statements open.
void UseTablePasswordInSql();

}  // namespace tools
