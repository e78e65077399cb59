// Several processes on one table at once, through shared opens: nothing lost, nothing
// corrupted, each sees the others' committed records; exclusive opens keep them out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <csignal>

#include "checker.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::CheckFamily;
using testing::TempDir;

// Longer runs: TW_STRESS=<factor> multiplies the operations per process.
int Scale() {
  const char* s = std::getenv("TW_STRESS");
  return s ? std::max(1, std::atoi(s)) : 1;
}

void CreateTable(const std::string& dir) {
  Database db(dir);
  TableDesc d;
  d.name = "SHARED";
  d.fields = {{"Id", FieldType::kLong, 4},
              {"Owner", FieldType::kShort, 2},
              {"Val", FieldType::kLong, 4},
              {"Note", FieldType::kAlpha, 40}};
  d.keyFields = 1;
  d.indexes = {IndexDesc{"Val", {3}}, IndexDesc{"ByOwner", {2, 3}}};
  db.CreateTable(d);
}

// A child's work: inserts, modifies and deletes records of its own key range, and
// writes what it believes it left in the table to model_<owner>.txt.
int Worker(const std::string& dir, int owner, int ops, uint32_t seed) {
  try {
    Database db(dir);
    auto t = db.OpenTable("SHARED", ShareMode::kShared);
    std::mt19937 rng(seed);
    std::map<int32_t, int32_t> mine;
    for (int i = 0; i < ops; ++i) {
      int32_t id = owner * 1000000 + int32_t(rng() % 5000);
      int32_t val = int32_t(rng() % 100000);
      unsigned what = rng() % 10;
      if (what < 5 || mine.empty()) {
        if (mine.count(id)) continue;
        t->Insert({id, int32_t(owner), val, std::string(size_t(rng() % 40), 'a' + char(owner % 26))});
        mine[id] = val;
      } else if (what < 8) {
        auto it = mine.begin();
        std::advance(it, rng() % mine.size());
        t->Modify({it->first}, {it->first, int32_t(owner), val, std::string("changed")});
        it->second = val;
      } else {
        auto it = mine.begin();
        std::advance(it, rng() % mine.size());
        if (!t->Delete({it->first})) return 3;
        mine.erase(it);
      }
      if (i % 16 == 0) {
        // Reads in between see a sound table, whoever wrote last.
        uint32_t n = 0;
        for (auto c = t->Scan("Val"); c->Valid(); c->Next()) ++n;
        if (n < mine.size()) return 4;
      }
    }
    std::ofstream out(dir + "/model_" + std::to_string(owner) + ".txt");
    for (auto [id, val] : mine) out << id << ' ' << val << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker %d: %s\n", owner, e.what());
    return 2;
  }
}

