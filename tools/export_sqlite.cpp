// export --to sqlite: the tables of a directory into a new SQLite database file.
#include <sqlite3.h>

#include <string>

#include "engine/table.h"
#include "engine/value_text.h"
#include "tools/export_files.h"
#include "tools/export_sql.h"

namespace tools {

namespace {

// Owns the connection and one prepared INSERT at a time, and turns each SQLite failure it meets
// into an ExportError. Copying is deleted because both handles are released once, in the
// destructor.
class Db {
 public:
  // path: the file written; shown: the name errors give it.
  Db(const std::string& path, const std::string& shown) : path_(shown) {
    // Without SQLITE_OPEN_CREATE the file must exist already; an empty one, as ExportFiles::Add
    // leaves it, counts as a new database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("open");
  }
  ~Db() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    // Both calls accept null.
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql, const std::string& what) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
  }
  [[noreturn]] void Fail(const std::string& what) {
    // db_ stays null when SQLite could not even allocate the connection, and there is then no
    // message of its own to ask for.
    throw ExportError(path_ + ": SQLite refused " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  }

  // Prepares one INSERT per table and runs it again for each record, so the SQL is parsed once.
  // Three fields give VALUES (?, ?, ?), filled in field order.
  void InsertAll(const ExportTable& t) {
    const engine::TableDesc& d = t.desc();
    std::string sql = "INSERT INTO " + SqlName(t.name) + " VALUES (";
    for (size_t i = 0; i < d.fields.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    // Releases the previous table's statement, and clearing the pointer keeps the destructor from
    // releasing it twice.
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) Fail("the records of " + t.name);
    uint64_t n = 0;
    for (auto c = t.table->Scan(); c->Valid(); c->Next(), ++n) {
      const engine::Record& r = c->Current();
      for (size_t i = 0; i < d.fields.size(); ++i) Bind(int(i + 1), r[i], d.fields[i].type);
      // An INSERT returns no rows, so SQLITE_DONE is its only success. n counts from 0, hence n +
      // 1 for the reader.
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("record " + std::to_string(n + 1) + " of " + t.name);
      // A statement that has run must be reset before it takes new bindings; each parameter is
      // then overwritten for the next record.
      sqlite3_reset(insert_);
    }
  }

  // The first record a foreign key refuses, as "table T, row N (master M)".
  std::string ForeignKeyViolation() {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, "PRAGMA foreign_key_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      out = std::string("table ") + reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + ", record " +
            std::to_string(sqlite3_column_int64(s, 1)) + ", has no master in " +
            reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    sqlite3_finalize(s);
    return out;
  }

  // Lets the caller run COMMIT itself and look into a failure before anything is thrown.
  sqlite3* handle() { return db_; }

 private:
  // Binds by what the value holds, as SqlLiteral writes it, but without going through SQL text.
  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the data at once, so it need not
  // outlive this call.
  void Bind(int at, const engine::Value& v, engine::FieldType type) {
    int rc = SQLITE_OK;
    if (v.IsBlank()) {
      rc = sqlite3_bind_null(insert_, at);
    } else if (v.Is<int32_t>()) {
      rc = sqlite3_bind_int64(insert_, at, v.AsInt());
    } else if (v.Is<double>()) {
      rc = sqlite3_bind_double(insert_, at, v.AsDouble());
    } else if (v.Is<bool>()) {
      rc = sqlite3_bind_int(insert_, at, v.AsBool() ? 1 : 0);
    } else if (v.Is<engine::Bytes>()) {
      const engine::Bytes& b = v.AsBytes();
      // A null pointer would bind NULL, and an empty vector may return one; "" keeps a zero-length
      // value apart from a blank.
      rc = sqlite3_bind_blob64(insert_, at, b.empty() ? "" : static_cast<const void*>(b.data()), b.size(),
                               SQLITE_TRANSIENT);
    } else if (v.Is<std::string>() && type == engine::FieldType::kFmtMemo) {
      const std::string& s = v.AsString();
      // A blob, since the formatting holds NUL bytes that do not belong in a text value.
      rc = sqlite3_bind_blob64(insert_, at, s.data(), s.size(), SQLITE_TRANSIENT);
    } else if (v.Is<std::string>()) {
      const std::string& s = v.AsString();
      rc = sqlite3_bind_text64(insert_, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      // BCD keeps its own digits; the remaining kinds, such as dates and times, become the
      // engine's text.
      std::string s = v.Is<engine::Bcd>() ? v.AsBcd().text : engine::ValueToText(v, type);
      rc = sqlite3_bind_text64(insert_, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) Fail("a value");
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

void ExportToSqlite(const std::vector<ExportTable>& tables, const std::string& file, const std::string& shown) {
  Db db(file, shown);
  db.Exec("PRAGMA foreign_keys = ON", "foreign keys");
  // One transaction for everything spares a disk sync per record. The deferral below is set after
  // it, because SQLite switches it off at every COMMIT.
  db.Exec("BEGIN", "the transaction");
  // The links are checked once, at the end: a table linked to itself may hold a detail
  // record before its master's.
  db.Exec("PRAGMA defer_foreign_keys = ON", "foreign keys");
  for (const ExportTable& t : tables) {
    // Keys, checks and links all go into CREATE TABLE, because SQLite's ALTER TABLE cannot add a
    // primary or foreign key to an existing table.
    std::string sql = "CREATE TABLE " + SqlName(t.name) + " (" + SqlColumns(t.desc(), SqlDialect::kSqlite);
    std::string key = SqlPrimaryKey(t.desc());
    if (!key.empty()) sql += ", " + key;
    for (const std::string& c : SqlChecks(t.desc(), SqlDialect::kSqlite)) sql += ", " + c;
    for (const std::string& fk : SqlForeignKeys(t, tables)) sql += ", " + fk;
    db.Exec(sql + ")", "the table " + t.name);
  }
  for (const ExportTable& t : tables) db.InsertAll(t);
  // With the records already in, each index is built in one go instead of being updated at every
  // insert.
  for (const ExportTable& t : tables)
    for (const std::string& x : SqlIndexes(t, SqlDialect::kSqlite)) db.Exec(x, "an index of " + t.name);
  // Deferred links are checked here. A COMMIT refused for them leaves the transaction open with
  // its records in place, which is what lets ForeignKeyViolation find the one at fault.
  if (sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string fk = db.ForeignKeyViolation();
    if (!fk.empty()) throw ExportError(shown + ": SQLite refused the records: " + fk);
    db.Fail("the transaction");
  }
}

}  // namespace tools
