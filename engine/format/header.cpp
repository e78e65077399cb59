/*
 * Translates between the header bytes of a table or index file and a FileHeader. Decode checks the
 * fixed fields first, because the positions and lengths of everything after them depend on
 * version, kind and field count; it then reads the variable part through Reader, which throws
 * FormatError at the header's end. Encode builds the variable part first and fills the fixed
 * fields last, once the sizes and offsets they record are known. Both walk the same order of
 * parts, so a layout change must be made in both.
 */
#include "engine/format/header.h"

#include <algorithm>

#include "engine/format/coding.h"

namespace engine::format {

// Gives the one version written for a level, while LevelForVersion accepts several per level. An
// unsupported level such as 6 gives 0.
uint8_t VersionForLevel(int level) {
  switch (level) {
    case 3: return kVersionLevel3;
    case 4: return kVersionLevel4;
    case 5: return kVersionLevel5;
    case 7: return kVersionLevel7;
    default: return 0;
  }
}

int LevelForVersion(uint8_t version) {
  // Decode relies on 0 for an unknown version to reject the file.
  if (version == 3 || version == 4) return 3;
  if (version >= 5 && version <= 9) return 4;
  if (version == 10 || version == 11) return 5;
  if (version == 12) return 7;
  return 0;
}

bool FileHeader::HasExtension() const {
  // Index files of the other kinds lack this part at any version, so their variable data starts at
  // 0x58 and not at 0x78.
  return (kind == FileKind::kDb || kind == FileKind::kX) && fileVersion >= 5;
}

uint32_t FileHeader::Checksum() const {
  if (encryption1 == kEncryptionMarker && HasExtension()) return encryption2;
  // The marker itself is never returned as a checksum. Without the extension there is no second
  // field to consult, so the result is 0, meaning not encrypted.
  if (encryption1 == kEncryptionMarker) return 0;
  return encryption1;
}

// Writes six bytes in little-endian order; p must have room for them.
void BlockHeader::Encode(uint8_t* p) const {
  PutU16(p, next);
  PutU16(p + 2, prev);
  PutU16(p + 4, uint16_t(addDataSize));
}

// Sizes and offsets are computed from the contents, so the headerSize and realHeaderSize members
// are not consulted. fields is expected to hold numFields entries, since the count written comes
// from numFields and the layout from fields.
std::vector<uint8_t> FileHeader::Encode() const {
  const bool ext = HasExtension();
  const size_t nf = fields.size();
  const size_t varStart = ext ? 0x78 : 0x58;
  const size_t slot = TableNameSlot();
  // The zero fill also settles the reserved bytes that no line below sets.
  std::vector<uint8_t> v(varStart, 0);
  auto append = [&](const void* data, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    v.insert(v.end(), b, b + n);
  };
  auto appendU16 = [&](uint16_t x) {
    uint8_t b[2];
    PutU16(b, x);
    append(b, 2);
  };
  auto appendU32 = [&](uint32_t x) {
    uint8_t b[4];
    PutU32(b, x);
    append(b, 4);
  };
  for (const FieldInfo& f : fields) {
    v.push_back(f.type);
    v.push_back(f.size);
  }
  // Run-time pointers are written as offsets from a base of 0, which keeps the
  // structure the engine's own files show (pointer = base + offset).
  const size_t tableNameOffset = v.size() + 4 + (HasNames() ? 4 * nf : 0);
  appendU32(uint32_t(tableNameOffset));
  std::vector<size_t> nameOffsets;
  if (HasNames()) {
    size_t off = tableNameOffset + slot;
    for (const std::string& n : fieldNames) {
      nameOffsets.push_back(off);
      off += n.size() + 1;
    }
    // One pointer per field is written even if names are missing, because the table name offset
    // above already counts them; a missing name gets 0.
    for (size_t i = 0; i < nf; ++i) appendU32(uint32_t(i < nameOffsets.size() ? nameOffsets[i] : 0));
  }
  // Cutting at slot - 1 leaves room for at least one terminating zero.
  std::string name = tableName.substr(0, slot - 1);
  append(name.data(), name.size());
  v.resize(v.size() + (slot - name.size()), 0);
  size_t fieldNumbersOffset = 0, sortNameOffset = 0, indexNameOffset = 0;
  if (HasNames()) {
    for (const std::string& n : fieldNames) append(n.c_str(), n.size() + 1);
    if (ext) {
      // These offsets count from 0x58, the start of the extension, and Decode adds 0x58 back.
      fieldNumbersOffset = v.size() - 0x58;
      // Fields without a stored number are numbered by position, starting at 1.
      for (size_t i = 0; i < nf; ++i) appendU16(i < fieldNumbers.size() ? fieldNumbers[i] : uint16_t(i + 1));
      sortNameOffset = v.size() - 0x58;
      append(sortOrderName.c_str(), sortOrderName.size() + 1);
      // Without an index name the offset stays 0, which Decode reads as "none".
      if (kind == FileKind::kX && !indexName.empty()) {
        indexNameOffset = v.size() - 0x58;
        append(indexName.c_str(), indexName.size() + 1);
      }
    } else if (fileVersion == kVersionLevel3) {
      // Paradox 3.5 headers end in six zero bytes of unknown meaning after the names.
      v.resize(v.size() + 6, 0);
    }
  }
  // Taken before padding, since the field at 0x51 records the used length and the one at 0x02 the
  // padded length.
  const size_t real = v.size();
  size_t total = real;
  // Rounds up to a multiple of 2048, so 2100 used bytes become 4096. Version kVersion30 headers
  // are not padded and store 0 at 0x51.
  if (fileVersion != kVersion30) total = std::max<size_t>(kStandardHeaderSize, (real + 0x7FF) & ~size_t(0x7FF));
  v.resize(total, 0);

  // The vector must not grow after this point, or p would dangle.
  uint8_t* p = v.data();
  PutU16(p + 0x00, recordSize);
  PutU16(p + 0x02, uint16_t(total));
  p[0x04] = fileType;
  p[0x05] = maxTableSize;
  PutU32(p + 0x06, numRecords);
  PutU16(p + 0x0A, blocksInUse);
  PutU16(p + 0x0C, fileBlocks);
  PutU16(p + 0x0E, firstBlock);
  PutU16(p + 0x10, lastBlock);
  PutU16(p + 0x12, counter12);
  p[0x14] = modifiedFlags1;
  p[0x15] = indexFieldNumber;
  PutU16(p + 0x1E, indexRoot);
  p[0x20] = indexLevels;
  PutU16(p + 0x21, uint16_t(numFields));
  PutU16(p + 0x23, uint16_t(keyFields));
  PutU32(p + 0x25, encryption1);
  p[0x29] = sortOrder;
  p[0x2A] = modifiedFlags2;
  p[0x2C] = ownerStamp;
  p[0x2D] = changeCount1;
  p[0x2E] = changeCount2;
  // Position of the table name pointer, right after the field info pairs; the pointer itself was
  // appended above.
  PutU32(p + 0x30, uint32_t(varStart + 2 * nf));  // tableNamePtrPtr
  PutU32(p + 0x34, uint32_t(varStart));           // fldInfoPtr
  p[0x38] = writeProtected;
  p[0x39] = fileVersion;
  PutU16(p + 0x3A, fileBlocks);
  p[0x3D] = auxPasswords;
  p[0x3E] = byte3E;
  p[0x3F] = byte3F;
  PutU32(p + 0x49, autoInc);
  PutU16(p + 0x4D, firstFreeBlock);
  p[0x4F] = indexUpdateRequired;
  PutU16(p + 0x51, fileVersion == kVersion30 ? 0 : uint16_t(real));
  p[0x55] = flags55;
  p[0x56] = byte56;
  if (ext) {
    // Version 12 is written as 0x010C in both places. Decode does not read them and takes the
    // version from 0x39.
    PutU16(p + 0x58, uint16_t(0x0100 + fileVersion));
    PutU16(p + 0x5A, uint16_t(0x0100 + fileVersion));
    PutU32(p + 0x5C, encryption2);
    PutU32(p + 0x60, updateTime);
    PutU16(p + 0x64, hiFieldId);
    PutU16(p + 0x66, uint16_t(fieldNumbersOffset));
    PutU16(p + 0x68, uint16_t(indexNameOffset));
    PutU16(p + 0x6A, codePage);
    p[0x6C] = byte6C;
    p[0x6D] = byte6D;
    PutU16(p + 0x6E, uint16_t(sortNameOffset));
    PutU16(p + 0x70, changeCount4);
  }
  return v;
}

namespace {

class Reader {
 public:
  // The limit is the smaller of header size and buffer, so a read can leave neither. kind is kept
  // by reference and must outlive the Reader.
  Reader(std::span<const uint8_t> b, size_t limit, const std::string& kind)
      : b_(b), limit_(std::min(limit, b.size())), kind_(kind) {}
  void Need(size_t off, size_t n, const char* what) const {
    // Comparing n with the space left avoids the overflow that off + n could have.
    if (off > limit_ || n > limit_ - off) throw FormatError(kind_, off, std::string("header too short for ") + what);
  }
  // Moves *off past the terminator, so calls can be chained: "ID" at 10 leaves 13, and an empty
  // string still advances by 1. A string with no terminator before the limit throws.
  std::string CString(size_t* off, const char* what) const {
    size_t start = *off;
    while (true) {
      Need(*off, 1, what);
      if (b_[*off] == 0) break;
      ++*off;
    }
    std::string s(reinterpret_cast<const char*>(b_.data() + start), *off - start);
    ++*off;
    return s;
  }
  std::string Slot(size_t off, size_t n, const char* what) const {
    Need(off, n, what);
    const char* s = reinterpret_cast<const char*>(b_.data() + off);
    // strnlen accepts a name that fills the slot without a zero byte and ignores whatever follows
    // the first zero.
    return std::string(s, strnlen(s, n));
  }

