#include "engine/table.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/blob_file.h"
#include "engine/engine_messages.h"
#include "engine/val_desc.h"
#include "engine/format/coding.h"
#include "engine/format/crypt.h"
#include "engine/format/sort_order.h"
#include "engine/table_internal.h"
#include "engine/write_path_internal.h"

namespace engine {

using namespace format;

namespace {

// An index header that claims more levels than this is taken as corrupt.
constexpr int kMaxTreeLevels = 16;

bool IsAlpha(FieldType t) { return t == FieldType::kAlpha; }

// Splits the cache evenly among the files, with at least 16 blocks for each: 1,048,576 bytes,
// blocks of 4096 and 4 files give 64.
size_t CacheBlocksFor(const OpenOptions& o, uint32_t blockSize, size_t files) {
  return std::max<size_t>(16, o.cacheBytes / blockSize / std::max<size_t>(files, 1));
}

// The leading parts of a key in an order the engine knows: those before the first
// Alpha field when the engine lacks the sort order's collation, else all.
size_t KnownOrderParts(const std::string& sortOrder, const std::vector<FieldType>& types) {
  if (PlacesAlphaKeys(sortOrder)) return types.size();
  for (size_t i = 0; i < types.size(); ++i)
    if (IsAlpha(types[i])) return i;
  return types.size();
}

// Lays the key parts end to end from offset 0, in the order of the zero-based numbers in fields0.
// The first `flagged` parts take the index's case and direction flags; later ones compare plainly
// and ascending. Ignoring case applies to alpha fields alone.
KeySpec MakeKeySpec(const RecordLayout& layout, const std::vector<int>& fields0, size_t flagged,
                    bool ci, bool desc) {
  KeySpec k;
  int off = 0;
  for (size_t i = 0; i < fields0.size(); ++i) {
    const FieldLayout& f = layout.fields[fields0[i]];
    bool inIndex = i < flagged;
    k.parts.push_back({off, f.bytes, inIndex && ci && IsAlpha(f.type), inIndex && desc});
    off += f.bytes;
  }
  k.length = off;
  return k;
}

// The BLOB store of a table whose BLOB file is missing: every value stored there is
// the missing-file error naming it, to read, to store and to free.
class MissingBlobStore : public BlobStore {
 public:
  explicit MissingBlobStore(const TableImpl& t) : t_(t) {}
  Bytes Read(const FieldLayout& f, const uint8_t*) override { throw Missing(f); }
  void Write(const FieldLayout& f, const Bytes&, uint8_t*) override { throw Missing(f); }
  void Free(const FieldLayout& f, const uint8_t*) override { throw Missing(f); }

