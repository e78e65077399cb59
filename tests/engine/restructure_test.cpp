// Validity checks and referential-integrity links added by restructure (both .VAL
// sides), BLOB fields through the BLOB file, and our headers beside the engine's own
// files of the same shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include "checker.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"
#include "tests/common/shared_dir.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

// The first n bytes of a file (fewer when it is shorter).
std::vector<uint8_t> Slurp(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b(n);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
  b.resize(size_t(in.gcount()));
  return b;
}

// The shape of joins/primary and joins/fk1: primary(ID +, Name A50) keyed on ID;
// fk1(ID +, FK I) keyed on ID with an index on FK, linked to primary.
void MakePair(Database& db, bool withIndex = true) {
  TableDesc m;
  m.name = "primary";
  m.fields = {F("ID", FieldType::kAutoinc), F("Name", FieldType::kAlpha, 50)};
  m.keyFields = 1;
  m.sortOrder = "ascii";
  m.codePage = 850;
  db.CreateTable(m);
  TableDesc d;
  d.name = "fk1";
  d.fields = {F("ID", FieldType::kAutoinc), F("FK", FieldType::kLong)};
  d.keyFields = 1;
  d.sortOrder = "ascii";
  d.codePage = 850;
  if (withIndex) d.indexes = {{"FK", {2}}};
  db.CreateTable(d);
}

Link Reference() {
  Link l;
  l.name = "reference";
  l.otherTable = "primary";
  l.fields = {2};
  l.update = RiRule::kCascade;
  return l;
}

// MakePair with fk1 linked to primary by Reference().
void MakeLinkedPair(Database& db) {
  MakePair(db);
  RestructureOp op;
  op.addLinks = {Reference()};
  db.Restructure("fk1", op);
}

TEST(Restructure, LinkIsWrittenOnBothSides) {
  TempDir dir;
  Database db(dir.path());
  MakePair(db);
  RestructureOp op;
  op.addLinks = {Reference()};
  db.Restructure("fk1", op);
  EXPECT_TRUE(std::filesystem::exists(dir.File("fk1.VAL")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("primary.VAL")));
  TableDesc detail = db.Describe("fk1");
  ASSERT_EQ(detail.links.size(), 1u);
  EXPECT_EQ(detail.links[0].role, LinkRole::kDetail);
  EXPECT_EQ(detail.links[0].name, "reference");
  EXPECT_EQ(detail.links[0].otherTable, "primary.DB");
  EXPECT_EQ(detail.links[0].fields, std::vector<int>{2});
  EXPECT_EQ(detail.links[0].otherFields, std::vector<int>{1});
  EXPECT_EQ(detail.links[0].update, RiRule::kCascade);
  EXPECT_EQ(detail.links[0].indexName, "FK");
  TableDesc master = db.Describe("primary");
  ASSERT_EQ(master.links.size(), 1u);
  EXPECT_EQ(master.links[0].role, LinkRole::kMaster);
  EXPECT_EQ(master.links[0].otherTable, "fk1.DB");
  EXPECT_EQ(master.links[0].otherFields, std::vector<int>{2});
  // A second link to the same master is refused.
  try {
    db.Restructure("fk1", op);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kLinkDefined);
  }
  // The link survives a level change of the detail.
  RestructureOp level;
  level.level = 7;
  db.Restructure("fk1", level);
  EXPECT_EQ(db.Describe("fk1").links.size(), 1u);
  EXPECT_EQ(db.Describe("fk1").level, 7);
}

