// The SQLite side of local SQL: one virtual table per Paradox table of the directory.
// Reads scan the table API (seeking the primary index when SQLite offers key
// constraints); writes go through it row by row inside one transaction of the
// directory's journal, so a statement that fails on any row leaves every table as it
// was, and one that succeeds is durable when it returns.
#include "engine/sql/session.h"

#include <sqlite3.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/errors.h"
#include "engine/format/sort_order.h"
#include "engine/journal.h"
#include "engine/sql/ddl.h"
#include "engine/sql/ddl_exec.h"
#include "engine/sql/direct_select.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/sql_messages.h"
#include "engine/sql/values.h"
#include "engine/sql/vtab.h"
#include "engine/table.h"

namespace engine::sql {
namespace {

using format::FieldType;

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::mutex gPasswordMutex;
PasswordSource& Passwords() {
  static PasswordSource source;
  return source;
}

// The password the source gives for `table`; "" when there is no source.
std::string PasswordFor(const std::string& table) {
  PasswordSource source;
  {
    std::lock_guard lock(gPasswordMutex);
    source = Passwords();
  }
  return source ? source(table) : std::string();
}

std::string QuoteIdentifier(std::string_view name) { return Quoted(name, '"'); }
std::string QuoteLiteral(std::string_view text) { return Quoted(text, '\''); }

bool HasDbExtension(std::string_view file) {
  if (file.size() < 4) return false;
  std::string_view ext = file.substr(file.size() - 3);
  return ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'b';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The declared type of a field's column: local SQL's own type names, chosen so that
// SQLite's type affinity does the right thing (text for Alpha, none for blobs).
std::string DeclType(const FieldDesc& f) {
  switch (f.type) {
    case FieldType::kAlpha: return "VARCHAR(" + std::to_string(f.size) + ")";
    case FieldType::kDate: return "DATE";
    case FieldType::kShort: return "SMALLINT";
    case FieldType::kLong: return "INTEGER";
    case FieldType::kMoney: return "MONEY";
    case FieldType::kNumber: return "FLOAT";
    case FieldType::kLogical: return "BOOLEAN";
    case FieldType::kMemo: return "BLOB(" + std::to_string(f.size - 10) + ",1)";
    case FieldType::kBinary: return "BLOB(" + std::to_string(f.size - 10) + ",2)";
    case FieldType::kFmtMemo: return "BLOB(" + std::to_string(f.size - 10) + ",3)";
    case FieldType::kOle: return "BLOB(" + std::to_string(f.size - 10) + ",4)";
    case FieldType::kGraphic: return "BLOB(" + std::to_string(f.size - 10) + ",5)";
    case FieldType::kTime: return "TIME";
    case FieldType::kTimestamp: return "TIMESTAMP";
    case FieldType::kAutoinc: return "AUTOINC";
    case FieldType::kBcd: return "DECIMAL(32," + std::to_string(f.size) + ")";
    case FieldType::kBytes: return "BYTES(" + std::to_string(f.size) + ")";
  }
  return "";
}

// The field a declared type of DeclType stands for; nullopt for any other text.
std::optional<FieldDesc> FieldFromDeclType(const char* decl) {
  if (decl == nullptr) return std::nullopt;
  std::string s(decl);
  FieldDesc f;
  int a = 0, b = 0;
  struct Plain { const char* text; FieldType type; };
  static constexpr Plain kPlain[] = {
      {"DATE", FieldType::kDate},       {"SMALLINT", FieldType::kShort},
      {"INTEGER", FieldType::kLong},    {"MONEY", FieldType::kMoney},
      {"FLOAT", FieldType::kNumber},    {"BOOLEAN", FieldType::kLogical},
      {"TIME", FieldType::kTime},       {"TIMESTAMP", FieldType::kTimestamp},
      {"AUTOINC", FieldType::kAutoinc},
  };
  for (const Plain& p : kPlain) {
    if (s == p.text) {
      f.type = p.type;
      f.size = format::FixedSize(p.type);
      return f;
    }
  }
  if (std::sscanf(decl, "VARCHAR(%d)", &a) == 1) {
    f.type = FieldType::kAlpha;
    f.size = a;
  } else if (std::sscanf(decl, "BYTES(%d)", &a) == 1) {
    f.type = FieldType::kBytes;
    f.size = a;
  } else if (std::sscanf(decl, "DECIMAL(32,%d)", &a) == 1) {
    f.type = FieldType::kBcd;
    f.size = a;
  } else if (std::sscanf(decl, "BLOB(%d,%d)", &a, &b) == 2 && b >= 1 && b <= 5) {
    static constexpr FieldType kBlobs[] = {FieldType::kMemo, FieldType::kBinary,
                                           FieldType::kFmtMemo, FieldType::kOle,
                                           FieldType::kGraphic};
    f.type = kBlobs[b - 1];
    f.size = a + 10;
  } else {
    return std::nullopt;
  }
  return f;
}

SqlValue FromSqlite(sqlite3_value* v) {
  SqlValue out;
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return out;
    case SQLITE_INTEGER:
      out.kind = SqlValue::kInteger;
      out.integer = sqlite3_value_int64(v);
      return out;
    case SQLITE_FLOAT:
      out.kind = SqlValue::kReal;
      out.real = sqlite3_value_double(v);
      return out;
    case SQLITE_BLOB: {
      out.kind = SqlValue::kBlob;
      const void* p = sqlite3_value_blob(v);
      out.text = std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
      return out;
    }
    default: out.kind = SqlValue::kText; break;
  }
  const unsigned char* t = sqlite3_value_text(v);
  out.text = std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)));
  return out;
}

// Hands a field value to SQLite in local SQL's forms. Texts go to the sink with their
// length and whether a NUL follows them (dates and times are written into a buffer of
// the call's own, so nothing is allocated).
template <class Sink>
void ToSqlite(const Value& value, Sink& sink) {
  char buf[32];
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) sink.Null();
        else if constexpr (std::is_same_v<T, int32_t>) sink.Int(v);
        else if constexpr (std::is_same_v<T, bool>) sink.Int(v ? 1 : 0);
        else if constexpr (std::is_same_v<T, double>) sink.Real(v);
        else if constexpr (std::is_same_v<T, std::string>) sink.Text(v.data(), v.size(), true);
        else if constexpr (std::is_same_v<T, Bytes>) sink.Blob(v);
        else if constexpr (std::is_same_v<T, Date>) sink.Text(buf, DateChars(v, buf), true);
        else if constexpr (std::is_same_v<T, Time>) sink.Text(buf, TimeChars(v, buf), true);
        else if constexpr (std::is_same_v<T, Timestamp>) sink.Text(buf, TimestampChars(v, buf), true);
        else sink.Text(v.text.data(), v.text.size(), true);
      },
      value.variant());
}

// A text SQLite is to copy: given with its NUL when it has one and no NUL inside, so
// that SQLite's copy is terminated too and reading it back needs no second copy.
int TextLength(const char* p, size_t n, bool terminated) {
  if (terminated && std::memchr(p, 0, n) == nullptr) return -1;
  return static_cast<int>(std::min<size_t>(n, INT32_MAX));
}

