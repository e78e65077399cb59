// The table API: Paradox table families in one directory. Create, open, read and
// change tables; every maintained index is kept current on each change.
//
//   engine::Database db("/data");
//   db.CreateTable(desc);
//   auto t = db.OpenTable("ORDERS", engine::ShareMode::kExclusive);
//   t->Insert({int32_t{1}, std::string("Ann")});
//   for (auto c = t->Scan(); c->Valid(); c->Next()) use(c->Current());
//
// All failures throw EngineError with the engine's code and message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptor.h"
#include "engine/env.h"
#include "engine/errors.h"
#include "engine/value.h"

namespace engine {

namespace format {
struct FileHeader;
}

class Table;
class TableImpl;
class CursorImpl;
class Journal;
struct FamilyFiles;
class TableLock;
class Links;

enum class ShareMode : uint8_t { kShared = 0, kExclusive = 1 };

struct OpenOptions {
  bool readOnly = false;
  std::string password;  // for encrypted tables
  // Upper bound of the block cache of this table, all its files together.
  size_t cacheBytes = 16 << 20;
  // Upper bound of the same cache while changes of an open batch (WriteBatch) wait in
  // it for the batch's commit: a batch that touches more blocks than cacheBytes holds
  // would otherwise write each one out and read it back again and again. Only blocks the
  // batch reads count against it; the cache goes back to cacheBytes when the batch ends.
  // Below cacheBytes it is cacheBytes.
  size_t batchCacheBytes = size_t(1) << 30;
  // The code page of the table's text when its header names a wrong one (or none);
  // 0 = the header's.
  int codePage = 0;
};

// One change of a restructure. Empty members change nothing.
struct RestructureOp {
  int level = 0;                        // 0 = keep; else 3, 4, 5 or 7
  std::vector<ValidityCheck> addChecks;  // replaces the checks of the same field
  std::vector<Link> addLinks;            // role kDetail: also written on the master side
  std::vector<IndexDesc> addIndexes;
  std::vector<std::string> dropIndexes;  // by name, case-insensitive
};

// Refuses a table name that is not a file name of one directory (kInvalidTableName,
// naming it): empty, "." or "..", or holding '/', '\\' or a control character (below
// 0x20, and 0x7F). Names taken from statements go through it before they reach a file.
void CheckTableName(std::string_view name);

// A directory holding table families. Names resolve case-insensitively inside it;
// new files get the name as given and upper-case extensions (.DB, .PX, .X02, .XG0 ...).
class Database {
 public:
  // env: not owned; Env::Posix() when null.
  explicit Database(std::string dir, Env* env = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Dir() const { return dir_; }
  Env* env() const { return env_; }

  // Creates the family. Level 0 means the default (4), raised to what the fields and
  // indexes need; an explicit level too low fails with kTableLevel, one outside
  // 3/4/5/7 with kInvalidParam. overwrite=false and an existing table: kTableExists.
  // Returns the descriptor as written (level, sizes, code page, index names filled in).
  TableDesc CreateTable(const TableDesc& desc, bool overwrite = false);

  // Opens a table by name, with or without ".DB". kNoSuchTable if it does not exist;
  // a damaged family gives a corrupt-table error naming the file.
  std::unique_ptr<Table> OpenTable(std::string_view name, ShareMode mode = ShareMode::kShared,
                                   const OpenOptions& options = {});

  bool TableExists(std::string_view name);

  // Reads the descriptor of a closed table (fields, key, indexes, checks, links, level).
  // codePage: as OpenOptions::codePage.
  TableDesc Describe(std::string_view name, int codePage = 0);

  // Changes the closed table in place, keeping every record. A level change rewrites
  // the family; a link added as detail also records the link in the master's .VAL.
  void Restructure(std::string_view name, const RestructureOp& op);
  // The same, with the change planned from the table's descriptor as the restructure
  // reads it, so the table is opened once for both. `plan` runs inside the change.
  void Restructure(std::string_view name, const std::function<RestructureOp(const TableDesc&)>& plan);
  // A restructure that only adds validity checks (as RestructureOp::addChecks), made
  // by `make` from the table's descriptor without its indexes: reads and writes only
  // the .DB header and the .VAL.
  void AddChecks(std::string_view name, const std::function<std::vector<ValidityCheck>(const TableDesc&)>& make);

  // Deletes every file of the family (<name>.*, the Paradox extensions only).
  void DeleteTable(std::string_view name);
  // DeleteTable as DROP TABLE runs it: only a family whose .DB header reads as a
  // Paradox table (else the corrupt-header error naming the file; nothing is deleted),
  // never the master of a link while its detail table is still there and links to it
  // (kDetailTablesExist, naming the detail). A detail's links leave their masters' .VAL
  // with it, in the same durable step.
  void DropTable(std::string_view name);

  // The file name in the directory that matches `file` case-insensitively, or "".
  std::string ResolveFile(std::string_view file);

  // The directory's journal: every change is one durable transaction of it;
  // WriteBatch(db.journal()) makes many changes one durable step (engine/journal.h).
  const std::shared_ptr<Journal>& journal() const { return journal_; }

 private:
  // Restructure's steps: the family rewritten with `next`'s level and indexes; new
  // secondary indexes added beside the table's files (`table` is opened anew to see
  // them, keeping its lock); one new detail link checked against the open `detail`
  // and completed (returns the master's side of it, whose otherTable names the
  // master; none for a table linked to itself, which holds both sides); the .VAL of an
  // open table made from a descriptor.
  void RebuildFamily(const FamilyFiles& fam, std::string_view name, const TableDesc& old, const TableDesc& next);
  void AddIndexes(std::unique_ptr<Table>& table, const std::vector<IndexDesc>& added, const TableDesc& next);
  std::optional<Link> PrepareLink(TableDesc& next, Link link, Table& detail);
  void WriteVal(Table& table, const TableDesc& desc);
  // The .VAL of `fam` made from desc; the .DB header `db` takes the byte 0x6C that goes
  // with it (true when that changed and the header is to be written).
  bool WriteVal(FamilyFiles& fam, format::FileHeader& db, const TableDesc& desc);
  // Rewrites the .VAL of the closed table `name` (and byte 0x6C of its .DB) after
  // `change` to its descriptor as the .DB header and .VAL give it (no indexes).
  void ChangeVal(std::string_view name, const std::function<void(TableDesc&)>& change);
  // OpenTable with a share-mode lock already held (null: none).
  std::unique_ptr<Table> OpenLocked(std::string_view name, ShareMode mode, const OpenOptions& options,
                                    std::unique_ptr<TableLock> lock);

  std::string dir_;
  Env* env_;
  std::shared_ptr<Journal> journal_;
};

// A position in a scan; compares only within one table and one scan order.
class Cursor {
 public:
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  bool Valid() const;
  void Next();
  // The record at the cursor (valid until the next call on the cursor or its table).
  const Record& Current() const;
  // One field of the record at the cursor, read without the others: the other fields
  // of a record whose BLOB value cannot be read still can.
  const Value& Field(size_t field) const;
  // Whether every value of the record at the cursor can be read (Current() gives it).
  bool Complete() const;
  // Moves to the first record whose key (in the scan's order) is >= key; key holds
  // the leading key fields (a prefix is allowed). Returns true on an exact match of
  // the given fields.
  bool Seek(const std::vector<Value>& key);
  void SeekFirst();

