// Text utilities of the host framework: case, trimming, number conversions.
// Strings are single-byte; only ASCII letters change case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
char UpCase(char c);

// Remove leading and/or trailing characters with codes 0 to 32.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Case-insensitive (ASCII) comparison: <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Case-sensitive comparison by byte value: <0, 0, >0.
int CompareStr(std::string_view a, std::string_view b);

// 1-based position of the first occurrence of sub in s, 0 when absent.
int Pos(std::string_view sub, std::string_view s);

// Text to float: blanks around the number allowed, '.' as decimal separator, optional
// exponent. Throws EConvertError "'text' is not a valid floating point value" on bad text
// and on a value outside the range of long double.
long double StrToFloat(const std::string& text);
bool TryStrToFloat(const std::string& text, long double& value);

// General float format with at most 15 significant digits: 100 -> "100", 2.5 -> "2.5",
// 1e20 -> "1E20", 1.5e-7 -> "1.5E-7".
std::string FloatToStr(long double value);

std::string IntToStr(long long value);
// Throws EConvertError "'text' is not a valid integer value".
int StrToInt(const std::string& text);

}  // namespace host