struct ResultSink {
  sqlite3_context* ctx;
  void Null() { sqlite3_result_null(ctx); }
  void Int(int64_t v) { sqlite3_result_int64(ctx, v); }
  void Real(double v) { sqlite3_result_double(ctx, v); }
  void Text(const char* p, size_t n, bool terminated) {
    if (n > INT32_MAX) {
      sqlite3_result_text64(ctx, p, n, SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    sqlite3_result_text(ctx, p, TextLength(p, n, terminated), SQLITE_TRANSIENT);
  }
  void Blob(const Bytes& v) { sqlite3_result_blob64(ctx, v.data(), v.size(), SQLITE_TRANSIENT); }
};

struct BindSink {
  sqlite3_stmt* stmt;
  int index;
  int rc = SQLITE_OK;
  void Null() { rc = sqlite3_bind_null(stmt, index); }
  void Int(int64_t v) { rc = sqlite3_bind_int64(stmt, index, v); }
  void Real(double v) { rc = sqlite3_bind_double(stmt, index, v); }
  void Text(const char* p, size_t n, bool) {
    rc = sqlite3_bind_text64(stmt, index, p, n, SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void Blob(const Bytes& v) { rc = sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT); }
};

bool IsIntegerKey(const TableDesc& d) {
  if (d.keyFields != 1) return false;
  FieldType t = d.fields[0].type;
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoinc;
}

// Bytes that identify a key: the kind and contents of each value.
std::string KeyBytes(const Record& r, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const Value& v = r[static_cast<size_t>(i)];
    out += static_cast<char>(v.variant().index());
    std::string part;
    struct Writer {
      std::string& s;
      void Null() {}
      void Int(int64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
      void Real(double v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
      void Text(const char* p, size_t n, bool) { s.append(p, n); }
      void Blob(const Bytes& v) { s.append(v.begin(), v.end()); }
    } w{part};
    ToSqlite(v, w);
    uint32_t len = static_cast<uint32_t>(part.size());
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out += part;
  }
  return out;
}

// The key of the record at a cursor, read field by field: a record whose BLOB value
// cannot be read still has one.
Record KeyAt(const Cursor& c, int n) {
  Record key;
  for (int i = 0; i < n; ++i) key.push_back(c.Field(static_cast<size_t>(i)));
  return key;
}

// The direct road runs no SQLite, whose progress handler would stop it: it looks itself.
void CheckInterrupt(const StatementState& st) {
  if (gInterrupts.load(std::memory_order_relaxed) != st.interrupts)
    ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {messages::Interrupted()});
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Registered {
  std::vector<std::string> names;  // the virtual tables made for the file
  TableDesc desc;
  struct stat sig {};
};

}  // namespace

struct Session::Impl final : ModuleHost {
  std::string dir;
  Database db;
  DbPtr sqlite;
  std::map<std::string, Registered> registered;  // by file name
  int liveRows = 0;                   // statements whose rows are read on demand
  // The session's own statements (the virtual tables it makes and drops) run trusted;
  // everything else SQLite prepares, the user's statements and what SQLite prepares
  // for them while they run (the PRAGMA behind a pragma_* table), is authorized.
  bool trusted = false;
  Limits limits = DefaultLimits();
  // Why the progress handler stopped the statement SQLite runs.
  enum class Stop { kNone, kTime, kInterrupt } stop = Stop::kNone;
  int64_t stepStart = 0;  // when the current sqlite3_step began; 0 outside one
  // One step of the statement `current` (Running), its time counted.
  int Step(sqlite3_stmt* stmt) {
    stepStart = NowNs();
    int rc = sqlite3_step(stmt);
    if (current) current->spentNs += NowNs() - stepStart;
    stepStart = 0;
    return rc;
  }
  bool denied = false;
  std::string deniedFunction;           // the function a denial was for, if any
  const std::set<std::string>* directOnly = nullptr;  // functions SQLite marks direct-only
  // Why tables of the directory are not offered (by file name), and why the directory
  // itself could not be looked at (errno; 0 when it could): what a statement naming a
  // table that SQLite does not know is told, rather than "no such table".
  std::map<std::string, std::exception_ptr> unusable;
  // Passwords the password source gave for encrypted tables, by file.
  std::map<std::string, std::string> passwords;
  // A statement found no table `name`: when it names an encrypted table refused for want
  // of a password, the source's password is taken for it. True when one was.
  bool TakePassword(const std::string& name);
  TableDesc DescribeFile(const std::string& file);
  int dirErrno = 0;
  int codePage = 0;  // OpenOptions::codePage of every table
  // The reason a statement naming `name` cannot find its table, when there is one.
  [[noreturn]] void ThrowUnknownTable(const std::string& name);

  explicit Impl(std::string d) : dir(std::move(d)), db(dir), codePage(DefaultCodePage()) {}

  ModuleHost* Resolve(int argc, const char* const* argv, std::string& file, TableDesc& desc,
                      struct stat& sig) override;
  TableState& State(const std::string& file) override {
    if (!current) throw EngineError(ErrorCode::kInvalidParam, file);
    auto it = current->open.find(file);
    if (it != current->open.end()) return *it->second;
    auto state = std::make_unique<TableState>();
    state->table = TakeIdle(file, state->files, current->writing);
    if (!state->table) {
      OpenOptions options;
      options.readOnly = !current->writing;
      if (auto pw = passwords.find(file); pw != passwords.end()) options.password = pw->second;
      options.codePage = codePage;
      state->table = db.OpenTable(file, ShareMode::kShared, options);
      // Files replaced since SyncTables looked only make the next use open afresh.
      if (!current->writing) state->files = FamilyFiles(file, false);
    }
    state->desc = state->table->Descriptor();
    return *current->open.emplace(file, std::move(state)).first->second;
  }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    trusted = true;
    int rc = sqlite3_exec(sqlite.get(), sql.c_str(), nullptr, nullptr, &err);
    trusted = false;
    std::string text = err ? err : "";
    sqlite3_free(err);
    if (rc != SQLITE_OK)
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {text});
  }

  // Tables used by earlier statements, kept open (their share locks let go) for the
  // next use of the same table while its files stay as they were: the open, the
  // headers, the cached blocks and what a writable table checked before its first
  // write serve again. Another process's commit is still seen: the table rereads what
  // changed, as any open table does. A table opened for reading serves reads only.
  struct Idle {
    std::unique_ptr<Table> table;
    std::string files;    // the family's files when kept (FamilyFiles)
    bool locked = false;  // it held a share lock, let go while idle
    bool writable = false;
    uint64_t used = 0;
  };
  std::map<std::string, Idle> idle;  // by file name
  uint64_t uses = 0;
  std::vector<std::string> listing;  // the directory as SyncTables last read it
  std::map<std::string, struct stat> dbStats;  // of its .DB files, by name
  struct stat dirStat {};
  bool listingSettled = false;  // no change of the directory can hide behind dirStat
  // Names, identities, sizes and times of the files of the family of `file` (from the
  // listing): equal texts mean the same files, unchanged.
  // fresh: every file looked at now (else the .DB as SyncTables found it).
  std::string FamilyFiles(const std::string& file, bool fresh);
  // The idle table of `file` if its files are still as they were (files: as found now)
  // and it can be written when `forWrite`.
  std::unique_ptr<Table> TakeIdle(const std::string& file, std::string& files, bool forWrite);
  // The tables of a finished read, or of a change made durable, kept idle.
  void KeepIdle(StatementState& st) noexcept;

  void SyncTables();
  void Register(const std::string& file, Registered& entry, std::map<std::string, std::string>& taken);
  // A prepared user statement with the types of its result columns.
  struct Prepared {
    StmtPtr stmt;
    std::vector<ResultColumn> columns;
    std::vector<std::optional<FieldDesc>> fields;  // the table field of each column, if any
    std::vector<ColumnKind> kinds;                   // how each column's values are read
  };
  // reuse: a statement of the same text kept by Keep serves again (reset, its
  // parameters cleared) while the virtual tables are those it was prepared over.
  Prepared Prepare(std::string_view sql, const std::vector<Param>& params, bool reuse = false);
  void Keep(std::string_view sql, Prepared p) noexcept;
  double CountRecords(const std::string& file, double guess) override;
  // Fills the result columns of a newly prepared statement.
  static void Describe(Prepared& p);
  void ReadRow(const Prepared& p, Record& row);
  uint64_t schema = 0;  // changes whenever the virtual tables SQLite knows change
  struct Kept {
    std::string sql;
    uint64_t schema;
    Prepared p;
  };
  std::vector<Kept> kept;  // the latest first
  static void Commit(StatementState& st);
  // The direct road (direct_select.h): the statement parsed and planned over its table
  // as SQLite knows it (file: the table's), or nullptr when SQLite is to run it.
  bool direct = true;
  std::unique_ptr<DirectSelect> DirectRead(std::string_view sql, const std::vector<Param>& params,
                                           std::string& file);
  // DirectRead looked at the directory's tables and left the statement to SQLite: its
  // Prepare, which comes next, need not look again.
  bool synced = false;
  // Opens the table for the current statement and starts the read; the table must
  // still be the one planned for, as for SQLite's road.
  void StartDirect(DirectSelect& read, const std::string& file);
  [[noreturn]] void ThrowSqliteError(int rc);
  // Rethrows a callback's exception, or SQLite's error.
  [[noreturn]] void StepFailed(int rc) {
    if (pending) std::rethrow_exception(std::exchange(pending, nullptr));
    ThrowSqliteError(rc);
  }
};

namespace {

// Makes st the statement SQLite runs, for the length of a scope.
class Running {
 public:
  Running(Session::Impl& im, StatementState& st) : im_(im), previous_(im.current) { im.current = &st; }
  ~Running() { im_.current = previous_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Session::Impl& im_;
  StatementState* previous_;
};

// One read of the directory across many steps of a statement: the tables' own reads
// nest inside it instead of each taking and dropping the directory's lock per record.
// Another process's writer waits for it, as for any read.
class ReadScope {
 public:
  explicit ReadScope(Journal& j) : j_(j) { j_.BeginRead(); }
  ~ReadScope() { j_.EndRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Journal& j_;
};

}  // namespace

namespace {

// --- the virtual table module ---------------------------------------------------

// How an index field serves SQLite's constraints. The scan must give at least every
// row SQLite's own comparison keeps (SQLite tests the rest again), and an ORDER BY it
// delivers must be SQLite's order: so ranges and orders only on fields whose index
// order is SQLite's order of their values (numbers; an Alpha index orders code-page
// bytes, SQLite UTF-8 texts), equality on texts only for the text that a value of the
// field reads as.
enum class KeyUse { kNone, kWhole, kReal, kLogical, kText };

KeyUse UseOf(const FieldDesc& f, bool alphaPlaced) {
  switch (f.type) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoinc: return KeyUse::kWhole;
    case FieldType::kNumber:
    case FieldType::kMoney: return KeyUse::kReal;
    case FieldType::kLogical: return KeyUse::kLogical;
    case FieldType::kAlpha: return alphaPlaced ? KeyUse::kText : KeyUse::kNone;
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kTimestamp: return KeyUse::kText;
    default: return KeyUse::kNone;
  }
}
bool Ranges(KeyUse u) { return u == KeyUse::kWhole || u == KeyUse::kReal; }

// One index a scan may follow, as BestIndex and Filter see it.
struct KeyIndex {
  std::string name;         // "" for the primary index
  std::vector<int> fields;  // table fields (0-based), as far as they serve constraints
  std::vector<KeyUse> uses;
  bool descending = false;
  bool unique = false;      // equal values on every field find one record at most
  IndexDesc desc;           // a secondary index as planned on
};

// Every maintained index of the table: the primary one first (keyed tables), then the
// secondary ones in the table's order (one whose name an earlier index has is left
// out: a scan finds indexes by name).
std::vector<KeyIndex> IndexesOf(const TableDesc& d) {
  std::vector<KeyIndex> out;
  const bool placed = format::PlacesAlphaKeys(d.sortOrder);
  auto add = [&](KeyIndex k, const std::vector<int>& fields) {
    for (int f : fields) {
      if (f < 0 || f >= static_cast<int>(d.fields.size())) break;
      KeyUse u = UseOf(d.fields[static_cast<size_t>(f)], placed);
      if (u == KeyUse::kNone) break;
      k.fields.push_back(f);
      k.uses.push_back(u);
    }
    out.push_back(std::move(k));
  };
  if (d.keyFields > 0) {
    std::vector<int> key;
    for (int i = 0; i < KeyFieldsInKnownOrder(d); ++i) key.push_back(i);
    KeyIndex k;
    k.unique = true;
    add(k, key);
    if (static_cast<int>(out.back().fields.size()) < d.keyFields) out.back().unique = false;
  } else {
    out.push_back({});  // an unkeyed table's entry order: no bounds
  }
  for (const IndexDesc& x : d.indexes) {
    bool taken = !x.maintained;
    for (const KeyIndex& k : out) taken = taken || (!k.name.empty() && SameName(k.name, x.name));
    KeyIndex k;
    k.name = x.name;
    k.descending = x.descending;
    k.unique = x.unique;
    k.desc = x;
    std::vector<int> fields;
    for (int f : x.fields) fields.push_back(f - 1);
    add(std::move(k), fields);
    if (out.back().fields.size() < x.fields.size()) out.back().unique = false;
    if (taken) out.back().fields.clear(), out.back().uses.clear();
  }
  return out;
}

struct VTab {
  sqlite3_vtab base;  // first: SQLite hands this pointer back
  ModuleHost* impl;
  std::string file;
  TableDesc desc;
  std::vector<KeyIndex> indexes;  // IndexesOf(desc)
  double rows = 1;                // about how many records the table holds
  uint64_t rowsPrepare = 0;       // the statement prepared when they were counted
};

struct VCursor {
  sqlite3_vtab_cursor base;
  VTab* vtab;
  TableState* state = nullptr;
  std::unique_ptr<Cursor> cursor;
  bool eof = true;
  int64_t ordinal = 0;  // position in the scan (unkeyed rowid)
  bool writing = false;  // the statement changes tables
  uint64_t generation = 0;
  Record lastKey;       // kept while the statement writes, to find the place again
  // The index scanned and the bounds of the scan: the entries equal to `prefix`, up
  // to `end` (both in the index's order).
  const KeyIndex* index = nullptr;
  std::optional<Cursor::Probe> prefix, end;
};

VTab* AsVTab(sqlite3_vtab* v) { return reinterpret_cast<VTab*>(v); }
VCursor* AsCursor(sqlite3_vtab_cursor* c) { return reinterpret_cast<VCursor*>(c); }

// Every callback runs in here: nothing escapes into SQLite. The exception is kept to
// be rethrown, code and all, once SQLite has unwound.
template <class F>
int Guarded(sqlite3_vtab* vt, ModuleHost* impl, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (impl) impl->pending = std::current_exception();
    if (vt) {
      sqlite3_free(vt->zErrMsg);
      vt->zErrMsg = sqlite3_mprintf("%s", e.what());
    }
  } catch (...) {
    if (impl) impl->pending = std::current_exception();
  }
  return SQLITE_ERROR;
}

// The planner's first idea of a table's size, before one is counted: the file's
// bytes over a record's.
double RecordsOf(const struct stat& sig, const TableDesc& d) {
  int record = 0;
  for (const FieldDesc& f : d.fields) record += format::RecordBytes(f.type, f.size);
  return std::max(1.0, static_cast<double>(sig.st_size) / std::max(record, 1));
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
            char** pzErr) {
  auto* impl = static_cast<ModuleHost*>(aux);
  try {
    auto vt = std::make_unique<VTab>();
    struct stat sig {};
    vt->impl = impl->Resolve(argc, argv, vt->file, vt->desc, sig);
    if (!vt->impl) return SQLITE_ERROR;
    vt->indexes = IndexesOf(vt->desc);
    vt->rows = RecordsOf(sig, vt->desc);
    std::string schema = "CREATE TABLE x(";
    for (size_t i = 0; i < vt->desc.fields.size(); ++i) {
      if (i) schema += ", ";
      schema += QuoteIdentifier(vt->desc.fields[i].name) + " " + DeclType(vt->desc.fields[i]);
    }
    schema += ")";
    int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) return rc;
    std::memset(&vt->base, 0, sizeof vt->base);
    *out = &vt.release()->base;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    *pzErr = sqlite3_mprintf("%s", e.what());
    impl->pending = std::current_exception();
    return SQLITE_ERROR;
  }
}

int Disconnect(sqlite3_vtab* vt) {
  delete AsVTab(vt);
  return SQLITE_OK;
}

// idxNum: bits 0-7 the number of leading index fields given by equality, bit 8 a lower
// bound on the next field (bit 9: inclusive), bit 10 an upper bound (bit 11:
// inclusive), bits 12 and up the index: 0 the primary one, n the table's n-th
// secondary index (its name in idxStr). Arguments come in that order.
constexpr int kLower = 1 << 8, kLowerInclusive = 1 << 9, kUpper = 1 << 10,
              kUpperInclusive = 1 << 11;
constexpr int kIndexShift = 12;

bool IsWholeNumberField(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoinc;
}

// Whether every key field a scan of the primary index with idxNum bounds is a
// whole-number field.
bool ExactKeyScan(const TableDesc& d, int idxNum) {
  if (idxNum >> kIndexShift) return false;
  int fields = (idxNum & 0xFF) + ((idxNum & (kLower | kUpper)) ? 1 : 0);
  if (fields == 0 || fields > d.keyFields) return false;
  for (int i = 0; i < fields; ++i)
    if (!IsWholeNumberField(d.fields[static_cast<size_t>(i)].type)) return false;
  return true;
}

// The whole numbers [lo, hi] a key field keeps under one constraint, as SQLite's own
// comparison of the column with v decides: numeric affinity applied to v first, then
// a number compares by value, a text or blob is above every number and NULL matches
// nothing.
struct WholeRange {
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  bool Empty() const { return lo > hi; }
  void Narrow(int op, sqlite3_value* bound);
};

// A bound as SQLite's comparison with a numeric column takes it: numeric affinity
// applied to a copy of a text (SQLite's own value stays as it is); a number as it is.
class NumericBound {
 public:
  explicit NumericBound(sqlite3_value* bound) : v_(nullptr, sqlite3_value_free), at_(bound) {
    const int type = sqlite3_value_type(bound);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT || type == SQLITE_NULL) return;
    v_.reset(sqlite3_value_dup(bound));
    if (!v_) throw std::bad_alloc();
    at_ = v_.get();
  }
  sqlite3_value* get() const { return at_; }

