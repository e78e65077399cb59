// tablewright sql: runs one statement through TQuery and prints its result.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/sql/session.h"
#include "engine/text_codec.h"
#include "host/db/dbtables.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/sql_output.h"

namespace tools {
namespace {

// These are the types whose values Shown turns into hexadecimal; every other type goes through
// ValidUtf8 as text.
bool IsBinary(host::TFieldType t) {
  return t == host::ftBytes || t == host::ftVarBytes || t == host::ftBlob || t == host::ftGraphic ||
         t == host::ftParadoxOle || t == host::ftDBaseOle || t == host::ftTypedBinary;
}

// A value as text: blank as "", bytes in hexadecimal, text as valid UTF-8.
std::string Shown(const host::TField& f) {
  if (f.IsNull()) return "";
  // Logicals as dump and JSON print them, whatever the dataset's text for them.
  if (f.DataType() == host::ftBoolean) return f.AsBoolean() ? "true" : "false";
  std::string s = f.AsString();
  if (!IsBinary(f.DataType())) return engine::ValidUtf8(s);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // The loop variable is unsigned so that bytes from 0x80 up give an index between 0 and 15. Byte
  // 0xAB, for example, adds kHex[10] and kHex[11], "AB".
  for (unsigned char c : s) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// Decides only the padding side in the aligned table. Types not listed, such as logicals and
// texts, take the left side.
bool RightAligned(host::TFieldType t) {
  switch (t) {
    case host::ftSmallint: case host::ftInteger: case host::ftWord: case host::ftAutoInc:
    case host::ftFloat: case host::ftCurrency: case host::ftBCD:
      return true;
    default:
      return false;
  }
}

// Numbers and logicals keep their JSON type, and a blank becomes null rather than "". ftBCD has no
// case of its own, so it comes out as a string holding its text, like everything else that reaches
// Shown.
nlohmann::ordered_json Json(const host::TField& f) {
  if (f.IsNull()) return nullptr;
  switch (f.DataType()) {
    case host::ftSmallint: case host::ftInteger: case host::ftWord: case host::ftAutoInc:
      return f.AsInteger();
    case host::ftFloat: case host::ftCurrency:
      return f.AsFloat();
    case host::ftBoolean:
      return f.AsBoolean();
    default:
      return Shown(f);
  }
}

// A row inside the array as nlohmann's dump(2) of the whole array would print it.
std::string ArrayElement(const nlohmann::ordered_json& row) {
  // Two blanks go in front of the first line and after each line break, which shifts the whole
  // object one level. Line breaks inside string values are escaped by dump, so only layout breaks
  // are met here.
  std::string text = "  ";
  for (char c : row.dump(2)) {
    text += c;
    if (c == '\n') text += "  ";
  }
  return text;
}

// JSON and CSV rows are written while the dataset is walked; the table format must hold all rows
// first, because column widths are known only after the last one. jsonOpen belongs to the caller
// and carries the array's state from one statement to the next.
void PrintRows(host::TQuery& q, SqlFormat format, const CsvFormat& csv, std::ostream& out, bool& jsonOpen) {
  const int n = q.FieldCount();
  // The column names as printed, once for every row.
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(engine::ValidUtf8(q.Fields(i).FieldName()));
  if (format == SqlFormat::kJson) {
    for (q.First(); !q.Eof(); q.Next()) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int i = 0; i < n; ++i) row[names[static_cast<size_t>(i)]] = Json(q.Fields(i));
      // The separator goes before each element, so no row needs to know whether another follows.
      // Two rows give "[", the first, ",", the second, and Finish adds the closing bracket.
      out << (jsonOpen ? ",\n" : "[\n") << ArrayElement(row);
      jsonOpen = true;
    }
    return;
  }
  if (format == SqlFormat::kCsv) {
    const std::string sep(1, csv.separator);
    if (csv.header) {
      for (int i = 0; i < n; ++i) out << (i ? sep : "") << csv.Field(names[static_cast<size_t>(i)]);
      out << csv.LineEnd();
    }
    for (q.First(); !q.Eof(); q.Next()) {
      for (int i = 0; i < n; ++i) {
        const host::TField& f = q.Fields(i);
        // A blank is written as csv.null directly, without passing through Field, while an empty
        // text does pass through it.
        out << (i ? sep : "") << (f.IsNull() ? csv.null : csv.Field(Shown(f)));
      }
      out << csv.LineEnd();
    }
    return;
  }
  std::vector<std::vector<std::string>> cells;
  // Widths start from the column names, even when the header is switched off, and then grow with
  // the values.
  std::vector<size_t> width(static_cast<size_t>(n));
  // Columns line up by the terminal columns their text takes, not by its bytes.
  for (int i = 0; i < n; ++i)
    width[static_cast<size_t>(i)] = engine::DisplayWidth(names[static_cast<size_t>(i)]);
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i) {
      row.push_back(Shown(q.Fields(i)));
      width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], engine::DisplayWidth(row.back()));
    }
    cells.push_back(std::move(row));
  }
  // Each value must be no wider than its column: the padding is an unsigned subtraction, which
  // would wrap round to a huge length. The pass above ensures this by taking the maximum over
  // names and cells.
  auto line = [&](const std::vector<std::string>& values, bool header) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      const std::string& v = values[static_cast<size_t>(i)];
      std::string pad(width[static_cast<size_t>(i)] - engine::DisplayWidth(v), ' ');
      if (i) text += "  ";
      // In a column of width 5, an integer 42 prints as three blanks and "42", a text "42" as "42"
      // and three blanks. Headers stay on the left even above numbers.
      text += !header && RightAligned(q.Fields(i).DataType()) ? pad + v : v + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << "\n";
  };
  std::vector<std::string> rules;
  for (int i = 0; i < n; ++i) rules.push_back(std::string(width[static_cast<size_t>(i)], '-'));
  if (csv.header) {
    line(names, true);
    line(rules, true);
  }
  for (const auto& row : cells) line(row, false);
  out << "(" << cells.size() << (cells.size() == 1 ? " row)" : " rows)") << "\n";
}

