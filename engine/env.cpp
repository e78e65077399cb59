#include "engine/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/engine_messages.h"
#include "engine/errors.h"

namespace engine {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

namespace {

// The engine's error for a system call on `path` that failed with errno: the file's
// name and the system's reason ("No space left on device").
EngineError SystemError(ErrorCode code, const std::string& path) {
  const int err = errno;
  return EngineError(code, {}, {}, BaseName(path)).WithDetail(messages::SystemReason(err));
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  uint64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SystemError(ErrorCode::kReadError, path_);
    return uint64_t(st.st_size);
  }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError(ErrorCode::kReadError, path_);
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }
  void WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError(ErrorCode::kWriteError, path_);
      }
      done += size_t(n);
    }
  }
  void Truncate(uint64_t size) override {
    if (::ftruncate(fd_, off_t(size)) != 0) throw SystemError(ErrorCode::kWriteError, path_);
  }
  void Sync() override {
    if (::fdatasync(fd_) != 0) throw SystemError(ErrorCode::kWriteError, path_);
  }
  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Runs job(0) .. job(n - 1) at the same time, job(0) on the calling thread, and returns
// when all have ended; job must not throw. The helper threads live only for the call:
// a process holds no threads of ours between syncs, so a fork() made then finds none
// (a child of a process whose threads may hold a lock inside malloc can hang on it).
// They take no signals: those stay with the caller. A thread that cannot be started
// leaves its job to the caller.
void RunTogether(size_t n, const std::function<void(size_t)>& job) {
  constexpr size_t kMaxThreads = 8;
  std::vector<std::thread> helpers;
  std::vector<size_t> left;  // jobs no thread took
  {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (size_t i = 1; i < n; ++i) {
      if (helpers.size() >= kMaxThreads) {
        left.push_back(i);
        continue;
      }
      try {
        helpers.emplace_back([&job, i] { job(i); });
      } catch (const std::system_error&) {
        left.push_back(i);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (n > 0) job(0);
  for (size_t i : left) job(i);
  for (std::thread& t : helpers) t.join();
}

class PosixEnv : public Env {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) override {
    int flags = O_CLOEXEC;
    switch (flag) {
      case OpenFlag::kRead: flags |= O_RDONLY; break;
      // A planted link must not make a write land outside the directory.
      case OpenFlag::kReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
      case OpenFlag::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      if (errno == ENOENT) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
      if (errno == ELOOP && flag != OpenFlag::kRead)
        throw EngineError(ErrorCode::kWriteError, {}, {}, BaseName(path))
            .WithDetail(messages::SymbolicLinkDetail(BaseName(path)));
      if (errno == EACCES || errno == EPERM) throw EngineError(ErrorCode::kOsAccess, {}, {}, BaseName(path));
      throw SystemError(flag == OpenFlag::kRead ? ErrorCode::kReadError : ErrorCode::kWriteError, path);
    }
    return std::make_unique<PosixFile>(fd, path);
  }
  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SystemError(ErrorCode::kWriteError, path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw SystemError(ErrorCode::kWriteError, from);
  }
  // Each file beyond the first on a thread of its own: fdatasync waits for the disk's cache
  // flush, and flushes asked for at the same time are served together.
  void SyncFiles(const std::vector<File*>& files) override {
    if (files.size() < 2) return Env::SyncFiles(files);
    std::vector<std::exception_ptr> failed(files.size());
    RunTogether(files.size(), [&](size_t i) {
      try {
        files[i]->Sync();
      } catch (...) {
        failed[i] = std::current_exception();
      }
    });
    for (const std::exception_ptr& e : failed)
      if (e) std::rethrow_exception(e);
  }
  void SyncDir(const std::string& dir) override {
    const std::string d = dir.empty() ? "." : dir;
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SystemError(ErrorCode::kWriteError, d);
    int rc = ::fsync(fd);
    // A file system that cannot sync a directory at all (EINVAL) has nothing more to
    // make durable than it already has; every other failure is one.
    if (rc != 0 && errno != EINVAL) {
      EngineError e = SystemError(ErrorCode::kWriteError, d);
      ::close(fd);
      throw e;
    }
    ::close(fd);
  }
  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// In-memory files: shared contents by path, so reopening sees earlier writes.
struct MemData {
  std::vector<uint8_t> bytes;
};

class MemFile : public File {
 public:
  MemFile(std::shared_ptr<MemData> d, std::string path, bool writable)
      : d_(std::move(d)), path_(std::move(path)), writable_(writable) {}
  uint64_t Size() override { return d_->bytes.size(); }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= d_->bytes.size() || out.empty()) return 0;
    size_t n = std::min<uint64_t>(out.size(), d_->bytes.size() - offset);
    std::memcpy(out.data(), d_->bytes.data() + offset, n);
    return n;
  }
  void WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (!writable_) throw SystemError(ErrorCode::kWriteError, path_);
    if (data.empty()) return;  // memcpy takes no null pointer, even for no bytes
    if (offset + data.size() > d_->bytes.size()) d_->bytes.resize(offset + data.size());
    std::memcpy(d_->bytes.data() + offset, data.data(), data.size());
  }
  void Truncate(uint64_t size) override { d_->bytes.resize(size); }
  void Sync() override {}
  const std::string& Path() const override { return path_; }

 private:
  std::shared_ptr<MemData> d_;
  std::string path_;
  bool writable_;
};

class MemEnv : public Env {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenFlag flag) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = files_.find(path);
    if (flag == OpenFlag::kCreate) {
      auto d = std::make_shared<MemData>();
      files_[path] = d;
      return std::make_unique<MemFile>(d, path, true);
    }
    if (it == files_.end()) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(path));
    return std::make_unique<MemFile>(it->second, path, flag != OpenFlag::kRead);
  }
  bool Exists(const std::string& path) override {
    std::lock_guard<std::mutex> l(mu_);
    return files_.count(path) != 0;
  }
  void Remove(const std::string& path) override {
    std::lock_guard<std::mutex> l(mu_);
    files_.erase(path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = files_.find(from);
    if (it == files_.end()) throw EngineError(ErrorCode::kNoSuchFile, {}, {}, BaseName(from));
    files_[to] = it->second;
    files_.erase(from);
  }
  void SyncDir(const std::string&) override {}
  std::vector<std::string> List(const std::string& dir) override {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    for (const auto& [path, d] : files_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = path.substr(prefix.size());
      if (rest.find('/') == std::string::npos) out.push_back(rest);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<MemData>> files_;
};

}  // namespace

void Env::SyncFiles(const std::vector<File*>& files) {
  for (File* f : files) f->Sync();
}

Env* Env::Posix() {
  // Built on first use, with initialisation that C++ makes thread-safe.
  static PosixEnv env;
  return &env;
}

std::unique_ptr<Env> NewMemEnv() { return std::make_unique<MemEnv>(); }

}  // namespace engine
