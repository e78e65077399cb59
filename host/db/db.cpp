/*
 * Holds one record of a cursor-driven source in memory and lets fields read and change it with
 * type conversion. Opening runs the derived class's InternalOpen, builds a field per definition
 * and reads the first record; from then on navigation moves the source's cursor and FRecord
 * together. Edit and Insert fill a second buffer, FEditRecord, which Post writes through the
 * cursor and Cancel drops. Fields hold no values: they read through FieldValue, which picks the
 * buffer by FState, and write through SetFieldValue. FHasRecord, FBof and FEof describe the
 * position and have to change with the cursor.
 */
#include "host/db/db.h"

#include <cmath>

#include "engine/sql/values.h"
#include "host/db/db_messages.h"
#include "host/sysutils.h"

namespace host {



namespace {

// Days from 1 Jan 0001 (day 1) to the host's day 0, 30 Dec 1899.
constexpr double kDateDelta = 693594;
// A double, so dividing a count of milliseconds by it keeps the fraction: 43'200'000 gives 0.5,
// noon.
constexpr double kMsPerDay = 86'400'000;

std::string CleanFloat(double v) { return FloatToStr(static_cast<long double>(v)); }

// Ignores case and surrounding spaces. On failure out is left unset, so callers must not read it
// then.
bool ParseBool(const std::string& text, bool& out) {
  std::string u = UpperCase(Trim(text));
  if (u == "TRUE" || u == "T" || u == "YES" || u == "Y" || u == "1") return out = true, true;
  if (u == "FALSE" || u == "F" || u == "NO" || u == "N" || u == "0") return out = false, true;
  return false;
}

}  // namespace

// --- TFieldDefs -----------------------------------------------------------------

TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(messages::ListIndexError(index));
  return *FItems[static_cast<size_t>(index)];
}

void TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  // Count() is taken before the list grows, which makes the field number 1-based: the first
  // definition gets 1.
  FItems.push_back(std::make_unique<TFieldDef>(name, dataType, size, required, Count() + 1));
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  // The definition sits on the heap, so the pointer survives later Adds, but not Clear.
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

// --- TIndexDefs -----------------------------------------------------------------

TIndexDef& TIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(messages::ListIndexError(index));
  return *FItems[static_cast<size_t>(index)];
}

void TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // The empty name skips the check, so several unnamed definitions can be added.
  if (!name.empty() && IndexOf(name) >= 0) throw EDatabaseError(dbmessages::DuplicateIndexName(name));
  FItems.push_back(std::make_unique<TIndexDef>(name, fields, options));
}

void TIndexDefs::Update() {
  // Clearing first keeps a repeated Update from running into its own entries as duplicates.
  // Without a dataset, or with one that does not override UpdateIndexDefs, the list ends up empty.
  Clear();
  if (FDataSet) FDataSet->UpdateIndexDefs(*this);
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) throw EDatabaseError(dbmessages::IndexNotFound(name));
  return *FItems[static_cast<size_t>(i)];
}

// Compares the field list as one text, so order counts: "A;B" does not match "B;A".
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fieldNames) const {
  for (const auto& d : FItems)
    if (SameText(d->Fields(), fieldNames)) return d.get();
  return nullptr;
}

// --- TField ---------------------------------------------------------------------

TField::TField(TDataSet* dataSet, const TFieldDef& def, int index)
    : TComponent(nullptr), FDataSet(dataSet), FFieldName(def.Name()), FDataType(def.DataType()),
      FIndex(index), FSize(def.Size()), FRequired(def.Required()),
      FReadOnly(def.DataType() == ftAutoInc) {}

// The reference points into the dataset's record buffer or to a shared blank; moving, posting or
// closing can change or invalidate it, so copy the value to keep it.
const engine::Value& TField::Value() const { return FDataSet->FieldValue(FIndex); }
void TField::SetValue(engine::Value value) { FDataSet->SetFieldValue(FIndex, std::move(value)); }

bool TField::IsNull() const { return Value().IsBlank(); }
// Goes through SetFieldValue like the other setters, so it needs edit or insert mode and a
// writable field.
void TField::Clear() { SetValue(engine::Value::Blank()); }

