// Helpers of the dataset and call-interface tests: a scratch directory of tables.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/sql/session.h"

namespace testutil {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tw-db-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Runs local SQL statements on the directory, one after another.
  void Sql(std::initializer_list<const char*> statements) const {
    engine::sql::Session s(path_);
    for (const char* st : statements) s.Execute(st);
  }

 private:
  std::string path_;
};

}  // namespace testutil
