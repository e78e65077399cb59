// The block cache as a table grows: which blocks a write reads again from the files.
// Reads are counted below the journal, per file extension, in an in-memory directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/test_util.h"

namespace engine::testing {
namespace {

// Counts the reads of files by extension ("DB", "PX"), passing everything on.
class CountingEnv : public Env {
 public:
  CountingEnv() : base_(NewMemEnv()) {}
  std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) override {
    return std::make_unique<CountingFile>(base_->Open(path, flag), this);
  }
  bool Exists(const std::string& path) override { return base_->Exists(path); }
  void Remove(const std::string& path) override { base_->Remove(path); }
  void Rename(const std::string& from, const std::string& to) override { base_->Rename(from, to); }
  void SyncDir(const std::string& dir) override { base_->SyncDir(dir); }
  std::vector<std::string> List(const std::string& dir) override { return base_->List(dir); }

  uint64_t Reads(const std::string& ext) {
    std::lock_guard<std::mutex> l(mu_);
    return reads_[ext];
  }
  void Reset() {
    std::lock_guard<std::mutex> l(mu_);
    reads_.clear();
  }

 private:
  class CountingFile : public File {
   public:
    CountingFile(std::unique_ptr<File> f, CountingEnv* env) : f_(std::move(f)), env_(env) {
      const std::string& p = f_->Path();
      size_t dot = p.find_last_of('.');
      ext_ = dot == std::string::npos ? "" : p.substr(dot + 1);
    }
    uint64_t Size() override { return f_->Size(); }
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
      {
        std::lock_guard<std::mutex> l(env_->mu_);
        ++env_->reads_[ext_];
      }
      return f_->ReadAt(offset, out);
    }
    void WriteAt(uint64_t offset, std::span<const uint8_t> data) override { f_->WriteAt(offset, data); }
    void Truncate(uint64_t size) override { f_->Truncate(size); }
    void Sync() override { f_->Sync(); }
    const std::string& Path() const override { return f_->Path(); }

   private:
    std::unique_ptr<File> f_;
    CountingEnv* env_;
    std::string ext_;
  };

  std::unique_ptr<Env> base_;
  std::mutex mu_;
  std::map<std::string, uint64_t> reads_;
};

constexpr int kBlock = 2048;
constexpr size_t kSmallCache = 64 << 10;  // 32 blocks

// A keyed table of `count` records (keys 0, 2, 4, ...; a 40-byte text key, so that
// the primary index spans many blocks), written in random order.
void Populate(Env* env, int count) {
  TableDesc d;
  d.name = "T";
  d.fields = {F("Key", FieldType::kAlpha, 40), F("Val", FieldType::kLong)};
  d.keyFields = 1;
  d.blockSize = kBlock;
  Database db("d", env);
  db.CreateTable(d);
  auto t = db.OpenTable("T", ShareMode::kExclusive);
  std::vector<int> keys(static_cast<size_t>(count));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  WriteBatch batch(db.journal());
  for (int k : keys) t->Insert({Value("key " + std::to_string(100000 + 2 * k)), Value(int32_t(k))});
  batch.Commit();
}

std::string KeyOf(int k) { return "key " + std::to_string(100000 + k); }

// A batch of random inserts into a table far larger than the cache reads each block of
// the table from the file at most once: the batch's changed blocks stay in the cache
// (OpenOptions::batchCacheBytes) instead of being written out and read back.
TEST(BlockCache, BatchReadsEachBlockOnce) {
  CountingEnv env;
  const int kRecords = 20000;
  Populate(&env, kRecords);
  Database db("d", &env);
  db.journal()->SetSpillBytes(64 << 10);  // the journal holds little of what leaves the cache
  OpenOptions o;
  o.cacheBytes = kSmallCache;
  auto t = db.OpenTable("T", ShareMode::kExclusive, o);
  // Every block the file has: the .DB's size over its block size.
  const uint64_t blocks = env.Open("d/T.DB", OpenFlag::kRead)->Size() / kBlock + 1;
  ASSERT_GT(blocks * kBlock, 16 * kSmallCache);
  std::vector<int> odd(static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) odd[size_t(i)] = 2 * i + 1;
  std::shuffle(odd.begin(), odd.end(), std::mt19937(11));
  // The first write of an open table walks the block chain once; not counted.
  t->Insert({Value(KeyOf(odd[0])), Value(int32_t(odd[0]))});
  env.Reset();
  {
    WriteBatch batch(db.journal());
    for (size_t i = 1; i < odd.size(); ++i) t->Insert({Value(KeyOf(odd[i])), Value(int32_t(odd[i]))});
    batch.Commit();
  }
  EXPECT_LE(env.Reads("DB"), blocks + 16) << "of " << blocks << " blocks";
  EXPECT_EQ(t->RecordCount(), uint32_t(2 * kRecords));
  for (int k : {0, 1, 2 * kRecords - 1, 777})
    EXPECT_EQ(t->Find({Value(KeyOf(k))}).value()[1].AsInt(), k / (k % 2 ? 1 : 2)) << k;

  // After the batch the cache is back at cacheBytes: looking records up in a random
  // order reads most of their blocks again.
  std::vector<int> probe(odd.begin(), odd.begin() + 8000);  // many more than the blocks
  env.Reset();
  for (int k : probe) ASSERT_TRUE(t->Find({Value(KeyOf(k))}).has_value());
  EXPECT_GE(env.Reads("DB"), probe.size() / 2);
}

