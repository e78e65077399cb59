// Shared helpers of the .VAL and .MB tests: fixture paths and file reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/shared_dir.h"

namespace engine::testing_util {

// Locates the fixture folder below TW_SHARED_DIR, reads its files as raw bytes, and gives tests a
// guard macro to run before the first read.
inline std::filesystem::path FixtureDir() {
  return std::filesystem::path(TW_SHARED_DIR) / "fixtures" / "paradox";
}

inline bool HaveFixtures() { return std::filesystem::is_directory(FixtureDir()); }

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<uint8_t> ReadFixture(const std::string& rel) {
  std::ifstream in(FixtureDir() / rel, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace engine::testing_util

// Names are qualified from the global namespace, so the macro expands correctly inside another
// one.
#define TW_REQUIRE_FIXTURES()                                                              \
  TW_NEED_SHARED(::engine::testing_util::HaveFixtures(),                                   \
                 "fixture folder " << ::engine::testing_util::FixtureDir() << " is absent")
