// Database::BulkLoad: the same records, in the same order, as inserting them one by one
// (keyed and unkeyed tables, with a unique index, checks, a link and BLOBs, in one sort
// run and in many); the same refusals with the same record numbers; a table holding
// records refused; a crash at any write point leaves the empty table or the loaded one;
// a table full at 65,535 blocks says how to make room, and a larger block size does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/checker.h"
#include "tests/engine/crash_points.h"
#include "tests/engine/fault_env.h"
#include "tests/engine/pxlib_reader.h"
#include "tests/engine/test_util.h"

namespace engine {
namespace {

using testing::CodeOf;
using testing::F;
using testing::TempDir;

// One refusal: record number, code, the error's whole text.
using Refusal = std::tuple<uint64_t, ErrorCode, std::string>;

// Master M (Grp 0..9) and T: Id key, Code with a unique index, Name required, Qty in
// 1..100, Zip with a picture of two digits, Grp linked to M with a default of 1, a memo.
TableDesc Detail(const std::string& name, int keyFields = 1) {
  TableDesc d;
  d.name = name;
  d.level = 7;
  d.fields = {F("Id", FieldType::kLong),     F("Code", FieldType::kAlpha, 12), F("Name", FieldType::kAlpha, 20),
              F("Qty", FieldType::kShort),   F("Zip", FieldType::kAlpha, 2),   F("Grp", FieldType::kShort),
              F("Note", FieldType::kMemo, 11)};
  d.keyFields = keyFields;
  if (keyFields)
    d.indexes = {IndexDesc{"Code", {2}, false, false, true}, IndexDesc{"Grp", {6}},
                 IndexDesc{"NameNoCase", {3}, true}, IndexDesc{"QtyDown", {4, 3}, false, true}};
  ValidityCheck required;
  required.field = 3;
  required.required = true;
  ValidityCheck qty;
  qty.field = 4;
  qty.min = Value(int32_t(1));
  qty.max = Value(int32_t(100));
  ValidityCheck zip;
  zip.field = 5;
  zip.picture = "##";
  ValidityCheck grp;
  grp.field = 6;
  grp.defaultValue = Value(int32_t(1));
  d.checks = {required, qty, zip, grp};
  return d;
}

void MakeTables(Database& db, const std::vector<std::string>& names, int keyFields = 1) {
  if (!db.TableExists("M")) {
    TableDesc m;
    m.name = "M";
    m.fields = {F("Grp", FieldType::kShort)};
    m.keyFields = 1;
    db.CreateTable(m);
    auto t = db.OpenTable("M");
    for (int32_t g = 0; g < 10; ++g) t->Insert({g});
  }
  for (const std::string& n : names) {
    db.CreateTable(Detail(n, keyFields));
    if (keyFields) {
      RestructureOp op;
      Link l;
      l.name = "ToM" + n;
      l.otherTable = "M";
      l.fields = {6};
      op.addLinks = {l};
      db.Restructure(n, op);
    }
  }
}

Value Text(const std::string& s) { return s.empty() ? Value() : Value(s); }

// `count` records in shuffled key order; every 97th breaks one rule, in turn: a
// missing Name, a Qty out of range, a Zip against its picture, a Grp without master, a
// duplicate key, a duplicate Code, a record of the wrong field count. Some Grp are
// blank (the default applies); some notes are too long for the record (the .MB).
std::vector<Record> Input(int count, uint32_t seed) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[size_t(i)] = i * 3 + 1;
  std::mt19937 rng(seed);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Record> in;
  for (int i = 0; i < count; ++i) {
    const int32_t id = ids[size_t(i)];
    Record r = {id,
                Text("C" + std::to_string(id)),
                Text((i % 3 ? "name " : "NAME ") + std::to_string(i % 50)),
                int32_t(1 + i % 100),
                Text(std::to_string(10 + i % 90)),
                i % 13 == 0 ? Value() : Value(int32_t(i % 10)),
                Text(i % 5 == 0 ? std::string(size_t(30 + i % 200), char('a' + i % 26)) : "n" + std::to_string(i))};
    if (i % 97 == 50) {
      switch ((i / 97) % 7) {
        case 0: r[2] = Value(); break;
        case 1: r[3] = Value(int32_t(101 + i)); break;
        case 2: r[4] = Text("x1"); break;
        case 3: r[5] = Value(int32_t(20 + i % 5)); break;
        case 4: r[0] = in[size_t(i / 2)][0]; break;   // an earlier record's key
        case 5: r[1] = in[size_t(i / 3)][1]; break;   // an earlier record's Code
        case 6: r.pop_back(); break;
      }
    }
    in.push_back(std::move(r));
  }
  return in;
}

// An error's text with the table's name taken out, to compare those of two tables.
std::string Without(std::string text, const std::string& name) {
  for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "<table>");
  return text;
}

