// Helpers of the dataset and call-interface tests: a scratch directory of tables.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/dbi.h"
#include "engine/sql/session.h"
#include "tests/common/scratch_dir.h"

namespace testutil {

class TempDir : public twtest::ScratchDir {
 public:
  TempDir() : ScratchDir("tw-db-") {}
  // Runs local SQL statements on the directory, one after another.
  void Sql(std::initializer_list<const char*> statements) const {
    engine::sql::Session s(path());
    for (const char* st : statements) s.Execute(st);
  }

};

// A restructure descriptor of table `table` adding the one check `check` by `op`
// (both must outlive it).
inline engine::CRTblDesc CheckRestructure(const char* table, engine::VCHKDesc& check, engine::CROpType& op) {
  engine::CRTblDesc d{};
  std::strcpy(d.szTblName, table);
  std::strcpy(d.szTblType, "PARADOX");
  d.iValChkCount = 1;
  d.pecrValChkOp = &op;
  d.pvchkDesc = &check;
  return d;
}

}  // namespace testutil
