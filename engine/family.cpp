/*
 * Connects a table name with the files around it and converts between file headers and TableDesc.
 * When files are created the header builders run in a chain: NewDbHeader comes first, NewPxHeader
 * and NewXHeader copy block size, version and sort order from its result, and NewYHeader copies
 * them from the X header. When files are opened, FindFamily lists what exists, ReadHeader decodes
 * a header, DescFromDbHeader checks it and turns it into a description, and ReadFamilyVal adds the
 * contents of the .VAL file. The reading functions turn a FormatError into an EngineError that
 * names table and file.
 */
#include <algorithm>
#include <cctype>
#include <ctime>

#include "engine/engine_messages.h"
#include "engine/format/coding.h"
#include "engine/format/crypt.h"
#include "engine/format/sort_order.h"
#include "engine/table_internal.h"
#include "engine/val_desc.h"

namespace engine {

using namespace format;

std::string UpperAscii(std::string s) {
  for (char& c : s) c = format::UpperAsciiChar(c);
  return s;
}

// Collects the directory entries whose name before the last dot matches the table, keyed by
// upper-case extension. Asking for "orders.db" cuts the name to "orders", and an entry "ORDERS.PX"
// is then stored as byExt["PX"] with its spelling on disk kept.
FamilyFiles FindFamily(Env* env, const std::string& dir, std::string_view name) {
  std::string want(name);
  // A name of exactly three characters is not cut, so ".DB" alone cannot become an empty name.
  if (want.size() > 3 && SameName(std::string_view(want).substr(want.size() - 3), ".DB"))
    want.resize(want.size() - 3);
  FamilyFiles fam;
  for (const std::string& entry : env->List(dir)) {
    size_t dot = entry.rfind('.');
    // The last dot has to sit right behind the name: for "ORDERS", the entry "ORDERS.OLD.DB" has
    // it at 10 instead of 6 and is skipped.
    if (dot == std::string::npos || dot != want.size()) continue;
    if (!SameName(std::string_view(entry).substr(0, dot), want)) continue;
    std::string ext = UpperAscii(entry.substr(dot + 1));
    if (fam.byExt.count(ext)) continue;  // two spellings of one file: the first wins
    fam.byExt[ext] = entry;
    if (ext == "DB") {
      fam.db = entry;
      fam.base = entry.substr(0, dot);
    }
  }
  // Without a .DB entry, db stays unset and base is the name as asked for, so callers still have a
  // name for their messages.
  if (fam.base.empty()) fam.base = want;
  return fam;
}

// Decides both the extension in IndexExtFor and the file type and stored name in NewXHeader, so
// the two stay in step as long as both ask here.
bool IsPlainSingleField(const IndexDesc& index) {
  return index.fields.size() == 1 && !index.caseInsensitive && !index.descending && !index.unique;
}

// Returns the extensions of the index file and of its own index as a pair. A plain index on field
// 12 gives X0C and Y0C and ignores slot; otherwise slot 11 gives 'A' + 1, so XGB and YGB.
IndexFileExt IndexExtFor(const IndexDesc& index, int slot) {
  char buf[8];
  if (IsPlainSingleField(index)) {
    // Field numbers are written as two hexadecimal digits (255 fields fit in two).
    std::snprintf(buf, sizeof buf, "%02X", index.fields[0] & 0xFF);
    return {std::string("X") + buf, std::string("Y") + buf};
  }
  // Slots 0-9 are digits as the engine writes them; further slots continue A-Z. Past
  // Z the extension would hold characters file systems refuse ('[', '\\').
  if (slot < 0 || slot >= kNamedIndexSlots)
    throw EngineError(ErrorCode::kInvalidIndexDesc).WithDetail(messages::NamedIndexSlotsDetail(kNamedIndexSlots));
  char c = slot < 10 ? char('0' + slot) : char('A' + (slot - 10));
  return {std::string("XG") + c, std::string("YG") + c};
}

namespace {

// An unknown sort order gives code 0. The name is stored in the header as well, and
// DescFromDbHeader prefers the name to the code.
uint8_t SortCode(const TableDesc& d) {
  auto o = FindSortOrder(d.sortOrder);
  return o ? o->code : 0;
}

}  // namespace

// Builds the header of a new table. Record count and block chain are not set here and keep the
// defaults of FileHeader.
FileHeader NewDbHeader(const TableDesc& d, const std::string& fileName) {
  FileHeader h;
  h.kind = FileKind::kDb;
  RecordLayout layout(d.fields);
  h.recordSize = uint16_t(layout.recordSize);
  h.fileType = d.keyFields > 0 ? kFileDbKeyed : kFileDbUnkeyed;
  // The block size is kept in KB, so 4096 becomes 4; the index headers copy this value, which
  // gives the whole family one block size.
  h.maxTableSize = uint8_t(d.blockSize / 1024);
  h.numFields = int16_t(d.fields.size());
  h.keyFields = int16_t(d.keyFields);
  h.fileVersion = VersionForLevel(d.level);
  h.encryption1 = d.level >= 4 ? kEncryptionMarker : 0;
  h.sortOrder = d.level >= 4 ? SortCode(d) : 0;
  // Change counters: any non-zero value; 2 as a table with a primary index carries.
  h.changeCount1 = 2;
  h.changeCount2 = 1;
  h.byte3E = 0x1F;
  h.byte3F = 0x0F;
  h.byte56 = d.level >= 4 ? 0x20 : 0;
  h.updateTime = uint32_t(std::time(nullptr));
  // One past the highest field number in use: three fields are numbered 1 to 3 and this becomes 4.
  h.hiFieldId = uint16_t(d.fields.size() + 1);
  h.codePage = uint16_t(d.codePage);
  const TextCodec text(CharsetFor(d.codePage, d.sortOrder));
  for (size_t i = 0; i < d.fields.size(); ++i) {
    h.fields.push_back({uint8_t(d.fields[i].type), uint8_t(d.fields[i].size)});
    h.fieldNames.push_back(ToCodePage(text, d.fields[i].name, d.name, d.fields[i].name));
    h.fieldNumbers.push_back(uint16_t(i + 1));
  }
  h.tableName = ToCodePage(text, fileName, d.name, {});
  h.sortOrderName = d.sortOrder;
  return h;
}

// Builds the primary index header. The key is the first keyFields fields of the table, and an
// entry is their stored bytes plus kIndexEntryTail. The table header must be complete before this
// call, because its fields and change counter are copied.
FileHeader NewPxHeader(const TableDesc& d, const FileHeader& db, const std::string& fileName) {
  FileHeader h;
  h.kind = FileKind::kPx;
  RecordLayout layout(d.fields);
  int keyLen = 0;
  for (int i = 0; i < d.keyFields; ++i) keyLen += layout.fields[i].bytes;
  h.recordSize = uint16_t(keyLen + kIndexEntryTail);
  h.fileType = kFilePx;
  h.maxTableSize = db.maxTableSize;
  h.numFields = int16_t(d.keyFields);
  h.fileVersion = db.fileVersion;
  h.sortOrder = db.sortOrder;
  // Ties the index to the table through the table's change counter, which NewDbHeader sets to 2;
  // NewYHeader does the same with the counter of the X file.
  h.ownerStamp = db.changeCount1;
  h.indexRoot = 1;
  for (int i = 0; i < d.keyFields; ++i) h.fields.push_back(db.fields[i]);
  h.tableName = ToCodePage(TextCodec(CharsetFor(d.codePage, d.sortOrder)), fileName, d.name, {});
  return h;
}

// A secondary index is laid out like a table: the indexed fields, then the table's primary key,
// then a block number. For an index on field 3 of a table with two key fields, src is {3, 1, 2},
// the field numbers are 3, 2, 3 and 4, keyFields is 3, numFields is 4 and hiFieldId is 5.
FileHeader NewXHeader(const TableDesc& d, const IndexDesc& index, const FileHeader& db,
                      const std::string& fileName) {
  FileHeader h;
  h.kind = FileKind::kX;
  const bool plain = IsPlainSingleField(index);
  h.fileType = plain ? kFileXnn : kFileXgn;
  h.maxTableSize = db.maxTableSize;
  h.fileVersion = db.fileVersion;
  h.encryption1 = db.encryption1;
  h.sortOrder = db.sortOrder;
  h.changeCount1 = 2;
  h.changeCount2 = db.changeCount2;
  h.byte3E = 0x1F;
  h.byte3F = 0x0F;
  h.byte56 = db.byte56;
  h.updateTime = db.updateTime;
  h.codePage = db.codePage;
  h.sortOrderName = db.sortOrderName;
  // Only the first indexed field fits here; the full list of a composite index is in fieldNumbers.
  h.indexFieldNumber = uint8_t(index.fields[0]);
  h.flags55 = uint8_t((index.caseInsensitive ? kIndexCaseInsensitive : 0) |
                      (index.descending ? kIndexDescending : 0) | (index.unique ? kIndexUnique : 0));
  const TextCodec text(CharsetFor(d.codePage, d.sortOrder));
  std::vector<int> src = index.fields;
  // Key fields are appended even when they are indexed too, so an index on field 1 of a table
  // keyed on field 1 holds that field twice.
  for (int k = 1; k <= d.keyFields; ++k) src.push_back(k);
  uint16_t record = 0, hi = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    const FieldInfo& fi = db.fields[src[i] - 1];
    h.fields.push_back(fi);
    h.fieldNames.push_back(ToCodePage(text, d.fields[src[i] - 1].name, d.name, d.fields[src[i] - 1].name));
    // Indexed fields carry their number in the table, with the top bit set when descending (field
    // 3 becomes 0x8003); the appended key fields carry their position in the index record. The bit
    // is masked off below so that it cannot inflate hiFieldId.
    uint16_t num = i < index.fields.size() ? uint16_t(src[i] | (index.descending ? 0x8000 : 0)) : uint16_t(i + 1);
    h.fieldNumbers.push_back(num);
    hi = std::max<uint16_t>(hi, num & 0x7FFF);
    // Type 0x17 takes 17 bytes whatever its size byte says. NewYHeader applies the same rule, and
    // the two must agree on key lengths.
    record += uint16_t(fi.type == 0x17 ? 17 : fi.size);
  }
  // The block number is part of the record but not of the key, which is why numFields counts it
  // and keyFields, taken from src, does not.
  h.fields.push_back({uint8_t(FieldType::kShort), 2});
  h.fieldNames.push_back("Blk Num");
  h.fieldNumbers.push_back(uint16_t(src.size() + 1));
  hi = std::max<uint16_t>(hi, uint16_t(src.size() + 1));
  record += 2;
  h.hiFieldId = uint16_t(hi + 1);
  h.recordSize = record;
  h.numFields = int16_t(h.fields.size());
  h.keyFields = int16_t(src.size());
  h.tableName = ToCodePage(text, fileName, d.name, {});
  if (!plain) h.indexName = ToCodePage(text, index.name, d.name, {});
  return h;
}

