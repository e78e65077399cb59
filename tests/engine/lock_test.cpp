// Share-mode locks between opens of one process and between processes.
#include "engine/lock.h"
#include "tests/common/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace engine {
namespace {

// Each test gets a fresh scratch directory holding a one-byte ORDERS.DB to lock; tries from
// another process report back through the child's exit status.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<twtest::ScratchDir>("tw_lock_");
    dir_ = scratch_->path();
    path_ = (dir_ / "ORDERS.DB").string();
    std::ofstream(path_) << "x";
  }
  void TearDown() override { scratch_.reset(); }

  // Runs `body` in a child process; returns its exit status.
  static int InChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    // _exit ends the child without unwinding, so its copies of the parent's objects, a held lock
    // among them, are not destroyed there.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 100 stands for a child that did not exit normally; it differs from every TryOpen result, so
    // a crash cannot pass for a grant or a refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
  // Returns 0 when granted, 1 when the table is busy, 2 for another engine error. The lock is not
  // kept, so a granted try holds nothing afterwards.
  static int TryOpen(const std::string& path, ShareMode mode) {
    try {
      TableLock::Acquire(path, mode, "ORDERS");
      return 0;
    } catch (const EngineError& e) {
      return e.code() == ErrorCode::kTableBusy ? 1 : 2;
    }
  }

  std::unique_ptr<twtest::ScratchDir> scratch_;
  std::filesystem::path dir_;
  std::string path_;
};

struct Case {
  const char* id;
  ShareMode held, wanted;
  bool granted;
};
constexpr Case kCases[] = {
    {"1.1", ShareMode::kShared, ShareMode::kShared, true},
    {"1.2", ShareMode::kShared, ShareMode::kExclusive, false},
    {"1.3", ShareMode::kExclusive, ShareMode::kShared, false},
    {"1.4", ShareMode::kExclusive, ShareMode::kExclusive, false},
};

TEST_F(LockTest, TwoOpensInOneProcessKeepEachOtherOut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    // Lives until the end of the iteration: the shared lock of case 1.2 must be gone before case
    // 1.3 takes its exclusive one.
    auto held = TableLock::Acquire(path_, c.held, "ORDERS");
    if (c.granted) {
      EXPECT_NO_THROW(TableLock::Acquire(path_, c.wanted, "ORDERS"));
    } else {
      try {
        TableLock::Acquire(path_, c.wanted, "ORDERS");
        ADD_FAILURE() << "granted";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::kTableBusy);
        EXPECT_EQ(e.message(), "Table is busy.");
        EXPECT_EQ(e.table(), "ORDERS");
      }
    }
  }
}

TEST_F(LockTest, OpensInAnotherProcessKeepEachOtherOut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    auto held = TableLock::Acquire(path_, c.held, "ORDERS");
    EXPECT_EQ(InChild([&] { return TryOpen(path_, c.wanted); }), c.granted ? 0 : 1);
  }
}

TEST_F(LockTest, ReleasedOnDestructionAndNotByOtherCloses) {
  {
    auto excl = TableLock::Acquire(path_, ShareMode::kExclusive, "ORDERS");
    // Closing another descriptor of the same file must not drop the lock (classic
    // POSIX locks would).
    FILE* f = std::fopen(path_.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(InChild([&] { return TryOpen(path_, ShareMode::kShared); }), 1);
  }
  // Asking for exclusive is the stricter probe: even a leftover shared lock would turn the 0 into
  // 1.
  EXPECT_EQ(InChild([&] { return TryOpen(path_, ShareMode::kExclusive); }), 0);
}

TEST_F(LockTest, ChangeToExclusiveOnlyWhenAlone) {
  auto a = TableLock::Acquire(path_, ShareMode::kShared, "ORDERS");
  {
    auto b = TableLock::Acquire(path_, ShareMode::kShared, "ORDERS");
    // The refused change must leave the shared lock in place; b goes at the end of this block,
    // which lets the same change succeed below.
    EXPECT_THROW(a->Change(ShareMode::kExclusive), EngineError);
    EXPECT_EQ(a->Mode(), ShareMode::kShared);
  }
  a->Change(ShareMode::kExclusive);
  EXPECT_EQ(a->Mode(), ShareMode::kExclusive);
  // A new open being refused shows that the lock itself changed, not just the mode reported.
  EXPECT_EQ(TryOpen(path_, ShareMode::kShared), 1);
}

TEST_F(LockTest, MissingTable) {
  try {
    TableLock::Acquire((dir_ / "NONE.DB").string(), ShareMode::kShared, "NONE");
    ADD_FAILURE() << "granted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoSuchTable);
  }
}

}  // namespace
}  // namespace engine
