// tablewright export: every table of a directory into another database: a new SQLite
// file, one CSV file per table, or PostgreSQL (a psql script, or a server through
// libpq). Types, keys, indexes, checks and links go with the records (tools/export_sql.h
// has the type maps). Nothing is left half-written: files are renamed into place when
// complete, and a server load is one transaction.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "engine/table.h"
#include "tools/commands.h"
#include "tools/export_files.h"
#include "tools/export_sql.h"
#include "tools/table_csv.h"

namespace tools {

namespace {

// target belongs to sqlite and csv, output and connect to postgresql. CheckUsage refuses other
// combinations, and Run relies on that when it picks a branch.
struct ExportOptions {
  std::string dir = ".";
  std::string to;
  std::string target;
  std::string output;
  std::string connect;
  bool replace = false;
};

uint64_t Records(const std::vector<ExportTable>& tables) {
  uint64_t n = 0;
  for (const ExportTable& t : tables) n += t.table->RecordCount();
  return n;
}

// path is the file really written, while shown is the name the error message gives: callers pass
// the path from ExportFiles::Add first and the user's target second.
void WriteFile(const std::string& path, const std::string& shown, const std::function<void(std::ostream&)>& write) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  write(out);
  // Flushing before the test brings out write errors still hidden in the buffer. A file that could
  // not be opened also leaves the stream failed, so it ends in the same exception.
  out.flush();
  if (!out) throw ExportError(shown + ": cannot write");
}

// A usage error: printed after "error: ", exit status 2.
bool Usage(const std::string& message) {
  std::cerr << "error: " << message << "\nRun with --help for more information.\n";
  ExitStatus() = 2;
  // The result is always false, so that CheckUsage can report and refuse in a single return
  // statement.
  return false;
}

bool CheckUsage(const ExportOptions& o) {
  // IsMember has already limited --to to three names, so !pg means sqlite or csv here.
  const bool pg = o.to == "postgresql";
  if (!pg && o.target.empty()) return Usage("--to " + o.to + " needs a TARGET (the " +
                                            (o.to == "csv" ? "directory" : "database file") + " to write)");
  if (pg && !o.target.empty())
    return Usage("--to postgresql takes no TARGET: give --output FILE, --connect CONNINFO or neither (standard output)");
  if (!pg && (!o.output.empty() || !o.connect.empty())) return Usage("--output and --connect go with --to postgresql");
  if (!o.output.empty() && !o.connect.empty()) return Usage("give --output or --connect, not both");
  return true;
}

void Run(const ExportOptions& o) {
  engine::Database db(o.dir);
  std::vector<std::string> targets;
  if (o.to == "sqlite") targets.push_back(o.target);
  if (!o.output.empty()) targets.push_back(o.output);
  std::vector<ExportTable> tables = OpenExportTables(db, targets);
  // Not called when the script goes to standard output, where this line would become part of the
  // script.
  auto summary = [&](const std::string& where) {
    std::cout << "exported " << tables.size() << (tables.size() == 1 ? " table, " : " tables, ") << Records(tables)
              << " records to " << where << "\n";
  };
  if (o.to == "sqlite") {
    ExportFiles files(o.replace);
    std::string temp = files.Add(o.target);
    ExportToSqlite(tables, temp, o.target);
    // Reached only when the export has succeeded; an exception from ExportToSqlite skips it, so
    // the unfinished file is not moved to the target's name.
    files.Commit();
    summary(o.target);
  } else if (o.to == "csv") {
    std::error_code ec;
    // The error code is not looked at, because the test below decides: a directory that already
    // exists is fine. Only the last part of the path is created, so for out/csv the directory out
    // must exist.
    std::filesystem::create_directory(o.target, ec);
    if (!std::filesystem::is_directory(o.target)) throw ExportError(o.target + ": cannot make the directory");
    // One ExportFiles holds the files of all the tables, so that Commit runs after the last CSV is
    // written and a failure at the third table does not put the first two in place.
    ExportFiles files(o.replace);
    for (const ExportTable& t : tables) {
      std::string target = (std::filesystem::path(o.target) / (t.name + ".csv")).string();
      WriteFile(files.Add(target), target, [&](std::ostream& out) { WriteTableCsv(*t.table, out); });
    }
    files.Commit();
    summary(o.target);
  } else if (!o.connect.empty()) {
    ExportToPostgres(tables, o.connect);
    summary("the PostgreSQL server");
  } else if (!o.output.empty()) {
    ExportFiles files(o.replace);
    WriteFile(files.Add(o.output), o.output, [&](std::ostream& out) { WritePostgresScript(tables, out); });
    files.Commit();
  } else {
    WritePostgresScript(tables, std::cout);
  }
}

}  // namespace

void AddExportCommand(CLI::App& app) {
  auto opts = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Export every table of a directory to SQLite, CSV files or PostgreSQL, with keys, indexes, checks and links");
  cmd->add_option("--dir", opts->dir, "Directory holding the tables (default: current directory)");
  cmd->add_option("--to", opts->to, "Target kind: sqlite (TARGET a new database file), csv (TARGET a directory: "
                                    "one NAME.csv per table, as dump writes it) or postgresql (a psql script)")
      ->required()
      ->check(CLI::IsMember({"sqlite", "csv", "postgresql"}));
  cmd->add_option("--output", opts->output, "postgresql: write the script to FILE instead of standard output");
  cmd->add_option("--connect", opts->connect,
                  "postgresql: load straight into the server this libpq conninfo names (one transaction)");
  cmd->add_flag("--replace", opts->replace, "Overwrite target files that exist (refused without it)");
  cmd->add_option("TARGET", opts->target, "The SQLite file (--to sqlite) or the directory (--to csv) to write");
  cmd->callback([opts] {
    // CheckUsage has already set the status to 2; returning here keeps the 0 below from
    // overwriting it.
    if (!CheckUsage(*opts)) return;
    Run(*opts);
    ExitStatus() = 0;
  });
}

}  // namespace tools
