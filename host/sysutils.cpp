/*
 * Provides ASCII case folding, trimming, comparison, searching and number conversion for byte
 * strings. The functions share no state and hand back new strings or plain values. Number parsing
 * trims first and must consume the whole remaining text; TryStrToFloat reports failure by its
 * result, while StrToFloat and StrToInt throw EConvertError.
 */
#include "host/sysutils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/exceptions.h"
#include "host/host_messages.h"

namespace host {

char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

static char LowCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCase(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowCase(c);
  return r;
}

// The cast keeps bytes from 128 up from counting as negative, and so as blanks, where char is
// signed.
static bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmed(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Letters are compared in upper case, so '_' (95) sorts after 'a' (taken as 65). When one text is
// a prefix of the other, the shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(UpCase(a[i]));
    unsigned char y = static_cast<unsigned char>(UpCase(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Pos(std::string_view sub, std::string_view s) {
  // find would report an empty sub at offset 0, giving position 1; here it counts as absent.
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

bool TryStrToFloat(const std::string& text, long double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;  // from_chars takes no leading plus
  if (b == e) return false;
  long double v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which isfinite turns away. The caller's value is
  // written only on success.
  if (ec != std::errc() || ptr != e || !std::isfinite(v)) return false;
  value = v;
  return true;
}

long double StrToFloat(const std::string& text) {
  long double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError(messages::InvalidFloat(text));
  return v;
}

std::string FloatToStr(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // 15 significant digits in scientific form, then laid out as the general format does.
  char buf[64];
  // Rounding happens here, before the exponent is read, so 999999999999999.9 becomes
  // 1.00000000000000e+15 and is laid out as "1E15".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp >= 15 || std::fabs(value) < 0.00001L) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exp);
  } else if (exp >= 0) {
    // The digits have no trailing zeros, so whole numbers get them back: 100 has digits "1" and
    // exponent 2, and two zeros are added. 1234.5 has digits "12345" and exponent 3, so the point
    // goes after four digits.
    if (static_cast<int>(digits.size()) <= exp + 1) {
      out = digits + std::string(exp + 1 - digits.size(), '0');
    } else {
      out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
  } else {
    // The exponent gives the zeros after the point: 0.00012 has digits "12" and exponent -4, so
    // three zeros come first.
    out = "0." + std::string(-exp - 1, '0') + digits;
  }
  return neg ? "-" + out : out;
}

std::string IntToStr(long long value) { return std::to_string(value); }

int StrToInt(const std::string& text) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  int v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  // A number too large for int gets the same error as malformed text.
  if (t.empty() || ec != std::errc() || ptr != e) throw EConvertError(messages::InvalidInteger(text));
  return v;
}

}  // namespace host
