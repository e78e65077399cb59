// Helpers shared by the engine tests: temporary directories and record builders.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/errors.h"
#include "engine/table.h"
#include "tests/common/scratch_dir.h"

namespace engine::testing {

// A fresh scratch directory, removed with its contents at the end of the scope.
class TempDir : public twtest::ScratchDir {
 public:
  TempDir() : ScratchDir("tw_engine_") {}
};

// The engine error code `f` throws (kOk when it returns); its field into *field.
inline ErrorCode CodeOf(const std::function<void()>& f, std::string* field = nullptr) {
  try {
    f();
  } catch (const EngineError& e) {
    if (field) *field = e.field();
    return e.code();
  }
  return ErrorCode::kOk;
}

inline FieldDesc F(std::string name, FieldType type, int size = 0) { return {std::move(name), type, size}; }

inline std::string SharedDir() { return TW_SHARED_DIR; }
inline std::string FixtureDir() { return SharedDir() + "/fixtures/paradox"; }
inline bool HaveFixtures() { return std::filesystem::exists(FixtureDir()); }

}  // namespace engine::testing
