// Every Paradox table written by other software in the fixture set is read: its
// structure as the manifest lists it, its records as pxlib decodes them, its indexes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>

#include "checker.h"
#include "engine/format/field_type.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"
#include "tests/common/shared_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDir;
using testing::HaveFixtures;

// A macro and not a function, so that TW_NEED_SHARED expands in the test body itself. It must come
// before the first use of a fixture.
#define SKIP_WITHOUT_FIXTURES() \
  TW_NEED_SHARED(HaveFixtures(), "fixtures not found at " << FixtureDir() << " (../shared absent)")

// folder, table, level, block size, records, key fields, code page, field letters+sizes.
struct Expect {
  const char* folder;
  const char* table;
  int level;
  int blockSize;
  uint32_t records;
  int keyFields;
  // 0 when the table names no code page; the comparison with pxlib then picks the charset by the
  // table's name.
  int codePage;
  // In the form Letters builds: one letter and the size for each field, in field order, with
  // single spaces between.
  const char* fields;
};

// A row with key fields also has its primary index read and its keys looked up; a row with 0
// records is checked for structure and for having no records.
const Expect kTables[] = {
    {"db", "AREACODE", 4, 2048, 135, 1, 437, "A3 A30 A21 A2"},
    {"db", "AREACODES", 7, 16384, 370, 1, 1252, "A5 A3 A157"},
    {"db", "CONTACTS", 7, 2048, 55, 0, 437, "A10 A20 A30 A15"},
    {"db", "CUSTOMER", 7, 2048, 20, 1, 1252, "+4 A51 A50 A100 A30 A15 A20 A10 M110 D4"},
    {"db", "DECIMAL", 7, 2048, 9, 0, 1252, "N8"},
    {"db", "GENERAL", 5, 2048, 3, 1, 936, "I4 A25 $8"},
    {"db", "HERCULES", 7, 2048, 20, 1, 1252, "A80 M110"},
    {"db", "ORDERS", 7, 2048, 224, 1, 437, "N8 N8 D4 D4 A7 $8 $8 $8 A6 A7 A3"},
    {"db", "ROMAN8", 4, 2048, 1, 0, 0, "A20"},
    {"db", "SERVER", 7, 2048, 4, 2, 1252, "A1 A80 A255 A80"},
    {"fields", "bcd", 5, 2048, 3, 0, 850, "#2 #0 #32"},
    {"fields", "bytes", 5, 2048, 1, 0, 850, "Y255"},
    {"fields", "date35", 3, 2048, 3, 0, 0, "D4"},
    {"fields", "date4", 4, 2048, 3, 0, 850, "D4"},
    {"fields", "date5", 5, 2048, 3, 0, 850, "D4 T4"},
    {"fields", "date7", 5, 2048, 5, 0, 850, "D4 T4"},
    {"fields", "fmemo", 5, 2048, 2, 1, 850, "+4 F10"},
    {"fields", "graphic", 5, 2048, 3, 1, 850, "+4 G10 A3"},
    {"fields", "graphic240", 5, 2048, 1, 1, 850, "+4 G250"},
    {"fields", "logical", 5, 2048, 4, 0, 1252, "L1"},
    {"fields", "long", 5, 2048, 3, 1, 850, "+4 I4"},
    {"fields", "memo", 5, 2048, 2, 1, 850, "+4 M250"},
    {"fields", "ole", 5, 2048, 1, 1, 850, "+4 O10"},
    {"fields", "time", 5, 2048, 3, 0, 1252, "T4"},
    {"fields", "timestamp", 5, 2048, 2, 0, 850, "@8"},
    {"joins", "A", 5, 2048, 3, 1, 1252, "I4"},
    {"joins", "B", 5, 2048, 3, 1, 1252, "I4"},
    {"joins", "C", 5, 2048, 3, 1, 1252, "I4 I4 I4"},
    {"joins", "case", 4, 2048, 1, 0, 1252, "A10"},
    {"joins", "destination", 5, 2048, 1, 0, 850, "+4 A50"},
    {"joins", "fk1", 5, 2048, 0, 1, 850, "+4 I4"},
    {"joins", "fk2", 5, 2048, 0, 1, 850, "+4 I4"},
    {"joins", "fk3", 5, 2048, 0, 1, 850, "+4 I4 I4"},
    {"joins", "fk4", 5, 2048, 0, 1, 850, "I4 I4 A3 I4"},
    {"joins", "indexed", 7, 2048, 0, 0, 1252, "I4"},
    {"joins", "joina", 4, 2048, 3, 0, 1252, "S2"},
    {"joins", "joinb", 4, 2048, 3, 0, 1252, "S2"},
    {"joins", "multiple", 5, 2048, 0, 1, 850, "+4 I4 A20 I4"},
    {"joins", "origin", 5, 2048, 1, 0, 850, "+4 I4"},
    {"joins", "paradox-ascii", 4, 2048, 0, 0, 850, "A20"},
    {"joins", "primary", 5, 2048, 0, 1, 850, "+4 A50"},
    {"joins", "to_multiple", 5, 2048, 0, 1, 850, "+4 I4"},
    {"joins", "two", 5, 2048, 0, 2, 850, "I4 I4 A3"},
    {"secondary", "primary", 5, 2048, 3, 1, 1252, "+4 A10"},
    {"secondary", "secondary", 5, 2048, 3, 1, 1252, "I4 A200"},
    {"validity", "DECIMAL", 7, 2048, 2, 1, 1252, "I4 D4 N8 $8"},
};

