// Tables in sort orders whose collation the engine does not have: they read, take every
// write that places no Alpha value among others, and refuse the rest before any change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>
#include <map>

#include "checker.h"
#include "engine/format/sort_order.h"
#include "engine/journal.h"
#include "engine/sql/session.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"
#include "tests/common/shared_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::F;
using testing::TempDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every file of the directory with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadAll(e.path().string());
  return files;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Gives a file written in DBWINUS0 another sort order of an 8-letter name: the code at
// 0x29 and, when the header names one, the name.
void SetSortOrder(const std::string& path, uint8_t code, const std::string& name) {
  ASSERT_EQ(name.size(), 8u);
  std::vector<uint8_t> b = ReadAll(path);
  b[0x29] = code;
  const std::string old = std::string("DBWINUS0") + '\0';
  auto it = std::search(b.begin(), b.begin() + U16(b, 2), old.begin(), old.end());
  if (it != b.begin() + U16(b, 2)) std::memcpy(&*it, name.data(), name.size());
  WriteAll(path, b);
}

// Puts the records of a one-block keyed table in the given order of their first field
// (as a collation would have them), the primary index's single entry following.
void ReorderFirstBlock(const std::string& dir, const std::string& base, const std::vector<std::string>& keys) {
  std::vector<uint8_t> db = ReadAll(dir + "/" + base + ".DB");
  const size_t size = U16(db, 0), block = U16(db, 2);
  const size_t keyBytes = 10;
  std::vector<std::vector<uint8_t>> recs;
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint8_t* r = db.data() + block + 6 + i * size;
    recs.emplace_back(r, r + size);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    auto found = std::find_if(recs.begin(), recs.end(), [&](const std::vector<uint8_t>& r) {
      return std::string(reinterpret_cast<const char*>(r.data())) == keys[i];
    });
    ASSERT_NE(found, recs.end()) << keys[i];
    std::memcpy(db.data() + block + 6 + i * size, found->data(), size);
  }
  WriteAll(dir + "/" + base + ".DB", db);
  std::vector<uint8_t> px = ReadAll(dir + "/" + base + ".PX");
  std::memcpy(px.data() + U16(px, 2) + 6, db.data() + block + 6, keyBytes);
  WriteAll(dir + "/" + base + ".PX", px);
}

// "Names" in ANSIINTL, keyed by an Alpha field, its records in an order that is not
// their byte order: a byte-wise search misses some of them.
const std::vector<std::string> kCollated = {"alpha", "Beta", "cello", "Delta", "echo"};

void MakeCollatedTable(const TempDir& dir) {
  Database db(dir.path());
  TableDesc d;
  d.name = "Names";
  d.level = 7;
  d.sortOrder = "DBWINUS0";
  d.fields = {F("Name", FieldType::kAlpha, 10), F("N", FieldType::kShort), F("Note", FieldType::kAlpha, 20)};
  d.keyFields = 1;
  db.CreateTable(d);
  {
    auto t = db.OpenTable("Names");
    for (size_t i = 0; i < kCollated.size(); ++i)
      t->Insert({Value(kCollated[i]), Value(int32_t(i)), Value("note " + kCollated[i])});
  }
  ReorderFirstBlock(dir.path(), "Names", kCollated);
  SetSortOrder(dir.File("Names.DB"), 0x62, "ANSIINTL");
}

std::vector<std::string> FirstFields(Table& t, std::string_view index = {}) {
  std::vector<std::string> out;
  for (auto c = t.Scan(index); c->Valid(); c->Next()) out.push_back(c->Current()[0].AsString());
  return out;
}

// The refusal of a write that must place an Alpha value: kNotSupported naming the
// table, the index and the sort order.
void ExpectRefused(const std::function<void()>& write, const std::string& table, const std::string& index,
                   const std::string& order) {
  try {
    write();
    ADD_FAILURE() << "the write was taken";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNotSupported);
    EXPECT_THAT(e.what(), HasSubstr("Table: " + table));
    EXPECT_THAT(e.what(), HasSubstr("Sort order not supported for writing alpha keys: " + order + " (index: " +
                                        index + ")"));
  }
}

