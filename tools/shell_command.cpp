// tablewright shell: reads statements ending in ';' and dot commands (.help lists them)
// from a terminal (with line editing and history) or a pipe, and runs each statement as
// `tablewright sql` does.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/sql/session.h"
#include "engine/table.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/sql_output.h"
#include "tools/sql_params.h"
#include "tools/table_list.h"

namespace tools {
namespace {

// A statement as the splitter hands it out: its text and where its first word stands.
struct Statement {
  std::string text;
  int line = 0;           // of the input, from 1
  std::string firstLine;  // the text of that line from the first word on
  bool empty = true;      // only blanks and comments
};

// Splits input into statements: a statement ends at a ';' outside quotes and
// comments. Feed it text; Take() hands out each complete statement.
class StatementSplitter {
 public:
  void Feed(const std::string& text) {
    for (char c : text) Step(c);
  }
  std::optional<Statement> Take() {
    if (done_.empty()) return std::nullopt;
    Statement s = std::move(done_.front());
    done_.erase(done_.begin());
    return s;
  }
  // True when text is pending that no ';' has ended yet.
  bool Pending() const { return current_.text.find_first_not_of(" \t\r\n") != std::string::npos; }
  Statement Rest() {
    Finish();
    return Take().value_or(Statement{});
  }
  // Drops the text pending (Ctrl-C on a statement being typed).
  void Cancel() {
    current_ = {};
    state_ = kCode;
    prev_ = 0;
  }
  // Counts a line that was no statement's (a dot command).
  void SkipLine() { ++line_; }

 private:
  void Finish() {
    if (current_.empty) {
      current_ = {};
      return;
    }
    size_t end = current_.text.find('\n', start_);
    current_.firstLine = current_.text.substr(start_, end == std::string::npos ? std::string::npos : end - start_);
    while (!current_.firstLine.empty() && (current_.firstLine.back() == '\r' || current_.firstLine.back() == ' '))
      current_.firstLine.pop_back();
    done_.push_back(std::exchange(current_, {}));
  }
  void Step(char c) {
    current_.text += c;
    switch (state_) {
      case kCode:
        if (c == '\'' || c == '"') {
          quote_ = c;
          state_ = kQuoted;
        } else if (c == '-' && prev_ == '-') {
          state_ = kLineComment;
          Uncount();
          c = 0;
        } else if (c == '*' && prev_ == '/') {
          state_ = kBlockComment;
          Uncount();
          c = 0;
        } else if (c == ';') {
          Finish();
        }
        if (state_ != kLineComment && state_ != kBlockComment && current_.empty && c != 0 &&
            c != ';' && !std::isspace(static_cast<unsigned char>(c))) {
          current_.empty = false;
          current_.line = line_;
          start_ = current_.text.size() - 1;
          startedBy_ = c;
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
    if (c == '\n') ++line_;
    prev_ = c;  // 0 after a comment opened, so "/*/" does not close it
  }
  // A '-' or '/' that began the statement began a comment instead.
  void Uncount() {
    if (!current_.empty && start_ + 2 == current_.text.size() && (startedBy_ == '-' || startedBy_ == '/'))
      current_.empty = true;
  }

  enum State { kCode, kQuoted, kLineComment, kBlockComment } state_ = kCode;
  char quote_ = 0, prev_ = 0, startedBy_ = 0;
  int line_ = 1;
  size_t start_ = 0;
  Statement current_;
  std::vector<Statement> done_;
};

// Ctrl-C (SIGINT) stops the statement that runs. On a terminal the shell keeps this
// handler the whole time, and Ctrl-C while typing drops the statement being typed; from a
// pipe SIGINT between statements does what it did before (ends the shell).
volatile sig_atomic_t gInterrupted = 0;
// The write end of a pipe the terminal loop waits on beside standard input: a Ctrl-C
// that comes while the loop is not inside poll() (readline handling typed keys) still
// wakes it, instead of being seen only at the next key.
volatile sig_atomic_t gWakeFd = -1;
extern "C" void StopStatements(int) {
  gInterrupted = 1;
  engine::sql::InterruptStatements();
  if (gWakeFd >= 0) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] ssize_t n = write(gWakeFd, &byte, 1);
    errno = saved;
  }
}

class SigintStops {
 public:
  SigintStops() {
    struct sigaction stop {};
    stop.sa_handler = StopStatements;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, &previous_);
  }
  ~SigintStops() { sigaction(SIGINT, &previous_, nullptr); }
  SigintStops(const SigintStops&) = delete;
  SigintStops& operator=(const SigintStops&) = delete;