// Joins the fields into one string, so a single comparison covers their number, order, types and
// sizes. An Alpha field of 3 and one of 30 give "A3 A30".
std::string Letters(const TableDesc& d) {
  std::string s;
  for (const FieldDesc& f : d.fields) {
    if (!s.empty()) s += ' ';
    s += format::FieldTypeLetter(f.type);
    s += std::to_string(f.size);
  }
  return s;
}

// pxlib opens a file by its exact path, so the name comes from the opened table and not from
// kTables.
std::string DbPath(const std::string& folder, const TableDesc&, const Table& t) {
  return FixtureDir() + "/" + folder + "/" + t.FileName();
}

// pxlib gives text as the table's code-page bytes; ours is UTF-8.
void ExpectSameAsPxlib(const FieldDesc& f, const Value& v, const testing::PxValue& px, const std::string& charset) {
  SCOPED_TRACE(f.name);
  // Compared before the values, since a blank has no value to read. A failed ASSERT leaves just
  // this function, so the caller goes on with the next field.
  ASSERT_EQ(v.IsBlank(), px.blank);
  if (v.IsBlank()) return;
  auto text = [&](const std::string& bytes) { return testing::IconvText(bytes, charset.c_str(), "UTF-8"); };
  switch (f.type) {
    case FieldType::kAlpha: EXPECT_EQ(v.AsString(), text(px.str)); break;
    case FieldType::kShort: case FieldType::kLong: case FieldType::kAutoinc: EXPECT_EQ(v.AsInt(), px.lval); break;
    case FieldType::kDate: EXPECT_EQ(v.AsDate().day, px.lval); break;
    case FieldType::kTime: EXPECT_EQ(v.AsTime().ms, px.lval); break;
    // Compared exactly, because both sides decode the same stored eight bytes and no arithmetic
    // comes between.
    case FieldType::kMoney: case FieldType::kNumber: EXPECT_EQ(v.AsDouble(), px.dval); break;
    case FieldType::kTimestamp: EXPECT_EQ(v.AsTimestamp().ms, px.dval); break;
    case FieldType::kLogical: EXPECT_EQ(v.AsBool(), px.lval != 0); break;
    // Compared as numbers, since the two texts may write the same number differently, for example
    // with other trailing zeros.
    case FieldType::kBcd: EXPECT_DOUBLE_EQ(std::stod(v.AsBcd().text), std::stod(px.str)); break;
    case FieldType::kBytes: EXPECT_EQ(std::string(v.AsBytes().begin(), v.AsBytes().end()), px.str); break;
    case FieldType::kMemo: case FieldType::kFmtMemo: {
      // The leader holds the value's first bytes.
      std::string lead = text(px.str.substr(0, px.str.find('\0')));
      // A long memo has just its start in the record, so the common length is compared: a lead of
      // 9 bytes is checked against the first 9 of the memo. A memo shorter than the lead cuts the
      // lead instead.
      lead = lead.substr(0, std::min(lead.size(), v.AsString().size()));
      EXPECT_EQ(v.AsString().substr(0, lead.size()), lead.substr(0, lead.find('\0')));
      break;
    }
    // Types without a case, such as the graphic and OLE fields in kTables, are compared by
    // blankness alone.
    default: break;
  }
}