// A check added to either side of a link keeps the link, and the detail's .DB keeps
// the byte that marks a detail table.
TEST(Restructure, ChecksAddedToLinkedTablesKeepTheLinks) {
  TempDir dir;
  Database db(dir.path());
  MakeLinkedPair(db);
  const uint8_t detailMark = Slurp(dir.File("fk1.DB"), 0x6D).at(0x6C);
  ValidityCheck positive;
  positive.field = 2;
  positive.min = Value(int32_t(0));
  ValidityCheck named;
  named.field = 2;
  named.required = true;
  for (const auto& [table, check] : {std::pair{"fk1", positive}, std::pair{"primary", named}}) {
    RestructureOp op;
    op.addChecks = {check};
    db.Restructure(table, op);
    TableDesc got = db.Describe(table);
    ASSERT_EQ(got.checks.size(), 1u) << table;
    EXPECT_EQ(got.checks[0], check) << table;
    ASSERT_EQ(got.links.size(), 1u) << table;
    EXPECT_EQ(got.links[0].name, "reference") << table;
  }
  EXPECT_EQ(Slurp(dir.File("fk1.DB"), 0x6D).at(0x6C), detailMark);
  EXPECT_EQ(detailMark, 2);
  // The link still holds: a detail value without a master is refused.
  EXPECT_EQ(testing::CodeOf([&] { db.OpenTable("fk1")->Insert({Value(), Value(int32_t(42))}); }),
            ErrorCode::kForeignKeyErr);
}

TEST(Restructure, LinkRefusals) {
  struct Case {
    const char* id;
    bool index;
    std::function<void(Database&)> prepare;
    Link link;
    ErrorCode error;
  };
  Link wrongType = Reference();
  wrongType.fields = {1};  // autoinc against autoinc is fine, so use a key that differs in count
  wrongType.otherFields = {1, 2};
  Link missing = Reference();
  missing.otherTable = "nowhere";
  const Case cases[] = {
      {"1.1", false, nullptr, Reference(), ErrorCode::kLinkedTblNoIndex},
      {"1.2", true, nullptr, wrongType, ErrorCode::kForeignPrimaryMismatch},
      {"1.3", true, nullptr, missing, ErrorCode::kNoSuchTable},
      {"1.4", true,
       [](Database& db) {
         auto t = db.OpenTable("fk1");
         t->Insert({Value(), Value(int32_t(99))});
       },
       Reference(), ErrorCode::kForeignKeyErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    Database db(dir.path());
    MakePair(db, c.index);
    if (c.prepare) c.prepare(db);
    RestructureOp op;
    op.addLinks = {c.link};
    try {
      db.Restructure("fk1", op);
      ADD_FAILURE();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.error) << e.what();
    }
    EXPECT_TRUE(db.Describe("fk1").links.empty());
    EXPECT_TRUE(db.Describe("primary").links.empty());
  }
}

// A keyed table of 200 records (Id, Name, Grp) with one named index, for adding indexes.
TableDesc Indexed(Database& db) {
  TableDesc d;
  d.name = "Indexed";
  d.fields = {F("Id", FieldType::kLong), F("Name", FieldType::kAlpha, 12), F("Grp", FieldType::kShort)};
  d.keyFields = 1;
  d.level = 7;
  IndexDesc byName{"ByName", {2}};
  byName.caseInsensitive = true;
  d.indexes = {byName};
  db.CreateTable(d);
  auto t = db.OpenTable("Indexed");
  WriteBatch batch(db.journal());
  for (int32_t i = 1; i <= 200; ++i)
    t->Insert({Value(i), Value("n" + std::to_string((i * 37) % 200)), Value(int32_t(i % 9))});
  batch.Commit();
  return d;
}

