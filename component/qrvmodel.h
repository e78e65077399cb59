// The table definition of one extended CREATE TABLE statement: columns with their rules,
// unique constraints, and the result list of one statement item with its search cursor.
#pragma once

#include <cstdint>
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

// Ordered list of columns it does not own. Names compare by ASCII upper case, untrimmed.
class TQRVColumns : public host::TList<TQRVColumn> {
 public:
  // Appends a new column. Throws Exception "Duplicate column ..." when a column of that
  // name exists (the list is then unchanged). The new column belongs to whoever owns the
  // list's columns (the component, which frees them in ClearAll).
  void AddColumn(const std::string& Name, const std::string& DataType, std::int32_t Reserved1,
                 std::int32_t Reserved2, bool NotNull, bool PrimaryKey,
                 const std::string& DefaultValue);
  bool ColumnExists(const std::string& Name) const;
  // The first column of that name; throws Exception "Column ... not found in list.".
  TQRVColumn* ColumnByName(const std::string& Name) const;

  // While a scope lives, ColumnExists, ColumnByName and AddColumn answer through a hash
  // index of the names instead of scanning the list; the answers are the same as long as
  // the holder keeps its promise: while the scope lives no column's Name changes and no
  // entry is replaced, inserted or deleted (appending, by AddColumn or Add, is fine).
  class TIndexScope {
   public:
    explicit TIndexScope(TQRVColumns& Columns);
    ~TIndexScope();
    TIndexScope(const TIndexScope&) = delete;
    TIndexScope& operator=(const TIndexScope&) = delete;

   private:
    TQRVColumns& FColumns;
    bool FOwnsIndex;
  };

  std::string ClassName() const override { return "TQRVColumns"; }

 private:
  struct TNameIndex;
  // Position of the first column of that name, or -1.
  int IndexOfName(const std::string& Name) const;
  TNameIndex* FIndex = nullptr;  // owned by the live TIndexScope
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
