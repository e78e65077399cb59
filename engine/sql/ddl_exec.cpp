#include "engine/sql/ddl_exec.h"

#include <algorithm>
#include <set>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/sql_messages.h"
#include "engine/table.h"

namespace engine::sql {
namespace {

using format::FieldType;

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameName(s.substr(s.size() - suffix.size()), suffix);
}

// A table named by a statement: a bare name or a file name of dir, never a path.
TableLocation InDirectory(const std::string& dir, const TableRef& ref) {
  CheckTableName(ref.name);
  TableLocation loc = Locate(dir, ref);
  // "..DB" and "...DB" leave "." and "..": no tables of the directory either.
  if (loc.name == "." || loc.name == "..") throw EngineError(ErrorCode::kInvalidTableName, ref.name);
  return loc;
}

[[noreturn]] void FieldMissing(const std::string& table, const std::string& field) {
  ThrowSqlError(messages::kFieldNotFound, messages::FieldNotFound(),
                {messages::TableContext(table), messages::FieldContext(field)});
}

// FieldNumber answers 0 for an unknown name; this turns that into an error, so callers can use the
// result as an index after subtracting 1.
int FieldOf(const TableDesc& desc, const std::string& name) {
  int n = FieldNumber(desc, name);
  if (n == 0) FieldMissing(desc.name, name);
  return n;
}

void CreateTable(const std::string& dir, const CreateTableStmt& s, Env* env) {
  TableLocation loc = InDirectory(dir, s.table);
  TableDesc desc;
  desc.name = loc.name;
  for (const ColumnDef& c : s.columns) desc.fields.push_back(ToFieldDesc(c));
  // Paradox keys are the leading fields; the clause may list them in any order.
  std::set<int> key;
  for (const std::string& name : s.primaryKey) {
    if (!key.insert(FieldOf(desc, name)).second)
      throw EngineError(ErrorCode::kInvalidIndexDesc, desc.name, name);
  }
  desc.keyFields = static_cast<int>(key.size());
  if (!key.empty() && *key.rbegin() != desc.keyFields)
    throw EngineError(ErrorCode::kInvalidIndexDesc, desc.name)
        .WithDetail(messages::KeyNotLeading());
  Database db(loc.dir, env);
  if (db.TableExists(loc.name)) throw EngineError(ErrorCode::kTableExists, loc.name);
  db.CreateTable(desc, false);
}

// A single-field, case-sensitive index must carry its field's name; an index by any
// other name is made case-insensitive, which Paradox allows to have any name.
IndexDesc NewIndex(const TableDesc& desc, const CreateIndexStmt& s) {
  IndexDesc idx;
  idx.name = s.name;
  for (const std::string& c : s.columns) idx.fields.push_back(FieldOf(desc, c));
  idx.unique = s.unique;
  idx.descending = s.descending;
  // All three conditions count: a unique or descending index becomes case-insensitive even when it
  // covers one field and bears that field's name.
  bool fieldNamed = idx.fields.size() == 1 && !s.unique && !s.descending &&
                    SameName(s.name, desc.fields[static_cast<size_t>(idx.fields[0] - 1)].name);
  // The name is taken from the descriptor, so the index carries the field's own spelling whatever
  // case the statement used.
  if (fieldNamed)
    idx.name = desc.fields[static_cast<size_t>(idx.fields[0] - 1)].name;
  else
    idx.caseInsensitive = true;
  return idx;
}

void CreateIndex(const std::string& dir, const CreateIndexStmt& s, Env* env) {
  TableLocation loc = InDirectory(dir, s.table);
  Database db(loc.dir, env);
  TableDesc desc = db.Describe(loc.name);
  for (const IndexDesc& i : desc.indexes)
    if (SameName(i.name, s.name))
      throw EngineError(ErrorCode::kIndexExists, desc.name)
          .WithDetail(messages::IndexContext(s.name));
  RestructureOp op;
  op.addIndexes.push_back(NewIndex(desc, s));
  db.Restructure(loc.name, op);
}

// A fresh table name beside the others for the copy a rebuild goes through.
std::string ScratchName(Database& db) {
  // Starts from the process number and counts up until a name is free. Process 123456 tries
  // TWX23456, then TWX23457; the remainder keeps the name within eight characters.
  for (int i = 0;; ++i) {
    std::string name = "TWX" + std::to_string((getpid() + i) % 100000);
    if (!db.TableExists(name)) return name;
  }
}

// Copies every record of `from` into `to`, each through map (old record -> new).
template <class Map>
void CopyRecords(Database& db, const std::string& from, const std::string& to, Map map) {
  // Both tables are opened for exclusive use and the handles are locals of this function. That
  // matters to Rebuild, which replaces or deletes these tables right after the copy.
  auto src = db.OpenTable(from, ShareMode::kExclusive);
  auto dst = db.OpenTable(to, ShareMode::kExclusive);
  for (auto c = src->Scan(); c->Valid(); c->Next()) dst->Insert(map(c->Current()));
  dst->Flush();
}

// Rebuilds the closed table with a new descriptor: the records go to a scratch table
// first and come back mapped. All of it is one transaction of the directory's journal,
// as a restructure is: a crash or a failure at any step leaves the old table, the
// commit the new one, never a mixture or no table.
template <class Map>
void Rebuild(Database& db, const std::string& name, TableDesc next, Map map) {
  // Opened before the descriptor is read and committed as the last step, so every write below
  // falls inside it.
  Transaction tx(*db.journal());
  TableDesc old = db.Describe(name);
  // CreateWithChecks makes no links, so a table that has some is refused before anything is
  // written.
  if (!old.links.empty())
    throw EngineError(ErrorCode::kNotSupported, name).WithDetail(messages::TableHasLinks());
  // The level may rise to what the new fields need but does not drop below the old one.
  next.level = std::max(old.level, RequiredLevel(next));
  std::string scratch = ScratchName(db);
  // The scratch table keeps the old field layout, so the first copy takes records unchanged and
  // the map is applied just once, on the way back. Its checks are cleared so that the old rules
  // are not applied to the copy.
  TableDesc copy = old;
  copy.name = scratch;
  copy.checks.clear();
  db.CreateTable(copy, false);
  CopyRecords(db, name, scratch, [](const Record& r) { return r; });
  next.name = name;
  // This overwrites the original table. From here until the second copy is done the scratch table
  // holds the records, so it may not be deleted earlier.
  CreateWithChecks(db, next, true);
  CopyRecords(db, scratch, name, map);
  db.DeleteTable(scratch);
  tx.Commit();
}

void DropPrimary(Database& db, const std::string& name) {
  TableDesc desc = db.Describe(name);
  if (desc.keyFields == 0)
    throw EngineError(ErrorCode::kNoSuchIndex, desc.name)
        .WithDetail(messages::IndexContext("PRIMARY"));
  // Secondary indexes must be dropped first, since they depend on the primary key.
  if (!desc.indexes.empty())
    throw EngineError(ErrorCode::kInvalidIndexDesc, desc.name)
        .WithDetail(messages::SecondaryNeedsPrimary());
  TableDesc next = desc;
  next.keyFields = 0;
  Rebuild(db, name, next, [](const Record& r) { return r; });
}

void DropIndex(const std::string& dir, const DropIndexStmt& s, Env* env) {
  TableLocation loc = InDirectory(dir, s.table);
  Database db(loc.dir, env);
  if (s.primary) {
    DropPrimary(db, loc.name);
    return;
  }
  TableDesc desc = db.Describe(loc.name);
  auto it = std::find_if(desc.indexes.begin(), desc.indexes.end(),
                         [&](const IndexDesc& i) { return SameName(i.name, s.name); });
  if (it == desc.indexes.end())
    throw EngineError(ErrorCode::kNoSuchIndex, desc.name)
        .WithDetail(messages::IndexContext(s.name));
  RestructureOp op;
  op.dropIndexes.push_back(it->name);
  db.Restructure(loc.name, op);
}

void DropTable(const std::string& dir, const DropTableStmt& s, Env* env) {
  TableLocation loc = InDirectory(dir, s.table);
  Database db(loc.dir, env);
  if (!db.TableExists(loc.name)) throw EngineError(ErrorCode::kNoSuchTable, loc.name);
  db.DropTable(loc.name);
}

void AlterTable(const std::string& dir, const AlterTableStmt& s, Env* env) {
  TableLocation loc = InDirectory(dir, s.table);
  Database db(loc.dir, env);
  TableDesc old = db.Describe(loc.name);
  TableDesc next = old;
  // source[i]: the old field number the new field i takes its value from, 0 = new.
  std::vector<int> source;
  for (int i = 1; i <= static_cast<int>(old.fields.size()); ++i) source.push_back(i);
  for (const AlterClause& c : s.clauses) {
    if (c.add) {
      if (FieldNumber(next, c.column.name) != 0)
        throw EngineError(ErrorCode::kNameNotUnique, old.name, c.column.name);
      next.fields.push_back(ToFieldDesc(c.column));
      source.push_back(0);
      continue;
    }
    int n = FieldOf(next, c.dropName);
    if (n <= next.keyFields)
      throw EngineError(ErrorCode::kInvalidIndexDesc, old.name, c.dropName)
          .WithDetail(messages::KeyFieldDrop());
    for (const IndexDesc& i : next.indexes)
      if (std::find(i.fields.begin(), i.fields.end(), n) != i.fields.end())
        throw EngineError(ErrorCode::kInvalidIndexDesc, old.name, c.dropName)
            .WithDetail(messages::IndexContext(i.name));
    next.fields.erase(next.fields.begin() + (n - 1));
    source.erase(source.begin() + (n - 1));
    for (IndexDesc& i : next.indexes)
      for (int& f : i.fields)
        if (f > n) --f;
    std::erase_if(next.checks, [&](const ValidityCheck& v) { return v.field == n; });
    for (ValidityCheck& v : next.checks)
      if (v.field > n) --v.field;
  }
  Rebuild(db, loc.name, next, [&](const Record& r) {
    Record out;
    out.reserve(source.size());
    for (int from : source) out.push_back(from == 0 ? Value::Blank() : r[static_cast<size_t>(from - 1)]);
    return out;
  });
}

}  // namespace

