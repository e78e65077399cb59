// The table definition of one extended CREATE TABLE statement: columns with their rules,
// unique constraints, and the result list of one statement item with its search cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/classes.h"

namespace qrvTablewright {

// One column and its rules. Float bounds are meaningful only when their Has flag is set.
class TQRVColumn : public host::TObject {
 public:
  TQRVColumn() = default;

  std::string Name;      // as written in the statement
  std::string DataType;  // as the parse result carries it, never normalised
  std::int32_t Reserved1 = 0;
  std::int32_t Reserved2 = 0;
  bool NotNull = false;
  std::string DefaultValue;  // quotes removed; empty means no default
  bool PrimaryKey = false;
  std::string RefTable;  // non-empty makes the column a foreign-key column
  std::string RefColumn;
  std::string RefName;
  std::string IndexName;  // name of the primary index; statement processing never sets it
  long double MinValue = 0;
  long double MaxValue = 0;
  bool HasMinValue = false;
  bool HasMaxValue = false;

  void SetMinValue(long double Value);
  void SetMaxValue(long double Value);
  // The bound in the host's general float format (at most 15 significant digits), or ""
  // when none was set.
  std::string GetMinValueAsString() const;
  std::string GetMaxValueAsString() const;

  std::string ClassName() const override { return "TQRVColumn"; }
};

// Ordered list of columns it does not own. Names compare by ASCII upper case, untrimmed;
// a lookup answers with the first column of that name.
//
// Lookups go through an index of the names (built at the first lookup) that the list's
// own changes keep in step: Add and AddColumn append to it, Insert, SetItems, Delete,
// Remove and Clear make it start again. A column's Name changed in place is not seen by
// it: after such a change call Reindex, or hold a TUnindexed while names may change.
class TQRVColumns : public host::TList<TQRVColumn> {
 public:
  TQRVColumns();
  ~TQRVColumns() override;
  TQRVColumns(const TQRVColumns&) = delete;
  TQRVColumns& operator=(const TQRVColumns&) = delete;

  // Appends a new column. Throws Exception "Duplicate column ..." when a column of that
  // name exists (the list is then unchanged). The new column belongs to whoever owns the
  // list's columns (the component, which frees them in ClearAll).
  void AddColumn(const std::string& Name, const std::string& DataType, std::int32_t Reserved1,
                 std::int32_t Reserved2, bool NotNull, bool PrimaryKey,
                 const std::string& DefaultValue);
  bool ColumnExists(const std::string& Name) const;
  // The first column of that name; throws Exception "Column ... not found in list.".
  TQRVColumn* ColumnByName(const std::string& Name) const;

  // The list's changes, as TList's, keeping the index in step.
  void Insert(int index, TQRVColumn* item);
  void SetItems(int index, TQRVColumn* item);
  void Delete(int index);
  int Remove(const TQRVColumn* item);
  void Clear();
  // Forgets the index; the next lookup indexes the names as they are then.
  void Reindex() const;

  // While one lives, lookups scan the list, so a name changed in place counts at once
  // (for code the list cannot watch, such as event handlers); the index is rebuilt from
  // the names as they are when the last one ends.
  class TUnindexed {
   public:
    explicit TUnindexed(const TQRVColumns& Columns);
    ~TUnindexed();
    TUnindexed(const TUnindexed&) = delete;
    TUnindexed& operator=(const TUnindexed&) = delete;

   private:
    const TQRVColumns& FColumns;
  };

  std::string ClassName() const override { return "TQRVColumns"; }

 private:
  struct TNameIndex;
  // Position of the first column of that name, or -1.
  int IndexOfName(const std::string& Name) const;
  mutable std::unique_ptr<TNameIndex> FIndex;  // null until a lookup needs it
  mutable int FUnindexed = 0;                  // live TUnindexed objects
};

// One table constraint (statement processing creates unique constraints only). Owns its
// Columns list, not the columns in it.
class TQRVConstraint : public host::TObject {
 public:
  TQRVConstraint() = default;

  bool Unique = false;
  TQRVColumns Columns;

  std::string ClassName() const override { return "TQRVConstraint"; }
};

// Ordered list of constraints it does not own.
class TQRVConstraints : public host::TList<TQRVConstraint> {
 public:
  std::string ClassName() const override { return "TQRVConstraints"; }
};

// The result lines of one statement item (tag in characters 1-20, "   :", value from
// character 25) and the index of the next line FindNext examines.
class TQRVStringList : public host::TStringList {
 public:
  TQRVStringList() = default;

  std::int32_t Cursor = 0;

  void First() { Cursor = 0; }
  bool eof() const { return Cursor >= Count(); }
  // Finds the next line at or after Cursor whose tag equals Key (both compared trimmed and
  // upper-cased), puts its value in Value and moves Cursor behind it. On a miss Value is
  // empty and Cursor is the line count. Throws Exception "Do not pass empty ..." when Key
  // is empty after trimming (Cursor and Value unchanged).
  bool FindNext(const std::string& Key, std::string& Value);

  std::string ClassName() const override { return "TQRVStringList"; }
};

}  // namespace qrvTablewright