 private:
  std::unique_ptr<sqlite3_value, void (*)(sqlite3_value*)> v_;
  sqlite3_value* at_;
};

void WholeRange::Narrow(int op, sqlite3_value* bound) {
  NumericBound v(bound);
  auto none = [&] { lo = 1, hi = 0; };
  auto atLeast = [&](int64_t x) { lo = std::max(lo, x); };
  auto atMost = [&](int64_t x) { hi = std::min(hi, x); };
  // Far beyond any field's values, kept clear of int64 limits.
  constexpr double kFar = 1e15;
  switch (sqlite3_value_numeric_type(v.get())) {
    case SQLITE_INTEGER: {
      int64_t x = sqlite3_value_int64(v.get());
      x = std::clamp<int64_t>(x, -static_cast<int64_t>(kFar), static_cast<int64_t>(kFar));
      if (op == SQLITE_INDEX_CONSTRAINT_EQ) atLeast(x), atMost(x);
      else if (op == SQLITE_INDEX_CONSTRAINT_GE) atLeast(x);
      else if (op == SQLITE_INDEX_CONSTRAINT_GT) atLeast(x + 1);
      else if (op == SQLITE_INDEX_CONSTRAINT_LE) atMost(x);
      else atMost(x - 1);
      return;
    }
    case SQLITE_FLOAT: {
      double x = sqlite3_value_double(v.get());
      if (std::isnan(x)) return none();
      x = std::clamp(x, -kFar, kFar);
      if (op == SQLITE_INDEX_CONSTRAINT_EQ) {
        if (std::floor(x) != x) return none();
        atLeast(static_cast<int64_t>(x)), atMost(static_cast<int64_t>(x));
      } else if (op == SQLITE_INDEX_CONSTRAINT_GE) {
        atLeast(static_cast<int64_t>(std::ceil(x)));
      } else if (op == SQLITE_INDEX_CONSTRAINT_GT) {
        atLeast(static_cast<int64_t>(std::floor(x)) + 1);
      } else if (op == SQLITE_INDEX_CONSTRAINT_LE) {
        atMost(static_cast<int64_t>(std::floor(x)));
      } else {
        atMost(static_cast<int64_t>(std::ceil(x)) - 1);
      }
      return;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      // Every number is below a text or blob.
      if (op == SQLITE_INDEX_CONSTRAINT_EQ || op == SQLITE_INDEX_CONSTRAINT_GE || op == SQLITE_INDEX_CONSTRAINT_GT)
        none();
      return;
    default: return none();  // NULL
  }
}

// The records an equality on the leading `fields` fields of an index finds, for all
// the planner knows: SQLite's own guess for an index it has no statistics of (about
// ten, a little fewer with each further field), whatever the table's size. A share
// of the table instead would make an inner lookup of a join look dearer than a scan
// of a larger table, and put the join's tables the wrong way round.
double EqualRows(int fields) { return fields == 0 ? HUGE_VAL : std::max(1.0, 11.0 - fields); }

int BestIndex(sqlite3_vtab* vt, sqlite3_index_info* info) {
  VTab* v = AsVTab(vt);
  return Guarded(vt, v->impl, [&] {
    if (v->rowsPrepare != v->impl->prepares) {
      v->rows = v->impl->CountRecords(v->file, v->rows);
      v->rowsPrepare = v->impl->prepares;
    }
    const double n = std::max(v->rows, 1.0);
    auto find = [&](int column, std::initializer_list<int> ops, bool text) {
      for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn != column) continue;
        // A text compared under another collation than SQLite's BINARY one may
        // equal values the index does not hold next to it.
        if (text && std::strcmp(sqlite3_vtab_collation(info, i), "BINARY") != 0) continue;
        for (int op : ops)
          if (c.op == op) return i;
      }
      return -1;
    };
    struct Choice {
      int idxNum = 0;
      std::vector<int> argvIndex;
      double rows = 0, cost = 0, total = -1;
      bool ordered = false;
    } best;
    for (size_t ix = 0; ix < v->indexes.size(); ++ix) {
      const KeyIndex& k = v->indexes[ix];
      const int fields = static_cast<int>(k.fields.size());
      Choice ch;
      ch.argvIndex.assign(static_cast<size_t>(info->nConstraint), 0);
      int argv = 0, nEq = 0;
      while (nEq < fields) {
        int i = find(k.fields[static_cast<size_t>(nEq)], {SQLITE_INDEX_CONSTRAINT_EQ},
                     k.uses[static_cast<size_t>(nEq)] == KeyUse::kText);
        if (i < 0) break;
        ch.argvIndex[static_cast<size_t>(i)] = ++argv;
        ++nEq;
      }
      double rows = std::min(n, EqualRows(nEq));
      ch.idxNum = nEq;
      if (nEq < fields && Ranges(k.uses[static_cast<size_t>(nEq)])) {
        const int column = k.fields[static_cast<size_t>(nEq)];
        int lo = find(column, {SQLITE_INDEX_CONSTRAINT_GT, SQLITE_INDEX_CONSTRAINT_GE}, false);
        int hi = find(column, {SQLITE_INDEX_CONSTRAINT_LT, SQLITE_INDEX_CONSTRAINT_LE}, false);
        if (lo >= 0) {
          ch.argvIndex[static_cast<size_t>(lo)] = ++argv;
          ch.idxNum |= kLower;
          if (info->aConstraint[lo].op == SQLITE_INDEX_CONSTRAINT_GE) ch.idxNum |= kLowerInclusive;
          rows /= 4;
        }
        if (hi >= 0) {
          ch.argvIndex[static_cast<size_t>(hi)] = ++argv;
          ch.idxNum |= kUpper;
          if (info->aConstraint[hi].op == SQLITE_INDEX_CONSTRAINT_LE) ch.idxNum |= kUpperInclusive;
          rows /= 4;
        }
      }
      if (k.unique && nEq == fields && nEq > 0) rows = 1;
      ch.rows = std::max(rows, 1.0);
      // The scan gives the index's order: an ORDER BY on its fields in its direction
      // (after leading whole numbers fixed by equality) needs no sorting.
      for (int j = 0; j <= nEq && !ch.ordered && info->nOrderBy > 0; ++j) {
        if (j > 0 && k.uses[static_cast<size_t>(j - 1)] != KeyUse::kWhole) break;
        bool ok = j + info->nOrderBy <= fields;
        for (int o = 0; ok && o < info->nOrderBy; ++o) {
          const size_t at = static_cast<size_t>(j + o);
          ok = info->aOrderBy[o].iColumn == k.fields[at] &&
               IndexOrderIsSqlites(v->desc.fields[static_cast<size_t>(k.fields[at])].type) &&
               (info->aOrderBy[o].desc != 0) == k.descending;
        }
        ch.ordered = ok;
      }
      const bool bounded = ch.idxNum != 0;
      if (ix > 0 && !bounded && !ch.ordered) continue;  // a secondary index that gives nothing
      // A secondary index finds each record through its entry, away from the last
      // one: a few steps of the primary order's work. So an open-ended range on one
      // (a quarter of the table, for all the planner knows) costs more than the scan.
      const double perRow = ix > 0 ? 4 : 1;
      ch.cost = bounded ? std::log2(n + 1) + ch.rows * perRow : n * perRow;
      ch.total = ch.cost + (info->nOrderBy > 0 && !ch.ordered ? ch.rows * std::log2(ch.rows + 2) : 0);
      ch.idxNum |= static_cast<int>(ix) << kIndexShift;
      if (best.total < 0 || ch.total < best.total) best = std::move(ch);
    }
    // On whole-number primary-key fields xFilter keeps to SQLite's own comparison
    // exactly (WholeRange), so SQLite need not test those constraints again on every row.
    const bool exact = ExactKeyScan(v->desc, best.idxNum);
    for (int i = 0; i < info->nConstraint; ++i) {
      info->aConstraintUsage[i].argvIndex = best.argvIndex[static_cast<size_t>(i)];
      if (exact && best.argvIndex[static_cast<size_t>(i)] > 0) info->aConstraintUsage[i].omit = 1;
    }
    info->idxNum = best.idxNum;
    if (const size_t ix = static_cast<size_t>(best.idxNum >> kIndexShift); ix > 0) {
      info->idxStr = sqlite3_mprintf("%s", v->indexes[ix].name.c_str());
      if (!info->idxStr) throw std::bad_alloc();
      info->needToFreeIdxStr = 1;
    }
    info->estimatedRows = static_cast<sqlite3_int64>(best.rows);
    info->estimatedCost = best.cost;
    info->orderByConsumed = best.ordered ? 1 : 0;
    return SQLITE_OK;
  });
}

