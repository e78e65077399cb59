// Record layout, value encoding and key comparison: engine policy over the byte
// encodings of format/coding.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/descriptor.h"
#include "engine/text_codec.h"

namespace engine {

struct FieldLayout {
  FieldType type;
  int size;    // header size byte
  int offset;  // in the record
  int bytes;   // in the record
  // Alpha and memo text: UTF-8 in values, this code page in the record. Null: bytes
  // as they are (index records, whose text the engine never shows).
  const TextCodec* text = nullptr;
};

struct RecordLayout {
  explicit RecordLayout(const std::vector<FieldDesc>& fields, const TextCodec* text = nullptr);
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
// of the field's range (Alpha length counted in the code page), or text holding a
// character the code page lacks: EngineError kInvalidParam naming the table and field.
void EncodeValue(const FieldLayout& f, const Value& v, uint8_t* out, const std::string& table,
                 const std::string& fieldName, BlobStore* blobs);
// Decodes field bytes. BLOBs stored outside the record are read through `blobs`
// (null: the leader part only).
Value DecodeValue(const FieldLayout& f, const uint8_t* in, BlobStore* blobs);
// One field of a record into `out`, reusing the storage of the value it holds.
void DecodeFieldInto(const FieldLayout& f, const uint8_t* record, BlobStore* blobs, Value& out);
// Every field of a record into `out` (resized to the field count), reusing the storage
// of the string and byte values it holds.
void DecodeRecordInto(const RecordLayout& layout, const uint8_t* record, BlobStore* blobs, Record& out);

// `text` in the codec's code page; a character it lacks: EngineError kInvalidParam
// naming the table and field (or name) and the character.
std::string ToCodePage(const TextCodec& codec, const std::string& text, const std::string& table,
                       const std::string& field);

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
