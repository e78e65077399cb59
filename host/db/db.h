// Dataset classes of the host framework (unit DB): the dataset, its fields, field
// definitions and index definitions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbi.h"
#include "host/classes.h"

namespace host {

// Days since 30 Dec 1899, the time of day as the fraction.
using TDateTime = double;

enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSet;

// One field definition: what a table is created with, and what an open dataset
// describes. Size is the Alpha/Bytes length, the BCD precision's decimals or the BLOB
// in-record size; Precision the BCD digits.
class TFieldDef : public TObject {
 public:
  TFieldDef(std::string name, TFieldType dataType, int size, bool required, int fieldNo)
      : FName(std::move(name)), FDataType(dataType), FSize(size), FRequired(required),
        FFieldNo(fieldNo) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value) { FDataType = value; }
  int Size() const { return FSize; }
  void SetSize(int value) { FSize = value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value; }
  // 1-based position in the table.
  int FieldNo() const { return FFieldNo; }
  std::string ClassName() const override { return "TFieldDef"; }

 private:
  std::string FName;
  TFieldType FDataType;
  int FSize;
  bool FRequired;
  int FPrecision = 0;
  int FFieldNo;
};

class TFieldDefs : public TObject {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0..Count-1.
  TFieldDef& Items(int index) const;
  TFieldDef& operator[](int index) const { return Items(index); }
  void Clear() { FItems.clear(); }
  void Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  // -1 when absent; names compare ignoring ASCII case.
  int IndexOf(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;
  std::string ClassName() const override { return "TFieldDefs"; }

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };

// A set of index options: TIndexOptions{ixPrimary, ixUnique}.
class TIndexOptions {
 public:
  TIndexOptions() = default;
  TIndexOptions(std::initializer_list<TIndexOption> options) {
    for (TIndexOption o : options) Include(o);
  }
  bool Contains(TIndexOption o) const { return (FBits & Bit(o)) != 0; }
  void Include(TIndexOption o) { FBits |= Bit(o); }
  void Exclude(TIndexOption o) { FBits &= ~Bit(o); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TIndexOptions&) const = default;

 private:
  static unsigned Bit(TIndexOption o) { return 1u << static_cast<unsigned>(o); }
  unsigned FBits = 0;
};

// One index definition: name, fields ("A;B") and options.
class TIndexDef : public TObject {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : FName(std::move(name)), FFields(std::move(fields)), FOptions(options) {}
  const std::string& Name() const { return FName; }
  const std::string& Fields() const { return FFields; }
  TIndexOptions Options() const { return FOptions; }
  std::string ClassName() const override { return "TIndexDef"; }

 private:
  std::string FName, FFields;
  TIndexOptions FOptions;
};

// The index definitions of a table. Update() reads them from the table (opening it
// for the moment when it is closed); Add only records a definition, which
// TTable::CreateTable builds.
class TIndexDefs : public TObject {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : FDataSet(dataSet) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef& Items(int index) const;
  TIndexDef& operator[](int index) const { return Items(index); }
  void Clear() { FItems.clear(); }
  // Raises EDatabaseError "Duplicate index name 'x'" when the name is taken (names
  // compare ignoring ASCII case; the unnamed primary index is never a duplicate).
  void Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Update();
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index 'x' not found".
  TIndexDef& Find(const std::string& name) const;
  // The definition whose fields are fieldNames ("A;B"), or nullptr.
  TIndexDef* GetIndexForFields(const std::string& fieldNames) const;
  std::string ClassName() const override { return "TIndexDefs"; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// A field of an open dataset, owned by the dataset: reads and writes the dataset's
// current record (its edit buffer while editing or inserting). Conversions that cannot
// be made raise EConvertError; writing outside edit or insert mode raises
// EDatabaseError.
class TField : public TComponent {
 public:
  TField(TDataSet* dataSet, const TFieldDef& def, int index);
  std::string ClassName() const override { return "TField"; }

  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  // 0-based position in the dataset's fields; FieldNo is 1-based.
  int Index() const { return FIndex; }
  int FieldNo() const { return FIndex + 1; }
  int Size() const { return FSize; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  TDataSet* DataSet() const { return FDataSet; }

  bool IsNull() const;
  void Clear();
  // Dates and times as text: YYYY-MM-DD, HH:MM:SS[.mmm], YYYY-MM-DD HH:MM:SS[.mmm];
  // logical fields as "True"/"False"; blank as "".
  std::string AsString() const;
  void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  // The value in the engine's form.
  const engine::Value& Value() const;
  void SetValue(engine::Value value);

 private:
  TDataSet* FDataSet;
  std::string FFieldName;
  TFieldType FDataType;
  int FIndex;
  int FSize;
  bool FRequired;
  bool FReadOnly;
};

// The base of every dataset: a current record over a source of records, navigation,
// editing and fields. Owned by AOwner when one is given. Misuse (a closed dataset,
// Post outside edit mode, an unknown field) raises EDatabaseError; engine failures
// raise EDBEngineError.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  void Open();
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return FState; }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const;
  int RecordCount();

  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  void DisableControls() { ++FDisableCount; }
  void EnableControls() {
    if (FDisableCount > 0) --FDisableCount;
  }
  bool ControlsDisabled() const { return FDisableCount > 0; }

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField& Fields(int index) const;
  // Raises EDatabaseError "Field 'x' not found" (prefixed "Name: " for a named dataset).
  TField& FieldByName(const std::string& name) const;
  TField* FindField(const std::string& name) const;
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }

 protected:
  // The record source a dataset sits on; each returns false at the end it moves to.
  virtual void InternalOpen() = 0;  // opens the source and fills FieldDefs()
  virtual void InternalClose() = 0;
  virtual void CursorToBegin() = 0;
  virtual void CursorToEnd() = 0;
  virtual bool CursorNext(engine::DbiRecord& record) = 0;
  virtual bool CursorPrior(engine::DbiRecord& record) = 0;
  virtual bool CursorCurrent(engine::DbiRecord& record) = 0;
  virtual int CursorCount() = 0;
  virtual void CursorInsert(const engine::DbiRecord& record) = 0;
  virtual void CursorModify(const engine::DbiRecord& record) = 0;
  virtual void CursorDelete() = 0;
  virtual void CursorInitRecord(engine::DbiRecord& record) = 0;
  virtual bool CanModify() const { return true; }
  // Fills the index definitions from the dataset's table (TTable).
  virtual void UpdateIndexDefs(TIndexDefs&) {}
  friend class TIndexDefs;

  void CheckActive() const;
  void CheckInactive() const;
  // Raises the field-not-found error with this dataset's name in front when it has one.
  [[noreturn]] void FieldNotFound(const std::string& name) const;

 private:
  friend class TField;
  const engine::Value& FieldValue(int index) const;
  void SetFieldValue(int index, engine::Value value);
  void CheckBrowseMode();
  void CheckRequiredFields() const;
  void BuildFields();
  void ReadFirst();

  TDataSetState FState = dsInactive;
  bool FEof = true, FBof = true;
  bool FHasRecord = false;
  engine::DbiRecord FRecord, FEditRecord;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  int FDisableCount = 0;
};

}  // namespace host
