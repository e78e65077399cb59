// The directory's rollback journal, TABLEWRIGHT.JNL. Every change to the table families
// of a directory is one transaction of it: durable once committed, and undone whole by a
// crash at any point before that.
//
// The file. Integers are in the machine's own byte order (the journal never leaves the
// machine that wrote it).
//   Header, 512 bytes at offset 0: magic "TWJRNL02" (8 bytes); state, u32 at 8 (1 = hot:
//   table files may hold changes of an unfinished transaction); seq, u64 at 16 (counts
//   commits: readers see that the directory changed); nonce, u64 at 24 (the transaction's
//   own random number); mark, u64 at 32 (where the records that were durable before the
//   header went hot end); CRC-32 of bytes 0..39, u32 at 40. A header whose magic or CRC
//   does not check counts as idle: it is only ever rewritten while no table file holds
//   an unfinished change (before the first write in place, or after every file is synced).
//   Records from offset 512, each a 36-byte head, then the file's plain name, then data:
//   magic "TWJR" u32; kind u32 (1: the file's size before the transaction, in `value`,
//   all ones when it did not exist; 2: the original bytes of the file at `offset`, as
//   data); name length u32; data length u32; offset u64; value u64; CRC-32C u32 of the
//   nonce, the head before it, the name and the data. The nonce in every checksum keeps
//   records an earlier transaction left beyond the end from passing as this one's.
//
// The order of writes, and why each step is safe after a crash:
// 1. A transaction holds its changes in memory pages (the overlay); the table files are
//    not touched.  Crash: nothing happened.
// 2. Before the first byte of a table file changes in place (a spill: at commit, when the
//    overlay outgrows its budget, before a remove or a rename), the original bytes of
//    every page about to change, and each file's original size, are appended as records
//    and the journal is synced; then the header is written hot with the mark at the end
//    of those records, and synced.  Crash before the hot header: the files are untouched
//    and the journal is idle.  Because the records were durable before the header went
//    hot, a record before the mark that does not check is damage, never a write cut
//    short: play-back refuses the journal rather than guess.
// 3. The changes are written in place. A later spill of the same transaction appends its
//    records past the mark and syncs them before its own writes; play-back takes records
//    past the mark up to the first that does not check (a crash cut that sync short, so
//    none of that spill's writes happened).
// 4. Commit: every changed table file is synced, the directory too when files were
//    created, removed or renamed, and only then is the header written idle with seq + 1
//    and synced: that write is the commit point.  Crash before it: the hot header makes
//    the next user of the directory play the originals back.  After it: the change stands.
// 5. Play-back (by the next transaction or read after a crash, or by a rollback after a
//    spill) reads and checks the whole journal before it writes anything (every record
//    names a family file of the directory, no link), puts every original back, restores
//    each size (removing files that did not exist), syncs those files and the directory,
//    and then writes the header idle and syncs it.  Crash during play-back: the header is
//    still hot and play-back runs again; putting the same originals back twice is harmless.
// Locks: a transaction holds the journal file's exclusive lock from Begin to its end, a
// read a shared one, so no read sees a half-made change and no two writers meet. On a
// local file system a reader may first peek at the header instead (Quiet): idle at the
// seq it last saw means nothing was committed since and nothing is being written.

#include "engine/journal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <tuple>
#include <unordered_map>

#include "engine/crc32c.h"
#include "engine/descriptor.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/lock.h"

