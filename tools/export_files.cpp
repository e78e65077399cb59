/*
 * Reserves a temporary file beside each export target, then renames the finished ones into place.
 * Add and Commit share one list of pairs, and the destructor deletes whatever is still in it, so
 * Commit comes last, once the contents are written.
 */
#include "tools/export_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tools {

ExportFiles::~ExportFiles() {
  for (const auto& f : files_) ::unlink(f.first.c_str());
}

std::string ExportFiles::Add(const std::string& target) {
  std::error_code ec;
  // symlink_status does not follow links, so even a link that points nowhere counts as an existing
  // target.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) && !replace_)
    throw ExportError(target + ": the file exists; give --replace to overwrite it");
  if (std::filesystem::is_directory(target, ec)) throw ExportError(target + ": is a directory");
  std::filesystem::path p(target);
  // The same directory keeps the later rename within one file system; out.db gives .out.db.tmp-
  // and six characters that mkstemp fills in.
  std::string pattern = (p.parent_path() / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw ExportError(target + ": cannot write beside it: " + std::strerror(errno));
  ::close(fd);
  files_.emplace_back(pattern, target);
  return pattern;
}

void ExportFiles::Commit() {
  for (auto it = files_.begin(); it != files_.end();) {
    if (std::rename(it->first.c_str(), it->second.c_str()) != 0)
      throw ExportError(it->second + ": cannot write: " + std::strerror(errno));
    // Dropping the pair at once keeps the destructor from touching it when a later rename throws.
    it = files_.erase(it);
  }
}

}  // namespace tools
