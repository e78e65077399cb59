/*
 * Renders field values as text by the type a Value holds. Dates, times and timestamps are built in
 * the caller's 32-byte buffer, a timestamp by joining the date and time writers; ValueToText wraps
 * them and the simpler types in a std::string. Values outside the usual ranges still give text, by
 * slower branches kept apart from the two-digit writer.
 */
#include "engine/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace engine {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// to_chars without a format gives the shortest text that reads back as the same double, such as
// 0.1 or 1e+100. That fits easily in 64 characters.
std::string Number(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Two digits of 0..99.
char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// 'HH:MM:SS' and '.mmm' when the milliseconds are not 0, at p (room up to end);
// returns the end of the text.
char* PutTime(char* p, char* end, int32_t msOfDay) {
  int ms = msOfDay % 1000, s = msOfDay / 1000;
  // Put2 can write only 0 to 99, so negative times and 100 hours or more go through snprintf;
  // 24:00:00 does not.
  if (msOfDay < 0 || s / 3600 > 99) {
    // Out of a day's range (damaged data): written as printf writes it.
    int n = std::snprintf(p, static_cast<size_t>(end - p), "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    // snprintf returns the length it wanted, not what it wrote; the clamp keeps p inside the
    // buffer with a byte left for the NUL.
    p += std::min<ptrdiff_t>(n, end - p - 1);
    if (ms != 0) {
      n = std::snprintf(p, static_cast<size_t>(end - p), ".%03d", ms);
      p += std::min<ptrdiff_t>(n, end - p - 1);
    }
    return p;
  }
  p = Put2(p, s / 3600);
  *p++ = ':';
  p = Put2(p, s / 60 % 60);
  *p++ = ':';
  p = Put2(p, s % 60);
  if (ms != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms / 100);
    // 5 ms gives '0' and then "05", so ".005".
    p = Put2(p, ms % 100);
  }
  return p;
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

size_t DateChars(Date d, char (&out)[32]) {
  int y, m, day;
  d.ToYmd(&y, &m, &day);
  char* p = out;
  if (y < 0 || y > 9999) {
    *p++ = y < 0 ? '-' : '+';
    int64_t a = y < 0 ? -int64_t(y) : int64_t(y);
    char digits[12];
    int n = 0;
    // Digits come out last first and are padded to four: year -1 collects 1, 0, 0, 0 and is
    // written as "-0001".
    for (; a != 0 || n < 4; a /= 10) digits[n++] = static_cast<char>('0' + a % 10);
    while (n > 0) *p++ = digits[--n];
  } else {
    p = Put2(p, y / 100);
    p = Put2(p, y % 100);
  }
  *p++ = '-';
  p = Put2(p, m);
  *p++ = '-';
  p = Put2(p, day);
  *p = '\0';
  return static_cast<size_t>(p - out);
}

size_t TimeChars(Time t, char (&out)[32]) {
  char* end = PutTime(out, out + sizeof out, t.ms);
  *end = '\0';
  return static_cast<size_t>(end - out);
}

size_t TimestampChars(Timestamp ts, char (&out)[32]) {
  // Below this bound the day fits the int32_t of Date and llround cannot overflow.
  constexpr double kFar = double(std::numeric_limits<int32_t>::max()) * double(kMsPerDay);
  if (!std::isfinite(ts.ms) || std::fabs(ts.ms) >= kFar) {
    auto r = std::to_chars(out, out + sizeof out - 1, ts.ms);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
  }
  int64_t total = std::llround(ts.ms);
  // Days before day 0 count down, their milliseconds up from midnight.
  int64_t day = total / kMsPerDay, rest = total % kMsPerDay;
  // Division truncates toward zero, so -1 ms gives day 0 and rest -1; this makes it day -1 and
  // 86,399,999, or "0000-12-30 23:59:59.999".
  if (rest < 0) rest += kMsPerDay, --day;
  size_t n = DateChars(Date{static_cast<int32_t>(day)}, out);
  // Overwrites the NUL that DateChars left.
  out[n++] = ' ';
  char* end = PutTime(out + n, out + sizeof out, static_cast<int32_t>(rest));
  *end = '\0';
  return static_cast<size_t>(end - out);
}

std::string ValueToText(const Value& v, FieldType type) {
  (void)type;
  if (v.IsBlank()) return {};
  if (v.Is<std::string>()) return v.AsString();
  if (v.Is<int32_t>()) return std::to_string(v.AsInt());
  if (v.Is<double>()) return Number(v.AsDouble());
  if (v.Is<bool>()) return v.AsBool() ? "true" : "false";
  char buf[32];
  // DateChars fills buf while the arguments are evaluated, before the string copies from it.
  if (v.Is<Date>()) return std::string(buf, DateChars(v.AsDate(), buf));
  if (v.Is<Time>()) return std::string(buf, TimeChars(v.AsTime(), buf));
  if (v.Is<Timestamp>()) return std::string(buf, TimestampChars(v.AsTimestamp(), buf));
  if (v.Is<Bcd>()) return v.AsBcd().text;
  if (v.Is<Bytes>()) return Hex(v.AsBytes());
  return {};
}

}  // namespace engine
