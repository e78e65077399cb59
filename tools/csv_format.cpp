/*
 * Quotes single CSV fields and binds the CSV options to a caller's CsvFormat. The options write
 * through references during the parse, so that CsvFormat must outlive it.
 */
#include "tools/csv_format.h"

#include <CLI/CLI.hpp>

namespace tools {

std::string CsvFormat::Field(const std::string& s) const {
  if (s.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // The extra quote goes before the original one: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void AddCsvOptions(CLI::App& command, CsvFormat& format) {
  command.add_flag("--no-header", [&format](std::int64_t) { format.header = false; },
                   "CSV: no first line with the column names");
  command
      .add_option_function<std::string>(
          "--separator", [&format](const std::string& value) { format.separator = value == "\\t" ? '\t' : value[0]; },
          "CSV: the character between fields (default ,; \\t for a tab)")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            // CLI11 runs this check before the setter above, so value[0] there has a character to
            // read: an empty value is refused here.
            if (value.size() == 1 && value != "\"" && value != "\r" && value != "\n") return "";
            if (value == "\\t") return "";
            return "the separator is one character other than a double quote or a line break, or \\t for a tab";
          },
          "C"));
  command.add_flag("--crlf", format.crlf, "CSV: end lines with CR LF");
  command.add_option("--null", format.null, "CSV: the text of a blank (NULL) value (default: nothing)");
}

}  // namespace tools
