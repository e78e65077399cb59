// The validity-check file (.VAL) of a table: field validity checks and both sides of
// its referential-integrity links. Layout: shared/formats/paradox-val.md.
//
// Two layouts: the current one (versions 0x09-0x0C, written as the table's .DB
// version) and the old one of Paradox 3.0 tables (version 0x01, read only: checks, no
// links, no footer). Structural integers are little-endian; check values are stored in
// the field's record form (modified big-endian), as raw bytes here: the field codec of
// the record turns them into values.
//
// Decoders check every length and count and throw FormatError (file kind "VAL", with
// the byte offset). Encoders zero-fill every slot after its NUL, write 0 for the bytes
// of unknown meaning, and throw std::length_error when a name or list does not fit its
// slot (the engine checks its own limits before it gets here).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/header.h"

namespace engine::format {

constexpr uint8_t kValVersionOld = 0x01;  // Paradox 3.0 tables
constexpr uint8_t kValVersionFirst = 0x09;
constexpr uint8_t kValVersionLast = 0x0C;
constexpr size_t kValHeaderSize = 0x35;
constexpr size_t kValEntryFixedSize = 0x1C;
constexpr size_t kValLookupSize = 0x50;
constexpr size_t kValMaxPicture = 175;    // characters, without the NUL
constexpr size_t kValMaxLinkFields = 16;

// Bytes a check value takes for a field: its record size (BCD 17); 0 for a size byte
// that is not valid for the type.
size_t ValValueSize(const FieldInfo& field);

// One field's checks (paradox-val.md 5). Fixed part, 0x1C bytes:
// | off  | size | content                                                         |
// | 0x00 | 1    | field index, 0-based                                            |
// | 0x01 | 1    | picture length including its NUL, 0 = none                      |
// | 0x02 | 1    | required                                                        |
// | 0x03 | 1    | lookup options (bit 0 fill all fields, bit 1 help)              |
// | 0x04 | 4    | lookup present marker (non-zero = present; the value is stale)  |
// | 0x08 | 4    | unknown, non-zero only in DOS files with a lookup               |
// | 0x0C | 4    | minimum present marker                                          |
// | 0x10 | 4    | maximum present marker                                          |
// | 0x14 | 4    | default present marker                                          |
// | 0x18 | 4    | picture present marker                                          |
// Payload in this order, only the parts present: lookup block (0x50), minimum,
// maximum, default (value size each), picture (text + NUL).
struct ValCheckEntry {
  uint8_t fieldIndex = 0;
  bool required = false;
  uint8_t lookupOptions = 0;
  uint32_t unknown08 = 0;  // kept as found
  // The lookup block as found: the lookup table's file name, NUL, leftovers.
  std::optional<std::array<uint8_t, kValLookupSize>> lookup;
  std::optional<std::vector<uint8_t>> minimum, maximum, defaultValue;  // record form
  std::optional<std::string> picture;  // without its NUL

  // The lookup table's file name ("" without a lookup).
  std::string LookupTable() const;
  // A lookup block naming fileName, zero-filled (name <= 79 bytes, else length_error).
  static std::array<uint8_t, kValLookupSize> MakeLookup(std::string_view fileName);
  // Whether the entry sets anything at all (files of other programs hold empty ones).
  bool Empty() const;
  bool operator==(const ValCheckEntry&) const = default;
};

// A link in which this table is the detail: record of 0x1E0 bytes (paradox-val.md 6.1).
// | off   | size  | content                                                  |
// | 0x000 | 0x40  | link name                                                |
// | 0x040 | 0x72  | name of the supporting index on this table ("" = key)    |
// | 0x0B2 | 1     | single-field link: the detail field number, else 0       |
// | 0x0B3 | 1     | 1 if the supporting index is composite                   |
// | 0x0B4 | 0x20  | zero                                                     |
// | 0x0D4 | 0xC6  | master table file name with extension                    |
// | 0x19A | 2     | update rule: 0 restrict, 1 cascade                       |
// | 0x19C | 2     | delete rule (always 0 in files seen)                     |
// | 0x19E | 2     | link field count n (1..16)                               |
// | 0x1A0 | 16x2  | detail field numbers, n used                             |
// | 0x1C0 | 16x2  | master field numbers (its key in key order), n used      |
struct ValDetailLink {
  static constexpr size_t kSize = 0x1E0;
  std::string name;
  std::string indexName;
  uint8_t indexNumber = 0;
  uint8_t composite = 0;
  std::string masterTable;
  uint16_t updateRule = 0;
  uint16_t deleteRule = 0;
  std::vector<uint16_t> fields;        // this table's field numbers, 1-based
  std::vector<uint16_t> masterFields;  // the master's key field numbers
  bool operator==(const ValDetailLink&) const = default;