std::string TField::AsString() const {
  const engine::Value& v = Value();
  // Chooses by the type actually stored, not by FDataType. The last branch takes the remaining
  // alternatives, which carry their text themselves, as BCD values do.
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, int32_t>) return IntToStr(x);
        else if constexpr (std::is_same_v<T, double>) return CleanFloat(x);
        else if constexpr (std::is_same_v<T, bool>) return x ? "True" : "False";
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, engine::Bytes>) return std::string(x.begin(), x.end());
        else if constexpr (std::is_same_v<T, engine::Date>) return engine::sql::DateText(x);
        else if constexpr (std::is_same_v<T, engine::Time>) return engine::sql::TimeText(x);
        else if constexpr (std::is_same_v<T, engine::Timestamp>) return engine::sql::TimestampText(x);
        else return x.text;
      },
      v.variant());
}

void TField::SetAsString(const std::string& value) {
  // Empty text means blank for fields that are not text; string and memo fields go on to the
  // default case and store the empty string.
  if (value.empty() && FDataType != ftString && FDataType != ftMemo && FDataType != ftFmtMemo) {
    Clear();
    return;
  }
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: {
      long double d;
      std::string t = Trim(value);
      // The parse comes first because d has no value until it succeeds. The character test refuses
      // forms that are whole numbers but not plain digits: "1e3" or "5.0" would pass the trunc
      // test, yet raise here.
      if (!TryStrToFloat(t, d) || std::trunc(d) != d || std::fabs(d) > 2147483647.0L ||
          t.find_first_not_of("+-0123456789") != std::string::npos)
        throw EConvertError(dbmessages::InvalidIntegerForField(value, FFieldName));
      SetValue(engine::Value(static_cast<int32_t>(d)));
      return;
    }
    case ftFloat:
    case ftCurrency: {
      long double d;
      if (!TryStrToFloat(Trim(value), d))
        throw EConvertError(dbmessages::InvalidFloatForField(value, FFieldName));
      SetValue(engine::Value(static_cast<double>(d)));
      return;
    }
    case ftBCD: {
      long double d;
      // Parsed just to validate. The trimmed text itself is stored, so decimal digits are not
      // rounded through a binary float.
      if (!TryStrToFloat(Trim(value), d))
        throw EConvertError(dbmessages::InvalidFloatForField(value, FFieldName));
      SetValue(engine::Value(engine::Bcd{Trim(value)}));
      return;
    }
    case ftBoolean: {
      bool b;
      if (!ParseBool(value, b)) throw EConvertError(dbmessages::InvalidBoolForField(value, FFieldName));
      SetValue(engine::Value(b));
      return;
    }
    case ftDate: {
      auto d = engine::sql::ParseDate(Trim(value));
      if (!d) throw EConvertError(dbmessages::InvalidDate(value));
      SetValue(engine::Value(*d));
      return;
    }
    case ftTime: {
      auto t = engine::sql::ParseTime(Trim(value));
      if (!t) throw EConvertError(dbmessages::InvalidTime(value));
      SetValue(engine::Value(*t));
      return;
    }
    case ftDateTime: {
      auto ts = engine::sql::ParseTimestamp(Trim(value));
      if (!ts) throw EConvertError(dbmessages::InvalidDateTime(value));
      SetValue(engine::Value(*ts));
      return;
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      // Takes the characters as raw bytes, without trimming or conversion.
      SetValue(engine::Value(engine::Bytes(value.begin(), value.end())));
      return;
    default:
      // Text is stored untouched, leading and trailing spaces included.
      SetValue(engine::Value(value));
      return;
  }
}

int32_t TField::AsInteger() const {
  const engine::Value& v = Value();
  if (v.IsBlank()) return 0;
  if (v.Is<int32_t>()) return v.AsInt();
  if (v.Is<bool>()) return v.AsBool() ? 1 : 0;
  if (v.Is<double>()) {
    // Rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and checks the range after rounding
    // so that the cast fits.
    double r = std::round(v.AsDouble());
    if (std::fabs(r) > 2147483647.0) throw EConvertError(messages::InvalidInteger(AsString()));
    return static_cast<int32_t>(r);
  }
  std::string text = AsString();
  long double d;
  // Values read through their text must already be whole: a string "2.5" raises, while a float
  // field holding 2.5 gives 3.
  if (!TryStrToFloat(Trim(text), d) || std::trunc(d) != d || std::fabs(d) > 2147483647.0L)
    throw EConvertError(messages::InvalidInteger(text));
  return static_cast<int32_t>(d);
}

