// The schema script: what the component's extended CREATE TABLE and the engine's CREATE
// INDEX can rebuild of a table, in the forms they accept, and a warning for the rest.
#include "tools/schema_script.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "engine/value_text.h"

namespace tools {

namespace {

using engine::FieldType;
using engine::IndexDesc;
using engine::Link;
using engine::TableDesc;
using engine::ValidityCheck;

constexpr int kMemoInRecord = 10;   // BLOB(1) and BLOB(3) keep 10 bytes in the record
constexpr int kBinaryInRecord = 0;  // BLOB(2), (4) and (5) keep none
// A BLOB field's size counts these bytes on top of the data kept in the record, so a memo keeping
// 10 bytes has size 20.
constexpr int kBlobLeader = 10;
constexpr int kIndexNameChars = 20;  // the component cuts "IDX" + link name to this
// The table level a statement with a UNIQUE constraint gives the built table.
constexpr int kUniqueLevel = 7;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A table or column name of the dialect: a letter, then letters, digits and '_'.
bool DialectName(std::string_view name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

// Folds ASCII letters only and leaves other bytes alone. The name sets below hold names in this
// form, so look them up with Upper as well.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A column name the base-table statement can carry: the engine reads a column named
// PRIMARY as the start of the key clause.
bool ColumnName(std::string_view name) { return DialectName(name) && Upper(std::string(name)) != "PRIMARY"; }

// A name the engine's SQL takes in quotes: no control characters (UTF-8 is fine).
bool Printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 32 && c != 127; });
}