// Builds the index over an X file, as NewPxHeader does for the table. The first keyFieldsOfX
// fields of x form the key, so the value must not exceed the number of fields in x.
FileHeader NewYHeader(const TableDesc& d, const FileHeader& x, int keyFieldsOfX, const std::string& fileName) {
  FileHeader h;
  h.kind = FileKind::kY;
  h.fileType = x.fileType == kFileXnn || x.fileType == kFileXnnNonMaintained ? kFileYnn : kFileYgn;
  h.maxTableSize = x.maxTableSize;
  h.fileVersion = x.fileVersion;
  h.sortOrder = x.sortOrder;
  h.ownerStamp = x.changeCount1;
  h.indexRoot = 1;
  uint16_t keyLen = 0;
  for (int i = 0; i < keyFieldsOfX; ++i) {
    h.fields.push_back(x.fields[i]);
    keyLen += uint16_t(x.fields[i].type == 0x17 ? 17 : x.fields[i].size);
  }
  h.recordSize = uint16_t(keyLen + kIndexEntryTail);
  h.numFields = int16_t(keyFieldsOfX);
  h.tableName = ToCodePage(TextCodec(CharsetFor(d.codePage, d.sortOrder)), fileName, d.name, {});
  return h;
}

// Checks a decoded table header and describes the table. A non-zero codePage overrides the
// header's only for decoding field names; the description still reports the code page found in the
// header.
TableDesc DescFromDbHeader(const FileHeader& h, const FamilyFiles& fam, int codePage) {
  auto corruptHeader = [&](const std::string& what) {
    throw EngineError(ErrorCode::kHeaderCorrupt, fam.base, {}, fam.db).WithDetail(what);
  };
  if (h.fileType != kFileDbKeyed && h.fileType != kFileDbUnkeyed) corruptHeader("not a table file");
  if ((h.fileType == kFileDbKeyed) != (h.keyFields > 0)) corruptHeader("file type and key disagree");
  // The loop below indexes fieldNames by field position, so the two lists must have equal length
  // first.
  if (h.fieldNames.size() != h.fields.size()) corruptHeader("field names missing");
  TableDesc d;
  d.name = fam.base;
  d.keyFields = h.keyFields;
  d.level = LevelForVersion(h.fileVersion);
  d.blockSize = int(h.BlockSize());
  d.codePage = h.codePage;
  // The name wins over the numeric code; if neither gives a sort order, the default of TableDesc
  // stays.
  if (!h.sortOrderName.empty()) d.sortOrder = h.sortOrderName;
  else if (auto o = FindSortOrderByCode(h.sortOrder)) d.sortOrder = std::string(o->name);
  d.encrypted = h.Checksum() != 0;
  const TextCodec text(CharsetFor(codePage ? codePage : d.codePage, d.sortOrder));
  for (size_t i = 0; i < h.fields.size(); ++i) {
    auto type = FieldTypeFromCode(h.fields[i].type);
    if (!type || !IsValidSize(*type, h.fields[i].size)) corruptHeader("invalid field " + std::to_string(i + 1));
    d.fields.push_back({text.Decode(h.fieldNames[i]), *type, h.fields[i].size});
  }
  // The block counts and the chain's ends: cheap to check here, where every open and
  // every look at a closed table passes; the chain itself is walked before a write.
  const bool noChain = h.firstBlock == 0;
  // The three values are either all zero (an empty table) or all non-zero: first block 1 with last
  // block 0 is refused.
  if ((h.lastBlock == 0) != noChain || (h.blocksInUse == 0) != noChain)
    corruptHeader("first block, last block and blocks in use disagree");
  if (h.firstBlock > h.fileBlocks || h.lastBlock > h.fileBlocks || h.blocksInUse > h.fileBlocks)
    corruptHeader("block chain outside the file");
  if (h.blocksInUse == 1 && h.firstBlock != h.lastBlock) corruptHeader("a chain of one block with two ends");
  // Whole records per block, as the division drops the remainder. The product below is taken in 64
  // bits so that it cannot wrap and let a bad count through.
  uint64_t capacity = (h.BlockSize() - kBlockHeaderSize) / h.recordSize;
  if (uint64_t(h.numRecords) > uint64_t(h.blocksInUse) * capacity) corruptHeader("record count larger than the blocks");
  return d;
}

