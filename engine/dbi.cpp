// The call interface over the table API and local SQL. Each call runs inside Call(),
// which turns every exception into the engine's result code and keeps the message.
#include "engine/dbi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/dbi_messages.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/ddl_exec.h"
#include "engine/sql/session.h"
#include "engine/sql/sql_error.h"
#include "engine/table.h"

namespace engine {

using format::FieldType;

// Common base of the things a handle can stand for. The virtual destructor lets the handle map own
// them through this type and makes the dynamic casts in Get() possible.
struct DbiObject {
  virtual ~DbiObject() = default;
};

// A directory opened as a database. defaultDir is fixed when it is opened; currentDir starts equal
// to it and follows DbiSetDirectory, and table names and SQL are resolved against currentDir.
struct DbiDatabase : DbiObject {
  std::string defaultDir, currentDir;
  // Both flags override what DbiOpenTable is asked for: a table opened through an exclusive
  // database is exclusive, one opened through a read-only database is read-only.
  bool exclusive = false;
  bool readOnly = false;
  // On currentDir, made on first use; shared with the answers still being read.
  std::shared_ptr<sql::Session> session;

  // A session belongs to one directory, so a changed currentDir gets a new one here. The session
  // it replaces lives on for as long as an answer cursor holds its own reference.
  std::shared_ptr<sql::Session> Sql() {
    if (!session || session->Dir() != currentDir) session = std::make_shared<sql::Session>(currentDir);
    return session;
  }
};

// Two kinds of cursor share this type. With answer false, table is set and records come from a
// scan; with answer true, table is null and columns, rows and pending are used. Code that touches
// table or Desc() therefore has to test answer first.
struct DbiCursor : DbiObject {
  std::shared_ptr<DbiDatabase> db;  // outlives DbiCloseDatabase while the cursor is open
  // A table cursor...
  std::unique_ptr<Table> table;
  std::string indexName;  // "" = primary (or entry) order
  DBIOpenMode mode = dbiREADWRITE;
  DBIShareMode share = dbiOPENSHARED;
  // ...or the answer of a query: the rows read so far, and the rest to read on demand.
  bool answer = false;
  std::vector<sql::ResultColumn> columns;
  std::vector<Record> rows;
  std::shared_ptr<sql::Session> session;  // declared before pending: outlives it
  std::unique_ptr<sql::Rows> pending;

  // Whether record `ordinal` exists, reading answer rows up to it.
  bool Has(int64_t ordinal) {
    if (!answer) return ordinal >= 0 && ordinal < Count();
    // Reads just far enough: with 2 rows held and ordinal 4 asked for, three more are fetched. The
    // cast to a signed type matters for ordinal -1, which would otherwise compare as a huge number
    // and read the whole answer.
    while (pending && static_cast<int64_t>(rows.size()) <= ordinal) {
      Record r;
      if (!pending->Next(r)) {
        // A null pending is the mark of a fully read answer; Count() and DbiGetCursorProps rely on
        // it.
        pending.reset();
        break;
      }
      rows.push_back(std::move(r));
    }
    return ordinal >= 0 && ordinal < static_cast<int64_t>(rows.size());
  }

  // On the pos-th record of the order when onRecord; otherwise between records, pos
  // being the record the next move forward reaches (0 at the start, Count() at the
  // end, the deleted record's place after a delete).
  int64_t pos = 0;
  bool onRecord = false;
  // A copy of the record the cursor stands on, meaningful while onRecord is true. DbiGetRecord
  // hands it out, and changes to keyed tables take the old key from it.
  Record current;
  std::unique_ptr<Cursor> scan;  // a table scan standing on scanPos
  int64_t scanPos = -1;

  // For an answer this reads all rows that are left: each pass asks for the ordinal just past the
  // rows held, which adds one row or ends pending.
  int64_t Count() {
    if (!answer) return static_cast<int64_t>(table->RecordCount());
    while (pending) Has(static_cast<int64_t>(rows.size()));
    return static_cast<int64_t>(rows.size());
  }
  // For table cursors alone, since an answer has no table to describe.
  const TableDesc& Desc() const { return table->Descriptor(); }