 private:
  struct sigaction previous_ {};
};

// The history file: TABLEWRIGHT_HISTORY when set ("" keeps none), else
// ~/.tablewright_history; none without a home.
std::string HistoryFile() {
  if (const char* set = std::getenv("TABLEWRIGHT_HISTORY")) return set;
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.tablewright_history" : "";
}
constexpr int kHistoryLines = 1000;

const char kHelp[] =
    ".describe [TABLE]        the fields, key, indexes, checks and links of TABLE (or of every table)\n"
    ".exit, .quit             leave the shell\n"
    ".headers on|off          column names before the rows\n"
    ".help                    this list\n"
    ".mode table|csv|json     how rows are printed\n"
    ".param set NAME VALUE    the value of :NAME in the statements that follow\n"
    ".param clear             forget every value set\n"
    ".param list              the values set\n"
    ".read FILE               run the statements and dot commands of FILE\n"
    ".schema [TABLE]          the script that rebuilds TABLE (or every table)\n"
    ".tables                  the tables of the directory\n"
    ".timer on|off            the time each statement took\n"
    "Statements end with ';'. Ctrl-C drops the statement being typed or stops the one that runs.\n";

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Shown(const engine::Value& v) {
  if (v.IsBlank()) return "NULL";
  if (v.Is<int32_t>()) return std::to_string(v.AsInt());
  if (v.Is<double>()) {
    std::ostringstream s;
    s << std::setprecision(17) << v.AsDouble();
    return s.str();
  }
  std::string quoted = "'";
  for (char c : v.AsString()) quoted += c == '\'' ? "''" : std::string(1, c);
  return quoted + "'";
}

struct Options {
  std::string dir;
  bool csv = false, json = false;
  LimitOptions limits;
  int codePage = 0;
  CsvFormat csvFormat;
  std::vector<std::string> params;
};

class Shell {
 public:
  Shell(const Options& o, bool terminal)
      : options_(o), terminal_(terminal),
        format_(o.csv ? SqlFormat::kCsv : o.json ? SqlFormat::kJson : SqlFormat::kTable), headers_(o.csvFormat.header) {
    for (const std::string& p : o.params) params_.Add(p);
    NewPrinter();
  }

  // One line of input from the source named `source` ("" for standard input).
  void Line(const std::string& line, StatementSplitter& splitter, const std::string& source) {
    const size_t first = line.find_first_not_of(" \t");
    if (!splitter.Pending() && first != std::string::npos && line[first] == '.') {
      splitter.SkipLine();
      if (!Dot(line.substr(first))) failed_ = true;
      return;
    }
    splitter.Feed(line + "\n");
    while (!quit_) {
      auto s = splitter.Take();
      if (!s) break;
      Run(*s, source);
    }
  }
  void End(StatementSplitter& splitter, const std::string& source) {
    // A last statement without its ';' still runs.
    if (!quit_ && splitter.Pending()) Run(splitter.Rest(), source);
  }

  bool Quit() const { return quit_; }
  bool Failed() const { return failed_; }
  void Finish() {
    printer_->Finish();
    if (terminal_) return;
    std::cout.flush();
    std::cerr << run_ << (run_ == 1 ? " statement run, " : " statements run, ") << failedStatements_ << " failed, "
              << changed_ << (changed_ == 1 ? " row changed" : " rows changed") << "\n";
  }

 private:
  void NewPrinter() {
    if (printer_) printer_->Finish();
    CsvFormat csv = options_.csvFormat;
    printer_ = std::make_unique<SqlPrinter>(format_, std::cout, std::cerr, csv);
    printer_->Headers(headers_);
    printer_->PrintCounts(terminal_);
    if (terminal_ && isatty(STDERR_FILENO)) printer_->ShowProgress(&std::cerr);
  }

  // Where a failing statement stands: from a pipe its line, in a .read file the file and
  // its line; typed on a terminal it is before one's eyes.
  std::string Where(const Statement& s, const std::string& source) const {
    if (source.empty() && terminal_) return "";
    return "\nStatement at " + (source.empty() ? "" : source + " ") + "line " + std::to_string(s.line) + ": " +
           s.firstLine;
  }

