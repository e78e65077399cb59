// Table name rules and the plain base-table statement given to the engine.
#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

// Checks and stores the table name, then writes the CREATE TABLE statement for it line by line
// from the parsed columns. Only ASCII letters count as letters, whatever the locale.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The name is stored only after every check has passed, so a refused name leaves the old one in
// place. "a_1" is accepted; "_a" and "1a" are not.
void TQRVTablewright::SetTableName(const std::string& Value) {
  const std::string name = host::Trim(Value);
  if (name.empty()) throw host::Exception(messages::EmptyTableName());
  if (!IsLetter(name[0])) throw host::Exception(messages::TableNameFirstCharacter());
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsLetter(c) && !IsDigit(c) && c != '_')
      throw host::Exception(messages::TableNameCharacterNotAllowed(c));
  }
  FTableName = name;
}

std::string TQRVTablewright::GetFullTableName() const { return FTableName + ".DB"; }

void TQRVTablewright::GetLocalSQLStatement(host::TStrings& Strings) const {
  Strings.Clear();
  Strings.Add("CREATE TABLE \"" + FTableName + ".DB\" (");
  bool firstColumn = true;
  // Called twice so that key columns come first, each group in list order. firstColumn is shared
  // by both passes, so only the very first column goes without a comma.
  auto addColumns = [&](bool keyColumns) {
    for (const TQRVColumn* column : FColumns) {
      if (column->PrimaryKey != keyColumns) continue;
      Strings.Add((firstColumn ? "" : ",") + column->Name + " " + column->DataType);
      firstColumn = false;
    }
  };
  addColumns(true);
  addColumns(false);
  if (GetPrimaryKeyCount() > 0) {
    host::TStringList keys;
    GetPrimaryKeys(keys);
    std::string joined;
    for (int i = 0; i < keys.Count(); ++i) joined += (i > 0 ? "," : "") + keys[i];
    Strings.Add(",PRIMARY KEY (" + joined + ")");
  }
  Strings.Add(")");
}

}  // namespace qrvTablewright