// Inserts one by one, the refusals as BulkLoad reports them.
std::vector<Refusal> InsertEach(Database& db, const std::string& name, const std::vector<Record>& in) {
  std::vector<Refusal> refused;
  auto t = db.OpenTable(name, ShareMode::kExclusive);
  WriteBatch batch(db.journal());
  for (size_t i = 0; i < in.size(); ++i) {
    try {
      t->Insert(in[i]);
    } catch (const EngineError& e) {
      refused.emplace_back(i + 1, e.code(), Without(e.what(), name));
    }
  }
  batch.Commit();
  std::sort(refused.begin(), refused.end());
  return refused;
}

BulkLoadResult Load(Database& db, const std::string& name, const std::vector<Record>& in, std::vector<Refusal>* refused,
                    size_t sortBytes, const std::string& scratch, std::vector<uint64_t>* progress = nullptr) {
  BulkLoadOptions o;
  o.sortBytes = sortBytes;
  o.scratchDir = scratch;
  o.progressEvery = 1000;
  o.onRefused = [&](uint64_t n, const EngineError& e) { refused->emplace_back(n, e.code(), Without(e.what(), name)); };
  if (progress) o.onProgress = [&](uint64_t n) { progress->push_back(n); };
  size_t at = 0;
  BulkLoadResult r = db.BulkLoad(
      name,
      [&](Record& out) {
        if (at == in.size()) return false;
        out = in[at++];
        return true;
      },
      o);
  std::sort(refused->begin(), refused->end());
  return r;
}

// Every record in the order of the scan (primary key, entry order, or the index).
std::vector<Record> Records(Database& db, const std::string& name, const std::string& index = {}) {
  auto t = db.OpenTable(name);
  std::vector<Record> out;
  for (auto c = t->Scan(index); c->Valid(); c->Next()) out.push_back(c->Current());
  return out;
}

std::string FileOf(const TempDir& dir, Database& db, const std::string& name) {
  return dir.path() + "/" + db.ResolveFile(name);
}

