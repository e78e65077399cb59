#include <algorithm>
#include <set>

#include "engine/engine_messages.h"
#include "engine/format/sort_order.h"
#include "engine/table_internal.h"
#include "engine/val_desc.h"
#include "engine/blob_file.h"
#include "engine/write_path_internal.h"

namespace engine {

using namespace format;

namespace {

constexpr size_t kMaxFieldName = 25;
constexpr size_t kMaxIndexFields = 16;
constexpr size_t kMaxSecondaryIndexes = 127;
// The longest file name a table gets is its restructure's copy of a named index,
// "_tw_" + name + ".XG0": it must fit the file system's (and the journal's) limit.
constexpr size_t kMaxTableName = Journal::kMaxFileName - 8;

bool ValidLevel(int level) { return level == 3 || level == 4 || level == 5 || level == 7; }

// The file holds just its header; blocks are added when records or index entries arrive.
void WriteNewFile(Env* env, const std::string& path, const FileHeader& h) {
  auto f = env->Open(path, OpenFlag::kCreate);
  std::vector<uint8_t> bytes = h.Encode();
  f->WriteAt(0, bytes);
}

// Checks one secondary index against the table and fills in its name.
void CheckIndex(const TableDesc& d, IndexDesc& index, const std::vector<IndexDesc>& others) {
  const std::string& t = d.name;
  if (index.fields.empty() || index.fields.size() > kMaxIndexFields)
    throw EngineError(ErrorCode::kInvalidIndexDesc, t);
  std::set<int> seen;
  for (int f : index.fields) {
    // Field numbers start at 1. The set catches a field named twice in the same index.
    if (f < 1 || f > int(d.fields.size()) || !seen.insert(f).second) throw EngineError(ErrorCode::kInvalidIndexDesc, t);
    if (IsBlob(d.fields[f - 1].type)) throw EngineError(ErrorCode::kInvalidFieldType, t, d.fields[f - 1].name);
  }
  // A maintained index needs a primary key in the table. The next line refuses the other kind
  // altogether, so an index that passes this check is a maintained one.
  if (index.maintained && d.keyFields == 0) throw EngineError(ErrorCode::kInvalidIndexDesc, t);
  if (!index.maintained) throw EngineError(ErrorCode::kNotSupported, t).WithDetail(messages::IndexContext(index.name));
  // A plain index on one field goes by that field's name: a blank name is filled in and another
  // name is refused. Any other index must bring its own name.
  if (IsPlainSingleField(index)) {
    const std::string& fieldName = d.fields[index.fields[0] - 1].name;
    if (index.name.empty()) index.name = fieldName;
    else if (!SameName(index.name, fieldName)) throw EngineError(ErrorCode::kInvalidIndexName, t).WithDetail(messages::IndexContext(index.name));
  } else if (index.name.empty()) {
    throw EngineError(ErrorCode::kIndexNameRequired, t);
  }
  for (const IndexDesc& o : others) {
    if (SameName(o.name, index.name)) throw EngineError(ErrorCode::kIndexExists, t).WithDetail(messages::IndexContext(index.name));
    // The same fields with the same options would be a second copy of an index, whatever it is
    // called.
    if (o.fields == index.fields && o.unique == index.unique && o.caseInsensitive == index.caseInsensitive &&
        o.descending == index.descending)
      throw EngineError(ErrorCode::kIndexExists, t).WithDetail(messages::IndexContext(index.name));
  }
}

// A new table's name: every file of its family, and of its restructure's copy, must be
// one the file system takes and the journal plays back.
void CheckNewTableName(const std::string& t) {
  if (t.size() > kMaxTableName)
    throw EngineError(ErrorCode::kInvalidTableName, t).WithDetail(messages::TableNameTooLong(kMaxTableName));
  if (!Journal::FamilyFileName(t + ".DB")) throw EngineError(ErrorCode::kInvalidTableName, t);
}

// Validates and completes a descriptor for writing.
TableDesc Complete(const TableDesc& in) {
  TableDesc d = in;
  const std::string& t = d.name;
  CheckTableName(t);
  if (d.fields.empty() || d.fields.size() > 255) throw EngineError(ErrorCode::kInvalidFieldDesc, t);
  for (size_t i = 0; i < d.fields.size(); ++i) {
    FieldDesc& f = d.fields[i];
    if (f.name.empty() || f.name.size() > kMaxFieldName || f.name[0] == ' ' || f.name.find('\0') != std::string::npos)
      throw EngineError(ErrorCode::kInvalidFieldName, t, f.name);
    for (size_t j = 0; j < i; ++j)
      if (SameName(d.fields[j].name, f.name)) throw EngineError(ErrorCode::kNameNotUnique, t, f.name);
    if (!FieldTypeFromCode(uint8_t(f.type))) throw EngineError(ErrorCode::kInvalidFieldType, t, f.name);
    if (FixedSize(f.type) != 0 && f.size == 0) f.size = FixedSize(f.type);
    if (!IsValidSize(f.type, f.size)) throw EngineError(ErrorCode::kInvalidFieldDesc, t, f.name);
  }
  if (d.keyFields < 0 || d.keyFields > int(d.fields.size()) || size_t(d.keyFields) > kMaxIndexFields)
    throw EngineError(ErrorCode::kInvalidIndexDesc, t);
  for (int i = 0; i < d.keyFields; ++i)
    if (IsBlob(d.fields[i].type)) throw EngineError(ErrorCode::kInvalidFieldType, t, d.fields[i].name);
  if (d.indexes.size() > kMaxSecondaryIndexes) throw EngineError(ErrorCode::kInvalidIndexDesc, t);
  if (std::count_if(d.indexes.begin(), d.indexes.end(), [](const IndexDesc& x) { return !IsPlainSingleField(x); }) >
      kNamedIndexSlots)
    throw EngineError(ErrorCode::kInvalidIndexDesc, t).WithDetail(messages::NamedIndexSlotsDetail(kNamedIndexSlots));
  std::vector<IndexDesc> done;
  for (IndexDesc& index : d.indexes) {
    CheckIndex(d, index, done);
    done.push_back(index);
  }
  int needed = RequiredLevel(d);
  if (d.level == 0) {
    d.level = std::max(kDefaultLevel, needed);
  } else {
    if (!ValidLevel(d.level)) throw EngineError(ErrorCode::kInvalidParam, t);
    if (d.level < needed) throw EngineError(ErrorCode::kTableLevel, t);
  }
  if (d.blockSize == 0) d.blockSize = kDefaultBlockSize;
  bool small = d.blockSize == 1024 || d.blockSize == 2048 || d.blockSize == 4096;
  bool large = d.blockSize == 8192 || d.blockSize == 16384 || d.blockSize == 32768;
  if (!small && !(large && d.level == 7)) throw EngineError(ErrorCode::kInvalidParam, t);
  RecordLayout layout(d.fields);
  if (layout.recordSize + kBlockHeaderSize > d.blockSize) throw EngineError(ErrorCode::kInvalidParam, t);
  if (d.keyFields > 0) {
    int keyLen = 0;
    for (int i = 0; i < d.keyFields; ++i) keyLen += layout.fields[i].bytes;
    // An index block must hold at least three entries for its tree to split.
    if ((keyLen + kIndexEntryTail) * 4 + kBlockHeaderSize > d.blockSize) throw EngineError(ErrorCode::kInvalidParam, t);
  }
  if (d.level == 3) {
    d.sortOrder = "ascii";
    d.codePage = 0;
  } else {
    if (d.sortOrder.empty()) d.sortOrder = kDefaultSortOrder;
    auto o = FindSortOrder(d.sortOrder);
    if (!o) throw EngineError(ErrorCode::kInvalidParam, t).WithDetail(messages::SortOrderDetail(d.sortOrder));
    d.sortOrder = std::string(o->name);
    if (d.codePage == 0) d.codePage = d.sortOrder == kDefaultSortOrder ? kDefaultCodePage : o->codePage;
  }
  return d;
}

std::string Ext(const std::string& base, const std::string& ext) { return base + "." + ext; }

// Writes the empty .X and .Y files of d's secondary indexes, for the .DB header db.
void WriteIndexFiles(Env* env, const std::string& dir, const TableDesc& d, const FileHeader& db,
                     const std::string& fileBase, const std::string& headerBase) {
  int slot = 0;
  for (const IndexDesc& index : d.indexes) {
    IndexFileExt ext = IndexExtFor(index, slot);
    if (!IsPlainSingleField(index)) ++slot;
    FileHeader x = NewXHeader(d, index, db, Ext(headerBase, ext.x));
    WriteNewFile(env, JoinPath(dir, Ext(fileBase, ext.x)), x);
    WriteNewFile(env, JoinPath(dir, Ext(fileBase, ext.y)), NewYHeader(d, x, x.keyFields, Ext(headerBase, ext.y)));
  }
}

// Writes the empty files of a family; headers carry headerBase, files fileBase.
void WriteFamily(Env* env, const std::string& dir, const TableDesc& d, const std::string& fileBase,
                 const std::string& headerBase) {
  FileHeader db = NewDbHeader(d, Ext(headerBase, "DB"));
  WriteNewFile(env, JoinPath(dir, Ext(fileBase, "DB")), db);
  if (std::any_of(d.fields.begin(), d.fields.end(), [](const FieldDesc& f) { return IsBlob(f.type); }))
    BlobFile::Create(env->Open(JoinPath(dir, Ext(fileBase, "MB")), OpenFlag::kCreate))->Flush();
  if (d.keyFields > 0) WriteNewFile(env, JoinPath(dir, Ext(fileBase, "PX")), NewPxHeader(d, db, Ext(headerBase, "PX")));
  WriteIndexFiles(env, dir, d, db, fileBase, headerBase);
}

}  // namespace

void CheckTableName(std::string_view name) {
  bool bad = name.empty() || name == "." || name == "..";
  for (char c : name) bad = bad || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  if (bad) throw EngineError(ErrorCode::kInvalidTableName, std::string(name));
}

Database::Database(std::string dir, Env* env)
    : dir_(std::move(dir)), env_(env ? env : Env::Posix()), journal_(Journal::For(env_, dir_)) {
  env_ = journal_->env();  // every file of the directory through its journal
}
Database::~Database() = default;

// Returns the name as the directory spells it, or an empty string if no entry matches.
std::string Database::ResolveFile(std::string_view file) {
  for (const std::string& e : env_->List(dir_))
    if (SameName(e, file)) return e;
  return {};
}

bool Database::TableExists(std::string_view name) { return !FindFamily(env_, dir_, name).db.empty(); }

TableDesc Database::CreateTable(const TableDesc& desc, bool overwrite) {
  CheckNewTableName(desc.name);
  TableDesc d = Complete(desc);
  Transaction tx(*journal_);  // the family appears whole, with its rules, or not at all
  if (TableExists(d.name)) {
    if (!overwrite) throw EngineError(ErrorCode::kTableExists, d.name);
    DeleteTable(d.name);
  }
  WriteFamily(env_, dir_, d, d.name, d.name);
  if (!desc.checks.empty() || !desc.links.empty()) {
    // Checks and links go in as the restructure would add them.
    RestructureOp op;
    op.addChecks = desc.checks;
    for (const Link& l : desc.links)
      if (l.role == LinkRole::kDetail) op.addLinks.push_back(l);
    Restructure(d.name, op);
    d = Describe(d.name);
  }
  tx.Commit();
  return d;
}

std::unique_ptr<Table> Database::OpenTable(std::string_view name, ShareMode mode, const OpenOptions& options) {
  // The lock is taken while the arguments are evaluated, so it is held before OpenLocked looks at
  // any file.
  return OpenLocked(name, mode, options, TableWrite::LockFor(*this, name, mode, options));
}

// For callers that already hold the lock, such as AddIndexes when it reopens a table. The lock
// joins the table only after a successful open; if that throws, it goes with the parameter.
std::unique_ptr<Table> Database::OpenLocked(std::string_view name, ShareMode mode, const OpenOptions& options,
                                            std::unique_ptr<TableLock> lock) {
  auto impl = std::make_unique<TableImpl>(this, mode, options);
  {
    TableRead read(*journal_);
    impl->Open(name);
  }
  auto table = std::unique_ptr<Table>(new Table(std::move(impl)));
  TableWrite::Attach(*table, std::move(lock));
  return table;
}

TableDesc Database::Describe(std::string_view name, int codePage) {
  OpenOptions o;
  o.readOnly = true;
  o.codePage = codePage;
  o.cacheBytes = 64 << 10;
  auto t = OpenTable(name, ShareMode::kShared, o);
  return t->Descriptor();
}

void Database::DeleteTable(std::string_view name) {
  FamilyFiles fam = FindFamily(env_, dir_, name);
  if (fam.db.empty()) throw EngineError(ErrorCode::kNoSuchTable, std::string(name));
  // Only when no one has the table open; all files go, or none.
  auto lock = TableWrite::LockFor(*this, name, ShareMode::kExclusive, {});
  Transaction tx(*journal_);
  for (const auto& [ext, file] : fam.byExt)
    if (Journal::FamilyExtension(ext)) env_->Remove(JoinPath(dir_, file));
  tx.Commit();
}

void Database::DropTable(std::string_view name) {
  FamilyFiles fam = FindFamily(env_, dir_, name);
  if (fam.db.empty()) throw EngineError(ErrorCode::kNoSuchTable, std::string(name));
  auto lock = TableWrite::LockFor(*this, name, ShareMode::kExclusive, {});
  Transaction tx(*journal_);
  TableDesc desc;
  {
    auto dbf = env_->Open(JoinPath(dir_, fam.db), OpenFlag::kRead);
    FileHeader h = ReadHeader(*dbf, FileKind::kDb, "DB", fam.base, ErrorCode::kHeaderCorrupt);
    desc = DescFromDbHeader(h, fam);
    ReadFamilyVal(env_, dir_, fam, h, desc);
  }
  // A link names its other table by file name, in real files with a directory before it.
  auto partner = [&](const Link& l) {
    return FindFamily(env_, dir_, l.otherTable.substr(l.otherTable.find_last_of("/\\") + 1));
  };
  for (const Link& l : desc.links) {
    if (l.role != LinkRole::kMaster) continue;
    FamilyFiles detail = partner(l);
    if (detail.db.empty() || SameName(detail.base, fam.base)) continue;
    // A detail that cannot be read is taken to link still.
    bool links = true;
    try {
      TableDesc d = Describe(detail.db);
      links = std::any_of(d.links.begin(), d.links.end(), [&](const Link& x) {
        return x.role == LinkRole::kDetail && SameName(partner(x).base, fam.base);
      });
    } catch (const EngineError&) {
    }
    if (links)
      throw EngineError(ErrorCode::kDetailTablesExist, fam.base).WithDetail(messages::DetailTableContext(detail.db));
  }
  // A detail takes its links off their masters, which would look for it on every change.
  for (const Link& l : desc.links) {
    FamilyFiles master = partner(l);
    if (l.role != LinkRole::kDetail || master.db.empty() || SameName(master.base, fam.base)) continue;
    ChangeVal(master.base, [&](TableDesc& m) {
      std::erase_if(m.links, [&](const Link& x) {
        return x.role == LinkRole::kMaster && SameName(x.name, l.name) && SameName(partner(x).base, fam.base);
      });
    });
  }
  for (const auto& [ext, file] : fam.byExt)
    if (Journal::FamilyExtension(ext)) env_->Remove(JoinPath(dir_, file));
  tx.Commit();
}

namespace {

// Replaces the checks of one field; a check that sets nothing removes them.
void AddCheck(TableDesc& d, const ValidityCheck& c) {
  if (c.field < 1 || c.field > int(d.fields.size())) throw EngineError(ErrorCode::kInvalidParam, d.name);
  // The field's earlier check is replaced as a whole, so settings not repeated in the new one are
  // lost.
  std::erase_if(d.checks, [&](const ValidityCheck& x) { return x.field == c.field; });
  bool any = c.required || !c.min.IsBlank() || !c.max.IsBlank() || !c.defaultValue.IsBlank() ||
             !c.picture.empty() || !c.lookupTable.empty();
  if (any) d.checks.push_back(c);
  std::sort(d.checks.begin(), d.checks.end(),
            [](const ValidityCheck& a, const ValidityCheck& b) { return a.field < b.field; });
}

// Not symmetric: a Long Integer may refer to an autoincrement key, but not the other way round.
bool SameField(const FieldDesc& detail, const FieldDesc& master) {
  if (detail.type == master.type && detail.size == master.size) return true;
  // An autoincrement key is referenced by a Long Integer field.
  return master.type == FieldType::kAutoinc && detail.type == FieldType::kLong;
}

}  // namespace

void Database::Restructure(std::string_view name, const RestructureOp& op) {
  // An operation with checks alone takes the short way through AddChecks, without opening the
  // indexes. An empty operation does not and falls through to the full method.
  const bool checksOnly = op.level == 0 && op.addLinks.empty() && op.addIndexes.empty() && op.dropIndexes.empty();
  if (checksOnly && !op.addChecks.empty()) return AddChecks(name, [&](const TableDesc&) { return op.addChecks; });
  Restructure(name, [&](const TableDesc&) { return op; });
}

void Database::Restructure(std::string_view name, const std::function<RestructureOp(const TableDesc&)>& plan) {
  // The table stays open, and locked, from the first look to the commit: its
  // descriptor, its .DB header and its .VAL are read once.
  std::unique_ptr<Table> t = OpenTable(name, ShareMode::kExclusive);
  const FamilyFiles fam = t->impl_->family_;
  const TableDesc old = t->Descriptor();
  Transaction tx(*journal_);  // one change of the journal: a crash leaves all or nothing
  const RestructureOp op = plan(old);
  TableDesc next = old;
  next.name = fam.base;
  for (const std::string& drop : op.dropIndexes) {
    auto it = std::find_if(next.indexes.begin(), next.indexes.end(),
                           [&](const IndexDesc& i) { return SameName(i.name, drop); });
    if (it == next.indexes.end()) throw EngineError(ErrorCode::kNoSuchIndex, old.name).WithDetail(messages::IndexContext(drop));
    next.indexes.erase(it);
  }
  std::vector<IndexDesc> added;
  for (IndexDesc index : op.addIndexes) {
    CheckIndex(next, index, next.indexes);
    next.indexes.push_back(index);
    added.push_back(index);
  }
  if (op.level != 0) {
    if (!ValidLevel(op.level)) throw EngineError(ErrorCode::kInvalidParam, old.name);
    if (op.level < RequiredLevel(next)) throw EngineError(ErrorCode::kTableLevel, old.name);
    next.level = op.level;
  } else if (RequiredLevel(next) > next.level) {
    throw EngineError(ErrorCode::kTableLevel, old.name);
  }
  if (next.level == 3) {
    next.sortOrder = "ascii";
    next.codePage = 0;
  } else if (old.level == 3) {
    next.sortOrder = kDefaultSortOrder;
    next.codePage = kDefaultCodePage;
  }
  if (op.blockSize != 0) next.blockSize = op.blockSize;
  if (next.level != 7 && next.blockSize > 4096) throw EngineError(ErrorCode::kTableLevel, old.name);
  for (const ValidityCheck& c : op.addChecks) AddCheck(next, c);
  std::vector<Link> masterSides;
  for (const Link& l : op.addLinks) {
    if (auto side = PrepareLink(next, l, *t)) masterSides.push_back(*side);
  }
  // Checks and links live in the .VAL, which level 3 tables cannot have.
  if ((!next.checks.empty() || !next.links.empty()) && next.level < 4) throw EngineError(ErrorCode::kTableLevel, old.name);

  const bool rebuild = !op.dropIndexes.empty() || next.level != old.level || next.blockSize != old.blockSize;
  if (rebuild) {
    // The family is rebuilt beside the old one and switched in by renames.
    t.reset();
    RebuildFamily(fam, name, old, next);
    t = OpenTable(fam.base, ShareMode::kExclusive);
  } else if (!added.empty()) {
    // New indexes only: the table's own files stay as they are.
    AddIndexes(t, added, next);
  }
  // The .VAL follows the .DB header, the checks and the links.
  if (rebuild || !op.addChecks.empty() || !op.addLinks.empty()) WriteVal(*t, next);
  // Each new link is recorded on the master's side too.
  for (const Link& m : masterSides) {
    auto master = OpenTable(m.otherTable, ShareMode::kExclusive);
    TableDesc desc = master->Descriptor();
    Link side = m;
    side.otherTable = fam.db;
    desc.links.push_back(side);
    WriteVal(*master, desc);
  }
  tx.Commit();
}

std::optional<Link> Database::PrepareLink(TableDesc& next, Link l, Table& detail) {
  const std::string& t = next.name;
  if (l.role != LinkRole::kDetail || l.name.empty() || l.fields.empty() || l.fields.size() > 16)
    throw EngineError(ErrorCode::kInvalidParam, t);
  for (int f : l.fields)
    if (f < 1 || f > int(next.fields.size())) throw EngineError(ErrorCode::kInvalidParam, t);
  // The name's 31 characters are counted in the code page it is stored in (a character
  // it lacks is refused here too, naming the link's first field).
  const TextCodec text(CharsetFor(next.codePage, next.sortOrder));
  if (ToCodePage(text, l.name, t, next.fields[size_t(l.fields[0] - 1)].name).size() > 31)
    throw EngineError(ErrorCode::kInvalidParam, t);
  FamilyFiles mf = FindFamily(env_, dir_, l.otherTable.substr(l.otherTable.find_last_of('/') + 1));
  if (mf.db.empty()) throw EngineError(ErrorCode::kNoSuchTable, l.otherTable);
  for (const Link& x : next.links)
    if (x.role == LinkRole::kDetail && SameName(FindFamily(env_, dir_, x.otherTable).base, mf.base))
      throw EngineError(ErrorCode::kLinkDefined, t);
  const bool self = SameName(mf.base, next.name);
  // Inside the change a read-only look at the master takes no lock of its own.
  OpenOptions ro;
  ro.readOnly = true;
  std::unique_ptr<Table> opened = self ? nullptr : OpenTable(mf.base, ShareMode::kShared, ro);
  Table* master = self ? &detail : opened.get();
  const TableDesc& md = master->Descriptor();
  if (md.keyFields == 0 || size_t(md.keyFields) != l.fields.size())
    throw EngineError(ErrorCode::kForeignPrimaryMismatch, t);
  if (md.level < 4) throw EngineError(ErrorCode::kMasterTableLevel, md.name);
  std::vector<int> key;
  for (int i = 1; i <= md.keyFields; ++i) key.push_back(i);
  if (l.otherFields.empty()) l.otherFields = key;
  if (l.otherFields != key) throw EngineError(ErrorCode::kForeignPrimaryMismatch, t);
  for (size_t i = 0; i < l.fields.size(); ++i)
    if (!SameField(next.fields[l.fields[i] - 1], md.fields[i]))
      throw EngineError(ErrorCode::kForeignPrimaryMismatch, t, next.fields[l.fields[i] - 1].name);
  // The link fields need an index: the table's own key, or a secondary index on them.
  std::vector<int> own;
  for (int i = 1; i <= next.keyFields; ++i) own.push_back(i);
  if (l.fields == own) {
    l.indexName.clear();
  } else {
    const IndexDesc* found = nullptr;
    for (const IndexDesc& i : next.indexes)
      if (i.fields == l.fields && i.maintained && (!found || IsPlainSingleField(i))) found = &i;
    if (!found) throw EngineError(ErrorCode::kLinkedTblNoIndex, t);
    l.indexName = found->name;
  }
  l.otherTable = master->FileName();
  // Existing detail records need their masters (blank link values need none). Read in
  // the order of the link's index, equal values come together and are looked up once.
  if (!self) {
    std::string order;
    if (!l.indexName.empty())
      for (const IndexDesc& i : detail.Descriptor().indexes)
        if (SameName(i.name, l.indexName)) order = i.name;
    std::vector<Value> last;
    for (auto c = detail.Scan(order); c->Valid(); c->Next()) {
      std::vector<Value> k;
      bool blank = true;
      for (int f : l.fields) {
        k.push_back(c->Current()[f - 1]);
        blank = blank && k.back().IsBlank();
      }
      if (blank || (!order.empty() && k == last)) continue;
      if (!master->Find(k)) throw EngineError(ErrorCode::kForeignKeyErr, t);
      last = std::move(k);
    }
  }
  next.links.push_back(l);
  Link side{l.name, LinkRole::kMaster, mf.base, key, l.fields, l.update, l.del, l.indexName};
  if (self) {
    side.otherTable = master->FileName();
    next.links.push_back(side);
    return std::nullopt;  // both sides are in this table's own .VAL
  }
  return side;
}

void Database::WriteVal(Table& table, const TableDesc& desc) {
  // The live header is passed, so a changed byte 0x6C is already in the open file's copy and only
  // needs marking and flushing.
  if (WriteVal(table.impl_->family_, table.impl_->dbFile_->header(), desc)) {
    table.impl_->dbFile_->MarkHeaderDirty();
    table.Flush();
  }
}

bool Database::WriteVal(FamilyFiles& fam, FileHeader& db, const TableDesc& desc) {
  auto it = fam.byExt.find("VAL");
  const bool exists = it != fam.byExt.end();
  std::string file = exists ? it->second : fam.base + ".VAL";
  // With no rules left the .VAL is removed and taken out of the family list, so a later call with
  // the same list creates it afresh.
  if (desc.checks.empty() && desc.links.empty()) {
    if (exists) {
      env_->Remove(JoinPath(dir_, file));
      fam.byExt.erase("VAL");
    }
    return false;
  }
  // 0x6C is 2 in the engine's detail tables of links, 1 elsewhere.
  bool detail = std::any_of(desc.links.begin(), desc.links.end(),
                            [](const Link& l) { return l.role == LinkRole::kDetail; });
  uint8_t want = detail ? 2 : 1;
  const bool headerChanged = db.HasExtension() && db.byte6C != want;
  const uint8_t was6C = db.byte6C;
  // Set before encoding, because MakeVal is given this header. The handler below puts the old
  // value back, so a failed write leaves the caller's header as it was.
  if (headerChanged) db.byte6C = want;
  std::vector<uint8_t> bytes;
  try {
    bytes = MakeVal(db, desc).Encode();
  } catch (const std::logic_error& e) {
    // The engine's own limits are checked before; what still does not fit comes from
    // the family's header (a name longer than any Paradox writes).
    db.byte6C = was6C;
    throw EngineError(ErrorCode::kInvalidParam, fam.base, {}, file).WithDetail(e.what());
  }
  // An existing .VAL is overwritten where it stands: its blocks stay allocated, so the
  // commit's sync of it writes data and its length only.
  auto f = env_->Open(JoinPath(dir_, file), exists ? OpenFlag::kReadWrite : OpenFlag::kCreate);
  f->WriteAt(0, bytes);
  // A shorter image would otherwise be followed by the tail of the old one.
  if (exists && f->Size() > bytes.size()) f->Truncate(bytes.size());
  fam.byExt["VAL"] = file;
  // True means that the header in memory now differs from the file, and the caller has to write
  // it.
  return headerChanged;
}

void Database::AddChecks(std::string_view name,
                         const std::function<std::vector<ValidityCheck>(const TableDesc&)>& make) {
  ChangeVal(name, [&](TableDesc& next) {
    for (const ValidityCheck& c : make(next)) AddCheck(next, c);
  });
}

void Database::ChangeVal(std::string_view name, const std::function<void(TableDesc&)>& change) {
  // The lock an exclusive open takes; the secondary indexes are neither opened nor read.
  std::unique_ptr<TableLock> lock = TableWrite::LockFor(*this, name, ShareMode::kExclusive, {});
  Transaction tx(*journal_);
  FamilyFiles fam = FindFamily(env_, dir_, name);
  if (fam.db.empty()) throw EngineError(ErrorCode::kNoSuchTable, std::string(name));
  auto dbf = env_->Open(JoinPath(dir_, fam.db), OpenFlag::kReadWrite);
  FileHeader h = ReadHeader(*dbf, FileKind::kDb, "DB", fam.base, ErrorCode::kHeaderCorrupt);
  TableDesc next = DescFromDbHeader(h, fam);
  RequirePassword(h, {}, fam.base);
  ReadFamilyVal(env_, dir_, fam, h, next);
  change(next);
  if (next.level != 7 && next.blockSize > 4096) throw EngineError(ErrorCode::kTableLevel, next.name);
  // Checks live in the .VAL, which level 3 tables cannot have.
  if ((!next.checks.empty() || !next.links.empty()) && next.level < 4) throw EngineError(ErrorCode::kTableLevel, next.name);
  if (WriteVal(fam, h, next)) {
    // Of the .DB header only byte 0x6C changes.
    const uint8_t byte6C[1] = {h.byte6C};
    dbf->WriteAt(0x6C, byte6C);
  }
  tx.Commit();
}

void Database::AddIndexes(std::unique_ptr<Table>& table, const std::vector<IndexDesc>& added, const TableDesc& next) {
  const FamilyFiles& fam = table->impl_->family_;
  const FileHeader db = table->impl_->dbFile_->header();
  std::set<std::string> taken;
  for (const auto& [ext, file] : fam.byExt) taken.insert(ext);
  for (const IndexDesc& index : added) {
    // A named index takes the first free slot; the table's other index files keep theirs.
    IndexFileExt ext = IndexExtFor(index, 0);
    for (int slot = 1; !IsPlainSingleField(index) && taken.count(ext.x); ++slot) ext = IndexExtFor(index, slot);
    taken.insert(ext.x);
    FileHeader x = NewXHeader(next, index, db, Ext(fam.base, ext.x));
    WriteNewFile(env_, JoinPath(dir_, Ext(fam.base, ext.x)), x);
    WriteNewFile(env_, JoinPath(dir_, Ext(fam.base, ext.y)), NewYHeader(next, x, x.keyFields, Ext(fam.base, ext.y)));
  }
  // Open anew to see the new files, handing the table's lock over.
  const std::string base = fam.base;
  std::unique_ptr<TableLock> lock = std::move(table->lock_);
  table.reset();
  table = OpenLocked(base, ShareMode::kExclusive, {}, std::move(lock));
  for (const IndexDesc& index : added) {
    Secondary* s = table->impl_->FindIndex(index.name);
    if (!s) throw EngineError(ErrorCode::kIndexCorrupt, next.name);
    table->impl_->BuildIndex(*s);
  }
  table->Flush();
}

std::string Database::WriteTempFamily(const FamilyFiles& fam, const TableDesc& next, bool withIndexes) {
  const std::string temp = "_tw_" + fam.base;
  for (const std::string& e : env_->List(dir_)) {
    size_t dot = e.rfind('.');
    if (dot != std::string::npos && SameName(e.substr(0, dot), temp)) env_->Remove(JoinPath(dir_, e));
  }
  TableDesc written = next;
  if (!withIndexes) written.indexes.clear();
  written.name = temp;
  written = Complete(written);
  written.name = fam.base;
  WriteFamily(env_, dir_, written, temp, fam.base);
  return temp;
}

void Database::SwitchFamily(const FamilyFiles& fam, const std::string& temp) {
  for (const auto& [ext, file] : fam.byExt)
    if (ext == "DB" || ext == "PX" || ext == "MB" || (ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'Y')))
      env_->Remove(JoinPath(dir_, file));
  for (const std::string& e : env_->List(dir_)) {
    size_t dot = e.rfind('.');
    if (dot == std::string::npos || !SameName(e.substr(0, dot), temp)) continue;
    env_->Rename(JoinPath(dir_, e), JoinPath(dir_, fam.base + "." + UpperAscii(e.substr(dot + 1))));
  }
}

