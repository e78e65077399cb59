// The header of every file of a table family except .MB: .DB (data), .PX (primary
// index), .Xnn/.XGn (secondary index data) and .Ynn/.YGn (their B-trees). One struct
// for all kinds; the kind decides which parts exist.
// Layout: shared/formats/paradox-tables.md sections 2, 5.1, 6.2.
//
//   off  size  field                 off  size  field (0x58 part: .DB/.X*, version >= 5)
//   00   2     recordSize            58   2     0x0100 + fileVersion (twice)
//   02   2     headerSize            5C   4     encryption2
//   04   1     fileType              60   4     updateTime
//   05   1     maxTableSize (KB)     64   2     hiFieldId
//   06   4     numRecords            66   2     offset of field numbers (from 0x58)
//   0A   2     blocksInUse           68   2     offset of index name (.XGn)
//   0C   2     fileBlocks            6A   2     codePage
//   0E   2     firstBlock            6C   2     01 01
//   10   2     lastBlock             6E   2     offset of sort-order name
//   15   1     indexFieldNumber      70   2     changeCount4
//   1E   2     indexRoot
//   20   1     indexLevels           variable part from 0x78 (0x58 without it):
//   21   2     numFields             field info, pointers, table name (79 or 261),
//   23   2     keyFields             field names, field numbers, sort-order name,
//   25   4     encryption1           index name
//   29   1     sortOrder
//   2C   1     ownerStamp (.PX/.Y)
//   2D   1     changeCount1
//   2E   1     changeCount2 (family stamp)
//   39   1     fileVersion
//   49   4     autoInc
//   4D   2     firstFreeBlock
//   51   2     realHeaderSize
//   55   1     index flags (.X*)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine::format {

enum class FileKind : uint8_t {
  kDb,  // .DB
  kPx,  // .PX
  kX,   // .Xnn / .XGn
  kY,   // .Ynn / .YGn
};

// File type byte (0x04).
enum FileType : uint8_t {
  kFileDbKeyed = 0,
  kFilePx = 1,
  kFileDbUnkeyed = 2,
  kFileXnnNonMaintained = 3,
  kFileYnn = 4,
  kFileXnn = 5,
  kFileXgnNonMaintained = 6,
  kFileYgn = 7,
  kFileXgn = 8,
};

// fileVersion (0x39) per table level.
constexpr uint8_t kVersion30 = 0x03;
constexpr uint8_t kVersionLevel3 = 0x04;
constexpr uint8_t kVersionLevel4 = 0x09;
constexpr uint8_t kVersionLevel5 = 0x0B;
constexpr uint8_t kVersionLevel7 = 0x0C;
uint8_t VersionForLevel(int level);
// 3, 4, 5 or 7; 3 also for Paradox 3.0 files. 0 for an unknown version byte.
int LevelForVersion(uint8_t version);

// Index flags (.X* 0x55).
constexpr uint8_t kIndexCaseInsensitive = 0x01;
constexpr uint8_t kIndexDescending = 0x10;
constexpr uint8_t kIndexUnique = 0x20;

constexpr uint16_t kStandardHeaderSize = 0x0800;
constexpr uint32_t kEncryptionMarker = 0xFF00FF00;

struct FieldInfo {
  uint8_t type = 0;
  uint8_t size = 0;
  bool operator==(const FieldInfo&) const = default;
};

struct FileHeader {
  FileKind kind = FileKind::kDb;
  uint16_t recordSize = 0;
  uint16_t headerSize = kStandardHeaderSize;
  uint8_t fileType = 0;
  uint8_t maxTableSize = 2;  // block size in KB
  uint32_t numRecords = 0;
  uint16_t blocksInUse = 0;
  uint16_t fileBlocks = 0;
  uint16_t firstBlock = 0;
  uint16_t lastBlock = 0;
  uint16_t counter12 = 0;
  uint8_t modifiedFlags1 = 0;
  uint8_t indexFieldNumber = 0;
  uint16_t indexRoot = 0;
  uint8_t indexLevels = 0;
  int16_t numFields = 0;
  int16_t keyFields = 0;
  uint32_t encryption1 = 0;
  uint8_t sortOrder = 0;
  uint8_t modifiedFlags2 = 0;
  uint8_t ownerStamp = 0;  // 0x2C
  uint8_t changeCount1 = 0;
  uint8_t changeCount2 = 0;
  uint8_t writeProtected = 0;
  uint8_t fileVersion = kVersionLevel4;
  uint8_t auxPasswords = 0;
  uint8_t byte3E = 0, byte3F = 0;
  uint32_t autoInc = 0;
  uint16_t firstFreeBlock = 0;
  uint8_t indexUpdateRequired = 0;
  uint16_t realHeaderSize = 0;
  uint8_t flags55 = 0;
  uint8_t byte56 = 0;
  // 0x58 part.
  uint32_t encryption2 = 0;
  uint32_t updateTime = 0;
  uint16_t hiFieldId = 0;
  uint16_t codePage = 0;
  uint8_t byte6C = 1, byte6D = 1;
  uint16_t changeCount4 = 0;
  // Variable part.
  std::vector<FieldInfo> fields;
  std::string tableName;                // the file's own name ("ORDERS.DB")
  std::vector<std::string> fieldNames;  // .DB and .X* only
  std::vector<uint16_t> fieldNumbers;   // .DB and .X* at version >= 5
  std::string sortOrderName;            // .DB and .X* at version >= 5
  std::string indexName;                // .XGn only

  bool HasExtension() const;   // the 0x58 part
  bool HasNames() const { return kind == FileKind::kDb || kind == FileKind::kX; }
  size_t TableNameSlot() const { return fileVersion >= kVersionLevel7 ? 261 : 79; }
  uint32_t BlockSize() const { return uint32_t(maxTableSize) * 1024; }
  // The checksum of an encrypted file (0 = plain): 0x25, or 0x5C behind the marker.
  uint32_t Checksum() const;

  // Bytes the variable part needs; Encode sets realHeaderSize and headerSize
  // (0x800, or the next multiple of 0x800 when it does not fit; Paradox 3.0: exact).
  std::vector<uint8_t> Encode() const;
  // Decodes a header from the start of a file. `bytes` may be longer than the header;
  // throws FormatError(kindName, offset) when it is short or inconsistent.
  static FileHeader Decode(std::span<const uint8_t> bytes, FileKind kind,
                           const std::string& kindName);
  // Bytes to read before Decode can tell the header's size: 0x58.
  static constexpr size_t kFixedSize = 0x58;
};

// Block header of data and index blocks (6 bytes, little-endian).
struct BlockHeader {
  uint16_t next = 0;
  uint16_t prev = 0;
  int16_t addDataSize = 0;  // (records - 1) * recordSize
  static BlockHeader Decode(const uint8_t* p) {
    return {uint16_t(p[0] | (p[1] << 8)), uint16_t(p[2] | (p[3] << 8)),
            int16_t(uint16_t(p[4] | (p[5] << 8)))};
  }
  void Encode(uint8_t* p) const;
  // Records in the block; negative when addDataSize is not a multiple of recordSize.
  int Records(int recordSize) const {
    if (addDataSize % recordSize != 0) return -1;
    return addDataSize / recordSize + 1;
  }
  // The size word of a block of n records (0 for an empty one: -recordSize).
  void SetRecords(int n, int recordSize) { addDataSize = int16_t((n - 1) * recordSize); }
};
constexpr int kBlockHeaderSize = 6;

// An index entry (.PX/.Y): key bytes, then child block, record count and a zero, each
// a modified big-endian short.
constexpr int kIndexEntryTail = 6;

}  // namespace engine::format
