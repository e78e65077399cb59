// tablewright check: analyses statements the way the component's ExecSQL does, without a
// database, and reports the table definition or the error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "component/qrvstatement.h"
#include "component/qrvtablewright.h"
#include "host/classes.h"
#include "host/db/dbtables.h"
#include "host/exceptions.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/statement_files.h"
#include "tools/statement_notes.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;
using qrvTablewright::TQRVColumn;
using qrvTablewright::TQRVConstraint;

// RunCheck puts this name in an empty file list, so its loop has at least one input to read.
constexpr const char* kStdinName = "-";

// The component with a record of every item that matched, in statement order.
class WatchedTablewright : public qrvTablewright::TQRVTablewright {
 public:
  // One ItemMatched call: the item's name as the component passes it, and a copy of its result
  // strings.
  struct Item {
    std::string text;
    std::vector<std::string> lines;
  };

  WatchedTablewright() : TQRVTablewright(nullptr) {}
  const std::vector<Item>& Items() const { return items_; }

 protected:
  // The parameter Item hides the struct of the same name in here, so the entry is built from
  // braces without naming its type. Results is copied, and the record outlives the call.
  void ItemMatched(const std::string& Item, const qrvTablewright::TQRVStringList& Results) override {
    items_.push_back({Item, {Results.begin(), Results.end()}});
  }
  bool ItemMatchedOnlyWatches() const override { return true; }

 private:
  std::vector<Item> items_;
};

// The outcome of one statement. ok starts true and only the catch in Analyse clears it, so error
// is meaningful only when ok is false. The component stays here after a failure too, because
// JsonReport still reads what it holds then.
struct Analysis {
  bool create = false;  // the text went to Parse
  bool ok = true;
  std::string error;
  WatchedTablewright component;
};

void Analyse(const host::TStrings& lines, Analysis& analysis) {
  const std::string text = qrvTablewright::JoinStatementLines(lines);
  // Set before anything can be refused, so a rejected text is still reported under its own kind: a
  // DELETE holding a NUL byte ends with create false and ok false.
  analysis.create = qrvTablewright::IsCreateTableStatement(text);
  try {
    // ExecSQL refuses such a text before anything else, a plain statement too.
    host::CheckSQLText(text);
    // A plain statement ends here with ok still true and the component never parsed; the reports
    // must not read a table from it.
    if (!analysis.create) return;
    analysis.component.Parse(text);
  } catch (const host::Exception& e) {
    // Only host::Exception becomes a result; any other exception leaves Analyse and ends the whole
    // run.
    analysis.ok = false;
    analysis.error = e.Message();
  }
}

// Strings are single-byte: each byte becomes the code point of the same value.
std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
  // and pass the ASCII test unconverted.
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes are enough for values up to 0xFF. For 0xE9 the top two bits give 0xC0 | 3 = 0xC3
      // and the low six give 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Strings from files and the component go through here, since dump() throws on a string that is
// not valid UTF-8.
Json Text(const std::string& s) { return Latin1ToUtf8(s); }

Json TextArray(const std::vector<std::string>& strings) {
  // Starting from an explicit array makes an empty list print as [] and not as null.
  Json array = Json::array();
  for (const std::string& s : strings) array.push_back(Text(s));
  return array;
}

std::vector<std::string> StatementLines(const qrvTablewright::TQRVTablewright& component) {
  host::TStringList statement;
  component.GetLocalSQLStatement(statement);
  return {statement.begin(), statement.end()};
}

// The keys print in the order they are assigned, as Json is the ordered variant. A refused CREATE
// TABLE still lists the table, columns, constraints and items its component holds beside the
// error; only "statement" is left out.
Json JsonReport(const Analysis& analysis) {
  Json report;
  if (!analysis.create) {
    report["kind"] = "plain";
    report["ok"] = analysis.ok;
    if (!analysis.ok) report["error"] = Text(analysis.error);
    return report;
  }
  const auto& component = analysis.component;
  report["kind"] = "create";
  report["ok"] = analysis.ok;
  if (!analysis.ok) report["error"] = Text(analysis.error);
  report["table"] = Text(component.TableName());
  Json columns = Json::array();
  for (const TQRVColumn* c : component.Columns()) {
    Json column;
    column["name"] = Text(c->Name);
    column["type"] = Text(c->DataType);
    column["notNull"] = c->NotNull;
    column["primaryKey"] = c->PrimaryKey;
    column["default"] = Text(c->DefaultValue);
    column["refTable"] = Text(c->RefTable);
    column["refColumn"] = Text(c->RefColumn);
    column["refName"] = Text(c->RefName);
    column["indexName"] = Text(c->IndexName);
    column["min"] = c->GetMinValueAsString();
    column["max"] = c->GetMaxValueAsString();
    columns.push_back(std::move(column));
  }
  report["columns"] = std::move(columns);
  Json constraints = Json::array();
  for (const TQRVConstraint* k : component.Constraints()) {
    Json constraint;
    constraint["unique"] = k->Unique;
    Json names = Json::array();
    for (const TQRVColumn* c : k->Columns) names.push_back(Text(c->Name));
    constraint["columns"] = std::move(names);
    constraints.push_back(std::move(constraint));
  }
  report["constraints"] = std::move(constraints);
  Json items = Json::array();
  for (const auto& item : component.Items()) {
    Json entry;
    entry["text"] = Text(item.text);
    entry["lines"] = TextArray(item.lines);
    items.push_back(std::move(entry));
  }
  report["items"] = std::move(items);
  if (analysis.ok) report["statement"] = TextArray(StatementLines(component));
  return report;
}