namespace engine {

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kHeaderSize = 512;
constexpr uint64_t kNone = ~uint64_t(0);
// Version 2 checksums its records with CRC-32C (one instruction per eight bytes on
// current processors); version 1, written by earlier builds, with CRC-32. The header
// itself is CRC-32 in both, and a hot version 1 journal is still played back.
constexpr char kMagic[8] = {'T', 'W', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kMagicV1[8] = {'T', 'W', 'J', 'R', 'N', 'L', '0', '1'};
constexpr uint32_t kRecordMagic = 0x524A5754;  // "TWJR"
// Record kinds: the size of a file before the transaction (kNone = it did not exist),
// and original bytes of a file at an offset.
constexpr uint32_t kKindSize = 1;
constexpr uint32_t kKindBytes = 2;
// The journal keeps its length between transactions while the directory is in use
// (writing over it is cheaper than growing it anew: no blocks to allocate and free),
// up to kKeepJournalBytesInUse; the last user cuts one longer than kKeepJournalBytes
// back to its header.
constexpr uint64_t kKeepJournalBytes = 4 << 20;
constexpr uint64_t kKeepJournalBytesInUse = uint64_t(256) << 20;
// Records are gathered in memory and written in pieces of about this size.
constexpr size_t kJournalBuffer = 1 << 20;
// Neighbouring pages written in place, or originals read, in one call of at most this.
constexpr size_t kMaxRun = 1 << 20;
// The largest page a file's layout may ask for (a record's data stays below 64 pages).
constexpr uint64_t kMaxPage = 64 << 10;

// A directory path without trailing slashes ("/" stays).
std::string TrimDir(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}


// File systems of this machine's own disks and memory, where a write of one process is
// seen by the next read of any other. Network file systems cache behind the lock's
// back, so the lock stays the only safe look there (and on anything unknown).
bool LocalFileSystem(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint64_t Get64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

// A header read whole: its magic and checksum hold. A torn or missing header is idle:
// the header is only rewritten before any file is changed in place (hot) or after every
// file is synced (idle).
bool WholeHeader(const uint8_t* h, size_t n) {
  return n == kHeaderSize && (std::memcmp(h, kMagic, 8) == 0 || std::memcmp(h, kMagicV1, 8) == 0) &&
         Get32(h + 40) == Crc32(0, h, 40);
}

// Why ReadRecords found a journal that cannot be played back.
struct Unplayable {
  std::string reason;
};

// Record header: magic, kind, name length, data length, offset, value, crc (of nonce,
// header and payload).
constexpr size_t kRecordHeader = 4 + 4 + 4 + 4 + 8 + 8 + 4;

struct Registry {
  std::mutex mu;
  std::map<Journal::DirKey, std::weak_ptr<Journal>> journals;
  // Transactions whose rollback could not finish (the files failed), by directory:
  // the next journal of the directory in this process plays them back first.
  std::map<Journal::DirKey, uint64_t> lost;
};
Registry& TheRegistry() {
  static Registry* r = new Registry;  // outlives every journal, even at exit
  return *r;
}

}  // namespace

// What a transaction has done to one file so far.
struct Journal::FileState {
  std::string path;
  std::unique_ptr<File> file;       // physical handle; null while the file does not exist
  uint64_t origSize = kNone;        // before the transaction; kNone = did not exist
  bool sizeJournaled = false;       // the kKindSize record is in the journal
  uint32_t sizeMark = 0;            // the journal's sync count when it was added, plus one
  // Pages of the original whose bytes are in the journal: the journal's sync count when
  // the record was added, plus one (0 = not journaled). Durable once the journal has
  // been synced since.
  std::vector<uint32_t> journaled;
  size_t journaledCount = 0;
  bool allJournaled = false;        // every original byte is in the journal
  // The page grid, matched to the file's blocks when its user tells their layout: page
  // 0 is [0, origin), page k >= 1 starts at origin + (k - 1) * unit. A block written
  // whole is then a page written whole: nothing to read for it.
  uint64_t origin = kPage;
  uint64_t unit = kPage;
  uint64_t physSize = 0;            // size of the physical file now
  uint64_t size = 0;                // size as the transaction sees it
  uint64_t zeroFrom = kNone;        // physical bytes from here on are gone (cut in memory)
  bool exists = false;              // as the transaction sees it
  // A changed page not yet in place; `stamp` tells its entry in the journal's age
  // order from those of the same page held before (taken by a cache since, then back).
  struct HeldPage {
    std::vector<uint8_t> bytes;
    uint64_t stamp = 0;
  };
  std::unordered_map<uint64_t, HeldPage> pages;
  bool touched = false;             // changed in place at least once: sync at commit

  uint64_t PageOf(uint64_t at) const { return at < origin ? 0 : 1 + (at - origin) / unit; }
  uint64_t PageStart(uint64_t pg) const { return pg == 0 ? 0 : origin + (pg - 1) * unit; }
  uint64_t PageLen(uint64_t pg) const { return pg == 0 ? origin : unit; }
  // Whether [at, at + len) is exactly one page of the grid.
  bool WholePage(uint64_t at, size_t len) const {
    uint64_t pg = PageOf(at);
    return PageStart(pg) == at && PageLen(pg) == len;
  }
  // The numbers of the held pages, ascending.
  std::vector<uint64_t> Held() const {
    std::vector<uint64_t> held;
    held.reserve(pages.size());
    for (const auto& [pg, page] : pages) held.push_back(pg);
    std::sort(held.begin(), held.end());
    return held;
  }
  // Of those, the ones whose originals are still to be journaled.
  std::vector<uint64_t> HeldNeedingOriginals() const {
    std::vector<uint64_t> need;
    for (const auto& [pg, page] : pages)
      if (NeedsOriginal(pg)) need.push_back(pg);
    std::sort(need.begin(), need.end());
    return need;
  }
  bool IsJournaled(uint64_t pg) const { return pg < journaled.size() && journaled[pg] != 0; }
  // The original of page pg is still to be journaled before the page changes in place.
  bool NeedsOriginal(uint64_t pg) const {
    return !allJournaled && origSize != kNone && PageStart(pg) < origSize && !IsJournaled(pg);
  }
  void MarkJournaled(uint64_t pg, uint32_t syncs) {
    if (pg >= journaled.size()) journaled.resize(std::max<size_t>(pg + 1, journaled.size() * 2));
    if (!journaled[pg]) ++journaledCount;
    journaled[pg] = syncs + 1;
  }
  // Page pg may change in place now: what it replaces is durable in the journal (or
  // needs no record: past the original end, whose size record a sync made durable
  // before the file grew in place).
  bool MayWriteInPlace(uint64_t pg, uint32_t syncs) const {
    if (!sizeJournaled || sizeMark > syncs) return false;
    if (allJournaled || origSize == kNone || PageStart(pg) >= origSize) return true;
    return pg < journaled.size() && journaled[pg] != 0 && journaled[pg] <= syncs;
  }
};

// A file opened through the journal's environment.
class TxFile : public File {
 public:
  // path: as the journal names the file; shown: as the caller did (for messages).
  TxFile(Journal* j, std::string path, std::string shown, std::unique_ptr<File> own, OpenFlag flag)
      : j_(j), path_(std::move(path)), shown_(std::move(shown)), own_(std::move(own)), flag_(flag) {}

  uint64_t Size() override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (j_->depth_ > 0) return j_->TxSize(path_, Own(false));
    return Own(true)->Size();
  }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (j_->depth_ > 0) return j_->TxRead(path_, Own(false), offset, out);
    return Own(true)->ReadAt(offset, out);
  }
  void WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    ReadOnlyCheck();
    if (j_->depth_ > 0) return j_->TxWrite(path_, offset, data);
    Own(true)->WriteAt(offset, data);
  }
  void WriteBlock(uint64_t offset, std::vector<uint8_t>& block) override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    ReadOnlyCheck();
    if (j_->depth_ > 0) return j_->TxWriteBlock(path_, offset, block);
    Own(true)->WriteAt(offset, block);
  }
  bool TakeBlock(uint64_t offset, std::vector<uint8_t>& block) override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (flag_ == OpenFlag::kRead || j_->depth_ == 0) return false;
    return j_->TxTakeBlock(path_, offset, block);
  }
  void Truncate(uint64_t size) override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    ReadOnlyCheck();
    if (j_->depth_ > 0) return j_->TxTruncate(path_, size);
    Own(true)->Truncate(size);
  }
  void Sync() override {
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (j_->depth_ > 0) return;  // the commit syncs
    Own(true)->Sync();
  }
  const std::string& Path() const override { return shown_; }
  void SetLayout(uint64_t headerBytes, uint64_t blockBytes) override {
    j_->SetLayout(path_, headerBytes, blockBytes);
  }

 private:
  void ReadOnlyCheck() {
    if (flag_ == OpenFlag::kRead) throw EngineError(ErrorCode::kWriteError, {}, {}, BaseName(path_));
  }
  // The handle of this open; a file created inside a transaction gets one once it is
  // on disk. Null (must==false) while it exists only in the transaction.
  File* Own(bool must) {
    if (!own_ && (must || j_->base_->Exists(path_))) {
      if (!must && j_->depth_ > 0) {
        Journal::FileState* s = j_->FindState(path_);
        if (s && !s->file) return nullptr;
      }
      own_ = j_->base_->Open(path_, flag_ == OpenFlag::kRead ? OpenFlag::kRead : OpenFlag::kReadWrite);
    }
    return own_.get();
  }

  Journal* j_;
  std::string path_, shown_;
  std::unique_ptr<File> own_;
  OpenFlag flag_;
};

// The environment of a journal: files of its directory go through the journal.
class JournalEnv : public Env {
 public:
  explicit JournalEnv(Journal* j) : j_(j) {}

  // Files of the directory, however its path is spelled, go by the journal's name for
  // them: one file, one state of it in the transaction.
  std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) override {
    const std::string key = Mine(path);
    if (key.empty()) return j_->base_->Open(path, flag);
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (j_->depth_ > 0) {
      if (flag == OpenFlag::kCreate) {
        j_->TxCreate(key);
      } else {
        bool exists = false;
        if (j_->TxExists(key, &exists) && !exists)
          throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
      }
      Journal::FileState* s = j_->FindState(key);
      std::unique_ptr<File> own;
      if (!s || s->file) own = j_->base_->Open(key, flag == OpenFlag::kRead ? OpenFlag::kRead : OpenFlag::kReadWrite);
      return std::make_unique<TxFile>(j_, key, path, std::move(own), flag);
    }
    return std::make_unique<TxFile>(j_, key, path, j_->base_->Open(key, flag), flag);
  }
  bool Exists(const std::string& path) override {
    const std::string key = Mine(path);
    if (!key.empty()) {
      std::lock_guard<std::recursive_mutex> l(j_->mu_);
      bool exists = false;
      if (j_->depth_ > 0 && j_->TxExists(key, &exists)) return exists;
    }
    return j_->base_->Exists(path);
  }
  void Remove(const std::string& path) override {
    const std::string key = Mine(path);
    if (!key.empty()) {
      std::lock_guard<std::recursive_mutex> l(j_->mu_);
      if (j_->depth_ > 0) return j_->TxRemove(key);
    }
    j_->base_->Remove(path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    const std::string a = Mine(from), b = Mine(to);
    if (!a.empty() && !b.empty()) {
      std::lock_guard<std::recursive_mutex> l(j_->mu_);
      if (j_->depth_ > 0) return j_->TxRename(a, b);
    }
    j_->base_->Rename(from, to);
  }
  void SyncDir(const std::string& dir) override {
    if (j_->IsSpelling(TrimDir(dir))) {
      std::lock_guard<std::recursive_mutex> l(j_->mu_);
      if (j_->depth_ > 0) return;  // the commit syncs
    }
    j_->base_->SyncDir(dir);
  }
  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> names = j_->base_->List(dir);
    if (!j_->IsSpelling(TrimDir(dir))) return names;
    std::lock_guard<std::recursive_mutex> l(j_->mu_);
    if (j_->depth_ > 0) {
      for (auto& [path, s] : j_->states_) {
        std::string n = BaseName(path);
        auto it = std::find(names.begin(), names.end(), n);
        if (s->exists && it == names.end()) names.push_back(n);
        if (!s->exists && it != names.end()) names.erase(it);
      }
      std::sort(names.begin(), names.end());
    }
    return names;
  }

 private:
  // The journal's name of a file of its directory other than the journal itself; ""
  // for any other path.
  std::string Mine(const std::string& path) const {
    size_t s = path.find_last_of('/');
    std::string dir = s == std::string::npos ? std::string() : s == 0 ? "/" : TrimDir(path.substr(0, s));
    std::string name = BaseName(path);
    if (name == Journal::kFileName || !j_->IsSpelling(dir)) return {};
    return dir == j_->dir_ ? path : JoinPath(j_->dir_, name);
  }
  Journal* j_;
};