// The table as the statement finds it; its fields must still be those SQLite was told
// of (another program may have changed the table since).
TableState& StateOf(VTab* v) {
  TableState& s = v->impl->State(v->file);
  if (s.desc.fields != v->desc.fields)
    ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                  {messages::TableChanged(v->desc.name)});
  return s;
}

int Open(sqlite3_vtab* vt, sqlite3_vtab_cursor** out) {
  VTab* v = AsVTab(vt);
  return Guarded(vt, v->impl, [&] {
    auto c = std::make_unique<VCursor>();
    std::memset(&c->base, 0, sizeof c->base);
    c->vtab = v;
    v->impl->CursorOpened();
    struct Undo {
      ModuleHost* host;
      bool armed = true;
      ~Undo() {
        if (armed) host->CursorClosed();
      }
    } undo{v->impl};
    c->state = &StateOf(v);
    c->writing = v->impl->current->writing;
    *out = &c.release()->base;
    undo.armed = false;
    return SQLITE_OK;
  });
}

int Close(sqlite3_vtab_cursor* cur) {
  ModuleHost* host = AsCursor(cur)->vtab->impl;
  delete AsCursor(cur);
  host->CursorClosed();
  return SQLITE_OK;
}

// Stops the scan when the record left the bounds of an index scan.
void CheckBounds(VCursor* c) {
  if (!c->cursor->Valid()) {
    c->eof = true;
    return;
  }
  if ((c->prefix && c->cursor->Compare(*c->prefix) != 0) || (c->end && c->cursor->Compare(*c->end) > 0)) {
    c->eof = true;
    return;
  }
  c->eof = false;
  if (c->writing && c->state->desc.keyFields > 0) {
    // The whole entry: a secondary index's fields, then the primary key.
    Record at;
    if (c->index && !c->index->name.empty())
      for (int f : c->index->desc.fields) at.push_back(c->cursor->Field(static_cast<size_t>(f - 1)));
    for (int i = 0; i < c->state->desc.keyFields; ++i) at.push_back(c->cursor->Field(static_cast<size_t>(i)));
    c->lastKey = std::move(at);
  }
}

// A real-number bound as SQLite's comparison with a REAL column takes it (numeric
// affinity first); nullopt for a text, blob, NULL or NaN, which no bound is made of.
std::optional<double> RealBound(sqlite3_value* bound) {
  NumericBound v(bound);
  switch (sqlite3_value_numeric_type(v.get())) {
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_value_int64(v.get()));
    case SQLITE_FLOAT: {
      double x = sqlite3_value_double(v.get());
      if (std::isnan(x)) return std::nullopt;
      return x;
    }
    default: return std::nullopt;
  }
}

// The one value of a text-read field (Alpha, Date, Time, Timestamp) that SQLite sees
// as exactly this text; nullopt when the bound is no text or no value reads as it.
std::optional<Value> TextKey(const FieldDesc& f, sqlite3_value* bound, const std::string& table) {
  if (sqlite3_value_type(bound) != SQLITE_TEXT) return std::nullopt;
  SqlValue text = FromSqlite(bound);
  Value out;
  try {
    out = ToFieldValue(f, text, table);
  } catch (const EngineError&) {
    return std::nullopt;
  }
  if (out.IsBlank()) return std::nullopt;
  struct Texter {
    std::string s;
    void Null() {}
    void Int(int64_t) {}
    void Real(double) {}
    void Text(const char* p, size_t n, bool) { s.assign(p, n); }
    void Blob(const Bytes&) {}
  } back;
  ToSqlite(out, back);
  if (back.s != text.text) return std::nullopt;
  return out;
}

int64_t WholeLimit(FieldType t) { return t == FieldType::kShort ? 32767 : 2147483647; }

int Filter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv) {
  VCursor* c = AsCursor(cur);
  return Guarded(&c->vtab->base, c->vtab->impl, [&] {
    const TableDesc& d = c->state->desc;
    const size_t ix = static_cast<size_t>(idxNum >> kIndexShift);
    if (ix >= c->vtab->indexes.size()) throw EngineError(ErrorCode::kInvalidParam, d.name);
    const KeyIndex& k = c->vtab->indexes[ix];
    if (ix > 0 && (ix > d.indexes.size() || !(d.indexes[ix - 1] == k.desc)))
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {messages::TableChanged(d.name)});
    // An inner table of a join is filtered once per outer row: its cursor on the same
    // index seeks again, unless the statement changed the table since.
    const bool reuse = c->cursor && c->index == &k && c->generation == c->state->generation;
    c->index = &k;
    c->prefix.reset();
    c->end.reset();
    c->ordinal = 0;
    c->generation = c->state->generation;
    const int nEq = std::min(idxNum & 0xFF, static_cast<int>(k.fields.size()));
    auto field = [&](int at) -> const FieldDesc& { return d.fields[static_cast<size_t>(k.fields[static_cast<size_t>(at)])]; };
    // The bounds in values of the fields; a bound no value of its field can stand
    // for ends them there (SQLite tests every row of the wider scan itself), one that
    // no row can meet (whole numbers, compared exactly) makes the scan empty.
    Record eq;
    std::optional<Value> lo, hi;
    bool empty = false, cut = false;
    int arg = 0;
    for (int i = 0; i < nEq && arg < argc && !empty && !cut; ++i) {
      sqlite3_value* a = argv[arg++];
      switch (k.uses[static_cast<size_t>(i)]) {
        case KeyUse::kWhole: {
          WholeRange r;
          r.hi = WholeLimit(field(i).type), r.lo = -r.hi;
          r.Narrow(SQLITE_INDEX_CONSTRAINT_EQ, a);
          if (r.Empty()) empty = true;
          else eq.push_back(Value(static_cast<int32_t>(r.lo)));
          break;
        }
        case KeyUse::kReal: {
          auto x = RealBound(a);
          if (!x) {
            cut = true;
          } else if (*x == 0) {
            // -0 equals 0 but has a key of its own just below it.
            lo = Value(-0.0), hi = Value(0.0);
            cut = true;
          } else {
            eq.push_back(Value(*x));
          }
          break;
        }
        case KeyUse::kLogical: {
          auto x = RealBound(a);
          if (x && (*x == 0 || *x == 1)) eq.push_back(Value(*x == 1));
          else cut = true;
          break;
        }
        case KeyUse::kText: {
          auto x = TextKey(field(i), a, d.name);
          if (x) eq.push_back(std::move(*x));
          else cut = true;
          break;
        }
        case KeyUse::kNone: cut = true; break;
      }
    }
    if (!empty && !cut && (idxNum & (kLower | kUpper)) && nEq < static_cast<int>(k.fields.size())) {
      sqlite3_value* loArg = (idxNum & kLower) && arg < argc ? argv[arg++] : nullptr;
      sqlite3_value* hiArg = (idxNum & kUpper) && arg < argc ? argv[arg++] : nullptr;
      if (k.uses[static_cast<size_t>(nEq)] == KeyUse::kWhole) {
        WholeRange r;
        r.hi = WholeLimit(field(nEq).type), r.lo = -r.hi;
        if (loArg) r.Narrow((idxNum & kLowerInclusive) ? SQLITE_INDEX_CONSTRAINT_GE : SQLITE_INDEX_CONSTRAINT_GT, loArg);
        if (hiArg) r.Narrow((idxNum & kUpperInclusive) ? SQLITE_INDEX_CONSTRAINT_LE : SQLITE_INDEX_CONSTRAINT_LT, hiArg);
        empty = r.Empty();
        // Bounded on both sides: the blank values, which sort first, stay out.
        lo = Value(static_cast<int32_t>(r.lo)), hi = Value(static_cast<int32_t>(r.hi));
      } else if (k.uses[static_cast<size_t>(nEq)] == KeyUse::kReal) {
        // Inclusive either way; a zero bound takes in -0 too.
        if (auto x = loArg ? RealBound(loArg) : std::nullopt) lo = Value(*x == 0 ? -0.0 : *x);
        if (auto x = hiArg ? RealBound(hiArg) : std::nullopt) hi = Value(*x == 0 ? 0.0 : *x);
      }
    }
    if (!reuse) c->cursor = k.name.empty() ? c->state->table->Scan() : c->state->table->Scan(k.name);
    if (empty) {
      c->eof = true;
      return SQLITE_OK;
    }
    // In a descending index the upper bound comes first.
    const std::optional<Value>& first = k.descending ? hi : lo;
    const std::optional<Value>& last = k.descending ? lo : hi;
    Record seek = eq;
    try {
      if (!eq.empty()) c->prefix = c->cursor->Encode(eq);
      if (last) {
        Record end = eq;
        end.push_back(*last);
        c->end = c->cursor->Encode(end);
      }
      if (first) seek.push_back(*first);
      if (!seek.empty() && (first || !c->prefix)) c->cursor->Encode(seek);  // else: the prefix, encoded
    } catch (const EngineError&) {
      // A value the index cannot hold (a character outside the code page): the whole
      // index, SQLite keeping the rows.
      c->prefix.reset();
      c->end.reset();
      seek.clear();
    }
    if (!seek.empty()) c->cursor->Seek(seek);
    else if (reuse) c->cursor->SeekFirst();
    CheckBounds(c);
    return SQLITE_OK;
  });
}

