// Referential integrity: per referenced table an index on the new table, the level of
// the referenced table and a restrict link made by AddRI.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "component/qrvbuild_internal.h"
#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "engine/engine_messages.h"
#include "engine/text_codec.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

using namespace engine;

// Counts the "IDX" prefix too, so 17 characters of the link name remain in a cut index name.
constexpr std::size_t kIndexNameLength = 20;
// LinkTooManyFields and LinkNameTooLong spell out these two limits in their texts, so constants
// and texts have to agree.
constexpr int kMaxLinkFields = DBIMAXFLDSINKEY;
constexpr std::size_t kMaxLinkName = DBIMAXNAMELEN;

// A name as an SQL identifier: names come from the statement (a referenced table may
// hold any printable character), so none may end the identifier and change the text
// around it.
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The characters of UTF-8 text (bytes that begin one).
std::size_t Utf8Characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The character set of an open table's text, as the engine stores a link name in it.
std::string CharsetOf(const host::TTable& table) {
  CURProps props{};
  host::Check(DbiGetCursorProps(table.Handle(), props));
  return CharsetFor(props.iCodePage, props.szLangDriver);
}

// A link that does not fit the engine's record is refused whole: a cut name could
// collide with another link's. The name's 31 characters are counted as the engine
// counts them, in bytes of the detail table's character set (`charset`); before that
// table exists (empty charset) only a name of more characters than that, too long in
// every code page, is known to be refused. A name the code page cannot hold is left
// to the engine, which names the character.
void CheckLinkFits(const std::string& name, int fieldCount, const std::string& charset) {
  if (fieldCount > kMaxLinkFields)
    RaiseInvalidParameter({messages::LinkContext(name), messages::LinkTooManyFields(fieldCount)});
  std::string stored;
  const bool measured = !charset.empty() && TextCodec(charset).Encode(name, stored, nullptr);
  if (Utf8Characters(name) > kMaxLinkName || (measured && stored.size() > kMaxLinkName))
    RaiseInvalidParameter({messages::LinkContext(name), messages::LinkNameTooLong()});
}

// The link to one referenced table: the columns that reference it, in definition
// order, and the names of the link and of its index on the new table.
struct TLink {
  std::vector<const TQRVColumn*> columns;
  std::string name, indexName;
};

TLink LinkTo(const TQRVTablewright& component, const std::string& referenced) {
  TLink link;
  host::TStringList names;
  component.GetForeignKeysByReferenceTable(referenced, names);
  for (int i = 0; i < names.Count(); ++i) link.columns.push_back(component.ColumnByName(names[i]));
  if (!link.columns.empty()) {
    const TQRVColumn* first = link.columns.front();
    link.name = first->RefName.empty() ? component.TableName() + "_" + referenced : first->RefName;
    link.indexName = ("IDX" + link.name).substr(0, kIndexNameLength);
  }
  return link;
}

constexpr int kLinkLevel = 4;  // a master below it has no room for links

}  // namespace

