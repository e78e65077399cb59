// A table's records as CSV, the way `dump` prints them: a header line of the field
// names, then one line per record in key order, each value as engine::ValueToText
// gives it, quoted (RFC 4180) when it holds the separator, a quote or a line break.
#pragma once

#include <iosfwd>

#include "tools/csv_format.h"

namespace engine {
class Table;
}

namespace tools {

// Writes the header line (unless the format leaves it out) and every record of `table`.
void WriteTableCsv(engine::Table& table, std::ostream& out, const CsvFormat& format = {});

}  // namespace tools