// ---- the journal ----------------------------------------------------------------------

// A directory of the POSIX file system is known by its device and inode, whatever path
// leads to it (relative, absolute, through a symbolic link); any other (an in-memory
// environment, a directory not there) by its path.
Journal::DirKey Journal::KeyOf(Env* base, const std::string& dir) {
  struct stat st;
  if (base == Env::Posix() && ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return {base, uint64_t(st.st_dev), uint64_t(st.st_ino), {}};
  return {base, 0, 0, dir};
}

std::shared_ptr<Journal> Journal::For(Env* base, const std::string& dir) {
  if (!base) base = Env::Posix();
  const std::string d = TrimDir(dir);
  const DirKey key = KeyOf(base, d);
  Registry& r = TheRegistry();
  std::shared_ptr<Journal> j;
  {
    std::lock_guard<std::mutex> l(r.mu);
    if (auto known = r.journals[key].lock()) {
      known->AddSpelling(d);
      return known;
    }
    j.reset(new Journal(base, d, key));
    r.journals[key] = j;
    auto lost = r.lost.find(key);
    if (lost != r.lost.end()) {
      j->mustPlayBack_ = true;
      j->lostNonce_ = lost->second;
      r.lost.erase(lost);
    }
  }
  // First use in this process: put back what a dead writer left half done.
  j->BeginRead();
  j->EndRead();
  return j;
}

Journal::Journal(Env* base, std::string dir, DirKey key)
    : base_(base), dir_(std::move(dir)), path_(JoinPath(dir_, kFileName)), key_(std::move(key)),
      env_(std::make_unique<JournalEnv>(this)) {
  spellings_.insert(dir_);
  // An environment of its own (in memory) lives in this process alone.
  peekable_ = !UsesOsLocks() || LocalFileSystem(dir_);
}

Journal::~Journal() {
  try {
    CutBack();
  } catch (...) {
    // Only the journal's length: it stays as it is.
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> l(r.mu);
    auto it = r.journals.find(key_);
    if (it != r.journals.end() && it->second.expired()) r.journals.erase(it);
    if (mustPlayBack_) r.lost[key_] = lostNonce_;
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

Env* Journal::env() { return env_.get(); }

bool Journal::FamilyExtension(std::string_view ext) {
  for (std::string_view e : {"DB", "PX", "MB", "VAL", "TV", "FAM"})
    if (SameName(ext, e)) return true;
  return ext.size() == 3 && (SameName(ext.substr(0, 1), "X") || SameName(ext.substr(0, 1), "Y"));
}

bool Journal::FamilyFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view base = name.substr(0, dot);
  if (base == "." || base == "..") return false;
  return FamilyExtension(name.substr(dot + 1));
}

void Journal::AddSpelling(const std::string& dir) {
  std::lock_guard<std::mutex> l(spellingsMu_);
  spellings_.insert(dir);
}

bool Journal::IsSpelling(const std::string& dir) {
  std::lock_guard<std::mutex> l(spellingsMu_);
  return spellings_.count(dir) != 0;
}

// Cuts a long idle journal back to its header, unless another user holds it.
void Journal::CutBack() {
  if (!file_ || depth_ > 0 || mustPlayBack_ || file_->Size() <= kKeepJournalBytes) return;
  if (lockFd_ >= 0 && !FileLock::TryLockExclusive(lockFd_, path_)) return;
  ReadHeader();
  if (!hot_) file_->Truncate(kHeaderSize);
  if (lockFd_ >= 0) FileLock::Unlock(lockFd_, path_);
}

void Journal::SetSpillBytes(size_t bytes) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  spillBytes_ = bytes;
}

bool Journal::InTransaction() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return depth_ > 0;
}

uint64_t Journal::Generation() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return generation_;
}

uint64_t Journal::Sequence() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return seq_;
}

uint64_t Journal::Clock() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return clock_;
}

uint64_t Journal::LastChange(const std::string& path) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = lastChange_.find(path);
  return it == lastChange_.end() ? 0 : it->second;
}

bool Journal::UsesOsLocks() const { return base_ == Env::Posix(); }

// Opens the journal file; without `create`, false when there is none yet (nobody ever
// wrote here, so there is nothing to play back; a read-only directory stays untouched).
bool Journal::OpenJournalFile(bool create) {
  if (!file_) {
    if (!base_->Exists(path_)) {
      if (!create) return false;
      file_ = base_->Open(path_, OpenFlag::kCreate);
    } else {
      try {
        file_ = base_->Open(path_, OpenFlag::kReadWrite);
      } catch (const EngineError&) {
        if (!create) return false;  // a journal we may not write: reading goes on unguarded
        throw;
      }
    }
  }
  if (base_ == Env::Posix() && lockFd_ < 0) {
    lockFd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (lockFd_ < 0) {
      const int err = errno;
      throw EngineError(ErrorCode::kWriteError, {}, {}, kFileName).WithDetail(messages::SystemReason(err));
    }
  }
  // Records are relied on only once the journal's own entry is durable: a crash must
  // not take the journal away from files changed in place. The directory is synced
  // once per journal in this process, whoever created the file.
  if (create && !entryDurable_) {
    base_->SyncDir(dir_);
    entryDurable_ = true;
  }
  return true;
}

void Journal::LockFile(bool exclusive) {
  if (!OpenJournalFile(exclusive)) return;
  if (lockFd_ >= 0) {
    if (exclusive) FileLock::LockExclusive(lockFd_, path_);
    else FileLock::LockShared(lockFd_, path_);
  }
  exclusive_ = exclusive;
  ReadHeader();
}

void Journal::UnlockFile() {
  if (file_ && lockFd_ >= 0) FileLock::Unlock(lockFd_, path_);
  exclusive_ = false;
}

void Journal::ReadHeader() {
  uint8_t h[kHeaderSize] = {};
  size_t n = file_->ReadAt(0, h);
  bool valid = WholeHeader(h, n);
  uint64_t seq = valid ? Get64(h + 16) : seq_;
  hot_ = valid && Get32(h + 8) == 1;
  recordsV1_ = valid && std::memcmp(h, kMagicV1, 8) == 0;
  nonce_ = valid ? Get64(h + 24) : 0;
  end_ = valid ? Get64(h + 32) : kHeaderSize;
  markedEnd_ = hot_ ? std::max(end_, kHeaderSize) : kHeaderSize;
  if (seq != seenSeq_) {
    seenSeq_ = seq;
    ++generation_;
  }
  seq_ = seq;
}

void Journal::WriteHeader(bool hot, uint64_t end) {
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  Put32(h + 8, hot ? 1 : 0);
  Put64(h + 16, seq_);
  Put64(h + 24, nonce_);
  Put64(h + 32, std::max(end, kHeaderSize));
  Put32(h + 40, Crc32(0, h, 40));
  file_->WriteAt(0, h);
  hot_ = hot;
  recordsV1_ = false;
  markedEnd_ = hot ? std::max(end, kHeaderSize) : kHeaderSize;
}

void Journal::RecoverIfHot() {
  if (mustPlayBack_) {
    PlayBack(lostNonce_);
    mustPlayBack_ = false;
  } else if (hot_) {
    PlayBack(nonce_);
  }
}

struct Journal::Records {
  struct Orig {
    uint64_t size = kNone;
    bool seen = false;
  };
  std::map<std::string, Orig> sizes;  // by path
  // Bytes first, sizes after: a file may have to be created to take its bytes back.
  std::vector<std::pair<std::string, std::pair<uint64_t, std::vector<uint8_t>>>> bytes;
  uint64_t count = 0;
};

EngineError Journal::Refusal(const std::string& reason) const {
  return EngineError(ErrorCode::kFileCorrupt, {}, {}, path_).WithDetail(messages::JournalRefused(path_, dir_, reason));
}

