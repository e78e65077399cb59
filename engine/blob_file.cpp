/*
 * Stores and fetches a table's BLOB values in a file of fixed-size blocks, where small values
 * share a suballocated block and larger ones get a run of blocks to themselves. A write chooses
 * one of the two forms, takes space named by the header's free list or grows the file, and returns
 * a descriptor, which a later read or free checks against the block it points at. Block access
 * passes through ReadPlain and WritePlain, which hide the encryption from the rest of the class.
 * Blocks are written at once, but changes of the free list stay in the header held in memory until
 * Flush.
 */
#include "engine/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/format/blob_messages.h"
#include "engine/format/coding.h"
#include "engine/format/crypt.h"

namespace engine {

using format::BlobDescriptor;
using format::FieldType;
using format::FormatError;
using format::kCryptPieceSize;
using format::kMbBlockSize;
using format::kMbChunkSize;
using format::kMbSingleHeadSize;
using format::kMbSubDataStart;
using format::MbBlockHead;
using format::MbBlockType;
using format::MbFreeEntry;
using format::MbHeader;
using format::MbSingleHead;
using format::MbSubBlock;
using format::MbSubEntry;
namespace msg = format::blob_messages;

namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 32;  // descriptors hold 32-bit offsets
constexpr uint32_t kMaxUnits = 0xFFFF;                 // a block's size field is 16 bits
constexpr uint32_t kSubChunks = uint32_t(kMbBlockSize / kMbChunkSize);
// Chunks are numbered from the block's first byte, so the numbers below this one cover the block's
// head and entry table and are not given to data.
constexpr uint32_t kFirstDataChunk = uint32_t(kMbSubDataStart / kMbChunkSize);

// Rounds v up to a multiple of to: with to = 4096, 4097 gives 8192 and 4096 stays 4096.
uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

}  // namespace

// Both checksums start equal. checksum_ falls to 0 when the file proves to be plain, while
// tableChecksum_ keeps the table's value for the next Reload.
BlobFile::BlobFile(std::unique_ptr<File> file, uint32_t checksum)
    : file_(std::move(file)), checksum_(checksum), tableChecksum_(checksum) {}

// Writes nothing: a free-list change that was not passed to Flush is dropped here.
BlobFile::~BlobFile() = default;

void BlobFile::Corrupt(const std::string& detail) const {
  throw EngineError(ErrorCode::kMemoCorrupt, {}, {}, file_->Path()).WithDetail(detail);
}

std::unique_ptr<BlobFile> BlobFile::Open(std::unique_ptr<File> file, uint32_t checksum) {
  std::unique_ptr<BlobFile> b(new BlobFile(std::move(file), checksum));
  b->Reload();
  return b;
}

// Tries the header as encrypted first when the table has a checksum, and takes a successful decode
// as proof that the file is encrypted. If that fails the same bytes are decoded as plain, and
// checksum_ stays 0 for the reads and writes that follow.
void BlobFile::Reload() {
  const uint32_t checksum = tableChecksum_;
  const uint64_t size = file_->Size();
  if (size < kMbBlockSize) Corrupt(msg::Truncated(kMbBlockSize, size_t(size)));
  // With checksum_ at 0, ReadPlain returns the bytes as they are stored, which both attempts below
  // need.
  checksum_ = 0;
  const std::vector<uint8_t> raw = ReadPlain(0, kMbBlockSize);
  try {
    if (checksum != 0) {
      // Decrypted in a copy, because the fallback needs the stored bytes unchanged.
      std::vector<uint8_t> plain = raw;
      format::DecryptBlobPieces(checksum, plain);
      try {
        header_ = MbHeader::Decode(plain);
        checksum_ = checksum;
      } catch (const FormatError&) {
        // Some writers leave the BLOB file of an encrypted table plain.
        header_ = MbHeader::Decode(raw);
      }
    } else {
      header_ = MbHeader::Decode(raw);
    }
  } catch (const FormatError& e) {
    Corrupt(e.what());
  }
  headerDirty_ = false;
  // The known block offsets belong to the file as it was before; the next IsBlockStart walks it
  // again.
  blockStarts_.clear();
  walked_ = false;
}

