// Crash safety for the table families of one directory: an undo journal.
//
// Every change of the engine is a transaction of the directory's Journal. While one is
// open, writes to files of the directory stay in memory; before any byte of a file is
// changed in place, the bytes it replaces (and the file's size before the transaction)
// are appended to the journal file TABLEWRIGHT.JNL and made durable. Commit writes the
// changes in place, syncs the files, then marks the journal idle: that mark is the
// commit point. A journal found "hot" (its writer died, or a rollback could not finish)
// is played back on the next use, putting every file back as it was before the
// interrupted transaction. One directory journal serialises the writers of all tables
// of the directory, across processes (open-file-description lock on the journal), so a
// change that spans tables (a cascade, a link written into both .VAL files) is one
// transaction.
//
//   auto journal = Journal::For(env, dir);
//   Env* files = journal->env();            // open the family's files through this
//   { Transaction tx(*journal); ... writes ...; tx.Commit(); }   // durable on return
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"

namespace engine {

class JournalEnv;

class Journal {
 public:
  // The journal of directory `dir` over `base` (Env::Posix() when null), shared by every
  // user in this process while any holds it, whatever path of the directory each gives.
  // Plays back a hot journal first; one that cannot be played back (a record naming a
  // file outside the directory's table families, or one that does not check) is refused
  // whole, touching nothing: kFileCorrupt naming the journal, with a detail that says why
  // and what to run.
  static std::shared_ptr<Journal> For(Env* base, const std::string& dir);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The environment to open the directory's files through: writes inside a
  // transaction are journaled; outside one they go straight to the files.
  Env* env();
  Env* base() const { return base_; }
  // The directory as its first user in this process named it.
  const std::string& Dir() const { return dir_; }

  // Starts a transaction, or a nested level inside the one this thread has open.
  // Waits for the writers of other processes; plays back a hot journal first. A
  // nested level with `savepoint` can be undone alone; one without is undone only
  // with the whole transaction.
  void Begin(bool savepoint = true);
  // Ends one level; the outermost makes every change durable, then releases the lock.
  void Commit();
  // Undoes the changes of the innermost level and ends it. The outermost level puts
  // every file back as it was at Begin; on a failure while doing so the journal stays
  // hot and is played back by the next Begin or read.
  void Rollback();
  // Undoes the whole transaction, whatever level is open.
  void Abort();

  // A level that its opener ends later (a batch, a call-interface transaction), unlike
  // one that a change begins and ends itself. Begins a level (with a savepoint) and
  // returns its ticket. A failure that undoes the whole transaction undoes such a level
  // with it; until its opener ends it, every Begin of the opener's thread is refused
  // with kInvalidHandle, so that later changes cannot commit on their own outside the
  // batch they were made for.
  uint64_t BeginOwned();
  // Whether the owned level is still open (not undone, not ended).
  bool Owns(uint64_t ticket);
  // Ends the owned level: commits it, or rolls it back together with any level still
  // open inside it. Committing a level a failure has undone throws kInvalidHandle;
  // rolling it back does nothing. The ticket is done either way.
  void EndOwned(uint64_t ticket, bool commit);
  bool InTransaction();
  int Depth();

  // Keeps changes held outside the journal (a table's dirty blocks) until the
  // transaction ends: `flush` runs before the outermost commit writes anything and
  // before a nested level with a savepoint begins, `discard` after a rollback (of the
  // whole transaction or of such a level). Delist when the holder goes away.
  void Enlist(const void* key, std::function<void()> flush, std::function<void()> discard);
  void Delist(const void* key);

  // Readers of shared tables bracket each read so they never see a half-applied change
  // of another process; nests with itself and with a transaction of this thread.
  void BeginRead();
  void EndRead();
  // Whether, at this moment, the files hold no commit of another process that this
  // journal has not seen and no writer of another process is changing them: a read or
  // transaction of this process is held, or (local file systems only, where every
  // process sees a write at once) the journal's header, read without the lock, is idle
  // at the commit last seen. With Generation() and Clock() as they are then: a cache
  // that saw both values is current for a look at its cached blocks without a read.
  bool Quiet(uint64_t* generation, uint64_t* clock);