// A name in double quotes for the engine's SQL (a quote inside doubled).
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Cuts at the last dot, so "A.B.DB" gives "A.B"; a name without a dot comes back whole.
std::string Stem(const std::string& file) {
  const std::size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

bool Same(std::string_view a, std::string_view b) { return engine::SameName(a, b); }

// The dialect's type for a field; "" when it has none.
std::string TypeText(const engine::FieldDesc& f) {
  switch (f.type) {
    case FieldType::kAlpha: return "VARCHAR(" + std::to_string(f.size) + ")";
    case FieldType::kBytes: return "BYTES(" + std::to_string(f.size) + ")";
    case FieldType::kDate: return "DATE";
    case FieldType::kShort: return "SMALLINT";
    case FieldType::kLong: return "INTEGER";
    case FieldType::kMoney: return "MONEY";
    case FieldType::kNumber: return "FLOAT(15,2)";
    case FieldType::kLogical: return "BOOLEAN";
    case FieldType::kTime: return "TIME";
    case FieldType::kTimestamp: return "TIMESTAMP";
    case FieldType::kAutoinc: return "AUTOINC";
    case FieldType::kMemo: return "BLOB(1)";
    case FieldType::kBinary: return "BLOB(2)";
    case FieldType::kFmtMemo: return "BLOB(3)";
    case FieldType::kOle: return "BLOB(4)";
    case FieldType::kGraphic: return "BLOB(5)";
    // BCD has no type here; Column sees the empty text and writes a NUMERIC with a warning
    // instead.
    case FieldType::kBcd: return "";
  }
  return "";
}

int BlobInRecord(FieldType t) {
  return t == FieldType::kMemo || t == FieldType::kFmtMemo ? kMemoInRecord : kBinaryInRecord;
}

// The types whose bounds and defaults the component writes as numbers.
bool Numeric(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kNumber || t == FieldType::kMoney;
}

// A value the dialect's digits can say: a whole number from 0 up, as its digits.
bool WholeDigits(const engine::Value& v, std::string* out) {
  double d = 0;
  if (v.Is<int32_t>())
    d = v.AsInt();
  else if (v.Is<double>())
    d = v.AsDouble();
  else
    return false;
  // Written as !(d >= 0) so that NaN is refused along with negative numbers. The limit of 1e15
  // lies below 2^53, where a double still holds each whole number exactly, and within long long;
  // it also stops infinity, which equals its own floor. 12.0 gives "12", while 12.5 is refused.
  if (!(d >= 0) || d != std::floor(d) || d >= 1e15) return false;
  *out = std::to_string(static_cast<long long>(d));
  return true;
}

// A text default the dialect can say: printable ASCII without blanks or double quotes.
bool DefaultText(const std::string& s) {
  // Bytes of 128 and up fail whether char is signed or not: as negative values they are not above
  // ' ', as positive ones they are not below 127.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127 && c != '"'; });
}

// `fields` holds field numbers counted from 1, hence the n - 1; they are not checked here, so the
// caller must pass numbers within the table.
std::string JoinNames(const TableDesc& d, const std::vector<int>& fields, bool quote) {
  std::string s;
  for (int n : fields) {
    const std::string& name = d.fields[static_cast<std::size_t>(n - 1)].name;
    s += (s.empty() ? "" : ", ") + (quote ? Quoted(name) : name);
  }
  return s;
}

std::string UniqueName(int i) { return "IDXUNIQUE_" + std::to_string(i); }
// The prefix takes 3 of the 20 characters, so two links whose names agree in their first 17 get
// the same index name.
std::string LinkIndexName(const std::string& link) { return ("IDX" + link).substr(0, kIndexNameChars); }

// A link name the dialect can write as a reference name.
bool LinkName(std::string_view name) { return DialectName(name); }

// Builds one script from the tables in three steps: decide which can be written, order them, then
// write each. It keeps references to both lists and uses the addresses of their elements as keys,
// so the lists must outlive it and must not change meanwhile. Whatever cannot be expressed becomes
// a warning in the same result.
class Writer {
 public:
  Writer(const std::vector<SchemaTable>& tables, const std::vector<SchemaTable>& others)
      : tables_(tables), others_(others) {}

  SchemaScript Run() {
    // Admission must finish for all tables before any link is examined: Links asks written_ about
    // masters and caches its answer, so a master later in the list would otherwise look left out.
    for (const SchemaTable& t : tables_) Admit(t);
    for (const SchemaTable* t : Order()) Table(*t);
    // Moves the result out, so a Writer is good for one Run.
    return std::move(out_);
  }

 private:
  void Warn(const SchemaTable& t, std::string kind, std::string subject, std::string text) {
    out_.warnings.push_back({t.file, std::move(kind), std::move(subject), std::move(text)});
  }

  // A table whose name or a field's the dialect cannot write is left out whole.
  void Admit(const SchemaTable& t) {
    const std::string name = Stem(t.file);
    if (!DialectName(name)) {
      Warn(t, "name", "",
           "the dialect has no way to write this table name (a letter, then letters, digits and _); "
           "the table is left out");
      return;
    }
    for (const engine::FieldDesc& f : t.desc.fields)
      if (!ColumnName(f.name)) {
        Warn(t, "name", f.name,
             "the dialect has no way to write this field name (a letter, then letters, digits "
             "and _, not PRIMARY); the table is left out");
        return;
      }
    // Reached only when the table name and all the field names passed; from here on the other
    // tables may refer to this one.
    written_.insert(Upper(name));
  }

  bool Written(const SchemaTable& t) const { return written_.count(Upper(Stem(t.file))) > 0; }

  // The detail links of `t` the script writes, by index into desc.links; the others are
  // reported here once.
  std::vector<std::size_t> Links(const SchemaTable& t) {
    // The first call decides and warns, later ones return the cached list. This keeps warnings
    // from repeating, since Order asks again on each round, and it lets Order shorten the list for
    // Table to see.
    auto found = links_.find(&t);
    if (found != links_.end()) return found->second;
    std::vector<std::size_t> keep;
    std::set<std::string> masters;
    for (std::size_t i = 0; i < t.desc.links.size(); ++i) {
      const Link& l = t.desc.links[i];
      if (l.role != engine::LinkRole::kDetail) continue;
      const std::string master = Stem(l.otherTable);
      // Looks in both lists, while `named` below looks only among the tables to be written. A
      // master found only in `others` therefore keeps its link although the script does not build
      // it.
      const bool inDir = Find(master) != nullptr;
      const bool inScript = written_.count(Upper(master)) > 0;
      const bool named =
          std::any_of(tables_.begin(), tables_.end(), [&](const SchemaTable& s) { return Same(Stem(s.file), master); });
      if (!LinkName(l.name)) {
        Warn(t, "link", l.name, "the dialect has no way to write this link name; the link is left out");
      } else if (Same(master, Stem(t.file))) {
        Warn(t, "link", l.name, "a link cycle: the table is its own master; the link is left out");
      } else if (!inDir || (named && !inScript) || !DialectName(master)) {
        Warn(t, "link", l.name, "its master " + l.otherTable + " is not in the script; the link is left out");
      } else if (!masters.insert(Upper(master)).second) {
        // Tested last because it records the master: a link refused by an earlier test does not
        // use up the place, and the first acceptable link to a master wins.
        Warn(t, "link", l.name,
             "a second link to " + l.otherTable +
                 ": the statement makes one link of all references to a table; the link is left out");
      } else {
        keep.push_back(i);
      }
    }
    links_[&t] = keep;
    return keep;
  }

  // Masters before details, else in the order given; a link that closes a cycle is
  // left out (reported) so the rest can be built.
  std::vector<const SchemaTable*> Order() {
    std::vector<const SchemaTable*> pending, done;
    for (const SchemaTable& t : tables_)
      if (Written(t)) pending.push_back(&t);
    std::set<std::string> built;
    // A table is ready once each master that the script builds has been placed. Masters outside
    // the script do not hold it back, as they would never be placed.
    auto ready = [&](const SchemaTable& t) {
      for (std::size_t i : Links(t)) {
        const std::string master = Upper(Stem(t.desc.links[i].otherTable));
        if (written_.count(master) && !built.count(master)) return false;
      }
      return true;
    };
    while (!pending.empty()) {
      // Searching from the front each round keeps the given order among tables that are ready.
      // With ORDERS, a detail of CUSTOMER, listed first, the result is CUSTOMER, then ORDERS.
      auto it = std::find_if(pending.begin(), pending.end(), [&](const SchemaTable* t) { return ready(*t); });
      if (it == pending.end()) {
        // Every table left waits for another: drop the first one's links to them.
        it = pending.begin();
        // A reference into the cache, so that the shortened list is what Table gets from Links
        // later. If A and B are each other's master and A comes first, A loses its link and is
        // placed; B then finds A built and keeps its own link.
        std::vector<std::size_t>& keep = links_[*it];
        std::vector<std::size_t> kept;
        for (std::size_t i : keep) {
          const Link& l = (*it)->desc.links[i];
          const std::string master = Upper(Stem(l.otherTable));
          if (written_.count(master) && !built.count(master))
            Warn(**it, "link", l.name, "a link cycle through " + l.otherTable + "; the link is left out");
          else
            kept.push_back(i);
        }
        keep = kept;
      }
      built.insert(Upper(Stem((*it)->file)));
      done.push_back(*it);
      // Each round removes one table, whether it was ready or had links dropped, so the loop ends.
      // The iterator is invalid after this, which is why the table is recorded first.
      pending.erase(it);
    }
    return done;
  }

  // Gives the column's definition for field `number`, counted from 1, and adds a warning for each
  // property the text cannot carry.
  std::string Column(const SchemaTable& t, int number) {
    const engine::FieldDesc& f = t.desc.fields[static_cast<std::size_t>(number - 1)];
    std::string type = TypeText(f);
    if (type.empty()) {
      // A BCD field's size is its number of decimals, so size 2 gives NUMERIC(32,2).
      type = "NUMERIC(32," + std::to_string(f.size) + ")";
      Warn(t, "type", f.name, "the dialect has no BCD type; written as " + type + ", a Number field");
    } else if (engine::format::IsBlob(f.type) && f.size != BlobInRecord(f.type) + kBlobLeader) {
      Warn(t, "type", f.name,
           "the dialect cannot set a BLOB's in-record size (" + std::to_string(f.size - kBlobLeader) +
               " bytes); written as " + type + " with " + std::to_string(BlobInRecord(f.type)));
    }
    std::string text = f.name + " " + type;
    auto check = std::find_if(t.desc.checks.begin(), t.desc.checks.end(),
                              [&](const ValidityCheck& c) { return c.field == number; });
    if (check == t.desc.checks.end()) return text;
    const ValidityCheck& c = *check;
    if (c.required) text += " NOT NULL";
    if (!c.defaultValue.IsBlank()) {
      std::string digits;
      // The type is tested before the value, so a date or time default is never taken for a plain
      // number and falls through to the warning.
      if (Numeric(f.type) && WholeDigits(c.defaultValue, &digits))
        text += " DEFAULT " + digits;
      else if (f.type == FieldType::kAlpha && DefaultText(c.defaultValue.AsString()))
        text += " DEFAULT \"" + c.defaultValue.AsString() + "\"";
      else
        Warn(t, "default", f.name,
             "the dialect's defaults are whole numbers from 0 on number fields and texts without "
             "blanks or double quotes on alpha fields; the default " +
                 engine::ValueToText(c.defaultValue, f.type) + " is left out");
    }
    std::string min, max;
    const bool hasMin = !c.min.IsBlank(), hasMax = !c.max.IsBlank();
    // Each bound is judged by itself. With a minimum of 1 and a maximum of 99.5 on a number field,
    // the minimum goes into the CHECK and only the maximum is reported; when both fail, one
    // warning names them together.
    const bool okMin = hasMin && Numeric(f.type) && WholeDigits(c.min, &min);
    const bool okMax = hasMax && Numeric(f.type) && WholeDigits(c.max, &max);
    if ((hasMin && !okMin) || (hasMax && !okMax)) {
      std::string which;
      if (hasMin && !okMin) which = "minimum " + engine::ValueToText(c.min, f.type);
      if (hasMax && !okMax)
        which += (which.empty() ? "maximum " : " and maximum ") + engine::ValueToText(c.max, f.type);
      Warn(t, "bound", f.name,
           "the dialect's bounds are whole numbers from 0 on number fields; the " + which + " is left out");
    }
    if (okMin && okMax)
      text += " CHECK (" + f.name + " > " + min + " AND " + f.name + " < " + max + ")";
    else if (okMin)
      text += " CHECK (" + f.name + " > " + min + ")";
    else if (okMax)
      text += " CHECK (" + f.name + " < " + max + ")";
    if (!c.picture.empty())
      Warn(t, "picture", f.name, "the dialect has no picture; the picture " + c.picture + " is left out");
    if (!c.lookupTable.empty())
      Warn(t, "lookup", f.name, "the dialect has no table lookup; the lookup in " + c.lookupTable + " is left out");
    return text;
  }

  // Changes nothing in the script; it only compares the table's file-level settings with what the
  // built table will get and warns of each difference. `unique` tells whether the statement holds
  // a UNIQUE constraint.
  void TableLevelAndFile(const SchemaTable& t, bool unique) {
    const TableDesc& d = t.desc;
    // What the engine gives the rebuilt table: its default, raised for the field types
    // written (a BCD field becomes a Number) and for unique or descending indexes.
    int level = engine::kDefaultLevel;
    // The highest level that any field type needs wins, with the default as the floor.
    for (const engine::FieldDesc& f : d.fields)
      level = std::max(level, engine::format::MinLevelFor(f.type == FieldType::kBcd ? FieldType::kNumber : f.type));
    if (unique) level = kUniqueLevel;
    if (d.level != level)
      Warn(t, "level", "",
           "the script cannot set the table level " + std::to_string(d.level) + "; the table is built at level " +
               std::to_string(level));
    // A block size of 0 counts as the default, so it gives no warning.
    const int block = d.blockSize == 0 ? engine::kDefaultBlockSize : d.blockSize;
    if (block != engine::kDefaultBlockSize)
      Warn(t, "block size", "",
           "the script cannot set the block size " + std::to_string(block) + "; the table gets " +
               std::to_string(engine::kDefaultBlockSize));
    if (d.codePage != engine::kDefaultCodePage)
      Warn(t, "code page", "",
           (d.codePage == 0 ? std::string("the table names no code page")
                            : "the script cannot set the code page " + std::to_string(d.codePage)) +
               "; the table gets " + std::to_string(engine::kDefaultCodePage));
    if (!d.sortOrder.empty() && d.sortOrder != engine::kDefaultSortOrder)
      Warn(t, "sort order", "",
           "the script cannot set the sort order " + d.sortOrder + "; the table gets " + engine::kDefaultSortOrder);
    if (d.encrypted) Warn(t, "password", "", "the script cannot set a password; the table is built without one");
  }

  // Collects the items of the statement in order: columns, primary key, UNIQUE constraints,
  // foreign keys. CREATE INDEX statements are gathered apart and follow the finished CREATE TABLE,
  // since they need the table to exist.
  void Table(const SchemaTable& t) {
    const TableDesc& d = t.desc;
    const std::string name = Stem(t.file);
    std::vector<std::string> items;
    for (int i = 1; i <= static_cast<int>(d.fields.size()); ++i) items.push_back(Column(t, i));
    std::vector<int> key;
    // The key is the first keyFields fields of the table.
    for (int i = 1; i <= d.keyFields; ++i) key.push_back(i);
    if (!key.empty()) items.push_back("PRIMARY KEY (" + JoinNames(d, key, false) + ")");

    // Indexes: the links' own indexes come with their FOREIGN KEY; case-sensitive
    // ascending unique ones are UNIQUE constraints (named IDXUNIQUE_n by position);
    // the rest are CREATE INDEX statements.
    const std::vector<std::size_t> links = Links(t);
    std::set<std::string> linkIndexes;
    for (std::size_t i : links) linkIndexes.insert(Upper(LinkIndexName(d.links[i].name)));
    std::vector<const IndexDesc*> uniques, plain;
    for (const IndexDesc& x : d.indexes) {
      // An index named like a kept link's index is left to the FOREIGN KEY, which builds it; the
      // loop over the links compares its properties.
      if (linkIndexes.count(Upper(x.name))) continue;
      if (x.unique && !x.caseInsensitive && !x.descending)
        uniques.push_back(&x);
      else
        plain.push_back(&x);
    }
    std::stable_sort(uniques.begin(), uniques.end(), [](const IndexDesc* a, const IndexDesc* b) {
      auto number = [](const std::string& n) {
        const std::string u = Upper(n);
        // The prefix has 10 characters, and a total below 19 allows at most 8 digits, so stoll
        // cannot overflow. Other names get a number larger than any of these and sort last, in
        // their original order thanks to the stable sort: IDXUNIQUE_10, CODE, IDXUNIQUE_2 becomes
        // IDXUNIQUE_2, IDXUNIQUE_10, CODE.
        return u.rfind("IDXUNIQUE_", 0) == 0 && u.size() > 10 && std::all_of(u.begin() + 10, u.end(), IsDigit) &&
                       u.size() < 19
                   ? std::stoll(u.substr(10))
                   : (1LL << 62);
      };
      return number(a->name) < number(b->name);
    });
    for (std::size_t i = 0; i < uniques.size(); ++i) {
      const IndexDesc& x = *uniques[i];
      items.push_back("UNIQUE (" + JoinNames(d, x.fields, false) + ")");
      // The built name depends on the position alone. If IDXUNIQUE_2 is the first one left, it is
      // rebuilt as IDXUNIQUE_0 and the change is reported.
      if (!Same(x.name, UniqueName(static_cast<int>(i))))
        Warn(t, "index", x.name,
             "a UNIQUE constraint builds its index under the name " + UniqueName(static_cast<int>(i)));
      if (!x.maintained) Warn(t, "index", x.name, "the script cannot build an index that is not maintained");
    }
    std::vector<std::vector<int>> linkFields;
    for (std::size_t i : links) {
      const Link& l = d.links[i];
      std::vector<std::pair<int, int>> pairs;
      // Pairs are made only as far as both lists reach.
      for (std::size_t k = 0; k < l.fields.size() && k < l.otherFields.size(); ++k)
        pairs.push_back({l.fields[k], l.otherFields[k]});
      if (!std::is_sorted(pairs.begin(), pairs.end()))
        Warn(t, "link", l.name, "the statement pairs a link's fields in the table's field order, not the link's");
      // Sorting the pairs keeps each field with its partner: (3,1), (1,2) becomes (1,2), (3,1).
      // The warning has to be decided before this, while the link's own order is still there.
      std::sort(pairs.begin(), pairs.end());
      // Links kept only links whose master Find can see, so this one is found; the field number is
      // still checked before it is used as an index.
      const SchemaTable* master = Find(Stem(l.otherTable));
      std::string mine, theirs;
      for (auto [own, other] : pairs) {
        mine += (mine.empty() ? "" : ", ") + d.fields[static_cast<std::size_t>(own - 1)].name;
        std::string otherName = master && other >= 1 && other <= static_cast<int>(master->desc.fields.size())
                                    ? master->desc.fields[static_cast<std::size_t>(other - 1)].name
                                    : "";
        theirs += (theirs.empty() ? "" : ", ") + otherName;
      }
      items.push_back("FOREIGN KEY " + l.name + " (" + mine + ") REFERENCES " + Stem(l.otherTable) + " (" + theirs +
                      ")");
      if (l.update != engine::RiRule::kRestrict)
        Warn(t, "link", l.name, "the statement's links restrict updates; the cascading update rule is left out");
      if (l.del != engine::RiRule::kRestrict)
        Warn(t, "link", l.name, "the statement's links restrict deletes; the cascading delete rule is left out");
      const std::string index = LinkIndexName(l.name);
      auto own =
          std::find_if(d.indexes.begin(), d.indexes.end(), [&](const IndexDesc& x) { return Same(x.name, index); });
      // Holds the link's own fields in their sorted order, both for the comparison just below and
      // for Index, which uses the complete list after this loop.
      std::vector<int>& fields = linkFields.emplace_back();
      for (auto p : pairs) fields.push_back(p.first);
      if (own == d.indexes.end())
        Warn(t, "link", l.name, "the statement builds the link with its own index " + index);
      else if (own->fields != fields || !own->caseInsensitive || own->unique || own->descending || !own->maintained)
        Warn(t, "link", l.name,
             "the statement builds the link's index " + index + " as a plain case-insensitive index");
    }
    for (const Link& l : d.links) {
      const SchemaTable* detail = Find(Stem(l.otherTable));
      // Reports from the master's side a detail that was to be written but was not admitted.
      // Comparing addresses tells a table of the main list from one that was only read for its
      // field names.
      if (l.role == engine::LinkRole::kMaster && detail && !Written(*detail) &&
          std::any_of(tables_.begin(), tables_.end(), [&](const SchemaTable& s) { return &s == detail; }))
        Warn(t, "link", l.name, "its detail " + l.otherTable + " is left out, and the link with it");
    }
    // A unique or descending index needs level 7, which the built table has only when
    // its statement holds a UNIQUE constraint.
    std::string statements;
    const bool level7 = !uniques.empty();
    for (const IndexDesc* x : plain) {
      // Such an index is dropped here, before Index is called, so it gets this one warning and no
      // others.
      if ((x->unique || x->descending) && !level7) {
        Warn(t, "index", x->name,
             std::string("a ") + (x->unique ? "unique" : "descending") +
                 " index needs table level 7, which the script gives a table only with a UNIQUE "
                 "constraint; the index is left out");
        continue;
      }
      statements += Index(t, *x, linkFields);
    }
    // Given the same flag that decided on the indexes above, so the level it reports agrees with
    // them.
    TableLevelAndFile(t, level7);

    out_.script += "CREATE TABLE " + name + " (\n";
    for (std::size_t i = 0; i < items.size(); ++i)
      out_.script += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    out_.script += ");\n" + statements;
  }

  // The CREATE INDEX statement for `x`; "" when it is left out (reported). linkFields:
  // the fields of the links' own indexes, which the engine does not build twice.
  std::string Index(const SchemaTable& t, const IndexDesc& x, const std::vector<std::vector<int>>& linkFields) {
    const TableDesc& d = t.desc;
    // The search goes through Upper, so the words are found in the name in any mix of case.
    if (!Printable(x.name) || x.name.empty() || Upper(x.name).find("CREATE TABLE") != std::string::npos) {
      Warn(t, "index", x.name, "the script has no way to write this index name; the index is left out");
      return "";
    }
    if (d.keyFields == 0) {
      Warn(t, "index", x.name, "the engine's CREATE INDEX needs a table with a primary key; the index is left out");
      return "";
    }

    // The engine names a single-field plain index by any other name case-insensitive,
    // and one named after its field case-sensitive.
    const bool fieldNamed = x.fields.size() == 1 && !x.unique && !x.descending &&
                            Same(x.name, d.fields[static_cast<std::size_t>(x.fields[0] - 1)].name);
    // If a link was written on field 2, a plain index on field 2 alone under another name is left
    // out. Unique, descending and field-named indexes are exempt from this test.
    if (!fieldNamed && !x.unique && !x.descending &&
        std::find(linkFields.begin(), linkFields.end(), x.fields) != linkFields.end()) {
      Warn(t, "index", x.name,
           "the index a FOREIGN KEY builds has the same fields, and the engine builds no index "
           "twice; the index is left out");
      return "";
    }
    // The two flags being equal is the mismatch: an index named after its field is built
    // case-sensitive, so a case-insensitive one differs, and an index with another name is built
    // case-insensitive, so a case-sensitive one differs.
    if (fieldNamed == x.caseInsensitive)
      Warn(t, "index", x.name,
           std::string("the engine's CREATE INDEX builds this index case-") +
               (fieldNamed ? "sensitive" : "insensitive"));
    if (!x.maintained) Warn(t, "index", x.name, "the script cannot build an index that is not maintained");
    return std::string("CREATE ") + (x.unique ? "UNIQUE " : "") + (x.descending ? "DESC " : "") + "INDEX " +
           Quoted(x.name) + " ON " + Quoted(Stem(t.file) + ".DB") + " (" + JoinNames(d, x.fields, true) + ");\n";
  }

  // Searches the tables to be written first, so they win over a table of the same name in
  // `others`. The result points into the lists, and Table relies on that to compare addresses; it
  // is null when neither list has the name.
  const SchemaTable* Find(const std::string& name) const {
    for (const std::vector<SchemaTable>* list : {&tables_, &others_})
      for (const SchemaTable& t : *list)
        if (Same(Stem(t.file), name)) return &t;
    return nullptr;
  }

  const std::vector<SchemaTable>& tables_;
  const std::vector<SchemaTable>& others_;
  std::set<std::string> written_;  // upper-cased names of the tables the script builds
  // The links each table keeps, as positions in its desc.links; filled by Links and shortened by
  // Order.
  std::map<const SchemaTable*, std::vector<std::size_t>> links_;
  SchemaScript out_;
};

}  // namespace

SchemaScript BuildSchemaScript(const std::vector<SchemaTable>& tables, const std::vector<SchemaTable>& others) {
  return Writer(tables, others).Run();
}

// The subject is quoted, and left out with its quotes when empty, as for table-level kinds: a link
// warning begins `warning: ORDERS.DB: link "CUST": `, a level warning `warning: ORDERS.DB: level:
// `.
std::string WarningLine(const SchemaWarning& w) {
  return "warning: " + w.table + ": " + w.kind + (w.subject.empty() ? "" : " \"" + w.subject + "\"") + ": " + w.text;
}

}  // namespace tools