// Guards the use of free-list hints: an offset inside some value's data could hold bytes that look
// like a block head, and reusing it would overwrite that value.
bool BlobFile::IsBlockStart(uint64_t offset) {
  if (!walked_) {
    // Blocks are not chained: walk them by size from the first one after the header.
    // A head that makes no sense ends the walk; no block after it is known.
    const uint64_t size = file_->Size();
    for (uint64_t off = kMbBlockSize; off + kMbBlockSize <= size;) {
      const MbBlockHead head = MbBlockHead::Decode(ReadPlain(off, MbBlockHead::kSize), off);
      // A size of 0 would keep the walk at the same offset for good, and a block reaching past the
      // end gives no next offset.
      if (head.units == 0 || off + uint64_t(head.units) * kMbBlockSize > size) break;
      blockStarts_.insert(off);
      off += uint64_t(head.units) * kMbBlockSize;
    }
    walked_ = true;
  }
  return blockStarts_.count(offset) != 0;
}

void BlobFile::Unlist(uint64_t from, uint64_t to) {
  auto& list = header_.freeList;
  const size_t before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const MbFreeEntry& e) { return e.blockOffset >= from && e.blockOffset < to; }),
             list.end());
  // The flag is only raised here, so an earlier change that is not yet written stays marked.
  headerDirty_ = headerDirty_ || list.size() != before;
}

// The old content is cut off first, so that WritePlain, which merges with the bytes it finds,
// meets an empty file.
std::unique_ptr<BlobFile> BlobFile::Create(std::unique_ptr<File> file, uint32_t checksum) {
  std::unique_ptr<BlobFile> b(new BlobFile(std::move(file), checksum));
  b->file_->Truncate(0);
  b->WritePlain(0, b->header_.Encode());
  return b;
}

// For an encrypted file the range is widened to whole pieces, decrypted and cut back. With pieces
// of 256 bytes, 10 bytes at offset 300 read 256 to 511 and return the 10 that start at index 44 of
// the buffer.
std::vector<uint8_t> BlobFile::ReadPlain(uint64_t offset, size_t n) {
  const uint64_t start = checksum_ ? offset / kCryptPieceSize * kCryptPieceSize : offset;
  const uint64_t end = checksum_ ? RoundUp(offset + n, kCryptPieceSize) : offset + n;
  std::vector<uint8_t> buf(size_t(end - start), 0);
  const size_t got = file_->ReadAt(start, buf);
  // Only the bytes asked for must exist; the file may end inside the widened last piece.
  if (start + got < offset + n) Corrupt(msg::Truncated(size_t(offset + n), size_t(start + got)));
  if (checksum_) format::DecryptBlobPieces(checksum_, buf);  // bytes past the end read as 0
  if (start == offset && buf.size() == n) return buf;
  return std::vector<uint8_t>(buf.begin() + (offset - start), buf.begin() + (offset - start) + n);
}

void BlobFile::WritePlain(uint64_t offset, std::span<const uint8_t> data) {
  if (!checksum_) {
    file_->WriteAt(offset, data);
    return;
  }
  // Whole pieces: decrypt what is there, put the new bytes in, encrypt. Positions that
  // get no new byte keep their file bytes, so unwritten space stays zero.
  const uint64_t start = offset / kCryptPieceSize * kCryptPieceSize;
  const uint64_t end = RoundUp(offset + data.size(), kCryptPieceSize);
  std::vector<uint8_t> buf(size_t(end - start), 0);
  // The count read is ignored because a write at the end of the file finds little or nothing
  // there, and the buffer already holds zeros for it.
  file_->ReadAt(start, buf);
  format::DecryptBlobPieces(checksum_, buf);
  std::memcpy(buf.data() + (offset - start), data.data(), data.size());
  format::EncryptBlobPieces(checksum_, buf);
  file_->WriteAt(start, buf);
}

// Block 0 is the header, so a value's block starts at kMbBlockSize or later, on a block boundary,
// with at least one whole block inside the file.
uint64_t BlobFile::CheckedBlock(const BlobDescriptor& desc) {
  const uint64_t block = desc.BlockOffset();
  if (block < kMbBlockSize || block % kMbBlockSize != 0 || block + kMbBlockSize > file_->Size())
    Corrupt(msg::BadDescriptor(desc.offsetIndex));
  return block;
}

MbSubBlock BlobFile::ReadSubBlock(uint64_t block, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> b = ReadPlain(block, kMbBlockSize);
  MbSubBlock sub;
  try {
    sub = MbSubBlock::Decode(b, block);
  } catch (const FormatError& e) {
    Corrupt(e.what());
  }
  if (bytes) *bytes = std::move(b);
  return sub;
}

