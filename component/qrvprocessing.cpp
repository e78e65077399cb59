// Parse-result processing: the result lines of one matched item become columns, keys,
// references, ranges and unique constraints, with the checks the grammar cannot make.
#include <memory>

#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::string StripQuotes(const std::string& Value) {
  std::string result = Value;
  if (!result.empty() && IsQuote(result.front())) result.erase(0, 1);
  if (!result.empty() && IsQuote(result.back())) result.pop_back();
  return result;
}

void TQRVTablewright::ProcessParseResults(TQRVStringList& Results) {
  std::string value;
  // Search from the first line; a miss leaves the empty string.
  auto findFirst = [&](const char* key, std::string& found) {
    Results.First();
    return Results.FindNext(key, found);
  };

  if (findFirst("NORMALCOLUMN", value)) {
    // Column definition.
    const std::string name = value;
    std::string dataType;
    if (!Results.FindNext("DATATYPE", dataType)) return;
    const bool notNull = findFirst("NULLCONSTRAINT", value);
    const bool unique = findFirst("UNIQUECONSTRAINT", value);
    std::string defaultValue;
    if (findFirst("DEFAULTVALUE", value)) defaultValue = StripQuotes(value);
    std::string refName, refTable, refColumn;
    findFirst("REFERENCENAME", refName);
    if (findFirst("REFERENCES", refTable)) Results.FindNext("REFCOLUMN", refColumn);
    const bool primaryKey = findFirst("PRIMARY KEY", value);
    std::string checkColumn, minText, maxText;
    bool hasMin = false, hasMax = false;
    if (findFirst("CHECKCOLUMN", checkColumn)) {
      hasMin = findFirst("MINVALUE", minText);
      hasMax = findFirst("MAXVALUE", maxText);
    }

    FColumns.AddColumn(name, dataType, 0, 0, notNull, primaryKey, defaultValue);
    TQRVColumn* column = FColumns.Last();
    if (!refTable.empty()) {
      column->RefTable = refTable;
      column->RefName = refName;
      if (host::Trim(refColumn).empty())
        throw host::Exception(messages::NoReferenceColumnFor(column->Name));
      column->RefColumn = refColumn;
    }
    if (!checkColumn.empty()) {
      if (!FColumns.ColumnExists(checkColumn))
        throw host::Exception(messages::CheckUnknownColumn(checkColumn));
      TQRVColumn* checked = FColumns.ColumnByName(checkColumn);
      if (hasMin) checked->SetMinValue(host::StrToFloat(minText));
      if (hasMax) checked->SetMaxValue(host::StrToFloat(maxText));
    }
    if (unique) {
      auto constraint = std::make_unique<TQRVConstraint>();
      FConstraints.Add(constraint.get());
      TQRVConstraint* added = constraint.release();
      added->Columns.Add(column);
      added->Unique = true;
    }
    return;
  }

  if (findFirst("PKCOLUMN", value)) {
    // Primary-key table constraint.
    Results.First();
    while (Results.FindNext("PKCOLUMN", value)) {
      if (!FColumns.ColumnExists(value))
        throw host::Exception(messages::PrimaryKeyUnknownColumn(value));
      TQRVColumn* column = FColumns.ColumnByName(value);
      if (column->PrimaryKey) throw host::Exception(messages::PrimaryKeyAlreadyDefined(value));
      column->PrimaryKey = true;
    }
    return;
  }

  if (findFirst("UNIQUECOLUMN", value)) {
    // Unique table constraint: the constraint exists before its first name is checked.
    Results.First();
    bool firstName = true;
    while (Results.FindNext("UNIQUECOLUMN", value)) {
      if (firstName) {
        auto constraint = std::make_unique<TQRVConstraint>();
        FConstraints.Add(constraint.get());
        constraint.release();
        firstName = false;
      }
      if (!FColumns.ColumnExists(value))
        throw host::Exception(messages::UniqueUnknownColumn(value));
      TQRVConstraint* constraint = FConstraints.Last();
      constraint->Columns.Add(FColumns.ColumnByName(value));
      constraint->Unique = true;
    }
    return;
  }

  std::string checkColumn;
  if (findFirst("CHECKCOLUMN", checkColumn)) {
    // Check table constraint.
    std::string minText, maxText;
    const bool hasMin = findFirst("MINVALUE", minText);
    const bool hasMax = findFirst("MAXVALUE", maxText);
    if (!FColumns.ColumnExists(checkColumn))
      throw host::Exception(messages::CheckTableUnknownColumn(checkColumn));
    TQRVColumn* column = FColumns.ColumnByName(checkColumn);
    if (hasMin) column->SetMinValue(host::StrToFloat(minText));
    if (hasMax) column->SetMaxValue(host::StrToFloat(maxText));
    return;
  }

  // Foreign-key table constraint: the n-th FKCOLUMN pairs with the n-th REFCOLUMN; all
  // pairs share the item's REFERENCES and REFERENCENAME.
  std::int32_t refPosition = 0;
  Results.First();
  std::string child;
  while (Results.FindNext("FKCOLUMN", child)) {
    const std::int32_t fkPosition = Results.Cursor;
    Results.Cursor = refPosition;
    std::string refColumn;
    if (!Results.FindNext("REFCOLUMN", refColumn)) return;
    refPosition = Results.Cursor;
    std::string refName, refTable;
    findFirst("REFERENCENAME", refName);
    if (!findFirst("REFERENCES", refTable))
      throw host::Exception(messages::ForeignKeyWithoutReference(child));
    if (!FColumns.ColumnExists(child))
      throw host::Exception(messages::ForeignKeyUnknownColumn(child));
    TQRVColumn* column = FColumns.ColumnByName(child);
    if (!column->RefTable.empty())
      throw host::Exception(messages::ForeignKeyAlreadyReferenced(child));
    column->RefTable = refTable;
    column->RefName = refName;
    column->RefColumn = refColumn;
    Results.Cursor = fkPosition;
  }
}

}  // namespace qrvTablewright
