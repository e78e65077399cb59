// The virtual table module over the Paradox tables of a directory, and what it needs
// from whoever registers it: local SQL's Session and the loadable SQLite extension
// (engine/sql/extension.cpp) both register the same module, each with a host of its own.
// Internal to engine/sql.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/table.h"

namespace engine::sql {

// A table as one statement uses it: open from first use to the statement's end.
struct TableState {
  std::unique_ptr<Table> table;
  std::string files;  // its family's files as found when it was opened or taken
  TableDesc desc;
  uint64_t generation = 0;  // counts the changes made through this statement
  std::vector<Record> keys;  // rowid -> key (keyed tables without an integer key)
  std::unordered_map<std::string, int64_t> rowids;
  std::vector<int64_t> deleted;  // unkeyed: ordinals deleted so far, sorted
  std::unique_ptr<Cursor> writeAt;  // unkeyed: cursor of the last change
  int64_t writeOrdinal = -1;
  uint64_t writeGeneration = 0;
};

// Counts InterruptStatements calls: a statement stops when it changes after its start.
inline std::atomic<uint64_t> gInterrupts{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "InterruptStatements runs in signal handlers");

// The tables one statement has open, from first use to its end, and its time so far.
struct StatementState {
  std::map<std::string, std::unique_ptr<TableState>> open;
  bool writing = false;
  bool committed = false;  // a writing statement's changes are durable
  int64_t spentNs = 0;  // time run inside SQLite so far
  uint64_t interrupts = gInterrupts.load(std::memory_order_relaxed);
};

// What the module asks of the code that registered it (the module's client data).
struct ModuleHost {
  StatementState* current = nullptr;  // the statement SQLite is running
  std::exception_ptr pending;         // a callback's exception, to rethrow
  // Counts the statements prepared, so that the planner counts each table's records
  // once per statement (CountRecords: `guess` when the table cannot be opened).
  uint64_t prepares = 0;
  // The last date handed to SQLite as text: the same text read back in a result
  // column of dates is that date, without parsing (a plain read gives each row's
  // date right after handing it over).
  struct LastDate {
    char text[10];
    Date date;
    bool known = false;
  } lastDate;

  // The table a CREATE VIRTUAL TABLE ... USING paradox(args) stands for: the host that
  // runs it (this one or another), its file in that host's directory, its descriptor
  // and the file's state. Throws (or returns nullptr) when there is none.
  virtual ModuleHost* Resolve(int argc, const char* const* argv, std::string& file, TableDesc& desc,
                              struct stat& sig) = 0;
  // The table `file` as the current statement uses it, opened at its first use.
  virtual TableState& State(const std::string& file) = 0;
  virtual double CountRecords(const std::string& file, double guess) = 0;
  // A cursor of the module was opened or closed.
  virtual void CursorOpened() {}
  virtual void CursorClosed() {}
  // SQLite's transaction of the virtual tables (xBegin ... xRollbackTo); the session
  // runs every statement in a journal transaction of its own and does nothing here.
  virtual void Begin() {}
  virtual void Sync() {}
  virtual void Commit() {}
  virtual void Rollback() {}
  virtual void Savepoint(int) {}
  virtual void Release(int) {}
  virtual void RollbackTo(int) {}

 protected:
  ~ModuleHost() = default;
};

// The module; its client data is a ModuleHost.
const sqlite3_module& ParadoxModule();

// text between quotes, a quote inside it doubled.
std::string Quoted(std::string_view text, char quote);

// The file name of a CREATE VIRTUAL TABLE argument (a quoted literal or identifier,
// or a bare word), without its quotes.
std::string Unquoted(const char* arg);

}  // namespace engine::sql