void Database::RebuildFamily(const FamilyFiles& fam, std::string_view name, const TableDesc& old,
                             const TableDesc& next) {
  const std::string temp = WriteTempFamily(fam, next, false);
  FileHeader db;
  {
    auto src = OpenTable(name, ShareMode::kExclusive);
    auto dst = OpenTable(temp, ShareMode::kExclusive);
    for (auto c = src->Scan(); c->Valid(); c->Next()) dst->Insert(c->Current());
    if (src->impl_->dbFile_->header().autoInc > dst->impl_->dbFile_->header().autoInc) {
      dst->impl_->dbFile_->header().autoInc = src->impl_->dbFile_->header().autoInc;
      dst->impl_->dbFile_->MarkHeaderDirty();
    }
    dst->Flush();
    db = dst->impl_->dbFile_->header();
  }
  // Secondary indexes are built over the copied records, all in one open of the copy.
  if (!next.indexes.empty()) {
    WriteIndexFiles(env_, dir_, next, db, temp, fam.base);
    auto dst = OpenTable(temp, ShareMode::kExclusive);
    for (const IndexDesc& index : next.indexes) {
      Secondary* s = dst->impl_->FindIndex(index.name);
      if (!s) throw EngineError(ErrorCode::kIndexCorrupt, old.name);
      dst->impl_->BuildIndex(*s);
    }
    dst->Flush();
  }
  // Switch: remove the old data and index files, rename the new ones in.
  SwitchFamily(fam, temp);
}

}  // namespace engine
