// Sorted files of a family: a data file (.DB keyed, or .X*) whose blocks hold records
// in key order, and its B-tree index file (.PX or .Y*) whose leaf entries point to
// the data blocks (first key, block, record count), with higher levels above them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/paged_file_internal.h"
#include "engine/record_internal.h"

namespace engine {

class IndexTree {
 public:
  IndexTree(PagedFile* file, const KeySpec* key);

  struct Step {
    uint16_t block;
    int index;
  };
  using Path = std::vector<Step>;  // root first, leaf level last

  bool Empty() const { return file_->header().indexLevels == 0; }
  // strict=false: the last leaf entry whose key <= key (or the first);
  // strict=true: the last one whose key < key (or the first).
  Path Locate(const uint8_t* key, size_t nparts, bool strict);
  Path LocateFirst();
  // The path to the last leaf entry.
  Path LocateLast();
  // The path to the leaf entry whose child is data block `child`, found by walking the
  // whole tree (no key order needed); empty when no entry points there.
  Path PathTo(uint16_t child);
  uint16_t LeafChild(const Path& p);
  void AdjustCounts(const Path& p, int delta);
  // Whether along p each entry's count is what its child holds: the leaf entry's the
  // `leafRecords` of its data block, an upper one's the sum of its child block's counts
  // (modulo 65536, as the field keeps them). Reads one block per level; for asserts.
  bool CountsAgree(const Path& p, int leafRecords);
  int LeafCount(const Path& p);
  void SetLeafCount(const Path& p, int count);
  void SetFirstKey(const Path& p, const uint8_t* key);
  // Inserts an entry right after the leaf entry of p (p empty: the first entry of an
  // empty tree). The counts of the ancestors must already include `count`.
  void InsertAfter(const Path& p, uint16_t child, const uint8_t* key, int count);
  // Removes the leaf entry of p (its count already 0).
  void Remove(const Path& p);

  int EntrySize() const { return entrySize_; }
  int MaxEntries() const { return maxEntries_; }
  PagedFile* file() const { return file_; }

 private:
  uint8_t* Entry(const PagedFile::Ref& r, int i) const { return r.data() + format::kBlockHeaderSize + i * entrySize_; }
  int Entries(const PagedFile::Ref& r) const;
  void SetEntries(PagedFile::Ref& r, int n);
  uint16_t ChildOf(const uint8_t* e) const;
  int CountOf(const uint8_t* e) const;
  void SetEntry(uint8_t* e, const uint8_t* key, uint16_t child, int count) const;
  void InsertAt(const Path& p, size_t level, int at, const uint8_t* key, uint16_t child, int count);
  void RemoveAt(const Path& p, size_t level);
  int Descend(const PagedFile::Ref& r, const uint8_t* key, size_t nparts, bool strict) const;
  bool FindChild(uint16_t block, int level, uint16_t child, Path& path);
  // Locate; without a key, the first (or last) entry of each level.
  Path Locate(const uint8_t* key, size_t nparts, bool strict, bool last);

  PagedFile* file_;
  const KeySpec* key_;
  int entrySize_;
  int maxEntries_;
};

// A sorted data file with its index. Its key parts from `orderedParts` on may be sorted
// by a collation the key's comparison does not have: such a file is unordered, its
// records are found by their key bytes, walking the data blocks, and nothing may be
// inserted (the place is unknown); seeks on its ordered leading parts stay seeks.
class KeyedFile {
 public:
  KeyedFile(PagedFile* data, PagedFile* index, KeySpec key, size_t orderedParts = SIZE_MAX);

  struct Pos {
    uint16_t block = 0;
    int slot = 0;
    bool operator==(const Pos&) const = default;
  };
  // Called for every record that moved to another block (block splits).
  using MovedFn = std::function<void(const uint8_t* record, uint16_t block)>;

  Pos First();
  Pos Next(Pos p);
  // The first record whose key >= key (first nparts parts); exact when equal. Beyond
  // the ordered parts of an unordered file: the first record whose key equals it, else
  // the end.
  Pos Seek(const uint8_t* key, size_t nparts, bool* exact);
  // Reads the record at p into out (recordSize bytes); returns the number of records
  // in p's block.
  int Read(Pos p, uint8_t* out);
  // Reads the record with this full key into out when data block `block` holds it
  // (a hint, checked: any number may be given); false otherwise. cachedOnly: false
  // also when the block is not in the cache (the file is not read).
  bool ReadFromBlock(uint16_t block, const uint8_t* key, uint8_t* out, bool cachedOnly = false);
  // Inserts; returns the block it landed in, or 0 when the full key exists.
  uint16_t Insert(const uint8_t* record, const MovedFn& moved);
  // Removes the record with this full key; false if there is none.
  bool Remove(const uint8_t* key);
  // True when Remove would find the record with this full key.
  bool Holds(const uint8_t* key);
  // Overwrites the record with the same full key in place; false if none.
  bool Replace(const uint8_t* record);

  // Builds the index anew from the data blocks (the index file holds no entries).
  void RebuildIndex();

  const KeySpec& key() const { return key_; }
  bool ordered() const { return orderedParts_ == key_.parts.size(); }
  int recordSize() const { return recordSize_; }
  PagedFile* data() const { return data_; }
  PagedFile* index() const { return tree_.file(); }

 private:
  int Count(const PagedFile::Ref& r) const;
  // The data block of a leaf entry, checked against the data file.
  uint16_t DataBlock(const IndexTree::Path& p);
  void SetCount(PagedFile::Ref& r, int n);
  int LowerBound(const PagedFile::Ref& r, const uint8_t* key, size_t nparts) const;
  // The slot of block r whose full key equals key, or -1.
  int SlotOf(const PagedFile::Ref& r, const uint8_t* key) const;
  // The data block holding the record with this full key, its slot and its leaf entry's
  // path; false when there is none.
  bool Find(const uint8_t* key, IndexTree::Path* path, uint16_t* block, int* slot);
  // The first record, in chain order, whose first nparts parts equal key.
  Pos FindEqual(const uint8_t* key, size_t nparts);

  PagedFile* data_;
  KeySpec key_;
  size_t orderedParts_;
  IndexTree tree_;
  int recordSize_;
  int capacity_;
};

// An unkeyed data file: records in entry order.
class HeapFile {
 public:
  explicit HeapFile(PagedFile* data);
  using Pos = KeyedFile::Pos;
  Pos First();
  Pos Next(Pos p);
  // As KeyedFile::Read.
  int Read(Pos p, uint8_t* out);
  Pos Append(const uint8_t* record);
  void Replace(Pos p, const uint8_t* record);
  // Removes the record at p; returns the position of the record after it.
  Pos Remove(Pos p);
  PagedFile* data() const { return data_; }

 private:
  PagedFile* data_;
  int recordSize_;
  int capacity_;
};

}  // namespace engine
