/*
 * Keeps fixed-size records in chained blocks, either in key order under an index tree or, in a
 * heap, in order of arrival. A leaf entry of the tree holds a data block's first key, its number
 * and its record count; entries above describe index blocks in the same way, with the sum of the
 * counts below. A keyed change finds a path from root to leaf, edits the data block, and then
 * repairs counts and first keys along that path before entries are added or removed. A path is
 * good only until the tree's entries move. Where the key order is unknown, lookups scan the block
 * chain and inserts are refused.
 */
#include "engine/btree_internal.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "engine/format/coding.h"

namespace engine {

using format::BlockHeader;
using format::kBlockHeaderSize;

namespace {

#ifdef NDEBUG
constexpr bool kCheckInvariants = false;
#else
constexpr bool kCheckInvariants = true;  // asserts are on: work done only for them
#endif

// Child numbers and counts are 16-bit modified big-endian. Counts above 32767 (upper
// levels of big tables) are kept modulo 65536, the only form the field can hold.
uint16_t GetMbeU16(const uint8_t* p) { return uint16_t(((p[0] << 8) | p[1]) ^ 0x8000); }
void PutMbeU16(uint8_t* p, uint16_t v) {
  v ^= 0x8000;
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Writes the count of records or entries of size `size` into the block's header; returns
// the header.
BlockHeader SetBlockCount(PagedFile::Ref& r, int n, int size) {
  // The header is decoded and written back whole, so the block's links outlive the change of
  // count.
  BlockHeader bh = BlockHeader::Decode(r.data());
  bh.SetRecords(n, size);
  bh.Encode(r.data());
  r.MarkDirty();
  return bh;
}

}  // namespace

// ---------------------------------------------------------------------------------
// IndexTree

IndexTree::IndexTree(PagedFile* file, const KeySpec* key) : file_(file), key_(key) {
  entrySize_ = key->length + format::kIndexEntryTail;
  int cap = int((file->blockSize() - kBlockHeaderSize) / entrySize_);
  // The engine's own index blocks never hold more than capacity - 1 entries.
  maxEntries_ = cap - 1;
}

// Accepts one entry more than maxEntries_, up to what the block can physically hold, so a block
// filled by another writer can be read; InsertAt then splits it.
int IndexTree::Entries(const PagedFile::Ref& r) const {
  int n = BlockHeader::Decode(r.data()).Records(entrySize_);
  int cap = int((file_->blockSize() - kBlockHeaderSize) / entrySize_);
  if (n < 0 || n > cap) file_->Corrupt("index block " + std::to_string(r.number()) + " has a bad entry count");
  return n;
}

void IndexTree::SetEntries(PagedFile::Ref& r, int n) { SetBlockCount(r, n, entrySize_); }

uint16_t IndexTree::ChildOf(const uint8_t* e) const { return GetMbeU16(e + key_->length); }
// The count modulo 65536: an entry for 70000 records gives 4464.
int IndexTree::CountOf(const uint8_t* e) const { return GetMbeU16(e + key_->length + 2); }

// A null key leaves the key bytes as they are, which lets callers change just the child or the
// count. memmove allows the key to come from the same block.
void IndexTree::SetEntry(uint8_t* e, const uint8_t* key, uint16_t child, int count) const {
  if (key) std::memmove(e, key, key_->length);
  PutMbeU16(e + key_->length, child);
  PutMbeU16(e + key_->length + 2, uint16_t(count));
  PutMbeU16(e + key_->length + 4, 0);
}

// Finds the last entry whose key is not above the search key or, if strict, is below it. With
// first keys 10, 20 and 30, a search for 20 gives entry 1, and a strict one entry 0, because
// records equal to 20 on the compared parts may already end the block that starts with 10. A key
// below them all gives entry 0.
int IndexTree::Descend(const PagedFile::Ref& r, const uint8_t* key, size_t nparts, bool strict) const {
  int n = Entries(r);
  if (n == 0) file_->Corrupt("empty index block " + std::to_string(r.number()) + " in the tree");
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = key_->Compare(Entry(r, mid), key, nparts);
    if (strict ? c < 0 : c <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 ? lo - 1 : 0;
}

IndexTree::Path IndexTree::Locate(const uint8_t* key, size_t nparts, bool strict) {
  return Locate(key, nparts, strict, false);
}

// Returns one step per level, root first. A null key goes down the left edge, or down the right
// edge if last is set; last has no effect when there is a key.
IndexTree::Path IndexTree::Locate(const uint8_t* key, size_t nparts, bool strict, bool last) {
  Path path;
  const auto& h = file_->header();
  uint16_t block = h.indexRoot;
  for (int level = 0; level < h.indexLevels; ++level) {
    // A block met twice on the way down is a loop, never a tree: the changes along
    // the path would edit the same block as two different levels.
    for (const Step& s : path)
      if (s.block == block) file_->Corrupt("index block " + std::to_string(block) + " is its own descendant");
    PagedFile::Ref r = file_->Get(block);
    if (!key && Entries(r) == 0) file_->Corrupt("empty index block in the tree");
    int idx = key ? Descend(r, key, nparts, strict) : last ? Entries(r) - 1 : 0;
    path.push_back({block, idx});
    block = ChildOf(Entry(r, idx));
    // Only children that are index blocks are checked here. The child of a leaf entry is a block
    // of the data file, and DataBlock checks it against that file.
    if (level + 1 < h.indexLevels && (block == 0 || block > h.fileBlocks))
      file_->Corrupt("index entry points outside the file");
  }
  return path;
}

IndexTree::Path IndexTree::LocateFirst() { return Locate(nullptr, 0, false); }

IndexTree::Path IndexTree::LocateLast() { return Locate(nullptr, 0, false, true); }

// Searches the tree for the leaf entry of a data block by number, for files whose key order cannot
// guide a descent. It may read the whole index. An empty path means that no entry names the block.
IndexTree::Path IndexTree::PathTo(uint16_t child) {
  Path path;
  if (Empty() || !FindChild(file_->header().indexRoot, 0, child, path)) path.clear();
  return path;
}

// Depth-first search. path holds the steps down to the current block; each failed step is taken
// off again, so on success it is exactly the way to child.
bool IndexTree::FindChild(uint16_t block, int level, uint16_t child, Path& path) {
  const auto& h = file_->header();
  for (const Step& s : path)
    if (s.block == block) file_->Corrupt("index block " + std::to_string(block) + " is its own descendant");
  // The child numbers are copied out so that the block's Ref is gone before the recursion, and
  // index blocks are not held open level upon level.
  std::vector<uint16_t> children;
  {
    PagedFile::Ref r = file_->Get(block);
    int n = Entries(r);
    if (n == 0) file_->Corrupt("empty index block in the tree");
    for (int i = 0; i < n; ++i) children.push_back(ChildOf(Entry(r, i)));
  }
  const bool leaf = level + 1 == h.indexLevels;
  for (int i = 0; i < int(children.size()); ++i) {
    path.push_back({block, i});
    if (leaf) {
      if (children[size_t(i)] == child) return true;
    } else {
      if (children[size_t(i)] == 0 || children[size_t(i)] > h.fileBlocks)
        file_->Corrupt("index entry points outside the file");
      if (FindChild(children[size_t(i)], level + 1, child, path)) return true;
    }
    path.pop_back();
  }
  return false;
}

// The path must not be empty, which holds for a path that Locate returns from a tree with at least
// one level.
uint16_t IndexTree::LeafChild(const Path& p) {
  PagedFile::Ref r = file_->Get(p.back().block);
  return ChildOf(Entry(r, p.back().index));
}

uint16_t KeyedFile::DataBlock(const IndexTree::Path& p) {
  uint16_t b = tree_.LeafChild(p);
  // The error names the index file, since it is the index entry that is wrong.
  if (b == 0 || b > data_->header().fileBlocks) tree_.file()->Corrupt("index entry points outside the table");
  return b;
}

// Adds delta to the path's entry on each level, leaf included. The sum wraps in 16 bits as the
// field requires: 65535 plus 1 is stored as 0.
void IndexTree::AdjustCounts(const Path& p, int delta) {
  for (const Step& s : p) {
    PagedFile::Ref r = file_->Get(s.block);
    uint8_t* e = Entry(r, s.index);
    SetEntry(e, nullptr, ChildOf(e), CountOf(e) + delta);
    r.MarkDirty();
  }
}

// Checks the path from the root down: each upper entry must equal the sum of the counts in its
// child block, and the leaf entry the data block's record count. It looks only at blocks on the
// path.
bool IndexTree::CountsAgree(const Path& p, int leafRecords) {
  for (size_t level = 0; level < p.size(); ++level) {
    PagedFile::Ref r = file_->Get(p[level].block);
    const uint8_t* e = Entry(r, p[level].index);
    if (level + 1 == p.size()) return CountOf(e) == leafRecords;
    if (ChildOf(e) != p[level + 1].block) return false;
    PagedFile::Ref child = file_->Get(p[level + 1].block);
    uint32_t sum = 0;
    for (int i = 0, n = Entries(child); i < n; ++i) sum += uint32_t(CountOf(Entry(child, i)));
    // Both sides are cut to 16 bits, because the stored count of a large subtree is itself a
    // remainder.
    if (uint16_t(sum) != uint16_t(CountOf(e))) return false;
  }
  return true;
}

int IndexTree::LeafCount(const Path& p) {
  PagedFile::Ref r = file_->Get(p.back().block);
  return CountOf(Entry(r, p.back().index));
}

void IndexTree::SetLeafCount(const Path& p, int count) {
  PagedFile::Ref r = file_->Get(p.back().block);
  uint8_t* e = Entry(r, p.back().index);
  SetEntry(e, nullptr, ChildOf(e), count);
  r.MarkDirty();
}

// An entry's key is repeated in the parent only if the entry is the first of its block, so the
// climb stops at the first index other than 0. For a path with indexes 2, 0, 0 the key is written
// on all three levels; for 1, 3 only in the leaf.
void IndexTree::SetFirstKey(const Path& p, const uint8_t* key) {
  for (size_t level = p.size(); level-- > 0;) {
    PagedFile::Ref r = file_->Get(p[level].block);
    std::memmove(Entry(r, p[level].index), key, key_->length);
    r.MarkDirty();
    if (p[level].index != 0) break;
  }
}

// Adds the entry of a new block just behind the path's entry, or starts the tree if the path is
// empty. The counts above the leaf are not raised here: the caller must already have included
// count in them. In the index file numRecords counts the entries of all levels.
void IndexTree::InsertAfter(const Path& p, uint16_t child, const uint8_t* key, int count) {
  auto& h = file_->header();
  file_->MarkHeaderDirty();
  if (p.empty()) {
    PagedFile::Ref r = file_->Allocate();
    file_->LinkAfter(r, h.lastBlock);
    SetEntry(Entry(r, 0), key, child, count);
    SetEntries(r, 1);
    h.indexRoot = r.number();
    h.indexLevels = 1;
    h.numRecords += 1;
    return;
  }
  InsertAt(p, p.size() - 1, p.back().index + 1, key, child, count);
}

// Inserts at one level and splits the block if it is full, which may go on up to a new root. After
// a split the path may no longer lead to its entry and must not be used again.
void IndexTree::InsertAt(const Path& p, size_t level, int at, const uint8_t* key, uint16_t child,
                         int count) {
  auto& h = file_->header();
  h.numRecords += 1;
  PagedFile::Ref r = file_->Get(p[level].block);
  int n = Entries(r);
  // The path was taken earlier; an index beyond the block's entries means that the two no longer
  // belong together.
  if (at < 0 || at > n) file_->Corrupt("index block " + std::to_string(r.number()) + " changed under its path");
  if (n < maxEntries_) {
    std::memmove(Entry(r, at + 1), Entry(r, at), size_t(n - at) * entrySize_);
    SetEntry(Entry(r, at), key, child, count);
    SetEntries(r, n + 1);
    return;
  }
  // Split: the lower half stays, the upper half moves to a new block.
  std::vector<uint8_t> all(size_t(n + 1) * entrySize_);
  std::memcpy(all.data(), Entry(r, 0), size_t(at) * entrySize_);
  SetEntry(all.data() + size_t(at) * entrySize_, key, child, count);
  std::memcpy(all.data() + size_t(at + 1) * entrySize_, Entry(r, at), size_t(n - at) * entrySize_);
  int left = (n + 1) / 2, right = n + 1 - left;
  PagedFile::Ref nr = file_->Allocate();
  file_->LinkAfter(nr, h.lastBlock);
  std::memcpy(Entry(r, 0), all.data(), size_t(left) * entrySize_);
  std::memset(Entry(r, left), 0, file_->blockSize() - kBlockHeaderSize - size_t(left) * entrySize_);
  SetEntries(r, left);
  std::memcpy(Entry(nr, 0), all.data() + size_t(left) * entrySize_, size_t(right) * entrySize_);
  SetEntries(nr, right);
  // The new entry may be in either half, so both sums are taken afresh after the split.
  int sumLeft = 0, sumRight = 0;
  for (int i = 0; i < left; ++i) sumLeft += CountOf(Entry(r, i));
  for (int i = 0; i < right; ++i) sumRight += CountOf(Entry(nr, i));
  std::vector<uint8_t> rightKey(Entry(nr, 0), Entry(nr, 0) + key_->length);
  // The root itself was split, so a new root takes both halves as its two entries and the tree
  // gains a level. This is the only way it grows beyond one level.
  if (level == 0) {
    PagedFile::Ref root = file_->Allocate();
    file_->LinkAfter(root, h.lastBlock);
    SetEntry(Entry(root, 0), Entry(r, 0), r.number(), sumLeft);
    SetEntry(Entry(root, 1), rightKey.data(), nr.number(), sumRight);
    SetEntries(root, 2);
    h.indexRoot = root.number();
    h.indexLevels += 1;
    h.numRecords += 2;
    return;
  }
  uint16_t newBlock = nr.number();
  r = PagedFile::Ref();
  nr = PagedFile::Ref();
  {
    PagedFile::Ref pr = file_->Get(p[level - 1].block);
    uint8_t* pe = Entry(pr, p[level - 1].index);
    // The parent's entry covered both halves, so the moved part is taken out before it returns as
    // an entry of its own. The wrap keeps this right: 70000 is stored as 4464, and 4464 minus
    // 40000 is stored as 30000.
    SetEntry(pe, nullptr, ChildOf(pe), CountOf(pe) - sumRight);
    pr.MarkDirty();
  }
  InsertAt(p, level - 1, p[level - 1].index + 1, rightKey.data(), newBlock, sumRight);
}

void IndexTree::Remove(const Path& p) { RemoveAt(p, p.size() - 1); }

// Takes one entry out and repairs what depends on it: an emptied block is freed and its own entry
// removed from the parent, and a new first entry passes its key upwards. The counts are not
// touched, so the caller must have lowered them along the path beforehand.
void IndexTree::RemoveAt(const Path& p, size_t level) {
  auto& h = file_->header();
  file_->MarkHeaderDirty();
  h.numRecords -= 1;
  PagedFile::Ref r = file_->Get(p[level].block);
  int n = Entries(r);
  int idx = p[level].index;
  if (idx < 0 || idx >= n) file_->Corrupt("index block " + std::to_string(r.number()) + " changed under its path");
  std::memmove(Entry(r, idx), Entry(r, idx + 1), size_t(n - idx - 1) * entrySize_);
  std::memset(Entry(r, n - 1), 0, entrySize_);
  SetEntries(r, n - 1);
  if (n - 1 == 0) {
    file_->Unlink(r);
    uint16_t num = r.number();
    // The number is saved and the Ref dropped before Free, the order used in this code wherever a
    // block is freed.
    r = PagedFile::Ref();
    file_->Free(num);
    if (level == 0) {
      // An index with 0 levels is the empty tree; the next InsertAfter builds a new root.
      h.indexRoot = 1;
      h.indexLevels = 0;
    } else {
      RemoveAt(p, level - 1);
    }
    return;
  }
  if (idx == 0 && level > 0) {
    std::vector<uint8_t> first(Entry(r, 0), Entry(r, 0) + key_->length);
    // The steps above this level, since the block's own first entry already holds the key.
    Path up(p.begin(), p.begin() + level);
    SetFirstKey(up, first.data());
  }
  // A root with a single child gives way to the child.
  while (level == 0 && h.indexLevels > 1) {
    PagedFile::Ref root = file_->Get(h.indexRoot);
    if (Entries(root) != 1) break;
    uint16_t child = ChildOf(Entry(root, 0));
    file_->Unlink(root);
    uint16_t num = root.number();
    root = PagedFile::Ref();
    // r may still refer to this same root block, so it has to be let go as well before Free.
    r = PagedFile::Ref();
    file_->Free(num);
    h.numRecords -= 1;
    h.indexRoot = child;
    h.indexLevels -= 1;
  }
}

// ---------------------------------------------------------------------------------
// KeyedFile

KeyedFile::KeyedFile(PagedFile* data, PagedFile* index, KeySpec key, size_t orderedParts)
    : data_(data),
      key_(std::move(key)),
      orderedParts_(std::min(orderedParts, key_.parts.size())),
      tree_(index, &key_),
      recordSize_(data->header().recordSize) {
  capacity_ = int((data->blockSize() - kBlockHeaderSize) / recordSize_);
}

int KeyedFile::Count(const PagedFile::Ref& r) const {
  int n = BlockHeader::Decode(r.data()).Records(recordSize_);
  if (n < 0 || n > capacity_) data_->Corrupt("block " + std::to_string(r.number()) + " has a bad record count");
  return n;
}

void KeyedFile::SetCount(PagedFile::Ref& r, int n) { SetBlockCount(r, n, recordSize_); }

// Returns the first slot whose record is not below the key on the first nparts parts, or the
// record count if there is none. With keys 10, 20 and 30, a search for 20 gives 1, for 25 gives 2
// and for 40 gives 3.
int KeyedFile::LowerBound(const PagedFile::Ref& r, const uint8_t* key, size_t nparts) const {
  int lo = 0, hi = Count(r);
  const uint8_t* base = r.data() + kBlockHeaderSize;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (key_.Compare(base + size_t(mid) * recordSize_, key, nparts) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A binary search needs records that stand in the order Compare uses. In a file of unknown order
// it could miss a record that is there, so the block is scanned instead.
int KeyedFile::SlotOf(const PagedFile::Ref& r, const uint8_t* key) const {
  const uint8_t* base = r.data() + kBlockHeaderSize;
  const int n = Count(r);
  if (ordered()) {
    int pos = LowerBound(r, key, key_.parts.size());
    return pos < n && key_.Compare(base + size_t(pos) * recordSize_, key) == 0 ? pos : -1;
  }
  for (int i = 0; i < n; ++i)
    if (key_.Compare(base + size_t(i) * recordSize_, key) == 0) return i;
  return -1;
}

// Follows the block chain from the start and compares each record for equality, which needs no
// known order. Block 0 in the result means not found.
KeyedFile::Pos KeyedFile::FindEqual(const uint8_t* key, size_t nparts) {
  uint16_t b = data_->header().firstBlock;
  for (uint32_t steps = 0; b != 0; ++steps) {
    // A chain without a loop cannot have more blocks than the file, so passing that bound proves a
    // loop.
    if (steps > data_->header().fileBlocks) data_->Corrupt("block chain loops");
    PagedFile::Ref r = data_->Get(b);
    const uint8_t* base = r.data() + kBlockHeaderSize;
    for (int i = 0, n = Count(r); i < n; ++i)
      if (key_.Compare(base + size_t(i) * recordSize_, key, nparts) == 0) return {b, i};
    b = BlockHeader::Decode(r.data()).next;
  }
  return {};
}

// Returns true only for an exact match on the whole key. On false the outputs are no result: in an
// ordered file they may already hold the place where the key would belong.
bool KeyedFile::Find(const uint8_t* key, IndexTree::Path* path, uint16_t* block, int* slot) {
  if (tree_.Empty()) return false;
  if (ordered()) {
    *path = tree_.Locate(key, key_.parts.size(), false);
    *block = DataBlock(*path);
    *slot = SlotOf(data_->Get(*block), key);
    return *slot >= 0;
  }
  Pos p = FindEqual(key, key_.parts.size());
  if (p.block == 0) return false;
  *path = tree_.PathTo(p.block);
  // A block in the chain that the index does not name is an error, because callers need the path
  // to keep the counts right.
  if (path->empty()) data_->Corrupt("block " + std::to_string(p.block) + " has no index entry");
  *block = p.block;
  *slot = p.slot;
  return true;
}

// Slot -1 makes Next start at slot 0, so an empty first block is passed over in the same way as an
// empty one further on.
KeyedFile::Pos KeyedFile::First() {
  uint16_t b = data_->header().firstBlock;
  if (b == 0) return {};
  PagedFile::Ref r = data_->Get(b);
  if (Count(r) == 0) return Next({b, -1});
  return {b, 0};
}

// Moves along the block chain and not through the index, so it also works in a file of unknown
// order. Empty blocks are skipped, and block 0 in the result means the end.
KeyedFile::Pos KeyedFile::Next(Pos p) {
  uint16_t b = p.block;
  int slot = p.slot + 1;
  // Bounded walk: a chain longer than the file is a loop.
  for (uint32_t steps = 0; b != 0; ++steps) {
    if (steps > data_->header().fileBlocks) data_->Corrupt("block chain loops");
    PagedFile::Ref r = data_->Get(b);
    if (slot < Count(r)) return {b, slot};
    b = BlockHeader::Decode(r.data()).next;
    slot = 0;
  }
  return {};
}

// Copies one record to out, which must have room for recordSize_ bytes, and returns how many
// records its block holds.
int KeyedFile::Read(Pos p, uint8_t* out) {
  PagedFile::Ref r = data_->Get(p.block);
  int n = Count(r);
  if (p.slot < 0 || p.slot >= n) data_->Corrupt("record position outside its block");
  std::memcpy(out, r.data() + kBlockHeaderSize + size_t(p.slot) * recordSize_, recordSize_);
  return n;
}

// Tries a block where the record was once seen. A number out of range, a block not in the cache
// when cachedOnly is set, or a key that has moved away gives false and no error, since the key
// comparison decides.
bool KeyedFile::ReadFromBlock(uint16_t block, const uint8_t* key, uint8_t* out, bool cachedOnly) {
  if (block == 0 || block > data_->header().fileBlocks) return false;
  PagedFile::Ref r = cachedOnly ? data_->Cached(block) : data_->Get(block);
  if (!r) return false;
  // A free block counts no records, so a stale hint finds nothing.
  int pos = SlotOf(r, key);
  if (pos < 0) return false;
  std::memcpy(out, r.data() + kBlockHeaderSize + size_t(pos) * recordSize_, recordSize_);
  return true;
}

KeyedFile::Pos KeyedFile::Seek(const uint8_t* key, size_t nparts, bool* exact) {
  *exact = false;
  if (tree_.Empty()) return {};
  // Beyond the parts with a known order there is no meaningful next larger key, so only an equal
  // record can be found.
  if (nparts > orderedParts_) {
    Pos p = FindEqual(key, nparts);
    *exact = p.block != 0;
    return p;
  }
  // Strict, so that the first of several equal records is found. With blocks 10, 20 and 20, 30,
  // both compared on a leading part, a search for 20 must start in the first block; the second
  // would skip a match.
  IndexTree::Path path = tree_.Locate(key, nparts, true);
  uint16_t b = DataBlock(path);
  PagedFile::Ref r = data_->Get(b);
  int pos = LowerBound(r, key, nparts);
  Pos p{b, pos};
  // Each record of this block is below the key, so the answer is the first record of the next
  // non-empty block. Next adds 1 to the slot, hence pos - 1.
  if (pos >= Count(r)) p = Next({b, pos - 1});
  if (p.block != 0) {
    if (p.block != b) r = data_->Get(p.block);
    *exact = key_.Compare(r.data() + kBlockHeaderSize + size_t(p.slot) * recordSize_, key, nparts) == 0;
  }
  return p;
}

// Returns the number of the block that received the record, or 0 if its key is already present.
// moved is called for the records that a split carried to the new block, so that a caller can
// follow their block numbers; the new record is not reported that way.
uint16_t KeyedFile::Insert(const uint8_t* record, const MovedFn& moved) {
  if (!ordered()) throw std::logic_error("insert into a file of an unknown collation");
  auto& h = data_->header();
  data_->MarkHeaderDirty();
  if (tree_.Empty()) {
    PagedFile::Ref r = data_->Allocate();
    data_->LinkAfter(r, 0);
    std::memcpy(r.data() + kBlockHeaderSize, record, recordSize_);
    SetCount(r, 1);
    tree_.InsertAfter({}, r.number(), record, 1);
    h.numRecords += 1;
    return r.number();
  }
  IndexTree::Path path = tree_.Locate(record, key_.parts.size(), false);
  uint16_t b = DataBlock(path);
  PagedFile::Ref r = data_->Get(b);
  int n = Count(r);
  int pos = LowerBound(r, record, key_.parts.size());
  uint8_t* base = r.data() + kBlockHeaderSize;
  // Tested before the record count is raised, so a duplicate leaves records and counts unchanged.
  if (pos < n && key_.Compare(base + size_t(pos) * recordSize_, record) == 0) return 0;
  h.numRecords += 1;
  if (n < capacity_) {
    // Counts the engine found agreeing it keeps agreeing (a file from elsewhere may
    // come with counts of its own).
    [[maybe_unused]] const bool agreed = kCheckInvariants && tree_.CountsAgree(path, n);
    std::memmove(base + size_t(pos + 1) * recordSize_, base + size_t(pos) * recordSize_,
                 size_t(n - pos) * recordSize_);
    std::memcpy(base + size_t(pos) * recordSize_, record, recordSize_);
    SetCount(r, n + 1);
    tree_.AdjustCounts(path, +1);
    if (pos == 0) tree_.SetFirstKey(path, record);
    assert((!agreed || tree_.CountsAgree(path, n + 1)) && "index counts agree with their children");
    return b;
  }
  // Read before LinkAfter puts the new block behind this one, because the test below asks whether
  // this was the last block of the chain.
  BlockHeader bh = BlockHeader::Decode(r.data());
  PagedFile::Ref nr = data_->Allocate();
  data_->LinkAfter(nr, b);
  uint8_t* nbase = nr.data() + kBlockHeaderSize;
  uint16_t landed;
  int left, right;
  // Leaving the old block full means that records arriving in ascending order fill their blocks,
  // where a split would leave each one half empty.
  if (bh.next == 0 && pos == n) {
    // Appending past the last block chains a new block; no split.
    std::memcpy(nbase, record, recordSize_);
    left = n;
    right = 1;
    landed = nr.number();
  } else {
    std::vector<uint8_t> all(size_t(n + 1) * recordSize_);
    std::memcpy(all.data(), base, size_t(pos) * recordSize_);
    std::memcpy(all.data() + size_t(pos) * recordSize_, record, recordSize_);
    std::memcpy(all.data() + size_t(pos + 1) * recordSize_, base + size_t(pos) * recordSize_,
                size_t(n - pos) * recordSize_);
    // With 5 records in a full block and one new, 3 stay and 3 move. A new record at position 1
    // stays in the old block; at position 4 it lands in the new one.
    left = (n + 1) / 2;
    right = n + 1 - left;
    std::memcpy(base, all.data(), size_t(left) * recordSize_);
    std::memset(base + size_t(left) * recordSize_, 0, data_->blockSize() - kBlockHeaderSize - size_t(left) * recordSize_);
    std::memcpy(nbase, all.data() + size_t(left) * recordSize_, size_t(right) * recordSize_);
    landed = pos < left ? b : nr.number();
    SetCount(r, left);
    if (moved) {
      for (int i = 0; i < right; ++i) {
        // all includes the new record at pos, which did not move from anywhere.
        if (left + i == pos) continue;
        moved(nbase + size_t(i) * recordSize_, nr.number());
      }
    }
  }
  SetCount(nr, right);
  // The order matters. The whole path is first raised by 1, so the upper levels count all n + 1
  // records; then the leaf entry is cut to the part that stayed. InsertAfter adds an entry for the
  // rest, and the sums agree again: 6 above, 3 and 3 in the leaf.
  tree_.AdjustCounts(path, +1);
  tree_.SetLeafCount(path, left);
  if (pos == 0) tree_.SetFirstKey(path, record);
  // Copied because nbase points into the new block, whose Ref is dropped before the index is
  // changed.
  std::vector<uint8_t> firstKey(nbase, nbase + key_.length);
  uint16_t newBlock = nr.number();
  r = PagedFile::Ref();
  nr = PagedFile::Ref();
  tree_.InsertAfter(path, newBlock, firstKey.data(), right);
  return landed;
}

bool KeyedFile::Holds(const uint8_t* key) {
  IndexTree::Path path;
  uint16_t block;
  int slot;
  return Find(key, &path, &block, &slot);
}

// Needs no known order, since taking a record out keeps the others in sequence. Returns false,
// with nothing changed, if the key is absent.
bool KeyedFile::Remove(const uint8_t* key) {
  IndexTree::Path path;
  uint16_t b;
  int pos;
  if (!Find(key, &path, &b, &pos)) return false;
  PagedFile::Ref r = data_->Get(b);
  int n = Count(r);
  [[maybe_unused]] const bool agreed = kCheckInvariants && tree_.CountsAgree(path, n);
  uint8_t* base = r.data() + kBlockHeaderSize;
  auto& h = data_->header();
  data_->MarkHeaderDirty();
  h.numRecords -= 1;
  std::memmove(base + size_t(pos) * recordSize_, base + size_t(pos + 1) * recordSize_,
               size_t(n - pos - 1) * recordSize_);
  std::memset(base + size_t(n - 1) * recordSize_, 0, recordSize_);
  tree_.AdjustCounts(path, -1);
  if (n - 1 == 0) {
    // The count is set to 0 before the block is freed, which is what lets ReadFromBlock find
    // nothing in a free block.
    SetCount(r, 0);
    data_->Unlink(r);
    r = PagedFile::Ref();
    data_->Free(b);
    // Called after AdjustCounts, as RemoveAt leaves the counts above to its caller.
    tree_.Remove(path);
    return true;
  }
  SetCount(r, n - 1);
  // The next record has moved to the front, so base now starts with the block's new first key.
  if (pos == 0) tree_.SetFirstKey(path, base);
  assert((!agreed || tree_.CountsAgree(path, n - 1)) && "index counts agree with their children");
  return true;
}

// Overwrites the record whose key equals that of the new one, so neither order nor counts change.
// It cannot change a key: a different key finds another record or none.
bool KeyedFile::Replace(const uint8_t* record) {
  IndexTree::Path path;
  uint16_t b;
  int pos;
  if (!Find(record, &path, &b, &pos)) return false;
  PagedFile::Ref r = data_->Get(b);
  uint8_t* base = r.data() + kBlockHeaderSize;
  std::memcpy(base + size_t(pos) * recordSize_, record, recordSize_);
  r.MarkDirty();
  return true;
}

// Builds the index from the data blocks in chain order, one entry per block that holds records.
// New entries go behind the last one, so the index must be empty at the start, or the blocks would
// be entered twice.
void KeyedFile::RebuildIndex() {
  std::vector<uint8_t> key(key_.length);
  uint16_t b = data_->header().firstBlock;
  for (uint32_t steps = 0; b != 0; ++steps) {
    if (steps > data_->header().fileBlocks) data_->Corrupt("block chain loops");
    PagedFile::Ref r = data_->Get(b);
    int n = Count(r);
    uint16_t next = BlockHeader::Decode(r.data()).next;
    // An empty block has no first key to enter, so it is passed over.
    if (n > 0) {
      std::memcpy(key.data(), r.data() + kBlockHeaderSize, key_.length);
      r = PagedFile::Ref();
      if (tree_.Empty()) {
        tree_.InsertAfter({}, b, key.data(), n);
      } else {
        // The new entry goes after the last one; its ancestors count it first.
        IndexTree::Path path = tree_.LocateLast();
        int own = tree_.LeafCount(path);
        tree_.AdjustCounts(path, n);
        // Raising the path by n also raised the last block's own entry, which is put back here. If
        // that entry counts 8 and the new block holds 5, it goes to 13 and back to 8, while the
        // levels above keep the 5.
        tree_.SetLeafCount(path, own);
        tree_.InsertAfter(path, b, key.data(), n);
      }
    }
    b = next;
  }
}

// ---------------------------------------------------------------------------------
// HeapFile

HeapFile::HeapFile(PagedFile* data) : data_(data), recordSize_(data->header().recordSize) {
  capacity_ = int((data->blockSize() - kBlockHeaderSize) / recordSize_);
}

namespace {
int HeapCount(PagedFile* f, const PagedFile::Ref& r, int recordSize, int capacity) {
  int n = BlockHeader::Decode(r.data()).Records(recordSize);
  if (n < 0 || n > capacity) f->Corrupt("block " + std::to_string(r.number()) + " has a bad record count");
  return n;
}
}  // namespace

HeapFile::Pos HeapFile::First() {
  uint16_t b = data_->header().firstBlock;
  if (b == 0) return {};
  return Next({b, -1});
}

// Passing slot -1 starts at the block's first record. Empty blocks are skipped, and a chain longer
// than the file is reported as a loop.
HeapFile::Pos HeapFile::Next(Pos p) {
  uint16_t b = p.block;
  int slot = p.slot + 1;
  for (uint32_t steps = 0; b != 0; ++steps) {
    if (steps > data_->header().fileBlocks) data_->Corrupt("block chain loops");
    PagedFile::Ref r = data_->Get(b);
    if (slot < HeapCount(data_, r, recordSize_, capacity_)) return {b, slot};
    b = BlockHeader::Decode(r.data()).next;
    slot = 0;
  }
  return {};
}

int HeapFile::Read(Pos p, uint8_t* out) {
  PagedFile::Ref r = data_->Get(p.block);
  int n = HeapCount(data_, r, recordSize_, capacity_);
  if (p.slot < 0 || p.slot >= n) data_->Corrupt("record position outside its block");
  std::memcpy(out, r.data() + kBlockHeaderSize + size_t(p.slot) * recordSize_, recordSize_);
  return n;
}

// Looks only at the last block of the chain; space freed in earlier blocks is not filled again.
// The returned position holds until a removal in that block shifts its records.
HeapFile::Pos HeapFile::Append(const uint8_t* record) {
  auto& h = data_->header();
  data_->MarkHeaderDirty();
  uint16_t last = h.lastBlock;
  PagedFile::Ref r;
  int n = 0;
  if (last != 0) {
    r = data_->Get(last);
    n = HeapCount(data_, r, recordSize_, capacity_);
  }
  if (last == 0 || n >= capacity_) {
    r = data_->Allocate();
    data_->LinkAfter(r, last);
    n = 0;
  }
  std::memcpy(r.data() + kBlockHeaderSize + size_t(n) * recordSize_, record, recordSize_);
  SetBlockCount(r, n + 1, recordSize_);
  h.numRecords += 1;
  return {r.number(), n};
}

void HeapFile::Replace(Pos p, const uint8_t* record) {
  PagedFile::Ref r = data_->Get(p.block);
  if (p.slot < 0 || p.slot >= HeapCount(data_, r, recordSize_, capacity_))
    data_->Corrupt("record position outside its block");
  std::memcpy(r.data() + kBlockHeaderSize + size_t(p.slot) * recordSize_, record, recordSize_);
  r.MarkDirty();
}

// Returns the position of the record that followed the removed one, so a scan can delete as it
// goes. Later records of the block move down a slot, which makes positions held for them stale.
HeapFile::Pos HeapFile::Remove(Pos p) {
  auto& h = data_->header();
  PagedFile::Ref r = data_->Get(p.block);
  int n = HeapCount(data_, r, recordSize_, capacity_);
  if (p.slot < 0 || p.slot >= n) data_->Corrupt("record position outside its block");
  data_->MarkHeaderDirty();
  h.numRecords -= 1;
  uint8_t* base = r.data() + kBlockHeaderSize;
  std::memmove(base + size_t(p.slot) * recordSize_, base + size_t(p.slot + 1) * recordSize_,
               size_t(n - p.slot - 1) * recordSize_);
  std::memset(base + size_t(n - 1) * recordSize_, 0, recordSize_);
  const BlockHeader bh = SetBlockCount(r, n - 1, recordSize_);
  if (n - 1 == 0) {
    // Kept from the header copy, since the block itself is unlinked and freed before the scan goes
    // on.
    uint16_t next = bh.next;
    data_->Unlink(r);
    r = PagedFile::Ref();
    data_->Free(p.block);
    if (next == 0) return {};
    return Next({next, -1});
  }
  // With 3 records, removing slot 1 brings the old slot 2 into its place, so the same position is
  // returned. Removing slot 2 leaves nothing behind it here, and the search goes on in the next
  // block.
  if (p.slot < n - 1) return p;
  r = PagedFile::Ref();
  return Next({p.block, p.slot});
}

}  // namespace engine