// Takes each row of kTables through four steps: the descriptor against the row, the file through
// pxlib, the records of both readers field by field, and for keyed tables a lookup of each record
// by its key.
TEST(Fixtures, EveryTableReadsAsTheManifestSays) {
  SKIP_WITHOUT_FIXTURES();
  for (const Expect& e : kTables) {
    SCOPED_TRACE(std::string(e.folder) + "/" + e.table);
    Database db(FixtureDir() + "/" + e.folder);
    OpenOptions o;
    // The fixtures are shared with other tests, so they are opened without the right to change
    // them.
    o.readOnly = true;
    auto t = db.OpenTable(e.table, ShareMode::kShared, o);
    const TableDesc& d = t->Descriptor();
    EXPECT_EQ(d.level, e.level);
    EXPECT_EQ(d.blockSize, e.blockSize);
    EXPECT_EQ(t->RecordCount(), e.records);
    EXPECT_EQ(d.keyFields, e.keyFields);
    EXPECT_EQ(d.codePage, e.codePage);
    EXPECT_EQ(Letters(d), e.fields);

    std::string pxPath;
    // A table without key fields has no primary index, so pxPath stays empty and pxlib reads the
    // table alone.
    if (e.keyFields > 0) {
      for (const auto& f : fs::directory_iterator(FixtureDir() + "/" + e.folder)) {
        std::string n = f.path().filename();
        std::string want = d.name + ".PX";
        // The names are compared without regard to case, as a file system that tells case apart
        // may hold "orders.px" for ORDERS. The sizes must be equal first, because std::equal with
        // three iterators does not check the end of the second range.
        if (n.size() == want.size() && std::equal(n.begin(), n.end(), want.begin(), [](char a, char b) {
              return std::toupper(a) == std::toupper(b);
            }))
          pxPath = f.path();
      }
    }
    testing::PxTable px = testing::ReadWithPxlib(DbPath(e.folder, d, *t), pxPath);
    ASSERT_TRUE(px.ok) << px.error;
    // An empty table has no record for an index to point to, so its index result is not asked for.
    if (!pxPath.empty() && e.records > 0) {
      EXPECT_TRUE(px.indexOk) << px.error;
    }
    std::vector<Record> ours;
    for (auto c = t->Scan(); c->Valid(); c->Next()) ours.push_back(c->Current());
    // Must hold before the loop below, which uses one position in both lists. Being an ASSERT, it
    // ends the test for the remaining tables too.
    ASSERT_EQ(ours.size(), px.records.size());
    // Code page 0: the ROMAN8 driver's table, or a level-3 table (the ascii order's 437).
    const std::string charset = e.codePage != 0                    ? "CP" + std::to_string(e.codePage)
                                : std::string(e.table) == "ROMAN8" ? "ROMAN8"
                                                                   : "CP437";
    for (size_t r = 0; r < ours.size(); ++r)
      for (size_t i = 0; i < d.fields.size(); ++i)
        ExpectSameAsPxlib(d.fields[i], ours[r][i], px.records[r][i], charset);
    // Keyed tables: the primary index finds every record.
    if (e.keyFields > 0) {
      // The key fields are the first fields of a record: SERVER, with 2 key fields, is looked up
      // by r[0] and r[1].
      for (const Record& r : ours) {
        std::vector<Value> key(r.begin(), r.begin() + e.keyFields);
        EXPECT_TRUE(t->Find(key).has_value());
      }
    }
  }
}