// Per referenced table, in the order of the building step, what its link will ask of the
// master as it is now: the number of fields of its key, the key itself (its first
// fields), and a key at all. The first fault raises the engine's error for it. Where
// the building step would fail earlier for another reason (a missing table or field,
// a master the level step leaves below level 4), the checks end and leave it to that
// step, so the error stays the one it gives.
void TQRVTablewright::CheckLinksFitTheirMasters() {
  if (FLevel != 0 && !EngineLevel(FLevel)) return;
  host::TStringList tables;
  GetReferenceTables(tables);
  for (int t = 0; t < tables.Count(); ++t) {
    const std::string referenced = tables[t];
    if (host::SameText(referenced, FTableName)) return;
    const TLink link = LinkTo(*this, referenced);
    const int count = static_cast<int>(link.columns.size());
    host::TTable master(nullptr);
    master.SetTableName(referenced);
    master.SetDatabaseName(DatabaseName());
    master.SetTableType(host::ttParadox);
    master.SetReadOnly(true);
    try {
      master.Open();
    } catch (const host::EDatabaseError&) {
      return;
    }
    std::vector<int> masterFields;
    for (const TQRVColumn* column : link.columns) {
      const host::TField* field = master.FindField(column->RefColumn);
      if (!field) return;
      masterFields.push_back(field->Index() + 1);
    }
    CheckLinkFits(link.name, count, {});
    // What AddRI asks first: the master's key (none: the engine's no-index error).
    IDXDesc key{};
    host::Check(DbiGetIndexDesc(master.Handle(), 0, key));
    const std::string context = engine::messages::TableContext(FTableName);
    if (key.iFldsInKey != count) RaiseEngineError(DBIERR_FOREIGNPRIMARYMISMATCH, {context});
    CURProps props{};
    host::Check(DbiGetCursorProps(master.Handle(), props));
    if ((FLevel != 0 ? FLevel : props.iTblLevel) < kLinkLevel) return;
    for (int i = 0; i < count; ++i)
      if (masterFields[static_cast<std::size_t>(i)] != i + 1)
        RaiseEngineError(DBIERR_FOREIGNPRIMARYMISMATCH, {context});
  }
}

// Opens a query on the table and asks its field list for the position, which counts from 0; the
// callers here add 1 to get the engine's field number. The table must therefore exist already.
std::int32_t TQRVTablewright::GetFieldIndexByFieldName(const std::string& TableName,
                                                       const std::string& FieldName) {
  host::TQuery query(nullptr);
  query.SetDatabaseName(DatabaseName());
  query.SQL().Add("SELECT * FROM " + QuoteIdentifier(TableName));
  query.Open();
  const std::int32_t index = query.FieldByName(FieldName).Index();
  query.Close();
  return index;
}

// Runs the text as it stands, so callers quote identifiers beforehand. A separate plain query
// leaves this component's own SQL untouched and doesn't enter its overridden ExecSQL.
void TQRVTablewright::ExecuteScript(const std::string& Statement) {
  host::TQuery query(nullptr);
  query.SetDatabaseName(DatabaseName());
  query.SQL().Add(Statement);
  query.ExecSQL();
}

void TQRVTablewright::CreateForeignKeyConstraints() {
  host::TStringList tables;
  GetReferenceTables(tables);
  if (tables.Count() == 0) return;
  std::string charset;
  {
    host::TTable built(nullptr);
    built.SetTableName(FTableName);
    built.SetDatabaseName(DatabaseName());
    built.SetTableType(host::ttParadox);
    built.SetReadOnly(true);
    built.Open();
    charset = CharsetOf(built);
  }
  for (int t = 0; t < tables.Count(); ++t) {
    const std::string referenced = tables[t];
    host::TStringList detailNumbers, masterNumbers;
    const TLink link = LinkTo(*this, referenced);
    const std::string& linkName = link.name;
    const std::string& indexName = link.indexName;
    std::string fieldList;
    for (const TQRVColumn* column : link.columns) {
      fieldList += (fieldList.empty() ? "" : ",") + QuoteIdentifier(column->Name);
      detailNumbers.Add(host::IntToStr(GetFieldIndexByFieldName(FTableName, column->Name) + 1));
      masterNumbers.Add(host::IntToStr(GetFieldIndexByFieldName(referenced, column->RefColumn) + 1));
    }
    CheckLinkFits(linkName, static_cast<int>(link.columns.size()), charset);
    ExecuteScript("CREATE INDEX " + QuoteIdentifier(indexName) + " ON \"" + GetFullTableName() +
                  "\" (" + fieldList + ")");
    ChangeTableLevel(referenced);
    host::TTable master(nullptr), detail(nullptr);
    OpenExclusive(master, DatabaseName(), referenced);
    master.IndexDefs().Update();
    for (int i = 0; i < master.IndexDefs().Count(); ++i)
      if (master.IndexDefs()[i].Options().Contains(host::ixPrimary))
        master.SetIndexFieldNames(master.IndexDefs()[i].Fields());
    OpenExclusive(detail, DatabaseName(), FTableName);
    detail.SetIndexName(indexName);
    AddRI(master, detail, masterNumbers, detailNumbers, linkName, rintRESTRICT, rintRESTRICT);
  }
}