// Keyed, in one sort run and in runs of a few records each.
TEST(BulkLoad, KeyedEqualsInsertingOneByOne) {
  for (size_t sortBytes : {size_t(64) << 20, size_t(2000)}) {
    SCOPED_TRACE("sort bytes " + std::to_string(sortBytes));
    TempDir dir, scratch;
    Database db(dir.path());
    MakeTables(db, {"BULK", "EACH"});
    const std::vector<Record> in = Input(3000, 7);
    std::vector<Refusal> bulkRefused;
    std::vector<uint64_t> progress;
    BulkLoadResult r = Load(db, "BULK", in, &bulkRefused, sortBytes, scratch.path(), &progress);
    const std::vector<Refusal> eachRefused = InsertEach(db, "EACH", in);

    EXPECT_EQ(bulkRefused, eachRefused);
    EXPECT_EQ(r.read, in.size());
    EXPECT_EQ(r.refused, eachRefused.size());
    EXPECT_EQ(r.loaded + r.refused, r.read);
    EXPECT_EQ(progress, (std::vector<uint64_t>{1000, 2000, 3000, 3000}));
    // Every kind of refusal is there, at the record that broke the rule.
    std::map<ErrorCode, int> kinds;
    for (const Refusal& f : bulkRefused) ++kinds[std::get<1>(f)];
    EXPECT_GE(kinds.size(), 5u);
    EXPECT_GE(kinds[ErrorCode::kKeyViol], 8);  // both the primary key and the unique Code
    EXPECT_GE(kinds[ErrorCode::kReqdErr], 4);
    EXPECT_GE(kinds[ErrorCode::kMaxValErr], 4);
    EXPECT_GE(kinds[ErrorCode::kForeignKeyErr], 4);
    EXPECT_NE(std::find_if(bulkRefused.begin(), bulkRefused.end(),
                           [](const Refusal& f) { return std::get<2>(f).find("Index: Code") != std::string::npos; }),
              bulkRefused.end());

    const std::vector<Record> loaded = Records(db, "BULK");
    EXPECT_EQ(loaded.size(), r.loaded);
    EXPECT_EQ(loaded, Records(db, "EACH"));
    EXPECT_EQ(Records(db, "BULK", "Code"), Records(db, "EACH", "Code"));
    for (const char* index : {"Grp", "NameNoCase", "QtyDown"})
      EXPECT_EQ(Records(db, "BULK", index), Records(db, "EACH", index)) << index;
    // The link is the table's own, as before the load.
    ASSERT_EQ(db.Describe("BULK").links.size(), 1u);
    EXPECT_EQ(db.Describe("BULK").links[0].name, "ToMBULK");
    EXPECT_EQ(db.Describe("BULK").links[0].fields, std::vector<int>{6});
    {
      auto t = db.OpenTable("BULK");
      EXPECT_EQ(t->RecordCount(), r.loaded);
      EXPECT_TRUE(t->Find({in[1][0]}).has_value());
    }
    EXPECT_EQ(testing::CheckFamily(dir.path(), "BULK"), std::vector<std::string>{});
    testing::PxTable px = testing::ReadWithPxlib(FileOf(dir, db, "BULK.DB"), FileOf(dir, db, "BULK.PX"));
    ASSERT_TRUE(px.ok) << px.error;
    EXPECT_TRUE(px.indexOk) << px.error;
    EXPECT_EQ(px.numRecords, int(r.loaded));
    // pxlib reads the same memo values from both BLOB files.
    auto memos = [&](const std::string& name) {
      std::vector<std::pair<bool, std::vector<uint8_t>>> out;
      for (const testing::PxBlobValue& b :
           testing::ReadBlobsWithPxlib(FileOf(dir, db, name + ".DB"), FileOf(dir, db, name + ".MB")))
        out.emplace_back(b.ok, b.value);
      return out;
    };
    const auto bulkMemos = memos("BULK");
    EXPECT_EQ(bulkMemos.size(), r.loaded);
    EXPECT_EQ(bulkMemos, memos("EACH"));
    // Full blocks: fewer than one by one, which splits them.
    EXPECT_LT(std::filesystem::file_size(FileOf(dir, db, "BULK.DB")), std::filesystem::file_size(FileOf(dir, db, "EACH.DB")));
    // Nothing of the load is left beside the tables.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().rfind("_tw_", 0), std::string::npos) << e.path();
    // The loaded table takes inserts as usual.
    auto t = db.OpenTable("BULK");
    EXPECT_EQ(CodeOf([&] { t->Insert({in[0][0], Text("Z"), Text("n"), int32_t(5), Text("12"), int32_t(2), Text("x")}); }),
              ErrorCode::kKeyViol);
    t->Insert({int32_t(2), Text("Z"), Text("n"), int32_t(5), Text("12"), int32_t(2), Text("x")});
  }
}