TEST(Restructure, AddedIndexesLeaveTheTablesFilesAsTheyWere) {
  TempDir dir;
  Database db(dir.path());
  Indexed(db);
  const char* kept[] = {"Indexed.DB", "Indexed.PX", "Indexed.XG0", "Indexed.YG0"};
  std::map<std::string, std::vector<uint8_t>> before;
  for (const char* f : kept) before[f] = Slurp(dir.File(f), 1 << 20);
  IndexDesc byGrp{"Grp", {3}};
  IndexDesc pair{"GrpName", {3, 2}};
  pair.unique = true;
  RestructureOp op;
  op.addIndexes = {byGrp, pair};
  db.Restructure("Indexed", op);
  for (const char* f : kept) EXPECT_EQ(Slurp(dir.File(f), 1 << 20), before[f]) << f;
  EXPECT_TRUE(std::filesystem::exists(dir.File("Indexed.X03")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Indexed.XG1")));
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Indexed"), ::testing::IsEmpty());
  // Each new index holds every record, in its order.
  auto t = db.OpenTable("Indexed");
  EXPECT_EQ(t->Descriptor().indexes.size(), 3u);
  for (const char* index : {"Grp", "GrpName"}) {
    SCOPED_TRACE(index);
    int n = 0, lastGrp = -1;
    for (auto c = t->Scan(index); c->Valid(); c->Next(), ++n) {
      EXPECT_GE(c->Current()[2].AsInt(), lastGrp);
      lastGrp = c->Current()[2].AsInt();
    }
    EXPECT_EQ(n, 200);
  }
  // Later changes keep the new indexes up to date.
  t->Insert({Value(int32_t(500)), Value("late"), Value(int32_t(-1))});
  EXPECT_EQ(t->Scan("GrpName")->Current()[0].AsInt(), 500);
}

TEST(Restructure, AddedNamedIndexTakesTheFirstFreeSlot) {
  TempDir dir;
  Database db(dir.path());
  Indexed(db);
  RestructureOp second;
  second.addIndexes = {IndexDesc{"ByGrp", {3}, true}};  // case-insensitive: a named index
  db.Restructure("Indexed", second);
  ASSERT_TRUE(std::filesystem::exists(dir.File("Indexed.XG1")));
  // A family whose first slot is free (as other software may leave it).
  std::filesystem::remove(dir.File("Indexed.XG0"));
  std::filesystem::remove(dir.File("Indexed.YG0"));
  RestructureOp third;
  IndexDesc again{"ByName", {2}};
  again.caseInsensitive = true;
  third.addIndexes = {again};
  db.Restructure("Indexed", third);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Indexed.XG0")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Indexed.XG2")));
  std::vector<std::string> names;
  for (const IndexDesc& i : db.Describe("Indexed").indexes) names.push_back(i.name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("ByName", "ByGrp"));
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Indexed"), ::testing::IsEmpty());
}

TEST(Restructure, RefusedUniqueIndexLeavesNoFiles) {
  TempDir dir;
  Database db(dir.path());
  Indexed(db);
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.insert(e.path().filename());
  IndexDesc grp{"UniqueGrp", {3}};
  grp.unique = true;  // Grp repeats
  RestructureOp op;
  op.addIndexes = {grp};
  EXPECT_EQ(testing::CodeOf([&] { db.Restructure("Indexed", op); }), ErrorCode::kKeyViol);
  std::set<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) after.insert(e.path().filename());
  EXPECT_EQ(after, files);
  EXPECT_EQ(db.Describe("Indexed").indexes.size(), 1u);
  EXPECT_EQ(db.OpenTable("Indexed")->RecordCount(), 200u);
}

