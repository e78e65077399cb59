// The data-definition statements local SQL runs itself: CREATE TABLE, CREATE INDEX,
// DROP INDEX, DROP TABLE and ALTER TABLE, parsed into plain records. Parsing does no
// I/O; running a parsed statement on a database is ddl_exec.h.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine::sql {

// The SQL column types of the dialect, before they become Paradox field types.
enum class SqlType {
  kSmallint,
  kInteger,
  kDecimal,    // BCD
  kNumeric,    // Number
  kFloat,      // Number
  kCharacter,  // Alpha
  kVarchar,    // Alpha
  kDate,
  kBoolean,
  kBlob,
  kTime,
  kTimestamp,
  kMoney,
  kAutoinc,
  kBytes,
};

// One column definition. size is the length (Alpha, Bytes), the precision (DECIMAL)
// or the in-record size (BLOB); scale the decimals (DECIMAL) or 0; blobSubtype 1..5
// for BLOB (1 memo, 2 binary, 3 formatted memo, 4 OLE, 5 graphic), else 0.
struct ColumnDef {
  std::string name;
  SqlType type = SqlType::kInteger;
  int size = 0;
  int scale = 0;
  int blobSubtype = 0;
};

// A table reference as written: a bare name, a file name or a path (quotes removed).
struct TableRef {
  std::string name;
};

struct CreateTableStmt {
  TableRef table;
  std::vector<ColumnDef> columns;
  std::vector<std::string> primaryKey;  // column names in key order; empty = no key
};

struct CreateIndexStmt {
  bool unique = false;
  bool descending = false;
  std::string name;
  TableRef table;
  std::vector<std::string> columns;
};

// DROP INDEX table.name; primary is set for table.PRIMARY.
struct DropIndexStmt {
  TableRef table;
  std::string name;
  bool primary = false;
};

struct DropTableStmt {
  TableRef table;
};

// One clause of ALTER TABLE: ADD column_definition, or DROP column.
struct AlterClause {
  bool add = false;
  ColumnDef column;  // for ADD
  std::string dropName;
};

struct AlterTableStmt {
  TableRef table;
  std::vector<AlterClause> clauses;
};

using DdlStatement =
    std::variant<CreateTableStmt, CreateIndexStmt, DropIndexStmt, DropTableStmt, AlterTableStmt>;

// True when the statement's first keyword is CREATE, DROP or ALTER (after blanks and
// comments): such a statement is run by ParseDdl, never by the query processor.
bool IsDdl(std::string_view sql);

// Parses one DDL statement; a single trailing ';' and blanks may follow it, nothing
// else. Throws EngineError "Invalid field type." (naming the field) for an unknown
// type or bad dimensions, "Invalid index/tag name." for a DROP INDEX without a table;
// SqlError "General parsing error." (with the token and line) for anything else that
// does not fit the grammar, "General SQL error." for a second statement.
DdlStatement ParseDdl(std::string_view sql);

}  // namespace engine::sql
