/*
 * Carries the host dataset classes onto the engine's Dbi calls: it opens cursors, moves and edits
 * through them, and turns engine result codes into EDBEngineError. Opening runs through
 * InternalOpen, which takes a cursor from the subclass's CreateHandle (an opened table in TTable,
 * an executed statement in TQuery) and then reads the field definitions from it. Database handles
 * are shared across the process, one per directory, in a map guarded by a mutex. Query parameters
 * are rebuilt from the SQL text whenever they are asked for, with their values carried over.
 * Creating a table goes the other way, from field and index definitions to engine descriptors.
 */
#include "host/db/dbtables.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "engine/sql/session.h"
#include "engine/sql/sql_error.h"
#include "host/db/db_messages.h"
#include "host/sysutils.h"

namespace host {

using namespace engine;

// Prefers the engine's last error message, which can name the object concerned, and falls back to
// the general text for the code when there is none. It must directly follow the failing call,
// before another Dbi call can replace that message.
void Check(DBIResult result) {
  if (result == DBIERR_NONE) return;
  std::string message = DbiLastErrorMessage();
  if (message.empty()) {
    char buffer[DBIMAXMSGLEN + 1] = {};
    DbiGetErrorString(result, buffer);
    message = buffer;
  }
  throw EDBEngineError(result, message);
}

// Rethrows the SQL parser's own exception as EDBEngineError with the same code and text, so
// callers handle a single error type.
void CheckSQLText(std::string_view text) {
  try {
    engine::sql::CheckStatementText(text);
  } catch (const engine::sql::SqlError& e) {
    throw EDBEngineError(e.Code(), e.what());
  }
}

namespace {

// One row pairs a host type with the engine's type and subtype. HostType reads the table from
// engine to host, CreateTable from host to engine, so a host type should have just one row.
struct TypeMap {
  TFieldType host;
  uint16_t type, subtype;
};
constexpr TypeMap kTypes[] = {
    {ftString, fldZSTRING, 0},        {ftSmallint, fldINT16, 0},
    {ftInteger, fldINT32, 0},         {ftAutoInc, fldINT32, fldstAUTOINC},
    {ftFloat, fldFLOAT, 0},           {ftCurrency, fldFLOAT, fldstMONEY},
    {ftBCD, fldBCD, 0},               {ftBoolean, fldBOOL, 0},
    {ftDate, fldDATE, 0},             {ftTime, fldTIME, 0},
    {ftDateTime, fldTIMESTAMP, 0},    {ftBytes, fldBYTES, 0},
    {ftBlob, fldBLOB, fldstBINARY},   {ftMemo, fldBLOB, fldstMEMO},
    {ftFmtMemo, fldBLOB, fldstFMTMEMO}, {ftParadoxOle, fldBLOB, fldstOLEOBJ},
    {ftGraphic, fldBLOB, fldstGRAPHIC},
};

// Both type and subtype must match: fldINT32 with subtype 0 gives ftInteger, with fldstAUTOINC it
// gives ftAutoInc. A pair without a row gives ftUnknown instead of an error, so a table with such
// a field can still be described.
TFieldType HostType(const FLDDesc& d) {
  for (const TypeMap& m : kTypes)
    if (m.type == d.iFldType && m.subtype == d.iSubType) return m.host;
  return ftUnknown;
}

// The engine databases of the process, one per directory, kept open like the
// framework's session keeps its connections.
std::mutex gSessionMutex;
// The map is allocated once and not destroyed at exit, so datasets freed during static destruction
// can still reach it. Hold gSessionMutex while using the returned reference.
std::map<std::string, hDBIDb>& SessionDatabases() {
  static auto* databases = new std::map<std::string, hDBIDb>();
  return *databases;
}

// Makes the key under which DBHandle caches a database. With the working directory /srv, "data"
// becomes "/srv/data" and "" becomes "/srv"; an absolute path stays as it is. Nothing is
// normalised, so "data" and "./data" give two keys. If getcwd fails, the name is used unchanged.
std::string ResolveDirectory(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return name;
  return name.empty() ? std::string(buf) : std::string(buf) + "/" + name;
}

// Appends to out without clearing it. Parts are trimmed and empty ones dropped, so "A; B;" yields
// "A" and "B"; after a final semicolon start equals the text's length, which substr accepts.
void SplitFields(const std::string& text, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    std::string part = Trim(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (!part.empty()) out.push_back(part);
    if (semi == std::string::npos) return;
    start = semi + 1;
  }
}

}  // namespace

// --- TBDEDataSet ----------------------------------------------------------------

TBDEDataSet::~TBDEDataSet() {
  // Closes the cursor directly and ignores the result, because a destructor must not throw.
  if (FHandle) DbiCloseCursor(FHandle);
}

void TBDEDataSet::InternalOpen() {
  FHandle = CreateHandle();
  try {
    ReadFieldDefs();
  } catch (...) {
    // The open has failed at this point, so the new cursor is released here before the error goes
    // on to the caller.
    DbiCloseCursor(FHandle);
    throw;
  }
}

void TBDEDataSet::InternalClose() {
  if (FHandle) Check(DbiCloseCursor(FHandle));
}

void TBDEDataSet::ReadFieldDefs() {
  std::vector<FLDDesc> fields;
  Check(DbiGetFieldDescs(FHandle, fields));
  CURProps props{};
  Check(DbiGetCursorProps(FHandle, props));
  // Indexed by the engine's 1-based field number, hence one element more than there are fields;
  // element 0 stays unused.
  std::vector<bool> required(fields.size() + 1, false);
  for (uint16_t i = 1; i <= props.iValChecks; ++i) {
    VCHKDesc v{};
    // A check that cannot be read, or that names a field beyond the list, is skipped and does not
    // fail the open.
    if (DbiGetVchkDesc(FHandle, i, v) == DBIERR_NONE && v.iFldNum <= fields.size() && v.bRequired)
      required[v.iFldNum] = true;
  }
  FieldDefs().Clear();
  for (const FLDDesc& f : fields) {
    TFieldType type = HostType(f);
    // Size stays 0 for types without a variable length. For BCD the engine keeps the digits in
    // iUnits1 and the decimals in iUnits2, so units of 10 and 2 become Precision 10 and Size 2.
    // CreateTable applies the same mapping in reverse.
    int size = 0;
    if (type == ftString || type == ftBytes) size = f.iUnits1;
    if (type == ftBCD) size = f.iUnits2;
    if (f.iFldType == fldBLOB) size = f.iUnits1;
    FieldDefs().Add(std::string(f.szName), type, size, required[f.iFldNum]);
    // Add takes no precision, so it is set afterwards on the definition just appended, the last
    // one.
    if (type == ftBCD) FieldDefs()[FieldDefs().Count() - 1].SetPrecision(f.iUnits1);
  }
}

void TBDEDataSet::CursorToBegin() { Check(DbiSetToBegin(FHandle)); }
void TBDEDataSet::CursorToEnd() { Check(DbiSetToEnd(FHandle)); }

// Running off the end is a normal outcome reported as false; any other failure raises. CursorPrior
// treats the beginning in the same way.
bool TBDEDataSet::CursorNext(DbiRecord& record) {
  DBIResult rc = DbiGetNextRecord(FHandle, &record);
  if (rc == DBIERR_EOF) return false;
  Check(rc);
  return true;
}

bool TBDEDataSet::CursorPrior(DbiRecord& record) {
  DBIResult rc = DbiGetPriorRecord(FHandle, &record);
  if (rc == DBIERR_BOF) return false;
  Check(rc);
  return true;
}

// Every failure counts as "no current record" here, so unlike its neighbours this raises nothing.
bool TBDEDataSet::CursorCurrent(DbiRecord& record) { return DbiGetRecord(FHandle, &record) == DBIERR_NONE; }

int TBDEDataSet::CursorCount() {
  int32_t n = 0;
  Check(DbiGetRecordCount(FHandle, n));
  return n;
}

void TBDEDataSet::CursorInsert(const DbiRecord& record) { Check(DbiInsertRecord(FHandle, record)); }
void TBDEDataSet::CursorModify(const DbiRecord& record) { Check(DbiModifyRecord(FHandle, record)); }
void TBDEDataSet::CursorDelete() { Check(DbiDeleteRecord(FHandle)); }
void TBDEDataSet::CursorInitRecord(DbiRecord& record) { Check(DbiInitRecord(FHandle, record)); }

// --- TDBDataSet -----------------------------------------------------------------

void TDBDataSet::SetDatabaseName(const std::string& value) {
  // An open cursor belongs to the database it was opened in, so the name may change only while the
  // dataset is closed.
  CheckInactive();
  FDatabaseName = value;
}

// Returns the shared handle for the directory, opening it on first use. Datasets with the same
// directory get the same handle, so a single dataset must not close it.
hDBIDb TDBDataSet::DBHandle() const {
  std::string dir = ResolveDirectory(FDatabaseName);
  // Held across both lookup and open; otherwise two threads could each open the same directory and
  // one handle would be lost from the map.
  std::lock_guard lock(gSessionMutex);
  auto& databases = SessionDatabases();
  auto it = databases.find(dir);
  if (it != databases.end()) return it->second;
  hDBIDb db = nullptr;
  // A failed open throws before the map is touched, so the next call tries again.
  Check(DbiOpenDatabase(dir.c_str(), "STANDARD", dbiREADWRITE, dbiOPENSHARED, nullptr, 0, nullptr, nullptr, &db));
  databases[dir] = db;
  return db;
}

// --- TParams --------------------------------------------------------------------

void TParam::SetAsDateTime(TDateTime v) {
  // Splits the value into whole days and milliseconds of the day. For 1.5 that is day 1 and
  // 43,200,000 ms, giving 693595 * 86,400,000 + 43,200,000. floor keeps the second part
  // non-negative below zero too: -0.25 becomes day -1 plus 64,800,000 ms.
  double days = std::floor(v);
  FValue = engine::Value(Timestamp{(days + 693594) * 86'400'000.0 + std::round((v - days) * 86'400'000.0)});
}

TParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(messages::ListIndexError(index));
  return *FItems[static_cast<size_t>(index)];
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : FItems)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (!p) throw EDatabaseError(dbmessages::ParamNotFound(name));
  return *p;
}

