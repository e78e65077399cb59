// Internals of the table API shared by table.cpp, family.cpp and the tests' helpers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob_file.h"
#include "engine/btree_internal.h"
#include "engine/table.h"

namespace engine {

// The files of one family as found in the directory: upper-case extension -> actual
// file name ("PX" -> "orders.px").
struct FamilyFiles {
  std::string base;  // base name as found ("orders")
  std::string db;    // actual .DB file name
  std::map<std::string, std::string> byExt;
};

// Finds the family of `name` (with or without .DB), case-insensitively. nullopt-like
// empty db when there is no .DB.
FamilyFiles FindFamily(Env* env, const std::string& dir, std::string_view name);

// Upper-case extensions of a secondary index: {"X02", "Y02"} or {"XG0", "YG0"}.
struct IndexFileExt {
  std::string x, y;
};
// Named (.XGn) index files of one table: slots 0-9 and A-Z.
constexpr int kNamedIndexSlots = 36;
IndexFileExt IndexExtFor(const IndexDesc& index, int slot);
// True when the index takes the single-field .Xnn form.
bool IsPlainSingleField(const IndexDesc& index);

struct Secondary {
  IndexDesc desc;
  IndexFileExt ext;
  std::unique_ptr<PagedFile> x, y;
  std::unique_ptr<KeyedFile> file;
  std::vector<int> sourceFields;  // 0-based table fields of the X record's index + key part
  int indexFields = 0;            // m
  RecordLayout xLayout{{}};
};

class TableImpl {
 public:
  TableImpl(Database* db, ShareMode mode, const OpenOptions& options);
  ~TableImpl();
  void Open(std::string_view name);

  Database* db_;
  ShareMode mode_;
  OpenOptions options_;
  FamilyFiles family_;
  TableDesc desc_;
  std::unique_ptr<TextCodec> text_;  // Alpha and memo text of layout_
  RecordLayout layout_{{}};
  CacheBudget cache_;  // shared by the files below, so declared before them
  std::unique_ptr<PagedFile> dbFile_, pxFile_;
  std::unique_ptr<KeyedFile> primary_;
  KeySpec primaryKey_;  // of a keyed table, also when it is read without its .PX
  std::unique_ptr<HeapFile> heap_;
  std::vector<std::unique_ptr<Secondary>> secondaries_;
  std::unique_ptr<BlobFileStore> blobFile_;
  BlobStore* blobs_ = nullptr;  // blobFile_, or null when the table has no BLOB file
  // The BLOB file the records point into is missing: values held in the record read,
  // every value stored in the file is the missing-file error, to read or to change.
  std::unique_ptr<BlobStore> missingBlobs_;
  uint64_t version_ = 0;
  bool hasBlobs_ = false;   // some field is a BLOB
  bool hasUnique_ = false;  // some secondary index is unique
  bool chainChecked_ = false;  // the .DB's block chain agrees with its header