  // Puts the scan on record `ordinal` (which exists) and returns it.
  const Record& ReadAt(int64_t ordinal) {
    // The row must already have been read, so Has(ordinal) or Count() comes before this.
    if (answer) return rows[static_cast<size_t>(ordinal)];
    // The scan is moved forward only. A step back starts it again, so going from ordinal 7 to 6
    // opens a new scan and advances it six times; the cost of moving back grows with the distance
    // from the start.
    if (!scan || scanPos > ordinal) {
      scan = table->Scan(indexName);
      scanPos = 0;
    }
    while (scanPos < ordinal && scan->Valid()) {
      scan->Next();
      ++scanPos;
    }
    // The scan can run out before it reaches the ordinal; that becomes an error, as there is no
    // record to return a reference to.
    if (!scan->Valid()) throw EngineError(ErrorCode::kInvalidParam, Desc().name);
    return scan->Current();
  }
  // Needed after a change to the table or to indexName, because the standing scan belongs to the
  // former state. pos is left alone, so a caller that changes the order has to reset it too.
  void Invalidate() {
    scan.reset();
    scanPos = -1;
  }
  // After a change: the ordinal of the record whose primary key is key (keyed tables),
  // found by walking the cursor's order.
  int64_t OrdinalOfKey(const Record& key) {
    Invalidate();
    // The comparison covers both ranges in full, so a key with fewer or more values than keyFields
    // matches no record.
    int n = Desc().keyFields;
    int64_t i = 0;
    for (auto c = table->Scan(indexName); c->Valid(); c->Next(), ++i) {
      const Record& r = c->Current();
      if (std::equal(key.begin(), key.end(), r.begin(), r.begin() + n)) return i;
    }
    // One past the last record means "not found"; callers compare the result with Count() before
    // they read.
    return Count();
  }
};

// A transaction: the journal levels from `level` inwards, of the thread that began it.
struct DbiXact : DbiObject {
  std::shared_ptr<Journal> journal;
  // Used for identity only: it is compared with a database handle and not dereferenced, so the
  // transaction does not keep its database alive.
  const DbiDatabase* db = nullptr;
  std::string dir;  // the database's current directory when it began
  std::thread::id thread;
  uint64_t ticket = 0;  // its level in the journal
  // The journal's depth just after this transaction began. A greater depth later on means that a
  // transaction begun inside it is still open.
  int level = 0;
  bool open = true;
  // Dropping the last reference to a transaction that was not ended undoes it. After DbiEndTran
  // open is false and this does nothing.
  ~DbiXact() override { Abort(); }
  // Undoes its levels; another thread's levels cannot be touched from here (that
  // thread holds the journal) and are left to it.
  void Abort() noexcept {
    if (!open) return;
    // Cleared before the journal is touched, so a second Abort(), such as the destructor's after
    // DbiCloseDatabase, returns at once.
    open = false;
    if (thread != std::this_thread::get_id()) return;
    try {
      journal->EndOwned(ticket, false);
    } catch (...) {
      // A rollback that cannot finish leaves the journal hot: played back by its next user.
    }
  }
};

namespace {

// Kept per thread, so a thread reads the message of its own last call whatever the others are
// doing.
thread_local std::string tLastMessage;
// Tells DbiGetErrorString whether the code it is asked about is the one tLastMessage belongs to.
thread_local DBIResult tLastCode = 0;

// Guards the handle map, not the objects in it: once Get() has returned, the call works on its
// object without this lock.
std::mutex gHandlesMutex;
// Maps the raw pointer a caller holds as its handle to the reference that owns the object. The map
// is allocated once and not deleted, so it is still there while other statics are being destroyed
// at exit.
std::map<const DbiObject*, std::shared_ptr<DbiObject>>& Handles() {
  static auto* handles = new std::map<const DbiObject*, std::shared_ptr<DbiObject>>();
  return *handles;
}

// The handle is looked up as an address before anything is read through it, so a null or closed
// one ends in kInvalidHandle, as does a handle of another kind, which the cast turns into null.
// The returned reference keeps the object alive for the whole call even if another thread closes
// the handle meanwhile.
template <class T>
std::shared_ptr<T> Get(const DbiObject* handle) {
  std::lock_guard lock(gHandlesMutex);
  auto it = Handles().find(handle);
  std::shared_ptr<T> out;
  if (it != Handles().end()) out = std::dynamic_pointer_cast<T>(it->second);
  if (!out) throw EngineError(ErrorCode::kInvalidHandle);
  return out;
}

// Gives the object to the handle map, which owns it until Unpublish(). Callers do this last, when
// the object is complete, so a call that fails earlier leaves no handle behind.
template <class T>
T* Publish(std::shared_ptr<T> object) {
  // Taken before the move below empties object.
  T* raw = object.get();
  std::lock_guard lock(gHandlesMutex);
  Handles()[raw] = std::move(object);
  return raw;
}

// The handle is invalid from here on, but the object itself lives until the last reference goes,
// which may be one held by a call in progress or by a cursor.
void Unpublish(const DbiObject* handle) {
  std::shared_ptr<DbiObject> keep;
  {
    std::lock_guard lock(gHandlesMutex);
    auto it = Handles().find(handle);
    if (it == Handles().end()) throw EngineError(ErrorCode::kInvalidHandle);
    // Moved out so that erasing the entry does not destroy the object under the lock. A destructor
    // can do real work, such as a transaction's rollback, and would hold up every other handle
    // lookup.
    keep = std::move(it->second);
    Handles().erase(it);
  }
  // Released here, outside the lock.
}

// Records code and message for this thread and returns the code, so a caller can report and return
// in one statement.
DBIResult Fail(uint16_t code, const std::string& message) {
  tLastCode = code;
  tLastMessage = message;
  return code;
}

// Runs one call: nothing crosses the interface but the result code.
template <class F>
DBIResult Call(F&& body) {
  // A body reports failure by throwing. Outputs it wrote before the throw stay written, so bodies
  // check their arguments first and fill in results late where that matters.
  try {
    body();
    // Success clears the previous error too. An outcome that is not an exception, like the end of
    // the records in Move(), must therefore be recorded after Call() has returned.
    tLastCode = 0;
    tLastMessage.clear();
    return DBIERR_NONE;
  } catch (const EngineError& e) {
    return Fail(static_cast<uint16_t>(e.code()), e.what());
  } catch (const sql::SqlError& e) {
    return Fail(static_cast<uint16_t>(e.Code()), e.what());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one to be reached.
    return Fail(dbi_messages::kNoMemory, dbi_messages::NoMemory());
  } catch (const std::exception& e) {
    return Fail(static_cast<uint16_t>(ErrorCode::kInvalidParam),
                std::string(ErrorMessage(ErrorCode::kInvalidParam)) + "\n" + dbi_messages::Unexpected(e.what()));
  } catch (...) {
    return Fail(static_cast<uint16_t>(ErrorCode::kInvalidParam),
                std::string(ErrorMessage(ErrorCode::kInvalidParam)));
  }
}

// Checks a precondition by throwing, so it belongs inside a Call() body or in functions called
// from one.
void Require(bool ok, ErrorCode code = ErrorCode::kInvalidParam) {
  if (!ok) throw EngineError(code);
}

// Cuts the text to what fits and always ends it: ten bytes copied into a char[8] leave the first
// seven and a zero. Bytes after the terminator are not cleared; callers pass structures they have
// zeroed.
template <size_t N>
void CopyName(char (&out)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Reads at most N characters, so a name that fills its array without a closing zero is still read
// within bounds.
template <size_t N>
std::string NameOf(const char (&in)[N]) {
  return std::string(in, strnlen(in, N));
}

// Gives an existing directory one absolute spelling: a relative path is joined to the working
// directory, an empty one is the working directory itself, and trailing slashes go, so "/data/"
// and "/data" come out equal. Sql() and InTransaction() compare directories as plain strings and
// depend on this.
std::string AbsoluteDir(const std::string& dir) {
  std::string out = dir;
  if (out.empty() || out[0] != '/') {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) throw EngineError(ErrorCode::kInvalidParam);
    out = out.empty() ? std::string(buf) : JoinPath(buf, out);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EngineError(ErrorCode::kNoSuchFile, "", "", out).WithDetail(dbi_messages::NotADirectory(out));
  return out;
}

// A missing or empty type stands for the default and is accepted like the explicit name.
bool ParadoxType(const char* type) {
  if (type == nullptr || *type == '\0') return true;
  return SameName(type, "PARADOX");
}

// --- field types ----------------------------------------------------------------

struct TypePair {
  FieldType type;
  uint16_t logical, subtype;
};
// Read in both directions: FieldFromDesc searches it by logical type and subtype, DescFromField by
// engine type. Each engine type and each pair of codes must occur once, or a field would not come
// back as the type it was created with.
constexpr TypePair kTypes[] = {
    {FieldType::kAlpha, fldZSTRING, 0},          {FieldType::kDate, fldDATE, 0},
    {FieldType::kShort, fldINT16, 0},            {FieldType::kLong, fldINT32, 0},
    {FieldType::kMoney, fldFLOAT, fldstMONEY},   {FieldType::kNumber, fldFLOAT, 0},
    {FieldType::kLogical, fldBOOL, 0},           {FieldType::kMemo, fldBLOB, fldstMEMO},
    {FieldType::kBinary, fldBLOB, fldstBINARY},  {FieldType::kFmtMemo, fldBLOB, fldstFMTMEMO},
    {FieldType::kOle, fldBLOB, fldstOLEOBJ},     {FieldType::kGraphic, fldBLOB, fldstGRAPHIC},
    {FieldType::kTime, fldTIME, 0},              {FieldType::kTimestamp, fldTIMESTAMP, 0},
    {FieldType::kAutoinc, fldINT32, fldstAUTOINC}, {FieldType::kBcd, fldBCD, 0},
    {FieldType::kBytes, fldBYTES, 0},
};

FieldDesc FieldFromDesc(const FLDDesc& d) {
  FieldDesc f;
  f.name = NameOf(d.szName);
  uint16_t sub = d.iSubType;
  // A blob without a subtype is taken as binary, since the table has no blob entry with subtype 0.
  if (d.iFldType == fldBLOB && sub == 0) sub = fldstBINARY;
  // For floats and 32-bit integers an unknown subtype falls back to the plain number. The two
  // known ones are kept even where they do not belong, so a 32-bit integer marked as money finds
  // no pair and is refused.
  if ((d.iFldType == fldFLOAT || d.iFldType == fldINT32) && sub != fldstMONEY && sub != fldstAUTOINC) sub = 0;
  const TypePair* pair = nullptr;
  for (const TypePair& p : kTypes)
    if (p.logical == d.iFldType && p.subtype == sub) pair = &p;
  if (!pair) throw EngineError(ErrorCode::kInvalidFieldType, "", f.name);
  f.type = pair->type;
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes: f.size = d.iUnits1; break;
    // For BCD the size travels in iUnits2, where alpha and bytes fields use iUnits1; DescFromField
    // keeps to the same rule.
    case FieldType::kBcd: f.size = d.iUnits2; break;
    // A blob's size counts the characters kept in the record plus 10. With iUnits1 at 0 a memo
    // gets 1 + 10 = 11 and a binary field 0 + 10 = 10. Types that are not blobs keep the default
    // size.
    default:
      // A memo keeps at least one character in the record; asked for 0 the engine
      // gives 1.
      if (format::IsBlob(f.type))
        f.size = std::max<int>(d.iUnits1, f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo) + 10;
      break;
  }
  return f;
}

// The reverse of FieldFromDesc. The caller supplies the field's number and its byte offset in the
// record, and adds the returned iLen to get the offset of the next field.
FLDDesc DescFromField(const FieldDesc& f, int number, int offset) {
  FLDDesc d{};
  d.iFldNum = static_cast<uint16_t>(number);
  CopyName(d.szName, f.name);
  for (const TypePair& p : kTypes)
    if (p.type == f.type) {
      d.iFldType = p.logical;
      d.iSubType = p.subtype;
    }
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes: d.iUnits1 = static_cast<int16_t>(f.size); break;
    case FieldType::kBcd:
      d.iUnits1 = 32;
      d.iUnits2 = static_cast<int16_t>(f.size);
      break;
    default:
      // Takes off the 10 that FieldFromDesc added: a size of 11 is reported as 1 unit.
      if (format::IsBlob(f.type)) d.iUnits1 = static_cast<int16_t>(f.size - 10);
      break;
  }
  d.iOffset = static_cast<uint16_t>(offset);
  d.iLen = static_cast<uint16_t>(format::RecordBytes(f.type, f.size));
  d.efldrRights = f.type == FieldType::kAutoinc ? fldrREADONLY : fldrREADWRITE;
  return d;
}

// --- validity-check values in their binary form ----------------------------------

// The area holds little-endian integers and doubles on every host: byte by byte here.
template <class T>
using SameSizeUnsigned = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

template <class T>
T ReadLe(const uint8_t* p) {
  SameSizeUnsigned<T> u = 0;
  // The byte is widened before the shift because an int cannot be shifted by the 32 to 56 bits an
  // eight-byte value needs. The bytes 2C 01 give 0x2C + 0x100 = 300.
  for (size_t i = 0; i < sizeof u; ++i) u |= SameSizeUnsigned<T>(p[i]) << (8 * i);
  // Reinterprets the collected bits, which is what makes one function serve for doubles as well as
  // integers.
  return std::bit_cast<T>(u);
}
template <class T>
void WriteLe(uint8_t* p, T v) {
  auto u = std::bit_cast<SameSizeUnsigned<T>>(v);
  for (size_t i = 0; i < sizeof u; ++i) p[i] = uint8_t(u >> (8 * i));
}

// A check value of the field's type from its 256-byte area.
Value DecodeCheckValue(const FieldDesc& f, const uint8_t* area, const std::string& table) {
  // Builds the error without throwing it; the cases below throw the result.
  auto bad = [&] {
    return EngineError(ErrorCode::kInvalidParam, table, f.name).WithDetail(dbi_messages::CheckValue(f.name));
  };
  switch (f.type) {
    case FieldType::kShort: {
      // Two bytes from Paradox itself, or a 32-bit integer whose low half is the Short.
      int32_t wide = ReadLe<int32_t>(area);
      // With a zero upper half the low two bytes are read as signed: FE FF 00 00 gives -2.
      // Otherwise all four bytes count: FE FF FF FF is -2 as well, while 00 00 01 00 is 65536 and
      // is refused as too large for a Short.
      if (area[2] == 0 && area[3] == 0) return Value(static_cast<int32_t>(ReadLe<int16_t>(area)));
      if (wide < -32767 || wide > 32767) throw bad();
      return Value(wide);
    }
    case FieldType::kLong:
    case FieldType::kAutoinc: return Value(ReadLe<int32_t>(area));
    case FieldType::kMoney:
    case FieldType::kNumber: return Value(ReadLe<double>(area));
    case FieldType::kAlpha: {
      std::string text(reinterpret_cast<const char*>(area), strnlen(reinterpret_cast<const char*>(area), DBIMAXVCHKLEN + 1));
      // Text longer than the field is refused, not cut, as a shortened bound or default would be a
      // different value.
      if (text.size() > static_cast<size_t>(f.size)) throw bad();
      return Value(std::move(text));
    }
    case FieldType::kDate: return Value(Date{ReadLe<int32_t>(area)});
    case FieldType::kTime: return Value(Time{ReadLe<int32_t>(area)});
    case FieldType::kTimestamp: return Value(Timestamp{ReadLe<double>(area)});
    case FieldType::kLogical: return Value(area[0] != 0);
    // Memo, other blob, BCD and bytes fields cannot carry a minimum, maximum or default in this
    // form.
    default: throw bad();
  }
}

// The counterpart of DecodeCheckValue. It writes only the bytes of the value, so the area must be
// zeroed beforehand; a value of a kind not listed here leaves it untouched. A Short held as a
// 32-bit integer goes out as four bytes, so -2 becomes FE FF FF FF, which DecodeCheckValue reads
// back as -2.
void EncodeCheckValue(const Value& v, uint8_t* area) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int32_t>) WriteLe(area, x);
        else if constexpr (std::is_same_v<T, double>) WriteLe(area, x);
        else if constexpr (std::is_same_v<T, bool>) area[0] = x ? 1 : 0;
        else if constexpr (std::is_same_v<T, std::string>)
          std::memcpy(area, x.data(), std::min<size_t>(x.size(), DBIMAXVCHKLEN));
        else if constexpr (std::is_same_v<T, Date>) WriteLe(area, x.day);
        else if constexpr (std::is_same_v<T, Time>) WriteLe(area, x.ms);
        else if constexpr (std::is_same_v<T, Timestamp>) WriteLe(area, x.ms);
      },
      v.variant());
}

