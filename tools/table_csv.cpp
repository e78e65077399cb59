#include "tools/table_csv.h"

#include <ostream>

#include "engine/table.h"
#include "engine/value_text.h"

namespace tools {

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void WriteTableCsv(engine::Table& table, std::ostream& out) {
  const engine::TableDesc& d = table.Descriptor();
  for (size_t i = 0; i < d.fields.size(); ++i) out << (i ? "," : "") << CsvField(d.fields[i].name);
  out << "\n";
  for (auto c = table.Scan(); c->Valid(); c->Next()) {
    const engine::Record& r = c->Current();
    for (size_t i = 0; i < d.fields.size(); ++i)
      out << (i ? "," : "") << CsvField(engine::ValueToText(r[i], d.fields[i].type));
    out << "\n";
  }
}

}  // namespace tools