// A missing and a wrong password raise different codes, so a caller can tell when to ask for one
// and when to report a mistake. Other results return normally.
void RequirePassword(const FileHeader& h, const std::string& password, const std::string& table) {
  switch (CheckPassword(h.Checksum(), password)) {
    case PasswordCheck::kMissing: throw EngineError(ErrorCode::kNoTableRights, table);
    case PasswordCheck::kWrong: throw EngineError(ErrorCode::kInvalidPassword, table);
    default: break;
  }
}

// Adds the contents of the .VAL file to desc, which stays as it is when the family has no such
// file. h must be the table's own header, since its fields are needed to decode the entries.
void ReadFamilyVal(Env* env, const std::string& dir, const FamilyFiles& fam, const FileHeader& h, TableDesc& desc,
                   int codePage) {
  // A .VAL holds at most 255 check entries and a few hundred links: far below this.
  constexpr uint64_t kMaxValBytes = 16 << 20;
  auto vit = fam.byExt.find("VAL");
  if (vit == fam.byExt.end()) return;
  auto vf = env->Open(JoinPath(dir, vit->second), OpenFlag::kRead);
  uint64_t size = vf->Size();
  // Tested before the buffer is allocated, so a damaged or foreign file cannot demand more than 16
  // MB of memory.
  if (size > kMaxValBytes) throw EngineError(ErrorCode::kFileCorrupt, fam.base, {}, vit->second);
  std::vector<uint8_t> bytes(size);
  // Shrinks the buffer to what was actually read, so the decoder never takes the zero filling for
  // file data.
  bytes.resize(vf->ReadAt(0, bytes));
  try {
    ReadValInto(ValFile::Decode(bytes, h.fields), desc, vit->second, codePage);
  } catch (const FormatError& e) {
    throw EngineError(ErrorCode::kFileCorrupt, fam.base, {}, vit->second).WithDetail(e.what());
  }
}