ValidityCheck CheckFromDesc(const TableDesc& desc, const VCHKDesc& v) {
  // Field numbers count from 1. The range is checked first because the number indexes desc.fields
  // on the next line, so the descriptor must already have its fields.
  Require(v.iFldNum >= 1 && v.iFldNum <= desc.fields.size(), ErrorCode::kInvalidFieldDesc);
  const FieldDesc& f = desc.fields[v.iFldNum - 1u];
  ValidityCheck c;
  c.field = v.iFldNum;
  c.required = v.bRequired != 0;
  // "Today" / "now" bounds and defaults have no stored value form here.
  for (BOOL flag : {v.bHasMinVal, v.bHasMaxVal, v.bHasDefVal})
    if (flag == TODAYVAL) throw EngineError(ErrorCode::kNotSupported, desc.name, f.name);
  if (v.bHasMinVal) c.min = DecodeCheckValue(f, v.aMinVal, desc.name);
  if (v.bHasMaxVal) c.max = DecodeCheckValue(f, v.aMaxVal, desc.name);
  if (v.bHasDefVal) c.defaultValue = DecodeCheckValue(f, v.aDefVal, desc.name);
  c.picture = NameOf(v.szPict);
  c.lookupTable = NameOf(v.szLkupTblName);
  c.lookupOptions = static_cast<uint8_t>(v.elkupType);
  return c;
}

// The optional parameters of a descriptor as name -> value text.
std::vector<std::pair<std::string, std::string>> OptParams(const CRTblDesc& d) {
  std::vector<std::pair<std::string, std::string>> out;
  if (d.iOptParams == 0) return out;
  // The two pointers are required only when parameters are announced; a count of 0 has returned by
  // now.
  Require(d.pfldOptParams != nullptr && d.pOptData != nullptr);
  const char* data = static_cast<const char*>(d.pOptData);
  for (int i = 0; i < d.iOptParams; ++i) {
    const FLDDesc& p = d.pfldOptParams[i];
    std::string name = NameOf(p.szName);
    // Upper-cased here so that callers can compare with a constant such as "LEVEL" however the
    // name was typed.
    for (char& c : name) c = format::UpperAsciiChar(c);
    // Each parameter's text sits in the shared data block at iOffset and ends at a zero byte or
    // after iLen bytes, whichever comes first.
    out.emplace_back(name, std::string(data + p.iOffset, strnlen(data + p.iOffset, p.iLen)));
  }
  return out;
}

int LevelOption(const std::string& value) {
  // Up to three digits and nothing else, so signs, spaces and empty text are refused and std::stoi
  // cannot overflow. "007" passes and gives 7; whether the table format knows that level is not
  // decided here.
  bool digits = !value.empty() && value.size() <= 3 &&
                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits)
    throw EngineError(ErrorCode::kInvalidOptParam).WithDetail(dbi_messages::OptionValue("LEVEL", value));
  return std::stoi(value);
}

