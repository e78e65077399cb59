// What every change and read of a table goes through besides the storage itself:
// share-mode locks at open, the directory's journal (one durable transaction per
// change, or one per batch), caches brought up to date after other writers, and the
// table's rules (validity checks, links, lookups). Used by table.cpp and database.cpp.
#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "engine/integrity.h"
#include "engine/journal.h"
#include "engine/lock.h"
#include "engine/table.h"

namespace engine {

// One change of a table: waits for the directory's other writers, brings the table's
// cache up to date, and on Done() flushes the table and commits (durable when it is
// the outermost change; inside a batch the table's blocks are flushed when the batch
// commits). Destroyed without Done(): a change refused before it touched anything ends
// without effect; one that failed part-way undoes the whole transaction and the table
// rereads its files, so files and cache are as they were.
class TableWrite {
 public:
  explicit TableWrite(Table& table);
  ~TableWrite();
  TableWrite(const TableWrite&) = delete;
  TableWrite& operator=(const TableWrite&) = delete;

  // Validity checks and links of a new record (defaults filled in first); of a
  // changed record; of a deleted one. Each throws the engine's error and changes nothing.
  void CheckInsert(Record& record);
  void CheckModify(const Record& old, Record& now);
  void CheckDelete(const Record& old);
  // After a changed record is written: cascades a changed master key.
  void AfterModify(const Record& old, const Record& now);
  // Whether the three above look at the old record at all (links, and value checks
  // that skip unchanged values): without them the caller need not decode it, BLOBs and all.
  bool NeedsOldRecord();
  // Called right before the storage starts changing blocks: a failure from here on
  // undoes the whole transaction; one before it only ends this change.
  void Mutating() { mutating_ = true; }
  // A failure seen by the storage: a duplicate key is refused before any block changes.
  void Failed(const std::exception_ptr& error);
  void Done();

  // The share-mode lock an open needs (null when none: in-memory files, or a read-only
  // look at a partner table from inside this thread's change). kTableBusy when held
  // elsewhere in a conflicting mode.
  static std::unique_ptr<TableLock> LockFor(Database& db, std::string_view name, ShareMode mode,
                                            const OpenOptions& options);
  // Hands a new table its lock and marks its cache current; Detach when it goes.
  static void Attach(Table& table, std::unique_ptr<TableLock> lock);
  static void Detach(Table& table);
  // Before `table` is read or written (forWrite) inside a transaction of this thread:
  // another object of this process holding changed blocks on the same family (of the
  // open batch, or of a change under way whose checks or cascades got here) writes
  // them into the transaction, so that this table's refresh reads them and the two
  // never write over each other's blocks. One handed over in the middle of its change
  // rereads its files once the change is done.
  static void CatchUp(Table& table, bool forWrite);

 private:
  Links* LinksOf();  // null when the table has no links or lookups
  // Marks the table as holding changed blocks of the open batch, or no longer.
  static void SetPending(Table& table, bool pending);
  // Rereads the table's files; when that fails too, leaves it marked stale so the next
  // call rereads it again.
  static void Reread(Table& table);
  // Keeps the list of tables that may hold changed blocks (pending or writing) current.
  static void Track(Table& table);

  Table& table_;
  Journal& journal_;
  bool done_ = false;
  bool mutating_ = false;
};

// A read of a table, bracketed against half-written changes of other processes; the
// table's cache is brought up to date first.
class TableRead {
 public:
  explicit TableRead(Table& table);
  explicit TableRead(Journal& journal);  // before a table exists (its open)
  ~TableRead();
  TableRead(const TableRead&) = delete;
  // True when the table's cache is current at this moment (no writer of another
  // process at work, nothing changed since the table last looked: Journal::Quiet): a
  // step that reads only cached blocks needs no read of its own.
  static bool Unneeded(Table& table);
  TableRead& operator=(const TableRead&) = delete;

 private:
  void Enter(Table& table);
  Journal* journal_ = nullptr;
};

}  // namespace engine