// Reads and decodes the header of a family file; the caller picks the error code, because the same
// damage is reported differently for a table and for an index.
FileHeader ReadHeader(File& f, FileKind kind, const std::string& kindName, const std::string& table,
                      ErrorCode code) {
  // Without a slash, find_last_of gives npos and adding 1 wraps to 0, which keeps the whole path
  // as the file name.
  std::string fileName = f.Path().substr(f.Path().find_last_of('/') + 1);
  // One read takes the whole header of nearly every file; a longer one is read again.
  constexpr uint64_t kFirstRead = 4096;
  const uint64_t size = f.Size();
  std::vector<uint8_t> all(size_t(std::min(size, kFirstRead)));
  all.resize(f.ReadAt(0, all));
  try {
    if (all.size() < FileHeader::kFixedSize) throw FormatError(kindName, all.size(), "file shorter than the fixed header");
    // The header's own length is the 16-bit word at offset 2. It is raised to the fixed size so
    // that a tiny value cannot cut off fields the decoder reads.
    const size_t want = std::max<size_t>(GetU16(all.data() + 2), FileHeader::kFixedSize);
    if (want <= all.size()) {
      // Only a full first read can have more behind it. A 6144-byte header in a 10000-byte file is
      // read again from offset 0; in a file shorter than 4096 bytes the decoder gets what there
      // is.
      all.resize(want);
    } else if (all.size() == kFirstRead) {
      all.resize(want);
      all.resize(f.ReadAt(0, all));
    }
    FileHeader h = FileHeader::Decode(all, kind, kindName);
    if (h.fileBlocks > 0) {
      // The last block needs only its block header to be present. With a 2048-byte header and
      // three 4096-byte blocks the minimum is 2048 + 2 * 4096 + kBlockHeaderSize.
      uint64_t minSize = uint64_t(h.headerSize) + uint64_t(h.fileBlocks - 1) * h.BlockSize() + kBlockHeaderSize;
      if (size < minSize) throw FormatError(kindName, size, "file shorter than its blocks");
    }
    return h;
  } catch (const FormatError& e) {
    throw EngineError(code, table, {}, fileName).WithDetail(e.what());
  }
}

}  // namespace engine
