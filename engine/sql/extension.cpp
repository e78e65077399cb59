// The loadable SQLite extension: the Paradox tables of a directory in any SQLite
// program (the sqlite3 shell's .load, Python's load_extension), through the same
// virtual-table module as local SQL (engine/sql/vtab.h).
//
//   CREATE VIRTUAL TABLE temp.emp USING paradox('/data', 'EMP');   -- one table
//   SELECT paradox_attach('/data');           -- every table of /data, in temp
//   SELECT paradox_attach('/data', 'main');   -- or in another schema
//
// Reads and writes go through the table API, every rule of the tables enforced. Each
// SQLite transaction that writes the tables of a directory is one transaction of that
// directory's journal: durable at COMMIT (or when an autocommit statement ends), undone
// by ROLLBACK or by the statement's failure, a failing statement inside BEGIN undoing
// only its own changes (SQLite's statement savepoints are journal levels). DROP TABLE
// drops the virtual table only; the Paradox files stay.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/descriptor.h"
#include "engine/env.h"
#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/sql_messages.h"
#include "engine/sql/vtab.h"
#include "engine/table.h"

namespace engine::sql {
namespace {

bool IsDbFile(std::string_view name) {
  return name.size() > 3 && SameName(name.substr(name.size() - 3), ".DB");
}

// The tables of one directory as one SQLite connection uses them.
class DirectoryHost final : public ModuleHost {
 public:
  explicit DirectoryHost(std::string dir) : dir_(std::move(dir)), db_(dir_) {}
  ~DirectoryHost() { Abandon(); }

  const std::string& Dir() const { return dir_; }

  // The file of table `name` (with or without .DB, any case), from the directory's
  // listing: nothing outside the directory is ever named.
  std::string FileOf(const std::string& name) {
    std::string want = IsDbFile(name) ? name : name + ".DB";
    for (const std::string& f : Env::Posix()->List(dir_))
      if (IsDbFile(f) && SameName(f, want) && Journal::FamilyFileName(f)) return f;
    ThrowSqlError(messages::kNoSuchTable, messages::NoSuchTable(), {messages::TableContext(name)});
  }

  ModuleHost* Resolve(int, const char* const*, std::string&, TableDesc&, struct stat&) override { return nullptr; }

  void Describe(const std::string& file, TableDesc& desc, struct stat& sig) {
    desc = db_.Describe(file);
    if (::stat(JoinPath(dir_, file).c_str(), &sig) != 0) sig = {};
  }

  TableState& State(const std::string& file) override {
    if (!current) {
      // A read outside SQLite's write transaction: one read of the directory, from the
      // first cursor opened to the last one closed.
      db_.journal()->BeginRead();
      reading_ = true;
      read_.emplace();
      current = &*read_;
    }
    auto it = current->open.find(file);
    if (it != current->open.end()) return *it->second;
    auto state = std::make_unique<TableState>();
    OpenOptions options;
    options.readOnly = !current->writing;
    state->table = db_.OpenTable(file, ShareMode::kShared, options);
    state->desc = state->table->Descriptor();
    return *current->open.emplace(file, std::move(state)).first->second;
  }

  double CountRecords(const std::string& file, double guess) override {
    OpenOptions o;
    o.readOnly = true;
    o.cacheBytes = 64 << 10;
    try {
      return std::max(1.0, static_cast<double>(db_.OpenTable(file, ShareMode::kShared, o)->RecordCount()));
    } catch (const EngineError&) {
      return guess;
    }
  }

  void CursorOpened() override { ++cursors_; }
  void CursorClosed() override {
    if (--cursors_ == 0 && !batch_) EndRead();
  }

  void Begin() override {
    if (batch_) return;  // once per directory, whichever of its tables SQLite begins
    batch_.emplace(db_.journal());
    write_.emplace();
    write_->writing = true;
    current = &*write_;
  }
  void Sync() override {
    if (!batch_ || write_->committed) return;
    ReleaseLevels(0, true);
    for (auto& [file, state] : write_->open) state->table->Flush();
    batch_->Commit();
    write_->committed = true;
  }
  void Commit() override {
    Sync();
    Finish();
  }
  void Rollback() override {
    levels_.clear();
    batch_.reset();  // undoes every change of the transaction
    Finish();
  }
  void Savepoint(int n) override {
    if (!batch_) return;
    while (static_cast<int>(levels_.size()) <= n) levels_.push_back(db_.journal()->BeginOwned());
  }
  void Release(int n) override { ReleaseLevels(n, true); }
  void RollbackTo(int n) override {
    if (!batch_) return;
    if (n < 0 || static_cast<int>(levels_.size()) <= n) {
      // A savepoint made before the directory's tables joined the transaction: back to
      // where they joined, the transaction going on.
      ReleaseLevels(0, false);
      batch_.reset();
      batch_.emplace(db_.journal());
    } else {
      ReleaseLevels(n + 1, false);
      db_.journal()->EndOwned(levels_.back(), false);
      levels_.back() = db_.journal()->BeginOwned();
    }
    // What the tables hold in memory may be of the undone changes: they open afresh.
    if (cursors_ == 0) write_->open.clear();
  }

