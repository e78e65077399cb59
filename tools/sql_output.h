// Running one statement through TQuery and printing what it gives: its rows as an
// aligned table, CSV or JSON, or how many rows it changed. Shared by the sql and shell
// subcommands.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/csv_format.h"

namespace tools {

enum class SqlFormat { kTable, kCsv, kJson };

// Prints the results of one or more statements. As an aligned table the rows and the
// count of changed rows ("1 row changed") go to out. As CSV only rows go to out, the
// counts go to status. As JSON out gets one array holding the rows of every statement in
// order (a changing statement adds none; its count goes to status), opened at the first
// row and closed by Finish, so the output stays valid JSON whatever the statements do.
class SqlPrinter {
 public:
  SqlPrinter(SqlFormat format, std::ostream& out, std::ostream& status, CsvFormat csv = {});
  // Runs statement on the tables of dir ("" = the current directory) and prints what it
  // gives. Engine and dataset errors propagate (host exceptions); rows printed before
  // stay printed.
  void Run(const std::string& dir, const std::string& statement);
  // Ends the JSON array ("[]" when no statement gave a row).
  void Finish();

 private:
  SqlFormat format_;
  CsvFormat csv_;
  std::ostream& out_;
  std::ostream& status_;
  bool jsonOpen_ = false;
};

}  // namespace tools
