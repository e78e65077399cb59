// Names in Paradox files (fields, indexes, tables, sort orders) compare without regard to
// the case of ASCII letters and byte for byte otherwise, whatever the process's locale:
// a Qt program takes its locale from the environment, and in a Turkish one the C
// library's toupper('i') is not 'I'.
#pragma once

#include <string_view>

namespace engine::format {

constexpr char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

}  // namespace engine::format
