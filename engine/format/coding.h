// Byte order and field-value encodings shared by every Paradox file kind.
// Headers are little-endian; field values in records and keys are "modified
// big-endian": big-endian with the sign bit flipped, so memcmp order = value order
// and all-zero bytes = blank. Layout: shared/formats/paradox-tables.md sections 0, 4.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace engine::format {

// A decoder met bytes that break the layout. kind names the file kind ("DB", "PX",
// "X06", "VAL", "MB"); offset is the byte offset of the problem in the decoded span.
class FormatError : public std::runtime_error {
 public:
  FormatError(std::string kind, uint64_t offset, const std::string& what)
      : std::runtime_error(kind + " at offset " + std::to_string(offset) + ": " + what),
        kind_(std::move(kind)), offset_(offset) {}
  const std::string& kind() const noexcept { return kind_; }
  uint64_t offset() const noexcept { return offset_; }

 private:
  std::string kind_;
  uint64_t offset_;
};

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Modified big-endian integers of 1, 2 or 4 bytes (Short, Long, Autoinc, Date, Time,
// index child/count fields). Blank (all zero) is the caller's to test first.
inline void PutMbe16(uint8_t* p, int16_t v) {
  uint16_t u = uint16_t(v) ^ 0x8000u;
  p[0] = uint8_t(u >> 8);
  p[1] = uint8_t(u);
}
inline int16_t GetMbe16(const uint8_t* p) {
  return int16_t(uint16_t((p[0] << 8) | p[1]) ^ 0x8000u);
}
inline void PutMbe32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v) ^ 0x80000000u;
  p[0] = uint8_t(u >> 24);
  p[1] = uint8_t(u >> 16);
  p[2] = uint8_t(u >> 8);
  p[3] = uint8_t(u);
}
inline int32_t GetMbe32(const uint8_t* p) {
  uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  return int32_t(u ^ 0x80000000u);
}

// Doubles (Number, Money, Timestamp): big-endian IEEE-754; values >= 0 get the sign
// bit set, negative values have all 64 bits inverted.
inline void PutMbeDouble(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  if (u & 0x8000000000000000ull) u = ~u;
  else u |= 0x8000000000000000ull;
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(u);
    u >>= 8;
  }
}
inline double GetMbeDouble(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
  if (u & 0x8000000000000000ull) u &= ~0x8000000000000000ull;
  else u = ~u;
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

inline bool IsAllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// BCD (#): 17 bytes. Encodes decimal text ("-12.5") with `decimals` fraction digits;
// nullopt when the text is not a number or has more than 32 - decimals integer digits.
// Extra fraction digits are rounded half away from zero.
std::optional<std::string> EncodeBcd(std::string_view text, int decimals);  // 17 bytes
// The value of a non-blank BCD as text with `decimals` fraction digits (the decimals
// stored in byte 0 win when they differ). Non-digit nibbles read as 9.
std::string DecodeBcd(const uint8_t* p, int decimals);
// Bit 6 of byte 0 is set in every non-blank BCD: one without it is blank whatever its
// other bytes hold (17 zero bytes are the usual blank; Paradox software also left 06 00..).
inline bool BcdIsBlank(const uint8_t* p) { return (p[0] & 0x40) == 0; }

// Day numbers (day 1 = 0001-01-01, proleptic Gregorian).
int32_t DayFromYmd(int year, int month, int day);
void YmdFromDay(int32_t dayNumber, int* year, int* month, int* day);

}  // namespace engine::format
