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

  // Building (what ExecSQL does once a statement is understood). Every step goes through
  // the host datasets and the engine's call interface; errors are never caught: the
  // component's own rule violations raise Exception, the preconditions of
  // RestructureTable and AddRI EDatabaseError, failing engine calls EDBEngineError, and
  // host conversion, list and field-lookup errors pass through. Nothing already built
  // is undone. Every temporary table, query, list and handle is released on every path.

  // Joins the SQL lines with blanks; a text that contains "CREATE TABLE" (upper-cased)
  // is analysed (Parse) and built (CreateTable), any other runs unchanged on the engine
  // (TQuery::ExecSQL). Hides TQuery::ExecSQL.
  void ExecSQL();
  // Builds the table of the current definition: base table, level, re-creation with
  // the primary and unique indexes (and TableLevel, when not 0), links, validity checks.
  // Leaves the base-table statement in SQL(). Faults it can tell from the definition,
  // TableLevel and the referenced tables as they are (unique indexes below level 7, a
  // link that cannot fit its master's key) raise the engine's error before anything is
  // written; a later failure leaves what was built.
  void CreateTable();
  // Add the primary index ("PRIMARYKEY" unless the first key column names one) and one
  // unique index per unique constraint ("IDXUNIQUE_" + position; only when
  // UseUniqueIndexes) to Table.IndexDefs().
  void CreatePrimaryKeyIndex(host::TTable& Table);
  void CreateUniqueConstraints(host::TTable& Table);
  // One validity-check restructure per column with NOT NULL, DEFAULT or a range, in
  // definition order. Closes the component's own dataset.
  void CreateColumnConstraints();
  void RestructureColumn(host::TTable& Table, host::TField& Field, TQRVColumn& Column);
  // Table is open; it is closed for the restructure (run on a private database on the
  // table's directory) and reopened on every path. Field is not used after Table closes.
  void fDbiDoRestructureNormal(host::TTable& Table, host::TField& Field, TQRVColumn& Column,
                               const std::string& MinText, const std::string& MaxText,
                               const std::string& DefaultText, std::int32_t Required);
  // Restructures the open, exclusive Paradox table with one optional parameter; reopens
  // it whether or not the engine accepted the change.
  void RestructureTable(host::TTable& Table, const std::string& OptionName,
                        const std::string& OptionValue);
  // Gives the named table TableLevel; does nothing when it is 0.
  void ChangeTableLevel(const std::string& TableName);
  // Per referenced table (case-insensitive, ascending): an index on the new table over
  // the referencing columns, the level of the referenced table, one restrict link. A
  // link over more than 16 fields or with a name longer than 31 characters is refused
  // (EDBEngineError, invalid parameter) before anything is written for it.
  void CreateForeignKeyConstraints();
  // The 0-based position of FieldName in TableName, through a query (the table name is
  // quoted as an identifier).
  std::int32_t GetFieldIndexByFieldName(const std::string& TableName, const std::string& FieldName);
  // Runs one statement on a temporary query in the component's database.
  void ExecuteScript(const std::string& Statement);
  // The checks CreateTable makes before it writes: each raises what a later step would.
  void CheckUniqueIndexLevel() const;
  void CheckLinksFitTheirMasters();

  std::string ClassName() const override { return "TQRVTablewright"; }

 protected:
  void DoBeforeParsing();
  void DoAfterParsing();
  // Called by Parse for each item that matched, with the trimmed item text and its
  // result lines, right before ProcessParseResults. Does nothing here; lets a tool watch
  // the analysis. A column it renames is looked up by its new name from the next item
  // on, which costs a scan of the columns for every lookup of the parse; a class whose
  // ItemMatched changes no name says so with ItemMatchedOnlyWatches, and keeps the
  // lookups indexed.
  virtual void ItemMatched(const std::string& Item, const TQRVStringList& Results);
  virtual bool ItemMatchedOnlyWatches() const { return false; }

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

// Adds to Detail a dependent referential-integrity link named RIName to Master's
// primary key. Both tables open and exclusive; the field-number lists hold decimal
// 1-based field numbers, equally long, in the same order. Preconditions raise
// EDatabaseError; more than 16 fields or a name longer than 31 characters raise
// EDBEngineError (invalid parameter) with both tables untouched; the engine's refusal
// raises EDBEngineError. Both tables are open again afterwards, also on failure.
void AddRI(host::TTable& Master, host::TTable& Detail, host::TStringList& MasterFieldNumbers,
           host::TStringList& DetailFieldNumbers, const std::string& RIName,
           engine::RINTQual UpdateRule, engine::RINTQual DeleteRule);

}  // namespace qrvTablewright
