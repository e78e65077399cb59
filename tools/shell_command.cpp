// tablewright shell: reads statements ending in ';' from a terminal (with line
// editing and history) or a pipe, and runs each as `tablewright sql` does.
#include <CLI/CLI.hpp>
#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "engine/sql/session.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/sql_output.h"

namespace tools {
namespace {

// Splits input into statements: a statement ends at a ';' outside quotes and
// comments. Feed it text; Take() hands out each complete statement.
class StatementSplitter {
 public:
  void Feed(const std::string& text) {
    for (char c : text) Step(c);
  }
  std::optional<std::string> Take() {
    if (done_.empty()) return std::nullopt;
    std::string s = std::move(done_.front());
    done_.erase(done_.begin());
    return s;
  }
  // True when text is pending that no ';' has ended yet.
  bool Pending() const { return current_.find_first_not_of(" \t\r\n") != std::string::npos; }
  std::string Rest() { return std::exchange(current_, {}); }

 private:
  void Step(char c) {
    current_ += c;
    switch (state_) {
      case kCode:
        if (c == '\'' || c == '"') {
          quote_ = c;
          state_ = kQuoted;
        } else if (c == '-' && prev_ == '-') {
          state_ = kLineComment;
          c = 0;
        } else if (c == '*' && prev_ == '/') {
          state_ = kBlockComment;
          c = 0;
        } else if (c == ';') {
          done_.push_back(std::exchange(current_, {}));
        }
        break;
      case kQuoted:
        if (c == quote_) state_ = kCode;  // a doubled quote reopens at once
        break;
      case kLineComment:
        if (c == '\n') state_ = kCode;
        break;
      case kBlockComment:
        if (c == '/' && prev_ == '*') state_ = kCode;
        break;
    }
    prev_ = c;  // 0 after a comment opened, so "/*/" does not close it
  }

  enum State { kCode, kQuoted, kLineComment, kBlockComment } state_ = kCode;
  char quote_ = 0, prev_ = 0;
  std::string current_;
  std::vector<std::string> done_;
};

// While a statement runs, Ctrl-C (SIGINT) stops it and the shell reads on; between
// statements SIGINT does what it did before.
extern "C" void StopStatements(int) { engine::sql::InterruptStatements(); }

class InterruptibleStatement {
 public:
  InterruptibleStatement() {
    struct sigaction stop {};
    stop.sa_handler = StopStatements;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, &previous_);
  }
  ~InterruptibleStatement() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptibleStatement(const InterruptibleStatement&) = delete;
  InterruptibleStatement& operator=(const InterruptibleStatement&) = delete;

 private:
  struct sigaction previous_ {};
};

// One line of input; nullopt at the end. With a terminal, readline edits the line
// and keeps it in the history.
std::optional<std::string> ReadLine(bool terminal, bool continued) {
  if (!terminal) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
  char* raw = readline(continued ? "   ...> " : "sql> ");
  if (!raw) return std::nullopt;
  std::string line(raw);
  std::free(raw);
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return line;
}

}  // namespace

void AddShellCommand(CLI::App& app) {
  struct Options {
    std::string dir;
    bool csv = false, json = false;
    LimitOptions limits;
    int codePage = 0;
    CsvFormat csvFormat;
  };
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("shell", "Run SQL statements ending in ';' from a terminal or a pipe");
  cmd->add_option("--dir", options->dir, "Directory of the tables (default: the current directory)");
  auto* csv = cmd->add_flag("--csv", options->csv, "Print rows as CSV");
  cmd->add_flag("--json", options->json, "Print the rows of every statement as one JSON array")->excludes(csv);
  AddCsvOptions(*cmd, options->csvFormat);
  AddLimitOptions(*cmd, options->limits);
  AddCodePageOption(*cmd, options->codePage);
  cmd->callback([options] {
    ApplyLimits(options->limits);
    UseTablePasswordInSql();
    engine::sql::SetDefaultCodePage(options->codePage);
    SqlFormat format = options->csv ? SqlFormat::kCsv : options->json ? SqlFormat::kJson : SqlFormat::kTable;
    const bool terminal = isatty(STDIN_FILENO) != 0;
    StatementSplitter splitter;
    int failures = 0;
    SqlPrinter printer(format, std::cout, std::cerr, options->csvFormat);
    auto run = [&](const std::string& statement) {
      InterruptibleStatement interruptible;
      failures += RunReporting([&] {
        printer.Run(options->dir, statement);
        return 0;
      });
      std::cout.flush();
    };
    while (auto line = ReadLine(terminal, splitter.Pending())) {
      splitter.Feed(*line + "\n");
      while (auto statement = splitter.Take()) run(*statement);
    }
    // A last statement without its ';' still runs.
    if (splitter.Pending()) run(splitter.Rest());
    printer.Finish();
    ExitStatus() = failures == 0 ? 0 : 1;
  });
}

}  // namespace tools
