// Running the tablewright program from a test through the shell: the exit status and
// what it wrote on its standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/common/dir_files.h"

namespace twtest {

struct Ran {
  int status = -1;  // the exit status; -1 when the tool did not exit (a signal)
  std::string out, err;
};

// Runs command (a shell command line) with its standard output sent to the file out and
// its standard error to err, and reads them back.
inline Ran RunTool(const std::string& command, const std::string& out, const std::string& err) {
  const int rc = std::system((command + " >" + out + " 2>" + err).c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = FileBytes(out);
  r.err = FileBytes(err);
  return r;
}

}  // namespace twtest
