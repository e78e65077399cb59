#include "tools/table_csv.h"

#include <ostream>

#include "engine/table.h"
#include "engine/value_text.h"

namespace tools {

void WriteTableCsv(engine::Table& table, std::ostream& out, const CsvFormat& csv) {
  const engine::TableDesc& d = table.Descriptor();
  const std::string sep(1, csv.separator);
  if (csv.header) {
    for (size_t i = 0; i < d.fields.size(); ++i) out << (i ? sep : "") << csv.Field(d.fields[i].name);
    out << csv.LineEnd();
  }
  for (auto c = table.Scan(); c->Valid(); c->Next()) {
    const engine::Record& r = c->Current();
    for (size_t i = 0; i < d.fields.size(); ++i)
      out << (i ? sep : "") << (r[i].IsBlank() ? csv.null : csv.Field(engine::ValueToText(r[i], d.fields[i].type)));
    out << csv.LineEnd();
  }
}

}  // namespace tools
