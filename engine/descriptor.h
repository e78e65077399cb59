// The engine's neutral table descriptor: what a table family holds, independent of
// bytes. The codecs in engine/format/ map it to and from the files; create, open,
// describe and restructure all speak it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/field_type.h"
#include "engine/format/names.h"
#include "engine/value.h"

namespace engine {

using format::FieldType;

struct FieldDesc {
  std::string name;  // up to 25 characters, unique without regard to case
  FieldType type = FieldType::kAlpha;
  // The header size byte: Alpha/Bytes length, BCD decimals, BLOB bytes in the record
  // (leader + 10); fixed-width types may leave it 0 (filled in on create).
  int size = 0;
  bool operator==(const FieldDesc&) const = default;
};

// A secondary index. Field numbers are 1-based table positions, in key order.
struct IndexDesc {
  std::string name;  // a single-field case-sensitive plain index is named after its field
  std::vector<int> fields;
  bool caseInsensitive = false;
  bool descending = false;  // level 7
  bool unique = false;      // level 7
  bool maintained = true;   // kept current on every change (needs a primary key)
  bool operator==(const IndexDesc&) const = default;
};

// Validity checks of one field (1-based). min/max/defaultValue hold values of the
// field's own type; blank = not set.
struct ValidityCheck {
  int field = 0;
  bool required = false;
  Value min, max, defaultValue;
  std::string picture;      // "" = none
  std::string lookupTable;  // file name of a table lookup, "" = none
  uint8_t lookupOptions = 0;
  bool operator==(const ValidityCheck&) const = default;
};

enum class LinkRole : uint8_t { kDetail = 0, kMaster = 1 };
enum class RiRule : uint8_t { kRestrict = 0, kCascade = 1 };

// A referential-integrity link seen from this table. As detail: fields are this
// table's link fields, otherFields the master's key fields. As master: fields are this
// table's key fields, otherFields the detail's link fields.
struct Link {
  std::string name;        // at most 31 characters
  LinkRole role = LinkRole::kDetail;
  std::string otherTable;  // file name of the other table ("primary.DB")
  std::vector<int> fields;
  std::vector<int> otherFields;
  RiRule update = RiRule::kRestrict;
  RiRule del = RiRule::kRestrict;
  std::string indexName;   // the detail's supporting index ("" = its primary key)
  bool operator==(const Link&) const = default;
};

// The whole description of a table family.
struct TableDesc {
  std::string name;  // table name as given, without extension
  std::vector<FieldDesc> fields;
  int keyFields = 0;  // the primary key is the first keyFields fields
  std::vector<IndexDesc> indexes;
  std::vector<ValidityCheck> checks;
  std::vector<Link> links;
  int level = 0;         // 3, 4, 5, 7; 0 on create = the default, raised as needed
  int blockSize = 0;     // bytes: 1024, 2048, 4096 (+ 8192, 16384, 32768 at level 7); 0 = 2048
  int codePage = 0;      // 0 on create = the default
  std::string sortOrder; // sort-order name ("ascii", "DBWINUS0"); "" on create = default
  bool encrypted = false;
};

// Defaults for new tables.
constexpr int kDefaultLevel = 4;
constexpr int kDefaultBlockSize = 2048;
constexpr int kDefaultCodePage = 1252;
constexpr const char* kDefaultSortOrder = "DBWINUS0";  // 'ascii' ANSI

// The level a descriptor needs at least (field types, descending/unique indexes).
int RequiredLevel(const TableDesc& desc);

// 1-based number of the field named `name` (case-insensitive); 0 if none.
int FieldNumber(const TableDesc& desc, std::string_view name);

// Names of fields, indexes and tables compare without regard to the case of ASCII
// letters (other bytes exactly, whatever the process's locale).
using format::SameName;

}  // namespace engine