// After a change of the table in this statement the scan finds its place again: by
// the last entry in an indexed scan, by counting in an unkeyed one.
void Reposition(VCursor* c) {
  const bool secondary = c->index && !c->index->name.empty();
  c->cursor = secondary ? c->state->table->Scan(c->index->name) : c->state->table->Scan();
  if (c->state->desc.keyFields > 0) {
    if (c->cursor->Seek(c->lastKey)) c->cursor->Next();
  } else {
    for (int64_t i = 0; i <= c->ordinal && c->cursor->Valid(); ++i) c->cursor->Next();
  }
  c->generation = c->state->generation;
}

int Next(sqlite3_vtab_cursor* cur) {
  VCursor* c = AsCursor(cur);
  return Guarded(&c->vtab->base, c->vtab->impl, [&] {
    if (c->generation != c->state->generation)
      Reposition(c);
    else
      c->cursor->Next();
    ++c->ordinal;
    CheckBounds(c);
    return SQLITE_OK;
  });
}

int Eof(sqlite3_vtab_cursor* cur) { return AsCursor(cur)->eof ? 1 : 0; }

int Column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int n) {
  VCursor* c = AsCursor(cur);
  return Guarded(&c->vtab->base, c->vtab->impl, [&] {
    // Only the columns SQLite asks for are decoded, from the record's bytes.
    const Value& v = c->cursor->Field(static_cast<size_t>(n));
    const Value::Variant& x = v.variant();
    // The commonest kinds first, without a visit.
    if (const auto* s = std::get_if<std::string>(&x)) {
      ResultSink{ctx}.Text(s->data(), s->size(), true);
    } else if (const auto* i = std::get_if<int32_t>(&x)) {
      sqlite3_result_int64(ctx, *i);
    } else if (const auto* d = std::get_if<double>(&x)) {
      sqlite3_result_double(ctx, *d);
    } else if (const auto* day = std::get_if<Date>(&x)) {
      char text[32];
      size_t n = DateChars(*day, text);
      ResultSink{ctx}.Text(text, n, true);
      // Only a real day's text (years 1 to 9999) reads back as the same date.
      auto& last = c->vtab->impl->lastDate;
      if (n == sizeof last.text && std::memcmp(text, "0000", 4) != 0) {
        std::memcpy(last.text, text, sizeof last.text);
        last.date = *day;
        last.known = true;
      }
    } else {
      ResultSink sink{ctx};
      ToSqlite(v, sink);
    }
    return SQLITE_OK;
  });
}

constexpr int64_t kBlankRowid = INT64_MIN;

int Rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  VCursor* c = AsCursor(cur);
  return Guarded(&c->vtab->base, c->vtab->impl, [&] {
    TableState& s = *c->state;
    if (s.desc.keyFields == 0) {
      *out = c->ordinal;
    } else if (IsIntegerKey(s.desc)) {
      const Value& k = c->cursor->Field(0);
      *out = k.IsBlank() ? kBlankRowid : k.AsInt();
    } else {
      Record r = KeyAt(*c->cursor, s.desc.keyFields);
      std::string bytes = KeyBytes(r, s.desc.keyFields);
      auto [it, added] = s.rowids.emplace(bytes, static_cast<int64_t>(s.keys.size()));
      if (added) s.keys.push_back(std::move(r));
      *out = it->second;
    }
    return SQLITE_OK;
  });
}

Record KeyForRowid(const TableState& s, int64_t rowid) {
  if (IsIntegerKey(s.desc))
    return {rowid == kBlankRowid ? Value::Blank() : Value(static_cast<int32_t>(rowid))};
  return s.keys.at(static_cast<size_t>(rowid));
}

// Unkeyed tables: the cursor on the record that was the ordinal-th of the scan.
Cursor& AtOrdinal(TableState& s, int64_t ordinal) {
  int64_t shift = std::lower_bound(s.deleted.begin(), s.deleted.end(), ordinal) - s.deleted.begin();
  int64_t target = ordinal - shift;
  if (!s.writeAt || s.writeGeneration != s.generation || s.writeOrdinal > target) {
    s.writeAt = s.table->Scan();
    s.writeOrdinal = 0;
  }
  while (s.writeOrdinal < target && s.writeAt->Valid()) {
    s.writeAt->Next();
    ++s.writeOrdinal;
  }
  if (!s.writeAt->Valid()) throw EngineError(ErrorCode::kInvalidParam, s.desc.name);
  return *s.writeAt;
}

Record NewRecord(const TableState& s, int argc, sqlite3_value** argv) {
  Record r;
  r.reserve(s.desc.fields.size());
  for (int i = 2; i < argc; ++i)
    r.push_back(ToFieldValue(s.desc.fields[static_cast<size_t>(i - 2)], FromSqlite(argv[i]), s.desc.name));
  return r;
}

[[noreturn]] void AutoincWrite(const TableState& s, size_t field) {
  ThrowSqlError(messages::kAutoincWrite, messages::AutoincWrite(),
                {messages::TableContext(s.desc.name), messages::FieldContext(s.desc.fields[field].name)});
}

int Update(sqlite3_vtab* vt, int argc, sqlite3_value** argv, sqlite3_int64* rowidOut) {
  VTab* v = AsVTab(vt);
  return Guarded(vt, v->impl, [&] {
    TableState& s = StateOf(v);
    Table& t = *s.table;
    const int keys = s.desc.keyFields;
    bool isDelete = argc == 1;
    bool isInsert = !isDelete && sqlite3_value_type(argv[0]) == SQLITE_NULL;
    if (isDelete || !isInsert) {
      int64_t rowid = sqlite3_value_int64(argv[0]);
      if (!isDelete && sqlite3_value_int64(argv[1]) != rowid)
        ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {messages::RowidChange()});
      Record before;
      Record key;
      Cursor* at = nullptr;
      if (keys > 0) {
        key = KeyForRowid(s, rowid);
        auto found = t.Find(key);
        if (!found) return SQLITE_OK;  // gone already
        before = std::move(*found);
      } else {
        at = &AtOrdinal(s, rowid);
        before = at->Current();
      }
      if (isDelete) {
        if (keys > 0)
          t.Delete(key);
        else
          t.DeleteAt(*at);
        if (keys == 0) s.deleted.insert(std::upper_bound(s.deleted.begin(), s.deleted.end(), rowid), rowid);
      } else {
        Record after = NewRecord(s, argc, argv);
        for (size_t i = 0; i < after.size(); ++i)
          if (s.desc.fields[i].type == FieldType::kAutoinc && !(after[i] == before[i]))
            AutoincWrite(s, i);
        if (keys > 0)
          t.Modify(key, after);
        else
          t.ModifyAt(*at, after);
      }
      ++s.generation;
      if (keys == 0) s.writeGeneration = s.generation;  // the write cursor stays valid
      return SQLITE_OK;
    }
    Record after = NewRecord(s, argc, argv);
    size_t autoinc = after.size();
    for (size_t i = 0; i < after.size(); ++i) {
      if (s.desc.fields[i].type != FieldType::kAutoinc) continue;
      if (!after[i].IsBlank()) AutoincWrite(s, i);
      autoinc = i;
    }
    t.Insert(after);
    if (autoinc < after.size()) after[autoinc] = Value(static_cast<int32_t>(t.AutoincValue()));
    ++s.generation;
    *rowidOut = 0;
    return SQLITE_OK;
  });
}

// SQLite's transaction, handed to the host of the table.
template <void (ModuleHost::*Step)()>
int Transaction(sqlite3_vtab* vt) {
  VTab* v = AsVTab(vt);
  return Guarded(vt, v->impl, [&] {
    (v->impl->*Step)();
    return SQLITE_OK;
  });
}
template <void (ModuleHost::*Step)(int)>
int Savepoint(sqlite3_vtab* vt, int n) {
  VTab* v = AsVTab(vt);
  return Guarded(vt, v->impl, [&] {
    (v->impl->*Step)(n);
    return SQLITE_OK;
  });
}

sqlite3_module MakeModule() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof m);
  m.iVersion = 2;
  m.xCreate = Connect;
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  m.xUpdate = Update;
  m.xBegin = Transaction<&ModuleHost::Begin>;
  m.xSync = Transaction<&ModuleHost::Sync>;
  m.xCommit = Transaction<&ModuleHost::Commit>;
  m.xRollback = Transaction<&ModuleHost::Rollback>;
  m.xSavepoint = Savepoint<&ModuleHost::Savepoint>;
  m.xRelease = Savepoint<&ModuleHost::Release>;
  m.xRollbackTo = Savepoint<&ModuleHost::RollbackTo>;
  return m;
}

const sqlite3_module kModule = MakeModule();

// User statements may read and change rows and call functions, nothing else: no
// ATTACH (which would create files; VACUUM INTO attaches too), PRAGMA (nor the pragma_*
// tables, whose PRAGMA is authorized as it runs), transactions or schema changes. Of
// the functions, those SQLite itself marks direct-only (they reach past the statement's
// data: load_extension, fts3_tokenizer, which hands out and takes process addresses)
// are refused.
int Authorize(void* aux, int action, const char*, const char* arg4, const char*, const char*) {
  auto* impl = static_cast<Session::Impl*>(aux);
  if (impl->trusted) return SQLITE_OK;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (!arg4 || !impl->directOnly->count(Lower(arg4))) return SQLITE_OK;
      impl->deniedFunction = arg4;
      [[fallthrough]];
    default:
      impl->denied = true;
      return SQLITE_DENY;
  }
}

// Skips blanks and comments; returns the rest.
std::string_view SkipBlanks(std::string_view s) {
  for (;;) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    s.remove_prefix(i);
    if (s.substr(0, 2) == "--") {
      size_t end = s.find('\n');
      s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    } else if (s.substr(0, 2) == "/*") {
      size_t end = s.find("*/", 2);
      if (end == std::string_view::npos) return s;
      s.remove_prefix(end + 2);
    } else {
      return s;
    }
  }
}

// The start of the text after a statement, for the message.
std::string FirstToken(std::string_view rest) {
  std::string out(rest.substr(0, 20));
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ') out.pop_back();
  return out;
}

}  // namespace

const sqlite3_module& ParadoxModule() { return kModule; }

std::string Quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

std::string Unquoted(const char* arg) {
  std::string a = arg ? arg : "";
  if (a.size() < 2 || (a[0] != '\'' && a[0] != '"' && a[0] != '`' && a[0] != '[')) return a;
  char close = a[0] == '[' ? ']' : a[0];
  std::string out;
  for (size_t i = 1; i + 1 < a.size(); ++i) {
    out += a[i];
    if (a[i] == close && close != ']') ++i;
  }
  return out;
}

ModuleHost* Session::Impl::Resolve(int argc, const char* const* argv, std::string& file, TableDesc& desc,
                                   struct stat& sig) {
  if (argc < 4) return nullptr;
  // argv[3] is the file name as a quoted literal.
  file = Unquoted(argv[3]);
  auto entry = registered.find(file);
  if (entry == registered.end()) return nullptr;
  desc = entry->second.desc;
  sig = entry->second.sig;
  return this;
}