 private:
  EngineError Missing(const FieldLayout& f) const {
    size_t i = 0;
    while (i + 1 < t_.layout_.fields.size() && t_.layout_.fields[i].offset != f.offset) ++i;
    return t_.MissingBlobFile(i);
  }
  const TableImpl& t_;
};

}  // namespace

int KeyFieldsInKnownOrder(const TableDesc& d) {
  std::vector<FieldType> types;
  for (int i = 0; i < d.keyFields && i < int(d.fields.size()); ++i) types.push_back(d.fields[size_t(i)].type);
  return int(KnownOrderParts(d.sortOrder, types));
}

// -----------------------------------------------------------------------------------
// TableImpl

TableImpl::TableImpl(Database* db, ShareMode mode, const OpenOptions& options)
    : db_(db), mode_(mode), options_(options) {}

TableImpl::~TableImpl() = default;

void TableImpl::Open(std::string_view name) {
  Env* env = db_->env();
  family_ = FindFamily(env, db_->Dir(), name);
  const std::string tableName = family_.base;
  if (family_.db.empty()) throw EngineError(ErrorCode::kNoSuchTable, std::string(name));
  OpenFlag flag = options_.readOnly ? OpenFlag::kRead : OpenFlag::kReadWrite;
  auto dbf = env->Open(JoinPath(db_->Dir(), family_.db), flag);
  FileHeader h = ReadHeader(*dbf, FileKind::kDb, "DB", tableName, ErrorCode::kHeaderCorrupt);
  desc_ = DescFromDbHeader(h, family_, options_.codePage);
  text_ = std::make_unique<TextCodec>(CharsetFor(options_.codePage ? options_.codePage : desc_.codePage, desc_.sortOrder));
  layout_ = RecordLayout(desc_.fields, text_.get());
  for (const FieldDesc& f : desc_.fields) hasBlobs_ = hasBlobs_ || IsBlob(f.type);
  RequirePassword(h, options_.password, tableName);
  // Keys holding an Alpha field are in the order's collation: without it, such a file
  // is unordered to us from that field on (found by bytes, never inserted into).
  auto ordered = [&](const RecordLayout& layout, size_t parts) {
    std::vector<FieldType> types;
    for (size_t i = 0; i < parts; ++i) types.push_back(layout.fields[i].type);
    return KnownOrderParts(desc_.sortOrder, types);
  };

  // Files: .DB, .PX, then each secondary index pair.
  struct Pending {
    std::string xExt, yExt;
  };
  std::vector<Pending> pending;
  for (const auto& [ext, file] : family_.byExt) {
    if (ext.size() == 3 && ext[0] == 'X' && ext[1] != 'G' && std::isxdigit(uint8_t(ext[1])) &&
        std::isxdigit(uint8_t(ext[2])))
      pending.push_back({ext, "Y" + ext.substr(1)});
    else if (ext.size() == 3 && ext[0] == 'X' && ext[1] == 'G')
      pending.push_back({ext, "YG" + ext.substr(2)});
  }
  size_t files = 1 + (h.keyFields > 0 ? 1 : 0) + 2 * pending.size();
  bool rebuildPx = false;
  dbFile_ = std::make_unique<PagedFile>(std::move(dbf), h, tableName, ErrorCode::kFileCorrupt,
                                        CacheBlocksFor(options_, h.BlockSize(), files));
  dbFile_->SetChecksum(h.Checksum());
  if (h.keyFields > 0) {
    std::vector<int> keyFields0;
    for (int i = 0; i < h.keyFields; ++i) keyFields0.push_back(i);
    primaryKey_ = MakeKeySpec(layout_, keyFields0, 0, false, false);
    auto it = family_.byExt.find("PX");
    if (it == family_.byExt.end()) {
      // A keyed table without its primary index (some tools leave it out): read it
      // in chain order, which is key order; a writable open builds the index anew.
      if (options_.readOnly) {
        heap_ = std::make_unique<HeapFile>(dbFile_.get());
        pending.clear();
        goto secondaries;
      }
      std::string pxName = family_.base + ".PX";
      FileHeader ph = NewPxHeader(desc_, dbFile_->header(), pxName);
      auto created = env->Open(JoinPath(db_->Dir(), pxName), OpenFlag::kCreate);
      created->WriteAt(0, ph.Encode());
      family_.byExt["PX"] = pxName;
      it = family_.byExt.find("PX");
      rebuildPx = true;
    }
    auto pxf = env->Open(JoinPath(db_->Dir(), it->second), flag);
    FileHeader ph = ReadHeader(*pxf, FileKind::kPx, "PX", tableName, ErrorCode::kIndexCorrupt);
    bool ok = ph.numFields == h.keyFields && ph.fileType == kFilePx && ph.indexLevels <= kMaxTreeLevels;
    for (int i = 0; ok && i < h.keyFields; ++i) ok = ph.fields[i] == h.fields[i];
    if (ok && ph.indexLevels > 0 && (ph.indexRoot == 0 || ph.indexRoot > ph.fileBlocks)) ok = false;
    if (ok && h.numRecords > 0 && ph.indexLevels == 0 && !rebuildPx) ok = false;
    if (!ok) throw EngineError(ErrorCode::kIndexCorrupt, tableName, {}, it->second).WithDetail("index does not fit its table");
    pxFile_ = std::make_unique<PagedFile>(std::move(pxf), ph, tableName, ErrorCode::kIndexCorrupt,
                                          CacheBlocksFor(options_, ph.BlockSize(), files));
    pxFile_->SetChecksum(ph.Checksum());  // index files are encrypted only by their own header
    primary_ = std::make_unique<KeyedFile>(dbFile_.get(), pxFile_.get(), primaryKey_,
                                           ordered(layout_, size_t(h.keyFields)));
    if (rebuildPx) primary_->RebuildIndex();
  } else {
    heap_ = std::make_unique<HeapFile>(dbFile_.get());
  }
secondaries:

  for (const Pending& p : pending) {
    auto yit = family_.byExt.find(p.yExt);
    const std::string& xName = family_.byExt[p.xExt];
    if (yit == family_.byExt.end()) continue;  // half an index: not an index
    auto xf = env->Open(JoinPath(db_->Dir(), xName), flag);
    FileHeader xh = ReadHeader(*xf, FileKind::kX, p.xExt, tableName, ErrorCode::kIndexCorrupt);
    auto yf = env->Open(JoinPath(db_->Dir(), yit->second), flag);
    FileHeader yh = ReadHeader(*yf, FileKind::kY, p.yExt, tableName, ErrorCode::kIndexCorrupt);
    auto bad = [&](const std::string& file) {
      throw EngineError(ErrorCode::kIndexCorrupt, tableName, {}, file).WithDetail("index does not fit its table");
    };
    auto s = std::make_unique<Secondary>();
    bool maintained = xh.fileType == kFileXnn || xh.fileType == kFileXgn;
    if (!maintained && xh.fileType != kFileXnnNonMaintained && xh.fileType != kFileXgnNonMaintained) bad(xName);
    int m = maintained ? xh.keyFields - h.keyFields : xh.keyFields - 2;
    if (m < 1 || xh.numFields != (maintained ? m + h.keyFields + 1 : m + 3)) bad(xName);
    s->desc.maintained = maintained;
    s->desc.caseInsensitive = xh.flags55 & kIndexCaseInsensitive;
    s->desc.descending = xh.flags55 & kIndexDescending;
    s->desc.unique = xh.flags55 & kIndexUnique;
    for (int i = 0; i < m; ++i) {
      int fn = i < int(xh.fieldNumbers.size()) ? (xh.fieldNumbers[i] & 0x7FFF) : (i == 0 ? xh.indexFieldNumber : 0);
      if (fn < 1 || fn > int(desc_.fields.size())) bad(xName);
      if (!(xh.fields[i] == h.fields[fn - 1])) bad(xName);
      s->desc.fields.push_back(fn);
    }
    s->desc.name = xh.fileType == kFileXnn || xh.fileType == kFileXnnNonMaintained
                       ? desc_.fields[s->desc.fields[0] - 1].name
                       : text_->Decode(xh.indexName);
    s->ext = {p.xExt, p.yExt};
    s->indexFields = m;
    if (yh.numFields != xh.keyFields || yh.indexLevels > kMaxTreeLevels) bad(yit->second);
    for (int i = 0; i < xh.keyFields; ++i)
      if (!(yh.fields[i] == xh.fields[i])) bad(yit->second);
    if (maintained) {
      for (int i = 0; i < m; ++i) s->sourceFields.push_back(s->desc.fields[i] - 1);
      for (int k = 0; k < h.keyFields; ++k) {
        if (!(xh.fields[m + k] == h.fields[k])) bad(xName);
        s->sourceFields.push_back(k);
      }
      // The last field holds the entry's block hint, a Short.
      if (FieldType(xh.fields.back().type) != FieldType::kShort || xh.fields.back().size != 2) bad(xName);
      std::vector<FieldDesc> xfields;
      for (size_t i = 0; i < xh.fields.size(); ++i)
        xfields.push_back({"", FieldType(xh.fields[i].type), xh.fields[i].size});
      s->xLayout = RecordLayout(xfields);
      std::vector<int> all;
      for (int i = 0; i < xh.keyFields; ++i) all.push_back(i);
      s->x = std::make_unique<PagedFile>(std::move(xf), xh, tableName, ErrorCode::kIndexCorrupt,
                                         CacheBlocksFor(options_, xh.BlockSize(), files));
      s->y = std::make_unique<PagedFile>(std::move(yf), yh, tableName, ErrorCode::kIndexCorrupt,
                                         CacheBlocksFor(options_, yh.BlockSize(), files));
      s->x->SetChecksum(xh.Checksum());
      s->y->SetChecksum(yh.Checksum());
      s->file = std::make_unique<KeyedFile>(s->x.get(), s->y.get(),
                                            MakeKeySpec(s->xLayout, all, size_t(m), s->desc.caseInsensitive,
                                                        s->desc.descending),
                                            ordered(s->xLayout, size_t(xh.keyFields)));
    }
    desc_.indexes.push_back(s->desc);
    hasUnique_ = hasUnique_ || s->desc.unique;
    secondaries_.push_back(std::move(s));
  }
  // Validity checks and links.
  ReadFamilyVal(env, db_->Dir(), family_, h, desc_, options_.codePage);
  // The BLOB file. A writable table that lacks one gets an empty one, unless its
  // records point into the missing one: a new file would hide that they do.
  if (hasBlobs_) {
    auto mit = family_.byExt.find("MB");
    if (mit != family_.byExt.end()) {
      auto blob = BlobFile::Open(env->Open(JoinPath(db_->Dir(), mit->second), flag), h.Checksum());
      blobFile_ = std::make_unique<BlobFileStore>(std::move(blob));
    } else if (options_.readOnly || AnyStoredBlob()) {
      missingBlobs_ = std::make_unique<MissingBlobStore>(*this);
    } else {
      std::string mbName = family_.base + ".MB";
      auto blob = BlobFile::Create(env->Open(JoinPath(db_->Dir(), mbName), OpenFlag::kCreate), h.Checksum());
      blobFile_ = std::make_unique<BlobFileStore>(std::move(blob));
      family_.byExt["MB"] = mbName;
    }
    blobs_ = blobFile_ ? static_cast<BlobStore*>(blobFile_.get()) : missingBlobs_.get();
  }
  ShareCache();
  WatchWrites();
}

void TableImpl::WatchWrites() {
  auto inWrite = [journal = db_->journal()] { return journal->InTransaction(); };
  dbFile_->SetWriteCheck(inWrite);
  if (pxFile_) pxFile_->SetWriteCheck(inWrite);
  for (auto& s : secondaries_) {
    if (s->x) s->x->SetWriteCheck(inWrite);
    if (s->y) s->y->SetWriteCheck(inWrite);
  }
}

void TableImpl::ShareCache() {
  cache_.maxBytes = options_.cacheBytes;
  cache_.yields = dbFile_.get();
  dbFile_->SetBudget(&cache_);
  if (pxFile_) pxFile_->SetBudget(&cache_);
  for (auto& s : secondaries_) {
    if (s->x) s->x->SetBudget(&cache_);
    if (s->y) s->y->SetBudget(&cache_);
  }
}

// Returns null for an unknown name. The pointer belongs to secondaries_.
Secondary* TableImpl::FindIndex(std::string_view name) {
  for (auto& s : secondaries_)
    if (SameName(s->desc.name, name)) return s.get();
  return nullptr;
}

void TableImpl::CheckWritable() {
  if (options_.readOnly) throw EngineError(ErrorCode::kFileLocked, desc_.name, {}, family_.db);
  if (!chainChecked_) CheckChain();
}

void TableImpl::RefuseUnmaintained(const uint8_t* old, const uint8_t* now) const {
  for (auto& s : secondaries_) {
    if (s->desc.maintained) continue;
    bool kept = old && now;
    for (size_t i = 0; kept && i < s->desc.fields.size(); ++i) {
      const FieldLayout& f = layout_.fields[size_t(s->desc.fields[i] - 1)];
      kept = std::memcmp(old + f.offset, now + f.offset, size_t(f.bytes)) == 0;
    }
    if (!kept) throw EngineError(ErrorCode::kNotSupported, desc_.name).WithDetail(messages::IndexContext(s->desc.name));
  }
}

void TableImpl::RefusePlacing(const KeyedFile& file, const std::string& index) const {
  if (file.ordered()) return;
  throw EngineError(ErrorCode::kNotSupported, desc_.name)
      .WithDetail(messages::SortOrderDetail(desc_.sortOrder, index));
}

void TableImpl::CheckChain() {
  const FileHeader& h = dbFile_->header();
  const int recordSize = h.recordSize;
  const int capacity = int((h.BlockSize() - kBlockHeaderSize) / uint32_t(recordSize));
  uint32_t blocks = 0;
  uint64_t records = 0;
  uint16_t last = 0;
  for (uint16_t b = h.firstBlock; b != 0;) {
    if (++blocks > h.blocksInUse) dbFile_->Corrupt(messages::ChainLongerDetail(h.blocksInUse));
    PagedFile::Ref r = dbFile_->Get(b);
    BlockHeader bh = BlockHeader::Decode(r.data());
    int n = bh.Records(recordSize);
    if (n < 0 || n > capacity) dbFile_->Corrupt("block " + std::to_string(b) + " has a bad record count");
    records += uint64_t(n);
    last = b;
    b = bh.next;
  }
  if (blocks != h.blocksInUse || last != h.lastBlock)
    dbFile_->Corrupt(messages::ChainBlocksDetail(blocks, last, h.blocksInUse, h.lastBlock));
  if (records != h.numRecords) dbFile_->Corrupt(messages::ChainRecordsDetail(records, h.numRecords));
  chainChecked_ = true;
}

// With withBlobs false the BLOB fields stay zero and nothing is stored, which gives bytes good
// enough for key checks. The full encoding stores the BLOB values, so it should run once, after
// those checks.
std::vector<uint8_t> TableImpl::EncodeRecord(const Record& r, bool withBlobs) {
  if (r.size() != desc_.fields.size()) throw EngineError(ErrorCode::kInvalidParam, desc_.name);
  std::vector<uint8_t> out(layout_.recordSize, 0);
  for (size_t i = 0; i < r.size(); ++i) {
    const FieldLayout& f = layout_.fields[i];
    if (IsBlob(f.type) && !withBlobs) continue;
    EncodeValue(f, r[i], out.data() + f.offset, desc_.name, desc_.fields[i].name, blobs_);
  }
  return out;
}

void TableImpl::DecodeInto(const uint8_t* bytes, Record& out) { DecodeRecordInto(layout_, bytes, blobs_, out); }

// Builds a new record, unlike DecodeInto, which fills one the cursor keeps.
Record TableImpl::DecodeRecord(const uint8_t* bytes) {
  Record r;
  r.reserve(layout_.fields.size());
  for (const FieldLayout& f : layout_.fields) r.push_back(DecodeValue(f, bytes + f.offset, blobs_));
  return r;
}

// Takes the first one or more key fields and gives a record-sized buffer with them in place and
// zeros behind. nparts tells Seek how many parts to compare.
std::vector<uint8_t> TableImpl::EncodeKey(const std::vector<Value>& key, size_t* nparts) {
  if (key.empty() || key.size() > size_t(desc_.keyFields)) throw EngineError(ErrorCode::kInvalidParam, desc_.name);
  std::vector<uint8_t> out(layout_.recordSize, 0);
  for (size_t i = 0; i < key.size(); ++i) {
    const FieldLayout& f = layout_.fields[i];
    EncodeValue(f, key[i], out.data() + f.offset, desc_.name, desc_.fields[i].name, nullptr);
  }
  *nparts = key.size();
  return out;
}

std::vector<uint8_t> TableImpl::XRecord(const Secondary& s, const uint8_t* record, uint16_t block) {
  std::vector<uint8_t> x(s.xLayout.recordSize, 0);
  size_t off = 0;
  for (size_t i = 0; i < s.sourceFields.size(); ++i) {
    const FieldLayout& f = layout_.fields[s.sourceFields[i]];
    std::memcpy(x.data() + off, record + f.offset, f.bytes);
    // A case-insensitive index holds its Alpha values upper-cased, as the engine writes them.
    if (s.desc.caseInsensitive && int(i) < s.indexFields && IsAlpha(f.type))
      for (int j = 0; j < f.bytes; ++j) x[off + j] = CaseInsensitiveKeyByte(x[off + j]);
    off += f.bytes;
  }
  PutMbe16(x.data() + off, int16_t(block));
  return x;
}

void TableImpl::CheckUnique(const uint8_t* record, const uint8_t* self) {
  for (auto& s : secondaries_) {
    if (!s->desc.unique || !s->file) continue;
    std::vector<uint8_t> x = XRecord(*s, record, 0);
    bool exact = false;
    KeyedFile::Pos p = s->file->Seek(x.data(), size_t(s->indexFields), &exact);
    if (!exact) continue;
    if (self) {
      // The record's own entry does not count.
      std::vector<uint8_t> own = XRecord(*s, self, 0);
      std::vector<uint8_t> found(s->xLayout.recordSize);
      s->file->Read(p, found.data());
      if (s->file->key().Compare(found.data(), own.data()) == 0) {
        p = s->file->Next(p);
        if (p.block == 0) continue;
        s->file->Read(p, found.data());
        if (s->file->key().Compare(found.data(), x.data(), size_t(s->indexFields)) != 0) continue;
      }
    }
    throw EngineError(ErrorCode::kKeyViol, desc_.name).WithDetail(messages::IndexContext(s->desc.name));
  }
}

// Run for records that the primary insert has moved to another block. The key of an entry does not
// contain the hint, so Replace finds the old entry and gives it the new block.
void TableImpl::UpdateHints(const uint8_t* record, uint16_t block) {
  for (auto& s : secondaries_) {
    std::vector<uint8_t> x = XRecord(*s, record, block);
    s->file->Replace(x.data());
  }
}

// The record goes in first because the index entries need its block. The caller must have checked
// unique indexes already; a duplicate primary key is still caught here.
void TableImpl::InsertBytes(std::vector<uint8_t>& rec) {
  uint16_t block;
  if (primary_) {
    // Moved records have their hints mended during the insert, before the new record gets its own
    // entries.
    block = primary_->Insert(rec.data(), [this](const uint8_t* r, uint16_t b) { UpdateHints(r, b); });
    if (block == 0) throw EngineError(ErrorCode::kKeyViol, desc_.name);
  } else {
    block = heap_->Append(rec.data()).block;
  }
  for (auto& s : secondaries_) {
    std::vector<uint8_t> x = XRecord(*s, rec.data(), block);
    // An entry contains the primary key, which was new a moment ago; finding it here means the
    // index does not match its table.
    if (s->file->Insert(x.data(), nullptr) == 0) s->x->Corrupt("index entry exists twice");
  }
  // Tells open cursors that their position and block counts may be out of date.
  ++version_;
}

void TableImpl::RequireIndexEntries(const uint8_t* rec, const std::vector<bool>& which) {
  for (size_t i = 0; i < secondaries_.size(); ++i) {
    Secondary& s = *secondaries_[i];
    if (!s.file || (!which.empty() && !which[i])) continue;
    if (!s.file->Holds(XRecord(s, rec, 0).data())) s.x->Corrupt(messages::IndexEntryMissingDetail(s.desc.name));
  }
}

void TableImpl::RemoveBytes(const uint8_t* rec) {
  for (auto& s : secondaries_) {
    std::vector<uint8_t> x = XRecord(*s, rec, 0);
    if (!s->file->Remove(x.data())) s->x->Corrupt(messages::IndexEntryMissingDetail(s->desc.name));
  }
  ++version_;
}

// Needs a primary index. Returns 0 when no record has this key.
uint16_t TableImpl::BlockOf(const uint8_t* record) {
  bool exact = false;
  KeyedFile::Pos p = primary_->Seek(record, primary_->key().parts.size(), &exact);
  return exact ? p.block : 0;
}

Value TableImpl::DecodeValueAt(const uint8_t* record, size_t field) {
  const FieldLayout& f = layout_.fields[field];
  return DecodeValue(f, record + f.offset, blobs_);
}

std::vector<size_t> TableImpl::StoredBlobs(const uint8_t* record) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const FieldLayout& f = layout_.fields[i];
    if (IsBlob(f.type) && GetU32(record + f.offset + f.bytes - 10) != 0) out.push_back(i);
  }
  return out;
}

