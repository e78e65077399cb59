/*
 * Holds the rules for each field type in one switch per question, all keyed by the FieldType that
 * a header code maps to. The size functions build on each other: RecordBytes asks IsValidSize,
 * which falls back on FixedSize for the fixed-width types. A new type therefore has to be added to
 * the code list and to each switch whose default does not fit it.
 */
#include "engine/format/field_type.h"

namespace engine::format {

std::optional<FieldType> FieldTypeFromCode(uint8_t code) {
  switch (code) {
    // The listed codes must match the enumerators of FieldType. The gaps between them, such as
    // 0x07 or 0x11, are refused here because the cast alone would accept any byte.
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x14: case 0x15:
    case 0x16: case 0x17: case 0x18:
      return static_cast<FieldType>(code);
    default:
      return std::nullopt;
  }
}

char FieldTypeLetter(FieldType type) {
  switch (type) {
    case FieldType::kAlpha: return 'A';
    case FieldType::kDate: return 'D';
    case FieldType::kShort: return 'S';
    case FieldType::kLong: return 'I';
    case FieldType::kMoney: return '$';
    case FieldType::kNumber: return 'N';
    case FieldType::kLogical: return 'L';
    case FieldType::kMemo: return 'M';
    case FieldType::kBinary: return 'B';
    case FieldType::kFmtMemo: return 'F';
    case FieldType::kOle: return 'O';
    case FieldType::kGraphic: return 'G';
    case FieldType::kTime: return 'T';
    case FieldType::kTimestamp: return '@';
    case FieldType::kAutoinc: return '+';
    case FieldType::kBcd: return '#';
    case FieldType::kBytes: return 'Y';
  }
  // Reached only by a value that is no enumerator, for instance one cast from an unchecked byte.
  // With no default in the switch, compilers can warn when a new type lacks a letter.
  return '?';
}

std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kAlpha: return "Alpha";
    case FieldType::kDate: return "Date";
    case FieldType::kShort: return "Short";
    case FieldType::kLong: return "Long";
    case FieldType::kMoney: return "Money";
    case FieldType::kNumber: return "Number";
    case FieldType::kLogical: return "Logical";
    case FieldType::kMemo: return "Memo";
    case FieldType::kBinary: return "Binary";
    case FieldType::kFmtMemo: return "FmtMemo";
    case FieldType::kOle: return "OLE";
    case FieldType::kGraphic: return "Graphic";
    case FieldType::kTime: return "Time";
    case FieldType::kTimestamp: return "Timestamp";
    case FieldType::kAutoinc: return "Autoinc";
    case FieldType::kBcd: return "BCD";
    case FieldType::kBytes: return "Bytes";
  }
  return "?";
}

int MinLevelFor(FieldType type) {
  switch (type) {
    case FieldType::kAlpha: case FieldType::kDate: case FieldType::kShort:
    case FieldType::kMoney: case FieldType::kNumber:
      return 3;
    case FieldType::kMemo: case FieldType::kBinary: case FieldType::kFmtMemo:
    case FieldType::kOle: case FieldType::kGraphic:
      return 4;
    // Covers Long, Logical, Time, Timestamp, Autoinc, BCD and Bytes; a type added without its own
    // case also lands here.
    default:
      return 5;
  }
}

bool IsBlob(FieldType type) {
  return type == FieldType::kMemo || type == FieldType::kBinary || type == FieldType::kFmtMemo ||
         type == FieldType::kOle || type == FieldType::kGraphic;
}

int FixedSize(FieldType type) {
  switch (type) {
    case FieldType::kDate: case FieldType::kLong: case FieldType::kTime:
    case FieldType::kAutoinc:
      return 4;
    case FieldType::kShort: return 2;
    case FieldType::kMoney: case FieldType::kNumber: case FieldType::kTimestamp:
      return 8;
    case FieldType::kLogical: return 1;
    // 0 means "no fixed width", not an empty field, so callers must treat these types separately,
    // as IsValidSize does.
    default: return 0;
  }
}

bool IsValidSize(FieldType type, int sizeByte) {
  switch (type) {
    case FieldType::kAlpha: case FieldType::kBytes:
      return sizeByte >= 1 && sizeByte <= 255;
    case FieldType::kMemo:
      return sizeByte >= 11 && sizeByte <= 250;
    case FieldType::kBinary: case FieldType::kFmtMemo: case FieldType::kOle:
    case FieldType::kGraphic:
      return sizeByte >= 10 && sizeByte <= 250;
    // For BCD the size byte holds the number of decimals, which is why 0 is valid here.
    case FieldType::kBcd:
      return sizeByte >= 0 && sizeByte <= 32;
    default:
      return sizeByte == FixedSize(type);
  }
}

int RecordBytes(FieldType type, int sizeByte) {
  if (!IsValidSize(type, sizeByte)) return 0;
  // Valid sizes give at least 1 for every type, so 0 stays free to mean invalid: BCD with size
  // byte 4 or 0 takes 17 bytes, with 33 it gives 0.
  return type == FieldType::kBcd ? 17 : sizeByte;
}

}  // namespace engine::format
