// Engine-backed datasets of the host framework (unit DBTables): TQuery and TTable.
#pragma once

#include <memory>
#include <string>

#include "host/db/db.h"

namespace host {

class TBDEDataSet : public TDataSet {
 public:
  explicit TBDEDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
  std::string ClassName() const override { return "TBDEDataSet"; }
};

class TDBDataSet : public TBDEDataSet {
 public:
  explicit TDBDataSet(TComponent* AOwner) : TBDEDataSet(AOwner) {}
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value) { FDatabaseName = value; }
  std::string ClassName() const override { return "TDBDataSet"; }

 private:
  std::string FDatabaseName;
};

// A query: its SQL text as lines.
class TQuery : public TDBDataSet {
 public:
  explicit TQuery(TComponent* AOwner) : TDBDataSet(AOwner), FSQL(std::make_unique<TStringList>()) {}
  TStrings& SQL() { return *FSQL; }
  const TStrings& SQL() const { return *FSQL; }
  std::string ClassName() const override { return "TQuery"; }

 private:
  std::unique_ptr<TStringList> FSQL;
};

}  // namespace host
