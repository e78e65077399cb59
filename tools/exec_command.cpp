// tablewright exec: runs statement files through the component's ExecSQL on a database
// directory, in order, and stops at the first error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "component/qrvstatement.h"
#include "component/qrvtablewright.h"
#include "host/classes.h"
#include "host/exceptions.h"
#include "host/host_messages.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/statement_files.h"
#include "tools/statement_notes.h"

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

// The table a plain statement creates (one the component sends to the engine unchanged,
// such as CREATE with two blanks before TABLE), or "" when it creates none.
std::string PlainCreatedTable(const std::string& text) {
  // Group 1 takes a quoted name and group 2 a bare one, which ends at a blank or "(": CREATE
  // TABLE "My Orders" (...) gives My Orders, and CREATE  TABLE T1(...) gives T1. Being static, the
  // pattern is compiled once.
  static const std::regex create(R"re(^\s*CREATE\s+TABLE\s+(?:"([^"]+)"|([^\s(]+)))re", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, create)) return "";
  return m[1].matched ? m[1].str() : m[2].str();
}

// --level takes what TableLevel takes and the engine builds.
std::string CheckLevel(const std::string& value) {
  // The values are compared as text, so "03" is refused like any other spelling not in the set.
  static const std::set<std::string> levels{"0", "3", "4", "5", "7"};
  if (levels.count(value)) return "";
  return value + " is not a Paradox table level: use 3, 4, 5 or 7 (0: the engine's default)";
}
std::string RowsChanged(long long rows) {
  return std::to_string(rows) + (rows == 1 ? " row changed." : " rows changed.");
}

// One component runs all the files in order. The first host::Exception ends the run with
// kExitFailure, and results already printed stay printed; exceptions of other types pass on to the
// caller.
int RunExec(const ExecOptions& o, std::ostream& out, std::ostream& err) {
  // The statement running, for the note after an error.
  std::string file;
  std::optional<StatementText> running;
  bool several = false;
  try {
    qrvTablewright::TQRVTablewright component(nullptr);
    component.SetDatabaseName(o.dir);
    component.SetTableLevel(o.level);
    component.SetUseUniqueIndexes(!o.noUniqueIndexes);
    for (const std::string& name : o.files) {
      file = name;
      // Cleared before the next file is read, so a file that cannot be read is reported without a
      // note about the previous file's statement.
      running.reset();
      host::TStringList lines;
      ReadStatementFile(file, lines);
      // The split at ';' is tried here only to count: several tells StatementNote that a file run
      // without --script would split into more than one statement. What runs is the split on the
      // next line.
      several = !o.script && SplitStatements(lines, true).size() > 1;
      const std::vector<StatementText> statements = SplitStatements(lines, o.script);
      for (const StatementText& statement : statements) {
        running = statement;
        component.SQL().Clear();
        for (const std::string& line : statement.lines) component.SQL().Add(line);
        const std::string text = qrvTablewright::JoinStatementLines(component.SQL());
        const bool create = qrvTablewright::IsCreateTableStatement(text);
        // The pattern is tried only on a statement the component does not recognise as its own
        // CREATE TABLE; for one it does, the name comes from component.TableName() after the run.
        const std::string plainCreated = create ? "" : PlainCreatedTable(text);
        component.ExecSQL();
        if (create)
          out << TableCreated(component.TableName()) << "\n";
        else if (!plainCreated.empty())
          out << TableCreated(plainCreated) << "\n";
        else
          out << RowsChanged(component.RowsAffected()) << "\n";
        // Flushed after each statement, so that finished results are out before the next one,
        // which may take long or fail, starts.
        out.flush();
      }
      running.reset();
    }
  } catch (const host::Exception& e) {
    out.flush();
    PrintError(err, WithDirectorySearched(e.Message(), o.dir));
    if (running) {
      const std::string note = StatementNote(file, *running, e.Message(), several);
      if (!note.empty()) err << note << "\n";
    }
    return kExitFailure;
  }
  return 0;
}

}  // namespace

void AddExecCommand(CLI::App& app) {
  auto opts = std::make_shared<ExecOptions>();
  CLI::App* cmd = app.add_subcommand(
      "exec", "Run statement files through the component's ExecSQL on a database directory");
  cmd->add_option("--dir", opts->dir, "Database directory (default: current directory)");
  cmd->add_option("--level", opts->level, "TableLevel: the Paradox level of the tables built: 3, 4, 5 or 7 (0 = engine's default)")
      ->check(CLI::Validator(CheckLevel, "LEVEL"));
  cmd->add_flag("--no-unique-indexes", opts->noUniqueIndexes, "UseUniqueIndexes false: build no unique indexes");
  cmd->add_flag("--script", opts->script, "Split each file at ';' ending a line outside quotes");
  cmd->add_option("FILE", opts->files, "Statement files, run in order")->required();
  AddLimitOptions(*cmd, opts->limits);
  cmd->callback([opts] {
    // Has to come before RunExec: the limits become defaults for the sessions opened later, and
    // the component that runs the statements is made in there.
    ApplyLimits(opts->limits);
    ExitStatus() = RunExec(*opts, std::cout, std::cerr);
  });
}

}  // namespace tools
