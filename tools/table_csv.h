// A table's records as CSV, the way `dump` prints them: a header line of the field
// names, then one line per record in key order, each value as engine::ValueToText
// gives it, quoted (RFC 4180) when it holds a comma, a quote or a line break.
#pragma once

#include <iosfwd>
#include <string>

namespace engine {
class Table;
}

namespace tools {

// s as one CSV field: unchanged, or between double quotes with quotes doubled.
std::string CsvField(const std::string& s);

// Writes the header line and every record of `table` to out.
void WriteTableCsv(engine::Table& table, std::ostream& out);

}  // namespace tools