MbSingleHead BlobFile::ReadSingleHead(uint64_t block, const BlobDescriptor& desc) {
  MbSingleHead head;
  try {
    head = MbSingleHead::Decode(ReadPlain(block, kMbSingleHeadSize), block);
  } catch (const FormatError& e) {
    Corrupt(e.what());
  }
  if (head.length != desc.length) Corrupt(msg::LengthMismatch(head.length, desc.length));
  return head;
}

size_t BlobFile::ReadSubEntry(uint64_t block, const BlobDescriptor& desc, MbSubBlock* sub,
                              std::vector<uint8_t>* bytes) {
  const uint8_t index = desc.Index();
  // The index is checked before the block is read, since it is used as a subscript right after.
  if (index >= format::kMbSubEntries) Corrupt(msg::BadDescriptor(desc.offsetIndex));
  *sub = ReadSubBlock(block, bytes);
  const MbSubEntry& e = sub->entries[index];
  if (!e.InUse()) Corrupt(msg::EntryUnused(index));
  if (e.Length() != desc.length) Corrupt(msg::LengthMismatch(e.Length(), desc.length));
  return index;
}

// The descriptor decides where the value lies. An inline length is held against the leader's size,
// so a bad one cannot make the copy run into the descriptor's bytes.
Bytes BlobFile::Read(FieldType type, std::span<const uint8_t> field) {
  const BlobDescriptor desc = format::DecodeBlobField(field);
  if (desc.InMb()) return Read(type, desc);
  const std::span<const uint8_t> leader = format::BlobLeader(field);
  if (desc.length > leader.size()) Corrupt(msg::BadDescriptor(desc.offsetIndex));
  return Bytes(leader.begin(), leader.begin() + desc.length);
}

Bytes BlobFile::Read(FieldType type, const BlobDescriptor& desc) {
  if (!desc.InMb()) return {};
  const uint64_t block = CheckedBlock(desc);
  Bytes stored;
  if (desc.IsSingle()) {
    const MbSingleHead head = ReadSingleHead(block, desc);
    // The length comes from the file, so it is held against the file's size before ReadPlain
    // allocates a buffer of that length.
    if (block + kMbSingleHeadSize + head.length > file_->Size())
      Corrupt(msg::BadDescriptor(desc.offsetIndex));
    stored = ReadPlain(block + kMbSingleHeadSize, head.length);
  } else {
    std::vector<uint8_t> bytes;
    MbSubBlock sub;
    const MbSubEntry& e = sub.entries[ReadSubEntry(block, desc, &sub, &bytes)];
    stored.assign(bytes.begin() + e.DataOffset(), bytes.begin() + e.DataOffset() + e.Length());
  }
  if (!format::HasBlobPrefix(type)) return stored;
  try {
    format::DecodeBlobPrefix(stored, block);
  } catch (const FormatError& e) {
    Corrupt(e.what());
  }
  stored.erase(stored.begin(), stored.begin() + format::kBlobPrefixSize);
  return stored;
}

BlobDescriptor BlobFile::Write(FieldType type, std::span<const uint8_t> value) {
  if (value.empty()) return {};
  Bytes prefixed;
  std::span<const uint8_t> stored = value;
  if (format::HasBlobPrefix(type)) {
    if (value.size() > kMaxFileSize) throw EngineError(ErrorCode::kTableFull, {}, {}, Path())
        .WithDetail(msg::TooLarge(value.size()));
    prefixed.resize(format::kBlobPrefixSize + value.size());
    format::EncodeBlobPrefix(format::BlobPrefixType(type), uint32_t(value.size()), prefixed);
    std::memcpy(prefixed.data() + format::kBlobPrefixSize, value.data(), value.size());
    stored = prefixed;
  }
  // Pictures always get a block of their own: the engine's files hold them so, and
  // pxlib reads a suballocated one without skipping its prefix.
  if (stored.size() <= format::kMbSubThreshold && type != FieldType::kGraphic) return WriteSuballocated(stored);
  return WriteSingle(stored);
}

