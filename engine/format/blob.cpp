/*
 * Translates between raw bytes and the structures of the BLOB file, and between a record's BLOB
 * field and its leader and descriptor. Block decoders go from the outside in: length first, then
 * the type and units of the shared block head, then the contents. The block encoders write through
 * that same head and rely on the caller for a large enough buffer. A record field is split by
 * BlobLeaderSize, and the descriptor behind the leader says which block, and which entry in it,
 * holds the value.
 */
#include "engine/format/blob.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/format/blob_messages.h"
#include "engine/format/coding.h"

namespace engine::format {
namespace {

namespace msg = blob_messages;
constexpr const char* kKind = "MB";

// The span already starts at the structure; fileOffset only tells the error message where that was
// in the file.
void Need(std::span<const uint8_t> in, size_t n, uint64_t fileOffset) {
  if (in.size() < n) throw FormatError(kKind, fileOffset, msg::Truncated(n, in.size()));
}

// Header values the slot arithmetic of the codec is built on.
constexpr uint16_t kHeaderBlockSize = 0x1000;
// These repeat kMbChunkSize, kMbSubEntries and kMbSubThreshold (16, 64 and 2048), so a change on
// one side must be made on the other.
constexpr uint8_t kHeaderChunkSize = 0x10;
constexpr uint16_t kHeaderEntries = 0x40;
constexpr uint16_t kHeaderThreshold = 0x0800;

}  // namespace

MbBlockHead MbBlockHead::Decode(std::span<const uint8_t> in, uint64_t fileOffset) {
  Need(in, kSize, fileOffset);
  return {in[0], GetU16(in.data() + 1)};
}

void MbBlockHead::EncodeTo(std::span<uint8_t> out) const {
  out[0] = type;
  PutU16(out.data() + 1, units);
}

MbHeader MbHeader::Decode(std::span<const uint8_t> in) {
  Need(in, kMbBlockSize, 0);
  const MbBlockHead head = MbBlockHead::Decode(in, 0);
  if (head.type != uint8_t(MbBlockType::kHeader))
    throw FormatError(kKind, 0, msg::BadBlockType(head.type, 0));
  if (head.units != 1) throw FormatError(kKind, 1, msg::BadBlockUnits(head.units));
  const uint8_t* p = in.data();
  struct Fixed { size_t off; unsigned value, expected; const char* what; };
  // One- and two-byte values are widened to unsigned so that one loop can compare them all; the
  // first mismatch is reported with its own offset.
  const Fixed fixed[] = {
      {0x0B, GetU16(p + 0x0B), kHeaderBlockSize, "block size"},
      {0x0D, GetU16(p + 0x0D), kHeaderBlockSize, "suballocated block size"},
      {0x10, p[0x10], kHeaderChunkSize, "chunk size"},
      {0x11, GetU16(p + 0x11), kHeaderEntries, "entries per block"},
      {0x13, GetU16(p + 0x13), kHeaderThreshold, "suballocation threshold"},
  };
  for (const Fixed& f : fixed)
    if (f.value != f.expected) throw FormatError(kKind, f.off, msg::BadHeaderValue(f.what, f.value));

  MbHeader h;
  h.modCount = GetU16(p + 3);
  std::memcpy(h.unknown05.data(), p + 5, h.unknown05.size());
  std::memcpy(h.unknown29.data(), p + 0x29, h.unknown29.size());
  // The bound matters for a full list, which has no end entry: (4096 - 56) / 6 allows 673 entries,
  // the last ending at byte 4094.
  for (size_t off = kFreeListOffset; off + MbFreeEntry::kSize <= kMbBlockSize;
       off += MbFreeEntry::kSize) {
    const uint32_t word = GetU32(p + off);
    const uint16_t amount = GetU16(p + off + 4);
    if (word == 0 && amount == 0) break;
    // Splits the word into offset and kind: 0x00005003 is block offset 0x5000 with kind 3.
    h.freeList.push_back({word & ~MbFreeEntry::kKindMask, uint16_t(word & MbFreeEntry::kKindMask), amount});
  }
  return h;
}

std::vector<uint8_t> MbHeader::Encode() const {
  if (freeList.size() > kMaxFreeEntries) throw std::length_error(msg::FreeListTooLong());
  // The zero filling also supplies the all-zero entry that ends a list with room to spare.
  std::vector<uint8_t> out(kMbBlockSize, 0);
  uint8_t* p = out.data();
  MbBlockHead{uint8_t(MbBlockType::kHeader), 1}.EncodeTo(out);
  PutU16(p + 3, modCount);
  std::memcpy(p + 5, unknown05.data(), unknown05.size());
  PutU16(p + 0x0B, kHeaderBlockSize);
  PutU16(p + 0x0D, kHeaderBlockSize);
  p[0x10] = kHeaderChunkSize;
  PutU16(p + 0x11, kHeaderEntries);
  PutU16(p + 0x13, kHeaderThreshold);
  std::memcpy(p + 0x29, unknown29.data(), unknown29.size());
  size_t off = kFreeListOffset;
  for (const MbFreeEntry& e : freeList) {
    // Offset and kind share one word, so blockOffset must be a multiple of 4096 and kind below
    // 4096, or they would overwrite each other's bits.
    PutU32(p + off, e.blockOffset | e.kind);
    PutU16(p + off + 4, e.amount);
    off += MbFreeEntry::kSize;
  }
  return out;
}

// Needs only the 9 head bytes, not the BLOB itself, so a reader can learn the length before
// fetching the data.
MbSingleHead MbSingleHead::Decode(std::span<const uint8_t> in, uint64_t fileOffset) {
  Need(in, kMbSingleHeadSize, fileOffset);
  const MbBlockHead head = MbBlockHead::Decode(in, fileOffset);
  if (head.type != uint8_t(MbBlockType::kSingle))
    throw FormatError(kKind, fileOffset, msg::BadBlockType(head.type, 2));
  MbSingleHead h{head.units, GetU32(in.data() + 3), GetU16(in.data() + 7)};
  // More units than the length needs are accepted; fewer would put the end of the BLOB outside its
  // block.
  if (h.units == 0 || h.units < UnitsFor(h.length))
    throw FormatError(kKind, fileOffset + 1, msg::BadBlockUnits(h.units));
  return h;
}

void MbSingleHead::EncodeTo(std::span<uint8_t> out) const {
  MbBlockHead{uint8_t(MbBlockType::kSingle), units}.EncodeTo(out);
  PutU32(out.data() + 3, length);
  PutU16(out.data() + 7, modNumber);
}

// Rounds up, counting the 9 head bytes: a length of 4087 fits one unit, 4088 needs two, and an
// empty BLOB still takes one. The 64-bit parameter keeps the sum from wrapping for lengths near 4
// GB.
uint32_t MbSingleHead::UnitsFor(uint64_t length) {
  return uint32_t((length + kMbSingleHeadSize + kMbBlockSize - 1) / kMbBlockSize);
}

MbSubBlock MbSubBlock::Decode(std::span<const uint8_t> in, uint64_t fileOffset) {
  Need(in, kMbBlockSize, fileOffset);
  const MbBlockHead head = MbBlockHead::Decode(in, fileOffset);
  if (head.type != uint8_t(MbBlockType::kSuballocated))
    throw FormatError(kKind, fileOffset, msg::BadBlockType(head.type, 3));
  if (head.units != 1) throw FormatError(kKind, fileOffset + 1, msg::BadBlockUnits(head.units));
  MbSubBlock b;
  std::memcpy(b.unknown03.data(), in.data() + 3, b.unknown03.size());
  // The table ends before the data area: entry 63 starts at 12 + 63 * 5 = 327 and ends at 332,
  // below 0x150 (336).
  for (size_t i = 0; i < kMbSubEntries; ++i) {
    const size_t off = kMbSubEntryTable + i * kMbSubEntrySize;
    const uint8_t* e = in.data() + off;
    MbSubEntry& s = b.entries[i];
    s = {e[0], e[1], GetU16(e + 2), e[4]};
    // Unused entries are kept unchecked with whatever their other bytes hold, and EncodeTo writes
    // them back the same way.
    if (!s.InUse()) continue;
    const uint32_t start = s.DataOffset();
    // The lowest valid chunk offset is 21 (336 / 16). From there 235 chunks end exactly at 4096,
    // and one more is refused. Entries are checked one by one, not against each other.
    if (start < kMbSubDataStart || s.chunks == 0 || s.lastBytes == 0 || s.lastBytes > 16 ||
        start + s.chunks * uint32_t(kMbChunkSize) > kMbBlockSize)
      throw FormatError(kKind, fileOffset + off, msg::BadSubEntry(unsigned(i)));
  }
  return b;
}

void MbSubBlock::EncodeTo(std::span<uint8_t> out) const {
  MbBlockHead{uint8_t(MbBlockType::kSuballocated), 1}.EncodeTo(out);
  std::memcpy(out.data() + 3, unknown03.data(), unknown03.size());
  for (size_t i = 0; i < kMbSubEntries; ++i) {
    uint8_t* e = out.data() + kMbSubEntryTable + i * kMbSubEntrySize;
    const MbSubEntry& s = entries[i];
    e[0] = s.chunkOffset;
    e[1] = s.chunks;
    PutU16(e + 2, s.modNumber);
    e[4] = s.lastBytes;
  }
}

uint32_t MbSubBlock::FreeChunks() const {
  uint32_t used = 0;
  for (const MbSubEntry& s : entries)
    if (s.InUse()) used += s.chunks;
  const uint32_t area = uint32_t((kMbBlockSize - kMbSubDataStart) / kMbChunkSize);
  // The area holds 235 chunks. Overlapping entries can add up to more, so the result stops at 0
  // instead of wrapping to a huge unsigned number.
  return used >= area ? 0 : area - used;
}

BlobDescriptor BlobDescriptor::Decode(std::span<const uint8_t> in) {
  if (in.size() < kBlobDescriptorSize) throw std::length_error(msg::ShortSpan("BLOB descriptor"));
  return {GetU32(in.data()), GetU32(in.data() + 4), GetU16(in.data() + 8)};
}

void BlobDescriptor::EncodeTo(std::span<uint8_t> out) const {
  if (out.size() < kBlobDescriptorSize) throw std::length_error(msg::ShortSpan("BLOB descriptor"));
  PutU32(out.data(), offsetIndex);
  PutU32(out.data() + 4, length);
  PutU16(out.data() + 8, modNumber);
}

// The check keeps the unsigned subtraction from wrapping on fields under 10 bytes; a 50-byte field
// has a 40-byte leader.
size_t BlobLeaderSize(size_t fieldSize) {
  if (fieldSize < kBlobDescriptorSize) throw std::length_error(msg::ShortSpan("BLOB field"));
  return fieldSize - kBlobDescriptorSize;
}

BlobDescriptor DecodeBlobField(std::span<const uint8_t> field) {
  return BlobDescriptor::Decode(field.subspan(BlobLeaderSize(field.size())));
}

// Returns a view into field, so it is valid only as long as the record's buffer.
std::span<const uint8_t> BlobLeader(std::span<const uint8_t> field) {
  return field.first(BlobLeaderSize(field.size()));
}

// The leader area is cleared before the copy, so leader must not point into field or its bytes
// would be lost. With a 50-byte field and a 12-byte leader, 12 bytes are copied and 28 stay zero.
void EncodeBlobField(std::span<const uint8_t> leader, const BlobDescriptor& desc,
                     std::span<uint8_t> field) {
  const size_t n = BlobLeaderSize(field.size());
  std::fill(field.begin(), field.begin() + n, uint8_t(0));
  std::memcpy(field.data(), leader.data(), std::min(n, leader.size()));
  desc.EncodeTo(field.subspan(n));
}

bool HasBlobPrefix(FieldType type) {
  return type == FieldType::kGraphic || type == FieldType::kOle;
}

// Every type other than OLE gets the graphic word, so ask HasBlobPrefix first.
uint32_t BlobPrefixType(FieldType type) {
  return type == FieldType::kOle ? kOlePrefixType : kGraphicPrefixType;
}

// payloadLength leaves out the 8 prefix bytes; DecodeBlobPrefix compares it with the value's size
// minus 8.
void EncodeBlobPrefix(uint32_t typeWord, uint32_t payloadLength, std::span<uint8_t> out) {
  if (out.size() < kBlobPrefixSize) throw std::length_error(msg::ShortSpan("BLOB prefix"));
  PutU32(out.data(), typeWord);
  PutU32(out.data() + 4, payloadLength);
}

uint32_t DecodeBlobPrefix(std::span<const uint8_t> value, uint64_t fileOffset) {
  // The size test comes first because it protects both the read at offset 4 and the subtraction. A
  // stored value of 108 bytes must carry the length 100.
  if (value.size() < kBlobPrefixSize || GetU32(value.data() + 4) != value.size() - kBlobPrefixSize)
    throw FormatError(kKind, fileOffset, msg::BadPrefix());
  return GetU32(value.data());
}

}  // namespace engine::format