TEST(SortOrders, EveryCodeOfTheSheetHasItsName) {
  struct Case {
    uint8_t code;
    const char* name;
  };
  const Case cases[] = {{0x00, "ascii"}, {0x11, "ANSII850"}, {0x4C, "DBWINUS0"}, {0x40, "DBWINWE0"},
                        {0x03, "china"}, {0x14, "BLROM800"}, {0x62, "ANSIINTL"}, {0xB7, "intl"},
                        {0x54, "intl850"}, {0xE6, "nordan40"}, {0xC0, "cyrr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = format::FindSortOrderByCode(c.code);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->name, c.name);
    EXPECT_EQ(format::FindSortOrder(c.name)->code, c.code);
  }
  // A level-3 table has no name in its header: the code names the order.
  TempDir dir;
  {
    Database db(dir.path());
    TableDesc d;
    d.name = "Old";
    d.level = 3;
    d.fields = {F("Name", FieldType::kAlpha, 10)};
    d.keyFields = 1;
    db.CreateTable(d);
    auto t = db.OpenTable("Old");
    t->Insert({Value("x")});
  }
  SetSortOrder(dir.File("Old.DB"), 0xC0, "unused00");
  Database db(dir.path());
  auto t = db.OpenTable("Old");
  EXPECT_EQ(t->Descriptor().sortOrder, "cyrr");
  ExpectRefused([&] { t->Insert({Value("y")}); }, "Old", "primary key", "cyrr");
  // A code of no known order is no byte order either.
  t.reset();
  SetSortOrder(dir.File("Old.DB"), 0x99, "unused00");
  t = db.OpenTable("Old");
  EXPECT_EQ(t->Descriptor().sortOrder, "");
  ExpectRefused([&] { t->Insert({Value("y")}); }, "Old", "primary key", "unknown");
  EXPECT_TRUE(t->Delete({Value("x")}));
}

// Sets LC_CTYPE to a Turkish single-byte locale, where the C library's toupper('i') is
// 0xDD (capital I with dot above), and back to "C" at the end of the scope. When the
// machine has none installed, one is built into `dir` from its locale sources (Debian's
// locales package); active() is false where neither can be had.
class TurkishCtype {
 public:
  explicit TurkishCtype(const std::string& dir) {
    for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.iso88599", "tr_TR"})
      if (Set(name)) return;
    if (!fs::exists("/usr/share/i18n/locales/tr_TR")) return;
    const std::string command = "localedef -i tr_TR -f ISO-8859-9 '" + dir + "/tr_TR.ISO-8859-9' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    ::setenv("LOCPATH", dir.c_str(), 1);
    locpath_ = true;
    Set("tr_TR.ISO-8859-9");
  }
  ~TurkishCtype() {
    std::setlocale(LC_CTYPE, "C");
    if (locpath_) ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  bool Set(const char* name) {
    active_ = std::setlocale(LC_CTYPE, name) != nullptr && std::toupper('i') != 'I';
    if (!active_) std::setlocale(LC_CTYPE, "C");
    return active_;
  }
  bool active_ = false;
  bool locpath_ = false;
};

// A sort order's name is found in any case of its ASCII letters, whatever locale the
// program runs in (a Qt program takes it from the environment); other bytes match only
// themselves.
TEST(SortOrders, NamesMatchByAsciiCaseInEveryLocale) {
  auto expectAscii = [] {
    for (const char* name : {"intl", "INTL", "Intl850", "NORDAN40", "dbwinus0", "ANSIINTL", "ascii"})
      EXPECT_TRUE(format::FindSortOrder(name).has_value()) << name;
    auto intl = format::FindSortOrder("INTL");
    ASSERT_TRUE(intl.has_value());
    EXPECT_EQ(intl->name, "intl");
    EXPECT_FALSE(format::FindSortOrder("\xDDNTL").has_value());
    EXPECT_FALSE(format::FindSortOrder("\xFDntl").has_value());
  };
  expectAscii();
  TempDir dir;
  TurkishCtype turkish(dir.path());
  if (!turkish.active()) {
    std::cout << "no Turkish locale on this machine: checked in the C locale only\n";
    return;
  }
  ASSERT_NE(std::toupper('i'), 'I');
  expectAscii();
}

TEST(SortOrders, AlphaKeyedTableTakesChangesAndDeletesFoundByTheirBytes) {
  TempDir dir;
  MakeCollatedTable(dir);
  Database db(dir.path());
  auto t = db.OpenTable("Names");
  EXPECT_EQ(t->Descriptor().sortOrder, "ANSIINTL");
  EXPECT_EQ(FirstFields(*t), kCollated);
  for (const std::string& k : kCollated) EXPECT_TRUE(t->Find({Value(k)}).has_value()) << k;

  t->Modify({Value("Delta")}, {Value("Delta"), Value(int32_t(40)), Value("changed")});
  EXPECT_TRUE(t->Delete({Value("cello")}));
  EXPECT_FALSE(t->Delete({Value("cello")}));
  {
    auto c = t->Scan();
    ASSERT_TRUE(c->Valid());
    t->DeleteAt(*c);  // alpha
    ASSERT_TRUE(c->Valid());
    EXPECT_EQ(c->Current()[0].AsString(), "Beta");
    t->ModifyAt(*c, {Value("Beta"), Value(), Value("at the cursor")});
    EXPECT_EQ(c->Current()[2].AsString(), "at the cursor");
  }
  t.reset();
  t = db.OpenTable("Names");
  EXPECT_EQ(FirstFields(*t), (std::vector<std::string>{"Beta", "Delta", "echo"}));
  EXPECT_EQ(t->RecordCount(), 3u);
  auto delta = t->Find({Value("Delta")});
  ASSERT_TRUE(delta.has_value());
  EXPECT_EQ((*delta)[1].AsInt(), 40);
  EXPECT_EQ((*delta)[2].AsString(), "changed");

  // Deleting down to nothing frees the blocks; the table stays usable.
  for (const char* k : {"Beta", "Delta", "echo"}) EXPECT_TRUE(t->Delete({Value(k)})) << k;
  EXPECT_EQ(t->RecordCount(), 0u);
  EXPECT_TRUE(FirstFields(*t).empty());
}

// Keyed by a Short with a secondary index on an Alpha field and one on a Short, in
// nordan40: what places no Alpha value works, the index checker agrees with the files.
TEST(SortOrders, KeysWithoutAlphaFieldsAreWrittenAndAlphaIndexesKeptByBytes) {
  TempDir dir;
  {
    Database db(dir.path());
    TableDesc d;
    d.name = "Shelf";
    d.level = 7;
    d.sortOrder = "DBWINUS0";
    d.fields = {F("Id", FieldType::kShort), F("Name", FieldType::kAlpha, 10), F("Size", FieldType::kLong)};
    d.keyFields = 1;
    d.indexes = {IndexDesc{"ByName", {2}, true}};
    db.CreateTable(d);
    auto t = db.OpenTable("Shelf");
    for (int i = 1; i <= 6; ++i) t->Insert({Value(int32_t(i)), Value("n" + std::to_string(i)), Value(int32_t(i))});
  }
  for (const char* f : {"Shelf.DB", "Shelf.XG0"}) SetSortOrder(dir.File(f), 0xE6, "nordan40");
  Database db(dir.path());
  auto t = db.OpenTable("Shelf");
  // The name stays, the rest changes; deletes through the table and the index.
  t->Modify({Value(int32_t(2))}, {Value(int32_t(2)), Value("n2"), Value(int32_t(200))});
  EXPECT_TRUE(t->Delete({Value(int32_t(3))}));
  {
    auto c = t->Scan("ByName");
    ASSERT_TRUE(c->Seek({Value("n5")}));
    t->DeleteAt(*c);
    ASSERT_TRUE(c->Valid());
    EXPECT_EQ(c->Current()[1].AsString(), "n6");
  }
  ExpectRefused([&] { t->Insert({Value(int32_t(9)), Value("n9"), Value()}); }, "Shelf", "ByName", "nordan40");
  ExpectRefused([&] { t->Modify({Value(int32_t(1))}, {Value(int32_t(1)), Value("other"), Value()}); }, "Shelf",
                "ByName", "nordan40");
  // A key change moves the index entry too, after the primary key that it carries.
  ExpectRefused([&] { t->Modify({Value(int32_t(1))}, {Value(int32_t(7)), Value("n1"), Value()}); }, "Shelf",
                "ByName", "nordan40");
  t.reset();
  t = db.OpenTable("Shelf");
  std::vector<std::string> names;
  for (auto c = t->Scan("ByName"); c->Valid(); c->Next()) names.push_back(c->Current()[1].AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n4", "n6"}));
  EXPECT_EQ(t->Find({Value(int32_t(2))}).value()[2].AsInt(), 200);
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Shelf"), ::testing::IsEmpty());

  // Without an Alpha index, every write works in the same order.
  t.reset();
  for (const char* f : {"Shelf.XG0", "Shelf.YG0"}) fs::remove(dir.File(f));
  t = db.OpenTable("Shelf");
  t->Insert({Value(int32_t(9)), Value("n9"), Value()});
  t->Modify({Value(int32_t(1))}, {Value(int32_t(0)), Value("n1"), Value()});
  EXPECT_EQ(t->RecordCount(), 5u);
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Shelf"), ::testing::IsEmpty());
}

// An unkeyed table places nothing: every write works in any sort order.
TEST(SortOrders, UnkeyedTablesTakeEveryWrite) {
  for (const char* order : {"ANSIINTL", "nordan40", "intl"}) {
    SCOPED_TRACE(order);
    TempDir dir;
    Database db(dir.path());
    TableDesc d;
    d.name = "Log";
    d.sortOrder = order;
    d.fields = {F("Text", FieldType::kAlpha, 20), F("N", FieldType::kShort)};
    db.CreateTable(d);
    auto t = db.OpenTable("Log");
    EXPECT_EQ(t->Descriptor().sortOrder, order);
    for (const char* v : {"b", "A", "c"}) t->Insert({Value(v), Value()});
    {
      auto c = t->Scan();
      t->DeleteAt(*c);
      t->ModifyAt(*c, {Value("a"), Value(int32_t(1))});
    }
    t.reset();
    t = db.OpenTable("Log");
    EXPECT_EQ(FirstFields(*t), (std::vector<std::string>{"a", "c"}));
    EXPECT_THAT(testing::CheckFamily(dir.path(), "Log"), ::testing::IsEmpty());
  }
}

// The refusals leave every file of the family as it was, byte for byte.
TEST(SortOrders, RefusedWritesLeaveEveryFileUnchanged) {
  TempDir ansi;
  MakeCollatedTable(ansi);
  TempDir nordan;
  const std::string land = testing::FixtureDir() + "/world/pxpy";
  const bool haveLand = fs::exists(land + "/LAND.DB");
  if (haveLand)
    for (const char* f : {"LAND.DB", "LAND.PX"}) fs::copy_file(land + "/" + f, nordan.File(f));
  struct Case {
    const TempDir* dir;
    std::string table, order;
    std::function<void(Table&)> write;
  };
  const std::vector<Case> cases = {
      {&ansi, "Names", "ANSIINTL", [](Table& t) { t.Insert({Value("Charlie"), Value(), Value()}); }},
      {&ansi, "Names", "ANSIINTL",
       [](Table& t) { t.Modify({Value("Beta")}, {Value("beta"), Value(), Value()}); }},
      {&nordan, "LAND", "nordan40",
       [](Table& t) {
         Record r = t.Scan()->Current();
         r[0] = Value("ZZZ");
         t.Insert(r);
       }},
      {&nordan, "LAND", "nordan40",
       [](Table& t) {
         auto c = t.Scan();
         Record r = c->Current();
         r[0] = Value("AAA");
         t.ModifyAt(*c, r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.order);
    if (c.dir == &nordan && !haveLand) {
      // The shared fixtures beside the repository may be absent: the table's own cases run.
      std::cout << "skipped: the nordan40 case, fixture " << land << "/LAND.DB absent\n";
      continue;
    }
    Database db(c.dir->path());
    auto t = db.OpenTable(c.table);
    EXPECT_EQ(t->Descriptor().sortOrder, c.order);
    const auto before = Snapshot(c.dir->path());
    ExpectRefused([&] { c.write(*t); }, c.table, "primary key", c.order);
    t.reset();
    // Nothing new but the directory's journal, which the first write of a directory opens.
    const auto after = Snapshot(c.dir->path());
    for (const auto& [file, bytes] : after) EXPECT_TRUE(before.count(file) || file == Journal::kFileName) << file;
    for (const auto& [file, bytes] : before) EXPECT_TRUE(after.count(file) && after.at(file) == bytes) << file;
  }
}

// A table from the field: LAND in nordan40, keyed by two Alpha fields.
TEST(SortOrders, FieldTableInNordan40TakesDeletesAndChangesOfOtherFields) {
  const std::string land = testing::FixtureDir() + "/world/pxpy";
  TW_NEED_SHARED(fs::exists(land + "/LAND.DB"), "fixture " << land << "/LAND.DB absent");
  TempDir dir;
  for (const char* f : {"LAND.DB", "LAND.PX"}) fs::copy_file(land + "/" + f, dir.File(f));
  Database db(dir.path());
  auto t = db.OpenTable("LAND");
  std::vector<Record> all;
  for (auto c = t->Scan(); c->Valid(); c->Next()) all.push_back(c->Current());
  ASSERT_EQ(all.size(), 216u);
  const size_t keys = size_t(t->Descriptor().keyFields);
  auto keyOf = [&](const Record& r) { return std::vector<Value>(r.begin(), r.begin() + long(keys)); };
  // Every record is found by its key, whatever the collation put it.
  for (const Record& r : all) EXPECT_TRUE(t->Find(keyOf(r)).has_value());
  Record changed = all[100];
  changed[2] = Value("Nytt navn");
  t->Modify(keyOf(changed), changed);
  for (size_t i : {0u, 57u, 215u}) EXPECT_TRUE(t->Delete(keyOf(all[i])));
  t.reset();
  t = db.OpenTable("LAND");
  std::vector<Record> now;
  for (auto c = t->Scan(); c->Valid(); c->Next()) now.push_back(c->Current());
  std::vector<Record> expected;
  for (size_t i = 0; i < all.size(); ++i)
    if (i != 0 && i != 57 && i != 215) expected.push_back(i == 100 ? changed : all[i]);
  EXPECT_TRUE(now == expected);
  EXPECT_EQ(t->RecordCount(), 213u);
}

// Copies the family `base` of the fixture folder `folder` into dir; false when the
// fixtures are absent.
bool CopyFixture(const std::string& folder, const std::string& base, const TempDir& dir) {
  const std::string from = testing::FixtureDir() + "/" + folder;
  if (!fs::exists(from)) return false;
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().stem() == base) fs::copy_file(e.path(), dir.File(e.path().filename().string()));
  return true;
}

// Tables from the field in orders without their collation, one with non-maintained
// indexes: a change of fields no index holds is taken (the indexes' entries stay, byte
// for byte), pxlib and the checker accept the result; a change that must place an
// Alpha value, or move a record a non-maintained index points at, is refused before
// anything changes.
TEST(SortOrders, FieldTablesTakeChangesOfFieldsNoIndexHolds) {
  struct Table {
    const char* folder;
    const char* base;
    const char* order;
    const char* update;  // changes a memo only
  };
  const Table kTables[] = {
      {"world/typsamm", "TypSammlung", "ANSIINTL", "UPDATE TypSammlung SET Memo = 'neu' WHERE Zähler = 2"},
      {"world/pxpy", "KOMMENT", "nordan40", "UPDATE KOMMENT SET Kommentar = 'ny' WHERE Org_kode = 'BIBEL'"},
  };
  for (const Table& tb : kTables) {
    SCOPED_TRACE(tb.base);
    TempDir dir;
    TW_NEED_SHARED(CopyFixture(tb.folder, tb.base, dir), "fixture folder " << tb.folder << " absent");
    // What the checker finds in the files as copied: stamps between them that differ.
    const std::vector<std::string> copied = testing::CheckFamily(dir.path(), tb.base);
    for (const std::string& p : copied) EXPECT_THAT(p, HasSubstr(": stamp 0x2C differs from"));
    auto before = Snapshot(dir.path());
    {
      sql::Session s(dir.path());
      EXPECT_GE(s.Execute(tb.update).rowsChanged, 1);
    }
    auto after = Snapshot(dir.path());
    for (const auto& [file, bytes] : before) {
      const std::string ext = fs::path(file).extension().string();
      if (ext == ".DB" || ext == ".MB") continue;
      EXPECT_TRUE(after.at(file) == bytes) << file;  // indexes and checks as they were
    }
    EXPECT_EQ(testing::CheckFamily(dir.path(), tb.base), copied);
    testing::PxTable px = testing::ReadWithPxlib(dir.File(std::string(tb.base) + ".DB"),
                                                 dir.File(std::string(tb.base) + ".PX"));
    ASSERT_TRUE(px.ok) << px.error;
    EXPECT_TRUE(px.indexOk) << px.error;
    Database db(dir.path());
    EXPECT_EQ(px.records.size(), db.OpenTable(tb.base)->RecordCount());
  }

  // The refusals, on TypSammlung (keyed by Alpha, Numerisch; non-maintained indexes
  // Numerisch and Zähler) and on KOMMENT (keyed by Aar, Org_kode).
  struct Refusal {
    const char* folder;
    const char* base;
    const char* what;
    std::function<void(engine::Table&)> write;
    std::string message;
  };
  auto first = [](engine::Table& t, const std::function<void(Record&)>& change) {
    auto c = t.Scan();
    Record r = c->Current();
    change(r);
    t.ModifyAt(*c, r);
  };
  const std::string typ = "Table: TypSammlung\n", kom = "Table: KOMMENT\n";
  const std::string ansi = typ + "Sort order not supported for writing alpha keys: ANSIINTL (index: primary key)";
  const std::vector<Refusal> kRefusals = {
      {"world/typsamm", "TypSammlung", "Alpha key", [&](engine::Table& t) { first(t, [](Record& r) { r[0] = Value("999-0000"); }); }, ansi},
      {"world/typsamm", "TypSammlung", "indexed key field", [&](engine::Table& t) { first(t, [](Record& r) { r[1] = Value(99.5); }); }, ansi},
      {"world/typsamm", "TypSammlung", "indexed field", [&](engine::Table& t) { first(t, [](Record& r) { r[11] = Value(int32_t(77)); }); },
       typ + "Index: Zähler"},
      {"world/typsamm", "TypSammlung", "delete", [](engine::Table& t) { t.DeleteAt(*t.Scan()); }, typ + "Index: Numerisch"},
      {"world/typsamm", "TypSammlung", "insert", [](engine::Table& t) { t.Insert(Record(14)); }, ansi},
      {"world/pxpy", "KOMMENT", "Alpha key", [&](engine::Table& t) { first(t, [](Record& r) { r[1] = Value("ZZZ"); }); },
       kom + "Sort order not supported for writing alpha keys: nordan40 (index: primary key)"},
  };
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(std::string(c.base) + ": " + c.what);
    TempDir dir;
    ASSERT_TRUE(CopyFixture(c.folder, c.base, dir));
    const auto before = Snapshot(dir.path());
    {
      Database db(dir.path());
      auto t = db.OpenTable(c.base);
      try {
        c.write(*t);
        ADD_FAILURE() << "the write was taken";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::kNotSupported);
        EXPECT_THAT(e.what(), HasSubstr(c.message));
      }
    }
    const auto after = Snapshot(dir.path());
    for (const auto& [file, bytes] : after) EXPECT_TRUE(before.count(file) || file == Journal::kFileName) << file;
    for (const auto& [file, bytes] : before) EXPECT_TRUE(after.count(file) && after.at(file) == bytes) << file;
  }
}

// Two users of a table with non-maintained indexes: the one that did not write reads
// the other's change (the indexes it does not read need no reload).
TEST(SortOrders, SharedTableWithNonMaintainedIndexesSeesAChange) {
  TempDir dir;
  TW_NEED_SHARED(CopyFixture("world/typsamm", "TypSammlung", dir), "fixture folder world/typsamm absent");
  Database db(dir.path());
  auto a = db.OpenTable("TypSammlung", ShareMode::kShared);
  auto b = db.OpenTable("TypSammlung", ShareMode::kShared);
  Record r = a->Scan()->Current();
  {
    auto c = b->Scan();
    r[9] = Value("von b");
    b->ModifyAt(*c, r);
  }
  EXPECT_EQ(a->Scan()->Current()[9].AsString(), "von b");
}

// Rows of a statement, each row's values as text joined by "|".
std::vector<std::string> Rows(sql::Session& s, const std::string& statement) {
  std::vector<std::string> out;
  for (const Record& r : s.Execute(statement).rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i)
      line += (i ? "|" : "") + (r[i].IsBlank() ? std::string("NULL")
                                              : std::holds_alternative<std::string>(r[i].variant())
                                                    ? r[i].AsString()
                                                    : std::to_string(r[i].AsInt()));
    out.push_back(line);
  }
  return out;
}

// Local SQL neither bounds a scan nor skips sorting by key fields whose order is a
// collation it lacks: the rows are those SQLite's own comparison picks, in its order.
TEST(SortOrders, LocalSqlUsesOnlyTheKeyOrderItKnows) {
  using V = std::vector<std::string>;
  TempDir dir;
  MakeCollatedTable(dir);
  sql::Session s(dir.path());
  EXPECT_EQ(Rows(s, "SELECT Name FROM Names ORDER BY Name"), (V{"Beta", "Delta", "alpha", "cello", "echo"}));
  EXPECT_EQ(Rows(s, "SELECT Name FROM Names WHERE Name >= 'b' ORDER BY Name"), (V{"cello", "echo"}));
  EXPECT_EQ(Rows(s, "SELECT Name FROM Names WHERE Name < 'a' ORDER BY N"), (V{"Beta", "Delta"}));
  EXPECT_EQ(Rows(s, "SELECT N FROM Names WHERE Name = 'Delta'"), (V{"3"}));
  EXPECT_EQ(s.Execute("DELETE FROM Names WHERE Name > 'C'").rowsChanged, 4);
  EXPECT_EQ(Rows(s, "SELECT Name FROM Names"), (V{"Beta"}));

  // A key whose leading Short is in byte order: bounds on it still seek.
  {
    Database db(dir.path());
    TableDesc d;
    d.name = "Pairs";
    d.level = 7;
    d.sortOrder = "DBWINUS0";
    d.fields = {F("Id", FieldType::kShort), F("Name", FieldType::kAlpha, 10)};
    d.keyFields = 2;
    db.CreateTable(d);
    auto t = db.OpenTable("Pairs");
    for (int i = 2; i <= 600; i += 2) t->Insert({Value(int32_t(i)), Value("p" + std::to_string(i))});
  }
  SetSortOrder(dir.File("Pairs.DB"), 0xE6, "nordan40");
  sql::Session p(dir.path());
  EXPECT_EQ(Rows(p, "SELECT COUNT(*) FROM Pairs WHERE Id >= 101 AND Id < 121"), (V{"10"}));
  EXPECT_EQ(Rows(p, "SELECT Name FROM Pairs WHERE Id > 595 ORDER BY Id"), (V{"p596", "p598", "p600"}));
  {
    Database db(dir.path());
    auto t = db.OpenTable("Pairs");
    auto c = t->Scan();
    EXPECT_FALSE(c->Seek({Value(int32_t(301))}));
    ASSERT_TRUE(c->Valid());
    EXPECT_EQ(c->Current()[0].AsInt(), 302);
  }

  const std::string land = testing::FixtureDir() + "/world/pxpy";
  TW_NEED_SHARED(fs::exists(land + "/LAND.DB"), "fixture " << land << "/LAND.DB absent");
  TempDir copy;
  for (const char* f : {"LAND.DB", "LAND.PX"}) fs::copy_file(land + "/" + f, copy.File(f));
  sql::Session l(copy.path());
  EXPECT_EQ(Rows(l, "SELECT COUNT(*) FROM LAND WHERE Land_kode >= 'M'"), (V{"105"}));
  EXPECT_EQ(Rows(l, "SELECT Land_kode, Reg_kode FROM LAND WHERE Land_kode = 'NOR' AND Reg_kode = 'EUR'"),
            (V{"NOR|EUR"}));
  EXPECT_EQ(l.Execute("UPDATE LAND SET Land_navn = 'x' WHERE Reg_kode = 'SAS'").rowsChanged, 9);
  EXPECT_EQ(l.Execute("DELETE FROM LAND WHERE Reg_kode = 'EUR'").rowsChanged, 45);
  EXPECT_EQ(Rows(l, "SELECT COUNT(*), SUM(Land_navn = 'x') FROM LAND"), (V{"171|9"}));
}

}  // namespace
}  // namespace engine