// While it lives, a thread writes "running for N s (Ctrl-C stops it)" on a line of its
// own each second after the first, and clears that line when it ends.
class Progress {
 public:
  // With a null err no thread is started, and the destructor then finds nothing to join.
  explicit Progress(std::ostream* err) {
    if (!err) return;
    thread_ = std::thread([this, err] {
      std::unique_lock<std::mutex> lock(mutex_);
      // Each deadline is counted from this one start, so time spent writing doesn't add up: the
      // third message is due at start + 3 s however long the first two took.
      const auto start = std::chrono::steady_clock::now();
      for (int seconds = 1;; ++seconds) {
        // The result is the predicate's: true means the destructor has set done_, false that the
        // second passed and a message is due. Checking done_ also covers a notification sent
        // before the wait began, and wakeups without cause.
        if (ended_.wait_until(lock, start + std::chrono::seconds(seconds), [this] { return done_; })) break;
        *err << "\rrunning for " << seconds << " s (Ctrl-C stops it)" << std::flush;
        shown_ = true;
      }
      // A statement that ends within the first second has shown nothing, so nothing is erased.
      if (shown_) *err << "\r\033[K" << std::flush;
    });
  }
  // done_ is set under the mutex so the thread can't miss it between testing the predicate and
  // going to sleep. The join makes sure the line is erased, and the members are no longer in use,
  // before destruction goes on.
  ~Progress() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  // The thread holds this object's address, so the object must not be copied elsewhere.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false, shown_ = false;
  std::thread thread_;
};

}  // namespace

SqlPrinter::SqlPrinter(SqlFormat format, std::ostream& out, std::ostream& status, CsvFormat csv)
    : format_(format), csv_(std::move(csv)), out_(out), status_(status) {}