// Keys decided in input order across the primary key and two unique indexes: a record
// refused for one key frees the others it holds for later records.
TEST(BulkLoad, KeysAreDecidedInInputOrderAcrossIndexes) {
  TempDir dir;
  Database db(dir.path());
  for (const char* n : {"U1", "U2"}) {
    TableDesc d;
    d.name = n;
    d.level = 7;
    d.fields = {F("Id", FieldType::kLong), F("A", FieldType::kAlpha, 5), F("B", FieldType::kAlpha, 5)};
    d.keyFields = 1;
    d.indexes = {IndexDesc{"A", {2}, false, false, true}, IndexDesc{"B", {3}, false, false, true}};
    db.CreateTable(d);
  }
  auto rec = [](int32_t id, const char* a, const char* b) { return Record{id, Value(std::string(a)), Value(std::string(b))}; };
  const std::vector<Record> in = {
      rec(10, "a1", "b1"),
      rec(20, "a2", "b1"),  // B taken by 1
      rec(30, "a2", "b3"),  // A free again: 2 was refused
      rec(40, "a1", "b4"),  // A taken by 1
      rec(40, "a5", "b5"),  // key free again: 4 was refused
      rec(50, "a6", "b6"),
      rec(50, "a7", "b7"),  // key taken by 6
      rec(60, "a6", "b8"),  // A taken by 6
  };
  std::vector<Refusal> refused;
  BulkLoadResult r = Load(db, "U1", in, &refused, size_t(1) << 20, dir.path());
  EXPECT_EQ(refused, InsertEach(db, "U2", in));
  const std::vector<Refusal> expected = {
      {2, ErrorCode::kKeyViol, "Key violation.\nTable: <table>\nIndex: B"},
      {4, ErrorCode::kKeyViol, "Key violation.\nTable: <table>\nIndex: A"},
      {7, ErrorCode::kKeyViol, "Key violation.\nTable: <table>"},
      {8, ErrorCode::kKeyViol, "Key violation.\nTable: <table>\nIndex: A"},
  };
  EXPECT_EQ(refused, expected);
  EXPECT_EQ(r.loaded, 4u);
  EXPECT_EQ(Records(db, "U1"), (std::vector<Record>{in[0], in[2], in[4], in[5]}));
  EXPECT_EQ(Records(db, "U1"), Records(db, "U2"));
  EXPECT_EQ(Records(db, "U1", "B"), Records(db, "U2", "B"));
  EXPECT_EQ(testing::CheckFamily(dir.path(), "U1"), std::vector<std::string>{});
}

TEST(BulkLoad, UnkeyedKeepsInputOrder) {
  TempDir dir, scratch;
  Database db(dir.path());
  MakeTables(db, {"BULK", "EACH"}, 0);
  std::vector<Record> in = Input(1500, 3);
  std::vector<Refusal> bulkRefused;
  BulkLoadResult r = Load(db, "BULK", in, &bulkRefused, size_t(1) << 20, scratch.path());
  EXPECT_EQ(bulkRefused, InsertEach(db, "EACH", in));
  EXPECT_FALSE(bulkRefused.empty());
  const std::vector<Record> loaded = Records(db, "BULK");
  EXPECT_EQ(loaded.size(), r.loaded);
  EXPECT_EQ(loaded, Records(db, "EACH"));
  EXPECT_EQ(loaded.front()[0], in.front()[0]);
  EXPECT_EQ(testing::CheckFamily(dir.path(), "BULK"), std::vector<std::string>{});
  testing::PxTable px = testing::ReadWithPxlib(FileOf(dir, db, "BULK.DB"));
  ASSERT_TRUE(px.ok) << px.error;
  EXPECT_EQ(px.numRecords, int(r.loaded));
}