void TField::SetAsInteger(int32_t value) {
  switch (FDataType) {
    case ftFloat:
    case ftCurrency: SetValue(engine::Value(static_cast<double>(value))); return;
    case ftBCD: SetValue(engine::Value(engine::Bcd{IntToStr(value)})); return;
    case ftBoolean: SetValue(engine::Value(value != 0)); return;
    case ftString:
    case ftMemo:
    case ftFmtMemo: SetValue(engine::Value(IntToStr(value))); return;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: SetValue(engine::Value(value)); return;
    // Types without a direct integer form go through text, so a date field accepts the number just
    // if its digits parse as a date.
    default: SetAsString(IntToStr(value)); return;
  }
}

double TField::AsFloat() const {
  const engine::Value& v = Value();
  if (v.IsBlank()) return 0;
  if (v.Is<double>()) return v.AsDouble();
  if (v.Is<int32_t>()) return v.AsInt();
  if (v.Is<bool>()) return v.AsBool() ? 1 : 0;
  // Dates and times become day counts, the same number AsDateTime gives.
  if (v.Is<engine::Date>() || v.Is<engine::Time>() || v.Is<engine::Timestamp>()) return AsDateTime();
  return static_cast<double>(StrToFloat(Trim(AsString())));
}

void TField::SetAsFloat(double value) {
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      // Stricter than AsInteger: 3.0 is stored as 3, but 3.5 raises instead of being rounded.
      if (std::trunc(value) != value || std::fabs(value) > 2147483647.0)
        throw EConvertError(dbmessages::InvalidIntegerForField(CleanFloat(value), FFieldName));
      SetValue(engine::Value(static_cast<int32_t>(value)));
      return;
    case ftFloat:
    case ftCurrency: SetValue(engine::Value(value)); return;
    case ftDate:
    case ftTime:
    case ftDateTime: SetAsDateTime(value); return;
    default: SetAsString(CleanFloat(value)); return;
  }
}

bool TField::AsBoolean() const {
  const engine::Value& v = Value();
  if (v.IsBlank()) return false;
  if (v.Is<bool>()) return v.AsBool();
  if (v.Is<int32_t>()) return v.AsInt() != 0;
  bool b;
  // Other types, doubles included, are judged by their text, so a value whose text ParseBool does
  // not know raises.
  if (!ParseBool(AsString(), b)) throw EConvertError(dbmessages::InvalidBoolForField(AsString(), FFieldName));
  return b;
}

void TField::SetAsBoolean(bool value) {
  if (FDataType == ftBoolean)
    SetValue(engine::Value(value));
  else if (FDataType == ftString || FDataType == ftMemo)
    SetValue(engine::Value(std::string(value ? "True" : "False")));
  else
    SetAsInteger(value ? 1 : 0);
}

TDateTime TField::AsDateTime() const {
  const engine::Value& v = Value();
  if (v.IsBlank()) return 0;
  // Day 693595 gives 1.0, which is 31 Dec 1899. Timestamps count milliseconds on the same day
  // scale, so they are divided before the offset is taken off.
  if (v.Is<engine::Date>()) return v.AsDate().day - kDateDelta;
  if (v.Is<engine::Time>()) return v.AsTime().ms / kMsPerDay;
  if (v.Is<engine::Timestamp>()) return v.AsTimestamp().ms / kMsPerDay - kDateDelta;
  if (v.Is<double>()) return v.AsDouble();
  std::string text = AsString();
  // A full timestamp is tried before a bare time; a time alone gives just the fraction of a day.
  if (auto ts = engine::sql::ParseTimestamp(Trim(text))) return ts->ms / kMsPerDay - kDateDelta;
  if (auto t = engine::sql::ParseTime(Trim(text))) return t->ms / kMsPerDay;
  throw EConvertError(dbmessages::InvalidDateTime(text));
}

