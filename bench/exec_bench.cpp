// Building a table: TQRVTablewright::ExecSQL of an extended CREATE TABLE with n columns
// (each NOT NULL, DEFAULT and a CHECK range), 3 unique constraints and 2 foreign keys to
// existing tables, into a fresh directory, against SQLite executing the equivalent
// standard DDL into a fresh database file. A second run times each building step alone.
// Prints the ratios and the per-step breakdown after the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "component/qrvtablewright.h"
#include "engine/sql/session.h"
#include "host/exceptions.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {10, 25, 50, 100};

struct Statement {
  std::string extended;
  std::vector<std::string> standard;  // statements run one after another
};

// c0 is the key; c5 and c6 reference M1 and M2; every column has NOT NULL, a default
// and a range.
Statement Generate(int columns) {
  const char* types[] = {"INTEGER", "SMALLINT", "FLOAT(8,3)", "MONEY"};
  std::string extended = "CREATE TABLE Wide (", standard = "CREATE TABLE wide (";
  for (int i = 0; i < columns; ++i) {
    const std::string name = "c" + std::to_string(i);
    const bool reference = i == 5 || i == 6;
    // c5 and c6 are INTEGER like the Id columns they refer to, and so is the key c0. The rest
    // cycle through the four types: c1 is SMALLINT, c2 FLOAT(8,3), c3 MONEY and c4 INTEGER again.
    // At least 7 columns are needed, since the indexes below name c5 and c6.
    const std::string type = reference || i == 0 ? "INTEGER" : types[i % 4];
    std::string e = name + " " + type + " NOT NULL DEFAULT 5 CHECK (" + name + " > 1 AND " + name + " < 1000)";
    std::string s = name + " " + type + " NOT NULL DEFAULT 5 CHECK (" + name + " >= 1 AND " + name + " <= 1000)";
    if (i == 0) e += " PRIMARY KEY";
    if (reference) {
      const std::string master = i == 5 ? "M1" : "M2";
      e += " FOREIGN KEY REFERENCES " + master + " (Id)";
      s += " REFERENCES " + master + " (Id)";
    }
    extended += (i ? ", " : "") + e;
    standard += (i ? ", " : "") + s;
  }
  const char* unique[] = {"UNIQUE (c1)", "UNIQUE (c2, c3)", "UNIQUE (c4)"};
  for (const char* u : unique) {
    extended += std::string(", ") + u;
    standard += std::string(", ") + u;
  }
  // The key is a table constraint here and a column clause in the extended text. In the list below
  // the master tables come first, which FreshDir makes for the other side, and the indexes last,
  // because SQLite makes none for foreign key columns on its own.
  standard += ", PRIMARY KEY (c0))";
  extended += ")";
  return {extended,
          {"CREATE TABLE M1 (Id INTEGER PRIMARY KEY)", "CREATE TABLE M2 (Id INTEGER PRIMARY KEY)",
           standard, "CREATE INDEX idx_m1 ON wide (c5)", "CREATE INDEX idx_m2 ON wide (c6)"}};
}

const Statement& StatementFor(int columns) {
  static std::map<int, Statement> statements;
  auto it = statements.find(columns);
  if (it == statements.end()) it = statements.emplace(columns, Generate(columns)).first;
  return it->second;
}

class FreshDir {
 public:
  FreshDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // XXXXXX.
    char pattern[] = "/tmp/tw-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    engine::sql::Session s(path_);
    s.Execute("CREATE TABLE M1 (Id INTEGER, PRIMARY KEY (Id))");
    s.Execute("CREATE TABLE M2 (Id INTEGER, PRIMARY KEY (Id))");
  }
  ~FreshDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_ExecSQL(benchmark::State& state) {
  const Statement& statement = StatementFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the directory can be deleted inside the second pause; a plain local
    // would be deleted at the end of the loop body, with the timer running. When ExecSQL throws,
    // leaving the loop still destroys it.
    auto dir = std::make_unique<FreshDir>();
    qrvTablewright::TQRVTablewright component(nullptr);
    component.SetDatabaseName(dir->path());
    component.SQL().Add(statement.extended);
    state.ResumeTiming();
    try {
      component.ExecSQL();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
}

void BM_Sqlite(benchmark::State& state) {
  const Statement& statement = StatementFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    char pattern[] = "/tmp/tw-bench-sqlite-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/bench.db").c_str(), &db);
    // No BEGIN around them, so SQLite commits each statement by itself. Opening and closing the
    // file are timed too, while making and deleting the directory is not.
    for (const std::string& sql : statement.standard)
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}

// The steps of CreateTable in their order, each timed alone (ns summed per step).
struct StepTimes {
  // The step names start with a digit, so the map's order is the order of the steps.
  std::map<std::string, double> ns;
  // Completed runs only: a body that throws skips both the time and the count, so total / count
  // stays the mean of the runs that finished.
  std::map<std::string, int> count;
  std::string failedStep, error;
};
std::map<int, StepTimes>& Steps() {
  static std::map<int, StepTimes> steps;
  return steps;
}

