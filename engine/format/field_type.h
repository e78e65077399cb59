// The Paradox field types: their codes in the field info of a header, their letters,
// their size in a record and the lowest table level that holds them.
// Layout: shared/formats/paradox-tables.md section 4.2.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine::format {

// Values are the type codes written in the header's field info (type, size) pairs.
enum class FieldType : uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFmtMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoinc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

// The type for a header code; nullopt for a code no table level uses.
std::optional<FieldType> FieldTypeFromCode(uint8_t code);

// The letter Paradox uses for the type ('A', 'D', 'S', 'I', '$', 'N', 'L', 'M', 'B',
// 'F', 'O', 'G', 'T', '@', '+', '#', 'Y').
char FieldTypeLetter(FieldType type);

// The type's name as the engine's tools print it: "Alpha", "Date", "Short", "Long",
// "Money", "Number", "Logical", "Memo", "Binary", "FmtMemo", "OLE", "Graphic", "Time",
// "Timestamp", "Autoinc", "BCD", "Bytes".
std::string_view FieldTypeName(FieldType type);

// Lowest table level (3, 4 or 5) whose files can hold the type.
int MinLevelFor(FieldType type);

// True for the BLOB types (Memo, Binary, FmtMemo, OLE, Graphic).
bool IsBlob(FieldType type);

// Bytes the field takes in a record, given its header size byte (BCD: 17 whatever its
// decimals). 0 when the size byte is not valid for the type.
int RecordBytes(FieldType type, int sizeByte);

// Whether sizeByte is a valid header size for the type: Alpha and Bytes 1..255, Memo
// 11..250, other BLOBs 10..250, BCD decimals 0..32, fixed types their own width.
bool IsValidSize(FieldType type, int sizeByte);

// The header size byte of the fixed-width types (Date 4, Short 2, ...); 0 for Alpha,
// Bytes, BCD and BLOB types, whose size is chosen per field.
int FixedSize(FieldType type);

}  // namespace engine::format