bool TableImpl::AnyStoredBlob() {
  std::vector<uint8_t> rec(layout_.recordSize);
  const uint32_t records = dbFile_->header().numRecords;
  auto walk = [&](auto& file) {
    uint32_t n = 0;
    for (auto p = file.First(); p.block != 0; p = file.Next(p)) {
      if (++n > records) return true;
      file.Read(p, rec.data());
      if (!StoredBlobs(rec.data()).empty()) return true;
    }
    return false;
  };
  return primary_ ? walk(*primary_) : walk(*heap_);
}

EngineError TableImpl::MissingBlobFile(size_t field) const {
  const std::string file = family_.base + ".MB";
  return EngineError(ErrorCode::kNoSuchFile, desc_.name, desc_.fields[field].name, file)
      .WithDetail(messages::MissingBlobFileDetail(file));
}

void TableImpl::CheckBlobsReachable(const uint8_t* old) const {
  if (!missingBlobs_) return;
  std::vector<size_t> stored = StoredBlobs(old);
  if (!stored.empty()) throw MissingBlobFile(stored.front());
}

// now is the record that replaces the old one, or null when it is deleted.
void TableImpl::FreeBlobs(const uint8_t* old, const uint8_t* now) {
  if (!blobs_) return;
  for (const FieldLayout& f : layout_.fields) {
    if (!IsBlob(f.type)) continue;
    // The last 10 bytes of a BLOB field refer to the stored data; a zero in the first four means
    // there is nothing to free.
    const uint8_t* od = old + f.offset + f.bytes - 10;
    if (GetU32(od) == 0) continue;
    // The new record still uses the same stored data, so freeing it would leave a dangling
    // reference.
    if (now && std::memcmp(od, now + f.offset + f.bytes - 10, 10) == 0) continue;
    blobs_->Free(f, old + f.offset);
  }
}

