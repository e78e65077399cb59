// Several Table objects, or processes, on one family: each object's caches (blocks, the
// BLOB file's header) follow the others' changes, and changes of one open batch made
// through different objects all arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checker.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "test_util.h"
#include "tests/common/shared_dir.h"

namespace engine {
namespace {

using testing::CheckFamily;
using testing::CodeOf;
using testing::F;
using testing::TempDir;

// A memo longer than 2048 bytes takes a single block of its own, two 4 KB units here.
std::string LongText(char c) { return std::string(5000, c); }

// A directory with the keyed table NOTES (Id, Text memo); Open() opens it through one
// Database made at the first call (a test that forks does so before).
class SharedTable : public ::testing::Test {
 protected:
  SharedTable() {
    TableDesc d;
    d.name = "NOTES";
    d.fields = {F("Id", FieldType::kLong), F("Text", FieldType::kMemo, 20)};
    d.keyFields = 1;
    Database(dir_.path()).CreateTable(d);
  }
  std::unique_ptr<Table> Open() {
    if (!db_) db_ = std::make_unique<Database>(dir_.path());
    return db_->OpenTable("NOTES");
  }

  TempDir dir_;
  std::unique_ptr<Database> db_;
};

std::string TextOf(Table& t, int32_t id) {
  auto r = t.Find({id});
  return r ? (*r)[1].AsString() : std::string("<missing>");
}

TEST_F(SharedTable, ReaderSeesAnotherObjectsMemoChange) {
  auto reader = Open();
  auto writer = Open();
  writer->Insert({int32_t(1), LongText('a')});
  writer->Insert({int32_t(2), std::string("short")});
  EXPECT_EQ(TextOf(*reader, 1), LongText('a'));
  EXPECT_EQ(TextOf(*reader, 2), "short");
  writer->Modify({int32_t(1)}, {int32_t(1), LongText('b')});
  writer->Modify({int32_t(2)}, {int32_t(2), std::string("also changed, and longer than its leader")});
  EXPECT_EQ(TextOf(*reader, 1), LongText('b'));
  EXPECT_EQ(TextOf(*reader, 2), "also changed, and longer than its leader");
}

// The record count is the family's as it is now, whoever wrote last: an object of
// another Database (its own journal handle, as another process has) and one of the same.
TEST_F(SharedTable, RecordCountFollowsOtherWriters) {
  auto reader = Open();
  Database other(dir_.path());
  auto writer = other.OpenTable("NOTES");
  EXPECT_EQ(reader->RecordCount(), 0u);
  for (int32_t id = 1; id <= 3; ++id) writer->Insert({id, std::string("n")});
  EXPECT_EQ(reader->RecordCount(), 3u);
  EXPECT_TRUE(writer->Delete({int32_t(2)}));
  EXPECT_EQ(reader->RecordCount(), 2u);
  auto near = Open();
  near->Insert({int32_t(9), std::string("n")});
  EXPECT_EQ(reader->RecordCount(), 3u);
  EXPECT_EQ(writer->RecordCount(), 3u);
}

// The BLOB file's free list of an object that did not see another's changes: freeing
// the block after a run it freed earlier joined the two, and so freed the blob another
// object had stored in that run meanwhile (before: record 3's memo read as corrupt).
TEST_F(SharedTable, StaleFreeListLosesNoBlob) {
  auto a = Open();
  a->Insert({int32_t(1), LongText('1')});
  a->Insert({int32_t(2), LongText('2')});  // stored right after record 1's memo
  ASSERT_TRUE(a->Delete({int32_t(1)}));    // a's free list: record 1's run
  Open()->Insert({int32_t(3), LongText('3')});  // takes record 1's run
  ASSERT_TRUE(a->Delete({int32_t(2)}));
  EXPECT_EQ(TextOf(*a, 3), LongText('3'));
  auto fresh = Open();
  EXPECT_EQ(TextOf(*fresh, 3), LongText('3'));
  fresh->Insert({int32_t(4), LongText('4')});
  EXPECT_EQ(TextOf(*fresh, 3), LongText('3'));
  EXPECT_EQ(TextOf(*fresh, 4), LongText('4'));
  EXPECT_THAT(CheckFamily(dir_.path(), "NOTES"), ::testing::IsEmpty());
}

// Space one object frees is reused by another that was open all along (before: its
// free list was the one read at its open, so the file grew instead).
TEST_F(SharedTable, AnotherObjectsFreedBlobSpaceIsReused) {
  auto a = Open();
  auto b = Open();
  a->Insert({int32_t(1), LongText('1')});
  a->Insert({int32_t(2), LongText('2')});
  EXPECT_EQ(TextOf(*b, 2), LongText('2'));
  const auto size = std::filesystem::file_size(dir_.File("NOTES.MB"));
  ASSERT_TRUE(a->Delete({int32_t(1)}));
  b->Insert({int32_t(3), LongText('3')});
  EXPECT_EQ(std::filesystem::file_size(dir_.File("NOTES.MB")), size);
  EXPECT_EQ(TextOf(*a, 3), LongText('3'));
  EXPECT_EQ(TextOf(*a, 2), LongText('2'));
}

// Two objects writing alternately into one open batch: each kept the other's changes
// out of its cache and wrote its own blocks over them at the commit (before: records
// lost, counts and index trees wrong).
TEST_F(SharedTable, TwoObjectsWriteIntoOneBatch) {
  constexpr int32_t kRecords = 2000;  // a primary index of more than one level
  auto a = Open();
  auto b = Open();
  a->Insert({kRecords + 1, LongText('s')});
  {
    WriteBatch batch(db_->journal());
    for (int32_t id = 1; id <= kRecords; ++id) {
      Table& t = id % 2 ? *a : *b;
      t.Insert({id, id % 5 ? std::string("n") + std::to_string(id) : LongText(char('a' + id % 26))});
    }
    // Each changes records the other wrote.
    for (int32_t id = 1; id <= kRecords; ++id) {
      if (id % 7 == 0) (id % 2 ? *b : *a).Modify({id}, {id, std::string("changed")});
      if (id % 11 == 0) {
        ASSERT_TRUE((id % 2 ? *b : *a).Delete({id - 1}));
      }
    }
    // Each object reads what the other wrote before the commit.
    EXPECT_EQ(TextOf(*a, 14), "changed");
    EXPECT_EQ(TextOf(*b, 15), LongText(char('a' + 15 % 26)));
    EXPECT_EQ(a->RecordCount(), b->RecordCount());
    batch.Commit();
  }
  std::map<int32_t, std::string> want = {{kRecords + 1, LongText('s')}};
  for (int32_t id = 1; id <= kRecords; ++id) {
    want[id] = id % 7 == 0  ? std::string("changed")
               : id % 5 != 0 ? std::string("n") + std::to_string(id)
                             : LongText(char('a' + id % 26));
    if (id % 11 == 0) want.erase(id - 1);
  }
  for (Table* t : {a.get(), b.get()}) {
    std::map<int32_t, std::string> found;
    for (auto c = t->Scan(); c->Valid(); c->Next()) found[c->Current()[0].AsInt()] = c->Current()[1].AsString();
    EXPECT_TRUE(found == want);
    EXPECT_EQ(t->RecordCount(), want.size());
  }
  a.reset();
  b.reset();
  EXPECT_THAT(CheckFamily(dir_.path(), "NOTES"), ::testing::IsEmpty());
  EXPECT_EQ(Open()->RecordCount(), want.size());
}

// A batch undone after two objects wrote into it leaves both on the records before it.
TEST_F(SharedTable, UndoneBatchOfTwoObjects) {
  auto a = Open();
  auto b = Open();
  a->Insert({int32_t(1), std::string("kept")});
  {
    WriteBatch batch(db_->journal());
    a->Insert({int32_t(2), LongText('2')});
    b->Insert({int32_t(3), LongText('3')});
    b->Modify({int32_t(1)}, {int32_t(1), std::string("undone")});
    a->Insert({int32_t(4), std::string("4")});
  }
  for (Table* t : {a.get(), b.get()}) {
    EXPECT_EQ(t->RecordCount(), 1u);
    EXPECT_EQ(TextOf(*t, 1), "kept");
    EXPECT_EQ(TextOf(*t, 3), "<missing>");
  }
  b->Insert({int32_t(5), LongText('5')});
  EXPECT_EQ(TextOf(*a, 5), LongText('5'));
  a.reset();
  b.reset();
  EXPECT_THAT(CheckFamily(dir_.path(), "NOTES"), ::testing::IsEmpty());
}

// A detail's link check reads the master through an object of its own: inside one
// batch it sees the master record just inserted through another (before: refused as
// a missing master).
TEST(SharedTableLinks, DetailOfAMasterInsertedInTheSameBatch) {
  TempDir dir;
  Database db(dir.path());
  TableDesc master;
  master.name = "CUST";
  master.fields = {F("CustNo", FieldType::kLong), F("Name", FieldType::kAlpha, 10)};
  master.keyFields = 1;
  db.CreateTable(master);
  TableDesc detail;
  detail.name = "ORDERS";
  detail.fields = {F("OrderNo", FieldType::kLong), F("CustNo", FieldType::kLong)};
  detail.keyFields = 1;
  detail.indexes = {IndexDesc{"CustNo", {2}}};
  detail.links = {Link{"ORDERS_CUST", LinkRole::kDetail, "CUST.DB", {2}, {1}}};
  db.CreateTable(detail);
  auto cust = db.OpenTable("CUST");
  auto orders = db.OpenTable("ORDERS");
  {
    WriteBatch batch(db.journal());
    for (int32_t n = 1; n <= 50; ++n) {
      cust->Insert({n, std::string("c") + std::to_string(n)});
      orders->Insert({n * 10, n});
    }
    EXPECT_EQ(CodeOf([&] { orders->Insert({int32_t(9999), int32_t(51)}); }), ErrorCode::kForeignKeyErr);
    batch.Commit();
  }
  EXPECT_EQ(cust->RecordCount(), 50u);
  EXPECT_EQ(orders->RecordCount(), 50u);
  cust.reset();
  orders.reset();
  EXPECT_THAT(CheckFamily(dir.path(), "CUST"), ::testing::IsEmpty());
  EXPECT_THAT(CheckFamily(dir.path(), "ORDERS"), ::testing::IsEmpty());
}

// A cursor of one object sees a change another object made in the same batch to a
// record of the block the cursor stands in (before: its step inside the cached block
// read the old record).
TEST(SharedTablePlain, CursorStepSeesAnotherObjectsChangeInTheBatch) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "PLAIN";  // no BLOB field: a cursor step may stay inside its cached block
  d.fields = {F("Id", FieldType::kLong), F("Text", FieldType::kAlpha, 10)};
  d.keyFields = 1;
  db.CreateTable(d);
  auto a = db.OpenTable("PLAIN");
  auto b = db.OpenTable("PLAIN");
  for (int32_t id = 1; id <= 20; ++id) a->Insert({id, std::string("old")});
  WriteBatch batch(db.journal());
  a->Insert({int32_t(30), std::string("a's")});
  auto c = a->Scan();
  ASSERT_EQ(c->Current()[0].AsInt(), 1);
  b->Modify({int32_t(2)}, {int32_t(2), std::string("new")});
  c->Next();
  EXPECT_EQ(c->Current()[0].AsInt(), 2);
  EXPECT_EQ(c->Current()[1].AsString(), "new");
  b->Delete({int32_t(3)});
  c->Next();
  EXPECT_EQ(c->Current()[0].AsInt(), 4);
  batch.Commit();
  a.reset();
  b.reset();
  EXPECT_THAT(CheckFamily(dir.path(), "PLAIN"), ::testing::IsEmpty());
}

// A table linked to itself with cascading updates: the cascade goes through objects
// of its own on the same family while the master's change is still in its cache
// (before: the changed details were refused as having no master, and the master's
// object kept reading the details as they were).
TEST(SharedTableLinks, SelfLinkCascadesInsideTheChange) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "EMP";
  d.fields = {F("EmpNo", FieldType::kLong), F("Boss", FieldType::kLong), F("Name", FieldType::kAlpha, 20)};
  d.keyFields = 1;
  d.indexes = {IndexDesc{"Boss", {2}}};
  db.CreateTable(d);
  RestructureOp op;
  op.addLinks = {Link{"EMP_BOSS", LinkRole::kDetail, "EMP.DB", {2}, {1}, RiRule::kCascade}};
  db.Restructure("EMP", op);
  auto t = db.OpenTable("EMP");
  t->Insert({int32_t(1), Value(), std::string("boss")});
  for (int32_t i = 2; i <= 200; ++i) t->Insert({i, int32_t(1), std::string("staff")});
  for (bool inBatch : {false, true}) {
    SCOPED_TRACE(inBatch ? "in a batch" : "alone");
    const int32_t from = inBatch ? 1000 : 1, to = inBatch ? 2000 : 1000;
    std::optional<WriteBatch> batch;
    if (inBatch) batch.emplace(db.journal());
    t->Modify({from}, {to, Value(), std::string("boss")});
    if (batch) batch->Commit();
    std::map<int32_t, int> bosses;  // boss -> staff; -1 = none
    for (auto c = t->Scan(); c->Valid(); c->Next()) {
      const Value& boss = c->Current()[1];
      ++bosses[boss.IsBlank() ? -1 : boss.AsInt()];
    }
    EXPECT_EQ(bosses, (std::map<int32_t, int>{{-1, 1}, {to, 199}}));
    EXPECT_EQ(t->RecordCount(), 200u);
  }
  t.reset();
  EXPECT_THAT(CheckFamily(dir.path(), "EMP"), ::testing::IsEmpty());
}

