#include "tests/common/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each helper gets a directory of its own, empty and gone with the helper.
TEST(ScratchDir, FreshEmptyAndRemovedWithItsContents) {
  std::string a, b;
  {
    twtest::ScratchDir one("tw-scratch-"), two("tw-scratch-");
    a = one.path();
    b = two.path();
    EXPECT_NE(a, b);
    ASSERT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_EQ(fs::path(a).filename().string().rfind("tw-scratch-", 0), 0u);
    fs::create_directories(one.File("sub/deeper"));
    std::ofstream(one.File("sub/deeper/f.DB")) << "x";
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

// When no fresh directory can be made the helper throws (a failed test) and deletes
// nothing: it must never take an existing directory as its own, since it deletes its
// directory recursively and the tests run as root.
TEST(ScratchDir, CannotCreateFailsAndDeletesNothing) {
  twtest::ScratchDir sandbox("tw-scratch-");
  const fs::path notADir = sandbox.File("plain-file");
  std::ofstream(notADir) << "keep";
  const fs::path missing = sandbox.File("no/such/dir");
  for (const fs::path& base : {notADir, missing}) {
    SCOPED_TRACE(base.string());
    EXPECT_THROW(twtest::ScratchDir("tw-scratch-", base), std::runtime_error);
  }
  EXPECT_TRUE(fs::is_regular_file(notADir));
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path()), fs::directory_iterator()), 1);
}

}  // namespace