void CreateWithChecks(Database& db, const TableDesc& desc, bool overwrite) {
  // The table is created without checks and links; the checks follow through the restructure
  // below.
  TableDesc plain = desc;
  plain.checks.clear();
  plain.links.clear();
  // One transaction: a crash leaves the old table (or none), never one without its checks.
  Transaction tx(*db.journal());
  db.CreateTable(plain, overwrite);
  if (!desc.checks.empty()) {
    RestructureOp op;
    op.addChecks = desc.checks;
    db.Restructure(desc.name, op);
  }
  tx.Commit();
}

// Splits at the last slash, then strips the extension. With dir "/data", "sub\emp.DB" gives
// JoinPath("/data", "sub") and "emp".
TableLocation Locate(const std::string& dir, const TableRef& ref) {
  std::string path = ref.name;
  std::replace(path.begin(), path.end(), '\\', '/');
  TableLocation loc;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    loc.dir = dir;
    loc.name = path;
  } else {
    std::string d = path.substr(0, slash);
    // "/emp" leaves nothing before its slash, which means the root directory and not dir.
    if (d.empty()) d = "/";
    loc.dir = d[0] == '/' ? d : JoinPath(dir, d);
    loc.name = path.substr(slash + 1);
  }
  // Searched in the part after the slash alone, so dots in directory names do no harm. Once the
  // suffix is known to be ".DB", the last dot is where it begins.
  size_t dot = loc.name.rfind('.');
  if (dot != std::string::npos) {
    if (!EndsWithNoCase(loc.name, ".DB"))
      throw EngineError(ErrorCode::kNotSupported, ref.name);
    loc.name.resize(dot);
  }
  // Catches references such as "sub/" or ".DB", which leave no table name.
  if (loc.name.empty()) throw EngineError(ErrorCode::kInvalidTableName, ref.name);
  return loc;
}