// The order matters: placeholders are checked before a query exists, the text is set before values
// are bound to it, and rows or a count are printed only once the statement has run.
int64_t SqlPrinter::Run(const std::string& dir, const std::string& statement, const SqlParams& params) {
  const Placeholders found = FindPlaceholders(statement);
  // Not strict, so values this statement has no use for are ignored; the sql subcommand refuses
  // those itself before calling Run.
  if (std::string problem = ParamProblem(found, params, false); !problem.empty()) throw std::runtime_error(problem);
  host::TQuery q(nullptr);
  q.SetDatabaseName(dir);
  q.SQL().SetText(statement);
  BindParams(q, found, params);
  try {
    // Its scope is the try block, so the progress line is gone before any row is printed and
    // before the handler below runs.
    Progress progress(progress_);
    q.Run();
  } catch (const std::exception& e) {
    // A table the statement names is not there: the directory searched follows.
    const std::string message = WithDirectorySearched(e.what(), dir);
    // With nothing added to the message, the original exception goes on with its own type.
    // Otherwise callers see a runtime_error.
    if (message == e.what()) throw;
    throw std::runtime_error(message);
  }
  if (q.Active()) {
    PrintRows(q, format_, csv_, out_, jsonOpen_);
    out_.flush();
    return 0;
  }
  int64_t n = q.RowsAffected();
  if (!counts_) return n;
  std::ostream& to = format_ == SqlFormat::kTable ? out_ : status_;
  // Rows written earlier must come out before the count, which may go to a different stream.
  out_.flush();
  to << n << (n == 1 ? " row changed" : " rows changed") << "\n";
  to.flush();
  return n;
}

// Call it once, after the last Run: it closes the array but doesn't reset jsonOpen_.
void SqlPrinter::Finish() {
  if (format_ != SqlFormat::kJson) return;
  out_ << (jsonOpen_ ? "\n]\n" : "[]\n");
  out_.flush();
}

void AddSqlCommand(CLI::App& app) {
  struct Options {
    std::string dir, statement;
    std::vector<std::string> params;
    bool csv = false, json = false;
    LimitOptions limits;
    int codePage = 0;
    CsvFormat csvFormat;
  };
  // The parser fills these fields and runs the callback after this function has returned, so the
  // callback's copy of the shared pointer keeps them alive.
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("sql", "Run one SQL statement on the tables of a directory");
  cmd->add_option("--dir", options->dir, "Directory of the tables (default: the current directory)");
  auto* csv = cmd->add_flag("--csv", options->csv, "Print rows as CSV");
  cmd->add_flag("--json", options->json, "Print rows as one JSON array")->excludes(csv);
  AddCsvOptions(*cmd, options->csvFormat);
  cmd->add_option("--param", options->params,
                  "A value for the next ? (VALUE) or for :NAME (NAME=VALUE); repeatable. Whole and decimal numbers,\n"
                  "NULL and 'quoted' text are read as such, anything else is a text");
  cmd->add_option("STATEMENT", options->statement, "The statement")->required();
  AddLimitOptions(*cmd, options->limits);
  AddCodePageOption(*cmd, options->codePage);
  cmd->callback([options] {
    ApplyLimits(options->limits);
    UseTablePasswordInSql();
    engine::sql::SetDefaultCodePage(options->codePage);
    SqlFormat format = options->csv ? SqlFormat::kCsv : options->json ? SqlFormat::kJson : SqlFormat::kTable;
    SqlParams params;
    for (const std::string& p : options->params) params.Add(p);
    // A value given for no placeholder is a mistake on the command line.
    if (std::string problem = ParamProblem(FindPlaceholders(options->statement), params, true);
        !problem.empty() && problem.rfind("--param", 0) == 0) {
      // Only messages starting with "--param" count as usage errors here. A missing value is left
      // to printer.Run, which throws it inside RunReporting.
      ExitStatus() = UsageError(problem);
      return;
    }
    SqlPrinter printer(format, std::cout, std::cerr, options->csvFormat);
    if (isatty(STDERR_FILENO)) printer.ShowProgress(&std::cerr);
    // The lambda returns 0 rather than Run's result, so that a number of changed rows doesn't
    // become the exit status.
    ExitStatus() = RunReporting([&] {
      printer.Run(options->dir, options->statement, params);
      return 0;
    });
    // Placed after RunReporting rather than inside it, so a statement that throws doesn't skip
    // closing the array.
    printer.Finish();
  });
}

}  // namespace tools