void TableImpl::BuildIndex(Secondary& s) {
  RefusePlacing(*s.file, s.desc.name);
  std::vector<uint8_t> rec(layout_.recordSize);
  KeyedFile::Pos p = primary_->First();
  for (uint32_t n = 0; p.block != 0; ++n) {
    if (n > dbFile_->header().numRecords) dbFile_->Corrupt("more records in the chain than in the header");
    primary_->Read(p, rec.data());
    std::vector<uint8_t> x = XRecord(s, rec.data(), p.block);
    if (s.desc.unique) {
      bool exact = false;
      s.file->Seek(x.data(), size_t(s.indexFields), &exact);
      if (exact) throw EngineError(ErrorCode::kKeyViol, desc_.name).WithDetail(messages::IndexContext(s.desc.name));
    }
    if (s.file->Insert(x.data(), nullptr) == 0) dbFile_->Corrupt("duplicate primary key");
    p = primary_->Next(p);
  }
}

void TableImpl::Flush() {
  if (options_.readOnly) return;
  if (blobFile_) blobFile_->file().Flush();
  for (PagedFile* f : PagedFiles()) f->Flush();
}

std::vector<PagedFile*> TableImpl::PagedFiles() {
  std::vector<PagedFile*> out{dbFile_.get()};
  if (pxFile_) out.push_back(pxFile_.get());
  for (auto& s : secondaries_) {
    if (!s->x) continue;
    out.push_back(s->x.get());
    out.push_back(s->y.get());
  }
  return out;
}

