// What `tablewright export` writes for SQLite and PostgreSQL: the tables of a
// directory in link order and each table's design as SQL of either dialect.
//
// Types, SQLite / PostgreSQL:
//   Alpha(n)              TEXT     / varchar(n)
//   Short                 INTEGER  / smallint
//   Long, Autoinc         INTEGER  / integer
//   Number, Money         REAL     / double precision
//   BCD(d)                NUMERIC  / numeric(32, d)
//   Logical               INTEGER (0, 1) / boolean
//   Date                  TEXT 'YYYY-MM-DD' / date
//   Time                  TEXT 'HH:MM:SS[.mmm]' / time(3)
//   Timestamp             TEXT 'YYYY-MM-DD HH:MM:SS[.mmm]' / timestamp(3)
//   Memo                  TEXT     / text
//   Bytes, Binary, OLE, Graphic  BLOB / bytea
//   FmtMemo               BLOB     / bytea: the memo's bytes as the engine reads them;
//                         its formatting holds NUL bytes, which no text column takes
// Validity checks: required -> NOT NULL, default -> DEFAULT, min/max -> CHECK (both
// inclusive, as Paradox compares them). Secondary indexes keep their fields, order,
// uniqueness and case-insensitivity; links become FOREIGN KEY ... REFERENCES with the
// link's ON UPDATE / ON DELETE rule (CASCADE or RESTRICT).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/descriptor.h"

namespace engine {
class Database;
class Table;
}  // namespace engine

namespace tools {

enum class SqlDialect { kSqlite, kPostgres };

struct ExportTable {
  std::string name;  // the table's name: its .DB file's name without the extension
  std::unique_ptr<engine::Table> table;
  const engine::TableDesc& desc() const;
};

// Every table of the directory (every *.DB file), opened read-only, masters before
// their details (tables of a link cycle in name order after the rest). A file that is
// one of `skip` (the export's own targets, an SQLite file named NAME.db say) is none.
std::vector<ExportTable> OpenExportTables(engine::Database& db, const std::vector<std::string>& skip);

// name between double quotes, inner quotes doubled.
std::string SqlName(const std::string& name);

// The column type of a field.
std::string SqlType(const engine::FieldDesc& field, SqlDialect dialect);

// A value of a field of `type` as an SQL literal ("NULL" for blank).
std::string SqlLiteral(const engine::Value& value, engine::FieldType type, SqlDialect dialect);

// The column definitions (type, NOT NULL, DEFAULT) of CREATE TABLE, comma-separated.
std::string SqlColumns(const engine::TableDesc& desc, SqlDialect dialect);

// "PRIMARY KEY (...)", or "" for a table without a key.
std::string SqlPrimaryKey(const engine::TableDesc& desc);

// One "CHECK (...)" per field with a minimum or maximum.
std::vector<std::string> SqlChecks(const engine::TableDesc& desc, SqlDialect dialect);

// "CONSTRAINT name FOREIGN KEY (...) REFERENCES master (...) ON UPDATE ... ON DELETE
// ..." for each link of `table` as detail whose master is among `all`.
std::vector<std::string> SqlForeignKeys(const ExportTable& table, const std::vector<ExportTable>& all);

// CREATE [UNIQUE] INDEX statements of the table's secondary indexes.
std::vector<std::string> SqlIndexes(const ExportTable& table, SqlDialect dialect);

// The whole export into a new SQLite database `file`, in one transaction, with
// foreign keys on (checked at its end): tables, records, then indexes. Errors name
// the file as `shown`.
void ExportToSqlite(const std::vector<ExportTable>& tables, const std::string& file, const std::string& shown);

// The PostgreSQL statements of the whole export, in order: CREATE TABLE (columns, NOT
// NULL, DEFAULT), the records as INSERTs, then primary keys, checks, indexes and last
// the foreign keys, so that the data loads before any constraint is checked.
void PostgresStatements(const std::vector<ExportTable>& tables, const std::function<void(const std::string&)>& sink);

// The statements above as a psql script: stops at the first error, one transaction.
void WritePostgresScript(const std::vector<ExportTable>& tables, std::ostream& out);

// The statements above run through libpq on the server `conninfo` names, in one
// transaction (rolled back on the first error). Without libpq built in: ExportError.
void ExportToPostgres(const std::vector<ExportTable>& tables, const std::string& conninfo);

}  // namespace tools
