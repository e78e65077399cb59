/*
 * Checks a record about to be written against the tables linked to its own, and carries changed
 * master keys into the detail records. As a detail, the record's link values are looked up in the
 * master's primary key and its lookup fields in their lookup tables; as a master, its old key is
 * sought in the detail through an index that starts with the link fields. The Before methods only
 * read and refuse by throwing, so they run ahead of the write; AfterModify writes to the detail
 * tables and runs after it. Read-only partner tables are opened on first use and shared by the
 * checks.
 */
#include "engine/integrity.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/rules_messages.h"
#include "engine/table_internal.h"

namespace engine {

namespace {

// True for an empty list too, so a link without fields counts as blank and its callers skip it.
bool AllBlank(const std::vector<Value>& v) {
  return std::all_of(v.begin(), v.end(), [](const Value& x) { return x.IsBlank(); });
}

// The details of a cascade being written: their own master check is known to pass.
thread_local int cascading = 0;

// Compares without regard to ASCII case or a trailing ".DB": "orders.db" and "ORDERS" both become
// "ORDERS". The length test keeps the subtraction from wrapping and leaves a name that is just
// ".DB" whole.
bool SameFile(const std::string& a, const std::string& b) {
  auto strip = [](const std::string& name) {
    std::string s = UpperAscii(name);
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".DB") == 0) s.resize(s.size() - 3);
    return s;
  };
  return strip(a) == strip(b);
}

// The index of `detail` whose leading fields are `fields` in order, the link's own
// index first. nullopt = none (the link cannot be checked without a scan). A
// case-insensitive index serves too: its range of equal keys is walked for the exact value.
struct Support {
  std::string index;  // "" = the primary key
  bool caseInsensitive = false;
};

std::optional<Support> SupportingIndex(const TableDesc& detail, const std::vector<int>& fields,
                                       const std::string& named) {
  // The primary key serves only if the link fields are 1, 2, 3 and so on in that order, and no
  // more of them than the key has. With three key fields, {1, 2} fits but {2, 1} does not.
  bool primary = int(fields.size()) <= detail.keyFields;
  for (size_t i = 0; primary && i < fields.size(); ++i) primary = fields[i] == int(i) + 1;
  if (primary) return Support{};
  // An index may have more fields than the link, since equal leading fields still stand together
  // in its order. The size test must come first, or std::equal would read past the end of a
  // shorter index.
  auto fits = [&](const IndexDesc& x) {
    return x.fields.size() >= fields.size() && std::equal(fields.begin(), fields.end(), x.fields.begin()) &&
           x.maintained;
  };
  for (const IndexDesc& x : detail.indexes)
    if (!named.empty() && SameName(x.name, named) && fits(x)) return Support{x.name, x.caseInsensitive};
  // The named index is missing or does not fit: any other fitting one gives the same answer.
  for (const IndexDesc& x : detail.indexes)
    if (fits(x)) return Support{x.name, x.caseInsensitive};
  return std::nullopt;
}

// Equal as a case-insensitive index orders keys: text by ASCII upper case.
bool EqualIgnoringCase(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Is<std::string>() && b[i].Is<std::string>()) {
      if (!SameName(a[i].AsString(), b[i].AsString())) return false;
    } else if (!(a[i] == b[i])) {
      return false;
    }
  }
  return true;
}

// Moves `c` (just sought to `key`) to the first record of its range whose link fields
// equal `key` exactly; false when there is none.
bool SeekExact(Cursor& c, const std::vector<int>& fields, const std::vector<Value>& key, bool caseInsensitive) {
  // Stops at the first record outside the range, so the walk covers only equal keys. For "Ab" over
  // "AB", "Ab", "B" in a case-insensitive index, "AB" is passed over and "Ab" matches; for "ab"
  // the walk reaches "B" and fails.
  for (; c.Valid(); c.Next()) {
    std::vector<Value> v = FieldValues(c.Current(), fields);
    if (v == key) return true;
    if (!caseInsensitive || !EqualIgnoringCase(v, key)) return false;
  }
  return false;
}

}  // namespace

