// Statement execution and the order of the building steps; the primary and unique index
// definitions the new table is re-created with.
#include <algorithm>

#include "component/qrvbuild_internal.h"
#include "component/qrvmessages.h"
#include "component/qrvstatement.h"
#include "component/qrvtablewright.h"
#include "engine/engine_messages.h"
#include "host/sysutils.h"

namespace qrvTablewright {

void TQRVTablewright::ExecSQL() {
  const std::string statement = JoinStatementLines(SQL());
  host::CheckSQLText(statement);  // a NUL is refused before anything is analysed or built
  if (IsCreateTableStatement(statement)) {
    Parse(statement);
    CreateTable();
  } else {
    host::TQuery::ExecSQL();
  }
}

namespace {

constexpr int kUniqueIndexLevel = 7;

}  // namespace

// The level step (ChangeTableLevel) runs on the base table, and the re-creation with the
// unique indexes then needs level 7: a lower TableLevel fails in one of them with the
// base table already written.
void TQRVTablewright::CheckUniqueIndexLevel() const {
  if (!FUniqueIndexes || FLevel == 0 || FLevel >= kUniqueIndexLevel) return;
  if (std::none_of(FConstraints.begin(), FConstraints.end(),
                   [](const TQRVConstraint* c) { return c->Unique; }))
    return;
  RaiseEngineError(EngineLevel(FLevel) ? engine::DBIERR_TABLELEVEL : engine::DBIERR_INVALIDPARAM,
                   {engine::messages::TableContext(FTableName)});
}

void TQRVTablewright::CreateTable() {
  CheckUniqueIndexLevel();
  CheckLinksFitTheirMasters();
  SQL().Clear();
  GetLocalSQLStatement(SQL());
  host::TQuery::ExecSQL();
  ChangeTableLevel(FTableName);
  {
    host::TTable table(nullptr);
    OpenExclusive(table, DatabaseName(), FTableName);
    table.IndexDefs().Clear();
    CreatePrimaryKeyIndex(table);
    CreateUniqueConstraints(table);
    table.Close();
    // The re-creation replaces the table; without the level it would fall back to the
    // engine's default and undo the level change above.
    if (FLevel > 0) table.SetTableLevel(FLevel);
    table.CreateTable();
  }
  CreateForeignKeyConstraints();
  CreateColumnConstraints();
}

void TQRVTablewright::CreatePrimaryKeyIndex(host::TTable& Table) {
  if (GetPrimaryKeyCount() == 0) return;
  host::TStringList keys;
  GetPrimaryKeys(keys);
  std::string fields;
  for (int i = 0; i < keys.Count(); ++i) fields += (i > 0 ? ";" : "") + keys[i];
  std::string name = ColumnByName(keys[0])->IndexName;
  if (name.empty()) name = "PRIMARYKEY";
  Table.IndexDefs().Add(name, fields, host::TIndexOptions{host::ixPrimary});
}

void TQRVTablewright::CreateUniqueConstraints(host::TTable& Table) {
  for (int i = 0; i < FConstraints.Count(); ++i) {
    const TQRVConstraint* constraint = FConstraints.Items(i);
    if (!constraint->Unique || !FUniqueIndexes) continue;
    std::string fields;
    for (int k = 0; k < constraint->Columns.Count(); ++k)
      fields += (k > 0 ? ";" : "") + constraint->Columns.Items(k)->Name;
    Table.IndexDefs().Add("IDXUNIQUE_" + host::IntToStr(i), fields,
                          host::TIndexOptions{host::ixUnique});
  }
}

}  // namespace qrvTablewright
