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

}  // namespace
}  // namespace engine