  // A link over `fields` of a table whose first `keyFields` fields are its key and
  // whose field names are `fieldNames`, with the supporting index as Paradox names it
  // (paradox-val.md 6.5): exactly the key -> no index of its own (""); one field ->
  // that field's single-field index (its name and number); several -> a composite
  // index named after the link.
  static ValDetailLink ForFields(std::string name, std::string masterTable,
                                 std::vector<uint16_t> fields, std::vector<uint16_t> masterFields,
                                 uint16_t updateRule, uint16_t deleteRule, size_t keyFields,
                                 const std::vector<std::string>& fieldNames);
};

// One link in which this table is the master: entry of 0x12A bytes (6.3).
// | off   | size  | content                                                  |
// | 0x000 | 0x40  | link name                                                |
// | 0x040 | 0x52  | detail table file name with extension                    |
// | 0x092 | 0x72  | the detail's supporting index name                       |
// | 0x104 | 1     | as detail +0x0B2                                         |
// | 0x105 | 1     | as detail +0x0B3                                         |
// | 0x106 | 2     | update rule                                              |
// | 0x108 | 2     | delete rule                                              |
// | 0x10A | 16x2  | detail field numbers in master-key order (k of them)     |
struct ValDependent {
  static constexpr size_t kSize = 0x12A;
  std::string name;
  std::string detailTable;
  std::string indexName;
  uint8_t indexNumber = 0;
  uint8_t composite = 0;
  uint16_t updateRule = 0;
  uint16_t deleteRule = 0;
  std::vector<uint16_t> detailFields;  // as many as the master's key fields
  bool operator==(const ValDependent&) const = default;

  // The master's entry for a detail's link: both sides carry the same name, index,
  // rules and fields (the detail record lists the master's fields in key order).
  static ValDependent ForLink(const ValDetailLink& link, std::string detailTable);
};

// The master side (6.2): block of 0xB8 bytes from the master flag on, then Ndep
// dependent entries.
// | off  | size | content                                  |
// | 0x00 | 2    | master flag, 1                           |
// | 0x02 | 0x94 | zero (meaning unknown)                   |
// | 0x96 | 2    | k = number of master key fields           |
// | 0x98 | 16x2 | key field numbers, k used                 |
// | 0xB8 | 2    | Ndep                                      |
struct ValMaster {
  static constexpr size_t kBlockSize = 0xB8;
  std::vector<uint16_t> keyFields;
  std::vector<ValDependent> dependents;
  bool operator==(const ValMaster&) const = default;
};

// Footer (7): nf, key field count, length of the name area, nf field ids, nf (type,
// size) pairs, table-name slot (79 bytes; 261 at version 0x0C), nf NUL-terminated
// field names; the file ends after the last NUL.
struct ValFooter {
  uint16_t keyFields = 0;
  std::vector<uint16_t> fieldIds;
  std::vector<FieldInfo> fields;
  std::string tableName;  // informational: the name when the file was written
  std::vector<std::string> fieldNames;
  bool operator==(const ValFooter&) const = default;
};

// The bytes a .VAL copies from its .DB header (paradox-val.md 4, 10): 0x2E, 0x60-0x63
// and 0x64-0x65. A writer keeps them equal to the .DB.
struct ValStamps {
  uint8_t changeCount = 0;       // .DB 0x2E -> .VAL 0x00
  uint32_t structureStamp = 0;   // .DB 0x60 -> .VAL 0x03
  uint16_t nextFieldId = 0;      // .DB 0x64 -> .VAL 0x07
  static ValStamps FromDb(const FileHeader& db);
  bool operator==(const ValStamps&) const = default;
};

// A whole .VAL file.
// Header, 0x35 bytes:
// | off  | size | content                                              |
// | 0x00 | 1    | .DB 0x2E                                              |
// | 0x01 | 1    | version                                               |
// | 0x02 | 1    | number of check entries                               |
// | 0x03 | 4    | .DB 0x60-0x63                                         |
// | 0x07 | 2    | .DB 0x64-0x65                                         |
// | 0x09 | 4    | footer offset                                         |
// | 0x0D | 4    | RI section offset, 0 = none                           |
// | 0x11 | 0x24 | zero                                                  |
// Then the check entries, the RI section (u16 Nd, Nd detail records, u16 master flag,
// master block if the flag is 1) and the footer.
struct ValFile {
  uint8_t version = 0x0B;
  ValStamps stamps;
  std::vector<ValCheckEntry> checks;       // written in this order
  std::vector<ValDetailLink> detailLinks;
  std::optional<ValMaster> master;
  ValFooter footer;                        // empty for version 0x01

  // An empty file for a table: version, stamps and footer from its .DB header (the
  // footer's table name is the header's own file name). For a level-3 table (.DB
  // version below 0x09) Encode refuses the result: no current-layout file exists there.
  static ValFile ForDb(const FileHeader& db);
  // After the .DB changed: stamps and footer again equal to its header; checks and
  // links stay.
  void Restamp(const FileHeader& db);
  // Puts one field's entry in its place: replaces the entry of the same field, keeps
  // the entries in ascending field order, and drops the field's entry when `entry`
  // sets nothing.
  void SetCheck(ValCheckEntry entry);

  bool HasLinks() const { return !detailLinks.empty() || master.has_value(); }
  size_t TableNameSlot() const { return version >= 0x0C ? 261 : 79; }

  // Decodes a whole file. Current-layout files size their values from their own
  // footer; the old layout has no footer and needs dbFields, the .DB's field list
  // (an old file with a value part and no dbFields is a format error).
  static ValFile Decode(std::span<const uint8_t> in, std::span<const FieldInfo> dbFields = {});
  // The current layout (version 0x09-0x0C, else std::invalid_argument). Values must
  // have the size of their field in the footer (std::length_error otherwise). The
  // present markers are written as the file offset of their part.
  std::vector<uint8_t> Encode() const;
  bool operator==(const ValFile&) const = default;
};

}  // namespace engine::format
