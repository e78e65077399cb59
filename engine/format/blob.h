// The BLOB file (.MB) of a table and the BLOB descriptor in its records.
// Layout: shared/formats/paradox-tables.md section 7. Bytes only: the engine's BlobFile
// (engine/blob_file.h) does the reading, allocating and freeing.
//
// Every structure here is little-endian. Decoders check the length of what they are
// given and throw FormatError (file kind "MB", with the file offset) on bad input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/format/field_type.h"

namespace engine::format {

constexpr size_t kMbBlockSize = 4096;       // every block is a multiple of this
constexpr size_t kMbChunkSize = 16;         // suballocation unit
constexpr size_t kMbSubEntries = 64;        // entries of a suballocated block
constexpr size_t kMbSubEntryTable = 12;     // offset of entry 0 in the block
constexpr size_t kMbSubEntrySize = 5;
constexpr size_t kMbSubDataStart = 0x150;   // first data chunk of a suballocated block
constexpr size_t kMbSingleHeadSize = 9;     // type, units, length, modification
constexpr uint32_t kMbSubThreshold = 2048;  // BLOBs above this get a single block
constexpr size_t kBlobDescriptorSize = 10;  // at the end of a BLOB field in the record

enum class MbBlockType : uint8_t {
  kHeader = 0,
  kSingle = 2,        // one BLOB
  kSuballocated = 3,  // up to 64 small BLOBs
  kFree = 4,          // a run of unused 4 KB units
};

// Start of every block.
// | off | size | content                              |
// | 0   | 1    | block type (MbBlockType)             |
// | 1   | 2    | size in 4 KB units                   |
struct MbBlockHead {
  uint8_t type = 0;
  uint16_t units = 0;

  static constexpr size_t kSize = 3;
  // Throws FormatError when fewer than 3 bytes are given. fileOffset names the place.
  static MbBlockHead Decode(std::span<const uint8_t> in, uint64_t fileOffset);
  void EncodeTo(std::span<uint8_t> out) const;  // out.size() >= 3
};

// One entry of the header's free-space list (6 bytes from 0x38 on): u32 block offset
// with the kind in its low 12 bits, u16 amount. Kind 2 names a suballocated block with
// free chunks, kind 3 a run of free units; other kinds are of no known meaning and are
// kept as found, never used. The list is a hint of the engine that wrote the file:
// nothing in it makes a file unreadable.
struct MbFreeEntry {
  static constexpr uint16_t kSubBlock = 2;
  static constexpr uint16_t kFreeRun = 3;
  static constexpr uint32_t kKindMask = 0xFFF;
  static constexpr size_t kSize = 6;
  uint32_t blockOffset = 0;  // multiple of 4096
  uint16_t kind = 0;
  uint16_t amount = 0;       // free 16-byte chunks (kind 2) or free 4 KB units (kind 3)
  bool Understood() const { return kind == kSubBlock || kind == kFreeRun; }
  bool operator==(const MbFreeEntry&) const = default;
};

// Header block, 4096 bytes (paradox-tables.md 7.3).
// | off  | size | content                                                     |
// | 0x00 | 3    | block head: type 0, 1 unit                                  |
// | 0x03 | 2    | modification count                                          |
// | 0x05 | 6    | unknown, 82 73 02 00 29 00 in every file seen               |
// | 0x0B | 2    | base block size 0x1000                                      |
// | 0x0D | 2    | suballocated block size 0x1000                              |
// | 0x10 | 1    | chunk size 16                                               |
// | 0x11 | 2    | entries per suballocated block 64                           |
// | 0x13 | 2    | threshold 2048: longer BLOBs get a single block             |
// | 0x29 | 2    | unknown, A1 02 in every file seen                           |
// | 0x38 | 6*n  | free-space list, ended by an all-zero entry                |
// Every other byte is zero.
struct MbHeader {
  static constexpr size_t kFreeListOffset = 0x38;
  static constexpr size_t kMaxFreeEntries = (kMbBlockSize - kFreeListOffset) / MbFreeEntry::kSize;

  uint16_t modCount = 1;
  std::array<uint8_t, 6> unknown05 = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  std::array<uint8_t, 2> unknown29 = {0xA1, 0x02};
  std::vector<MbFreeEntry> freeList;

  // in: the whole header block. Throws FormatError for a short block, a wrong type or
  // size, and sizes other than the ones above (the slot arithmetic depends on them).
  // The free-space list is taken as it is, whatever its entries say.
  static MbHeader Decode(std::span<const uint8_t> in);
  // 4096 bytes. Throws std::length_error for more than kMaxFreeEntries entries.
  std::vector<uint8_t> Encode() const;
};

// Head of a single BLOB block (type 2); the BLOB follows at offset 9.
// | off | size | content                                   |
// | 0   | 3    | block head: type 2, ceil((length + 9) / 4096) units |
// | 3   | 4    | BLOB length                               |
// | 7   | 2    | modification number                       |
struct MbSingleHead {
  uint16_t units = 0;
  uint32_t length = 0;
  uint16_t modNumber = 1;