TEST(BulkLoad, AutoincrementNumbersFollowTheInput) {
  TempDir dir;
  Database db(dir.path());
  for (const char* n : {"A1", "A2"}) {
    TableDesc d;
    d.name = n;
    d.fields = {F("N", FieldType::kAutoinc), F("S", FieldType::kShort)};
    d.keyFields = 1;
    db.CreateTable(d);
  }
  std::vector<Record> in;
  for (int32_t i = 0; i < 500; ++i) in.push_back({i == 100 ? Value(int32_t(1000)) : Value(), Value(int32_t(i))});
  in.push_back({Value(int32_t(7)), Value(int32_t(-1))});  // an explicit number already taken
  std::vector<Refusal> refused;
  Load(db, "A1", in, &refused, size_t(1) << 20, dir.path());
  EXPECT_EQ(refused, InsertEach(db, "A2", in));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::get<0>(refused[0]), 501u);
  EXPECT_EQ(Records(db, "A1"), Records(db, "A2"));
  EXPECT_EQ(db.OpenTable("A1")->AutoincValue(), db.OpenTable("A2")->AutoincValue());
}

TEST(BulkLoad, TableWithRecordsIsRefusedUntouched) {
  TempDir dir;
  Database db(dir.path());
  MakeTables(db, {"T"});
  db.OpenTable("T")->Insert({int32_t(1), Text("c"), Text("n"), int32_t(1), Text("12"), int32_t(1), Text("m")});
  bool asked = false;
  try {
    db.BulkLoad("T", [&](Record&) {
      asked = true;
      return false;
    });
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kInvalidParam);
    EXPECT_EQ(e.detail(), "A bulk load needs an empty table; this one holds 1 records (insert them one by one instead, "
                          "or empty the table first).");
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(Records(db, "T").size(), 1u);
  EXPECT_EQ(CodeOf([&] { db.BulkLoad("NONE", [](Record&) { return false; }); }), ErrorCode::kNoSuchTable);
}

// An error of the source undoes the load: the table stays empty.
TEST(BulkLoad, FailingSourceLeavesTheTableEmpty) {
  TempDir dir;
  Database db(dir.path());
  MakeTables(db, {"T"});
  const std::vector<Record> in = Input(400, 1);
  size_t at = 0;
  EXPECT_THROW(db.BulkLoad("T",
                           [&](Record& r) {
                             if (at == 300) throw std::runtime_error("input broke");
                             r = in[at++];
                             return true;
                           }),
               std::runtime_error);
  EXPECT_TRUE(Records(db, "T").empty());
  EXPECT_EQ(testing::CheckFamily(dir.path(), "T"), std::vector<std::string>{});
  // The same table loads afterwards.
  std::vector<Refusal> refused;
  EXPECT_GT(Load(db, "T", in, &refused, size_t(1) << 20, dir.path()).loaded, 300u);
}

// Scratch files that cannot be made fail the load with the write error naming the file,
// and the table stays empty.
TEST(BulkLoad, UnwritableScratchDirectoryFailsTheLoad) {
  TempDir dir;
  Database db(dir.path());
  MakeTables(db, {"T"});
  std::vector<Refusal> refused;
  try {
    Load(db, "T", Input(300, 2), &refused, 2000, dir.path() + "/missing");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kWriteError);
    EXPECT_NE(std::string(e.what()).find("File: " + dir.path() + "/missing/tw_bulk_"), std::string::npos) << e.what();
    EXPECT_EQ(e.detail(), "No such file or directory");
  }
  EXPECT_TRUE(Records(db, "T").empty());
  EXPECT_EQ(testing::CheckFamily(dir.path(), "T"), std::vector<std::string>{});
}

// A crash at write points of the load: after the restart the table is empty or holds
// every accepted record, and its family checks.
TEST(BulkLoad, CrashLeavesTheEmptyTableOrTheLoadedOne) {
  using testing::FaultEnv;
  const std::string kDir = "/d";
  TempDir scratch;
  const std::vector<Record> in = Input(600, 11);
  using Rows = std::vector<Record>;
  auto setup = [&](FaultEnv& env) {
    Database db(kDir, &env);
    MakeTables(db, {"T"});
  };
  auto change = [&](FaultEnv& env) {
    Database db(kDir, &env);
    std::vector<Refusal> refused;
    Load(db, "T", in, &refused, 4000, scratch.path());
  };
  auto read = [&](FaultEnv& env) -> std::optional<Rows> {
    Database db(kDir, &env);
    Rows rows = Records(db, "T");
    EXPECT_EQ(Records(db, "T", "Code").size(), rows.size());
    EXPECT_EQ(db.OpenTable("T")->RecordCount(), rows.size());
    return rows;
  };
  auto base = testing::Baseline<Rows>(setup, change, read);
  ASSERT_TRUE(base.before && base.after);
  ASSERT_TRUE(base.before->empty());
  ASSERT_GT(base.after->size(), 500u);
  testing::CrashAtWritePoints("bulk load", base.ops, 40, setup, change, [&](FaultEnv& env) {
    std::optional<Rows> now = read(env);
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == *base.before || *now == *base.after) << now->size() << " records";
  });
}