// Reads the whole journal before anything is put back. Records up to the header's mark
// were durable before the header went hot: each must check and name a family file.
// Past the mark come the later syncs of the same transaction; the first record there
// that does not check ends them (a crash cut that sync short, so nothing of it was
// written in place), but one that checks must still name a family file.
void Journal::ReadRecords(uint64_t nonce, Records& out) {
  const uint64_t size = file_->Size();
  const uint64_t marked = std::max(markedEnd_, kHeaderSize);
  uint64_t pos = kHeaderSize;
  std::vector<uint8_t> buf;
  auto sum = recordsV1_ ? Crc32 : Crc32c;
  while (pos + kRecordHeader <= size) {
    uint8_t rh[kRecordHeader] = {};
    bool sound = file_->ReadAt(pos, rh) == kRecordHeader && Get32(rh) == kRecordMagic;
    uint32_t kind = Get32(rh + 4), nameLen = Get32(rh + 8), dataLen = Get32(rh + 12);
    sound = sound && (kind == kKindSize || kind == kKindBytes) && nameLen <= kMaxFileName &&
            dataLen <= kPage * 64 && pos + kRecordHeader + nameLen + dataLen <= size;
    const uint64_t next = pos + kRecordHeader + nameLen + dataLen;
    if (sound) {
      buf.resize(nameLen + dataLen);
      sound = file_->ReadAt(pos + kRecordHeader, buf) == buf.size();
    }
    if (sound) {
      uint8_t salt[8];
      Put64(salt, nonce);
      uint32_t crc = sum(0, salt, 8);
      crc = sum(crc, rh, kRecordHeader - 4);
      crc = sum(crc, buf.data(), buf.size());
      sound = crc == Get32(rh + kRecordHeader - 4);
    }
    if (sound && pos < marked && next > marked) sound = false;  // runs across the mark
    if (!sound) {
      if (pos < marked) throw Unplayable{messages::JournalBadRecord(pos)};
      break;
    }
    std::string name(buf.begin(), buf.begin() + nameLen);
    if (!FamilyFileName(name)) throw Unplayable{messages::JournalForeignName(pos, name)};
    std::string path = JoinPath(dir_, name);
    if (kind == kKindSize) {
      Records::Orig& o = out.sizes[path];
      if (!o.seen) o = {Get64(rh + 24), true};
    } else {
      out.bytes.push_back({path, {Get64(rh + 16), std::vector<uint8_t>(buf.begin() + nameLen, buf.end())}});
    }
    ++out.count;
    pos = next;
  }
  if (pos < marked) throw Unplayable{messages::JournalCutShort(pos, marked)};
  // A name of the directory that is a link (or anything but a file) could lead outside.
  if (base_ == Env::Posix()) {
    for (const auto& [path, o] : out.sizes) {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Unplayable{messages::JournalNotPlainFile(BaseName(path))};
    }
  }
}

// Puts back every original the journal holds, then marks it idle. Runs with the
// exclusive lock; a failure leaves the journal hot for the next try. A journal that
// cannot be played back is refused whole, touching nothing, and the same refusal is
// given again without another look while its header stays as it is.
void Journal::PlayBack(uint64_t nonce) {
  if (refused_ && refusedNonce_ == nonce) throw *refused_;
  Records r;
  try {
    ReadRecords(nonce, r);
  } catch (const Unplayable& u) {
    refused_ = std::make_shared<EngineError>(Refusal(u.reason));
    refusedNonce_ = nonce;
    throw *refused_;
  }
  refused_.reset();
  auto& sizes = r.sizes;
  try {
    std::map<std::string, std::unique_ptr<File>> open;
    bool entries = false;  // files created or removed: the directory is synced too
    auto handle = [&](const std::string& path) -> File* {
      auto& f = open[path];
      if (!f && base_->Exists(path)) f = base_->Open(path, OpenFlag::kReadWrite);
      if (!f) {
        f = base_->Open(path, OpenFlag::kCreate);
        entries = true;
      }
      return f.get();
    };
    // Every file that stays is opened before the first byte is written.
    for (auto& [path, o] : sizes)
      if (o.seen && o.size != kNone) handle(path);
    for (auto& [path, b] : r.bytes) {
      if (sizes[path].size == kNone) continue;
      handle(path)->WriteAt(b.first, b.second);
    }
    for (auto& [path, o] : sizes) {
      if (!o.seen) continue;
      if (o.size == kNone) {
        open.erase(path);
        if (base_->Exists(path)) {  // never made, or removed before
          base_->Remove(path);
          entries = true;
        }
        continue;
      }
      File* f = handle(path);
      if (f->Size() != o.size) f->Truncate(o.size);
    }
    for (auto& [path, f] : open) f->Sync();
    if (entries) base_->SyncDir(dir_);
    WriteHeader(false);
    file_->Sync();
  } catch (EngineError& e) {
    // After what the failure itself says (a full disk, say): what to do about it.
    const std::string wayOut = messages::JournalNotPlayedBack(path_, dir_);
    e.WithDetail(e.detail().empty() ? wayOut : e.detail() + "\n" + wayOut);
    throw;
  }
  ++generation_;
}

Journal::FileState* Journal::FindState(const std::string& path) {
  auto it = states_.find(path);
  return it == states_.end() ? nullptr : it->second.get();
}

Journal::FileState& Journal::State(const std::string& path) {
  if (!FindState(path) && !FamilyFileName(BaseName(path)))
    throw EngineError(ErrorCode::kInvalidTableName, {}, {}, BaseName(path))
        .WithDetail(messages::NotAFamilyFile(BaseName(path)));
  auto& slot = states_[path];
  if (!slot) {
    slot = std::make_unique<FileState>();
    FileState& s = *slot;
    s.path = path;
    auto layout = layouts_.find(path);
    if (layout != layouts_.end()) std::tie(s.origin, s.unit) = layout->second;
    if (base_->Exists(path)) {
      s.file = base_->Open(path, OpenFlag::kReadWrite);
      s.origSize = s.physSize = s.size = s.file->Size();
      s.exists = true;
    }
  }
  return *slot;
}

void Journal::SetLayout(const std::string& path, uint64_t headerBytes, uint64_t blockBytes) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (headerBytes == 0 || headerBytes > kMaxPage || blockBytes < 512 || blockBytes > kMaxPage) return;
  layouts_[path] = {headerBytes, blockBytes};
  // A file this transaction already holds pages of keeps its grid until the next one.
  FileState* s = FindState(path);
  if (!s || !s->pages.empty() || s->journaledCount > 0) return;
  for (const Savepoint& sp : savepoints_)
    if (sp.files.count(path)) return;
  s->origin = headerBytes;
  s->unit = blockBytes;
  s->journaled.clear();
}

void Journal::Begin(bool savepoint) {
  std::unique_lock<std::recursive_mutex> l(mu_);
  for (const Owned& o : owned_)
    if (o.undone && o.thread == std::this_thread::get_id())
      throw EngineError(ErrorCode::kInvalidHandle).WithDetail(messages::TransactionUndone());
  if (depth_ == 0) {
    mu_.lock();  // held until the outermost Commit/Rollback
    try {
      if (readDepth_ > 0) UnlockFile();
      LockFile(true);
      RecoverIfHot();
    } catch (...) {
      try {
        UnlockFile();
        if (readDepth_ > 0) LockFile(false);
      } catch (...) {
      }
      mu_.unlock();
      throw;
    }
    owner_ = std::this_thread::get_id();
    std::random_device rd;
    nonce_ = (uint64_t(rd()) << 32) ^ rd() ^ (seq_ << 1);
    end_ = kHeaderSize;
    records_.clear();
    syncs_ = 0;
    overlayBytes_ = 0;
    held_.clear();
    compactAt_ = 1024;
    dirChanged_ = false;
    spilled_ = false;
    recordsWritten_ = false;
  } else if (savepoint) {
    // Changes held in caches belong to the enclosing levels: they come in before the
    // level starts, so that undoing the level keeps them. A failure undoes everything.
    try {
      for (auto& [key, e] : enlisted_) e.flush();
    } catch (...) {
      RollbackAll();
      throw;
    }
    savepoints_.emplace_back();
    savepoints_.back().depth = depth_ + 1;
  }
  ++depth_;
}

int Journal::Depth() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return depth_;
}

void Journal::Enlist(const void* key, std::function<void()> flush, std::function<void()> discard) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  enlisted_[key] = {std::move(flush), std::move(discard)};
}