FieldDesc ToFieldDesc(const ColumnDef& c) {
  FieldDesc f;
  f.name = c.name;
  switch (c.type) {
    case SqlType::kSmallint: f.type = FieldType::kShort; break;
    case SqlType::kInteger: f.type = FieldType::kLong; break;
    case SqlType::kDecimal:
      f.type = FieldType::kBcd;
      // For this type the size byte is the number of decimals: DECIMAL(10,2) gives 2, and the
      // precision is not carried over.
      f.size = c.scale;
      break;
    case SqlType::kNumeric:
    case SqlType::kFloat: f.type = FieldType::kNumber; break;
    case SqlType::kCharacter:
    case SqlType::kVarchar:
      f.type = FieldType::kAlpha;
      f.size = c.size;
      break;
    case SqlType::kDate: f.type = FieldType::kDate; break;
    case SqlType::kBoolean: f.type = FieldType::kLogical; break;
    case SqlType::kBlob: {
      static constexpr FieldType kBlobs[] = {FieldType::kMemo, FieldType::kBinary,
                                             FieldType::kFmtMemo, FieldType::kOle,
                                             FieldType::kGraphic};
      // Relies on blobSubtype being 1 to 5, as the parser ensures; a ColumnDef built elsewhere
      // must keep to that.
      f.type = kBlobs[c.blobSubtype - 1];
      // A plain BLOB has 10 inline bytes and gets size 20; BLOB(2) keeps nothing inline and gets
      // 10.
      f.size = c.size + 10;  // the in-record part plus the 10-byte blob leader
      break;
    }
    case SqlType::kTime: f.type = FieldType::kTime; break;
    case SqlType::kTimestamp: f.type = FieldType::kTimestamp; break;
    case SqlType::kMoney: f.type = FieldType::kMoney; break;
    case SqlType::kAutoinc: f.type = FieldType::kAutoinc; break;
    case SqlType::kBytes:
      f.type = FieldType::kBytes;
      f.size = c.size;
      break;
  }
  return f;
}

void ExecuteDdl(const std::string& dir, const DdlStatement& statement, Env* env) {
  // The branch is chosen at compile time by the variant's type. The last else takes whatever
  // remains, so a new statement type needs a branch of its own above it.
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CreateTableStmt>) CreateTable(dir, s, env);
        else if constexpr (std::is_same_v<T, CreateIndexStmt>) CreateIndex(dir, s, env);
        else if constexpr (std::is_same_v<T, DropIndexStmt>) DropIndex(dir, s, env);
        else if constexpr (std::is_same_v<T, DropTableStmt>) DropTable(dir, s, env);
        else AlterTable(dir, s, env);
      },
      statement);
}

}  // namespace engine::sql