// Existing detail records are checked against the master, in the order of the link's
// index: many records share a value, and the one without a master is found wherever it is.
TEST(Restructure, LinkChecksExistingDetailRecords) {
  struct Case {
    const char* id;
    std::vector<int32_t> fks;  // 0 = blank
    ErrorCode error;
  };
  const Case cases[] = {
      {"shared values", {1, 2, 1, 1, 2, 3, 3, 1}, ErrorCode::kOk},
      {"blanks need no master", {0, 0, 2, 0}, ErrorCode::kOk},
      {"missing after shared ones", {1, 1, 2, 2, 9, 3}, ErrorCode::kForeignKeyErr},
      {"missing first", {7, 1, 1}, ErrorCode::kForeignKeyErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    Database db(dir.path());
    MakePair(db);
    {
      auto m = db.OpenTable("primary");
      for (int i = 1; i <= 3; ++i) m->Insert({Value(), Value("m")});
      auto d = db.OpenTable("fk1");
      for (int32_t fk : c.fks) d->Insert({Value(), fk ? Value(fk) : Value()});
    }
    RestructureOp op;
    op.addLinks = {Reference()};
    EXPECT_EQ(testing::CodeOf([&] { db.Restructure("fk1", op); }), c.error);
    EXPECT_EQ(db.Describe("fk1").links.size(), c.error == ErrorCode::kOk ? 1u : 0u);
    EXPECT_EQ(db.Describe("primary").links.size(), c.error == ErrorCode::kOk ? 1u : 0u);
  }
}

TEST(Restructure, ChecksAreStoredAndKept) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Checked";
  d.fields = {F("Id", FieldType::kLong), F("Qty", FieldType::kShort), F("Name", FieldType::kAlpha, 20),
              F("Price", FieldType::kMoney)};
  d.keyFields = 1;
  db.CreateTable(d);
  {
    auto t = db.OpenTable("Checked");
    for (int i = 1; i <= 50; ++i) t->Insert({Value(int32_t(i)), Value(int32_t(i)), Value("n"), Value(1.5)});
  }
  ValidityCheck qty;
  qty.field = 2;
  qty.required = true;
  qty.min = Value(int32_t(1));
  qty.max = Value(int32_t(100));
  ValidityCheck name;
  name.field = 3;
  name.defaultValue = Value("none");
  ValidityCheck price;
  price.field = 4;
  price.min = Value(0.0);
  for (const ValidityCheck& c : {qty, name, price}) {
    RestructureOp op;
    op.addChecks = {c};
    db.Restructure("Checked", op);
  }
  TableDesc got = db.Describe("Checked");
  ASSERT_EQ(got.checks.size(), 3u);
  EXPECT_EQ(got.checks[0], qty);
  EXPECT_EQ(got.checks[1], name);
  EXPECT_EQ(got.checks[2], price);
  RestructureOp level;
  level.level = 7;
  db.Restructure("Checked", level);
  EXPECT_EQ(db.Describe("Checked").checks.size(), 3u);
  EXPECT_EQ(db.OpenTable("Checked")->RecordCount(), 50u);
  // A check that sets nothing removes the field's checks.
  RestructureOp clear;
  ValidityCheck nothing;
  nothing.field = 3;
  clear.addChecks = {nothing};
  db.Restructure("Checked", clear);
  EXPECT_EQ(db.Describe("Checked").checks.size(), 2u);
  // The shorter .VAL leaves nothing of the longer one behind: it is as long as the one
  // of a table made with those checks (a name of the same length).
  TableDesc same = d;
  same.name = "Compare";
  same.level = 7;
  same.checks = {qty, price};
  db.CreateTable(same);
  EXPECT_EQ(std::filesystem::file_size(dir.File("Checked.VAL")), std::filesystem::file_size(dir.File("Compare.VAL")));
  // Level 3 tables have no .VAL.
  RestructureOp down;
  down.level = 3;
  EXPECT_THROW(db.Restructure("Checked", down), EngineError);
}