void RequireAdds(const CROpType* ops, int count) {
  // Without an operation array, all entries count as additions.
  if (ops == nullptr) return;
  for (int i = 0; i < count; ++i)
    if (ops[i] != crADD) throw EngineError(ErrorCode::kNotSupported).WithDetail(dbi_messages::OnlyCrAdd());
}

// Joins field names with semicolons, the form in which DbiSwitchToIndexOnFields receives its list.
// Fields {1, 3} of a table with Name, City and Zip give "Name;Zip".
std::string FieldList(const TableDesc& desc, const std::vector<int>& fields) {
  std::string out;
  for (int f : fields) {
    if (!out.empty()) out += ";";
    out += desc.fields[static_cast<size_t>(f - 1)].name;
  }
  return out;
}

// The indexes of a table in cursor numbering: the primary index first (keyed
// tables), then the secondary indexes.
std::vector<IDXDesc> IndexDescs(const TableDesc& desc) {
  std::vector<IDXDesc> out;
  if (desc.keyFields > 0) {
    IDXDesc d{};
    d.iIndexId = 0;
    d.bPrimary = d.bUnique = d.bMaintained = 1;
    d.iFldsInKey = static_cast<uint16_t>(desc.keyFields);
    // The primary key always covers the leading fields, so its field numbers are simply 1 to
    // keyFields. Its szName stays empty; bPrimary is what identifies it.
    for (int i = 0; i < desc.keyFields; ++i) d.aiKeyFld[i] = static_cast<uint16_t>(i + 1);
    out.push_back(d);
  }
  // A plain index on one field takes that field's number as its id, the others are numbered from
  // 256 in table order. A plain index on field 3 followed by two composite ones gives 3, 256, 257.
  uint16_t named = 256;
  for (const IndexDesc& i : desc.indexes) {
    IDXDesc d{};
    CopyName(d.szName, i.name);
    bool fieldNamed = i.fields.size() == 1 && !i.caseInsensitive && !i.unique && !i.descending;
    d.iIndexId = fieldNamed ? static_cast<uint16_t>(i.fields[0]) : named++;
    d.bUnique = i.unique;
    d.bDescending = i.descending;
    d.bMaintained = i.maintained;
    d.bCaseInsensitive = i.caseInsensitive;
    d.iFldsInKey = static_cast<uint16_t>(std::min<size_t>(i.fields.size(), DBIMAXFLDSINKEY));
    for (size_t k = 0; k < d.iFldsInKey; ++k) {
      d.aiKeyFld[k] = static_cast<uint16_t>(i.fields[k]);
      d.abDescending[k] = i.descending;
    }
    out.push_back(d);
  }
  return out;
}

// Returns the name as the table spells it, because DbiGetIndexDesc later looks for it by exact
// comparison. An empty name is valid for any table and means primary or entry order.
std::string CanonicalIndex(const TableDesc& desc, const std::string& name) {
  if (name.empty()) return "";
  for (const IndexDesc& i : desc.indexes)
    if (SameName(i.name, name)) return i.name;
  throw EngineError(ErrorCode::kNoSuchIndex, desc.name).WithDetail(messages::IndexContext(name));
}

// Comes before any use of the table in the changing calls: an answer cursor has none, and this is
// where it is turned away.
void RequireWritable(const DbiCursor& c) {
  if (c.answer || c.mode == dbiREADONLY)
    throw EngineError(ErrorCode::kNotSupported).WithDetail(dbi_messages::ReadOnlyCursor());
}

}  // namespace

// --- errors ---------------------------------------------------------------------

std::string DbiLastErrorMessage() { return tLastMessage; }

// Does not go through Call(), so asking for a text leaves the recorded error as it was and can be
// repeated.
DBIResult DbiGetErrorString(DBIResult rslt, char* buffer) {
  if (buffer == nullptr) return DBIERR_INVALIDPARAM;
  // The detailed message is given only if rslt is the code of this thread's last call; any other
  // code gets the general text for it.
  std::string text = rslt == tLastCode ? tLastMessage : std::string(ErrorMessage(static_cast<ErrorCode>(rslt)));
  // Longer messages are cut. With the closing zero the caller's buffer must have room for
  // DBIMAXMSGLEN + 1 bytes.
  size_t n = std::min<size_t>(text.size(), DBIMAXMSGLEN);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return DBIERR_NONE;
}

// --- databases --------------------------------------------------------------------

DBIResult DbiOpenDatabase(const char* name, const char* type, DBIOpenMode mode, DBIShareMode share,
                          const char*, uint16_t, FLDDesc*, void*, hDBIDb* db) {
  return Call([&] {
    Require(db != nullptr);
    std::string t = type ? type : "";
    Require(t.empty() || SameName(t, "STANDARD"));
    auto d = std::make_shared<DbiDatabase>();
    // A null name opens the process's working directory. A directory that does not exist fails
    // here, before a handle is made.
    d->defaultDir = AbsoluteDir(name ? name : "");
    d->currentDir = d->defaultDir;
    d->exclusive = share == dbiOPENEXCL;
    d->readOnly = mode == dbiREADONLY;
    *db = Publish(std::move(d));
  });
}

DBIResult DbiCloseDatabase(hDBIDb& db) {
  return Call([&] {
    // Called for its check alone: a bad handle must fail before any transaction is touched.
    Get<DbiDatabase>(db);
    // Its open transactions are undone, the innermost first.
    std::vector<std::shared_ptr<DbiXact>> open;
    {
      std::lock_guard lock(gHandlesMutex);
      // Transactions are only collected under the lock and undone after it is released, since a
      // rollback does journal work. erase() returns the next entry, so the iterator is advanced by
      // hand only where nothing was removed.
      for (auto it = Handles().begin(); it != Handles().end();) {
        auto x = std::dynamic_pointer_cast<DbiXact>(it->second);
        if (x && x->db == db) {
          open.push_back(std::move(x));
          it = Handles().erase(it);
        } else {
          ++it;
        }
      }
    }
    // A higher level was begun later, so sorting downwards ends inner transactions before the ones
    // around them.
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->level > b->level; });
    for (auto& x : open) x->Abort();
    Unpublish(db);
    // db refers to the caller's own variable, which is cleared only when the close has succeeded.
    db = nullptr;
  });
}

DBIResult DbiSetDirectory(hDBIDb db, const char* dir) {
  return Call([&] {
    auto d = Get<DbiDatabase>(db);
    // Affects what is opened from now on. Cursors keep their tables, a transaction keeps the
    // directory it began in, and Sql() notices the change at its next use.
    d->currentDir = dir == nullptr ? d->defaultDir : AbsoluteDir(dir);
  });
}

DBIResult DbiGetDirectory(hDBIDb db, bool defaultDir, char* buffer) {
  return Call([&] {
    auto d = Get<DbiDatabase>(db);
    Require(buffer != nullptr);
    const std::string& dir = defaultDir ? d->defaultDir : d->currentDir;
    // A path that does not fit is refused instead of cut, since a shortened path would name
    // another directory. The buffer needs DBIMAXPATHLEN + 1 bytes, as the copy includes the
    // closing zero.
    Require(dir.size() <= DBIMAXPATHLEN);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  });
}

// --- tables by name ---------------------------------------------------------------