 private:
  std::span<const uint8_t> b_;
  size_t limit_;
  const std::string& kind_;
};

bool ValidBlockCode(uint8_t kb) {
  return kb == 1 || kb == 2 || kb == 3 || kb == 4 || kb == 8 || kb == 16 || kb == 32;
}

}  // namespace

FileHeader FileHeader::Decode(std::span<const uint8_t> bytes, FileKind kind, const std::string& kindName) {
  // Must come before the reads below, which go straight through p without a Reader.
  if (bytes.size() < kFixedSize) throw FormatError(kindName, bytes.size(), "file shorter than the fixed header");
  const uint8_t* p = bytes.data();
  FileHeader h;
  h.kind = kind;
  h.recordSize = GetU16(p + 0x00);
  h.headerSize = GetU16(p + 0x02);
  h.fileType = p[0x04];
  h.maxTableSize = p[0x05];
  h.numRecords = GetU32(p + 0x06);
  h.blocksInUse = GetU16(p + 0x0A);
  h.fileBlocks = GetU16(p + 0x0C);
  h.firstBlock = GetU16(p + 0x0E);
  h.lastBlock = GetU16(p + 0x10);
  h.counter12 = GetU16(p + 0x12);
  h.modifiedFlags1 = p[0x14];
  h.indexFieldNumber = p[0x15];
  h.indexRoot = GetU16(p + 0x1E);
  h.indexLevels = p[0x20];
  // Read as signed, so 0xFFFF becomes -1 and fails the range checks below.
  h.numFields = int16_t(GetU16(p + 0x21));
  h.keyFields = int16_t(GetU16(p + 0x23));
  h.encryption1 = GetU32(p + 0x25);
  h.sortOrder = p[0x29];
  h.modifiedFlags2 = p[0x2A];
  h.ownerStamp = p[0x2C];
  h.changeCount1 = p[0x2D];
  h.changeCount2 = p[0x2E];
  h.writeProtected = p[0x38];
  h.fileVersion = p[0x39];
  h.auxPasswords = p[0x3D];
  h.byte3E = p[0x3E];
  h.byte3F = p[0x3F];
  h.autoInc = GetU32(p + 0x49);
  h.firstFreeBlock = GetU16(p + 0x4D);
  h.indexUpdateRequired = p[0x4F];
  h.realHeaderSize = GetU16(p + 0x51);
  h.flags55 = p[0x55];
  h.byte56 = p[0x56];

  if (LevelForVersion(h.fileVersion) == 0) throw FormatError(kindName, 0x39, "unknown file version");
  if (h.headerSize < kFixedSize) throw FormatError(kindName, 0x02, "header size too small");
  if (bytes.size() < h.headerSize) throw FormatError(kindName, bytes.size(), "file shorter than its header");
  if (!ValidBlockCode(h.maxTableSize)) throw FormatError(kindName, 0x05, "invalid block size");
  // Also guards the division by recordSize further down.
  if (h.recordSize == 0) throw FormatError(kindName, 0x00, "record size 0");
  if (h.numFields <= 0 || h.numFields > 255) throw FormatError(kindName, 0x21, "invalid field count");
  if (h.keyFields < 0 || h.keyFields > h.numFields) throw FormatError(kindName, 0x23, "invalid key field count");
  if (h.blocksInUse > h.fileBlocks) throw FormatError(kindName, 0x0A, "more blocks in use than in the file");
  // Block numbers are 1-based, so one equal to fileBlocks is still inside. An error in any of the
  // three is reported at 0x0E.
  if (h.firstBlock > h.fileBlocks || h.lastBlock > h.fileBlocks || h.firstFreeBlock > h.fileBlocks)
    throw FormatError(kindName, 0x0E, "block number outside the file");
  if ((kind == FileKind::kPx || kind == FileKind::kY) && h.indexLevels > 0 && h.indexRoot > h.fileBlocks)
    throw FormatError(kindName, 0x1E, "index root outside the file");
  uint64_t capacity = (h.BlockSize() - kBlockHeaderSize) / h.recordSize;
  if (capacity == 0) throw FormatError(kindName, 0x00, "record larger than a block");

  const bool ext = h.HasExtension();
  Reader r(bytes, h.headerSize, kindName);
  if (ext) {
    // 0x58 + 0x20 reaches 0x78, where the field info starts, so the direct reads below are
    // covered.
    r.Need(0x58, 0x20, "the level-4 part");
    h.encryption2 = GetU32(p + 0x5C);
    h.updateTime = GetU32(p + 0x60);
    h.hiFieldId = GetU16(p + 0x64);
    h.codePage = GetU16(p + 0x6A);
    h.byte6C = p[0x6C];
    h.byte6D = p[0x6D];
    h.changeCount4 = GetU16(p + 0x70);
  }
  const size_t nf = size_t(h.numFields);
  size_t off = ext ? 0x78 : 0x58;
  r.Need(off, 2 * nf, "field info");
  uint32_t sum = 0;
  for (size_t i = 0; i < nf; ++i) {
    h.fields.push_back({p[off + 2 * i], p[off + 2 * i + 1]});
    uint8_t t = p[off + 2 * i];
    // For BCD (0x17) the size byte is decimals, not width. Alpha 10, BCD 4 and Date 4 add up to 10
    // + 17 + 4 = 31. Type codes are not checked here; an unknown one counts by its size byte.
    sum += t == 0x17 ? 17 : p[off + 2 * i + 1];
  }
  off += 2 * nf;
  // Index records carry kIndexEntryTail more bytes after the key fields.
  uint32_t expected = sum + ((kind == FileKind::kPx || kind == FileKind::kY) ? kIndexEntryTail : 0);
  if (expected != h.recordSize) throw FormatError(kindName, 0x00, "record size does not match the fields");
  // The pointers are skipped unread, as they are run-time values; the order of the parts alone
  // gives the position. The bounds check in Slot covers the skipped bytes too.
  off += 4;  // tableNamePtr
  if (h.HasNames()) off += 4 * nf;
  h.tableName = r.Slot(off, h.TableNameSlot(), "the table name");
  off += h.TableNameSlot();
  if (h.HasNames()) {
    for (size_t i = 0; i < nf; ++i) h.fieldNames.push_back(r.CString(&off, "field names"));
    if (ext) {
      // From here on parts are located by their stored offsets instead of by following the last
      // name, so each one needs its own bounds check.
      size_t fn = 0x58 + GetU16(p + 0x66);
      r.Need(fn, 2 * nf, "field numbers");
      for (size_t i = 0; i < nf; ++i) h.fieldNumbers.push_back(GetU16(p + fn + 2 * i));
      size_t so = 0x58 + GetU16(p + 0x6E);
      h.sortOrderName = r.CString(&so, "the sort-order name");
      if (kind == FileKind::kX && GetU16(p + 0x68) != 0) {
        size_t in = 0x58 + GetU16(p + 0x68);
        h.indexName = r.CString(&in, "the index name");
      }
    }
  }
  return h;
}

}  // namespace engine::format
