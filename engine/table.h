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

#include "engine/bulk_load.h"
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
  // 0 = keep; else 1024, 2048 or 4096, and at level 7 also 8192, 16384 or 32768: the
  // family is rewritten in blocks of that size (a table full at 65,535 blocks of its
  // size gets room; kInvalidParam for another size, kTableLevel for a large one below 7).
  int blockSize = 0;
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

  // Loads the records `next` gives into the empty table `name` (engine/bulk_load.h):
  // each goes through the rules of Table::Insert (defaults, required, bounds,
  // pictures, links, autoincrement, the primary key and unique indexes: keys are
  // decided in input order, as one insert after another), a refused one is reported and
  // the load goes on. The table's data blocks and every index are then written in key
  // order (an unkeyed table: in input order), full, beside the table and switched in
  // in one durable step: a crash leaves the empty table or the loaded one. A table
  // holding records is refused with kInvalidParam and a detail saying so, before
  // anything is read. Memory: options.sortBytes for the sort (twice that while the
  // index entries are sorted) plus at most BulkLoadOptions::kMaxRuns merge buffers per
  // sort, the block caches and the journal's held changes, and, with unique secondary
  // indexes, a few numbers per record that shares a key value with another. Unlike
  // inserts one by one, a record refused by a key has taken its autoincrement number,
  // and a table linked to itself finds no master among the records being loaded.
  BulkLoadResult BulkLoad(std::string_view name, const RecordSource& next, const BulkLoadOptions& options = {});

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
  // The empty family of `next` (its secondary indexes too, when withIndexes) written
  // beside fam under a temporary name, which it returns; its headers name fam's files.
  std::string WriteTempFamily(const FamilyFiles& fam, const TableDesc& next, bool withIndexes);
  // Replaces fam's data, index and BLOB files by those of the family `temp`.
  void SwitchFamily(const FamilyFiles& fam, const std::string& temp);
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
  // of a record whose BLOB value cannot be read still can. In a table without BLOB
  // fields only the fields asked for are decoded from the record's bytes.
  const Value& Field(size_t field) const;
  // Whether every value of the record at the cursor can be read (Current() gives it).
  bool Complete() const;
  // Moves to the first record whose key (in the scan's order) is >= key; key holds
  // the leading key fields (a prefix is allowed). Returns true on an exact match of
  // the given fields.
  bool Seek(const std::vector<Value>& key);
  void SeekFirst();

  // Leading key fields in the scan's order (as Seek takes them), encoded once to be
  // compared with many records: Alpha values in the table's code page.
  struct Probe {
    std::vector<uint8_t> bytes;
    size_t parts = 0;
  };
  // A value that does not fit its field fails as in Seek.
  Probe Encode(const std::vector<Value>& key) const;
  // <0, 0 or >0 as the record at the cursor comes before, with or after `key` in the
  // scan's order, comparing the probe's fields only: a case-insensitive index compares
  // its Alpha fields without case, a descending one the other way round.
  int Compare(const Probe& key) const;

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