DBIResult DbiCreateTable(hDBIDb db, bool overwrite, CRTblDesc& d) {
  // The descriptor is built in a fixed order: fields first, then indexes, then checks, because the
  // later parts refer to fields by number and are validated against desc.fields. The table is
  // created once all of it has been accepted.
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    if (!ParadoxType(d.szTblType)) throw EngineError(ErrorCode::kNotSupported, NameOf(d.szTblName));
    sql::TableLocation loc = sql::Locate(database->currentDir, sql::TableRef{NameOf(d.szTblName)});
    TableDesc desc;
    desc.name = loc.name;
    Require(d.iFldCount == 0 || d.pfldDesc != nullptr);
    for (int i = 0; i < d.iFldCount; ++i) desc.fields.push_back(FieldFromDesc(d.pfldDesc[i]));
    Require(d.iIdxCount == 0 || d.pidxDesc != nullptr);
    for (int i = 0; i < d.iIdxCount; ++i) {
      const IDXDesc& x = d.pidxDesc[i];
      Require(x.iFldsInKey >= 1 && x.iFldsInKey <= DBIMAXFLDSINKEY, ErrorCode::kInvalidIndexDesc);
      std::vector<int> fields;
      for (int k = 0; k < x.iFldsInKey; ++k) {
        int f = x.aiKeyFld[k];
        Require(f >= 1 && f <= static_cast<int>(desc.fields.size()), ErrorCode::kInvalidIndexDesc);
        fields.push_back(f);
      }
      // The primary index is not added to desc.indexes; it only sets keyFields. Its fields must be
      // 1, 2, 3... in that order, so {1, 2} is accepted while {2, 1} and {1, 3} are refused.
      if (x.bPrimary) {
        for (int k = 0; k < x.iFldsInKey; ++k)
          if (fields[static_cast<size_t>(k)] != k + 1)
            throw EngineError(ErrorCode::kInvalidIndexDesc, desc.name).WithDetail(dbi_messages::KeyNotLeading());
        desc.keyFields = x.iFldsInKey;
        continue;
      }
      IndexDesc idx;
      idx.name = NameOf(x.szName);
      if (idx.name.empty()) throw EngineError(ErrorCode::kIndexNameRequired, desc.name);
      idx.fields = fields;
      idx.caseInsensitive = x.bCaseInsensitive;
      idx.descending = x.bDescending;
      idx.unique = x.bUnique;
      // Set whatever the descriptor's bMaintained says.
      idx.maintained = true;
      // A single-field, case-sensitive, plain index carries its field's name.
      bool plain = fields.size() == 1 && !idx.caseInsensitive && !idx.unique && !idx.descending;
      // IndexDescs uses the same test to give such an index its field's number as id, so the two
      // conditions have to stay alike.
      if (plain && idx.name != desc.fields[static_cast<size_t>(fields[0] - 1)].name)
        throw EngineError(ErrorCode::kInvalidIndexName, desc.name).WithDetail(messages::IndexContext(idx.name));
      desc.indexes.push_back(std::move(idx));
    }
    Require(d.iValChkCount == 0 || d.pvchkDesc != nullptr);
    for (int i = 0; i < d.iValChkCount; ++i) desc.checks.push_back(CheckFromDesc(desc, d.pvchkDesc[i]));
    for (const auto& [name, value] : OptParams(d)) {
      // LEVEL is the one option understood; another name is an error, so a caller learns that it
      // had no effect.
      if (name != "LEVEL")
        throw EngineError(ErrorCode::kInvalidOptParam).WithDetail(dbi_messages::OptionValue(name, value));
      desc.level = LevelOption(value);
    }
    Database dir(loc.dir);
    sql::CreateWithChecks(dir, desc, overwrite);
  });
}

DBIResult DbiDeleteTable(hDBIDb db, const char* tableName, const char* tableType) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    Require(tableName != nullptr);
    if (!ParadoxType(tableType)) throw EngineError(ErrorCode::kNotSupported, tableName);
    sql::TableLocation loc = sql::Locate(database->currentDir, sql::TableRef{tableName});
    Database dir(loc.dir);
    // Checked first so that a missing table is reported as kNoSuchTable under its resolved name.
    if (!dir.TableExists(loc.name)) throw EngineError(ErrorCode::kNoSuchTable, loc.name);
    dir.DeleteTable(loc.name);
  });
}

DBIResult DbiDoRestructure(hDBIDb db, uint16_t descCount, CRTblDesc* desc, const char* saveAs,
                           const char* keyViolName, const char* problemsName, bool analyseOnly) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    Require(descCount == 1 && desc != nullptr);
    auto given = [](const char* s) { return s != nullptr && *s != '\0'; };
    // Requests that cannot be carried out are refused, not ignored: otherwise a caller who asked
    // only for an analysis would get a changed table.
    if (given(saveAs) || given(keyViolName) || given(problemsName) || analyseOnly)
      throw EngineError(ErrorCode::kNotSupported);
    const CRTblDesc& d = *desc;
    std::string tableName = NameOf(d.szTblName);
    if (!ParadoxType(d.szTblType)) throw EngineError(ErrorCode::kNotSupported, tableName);
    if (d.iFldCount != 0 || d.iIdxCount != 0 || d.iSecRecCount != 0)
      throw EngineError(ErrorCode::kNotSupported, tableName);
    // Each comparison counts as 0 or 1, so the sum is the number of kinds of change asked for. A
    // LEVEL option together with a link gives 2 and is refused; several links count as one kind.
    int groups = (d.iOptParams > 0) + (d.iValChkCount > 0) + (d.iRintCount > 0);
    if (groups > 1) throw EngineError(ErrorCode::kNotSupported, tableName).WithDetail(dbi_messages::OneGroup());
    sql::TableLocation loc = sql::Locate(database->currentDir, sql::TableRef{tableName});
    Database dir(loc.dir);
    if (d.iValChkCount > 0) {
      // Checks alone touch only the .DB header and the .VAL.
      dir.AddChecks(loc.name, [&](const TableDesc& table) {
        // The callback gets the table's descriptor, against which CheckFromDesc validates field
        // numbers and types. A throw from here reaches Call() as any other error.
        Require(d.pvchkDesc != nullptr);
        RequireAdds(d.pecrValChkOp, d.iValChkCount);
        std::vector<ValidityCheck> checks;
        for (int i = 0; i < d.iValChkCount; ++i) checks.push_back(CheckFromDesc(table, d.pvchkDesc[i]));
        return checks;
      });
      return;
    }
    // The change is planned from the descriptor the restructure reads: one open.
    dir.Restructure(loc.name, [&](const TableDesc& table) {
      RestructureOp op;
      for (const auto& [name, value] : OptParams(d)) {
        if (name != "LEVEL")
          throw EngineError(ErrorCode::kInvalidOptParam, table.name).WithDetail(dbi_messages::OptionValue(name, value));
        op.level = LevelOption(value);
      }
      if (d.iRintCount > 0) {
        Require(d.printDesc != nullptr);
        RequireAdds(d.pecrRintOp, d.iRintCount);
        for (int i = 0; i < d.iRintCount; ++i) {
          const RINTDesc& r = d.printDesc[i];
          // Links are added from the dependent side only: the table being restructured is the
          // detail and szTblName names its master.
          if (r.eType != rintDEPENDENT) throw EngineError(ErrorCode::kNotSupported, table.name);
          Require(r.iFldCount >= 1 && r.iFldCount <= DBIMAXFLDSINKEY);
          Link link;
          link.name = NameOf(r.szRintName);
          link.role = LinkRole::kDetail;
          // The master's name is resolved from the directory of the table itself, which can differ
          // from the database's current directory.
          sql::TableLocation master = sql::Locate(loc.dir, sql::TableRef{NameOf(r.szTblName)});
          Database masterDir(master.dir);
          std::string file = masterDir.ResolveFile(master.name + ".DB");
          // Prefers the file name as it was resolved in the master's directory and falls back to
          // the name built from the descriptor.
          link.otherTable = file.empty() ? master.name + ".DB" : file;
          const size_t masterFields = masterDir.Describe(master.name).fields.size();
          for (int k = 0; k < r.iFldCount; ++k) {
            // Both sides of each field pair are checked, this table's number against its own
            // fields and the other against the master's, before the link is recorded.
            Require(r.aiThisTabFld[k] >= 1 && r.aiThisTabFld[k] <= table.fields.size(), ErrorCode::kInvalidFieldDesc);
            Require(r.aiOthTabFld[k] >= 1 && r.aiOthTabFld[k] <= masterFields, ErrorCode::kInvalidFieldDesc);
            link.fields.push_back(r.aiThisTabFld[k]);
            link.otherFields.push_back(r.aiOthTabFld[k]);
          }
          // Any operation other than cascade is stored as restrict, for updates here and for
          // deletes below.
          link.update = r.eModOp == rintCASCADE ? RiRule::kCascade : RiRule::kRestrict;
          link.del = r.eDelOp == rintCASCADE ? RiRule::kCascade : RiRule::kRestrict;
          op.addLinks.push_back(std::move(link));
        }
      }
      return op;
    });
  });
}