  // Changes whenever the files may have changed under a cache kept since the last look:
  // a commit of another process or another table, a rollback. Read it inside
  // Begin/BeginRead.
  uint64_t Generation();
  // Transactions committed in the directory so far (by anyone), as last read.
  uint64_t Sequence();
  // A clock of changes made through this process's journal, and the time of the last
  // change of one file (0 = none): a cache of the file kept since time T is stale when
  // LastChange > T.
  uint64_t Clock();
  uint64_t LastChange(const std::string& path);
  // Whether other processes are kept apart by operating-system locks (the POSIX
  // environment); an in-memory environment lives in this process only.
  bool UsesOsLocks() const;

  // Bytes of changes held in memory before they are written in place early (still
  // journaled first, still undone by a rollback). Tests make it small.
  void SetSpillBytes(size_t bytes);

  // The journal's file name in the directory.
  static constexpr const char* kFileName = "TABLEWRIGHT.JNL";
  // The longest file name the file systems take (NAME_MAX), the journal's records too.
  static constexpr size_t kMaxFileName = 255;

  // Whether `ext` (without its dot, any case) is one of a table family's: DB, PX, MB,
  // VAL, TV, FAM and the index files' X../Y.. (Xnn, Ynn, XGn, YGn).
  static bool FamilyExtension(std::string_view ext);
  // Whether a change may touch, and the journal play back, the file `name` of the
  // directory: a plain name (no separator of any system, not "." or "..", no NUL) of at
  // most kMaxFileName bytes, a base and a family extension.
  static bool FamilyFileName(std::string_view name);

  // What `tablewright recover` found in a directory's journal, and what it did.
  struct Recovery {
    enum class Outcome { kNoJournal, kIdle, kPlayedBack, kDiscarded };
    Outcome outcome = Outcome::kNoJournal;
    std::string journal;             // the journal's path
    std::vector<std::string> files;  // the files its records name (those that check)
    uint64_t records = 0;            // records that check
    std::string problem;             // why it cannot be played back ("" = it can)
    std::string setAside;            // kDiscarded: where its bytes were kept
  };
  // Without `discard`: plays back a hot journal (a refused one throws its refusal).
  // With it: copies a hot journal's bytes beside it (TABLEWRIGHT-DISCARDED-n.JNL) and
  // marks the journal idle without playing anything back; the journal file itself stays,
  // so processes that hold it open keep taking turns on it. Waits for the directory's
  // writers and readers, so this process must have no transaction or read open on it.
  static Recovery Recover(Env* base, const std::string& dir, bool discard);

  // What tells one directory from another in the registry of journals.
  struct DirKey {
    Env* env = nullptr;
    uint64_t device = 0, inode = 0;  // of the POSIX file system
    std::string path;                // otherwise
    auto operator<=>(const DirKey&) const = default;
  };

 private:
  friend class JournalEnv;
  friend class TxFile;
  struct FileState;
  static DirKey KeyOf(Env* base, const std::string& dir);
  Journal(Env* base, std::string dir, DirKey key);
  // Paths of the directory its users gave (trimmed of trailing slashes).
  void AddSpelling(const std::string& dir);
  bool IsSpelling(const std::string& dir);