// The BLOB file of an encrypted table is reread with the table's key: another object
// frees a memo and this one stores a new value in the freed space.
TEST(SharedTableEncrypted, BlobHeaderIsRereadWithTheKey) {
  TW_NEED_SHARED(testing::HaveFixtures(), "fixtures not found at " << testing::FixtureDir());
  TempDir dir;
  for (const char* f : {"encryptedmemo.db", "encryptedmemo.mb"})
    std::filesystem::copy_file(testing::FixtureDir() + "/encrypt/" + f, dir.File(f));
  Database db(dir.path());
  OpenOptions o;
  o.password = "123";
  auto a = db.OpenTable("encryptedmemo", ShareMode::kShared, o);
  auto b = db.OpenTable("encryptedmemo", ShareMode::kShared, o);
  auto memos = [](Table& t) {
    std::vector<std::string> out;
    for (auto c = t.Scan(); c->Valid(); c->Next()) out.push_back(c->Current()[0].AsString());
    return out;
  };
  const std::vector<std::string> before = memos(*a);
  ASSERT_EQ(before.size(), 2u);
  {
    auto c = b->Scan();
    b->ModifyAt(*c, {std::string("short now")});
  }
  const auto size = std::filesystem::file_size(dir.File("encryptedmemo.mb"));
  const std::string big(50000, 'z');  // fits the space of the first memo
  a->Insert({big});
  EXPECT_EQ(std::filesystem::file_size(dir.File("encryptedmemo.mb")), size);
  EXPECT_EQ(memos(*a), (std::vector<std::string>{"short now", before[1], big}));
  a.reset();
  b.reset();
  auto fresh = db.OpenTable("encryptedmemo", ShareMode::kShared, o);
  EXPECT_EQ(memos(*fresh), (std::vector<std::string>{"short now", before[1], big}));
}

