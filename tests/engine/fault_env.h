// An in-memory environment that fails and crashes on request, for crash and fault
// tests. It remembers which bytes were made durable (Sync): a simulated crash stops
// every operation from then on, and Restart() keeps the durable state plus a random
// subset (by seed) of the writes that were not yet synced, as a power loss may.
// Directory entries are durable only once their directory is synced (SyncDir): a
// restart undoes every create, remove and rename since (a created file vanishes, a
// removed one comes back, a renamed one has its old name again).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"

namespace engine::testing {

// Thrown by every operation once the simulated crash happened.
struct Crash : std::runtime_error {
  Crash() : std::runtime_error("simulated crash") {}
};

enum class Fault : uint8_t { kNone, kNoSpace, kIo };

class FaultEnv : public Env {
 public:
  FaultEnv();
  ~FaultEnv() override;

  std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) override;
  bool Exists(const std::string& path) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void SyncDir(const std::string& dir) override;
  std::vector<std::string> List(const std::string& dir) override;

  // Mutating operations (writes, truncates, syncs, creates, removes, renames) counted
  // since the last reset.
  uint64_t Ops() const;
  void ResetCounter();
  // Operation number n (1-based, counted from now) fails with the engine's write error;
  // persistent: every later one fails too (a full disk), until Clear().
  void FailAt(uint64_t n, Fault fault, bool persistent = false);
  // Operation number n crashes: a write may land torn (a random prefix), then it and
  // every later operation throw Crash.
  void CrashAt(uint64_t n, uint32_t seed);
  // Every directory sync fails with `fault` (still counted as an operation), until Clear().
  void FailDirSyncs(Fault fault);
  void Clear();
  bool Crashed() const;
  // After a crash: back to durable contents plus a random subset of unsynced writes.
  void Restart(uint32_t seed);

  // The bytes of a file as a reader sees them now ("" when missing).
  std::vector<uint8_t> Contents(const std::string& path);
  std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir);

  struct Node;
  // Called by the files: counts the operation and applies a planned fault.
  // Returns the torn length for a write that crashes (data.size() = whole).
  void Step(size_t* tornLength, uint32_t* tornSeed);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Node>> files_;    // the entries as a reader finds them
  std::map<std::string, std::shared_ptr<Node>> entries_;  // as a restart finds them
  uint64_t ops_ = 0;
  uint64_t failAt_ = 0;
  bool persistent_ = false;
  Fault fault_ = Fault::kNone;
  uint64_t crashAt_ = 0;
  uint32_t crashSeed_ = 0;
  bool crashed_ = false;
  Fault dirSyncFault_ = Fault::kNone;
};

// The engine's write error with the system's reason for `fault`, as the POSIX
// environment reports it.
EngineError FaultError(Fault fault);

}  // namespace engine::testing