  // Internal, with mu_ held.
  bool OpenJournalFile(bool create);
  void LockFile(bool exclusive);
  void UnlockFile();
  void ReadHeader();
  void WriteHeader(bool hot, uint64_t end = 0);
  void RecoverIfHot();
  void CutBack();
  void PlayBack(uint64_t nonce);
  // The records of the transaction `nonce`, every one checked; throws (nothing
  // touched, `out` holding the records read so far) for a journal that cannot be
  // played back.
  struct Records;
  void ReadRecords(uint64_t nonce, Records& out);
  EngineError Refusal(const std::string& reason) const;
  FileState& State(const std::string& path);
  FileState* FindState(const std::string& path);
  void SetLayout(const std::string& path, uint64_t headerBytes, uint64_t blockBytes);
  void Spill();
  void AppendRecord(uint32_t kind, const std::string& path, uint64_t offset, uint64_t value,
                    const uint8_t* data, size_t size);
  void JournalOriginal(FileState& s, uint64_t from, uint64_t to);
  void JournalPages(FileState& s, const std::vector<uint64_t>& pages);
  void FlushRecords();
  void SyncJournal();
  void JournalSize(FileState& s);
  void MakeRoom();
  void WriteOldest(size_t target);
  void CaptureOriginal(FileState& s, uint64_t pg, const std::vector<uint8_t>& page, uint64_t limit);
  void ApplyInPlace(FileState& s);
  void EndTransaction();
  void RollbackAll();
  void SavePage(FileState& s, uint64_t page);
  // Holds `bytes` as the changed page pg (the newest); returns the held bytes.
  std::vector<uint8_t>& Hold(FileState& s, uint64_t pg, std::vector<uint8_t> bytes);
  // Page buffers no longer held, kept for the next pages instead of new allocations.
  std::vector<uint8_t> SpareBuffer();
  void Recycle(std::vector<uint8_t>&& bytes);
  void SaveRange(FileState& s, uint64_t from, uint64_t to);

  // File operations of TxFile / JournalEnv inside a transaction.
  size_t TxRead(const std::string& path, File* own, uint64_t offset, std::span<uint8_t> out);
  void TxWrite(const std::string& path, uint64_t offset, std::span<const uint8_t> data);
  void TxWriteBlock(const std::string& path, uint64_t offset, std::vector<uint8_t>& block);
  bool TxTakeBlock(const std::string& path, uint64_t offset, std::vector<uint8_t>& block);
  void TxTruncate(const std::string& path, uint64_t size);
  uint64_t TxSize(const std::string& path, File* own);
  void TxCreate(const std::string& path);
  void TxRemove(const std::string& path);
  void TxRename(const std::string& from, const std::string& to);
  bool TxExists(const std::string& path, bool* exists);

