// Local SQL on one database directory. DDL (CREATE/DROP/ALTER) runs on the table API
// directly; every other statement runs through SQLite over one virtual table per
// table of the directory (by its bare name and by its file name, case-insensitively),
// and its writes go through the table API, so every rule of the tables applies.
// The simplest reads of one table (direct_select.h) skip SQLite and run on the table
// API directly, with the same results.
//
//   engine::sql::Session s("/data");
//   auto r = s.Execute("SELECT name FROM emp WHERE id BETWEEN ? AND ?", {{"", 1}, {"", 9}});
//
// One statement per call: anything after it but blanks and one ';' is refused. A
// statement that fails leaves every table as it was before it (its changes are
// undone). Errors throw EngineError (rules of the tables) or SqlError (the statement).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptor.h"
#include "engine/value.h"

namespace engine::sql {

// A placeholder value: by name ("id" for :id) or, with an empty name, by position
// (the n-th unnamed parameter for the n-th "?").
struct Param {
  std::string name;
  Value value;
};

// A column of a result. field describes the values: the table's field when the column
// is one, else a type chosen from the values (Long or Number for whole numbers, Number
// for reals, Alpha for texts up to 255 characters and Memo beyond, Binary for blobs).
struct ResultColumn {
  std::string name;
  FieldDesc field;
  bool tableField = false;
};

struct Result {
  bool hasRows = false;  // the statement produces rows (SELECT, VALUES)
  std::vector<ResultColumn> columns;
  std::vector<Record> rows;
  int64_t rowsChanged = 0;
};

// The rows of a read-only statement, read on demand: its tables stay open (shared) until
// the last row is read or the Rows are destroyed. Must not outlive its Session.
class Rows {
 public:
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  // Columns as in Result; a column that is no table field is typed by its first value
  // (Long, Number, Binary, else Alpha of 255).
  const std::vector<ResultColumn>& Columns() const;
  // The next row; false after the last. Throws as Execute does.
  bool Next(Record& row);

  struct State;  // internal

 private:
  friend class Session;
  explicit Rows(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Refuses a text that SQL cannot carry whole: one holding a NUL byte (SQLite, and every
// interface taking a C string, would read it as ending there). SqlError "General
// parsing error." naming the offset of the first NUL. Every other byte is carried (texts
// are single-byte; invalid UTF-8 is no fault). Query, Execute and Stream check this first.
void CheckStatementText(std::string_view sql);

// Limits of a statement. timeoutMs: the time it may run inside the engine (the time its
// caller takes between rows does not count); memoryBytes: the memory SQLite may hold, for
// the whole process (its heap is one). 0: no limit. Past either the statement fails with
// "General SQL error." and a line naming the limit, and changes nothing.
struct Limits {
  int64_t timeoutMs = 60'000;
  int64_t memoryBytes = int64_t{1} << 30;
};

// The limits a new session starts with: 60 seconds and 1 GiB, or TW_SQL_TIMEOUT
// (seconds) and TW_SQL_MEMORY (MiB) from the environment when they hold a number from 0
// up (read once; anything else is ignored); SetDefaultLimits changes them for the
// sessions made afterwards.
Limits DefaultLimits();
void SetDefaultLimits(const Limits& limits);

// Gives the password of an encrypted table (its name as the statement gave it) that a
// statement opens: asked only when the table needs one; "" leaves it refused ("Password
// is required."). One for the whole process, none at first. Sessions never show the
// password or put it in a message.
using PasswordSource = std::function<std::string(const std::string& table)>;
void SetPasswordSource(PasswordSource source);

// The code page in which sessions made afterwards read every table's text, for tables
// whose header names a wrong one (or none); 0 (the default) = each table's own.
int DefaultCodePage();
void SetDefaultCodePage(int codePage);

// Stops the statements running in every session of the process ("The statement was
// interrupted."); those started afterwards run. Safe to call from a signal handler.
void InterruptStatements() noexcept;

class Session {
 public:
  explicit Session(std::string dir);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& Dir() const;

  // Runs one statement. A read-only statement with columns (SELECT, VALUES) gives its
  // rows to read on demand; anything else runs at once (rowsChanged tells how many
  // rows it changed) and gives nullptr.
  std::unique_ptr<Rows> Query(std::string_view sql, const std::vector<Param>& params, int64_t& rowsChanged);

  // The simplest reads of one table (engine/sql/direct_select.h) run on the table API
  // directly, with the same results as through SQLite; off, every statement runs
  // through SQLite (to hold the two against each other). On by default.
  void UseDirectReads(bool on);

  // The limits of this session's statements (DefaultLimits() at first). The memory
  // limit is the process's: a new session and SetLimits set it for every session.
  const Limits& GetLimits() const;
  void SetLimits(const Limits& limits);

  // Runs one statement and collects its rows.
  Result Execute(std::string_view sql, const std::vector<Param>& params = {});

  // Runs one statement, handing each row to onRow (values of a table field in the
  // field's own form, others as Long/Number/Alpha/Binary values) without collecting
  // them. columns is filled before the first row. Returns the rows changed.
  int64_t Stream(std::string_view sql, const std::vector<Param>& params,
                 std::vector<ResultColumn>& columns,
                 const std::function<void(const Record&)>& onRow);

  struct Impl;  // the SQLite side; internal

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::sql
