// Env::SyncFiles: every file synced once before it returns, failures thrown, and in the
// POSIX environment the syncs running at the same time (also in a forked child and for
// callers on several threads at once).
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"

namespace engine {
namespace {

// Sync calls of a group of files; with `together`, each sync waits until every file
// of the group has started its own (bounded: a deadline against a hang).
struct Group {
  size_t size = 0;
  bool together = false;
  std::mutex mu;
  std::condition_variable cv;
  size_t started = 0;
  bool allStarted = false;  // every sync of the group had started while one waited
  std::atomic<size_t> ended{0};

  void Started() {
    std::unique_lock<std::mutex> l(mu);
    ++started;
    cv.notify_all();
    if (!together) return;
    bool all = cv.wait_for(l, std::chrono::seconds(30), [&] { return started >= size; });
    allStarted = allStarted || all;
    if (!all) together = false;  // the others are not coming: the rest need not wait
  }
};

class FakeFile : public File {
 public:
  FakeFile(Group& group, std::string path, bool fails) : group_(group), path_(std::move(path)), fails_(fails) {}
  uint64_t Size() override { return 0; }
  size_t ReadAt(uint64_t, std::span<uint8_t>) override { return 0; }
  void WriteAt(uint64_t, std::span<const uint8_t>) override {}
  void Truncate(uint64_t) override {}
  void Sync() override {
    ++syncs;
    group_.Started();
    ++group_.ended;
    if (fails_) throw EngineError(ErrorCode::kWriteError, {}, {}, path_);
  }
  const std::string& Path() const override { return path_; }
  std::atomic<int> syncs{0};

 private:
  Group& group_;
  std::string path_;
  bool fails_;
};

struct Files {
  Group group;
  std::vector<std::unique_ptr<FakeFile>> owned;
  std::vector<File*> files;
  Files(size_t n, std::vector<size_t> failing = {}, bool together = false) {
    group.size = n;
    group.together = together;
    for (size_t i = 0; i < n; ++i) {
      bool fails = std::find(failing.begin(), failing.end(), i) != failing.end();
      owned.push_back(std::make_unique<FakeFile>(group, "F" + std::to_string(i), fails));
      files.push_back(owned.back().get());
    }
  }
  std::vector<int> Syncs() const {
    std::vector<int> out;
    for (const auto& f : owned) out.push_back(f->syncs);
    return out;
  }
};

// Errors name a file by its last component, as the directory lists it.
TEST(Paths, JoinAndBaseName) {
  EXPECT_EQ(JoinPath("/d", "T.DB"), "/d/T.DB");
  EXPECT_EQ(JoinPath("/d/", "T.DB"), "/d/T.DB");
  EXPECT_EQ(JoinPath("", "T.DB"), "T.DB");
  const std::pair<const char*, const char*> cases[] = {
      {"/d/sub/T.DB", "T.DB"}, {"T.DB", "T.DB"}, {"sub/T.PX", "T.PX"}, {"/d/", ""}, {"", ""}, {"/T", "T"}};
  for (const auto& [path, base] : cases) EXPECT_EQ(BaseName(path), base) << path;
}

TEST(SyncFiles, EveryFileOnceAndTheFailureThrown) {
  struct Case {
    size_t files;
    std::vector<size_t> failing;
  };
  const Case cases[] = {{0, {}}, {1, {}}, {2, {}}, {5, {}}, {20, {}},  // more files than helper threads
                        {1, {0}}, {4, {0}}, {4, {2}}, {4, {3}}, {6, {1, 4}}};
  std::unique_ptr<Env> mem = NewMemEnv();
  for (const Case& c : cases) {
    for (Env* env : {Env::Posix(), mem.get()}) {
      const bool posix = env == Env::Posix();
      SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.failing.size()) + " failing, " +
                   (posix ? "POSIX" : "in memory"));
      Files f(c.files, c.failing);
      std::string thrown;
      try {
        env->SyncFiles(f.files);
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), ErrorCode::kWriteError);
        thrown = e.file();
      }
      if (c.failing.empty()) {
        EXPECT_EQ(thrown, "");
        EXPECT_EQ(f.Syncs(), std::vector<int>(c.files, 1));
        continue;
      }
      // The first failing file's error, once every sync has ended.
      EXPECT_EQ(thrown, "F" + std::to_string(c.failing[0]));
      std::vector<int> expected(c.files, 1);
      if (!posix)  // one after another: the files after the failure are not synced
        for (size_t i = c.failing[0] + 1; i < c.files; ++i) expected[i] = 0;
      EXPECT_EQ(f.Syncs(), expected);
      EXPECT_EQ(f.group.ended.load(), size_t(std::count(expected.begin(), expected.end(), 1)));
    }
  }
}

TEST(SyncFiles, PosixSyncsRunTogetherAndAllEndBeforeItReturns) {
  for (size_t n : {2, 4, 8}) {
    SCOPED_TRACE(std::to_string(n) + " files");
    Files f(n, {}, /*together=*/true);
    Env::Posix()->SyncFiles(f.files);
    EXPECT_TRUE(f.group.allStarted);
    EXPECT_EQ(f.group.ended.load(), n);
    EXPECT_EQ(f.Syncs(), std::vector<int>(n, 1));
  }
}

TEST(SyncFiles, PosixCallersOnSeveralThreadsAtOnce) {
  constexpr int kCallers = 6, kRounds = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Files f(size_t(2 + (t + r) % 5), r % 7 == 0 ? std::vector<size_t>{1} : std::vector<size_t>{});
        bool threw = false;
        try {
          Env::Posix()->SyncFiles(f.files);
        } catch (const EngineError&) {
          threw = true;
        }
        if (threw != (r % 7 == 0) || f.Syncs() != std::vector<int>(f.files.size(), 1)) ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The syncs leave no thread of theirs behind: a process that synced several files at
// once and then forks has no helper thread that a child could find stuck in a lock
// (under ASan a child then hung in malloc), and the child syncs every file.
TEST(SyncFiles, PosixLeavesNoThreadBehindAndAForkedChildSyncs) {
  auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  {
    Files warm(6);
    Env::Posix()->SyncFiles(warm.files);
  }
  EXPECT_EQ(threads(), before);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(120);  // a child that hangs ends, and the test fails instead of waiting
    Files f(4, {2});
    bool threw = false;
    try {
      Env::Posix()->SyncFiles(f.files);
    } catch (const EngineError& e) {
      threw = e.file() == "F2";
    }
    ::_exit(threw && f.Syncs() == std::vector<int>(4, 1) && f.group.ended == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace engine