  Env* base_;
  std::string dir_;
  std::string path_;  // of the journal file
  DirKey key_;
  std::mutex spellingsMu_;
  std::set<std::string> spellings_;
  std::unique_ptr<JournalEnv> env_;
  std::recursive_mutex mu_;
  std::unique_ptr<File> file_;
  int lockFd_ = -1;  // OS lock descriptor (POSIX environment only)
  int depth_ = 0;    // transaction nesting
  // The thread of the open transaction (none between transactions). The outermost
  // Begin holds mu_ until the transaction ends, so only that thread may end it: another
  // one's Commit or Rollback would wait for ever. Read without mu_ by the asserts.
  std::atomic<std::thread::id> owner_{};
  bool EndsOnOwnThread() const;
  int readDepth_ = 0;
  bool exclusive_ = false;  // the file lock held is exclusive
  uint64_t seq_ = 0;        // committed transactions, as in the journal header
  uint64_t nonce_ = 0;      // of the open transaction's records
  uint64_t generation_ = 1;
  uint64_t seenSeq_ = 0;
  bool recordsV1_ = false;  // the header read is version 1: its records are CRC-32
  bool hot_ = false;        // header says hot (this transaction spilled, or a dead writer's)
  bool spilled_ = false;    // this transaction journaled originals (may have changed files)
  bool recordsWritten_ = false;  // this transaction wrote records to the journal file
  // A transaction undone after writing records left the journal longer than needed:
  // the next commit cuts it back to its header.
  bool cutBack_ = false;
  // A rollback of this process could not finish: play back the records of `lostNonce_`
  // at the next chance, whatever the header says.
  // The header may be read without the lock (Quiet): other processes' writes to this
  // directory are seen by a plain read as soon as they are made.
  bool peekable_ = false;
  bool mustPlayBack_ = false;
  uint64_t lostNonce_ = 0;
  uint64_t end_ = 0;        // end of the valid records (those still in records_ too)
  // Where a hot header says the records are whole (its first sync's): every record
  // before it must check. kHeaderSize for an idle header or one of an earlier build.
  uint64_t markedEnd_ = 0;
  // A hot journal found unplayable: its transaction, and the refusal said each time.
  uint64_t refusedNonce_ = 0;
  std::shared_ptr<EngineError> refused_;
  std::vector<uint8_t> records_;  // records not yet written, ending at end_
  uint32_t syncs_ = 0;            // of the journal in this transaction
  size_t spillBytes_ = 16 << 20;
  size_t overlayBytes_ = 0;
  // Held pages in the order they came (some may be gone since, or held anew with a later
  // stamp): the oldest go in place first when the held bytes are over their budget.
  struct HeldEntry {
    FileState* state;
    uint64_t page;
    uint64_t stamp;
  };
  std::deque<HeldEntry> held_;
  uint64_t stamp_ = 0;
  size_t compactAt_ = 1024;  // held_ is cleared of stale entries when it grows past this
  static constexpr size_t kSpareBuffers = 64;
  std::vector<std::vector<uint8_t>> spareBuffers_;
  std::map<std::string, std::unique_ptr<FileState>> states_;
  // Header and block sizes of the files whose users told them, for their page grid.
  std::map<std::string, std::pair<uint64_t, uint64_t>> layouts_;
  bool dirChanged_ = false;
  bool entryDurable_ = false;  // the directory was synced since this process opened the journal file
  // One per nested level: how the files looked when it began, page by page as they
  // are first touched inside it.
  struct Savepoint {
    int depth = 0;  // the level it belongs to
    struct File {
      uint64_t size = 0;
      bool exists = false;
      std::map<uint64_t, std::vector<uint8_t>> pages;
    };
    std::map<std::string, File> files;
    bool irreversible = false;  // a rename: only a whole rollback undoes it
  };
  std::vector<Savepoint> savepoints_;
  struct Enlisted {
    std::function<void()> flush, discard;
  };
  std::map<const void*, Enlisted> enlisted_;
  struct Owned {
    uint64_t ticket;
    int depth;
    std::thread::id thread;
    bool undone = false;
  };
  std::vector<Owned> owned_;
  uint64_t tickets_ = 0;
  // Marks the owned levels deeper than `depth` as undone (a rollback took them).
  void UndoOwned(int depth);
  uint64_t clock_ = 0;
  std::map<std::string, uint64_t> lastChange_;
  void Touch(const std::string& path) { lastChange_[path] = ++clock_; }
};

// Opens a transaction on construction; rolls it back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Journal& journal) : journal_(journal) { journal_.Begin(); }
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Journal& journal_;
  bool done_ = false;
};

// Many writes, one durable step: every change made while the batch is open joins one
// transaction, committed by Commit(). A batch destroyed without Commit() undoes all of
// its changes. A write inside the batch refused by a rule or a key changes nothing and
// leaves the batch open; one that fails part-way (an I/O error) undoes the whole batch:
// from then on this thread's writes are refused (kInvalidHandle) until the batch ends,
// and Commit() throws kInvalidHandle instead of reporting success.
class WriteBatch {
 public:
  explicit WriteBatch(std::shared_ptr<Journal> journal);
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  // Makes everything durable and ends the batch; a later write starts a new one.
  // kInvalidHandle when a failure has undone the batch (nothing of it is kept).
  void Commit();

 private:
  std::shared_ptr<Journal> journal_;
  uint64_t ticket_ = 0;
  bool open_ = true;
};

}  // namespace engine
