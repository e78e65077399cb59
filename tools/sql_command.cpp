// tablewright sql: runs one statement through TQuery and prints its result.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <stdexcept>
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
  for (unsigned char c : s) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

bool RightAligned(host::TFieldType t) {
  switch (t) {
    case host::ftSmallint: case host::ftInteger: case host::ftWord: case host::ftAutoInc:
    case host::ftFloat: case host::ftCurrency: case host::ftBCD:
      return true;
    default:
      return false;
  }
}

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
  std::string text = "  ";
  for (char c : row.dump(2)) {
    text += c;
    if (c == '\n') text += "  ";
  }
  return text;
}

void PrintRows(host::TQuery& q, SqlFormat format, const CsvFormat& csv, std::ostream& out, bool& jsonOpen) {
  const int n = q.FieldCount();
  // The column names as printed, once for every row.
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(engine::ValidUtf8(q.Fields(i).FieldName()));
  if (format == SqlFormat::kJson) {
    for (q.First(); !q.Eof(); q.Next()) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int i = 0; i < n; ++i) row[names[static_cast<size_t>(i)]] = Json(q.Fields(i));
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
        out << (i ? sep : "") << (f.IsNull() ? csv.null : csv.Field(Shown(f)));
      }
      out << csv.LineEnd();
    }
    return;
  }
  std::vector<std::vector<std::string>> cells;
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
  auto line = [&](const std::vector<std::string>& values, bool header) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      const std::string& v = values[static_cast<size_t>(i)];
      std::string pad(width[static_cast<size_t>(i)] - engine::DisplayWidth(v), ' ');
      if (i) text += "  ";
      text += !header && RightAligned(q.Fields(i).DataType()) ? pad + v : v + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << "\n";
  };
  std::vector<std::string> rules;
  for (int i = 0; i < n; ++i) rules.push_back(std::string(width[static_cast<size_t>(i)], '-'));
  line(names, true);
  line(rules, true);
  for (const auto& row : cells) line(row, false);
  out << "(" << cells.size() << (cells.size() == 1 ? " row)" : " rows)") << "\n";
}

}  // namespace

SqlPrinter::SqlPrinter(SqlFormat format, std::ostream& out, std::ostream& status, CsvFormat csv)
    : format_(format), csv_(std::move(csv)), out_(out), status_(status) {}

void SqlPrinter::Run(const std::string& dir, const std::string& statement) {
  host::TQuery q(nullptr);
  q.SetDatabaseName(dir);
  q.SQL().SetText(statement);
  try {
    q.Run();
  } catch (const std::exception& e) {
    // A table the statement names is not there: the directory searched follows.
    const std::string message = WithDirectorySearched(e.what(), dir);
    if (message == e.what()) throw;
    throw std::runtime_error(message);
  }
  if (q.Active()) {
    PrintRows(q, format_, csv_, out_, jsonOpen_);
    out_.flush();
    return;
  }
  int64_t n = q.RowsAffected();
  std::ostream& to = format_ == SqlFormat::kTable ? out_ : status_;
  out_.flush();
  to << n << (n == 1 ? " row changed" : " rows changed") << "\n";
  to.flush();
}

void SqlPrinter::Finish() {
  if (format_ != SqlFormat::kJson) return;
  out_ << (jsonOpen_ ? "\n]\n" : "[]\n");
  out_.flush();
}

void AddSqlCommand(CLI::App& app) {
  struct Options {
    std::string dir, statement;
    bool csv = false, json = false;
    LimitOptions limits;
    int codePage = 0;
    CsvFormat csvFormat;
  };
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("sql", "Run one SQL statement on the tables of a directory");
  cmd->add_option("--dir", options->dir, "Directory of the tables (default: the current directory)");
  auto* csv = cmd->add_flag("--csv", options->csv, "Print rows as CSV");
  cmd->add_flag("--json", options->json, "Print rows as one JSON array")->excludes(csv);
  AddCsvOptions(*cmd, options->csvFormat);
  cmd->add_option("STATEMENT", options->statement, "The statement")->required();
  AddLimitOptions(*cmd, options->limits);
  AddCodePageOption(*cmd, options->codePage);
  cmd->callback([options] {
    ApplyLimits(options->limits);
    UseTablePasswordInSql();
    engine::sql::SetDefaultCodePage(options->codePage);
    SqlFormat format = options->csv ? SqlFormat::kCsv : options->json ? SqlFormat::kJson : SqlFormat::kTable;
    SqlPrinter printer(format, std::cout, std::cerr, options->csvFormat);
    ExitStatus() = RunReporting([&] {
      printer.Run(options->dir, options->statement);
      return 0;
    });
    printer.Finish();
  });
}

}  // namespace tools
