// Running one statement through TQuery and printing what it gives: its rows as an
// aligned table, CSV or JSON, or how many rows it changed. Shared by the sql and shell
// subcommands.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "tools/csv_format.h"
#include "tools/sql_params.h"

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
  // Runs statement on the tables of dir ("" = the current directory), its placeholders
  // bound from params, and prints what it gives; returns the rows it changed (0 for one
  // that gives rows). A placeholder without a value refuses it before it runs (its
  // ParamProblem as the message). Engine and dataset errors propagate (host
  // exceptions); rows printed before stay printed.
  int64_t Run(const std::string& dir, const std::string& statement, const SqlParams& params = {});
  // Whether the count of changed rows is printed after each statement (on by default;
  // the shell reading a pipe sums them up at the end instead).
  void PrintCounts(bool on) { counts_ = on; }
  // The column names (and in a table their rule) before the rows; on by default.
  void Headers(bool on) { csv_.header = on; }
  // While a statement runs longer than a second, a line on err tells for how long
  // (rewritten in place each second, removed at the end): for a terminal.
  void ShowProgress(std::ostream* err) { progress_ = err; }
  // Ends the JSON array ("[]" when no statement gave a row).
  void Finish();

 private:
  SqlFormat format_;
  CsvFormat csv_;
  std::ostream& out_;
  std::ostream& status_;
  bool jsonOpen_ = false;
  bool counts_ = true;
  std::ostream* progress_ = nullptr;
};

}  // namespace tools