TableDesc Wide(const std::string& name, int blockSize) {
  TableDesc d;
  d.name = name;
  d.blockSize = blockSize;
  d.fields = {F("Id", FieldType::kLong), F("A", FieldType::kAlpha, 255), F("B", FieldType::kAlpha, 255),
              F("C", FieldType::kAlpha, 200)};
  d.keyFields = 1;
  return d;
}

// One record of 714 bytes to a block of 1 KB: 65,535 blocks fill the file.
TEST(BulkLoad, FullTableSaysHowToMakeRoomAndALargerBlockSizeDoes) {
  TempDir dir;
  Database db(dir.path());
  db.CreateTable(Wide("W", 1024));
  const int32_t count = 66000;
  auto source = [](int32_t* at) {
    return [at](Record& r) {
      if (*at == count) return false;
      ++*at;
      r = {*at, Value(std::string("a")), Value(), Value()};
      return true;
    };
  };
  int32_t at = 0;
  try {
    db.BulkLoad("W", source(&at), {.scratchDir = dir.path()});
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTableFull);
    EXPECT_EQ(std::string(e.what()).substr(0, 16), "Table is full.\nT");
    EXPECT_EQ(e.detail(),
              "A table file holds at most 65,535 blocks; this one's are of 1024 bytes. To make room, restructure the "
              "table to a larger block size (up to 4096 bytes, or 32768 at table level 7).");
  }
  EXPECT_TRUE(Records(db, "W").empty());

  // Sizes a restructure refuses, and the table unchanged by them.
  for (auto [size, level, code] : {std::tuple{3000, 0, ErrorCode::kInvalidParam},
                                   std::tuple{8192, 0, ErrorCode::kTableLevel},
                                   std::tuple{65536, 7, ErrorCode::kInvalidParam}}) {
    RestructureOp op;
    op.blockSize = size;
    op.level = level;
    EXPECT_EQ(CodeOf([&] { db.Restructure("W", op); }), code) << size;
    EXPECT_EQ(db.Describe("W").blockSize, 1024);
  }
  {
    auto t = db.OpenTable("W");
    for (int32_t i = 1; i <= 50; ++i) t->Insert({-i, Value(std::string("kept")), Value(), Value()});
  }
  // 4 KB blocks hold five records each: the same records fit, and the 50 before stay.
  RestructureOp op;
  op.blockSize = 4096;
  db.Restructure("W", op);
  EXPECT_EQ(db.Describe("W").blockSize, 4096);
  {
    auto t = db.OpenTable("W");
    EXPECT_EQ(t->RecordCount(), 50u);
    for (at = 0; at < count; ++at) {
      if (at % 4000 == 0) t->Insert({at + 1, Value(std::string("a")), Value(), Value()});
    }
  }
  EXPECT_EQ(testing::CheckFamily(dir.path(), "W"), std::vector<std::string>{});
  // And a bulk load of them all into a fresh table of 4 KB blocks.
  db.CreateTable(Wide("W4", 4096));
  at = 0;
  EXPECT_EQ(db.BulkLoad("W4", source(&at), {.scratchDir = dir.path()}).loaded, uint64_t(count));
  EXPECT_EQ(db.OpenTable("W4")->RecordCount(), uint32_t(count));
  EXPECT_EQ(testing::CheckFamily(dir.path(), "W4"), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine
