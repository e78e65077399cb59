/*
 * Keeps the component's settings and its table definition, runs the parsing events and answers
 * questions about keys. The key and reference queries scan the columns anew on each call and store
 * no result, so a changed column shows in the next answer. Column and constraint objects live
 * until ClearAll, which the destructor also runs, so pointers taken from the lists end there.
 */
#include "component/qrvtablewright.h"

#include "component/qrvmessages.h"
#include "host/sysutils.h"

namespace qrvTablewright {

TQRVTablewright::TQRVTablewright(host::TComponent* AOwner) : host::TQuery(AOwner) {}

TQRVTablewright::~TQRVTablewright() { ClearAll(); }

void TQRVTablewright::SetTableLevel(std::int32_t Value) {
  if (Value < 0) throw host::Exception(messages::NegativeTableLevel());
  FLevel = Value;
}

// A handler may rename columns and look them up at once.
void TQRVTablewright::DoBeforeParsing() {
  if (!FBeforeParsingEvent) return;
  // The guard is a local object, so it ends with this function even when the handler throws.
  TQRVColumns::TUnindexed unindexed(FColumns);
  FBeforeParsingEvent(this);
}

void TQRVTablewright::DoAfterParsing() {
  if (!FAfterParsingEvent) return;
  TQRVColumns::TUnindexed unindexed(FColumns);
  FAfterParsingEvent(this);
}

void TQRVTablewright::ItemMatched(const std::string&, const TQRVStringList&) {}

void TQRVTablewright::ClearAll() {
  // The component's lists own their objects; a constraint frees only its own list, so
  // freeing the columns as well leaves no reference behind.
  for (TQRVConstraint* constraint : FConstraints) delete constraint;
  FConstraints.Clear();
  for (TQRVColumn* column : FColumns) delete column;
  FColumns.Clear();
}

int TQRVTablewright::GetPrimaryKeyCount() const {
  int count = 0;
  for (const TQRVColumn* column : FColumns)
    if (column->PrimaryKey) ++count;
  return count;
}

void TQRVTablewright::GetPrimaryKeys(host::TStrings& List) const {
  List.Clear();
  for (const TQRVColumn* column : FColumns)
    if (column->PrimaryKey) List.Add(column->Name);
}

// Counts columns, not links: two columns that refer to the same table count as 2, though
// GetReferenceTables lists that table once.
int TQRVTablewright::GetForeignKeyCount() const {
  int count = 0;
  for (const TQRVColumn* column : FColumns)
    if (!column->RefTable.empty()) ++count;
  return count;
}

void TQRVTablewright::GetForeignKeys(host::TStrings& List) const {
  List.Clear();
  for (const TQRVColumn* column : FColumns)
    if (!column->RefTable.empty()) List.Add(column->Name);
}

void TQRVTablewright::GetReferenceTables(host::TStringList& List) const {
  // Both settings stay on the caller's list after the call.
  List.SetSorted(true);
  List.SetDuplicates(host::dupIgnore);
  List.Clear();
  for (const TQRVColumn* column : FColumns)
    if (!column->RefTable.empty()) List.Add(column->RefTable);
}

void TQRVTablewright::GetForeignKeysByReferenceTable(const std::string& TableName,
                                                     host::TStrings& List) const {
  List.Clear();
  // There is no test for an empty RefTable here, so an empty TableName lists the columns that
  // refer to no table.
  for (const TQRVColumn* column : FColumns)
    if (host::SameText(column->RefTable, TableName)) List.Add(column->Name);
}

}  // namespace qrvTablewright