// Moves the items out of source, which is why it takes a non-const reference; the parameters
// previously held here are destroyed.
void TParams::Assign(TParams& source) { FItems = std::move(source.FItems); }

TParam& TParams::CreateParam(const std::string& name) {
  FItems.push_back(std::make_unique<TParam>(name));
  return *FItems.back();
}

// --- TQuery ---------------------------------------------------------------------

TQuery::TQuery(TComponent* AOwner) : TDBDataSet(AOwner), FSQL(std::make_unique<TStringList>()) {}
TQuery::~TQuery() = default;

// Joins the lines with "\n" and adds none after the last. The breaks matter to the scan in Params,
// where a "--" comment runs to the end of its line.
std::string TQuery::Text() const {
  std::string text;
  for (int i = 0; i < FSQL->Count(); ++i) {
    if (i) text += "\n";
    text += FSQL->Strings(i);
  }
  return text;
}

// Scans the current SQL and rebuilds the list on each call, so edits to the SQL show up without a
// separate step. The old TParam objects are replaced, so a reference to one is good only until the
// next call, including the one made by BoundParams.
TParams& TQuery::Params() {
  // The names of ":name" outside quotes and comments, in order of first use.
  std::string text = Text();
  std::vector<std::string> names;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Jumps to the closing quote; an unclosed one ends the scan. A doubled quote, as in 'it''s',
    // reads as two adjacent literals, which skips the same text.
    if (c == '\'' || c == '"') {
      size_t end = text.find(c, i + 1);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      // Stops on the closing slash, so the loop's increment moves past the comment.
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == ':' && i + 1 < text.size() &&
               (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      names.push_back(text.substr(i + 1, j - i - 1));
      // Leaves i on the name's last character: for ":id)" the next one examined is ")".
      i = j - 1;
    }
  }
  // Parameters made by hand are kept first and in their order, since BoundParams binds them by
  // position. Names from the text follow, once each, taking over the value of an earlier parameter
  // of that name. Text parameters no longer in the SQL drop out here.
  TParams next;
  for (int i = 0; i < FParams.Count(); ++i)
    if (!FParams[i].FFromText) next.CreateParam(FParams[i].Name()).SetValue(FParams[i].Value());
  for (const std::string& n : names) {
    if (next.FindParam(n)) continue;
    TParam& p = next.CreateParam(n);
    p.FFromText = true;
    if (TParam* old = FParams.FindParam(n)) p.SetValue(old->Value());
  }
  FParams.Assign(next);
  return FParams;
}

