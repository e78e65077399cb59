/*
 * Turns a field value into display text by testing which alternative the Value holds; the field
 * type plays no part in the choice. Timestamps are split into a day and a remainder and reuse the
 * date and time formatting.
 */
#include "engine/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace engine {

namespace {

std::string Number(double d) {
  char buf[64];
  // to_chars writes no terminator, so the string must end at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string DateText(int32_t day) {
  int y, m, d;
  Date{day}.ToYmd(&y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeText(int64_t ms) {
  char buf[32];
  // 3661005 ms gives 01:01:01.005; 3661000 has no remainder and gives 01:01:01.
  int h = int(ms / 3600000), mi = int(ms / 60000 % 60), s = int(ms / 1000 % 60), f = int(ms % 1000);
  if (f) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, f);
  else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
  return buf;
}

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace

std::string ValueToText(const Value& v, FieldType type) {
  if (v.IsBlank()) return {};
  if (v.Is<std::string>()) return v.AsString();
  if (v.Is<int32_t>()) return std::to_string(v.AsInt());
  if (v.Is<double>()) return Number(v.AsDouble());
  if (v.Is<bool>()) return v.AsBool() ? "true" : "false";
  if (v.Is<Date>()) return DateText(v.AsDate().day);
  if (v.Is<Time>()) return TimeText(v.AsTime().ms);
  if (v.Is<Timestamp>()) {
    double ms = v.AsTimestamp().ms;
    // Must precede the integer casts: at the 1e17 limit the day number is about 1.16e9, which
    // still fits int32_t. Example: 90061005 gives day 1 and 3661005 ms, so "0001-01-01
    // 01:01:01.005".
    if (!std::isfinite(ms) || ms < 0 || ms > 1e17) return Number(ms);
    int64_t all = int64_t(ms);
    return DateText(int32_t(all / 86400000)) + " " + TimeText(all % 86400000);
  }
  if (v.Is<Bcd>()) return v.AsBcd().text;
  if (v.Is<Bytes>()) return Hex(v.AsBytes());
  (void)type;
  return {};
}

}  // namespace engine
