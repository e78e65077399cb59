// The engine's side of a table's BLOB file (.MB): reads BLOB values given their record
// descriptor, allocates and writes new ones (suballocated for up to 2048 bytes, single
// blocks above; pictures always in a single block), frees them, and keeps the header's free-space list. Encrypted files
// are read and written piece by piece with the table's key, as the engine writes them.
//
// Every failure caused by the file's bytes (bad header, a descriptor pointing outside
// the file or at something that is not there, mismatched lengths) throws EngineError
// kMemoCorrupt naming the file, with the reason as detail; nothing reads outside the
// file and no allocation is larger than the file. I/O errors come from the File.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/env.h"
#include "engine/format/blob.h"
#include "engine/format/field_type.h"
#include "engine/record_internal.h"
#include "engine/value.h"

namespace engine {

class BlobFile {
 public:
  // Opens an existing BLOB file. checksum: the table's password checksum (0 = plain).
  // An encrypted table's BLOB file that is stored plain (as some writers leave it) is
  // recognised and read plain.
  static std::unique_ptr<BlobFile> Open(std::unique_ptr<File> file, uint32_t checksum = 0);
  // Makes `file` a new, empty BLOB file (truncates it): the header block only.
  static std::unique_ptr<BlobFile> Create(std::unique_ptr<File> file, uint32_t checksum = 0);
  ~BlobFile();
  BlobFile(const BlobFile&) = delete;
  BlobFile& operator=(const BlobFile&) = delete;

  // The whole value of a BLOB field given its bytes in the record (leader, then the
  // 10-byte descriptor): inline values come from the leader, others from the file.
  // Graphic and OLE values are returned without their 8-byte prefix.
  Bytes Read(format::FieldType type, std::span<const uint8_t> field);
  // The value a descriptor points at in the file (empty for a descriptor without
  // BLOB-file data).
  Bytes Read(format::FieldType type, const format::BlobDescriptor& desc);

  // Stores a value in the file and returns its descriptor (modification number 1).
  // Graphic and OLE values get their prefix here. An empty value stores nothing and
  // returns the blank descriptor. The caller fills the leader; values longer than the
  // file can address throw EngineError kTableFull.
  format::BlobDescriptor Write(format::FieldType type, std::span<const uint8_t> value);

  // Frees the space of a value (nothing for a descriptor without BLOB-file data).
  void Free(const format::BlobDescriptor& desc);

  // Drops the header kept since the open or the last reload (an unwritten change of
  // the free-space list too) and reads it again: another writer may have changed the
  // file. A bad header throws as Open does.
  void Reload();

  // Writes the header block if the free-space list changed. The list is a hint that
  // is checked against the blocks before use, so a stale list never loses data.
  void Flush();

  const format::MbHeader& Header() const { return header_; }
  const std::string& Path() const { return file_->Path(); }
  bool Encrypted() const { return checksum_ != 0; }

 private:
  BlobFile(std::unique_ptr<File> file, uint32_t checksum);

  [[noreturn]] void Corrupt(const std::string& detail) const;
  // The plain bytes [offset, offset + n); corrupt when the file is shorter.
  std::vector<uint8_t> ReadPlain(uint64_t offset, size_t n);
  void WritePlain(uint64_t offset, std::span<const uint8_t> data);
  // Checks a descriptor's block offset and returns it.
  uint64_t CheckedBlock(const format::BlobDescriptor& desc);
  format::MbSubBlock ReadSubBlock(uint64_t block, std::vector<uint8_t>* bytes);
  // The head of the single block a descriptor points at, its length checked.
  format::MbSingleHead ReadSingleHead(uint64_t block, const format::BlobDescriptor& desc);
  // Reads the suballocated block of a descriptor into *sub (and its bytes, if asked)
  // and returns the descriptor's entry index, checked to be in use with its length.
  size_t ReadSubEntry(uint64_t block, const format::BlobDescriptor& desc,
                      format::MbSubBlock* sub, std::vector<uint8_t>* bytes);
  // Whether a block starts at this offset, walking the blocks by size once per load.
  bool IsBlockStart(uint64_t offset);
  // Drops every free-space entry, of any kind, naming a block in [from, to).
  void Unlist(uint64_t from, uint64_t to);
  // Units at a free run from the list, or new units at the end of the file.
  uint64_t AllocateUnits(uint32_t units);
  void AddFreeRun(uint64_t offset, uint32_t units);
  void SetSubBlockEntry(uint64_t block, const format::MbSubBlock& sub);
  format::BlobDescriptor WriteSuballocated(std::span<const uint8_t> stored);
  format::BlobDescriptor WriteSingle(std::span<const uint8_t> stored);

  std::unique_ptr<File> file_;
  uint32_t checksum_;        // how the file is stored: 0 = plain
  uint32_t tableChecksum_;   // the table's password checksum
  format::MbHeader header_;
  bool headerDirty_ = false;
  std::set<uint64_t> blockStarts_;  // known block offsets, once walked_
  bool walked_ = false;
};

// The table code's BlobStore over a BlobFile: the record codec hands it the values
// that do not fit their field's leader.
class BlobFileStore : public BlobStore {
 public:
  explicit BlobFileStore(std::unique_ptr<BlobFile> file) : file_(std::move(file)) {}
  Bytes Read(const FieldLayout& field, const uint8_t* fieldBytes) override;
  void Write(const FieldLayout& field, const Bytes& data, uint8_t* descriptor) override;
  void Free(const FieldLayout& field, const uint8_t* fieldBytes) override;
  BlobFile& file() { return *file_; }

 private:
  std::unique_ptr<BlobFile> file_;
};

}  // namespace engine
