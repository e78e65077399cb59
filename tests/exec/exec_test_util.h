// Helpers of the building tests: a component on a scratch directory, the descriptor of
// a table as the engine reads it back, and plain statements on the directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "component/qrvtablewright.h"
#include "engine/table.h"
#include "host/db/dbtables.h"
#include "tests/common/scratch_dir.h"

namespace exectest {

class ScratchDir : public twtest::ScratchDir {
 public:
  ScratchDir() : twtest::ScratchDir("tw-exec-") {}
  using twtest::ScratchDir::path;
  bool Exists(const std::string& file) const { return std::filesystem::exists(path() + "/" + file); }
  // Every file of the directory with its size and a hash of its content, to show that a
  // step wrote nothing.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      files[entry.path().filename().string()] = std::to_string(content.size()) + " bytes, hash " +
                                                std::to_string(std::hash<std::string>{}(content));
    }
    return files;
  }

  // A component on this directory with the statement's lines as its SQL text.
  std::unique_ptr<qrvTablewright::TQRVTablewright> Component(
      std::initializer_list<std::string> lines, int level = 0, bool uniqueIndexes = true) const {
    auto c = std::make_unique<qrvTablewright::TQRVTablewright>(nullptr);
    c->SetDatabaseName(path());
    c->SetTableLevel(level);
    c->SetUseUniqueIndexes(uniqueIndexes);
    for (const std::string& line : lines) c->SQL().Add(line);
    return c;
  }
  // Runs one statement through a component's ExecSQL.
  void Exec(const std::string& statement, int level = 0, bool uniqueIndexes = true) const {
    Component({statement}, level, uniqueIndexes)->ExecSQL();
  }
  // Runs one statement on a plain host query (what a program does with the table).
  void Sql(const std::string& statement) const {
    host::TQuery q(nullptr);
    q.SetDatabaseName(path());
    q.SQL().Add(statement);
    q.ExecSQL();
  }
  engine::TableDesc Describe(const std::string& table) const {
    engine::Database db(path());
    return db.Describe(table);
  }

};

// The 1-based number of a field in a descriptor (0 when absent).
inline int FieldNo(const engine::TableDesc& d, const std::string& name) {
  for (size_t i = 0; i < d.fields.size(); ++i)
    if (d.fields[i].name == name) return static_cast<int>(i + 1);
  return 0;
}

inline const engine::IndexDesc* IndexNamed(const engine::TableDesc& d, const std::string& name) {
  for (const auto& x : d.indexes)
    if (x.name == name) return &x;
  return nullptr;
}

// The check of field number n, or nullptr.
inline const engine::ValidityCheck* CheckOf(const engine::TableDesc& d, int n) {
  for (const auto& c : d.checks)
    if (c.field == n) return &c;
  return nullptr;
}

}  // namespace exectest