// A forked process that runs `work` once Go() is called; Wait() gives its exit status
// (-1 when it did not exit normally).
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& work) {
    if (::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) return;
    char c = 0;
    int rc = 5;
    try {
      if (::read(go_[0], &c, 1) == 1) rc = work();
    } catch (...) {
      rc = 7;
    }
    ::_exit(rc);
  }
  ~ChildProcess() { Wait(); }
  bool Started() const { return pid_ > 0; }
  void Go() {
    char c = 0;
    (void)!::write(go_[1], &c, 1);
  }
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

// The same between processes: the parent keeps its table open all along while the
// child reuses the run the parent freed and changes a memo the parent then reads.
TEST_F(SharedTable, AnotherProcessesBlobChangesAreSeen) {
  // Forked before this process opens the directory's journal, whose locks a child
  // would share.
  ChildProcess child([&] {
    Database db(dir_.path());
    auto t = db.OpenTable("NOTES", ShareMode::kShared);
    t->Insert({int32_t(3), LongText('3')});
    t->Modify({int32_t(5)}, {int32_t(5), LongText('x')});
    return 0;
  });
  ASSERT_TRUE(child.Started());
  {
    auto t = Open();
    t->Insert({int32_t(1), LongText('1')});
    t->Insert({int32_t(2), LongText('2')});
    t->Insert({int32_t(5), LongText('5')});
    ASSERT_TRUE(t->Delete({int32_t(1)}));
    EXPECT_EQ(TextOf(*t, 5), LongText('5'));
    child.Go();
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(TextOf(*t, 5), LongText('x'));
    ASSERT_TRUE(t->Delete({int32_t(2)}));
    EXPECT_EQ(TextOf(*t, 3), LongText('3'));
  }
  auto t = Open();
  EXPECT_EQ(TextOf(*t, 3), LongText('3'));
  EXPECT_EQ(TextOf(*t, 5), LongText('x'));
  EXPECT_EQ(t->RecordCount(), 2u);
  EXPECT_THAT(CheckFamily(dir_.path(), "NOTES"), ::testing::IsEmpty());
}