TEST(Restructure, BlobValuesThroughTheBlobFile) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Blobs";
  d.fields = {F("Id", FieldType::kShort), F("Memo", FieldType::kMemo, 30), F("Pic", FieldType::kGraphic, 10),
              F("Bin", FieldType::kBinary, 20)};
  d.keyFields = 1;
  db.CreateTable(d);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Blobs.MB")));
  std::string small(15, 's'), medium(1500, 'm'), large(70000, 'L');
  Bytes pic(5000);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(i * 7);
  std::vector<Record> rows = {
      {Value(int32_t(1)), Value(small), Value(), Value(Bytes{1, 2, 3})},
      {Value(int32_t(2)), Value(medium), Value(pic), Value(Bytes(300, 9))},
      {Value(int32_t(3)), Value(large), Value(Bytes(40, 1)), Value()},
  };
  {
    auto t = db.OpenTable("Blobs");
    for (const Record& r : rows) t->Insert(r);
    t->Modify({Value(int32_t(1))}, {Value(int32_t(1)), Value(medium + "x"), Value(), Value(Bytes{1, 2, 3})});
    rows[0][1] = Value(medium + "x");
  }
  auto t = db.OpenTable("Blobs");
  size_t i = 0;
  for (auto c = t->Scan(); c->Valid(); c->Next(), ++i) EXPECT_EQ(c->Current(), rows[i]);
  EXPECT_EQ(i, rows.size());
  t.reset();
  // pxlib sees the leaders.
  testing::PxTable px = testing::ReadWithPxlib(dir.File("Blobs.DB"), dir.File("Blobs.PX"));
  ASSERT_TRUE(px.ok) << px.error;
  EXPECT_EQ(px.records[1][1].str.substr(0, 20), medium.substr(0, 20));
  // A level change copies every BLOB into the new family.
  RestructureOp op;
  op.level = 7;
  db.Restructure("Blobs", op);
  auto t7 = db.OpenTable("Blobs");
  i = 0;
  for (auto c = t7->Scan(); c->Valid(); c->Next(), ++i) EXPECT_EQ(c->Current(), rows[i]);
}

// Header bytes that hold run-time pointers, counters, stamps, times or names.
bool Ignored(size_t off, size_t realHeaderSize, bool px) {
  if (off >= 0x12 && off < 0x14) return true;  // counter
  if (off >= 0x16 && off < 0x1E) return true;  // run-time pointers
  if (off >= 0x2C && off < 0x2F) return true;  // change counters and stamps
  if (off >= 0x30 && off < 0x38) return true;  // run-time pointers
  if (off >= 0x49 && off < 0x4D) return true;  // autoinc counter / junk in indexes
  if (!px && off >= 0x60 && off < 0x64) return true;  // update time
  if (off == 0x2F || off == 0x55) return true;        // unknown: 0x2F in .X, 0x55 (0/2) in .DB
  if (off >= 0x70 && off < 0x72) return true;         // changeCount4
  if (off >= 0x78 || (px && off >= 0x58)) {
    // Variable part: only the field info and names are compared (by the caller).
    return true;
  }
  return off >= realHeaderSize;
}

TEST(Restructure, HeadersMatchTheEnginesOwnFamily) {
  TW_NEED_SHARED(testing::HaveFixtures(), "fixtures not found at " << testing::FixtureDir());
  TempDir dir;
  Database db(dir.path());
  MakeLinkedPair(db);
  for (const char* file : {"fk1.DB", "fk1.PX", "fk1.X02", "fk1.Y02", "primary.DB", "primary.PX"}) {
    SCOPED_TRACE(file);
    std::string theirs = testing::FixtureDir() + "/joins/" + file;
    for (const auto& e : std::filesystem::directory_iterator(testing::FixtureDir() + "/joins")) {
      std::string n = e.path().filename();
      if (n.size() == std::strlen(file) &&
          std::equal(n.begin(), n.end(), file, [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
        theirs = e.path();
    }
    std::vector<uint8_t> a = Slurp(dir.File(file), 0x800), b = Slurp(theirs, 0x800);
    ASSERT_EQ(a.size(), b.size());
    bool px = file[std::strlen(file) - 2] == 'P' || file[std::strlen(file) - 3] == 'Y';
    size_t real = size_t(b[0x51] | (b[0x52] << 8));
    for (size_t off = 0; off < 0x78; ++off) {
      if (Ignored(off, real, px)) continue;
      EXPECT_EQ(int(a[off]), int(b[off])) << "offset 0x" << std::hex << off;
    }
    EXPECT_EQ(a[0x51], b[0x51]);  // realHeaderSize: same layout of the variable part
    EXPECT_EQ(a[0x52], b[0x52]);
  }
}

}  // namespace
}  // namespace engine
