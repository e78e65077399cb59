// tablewright describe: what a Paradox table family holds: level, block size, code
// page, sort order, records, fields, primary key, secondary indexes, validity checks
// and referential-integrity links on both sides; as text or one JSON array of tables.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/format/field_type.h"
#include "engine/table.h"
#include "engine/value_text.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/table_list.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;
using engine::FieldType;

struct DescribeOptions {
  std::string dir = ".";
  bool json = false;
  int codePage = 0;
  std::vector<std::string> tables;
};

// Field numbers count from 1, so number 1 reads fields[0]. A number outside the descriptor, say 9
// in a table of 4 fields, gives "#9" instead of reading past the vector.
std::string FieldName(const engine::TableDesc& d, int number) {
  return number >= 1 && number <= int(d.fields.size()) ? d.fields[number - 1].name : "#" + std::to_string(number);
}

std::vector<std::string> Names(const engine::TableDesc& d, const std::vector<int>& numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back(FieldName(d, n));
  return out;
}

// The separator goes in front of an item once s holds text, so {"A", "B"} with ", " gives "A, B"
// and an empty list gives "".
std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Every rule other than kCascade is shown as "restrict".
const char* Rule(engine::RiRule r) { return r == engine::RiRule::kCascade ? "cascade" : "restrict"; }

// An index's case matters only for fields that hold letters: of those an index may have,
// Alpha fields.
bool HoldsLetters(const engine::TableDesc& d, const std::vector<int>& fields) {
  // Numbers outside the field list are passed over, so an index made only of such numbers counts
  // as holding no letters.
  for (int n : fields)
    if (n >= 1 && n <= int(d.fields.size()) && d.fields[n - 1].type == FieldType::kAlpha) return true;
  return false;
}

// The other table's side of a link by name, as the other table names its fields; "#n"
// where it cannot be read.
std::vector<std::string> OtherFieldNames(engine::Database& db, const engine::Link& l, int codePage) {
  std::vector<std::string> out;
  std::optional<engine::TableDesc> other;
  // The exception stops here so that one linked table that cannot be described does not end the
  // description of this one; other then stays empty and the loop below falls back to numbers.
  try {
    other = db.Describe(l.otherTable, codePage);
  } catch (const std::exception&) {
  }
  for (int n : l.otherFields) out.push_back(other ? FieldName(*other, n) : "#" + std::to_string(n));
  return out;
}

Json Describe(engine::Database& db, const std::string& table, const engine::TableDesc& d, uint32_t records,
              int codePage) {
  // Both output forms come from this object. PrintText reads it back by these key names and value
  // types, so a key renamed or retyped here has to change there too. Json is ordered_json, so the
  // order of the assignments is also the order of the keys in the --json output.
  Json j;
  j["table"] = table;
  j["level"] = d.level;
  j["blockSize"] = d.blockSize;
  j["codePage"] = d.codePage;
  j["sortOrder"] = d.sortOrder;
  j["records"] = records;
  j["fields"] = Json::array();
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const auto& f = d.fields[i];
    j["fields"].push_back({{"number", i + 1}, {"name", f.name}, {"type", engine::format::FieldTypeName(f.type)}, {"size", f.size}});
  }
  // The primary key is the first keyFields fields: 2 gives the numbers {1, 2}, and 0 gives an
  // empty list, which PrintText shows as "(none)".
  std::vector<int> key;
  for (int i = 1; i <= d.keyFields; ++i) key.push_back(i);
  j["primaryKey"] = Names(d, key);
  j["indexes"] = Json::array();
  // The case flag is reported only when an Alpha field is among the index's fields; an index over
  // numbers alone shows false whatever its descriptor says.
  for (const auto& x : d.indexes)
    j["indexes"].push_back({{"name", x.name}, {"fields", Names(d, x.fields)}, {"unique", x.unique},
                            {"caseInsensitive", x.caseInsensitive && HoldsLetters(d, x.fields)}, {"descending", x.descending},
                            {"maintained", x.maintained}});
  j["checks"] = Json::array();
  for (const auto& c : d.checks) {
    // The type decides how the check's values are written. A check whose field number is out of
    // range falls back to Alpha, and FieldName gives it a "#n" name.
    FieldType t = c.field >= 1 && c.field <= int(d.fields.size()) ? d.fields[c.field - 1].type : FieldType::kAlpha;
    auto text = [&](const engine::Value& v) -> Json {
      // A blank becomes JSON null, which tells "no minimum" apart from a minimum whose text is
      // empty; PrintText leaves nulls out.
      if (v.IsBlank()) return nullptr;
      return engine::ValueToText(v, t);
    };
    j["checks"].push_back({{"field", FieldName(d, c.field)}, {"required", c.required}, {"min", text(c.min)},
                           {"max", text(c.max)}, {"default", text(c.defaultValue)},
                           {"picture", c.picture.empty() ? Json(nullptr) : Json(c.picture)},
                           {"lookup", c.lookupTable.empty() ? Json(nullptr) : Json(c.lookupTable)}});
  }
  j["links"] = Json::array();
  for (const auto& l : d.links) {
    bool detail = l.role == engine::LinkRole::kDetail;
    std::vector<std::string> other = OtherFieldNames(db, l, codePage);
    j["links"].push_back({{"name", l.name}, {"role", detail ? "detail" : "master"}, {"table", l.otherTable},
                          {"fields", Names(d, l.fields)}, {"otherFields", other}, {"update", Rule(l.update)},
                          {"delete", Rule(l.del)}});
  }
  return j;
}

