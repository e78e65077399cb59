// The file interface the engine reads and writes through: a POSIX implementation and
// an in-memory one for tests. Everything the engine does to disk goes through here, so
// locking, sync points and fault injection can be added in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

// An open file. Errors throw EngineError (kReadError / kWriteError, naming the file).
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  virtual uint64_t Size() = 0;
  // Reads up to out.size() bytes at offset; returns how many were read (less only at
  // the end of the file).
  virtual size_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
  virtual void WriteAt(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual void Truncate(uint64_t size) = 0;
  // Makes written data durable.
  virtual void Sync() = 0;
  virtual const std::string& Path() const = 0;
  // How its user lays the file out: a header of `headerBytes`, then blocks of
  // `blockBytes`. A layer that keeps changes page by page (the journal) aligns its pages
  // to them; others ignore it.
  virtual void SetLayout(uint64_t headerBytes, uint64_t blockBytes) {
    (void)headerBytes;
    (void)blockBytes;
  }
  // Writes one block as WriteAt does; a layer that keeps changes in memory may keep
  // the buffer itself instead of a copy. `block` comes back with a buffer to reuse, of
  // any size and content (empty when there was none to give).
  virtual void WriteBlock(uint64_t offset, std::vector<uint8_t>& block) { WriteAt(offset, block); }
  // A layer holding a change of the whole block at `offset` (block.size() bytes) in
  // memory may hand it over by swapping buffers: true when it did, and the caller's
  // buffer is then the only copy of that change (the caller must write it back, or drop
  // it only with the change it belongs to). False, with nothing done, otherwise.
  virtual bool TakeBlock(uint64_t offset, std::vector<uint8_t>& block) {
    (void)offset;
    (void)block;
    return false;
  }
};

enum class OpenFlag : uint8_t { kRead, kReadWrite, kCreate /* create or truncate */ };

class Env {
 public:
  virtual ~Env() = default;
  // Throws EngineError kNoSuchFile for a missing file opened without kCreate.
  virtual std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Makes the entries of a directory durable: files created, removed or renamed in it
  // survive a crash only once it has been synced since. Errors throw kWriteError.
  virtual void SyncDir(const std::string& dir) = 0;
  // Names (not paths) of the entries of a directory.
  virtual std::vector<std::string> List(const std::string& dir) = 0;
  // Syncs every one of `files` (of this environment): returns once all are durable,
  // throws a failure of one. Here one after another, stopping at the first failure; the
  // POSIX environment runs them at once, so that the disk's cache flushes overlap
  // instead of adding up, and throws the first file's failure after all have ended.
  virtual void SyncFiles(const std::vector<File*>& files);

  // The process-wide POSIX environment (not owned by the caller).
  static Env* Posix();
};

// An environment that keeps every file in memory; for tests.
std::unique_ptr<Env> NewMemEnv();

// dir + "/" + name (dir "" = name alone).
std::string JoinPath(const std::string& dir, const std::string& name);
// The last component of a path: what follows its last '/' (all of it when it has none).
std::string BaseName(const std::string& path);

}  // namespace engine
