// Unit qrvTablewright: the query component TQRVTablewright, which analyses an extended
// CREATE TABLE statement into a table definition (columns with their rules, unique
// constraints) and writes the plain base-table statement for the engine.
#pragma once

#include <cstdint>
#include <string>

#include "component/qrvmodel.h"
#include "host/classes.h"
#include "host/db/dbtables.h"

namespace qrvTablewright {

using host::TNotifyEvent;

// The component. Owned by AOwner when one is given. It owns its column and constraint
// lists and every object in them, from one ClearAll to the next or to its destruction.
// Analysis touches no file and no engine.
class TQRVTablewright : public host::TQuery {
 public:
  explicit TQRVTablewright(host::TComponent* AOwner);
  ~TQRVTablewright() override;

  // Published properties.
  std::int32_t TableLevel() const { return FLevel; }
  // Throws Exception "Tablelevel may not be less than zero." for a negative value (the
  // level is then unchanged).
  void SetTableLevel(std::int32_t Value);
  const TNotifyEvent& BeforeParsing() const { return FBeforeParsingEvent; }
  void SetBeforeParsing(TNotifyEvent Value) { FBeforeParsingEvent = std::move(Value); }
  const TNotifyEvent& AfterParsing() const { return FAfterParsingEvent; }
  void SetAfterParsing(TNotifyEvent Value) { FAfterParsingEvent = std::move(Value); }
  bool UseUniqueIndexes() const { return FUniqueIndexes; }
  void SetUseUniqueIndexes(bool Value) { FUniqueIndexes = Value; }

  // Name of the table of the last analysed statement, without extension.
  const std::string& TableName() const { return FTableName; }
  // The definition of the last analysed statement (what the list queries read).
  const TQRVColumns& Columns() const { return FColumns; }
  const TQRVConstraints& Constraints() const { return FConstraints; }

  // Analyses an extended CREATE TABLE statement: fires BeforeParsing, empties the
  // definition, checks the statement's frame, stores the table name and adds every item
  // of the list between the outer parentheses to the definition, in statement order;
  // then fires AfterParsing. Throws Exception with the message of the first fault; the
  // definition then holds what the items before the fault (and the faulty item up to the
  // fault) added. Host conversion errors (EConvertError) pass through.
  void Parse(const std::string& Statement);
  // Adds the result lines of one matched item to the definition; throws Exception on a
  // semantic fault (what the item added before it stays). Moves Results.Cursor.
  void ProcessParseResults(TQRVStringList& Results);
  // Validates and stores the table name (trimmed); throws Exception when it is empty,
  // does not start with an ASCII letter, or holds anything but letters, digits and "_".
  void SetTableName(const std::string& Value);
  // The table's file name: TableName() + ".DB".
  std::string GetFullTableName() const;
  // Replaces Strings with the base-table statement: names, types and the primary key
  // only, key columns first.
  void GetLocalSQLStatement(host::TStrings& Strings) const;
  // Frees every column and constraint and empties both lists.
  void ClearAll();

  // List queries, all in definition order.
  // The column at Index (0-based); throws EListError outside 0 .. count-1.
  TQRVColumn* GetColumn(int Index) const { return FColumns.Items(Index); }
  // Throws Exception "Column ... not found in list.".
  TQRVColumn* ColumnByName(const std::string& Name) const { return FColumns.ColumnByName(Name); }
  int GetPrimaryKeyCount() const;
  void GetPrimaryKeys(host::TStrings& List) const;
  int GetForeignKeyCount() const;
  void GetForeignKeys(host::TStrings& List) const;
  // Switches List to sorted without duplicates (case-insensitive) and fills it with the
  // distinct referenced tables.
  void GetReferenceTables(host::TStringList& List) const;
  // Columns whose RefTable equals TableName ignoring ASCII case (untrimmed).
  void GetForeignKeysByReferenceTable(const std::string& TableName, host::TStrings& List) const;

  std::string ClassName() const override { return "TQRVTablewright"; }

 protected:
  void DoBeforeParsing();
  void DoAfterParsing();
  // Called by Parse for each item that matched, with the trimmed item text and its
  // result lines, right before ProcessParseResults. Does nothing here; lets a tool watch
  // the analysis without changing it.
  virtual void ItemMatched(const std::string& Item, const TQRVStringList& Results);

  TQRVColumns FColumns;          // owns its columns
  TQRVConstraints FConstraints;  // owns its constraints
  std::string FTableName;
  std::int32_t FLevel = 0;
  bool FUniqueIndexes = true;
  TNotifyEvent FBeforeParsingEvent;
  TNotifyEvent FAfterParsingEvent;
};

// Removes one quote character (double or single) from each end, independently.
std::string StripQuotes(const std::string& Value);

}  // namespace qrvTablewright
