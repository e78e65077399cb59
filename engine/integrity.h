// Referential integrity and table lookups of one table, checked on each write through
// the partner tables' indexes: the master's primary index for "does the master
// exist", the detail's index on its link fields for "are there details". Never a
// full scan of a linked table.
//
//   Links links(db, table->Descriptor(), "ORDERS.DB");
//   links.BeforeInsert(record);          // throws kForeignKeyErr, kLookupErr
//   links.BeforeModify(old, now);        // also kDetailRecordsExist (restrict)
//   ... write ...; links.AfterModify(old, now);   // cascades key changes
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/journal.h"
#include "engine/table.h"

namespace engine {

class Links {
 public:
  // The partners are found in the directory of `db` (or of `journal`); desc: the
  // table's descriptor, whose links and lookups are checked (kept by reference);
  // table: its file name, for errors.
  Links(const Database& db, const TableDesc& desc, std::string table);
  Links(const Journal& journal, const TableDesc& desc, std::string table);
  ~Links();

  bool Empty() const;

  // A new record: for each link as detail whose fields are not all blank, the master
  // must hold the key (kForeignKeyErr); lookup fields must be found (kLookupErr).
  void BeforeInsert(const Record& record);
  // A changed record: the detail checks for changed link fields; as master, a changed
  // key with dependent records is refused under restrict (kDetailRecordsExist).
  void BeforeModify(const Record& old, const Record& now);
  // After the change is written: cascades a changed key into every dependent record.
  void AfterModify(const Record& old, const Record& now);
  // A deleted master record must have no dependents (deletes are always restricted).
  void BeforeDelete(const Record& old);

 private:
  // A partner opened read-only once and kept (it rereads itself when changed).
  Table& Partner(const std::string& file);
  // Whether the detail of a master-side link holds a record whose link fields equal
  // `key`, found through the detail's supporting index (kLinkedTblNoIndex without one).
  bool HasDetails(const Link& link, const std::vector<Value>& key);

  std::unique_ptr<Database> db_;  // over the directory's files, not through a journal twice
  const TableDesc& desc_;
  std::string table_;
  std::map<std::string, std::unique_ptr<Table>> partners_;
};

// Values of the 1-based fields `fields` of a record.
std::vector<Value> FieldValues(const Record& record, const std::vector<int>& fields);

}  // namespace engine