void TableImpl::HoldBatch(bool holding) {
  size_t budget = holding ? std::max(options_.cacheBytes, options_.batchCacheBytes) : options_.cacheBytes;
  if (budget == cache_.maxBytes) return;
  cache_.maxBytes = budget;
  if (holding) return;
  // The data blocks go first, as when an index needs room.
  for (PagedFile* f : PagedFiles()) f->TrimClean();
}

void TableImpl::SetTakesChanges(bool takes) {
  takes = takes && !options_.readOnly;
  for (PagedFile* f : PagedFiles()) f->SetTakesChanges(takes);
}

// -----------------------------------------------------------------------------------
// Cursor

class CursorImpl {
 public:
  // bytes_ has the size of the walked file's records: an index entry for an index cursor,
  // otherwise a table record. The other two buffers serve index cursors alone.
  CursorImpl(Table* owner, TableImpl* t, Secondary* index) : owner_(owner), t_(t), index_(index) {
    bytes_.resize(file() ? file()->recordSize() : t->layout_.recordSize);
    if (index_) {
      tableBytes_.resize(t->layout_.recordSize);
      spare_.resize(t->layout_.recordSize);
    }
  }

  // Null when the table is walked in chain order, which is what the heap_ branches below are for.
  KeyedFile* file() const {
    if (index_) return index_->file.get();
    return t_->primary_.get();
  }
  // The file whose blocks the cursor walks.
  PagedFile* walked() const { return file() ? file()->data() : t_->dbFile_.get(); }
  // The table record at the cursor (for an index cursor, the one behind its entry).
  const uint8_t* record() const { return index_ ? tableBytes_.data() : bytes_.data(); }
  // A copy, so the caller keeps the old record while the cursor moves on.
  std::vector<uint8_t> RecordBytes() const { return {record(), record() + t_->layout_.recordSize}; }

  void Load() {
    if (version_ != t_->version_) counting_ = false;  // changed: the count from the first record is off
    version_ = t_->version_;
    valid_ = pos_.block != 0;
    if (!valid_) return;
    if (KeyedFile* f = file()) blockRecords_ = f->Read(pos_, bytes_.data());
    else blockRecords_ = t_->heap_->Read(pos_, bytes_.data());
    Loaded();
  }

  // The entry just read into bytes_: its table record, and the values when they must
  // be read now.
  void Loaded() {
    if (index_) FindRecord();
    decoded_ = false;
    ++row_;
    // BLOB values come from the BLOB file: read them inside this step's read.
    if (t_->blobs_) Decode();
  }

  // The table record behind an index entry, found by its primary key: first in the
  // data block the entry names (its hint), else through the primary index.
  void FindRecord() {
    if (!FindRecord(bytes_.data(), tableBytes_.data(), false)) index_->x->Corrupt("index entry without its record");
  }
  // The same into rec for the entry `entry`; cachedOnly: looks only in the hinted block
  // if that is cached (false otherwise, the files untouched).
  bool FindRecord(const uint8_t* entry, uint8_t* rec, bool cachedOnly) {
    // Puts the primary key fields of the entry at their places in rec, which makes rec a search
    // key for the table. The indexed fields are passed over.
    size_t off = 0;
    for (size_t i = 0; i < index_->sourceFields.size(); ++i) {
      const FieldLayout& f = index_->xLayout.fields[i];
      if (int(i) >= index_->indexFields)
        std::memcpy(rec + t_->layout_.fields[index_->sourceFields[i]].offset, entry + off, f.bytes);
      off += f.bytes;
    }
    uint16_t hint = uint16_t(GetMbe16(entry + index_->xLayout.fields.back().offset));
    // rec is both the key looked for and the place the found record is written to.
    if (t_->primary_->ReadFromBlock(hint, rec, rec, cachedOnly)) return true;
    if (cachedOnly) return false;
    // The hinted block did not hold the record, so the primary index decides; a miss here means
    // the entry has no record.
    bool exact = false;
    KeyedFile::Pos p = t_->primary_->Seek(rec, t_->primary_->key().parts.size(), &exact);
    if (!exact) return false;
    t_->primary_->Read(p, rec);
    return true;
  }

  void Decode() {
    if (decoded_) return;
    unreadable_.clear();
    if (t_->missingBlobs_) unreadable_ = t_->StoredBlobs(record());
    if (unreadable_.empty()) {
      t_->DecodeInto(record(), current_);
    } else {
      // The values the missing BLOB file holds stay out of current_; asking for one
      // of them, or for the whole record, is the missing-file error.
      current_.resize(t_->layout_.fields.size());
      for (size_t i = 0; i < current_.size(); ++i) {
        if (std::find(unreadable_.begin(), unreadable_.end(), i) != unreadable_.end()) current_[i].SetBlank();
        else current_[i] = t_->DecodeValueAt(record(), i);
      }
    }
    decoded_ = true;
  }
  // One field of the record at the cursor. Without BLOB values (read with the step)
  // only the fields asked for are decoded, each once per record.
  const Value& FieldValue(size_t field) {
    if (decoded_ || t_->blobs_) {
      Decode();
      CheckReadable(field);
      return current_[field];
    }
    const size_t n = t_->layout_.fields.size();
    if (current_.size() != n) current_.resize(n);
    if (fieldRow_.size() != n) fieldRow_.assign(n, 0);
    if (fieldRow_[field] != row_) {
      DecodeFieldInto(t_->layout_.fields[field], record(), nullptr, current_[field]);
      fieldRow_[field] = row_;
    }
    return current_[field];
  }
  void CheckReadable(size_t field) const {
    if (std::find(unreadable_.begin(), unreadable_.end(), field) != unreadable_.end())
      throw t_->MissingBlobFile(field);
  }

  // After a change of the table, find the current entry again by its key.
  void Revalidate() {
    // A cursor at the end stays there, even if records have been added since.
    if (version_ == t_->version_ || !valid_) return;
    if (KeyedFile* f = file()) {
      bool exact;
      // bytes_ still holds the entry from before the change, and its full key is the search key.
      pos_ = f->Seek(bytes_.data(), f->key().parts.size(), &exact);
    } else if (pos_.block != 0) {
      // Entry order: stay at the same place, or move on if it is gone.
      PagedFile::Ref r = t_->dbFile_->Get(pos_.block);
      int n = BlockHeader::Decode(r.data()).Records(t_->layout_.recordSize);
      // If the cursor stood on slot 5 and the block now holds slots 0 to 4, it goes on from slot 4
      // to what follows.
      if (pos_.slot >= n) pos_ = t_->heap_->Next({pos_.block, n - 1});
    }
    Load();
  }