// Takes the first listed free run that is large enough, after checking its block, and grows the
// file if there is none. No head is written for the units returned: the caller must write one, or
// the walk by size would go wrong at this block.
uint64_t BlobFile::AllocateUnits(uint32_t units) {
  auto& list = header_.freeList;
  const uint64_t taken = uint64_t(units) * kMbBlockSize;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].kind != MbFreeEntry::kFreeRun) continue;  // other kinds are never used
    const uint64_t off = list[i].blockOffset;
    MbBlockHead head{};
    if (off + kMbBlockSize <= file_->Size() && IsBlockStart(off))
      head = MbBlockHead::Decode(ReadPlain(off, MbBlockHead::kSize), off);
    // The list is a hint: an entry that no longer matches its block is dropped.
    if (head.type != uint8_t(MbBlockType::kFree) || head.units == 0 ||
        off + uint64_t(head.units) * kMbBlockSize > file_->Size()) {
      list.erase(list.begin() + i--);
      headerDirty_ = true;
      continue;
    }
    if (head.units < units) continue;
    const uint32_t rest = head.units - units;
    // No entry of any kind may go on naming space that now holds data.
    Unlist(off, off + uint64_t(head.units) * kMbBlockSize);
    // The unused tail becomes a free block with its own head, so that the walk still gets from
    // block to block: taking 2 units from a run of 5 leaves a run of 3 starting 2 blocks later.
    // Unlist has just removed at least the entry of this run, so the list does not grow beyond its
    // former length.
    if (rest != 0) {
      const uint64_t restAt = off + taken;
      uint8_t h[MbBlockHead::kSize];
      MbBlockHead{uint8_t(MbBlockType::kFree), uint16_t(rest)}.EncodeTo(h);
      WritePlain(restAt, h);
      blockStarts_.insert(restAt);
      list.push_back({uint32_t(restAt), MbFreeEntry::kFreeRun, uint16_t(rest)});
    }
    headerDirty_ = true;
    return off;
  }
  // A file whose size is not a whole number of blocks is rounded up, so that the new block starts
  // on a boundary.
  const uint64_t off = RoundUp(file_->Size(), kMbBlockSize);
  const uint64_t end = off + taken;
  // An end of exactly 2^32 is allowed: the new block starts below it, so its offset still fits in
  // 32 bits.
  if (end > kMaxFileSize)
    throw EngineError(ErrorCode::kTableFull, {}, {}, Path()).WithDetail(msg::TooLarge(end));
  // Before the walk there is nothing to add, as a later walk finds the block by its head.
  if (walked_) blockStarts_.insert(off);
  Unlist(off, end);  // entries beyond the end of the file named nothing
  // Extends the file to whole blocks, although the value may not fill its last one: CheckedBlock
  // and the walk refuse a block that is cut short.
  file_->Truncate(end);
  return off;
}

// Marks the units free in the file first, so the space is recorded as free even if the list takes
// no entry for it. At most one listed neighbour is joined in a call.
void BlobFile::AddFreeRun(uint64_t offset, uint32_t units) {
  auto& list = header_.freeList;
  headerDirty_ = true;
  uint8_t h[MbBlockHead::kSize];
  MbBlockHead{uint8_t(MbBlockType::kFree), uint16_t(units)}.EncodeTo(h);
  WritePlain(offset, h);
  // Joins a listed run that ends where this one starts, or starts where it ends.
  for (size_t i = 0; i < list.size(); ++i) {
    MbFreeEntry& e = list[i];
    // The joined size must fit the 16-bit size field; a neighbour that would overflow it is left
    // as a run of its own.
    if (e.kind != MbFreeEntry::kFreeRun || uint64_t(e.amount) + units > kMaxUnits) continue;
    const uint64_t eEnd = e.blockOffset + uint64_t(e.amount) * kMbBlockSize;
    if (eEnd != offset && offset + uint64_t(units) * kMbBlockSize != e.blockOffset) continue;
    // The list is a hint: a run that is no longer free as listed (another writer
    // reused it) is dropped, not joined, or its blob would be freed with this one.
    MbBlockHead head{};
    if (eEnd <= file_->Size() && IsBlockStart(e.blockOffset))
      head = MbBlockHead::Decode(ReadPlain(e.blockOffset, MbBlockHead::kSize), e.blockOffset);
    if (head.type != uint8_t(MbBlockType::kFree) || head.units != e.amount) {
      list.erase(list.begin() + i--);
      continue;
    }
    // The lower of the two offsets heads the joined run. A listed run of 3 units that ends where 2
    // freed units start becomes one run of 5, and the upper offset stops being a block start.
    const uint64_t start = std::min<uint64_t>(offset, e.blockOffset);
    const uint16_t total = uint16_t(e.amount + units);
    MbBlockHead{uint8_t(MbBlockType::kFree), total}.EncodeTo(h);
    WritePlain(start, h);
    blockStarts_.erase(std::max<uint64_t>(offset, e.blockOffset));
    e = {uint32_t(start), MbFreeEntry::kFreeRun, total};
    return;
  }
  // A full list only loses the hint: the space stays unused.
  if (list.size() < MbHeader::kMaxFreeEntries)
    list.push_back({uint32_t(offset), MbFreeEntry::kFreeRun, uint16_t(units)});
}

