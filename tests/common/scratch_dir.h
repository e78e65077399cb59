// The scratch directory of every test: a fresh directory under the system's temporary
// directory, removed with its contents at the end of the scope.
//
// The tests run as root in CI and the destructor deletes recursively, so the helper
// never falls back to an existing directory: when it cannot make a fresh one it fails
// the test (a fatal GoogleTest failure is not possible in a constructor, so it throws,
// which GoogleTest reports as a failed test), and a helper that holds no directory
// deletes nothing.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace twtest {

class ScratchDir {
 public:
  // `prefix` names the directory's owner in a listing of /tmp ("tw-sql-" and so on).
  explicit ScratchDir(const std::string& prefix = "tw-test-") : ScratchDir(prefix, TempBase()) {}
  // A fresh directory inside `base` instead of the temporary directory.
  ScratchDir(const std::string& prefix, const std::filesystem::path& base) {
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a scratch directory " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  static std::filesystem::path TempBase() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec || base.empty() ? std::filesystem::path("/tmp") : base;
  }
  std::string path_;
};

}  // namespace twtest