  void Run(const Statement& s, const std::string& source) {
    if (s.empty) return;
    ++run_;
    gInterrupted = 0;
    std::optional<SigintStops> stops;
    if (!terminal_) stops.emplace();
    const auto start = std::chrono::steady_clock::now();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    int rc = RunReporting([&] {
      try {
        changed_ += printer_->Run(options_.dir, s.text, params_);
      } catch (const std::exception& e) {
        throw std::runtime_error(e.what() + Where(s, source));
      }
      return 0;
    });
    std::cout.flush();
    gInterrupted = 0;  // a Ctrl-C that stopped the statement is spent
    if (rc != 0) {
      ++failedStatements_;
      failed_ = true;
    }
    if (timer_) {
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      auto secs = [](const timeval& a, const timeval& b) {
        return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) / 1e6;
      };
      const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::ostream& to = format_ == SqlFormat::kTable ? std::cout : std::cerr;
      to << std::fixed << std::setprecision(3) << "Run Time: real " << real << " user "
         << secs(before.ru_utime, after.ru_utime) << " sys " << secs(before.ru_stime, after.ru_stime) << "\n"
         << std::defaultfloat << std::flush;
    }
  }

  // A dot command; false when it failed (its error printed).
  bool Dot(const std::string& line) {
    std::vector<std::string> w = Words(line);
    const std::string& name = w[0];
    auto on = [&](bool& flag) {
      if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) throw std::runtime_error("usage: " + name + " on|off");
      flag = w[1] == "on";
    };
    return RunReporting([&] {
             if (name == ".help") {
               std::cout << kHelp;
             } else if (name == ".quit" || name == ".exit") {
               quit_ = true;
             } else if (name == ".tables") {
               engine::Database db(options_.dir.empty() ? "." : options_.dir);
               for (std::string t : DirectoryTables(db)) std::cout << t.substr(0, t.size() - 3) << "\n";
             } else if (name == ".schema") {
               WriteSchema(options_.dir.empty() ? "." : options_.dir, {w.begin() + 1, w.end()}, std::cout, std::cerr);
             } else if (name == ".describe") {
               DescribeTables(options_.dir.empty() ? "." : options_.dir, {w.begin() + 1, w.end()}, false,
                              options_.codePage, std::cout);
             } else if (name == ".mode") {
               if (w.size() != 2 || (w[1] != "table" && w[1] != "csv" && w[1] != "json"))
                 throw std::runtime_error("usage: .mode table|csv|json");
               format_ = w[1] == "table" ? SqlFormat::kTable : w[1] == "csv" ? SqlFormat::kCsv : SqlFormat::kJson;
               NewPrinter();
             } else if (name == ".headers") {
               on(headers_);
               printer_->Headers(headers_);
             } else if (name == ".timer") {
               on(timer_);
             } else if (name == ".param" || name == ".parameter") {
               Param(line, w);
             } else if (name == ".read") {
               if (w.size() != 2) throw std::runtime_error("usage: .read FILE");
               Read(w[1]);
             } else {
               throw std::runtime_error("unknown command " + name + "; .help lists the commands");
             }
             std::cout.flush();
             return 0;
           }) == 0;
  }

  void Param(const std::string& line, const std::vector<std::string>& w) {
    if (w.size() == 2 && w[1] == "clear") {
      params_ = {};
    } else if (w.size() == 2 && w[1] == "list") {
      for (const auto& [n, v] : params_.named) std::cout << ":" << n << " " << Shown(v) << "\n";
    } else if (w.size() >= 4 && w[1] == "set") {
      std::string n = w[2][0] == ':' ? w[2].substr(1) : w[2];
      if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_'))
        throw std::runtime_error(".param set: " + w[2] + " is no name; write NAME or :NAME for the :NAME of a statement");
      // The value is the rest of the line, blanks inside kept.
      size_t at = line.find(w[2], line.find(w[1]) + w[1].size()) + w[2].size();
      at = line.find_first_not_of(" \t", at);
      std::string value = line.substr(at);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
      params_.Set(n, ParamValue(value));
    } else {
      throw std::runtime_error("usage: .param set NAME VALUE | .param clear | .param list");
    }
  }

  void Read(const std::string& file) {
    if (depth_ >= kReadDepth)
      throw std::runtime_error(".read " + file + ": files read inside each other " + std::to_string(kReadDepth) +
                               " deep; is one reading itself?");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(".read " + file + ": cannot open the file");
    ++depth_;
    StatementSplitter splitter;
    for (std::string line; !quit_ && std::getline(in, line);) Line(line, splitter, file);
    End(splitter, file);
    --depth_;
  }

  static constexpr int kReadDepth = 16;
  const Options& options_;
  bool terminal_;
  SqlFormat format_;
  bool headers_ = true, timer_ = false, quit_ = false, failed_ = false;
  SqlParams params_;
  std::unique_ptr<SqlPrinter> printer_;
  int64_t run_ = 0, failedStatements_ = 0, changed_ = 0;
  int depth_ = 0;
};

