// Full scans: a cursor step inside one read of the directory takes no read of its own
// when it stays in a cached block, yet sees every change made between two steps (through
// its own table or through another table object of the family); an index scan finds the
// record behind each entry through the data block the entry names, and without it when
// that number is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/format/coding.h"
#include "engine/format/header.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

constexpr int kRecords = 400;  // about seven 2 KB blocks of 32-byte records

TableDesc Items() {
  TableDesc d;
  d.name = "Items";
  d.fields = {F("Id", FieldType::kLong), F("Rank", FieldType::kLong), F("Name", FieldType::kAlpha, 24)};
  d.keyFields = 1;
  d.blockSize = 2048;
  IndexDesc rank;
  rank.fields = {2};
  d.indexes = {rank};
  return d;
}

// Ranks are distinct for ids up to 1000, in an order unlike the ids'.
int RankOf(int id) { return (id * 37) % 1000; }
Record Item(int id, const std::string& name) {
  return {Value(int32_t(id)), Value(int32_t(RankOf(id))), Value(name)};
}

// Even ids 2 ... 2 * kRecords, inserted out of order so that blocks split.
void Fill(Database& db, Table& t) {
  WriteBatch batch(db.journal());
  for (int i = 0; i < kRecords; ++i) {
    int id = 2 * (1 + (i * 151) % kRecords);
    t.Insert(Item(id, "item " + std::to_string(id)));
  }
  batch.Commit();
}

using Row = std::pair<int, std::string>;  // id, name
Row RowOf(const Record& r) { return {r[0].AsInt(), r[2].IsBlank() ? "" : r[2].AsString()}; }
// The same read field by field, the name first: each field is decoded on its own.
Row FieldsOf(const Cursor& c) {
  const Value& name = c.Field(2);
  return {c.Field(0).AsInt(), name.IsBlank() ? "" : name.AsString()};
}

std::vector<Row> ScanAll(Table& t, std::string_view index) {
  std::vector<Row> rows;
  for (auto c = t.Scan(index); c->Valid(); c->Next()) rows.push_back(RowOf(c->Current()));
  return rows;
}

// A change made while a cursor stands on `at` (the record after it in scan order is
// `next`): through the cursor's table `t` or another table object `other`. Returns the
// record the cursor stands on after it.
struct Change {
  const char* id;
  std::function<Row(Table& t, Table& other, Cursor& c, const Row& at, const Row& next)> apply;
};

const Change kChanges[] = {
    {"1.1 modify the next record", [](Table& t, Table&, Cursor&, const Row& at, const Row& next) {
       t.Modify({Value(int32_t(next.first))}, Item(next.first, "changed"));
       return at;
     }},
    {"1.2 delete the next record", [](Table& t, Table&, Cursor&, const Row& at, const Row& next) {
       EXPECT_TRUE(t.Delete({Value(int32_t(next.first))}));
       return at;
     }},
    {"1.3 insert records before and after the cursor", [](Table& t, Table&, Cursor&, const Row& at, const Row&) {
       for (int d : {-1, -3, 1, 3, 41, 77}) t.Insert(Item(at.first + d, "new"));
       return at;
     }},
    {"1.4 delete the record before the cursor", [](Table& t, Table&, Cursor&, const Row& at, const Row&) {
       EXPECT_TRUE(t.Delete({Value(int32_t(at.first - 2))}));
       return at;
     }},
    {"1.5 change the next record's key", [](Table& t, Table&, Cursor&, const Row& at, const Row& next) {
       t.Modify({Value(int32_t(next.first))}, Item(next.first + 1, "moved"));
       return at;
     }},
    {"1.6 modify the current record at the cursor", [](Table& t, Table&, Cursor& c, const Row& at, const Row&) {
       t.ModifyAt(c, Item(at.first, "here"));
       return Row{at.first, "here"};
     }},
    {"2.1 another table object modifies the next record", [](Table&, Table& o, Cursor&, const Row& at, const Row& next) {
       o.Modify({Value(int32_t(next.first))}, Item(next.first, "changed elsewhere"));
       return at;
     }},
    {"2.2 another table object deletes the next record", [](Table&, Table& o, Cursor&, const Row& at, const Row& next) {
       EXPECT_TRUE(o.Delete({Value(int32_t(next.first))}));
       return at;
     }},
    {"2.3 another table object inserts before and after the cursor", [](Table&, Table& o, Cursor&, const Row& at, const Row&) {
       for (int d : {-1, -3, 1, 3, 41, 77}) o.Insert(Item(at.first + d, "new elsewhere"));
       return at;
     }},
};

