// Runs a parsed DDL statement on the tables of a database directory through the
// table API.
#pragma once

#include <string>

#include "engine/descriptor.h"
#include "engine/sql/ddl.h"

namespace engine {
class Database;
class Env;
}

namespace engine::sql {

// Where a table reference points: the directory and the table name without its
// extension. A bare name or file name lives in dir; a path (with '/' or '\', the
// latter read as '/') is taken as written, relative ones from dir. Only Paradox
// tables (no extension or ".DB") are known; another extension gives "Capability not
// supported.". The call interface's names may be paths; local SQL's statements name
// only tables of their own directory (ExecuteDdl refuses every other name).
struct TableLocation {
  std::string dir;
  std::string name;
};
TableLocation Locate(const std::string& dir, const TableRef& ref);

// The Paradox field for a column definition (type, size byte).
FieldDesc ToFieldDesc(const ColumnDef& column);

// Creates a table with its validity checks: the table first, then the checks by one
// restructure (the table API adds checks only that way), both one durable step.
// Links are not created here.
void CreateWithChecks(Database& db, const TableDesc& desc, bool overwrite);

// Runs the statement on the tables of dir, through env (Env::Posix() when null).
// A table name that is a path or holds a control character is refused with "Invalid
// table name." (CheckTableName) before any file is touched.
// Throws EngineError or SqlError: "Table already exists.", "Table does not exist.",
// "Invalid index/tag name.", "Index already exists.", "Index does not exist.", "Field
// not found in table." and the table API's own errors. A statement that rebuilds a
// table (ALTER TABLE, DROP INDEX t.PRIMARY) changes it as one durable step: after a
// failure or a crash the table is the old one or the new one.
void ExecuteDdl(const std::string& dir, const DdlStatement& statement, Env* env = nullptr);

}  // namespace engine::sql