// --- transactions -----------------------------------------------------------------

namespace {

// Whether this thread has a transaction open on directory `dir`.
bool InTransaction(const std::string& dir) {
  // Goes through all published handles. Only this thread's transactions count, and the directory
  // is the one each had when it began, even if DbiSetDirectory has been called since.
  std::lock_guard lock(gHandlesMutex);
  for (const auto& [handle, object] : Handles()) {
    auto* x = dynamic_cast<const DbiXact*>(object.get());
    if (x && x->open && x->thread == std::this_thread::get_id() && x->dir == dir) return true;
  }
  return false;
}

}  // namespace

DBIResult DbiBeginTran(hDBIDb db, eXILType eXIL, hDBIXact* xact) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    Require(xact != nullptr);
    // The other isolation levels are refused, so a caller does not believe it has a stricter one
    // than it gets.
    if (eXIL != xilDIRTYREAD) throw EngineError(ErrorCode::kNotSupported).WithDetail(dbi_messages::DirtyReadOnly());
    auto x = std::make_shared<DbiXact>();
    x->db = database.get();
    x->thread = std::this_thread::get_id();
    // Copied, so a later DbiSetDirectory does not change which directory the transaction belongs
    // to.
    x->dir = database->currentDir;
    x->journal = Journal::For(nullptr, x->dir);
    x->ticket = x->journal->BeginOwned();
    // Read after BeginOwned(), so the level includes the transaction just begun; DbiEndTran relies
    // on that when it compares depths.
    x->level = x->journal->Depth();
    *xact = Publish(std::move(x));
  });
}

DBIResult DbiEndTran(hDBIDb db, hDBIXact xact, eXEnd end) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    auto x = Get<DbiXact>(xact);
    Require(x->db == database.get() && end <= xendABORT);
    // A transaction can be ended only by the thread that began it. The refusal comes before
    // anything is changed, so the owner can still end it.
    if (x->thread != std::this_thread::get_id())
      throw EngineError(ErrorCode::kInvalidParam).WithDetail(dbi_messages::TransactionOrder());
    // The journal may have given up the level after a failure although the handle still says open,
    // hence both tests.
    const bool live = x->open && x->journal->Owns(x->ticket);
    // An inner transaction has to be ended first. The handle stays valid, so the caller can do
    // that and then try again.
    if (live && x->journal->Depth() > x->level)
      throw EngineError(ErrorCode::kInvalidParam).WithDetail(dbi_messages::TransactionOrder());
    // Ended either way from here on; a failing commit has undone the transaction.
    x->open = false;
    // The handle goes before the journal is asked to finish, so a commit that throws does not
    // leave one behind. The local x keeps the object alive for the lines below.
    Unpublish(xact);
    if (!live) {
      x->journal->EndOwned(x->ticket, false);  // undone by a failure: this thread may change again
      throw EngineError(ErrorCode::kInvalidHandle);
    }
    // The flag asks the journal to keep the changes; xendABORT is the one value that undoes them.
    x->journal->EndOwned(x->ticket, end != xendABORT);
  });
}

// --- cursors ----------------------------------------------------------------------

DBIResult DbiOpenTable(hDBIDb db, const char* tableName, const char* tableType, const char* indexName,
                       DBIOpenMode mode, DBIShareMode share, hDBICur* cursor) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    Require(tableName != nullptr && cursor != nullptr);
    if (!ParadoxType(tableType)) throw EngineError(ErrorCode::kNotSupported, tableName);
    sql::TableLocation loc = sql::Locate(database->currentDir, sql::TableRef{tableName});
    auto c = std::make_shared<DbiCursor>();
    c->db = database;
    // The cursor stores the mode and share that really apply, since RequireWritable and
    // DbiGetCursorProps read them from here.
    c->mode = database->readOnly ? dbiREADONLY : mode;
    c->share = database->exclusive ? dbiOPENEXCL : share;
    OpenOptions options;
    options.readOnly = c->mode == dbiREADONLY;
    c->table = Database(loc.dir).OpenTable(
        loc.name, c->share == dbiOPENEXCL ? ShareMode::kExclusive : ShareMode::kShared, options);
    // Needs the descriptor, so it follows the opening of the table. An unknown index name throws,
    // and the unpublished cursor goes away together with its table.
    c->indexName = CanonicalIndex(c->Desc(), indexName ? indexName : "");
    *cursor = Publish(std::move(c));
  });
}

DBIResult DbiCloseCursor(hDBICur& cursor) {
  return Call([&] {
    Unpublish(cursor);
    cursor = nullptr;
  });
}

DBIResult DbiGetCursorProps(hDBICur cursor, CURProps& props) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    props = CURProps{};
    if (c->answer) {
      // Reading the whole answer only to count it would defeat reading it on demand.
      props.iRecordCount = c->pending ? -1 : static_cast<int32_t>(c->rows.size());
      CopyName(props.szTableType, "PARADOX");
      props.iFields = static_cast<uint16_t>(c->columns.size());
      props.eOpenMode = dbiREADONLY;
      props.bUniDirectional = 0;
      return;
    }
    props.iRecordCount = static_cast<int32_t>(c->Count());
    const TableDesc& d = c->Desc();
    CopyName(props.szName, c->table->FileName());
    props.iFNameSize = DBIMAXTBLNAMELEN + 1;
    CopyName(props.szTableType, "PARADOX");
    props.iFields = static_cast<uint16_t>(d.fields.size());
    // Sizes are sums of the stored field widths. Fields of 4, 10 and 8 bytes with keyFields 2 give
    // a record size of 22 and a key size of 14.
    int size = 0, key = 0;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      int bytes = format::RecordBytes(d.fields[i].type, d.fields[i].size);
      size += bytes;
      if (static_cast<int>(i) < d.keyFields) key += bytes;
    }
    props.iRecSize = props.iRecBufSize = static_cast<uint16_t>(size);
    props.iKeySize = static_cast<uint16_t>(key);
    // Counts the primary index of a keyed table as well, in line with the numbering
    // DbiGetIndexDesc accepts.
    props.iIndexes = static_cast<uint16_t>(IndexDescs(d).size());
    props.iValChecks = static_cast<uint16_t>(d.checks.size());
    props.iRefIntChecks = static_cast<uint16_t>(d.links.size());
    props.eOpenMode = c->mode;
    props.eShareMode = c->share;
    props.bIndexed = d.keyFields > 0;
    props.iSeqNums = 1;
    props.bProtected = d.encrypted;
    props.iTblLevel = static_cast<uint16_t>(d.level);
    CopyName(props.szLangDriver, d.sortOrder);
    props.iCodePage = static_cast<uint16_t>(d.codePage);
    // Reported in kilobytes: a block of 4096 bytes becomes 4.
    props.iBlockSize = static_cast<uint16_t>(d.blockSize / 1024);
  });
}

DBIResult DbiGetObjFromObj(hDBIObj obj, DBIOBJType type, hDBIObj& out) {
  return Call([&] {
    auto object = Get<DbiObject>(obj);
    if (auto c = std::dynamic_pointer_cast<DbiCursor>(object)) {
      if (type == objDATABASE) {
        // The database outlives a DbiCloseDatabase while its cursors are open; once
        // closed it is no longer handed out.
        out = Get<DbiDatabase>(c->db.get()).get();
        return;
      }
      if (type == objCURSOR) {
        out = c.get();
        return;
      }
    } else if (type == objDATABASE) {
      out = object.get();
      return;
    }
    throw EngineError(ErrorCode::kNotSupported);
  });
}