void TField::SetAsDateTime(TDateTime value) {
  // floor, not truncation, keeps the milliseconds non-negative before day 0: -0.25 splits into day
  // -1 and 64'800'000 ms, and AsDateTime turns that back into -0.25.
  double days = std::floor(value);
  double ms = std::round((value - days) * kMsPerDay);
  switch (FDataType) {
    case ftDate: SetValue(engine::Value(engine::Date{static_cast<int32_t>(days + kDateDelta)})); return;
    case ftTime: SetValue(engine::Value(engine::Time{static_cast<int32_t>(ms)})); return;
    case ftDateTime:
      // Adding both parts lets a time that rounds up to a full day carry into the next date.
      SetValue(engine::Value(engine::Timestamp{(days + kDateDelta) * kMsPerDay + ms}));
      return;
    case ftFloat:
    case ftCurrency: SetValue(engine::Value(value)); return;
    default: {
      engine::Timestamp ts{(days + kDateDelta) * kMsPerDay + ms};
      SetAsString(engine::sql::TimestampText(ts));
      return;
    }
  }
}

// --- TDataSet -------------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}
// Does not close the source: the derived part is already destroyed here, so InternalClose could no
// longer reach it. Closing belongs in the derived destructor.
TDataSet::~TDataSet() = default;

void TDataSet::SetActive(bool value) {
  if (value)
    Open();
  else
    Close();
}

void TDataSet::Open() {
  if (Active()) return;
  // Must come before BuildFields, which reads the definitions it fills. If it throws, the dataset
  // stays inactive and InternalClose is not called.
  InternalOpen();
  BuildFields();
  // Set before the first read, because Close does nothing on an inactive dataset and the handler
  // below needs it to release the source.
  FState = dsBrowse;
  try {
    ReadFirst();
  } catch (...) {
    Close();
    throw;
  }
}

// Drops a pending edit without posting it and destroys the fields, so TField references taken
// earlier are invalid afterwards. FFieldDefs keeps its content.
void TDataSet::Close() {
  if (!Active()) return;
  FState = dsInactive;
  FFields.clear();
  FRecord.clear();
  FEditRecord.clear();
  FHasRecord = false;
  FEof = FBof = true;
  InternalClose();
}

void TDataSet::BuildFields() {
  FFields.clear();
  // The loop index ties a field to its definition and to its place in the record; FieldValue
  // relies on the three agreeing.
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    FFields.push_back(std::make_unique<TField>(this, FFieldDefs[i], i));
}

// Starts in front of the first record, so CursorNext reads it. An empty source leaves both FBof
// and FEof true.
void TDataSet::ReadFirst() {
  CursorToBegin();
  FHasRecord = CursorNext(FRecord);
  FBof = true;
  FEof = !FHasRecord;
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(dbmessages::DataSetClosed());
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(dbmessages::DataSetOpen());
}

// Moving away from a changed record posts it. If Post throws, the move does not happen and the
// dataset stays in edit or insert mode.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) Post();
}

// FBof and FEof together do not prove emptiness: with a single record, First followed by Next sets
// both. While a first record is being inserted this still returns true, until Post.
bool TDataSet::IsEmpty() const { return !Active() || !FHasRecord; }

void TDataSet::First() {
  CheckBrowseMode();
  ReadFirst();
}

void TDataSet::Last() {
  CheckBrowseMode();
  CursorToEnd();
  FHasRecord = CursorPrior(FRecord);
  // Set at once, unlike in Next, which sets it when a step fails. After Last, a call to Next
  // therefore returns without touching the cursor.
  FEof = true;
  FBof = !FHasRecord;
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (FEof) return;
  // Read into a local so that a failed step leaves FRecord as it was. With two records, the first
  // Next shows the second with FEof false; another Next sets FEof and still shows the second, so a
  // loop until Eof handles both once.
  engine::DbiRecord r;
  if (CursorNext(r)) {
    FRecord = std::move(r);
    FBof = false;
  } else {
    // Stay on the last record: the engine's cursor steps back onto it.
    FEof = true;
    if (FHasRecord) CursorPrior(r);
  }
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (FBof) return;
  engine::DbiRecord r;
  if (CursorPrior(r)) {
    FRecord = std::move(r);
    FEof = false;
  } else {
    FBof = true;
    // Brings the cursor back onto the record FRecord still shows; otherwise a later modify or
    // delete would start from a position in front of it. The record read is discarded.
    if (FHasRecord) CursorNext(r);
  }
}

int TDataSet::RecordCount() {
  CheckActive();
  return CursorCount();
}

void TDataSet::Append() { Insert(); }

void TDataSet::Insert() {
  // Posts a pending edit first. FRecord and FHasRecord are left alone, which lets Cancel return to
  // the record shown before.
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(dbmessages::DataSetReadOnly());
  CursorInitRecord(FEditRecord);
  FState = dsInsert;
}