std::vector<DbiParam> TQuery::BoundParams() {
  std::vector<DbiParam> out;
  TParams& params = Params();
  // Parameters made by hand bind the "?" in order.
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    out.push_back({p.FFromText ? p.Name() : std::string(), p.Value()});
  }
  return out;
}

// Passes no cursor pointer, so the dataset stays closed whatever the statement is. FRowsAffected
// changes only when execution succeeds.
void TQuery::ExecSQL() {
  CheckInactive();
  std::string text = Text();
  if (Trim(text).empty()) throw EDatabaseError(dbmessages::EmptySQLStatement());
  int64_t rows = 0;
  Check(DbiQExecDirect(DBHandle(), std::string_view(text), BoundParams(), nullptr, &rows));
  FRowsAffected = rows;
}

// For a statement that may or may not return rows. With a result set the dataset ends up open;
// without one it stays closed and only FRowsAffected is updated.
void TQuery::Run() {
  CheckInactive();
  std::string text = Text();
  if (Trim(text).empty()) throw EDatabaseError(dbmessages::EmptySQLStatement());
  hDBICur cursor = nullptr;
  int64_t rows = 0;
  Check(DbiQExecDirect(DBHandle(), std::string_view(text), BoundParams(), &cursor, &rows));
  FRowsAffected = rows;
  if (!cursor) return;
  // Parks the cursor for CreateHandle, which Open reaches through InternalOpen; without this the
  // statement would be executed a second time.
  FPrepared = cursor;
  Open();
}