void AddRI(host::TTable& Master, host::TTable& Detail, host::TStringList& MasterFieldNumbers,
           host::TStringList& DetailFieldNumbers, const std::string& RIName,
           RINTQual UpdateRule, RINTQual DeleteRule) {
  if (!Master.Active()) throw host::EDatabaseError(messages::MasterNotOpened(Master.TableName()));
  if (!Detail.Active()) throw host::EDatabaseError(messages::DetailNotOpened(Detail.TableName()));
  if (!Master.Exclusive())
    throw host::EDatabaseError(messages::TableMustBeExclusive(Master.TableName()));
  if (!Detail.Exclusive())
    throw host::EDatabaseError(messages::TableMustBeExclusive(Detail.TableName()));
  IDXDesc index{};
  host::Check(DbiGetIndexDesc(Detail.Handle(), 0, index));
  host::Check(DbiGetIndexDesc(Master.Handle(), 0, index));
  CURProps masterProps{}, detailProps{};
  host::Check(DbiGetCursorProps(Master.Handle(), masterProps));
  host::Check(DbiGetCursorProps(Detail.Handle(), detailProps));
  auto supported = [](const CURProps& props) {
    return std::strcmp(props.szTableType, "PARADOX") == 0 ||
           std::strcmp(props.szTableType, "DBASE") == 0;
  };
  if (!supported(masterProps))
    throw host::EDatabaseError(messages::MasterTypeNotSupported(Master.TableName()));
  if (!supported(detailProps))
    throw host::EDatabaseError(messages::DetailTypeNotSupported(Detail.TableName()));
  if (std::memcmp(masterProps.szTableType, detailProps.szTableType, sizeof(DBINAME)) != 0)
    throw host::EDatabaseError(messages::TableTypesDiffer());
  hDBIDb database = nullptr;
  host::Check(DbiGetObjFromObj(Master.Handle(), objDATABASE, database));

  CheckLinkFits(RIName, DetailFieldNumbers.Count(), CharsetOf(Detail));
  RINTDesc link{};
  CopyName(link.szRintName, RIName);
  link.eType = rintDEPENDENT;
  CopyName(link.szTblName, Master.TableName());
  link.eModOp = UpdateRule;
  link.eDelOp = DeleteRule;
  link.iFldCount = static_cast<std::uint16_t>(DetailFieldNumbers.Count());
  auto fieldNumber = [&](const std::string& text) {
    const int number = host::StrToInt(text);
    // A number the record cannot hold must not wrap into another field's.
    if (number < 0 || number > 0xFFFF)
      RaiseInvalidParameter({messages::LinkContext(RIName), messages::FieldNumberOutOfRange(text)});
    return static_cast<std::uint16_t>(number);
  };
  for (int i = 0; i < DetailFieldNumbers.Count(); ++i) {
    link.aiThisTabFld[i] = fieldNumber(DetailFieldNumbers[i]);
    link.aiOthTabFld[i] = fieldNumber(MasterFieldNumbers[i]);
  }
  CRTblDesc desc{};
  CopyName(desc.szTblName, Detail.TableName());
  std::memcpy(desc.szTblType, masterProps.szTableType, sizeof(DBINAME));
  CROpType operation = crADD;
  desc.iRintCount = 1;
  desc.pecrRintOp = &operation;
  desc.printDesc = &link;

  Master.Close();
  Detail.Close();
  try {
    host::Check(DbiDoRestructure(database, 1, &desc, nullptr, nullptr, nullptr, false));
  } catch (...) {
    FinishAfterFailure([&] { Master.Open(); });
    FinishAfterFailure([&] { Detail.Open(); });
    throw;
  }
  Master.Open();
  Detail.Open();
}

}  // namespace qrvTablewright
