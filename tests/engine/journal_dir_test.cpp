// The directory journal on the POSIX file system: one journal per directory however its
// path is spelled (relative, "./", absolute, through a symbolic link), and the system's
// reason on a failure to write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "engine/env.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/test_util.h"

namespace engine {
namespace {

using testing::TempDir;

TableDesc Desc() {
  TableDesc d;
  d.name = "T";
  d.fields = {{"Id", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}};
  d.keyFields = 1;
  return d;
}

// Runs `body` on a thread of its own and waits at most a minute for it: a lock that
// waits for itself fails the test instead of hanging the run. The process ends then,
// since the stuck thread cannot be taken back.
void WithinAMinute(const std::string& what, std::function<void()> body) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread([&done, body = std::move(body)] {
    try {
      body();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  }).detach();
  if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": still waiting after a minute";
    std::fflush(stdout);
    std::_Exit(1);
  }
  finished.get();
}

// The scratch directory as the current one for the relative spellings; back at the end.
class InDir {
 public:
  explicit InDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

struct Spellings {
  TempDir tmp;
  std::unique_ptr<InDir> in;
  std::vector<std::string> all;
  Spellings() {
    std::filesystem::create_directory(tmp.File("d"));
    std::filesystem::create_directory_symlink("d", tmp.File("link"));
    in = std::make_unique<InDir>(tmp.path());
    all = {"d", "./d", "d/", tmp.File("d"), "link", tmp.File("link") + "/"};
    Database(all[0]).CreateTable(Desc());
  }
};

TEST(JournalDirectory, EverySpellingGetsTheOneJournal) {
  Spellings s;
  Database first(s.all[0]);
  for (const std::string& other : s.all) {
    Database second(other);
    EXPECT_EQ(first.journal().get(), second.journal().get()) << other;
  }
}

// A batch open through one spelling, a write through another: the same thread's write
// joins the batch (committed and undone with it), another thread's waits for its end.
TEST(JournalDirectory, WriteThroughAnotherSpellingJoinsOrWaitsForTheBatch) {
  Spellings s;
  int32_t id = 1;
  for (const std::string& a : s.all) {
    for (const std::string& b : s.all) {
      SCOPED_TRACE("batch through " + a + ", write through " + b);
      const int32_t kept = id++, undone = id++, other = id++;
      WithinAMinute("a write through " + b, [&] {
        Database da(a), db(b);
        auto ta = da.OpenTable("T");
        auto tb = db.OpenTable("T");
        {
          WriteBatch batch(da.journal());
          ta->Insert({kept, std::string("batch")});
          tb->Insert({undone, std::string("joined, undone")});
          EXPECT_TRUE(ta->Find({undone}));
        }  // not committed: both go
        EXPECT_FALSE(tb->Find({undone}));
        EXPECT_FALSE(ta->Find({kept}));
        WriteBatch batch(da.journal());
        ta->Insert({kept, std::string("batch")});
        std::thread writer([&] { Database(b).OpenTable("T")->Insert({other, std::string("other thread")}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        batch.Commit();
        writer.join();
      });
      Database check(s.tmp.File("d"));
      auto t = check.OpenTable("T");
      EXPECT_TRUE(t->Find({kept}));
      EXPECT_FALSE(t->Find({undone}));
      EXPECT_TRUE(t->Find({other}));
    }
  }
}

// A write the system refuses says why, as the system words it.
TEST(WriteFailure, CarriesTheSystemsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  auto full = Env::Posix()->Open("/dev/full", OpenFlag::kReadWrite);
  try {
    full->WriteAt(0, std::vector<uint8_t>(100, 1));
    ADD_FAILURE() << "a write to /dev/full succeeded";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kWriteError);
    EXPECT_EQ(e.detail(), std::strerror(ENOSPC));
    EXPECT_STREQ(e.what(), "Write failure.\nFile: full\nNo space left on device");
  }
  TempDir tmp;
  try {
    Env::Posix()->SyncDir(tmp.File("none"));
    ADD_FAILURE() << "a missing directory was synced";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kWriteError);
    EXPECT_STREQ(e.what(), "Write failure.\nFile: none\nNo such file or directory");
  }
}

// A file of the directory that someone replaced by a symbolic link (the journal, or a
// table's .DB) is never written through: the write is refused and the file the link
// points at, outside the directory, keeps its bytes. Reading past such a journal goes on.
TEST(WriteFailure, NothingIsWrittenThroughASymbolicLink) {
  for (const std::string& file : {std::string(Journal::kFileName), std::string("T.DB")}) {
    SCOPED_TRACE(file);
    TempDir scratch;
    const std::string dir = scratch.File("db"), outside = scratch.File("victim");
    std::filesystem::create_directory(dir);
    Database(dir).CreateTable(Desc());
    if (file == Journal::kFileName) {
      std::filesystem::remove(dir + "/" + file);
      FILE* f = std::fopen(outside.c_str(), "wb");
      std::fputs("precious", f);
      std::fclose(f);
    } else {
      std::filesystem::rename(dir + "/" + file, outside);
    }
    const auto before = std::filesystem::file_size(outside);
    std::filesystem::create_symlink(outside, dir + "/" + file);
    std::string detail;
    try {
      Database(dir).OpenTable("T")->Insert({int32_t(1), std::string("x")});
      ADD_FAILURE() << "written through the link";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kWriteError);
      detail = e.detail();
    }
    EXPECT_EQ(detail, file + " is a symbolic link; only files of the directory itself are written");
    EXPECT_EQ(std::filesystem::file_size(outside), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + file));
  }
}

}  // namespace
}  // namespace engine