DBIResult DbiGetObjFromObj(hDBICur cursor, DBIOBJType type, hDBIDb& out) {
  hDBIObj obj = nullptr;
  DBIResult rc = DbiGetObjFromObj(static_cast<hDBIObj>(cursor), type, obj);
  // The inner call has already recorded its error; returning directly keeps that message.
  if (rc != DBIERR_NONE) return rc;
  // Looks the object up once more as a database. If the type asked for was objCURSOR, obj is a
  // cursor and this fails with kInvalidHandle instead of returning a pointer of the wrong type.
  return Call([&] { out = Get<DbiDatabase>(obj).get(); });
}

DBIResult DbiGetFieldDescs(hDBICur cursor, std::vector<FLDDesc>& fields) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    fields.clear();
    // Running byte position in the record: fields of 10 and 4 bytes get offsets 0 and 10, and a
    // third one starts at 14.
    int offset = 0;
    if (c->answer) {
      for (size_t i = 0; i < c->columns.size(); ++i) {
        fields.push_back(DescFromField(c->columns[i].field, static_cast<int>(i + 1), offset));
        offset += fields.back().iLen;
      }
      return;
    }
    const TableDesc& d = c->Desc();
    for (size_t i = 0; i < d.fields.size(); ++i) {
      FLDDesc f = DescFromField(d.fields[i], static_cast<int>(i + 1), offset);
      offset += f.iLen;
      for (const ValidityCheck& v : d.checks)
        if (v.field == static_cast<int>(i + 1)) f.efldvVchk = fldvHASCHECKS;
      fields.push_back(f);
    }
  });
}

DBIResult DbiGetIndexDescs(hDBICur cursor, std::vector<IDXDesc>& indexes) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    // An answer has no indexes, which is an empty list here and not an error, unlike in
    // DbiGetIndexDesc.
    indexes = c->answer ? std::vector<IDXDesc>{} : IndexDescs(c->Desc());
  });
}

DBIResult DbiGetIndexDesc(hDBICur cursor, uint16_t index, IDXDesc& desc) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    if (c->answer) throw EngineError(ErrorCode::kNoSuchIndex);
    const TableDesc& d = c->Desc();
    std::vector<IDXDesc> all = IndexDescs(d);
    if (index == 0) {
      // The index that orders the cursor.
      if (c->indexName.empty()) {
        if (d.keyFields == 0) throw EngineError(ErrorCode::kNoSuchIndex, d.name);
        // IndexDescs puts the primary index first whenever the table is keyed, which the line
        // above has made sure of.
        desc = all[0];
        return;
      }
      for (const IDXDesc& x : all)
        if (!x.bPrimary && NameOf(x.szName) == c->indexName) {
          desc = x;
          return;
        }
      throw EngineError(ErrorCode::kNoSuchIndex, d.name);
    }
    // Positions count from 1: with three indexes, 3 is the last entry and 4 is refused. The value
    // 0 was handled above.
    if (index > all.size()) throw EngineError(ErrorCode::kNoSuchIndex, d.name);
    desc = all[index - 1u];
  });
}

DBIResult DbiGetVchkDesc(hDBICur cursor, uint16_t seqNo, VCHKDesc& desc) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    if (c->answer) throw EngineError(ErrorCode::kInvalidParam);
    const TableDesc& d = c->Desc();
    Require(seqNo >= 1 && seqNo <= d.checks.size());
    const ValidityCheck& v = d.checks[seqNo - 1u];
    // Zeroes the whole descriptor, which EncodeCheckValue depends on as it writes only the bytes
    // of each value.
    desc = VCHKDesc{};
    desc.iFldNum = static_cast<uint16_t>(v.field);
    desc.bRequired = v.required;
    // A flag is set only for a value that is there, so a caller can tell a missing bound from one
    // whose bytes are all zero.
    desc.bHasMinVal = !v.min.IsBlank();
    desc.bHasMaxVal = !v.max.IsBlank();
    desc.bHasDefVal = !v.defaultValue.IsBlank();
    EncodeCheckValue(v.min, desc.aMinVal);
    EncodeCheckValue(v.max, desc.aMaxVal);
    EncodeCheckValue(v.defaultValue, desc.aDefVal);
    CopyName(desc.szPict, v.picture);
    CopyName(desc.szLkupTblName, v.lookupTable);
    desc.elkupType = static_cast<LKUPType>(v.lookupOptions);
  });
}

DBIResult DbiSwitchToIndex(hDBICur cursor, const char* indexName) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    if (c->answer) throw EngineError(ErrorCode::kNoSuchIndex);
    // Throws on an unknown name before anything is changed, so a failed switch leaves the cursor's
    // order and position as they were.
    c->indexName = CanonicalIndex(c->Desc(), indexName ? indexName : "");
    c->Invalidate();
    // The cursor goes to the start of the new order; the record it stood on is not looked up
    // there.
    c->pos = 0;
    c->onRecord = false;
  });
}

DBIResult DbiSwitchToIndexOnFields(hDBICur cursor, const char* fieldNames) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    if (c->answer) throw EngineError(ErrorCode::kNoSuchIndex);
    const TableDesc& d = c->Desc();
    std::string wanted = fieldNames ? fieldNames : "";
    // Optional because an empty string is a valid result, meaning the primary order, and has to
    // differ from "nothing found".
    std::optional<std::string> found;
    if (wanted.empty()) found = "";
    std::vector<int> key;
    for (int i = 1; i <= d.keyFields; ++i) key.push_back(i);
    // The key is tried before the secondary indexes, so it wins if an index covers the same
    // fields. Among the indexes the first match is taken.
    if (!found && d.keyFields > 0 && SameName(FieldList(d, key), wanted)) found = "";
    for (const IndexDesc& x : d.indexes)
      if (!found && SameName(FieldList(d, x.fields), wanted)) found = x.name;
    if (!found) throw EngineError(ErrorCode::kNoSuchIndex, d.name).WithDetail(messages::IndexContext(wanted));
    c->indexName = *found;
    c->Invalidate();
    c->pos = 0;
    c->onRecord = false;
  });
}

// --- moving -----------------------------------------------------------------------

DBIResult DbiSetToBegin(hDBICur cursor) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    c->pos = 0;
    c->onRecord = false;
  });
}

DBIResult DbiSetToEnd(hDBICur cursor) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    // For an answer this reads all remaining rows, as the end is not known before.
    c->pos = c->Count();
    c->onRecord = false;
  });
}

namespace {
DBIResult Move(hDBICur cursor, int step, DbiRecord* record) {
  bool hitEnd = false;
  DBIResult rc = Call([&] {
    auto c = Get<DbiCursor>(cursor);
    // On record 4 the targets are 5 forwards and 3 backwards. Between records at pos 4, as after a
    // delete, they are 4 and 3, because pos already names the record the next move forward
    // reaches.
    int64_t target = step > 0 ? (c->onRecord ? c->pos + 1 : c->pos) : c->pos - 1;
    if (!c->Has(target)) {
      // The cursor comes to rest just outside the records, so turning round works: with five
      // records a move past the end leaves pos at 5, and the next move back reaches ordinal 4, the
      // last one.
      c->pos = target < 0 ? 0 : c->Count();
      c->onRecord = false;
      hitEnd = true;
      return;
    }
    // Read before pos is changed, so an error during the read leaves the cursor's position as it
    // was.
    c->current = c->ReadAt(target);
    c->pos = target;
    c->onRecord = true;
    // A null record moves the cursor without handing the data out.
    if (record) *record = c->current;
  });
  // Reported here and not by a throw inside the body: Call() sees the move as a success and clears
  // the last error, so the end has to be recorded afterwards.
  if (rc == DBIERR_NONE && hitEnd)
    return Fail(step > 0 ? DBIERR_EOF : DBIERR_BOF, step > 0 ? dbi_messages::AtEnd() : dbi_messages::AtBeginning());
  return rc;
}
}  // namespace