// Small caches evict blocks the batch changed and read them back while the batch holds
// them: every object still sees the others' changes, an undone nested level takes its
// changes from caches and files alike, and the commit keeps the rest.
TEST(SharedTableSmallCaches, BatchChangesMoveBetweenCachesAndLevels) {
  TempDir dir;
  TableDesc d;
  d.name = "ITEMS";
  d.fields = {F("Id", FieldType::kLong), F("Name", FieldType::kAlpha, 40), F("Note", FieldType::kMemo, 20)};
  d.keyFields = 1;
  d.indexes = {IndexDesc{"Name", {2}}};
  Database db(dir.path());
  db.CreateTable(d);
  OpenOptions small;
  small.cacheBytes = 32 << 10;
  small.batchCacheBytes = small.cacheBytes;
  auto a = db.OpenTable("ITEMS", ShareMode::kShared, small);
  auto b = db.OpenTable("ITEMS", ShareMode::kShared, small);
  auto name = [](int32_t id, int round) { return "n" + std::to_string((id * 7919) % 4001) + "-" + std::to_string(round); };
  auto note = [](int32_t id) { return id % 9 == 0 ? LongText(char('a' + id % 26)) : std::string("short"); };
  std::map<int32_t, std::string> want;  // id -> name
  auto scan = [](Table& t) {
    std::map<int32_t, std::string> found;
    for (auto c = t.Scan(); c->Valid(); c->Next()) found[c->Current()[0].AsInt()] = c->Current()[1].AsString();
    return found;
  };
  auto byName = [](Table& t) {
    size_t n = 0;
    std::string last;
    bool ordered = true;
    for (auto c = t.Scan("Name"); c->Valid(); c->Next(), ++n) {
      std::string now = c->Current()[1].AsString();
      ordered = ordered && last <= now;
      last = now;
    }
    return ordered ? n : size_t(-1);
  };
  constexpr int32_t kRecords = 3000;
  {
    WriteBatch batch(db.journal());
    for (int32_t id = 1; id <= kRecords; ++id) {
      (id / 250 % 2 ? *a : *b).Insert({id, name(id, 0), note(id)});
      want[id] = name(id, 0);
    }
    EXPECT_TRUE(scan(*a) == want);
    EXPECT_TRUE(scan(*b) == want);

    // A nested level undone: its changes, many of them in the caches, go.
    db.journal()->Begin(true);
    for (int32_t id = 1; id <= kRecords; id += 3) (id / 300 % 2 ? *b : *a).Modify({id}, {id, name(id, 1), note(id)});
    for (int32_t id = 2; id <= kRecords; id += 5) ASSERT_TRUE((id / 400 % 2 ? *a : *b).Delete({id}));
    EXPECT_EQ(TextOf(*a, 7), "<missing>");
    EXPECT_EQ(b->Find({int32_t(1)}).value()[1].AsString(), name(1, 1));
    db.journal()->Rollback();
    EXPECT_TRUE(scan(*a) == want);
    EXPECT_TRUE(scan(*b) == want);
    EXPECT_EQ(byName(*b), want.size());

    // A nested level kept: its changes join the batch.
    db.journal()->Begin(true);
    for (int32_t id = 5; id <= kRecords; id += 4) {
      (id / 350 % 2 ? *a : *b).Modify({id}, {id, name(id, 2), note(id)});
      want[id] = name(id, 2);
    }
    db.journal()->Commit();
    for (int32_t id = 6; id <= kRecords; id += 10) {
      ASSERT_TRUE((id / 500 % 2 ? *b : *a).Delete({id}));
      want.erase(id);
    }
    EXPECT_TRUE(scan(*a) == want);
    EXPECT_EQ(byName(*a), want.size());
    batch.Commit();
  }
  {
    WriteBatch undone(db.journal());
    for (int32_t id = 1; id <= kRecords; id += 2) (id % 4 == 1 ? *a : *b).Modify({id}, {id, name(id, 3), note(id)});
    for (int32_t id = kRecords + 1; id <= kRecords + 500; ++id) a->Insert({id, name(id, 3), note(id)});
  }
  EXPECT_TRUE(scan(*a) == want);
  EXPECT_TRUE(scan(*b) == want);
  a.reset();
  b.reset();
  EXPECT_THAT(CheckFamily(dir.path(), "ITEMS"), ::testing::IsEmpty());
  auto fresh = db.OpenTable("ITEMS");
  EXPECT_TRUE(scan(*fresh) == want);
  EXPECT_EQ(byName(*fresh), want.size());
  EXPECT_EQ(fresh->Find({int32_t(9)}).value()[2].AsString(), LongText(char('a' + 9 % 26)));
}

}  // namespace
}  // namespace engine
