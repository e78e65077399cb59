#include "engine/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace engine {

namespace {

// Far beyond the largest Paradox table (2^32 blocks of 32 KB are < 2^47 bytes).
constexpr off_t kShareByte = off_t(1) << 60;

// One F_OFD_* request on [start, start+len); len 0 = to the end of the file.
// Returns false on a conflict when not waiting; other failures throw `failure`.
bool OfdLock(int fd, short type, off_t start, off_t len, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return false;  // a conflict (EAGAIN/EACCES) or a failure: either way not granted
  }
}

}  // namespace

TableLock::TableLock(int fd, ShareMode mode, std::string table)
    : fd_(fd), mode_(mode), table_(std::move(table)) {}

TableLock::~TableLock() { ::close(fd_); }

std::unique_ptr<TableLock> TableLock::Acquire(const std::string& dbPath, ShareMode mode,
                                              const std::string& table) {
  // An exclusive (write) lock needs a descriptor open for writing; a read-only file can
  // still be shared.
  int fd = ::open(dbPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && mode == ShareMode::kShared) fd = ::open(dbPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Not even readable: the user may not use the file at all.
    if (mode == ShareMode::kShared && (errno == EACCES || errno == EPERM))
      throw EngineError(ErrorCode::kOsAccess, {}, {}, table);
    throw EngineError(errno == ENOENT ? ErrorCode::kNoSuchTable : ErrorCode::kNoExclusiveOpen,
                      table);
  }
  std::unique_ptr<TableLock> lock(new TableLock(fd, mode, table));
  short type = mode == ShareMode::kExclusive ? F_WRLCK : F_RDLCK;
  if (!OfdLock(fd, type, kShareByte, 1, false)) throw EngineError(ErrorCode::kTableBusy, table);
  return lock;
}

void TableLock::Change(ShareMode mode) {
  if (mode == mode_) return;
  short type = mode == ShareMode::kExclusive ? F_WRLCK : F_RDLCK;
  if (!OfdLock(fd_, type, kShareByte, 1, false)) throw EngineError(ErrorCode::kTableBusy, table_);
  mode_ = mode;
}

void FileLock::LockShared(int fd, const std::string& path) {
  if (!OfdLock(fd, F_RDLCK, 0, 0, true)) throw EngineError(ErrorCode::kFileLocked, {}, {}, path);
}

void FileLock::LockExclusive(int fd, const std::string& path) {
  if (!OfdLock(fd, F_WRLCK, 0, 0, true)) throw EngineError(ErrorCode::kFileLocked, {}, {}, path);
}

bool FileLock::TryLockExclusive(int fd, const std::string& path) {
  (void)path;
  return OfdLock(fd, F_WRLCK, 0, 0, false);
}

void FileLock::Unlock(int fd, const std::string& path) {
  if (!OfdLock(fd, F_UNLCK, 0, 0, true)) throw EngineError(ErrorCode::kFileLocked, {}, {}, path);
}

}  // namespace engine