hDBICur TQuery::CreateHandle() {
  // Hands over the cursor left by Run and clears the member, so a later Open executes the
  // statement afresh.
  if (FPrepared) return std::exchange(FPrepared, nullptr);
  std::string text = Text();
  if (Trim(text).empty()) throw EDatabaseError(dbmessages::EmptySQLStatement());
  hDBICur cursor = nullptr;
  int64_t rows = 0;
  Check(DbiQExecDirect(DBHandle(), std::string_view(text), BoundParams(), &cursor, &rows));
  FRowsAffected = rows;
  // The statement has already run by now; a missing cursor means that it produced no result set,
  // which a dataset cannot be opened on.
  if (!cursor) throw EDatabaseError(dbmessages::HandleError());
  return cursor;
}

// --- TTable ---------------------------------------------------------------------

TTable::TTable(TComponent* AOwner) : TDBDataSet(AOwner), FIndexDefs(this) {}
TTable::~TTable() = default;

void TTable::SetTableName(const std::string& value) {
  CheckInactive();
  FTableName = value;
}
void TTable::SetTableType(TTableType value) {
  CheckInactive();
  FTableType = value;
}
void TTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}
void TTable::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

// Null leaves the choice of driver to the engine, which goes by the file extension.
const char* TTable::EngineType() const {
  switch (FTableType) {
    case ttParadox: return "PARADOX";
    case ttDBase: return "DBASE";
    case ttASCII: return "ASCIIDRV";
    default: return nullptr;  // from the extension
  }
}

// An index is chosen either by name or by its fields, so setting one clears the other. Both
// setters work on an open table as well, switching the cursor at once.
void TTable::SetIndexName(const std::string& value) {
  FIndexName = value;
  FIndexFieldNames.clear();
  if (Active()) SwitchIndex();
}

void TTable::SetIndexFieldNames(const std::string& value) {
  FIndexFieldNames = value;
  FIndexName.clear();
  if (Active()) SwitchIndex();
}

