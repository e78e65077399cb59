// Files that `tablewright export` writes: each one is first written under a temporary
// name beside its target and renamed to the target only when all of it is written, so
// a failed export leaves nothing that could be taken for a finished one.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

class ExportFiles {
 public:
  // replace: an existing target is overwritten; else it is refused (exit status 1).
  explicit ExportFiles(bool replace) : replace_(replace) {}
  // Removes the temporary files not yet committed.
  ~ExportFiles();
  ExportFiles(const ExportFiles&) = delete;
  ExportFiles& operator=(const ExportFiles&) = delete;

  // A new empty temporary file for `target` (refused when target exists without
  // replace); returns its path.
  std::string Add(const std::string& target);
  // Renames every temporary file to its target.
  void Commit();

 private:
  bool replace_;
  std::vector<std::pair<std::string, std::string>> files_;  // temporary, target
};

// A failure of the export itself (a target that exists, a file that cannot be
// written, a server that refuses); the tool prints it after "error: ", exit status 1.
struct ExportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tools
