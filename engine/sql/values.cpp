/*
 * Turns a value handed over by SQL into the typed value of a table field, and field or result
 * values into texts or plain values. ToFieldValue picks a path by field type: the parsers and
 * number helpers answer nullopt for input they refuse, and DoesNotFit turns that into an exception
 * with a detail line. ResultValue runs the same conversion but catches the exception and falls
 * back to the value's own kind. The functions share no state, but TextOf may return a view into
 * its caller's buffer, so that buffer has to outlive the view.
 */
#include "engine/sql/values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/errors.h"
#include "engine/sql/sql_messages.h"

namespace engine::sql {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// By the century rule 1900 is not a leap year and 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must already be 1 to 12, since it indexes the table; callers test the month first in the same
// condition.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A small reader over the text of one value.
struct Reader {
  std::string_view s;
  size_t pos = 0;
  bool AtEnd() const { return pos >= s.size(); }
  // The '\0' at the end lets the digit and blank loops stop, and Accept fail, without bounds
  // checks of their own.
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  void SkipBlanks() {
    while (Peek() == ' ') ++pos;
  }
  // 1..maxDigits decimal digits.
  std::optional<int> Number(int maxDigits) {
    // The digit limit also keeps value within an int. Further digits stay unread, so the caller's
    // next Accept or AtEnd test fails on them.
    int value = 0, n = 0;
    while (n < maxDigits && Peek() >= '0' && Peek() <= '9') {
      value = value * 10 + (s[pos++] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    return value;
  }
};

// The width of the first number picks the form: four digits and '-' mean year first, one or two
// and '/' mean month first. "2024-3-5" and "3/5/2024" give the same day. The reader is left after
// the day, or wherever reading stopped on failure, so callers must check the rest or reset the
// position.
std::optional<Date> ReadDate(Reader& r) {
  size_t start = r.pos;
  auto first = r.Number(4);
  if (!first) return std::nullopt;
  int y, m, d;
  if (r.pos - start == 4 && r.Accept('-')) {
    auto mm = r.Number(2);
    if (!mm || !r.Accept('-')) return std::nullopt;
    auto dd = r.Number(2);
    if (!dd) return std::nullopt;
    y = *first, m = *mm, d = *dd;
  } else if (r.pos - start <= 2 && r.Accept('/')) {
    auto dd = r.Number(2);
    if (!dd || !r.Accept('/')) return std::nullopt;
    size_t ystart = r.pos;
    auto yy = r.Number(4);
    // A year of fewer than four digits is refused, so "3/5/24" never needs a guessed century.
    if (!yy || r.pos - ystart != 4) return std::nullopt;
    m = *first, d = *dd, y = *yy;
  } else {
    return std::nullopt;
  }
  // The month's range is tested before DaysInMonth uses it as an index. Year 0 fails here and is
  // left to WideYearDate.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  return Date::FromYmd(y, m, d);
}

std::optional<Time> ReadTime(Reader& r) {
  auto h = r.Number(2);
  if (!h || !r.Accept(':')) return std::nullopt;
  auto mi = r.Number(2);
  if (!mi) return std::nullopt;
  int sec = 0, ms = 0;
  if (r.Accept(':')) {
    auto ss = r.Number(2);
    if (!ss) return std::nullopt;
    sec = *ss;
    if (r.Accept('.')) {
      size_t start = r.pos;
      auto frac = r.Number(3);
      if (!frac) return std::nullopt;
      int digits = static_cast<int>(r.pos - start);
      // The fraction is scaled by its digit count: ".5" gives 500 ms, ".25" gives 250 and ".125"
      // gives 125. A fourth digit stays unread and makes the caller refuse the text.
      ms = *frac * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
    }
  }
  int hour = *h;
  // Blanks are skipped only on trial: without a marker the position goes back, so the trailing
  // blank in "10:30 " is still there for the caller to refuse.
  size_t before = r.pos;
  r.SkipBlanks();
  // Clearing bit 0x20 maps an ASCII lower-case letter to upper case, so "pm" and "PM" match alike.
  char c = static_cast<char>(r.Peek() & ~0x20);
  if ((c == 'A' || c == 'P') && r.pos + 1 < r.s.size() && (r.s[r.pos + 1] & ~0x20) == 'M') {
    r.pos += 2;
    // An hour above 12 wins over a contrary marker.
    if (hour <= 12) {
      // 12 AM is hour 0, 12 PM stays 12 and 1 PM becomes 13.
      if (c == 'A' && hour == 12) hour = 0;
      if (c == 'P' && hour < 12) hour += 12;
    }
  } else {
    r.pos = before;
  }
  if (hour > 23 || *mi > 59 || sec > 59) return std::nullopt;
  // Milliseconds since midnight: 01:02:03.5 gives 3723 seconds, so 3,723,500.
  return Time{((hour * 60 + *mi) * 60 + sec) * 1000 + ms};
}

// The text of a value: numbers written as SQL writes them (reals with 15 digits).
std::string_view TextOf(const SqlValue& v, std::string& buffer) {
  if (v.kind == SqlValue::kInteger) return buffer = std::to_string(v.integer);
  if (v.kind == SqlValue::kReal) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v.real);
    buffer = text;
    // Keeps a whole real recognisable as a real: 3 becomes "3.0". An exponent is left alone, and
    // the 'n' matches "inf" and "nan".
    if (buffer.find_first_of(".eEn") == std::string::npos) buffer += ".0";
    return buffer;
  }
  return v.text;
}

// Being noreturn, it lets callers dereference their optional right after the check. Long text is
// shown by its first 60 bytes, a blob only by its size.
[[noreturn]] void DoesNotFit(const FieldDesc& f, const SqlValue& v, const std::string& table) {
  std::string buffer;
  std::string_view text = TextOf(v, buffer);
  std::string shown = v.kind == SqlValue::kBlob ? "(blob of " + std::to_string(v.text.size()) +
                                                      " bytes)"
                                                : "'" + std::string(text.substr(0, 60)) + "'";
  throw EngineError(ErrorCode::kInvalidParam, table, f.name)
      .WithDetail(messages::ValueDoesNotFit(f.name, shown));
}

// Whole numbers only: an integer, a real without fraction, or the text of one.
std::optional<int64_t> WholeNumber(const SqlValue& v) {
  switch (v.kind) {
    case SqlValue::kInteger: return v.integer;
    case SqlValue::kReal:
      // The bound lies just under 2^63, so the cast cannot overflow. 3.0 gives 3, while 3.5, NaN
      // and infinities are refused.
      if (std::isfinite(v.real) && std::trunc(v.real) == v.real && std::fabs(v.real) < 9.2e18)
        return static_cast<int64_t>(v.real);
      return std::nullopt;
    case SqlValue::kText: {
      std::string t(v.text);
      size_t used = 0;
      try {
        long long n = std::stoll(t, &used, 10);
        // stoll stops at the first foreign character and skips leading blanks, so both are tested
        // here: "12abc" and " 12" are refused. Its exceptions, for no digits or a number out of
        // range, end as nullopt too.
        if (used == t.size() && !t.empty() && t[0] != ' ') return n;
      } catch (const std::exception&) {
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<double> RealNumber(const SqlValue& v) {
  switch (v.kind) {
    // Integers beyond 2^53 may be rounded by this conversion.
    case SqlValue::kInteger: return static_cast<double>(v.integer);
    case SqlValue::kReal: return std::isfinite(v.real) ? std::optional(v.real) : std::nullopt;
    case SqlValue::kText: {
      std::string t(v.text);
      size_t used = 0;
      try {
        double d = std::stod(t, &used);
        // stod also accepts words such as "inf" and "nan", which the finite test turns away.
        if (used == t.size() && !t.empty() && t[0] != ' ' && std::isfinite(d)) return d;
      } catch (const std::exception&) {
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Checks a decimal text against a BCD field (32 digits, `decimals` of them after the
// point) and writes it in the field's form.
std::optional<std::string> BcdText(std::string_view t, int decimals) {
  // With two decimals "-007.50" becomes "-7.50": zeros at both ends are dropped first, then the
  // fraction is padded to the field's width.
  std::string sign, intPart, frac;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    if (t[i] == '-') sign = "-";
    ++i;
  }
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') intPart += t[i++];
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') frac += t[i++];
  }
  // The whole text must be used and hold at least one digit: "5." and ".5" pass, "-" and "." do
  // not, nor does a number with an exponent.
  if (i != t.size() || (intPart.empty() && frac.empty())) return std::nullopt;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Trailing zeros are gone by now, so "1.500" fits a field of one decimal and "1.25" does not.
  if (static_cast<int>(frac.size()) > decimals) return std::nullopt;
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  // The field's decimals are reserved even when unused: with two of them, at most 30 digits may
  // stand before the point.
  if (static_cast<int>(intPart.size()) + decimals > 32) return std::nullopt;
  frac.resize(static_cast<size_t>(decimals), '0');
  // Zero loses its sign, so "-0.00" and "0.00" are written the same way.
  bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
  std::string out = (zero ? "" : sign) + intPart;
  if (decimals > 0) out += "." + frac;
  return out;
}

}  // namespace

std::string DateText(Date d) {
  char buf[32];
  return std::string(buf, DateChars(d, buf));
}

std::string TimeText(Time t) {
  char buf[32];
  return std::string(buf, TimeChars(t, buf));
}

std::string TimestampText(Timestamp ts) {
  char buf[32];
  return std::string(buf, TimestampChars(ts, buf));
}

// A date outside years 1 to 9999 as DateChars writes it ("0000-12-31", "-0001-06-01",
// "+10000-01-01"): other software's tables hold such days, and a row read through SQL
// must be writable back unchanged. Only the exact text DateChars gives is taken.
std::optional<Date> WideYearDate(std::string_view text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t digits = 0;
  int64_t y = 0;
  // The unsigned difference makes characters below '0' large, so one comparison tests for a digit.
  // Eight digits at most keep the year within an int.
  while (i < text.size() && digits < 8 && static_cast<unsigned>(text[i] - '0') <= 9) {
    y = y * 10 + (text[i++] - '0');
    ++digits;
  }
  // Exactly six characters, "-MM-DD", must follow the year; this keeps the fixed offsets read
  // below within the text.
  if (digits < 4 || text.size() != i + 6 || text[i] != '-' || text[i + 3] != '-') return std::nullopt;
  auto two = [&](size_t at) -> int {
    unsigned a = static_cast<unsigned>(text[at] - '0'), b = static_cast<unsigned>(text[at + 1] - '0');
    // A non-digit gives -1, which the range test below refuses.
    return a <= 9 && b <= 9 ? int(a * 10 + b) : -1;
  };
  int m = two(i + 1), d = two(i + 4);
  if (text[0] == '-') y = -y;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < -5'879'610 || y > 5'879'611) return std::nullopt;
  Date date = Date::FromYmd(static_cast<int>(y), m, d);
  char buf[32];
  // The day was only checked against 31, not against its month, and the year may carry extra
  // zeros. Writing the date out again and comparing settles both: "00000-12-31" is refused because
  // the written form is "0000-12-31".
  if (std::string_view(buf, DateChars(date, buf)) != text) return std::nullopt;
  return date;
}

std::optional<Date> ParseDate(std::string_view text) {
  // The form dates are written in, read at once.
  auto digit = [&](size_t i) { return static_cast<unsigned>(text[i] - '0') <= 9; };
  // The length is tested first, so the indexed reads stay in range. A text of this shape is
  // decided inside this branch and does not reach the slower reader.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digit(0) && digit(1) && digit(2) &&
      digit(3) && digit(5) && digit(6) && digit(8) && digit(9)) {
    auto num = [&](size_t i, size_t n) {
      int v = 0;
      for (size_t k = i; k < i + n; ++k) v = v * 10 + (text[k] - '0');
      return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y == 0) return WideYearDate(text);
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
    return Date::FromYmd(y, m, d);
  }
  Reader r{text};
  auto d = ReadDate(r);
  // A date followed by anything else is not accepted here; the text gets its last try as a wide
  // year.
  if (d && r.AtEnd()) return d;
  return WideYearDate(text);
}

std::optional<Time> ParseTime(std::string_view text) {
  Reader r{text};
  auto t = ReadTime(r);
  if (!t || !r.AtEnd()) return std::nullopt;
  return t;
}

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  Reader r{text};
  auto d = ReadDate(r);
  if (!d) {
    // The wide-year date ends at the first blank or 'T'. For "-0001-06-01 10:00" that is position
    // 11, and the reader is moved there because the failed ReadDate left it partway.
    size_t end = std::min(text.find_first_of(" T", 1), text.size());
    d = WideYearDate(text.substr(0, end));
    if (!d) return std::nullopt;
    r.pos = end;
  }
  Time t;
  if (!r.AtEnd()) {
    if (!r.Accept('T') && !r.Accept(' ')) return std::nullopt;
    r.SkipBlanks();
    auto tt = ReadTime(r);
    if (!tt) return std::nullopt;
    t = *tt;
  }
  if (!r.AtEnd()) return std::nullopt;
  // Day number times 86,400,000 plus the time: day 1 at 01:00 gives 90,000,000.
  return Timestamp{static_cast<double>(d->day) * kMsPerDay + t.ms};
}

Value ToFieldValue(const FieldDesc& f, const SqlValue& v, const std::string& table) {
  // Null becomes a blank for a field of any type, before its type is looked at.
  if (v.kind == SqlValue::kNull) return Value::Blank();
  using format::FieldType;
  std::string buffer;
  switch (f.type) {
    case FieldType::kAlpha: {
      // Sizes count the table's code page, where a character takes one byte or more:
      // more characters than the size never fit; the table checks the rest.
      std::string_view text = TextOf(v, buffer);
      size_t characters = 0;
      // Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx), so a two-byte letter
      // counts once.
      for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (characters > static_cast<size_t>(f.size)) DoesNotFit(f, v, table);
      return Value(std::string(text));
    }
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      return Value(std::string(TextOf(v, buffer)));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoinc: {
      auto n = WholeNumber(v);
      // The range is symmetric, so -32768 is refused for a Short. The check comes before the cast,
      // which then loses nothing.
      int64_t limit = f.type == FieldType::kShort ? 32767 : 2147483647;
      if (!n || *n < -limit || *n > limit) DoesNotFit(f, v, table);
      return Value(static_cast<int32_t>(*n));
    }
    case FieldType::kMoney:
    case FieldType::kNumber: {
      auto d = RealNumber(v);
      if (!d) DoesNotFit(f, v, table);
      return Value(*d);
    }
    case FieldType::kLogical: {
      if (v.kind == SqlValue::kText) {
        std::string u(v.text);
        // Clearing the bit spoils digits, so u serves only to match the words; WholeNumber below
        // reads the untouched v, which lets '1' and '0' through.
        for (char& c : u) c = static_cast<char>(c & ~0x20);
        if (u == "TRUE" || u == "T") return Value(true);
        if (u == "FALSE" || u == "F") return Value(false);
      }
      auto n = WholeNumber(v);
      if (!n || (*n != 0 && *n != 1)) DoesNotFit(f, v, table);
      return Value(*n == 1);
    }
    case FieldType::kDate: {
      // Only text names a day; an integer or real is refused rather than taken as a day number.
      auto d = v.kind == SqlValue::kText ? ParseDate(v.text) : std::nullopt;
      if (!d) DoesNotFit(f, v, table);
      return Value(*d);
    }
    case FieldType::kTime: {
      auto t = v.kind == SqlValue::kText ? ParseTime(v.text) : std::nullopt;
      if (!t) DoesNotFit(f, v, table);
      return Value(*t);
    }
    case FieldType::kTimestamp: {
      auto ts = v.kind == SqlValue::kText ? ParseTimestamp(v.text) : std::nullopt;
      if (!ts) DoesNotFit(f, v, table);
      return Value(*ts);
    }
    case FieldType::kBcd: {
      // Refused before TextOf, which would pass the blob's bytes on as if they were decimal text.
      if (v.kind == SqlValue::kBlob) DoesNotFit(f, v, table);
      // For a BCD field, size is the number of decimals.
      auto t = BcdText(TextOf(v, buffer), f.size);
      if (!t) DoesNotFit(f, v, table);
      return Value(Bcd{*t});
    }
    case FieldType::kBytes:
      // Only this type has its length checked; the binary types it falls through to take any
      // length.
      if (TextOf(v, buffer).size() > static_cast<size_t>(f.size)) DoesNotFit(f, v, table);
      [[fallthrough]];
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      // A number is stored as the characters of its text: 12 becomes the two bytes '1' and '2'.
      std::string_view bytes = TextOf(v, buffer);
      return Value(Bytes(bytes.begin(), bytes.end()));
    }
  }
  // Reached only by a type the switch does not list, since each case returns or throws.
  DoesNotFit(f, v, table);
}

ColumnKind KindOf(const FieldDesc* field) {
  using format::FieldType;
  if (!field) return ColumnKind::kFree;
  switch (field->type) {
    case FieldType::kShort: return ColumnKind::kShort;
    case FieldType::kLong:
    case FieldType::kAutoinc: return ColumnKind::kLong;
    case FieldType::kLogical: return ColumnKind::kLogical;
    case FieldType::kMoney:
    case FieldType::kNumber: return ColumnKind::kReal;
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo: return ColumnKind::kText;
    case FieldType::kDate: return ColumnKind::kDate;
    case FieldType::kTime: return ColumnKind::kTime;
    case FieldType::kTimestamp: return ColumnKind::kTimestamp;
    default: return ColumnKind::kOtherField;
  }
}

Value ResultValue(const FieldDesc* field, const SqlValue& v) {
  if (v.kind == SqlValue::kNull) return Value();
  if (field) {
    try {
      // The table name can be empty because the error is caught here. The text 'abc' in a Long
      // column ends up as plain text below.
      return ToFieldValue(*field, v, "");
    } catch (const EngineError&) {
      // Not one of the field's values: shown as it is.
    }
  }
  switch (v.kind) {
    case SqlValue::kInteger:
      if (v.integer >= INT32_MIN && v.integer <= INT32_MAX) return Value(static_cast<int32_t>(v.integer));
      // A whole number beyond 32 bits is returned as a double: 3,000,000,000 keeps its value, but
      // beyond 2^53 digits may be rounded.
      return Value(static_cast<double>(v.integer));
    case SqlValue::kReal: return Value(v.real);
    case SqlValue::kText: return Value(std::string(v.text));
    case SqlValue::kBlob: return Value(Bytes(v.text.begin(), v.text.end()));
    default: return Value();
  }
}

bool IndexOrderIsSqlites(format::FieldType type) {
  using format::FieldType;
  switch (type) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoinc:
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kLogical: return true;
    // A type not listed counts as ordered differently, so adding one here is a promise that both
    // orders agree.
    default: return false;
  }
}

}  // namespace engine::sql
