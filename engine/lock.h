// Table share modes between opens, in this process and in others, by open-file-
// description locks (F_OFD_SETLK): unlike classic POSIX record locks they belong to
// one open of the file, so two opens inside one process keep each other out too, and
// closing an unrelated descriptor of the same file releases nothing.
//
// The lock sits on one byte of the table's .DB file far beyond any data, so the file's
// contents stay exactly what other Paradox software expects.
#pragma once

#include <memory>
#include <string>

#include "engine/table.h"

namespace engine {

// A held share-mode lock on one table; released when destroyed.
class TableLock {
 public:
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  // Takes the lock without waiting: kShared coexists with other shared holders,
  // kExclusive with no one. Held elsewhere in a conflicting mode: EngineError
  // kTableBusy naming `table`. dbPath: the table's .DB file.
  static std::unique_ptr<TableLock> Acquire(const std::string& dbPath, ShareMode mode,
                                            const std::string& table);

  ShareMode Mode() const { return mode_; }
  // Changes the held mode without waiting (kTableBusy when another open holds the table).
  void Change(ShareMode mode);

 private:
  TableLock(int fd, ShareMode mode, std::string table);
  int fd_;
  ShareMode mode_;
  std::string table_;
};

// An exclusive or shared lock on a whole file (the journal of a directory), waited for.
// Same open-file-description semantics as TableLock.
class FileLock {
 public:
  // fd: an open descriptor (not owned). Blocks until the lock is granted.
  static void LockShared(int fd, const std::string& path);
  static void LockExclusive(int fd, const std::string& path);
  // Non-blocking: false when another open holds a conflicting lock.
  static bool TryLockExclusive(int fd, const std::string& path);
  static void Unlock(int fd, const std::string& path);
};

}  // namespace engine