void Session::Impl::Register(const std::string& file, Registered& entry,
                             std::map<std::string, std::string>& taken) {
  ++schema;
  std::string bare = file.substr(0, file.size() - 3);
  for (const std::string& name : {bare, file}) {
    std::string key = Lower(name);
    if (key.rfind("sqlite_", 0) == 0 || taken.count(key)) continue;
    taken[key] = file;
    entry.names.push_back(name);
    Exec("CREATE VIRTUAL TABLE temp." + QuoteIdentifier(name) + " USING paradox(" +
         QuoteLiteral(file) + ")");
  }
}

namespace {
constexpr size_t kIdleTables = 8;
}  // namespace

std::string Session::Impl::FamilyFiles(const std::string& file, bool fresh) {
  std::string base = Lower(file.substr(0, file.size() - 3));
  std::string out;
  for (const std::string& name : listing) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot != base.size() || Lower(name.substr(0, dot)) != base) continue;
    struct stat st {};
    auto known = fresh ? dbStats.end() : dbStats.find(name);
    if (known != dbStats.end()) st = known->second;
    else if (::stat(JoinPath(dir, name).c_str(), &st) != 0) continue;
    const long long parts[] = {static_cast<long long>(st.st_dev),          static_cast<long long>(st.st_ino),
                               static_cast<long long>(st.st_size),         static_cast<long long>(st.st_mtim.tv_sec),
                               static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                               static_cast<long long>(st.st_ctim.tv_nsec)};
    out += name;
    out.append(reinterpret_cast<const char*>(parts), sizeof parts);
  }
  return out;
}

std::unique_ptr<Table> Session::Impl::TakeIdle(const std::string& file, std::string& files, bool forWrite) {
  auto it = idle.find(file);
  if (it == idle.end() || (forWrite && !it->second.writable)) return nullptr;
  Idle entry = std::move(it->second);
  idle.erase(it);
  try {
    if (entry.locked) entry.table->RetakeLock();
  } catch (const EngineError&) {
    return nullptr;  // opened afresh, which reports why it cannot be
  }
  // Taken before the look at the files: they cannot be replaced while it is held.
  files = FamilyFiles(file, true);
  if (files != entry.files) return nullptr;
  return std::move(entry.table);
}

void Session::Impl::KeepIdle(StatementState& st) noexcept {
  // A change that failed was undone under its tables: they are opened afresh.
  if (st.writing && !st.committed) return;
  for (auto& [file, state] : st.open) {
    try {
      if (!state->table) continue;
      Idle entry;
      // A writer's files as its change left them, looked at while its lock still keeps
      // them from being replaced.
      entry.files = st.writing ? FamilyFiles(file, true) : std::move(state->files);
      entry.writable = st.writing;
      entry.used = ++uses;
      entry.table = std::move(state->table);
      entry.locked = entry.table->ReleaseLock();
      // One opened without a share lock (inside a change of this thread, where the
      // journal keeps the others out) must not serve a read outside one.
      if (!entry.locked && db.journal()->UsesOsLocks()) continue;
      idle[file] = std::move(entry);
      if (idle.size() > kIdleTables) {
        auto oldest = std::min_element(idle.begin(), idle.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        idle.erase(oldest);
      }
    } catch (...) {
      // Not kept: closed with the statement.
    }
  }
}

namespace {
bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
}  // namespace

void Session::Impl::SyncTables() {
  // The directory is listed again unless it is unchanged since a listing made well
  // after its last change: its times are coarse, so a change soon after an earlier one
  // may leave them as they were.
  struct stat ds {};
  const bool dirKnown = ::stat(dir.c_str(), &ds) == 0;
  dirErrno = dirKnown ? 0 : errno;
  if (!(listingSettled && dirKnown && SameFileState(ds, dirStat))) {
    listing = Env::Posix()->List(dir);
    // An empty listing of a directory that is there: one that may not be read?
    if (listing.empty() && dirErrno == 0) {
      if (DIR* d = ::opendir(dir.c_str())) ::closedir(d);
      else dirErrno = errno;
    }
    dirStat = ds;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    listingSettled = dirKnown && now.tv_sec - ds.st_mtim.tv_sec >= 2 && now.tv_sec - ds.st_ctim.tv_sec >= 2;
  }
  dbStats.clear();
  std::vector<std::string> files;
  for (const std::string& name : listing)
    if (HasDbExtension(name)) files.push_back(name);
  std::sort(files.begin(), files.end());
  std::map<std::string, std::string> taken;  // lower-case vtab name -> file
  for (auto& [file, entry] : registered)
    for (const std::string& n : entry.names) taken[Lower(n)] = file;
  // While a statement's rows are still read on demand its tables stay as SQLite knows
  // them: only new tables are added.
  const bool frozen = liveRows > 0;
  auto unregister = [&](std::map<std::string, Registered>::iterator it) {
    ++schema;
    idle.erase(it->first);
    for (const std::string& n : it->second.names) {
      taken.erase(Lower(n));
      Exec("DROP TABLE temp." + QuoteIdentifier(n));
    }
    return registered.erase(it);
  };
  for (auto it = unusable.begin(); it != unusable.end();) {
    if (!std::binary_search(files.begin(), files.end(), it->first)) it = unusable.erase(it);
    else ++it;
  }
  for (auto it = registered.begin(); it != registered.end();) {
    if (!frozen && !std::binary_search(files.begin(), files.end(), it->first))
      it = unregister(it);
    else
      ++it;
  }
  for (const std::string& file : files) {
    struct stat st {};
    if (::stat(JoinPath(dir, file).c_str(), &st) != 0) continue;
    dbStats[file] = st;
    auto it = registered.find(file);
    if (frozen && it != registered.end()) continue;
    if (it != registered.end() && it->second.sig.st_ino == st.st_ino &&
        it->second.sig.st_size == st.st_size && it->second.sig.st_mtim.tv_sec == st.st_mtim.tv_sec &&
        it->second.sig.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
      continue;
    TableDesc desc;
    try {
      desc = DescribeFile(file);
      unusable.erase(file);
    } catch (const EngineError&) {
      // A damaged, unreadable or locked table is not offered; naming it gives the reason.
      unusable[file] = std::current_exception();
      if (it != registered.end()) unregister(it);
      continue;
    }
    if (it != registered.end()) {
      if (it->second.desc.fields == desc.fields && it->second.desc.keyFields == desc.keyFields) {
        it->second.sig = st;
        it->second.desc = desc;
        continue;
      }
      unregister(it);
    }
    Registered& entry = registered[file];
    entry.desc = std::move(desc);
    entry.sig = st;
    Register(file, entry, taken);
  }
}

std::unique_ptr<DirectSelect> Session::Impl::DirectRead(std::string_view sql, const std::vector<Param>& params,
                                                       std::string& file) {
  if (!direct) return nullptr;
  auto read = DirectSelect::Parse(sql);
  if (!read) return nullptr;
  SyncTables();
  for (auto& [f, entry] : registered) {
    for (const std::string& n : entry.names) {
      if (!SameName(n, read->TableName())) continue;
      if (!read->Plan(entry.desc, params)) break;
      file = f;
      return read;
    }
  }
  synced = true;  // SQLite's road prepares it over the tables just looked at
  return nullptr;
}

void Session::Impl::StartDirect(DirectSelect& read, const std::string& file) {
  TableState& s = State(file);
  if (s.desc.fields != read.Desc().fields || s.desc.keyFields != read.Desc().keyFields)
    ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                  {messages::TableChanged(read.Desc().name)});
  read.Start(*s.table);
}

void Session::Impl::Commit(StatementState& st) {
  if (!st.writing) return;
  for (auto& [file, state] : st.open) state->table->Flush();
}

namespace {
std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Called every kProgressSteps steps of SQLite's machine inside a step: stops the
// statement once it is interrupted or past its time.
constexpr int kProgressSteps = 1000;
int Progress(void* aux) {
  auto* im = static_cast<Session::Impl*>(aux);
  const StatementState* st = im->current;
  if (!st || im->stepStart == 0) return 0;
  if (gInterrupts.load(std::memory_order_relaxed) != st->interrupts) {
    im->stop = Session::Impl::Stop::kInterrupt;
    return 1;
  }
  if (im->limits.timeoutMs > 0 && st->spentNs + (NowNs() - im->stepStart) > im->limits.timeoutMs * 1'000'000) {
    im->stop = Session::Impl::Stop::kTime;
    return 1;
  }
  return 0;
}
}  // namespace

void Session::Impl::ThrowSqliteError(int rc) {
  if (stop != Stop::kNone) {
    const bool time = std::exchange(stop, Stop::kNone) == Stop::kTime;
    ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                  {time ? messages::TimeLimit(Decimal(static_cast<double>(limits.timeoutMs) / 1000))
                        : messages::Interrupted()});
  }
  if ((rc & 0xFF) == SQLITE_NOMEM && limits.memoryBytes > 0)
    ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                  {messages::MemoryLimit(Decimal(static_cast<double>(limits.memoryBytes) / (1 << 20)))});
  std::string text = sqlite3_errmsg(sqlite.get());
  auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    return text.substr(prefix.size());
  };
  if (denied)
    throw EngineError(ErrorCode::kNotSupported)
        .WithDetail(deniedFunction.empty() ? messages::StatementNotAllowed()
                                           : messages::FunctionNotAllowed(deniedFunction));
  if (auto t = after("no such table: ")) ThrowUnknownTable(*t);
  if (auto f = after("no such column: "))
    ThrowSqlError(messages::kFieldNotFound, messages::FieldNotFound(), {messages::FieldContext(*f)});
  if ((rc & 0xFF) == SQLITE_CONSTRAINT)
    ThrowSqlError(messages::kConstraintFailed, messages::ConstraintFailed(), {text});
  if (text.find("syntax error") != std::string::npos || text.find("incomplete input") != std::string::npos ||
      text.find("unrecognized token") != std::string::npos)
    ThrowSqlError(messages::kParsingError, messages::ParsingError(), {text});
  ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {text});
}

// The file of the unusable table a statement names as `name` (as SQLite gives it), or
// unusable.end().
static std::map<std::string, std::exception_ptr>::iterator FindUnusable(
    std::map<std::string, std::exception_ptr>& unusable,
    const std::string& name) {
  // SQLite names the table as written, with a schema in front when one was given.
  std::string bare = name;
  for (const char* schema : {"main.", "temp."})
    if (bare.size() > std::strlen(schema) && SameName(bare.substr(0, std::strlen(schema)), schema))
      bare = bare.substr(std::strlen(schema));
  for (auto it = unusable.begin(); it != unusable.end(); ++it) {
    std::string base = it->first.substr(0, it->first.size() - 3);  // without ".DB"
    if (SameName(it->first, bare) || SameName(base, bare)) return it;
  }
  return unusable.end();
}

double Session::Impl::CountRecords(const std::string& file, double guess) {
  OpenOptions o;
  o.readOnly = true;
  o.cacheBytes = 64 << 10;
  o.codePage = codePage;
  if (auto pw = passwords.find(file); pw != passwords.end()) o.password = pw->second;
  try {
    return std::max(1.0, static_cast<double>(db.OpenTable(file, ShareMode::kShared, o)->RecordCount()));
  } catch (const EngineError&) {
    return guess;  // the statement's own open says why, if it is run
  }
}

