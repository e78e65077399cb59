// Running one statement through TQuery and printing what it gives: its rows as an
// aligned table, CSV or JSON, or how many rows it changed. Shared by the sql and shell
// subcommands.
#pragma once

#include <iosfwd>
#include <string>

namespace tools {

enum class SqlFormat { kTable, kCsv, kJson };

// Runs statement on the tables of dir ("" = the current directory) and prints the
// result to out. Engine and dataset errors propagate (host exceptions).
void RunSqlStatement(const std::string& dir, const std::string& statement, SqlFormat format,
                     std::ostream& out);

}  // namespace tools
