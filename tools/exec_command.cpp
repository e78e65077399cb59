// tablewright exec: runs statement files through the component's ExecSQL on a database
// directory, in order, and stops at the first error.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "component/qrvstatement.h"
#include "component/qrvtablewright.h"
#include "host/classes.h"
#include "host/exceptions.h"
#include "host/host_messages.h"
#include "tools/commands.h"

namespace tools {

namespace {

struct ExecOptions {
  std::string dir = ".";
  int level = 0;
  bool noUniqueIndexes = false;
  bool script = false;
  std::vector<std::string> files;
  LimitOptions limits;
};

std::string TableCreated(const std::string& table) { return "Table \"" + table + "\" created."; }
std::string RowsChanged(long long rows) {
  return std::to_string(rows) + (rows == 1 ? " row changed." : " rows changed.");
}

// The statements of a file: the whole file, or with --script the pieces ending in a ';'
// that ends a line outside quotes (the ';' itself dropped; blank pieces skipped). Each
// statement is a list of lines, which ExecSQL joins with blanks.
std::vector<std::vector<std::string>> SplitStatements(const host::TStrings& lines, bool script) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  bool blank = true;
  auto finish = [&] {
    if (!blank) out.push_back(current);
    current.clear();
    blank = true;
  };
  char quote = 0;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = lines[i];
    if (script) {
      // Quotes may span lines; a ';' counts only as the line's last non-blank character.
      for (char c : line) {
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        }
      }
      const std::size_t end = line.find_last_not_of(" \t\r");
      if (!quote && end != std::string::npos && line[end] == ';') {
        line.erase(end);
        if (line.find_first_not_of(" \t\r") != std::string::npos) blank = false;
        current.push_back(line);
        finish();
        continue;
      }
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) blank = false;
    current.push_back(line);
  }
  if (script)
    finish();
  else
    out.push_back(current);
  return out;
}

void ReadFile(const std::string& name, host::TStringList& lines) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec))
    throw host::EFOpenError(host::messages::CannotOpenFile(name));
  lines.LoadFromFile(name);
}

int RunExec(const ExecOptions& o, std::ostream& out, std::ostream& err) {
  try {
    qrvTablewright::TQRVTablewright component(nullptr);
    component.SetDatabaseName(o.dir);
    component.SetTableLevel(o.level);
    component.SetUseUniqueIndexes(!o.noUniqueIndexes);
    for (const std::string& file : o.files) {
      host::TStringList lines;
      ReadFile(file, lines);
      for (const std::vector<std::string>& statement : SplitStatements(lines, o.script)) {
        component.SQL().Clear();
        for (const std::string& line : statement) component.SQL().Add(line);
        const bool create =
            qrvTablewright::IsCreateTableStatement(qrvTablewright::JoinStatementLines(component.SQL()));
        component.ExecSQL();
        out << (create ? TableCreated(component.TableName()) : RowsChanged(component.RowsAffected()))
            << "\n";
        out.flush();
      }
    }
  } catch (const host::Exception& e) {
    out.flush();
    err << "error: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void AddExecCommand(CLI::App& app) {
  auto opts = std::make_shared<ExecOptions>();
  CLI::App* cmd = app.add_subcommand(
      "exec", "Run statement files through the component's ExecSQL on a database directory");
  cmd->add_option("--dir", opts->dir, "Database directory (default: current directory)");
  cmd->add_option("--level", opts->level, "TableLevel: the Paradox level of the tables built (0 = engine's default)");
  cmd->add_flag("--no-unique-indexes", opts->noUniqueIndexes, "UseUniqueIndexes false: build no unique indexes");
  cmd->add_flag("--script", opts->script, "Split each file at ';' ending a line outside quotes");
  cmd->add_option("FILE", opts->files, "Statement files, run in order")->required();
  AddLimitOptions(*cmd, opts->limits);
  cmd->callback([opts] {
    ApplyLimits(opts->limits);
    ExitStatus() = RunExec(*opts, std::cout, std::cerr);
  });
}

}  // namespace tools