// Brings the list in line with the block after an entry was taken or freed. The block is listed
// only while it has both a free chunk and an unused entry, since a new value needs one of each.
void BlobFile::SetSubBlockEntry(uint64_t block, const MbSubBlock& sub) {
  auto& list = header_.freeList;
  headerDirty_ = true;
  // One kind-2 entry describes the block; entries of other kinds for it (a stale free
  // run, kinds of no known meaning) and repeats do not describe it as it is now.
  bool first = true;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const MbFreeEntry& e) {
                              if (e.blockOffset != block) return false;
                              // The assignment yields false, so the first kind-2 entry is kept and
                              // a second one is removed.
                              if (e.kind == MbFreeEntry::kSubBlock && first) return first = false;
                              return true;
                            }),
             list.end());
  auto it = std::find_if(list.begin(), list.end(), [&](const MbFreeEntry& e) {
    return e.kind == MbFreeEntry::kSubBlock && e.blockOffset == block;
  });
  const bool slotFree = std::any_of(sub.entries.begin(), sub.entries.end(),
                                    [](const MbSubEntry& e) { return !e.InUse(); });
  const uint32_t free = sub.FreeChunks();
  if (free == 0 || !slotFree) {
    if (it != list.end()) list.erase(it);
  } else if (it != list.end()) {
    it->amount = uint16_t(free);
  } else if (list.size() < MbHeader::kMaxFreeEntries) {
    list.push_back({uint32_t(block), MbFreeEntry::kSubBlock, uint16_t(free)});
  }
}

// Tries the listed suballocated blocks in list order and starts a new block when none has room.
// place changes neither the block nor the list when it returns -1, so the search can go on from
// there.
BlobDescriptor BlobFile::WriteSuballocated(std::span<const uint8_t> stored) {
  const uint32_t length = uint32_t(stored.size());
  const uint32_t chunks = uint32_t((length + kMbChunkSize - 1) / kMbChunkSize);
  auto place = [&](uint64_t block, MbSubBlock& sub) -> int {
    // Entries are taken from the top down, data from the first hole that fits.
    int slot = -1;
    for (int i = int(format::kMbSubEntries) - 1; i >= 0 && slot < 0; --i)
      if (!sub.entries[size_t(i)].InUse()) slot = i;
    if (slot < 0) return -1;
    std::vector<bool> used(kSubChunks, false);
    for (const MbSubEntry& e : sub.entries)
      if (e.InUse())
        for (uint32_t c = 0; c < e.chunks; ++c) used[e.chunkOffset + c] = true;
    uint32_t run = 0;
    for (uint32_t c = kFirstDataChunk; c < kSubChunks; ++c) {
      run = used[c] ? 0 : run + 1;
      if (run < chunks) continue;
      // The run ends at chunk c. With 3 chunks wanted, chunk 30 free, 31 used and 32 to 34 free,
      // run counts 1, 0, 1, 2, 3, and at c = 34 first is 32.
      const uint32_t first = c + 1 - chunks;
      // The last field is the number of bytes used in the last chunk. With chunks of 16 bytes, a
      // value of 40 takes 3 chunks with 8 bytes in the last; one of 48 also takes 3, with 16 there
      // and not 0.
      sub.entries[size_t(slot)] = {uint8_t(first), uint8_t(chunks), 1,
                                   uint8_t(length - (chunks - 1) * kMbChunkSize)};
      // The data goes in before the table that names it.
      WritePlain(block + first * kMbChunkSize, stored);
      std::vector<uint8_t> table(kMbSubDataStart, 0);
      sub.EncodeTo(table);
      WritePlain(block, table);
      SetSubBlockEntry(block, sub);
      return slot;
    }
    return -1;
  };

  for (size_t i = 0; i < header_.freeList.size(); ++i) {
    // A copy, because place may change the list before the block offset is used for the
    // descriptor.
    const MbFreeEntry e = header_.freeList[i];
    if (e.kind != MbFreeEntry::kSubBlock) continue;
    if (e.blockOffset + uint64_t(kMbBlockSize) > file_->Size() || !IsBlockStart(e.blockOffset) ||
        ReadPlain(e.blockOffset, 1)[0] != uint8_t(MbBlockType::kSuballocated)) {
      header_.freeList.erase(header_.freeList.begin() + i--);  // stale hint
      headerDirty_ = true;
      continue;
    }
    MbSubBlock sub = ReadSubBlock(e.blockOffset, nullptr);
    const int slot = place(e.blockOffset, sub);
    // Block offsets are multiples of the block size, so their low bits are zero and can carry the
    // entry index.
    if (slot >= 0) return {e.blockOffset | uint32_t(slot), length, 1};
  }
  const uint64_t block = AllocateUnits(1);
  MbSubBlock sub;
  const int slot = place(block, sub);
  return {uint32_t(block) | uint32_t(slot), length, 1};
}

