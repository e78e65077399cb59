// 100,000 random inserts, modifies and deletes on a keyed table with two secondary
// indexes and a memo field, checked against a model and by the independent invariant
// checker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "checker.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

struct Row {
  std::string name;
  int32_t amount;
  double score;
  std::string memo;  // blank, in the record's leader, or in the BLOB file
};

Record ToRecord(int32_t key, const Row& r) {
  return {Value(key), Value(r.name), Value(r.amount), Value(r.score),
          r.memo.empty() ? Value() : Value(r.memo)};
}

TEST(RandomOps, HundredThousandChangesKeepEveryInvariant) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Rand";
  d.fields = {F("Key", FieldType::kLong), F("Name", FieldType::kAlpha, 12), F("Amount", FieldType::kLong),
              F("Score", FieldType::kNumber), F("Note", FieldType::kMemo, 20)};
  d.keyFields = 1;
  d.blockSize = 1024;  // small blocks: many splits, several index levels
  d.indexes = {{"Amount", {3}}, {"NameScore", {2, 4}, true}};
  db.CreateTable(d);

  std::mt19937 rng(12345);
  std::map<int32_t, Row> model;
  auto randomRow = [&] {
    static const char* names[] = {"alpha", "Bravo", "charlie", "DELTA", "echo", "Foxtrot", "golf"};
    Row r{std::string(names[rng() % 7]) + std::to_string(rng() % 50), int32_t(rng() % 1000) - 500,
          double(rng() % 10000) / 7.0, {}};
    size_t len = rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? rng() % 6000 : rng() % 40);
    for (size_t i = 0; i < len; ++i) r.memo += char('a' + (i * 7 + len) % 26);
    return r;
  };
  OpenOptions o;
  o.cacheBytes = 64 << 10;  // a small cache: blocks are evicted and read back all the time
  o.batchCacheBytes = o.cacheBytes;  // in its batches too
  {
    auto t = db.OpenTable("Rand", ShareMode::kExclusive, o);
    // Durable steps of 2,000 changes each, so the run is not one sync per change.
    auto batch = std::make_unique<WriteBatch>(db.journal());
    for (int op = 0; op < 100000; ++op) {
      if (op % 2000 == 1999) {
        batch->Commit();
        batch = std::make_unique<WriteBatch>(db.journal());
      }
      int32_t key = int32_t(rng() % 20000);
      int kind = rng() % 10;
      bool exists = model.count(key) != 0;
      if (kind < 5) {
        Row r = randomRow();
        if (exists) {
          EXPECT_THROW(t->Insert(ToRecord(key, r)), EngineError);
        } else {
          t->Insert(ToRecord(key, r));
          model[key] = r;
        }
      } else if (kind < 8) {
        if (!exists) continue;
        Row r = randomRow();
        int32_t newKey = kind == 7 ? int32_t(rng() % 20000) : key;
        if (newKey != key && model.count(newKey)) {
          EXPECT_THROW(t->Modify({Value(key)}, ToRecord(newKey, r)), EngineError);
          continue;
        }
        t->Modify({Value(key)}, ToRecord(newKey, r));
        model.erase(key);
        model[newKey] = r;
      } else {
        EXPECT_EQ(t->Delete({Value(key)}), exists);
        model.erase(key);
      }
      if (op % 25000 == 24999) {
        batch->Commit();
        t->Flush();
        EXPECT_THAT(testing::CheckFamily(dir.path(), "Rand"), ::testing::IsEmpty()) << "after op " << op;
      }
    }
    batch->Commit();
    EXPECT_EQ(t->RecordCount(), model.size());
  }
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Rand"), ::testing::IsEmpty());

  auto t = db.OpenTable("Rand");
  auto it = model.begin();
  size_t n = 0;
  for (auto c = t->Scan(); c->Valid(); c->Next(), ++it, ++n) {
    ASSERT_NE(it, model.end());
    EXPECT_EQ(c->Current(), ToRecord(it->first, it->second));
  }
  EXPECT_EQ(n, model.size());
  // The secondary orders hold every record once, in their order.
  std::multimap<std::pair<int32_t, int32_t>, int> byAmount;
  for (const auto& [k, r] : model) byAmount.insert({{r.amount, k}, 0});
  auto bi = byAmount.begin();
  for (auto c = t->Scan("Amount"); c->Valid(); c->Next(), ++bi) {
    ASSERT_NE(bi, byAmount.end());
    EXPECT_EQ(c->Current()[2].AsInt(), bi->first.first);
    EXPECT_EQ(c->Current()[0].AsInt(), bi->first.second);
  }
  EXPECT_EQ(bi, byAmount.end());
  size_t named = 0;
  for (auto c = t->Scan("NameScore"); c->Valid(); c->Next()) ++named;
  EXPECT_EQ(named, model.size());
}

}  // namespace
}  // namespace engine
