// Reading a table family with pxlib, the independent reference reader. Values come
// back as pxlib decodes them; blank is taken from the raw record bytes (pxlib 0.6.8
// reports some blank fields as values).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/field_type.h"

namespace engine::testing {

struct PxValue {
  bool blank = true;
  long lval = 0;
  double dval = 0;
  std::string str;  // Alpha, BCD text, Bytes, BLOB leader (the whole value when read from the .MB)
  bool leaderOnly = false;  // a BLOB pxlib could not read from the .MB given: str is its leader
  bool operator==(const PxValue&) const = default;
};

struct PxField {
  std::string name;
  int type = 0;
  int len = 0;
  int decimals = 0;  // BCD: the header's size byte
};

struct PxTable {
  bool ok = false;
  std::string error;  // pxlib's messages
  int version = 0;    // pxlib's notation: 30, 35, 40, 50, 70
  int numRecords = 0;
  int keyFields = 0;
  int codePage = 0;
  std::vector<PxField> fields;
  std::vector<std::vector<PxValue>> records;
  bool indexOk = false;  // the .PX was read and accepted, when one was given
};

// `text` converted from the character set `from` to `to` by iconv directly (pxlib's
// Alpha values and names are the table's code-page bytes); the conversion stops at the
// first sequence that does not convert (a leader cut inside a character).
std::string IconvText(const std::string& text, const char* from, const char* to);

// Reads every record of `dbPath`; when pxPath is not empty also reads that primary
// index and attaches it to the table (pxlib checks it against the table). When mbPath
// is not empty, BLOB values come whole from that .MB (through a blob stream of our own:
// pxlib 0.6.8's own .MB opening overruns a buffer); graphic values without their
// prefix, as pxlib hands them out.
PxTable ReadWithPxlib(const std::string& dbPath, const std::string& pxPath = {}, const std::string& mbPath = {});

// One BLOB field of a record as pxlib reads it.
struct PxBlobValue {
  int record, field;
  format::FieldType type;
  std::vector<uint8_t> fieldBytes;  // leader + descriptor as in the record
  bool ok;                          // pxlib gave a value (not for a blank field)
  std::vector<uint8_t> value;       // graphic: without its prefix; others as stored
};

// Every BLOB field of every record of `dbPath`, in pxlib's record order, read from the
// BLOB file `mbPath` through a blob stream of our own (pxlib 0.6.8's own .MB opening
// overruns a buffer).
std::vector<PxBlobValue> ReadBlobsWithPxlib(const std::string& dbPath, const std::string& mbPath);

}  // namespace engine::testing
