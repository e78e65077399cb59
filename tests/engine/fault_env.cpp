/*
 * Keeps files in memory as shared nodes, each with its current bytes, its durable bytes and the
 * operations since its last sync. A mutating call goes through Step, which counts it and throws a
 * planned crash or error before anything changes, apart from the torn prefix of a crashing write.
 * Two maps hold the nodes: files_ for the running program, entries_ for the names SyncDir has made
 * durable. Restart goes back to entries_ and replays a random part of the pending operations over
 * the durable bytes.
 */
#include "tests/engine/fault_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "engine/engine_messages.h"

namespace engine::testing {

namespace {
// The directory part of a path, without trailing slashes ("" for a bare name).
std::string Parent(const std::string& path) {
  size_t s = path.find_last_of('/');
  if (s == std::string::npos) return {};
  std::string d = path.substr(0, s);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}
std::string TrimDir(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}
}  // namespace

EngineError FaultError(Fault fault) {
  // A value other than kNoSpace gives the EIO reason, kNone included.
  return EngineError(ErrorCode::kWriteError).WithDetail(messages::SystemReason(fault == Fault::kNoSpace ? ENOSPC : EIO));
}

// Shared by both maps and by open files, so a removed file stays usable through its handle and can
// come back at a restart.
struct FaultEnv::Node {
  std::vector<uint8_t> current, durable;
  struct Op {
    bool truncate = false;
    uint64_t offset = 0;  // or the new size
    std::vector<uint8_t> data;
  };
  // In the order of issue: Restart replays them, and a later one may overlap an earlier one.
  std::vector<Op> unsynced;
};

namespace {

class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::shared_ptr<FaultEnv::Node> n, std::string path, bool writable)
      : env_(env), n_(std::move(n)), path_(std::move(path)), writable_(writable) {}
  uint64_t Size() override {
    Check();
    return n_->current.size();
  }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    Check();
    // Tested first, as the subtraction below would wrap past the end. A 10-byte file read at
    // offset 8 with room for 4 gives 2.
    if (offset >= n_->current.size()) return 0;
    size_t k = size_t(std::min<uint64_t>(out.size(), n_->current.size() - offset));
    if (k) std::memcpy(out.data(), n_->current.data() + offset, k);
    return k;
  }
  void WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    // Refused before Step, so this write does not count as an operation.
    if (!writable_) throw EngineError(ErrorCode::kWriteError, {}, {}, BaseName(path_));
    size_t torn = data.size();
    uint32_t seed = 0;
    try {
      env_->Step(&torn, &seed);
    } catch (const Crash&) {
      // Step shortens torn just for the write that crashes, to at most size - 1: 8 bytes leave 0
      // to 7. After an earlier crash torn still has the full size, and nothing lands.
      if (torn < data.size()) Apply(offset, data.subspan(0, torn));
      throw;
    }
    Apply(offset, data);
  }
  void Truncate(uint64_t size) override {
    env_->Step(nullptr, nullptr);
    n_->current.resize(size);
    n_->unsynced.push_back({true, size, {}});
  }
  void Sync() override {
    // When this throws, the durable bytes stay old and the pending operations stay pending.
    env_->Step(nullptr, nullptr);
    n_->durable = n_->current;
    n_->unsynced.clear();
  }
  const std::string& Path() const override { return path_; }

 private:
  void Check() {
    if (env_->Crashed()) throw Crash();
  }
  void Apply(uint64_t offset, std::span<const uint8_t> data) {
    if (data.empty()) return;
    // A write past the end fills the gap with zeros: 4 bytes at offset 12 of a 10-byte file make
    // 16 bytes, with bytes 10 and 11 zero.
    if (offset + data.size() > n_->current.size()) n_->current.resize(offset + data.size());
    std::memcpy(n_->current.data() + offset, data.data(), data.size());
    n_->unsynced.push_back({false, offset, std::vector<uint8_t>(data.begin(), data.end())});
  }
  FaultEnv* env_;
  std::shared_ptr<FaultEnv::Node> n_;
  std::string path_;
  bool writable_;
};

}  // namespace

FaultEnv::FaultEnv() = default;
FaultEnv::~FaultEnv() = default;

// Locks mu_, which is not recursive, so callers must call this before they take the lock
// themselves. After a crash it throws without counting.
void FaultEnv::Step(size_t* tornLength, uint32_t* tornSeed) {
  std::lock_guard<std::mutex> l(mu_);
  if (crashed_) throw Crash();
  ++ops_;
  // Zero means no plan, since the first operation is number 1. A crash wins over a failure planned
  // for the same number.
  if (crashAt_ && ops_ == crashAt_) {
    crashed_ = true;
    if (tornLength && *tornLength > 0) {
      std::mt19937 rng(crashSeed_);
      *tornLength = rng() % *tornLength;
      if (tornSeed) *tornSeed = crashSeed_;
    }
    throw Crash();
  }
  // With failAt_ 3 the third operation fails and the fourth works; with persistent_ the fourth
  // fails too. Failed operations are counted as well, so a retry has a new number.
  if (failAt_ && (ops_ == failAt_ || (persistent_ && ops_ > failAt_))) {
    throw FaultError(fault_);
  }
}