// Gives the tail of a column's summary line, or an empty string when no rule applies. A key column
// that is also not null yields ": primary key, not null".
std::string ColumnRules(const TQRVColumn& c) {
  std::vector<std::string> rules;
  if (c.PrimaryKey) rules.push_back("primary key");
  if (c.NotNull) rules.push_back("not null");
  if (!c.DefaultValue.empty()) rules.push_back("default \"" + c.DefaultValue + "\"");
  // The table stores a CHECK range inclusive at both ends, whether it was written with
  // > or >=; said here so that nobody takes "> 0" to exclude the 0.
  if (c.HasMinValue) rules.push_back("minimum " + c.GetMinValueAsString() + " (inclusive)");
  if (c.HasMaxValue) rules.push_back("maximum " + c.GetMaxValueAsString() + " (inclusive)");
  if (!c.RefTable.empty()) {
    std::string reference = "references " + c.RefTable + "(" + c.RefColumn + ")";
    if (!c.RefName.empty()) reference += " as " + c.RefName;
    rules.push_back(reference);
  }
  if (!c.IndexName.empty()) rules.push_back("index " + c.IndexName);
  std::string text;
  for (const std::string& rule : rules) text += (text.empty() ? ": " : ", ") + rule;
  return text;
}

// The error test comes first, so a refused statement prints its error and nothing of the table,
// unlike the JSON report.
void PrintSummary(const std::string& name, const Analysis& analysis, std::ostream& out) {
  if (!analysis.ok) {
    out << name << ": error: " << analysis.error << "\n";
    return;
  }
  if (!analysis.create) {
    out << name << ": plain statement, sent to the engine unchanged\n";
    return;
  }
  const auto& component = analysis.component;
  out << name << ": table " << component.TableName() << "\n";
  for (const TQRVColumn* c : component.Columns())
    out << "  column " << c->Name << " " << c->DataType << ColumnRules(*c) << "\n";
  for (const TQRVConstraint* k : component.Constraints()) {
    out << "  unique (";
    for (int i = 0; i < k->Columns.Count(); ++i) out << (i ? ", " : "") << k->Columns[i]->Name;
    out << ")\n";
  }
  out << "  base-table statement:\n";
  for (const std::string& line : StatementLines(component)) out << "    " << line << "\n";
}

// Statements flow from ReadStatementFile through SplitStatements and Analyse to one of the two
// reports. A file that cannot be opened makes the status a failure in both modes, but a refused
// statement does so only in the summary; with --json it is told by "ok": false and the status
// stays 0.
int RunCheck(std::vector<std::string> files, bool json, bool script, std::ostream& out, std::ostream& err) {
  if (files.empty()) files.push_back(kStdinName);
  bool failed = false;
  Json reports = Json::array();
  for (const std::string& file : files) {
    host::TStringList lines;
    try {
      ReadStatementFile(file, lines);
    } catch (const host::EFOpenError& e) {
      // The remaining files are still checked; the JSON array simply has no entry for this one.
      PrintError(err, e.Message());
      failed = true;
      continue;
    }
    const std::vector<StatementText> statements = SplitStatements(lines, script);
    // Without --script the file is analysed unsplit; this second split only tells StatementNote
    // whether the file would have made more than one statement.
    const bool several = !script && SplitStatements(lines, true).size() > 1;
    for (const StatementText& statement : statements) {
      host::TStringList text;
      for (const std::string& line : statement.lines) text.Add(line);
      // A new one for each statement, because the component's item record only grows and would
      // carry over into the next report.
      auto analysis = std::make_unique<Analysis>();
      Analyse(text, *analysis);
      // Several statements of a file are told apart by the line each starts on.
      const std::string name = script ? file + ":" + std::to_string(statement.line) : file;
      const std::string note = analysis->ok ? "" : StatementNote(file, statement, analysis->error, several);
      if (json) {
        // "file" and "line" are set before the update so that they lead the object, ahead of the
        // keys from JsonReport.
        Json report = {{"file", Text(file)}};
        if (script) report["line"] = statement.line;
        report.update(JsonReport(*analysis));
        // Drops the leading word up to the first space: "note: del.sql:1:21" becomes
        // "del.sql:1:21". A note without a space is kept whole, since npos + 1 wraps to 0.
        if (!note.empty()) report["note"] = Text(note.substr(note.find(' ') + 1));
        reports.push_back(std::move(report));
      } else {
        PrintSummary(name, *analysis, out);
        if (!note.empty()) out << note << "\n";
        if (!analysis->ok) failed = true;
      }
    }
  }
  if (json) out << reports.dump(-1, ' ', true) << "\n";
  out.flush();
  return failed ? kExitFailure : 0;
}

}  // namespace

void AddCheckCommand(CLI::App& app) {
  auto* command = app.add_subcommand(
      "check", "Analyse extended CREATE TABLE statements as ExecSQL would, without a database");
  // The option values live on the heap because parsing fills them after this function has
  // returned; the callback's copies of the pointers keep them alive until then.
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  auto script = std::make_shared<bool>(false);
  command->add_flag("--json", *json, "One JSON array with an object per statement instead of a summary");
  command->add_flag("--script", *script, "Split each file at ';' ending a line outside quotes, as exec --script");
  command->add_option("FILE", *files, "Statement files (standard input when none, or -)");
  command->callback([files, json, script] { ExitStatus() = RunCheck(*files, *json, *script, std::cout, std::cerr); });
}

}  // namespace tools