 private:
  void ReleaseLevels(int n, bool commit) {
    while (static_cast<int>(levels_.size()) > std::max(n, 0)) {
      db_.journal()->EndOwned(levels_.back(), commit);
      levels_.pop_back();
    }
  }
  // The write transaction is over: its tables close, a read still open goes on.
  void Finish() {
    write_.reset();
    batch_.reset();
    current = read_ ? &*read_ : nullptr;
    if (cursors_ == 0) EndRead();
  }
  void EndRead() {
    read_.reset();
    if (reading_) db_.journal()->EndRead();
    reading_ = false;
    if (!write_) current = nullptr;
  }
  void Abandon() noexcept {
    try {
      if (batch_) Rollback();
      EndRead();
    } catch (...) {
    }
  }

  std::string dir_;
  Database db_;
  std::optional<StatementState> read_, write_;
  std::optional<WriteBatch> batch_;
  std::vector<uint64_t> levels_;  // journal levels of SQLite's savepoints
  bool reading_ = false;
  int cursors_ = 0;
};

// The module's client data for one connection: a host per directory its tables are in.
class Connection final : public ModuleHost {
 public:
  DirectoryHost& HostFor(const std::string& dir) {
    std::string key = dir;
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
      key = real;
      std::free(real);
    }
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw EngineError(ErrorCode::kOsNoPath).WithDetail(messages::DirectoryContext(dir));
    auto& host = hosts_[key];
    if (!host) host = std::make_unique<DirectoryHost>(key);
    return *host;
  }

  // paradox(directory, table)
  ModuleHost* Resolve(int argc, const char* const* argv, std::string& file, TableDesc& desc,
                      struct stat& sig) override {
    if (argc != 5)
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {messages::ExtensionArguments()});
    DirectoryHost& host = HostFor(Unquoted(argv[3]));
    file = host.FileOf(Unquoted(argv[4]));
    host.Describe(file, desc, sig);
    return &host;
  }
  TableState& State(const std::string& file) override { throw EngineError(ErrorCode::kInvalidParam, file); }
  double CountRecords(const std::string&, double guess) override { return guess; }

 private:
  std::map<std::string, std::unique_ptr<DirectoryHost>> hosts_;
};

// paradox_attach(directory [, schema]): a virtual table for every table of the
// directory, by its name without .DB, in `schema` (temp when not given); one whose
// name the schema has already is left as it is. Returns how many it made.
void Attach(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* conn = static_cast<Connection*>(sqlite3_user_data(ctx));
  sqlite3* db = sqlite3_context_db_handle(ctx);
  try {
    const char* dirText = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const char* schemaText = argc > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : "temp";
    if (!dirText || !schemaText)
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(), {messages::ExtensionArguments()});
    std::string dir = dirText;
    DirectoryHost& host = conn->HostFor(dir);
    std::vector<std::string> files;
    for (const std::string& f : Env::Posix()->List(host.Dir()))
      if (IsDbFile(f) && Journal::FamilyFileName(f)) files.push_back(f);
    std::sort(files.begin(), files.end());
    int made = 0;
    for (const std::string& f : files) {
      std::string name = f.substr(0, f.size() - 3);
      sqlite3_stmt* probe = nullptr;
      std::string look = "SELECT 1 FROM " + Quoted(schemaText, '"') + ".sqlite_schema WHERE lower(name) = lower(?)";
      if (sqlite3_prepare_v2(db, look.c_str(), -1, &probe, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_finalize(probe);
        sqlite3_result_error(ctx, why.c_str(), -1);
        return;
      }
      sqlite3_bind_text(probe, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      bool exists = sqlite3_step(probe) == SQLITE_ROW;
      sqlite3_finalize(probe);
      if (exists) continue;
      std::string create = "CREATE VIRTUAL TABLE " + Quoted(schemaText, '"') + "." + Quoted(name, '"') +
                           " USING paradox(" + Quoted(dir, '\'') + ", " + Quoted(f, '\'') + ")";
      char* err = nullptr;
      if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        sqlite3_result_error(ctx, why.c_str(), -1);
        return;
      }
      ++made;
    }
    sqlite3_result_int(ctx, made);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace
}  // namespace engine::sql

// The entry point SQLite looks for in paradox.so.
extern "C" __attribute__((visibility("default"))) int sqlite3_paradox_init(sqlite3* db, char** err,
                                                                           const sqlite3_api_routines*) {
  using engine::sql::Connection;
  auto* conn = new Connection();
  int rc = sqlite3_create_module_v2(
      db, "paradox", &engine::sql::ParadoxModule(), static_cast<engine::sql::ModuleHost*>(conn),
      [](void* p) { delete static_cast<Connection*>(static_cast<engine::sql::ModuleHost*>(p)); });
  if (rc == SQLITE_OK) {
    for (int args : {1, 2}) {
      rc = sqlite3_create_function_v2(db, "paradox_attach", args, SQLITE_UTF8 | SQLITE_DIRECTONLY, conn,
                                      engine::sql::Attach, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) break;
    }
  }
  if (rc != SQLITE_OK && err) *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
  return rc;
}
