/*
 * Answers questions about a table descriptor without changing it, and converts dates through the
 * day-number routines of the format layer.
 */
#include "engine/descriptor.h"

#include <algorithm>
#include <cctype>

#include "engine/format/coding.h"

namespace engine {

int RequiredLevel(const TableDesc& desc) {
  int level = 3;
  for (const FieldDesc& f : desc.fields) level = std::max(level, format::MinLevelFor(f.type));
  // One unique or descending index is enough to give 7, whatever the field types asked for.
  for (const IndexDesc& i : desc.indexes)
    if (i.unique || i.descending) level = 7;
  return level;
}

int FieldNumber(const TableDesc& desc, std::string_view name) {
  for (size_t i = 0; i < desc.fields.size(); ++i) {
    const std::string& n = desc.fields[i].name;
    // The length test must come first: std::equal reads as many characters of name as n holds.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return int(i + 1);
  }
  return 0;
}

Date Date::FromYmd(int year, int month, int day) { return Date{format::DayFromYmd(year, month, day)}; }

void Date::ToYmd(int* year, int* month, int* d) const { format::YmdFromDay(day, year, month, d); }

}  // namespace engine
