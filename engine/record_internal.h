// Record layout, value encoding and key comparison: engine policy over the byte
// encodings of format/coding.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/descriptor.h"

namespace engine {

struct FieldLayout {
  FieldType type;
  int size;    // header size byte
  int offset;  // in the record
  int bytes;   // in the record
};

struct RecordLayout {
  explicit RecordLayout(const std::vector<FieldDesc>& fields);
  std::vector<FieldLayout> fields;
  int recordSize = 0;
};

// BLOB values that do not fit the record go to the table's BLOB file through this.
class BlobStore {
 public:
  virtual ~BlobStore() = default;
  // The whole value of a BLOB field whose descriptor points into the BLOB file.
  virtual Bytes Read(const FieldLayout& field, const uint8_t* fieldBytes) = 0;
  // Stores `data` and fills the 10-byte descriptor at `descriptor`.
  virtual void Write(const FieldLayout& field, const Bytes& data, uint8_t* descriptor) = 0;
  // Frees what a descriptor points at (nothing for inline values).
  virtual void Free(const FieldLayout& field, const uint8_t* fieldBytes) = 0;
};

// Encodes a value into field bytes (blank = zeros). A value of the wrong kind or out
// of the field's range: EngineError kInvalidParam naming the table and field.
void EncodeValue(const FieldLayout& f, const Value& v, uint8_t* out, const std::string& table,
                 const std::string& fieldName, BlobStore* blobs);
// Decodes field bytes. BLOBs stored outside the record are read through `blobs`
// (null: the leader part only).
Value DecodeValue(const FieldLayout& f, const uint8_t* in, BlobStore* blobs);
// Every field of a record into `out` (resized to the field count), reusing the storage
// of the string and byte values it holds.
void DecodeRecordInto(const RecordLayout& layout, const uint8_t* record, BlobStore* blobs, Record& out);

struct KeyPart {
  int offset;
  int bytes;
  bool caseInsensitive;
  bool descending;
};

// The key of a sorted file: the leading fields of its records.
struct KeySpec {
  std::vector<KeyPart> parts;
  int length = 0;  // bytes of the key prefix
  // <0, 0, >0 comparing the first nparts parts of two key prefixes.
  int Compare(const uint8_t* a, const uint8_t* b, size_t nparts) const;
  int Compare(const uint8_t* a, const uint8_t* b) const { return Compare(a, b, parts.size()); }
};

}  // namespace engine