BlobDescriptor BlobFile::WriteSingle(std::span<const uint8_t> stored) {
  const uint64_t units = MbSingleHead::UnitsFor(stored.size());
  // Tested before the casts below, which would cut the unit count to 16 bits and the length to 32.
  if (units > kMaxUnits || stored.size() > kMaxFileSize)
    throw EngineError(ErrorCode::kTableFull, {}, {}, Path()).WithDetail(msg::TooLarge(stored.size()));
  const uint64_t block = AllocateUnits(uint32_t(units));
  std::vector<uint8_t> out(kMbSingleHeadSize + stored.size());
  MbSingleHead{uint16_t(units), uint32_t(stored.size()), 1}.EncodeTo(out);
  std::memcpy(out.data() + kMbSingleHeadSize, stored.data(), stored.size());
  // The rest of the last unit is not written; the length in the head tells where the value ends.
  WritePlain(block, out);
  return {uint32_t(block) | BlobDescriptor::kSingleIndex, uint32_t(stored.size()), 1};
}

// The descriptor must still match its block: a wrong length or an unused entry throws before
// anything is changed. The value's own bytes are not wiped.
void BlobFile::Free(const BlobDescriptor& desc) {
  if (!desc.InMb()) return;
  const uint64_t block = CheckedBlock(desc);
  if (desc.IsSingle()) {
    const MbSingleHead head = ReadSingleHead(block, desc);
    if (block + uint64_t(head.units) * kMbBlockSize > file_->Size())
      Corrupt(msg::BlockOverlap(block));
    AddFreeRun(block, head.units);
    return;
  }
  MbSubBlock sub;
  // ReadSubEntry fills sub while it yields the index, so e is an entry of the block just read.
  MbSubEntry& e = sub.entries[ReadSubEntry(block, desc, &sub, nullptr)];
  e.chunkOffset = 0;  // a freed entry keeps its sizes, as the engine leaves them
  e.modNumber = 0;
  if (std::none_of(sub.entries.begin(), sub.entries.end(),
                   [](const MbSubEntry& s) { return s.InUse(); })) {
    // An empty suballocated block becomes free space.
    auto& list = header_.freeList;
    // The kind-2 entry is removed before the run is added, so the block is not listed as
    // suballocated and free at once.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const MbFreeEntry& f) {
                                return f.kind == MbFreeEntry::kSubBlock && f.blockOffset == block;
                              }),
               list.end());
    AddFreeRun(block, 1);
    return;
  }
  std::vector<uint8_t> table(kMbSubDataStart, 0);
  sub.EncodeTo(table);
  WritePlain(block, table);
  SetSubBlockEntry(block, sub);
}

void BlobFile::Flush() {
  if (!headerDirty_) return;
  WritePlain(0, header_.Encode());
  headerDirty_ = false;
}

Bytes BlobFileStore::Read(const FieldLayout& field, const uint8_t* fieldBytes) {
  return file_->Read(field.type, {fieldBytes, size_t(field.bytes)});
}

// Fills only the descriptor, which must have room for kBlobDescriptorSize bytes; the field's
// leader is not touched.
void BlobFileStore::Write(const FieldLayout& field, const Bytes& data, uint8_t* descriptor) {
  file_->Write(field.type, data).EncodeTo({descriptor, format::kBlobDescriptorSize});
}

// An inline value has no data in the file, so freeing it does nothing.
void BlobFileStore::Free(const FieldLayout& field, const uint8_t* fieldBytes) {
  file_->Free(format::DecodeBlobField({fieldBytes, size_t(field.bytes)}));
}

}  // namespace engine
