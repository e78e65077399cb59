// Table changes through the journal: a crash at every write point of each kind of
// change (with unsynced writes partly lost) leaves the records as they were before
// the change or as they are after it; a write failing with no space or an I/O error
// fails the change with the engine's error and leaves the old records; batches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/crash_points.h"
#include "tests/engine/fault_env.h"
#include "tests/engine/test_util.h"

namespace engine {
namespace {

using testing::CodeOf;
using testing::Crash;
using testing::Fault;
using testing::FaultEnv;

const std::string kDir = "/d";
using Rows = std::map<int32_t, std::pair<std::string, int32_t>>;

TableDesc Desc(const char* name) {
  TableDesc d;
  d.name = name;
  d.fields = {{"Id", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}, {"Grp", FieldType::kShort, 2}};
  d.keyFields = 1;
  d.indexes = {IndexDesc{"Grp", {3}}};
  return d;
}

void Populate(FaultEnv& env) {
  Database db(kDir, &env);
  db.CreateTable(Desc("T"));
  // A master for T's Grp, for the link change.
  TableDesc m;
  m.name = "M";
  m.fields = {{"Id", FieldType::kShort, 2}};
  m.keyFields = 1;
  db.CreateTable(m);
  {
    auto master = db.OpenTable("M");
    for (int32_t i = 0; i < 7; ++i) master->Insert({i});
  }
  auto t = db.OpenTable("T");
  WriteBatch batch(db.journal());
  for (int32_t i = 1; i <= 300; ++i) t->Insert({i * 3, std::string(size_t(i % 20), 'a'), int32_t(i % 7)});
  batch.Commit();
}

// The records of T, read in key order and, as a check of the index, in Grp order;
// nullopt when there is no table T.
std::optional<Rows> Read(FaultEnv& env) {
  Database db(kDir, &env);
  if (!db.TableExists("T")) return std::nullopt;
  auto t = db.OpenTable("T");
  Rows rows;
  for (auto c = t->Scan(); c->Valid(); c->Next()) {
    const Record& r = c->Current();
    rows[r[0].AsInt()] = {r[1].IsBlank() ? "" : r[1].AsString(), r[2].AsInt()};
  }
  Rows byGrp;
  int32_t lastGrp = -1;
  for (auto c = t->Scan("Grp"); c->Valid(); c->Next()) {
    const Record& r = c->Current();
    EXPECT_GE(r[2].AsInt(), lastGrp);
    lastGrp = r[2].AsInt();
    byGrp[r[0].AsInt()] = {r[1].IsBlank() ? "" : r[1].AsString(), r[2].AsInt()};
  }
  EXPECT_EQ(rows, byGrp);
  EXPECT_EQ(t->RecordCount(), rows.size());
  rows[-1] = {"indexes", int32_t(t->Descriptor().indexes.size())};  // a restructure shows here
  rows[-2] = {"checks", int32_t(t->Descriptor().checks.size())};
  rows[-3] = {"links of T and M", int32_t(t->Descriptor().links.size() * 10 + db.Describe("M").links.size())};
  return rows;
}

struct Change {
  const char* id;
  std::function<void(Database&)> run;
};

const Change kChanges[] = {
    {"insert", [](Database& db) { db.OpenTable("T")->Insert({int32_t(1000), "new", int32_t(5)}); }},
    {"modify key", [](Database& db) { db.OpenTable("T")->Modify({int32_t(3)}, {int32_t(4), "moved", int32_t(6)}); }},
    {"delete", [](Database& db) { db.OpenTable("T")->Delete({int32_t(6)}); }},
    {"batch",
     [](Database& db) {
       auto t = db.OpenTable("T");
       WriteBatch batch(db.journal());
       for (int32_t i = 0; i < 200; ++i) t->Insert({2000 + i, "batch", int32_t(i % 3)});
       for (int32_t i = 1; i <= 20; ++i) t->Delete({i * 3});
       batch.Commit();
     }},
    {"batch beyond the cache",
     [](Database& db) {
       // The batch's blocks outgrow cacheBytes and stay in the batch's larger cache;
       // the index files take their room from the data blocks. The commit reaches the
       // files in several spills.
       db.journal()->SetSpillBytes(8192);
       OpenOptions small;
       small.cacheBytes = 16 << 10;
       auto t = db.OpenTable("T", ShareMode::kShared, small);
       WriteBatch batch(db.journal());
       for (int32_t i = 0; i < 600; ++i) t->Insert({3000 + (i * 257) % 600, "spread", int32_t(i % 7)});
       batch.Commit();
     }},
    {"restructure",
     [](Database& db) {
       RestructureOp op;
       op.addIndexes = {IndexDesc{"Name", {2}}};
       db.Restructure("T", op);
     }},
    {"named index",
     [](Database& db) {
       RestructureOp op;
       op.addIndexes = {IndexDesc{"GrpName", {3, 2}}};
       db.Restructure("T", op);
     }},
    {"check",
     [](Database& db) {
       RestructureOp op;
       ValidityCheck c;
       c.field = 3;
       c.required = true;
       c.max = Value(int32_t(100));
       op.addChecks = {c};
       db.Restructure("T", op);
     }},
    {"link",
     [](Database& db) {
       RestructureOp op;
       Link l;
       l.name = "TM";
       l.otherTable = "M";
       l.fields = {3};
       op.addLinks = {l};
       db.Restructure("T", op);
     }},
    {"delete table", [](Database& db) { db.DeleteTable("T"); }},
};

using Outcome = testing::Outcome<Rows>;

// The change run on an environment, through a Database of its own.
std::function<void(FaultEnv&)> On(const Change& c) {
  return [&c](FaultEnv& env) {
    Database db(kDir, &env);
    c.run(db);
  };
}

Outcome Baseline(const Change& c) { return testing::Baseline<Rows>(Populate, On(c), Read); }

// At most 60 write points of a change, unless TW_STRESS asks for all.
uint64_t Stride(uint64_t ops) { return testing::Stride(ops, 60); }

TEST(TableCrash, EveryWritePointGivesBeforeOrAfter) {
  for (const Change& c : kChanges) {
    Outcome o = Baseline(c);
    ASSERT_NE(o.before, o.after) << c.id;
    std::printf("%s: %llu write points, %u seeds\n", c.id, (unsigned long long)o.ops, testing::Seeds());
    testing::CrashAtWritePoints(c.id, o.ops, 60, Populate, On(c), [&](FaultEnv& env) {
      std::optional<Rows> now = Read(env);
      EXPECT_TRUE(now == o.before || now == o.after);
    });
  }
}

TEST(TableFaults, FailedWriteLeavesTheOldRecords) {
  for (const Change& c : kChanges) {
    Outcome o = Baseline(c);
    for (Fault fault : {Fault::kNoSpace, Fault::kIo}) {
      for (uint64_t k = 1; k <= o.ops; k += Stride(o.ops)) {
        SCOPED_TRACE(std::string(c.id) + " fails at " + std::to_string(k));
        FaultEnv env;
        Populate(env);
        {
          Database db(kDir, &env);
          env.FailAt(k, fault, true);
          try {
            c.run(db);
            ADD_FAILURE() << "the change reported success";
          } catch (const EngineError& e) {
            EXPECT_EQ(e.code(), ErrorCode::kWriteError);
          }
          env.Clear();
        }
        EXPECT_EQ(Read(env), o.before);
      }
    }
  }
}

TEST(TableBatch, RefusedWriteLeavesTheBatchOpen) {
  FaultEnv env;
  Populate(env);
  Rows before = *Read(env);
  {
    Database db(kDir, &env);
    auto t = db.OpenTable("T");
    WriteBatch batch(db.journal());
    t->Insert({int32_t(5000), "kept", int32_t(1)});
    EXPECT_THROW(t->Insert({int32_t(3), "duplicate", int32_t(1)}), EngineError);
    EXPECT_THROW(t->Modify({int32_t(4)}, {int32_t(4), "none", int32_t(1)}), EngineError);
    t->Insert({int32_t(5001), "kept too", int32_t(2)});
    // Reads inside the batch see its changes.
    EXPECT_TRUE(t->Find({int32_t(5000)}));
    batch.Commit();
  }
  Rows expected = before;
  expected[5000] = {"kept", 1};
  expected[5001] = {"kept too", 2};
  EXPECT_EQ(Read(env), expected);
}

TEST(TableBatch, FailurePartWayUndoesTheWholeBatch) {
  FaultEnv env;
  Populate(env);
  Rows before = *Read(env);
  {
    Database db(kDir, &env);
    db.journal()->SetSpillBytes(8192);  // the batch reaches the files before its end
    OpenOptions small;
    small.cacheBytes = 64 << 10;  // blocks are written out while the batch runs
    small.batchCacheBytes = small.cacheBytes;
    auto t = db.OpenTable("T", ShareMode::kShared, small);
    WriteBatch batch(db.journal());
    for (int32_t i = 0; i < 400; ++i) t->Insert({10000 + i, "batch", int32_t(i % 5)});
    env.FailAt(1, Fault::kIo, true);
    bool failed = false;
    try {
      for (int32_t i = 400; i < 800; ++i) t->Insert({10000 + i, "batch", int32_t(i % 5)});
      batch.Commit();
    } catch (const EngineError& e) {
      failed = true;
      EXPECT_EQ(e.code(), ErrorCode::kWriteError);
    }
    EXPECT_TRUE(failed);
    env.Clear();
  }
  EXPECT_EQ(Read(env), before);
}

// After a failure has undone a batch, the changes its thread makes until the batch
// ends are refused (before: they committed one by one outside the batch, and the
// batch's Commit reported success for changes that were gone); another thread's are
// not, and once the batch has ended the thread changes again.
TEST(TableBatch, UndoneBatchRefusesItsThreadsChangesUntilItEnds) {
  FaultEnv env;
  Populate(env);
  Rows before = *Read(env);
  {
    Database db(kDir, &env);
    db.journal()->SetSpillBytes(8192);
    OpenOptions small;
    small.cacheBytes = 16 << 10;
    small.batchCacheBytes = small.cacheBytes;
    auto t = db.OpenTable("T", ShareMode::kShared, small);
    auto batch = std::make_unique<WriteBatch>(db.journal());
    t->Insert({int32_t(9000), "undone", int32_t(1)});
    // Inserts until one fails part-way (one refused before it changed anything leaves
    // the batch open).
    auto failPartWay = [&](int32_t from) {
      env.FailAt(1, Fault::kIo, true);
      for (int32_t id = from; id < from + 3000 && db.journal()->InTransaction(); ++id) {
        ErrorCode code = CodeOf([&] { t->Insert({id, "undone", int32_t(id % 7)}); });
        EXPECT_TRUE(code == ErrorCode::kOk || code == ErrorCode::kWriteError) << int(code);
      }
      env.Clear();
      return !db.journal()->InTransaction();
    };
    ASSERT_TRUE(failPartWay(9001));
    EXPECT_EQ(CodeOf([&] { t->Insert({int32_t(12000), "after", int32_t(1)}); }), ErrorCode::kInvalidHandle);
    EXPECT_EQ(CodeOf([&] { t->Delete({int32_t(3)}); }), ErrorCode::kInvalidHandle);
    EXPECT_FALSE(t->Find({int32_t(9000)}));  // reads go on, and see the batch undone
    EXPECT_TRUE(t->Find({int32_t(3)}));
    ErrorCode fromOther = ErrorCode::kOk;
    std::thread([&] {
      fromOther = CodeOf([&] { db.OpenTable("T")->Insert({int32_t(9600), "other thread", int32_t(2)}); });
    }).join();
    EXPECT_EQ(fromOther, ErrorCode::kOk);
    EXPECT_EQ(CodeOf([&] { batch->Commit(); }), ErrorCode::kInvalidHandle);
    t->Insert({int32_t(12500), "after the end", int32_t(3)});
    // A batch destroyed after such a failure ends as well.
    batch = std::make_unique<WriteBatch>(db.journal());
    t->Insert({int32_t(13000), "undone too", int32_t(1)});
    ASSERT_TRUE(failPartWay(13001));
    batch.reset();
    t->Insert({int32_t(20000), "after the second", int32_t(4)});
  }
  Rows expected = before;
  expected[9600] = {"other thread", 2};
  expected[12500] = {"after the end", 3};
  expected[20000] = {"after the second", 4};
  EXPECT_EQ(Read(env), expected);
}

// A batch inside a batch is undone alone; the outer one keeps its own changes, made
// before and after it (before: the inner batch's changes stayed in the table's cache
// and were committed with the outer one).
TEST(TableBatch, UndoneInnerBatchLeavesTheOuter) {
  FaultEnv env;
  Populate(env);
  Rows expected = *Read(env);
  {
    Database db(kDir, &env);
    auto t = db.OpenTable("T");
    auto other = db.OpenTable("T");
    const uint32_t count = t->RecordCount();
    WriteBatch batch(db.journal());
    t->Insert({int32_t(6001), "outer", int32_t(1)});
    {
      WriteBatch inner(db.journal());
      t->Insert({int32_t(6002), "inner", int32_t(2)});
      other->Insert({int32_t(6003), "inner too", int32_t(3)});
      t->Delete({int32_t(3)});
      EXPECT_TRUE(t->Find({int32_t(6003)}));
    }
    EXPECT_FALSE(t->Find({int32_t(6002)}));
    EXPECT_FALSE(other->Find({int32_t(6003)}));
    EXPECT_TRUE(other->Find({int32_t(3)}));
    EXPECT_EQ(t->RecordCount(), count + 1);
    {
      WriteBatch kept(db.journal());
      other->Insert({int32_t(6004), "kept", int32_t(4)});
      kept.Commit();
    }
    t->Insert({int32_t(6005), "outer after", int32_t(5)});
    batch.Commit();
  }
  expected[6001] = {"outer", 1};
  expected[6004] = {"kept", 4};
  expected[6005] = {"outer after", 5};
  EXPECT_EQ(Read(env), expected);
}

// An outer batch committed while a batch inside it is still open commits both (before:
// it committed only the inner level and left the outer transaction open).
TEST(TableBatch, OuterCommitTakesAnInnerBatchStillOpen) {
  FaultEnv env;
  Populate(env);
  Rows expected = *Read(env);
  {
    Database db(kDir, &env);
    auto t = db.OpenTable("T");
    WriteBatch outer(db.journal());
    t->Insert({int32_t(7000), "outer", int32_t(1)});
    auto inner = std::make_unique<WriteBatch>(db.journal());
    t->Insert({int32_t(7001), "inner", int32_t(2)});
    outer.Commit();
    EXPECT_FALSE(db.journal()->InTransaction());
    inner->Commit();  // nothing left to end
    inner.reset();
    expected[7000] = {"outer", 1};
    expected[7001] = {"inner", 2};
  }
  EXPECT_EQ(Read(env), expected);
}

TEST(TableBatch, BatchNeverCommittedIsUndone) {
  FaultEnv env;
  Populate(env);
  Rows before = *Read(env);
  {
    Database db(kDir, &env);
    auto t = db.OpenTable("T");
    WriteBatch batch(db.journal());
    for (int32_t i = 0; i < 50; ++i) t->Insert({20000 + i, "gone", int32_t(1)});
    t->Delete({int32_t(9)});
  }
  EXPECT_EQ(Read(env), before);
}

}  // namespace
}  // namespace engine