void Journal::Delist(const void* key) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  enlisted_.erase(key);
}

bool Journal::EndsOnOwnThread() const {
  const std::thread::id owner = owner_.load();
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void Journal::Abort() {
  assert(EndsOnOwnThread() && "a transaction ends on the thread that began it");
  std::lock_guard<std::recursive_mutex> l(mu_);
  RollbackAll();
}

uint64_t Journal::BeginOwned() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  Begin(true);
  owned_.push_back({++tickets_, depth_, std::this_thread::get_id()});
  return tickets_;
}

bool Journal::Owns(uint64_t ticket) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const Owned& o : owned_)
    if (o.ticket == ticket) return !o.undone;
  return false;
}

void Journal::EndOwned(uint64_t ticket, bool commit) {
  assert(EndsOnOwnThread() && "a transaction ends on the thread that began it");
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = std::find_if(owned_.begin(), owned_.end(), [&](const Owned& o) { return o.ticket == ticket; });
  if (it == owned_.end()) return;
  Owned o = *it;
  owned_.erase(it);
  if (o.undone) {
    if (commit) throw EngineError(ErrorCode::kInvalidHandle).WithDetail(messages::TransactionUndone());
    return;
  }
  if (!commit) {
    while (depth_ >= o.depth) Rollback();
    return;
  }
  // Levels still open inside it end with it; their openers find nothing left to end.
  std::erase_if(owned_, [&](const Owned& inner) { return inner.depth > o.depth; });
  while (depth_ > o.depth) Commit();
  Commit();
}

void Journal::UndoOwned(int depth) {
  for (Owned& o : owned_)
    if (o.depth > depth) o.undone = true;
}

void Journal::Commit() {
  assert(EndsOnOwnThread() && "a transaction ends on the thread that began it");
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (depth_ == 0) return;
  if (depth_ > 1) {
    if (savepoints_.empty() || savepoints_.back().depth != depth_) {
      --depth_;  // a level without a savepoint: its changes simply stay
      return;
    }
    // Hand what the level saved to the enclosing one, where it has nothing older.
    Savepoint sp = std::move(savepoints_.back());
    savepoints_.pop_back();
    if (!savepoints_.empty()) {
      Savepoint& up = savepoints_.back();
      up.irreversible = up.irreversible || sp.irreversible;
      for (auto& [path, f] : sp.files) {
        auto [it, fresh] = up.files.emplace(path, Savepoint::File{});
        if (fresh) {
          it->second = std::move(f);
          continue;
        }
        for (auto& [pg, bytes] : f.pages) it->second.pages.emplace(pg, std::move(bytes));
      }
    }
    --depth_;
    return;
  }
  bool changed = false;
  try {
    // Changes held elsewhere come in first (may throw: the whole change is undone,
    // and the rollback tells every holder to drop what it holds).
    for (auto& [key, e] : enlisted_) e.flush();
    changed = spilled_;  // files already changed in place (a remove, a rename)
    for (auto& [p, s] : states_) changed = changed || !s->pages.empty() || s->touched ||
                                           s->zeroFrom != kNone || s->size != s->physSize ||
                                           s->exists != (s->file != nullptr);
    if (changed) {
      Spill();
      std::vector<File*> touched;
      for (auto& [p, s] : states_)
        if (s->touched && s->file) touched.push_back(s->file.get());
      base_->SyncFiles(touched);  // all of them durable before the commit point
      // Files created, removed or renamed stay so after a crash before the commit point.
      if (dirChanged_) base_->SyncDir(dir_);
      ++seq_;
      seenSeq_ = seq_;
      WriteHeader(false);  // the commit point
      file_->Sync();
    }
  } catch (...) {
    RollbackAll();
    throw;
  }
  enlisted_.clear();  // flushed and committed: nothing to drop
  // Past the commit point a failure changes nothing of the commit: only the journal's
  // length, cut back at the next commit instead.
  try {
    if (file_ && !hot_ && (cutBack_ || (changed && file_->Size() > kKeepJournalBytesInUse))) {
      file_->Truncate(kHeaderSize);
      cutBack_ = false;
    }
  } catch (const EngineError&) {
    cutBack_ = true;
  }
  EndTransaction();
}

void Journal::Rollback() {
  assert(EndsOnOwnThread() && "a transaction ends on the thread that began it");
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (depth_ == 0) return;
  if (depth_ == 1 || savepoints_.empty() || savepoints_.back().depth != depth_ ||
      savepoints_.back().irreversible)
    return RollbackAll();
  // Put the level's first-touch copies back as pending changes of the transaction.
  Savepoint sp = std::move(savepoints_.back());
  savepoints_.pop_back();
  if (!sp.files.empty()) ++generation_;
  for (auto& [path, f] : sp.files) {
    FileState& s = State(path);
    for (auto& [pg, bytes] : f.pages) {
      auto it = s.pages.find(pg);
      if (it != s.pages.end()) {
        it->second.bytes = std::move(bytes);
      } else {
        overlayBytes_ += bytes.size();
        Hold(s, pg, std::move(bytes));
      }
    }
    s.size = f.size;
    s.exists = f.exists;
  }
  --depth_;
  UndoOwned(depth_);
  // Changes of the level still held in caches go with it: the holders drop them and
  // reread the files as they are now.
  for (auto& [key, e] : enlisted_) {
    try {
      e.discard();
    } catch (...) {
    }
  }
}

void Journal::RollbackAll() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (depth_ == 0) return;
  UndoOwned(0);
  if (!states_.empty()) ++generation_;
  states_.clear();
  overlayBytes_ = 0;
  held_.clear();
  // Records still in memory are of pages not yet changed in place: not needed.
  end_ -= std::min<uint64_t>(end_, records_.size());
  records_.clear();
  // Those written lengthen the journal past what the changes that commit need.
  if (recordsWritten_) cutBack_ = true;
  if (spilled_) {
    try {
      PlayBack(nonce_);
    } catch (...) {
      // The next Begin or read plays it back (the header may even say idle already).
      mustPlayBack_ = true;
      lostNonce_ = nonce_;
    }
  }
  EndTransaction();
}

void Journal::EndTransaction() {
  savepoints_.clear();
  auto enlisted = std::move(enlisted_);
  enlisted_.clear();
  for (auto& [key, e] : enlisted) {
    try {
      e.discard();  // only after a rollback: a commit took them out before
    } catch (...) {
    }
  }
  states_.clear();
  overlayBytes_ = 0;
  held_.clear();
  depth_ = 0;
  owner_ = std::thread::id();
  try {
    UnlockFile();
    if (readDepth_ > 0) LockFile(false);
  } catch (...) {
  }
  mu_.unlock();  // the one taken by the outermost Begin
}

void Journal::BeginRead() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (depth_ == 0 && readDepth_ == 0) {
    try {
      LockFile(false);
      if (hot_ || mustPlayBack_) {
        // A writer died half-way: take the journal over and put its files back.
        UnlockFile();
        LockFile(true);
        RecoverIfHot();
        UnlockFile();
        LockFile(false);
      }
    } catch (...) {
      try {
        UnlockFile();
      } catch (...) {
      }
      throw;
    }
  }
  ++readDepth_;
}

bool Journal::Quiet(uint64_t* generation, uint64_t* clock) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  *generation = generation_;
  *clock = clock_;
  if (depth_ > 0 || readDepth_ > 0) return true;
  // No file: no one has written here yet, and a writer's first step creates it.
  if (!peekable_ || mustPlayBack_ || !file_) return false;
  // A writer of another process marks the header hot, durably, before it changes any
  // file in place, and idle with the next sequence number once all are synced: idle at
  // the sequence last seen means nothing was committed since, nor is being written.
  uint8_t h[kHeaderSize] = {};
  size_t n = file_->ReadAt(0, h);
  return WholeHeader(h, n) && Get32(h + 8) == 0 && Get64(h + 16) == seenSeq_;
}

void Journal::EndRead() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (readDepth_ == 0) return;
  if (--readDepth_ == 0 && depth_ == 0) UnlockFile();
}

// ---- changes inside a transaction -----------------------------------------------------