void RunWorkers(int processes, int ops) {
  TempDir dir;
  CreateTable(dir.path());
  std::vector<pid_t> pids;
  for (int p = 1; p <= processes; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(Worker(dir.path(), p, ops, uint32_t(p * 7919)));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(CheckFamily(dir.path(), "SHARED"), std::vector<std::string>{});
  // Every record a process reports is there with its last value, and nothing else.
  std::map<int32_t, int32_t> expected;
  for (int p = 1; p <= processes; ++p) {
    std::ifstream in(dir.path() + "/model_" + std::to_string(p) + ".txt");
    int32_t id, val;
    while (in >> id >> val) expected[id] = val;
  }
  Database db(dir.path());
  auto t = db.OpenTable("SHARED");
  std::map<int32_t, int32_t> found;
  for (auto c = t->Scan(); c->Valid(); c->Next()) found[c->Current()[0].AsInt()] = c->Current()[2].AsInt();
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_TRUE(found == expected);
  EXPECT_EQ(t->RecordCount(), expected.size());
}

TEST(MultiProcess, TwoWriters) { RunWorkers(2, 150 * Scale()); }
TEST(MultiProcess, EightWriters) { RunWorkers(8, 60 * Scale()); }

// Parent and child hand a record back and forth; each sees the other's committed
// change on its next read although both keep the table open all along.
TEST(MultiProcess, EachSeesTheOthersCommits) {
  TempDir dir;
  CreateTable(dir.path());
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 0;
    try {
      Database db(dir.path());
      auto t = db.OpenTable("SHARED", ShareMode::kShared);
      (void)t->Find({int32_t(1)});  // warm cache
      char c = 0;
      (void)!::write(toParent[1], &c, 1);
      for (int round = 0; round < 20 && rc == 0; ++round) {
        if (::read(toChild[0], &c, 1) != 1) rc = 5;
        auto r = t->Find({int32_t(1)});
        if (!r || (*r)[2].AsInt() != round * 2) rc = 6;
        else t->Modify({int32_t(1)}, {int32_t(1), int32_t(2), int32_t(round * 2 + 1), std::string("child")});
        (void)!::write(toParent[1], &c, 1);
      }
    } catch (...) {
      rc = 7;
    }
    ::_exit(rc);
  }
  Database db(dir.path());
  auto t = db.OpenTable("SHARED", ShareMode::kShared);
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  t->Insert({int32_t(1), int32_t(1), int32_t(0), std::string("parent")});
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    auto r = t->Find({int32_t(1)});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[2].AsInt(), round * 2 + 1);
    if (round < 19) t->Modify({int32_t(1)}, {int32_t(1), int32_t(1), int32_t(round * 2 + 2), std::string("parent")});
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A scan stepping record by record, outside any read of its own, sees what another
// process commits between two steps: a step inside a cached block looks at the
// journal's header instead of taking the lock, and a commit there sends it back to the
// files. The changed record is the next one, in the same block or the next.
TEST(MultiProcess, StepByStepScanSeesCommitsBetweenSteps) {
  TempDir dir;
  CreateTable(dir.path());
  constexpr int kIds = 300;  // 50-byte records: 40 to a 2 KB block
  {
    Database db(dir.path());
    auto t = db.OpenTable("SHARED", ShareMode::kShared);
    WriteBatch batch(db.journal());
    for (int32_t id = 1; id <= kIds; ++id) t->Insert({id, int32_t(0), id, std::string("parent")});
    batch.Commit();
  }
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Each id received: modify that record (a negative one: delete it), then answer.
    ::close(toChild[1]);
    int rc = 0;
    try {
      Database db(dir.path());
      auto t = db.OpenTable("SHARED", ShareMode::kShared);
      int32_t id = 0;
      while (rc == 0 && ::read(toChild[0], &id, sizeof id) == sizeof id) {
        if (id > 0) t->Modify({id}, {id, int32_t(1), -id, std::string("child")});
        else if (!t->Delete({-id})) rc = 5;
        char c = 0;
        (void)!::write(toParent[1], &c, 1);
      }
    } catch (...) {
      rc = 7;
    }
    ::_exit(rc);
  }
  ::close(toChild[0]);
  std::map<int32_t, int32_t> orders = {{10, 11}, {20, -21}, {40, 41}, {41, 42}, {80, -81}, {119, 120}};
  Database db(dir.path());
  auto t = db.OpenTable("SHARED", ShareMode::kShared);
  std::vector<int32_t> deleted;
  for (auto c = t->Scan(); c->Valid();) {
    int32_t id = c->Current()[0].AsInt();
    auto order = orders.find(id);
    if (order != orders.end()) {
      ASSERT_EQ(::write(toChild[1], &order->second, sizeof order->second), ssize_t(sizeof order->second));
      char answer;
      ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    }
    c->Next();
    if (order == orders.end() || !c->Valid()) continue;
    SCOPED_TRACE("after " + std::to_string(id));
    const Record& next = c->Current();
    if (order->second > 0) {
      EXPECT_EQ(next[0].AsInt(), order->second);
      EXPECT_EQ(next[2].AsInt(), -order->second);
      EXPECT_EQ(next[3].AsString(), "child");
    } else {
      EXPECT_EQ(next[0].AsInt(), -order->second + 1);
    }
  }
  ::close(toChild[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(t->RecordCount(), uint32_t(kIds - 2));
}

// A writer killed with SIGKILL at a random moment: the family passes the invariant
// checker and holds every record whose insert returned (and at most the one in flight).
TEST(MultiProcess, KilledWriterLosesNothingCommitted) {
  TempDir dir;
  CreateTable(dir.path());
  int32_t next = 1;
  for (int round = 0; round < 6 * Scale(); ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      Database db(dir.path());
      auto t = db.OpenTable("SHARED", ShareMode::kShared);
      for (int32_t id = next;; ++id) {
        t->Insert({id, int32_t(0), id, std::string(size_t(id % 40), 'k')});
        if (id % 3 == 0) t->Modify({id}, {id, int32_t(1), -id, std::string("m")});
        (void)!::write(pipefd[1], &id, sizeof id);
      }
    }
    ::close(pipefd[1]);
    int32_t last = next - 1, v = 0;
    for (int i = 0; i < 5 + round * 7 && ::read(pipefd[0], &v, sizeof v) == sizeof v; ++i) last = v;
    ::usleep(useconds_t(300 * (round % 4)));
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    while (::read(pipefd[0], &v, sizeof v) == sizeof v) last = v;
    ::close(pipefd[0]);
    SCOPED_TRACE("round " + std::to_string(round));
    Database db(dir.path());  // plays back what the killed writer left half done
    {
      auto t = db.OpenTable("SHARED");
      uint32_t count = t->RecordCount();
      ASSERT_TRUE(count == uint32_t(last) || count == uint32_t(last) + 1) << count << " vs " << last;
      for (int32_t id = 1; id <= last; ++id) {
        auto r = t->Find({id});
        ASSERT_TRUE(r) << id;
      }
      next = int32_t(count) + 1;
    }
    EXPECT_EQ(CheckFamily(dir.path(), "SHARED"), std::vector<std::string>{});
  }
}

TEST(MultiProcess, ExclusiveOpenAndDeleteWaitForNoOne) {
  TempDir dir;
  CreateTable(dir.path());
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    Database db(dir.path());
    auto t = db.OpenTable("SHARED", ShareMode::kShared);
    char c = 0;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Database db(dir.path());
  auto busy = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const EngineError& e) {
      return e.code() == ErrorCode::kTableBusy && e.message() == "Table is busy.";
    }
    return false;
  };
  EXPECT_TRUE(busy([&] { db.OpenTable("SHARED", ShareMode::kExclusive); }));
  EXPECT_TRUE(busy([&] { db.DeleteTable("SHARED"); }));
  EXPECT_TRUE(busy([&] { db.Restructure("SHARED", RestructureOp{.level = 7}); }));
  EXPECT_NO_THROW(db.OpenTable("SHARED", ShareMode::kShared));
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_NO_THROW(db.OpenTable("SHARED", ShareMode::kExclusive));
  EXPECT_NO_THROW(db.DeleteTable("SHARED"));
}

}  // namespace
}  // namespace engine