TableDesc Session::Impl::DescribeFile(const std::string& file) {
  auto pw = passwords.find(file);
  if (pw == passwords.end()) return db.Describe(file, codePage);
  OpenOptions o;
  o.readOnly = true;
  o.cacheBytes = 64 << 10;
  o.codePage = codePage;
  o.password = pw->second;
  return db.OpenTable(file, ShareMode::kShared, o)->Descriptor();
}

bool Session::Impl::TakePassword(const std::string& name) {
  auto it = FindUnusable(unusable, name);
  if (it == unusable.end() || passwords.count(it->first)) return false;
  try {
    std::rethrow_exception(it->second);
  } catch (const EngineError& e) {
    if (e.code() != ErrorCode::kNoTableRights) return false;
  } catch (...) {
    return false;
  }
  std::string password = PasswordFor(it->first.substr(0, it->first.size() - 3));
  if (password.empty()) return false;
  passwords[it->first] = std::move(password);
  return true;
}

void Session::Impl::ThrowUnknownTable(const std::string& name) {
  if (dirErrno != 0) {
    bool missing = dirErrno == ENOENT || dirErrno == ENOTDIR;
    throw EngineError(missing ? ErrorCode::kOsNoPath : ErrorCode::kOsAccess)
        .WithDetail(messages::DirectoryContext(dir));
  }
  if (auto it = FindUnusable(unusable, name); it != unusable.end()) std::rethrow_exception(it->second);
  ThrowSqlError(messages::kNoSuchTable, messages::NoSuchTable(), {messages::TableContext(name)});
}

void CheckStatementText(std::string_view sql) {
  size_t nul = sql.find('\0');
  if (nul != std::string_view::npos)
    ThrowSqlError(messages::kParsingError, messages::ParsingError(), {messages::NulInStatement(nul)});
}

Session::Session(std::string dir) : impl_(std::make_unique<Impl>(std::move(dir))) {
  sqlite3* raw = nullptr;
  // One session is one owner's: no locking inside SQLite.
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  impl_->sqlite.reset(raw);
  if (rc != SQLITE_OK) impl_->ThrowSqliteError(rc);
  // Nothing but the statement's own data: no extensions, no tokenizer addresses, no
  // triggers or views (the session makes none), no writes to SQLite's own tables, no
  // functions of a schema run untrusted, no second database.
  for (int option : {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER,
                     SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_TRUSTED_SCHEMA})
    sqlite3_db_config(raw, option, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  rc = sqlite3_create_module_v2(raw, "paradox", &kModule, static_cast<ModuleHost*>(impl_.get()), nullptr);
  if (rc != SQLITE_OK) impl_->ThrowSqliteError(rc);
  // SQLite's own list of its functions says which are direct-only; the list is SQLite's
  // built-ins, the same for every connection, so the first session reads it.
  static const std::set<std::string> directOnly = [&] {
    std::set<std::string> names;
    sqlite3_stmt* list = nullptr;
    int listed = sqlite3_prepare_v2(raw, "SELECT name FROM pragma_function_list WHERE flags & ?", -1, &list, nullptr);
    StmtPtr owned(list);
    if (listed == SQLITE_OK) listed = sqlite3_bind_int(list, 1, SQLITE_DIRECTONLY);
    if (listed == SQLITE_OK)
      while ((listed = sqlite3_step(list)) == SQLITE_ROW)
        names.insert(Lower(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))));
    if (listed != SQLITE_DONE) impl_->ThrowSqliteError(listed);
    return names;
  }();
  impl_->directOnly = &directOnly;
  sqlite3_set_authorizer(raw, Authorize, impl_.get());
  sqlite3_progress_handler(raw, kProgressSteps, Progress, impl_.get());
  sqlite3_hard_heap_limit64(impl_->limits.memoryBytes);
}

namespace {
std::mutex gDefaultsMutex;
// A limit from the environment: a number from 0 up, times unit; anything else (a typo
// must not lift the limit) leaves the default.
void FromEnvironment(const char* name, double unit, int64_t& value) {
  const char* text = std::getenv(name);
  if (!text || !*text) return;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (*end != '\0' || !(v >= 0) || v * unit > 9e18) return;
  value = static_cast<int64_t>(v * unit);
}

Limits& Defaults() {
  static Limits limits = [] {
    Limits l;
    FromEnvironment("TW_SQL_TIMEOUT", 1000, l.timeoutMs);
    FromEnvironment("TW_SQL_MEMORY", 1 << 20, l.memoryBytes);
    return l;
  }();
  return limits;
}
}  // namespace

Limits DefaultLimits() {
  std::lock_guard lock(gDefaultsMutex);
  return Defaults();
}

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard lock(gDefaultsMutex);
  Defaults() = limits;
}

void SetPasswordSource(PasswordSource source) {
  std::lock_guard lock(gPasswordMutex);
  Passwords() = std::move(source);
}

namespace {
int gDefaultCodePage = 0;  // under gDefaultsMutex
}  // namespace

int DefaultCodePage() {
  std::lock_guard lock(gDefaultsMutex);
  return gDefaultCodePage;
}

void SetDefaultCodePage(int codePage) {
  std::lock_guard lock(gDefaultsMutex);
  gDefaultCodePage = codePage;
}

void InterruptStatements() noexcept { gInterrupts.fetch_add(1, std::memory_order_relaxed); }

const Limits& Session::GetLimits() const { return impl_->limits; }

void Session::SetLimits(const Limits& limits) {
  impl_->limits = limits;
  sqlite3_hard_heap_limit64(limits.memoryBytes);
}

Session::~Session() = default;

const std::string& Session::Dir() const { return impl_->dir; }

void Session::UseDirectReads(bool on) { impl_->direct = on; }

namespace {
constexpr size_t kKeptStatements = 16;
}  // namespace

void Session::Impl::Keep(std::string_view sql, Prepared p) noexcept {
  if (!p.stmt) return;
  try {
    sqlite3_reset(p.stmt.get());
    sqlite3_clear_bindings(p.stmt.get());
    if (kept.size() >= kKeptStatements) kept.pop_back();
    kept.insert(kept.begin(), Kept{std::string(sql), schema, std::move(p)});
  } catch (...) {
    // Not kept: the next run prepares it again.
  }
}

Session::Impl::Prepared Session::Impl::Prepare(std::string_view sql, const std::vector<Param>& params,
                                               bool reuse) {
  if (!std::exchange(synced, false)) SyncTables();
  pending = nullptr;
  denied = false;
  deniedFunction.clear();
  stop = Stop::kNone;
  Prepared p;
  if (reuse) {
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.sql == sql; });
    if (it != kept.end()) {
      if (it->schema == schema) p = std::move(it->p);
      kept.erase(it);
    }
  }
  if (!p.stmt) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    ++prepares;
    int rc = sqlite3_prepare_v2(sqlite.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    p.stmt.reset(raw);
    // An encrypted table the statement names is offered once its password is known.
    constexpr std::string_view kNoTable = "no such table: ";
    while (rc != SQLITE_OK && std::string_view(sqlite3_errmsg(sqlite.get())).substr(0, kNoTable.size()) == kNoTable &&
           TakePassword(std::string(sqlite3_errmsg(sqlite.get())).substr(kNoTable.size()))) {
      SyncTables();
      rc = sqlite3_prepare_v2(sqlite.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
      p.stmt.reset(raw);
    }
    if (rc != SQLITE_OK) StepFailed(rc);
    if (!p.stmt) ThrowSqlError(messages::kParsingError, messages::ParsingError(), {messages::EmptyStatement()});
    std::string_view rest =
        SkipBlanks(std::string_view(tail, static_cast<size_t>(sql.data() + sql.size() - tail)));
    if (!rest.empty())
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                    {messages::OneStatementOnly(), messages::TokenContext(FirstToken(rest))});
    Describe(p);
  }
  sqlite3_stmt* stmt = p.stmt.get();
  int positional = 0;
  std::vector<int> unnamed;
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i)
    if (sqlite3_bind_parameter_name(stmt, i) == nullptr) unnamed.push_back(i);
  for (const Param& param : params) {
    int index = 0;
    if (param.name.empty()) {
      if (positional < static_cast<int>(unnamed.size())) index = unnamed[static_cast<size_t>(positional)];
      ++positional;
    } else {
      for (const char* prefix : {":", "@", "$"}) {
        index = sqlite3_bind_parameter_index(stmt, (prefix + param.name).c_str());
        if (index) break;
      }
    }
    if (index == 0)
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                    {messages::UnknownParameter(param.name.empty() ? "?" : param.name)});
    BindSink sink{stmt, index};
    ToSqlite(param.value, sink);
    if (sink.rc != SQLITE_OK) ThrowSqliteError(sink.rc);
  }
  return p;
}

void Session::Impl::Describe(Prepared& p) {
  sqlite3_stmt* stmt = p.stmt.get();
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    ResultColumn col;
    const char* name = sqlite3_column_name(stmt, i);
    col.name = name ? name : "";
    auto f = FieldFromDeclType(sqlite3_column_decltype(stmt, i));
    col.tableField = f.has_value();
    if (f) {
      col.field = *f;
      col.field.name = col.name;
    }
    p.kinds.push_back(KindOf(f ? &*f : nullptr));
    p.fields.push_back(f);
    p.columns.push_back(std::move(col));
  }
}

namespace {

// Sets out to the field's value for the commonest forms of a column value, as
// ToFieldValue would make it, in place (a string keeps its storage); false for
// anything else.
bool FastFieldValue(ColumnKind kind, sqlite3_value* value, int type, Value& out,
                    const Session::Impl::LastDate& last) {
  switch (kind) {
    case ColumnKind::kShort:
    case ColumnKind::kLong: {
      if (type != SQLITE_INTEGER) return false;
      int64_t v = sqlite3_value_int64(value);
      int64_t limit = kind == ColumnKind::kShort ? 32767 : 2147483647;
      if (v < -limit || v > limit) return false;
      out.Set<int32_t>(static_cast<int32_t>(v));
      return true;
    }
    case ColumnKind::kLogical: {
      if (type != SQLITE_INTEGER) return false;
      int64_t v = sqlite3_value_int64(value);
      if (v != 0 && v != 1) return false;
      out.Set<bool>(v == 1);
      return true;
    }
    case ColumnKind::kReal: {
      if (type != SQLITE_FLOAT) return false;
      double v = sqlite3_value_double(value);
      if (!std::isfinite(v)) return false;
      out.Set<double>(v);
      return true;
    }
    case ColumnKind::kText:
    case ColumnKind::kDate:
    case ColumnKind::kTime:
    case ColumnKind::kTimestamp: {
      if (type != SQLITE_TEXT) return false;
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(value)));
      if (kind == ColumnKind::kText) {
        // Any text is an Alpha's or a memo's value (one too long for an Alpha field is
        // shown as it is all the same).
        out.SetString(text.data(), text.size());
        return true;
      }
      if (kind == ColumnKind::kDate) {
        if (last.known && text.size() == sizeof last.text && std::memcmp(text.data(), last.text, sizeof last.text) == 0) {
          out.Set<Date>(last.date);
          return true;
        }
        auto d = ParseDate(text);
        if (d) out.Set<Date>(*d);
        return d.has_value();
      }
      if (kind == ColumnKind::kTime) {
        auto t = ParseTime(text);
        if (t) out.Set<Time>(*t);
        return t.has_value();
      }
      auto ts = ParseTimestamp(text);
      if (ts) out.Set<Timestamp>(*ts);
      return ts.has_value();
    }
    case ColumnKind::kFree:
    case ColumnKind::kOtherField: return false;
  }
  return false;
}

}  // namespace