void Journal::AppendRecord(uint32_t kind, const std::string& path, uint64_t offset,
                           uint64_t value, const uint8_t* data, size_t size) {
  std::string name = BaseName(path);
  // Built in place at the end of the gathered records.
  size_t at = records_.size(), length = kRecordHeader + name.size() + size;
  if (records_.capacity() < at + length) records_.reserve(std::max(kJournalBuffer + length, at + length));
  records_.resize(at + length);
  uint8_t* rec = records_.data() + at;
  Put32(rec, kRecordMagic);
  Put32(rec + 4, kind);
  Put32(rec + 8, uint32_t(name.size()));
  Put32(rec + 12, uint32_t(size));
  Put64(rec + 16, offset);
  Put64(rec + 24, value);
  std::memcpy(rec + kRecordHeader, name.data(), name.size());
  if (size) std::memcpy(rec + kRecordHeader + name.size(), data, size);
  uint8_t nonce[8];
  Put64(nonce, nonce_);
  uint32_t crc = Crc32c(0, nonce, 8);
  crc = Crc32c(crc, rec, kRecordHeader - 4);
  crc = Crc32c(crc, rec + kRecordHeader, name.size() + size);
  Put32(rec + kRecordHeader - 4, crc);
  end_ += length;
  if (records_.size() >= kJournalBuffer) FlushRecords();
}

void Journal::JournalSize(FileState& s) {
  AppendRecord(kKindSize, s.path, 0, s.origSize, nullptr, 0);
  s.sizeJournaled = true;
  s.sizeMark = syncs_ + 1;
}

// Makes every record so far durable, the header hot first: from here on the files may
// change in place.
void Journal::SyncJournal() {
  spilled_ = true;
  FlushRecords();
  // The first sync makes the records durable before the header goes hot and marks
  // their end, so that every record before the mark is whole whenever the header is
  // hot: one there that does not check is damage, refused, not a write cut short.
  // Later syncs add records past the mark, found by their checksums.
  if (!hot_) {
    file_->Sync();
    WriteHeader(true, end_);
  }
  file_->Sync();
  ++syncs_;
}

// Writes the gathered records; before every sync of the journal.
void Journal::FlushRecords() {
  if (records_.empty()) return;
  recordsWritten_ = true;
  file_->WriteAt(end_ - records_.size(), records_);
  records_.clear();
}

// Journals the original bytes of [from, to) not yet journaled, page by page.
void Journal::JournalOriginal(FileState& s, uint64_t from, uint64_t to) {
  if (s.allJournaled || s.origSize == kNone) return;
  to = std::min(to, s.origSize);
  std::vector<uint64_t> pages;
  for (uint64_t p = s.PageOf(from); s.PageStart(p) < to; ++p)
    if (s.NeedsOriginal(p)) pages.push_back(p);
  JournalPages(s, pages);
}

// Journals the originals of `pages` (ascending, each still needing it), reading runs of
// neighbouring pages in one call.
void Journal::JournalPages(FileState& s, const std::vector<uint64_t>& pages) {
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < pages.size();) {
    uint64_t first = pages[i];
    uint64_t at = s.PageStart(first);
    size_t j = i + 1;
    uint64_t end = std::min(s.origSize, at + s.PageLen(first));
    while (j < pages.size() && pages[j] == pages[j - 1] + 1 && s.PageStart(pages[j]) < s.origSize &&
           end - at + s.PageLen(pages[j]) <= kMaxRun) {
      end = std::min(s.origSize, s.PageStart(pages[j]) + s.PageLen(pages[j]));
      ++j;
    }
    buf.resize(size_t(end - at));
    size_t got = s.file ? s.file->ReadAt(at, buf) : 0;
    for (size_t k = i; k < j; ++k) {
      uint64_t off = s.PageStart(pages[k]);
      uint64_t len = std::min(s.PageLen(pages[k]), s.origSize - off);
      uint64_t in = off - at;
      uint64_t have = got > in ? std::min<uint64_t>(len, got - in) : 0;
      AppendRecord(kKindBytes, s.path, off, 0, buf.data() + in, size_t(have));
      s.MarkJournaled(pages[k], syncs_);
    }
    i = j;
  }
}

// A page read for its first change still holds the original bytes while none of it
// was changed in place: journal them from memory now instead of reading them again at
// the spill. Not durable yet; the spill syncs before anything is written in place.
void Journal::CaptureOriginal(FileState& s, uint64_t pg, const std::vector<uint8_t>& page, uint64_t limit) {
  if (!s.NeedsOriginal(pg)) return;
  uint64_t base = s.PageStart(pg);
  size_t len = size_t(std::min(s.PageLen(pg), s.origSize - base));
  if (base + len > limit) return;  // part of it is cut or unread: the spill reads it
  if (!s.sizeJournaled) JournalSize(s);
  AppendRecord(kKindBytes, s.path, base, 0, page.data(), len);
  s.MarkJournaled(pg, syncs_);
}

// Journals what the held changes replace, makes the journal durable, then writes the
// changes in place.
void Journal::Spill() {
  bool any = false;
  for (auto& [p, sp] : states_) {
    FileState& s = *sp;
    bool pending = !s.pages.empty() || s.zeroFrom != kNone || s.size != s.physSize ||
                   s.exists != (s.file != nullptr);
    if (!pending) continue;
    if (!s.sizeJournaled) {
      JournalSize(s);
      any = true;
    }
    if (s.zeroFrom != kNone && s.zeroFrom < s.physSize) JournalOriginal(s, s.zeroFrom, s.physSize);
    JournalPages(s, s.HeldNeedingOriginals());
    if (s.size < s.physSize) JournalOriginal(s, s.size, s.physSize);
    any = true;
  }
  if (!any) return;
  SyncJournal();
  for (auto& [p, sp] : states_) ApplyInPlace(*sp);
  overlayBytes_ = 0;
  held_.clear();
}

void Journal::ApplyInPlace(FileState& s) {
  if (!s.exists) {
    if (s.file) {
      assert((s.origSize == kNone || (s.allJournaled && s.sizeJournaled && s.sizeMark <= syncs_)) &&
             "a file is removed only once its bytes are durable in the journal");
      s.file.reset();
      base_->Remove(s.path);
      dirChanged_ = true;
    }
    s.pages.clear();
    s.zeroFrom = kNone;
    s.physSize = s.size = 0;
    return;
  }
  if (!s.file) {
    s.file = base_->Open(s.path, OpenFlag::kCreate);
    s.physSize = 0;
    dirChanged_ = true;
  }
  if (s.pages.empty() && s.zeroFrom == kNone && s.size == s.physSize) return;
  s.touched = true;
  if (s.zeroFrom != kNone && s.zeroFrom < s.physSize) {
    s.file->Truncate(s.zeroFrom);
    s.physSize = s.zeroFrom;
  }
  s.zeroFrom = kNone;
  // Neighbouring pages go out in one write; a lone page without a copy.
  std::vector<std::span<const uint8_t>> run;
  uint64_t runAt = 0, runLen = 0;
  std::vector<uint8_t> joined;
  auto writeRun = [&] {
    if (run.empty()) return;
    if (run.size() == 1) {
      s.file->WriteAt(runAt, run[0]);
    } else {
      joined.clear();
      for (auto piece : run) joined.insert(joined.end(), piece.begin(), piece.end());
      s.file->WriteAt(runAt, joined);
    }
    s.physSize = std::max(s.physSize, runAt + runLen);
    run.clear();
    runLen = 0;
  };
  for (uint64_t pg : s.Held()) {
    const std::vector<uint8_t>& bytes = s.pages[pg].bytes;
    uint64_t off = s.PageStart(pg);
    if (off >= s.size) continue;
    assert(s.MayWriteInPlace(pg, syncs_) && "a page is written in place only once what it replaces is durable in the journal");
    size_t len = size_t(std::min<uint64_t>(bytes.size(), s.size - off));
    if (!run.empty() && (runAt + runLen != off || runLen + len > kMaxRun)) writeRun();
    if (run.empty()) runAt = off;
    run.push_back(std::span<const uint8_t>(bytes.data(), len));
    runLen += len;
  }
  writeRun();
  for (auto& [pg, page] : s.pages) Recycle(std::move(page.bytes));
  s.pages.clear();
  if (s.physSize != s.size) {
    s.file->Truncate(s.size);
    s.physSize = s.size;
  }
}

