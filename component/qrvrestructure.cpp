// Field validity checks and the table level, both by engine restructure.
#include <cstring>

#include "component/qrvbuild_internal.h"
#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

using namespace engine;

bool IsIntegerType(host::TFieldType type) {
  return type == host::ftInteger || type == host::ftSmallint;
}
bool IsFloatType(host::TFieldType type) {
  return type == host::ftFloat || type == host::ftCurrency;
}

// A bound or default in the field's binary form; false when the type has no such form.
bool EncodeNumber(host::TFieldType type, const std::string& text, DBIVCHK& area) {
  // The text must be a whole number: a bound of 2.5 on an integer column arrives here as "2.5" and
  // StrToInt raises. Four bytes are written even for a Short field, where 300 becomes 2C 01 00 00
  // and the first two bytes already hold the value.
  if (IsIntegerType(type)) {
    const std::int32_t value = host::StrToInt(text);
    std::memcpy(area, &value, sizeof value);  // little-endian, also for Short fields
    return true;
  }
  if (IsFloatType(type)) {
    const double value = static_cast<double>(host::StrToFloat(text));
    std::memcpy(area, &value, sizeof value);
    return true;
  }
  // The area is untouched here. The callers for bounds turn this result into an exception, while
  // the caller for defaults leaves the default flag clear.
  return false;
}

}  // namespace

// Opens the new table exclusively once and sends the columns that carry a rule through
// RestructureColumn, inside one engine transaction. Columns with only a type, key or reference are
// skipped.
void TQRVTablewright::CreateColumnConstraints() {
  Close();
  host::TTable table(nullptr);
  OpenExclusive(table, DatabaseName(), FTableName);
  // The columns' restructures make one durable step instead of one each; the columns
  // done before a failing one keep their checks.
  const hDBIDb database = table.DBHandle();
  hDBIXact transaction = nullptr;
  // Dirty read is the isolation level the engine accepts for local transactions on Paradox tables.
  host::Check(DbiBeginTran(database, xilDIRTYREAD, &transaction));
  try {
    for (TQRVColumn* column : FColumns) {
      // Looked up anew for every column, because the restructure of the column before it closed
      // and reopened the table.
      host::TField& field = table.FieldByName(column->Name);
      if (column->NotNull || !column->DefaultValue.empty() || column->HasMinValue ||
          column->HasMaxValue)
        RestructureColumn(table, field, *column);
    }
  } catch (...) {
    // Commits rather than rolls back, which is what keeps the checks of the earlier columns; the
    // first error is then passed on.
    FinishAfterFailure([&] { host::Check(DbiEndTran(database, transaction, xendCOMMIT)); });
    throw;
  }
  table.Close();
  host::Check(DbiEndTran(database, transaction, xendCOMMIT));
}

void TQRVTablewright::RestructureColumn(host::TTable& Table, host::TField& Field,
                                        TQRVColumn& Column) {
  // An empty text stands for "no such rule" from here on, so a bound that was never set travels as
  // "" and a bound of 0 as "0".
  fDbiDoRestructureNormal(Table, Field, Column, Column.GetMinValueAsString(),
                          Column.GetMaxValueAsString(), Column.DefaultValue,
                          Column.NotNull ? 1 : 0);
}

