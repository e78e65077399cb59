// Tests that read ../shared beside the repository (the fixtures written by other
// software) skip with a clear message where it is absent, so that a checkout alone builds
// and tests. In CI (CI=true) it is always laid out, so its absence means the run checks
// less than it claims: there such a test fails instead, naming what is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace twtest {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace twtest

// In a test body or SetUp: unless `present`, skips with `message` (anything that can
// follow <<), or in CI fails with it.
#define TW_NEED_SHARED(present, message)                                          \
  do {                                                                            \
    if (!(present)) {                                                             \
      if (::twtest::InCi()) FAIL() << message << " (CI=true: ../shared must be there)"; \
      GTEST_SKIP() << message;                                                    \
    }                                                                             \
  } while (0)