void Session::Impl::ReadRow(const Prepared& p, Record& row) {
  const size_t n = p.fields.size();
  sqlite3_stmt* stmt = p.stmt.get();
  row.resize(n);
  for (size_t i = 0; i < n; ++i) {
    sqlite3_value* value = sqlite3_column_value(stmt, static_cast<int>(i));
    const int type = sqlite3_value_type(value);
    Value& out = row[i];
    if (FastFieldValue(p.kinds[i], value, type, out, lastDate)) continue;
    if (type == SQLITE_NULL) {
      out.SetBlank();
      continue;
    }
    const auto& f = p.fields[i];
    out = ResultValue(f ? &*f : nullptr, FromSqlite(value));
  }
}

int64_t Session::Stream(std::string_view sql, const std::vector<Param>& params,
                        std::vector<ResultColumn>& columns,
                        const std::function<void(const Record&)>& onRow) {
  columns.clear();
  CheckStatementText(sql);
  if (IsDdl(sql)) {
    impl_->idle.clear();  // its files are free for the change
    ExecuteDdl(impl_->dir, ParseDdl(sql));
    return 0;
  }
  Impl& im = *impl_;
  std::string file;
  if (auto read = im.DirectRead(sql, params, file)) {
    columns = read->Columns();
    StatementState st;
    Running running(im, st);
    struct Done {
      Impl& im;
      StatementState& st;
      DirectSelect& read;
      ~Done() {
        read.Stop();  // the cursor closes before its table
        im.KeepIdle(st);
        st.open.clear();
      }
    } done{im, st, *read};
    ReadScope scope(*im.db.journal());
    im.StartDirect(*read, file);
    while (const Record* row = read->Next()) {
      CheckInterrupt(st);
      onRow(*row);
    }
    return 0;
  }
  StatementState st;
  Running running(im, st);
  Impl::Prepared p = im.Prepare(sql, params, true);
  columns = p.columns;
  st.writing = sqlite3_stmt_readonly(p.stmt.get()) == 0;
  // The statement's cursors close (reset) before its tables do; then it is kept for
  // the next run of the same text.
  struct Finish {
    Impl& im;
    StatementState& st;
    Impl::Prepared& p;
    std::string_view sql;
    ~Finish() {
      sqlite3_reset(p.stmt.get());
      im.KeepIdle(st);
      st.open.clear();
      im.Keep(sql, std::move(p));
    }
  } finish{im, st, p, sql};
  // A change is one transaction of the directory's journal: durable when the statement
  // ends, undone as a whole when any of its rows fails.
  std::optional<WriteBatch> batch;
  if (st.writing) batch.emplace(im.db.journal());
  try {
    std::optional<ReadScope> read;
    if (!st.writing) read.emplace(*im.db.journal());
    Record row;
    for (;;) {
      int rc = im.Step(p.stmt.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) im.StepFailed(rc);
      im.ReadRow(p, row);
      onRow(row);
    }
    sqlite3_reset(p.stmt.get());
    Impl::Commit(st);
    if (batch) batch->Commit();
    st.committed = true;
  } catch (...) {
    sqlite3_reset(p.stmt.get());
    im.pending = nullptr;
    batch.reset();  // undoes every change of the statement
    throw;
  }
  return st.writing ? sqlite3_changes64(im.sqlite.get()) : 0;
}

struct Rows::State {
  Session::Impl* im;
  std::string sql;             // the statement's text, to keep it for its next run
  StatementState st;           // destroyed after the statement: its tables close last
  Session::Impl::Prepared p;
  std::vector<ResultColumn> columns;  // p's, typed by the first row
  bool done = false;
  std::optional<Record> first;  // read ahead to type the columns
  // A read of the direct road instead of p, on the table of `file`.
  std::unique_ptr<DirectSelect> direct;
  std::string file;
  bool directStarted = false;

  ~State() {
    Close();
    im->Keep(sql, std::move(p));
  }
  // The statement no longer reads its tables.
  void Finished() {
    if (!done) --im->liveRows;
    done = true;
  }
  bool Step(Record& row) {
    if (done) return false;
    Running running(*im, st);
    if (direct) return DirectStep(row);
    int rc;
    {
      ReadScope read(*im->db.journal());
      rc = im->Step(p.stmt.get());
    }
    if (rc == SQLITE_ROW) {
      im->ReadRow(p, row);
      return true;
    }
    Close();
    if (rc != SQLITE_DONE) im->StepFailed(rc);
    return false;
  }
  bool DirectStep(Record& row) {
    const Record* r = nullptr;
    try {
      ReadScope read(*im->db.journal());
      if (!directStarted) {
        directStarted = true;
        im->StartDirect(*direct, file);
      }
      CheckInterrupt(st);
      r = direct->Next();
    } catch (...) {
      Close();
      throw;
    }
    if (r) {
      row = *r;
      return true;
    }
    Close();
    return false;
  }
  // The rows are read (or failed): the tables are free again. The statement's cursors
  // close before its tables do.
  void Close() {
    Finished();
    if (p.stmt) sqlite3_reset(p.stmt.get());
    if (direct) direct->Stop();
    im->KeepIdle(st);
    st.open.clear();
  }
};

Rows::Rows(std::unique_ptr<State> s) : s_(std::move(s)) {}
Rows::~Rows() = default;
const std::vector<ResultColumn>& Rows::Columns() const { return s_->columns; }

bool Rows::Next(Record& row) {
  if (s_->first) {
    row = std::move(*s_->first);
    s_->first.reset();
    return true;
  }
  return s_->Step(row);
}

std::unique_ptr<Rows> Session::Query(std::string_view sql, const std::vector<Param>& params,
                                     int64_t& rowsChanged) {
  rowsChanged = 0;
  CheckStatementText(sql);
  if (IsDdl(sql)) {
    impl_->idle.clear();  // its files are free for the change
    ExecuteDdl(impl_->dir, ParseDdl(sql));
    return nullptr;
  }
  Impl& im = *impl_;
  auto state = std::make_unique<Rows::State>();
  state->im = &im;
  state->sql = std::string(sql);
  if ((state->direct = im.DirectRead(sql, params, state->file))) {
    ++im.liveRows;
    state->columns = state->direct->Columns();
    Record row;
    if (state->Step(row)) state->first = row;
    return std::unique_ptr<Rows>(new Rows(std::move(state)));
  }
  ++im.liveRows;
  {
    Running running(im, state->st);
    state->p = im.Prepare(sql, params, true);
  }
  if (sqlite3_stmt_readonly(state->p.stmt.get()) == 0 || state->p.columns.empty()) {
    // A change runs at once, in its transaction, as Stream runs it.
    state.reset();
    std::vector<ResultColumn> columns;
    rowsChanged = Stream(sql, params, columns, [](const Record&) {});
    return nullptr;
  }
  Record row;
  if (state->Step(row)) state->first = row;
  // Columns that are no table field take their type from the first row.
  state->columns = state->p.columns;
  for (size_t i = 0; i < state->columns.size(); ++i) {
    ResultColumn& c = state->columns[i];
    if (c.tableField) continue;
    c.field.name = c.name;
    const Value* v = state->first ? &(*state->first)[i] : nullptr;
    if (v && v->Is<int32_t>()) {
      c.field.type = FieldType::kLong;
    } else if (v && v->Is<double>()) {
      c.field.type = FieldType::kNumber;
    } else if (v && v->Is<Bytes>()) {
      c.field.type = FieldType::kBinary;
      c.field.size = 10;
      continue;
    } else {
      c.field.type = FieldType::kAlpha;
      c.field.size = 255;
      continue;
    }
    c.field.size = format::FixedSize(c.field.type);
  }
  return std::unique_ptr<Rows>(new Rows(std::move(state)));
}

Result Session::Execute(std::string_view sql, const std::vector<Param>& params) {
  Result result;
  result.rowsChanged = Stream(sql, params, result.columns,
                              [&](const Record& r) { result.rows.push_back(r); });
  result.hasRows = !result.columns.empty();
  // Columns that are no table field take their type from their values.
  for (size_t i = 0; i < result.columns.size(); ++i) {
    ResultColumn& c = result.columns[i];
    if (c.tableField) continue;
    bool real = false, text = false, blob = false, any = false;
    size_t longest = 1;
    for (const Record& r : result.rows) {
      const Value& v = r[i];
      if (v.IsBlank()) continue;
      any = true;
      if (v.Is<double>()) real = true;
      if (v.Is<std::string>()) {
        text = true;
        longest = std::max(longest, v.AsString().size());
      }
      if (v.Is<Bytes>()) blob = true;
    }
    FieldDesc f;
    f.name = c.name;
    if (text || !any) {
      f.type = longest > 255 ? FieldType::kMemo : FieldType::kAlpha;
      f.size = longest > 255 ? 11 : static_cast<int>(longest);
    } else if (blob) {
      f.type = FieldType::kBinary;
      f.size = 10;
    } else if (real) {
      f.type = FieldType::kNumber;
      f.size = format::FixedSize(FieldType::kNumber);
    } else {
      f.type = FieldType::kLong;
      f.size = format::FixedSize(FieldType::kLong);
    }
    // Mixed columns: every value in the chosen form.
    for (Record& r : result.rows) {
      Value& v = r[i];
      if (v.IsBlank()) continue;
      if (f.type == FieldType::kNumber && v.Is<int32_t>()) v = Value(static_cast<double>(v.AsInt()));
      if ((f.type == FieldType::kAlpha || f.type == FieldType::kMemo) && !v.Is<std::string>()) {
        struct Texter {
          std::string s;
          void Null() {}
          void Int(int64_t x) { s = std::to_string(x); }
          void Real(double x) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", x);
            s = buf;
          }
          void Text(const char* p, size_t n, bool) { s.assign(p, n); }
          void Blob(const Bytes& x) { s.assign(x.begin(), x.end()); }
        } t;
        ToSqlite(v, t);
        v = Value(std::move(t.s));
      }
      if (f.type == FieldType::kBinary && v.Is<std::string>()) {
        const std::string& s = v.AsString();
        v = Value(Bytes(s.begin(), s.end()));
      }
    }
    c.field = f;
  }
  return result;
}

}  // namespace engine::sql