  void SeekFirst() {
    steps_ = 0;
    pos_ = file() ? file()->First() : t_->heap_->First();
    Load();
    counting_ = true;
    seen_ = valid_ ? 1 : 0;
    if (!valid_) CheckSeen();
  }

  // A scan from the first record that reached the end without a change of the table
  // met every record the header counts: a chain that ends early or a count that
  // disagrees is the corrupt-table error, not a short result.
  void CheckSeen() const {
    if (!counting_) return;
    const PagedFile* f = walked();
    if (seen_ != f->header().numRecords) f->Corrupt(messages::ChainRecordsDetail(seen_, f->header().numRecords));
  }

  void Next() {
    Revalidate();
    if (!valid_) return;
    if (pos_.slot + 1 < blockRecords_) {
      // The next record of the same block, whose record count is known since the table
      // has not changed (version_): one copy out of the cached block.
      ++pos_.slot;
      PagedFile::Ref r = walked()->Get(pos_.block);
      std::memcpy(bytes_.data(), r.data() + kBlockHeaderSize + size_t(pos_.slot) * bytes_.size(), bytes_.size());
      r = PagedFile::Ref();
      Loaded();
      ++seen_;
      return;
    }
    KeyedFile::Pos before = pos_;
    pos_ = file() ? file()->Next(pos_) : t_->heap_->Next(pos_);
    if (pos_.block != before.block || pos_.slot <= before.slot) {
      // A scan that enters more blocks than the file has follows a looping chain.
      PagedFile* f = walked();
      if (++steps_ > uint32_t(f->header().fileBlocks) + 1) f->Corrupt("block chain loops");
    }
    Load();
    if (valid_) ++seen_;
    else CheckSeen();
  }

  // Next() within the current block when everything it needs is in the cache and
  // the table is unchanged; false (nothing moved) when the step needs more: the end of
  // the block, a block to read, a change to find the place after, BLOB values to read.
  bool NextCached() {
    if (!valid_ || version_ != t_->version_ || pos_.slot + 1 >= blockRecords_ || t_->blobs_) return false;
    if (!TableRead::Unneeded(*owner_)) return false;
    PagedFile::Ref r = walked()->Cached(pos_.block);
    if (!r) return false;
    const uint8_t* entry = r.data() + kBlockHeaderSize + size_t(pos_.slot + 1) * bytes_.size();
    if (index_) {
      if (!FindRecord(entry, spare_.data(), true)) return false;
      tableBytes_.swap(spare_);
    }
    std::memcpy(bytes_.data(), entry, bytes_.size());
    ++pos_.slot;
    ++seen_;
    decoded_ = false;
    ++row_;
    return true;
  }

  // The key's fields laid out as the walked file's entries hold them.
  std::vector<uint8_t> EncodeKey(const std::vector<Value>& key) const {
    KeyedFile* f = file();
    const bool byScan = !f && !index_ && t_->desc_.keyFields > 0;  // keyed, read without its .PX
    if (!f && !byScan) throw EngineError(ErrorCode::kNoSuchIndex, t_->desc_.name);
    size_t maxParts = index_ ? index_->sourceFields.size() : size_t(t_->desc_.keyFields);
    if (key.empty() || key.size() > maxParts) throw EngineError(ErrorCode::kInvalidParam, t_->desc_.name);
    std::vector<uint8_t> probe(f ? f->recordSize() : t_->layout_.recordSize, 0);
    size_t off = 0;
    for (size_t i = 0; i < key.size(); ++i) {
      int src = index_ ? index_->sourceFields[i] : int(i);
      const FieldLayout& tf = t_->layout_.fields[src];
      FieldLayout at = tf;
      at.offset = int(off);
      EncodeValue(at, key[i], probe.data() + off, t_->desc_.name, t_->desc_.fields[src].name, nullptr);
      off += tf.bytes;
    }
    return probe;
  }

  bool Seek(const std::vector<Value>& key) {
    std::vector<uint8_t> probe = EncodeKey(key);
    KeyedFile* f = file();
    bool exact = false;
    pos_ = f ? f->Seek(probe.data(), key.size(), &exact) : ScanTo(probe.data(), key.size(), &exact);
    Load();
    counting_ = false;
    return exact;
  }

  int Compare(const uint8_t* probe, size_t parts) const {
    const KeySpec& key = file() ? file()->key() : t_->primaryKey_;
    return key.Compare(bytes_.data(), probe, parts);
  }

  // The first record in chain order whose key >= key (first nparts parts): the chain of
  // a keyed table is in key order.
  KeyedFile::Pos ScanTo(const uint8_t* key, size_t nparts, bool* exact) {
    const PagedFile* f = walked();
    uint32_t blocks = 0;
    for (KeyedFile::Pos p = t_->heap_->First(); p.block != 0;) {
      t_->heap_->Read(p, bytes_.data());
      int c = t_->primaryKey_.Compare(bytes_.data(), key, nparts);
      if (c >= 0) {
        *exact = c == 0;
        return p;
      }
      KeyedFile::Pos next = t_->heap_->Next(p);
      if (next.block != p.block && ++blocks > uint32_t(f->header().fileBlocks) + 1) f->Corrupt("block chain loops");
      p = next;
    }
    *exact = false;
    return {};
  }

  Table* owner_;  // whose reads bracket the steps
  TableImpl* t_;
  Secondary* index_;
  KeyedFile::Pos pos_;
  // The entry at pos_ as read from the walked file; for an index cursor also the table
  // record behind it.
  std::vector<uint8_t> bytes_, tableBytes_;
  std::vector<uint8_t> spare_;  // the next table record while NextCached() finds it
  Record current_;  // decoded from record() when asked for (decoded_)
  std::vector<size_t> unreadable_;  // fields of current_ stored in a missing BLOB file
  uint64_t version_ = 0;
  int blockRecords_ = 0;  // records in pos_'s block as of version_
  bool valid_ = false;
  bool decoded_ = false;
  uint64_t row_ = 1;                // counts the records the cursor was on
  std::vector<uint64_t> fieldRow_;  // per field: the row_ its value in current_ is of
  uint32_t steps_ = 0;
  // Records met since SeekFirst, while counting_ (no seek, no change of the table).
  uint64_t seen_ = 0;
  bool counting_ = false;
};

