// Drives the crash tests of changes through the journal: a change run on a fresh
// environment is crashed at each chosen write point, with seeds for which of the
// unsynced writes survive, and the environment is restarted before it is checked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "tests/engine/fault_env.h"

namespace engine::testing {

// TW_STRESS=<n>: every write point with 2n seeds; otherwise at most `spread` write
// points of a change, evenly spread, with 2 seeds.
inline int Stress() {
  const char* s = std::getenv("TW_STRESS");
  return s ? std::max(1, std::atoi(s)) : 0;
}
inline uint64_t Stride(uint64_t ops, uint64_t spread) { return Stress() ? 1 : std::max<uint64_t>(1, ops / spread); }
inline uint32_t Seeds() { return uint32_t(2 * std::max(1, Stress())); }

// What a reader finds before and after a change run without faults, and the change's
// count of write points.
template <class State>
struct Outcome {
  std::optional<State> before, after;
  uint64_t ops = 0;
};

template <class State>
Outcome<State> Baseline(const std::function<void(FaultEnv&)>& setup, const std::function<void(FaultEnv&)>& change,
                        const std::function<std::optional<State>(FaultEnv&)>& read) {
  FaultEnv env;
  setup(env);
  Outcome<State> o;
  o.before = read(env);
  env.ResetCounter();
  change(env);
  o.ops = env.Ops();
  o.after = read(env);
  return o;
}

// For each chosen write point of a change of `ops` write points and each seed: `setup`
// makes a fresh environment, `change` runs until the crash (it failing to crash is a
// test failure), and `check` looks at the environment after the restart.
inline void CrashAtWritePoints(const std::string& id, uint64_t ops, uint64_t spread,
                               const std::function<void(FaultEnv&)>& setup,
                               const std::function<void(FaultEnv&)>& change,
                               const std::function<void(FaultEnv&)>& check) {
  for (uint64_t k = 1; k <= ops; k += Stride(ops, spread)) {
    for (uint32_t seed = 1; seed <= Seeds(); ++seed) {
      SCOPED_TRACE(id + " crash at " + std::to_string(k) + " seed " + std::to_string(seed));
      FaultEnv env;
      setup(env);
      env.CrashAt(k, seed);
      try {
        change(env);
        ADD_FAILURE() << "no crash";
      } catch (const Crash&) {
      }
      env.Restart(seed * 977 + uint32_t(k));
      check(env);
    }
  }
}

}  // namespace engine::testing