DBIResult DbiGetNextRecord(hDBICur cursor, DbiRecord* record) { return Move(cursor, 1, record); }
DBIResult DbiGetPriorRecord(hDBICur cursor, DbiRecord* record) { return Move(cursor, -1, record); }

DBIResult DbiGetRecord(hDBICur cursor, DbiRecord* record) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    // Between records there is nothing to return. What follows is the copy made when the cursor
    // reached the record, without a new read of the table.
    if (!c->onRecord) throw EngineError(ErrorCode::kInvalidParam);
    if (record) *record = c->current;
  });
}

DBIResult DbiGetRecordCount(hDBICur cursor, int32_t& count) {
  // Gives an exact count even for an answer, at the price of reading it to the end;
  // DbiGetCursorProps reports -1 in that case.
  return Call([&] { count = static_cast<int32_t>(Get<DbiCursor>(cursor)->Count()); });
}

// --- changing ---------------------------------------------------------------------

DBIResult DbiInitRecord(hDBICur cursor, DbiRecord& record) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    if (c->answer) {
      record.assign(c->columns.size(), Value::Blank());
      return;
    }
    const TableDesc& d = c->Desc();
    record.assign(d.fields.size(), Value::Blank());
    // Fills in default values on top of the blanks. The record is only prepared in memory;
    // DbiInsertRecord is what stores it.
    for (const ValidityCheck& v : d.checks)
      if (!v.defaultValue.IsBlank() && v.field >= 1 && v.field <= static_cast<int>(record.size()))
        record[static_cast<size_t>(v.field - 1)] = v.defaultValue;
  });
}

namespace {

// The key of `record` as the table stored it: a blank Autoinc key field holds what
// `autoinc` gives for its position (the number the table gave a new record, or the one
// a changed record kept).
Record StoredKey(const TableDesc& d, const DbiRecord& record, const std::function<Value(size_t)>& autoinc) {
  // Takes the leading keyFields values, or fewer if the record is shorter; OrdinalOfKey then finds
  // no match for it.
  Record key(record.begin(), record.begin() + std::min<size_t>(record.size(), size_t(d.keyFields)));
  for (size_t i = 0; i < key.size(); ++i)
    if (d.fields[i].type == FieldType::kAutoinc && key[i].IsBlank()) key[i] = autoinc(i);
  return key;
}

}  // namespace

DBIResult DbiInsertRecord(hDBICur cursor, const DbiRecord& record) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    RequireWritable(*c);
    const TableDesc& d = c->Desc();
    c->table->Insert(record);
    c->table->Flush();
    if (d.keyFields > 0) {
      // Where a new record lands depends on the cursor's order, so it is searched for by its key.
      // A key field of type Autoinc left blank is filled with the number the table has just given
      // out.
      c->pos = c->OrdinalOfKey(
          StoredKey(d, record, [&](size_t) { return Value(static_cast<int32_t>(c->table->AutoincValue())); }));
    } else {
      c->Invalidate();
      // Without a key the new record is taken to be the last one: with eight records after the
      // insert it has ordinal 7.
      c->pos = c->Count() - 1;
    }
    // OrdinalOfKey returns Count() if the record was not found; the cursor is then left between
    // records instead of reading past the end.
    if (c->pos >= 0 && c->pos < c->Count()) {
      c->current = c->ReadAt(c->pos);
      c->onRecord = true;
    } else {
      c->onRecord = false;
    }
  });
}

DBIResult DbiModifyRecord(hDBICur cursor, const DbiRecord& record) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    RequireWritable(*c);
    if (!c->onRecord) throw EngineError(ErrorCode::kInvalidParam);
    const TableDesc& d = c->Desc();
    if (d.keyFields > 0) {
      // Copied before the change, as it is needed twice: to find the record to modify, and to fill
      // a blank Autoinc key field when looking for the result.
      Record oldKey(c->current.begin(), c->current.begin() + d.keyFields);
      c->table->Modify(oldKey, record);
      c->table->Flush();
      // A changed key or index field can move the record to another ordinal, so its place is
      // looked up again.
      c->pos = c->OrdinalOfKey(StoredKey(d, record, [&](size_t i) { return oldKey[i]; }));
    } else {
      // Called for its effect on the scan, not for the record: it puts scan on pos, and ModifyAt
      // changes the record the scan stands on.
      c->ReadAt(c->pos);
      c->table->ModifyAt(*c->scan, record);
      c->table->Flush();
      c->Invalidate();
    }
    // If the record is no longer found, pos equals Count() and the cursor stands at the end
    // without a current record.
    if (c->pos < c->Count()) {
      c->current = c->ReadAt(c->pos);
    } else {
      c->onRecord = false;
    }
  });
}

DBIResult DbiDeleteRecord(hDBICur cursor) {
  return Call([&] {
    auto c = Get<DbiCursor>(cursor);
    RequireWritable(*c);
    if (!c->onRecord) throw EngineError(ErrorCode::kInvalidParam);
    const TableDesc& d = c->Desc();
    if (d.keyFields > 0) {
      c->table->Delete(Record(c->current.begin(), c->current.begin() + d.keyFields));
    } else {
      // As in DbiModifyRecord, this moves the scan to the record that DeleteAt then removes;
      // without a key, position is the only way to name it.
      c->ReadAt(c->pos);
      c->table->DeleteAt(*c->scan);
    }
    c->table->Flush();
    // pos is kept on purpose. After deleting ordinal 2 of five records, a move forward reads
    // ordinal 2, formerly 3, and a move back reads ordinal 1.
    c->Invalidate();
    c->onRecord = false;  // between the neighbours: the next record has this ordinal
  });
}

// --- queries ----------------------------------------------------------------------

DBIResult DbiQExecDirect(hDBIDb db, const char* sql, const std::vector<DbiParam>& params, hDBICur* answer,
                         int64_t* rowsAffected) {
  // A null pointer must not become a string_view. Failing inside Call() records code and message
  // as for any other bad argument.
  if (!sql) return Call([] { Require(false); });
  return DbiQExecDirect(db, std::string_view(sql), params, answer, rowsAffected);
}

DBIResult DbiQExecDirect(hDBIDb db, std::string_view sql, const std::vector<DbiParam>& params, hDBICur* answer,
                         int64_t* rowsAffected) {
  return Call([&] {
    auto database = Get<DbiDatabase>(db);
    // The SQL front end reads the directory as it is on disk, not as a transaction
    // of this thread has changed it.
    if (InTransaction(database->currentDir))
      throw EngineError(ErrorCode::kNotSupported).WithDetail(dbi_messages::SqlInTransaction());
    std::vector<sql::Param> bound;
    for (const DbiParam& p : params) bound.push_back({p.name, p.value});
    // A reference of its own, so the session outlives this call if the answer still needs it, even
    // when DbiSetDirectory makes the database replace it.
    std::shared_ptr<sql::Session> session = database->Sql();
    int64_t changed = 0;
    std::unique_ptr<sql::Rows> rows = session->Query(sql, bound, changed);
    if (rowsAffected) *rowsAffected = changed;
    // Cleared first, so a statement that yields no rows leaves a null handle and not whatever the
    // caller had in the variable.
    if (answer) *answer = nullptr;
    // If the caller does not ask for an answer, rows is simply released unread at the end of the
    // call.
    if (answer && rows) {
      auto c = std::make_shared<DbiCursor>();
      c->db = database;
      c->answer = true;
      c->mode = dbiREADONLY;
      // Copied while rows is still here; the move into pending below empties the local pointer.
      c->columns = rows->Columns();
      // The cursor holds the session for as long as rows may still be read through pending,
      // independently of the database's current session.
      c->session = std::move(session);
      c->pending = std::move(rows);
      *answer = Publish(std::move(c));
    }
  });
}

}  // namespace engine