Cursor::Cursor(std::unique_ptr<CursorImpl> impl) : impl_(std::move(impl)) {}
Cursor::~Cursor() = default;
bool Cursor::Valid() const {
  impl_->Revalidate();
  return impl_->valid_;
}
void Cursor::Next() {
  if (impl_->NextCached()) return;
  TableRead read(*impl_->owner_);  // no half-written change of another process is read
  impl_->Next();
}
const Record& Cursor::Current() const {
  impl_->Revalidate();
  if (!impl_->valid_) throw EngineError(ErrorCode::kInvalidParam, impl_->t_->desc_.name);
  impl_->Decode();
  if (!impl_->unreadable_.empty()) throw impl_->t_->MissingBlobFile(impl_->unreadable_.front());
  return impl_->current_;
}
const Value& Cursor::Field(size_t field) const {
  impl_->Revalidate();
  if (!impl_->valid_ || field >= impl_->t_->desc_.fields.size())
    throw EngineError(ErrorCode::kInvalidParam, impl_->t_->desc_.name);
  return impl_->FieldValue(field);
}
bool Cursor::Complete() const {
  impl_->Revalidate();
  if (!impl_->valid_) throw EngineError(ErrorCode::kInvalidParam, impl_->t_->desc_.name);
  impl_->Decode();
  return impl_->unreadable_.empty();
}
bool Cursor::Seek(const std::vector<Value>& key) {
  TableRead read(*impl_->owner_);
  return impl_->Seek(key);
}
void Cursor::SeekFirst() {
  TableRead read(*impl_->owner_);
  impl_->SeekFirst();
}
Cursor::Probe Cursor::Encode(const std::vector<Value>& key) const {
  return {impl_->EncodeKey(key), key.size()};
}
int Cursor::Compare(const Probe& key) const {
  impl_->Revalidate();
  if (!impl_->valid_ || key.parts == 0) throw EngineError(ErrorCode::kInvalidParam, impl_->t_->desc_.name);
  return impl_->Compare(key.bytes.data(), key.parts);
}

// -----------------------------------------------------------------------------------
// Table

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}

Table::~Table() {
  try {
    impl_->Flush();
  } catch (...) {
    // A destructor cannot report; Flush() is the call that does.
  }
  TableWrite::Detach(*this);
}

const TableDesc& Table::Descriptor() const { return impl_->desc_; }
const std::string& Table::FileName() const { return impl_->family_.db; }
uint32_t Table::RecordCount() const {
  // Another writer may have changed the count since this object last looked; the
  // refresh only updates caches, so the table stays logically unchanged.
  Table& self = const_cast<Table&>(*this);
  // The bracket ends with this statement; opening it is enough to bring the header up to date.
  if (!TableRead::Unneeded(self)) TableRead read(self);
  return impl_->dbFile_->header().numRecords;
}
ShareMode Table::Mode() const { return impl_->mode_; }
// The last number given out, so the next blank field receives one more.
uint32_t Table::AutoincValue() const { return impl_->dbFile_->header().autoInc; }
void Table::Flush() { impl_->Flush(); }

// An empty name walks the primary key order, or the chain when there is no primary index. The
// cursor holds a pointer to this table and must not outlive it.
std::unique_ptr<Cursor> Table::Scan(std::string_view index) {
  TableRead read(*this);
  Secondary* s = nullptr;
  if (!index.empty()) {
    s = impl_->FindIndex(index);
    if (!s) throw EngineError(ErrorCode::kNoSuchIndex, impl_->desc_.name).WithDetail(messages::IndexContext(std::string(index)));
    if (!s->desc.maintained) throw EngineError(ErrorCode::kNotSupported, impl_->desc_.name).WithDetail(messages::IndexContext(s->desc.name));
  }
  auto c = std::unique_ptr<Cursor>(new Cursor(std::make_unique<CursorImpl>(this, impl_.get(), s)));
  // Goes past Cursor::SeekFirst, which would open a second read bracket.
  c->impl_->SeekFirst();  // inside this read already
  return c;
}

// Needs a value for each key field; a leading part of the key is not enough here.
std::optional<Record> Table::Find(const std::vector<Value>& key) {
  TableRead read(*this);
  TableImpl& t = *impl_;
  if (t.desc_.keyFields == 0) throw EngineError(ErrorCode::kNoSuchIndex, t.desc_.name);
  if (key.size() != size_t(t.desc_.keyFields)) throw EngineError(ErrorCode::kInvalidParam, t.desc_.name);
  // The key values are compared with the first values of each record, as key fields lead the
  // record.
  if (!t.primary_) {
    // Read-only table whose primary index is missing: look along the chain.
    for (auto c = Scan(); c->Valid(); c->Next())
      if (std::equal(key.begin(), key.end(), c->Current().begin())) return c->Current();
    return std::nullopt;
  }
  size_t n;
  std::vector<uint8_t> probe = t.EncodeKey(key, &n);
  bool exact = false;
  KeyedFile::Pos p = t.primary_->Seek(probe.data(), n, &exact);
  if (!exact) return std::nullopt;
  std::vector<uint8_t> rec(t.layout_.recordSize);
  t.primary_->Read(p, rec.data());
  return t.DecodeRecord(rec.data());
}

namespace {

}  // namespace

void TableImpl::FillAutoinc(Record& r) {
  auto& h = dbFile_->header();
  for (size_t i = 0; i < desc_.fields.size(); ++i) {
    if (desc_.fields[i].type != FieldType::kAutoinc) continue;
    if (r[i].IsBlank()) {
      r[i] = Value(int32_t(h.autoInc + 1));
      h.autoInc += 1;
    } else if (r[i].Is<int32_t>() && r[i].AsInt() > 0 && uint32_t(r[i].AsInt()) > h.autoInc) {
      h.autoInc = uint32_t(r[i].AsInt());
    }
    dbFile_->MarkHeaderDirty();
  }
}

void TableImpl::CheckInsertable(const Record& record) {
  CheckWritable();
  if (primary_) RefusePlacing(*primary_, messages::kPrimaryIndex);
  for (auto& s : secondaries_)
    if (s->file) RefusePlacing(*s->file, s->desc.name);
  RefuseUnmaintained(nullptr, nullptr);
  if (record.size() != desc_.fields.size()) throw EngineError(ErrorCode::kInvalidParam, desc_.name);
}

void Table::Insert(const Record& record) {
  TableWrite write(*this);
  TableImpl& t = *impl_;
  t.CheckInsertable(record);
  Record r = record;
  write.CheckInsert(r);
  uint32_t savedAutoinc = t.dbFile_->header().autoInc;
  t.FillAutoinc(r);
  try {
    std::vector<uint8_t> bytes = t.EncodeRecord(r, !t.hasBlobs_);
    if (t.hasBlobs_ || t.hasUnique_) {
      // Keys are checked before BLOB values are stored or unique entries change; the
      // primary insert refuses a duplicate key by itself otherwise.
      if (t.primary_) {
        bool exact = false;
        t.primary_->Seek(bytes.data(), t.primary_->key().parts.size(), &exact);
        if (exact) throw EngineError(ErrorCode::kKeyViol, t.desc_.name);
      }
      t.CheckUnique(bytes.data(), nullptr);
      if (t.hasBlobs_) bytes = t.EncodeRecord(r, true);
    }
    write.Mutating();
    t.InsertBytes(bytes);
  } catch (...) {
    t.dbFile_->header().autoInc = savedAutoinc;
    write.Failed(std::current_exception());
    throw;
  }
  write.Done();
}