// Keeps the page as the innermost level first saw it.
void Journal::SavePage(FileState& s, uint64_t page) {
  if (savepoints_.empty()) return;
  auto [fit, fresh] = savepoints_.back().files.emplace(s.path, Savepoint::File{});
  if (fresh) {
    fit->second.size = s.size;
    fit->second.exists = s.exists;
  }
  auto& pages = fit->second.pages;
  if (pages.count(page)) return;
  std::vector<uint8_t> bytes(s.PageLen(page), 0);
  if (s.exists && s.PageStart(page) < s.size) TxRead(s.path, nullptr, s.PageStart(page), bytes);
  pages.emplace(page, std::move(bytes));
}

void Journal::SaveRange(FileState& s, uint64_t from, uint64_t to) {
  if (savepoints_.empty()) return;
  if (from >= to) {
    SavePage(s, 0);  // records size and existence at least
    return;
  }
  for (uint64_t p = s.PageOf(from); s.PageStart(p) < to; ++p) SavePage(s, p);
}

size_t Journal::TxRead(const std::string& path, File* own, uint64_t offset, std::span<uint8_t> out) {
  FileState* s = FindState(path);
  if (!s) return own ? own->ReadAt(offset, out) : 0;
  if (offset >= s->size) return 0;
  size_t n = size_t(std::min<uint64_t>(out.size(), s->size - offset));
  // Pieces not held in memory come from the file, neighbouring ones in one read; what
  // lies beyond the file (or was cut in memory) reads as zeros.
  uint64_t limit = std::min(s->physSize, s->zeroFrom);
  size_t gap = 0;  // start (in out) of the pieces still to read from the file
  auto readGap = [&](size_t to) {
    if (gap >= to) return;
    std::memset(out.data() + gap, 0, to - gap);
    uint64_t at = offset + gap;
    if (s->file && at < limit) s->file->ReadAt(at, out.subspan(gap, size_t(std::min<uint64_t>(to - gap, limit - at))));
  };
  size_t done = 0;
  while (done < n) {
    uint64_t at = offset + done;
    uint64_t pg = s->PageOf(at), in = at - s->PageStart(pg);
    size_t len = size_t(std::min<uint64_t>(s->PageLen(pg) - in, n - done));
    auto it = s->pages.find(pg);
    if (it != s->pages.end()) {
      readGap(done);
      std::memcpy(out.data() + done, it->second.bytes.data() + in, len);
      gap = done + len;
    }
    done += len;
  }
  readGap(n);
  return n;
}

void Journal::TxWrite(const std::string& path, uint64_t offset, std::span<const uint8_t> data) {
  FileState& s = State(path);
  if (!s.exists) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
  SaveRange(s, offset, offset + data.size());
  Touch(path);
  size_t done = 0;
  while (done < data.size()) {
    uint64_t at = offset + done;
    uint64_t pg = s.PageOf(at), in = at - s.PageStart(pg);
    uint64_t pageLen = s.PageLen(pg);
    size_t len = size_t(std::min<uint64_t>(pageLen - in, data.size() - done));
    auto it = s.pages.find(pg);
    std::vector<uint8_t>* bytes = it == s.pages.end() ? nullptr : &it->second.bytes;
    if (!bytes) {
      uint64_t base = s.PageStart(pg);
      uint64_t limit = std::min({s.physSize, s.zeroFrom, s.size});
      // A page written whole is not read: its original, if needed, is read with its
      // neighbours when the journal is written. One written in part is read now, and
      // its original journaled from that read.
      bool whole = in == 0 && len == pageLen;
      std::vector<uint8_t> page = SpareBuffer();
      if (whole) {
        page.assign(data.begin() + ptrdiff_t(done), data.begin() + ptrdiff_t(done + len));
      } else if (!s.file || base >= limit) {
        page.assign(pageLen, 0);
      } else {
        page.resize(pageLen);
        size_t want = size_t(std::min<uint64_t>(pageLen, limit - base));
        s.file->ReadAt(base, std::span<uint8_t>(page.data(), want));
        std::memset(page.data() + want, 0, pageLen - want);
        CaptureOriginal(s, pg, page, limit);
      }
      bytes = &Hold(s, pg, std::move(page));
      overlayBytes_ += pageLen;
      if (whole) {
        done += len;
        continue;
      }
    }
    std::memcpy(bytes->data() + in, data.data() + done, len);
    done += len;
  }
  s.size = std::max<uint64_t>(s.size, offset + data.size());
  if (overlayBytes_ > spillBytes_) MakeRoom();
}

// One whole page written: the caller's buffer becomes the held page, and it gets the
// page's former buffer (or a spare one) back. Whatever may fail comes first, so a
// failed write leaves the caller's bytes as they were.
void Journal::TxWriteBlock(const std::string& path, uint64_t offset, std::vector<uint8_t>& block) {
  FileState& s = State(path);
  uint64_t pg = s.PageOf(offset);
  if (!s.exists || !s.WholePage(offset, block.size())) return TxWrite(path, offset, block);
  SaveRange(s, offset, offset + block.size());
  Touch(path);
  auto it = s.pages.find(pg);
  if (it != s.pages.end()) {
    std::swap(it->second.bytes, block);
  } else {
    if (overlayBytes_ + block.size() > spillBytes_) MakeRoom();
    overlayBytes_ += block.size();
    Hold(s, pg, std::move(block));
    block = SpareBuffer();
  }
  s.size = std::max<uint64_t>(s.size, offset + s.PageLen(pg));
}

// A cache that misses on a page held here takes the held page over: one copy of it,
// no bytes copied. The page is then the cache's change, back here when it writes it.
bool Journal::TxTakeBlock(const std::string& path, uint64_t offset, std::vector<uint8_t>& block) {
  FileState* s = FindState(path);
  if (!s || !s->exists) return false;
  uint64_t pg = s->PageOf(offset);
  if (!s->WholePage(offset, block.size())) return false;
  auto it = s->pages.find(pg);
  if (it == s->pages.end() || it->second.bytes.size() != block.size()) return false;
  // Undoing the innermost level must still find the page as the level found it, and
  // the cache drops it with the level.
  SavePage(*s, pg);
  std::swap(it->second.bytes, block);
  Recycle(std::move(it->second.bytes));
  s->pages.erase(it);
  overlayBytes_ -= std::min<size_t>(overlayBytes_, block.size());
  return true;
}

std::vector<uint8_t>& Journal::Hold(FileState& s, uint64_t pg, std::vector<uint8_t> bytes) {
  auto it = s.pages.insert_or_assign(pg, FileState::HeldPage{std::move(bytes), ++stamp_}).first;
  held_.push_back({&s, pg, stamp_});
  // Entries of pages gone since (taken, cut, written in place) are passed over when
  // their turn comes; drop them before they pile up.
  if (held_.size() > compactAt_) {
    std::erase_if(held_, [](const HeldEntry& e) {
      auto p = e.state->pages.find(e.page);
      return p == e.state->pages.end() || p->second.stamp != e.stamp;
    });
    compactAt_ = 2 * held_.size() + 1024;
  }
  return it->second.bytes;
}

std::vector<uint8_t> Journal::SpareBuffer() {
  if (spareBuffers_.empty()) return {};
  std::vector<uint8_t> b = std::move(spareBuffers_.back());
  spareBuffers_.pop_back();
  return b;
}

void Journal::Recycle(std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() == 0 || spareBuffers_.size() >= kSpareBuffers) return;
  spareBuffers_.push_back(std::move(bytes));
}


