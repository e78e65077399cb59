/*
 * Caches the fixed-size blocks of one table file and keeps its chain of used blocks and its list
 * of free ones. Callers get pinned references: Get finds a block in the cache or has Load read it,
 * evicting old frames first. Changes stay in dirty frames until Flush writes them or an eviction
 * does. Allocate, LinkAfter, Unlink and Free alter the header in memory too, and Flush writes it
 * after the blocks. Several files may share one memory budget, which Account keeps up to date.
 */
#include "engine/paged_file_internal.h"

#include <algorithm>

#include "engine/format/coding.h"
#include "engine/engine_messages.h"
#include "engine/format/crypt.h"
#include "engine/table_internal.h"

namespace engine {

using format::BlockHeader;
using format::kBlockHeaderSize;

// A pinned frame is passed over by eviction, so data() stays valid while other blocks are loaded.
PagedFile::Ref::Ref(PagedFile* f, Frame* fr) : file_(f), frame_(fr) { ++frame_->pins; }
// The pin moves along with the frame: the old one is released, the source is emptied, and the
// count of the moved frame stays the same.
PagedFile::Ref& PagedFile::Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    if (frame_) --frame_->pins;
    file_ = o.file_;
    frame_ = o.frame_;
    o.frame_ = nullptr;
  }
  return *this;
}
PagedFile::Ref::~Ref() {
  if (frame_) --frame_->pins;
}
uint8_t* PagedFile::Ref::data() const { return frame_->data.data(); }
uint16_t PagedFile::Ref::number() const { return uint16_t(frame_->number); }
void PagedFile::Ref::MarkDirty() {
  assert(file_->InWrite() && "a block is marked changed only inside a write");
  frame_->dirty = true;
}

// The block size comes from header_, since the parameter has been moved from by then. The file is
// told the layout so that its page grid matches the blocks.
PagedFile::PagedFile(std::unique_ptr<File> file, format::FileHeader header, std::string table,
                     ErrorCode corruptCode, size_t cacheBlocks)
    : file_(std::move(file)), header_(std::move(header)), table_(std::move(table)),
      corruptCode_(corruptCode), blockSize_(header_.BlockSize()),
      cacheBlocks_(std::max<size_t>(cacheBlocks, 8)) {
  file_->SetLayout(header_.headerSize, blockSize_);
}

// Gives this file's share back to the budget and clears a yields pointer to it, which Evict of
// another file would otherwise follow. Nothing is written here: frames still dirty are dropped.
PagedFile::~PagedFile() {
  if (!budget_) return;
  budget_->usedBytes -= std::min(accounted_, budget_->usedBytes);
  if (budget_->yields == this) budget_->yields = nullptr;
}

// Replaces the share last reported by the present one: going from 10 to 11 blocks of 4096 bytes
// takes off 40960 and adds 45056. The min keeps the unsigned total from wrapping below zero.
void PagedFile::Account() {
  if (!budget_) return;
  size_t now = map_.size() * blockSize_;
  budget_->usedBytes -= std::min(accounted_, budget_->usedBytes);
  budget_->usedBytes += now;
  accounted_ = now;
}

