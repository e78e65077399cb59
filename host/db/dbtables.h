// Engine-backed datasets of the host framework (unit DBTables): TQuery and TTable, on
// the engine's call interface (engine/dbi.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbi.h"
#include "host/db/db.h"

namespace host {

// Raises EDBEngineError carrying the code and the engine's message when result is
// not 0.
void Check(engine::DBIResult result);

// Raises EDBEngineError, as the engine refuses it, for SQL text the engine cannot take
// whole (a NUL byte; engine::sql::CheckStatementText), before anything runs.
void CheckSQLText(std::string_view text);

// A dataset on an engine cursor (Handle()).
class TBDEDataSet : public TDataSet {
 public:
  explicit TBDEDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
  ~TBDEDataSet() override;
  std::string ClassName() const override { return "TBDEDataSet"; }

  // The engine cursor of the open dataset; nullptr while closed.
  engine::hDBICur Handle() const { return FHandle; }

 protected:
  // Opens the cursor (FHandle) for InternalOpen.
  virtual engine::hDBICur CreateHandle() = 0;
  void InternalOpen() override;
  void InternalClose() override;
  void CursorToBegin() override;
  void CursorToEnd() override;
  bool CursorNext(engine::DbiRecord& record) override;
  bool CursorPrior(engine::DbiRecord& record) override;
  bool CursorCurrent(engine::DbiRecord& record) override;
  int CursorCount() override;
  void CursorInsert(const engine::DbiRecord& record) override;
  void CursorModify(const engine::DbiRecord& record) override;
  void CursorDelete() override;
  void CursorInitRecord(engine::DbiRecord& record) override;
  // Reads the field definitions (with the required flags) of the open cursor.
  void ReadFieldDefs();

  engine::hDBICur FHandle = nullptr;
};

// A dataset in a database: DatabaseName is a directory of tables ("" = the process's
// current working directory). The database stays open for the process, so DBHandle()
// stays valid after the dataset is closed.
class TDBDataSet : public TBDEDataSet {
 public:
  explicit TDBDataSet(TComponent* AOwner) : TBDEDataSet(AOwner) {}
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Raises EDatabaseError on an open dataset.
  void SetDatabaseName(const std::string& value);
  // The engine database of DatabaseName, opened on first use.
  engine::hDBIDb DBHandle() const;
  std::string ClassName() const override { return "TDBDataSet"; }

 private:
  std::string FDatabaseName;
};

// A query parameter (":name" in the SQL text).
class TParam : public TObject {
 public:
  explicit TParam(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  const engine::Value& Value() const { return FValue; }
  void SetValue(engine::Value value) { FValue = std::move(value); }
  bool IsNull() const { return FValue.IsBlank(); }
  void Clear() { FValue = engine::Value::Blank(); }
  void SetAsString(const std::string& v) { FValue = engine::Value(v); }
  void SetAsInteger(int32_t v) { FValue = engine::Value(v); }
  void SetAsFloat(double v) { FValue = engine::Value(v); }
  void SetAsBoolean(bool v) { FValue = engine::Value(v); }
  // As the engine's timestamp.
  void SetAsDateTime(TDateTime v);
  std::string ClassName() const override { return "TParam"; }

 private:
  friend class TQuery;
  std::string FName;
  engine::Value FValue;
  bool FFromText = false;  // made from a ":name" of the query's text
};

class TParams : public TObject {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& Items(int index) const;
  TParam& operator[](int index) const { return Items(index); }
  // Raises EDatabaseError "Parameter 'x' not found".
  TParam& ParamByName(const std::string& name) const;
  TParam* FindParam(const std::string& name) const;
  TParam& CreateParam(const std::string& name);
  // Takes over the parameters of source (which is left empty).
  void Assign(TParams& source);
  void Clear() { FItems.clear(); }
  std::string ClassName() const override { return "TParams"; }

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// A query: its SQL text as lines, run by ExecSQL or opened for its rows. Parameters
// ":name" (and positional "?") in the text are bound from Params, by name or in order.
class TQuery : public TDBDataSet {
 public:
  explicit TQuery(TComponent* AOwner);
  ~TQuery() override;
  TStrings& SQL() { return *FSQL; }
  const TStrings& SQL() const { return *FSQL; }
  // The parameters named in the SQL text (":name"), in order of first use, after the
  // ones made by hand (CreateParam), which bind "?" in order. A name the text keeps
  // keeps its value when the text changes.
  TParams& Params();
  TParam& ParamByName(const std::string& name) { return Params().ParamByName(name); }
  // Runs the statement; raises EDatabaseError "No SQL statement available" for an
  // empty text and EDBEngineError for what the engine refuses.
  void ExecSQL();
  // Runs the statement once and, when it gives rows, opens the query on them
  // (Active() then tells); otherwise RowsAffected tells what it changed. For
  // programs that run statements they do not know beforehand (the command line).
  void Run();
  // Rows the last ExecSQL (or Run) changed.
  int64_t RowsAffected() const { return FRowsAffected; }
  std::string ClassName() const override { return "TQuery"; }

 protected:
  engine::hDBICur CreateHandle() override;
  bool CanModify() const override { return false; }

 private:
  std::string Text() const;
  std::vector<engine::DbiParam> BoundParams();
  std::unique_ptr<TStringList> FSQL;
  TParams FParams;
  engine::hDBICur FPrepared = nullptr;  // an answer Run already has, for CreateHandle
  int64_t FRowsAffected = 0;
};

enum TTableType { ttDefault, ttParadox, ttDBase, ttASCII };

// A table of the database. TableName is a bare name, a file name or a path.
class TTable : public TDBDataSet {
 public:
  explicit TTable(TComponent* AOwner);
  ~TTable() override;
  std::string ClassName() const override { return "TTable"; }

  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  TTableType TableType() const { return FTableType; }
  void SetTableType(TTableType value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // The level CreateTable asks for; 0 = the engine's default.
  int TableLevel() const { return FTableLevel; }
  void SetTableLevel(int value) { FTableLevel = value; }

  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // The secondary index that orders the table ("" = the primary key).
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& value);
  // The fields ("A;B") of the index that orders the table.
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& value);

  // Re-creates the physical table (replacing one of that name) from FieldDefs and
  // IndexDefs; a field definition marked required gets a required validity check.
  // Raises EDatabaseError on an open table.
  void CreateTable();
  void DeleteTable();

 protected:
  engine::hDBICur CreateHandle() override;
  bool CanModify() const override { return !FReadOnly; }
  void UpdateIndexDefs(TIndexDefs& defs) override;

 private:
  const char* EngineType() const;
  void SwitchIndex();
  std::string FTableName;
  TTableType FTableType = ttDefault;
  bool FExclusive = false;
  bool FReadOnly = false;
  int FTableLevel = 0;
  TIndexDefs FIndexDefs;
  std::string FIndexName, FIndexFieldNames;
};

}  // namespace host