// Expects an object built by Describe: operator[] on a const Json needs the key to exist. Strings
// go through get<std::string>() because streaming a Json string would print it with its quotes,
// while numbers can be streamed as they are.
void PrintText(const Json& j, std::ostream& out) {
  out << "Table: " << j["table"].get<std::string>() << "\n"
            << "Level: " << j["level"] << "\n"
            << "Block size: " << j["blockSize"] << "\n"
            << "Code page: " << j["codePage"] << "\n"
            << "Sort order: " << j["sortOrder"].get<std::string>() << "\n"
            << "Records: " << j["records"] << "\n"
            << "Fields:\n";
  for (const auto& f : j["fields"])
    out << "  " << f["number"] << " " << f["name"].get<std::string>() << " " << f["type"].get<std::string>()
              << " " << f["size"] << "\n";
  std::vector<std::string> key = j["primaryKey"].get<std::vector<std::string>>();
  out << "Primary key: " << (key.empty() ? "(none)" : Join(key, ", ")) << "\n";
  out << "Indexes:" << (j["indexes"].empty() ? " (none)" : "") << "\n";
  for (const auto& x : j["indexes"]) {
    std::vector<std::string> flags;
    if (x["unique"].get<bool>()) flags.push_back("unique");
    if (x["caseInsensitive"].get<bool>()) flags.push_back("case-insensitive");
    if (x["descending"].get<bool>()) flags.push_back("descending");
    // One of the two words is added in either case, so the list of flags is never empty.
    flags.push_back(x["maintained"].get<bool>() ? "maintained" : "not maintained");
    out << "  " << x["name"].get<std::string>() << " (" << Join(x["fields"].get<std::vector<std::string>>(), ", ")
              << ") " << Join(flags, ", ") << "\n";
  }
  out << "Checks:" << (j["checks"].empty() ? " (none)" : "") << "\n";
  for (const auto& c : j["checks"]) {
    out << "  " << c["field"].get<std::string>() << ":";
    if (c["required"].get<bool>()) out << " required";
    // Describe has already turned these five into text or null, so one loop can print them without
    // knowing the field's type.
    for (const char* k : {"min", "max", "default", "picture", "lookup"})
      if (!c[k].is_null()) out << " " << k << "=" << c[k].get<std::string>();
    out << "\n";
  }
  out << "Links:" << (j["links"].empty() ? " (none)" : "") << "\n";
  for (const auto& l : j["links"])
    out << "  " << l["name"].get<std::string>() << ": " << l["role"].get<std::string>() << " of "
              << l["table"].get<std::string>() << " (" << Join(l["fields"].get<std::vector<std::string>>(), ", ")
              << ") -> (" << Join(l["otherFields"].get<std::vector<std::string>>(), ", ") << ") update "
              << l["update"].get<std::string>() << ", delete " << l["delete"].get<std::string>() << "\n";
}

}  // namespace

void DescribeTables(const std::string& dir, const std::vector<std::string>& tables, bool json, int codePage,
                    std::ostream& out) {
  const DescribeOptions o{dir, json, codePage, tables};
  engine::Database db(o.dir);
  bool first = true;
  Json all = Json::array();
  // Both arms of the conditional give a temporary vector, which the range-for keeps alive until
  // the loop ends.
  for (const std::string& name : o.tables.empty() ? DirectoryTables(db) : o.tables) {
    engine::OpenOptions ro;
    ro.readOnly = true;
    // 256 << 10 is 262144 bytes, a cache of 256 KiB for each table opened.
    ro.cacheBytes = 256 << 10;
    ro.codePage = o.codePage;
    auto t = OpenTableAskingPassword(db, name, ro);
    Json j = Describe(db, t->FileName(), t->Descriptor(), t->RecordCount(), o.codePage);
    // JSON objects are collected and written after the last table, so an exception on the way
    // leaves out without a partial array. Text is written table by table, so the tables before a
    // failing one have already been printed.
    if (o.json) {
      all.push_back(std::move(j));
    } else {
      if (!first) out << "\n";
      PrintText(j, out);
    }
    first = false;
  }
  // With no tables to describe this still prints a valid document, "[]".
  if (o.json) out << all.dump(2) << "\n";
}

void AddDescribeCommand(CLI::App& app) {
  // CLI11 fills the options and runs the callback after this function has returned, so they live
  // in a shared_ptr that the callback holds by value.
  auto opts = std::make_shared<DescribeOptions>();
  CLI::App* cmd = app.add_subcommand("describe", "Describe Paradox tables: fields, key, indexes, checks, links");
  cmd->add_option("--dir", opts->dir, "Directory holding the tables (default: current directory)");
  cmd->add_flag("--json", opts->json, "One JSON array with an object per table");
  AddCodePageOption(*cmd, opts->codePage);
  cmd->add_option("TABLE", opts->tables, "Table name, with or without .DB (none: every table of the directory)");
  cmd->callback([opts] {
    DescribeTables(opts->dir, opts->tables, opts->json, opts->codePage, std::cout);
    ExitStatus() = 0;
  });
}

}  // namespace tools
