// One file of a family (.DB, .PX, .X*, .Y*) seen as header + numbered blocks, read
// and written through a bounded block cache. Keeps the header's block counts, the
// block chain and the free list; knows nothing about records.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cassert>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"
#include "engine/format/header.h"

namespace engine {

class PagedFile;

// The block cache budget shared by the files of one table: however the blocks are
// spread over its files, together they stay under maxBytes. Blocks of `yields` (the
// data file) leave first when another file (an index) needs room: every change walks
// the index from its root, while a data block is one of many.
struct CacheBudget {
  size_t maxBytes = 0;
  size_t usedBytes = 0;
  PagedFile* yields = nullptr;
};

class PagedFile {
 public:
  // header: already decoded (open) or built (create). corruptCode: the error a bad
  // block of this file gives (kFileCorrupt for data, kIndexCorrupt for indexes).
  PagedFile(std::unique_ptr<File> file, format::FileHeader header, std::string table,
            ErrorCode corruptCode, size_t cacheBlocks);
  ~PagedFile();
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  struct Frame;
  // A pinned block; the bytes stay valid while the Ref lives.
  class Ref {
   public:
    Ref() = default;
    Ref(PagedFile* f, Frame* fr);
    Ref(Ref&& o) noexcept : file_(o.file_), frame_(o.frame_) { o.frame_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept;
    ~Ref();
    uint8_t* data() const;
    uint16_t number() const;
    void MarkDirty();
    explicit operator bool() const { return frame_ != nullptr; }

   private:
    PagedFile* file_ = nullptr;
    Frame* frame_ = nullptr;
  };

  format::FileHeader& header() { return header_; }
  const format::FileHeader& header() const { return header_; }
  void MarkHeaderDirty() {
    assert(InWrite() && "a file's header is marked changed only inside a write");
    headerDirty_ = true;
  }
  // For the asserts: whether a write of the owner is under way (its transaction is open
  // on this thread). Blocks and the header are marked changed only then; a change
  // marked outside one would reach the file unjournaled, or be lost.
  void SetWriteCheck(std::function<bool()> inWrite) { inWrite_ = std::move(inWrite); }
  bool InWrite() const { return !inWrite_ || inWrite_(); }
  uint32_t blockSize() const { return blockSize_; }
  const std::string& path() const { return file_->Path(); }
  std::string FileName() const;
  // Shares `budget` (not owned; outlives this file) instead of a per-file block count.
  void SetBudget(CacheBudget* budget) { budget_ = budget; }
  // The password checksum of an encrypted file (0 = plain): blocks are decrypted as
  // they are read and encrypted as they are written.
  void SetChecksum(uint32_t checksum) { checksum_ = checksum; }
  // While the owner's changed blocks are sure to be written back or dropped with their
  // transaction (a writer), a miss on a block whose change the file layer holds in
  // memory takes that change over (File::TakeBlock) instead of copying it.
  void SetTakesChanges(bool takes) { takesChanges_ = takes; }

  // Block n (1-based). A number outside the file: corrupt error naming the file.
  Ref Get(uint32_t n);
  // Block n when it is in the cache, else an empty Ref; never reads the file.
  Ref Cached(uint32_t n);
  // A zeroed block, from the free list or appended; not yet in the chain.
  Ref Allocate();
  // Puts a block (already out of the chain) on the free list.
  void Free(uint16_t n);
  // Chain upkeep: insert `n` after `after` (0 = at the front); remove `n`.
  void LinkAfter(Ref& n, uint16_t after);
  void Unlink(Ref& n);

  // Throws the corrupt-file error of this file with a short explanation.
  [[noreturn]] void Corrupt(const std::string& what) const;

  // Drops unchanged, unpinned blocks, least recently used first, while the budget is
  // over its bound (a smaller bound than the blocks were read under). Writes nothing.
  void TrimClean();

  // Writes dirty blocks and the header. When no block is in use any more the file is
  // cut back to its header (as the engine writes empty tables).
  void Flush();
  // Drop every cached block without writing (after the file was replaced).
  void Sync() { file_->Sync(); }
  // Drops every cached block without writing and reads the header again: another
  // writer changed the file, or a failed change was undone under this cache.
  void Reload(format::FileKind kind, const std::string& kindName);

 private:
  friend class Ref;
  Frame* Load(uint32_t n, bool zero);
  void Evict();
  // Drops the least recently used unpinned block (written first when changed) while
  // more than `keep` are cached; false when there is none.
  bool EvictOne(size_t keep);
  // Brings the budget's count in line with the blocks this file holds.
  void Account();
  void WriteFrame(Frame* f);
  // Writes a frame about to leave the cache; its buffer may go with the write.
  void WriteLeaving(Frame* f);

  std::unique_ptr<File> file_;
  format::FileHeader header_;
  std::string table_;
  ErrorCode corruptCode_;
  uint32_t blockSize_;
  size_t cacheBlocks_;
  bool headerDirty_ = false;
  CacheBudget* budget_ = nullptr;
  uint32_t checksum_ = 0;
  bool takesChanges_ = false;
  std::function<bool()> inWrite_;
  size_t accounted_ = 0;  // bytes of this file counted in budget_
  std::list<Frame> lru_;  // front = most recent
  // Frames just evicted, kept for their buffers (a few, outside the budget).
  static constexpr size_t kSpareFrames = 2;
  std::list<Frame> spare_;
  // Cached blocks by number: a flat table (block numbers stay below 65536), so a look-up
  // or an eviction hashes nothing and allocates nothing.
  class FrameTable {
   public:
    struct Slot {
      std::list<Frame>::iterator second;
      bool used = false;
    };
    Slot* find(uint32_t n) { return n < slots_.size() && slots_[n].used ? &slots_[n] : nullptr; }
    Slot* end() { return nullptr; }
    std::list<Frame>::iterator& operator[](uint32_t n) {
      if (n >= slots_.size()) slots_.resize(std::max<size_t>(n + 1, slots_.size() * 2));
      if (!slots_[n].used) ++count_;
      slots_[n].used = true;
      return slots_[n].second;
    }
    void erase(uint32_t n) {
      if (n < slots_.size() && slots_[n].used) {
        slots_[n].used = false;
        --count_;
      }
    }
    void clear() {
      slots_.clear();
      count_ = 0;
    }
    size_t size() const { return count_; }

   private:
    std::vector<Slot> slots_;
    size_t count_ = 0;
  };
  FrameTable map_;
};

struct PagedFile::Frame {
  uint32_t number = 0;
  std::vector<uint8_t> data;
  bool dirty = false;
  int pins = 0;
};

}  // namespace engine