 private:
  friend class Table;
  friend class TableImpl;
  explicit Cursor(std::unique_ptr<CursorImpl> impl);
  std::unique_ptr<CursorImpl> impl_;
};

// The leading primary-key fields whose order the engine knows, so that a seek or a
// range on them holds: all, unless the engine lacks the collation of the table's sort
// order, then those before the first Alpha field.
int KeyFieldsInKnownOrder(const TableDesc& d);

// An open table. Not thread-safe; one owner.
class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const TableDesc& Descriptor() const;
  const std::string& FileName() const;  // "ORDERS.DB" as found in the directory
  uint32_t RecordCount() const;
  ShareMode Mode() const;
  // The autoincrement counter: the last value handed out.
  uint32_t AutoincValue() const;

  // Scans in primary-key order (keyed table) or entry order (unkeyed); with an index
  // name, in that secondary index's order. Unknown index: kNoSuchIndex.
  std::unique_ptr<Cursor> Scan(std::string_view index = {});

  // The record with this primary key (all key fields), or nullopt.
  std::optional<Record> Find(const std::vector<Value>& key);

  // Inserts a record (one value per field; blank Autoinc fields get the next number).
  // Duplicate primary key or unique index value: kKeyViol. A value that does not fit
  // its field: kInvalidParam naming the field.
  void Insert(const Record& record);
  // Replaces the record with this primary key (keyed tables); kRecNotFound if none.
  void Modify(const std::vector<Value>& key, const Record& record);
  // Deletes the record with this primary key; false if there is none.
  bool Delete(const std::vector<Value>& key);
  // Replace / delete the record at a cursor of this table (any table kind). After
  // ModifyAt the cursor is on the changed record, after DeleteAt on the next one.
  void ModifyAt(Cursor& at, const Record& record);
  void DeleteAt(Cursor& at);

  // Writes every changed block and header to the files.
  void Flush();

  // A table kept open while idle: ReleaseLock lets go of its share lock (true when it
  // held one), so that others may open the table exclusively, change or delete it
  // meanwhile; RetakeLock takes it again before the next use (kTableBusy while another
  // open holds the table exclusively, kNoSuchTable when its .DB is gone). The table
  // must not be read or changed in between, and whoever keeps it must check that its
  // files are still the ones it has open.
  bool ReleaseLock();
  void RetakeLock();

 private:
  friend class Database;
  friend class TableWrite;
  friend class TableRead;
  explicit Table(std::unique_ptr<TableImpl> impl);
  // Drops the cached blocks and rereads the headers when another table or process
  // changed the family since this one last looked, or after a failed change.
  void Refresh(bool force = false);
  std::unique_ptr<TableImpl> impl_;
  std::unique_ptr<TableLock> lock_;
  std::shared_ptr<Journal> journal_;  // the table may outlive the Database that opened it
  std::unique_ptr<Links> links_;  // partner tables of links and lookups, opened once
  uint64_t seenGeneration_ = 0, seenClock_ = 0;
  int writing_ = 0;  // changes of this table in progress (no refresh under them)
  bool pending_ = false;  // changed blocks of an open batch still in the cache
  bool handedOver_ = false;  // another object changed the family during its change
};

}  // namespace engine