std::unique_ptr<File> FaultEnv::Open(const std::string& path, OpenFlag flag) {
  if (flag == OpenFlag::kCreate) {
    Step(nullptr, nullptr);
    std::lock_guard<std::mutex> l(mu_);
    auto& n = files_[path];
    if (!n) {
      n = std::make_shared<Node>();  // its entry is durable at the next directory sync
    } else {
      n->current.clear();  // an existing file is cut to nothing, durable at its next sync
      // Recorded as a cut to size 0, so a restart may drop it and bring the old bytes back.
      n->unsynced.push_back({true, 0, {}});
    }
    return std::make_unique<FaultFile>(this, n, path, true);
  }
  std::lock_guard<std::mutex> l(mu_);
  if (crashed_) throw Crash();
  auto it = files_.find(path);
  if (it == files_.end()) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
  return std::make_unique<FaultFile>(this, it->second, path, flag != OpenFlag::kRead);
}

bool FaultEnv::Exists(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  if (crashed_) throw Crash();
  return files_.count(path) != 0;
}

void FaultEnv::Remove(const std::string& path) {
  Step(nullptr, nullptr);
  std::lock_guard<std::mutex> l(mu_);
  files_.erase(path);
}

void FaultEnv::Rename(const std::string& from, const std::string& to) {
  Step(nullptr, nullptr);
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(from);
  if (it == files_.end()) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(from));
  files_[to] = it->second;
  files_.erase(from);
}

void FaultEnv::SyncDir(const std::string& dir) {
  Step(nullptr, nullptr);
  std::lock_guard<std::mutex> l(mu_);
  if (dirSyncFault_ != Fault::kNone) throw FaultError(dirSyncFault_);
  const std::string d = TrimDir(dir);
  // The directory's old entries go first, so names removed or renamed since then do not survive.
  // Entries of other directories stay as they were.
  std::erase_if(entries_, [&](const auto& e) { return Parent(e.first) == d; });
  for (const auto& [path, n] : files_)
    if (Parent(path) == d) entries_[path] = n;
}

std::vector<std::string> FaultEnv::List(const std::string& dir) {
  std::lock_guard<std::mutex> l(mu_);
  if (crashed_) throw Crash();
  std::vector<std::string> out;
  // The slash keeps "/d" from matching "/dir/T.DB".
  std::string prefix = dir.empty() ? "" : dir + "/";
  for (const auto& [path, n] : files_) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = path.substr(prefix.size());
    if (rest.find('/') == std::string::npos) out.push_back(rest);
  }
  return out;
}

uint64_t FaultEnv::Ops() const {
  std::lock_guard<std::mutex> l(mu_);
  return ops_;
}

// A plan from FailAt or CrashAt stays, and its number counts from here again.
void FaultEnv::ResetCounter() {
  std::lock_guard<std::mutex> l(mu_);
  ops_ = 0;
}

// Shares ops_ with CrashAt, so setting one plan restarts the count for the other. With n 0 no
// failure is planned.
void FaultEnv::FailAt(uint64_t n, Fault fault, bool persistent) {
  std::lock_guard<std::mutex> l(mu_);
  ops_ = 0;
  failAt_ = n;
  fault_ = fault;
  persistent_ = persistent;
}

void FaultEnv::CrashAt(uint64_t n, uint32_t seed) {
  std::lock_guard<std::mutex> l(mu_);
  ops_ = 0;
  crashAt_ = n;
  crashSeed_ = seed;
}

void FaultEnv::FailDirSyncs(Fault fault) {
  std::lock_guard<std::mutex> l(mu_);
  dirSyncFault_ = fault;
}

// A crash that has happened is not undone here; that takes Restart.
void FaultEnv::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  failAt_ = crashAt_ = 0;
  persistent_ = false;
  dirSyncFault_ = Fault::kNone;
}

bool FaultEnv::Crashed() const {
  std::lock_guard<std::mutex> l(mu_);
  return crashed_;
}

void FaultEnv::Restart(uint32_t seed) {
  std::lock_guard<std::mutex> l(mu_);
  std::mt19937 rng(seed);
  // The entries of the last directory syncs, each file once.
  files_ = entries_;
  // After a rename between directories with just the target synced, entries_ holds one node under
  // two names. The set lets it be settled once.
  std::set<Node*> done;
  for (auto& [path, n] : files_) {
    if (!done.insert(n.get()).second) continue;
    std::vector<uint8_t> bytes = n->durable;
    for (const Node::Op& op : n->unsynced) {
      // A dropped cut can leave old bytes behind a kept write: 8 durable bytes, a cut to 0 and 4
      // new bytes at offset 0 may end as 8 bytes, the first 4 new.
      if (rng() % 2) continue;  // this write never reached the disk
      if (op.truncate) {
        bytes.resize(op.offset);
      } else {
        if (op.data.empty()) continue;
        if (op.offset + op.data.size() > bytes.size()) bytes.resize(op.offset + op.data.size());
        std::memcpy(bytes.data() + op.offset, op.data.data(), op.data.size());
      }
    }
    n->current = n->durable = bytes;
    n->unsynced.clear();
  }
  crashed_ = false;
  // Recovery runs without a planned crash or failure, but a fault from FailDirSyncs stays set.
  crashAt_ = failAt_ = 0;
  ops_ = 0;
}

// Does not test crashed_, so the bytes can be looked at after a crash too.
std::vector<uint8_t> FaultEnv::Contents(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? std::vector<uint8_t>() : it->second->current;
}

// Unlike List it takes in files of deeper directories, named by their path below dir.
std::map<std::string, std::vector<uint8_t>> FaultEnv::Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::string prefix = dir + "/";
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& [path, n] : files_) {
    if (path.compare(0, prefix.size(), prefix) == 0) out[path.substr(prefix.size())] = n->current;
  }
  return out;
}

}  // namespace engine::testing