// Finds each expected index by its fields, compares its properties, and walks the maintained ones
// to see that they reach the whole table in order.
TEST(Fixtures, SecondaryIndexes) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* folder;
    const char* table;
    const char* name;
    // Field numbers counted from 1, as IndexDesc has them, so {6} means r[5] of a record.
    std::vector<int> fields;
    bool caseInsensitive, descending, maintained;
  };
  const Case cases[] = {
      {"db", "CUSTOMER", "City", {6}, false, false, true},
      {"db", "AREACODES", "ste", {2}, true, false, true},
      {"joins", "C", "A", {2}, false, false, true},
      {"joins", "fk4", "reference", {2, 4}, false, false, true},
      {"joins", "indexed", "Descending", {1}, true, true, false},
      {"joins", "case", "Name", {1}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.table + " " + c.name);
    Database db(FixtureDir() + "/" + c.folder);
    OpenOptions o;
    o.readOnly = true;
    auto t = db.OpenTable(c.table, ShareMode::kShared, o);
    // Points into the descriptor of t, so it must not outlive t. It stays null when no index has
    // these fields, and the assertion below then stops before it is used.
    const IndexDesc* found = nullptr;
    for (const IndexDesc& i : t->Descriptor().indexes)
      if (i.fields == c.fields) found = &i;
    ASSERT_NE(found, nullptr);
    // The index of the table "case" is found by its fields, and its name is left out of the
    // comparison.
    if (std::string(c.table) != "case") {
      EXPECT_EQ(found->name, c.name);
    }
    EXPECT_EQ(found->caseInsensitive, c.caseInsensitive);
    EXPECT_EQ(found->descending, c.descending);
    EXPECT_EQ(found->maintained, c.maintained);
    // An index that is not maintained is not kept up with changes to the table, so its contents
    // need not match the records. The one descending case leaves here too, which is why the order
    // check below can expect ascending values.
    if (!c.maintained) continue;
    // Scanning by the index visits every record, in index order.
    uint32_t n = 0;
    // Empty until the first record has been seen, so the first one is compared with nothing.
    Record prev;
    for (auto cur = t->Scan(found->name); cur->Valid(); cur->Next(), ++n) {
      const Record& r = cur->Current();
      // Looks at the first index field alone, and just when it holds text; for an index that
      // starts with a number, the record count is the check.
      if (!prev.empty() && r[c.fields[0] - 1].Is<std::string>()) {
        std::string a = prev[c.fields[0] - 1].AsString(), b = r[c.fields[0] - 1].AsString();
        // Both copies are upper-cased even for a case-sensitive index, so the comparison does not
        // depend on the case of the letters.
        for (auto* s : {&a, &b})
          for (char& ch : *s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // Equal neighbours are allowed, since several records may share a value, such as customers
        // of one city.
        EXPECT_LE(a, b);
      }
      prev = r;
    }
    // Equal counts show that the scan neither stopped early nor ran on past the records of the
    // table.
    EXPECT_EQ(n, t->RecordCount());
  }
}