// An undone batch whose blocks outgrew cacheBytes leaves neither the files nor the
// cache with any of its changes, and the next batch starts from the records before it.
TEST(BlockCache, UndoneBatchBeyondTheCacheLeavesTheRecords) {
  CountingEnv env;
  const int kRecords = 20000;
  Populate(&env, kRecords);
  Database db("d", &env);
  db.journal()->SetSpillBytes(64 << 10);  // parts of the batch reach the files before the undo
  OpenOptions o;
  o.cacheBytes = kSmallCache;
  auto t = db.OpenTable("T", ShareMode::kExclusive, o);
  {
    WriteBatch batch(db.journal());
    for (int i = 0; i < kRecords; ++i) t->Insert({Value(KeyOf(2 * i + 1)), Value(int32_t(-1))});
    t->Modify({Value(KeyOf(0))}, {Value(KeyOf(0)), Value(int32_t(-2))});
    EXPECT_EQ(t->RecordCount(), uint32_t(2 * kRecords));
  }  // not committed: undone
  EXPECT_EQ(t->RecordCount(), uint32_t(kRecords));
  EXPECT_FALSE(t->Find({Value(KeyOf(1))}).has_value());
  EXPECT_EQ(t->Find({Value(KeyOf(0))}).value()[1].AsInt(), 0);
  {
    WriteBatch batch(db.journal());
    t->Insert({Value(KeyOf(3)), Value(int32_t(3))});
    batch.Commit();
  }
  Database again("d", &env);
  auto fresh = again.OpenTable("T", ShareMode::kShared, o);
  int n = 0, last = -1;
  for (auto c = fresh->Scan(); c->Valid(); c->Next(), ++n) {
    int k = std::stoi(c->Current()[0].AsString().substr(4)) - 100000;
    EXPECT_GT(k, last);
    EXPECT_TRUE(k % 2 == 0 || k == 3) << k;
    last = k;
  }
  EXPECT_EQ(n, kRecords + 1);
}

// With a cache too small for the table, the blocks of the primary index stay and the
// data blocks leave: every look-up walks the index from its root, while a data block is
// one of many. After one round every index block is cached, whatever the cache held
// before (here: data blocks of a scan).
TEST(BlockCache, IndexBlocksStayAheadOfDataBlocks) {
  CountingEnv env;
  const int kRecords = 20000;
  Populate(&env, kRecords);
  Database db("d", &env);
  OpenOptions o;
  o.cacheBytes = kSmallCache;
  auto t = db.OpenTable("T", ShareMode::kExclusive, o);
  const uint64_t pxBlocks = env.Open("d/T.PX", OpenFlag::kRead)->Size() / kBlock;
  ASSERT_GT(pxBlocks, 8u);  // more than the few a file keeps anyway
  ASSERT_LT(pxBlocks, kSmallCache / kBlock - 8);
  int n = 0;
  for (auto c = t->Scan(); c->Valid(); c->Next()) ++n;  // fills the cache with data blocks
  ASSERT_EQ(n, kRecords);
  std::vector<int> keys(static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) keys[size_t(i)] = 2 * i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  for (int k : keys) ASSERT_TRUE(t->Find({Value(KeyOf(k))}).has_value());  // the first round
  env.Reset();
  for (int k : keys) ASSERT_TRUE(t->Find({Value(KeyOf(k))}).has_value());
  EXPECT_EQ(env.Reads("PX"), 0u);
  EXPECT_GE(env.Reads("DB"), keys.size() / 2);  // the data blocks do not all fit
}

}  // namespace
}  // namespace engine::testing