  static MbSingleHead Decode(std::span<const uint8_t> in, uint64_t fileOffset);
  void EncodeTo(std::span<uint8_t> out) const;  // out.size() >= 9
  // Units a single block needs for a BLOB of this length.
  static uint32_t UnitsFor(uint64_t length);
};

// One of the 64 entries of a suballocated block (5 bytes at 12 + 5 * i).
// | off | size | content                                         |
// | 0   | 1    | data offset / 16 in the block, 0 = unused        |
// | 1   | 1    | chunks                                           |
// | 2   | 2    | modification number                              |
// | 4   | 1    | bytes used in the last chunk (1..16), 0 = free   |
struct MbSubEntry {
  uint8_t chunkOffset = 0;
  uint8_t chunks = 0;
  uint16_t modNumber = 0;
  uint8_t lastBytes = 0;

  bool InUse() const { return chunkOffset != 0; }
  uint32_t Length() const { return chunks == 0 ? 0 : (chunks - 1u) * 16u + lastBytes; }
  uint32_t DataOffset() const { return chunkOffset * uint32_t(kMbChunkSize); }
  bool operator==(const MbSubEntry&) const = default;
};

// A suballocated block (type 3, one unit): block head, 9 bytes of no known meaning
// (kept as found, zero when written by us), 64 entries, data chunks from 0x150.
struct MbSubBlock {
  std::array<uint8_t, 9> unknown03{};
  std::array<MbSubEntry, kMbSubEntries> entries{};

  // in: the whole block (4096 bytes). Throws FormatError for a short block, a wrong
  // type or size, and for an entry in use whose chunks lie outside the data area, or
  // whose last-chunk count is not 1..16.
  static MbSubBlock Decode(std::span<const uint8_t> in, uint64_t fileOffset);
  // Writes the head, the unknown bytes and the entry table into out (>= 0x150 bytes);
  // the data area is left as it is.
  void EncodeTo(std::span<uint8_t> out) const;
  // Free 16-byte chunks: the data area minus the chunks of entries in use.
  uint32_t FreeChunks() const;
};

// The 10 bytes at the end of a BLOB field in the record (after the leader).
// | off | size | content                                                          |
// | 0   | 4    | MB offset of the block, low byte = 0xFF (single block) or the     |
// |     |      | entry index in a suballocated block; 0 = no MB data              |
// | 4   | 4    | length of the BLOB                                               |
// | 8   | 2    | modification number                                              |
struct BlobDescriptor {
  static constexpr uint8_t kSingleIndex = 0xFF;
  uint32_t offsetIndex = 0;
  uint32_t length = 0;
  uint16_t modNumber = 0;

  bool InMb() const { return offsetIndex != 0; }
  bool IsSingle() const { return (offsetIndex & 0xFF) == kSingleIndex; }
  uint32_t BlockOffset() const { return offsetIndex & ~uint32_t(0xFF); }
  uint8_t Index() const { return offsetIndex & 0xFF; }
  bool operator==(const BlobDescriptor&) const = default;

  static BlobDescriptor Decode(std::span<const uint8_t> in);  // in.size() >= 10
  void EncodeTo(std::span<uint8_t> out) const;                 // out.size() >= 10
};

// A BLOB field of a record: leader (field size - 10 bytes), then the descriptor.
// field.size() is the field's size in the record (10..250); smaller throws
// std::length_error.
size_t BlobLeaderSize(size_t fieldSize);
BlobDescriptor DecodeBlobField(std::span<const uint8_t> field);
std::span<const uint8_t> BlobLeader(std::span<const uint8_t> field);
// Writes leader (cut or zero-padded to the leader size) and descriptor.
void EncodeBlobField(std::span<const uint8_t> leader, const BlobDescriptor& desc,
                     std::span<uint8_t> field);

// Graphic and OLE values in the MB start with an 8-byte prefix: u32 type word, u32
// length of the bytes that follow. The leader copies the bytes after it.
constexpr size_t kBlobPrefixSize = 8;
constexpr uint32_t kGraphicPrefixType = 0x01000001;  // bytes 01 00 00 01
constexpr uint32_t kOlePrefixType = 0x02000001;      // bytes 01 00 00 02
bool HasBlobPrefix(FieldType type);  // Graphic, OLE
// The type word we write for a type with a prefix.
uint32_t BlobPrefixType(FieldType type);
void EncodeBlobPrefix(uint32_t typeWord, uint32_t payloadLength, std::span<uint8_t> out);
// Checks the prefix of a whole stored value (length >= 8, its length word equal to the
// rest) and returns the type word. Throws FormatError ("MB", fileOffset) otherwise.
uint32_t DecodeBlobPrefix(std::span<const uint8_t> value, uint64_t fileOffset);

}  // namespace engine::format