void TQRVTablewright::fDbiDoRestructureNormal(host::TTable& Table, host::TField& Field,
                                              TQRVColumn& Column, const std::string& MinText,
                                              const std::string& MaxText,
                                              const std::string& DefaultText,
                                              std::int32_t Required) {
  char directory[DBIMAXPATHLEN + 1] = {};
  host::Check(DbiGetDirectory(Table.DBHandle(), false, directory));
  // Field belongs to the open table: read what is needed before it closes.
  const int fieldNumber = Field.Index() + 1;
  // The engine counts fields from 1 and the dataset from 0, so the field at Index 2 gets iFldNum
  // 3.
  const host::TFieldType fieldType = Field.DataType();
  VCHKDesc check{};
  CRTblDesc desc{};
  check.iFldNum = static_cast<std::uint16_t>(fieldNumber);

  Table.DisableControls();
  // The engine restructures a table only while no cursor is open on it.
  Table.Close();
  hDBIDb database = nullptr;
  // Shared by the success and failure paths. The private database goes first, since it was opened
  // exclusively and Table must be able to open again; it is still null when opening it was what
  // failed.
  auto finish = [&] {
    if (database) DbiCloseDatabase(database);
    Table.EnableControls();
    Table.Open();
  };
  try {
    host::Check(DbiOpenDatabase(nullptr, "STANDARD", dbiREADWRITE, dbiOPENEXCL, nullptr, 0,
                                nullptr, nullptr, &database));
    // The bare table name in the descriptor is resolved against this directory, so it must be the
    // one read from Table's own database.
    host::Check(DbiSetDirectory(database, directory));
    if (Required != 0) check.bRequired = 1;
    if (!MinText.empty()) {
      if (!EncodeNumber(fieldType, MinText, check.aMinVal))
        throw host::Exception(messages::MinValueNotAllowed(Column.Name));
      // Set only after the encoding succeeded, so the flag never announces an area that was not
      // filled.
      check.bHasMinVal = 1;
    }
    if (!MaxText.empty()) {
      if (!EncodeNumber(fieldType, MaxText, check.aMaxVal))
        throw host::Exception(messages::MaxValueNotAllowed(Column.Name));
      check.bHasMaxVal = 1;
    }
    if (!DefaultText.empty()) {
      if (fieldType == host::ftString) {
        // The area keeps a terminating zero.
        if (DefaultText.size() > DBIMAXVCHKLEN)
          throw host::Exception(messages::DefaultValueTooLong(Column.Name));
        // The descriptor was zeroed at its definition, so the byte behind the copied text is
        // already the terminator.
        std::memcpy(check.aDefVal, DefaultText.data(), DefaultText.size());
        check.bHasDefVal = 1;
      } else if (EncodeNumber(fieldType, DefaultText, check.aDefVal)) {
        check.bHasDefVal = 1;
      }
    }
    CROpType operation = crADD;
    const bool any = check.bRequired || check.bHasMinVal || check.bHasMaxVal || check.bHasDefVal;
    // The count can be 0 even though the column has a rule: a DEFAULT alone, on a type
    // EncodeNumber refuses, leaves all four flags clear.
    desc.iValChkCount = any ? 1 : 0;
    desc.pecrValChkOp = &operation;
    desc.pvchkDesc = &check;
    CopyName(desc.szTblName, Table.TableName());
    CopyName(desc.szTblType, "PARADOX");
    // The closing false asks for the change itself, not just an analysis of it.
    host::Check(DbiDoRestructure(database, 1, &desc, nullptr, nullptr, nullptr, false));
  } catch (...) {
    FinishAfterFailure(finish);
    throw;
  }
  finish();
}

// Passes the option as a field descriptor whose offset and length point into a separate data
// buffer. For "LEVEL" with value "7" that is offset 0 and length 2, counting the terminating zero.
void TQRVTablewright::RestructureTable(host::TTable& Table, const std::string& OptionName,
                                       const std::string& OptionValue) {
  if (!Table.Active()) throw host::EDatabaseError(messages::TableNotOpened());
  if (!Table.Exclusive()) throw host::EDatabaseError(messages::TableNotExclusive());
  CURProps props{};
  host::Check(DbiGetCursorProps(Table.Handle(), props));
  if (std::strcmp(props.szTableType, "PARADOX") != 0)
    throw host::EDatabaseError(messages::TableNotParadox());
  hDBIDb database = nullptr;
  // Fetched before Close, because the cursor handle it is derived from ends with the open table.
  host::Check(DbiGetObjFromObj(Table.Handle(), objDATABASE, database));
  Table.Close();
  try {
    CRTblDesc desc{};
    CopyName(desc.szTblName, Table.TableName());
    CopyName(desc.szTblType, "PARADOX");
    FLDDesc option{};
    CopyName(option.szName, OptionName);
    std::string value = OptionValue;  // zero-terminated by std::string
    // The length field has 16 bits and includes the terminator: 65534 characters give 65535 and
    // still fit, while 65535 would wrap to 0.
    if (value.size() >= 0xFFFF) RaiseInvalidParameter({messages::NameTooLong(OptionName)});
    option.iOffset = 0;
    option.iLen = static_cast<std::uint16_t>(value.size() + 1);
    desc.iOptParams = 1;
    desc.pfldOptParams = &option;
    // The descriptor only points at option and value, so both must outlive the restructure call.
    desc.pOptData = value.data();
    host::Check(DbiDoRestructure(database, 1, &desc, nullptr, nullptr, nullptr, false));
  } catch (...) {
    FinishAfterFailure([&] { Table.Open(); });
    throw;
  }
  Table.Open();
}

void TQRVTablewright::ChangeTableLevel(const std::string& TableName) {
  if (FLevel == 0) return;
  host::TTable table(nullptr);
  OpenExclusive(table, DatabaseName(), TableName);
  // The level travels as decimal text. The table has to be open and exclusive at this point, or
  // RestructureTable raises before changing anything.
  RestructureTable(table, "LEVEL", host::IntToStr(FLevel));
}

}  // namespace qrvTablewright