// The result is as long as `fields`, so position i in it belongs to fields[i]. A field number
// outside the record yields a default Value instead of failing.
std::vector<Value> FieldValues(const Record& record, const std::vector<int>& fields) {
  std::vector<Value> out;
  for (int f : fields) out.push_back(f >= 1 && size_t(f) <= record.size() ? record[size_t(f) - 1] : Value());
  return out;
}

// The journal pointer is dereferenced at once, so `db` must have one.
Links::Links(const Database& db, const TableDesc& desc, std::string table)
    : Links(*db.journal(), desc, std::move(table)) {}

Links::Links(const Journal& journal, const TableDesc& desc, std::string table)
    : db_(std::make_unique<Database>(journal.Dir(), journal.base())), desc_(desc), table_(std::move(table)) {}

// Members go in reverse order of declaration, so the partner tables are destroyed before the
// Database that opened them.
Links::~Links() = default;

bool Links::Empty() const {
  if (!desc_.links.empty()) return false;
  return std::none_of(desc_.checks.begin(), desc_.checks.end(),
                      [](const ValidityCheck& c) { return !c.lookupTable.empty(); });
}

Table& Links::Partner(const std::string& file) {
  // Upper-casing the name makes spellings that differ only in case share one open table. If the
  // open throws, the slot stays null and the next call tries again.
  auto& slot = partners_[UpperAscii(file)];
  if (!slot) {
    OpenOptions o;
    o.readOnly = true;
    o.cacheBytes = 256 << 10;
    slot = db_->OpenTable(file, ShareMode::kShared, o);
  }
  return *slot;
}

bool Links::HasDetails(const Link& link, const std::vector<Value>& key) {
  Table& detail = Partner(link.otherTable);
  auto support = SupportingIndex(detail.Descriptor(), link.otherFields, link.indexName);
  if (!support) throw EngineError(ErrorCode::kLinkedTblNoIndex, detail.FileName());
  auto c = detail.Scan(support->index);
  // The result of Seek is not needed: SeekExact inspects the record the cursor stands on.
  c->Seek(key);
  return SeekExact(*c, link.otherFields, key, support->caseInsensitive);
}

void Links::BeforeInsert(const Record& record) {
  for (const Link& link : desc_.links) {
    if (link.role != LinkRole::kDetail) continue;
    std::vector<Value> vals = FieldValues(record, link.fields);
    // Only a wholly blank link means "no master"; a partly blank one is still looked up.
    if (AllBlank(vals)) continue;
    // Self-links and cascades: the master's new key is being written by this change.
    if (cascading > 0 && !SameFile(link.otherTable, table_)) continue;
    Table& master = Partner(link.otherTable);
    const TableDesc& md = master.Descriptor();
    // Find takes the key in the master's own field order, so the values are rearranged:
    // otherFields {2, 1} with values {"A", "B"} gives the key {"B", "A"}. A link that does not
    // cover the key in full, or names a field outside it, is refused as a mismatch.
    std::vector<Value> key(size_t(md.keyFields));
    bool wholeKey = link.otherFields.size() == key.size();
    for (size_t i = 0; i < link.otherFields.size() && wholeKey; ++i) {
      int f = link.otherFields[i];
      if (f < 1 || f > md.keyFields) wholeKey = false;
      else key[size_t(f) - 1] = vals[i];
    }
    if (!wholeKey) throw EngineError(ErrorCode::kForeignPrimaryMismatch, table_);
    if (!master.Find(key)) {
      std::string field = link.fields.empty() ? std::string() : desc_.fields[size_t(link.fields[0]) - 1].name;
      throw EngineError(ErrorCode::kForeignKeyErr, table_, field);
    }
  }
  for (const ValidityCheck& c : desc_.checks) {
    if (c.lookupTable.empty() || c.field < 1 || size_t(c.field) > record.size()) continue;
    const Value& v = record[size_t(c.field) - 1];
    if (v.IsBlank()) continue;
    Table& lookup = Partner(c.lookupTable);
    bool found = false;
    // The primary key starts with field 1, so seeking the single value is enough even when the key
    // has more fields.
    if (lookup.Descriptor().keyFields >= 1) {
      auto cur = lookup.Scan();
      found = cur->Seek({v}) && cur->Valid();
    } else {
      // An unkeyed lookup table has no index on its first field.
      for (auto cur = lookup.Scan(); cur->Valid() && !found; cur->Next()) found = cur->Current()[0] == v;
    }
    if (!found) {
      throw EngineError(ErrorCode::kLookupErr, table_, desc_.fields[size_t(c.field) - 1].name)
          .WithDetail(messages::LookupDetail(c.lookupTable));
    }
  }
}