void TDataSet::Edit() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) return;
  if (!CanModify()) throw EDatabaseError(dbmessages::DataSetReadOnly());
  // With nothing to edit, an empty dataset starts an insert instead.
  if (!FHasRecord) {
    Insert();
    return;
  }
  FEditRecord = FRecord;
  FState = dsEdit;
}

void TDataSet::CheckRequiredFields() const {
  // Read-only fields are skipped since SetFieldValue would refuse to fill them; auto-increment
  // fields start out read-only. The edit record must hold a value for each checked field's index.
  for (const auto& f : FFields)
    if (f->Required() && !f->ReadOnly() && FEditRecord[static_cast<size_t>(f->Index())].IsBlank())
      throw EDatabaseError(dbmessages::FieldRequired(f->FieldName()));
}

// The state and edit buffer change after the write succeeds, so when a required field is blank or
// the cursor raises, the user's values remain for another Post or a Cancel.
void TDataSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError(dbmessages::NotEditing());
  CheckRequiredFields();
  if (FState == dsEdit)
    CursorModify(FEditRecord);
  else
    CursorInsert(FEditRecord);
  // Reads the record back from the source, so values it set while storing become visible.
  FHasRecord = CursorCurrent(FRecord);
  FEditRecord.clear();
  FState = dsBrowse;
  FEof = FBof = false;
  // When the cursor has no current record after the write, falls back to the first one, which also
  // resets the flags set above.
  if (!FHasRecord) ReadFirst();
}

// Needs no cursor call: FRecord was not changed by the edit, so dropping the buffer restores the
// view.
void TDataSet::Cancel() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  FEditRecord.clear();
  FState = dsBrowse;
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not in the source yet, so deleting it just discards the buffer.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (!CanModify()) throw EDatabaseError(dbmessages::DataSetReadOnly());
  if (!FHasRecord) throw EDatabaseError(dbmessages::DataSetEmpty());
  // Drops a pending edit rather than posting it to a record about to go; does nothing in browse
  // mode.
  Cancel();
  CursorDelete();
  engine::DbiRecord r;
  // The following record takes the place of the deleted one, or else the preceding one. From A, B,
  // C, deleting B shows C; deleting C then shows B with FEof true; deleting B leaves the dataset
  // empty.
  if (CursorNext(r)) {
    FRecord = std::move(r);
    FEof = FBof = false;
  } else if (CursorPrior(r)) {
    FRecord = std::move(r);
    FEof = true;
    FBof = false;
  } else {
    FHasRecord = false;
    FRecord.clear();
    FEof = FBof = true;
  }
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) throw EListError(messages::ListIndexError(index));
  return *FFields[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  // FieldNotFound never returns, so f is not null below.
  if (!f) FieldNotFound(name);
  return *f;
}

void TDataSet::FieldNotFound(const std::string& name) const {
  std::string text = dbmessages::FieldNotFound(name);
  throw EDatabaseError(Name().empty() ? text : dbmessages::Prefixed(Name(), text));
}

const engine::Value& TDataSet::FieldValue(int index) const {
  // Static, because callers receive a reference that must outlive this call.
  static const engine::Value kBlank;
  const engine::DbiRecord& r = (FState == dsEdit || FState == dsInsert) ? FEditRecord : FRecord;
  // Tests for browse mode so that an insert into an empty dataset can still read its edit buffer,
  // although FHasRecord is false.
  if (!FHasRecord && FState == dsBrowse) return kBlank;
  if (index < 0 || static_cast<size_t>(index) >= r.size()) return kBlank;
  return r[static_cast<size_t>(index)];
}

// The setters of TField end here, after converting, so text that cannot be converted raises
// EConvertError even when the dataset is not being edited. The value's type is not compared with
// the field's.
void TDataSet::SetFieldValue(int index, engine::Value value) {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError(dbmessages::NotEditing());
  TField& f = Fields(index);
  if (f.ReadOnly()) throw EDatabaseError(dbmessages::FieldReadOnly(f.FieldName()));
  // A shorter edit record is extended to the field count, so the index checked by Fields also fits
  // the buffer.
  if (FEditRecord.size() < static_cast<size_t>(FieldCount())) FEditRecord.resize(static_cast<size_t>(FieldCount()));
  FEditRecord[static_cast<size_t>(index)] = std::move(value);
}

}  // namespace host
