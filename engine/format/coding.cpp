/*
 * Converts decimal text to and from 17-byte BCD, and calendar dates to and from day numbers. Each
 * pair of functions must stay inverse, so a layout change in one direction needs its counterpart
 * in the other. No state is shared; EncodeBcd reports unusable input as nullopt, while DecodeBcd
 * turns any 17 bytes into text.
 */
#include "engine/format/coding.h"

#include <cmath>

namespace engine::format {

std::optional<std::string> EncodeBcd(std::string_view text, int decimals) {
  if (decimals < 0 || decimals > 32) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string intPart, fracPart;
  bool dot = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      (dot ? fracPart : intPart) += c;
    } else {
      return std::nullopt;
    }
  }
  if (intPart.empty() && fracPart.empty()) return std::nullopt;
  // Round the fraction to `decimals` digits, half away from zero.
  bool roundUp = fracPart.size() > size_t(decimals) && fracPart[decimals] >= '5';
  // The rounding digit had to be read first, since this cuts it off. "2.675" with 2 decimals
  // leaves "67" and roundUp set, so the digits 267 become 268.
  fracPart.resize(decimals, '0');
  std::string digits = intPart + fracPart;
  if (roundUp) {
    int k = int(digits.size()) - 1;
    for (; k >= 0; --k) {
      if (digits[k] == '9') {
        digits[k] = '0';
      } else {
        ++digits[k];
        break;
      }
    }
    // The carry ran through every digit: "9.99" with 1 decimal goes from 99 to 00 and then to 100,
    // which is 10.0.
    if (k < 0) digits.insert(digits.begin(), '1');
  }
  size_t first = digits.find_first_not_of('0');
  size_t significant = first == std::string::npos ? 0 : digits.size() - first;
  // Leading zeros do not count against the 32 digits, so whatever the substr below drops from the
  // front is zeros.
  if (significant > 32) return std::nullopt;
  std::string all(32 - std::min<size_t>(digits.size(), 32), '0');
  all += digits.substr(digits.size() > 32 ? digits.size() - 32 : 0);
  bool zero = significant == 0;
  if (zero) negative = false;
  std::string out(17, '\0');
  out[0] = char((negative ? 0x40 : 0xC0) | decimals);
  for (int d = 0; d < 32; ++d) {
    int nib = all[d] - '0';
    // Complementing the nibbles makes larger magnitudes sort lower under memcmp. -12.5 with 1
    // decimal gets 0x41 in byte 0 and ends in the nibbles E, D, A for 1, 2, 5.
    if (negative) nib = 15 - nib;
    uint8_t& b = reinterpret_cast<uint8_t&>(out[1 + d / 2]);
    b = uint8_t(d % 2 == 0 ? (b & 0x0F) | (nib << 4) : (b & 0xF0) | nib);
  }
  return out;
}

std::string DecodeBcd(const uint8_t* p, int decimals) {
  bool negative = (p[0] & 0x80) == 0;
  int stored = p[0] & 0x3F;
  if (stored <= 32) decimals = stored;
  if (decimals > 32) decimals = 32;
  std::string digits;
  for (int d = 0; d < 32; ++d) {
    int nib = d % 2 == 0 ? p[1 + d / 2] >> 4 : p[1 + d / 2] & 0x0F;
    if (negative) nib = 15 - nib;
    if (nib > 9) nib = 9;
    digits += char('0' + nib);
  }
  std::string intPart = digits.substr(0, 32 - decimals);
  std::string frac = digits.substr(32 - decimals);
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  bool isZero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !isZero) ? "-" : "";
  out += intPart;
  if (decimals > 0) out += "." + frac;
  return out;
}

int32_t DayFromYmd(int year, int month, int day) {
  // Days from 0001-01-01 (day 1), proleptic Gregorian.
  int64_t y = year - (month <= 2 ? 1 : 0);
  // Subtracting 399 first turns truncating division into rounding down: y = -1 gives era -1 and
  // yoe 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months count from March as 0, which puts the leap day at the end of the counted year.
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe;  // days since 0000-03-01
  return int32_t(days - 306 + 1);     // 0001-01-01 is 306 days after 0000-03-01
}

void YmdFromDay(int32_t dayNumber, int* year, int* month, int* day) {
  int64_t z = int64_t(dayNumber) - 1 + 306;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last day of an era, doe 146096, gives
  // 145999 / 365 = 399 and not 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = int(y + (m <= 2 ? 1 : 0));
  *month = int(m);
  *day = int(d);
}

}  // namespace engine::format