void TTable::SwitchIndex() {
  if (!FIndexFieldNames.empty())
    Check(DbiSwitchToIndexOnFields(FHandle, FIndexFieldNames.c_str()));
  else
    Check(DbiSwitchToIndex(FHandle, FIndexName.c_str()));
  // The records now come in a different order, so the dataset starts again from the first one.
  First();
}

hDBICur TTable::CreateHandle() {
  if (FTableName.empty()) throw EDatabaseError(dbmessages::NoTableName());
  hDBICur cursor = nullptr;
  Check(DbiOpenTable(DBHandle(), FTableName.c_str(), EngineType(), FIndexName.c_str(),
                     FReadOnly ? dbiREADONLY : dbiREADWRITE, FExclusive ? dbiOPENEXCL : dbiOPENSHARED,
                     &cursor));
  if (!FIndexFieldNames.empty()) {
    DBIResult rc = DbiSwitchToIndexOnFields(cursor, FIndexFieldNames.c_str());
    if (rc != DBIERR_NONE) {
      // The message is fetched before the cursor is closed, since closing is another engine call
      // and may replace it. FHandle is not set yet, so nothing else would close this cursor.
      std::string message = DbiLastErrorMessage();
      DbiCloseCursor(cursor);
      throw EDBEngineError(rc, message);
    }
  }
  return cursor;
}

// Reads through the open cursor when there is one, otherwise through a temporary read-only one.
// Entries are appended, and Add raises on a name already taken, so defs should arrive without the
// table's own indexes.
void TTable::UpdateIndexDefs(TIndexDefs& defs) {
  hDBICur cursor = FHandle;
  bool temporary = cursor == nullptr;
  if (temporary) {
    if (FTableName.empty()) throw EDatabaseError(dbmessages::NoTableName());
    Check(DbiOpenTable(DBHandle(), FTableName.c_str(), EngineType(), nullptr, dbiREADONLY, dbiOPENSHARED, &cursor));
  }
  // Closes only the temporary cursor, on exceptions too; the dataset's own cursor must stay open.
  struct Closer {
    hDBICur& c;
    bool on;
    ~Closer() {
      if (on) DbiCloseCursor(c);
    }
  } closer{cursor, temporary};
  std::vector<FLDDesc> fields;
  Check(DbiGetFieldDescs(cursor, fields));
  std::vector<IDXDesc> indexes;
  Check(DbiGetIndexDescs(cursor, indexes));
  for (const IDXDesc& x : indexes) {
    std::string names;
    for (int k = 0; k < x.iFldsInKey; ++k) {
      if (k) names += ";";
      // Key field numbers are 1-based: with fields A, B, C, the keys 1 and 3 give "A;C".
      names += fields[x.aiKeyFld[k] - 1u].szName;
    }
    TIndexOptions options;
    if (x.bPrimary) options.Include(ixPrimary);
    if (x.bUnique) options.Include(ixUnique);
    if (x.bDescending) options.Include(ixDescending);
    if (x.bCaseInsensitive) options.Include(ixCaseInsensitive);
    defs.Add(x.szName, names, options);
  }
}

