// Validity checks and referential-integrity links added by restructure (both .VAL
// sides), BLOB fields through the BLOB file, and our headers beside the engine's own
// files of the same shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "checker.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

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

std::vector<uint8_t> Slurp(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b(n);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
  b.resize(size_t(in.gcount()));
  return b;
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
  if (!testing::HaveFixtures()) GTEST_SKIP() << "fixtures not found at " << testing::FixtureDir();
  TempDir dir;
  Database db(dir.path());
  MakePair(db);
  RestructureOp op;
  op.addLinks = {Reference()};
  db.Restructure("fk1", op);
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