void Links::BeforeModify(const Record& old, const Record& now) {
  bool detailChanged = false;
  for (const Link& link : desc_.links) {
    if (link.role == LinkRole::kDetail && FieldValues(old, link.fields) != FieldValues(now, link.fields))
      detailChanged = true;
  }
  bool lookupChanged = std::any_of(desc_.checks.begin(), desc_.checks.end(), [&](const ValidityCheck& c) {
    // The bounds test looks at `now` only; `old` must have at least as many fields.
    return !c.lookupTable.empty() && c.field >= 1 && size_t(c.field) <= now.size() &&
           old[size_t(c.field) - 1] != now[size_t(c.field) - 1];
  });
  // BeforeInsert tests all links and lookups again, not just the changed ones. When none of these
  // fields changed, no master or lookup table is touched.
  if (detailChanged || lookupChanged) BeforeInsert(now);
  for (const Link& link : desc_.links) {
    if (link.role != LinkRole::kMaster || link.update == RiRule::kCascade) continue;
    std::vector<Value> before = FieldValues(old, link.fields);
    // Details still carry the old key, so that is the one to look for.
    if (before == FieldValues(now, link.fields) || AllBlank(before)) continue;
    if (HasDetails(link, before)) throw EngineError(ErrorCode::kDetailRecordsExist, table_);
  }
}

void Links::AfterModify(const Record& old, const Record& now) {
  for (const Link& link : desc_.links) {
    if (link.role != LinkRole::kMaster || link.update != RiRule::kCascade) continue;
    std::vector<Value> before = FieldValues(old, link.fields);
    std::vector<Value> after = FieldValues(now, link.fields);
    if (before == after || AllBlank(before)) continue;
    // Opened anew for writing, as the tables Partner keeps are read-only.
    auto detail = db_->OpenTable(link.otherTable, ShareMode::kShared);
    auto support = SupportingIndex(detail->Descriptor(), link.otherFields, link.indexName);
    if (!support) throw EngineError(ErrorCode::kLinkedTblNoIndex, detail->FileName());
    // A count, not a flag, so that a cascade ending inside another does not clear the mark of the
    // outer one. Both ways out of the try block must lower it again.
    ++cascading;
    try {
      // Each changed record leaves the range of the old key; seek again each time.
      for (;;) {
        auto c = detail->Scan(support->index);
        c->Seek(before);
        // The loop ends because `before` and `after` differ: a rewritten record no longer matches,
        // so each pass leaves one fewer to find.
        if (!SeekExact(*c, link.otherFields, before, support->caseInsensitive)) break;
        Record r = c->Current();
        // link.fields and link.otherFields run in parallel. With otherFields {3}, after[0] goes
        // into r[2], the detail's third field.
        for (size_t i = 0; i < link.otherFields.size(); ++i) r[size_t(link.otherFields[i]) - 1] = after[i];
        detail->ModifyAt(*c, r);
      }
      detail->Flush();
    } catch (...) {
      --cascading;
      throw;
    }
    --cascading;
  }
}

void Links::BeforeDelete(const Record& old) {
  for (const Link& link : desc_.links) {
    // link.update plays no part here: a link that cascades key changes still blocks the delete
    // while details exist.
    if (link.role != LinkRole::kMaster) continue;
    std::vector<Value> key = FieldValues(old, link.fields);
    if (AllBlank(key)) continue;
    if (HasDetails(link, key)) throw EngineError(ErrorCode::kDetailRecordsExist, table_);
  }
}

}  // namespace engine