// Needs the full key and a primary index; the real work is done by ModifyAt at a cursor placed on
// the record.
void Table::Modify(const std::vector<Value>& key, const Record& record) {
  TableWrite write(*this);  // one change from the seek to the write
  if (!impl_->primary_) throw EngineError(ErrorCode::kNoSuchIndex, impl_->desc_.name);
  if (key.size() != size_t(impl_->desc_.keyFields)) throw EngineError(ErrorCode::kInvalidParam, impl_->desc_.name);
  auto c = Scan();
  if (!c->Seek(key)) throw EngineError(ErrorCode::kRecNotFound, impl_->desc_.name);
  ModifyAt(*c, record);
  write.Done();
}

bool Table::Delete(const std::vector<Value>& key) {
  TableWrite write(*this);
  TableImpl& t = *impl_;
  if (!t.primary_) throw EngineError(ErrorCode::kNoSuchIndex, t.desc_.name);
  if (key.size() != size_t(t.desc_.keyFields)) throw EngineError(ErrorCode::kInvalidParam, t.desc_.name);
  auto c = Scan();
  if (!c->Seek(key)) {
    // A key that is not there is an ordinary outcome, so the write still ends with Done.
    write.Done();
    return false;
  }
  DeleteAt(*c);
  write.Done();
  return true;
}

void Table::ModifyAt(Cursor& at, const Record& record) {
  TableWrite write(*this);
  TableImpl& t = *impl_;
  t.CheckWritable();
  CursorImpl& c = *at.impl_;
  c.Revalidate();
  if (c.t_ != &t || !c.valid_) throw EngineError(ErrorCode::kInvalidParam, t.desc_.name);
  if (record.size() != t.desc_.fields.size()) throw EngineError(ErrorCode::kInvalidParam, t.desc_.name);
  std::vector<uint8_t> old = c.RecordBytes();
  t.CheckBlobsReachable(old.data());
  Record r = record;
  // Autoincrement values never change.
  for (size_t i = 0; i < t.desc_.fields.size(); ++i)
    if (t.desc_.fields[i].type == FieldType::kAutoinc && r[i].IsBlank())
      r[i] = t.DecodeValueAt(old.data(), i);
  const Record before = write.NeedsOldRecord() ? t.DecodeRecord(old.data()) : Record{};
  write.CheckModify(before, r);
  std::vector<uint8_t> bytes = t.EncodeRecord(r, false);
  bool sameKey = !t.primary_ || t.primary_->key().Compare(bytes.data(), old.data()) == 0;
  // Index entries that change are placed anew: by the collation of the index.
  std::vector<bool> moves(t.secondaries_.size(), !sameKey);
  if (!sameKey) t.RefusePlacing(*t.primary_, messages::kPrimaryIndex);
  for (size_t i = 0; i < t.secondaries_.size(); ++i) {
    Secondary& s = *t.secondaries_[i];
    if (!s.file) continue;  // non-maintained: below
    if (sameKey) moves[i] = t.XRecord(s, bytes.data(), 0) != t.XRecord(s, old.data(), 0);
    if (moves[i]) t.RefusePlacing(*s.file, s.desc.name);
  }
  // A record with the same key keeps its place (unkeyed: always).
  t.RefuseUnmaintained(old.data(), sameKey ? bytes.data() : nullptr);
  if (!sameKey) {
    bool exact = false;
    t.primary_->Seek(bytes.data(), t.primary_->key().parts.size(), &exact);
    if (exact) throw EngineError(ErrorCode::kKeyViol, t.desc_.name);
  }
  t.CheckUnique(bytes.data(), old.data());
  if (t.primary_) t.RequireIndexEntries(old.data(), moves);
  bytes = t.EncodeRecord(r, true);
  write.Mutating();
  t.FreeBlobs(old.data(), bytes.data());
  if (t.primary_) {
    if (sameKey) {
      // The record keeps its place and block: entries whose key is unchanged stay.
      t.primary_->Replace(bytes.data());
      uint16_t block = 0;
      for (size_t i = 0; i < t.secondaries_.size(); ++i) {
        if (!moves[i]) continue;
        Secondary& s = *t.secondaries_[i];
        if (block == 0) block = t.BlockOf(bytes.data());
        if (!s.file->Remove(t.XRecord(s, old.data(), 0).data()))
          s.x->Corrupt(messages::IndexEntryMissingDetail(s.desc.name));
        s.file->Insert(t.XRecord(s, bytes.data(), block).data(), nullptr);
      }
      ++t.version_;
    } else {
      t.RemoveBytes(old.data());
      t.primary_->Remove(old.data());
      t.InsertBytes(bytes);
    }
  } else {
    t.heap_->Replace(c.pos_, bytes.data());
    ++t.version_;
  }
  // Stay on the changed record.
  if (KeyedFile* f = c.file()) {
    std::vector<uint8_t> probe = c.index_ ? t.XRecord(*c.index_, bytes.data(), 0) : bytes;
    bool exact;
    c.pos_ = f->Seek(probe.data(), f->key().parts.size(), &exact);
  }
  c.Load();
  write.AfterModify(before, r);
  write.Done();
}

void Table::DeleteAt(Cursor& at) {
  TableWrite write(*this);
  TableImpl& t = *impl_;
  t.CheckWritable();
  CursorImpl& c = *at.impl_;
  c.Revalidate();
  if (c.t_ != &t || !c.valid_) throw EngineError(ErrorCode::kInvalidParam, t.desc_.name);
  std::vector<uint8_t> old = c.RecordBytes();
  std::vector<uint8_t> scanKey = c.bytes_;
  t.CheckBlobsReachable(old.data());
  KeyedFile* f = c.file();
  if (f && !f->ordered()) {
    // No order to seek the place after it by: the cursor goes on to the entry after it.
    KeyedFile::Pos next = f->Next(c.pos_);
    if (next.block == 0) scanKey.clear();
    else f->Read(next, scanKey.data());
  }
  t.RefuseUnmaintained(nullptr, nullptr);
  if (write.NeedsOldRecord()) write.CheckDelete(t.DecodeRecord(old.data()));
  t.RequireIndexEntries(old.data());
  write.Mutating();
  t.FreeBlobs(old.data(), nullptr);
  t.RemoveBytes(old.data());
  if (t.primary_) {
    t.primary_->Remove(old.data());
    bool exact;
    c.pos_ = scanKey.empty() ? KeyedFile::Pos{} : f->Seek(scanKey.data(), f->key().parts.size(), &exact);
  } else {
    c.pos_ = t.heap_->Remove(c.pos_);
  }
  c.Load();
  write.Done();
}

}  // namespace engine