std::string PagedFile::FileName() const {
  const std::string& p = file_->Path();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void PagedFile::Corrupt(const std::string& what) const {
  throw EngineError(corruptCode_, table_, {}, FileName()).WithDetail(what);
}

// Blocks count from 1; 0 means "none" in the links, so it is refused here like a number past the
// end.
PagedFile::Ref PagedFile::Get(uint32_t n) {
  if (n == 0 || n > header_.fileBlocks) Corrupt("block " + std::to_string(n) + " outside the file");
  if (Ref r = Cached(n)) return r;
  return Ref(this, Load(n, false));
}

PagedFile::Ref PagedFile::Cached(uint32_t n) {
  if (!lru_.empty() && lru_.front().number == n) return Ref(this, &lru_.front());  // the block just used
  auto it = map_.find(n);
  if (it == map_.end()) return {};
  // The order of use matters only to the evictions to come: while the budget is less
  // than half used, none is near, and a hit leaves the block where it is (moving it
  // touches two more blocks' frames, each a cache miss of the processor when the table
  // is large).
  if (!budget_ || budget_->usedBytes >= budget_->maxBytes / 2) lru_.splice(lru_.begin(), lru_, it->second);
  return Ref(this, &*it->second);
}

// Evicts before the new frame joins the list, since an unpinned new frame could itself be chosen.
// The caller must pin the result before anything else is loaded.
PagedFile::Frame* PagedFile::Load(uint32_t n, bool zero) {
  Evict();
  // An evicted frame's buffer is taken again: no allocation, no zero-fill of what the
  // read fills anyway.
  if (!spare_.empty()) lru_.splice(lru_.begin(), spare_, spare_.begin());
  else lru_.emplace_front();
  Frame* f = &lru_.front();
  f->number = n;
  f->dirty = false;
  f->pins = 0;
  if (zero || f->data.size() != blockSize_) f->data.assign(blockSize_, 0);
  map_[n] = lru_.begin();
  Account();
  if (zero) return f;
  // With a 2048-byte header and 4096-byte blocks, block 3 starts at 2048 + 2 * 4096 = 10240.
  uint64_t off = uint64_t(header_.headerSize) + uint64_t(n - 1) * blockSize_;
  try {
    if (takesChanges_ && file_->TakeBlock(off, f->data)) {
      // The block's change lives here alone now: it goes back with the next write.
      f->dirty = true;
    } else {
      size_t got = file_->ReadAt(off, f->data);
      std::fill(f->data.begin() + ptrdiff_t(std::min<size_t>(got, blockSize_)), f->data.end(), 0);
      // The last block may be stored short; anything else missing is damage.
      if (got < kBlockHeaderSize) Corrupt("block " + std::to_string(n) + " beyond the end of the file");
    }
  } catch (...) {
    // A frame that could not be filled does not stay in the cache.
    map_.erase(n);
    lru_.pop_front();
    throw;
  }
  // Needed for taken blocks too, because WriteFrame hands them over encrypted.
  if (checksum_) format::DecryptBlock(checksum_, n, f->data);
  return f;
}

void PagedFile::Evict() {
  Account();
  // Without a budget, a limit of 8 evicts down to 7, leaving room for the block about to load.
  // With one, a file keeps at least 4 blocks even when the total is over.
  auto full = [&] {
    if (!budget_) return map_.size() >= cacheBlocks_;
    return map_.size() > 4 && budget_->usedBytes + blockSize_ > budget_->maxBytes;
  };
  while (full()) {
    PagedFile* yields = budget_ ? budget_->yields : nullptr;
    // The file named to yield gives up blocks first, down to 4, before this one loses its own.
    if (yields && yields != this && yields->EvictOne(4)) continue;
    if (!EvictOne(0)) return;  // everything pinned: grow for now
  }
}

// Walks from the least recently used end and drops the first unpinned frame, writing it first if
// dirty.
bool PagedFile::EvictOne(size_t keep) {
  if (map_.size() <= keep) return false;
  for (auto it = lru_.end(); it != lru_.begin();) {
    --it;
    if (it->pins != 0) continue;
    if (it->dirty) WriteLeaving(&*it);
    map_.erase(it->number);
    if (spare_.size() < kSpareFrames) spare_.splice(spare_.begin(), lru_, it);
    else lru_.erase(it);
    Account();
    return true;
  }
  return false;
}

// Drops only clean, unpinned frames, so it never writes; the budget may stay exceeded.
void PagedFile::TrimClean() {
  if (!budget_) return;
  Account();
  for (auto it = lru_.end(); it != lru_.begin() && budget_->usedBytes > budget_->maxBytes;) {
    --it;
    if (it->pins != 0 || it->dirty) continue;
    map_.erase(it->number);
    it = lru_.erase(it);
    Account();
  }
}

void PagedFile::WriteFrame(Frame* f) {
  uint64_t off = uint64_t(header_.headerSize) + uint64_t(f->number - 1) * blockSize_;
  if (checksum_) {
    // Encrypts a copy, as the frame stays in the cache and its readers expect plain bytes.
    std::vector<uint8_t> plain = f->data;
    format::EncryptBlock(checksum_, f->number, plain);
    file_->WriteAt(off, plain);
  } else {
    file_->WriteAt(off, f->data);
  }
  f->dirty = false;
}

void PagedFile::WriteLeaving(Frame* f) {
  if (checksum_) return WriteFrame(f);  // the write takes an encrypted copy anyway
  uint64_t off = uint64_t(header_.headerSize) + uint64_t(f->number - 1) * blockSize_;
  // Passes the buffer itself, which is allowed because the frame is leaving; Load checks the size
  // of a reused buffer.
  file_->WriteBlock(off, f->data);
  f->dirty = false;
}

PagedFile::Ref PagedFile::Allocate() {
  auto& h = header_;
  headerDirty_ = true;
  if (h.firstFreeBlock != 0) {
    uint16_t n = h.firstFreeBlock;
    Ref r = Get(n);
    BlockHeader bh = BlockHeader::Decode(r.data());
    // A next of 0 ends the free list. A block pointing to itself would be handed out again and
    // again.
    if (bh.next > h.fileBlocks || bh.next == n) Corrupt("free list points outside the file");
    h.firstFreeBlock = bh.next;
    std::fill(r.data(), r.data() + blockSize_, 0);
    r.MarkDirty();
    return r;
  }
  // Links hold 16-bit block numbers, so 65535 is the last usable one.
  if (h.fileBlocks >= 0xFFFF)
    throw EngineError(ErrorCode::kTableFull, table_, {}, FileName()).WithDetail(messages::TableFullDetail(blockSize_));
  uint16_t n = ++h.fileBlocks;
  Ref r(this, Load(n, true));
  r.MarkDirty();
  return r;
}

// Pushes the block on the front of the free list: with 7 at the head, freeing 12 makes 12 point to
// 7, and the next Allocate returns 12. The block must be unlinked first, as its links are
// overwritten.
void PagedFile::Free(uint16_t n) {
  Ref r = Get(n);
  BlockHeader bh{header_.firstFreeBlock, 0, int16_t(-int(header_.recordSize))};
  std::fill(r.data(), r.data() + blockSize_, 0);
  bh.Encode(r.data());
  r.MarkDirty();
  header_.firstFreeBlock = n;
  headerDirty_ = true;
}

// Puts n behind block after, or first when after is 0. In a chain 4, 9, inserting 6 after 4 sets 6
// to prev 4 and next 9, then 9's prev and 4's next to 6. blocksInUse grows here, not in Allocate,
// so a block must be linked before Flush counts it.
void PagedFile::LinkAfter(Ref& n, uint16_t after) {
  auto& h = header_;
  BlockHeader nb = BlockHeader::Decode(n.data());
  if (after == 0) {
    nb.prev = 0;
    nb.next = h.firstBlock;
    if (h.firstBlock != 0) {
      Ref f = Get(h.firstBlock);
      BlockHeader fb = BlockHeader::Decode(f.data());
      fb.prev = n.number();
      fb.Encode(f.data());
      f.MarkDirty();
    } else {
      h.lastBlock = n.number();
    }
    h.firstBlock = n.number();
  } else {
    Ref a = Get(after);
    BlockHeader ab = BlockHeader::Decode(a.data());
    nb.prev = after;
    nb.next = ab.next;
    if (ab.next != 0) {
      Ref x = Get(ab.next);
      BlockHeader xb = BlockHeader::Decode(x.data());
      xb.prev = n.number();
      xb.Encode(x.data());
      x.MarkDirty();
    } else {
      h.lastBlock = n.number();
    }
    ab.next = n.number();
    ab.Encode(a.data());
    a.MarkDirty();
  }
  nb.Encode(n.data());
  n.MarkDirty();
  ++h.blocksInUse;
  headerDirty_ = true;
}

// Joins the neighbours, or moves the header's ends when there is none. The block keeps its old
// links until Free overwrites them.
void PagedFile::Unlink(Ref& n) {
  auto& h = header_;
  BlockHeader nb = BlockHeader::Decode(n.data());
  if (nb.prev != 0) {
    Ref p = Get(nb.prev);
    BlockHeader pb = BlockHeader::Decode(p.data());
    pb.next = nb.next;
    pb.Encode(p.data());
    p.MarkDirty();
  } else {
    h.firstBlock = nb.next;
  }
  if (nb.next != 0) {
    Ref x = Get(nb.next);
    BlockHeader xb = BlockHeader::Decode(x.data());
    xb.prev = nb.prev;
    xb.Encode(x.data());
    x.MarkDirty();
  } else {
    h.lastBlock = nb.prev;
  }
  if (h.blocksInUse > 0) --h.blocksInUse;
  headerDirty_ = true;
}

void PagedFile::Flush() {
  auto& h = header_;
  // Cached blocks are dropped unwritten, dirty or not, and their frames destroyed, so no Ref may
  // be held.
  if (h.blocksInUse == 0 && h.fileBlocks != 0) {
    // An empty file is its header alone.
    map_.clear();
    lru_.clear();
    spare_.clear();
    h.fileBlocks = 0;
    h.firstBlock = h.lastBlock = 0;
    h.firstFreeBlock = 0;
    file_->Truncate(h.headerSize);
    headerDirty_ = true;
  }
  std::vector<Frame*> dirty;
  for (Frame& f : lru_)
    if (f.dirty) dirty.push_back(&f);
  // Writes in ascending block order, whatever the order of use.
  std::sort(dirty.begin(), dirty.end(), [](Frame* a, Frame* b) { return a->number < b->number; });
  for (Frame* f : dirty) WriteFrame(f);
  if (headerDirty_) {
    std::vector<uint8_t> bytes = h.Encode();
    // Blocks are placed from headerSize on, so a header of another length would overlap them or
    // leave a gap.
    if (bytes.size() != h.headerSize) Corrupt("header size changed");
    file_->WriteAt(0, bytes);
    headerDirty_ = false;
  }
}

// Forgets the cache, unwritten changes included, and reads the header anew. Pinned blocks are
// refused before anything is cleared, since their frames would vanish under the holder.
void PagedFile::Reload(format::FileKind kind, const std::string& kindName) {
  for (const Frame& f : lru_) {
    if (f.pins > 0) Corrupt("block in use during reload");
  }
  map_.clear();
  lru_.clear();
  spare_.clear();
  headerDirty_ = false;
  ErrorCode headerCode = corruptCode_ == ErrorCode::kFileCorrupt ? ErrorCode::kHeaderCorrupt : corruptCode_;
  header_ = ReadHeader(*file_, kind, kindName, table_, headerCode);
  file_->SetLayout(header_.headerSize, blockSize_);
}

}  // namespace engine
