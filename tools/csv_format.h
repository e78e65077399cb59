// CSV as dump, sql and shell write it, and the options that shape it: --no-header,
// --separator C, --crlf and --null TEXT.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tools {

struct CsvFormat {
  bool header = true;       // a first line with the column names
  char separator = ',';
  bool crlf = false;        // lines end with CR LF instead of LF
  std::string null;         // the text of a blank (NULL) value
  std::string LineEnd() const { return crlf ? "\r\n" : "\n"; }
  // s as one CSV field: in double quotes (doubled inside) when it holds the separator,
  // a double quote, CR or LF.
  std::string Field(const std::string& s) const;
};

// Adds the four options to a subcommand. --separator takes one character, or \t for a
// tab; anything else is a usage error.
void AddCsvOptions(CLI::App& command, CsvFormat& format);

}  // namespace tools