// The held pages are over their budget: the oldest ones whose originals are safe in the
// journal go to the file; when that is not enough, the originals of the others are
// journaled (one sync) and they follow; only a file with changes that cannot be written
// page by page (a cut, a new or removed file) makes everything go in place at once.
void Journal::MakeRoom() {
  const size_t target = spillBytes_ - spillBytes_ / 4;
  WriteOldest(target);
  if (overlayBytes_ <= target) return;
  bool added = false;
  for (auto& [p, sp] : states_) {
    FileState& s = *sp;
    if (s.pages.empty()) continue;
    if (!s.sizeJournaled) {
      JournalSize(s);
      added = true;
    }
    std::vector<uint64_t> need = s.HeldNeedingOriginals();
    JournalPages(s, need);
    added = added || !need.empty();
  }
  if (added) SyncJournal();
  WriteOldest(target);
  if (overlayBytes_ > target) Spill();
}

// Writes held pages in place, oldest first, while more than `target` bytes are held
// and the page may change in place alone.
void Journal::WriteOldest(size_t target) {
  std::deque<HeldEntry> kept;  // stay held, still the oldest
  while (overlayBytes_ > target && !held_.empty()) {
    HeldEntry e = held_.front();
    held_.pop_front();
    FileState& s = *e.state;
    uint64_t pg = e.page;
    auto it = s.pages.find(pg);
    if (it == s.pages.end() || it->second.stamp != e.stamp) continue;  // gone since, or held anew
    bool alone = s.exists && s.file && s.zeroFrom == kNone && s.MayWriteInPlace(pg, syncs_);
    if (!alone) {
      kept.push_back(e);
      continue;
    }
    uint64_t off = s.PageStart(pg);
    if (off < s.size) {
      size_t len = size_t(std::min<uint64_t>(it->second.bytes.size(), s.size - off));
      s.file->WriteAt(off, std::span<const uint8_t>(it->second.bytes.data(), len));
      s.physSize = std::max(s.physSize, off + len);
      s.touched = true;
    }
    overlayBytes_ -= std::min(overlayBytes_, it->second.bytes.size());
    Recycle(std::move(it->second.bytes));
    s.pages.erase(it);
  }
  held_.insert(held_.begin(), kept.begin(), kept.end());
}

void Journal::TxTruncate(const std::string& path, uint64_t size) {
  FileState& s = State(path);
  if (!s.exists) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
  SaveRange(s, std::min(size, s.size), s.size);
  Touch(path);
  if (size < s.size) {
    uint64_t cut = s.PageOf(size);
    uint64_t from = s.PageStart(cut) == size ? cut : cut + 1;  // the first page wholly cut
    for (auto it = s.pages.begin(); it != s.pages.end();) {
      if (it->first < from) {
        ++it;
        continue;
      }
      overlayBytes_ -= std::min<size_t>(overlayBytes_, it->second.bytes.size());
      it = s.pages.erase(it);
    }
    auto part = s.pages.find(cut);
    if (part != s.pages.end() && s.PageStart(cut) < size) {
      std::fill(part->second.bytes.begin() + ptrdiff_t(size - s.PageStart(cut)), part->second.bytes.end(), 0);
    }
    s.zeroFrom = std::min(s.zeroFrom, size);
  }
  s.size = size;
}

uint64_t Journal::TxSize(const std::string& path, File* own) {
  FileState* s = FindState(path);
  if (!s) return own ? own->Size() : 0;
  return s->size;
}

bool Journal::TxExists(const std::string& path, bool* exists) {
  FileState* s = FindState(path);
  if (!s) return false;
  *exists = s->exists;
  return true;
}

void Journal::TxCreate(const std::string& path) {
  FileState& s = State(path);
  Touch(path);
  if (s.exists) {
    TxTruncate(path, 0);
  } else {
    SaveRange(s, 0, 0);
    s.exists = true;
    s.size = 0;
    s.zeroFrom = 0;
  }
}

void Journal::TxRemove(const std::string& path) {
  FileState& s = State(path);
  if (!s.exists) return;
  SaveRange(s, 0, s.size);
  Touch(path);
  // Keep every original byte: play back recreates the file.
  Spill();
  if (!s.sizeJournaled) JournalSize(s);
  JournalOriginal(s, 0, s.physSize);
  s.allJournaled = true;
  SyncJournal();
  s.exists = false;
  s.pages.clear();
  s.size = 0;
  ApplyInPlace(s);
}

void Journal::TxRename(const std::string& from, const std::string& to) {
  FileState& f = State(from);
  if (!f.exists) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(from));
  FileState& t = State(to);
  if (!savepoints_.empty()) savepoints_.back().irreversible = true;
  Touch(from);
  Touch(to);
  Spill();
  for (FileState* s : {&f, &t}) {
    if (!s->sizeJournaled) JournalSize(*s);
    JournalOriginal(*s, 0, s->physSize);
    s->allJournaled = true;
  }
  SyncJournal();
  f.file.reset();
  t.file.reset();
  base_->Rename(from, to);
  dirChanged_ = true;
  t.file = base_->Open(to, OpenFlag::kReadWrite);
  t.exists = true;
  t.physSize = t.size = t.file->Size();
  t.touched = true;
  f.exists = false;
  f.physSize = f.size = 0;
}

// ---- recovery -------------------------------------------------------------------------

Journal::Recovery Journal::Recover(Env* base, const std::string& dir, bool discard) {
  if (!base) base = Env::Posix();
  const std::string d = TrimDir(dir);
  Journal j(base, d, KeyOf(base, d));  // of its own: nothing of this process's users is played
  Recovery out;
  out.journal = j.path_;
  if (!base->Exists(j.path_)) return out;
  std::lock_guard<std::recursive_mutex> l(j.mu_);
  j.OpenJournalFile(true);  // one that may not be written is an error here
  j.LockFile(true);
  struct Unlock {
    Journal& j;
    ~Unlock() {
      try {
        j.UnlockFile();
      } catch (...) {
      }
    }
  } unlock{j};
  if (!j.hot_) {
    out.outcome = Recovery::Outcome::kIdle;
    return out;
  }
  Records r;
  try {
    j.ReadRecords(j.nonce_, r);
  } catch (const Unplayable& u) {
    out.problem = u.reason;
  }
  for (const auto& [path, o] : r.sizes) out.files.push_back(BaseName(path));
  out.records = r.count;
  if (!discard) {
    if (!out.problem.empty()) throw j.Refusal(out.problem);
    j.PlayBack(j.nonce_);
    out.outcome = Recovery::Outcome::kPlayedBack;
    return out;
  }
  // Its bytes are kept beside it, then it is marked idle in place: the same file, so
  // the users that hold it open go on taking turns on it.
  std::string kept;
  for (int n = 1; kept.empty() || base->Exists(kept); ++n)
    kept = JoinPath(j.dir_, "TABLEWRIGHT-DISCARDED-" + std::to_string(n) + ".JNL");
  {
    auto copy = base->Open(kept, OpenFlag::kCreate);
    std::vector<uint8_t> buf(kJournalBuffer);
    const uint64_t size = j.file_->Size();
    for (uint64_t at = 0; at < size;) {
      size_t got = j.file_->ReadAt(at, std::span<uint8_t>(buf.data(), size_t(std::min<uint64_t>(buf.size(), size - at))));
      if (got == 0) break;
      copy->WriteAt(at, std::span<const uint8_t>(buf.data(), got));
      at += got;
    }
    copy->Sync();
  }
  // The files may hold what the change left half done: a new sequence number tells every
  // cache of them that they changed.
  ++j.seq_;
  j.WriteHeader(false);
  j.file_->Truncate(kHeaderSize);
  j.file_->Sync();
  out.setAside = kept;
  out.outcome = Recovery::Outcome::kDiscarded;
  return out;
}

// ---- helpers --------------------------------------------------------------------------

Transaction::~Transaction() {
  if (!done_) journal_.Rollback();
}

void Transaction::Commit() {
  done_ = true;
  journal_.Commit();
}

WriteBatch::WriteBatch(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
  ticket_ = journal_->BeginOwned();
}

WriteBatch::~WriteBatch() {
  if (!open_) return;
  try {
    journal_->EndOwned(ticket_, false);
  } catch (...) {
    // A rollback that cannot finish leaves the journal hot: played back by its next user.
  }
}

void WriteBatch::Commit() {
  if (!open_) return;
  open_ = false;
  journal_->EndOwned(ticket_, true);
}

}  // namespace engine