// Translates FieldDefs and the index definitions into engine descriptors and creates the table in
// one call. Bad index definitions raise before that call, so they leave nothing created.
void TTable::CreateTable() {
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError(dbmessages::NoTableName());
  const TFieldDefs& defs = FieldDefs();
  std::vector<FLDDesc> fields(static_cast<size_t>(defs.Count()));
  std::vector<VCHKDesc> checks;
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs[i];
    FLDDesc& f = fields[static_cast<size_t>(i)];
    f = FLDDesc{};
    f.iFldNum = static_cast<uint16_t>(i + 1);
    std::strncpy(f.szName, def.Name().c_str(), DBIMAXNAMELEN);
    // A type without a row in kTypes, such as ftWord, leaves iFldType at 0.
    for (const TypeMap& m : kTypes)
      if (m.host == def.DataType()) {
        f.iFldType = m.type;
        f.iSubType = m.subtype;
      }
    if (f.iFldType == 0) f.iFldType = fldUNKNOWN;  // the engine refuses it
    if (def.DataType() == ftBCD) {
      // A precision of 0 means none was given and becomes 32 digits.
      f.iUnits1 = static_cast<int16_t>(def.Precision() ? def.Precision() : 32);
      f.iUnits2 = static_cast<int16_t>(def.Size());
    } else {
      f.iUnits1 = static_cast<int16_t>(def.Size());
    }
    // Required is not part of the field descriptor; it travels as a validity check tied to the
    // field by number, the form ReadFieldDefs reads back.
    if (def.Required()) {
      VCHKDesc v{};
      v.iFldNum = static_cast<uint16_t>(i + 1);
      v.bRequired = 1;
      checks.push_back(v);
    }
  }
  std::vector<IDXDesc> indexes(static_cast<size_t>(FIndexDefs.Count()));
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TIndexDef& def = FIndexDefs[i];
    IDXDesc& x = indexes[static_cast<size_t>(i)];
    x = IDXDesc{};
    TIndexOptions o = def.Options();
    x.bPrimary = o.Contains(ixPrimary);
    // A primary index is marked unique even when ixUnique was not given, and its name is left
    // blank below.
    x.bUnique = o.Contains(ixUnique) || x.bPrimary;
    x.bDescending = o.Contains(ixDescending);
    x.bCaseInsensitive = o.Contains(ixCaseInsensitive);
    x.bMaintained = 1;
    if (!x.bPrimary) std::strncpy(x.szName, def.Name().c_str(), DBIMAXTBLNAMELEN);
    std::vector<std::string> names;
    SplitFields(def.Fields(), names);
    // Checked before aiKeyFld is filled, so the loop below stays within the engine's limit on key
    // fields.
    if (names.size() > DBIMAXFLDSINKEY) throw EDatabaseError(dbmessages::IndexNotFound(def.Name()));
    x.iFldsInKey = static_cast<uint16_t>(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
      int n = defs.IndexOf(names[k]);
      // FieldNotFound does not return, so n + 1 is a valid 1-based field number.
      if (n < 0) FieldNotFound(names[k]);
      x.aiKeyFld[k] = static_cast<uint16_t>(n + 1);
    }
  }
  CRTblDesc desc{};
  std::strncpy(desc.szTblName, FTableName.c_str(), DBIMAXTBLNAMELEN);
  const char* type = EngineType();
  // EngineType may return null, which strncpy cannot take, so PARADOX is the type used when none
  // is set.
  std::strncpy(desc.szTblType, type ? type : "PARADOX", DBIMAXNAMELEN);
  desc.iFldCount = static_cast<uint16_t>(fields.size());
  // The descriptor only points into these local vectors, so they must not be resized or go out of
  // scope before DbiCreateTable returns.
  desc.pfldDesc = fields.data();
  desc.iIdxCount = static_cast<uint16_t>(indexes.size());
  desc.pidxDesc = indexes.data();
  desc.iValChkCount = static_cast<uint16_t>(checks.size());
  desc.pvchkDesc = checks.data();
  // Declared outside the if because desc keeps pointers to option and level until the create call.
  FLDDesc option{};
  std::string level = std::to_string(FTableLevel);
  if (FTableLevel > 0) {
    std::strncpy(option.szName, "LEVEL", DBIMAXNAMELEN);
    // The length counts the terminating zero: level 7 is sent as "7" with iLen 2. A level of 0 or
    // less sends no option at all.
    option.iLen = static_cast<uint16_t>(level.size() + 1);
    desc.iOptParams = 1;
    desc.pfldOptParams = &option;
    desc.pOptData = level.data();
  }
  Check(DbiCreateTable(DBHandle(), true, desc));
}

void TTable::DeleteTable() {
  // The dataset's own cursor would still be on the table, so it has to be closed first.
  CheckInactive();
  if (FTableName.empty()) throw EDatabaseError(dbmessages::NoTableName());
  Check(DbiDeleteTable(DBHandle(), FTableName.c_str(), EngineType()));
}

}  // namespace host