// Reads standard input line by line (no editing).
void FromPipe(Shell& shell) {
  StatementSplitter splitter;
  for (std::string line; !shell.Quit() && std::getline(std::cin, line);) shell.Line(line, splitter, "");
  shell.End(splitter, "");
}

// The terminal: readline's callback interface, so that Ctrl-C can drop the line being
// typed (poll wakes with EINTR) and the shell prompts again.
Shell* gShell = nullptr;
StatementSplitter* gSplitter = nullptr;
bool gEnd = false;

const char* Prompt() { return gSplitter->Pending() ? "   ...> " : "tablewright> "; }

extern "C" void OnLine(char* raw) {
  if (!raw) {  // Ctrl-D on an empty line
    rl_callback_handler_remove();  // else readline prompts once more
    gEnd = true;
    std::cout << "\n";
    return;
  }
  std::string line(raw);
  std::free(raw);
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  // The prompt comes back once the line has run (and its output is out).
  rl_callback_handler_remove();
  gShell->Line(line, *gSplitter, "");
  if (gShell->Quit()) gEnd = true;
  if (!gEnd) rl_callback_handler_install(Prompt(), OnLine);
}

void FromTerminal(Shell& shell) {
  std::cout << "tablewright " TW_VERSION "\nEnter \".help\" for usage hints.\n" << std::flush;
  const std::string history = HistoryFile();
  using_history();
  stifle_history(kHistoryLines);
  if (!history.empty()) read_history(history.c_str());
  StatementSplitter splitter;
  gShell = &shell;
  gSplitter = &splitter;
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) gWakeFd = wake[1];
  SigintStops stops;
  rl_catch_signals = 0;
  rl_callback_handler_install(Prompt(), OnLine);
  while (!gEnd) {
    pollfd ps[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int ready = gInterrupted ? 0 : poll(ps, wake[0] >= 0 ? 2 : 1, -1);
    if (ps[1].revents & POLLIN) {
      char drained[64];
      while (read(wake[0], drained, sizeof drained) > 0) {
      }
    }
    pollfd& p = ps[0];
    if (gInterrupted) {
      gInterrupted = 0;
      // As the sqlite3 shell shows it: "^C" after what was typed, then a fresh prompt
      // (written before readline's clean-up, which returns to the line's start).
      std::cout << "^C\n" << std::flush;
      rl_free_line_state();
      rl_callback_sigcleanup();
      rl_callback_handler_remove();
      splitter.Cancel();
      rl_callback_handler_install(Prompt(), OnLine);
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) break;
    if (p.revents & (POLLIN | POLLHUP)) rl_callback_read_char();
  }
  rl_callback_handler_remove();
  gWakeFd = -1;
  for (int fd : wake)
    if (fd >= 0) close(fd);
  if (!history.empty()) {
    write_history(history.c_str());
    history_truncate_file(history.c_str(), kHistoryLines);
  }
  // A statement typed without its ';' before Ctrl-D still runs, as from a pipe.
  shell.End(splitter, "");
}

}  // namespace

void AddShellCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("shell", "Run SQL statements ending in ';' and dot commands (.help) from a terminal or a pipe");
  cmd->add_option("--dir", options->dir, "Directory of the tables (default: the current directory)");
  auto* csv = cmd->add_flag("--csv", options->csv, "Print rows as CSV");
  cmd->add_flag("--json", options->json, "Print the rows of every statement as one JSON array")->excludes(csv);
  cmd->add_option("--param", options->params,
                  "A value for the ? of each statement in order (VALUE) or for :NAME (NAME=VALUE); repeatable");
  AddCsvOptions(*cmd, options->csvFormat);
  AddLimitOptions(*cmd, options->limits);
  AddCodePageOption(*cmd, options->codePage);
  cmd->footer(
      "On a terminal: line editing, history in ~/.tablewright_history (TABLEWRIGHT_HISTORY names another\n"
      "file; empty keeps none), Ctrl-C drops the statement being typed or stops the one that runs, Ctrl-D\n"
      "leaves. From a pipe: an error names its statement's line, and one line on standard error sums up\n"
      "(statements run, failed, rows changed); exit status 1 when any failed.");
  cmd->callback([options] {
    ApplyLimits(options->limits);
    UseTablePasswordInSql();
    engine::sql::SetDefaultCodePage(options->codePage);
    const bool terminal = isatty(STDIN_FILENO) != 0;
    Shell shell(*options, terminal);
    if (terminal)
      FromTerminal(shell);
    else
      FromPipe(shell);
    shell.Finish();
    // On a terminal each error was seen as it came, as sqlite3 does.
    ExitStatus() = terminal || !shell.Failed() ? 0 : 1;
  });
}

}  // namespace tools