void BM_Steps(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const Statement& statement = StatementFor(columns);
  StepTimes& times = Steps()[columns];
  for (auto _ : state) {
    FreshDir dir;
    qrvTablewright::TQRVTablewright c(nullptr);
    c.SetDatabaseName(dir.path());
    std::string step;
    auto timed = [&](const char* name, auto&& body) {
      step = name;
      const auto begin = Clock::now();
      body();
      times.ns[name] += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
      ++times.count[name];
    };
    try {
      // Has to come first: the table name and the local statement used by the later steps are read
      // from c once it has parsed.
      timed("1 Parse", [&] { c.Parse(statement.extended); });
      // The qualified call runs the ExecSQL of the base query on the statement just put into
      // SQL(). A plain c.ExecSQL() would be the component's own, which BM_ExecSQL times as the
      // whole build.
      timed("2 base table", [&] {
        c.SQL().Clear();
        c.GetLocalSQLStatement(c.SQL());
        c.host::TQuery::ExecSQL();
      });
      timed("3 level", [&] { c.ChangeTableLevel(c.TableName()); });
      // The index definitions are gathered while the table is open, and it is closed again before
      // CreateTable builds it anew. Clearing the old definitions first keeps them from mixing with
      // the new ones.
      timed("4 re-create with indexes", [&] {
        host::TTable table(nullptr);
        table.SetTableName(c.TableName());
        table.SetDatabaseName(c.DatabaseName());
        table.SetTableType(host::ttParadox);
        table.SetExclusive(true);
        table.Open();
        table.IndexDefs().Clear();
        c.CreatePrimaryKeyIndex(table);
        c.CreateUniqueConstraints(table);
        table.Close();
        table.CreateTable();
      });
      timed("5 links", [&] { c.CreateForeignKeyConstraints(); });
      timed("6 validity checks", [&] { c.CreateColumnConstraints(); });
    } catch (const std::exception& e) {
      times.failedStep = step;
      times.error = e.what();
      state.SkipWithError(e.what());
      break;
    }
  }
}

// Starts with an arrow so that it can be hung directly on BENCHMARK(...). The sizes repeat kSizes,
// by which main looks the results up.
#define TW_SIZES ->Arg(10)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)
// The machine is shared: each figure is the median of three repetitions.
BENCHMARK(BM_ExecSQL) TW_SIZES->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Sqlite) TW_SIZES->Repetitions(3)->ReportAggregatesOnly(true);
// The lambda takes the step times, not the library, so the directory work needs no pause, and the
// fixed five iterations decide how many runs a mean rests on.
BENCHMARK(BM_Steps) TW_SIZES->Iterations(5);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Keyed "BM_ExecSQL/50": the name without repetitions or iterations.
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      // With ReportAggregatesOnly the repeated benchmarks arrive as aggregates, of which only the
      // median is kept. A plain run, as from BM_Steps, is stored when the name has no value yet.
      // The factor relies on TW_SIZES setting milliseconds for all three: 12.5 ms becomes 12500000
      // ns.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        ns[name] = run.GetAdjustedRealTime() * 1e6;  // ms to ns
      else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !ns.count(name))
        ns[name] = run.GetAdjustedRealTime() * 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& ns = collector.ns;
  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  std::printf("\nExecSQL against SQLite, medians (goal: ours/sqlite < 10, cost per column flat)\n");
  std::printf("%-6s %14s %14s %12s %16s\n", "cols", "ExecSQL ms", "sqlite ms", "ours/sqlite",
              "ExecSQL ms/col");
  for (int n : kSizes) {
    std::string a = "BM_ExecSQL/" + std::to_string(n), s = "BM_Sqlite/" + std::to_string(n);
    // An empty key marks a missing result and is tested before ns[...] is read, which would add a
    // zero. A row without ExecSQL shows "failed" beside the SQLite time; a missing SQLite time
    // shows as 0.00.
    if (!ns.count(a)) a.clear();
    if (!ns.count(s)) s.clear();
    if (a.empty() || s.empty()) {
      std::printf("%-6d %14s %14.2f\n", n, a.empty() ? "failed" : "", s.empty() ? 0.0 : ns[s] / 1e6);
      continue;
    }
    std::printf("%-6d %14.2f %14.2f %11.2fx %16.3f\n", n, ns[a] / 1e6, ns[s] / 1e6, ns[a] / ns[s],
                ns[a] / 1e6 / n);
  }
  std::printf("\nper step (mean ms of each step over the runs that reached it)\n");
  for (const auto& [n, times] : Steps()) {
    std::printf("%d columns:", n);
    if (!times.failedStep.empty())
      std::printf(" step \"%s\" failed: %s\n", times.failedStep.c_str(), times.error.c_str());
    else
      std::printf("\n");
    double sum = 0;
    for (const auto& [step, total] : times.ns) {
      // Five runs with 20000000 ns in total give 4.000 ms. A step that never completed has no
      // entry, so the sum covers only steps that finished at least once.
      const double mean = total / 1e6 / times.count.at(step);
      sum += mean;
      std::printf("  %-26s %10.3f ms\n", step.c_str(), mean);
    }
    std::printf("  %-26s %10.3f ms\n", "all steps", sum);
  }
  benchmark::Shutdown();
  return 0;
}
