#include "tests/common/shared_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

void NeedMissing() { TW_NEED_SHARED(false, "fixture " << "T.DB" << " absent"); }
void NeedPresent() { TW_NEED_SHARED(true, "never said"); }

// Sets CI for the scope and puts back what it was (CI runs this test with CI=true).
class CiVariable {
 public:
  explicit CiVariable(const char* value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value) ::setenv("CI", value, 1);
    else ::unsetenv("CI");
  }
  ~CiVariable() {
    if (old_) ::setenv("CI", old_->c_str(), 1);
    else ::unsetenv("CI");
  }

 private:
  std::optional<std::string> old_;
};

// Without ../shared a test skips where a checkout stands alone, and fails in CI, where
// the shared files are always laid out; with them it runs on, whatever CI says.
TEST(SharedDir, MissingSkipsOutsideCiAndFailsInIt) {
  struct Case {
    const char* ci;
    ::testing::TestPartResult::Type missing;
  };
  const Case cases[] = {{nullptr, ::testing::TestPartResult::kSkip},
                        {"false", ::testing::TestPartResult::kSkip},
                        {"", ::testing::TestPartResult::kSkip},
                        {"true", ::testing::TestPartResult::kFatalFailure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci ? c.ci : "(unset)");
    ::testing::TestPartResultArray missing, present;
    {
      CiVariable ci(c.ci);
      EXPECT_EQ(twtest::InCi(), c.missing == ::testing::TestPartResult::kFatalFailure);
      {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &missing);
        NeedMissing();
      }
      {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &present);
        NeedPresent();
      }
    }
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.GetTestPartResult(0).type(), c.missing);
    const std::string message = missing.GetTestPartResult(0).message();
    EXPECT_NE(message.find("fixture T.DB absent"), std::string::npos) << message;
    EXPECT_EQ(message.find("CI=true") != std::string::npos, c.missing == ::testing::TestPartResult::kFatalFailure)
        << message;
    EXPECT_EQ(present.size(), 0);
  }
}

}  // namespace