// After a change at step `step`, the cursor goes on exactly as a fresh scan of the
// changed table goes on after the record the cursor stood on, read whole or field by
// field.
TEST(ScanSteps, SeeEveryChangeMadeBetweenTwoSteps) {
  for (const Change& change : kChanges) {
    for (std::string_view index : {std::string_view(), std::string_view("Rank")}) {
      for (bool oneRead : {true, false}) {
        for (int step : {100, 101, 130}) {
          const bool byField = step == 101;
          SCOPED_TRACE(std::string(change.id) + (index.empty() ? ", key order" : ", index order") +
                       (oneRead ? ", inside one read" : ", step by step") + ", step " + std::to_string(step) +
                       (byField ? ", field by field" : ""));
          TempDir dir;
          Database db(dir.path());
          db.CreateTable(Items());
          auto t = db.OpenTable("Items");
          Fill(db, *t);
          auto other = db.OpenTable("Items");
          if (oneRead) db.journal()->BeginRead();
          std::vector<Row> before = ScanAll(*t, index);
          auto c = t->Scan(index);
          for (int i = 0; i < step; ++i) c->Next();
          ASSERT_TRUE(c->Valid());
          Row at = RowOf(c->Current());
          ASSERT_EQ(at, before[step]);
          at = change.apply(*t, *other, *c, at, before[step + 1]);
          std::vector<Row> seen;  // the next call on the cursor is its step
          for (c->Next(); c->Valid(); c->Next()) seen.push_back(byField ? FieldsOf(*c) : RowOf(c->Current()));
          std::vector<Row> after = ScanAll(*t, index);
          if (oneRead) db.journal()->EndRead();
          auto pos = std::find(after.begin(), after.end(), at);
          ASSERT_NE(pos, after.end());
          EXPECT_EQ(seen, std::vector<Row>(std::next(pos), after.end()));
          EXPECT_EQ(ScanAll(*other, index), after);
        }
      }
    }
  }
}

// An unkeyed table grows at its end: a cursor standing in the last block goes on into
// the records appended there after it, by its own table or another table object.
TEST(ScanSteps, UnkeyedScanReachesRecordsAppendedBetweenSteps) {
  for (bool oneRead : {true, false}) {
    SCOPED_TRACE(oneRead ? "inside one read" : "step by step");
    TempDir dir;
    Database db(dir.path());
    TableDesc d = Items();
    d.keyFields = 0;
    d.indexes.clear();
    db.CreateTable(d);
    auto t = db.OpenTable("Items");
    {
      WriteBatch batch(db.journal());
      for (int id = 1; id <= 100; ++id) t->Insert(Item(id, "first"));  // the last block half full
      batch.Commit();
    }
    auto other = db.OpenTable("Items");
    if (oneRead) db.journal()->BeginRead();
    auto c = t->Scan();
    for (int i = 0; i < 90; ++i) c->Next();
    ASSERT_EQ(c->Current()[0].AsInt(), 91);
    for (int id = 101; id <= 103; ++id) other->Insert(Item(id, "other"));
    for (int id = 104; id <= 105; ++id) t->Insert(Item(id, "own"));
    std::vector<int> ids;
    for (c->Next(); c->Valid(); c->Next()) ids.push_back(c->Current()[0].AsInt());
    if (oneRead) db.journal()->EndRead();
    EXPECT_EQ(ids, (std::vector<int>{92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105}));
  }
}

// Rewrites the data-block number of every entry of a plain index file (`hint(old)`).
void RewriteHints(const std::string& path, const std::function<int(int)>& hint) {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto h = format::FileHeader::Decode(bytes, format::FileKind::kX, "X02");
  const size_t block = h.BlockSize(), rs = h.recordSize;
  for (size_t b = 0; b < h.fileBlocks; ++b) {
    uint8_t* p = bytes.data() + h.headerSize + b * block;
    int n = format::BlockHeader::Decode(p).Records(int(rs));
    for (int i = 0; i < n; ++i) {
      uint8_t* field = p + format::kBlockHeaderSize + size_t(i) * rs + rs - 2;
      int now = hint(uint16_t(format::GetMbe16(field)));
      if (now < 0) field[0] = field[1] = 0;
      else format::PutMbe16(field, int16_t(now));
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                std::streamsize(bytes.size()));
}

struct Hints {
  const char* id;
  std::function<int(int)> hint;  // < 0: blank
};
const Hints kHints[] = {
    {"3.1 every entry names block 1", [](int) { return 1; }},
    {"3.2 the neighbour block", [](int b) { return b + 1; }},
    {"3.3 a block beyond the file", [](int) { return 30000; }},
    {"3.4 blank", [](int) { return -1; }},
};

TEST(IndexScan, FindsEveryRecordWhenItsBlockNumberIsWrong) {
  std::map<int, int> byRank;  // what the index order must be
  for (int i = 1; i <= kRecords; ++i) byRank[RankOf(2 * i)] = 2 * i;
  std::vector<int> expected;
  for (const auto& [rank, id] : byRank) expected.push_back(id);
  for (const Hints& c : kHints) {
    for (bool oneRead : {true, false}) {
      SCOPED_TRACE(std::string(c.id) + (oneRead ? ", inside one read" : ", step by step"));
      TempDir dir;
      Database db(dir.path());
      db.CreateTable(Items());
      {
        auto t = db.OpenTable("Items", ShareMode::kExclusive);
        Fill(db, *t);
      }
      RewriteHints(dir.File("Items.X02"), c.hint);
      auto t = db.OpenTable("Items");
      if (oneRead) db.journal()->BeginRead();
      std::vector<int> ids;
      for (auto cur = t->Scan("Rank"); cur->Valid(); cur->Next()) {
        const Record& r = cur->Current();
        EXPECT_EQ(r[1].AsInt(), RankOf(r[0].AsInt()));
        EXPECT_EQ(r[2].AsString(), "item " + std::to_string(r[0].AsInt()));
        ids.push_back(r[0].AsInt());
      }
      if (oneRead) db.journal()->EndRead();
      EXPECT_EQ(ids, expected);
    }
  }
}

}  // namespace
}  // namespace engine