  std::vector<uint8_t> EncodeRecord(const Record& r, bool withBlobs);
  Record DecodeRecord(const uint8_t* bytes);
  // Decodes into an existing record, reusing its storage.
  void DecodeInto(const uint8_t* bytes, Record& out);
  std::vector<uint8_t> EncodeKey(const std::vector<Value>& key, size_t* nparts);
  std::vector<uint8_t> XRecord(const Secondary& s, const uint8_t* record, uint16_t block);
  Secondary* FindIndex(std::string_view name);
  // Puts every file of the table under the one cache budget of options_.cacheBytes.
  void ShareCache();
  // Lets the files' asserts see whether a write is under way (PagedFile::SetWriteCheck).
  void WatchWrites();
  // While the table's changes of an open batch wait in its cache: the budget is
  // options_.batchCacheBytes; after, cacheBytes again, clean blocks dropped down to it.
  void HoldBatch(bool holding);
  // The block files: the .DB, then the .PX and the maintained indexes' .X/.Y files.
  std::vector<PagedFile*> PagedFiles();
  // Refuses a write into a table that cannot take one; the first time, walks the
  // .DB's block chain (CheckChain).
  void CheckWritable();
  // The chain from the header's first block must end at its last block, without a
  // loop, holding the header's blocks in use and records: corrupt error otherwise.
  void CheckChain();
  // Refuses a write that must place an entry in `file` (named `index`) when the file is
  // in a collation the engine does not have.
  void RefusePlacing(const KeyedFile& file, const std::string& index) const;
  // A non-maintained index's entries hold the records' places and index fields, and the
  // engine does not rebuild it: refuses a write unless the record keeps its place
  // (`now`, null for one that adds, removes or moves a record) with every field of
  // that index as in `old`.
  void RefuseUnmaintained(const uint8_t* old, const uint8_t* now) const;
  // What Table::Insert refuses before it looks at the record's values: a table that
  // cannot take a write, an index it could not place an entry in, a record of another
  // field count.
  void CheckInsertable(const Record& record);
  // Blank autoincrement fields take the next number; explicit ones raise the counter.
  void FillAutoinc(Record& r);
  void CheckUnique(const uint8_t* record, const uint8_t* self);
  void InsertBytes(std::vector<uint8_t>& rec);
  // Refuses a change before anything is written when an index entry it must remove is
  // not found by its key bytes (a field table's entry cased otherwise than the engine
  // cases it): the change would leave that entry behind. `which`: the secondary indexes
  // whose entry goes, by position (empty: all).
  void RequireIndexEntries(const uint8_t* rec, const std::vector<bool>& which = {});
  // Removes the record's secondary index entries; a missing one is the corrupt-index
  // error (after RequireIndexEntries it cannot be).
  void RemoveBytes(const uint8_t* rec);
  void UpdateHints(const uint8_t* record, uint16_t block);
  uint16_t BlockOf(const uint8_t* record);
  Value DecodeValueAt(const uint8_t* record, size_t field);
  // The 0-based BLOB fields of a record whose values are stored in the BLOB file.
  std::vector<size_t> StoredBlobs(const uint8_t* record) const;
  // Whether some record of the table points into the BLOB file (a chain longer than
  // the header's records counts as one: nothing is to be created beside it).
  bool AnyStoredBlob();
  // The missing-file error for field i's value stored in the missing BLOB file.
  EngineError MissingBlobFile(size_t field) const;
  // Refuses a change of a record whose BLOB values live in a missing BLOB file.
  void CheckBlobsReachable(const uint8_t* old) const;
  // Frees the BLOB-file values of `old` that `now` (null: none) does not keep.
  void FreeBlobs(const uint8_t* old, const uint8_t* now);
  // Fills the index files of s from the table's records (the files start empty).
  void BuildIndex(Secondary& s);
  void Flush();
  // See PagedFile::SetTakesChanges: on while the table's changes wait for its batch.
  void SetTakesChanges(bool takes);
};

// Header construction for new files (family.cpp).
format::FileHeader NewDbHeader(const TableDesc& d, const std::string& fileName);
format::FileHeader NewPxHeader(const TableDesc& d, const format::FileHeader& db, const std::string& fileName);
format::FileHeader NewXHeader(const TableDesc& d, const IndexDesc& index, const format::FileHeader& db,
                              const std::string& fileName);
format::FileHeader NewYHeader(const TableDesc& d, const format::FileHeader& x, int keyFieldsOfX, const std::string& fileName);

// Reads and decodes a header from a file; FormatError becomes the corrupt-header error.
format::FileHeader ReadHeader(File& f, format::FileKind kind, const std::string& kindName,
                              const std::string& table, ErrorCode code);

// What the .DB header of `fam` says of the table: name, key, level, block size, code
// page, sort order, fields (no indexes, checks or links). A header that does not
// describe a table throws the corrupt-header error naming the file.
// Field names decoded from the table's code page, or from `codePage` when that is not 0.
TableDesc DescFromDbHeader(const format::FileHeader& h, const FamilyFiles& fam, int codePage = 0);
// Refuses an encrypted table opened without its password (kNoTableRights) or with a
// wrong one (kInvalidPassword).
void RequirePassword(const format::FileHeader& h, const std::string& password, const std::string& table);
// Adds the checks and links of the family's .VAL (when it has one) to desc, whose
// fields are those of the .DB header h; its text in codePage (0 = desc.codePage).
void ReadFamilyVal(Env* env, const std::string& dir, const FamilyFiles& fam, const format::FileHeader& h,
                   TableDesc& desc, int codePage = 0);

// ASCII letters upper-cased, other bytes kept.
std::string UpperAscii(std::string s);

}  // namespace engine