// world/zakazky: its case-insensitive six-field index (.XG0) holds the Alpha values
// upper-cased, as the engine wrote them. Records written with lower-case letters, and
// records whose index values or key change, keep it so, in order.
TEST(Fixtures, CaseInsensitiveIndexOfTheFieldStaysUpperCasedAfterWrites) {
  SKIP_WITHOUT_FIXTURES();
  const std::string from = FixtureDir() + "/world/zakazky";
  testing::TempDir dir;
  for (const char* f : {"zakazky.db", "zakazky.PX", "zakazky.XG0", "zakazky.YG0"}) {
    fs::copy_file(from + "/" + f, dir.File(f));
    // copy_file takes over the permissions of its source, so a copy of a read-only fixture could
    // not be written without this.
    fs::permissions(dir.File(f), fs::perms::owner_read | fs::perms::owner_write);
  }
  // What the checker finds in the family as the field left it (stamps it did not keep
  // equal, a stale block hint) may stay; nothing else may appear.
  const std::vector<std::string> asFound = testing::CheckFamily(dir.path(), "zakazky");
  // The last family check accepts what was found here. A complaint about an index field must
  // therefore be absent now, or the same complaint after the writes would pass unnoticed.
  ASSERT_THAT(asFound, ::testing::Each(::testing::Not(::testing::HasSubstr("index field"))));
  Database db(dir.path());
  uint32_t records = 0;
  {
    // The inner scope closes the table before the checker and pxlib read the files from disk.
    auto t = db.OpenTable("zakazky", ShareMode::kExclusive);
    const TableDesc& d = t->Descriptor();
    ASSERT_EQ(d.indexes.size(), 1u);
    ASSERT_TRUE(d.indexes[0].caseInsensitive);
    // Counted from 1: the loops below reach these fields as r[1] to r[4], r[6] and r[10].
    ASSERT_EQ(d.indexes[0].fields, (std::vector<int>{2, 3, 4, 5, 7, 11}));
    WriteBatch batch(db.journal());
    // New records: lower-case letters in both Alpha index fields (7 and 11).
    for (int i = 0; i < 300; ++i) {
      Record r(d.fields.size());
      // For i = 0 this gives 1, 2, 3, 4, the values the Seek at the end looks for; i = 8 gives 2,
      // 3, 4, 5. Every seventh record repeats them, so the order within such a group rests on the
      // text fields.
      for (int f : {1, 2, 3, 4}) r[size_t(f)] = Value(int32_t(i % 7 + f));
      // The number differs for each i, so no two new records have the same index values.
      r[6] = Value("50,0l-7,2x" + std::to_string(1500 + i) + "/ab");
      r[10] = Value("new-" + std::to_string(i % 13) + "q");
      t->Insert(r);
    }
    // Existing records: their Alpha index value lower-cased, a Long index field changed,
    // and a few deleted, their key taken by a new record.
    std::vector<Record> some;
    int n = 0;
    // The records are gathered first and changed afterwards, so no write moves the table under the
    // open cursor. Taking one in 11 spreads the changes over many blocks instead of the first few.
    for (auto c = t->Scan(); c->Valid() && some.size() < 200; c->Next(), ++n)
      if (n % 11 == 0) some.push_back(c->Current());
    ASSERT_FALSE(some.empty());
    for (size_t i = 0; i < some.size(); ++i) {
      Record r = some[i];
      // Taken before r is changed. The changes below leave r[0] alone, so the key still names the
      // same record in Modify.
      const std::vector<Value> key = {r[0]};
      // Hits i = 4, 9, 14 and so on: of 200 gathered records 40 are deleted and 160 modified.
      if (i % 5 == 4) {
        ASSERT_TRUE(t->Delete(key));
        continue;
      }
      if (r[6].Is<std::string>()) {
        std::string v = r[6].AsString();
        for (char& ch : v) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Lower-casing alone leaves the upper-cased index value as it was. The added letter makes
        // the value itself change, so the entry has to be replaced; a text of 25 bytes or more
        // keeps its length and tests the other case.
        r[6] = Value(v.size() < 25 ? v + "z" : v);
      } else {
        // Moves an entry from the blanks to a place among the texts.
        r[6] = Value("was blank");
      }
      r[1] = Value(int32_t(i % 3));
      t->Modify(key, r);
    }
    // Read after the last insert and delete. The counts from pxlib, the index file and the index
    // scan are all held against this number.
    records = t->RecordCount();
    batch.Commit();
  }
  // A subset and not equality, because rewriting the files may also clear something the checker
  // found before.
  EXPECT_THAT(testing::CheckFamily(dir.path(), "zakazky"), ::testing::IsSubsetOf(asFound));
  // A second reader that shares no code with the engine, so a mistake made alike in writing and
  // reading would still show.
  testing::PxTable px = testing::ReadWithPxlib(dir.File("zakazky.db"), dir.File("zakazky.PX"));
  ASSERT_TRUE(px.ok) << px.error;
  EXPECT_TRUE(px.indexOk) << px.error;
  EXPECT_EQ(uint32_t(px.numRecords), records);
  // pxlib reads the .XG0 as the table it is (it takes no .YG0): its Alpha values hold
  // no lower-case letter, and they come in order.
  testing::PxTable xg0 = testing::ReadWithPxlib(dir.File("zakazky.XG0"));
  ASSERT_TRUE(xg0.ok) << xg0.error;
  EXPECT_EQ(uint32_t(xg0.numRecords), records);
  // The six index fields, the key of the table and one more value, which XKey leaves out as it is
  // no part of the order.
  ASSERT_EQ(xg0.fields.size(), 8u);
  using XKey = std::tuple<long, long, long, long, std::string, std::string, long>;
  std::optional<XKey> previous;
  for (const auto& e : xg0.records) {
    // Positions 4 and 5 are the two Alpha fields, after the four numbers. The search covers the
    // ASCII letters alone.
    for (const std::string& v : {e[4].str, e[5].str})
      EXPECT_EQ(v.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << v;
    auto number = [](const testing::PxValue& v) { return v.blank ? LONG_MIN : v.lval; };  // blank first
    // The tuple compares from left to right as the index does, and the table key comes last to
    // settle equal index values.
    XKey key{number(e[0]), number(e[1]), number(e[2]), number(e[3]), e[4].str, e[5].str, e[6].lval};
    if (previous) {
      // Strictly less, since the key makes each entry unique: a doubled entry fails here as well
      // as a misplaced one.
      EXPECT_LT(*previous, key);
    }
    previous = key;
  }
  // The index visits every record, the Alpha fields in case-insensitive order.
  OpenOptions o;
  o.readOnly = true;
  auto t = db.OpenTable("zakazky", ShareMode::kShared, o);
  uint32_t n = 0;
  for (auto c = t->Scan(t->Descriptor().indexes[0].name); c->Valid(); c->Next()) ++n;
  EXPECT_EQ(n, records);
  auto c = t->Scan(t->Descriptor().indexes[0].name);
  // Gives five of the six index fields, in upper case. It must land on the record inserted for i =
  // 0, which was written in lower case.
  EXPECT_TRUE(c->Seek({Value(int32_t(1)), Value(int32_t(2)), Value(int32_t(3)), Value(int32_t(4)),
                       Value("50,0L-7,2X1500/AB")}));
  // The table keeps the text as it was inserted; the upper case is in the index alone.
  EXPECT_EQ(c->Current()[6].AsString(), "50,0l-7,2x1500/ab");
}

TEST(Fixtures, EncryptedTablesReadWithThePassword) {
  SKIP_WITHOUT_FIXTURES();
  Database db(FixtureDir() + "/encrypt");
  OpenOptions o;
  o.readOnly = true;
  // Part of the open options, so one Database can try the right password and later a wrong one.
  o.password = "123";
  struct Case {
    const char* table;
    std::vector<Record> records;
  };
  const Case cases[] = {
      {"encrypted",
       {{Value(int32_t(1)), Value("Value 1")},
        {Value(int32_t(2)), Value("Value 2")},
        {Value(int32_t(3)), Value("Value 3")},
        {Value(int32_t(4)), Value("Last one")}}},
      {"encrypted35", {{Value(1.0), Value("Test 1")}, {Value(2.0), Value("Test2")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = db.OpenTable(c.table, ShareMode::kShared, o);
    std::vector<Record> got;
    for (auto cur = t->Scan(); cur->Valid(); cur->Next()) got.push_back(cur->Current());
    // Compares whole records, numbers included, so a block decrypted wrongly in a single byte of a
    // field shows up.
    EXPECT_EQ(got, c.records);
  }
  // The memos of the encrypted BLOB file: their lengths and first words.
  auto t = db.OpenTable("encryptedmemo", ShareMode::kShared, o);
  std::vector<std::string> memos;
  for (auto cur = t->Scan(); cur->Valid(); cur->Next()) memos.push_back(cur->Current()[0].AsString());
  ASSERT_EQ(memos.size(), 2u);
  // Far more than a record can hold, so these bytes must have come through the decryption of the
  // BLOB file.
  EXPECT_EQ(memos[0].size(), 55855u);
  EXPECT_EQ(memos[0].substr(0, 27), " The PARADOX File Structure");
  EXPECT_EQ(memos[1].size(), 494832u);
  // The same Database has just opened this table with the right password. The earlier success must
  // not let a wrong one through.
  o.password = "wrong";
  try {
    db.OpenTable("encrypted", ShareMode::kShared, o);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kInvalidPassword);
  }
}

TEST(Fixtures, EncryptedTableStaysEncryptedWhenChanged) {
  SKIP_WITHOUT_FIXTURES();
  testing::TempDir dir;
  fs::copy_file(FixtureDir() + "/encrypt/encrypted.db", dir.File("encrypted.db"));
  Database db(dir.path());
  OpenOptions o;
  o.password = "123";
  {
    auto t = db.OpenTable("encrypted", ShareMode::kExclusive, o);
    // The first field is left blank for the engine to number. The end of the scope closes the
    // table, so the file read below has the new record.
    t->Insert({Value(), Value("Five")});
  }
  // The block is no longer plain text on disk, and it reads back with the password.
  std::ifstream in(dir.File("encrypted.db"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searches the whole file, so a plain copy of the text outside the record's block would be
  // caught too.
  EXPECT_EQ(bytes.find("Five"), std::string::npos);
  auto t = db.OpenTable("encrypted", ShareMode::kShared, o);
  std::vector<std::string> names;
  for (auto c = t->Scan(); c->Valid(); c->Next()) names.push_back(c->Current()[1].AsString());
  // The four old records must survive the rewriting of their block, with the new one after them.
  EXPECT_THAT(names, ::testing::ElementsAre("Value 1", "Value 2", "Value 3", "Last one", "Five"));
}

TEST(Fixtures, EncryptedTablesNeedThePassword) {
  SKIP_WITHOUT_FIXTURES();
  Database db(FixtureDir() + "/encrypt");
  for (const char* name : {"encrypted", "encrypted35", "encryptedmemo"}) {
    SCOPED_TRACE(name);
    OpenOptions o;
    o.readOnly = true;
    try {
      db.OpenTable(name, ShareMode::kShared, o);
      ADD_FAILURE() << "opened without a password";
    } catch (const EngineError& e) {
      // A missing password has a code of its own, distinct from the kInvalidPassword of a wrong
      // one.
      EXPECT_EQ(e.code(), ErrorCode::kNoTableRights);
    }
  }
}

// A restructure opens the table as any user does: without the password it changes nothing.
TEST(Fixtures, EncryptedTableIsNotRestructuredWithoutThePassword) {
  SKIP_WITHOUT_FIXTURES();
  testing::TempDir dir;
  fs::copy_file(FixtureDir() + "/encrypt/encrypted.db", dir.File("encrypted.db"));
  Database db(dir.path());
  ValidityCheck required;
  required.field = 2;
  required.required = true;
  RestructureOp checks;
  // Adding a check would create a .VAL file, while the change of level would rewrite the table.
  // The two assertions in the loop watch for one effect each.
  checks.addChecks = {required};
  RestructureOp level;
  level.level = 7;
  for (const RestructureOp& op : {checks, level}) {
    // The second operation runs on the same files, so a refused first one must have left them
    // usable.
    EXPECT_EQ(testing::CodeOf([&] { db.Restructure("encrypted", op); }), ErrorCode::kNoTableRights);
    EXPECT_FALSE(fs::exists(dir.File("encrypted.VAL")));
    EXPECT_EQ(fs::file_size(dir.File("encrypted.db")), fs::file_size(FixtureDir() + "/encrypt/encrypted.db"));
  }
}

// The BCD field of the row "Erste Zeile" holds 06 00 .. 00 (bit 6 clear): blank, as the
// software that wrote it meant, never -99..9.999999; the other rows keep their numbers.
TEST(Fixtures, BcdWithoutItsValueBitReadsBlank) {
  SKIP_WITHOUT_FIXTURES();
  Database db(FixtureDir() + "/world/typsamm");
  OpenOptions o;
  o.readOnly = true;
  auto t = db.OpenTable("TypSammlung", ShareMode::kShared, o);
  const auto& fields = t->Descriptor().fields;
  // An ASSERT, because the next line and the loop read fields[5] and r[5].
  ASSERT_GT(fields.size(), 5u);
  ASSERT_EQ(fields[5].type, FieldType::kBcd);
  std::map<std::string, std::string> bcd;  // first 11 bytes of the Alpha key -> BCD text
  for (auto c = t->Scan(); c->Valid(); c->Next()) {
    const Record& r = c->Current();
    // Cuts long keys to 11 bytes; "Null-Werte" has 10 and stays whole. A blank is turned into a
    // word of its own, since it has no number text to read.
    bcd[r[0].AsString().substr(0, 11)] = r[5].IsBlank() ? "blank" : r[5].AsBcd().text;
  }
  // For a row that is not there the map gives an empty string, so a missing row fails the
  // comparison like a wrong value.
  EXPECT_EQ(bcd["Erste Zeile"], "blank");
  EXPECT_EQ(bcd["AAA Irgende"], "40.000000");
  // A stored zero must stay a number and not turn blank.
  EXPECT_EQ(bcd["Null-Werte"], "0.000000");
}

}  // namespace
}  // namespace engine
