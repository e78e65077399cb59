// Statement analysis against SQLite's parser: TQRVTablewright::Parse of generated extended
// CREATE TABLE statements next to sqlite3_prepare_v2 of the equivalent standard statement on
// an in-memory database; the plain backtracking matcher on the same statements; and hostile
// statements of up to 64 KiB and one of 200,000 columns. Prints the ratios after the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "component/qrvgrammar.h"
#include "component/qrvtablewright.h"
#include "host/exceptions.h"
#include "parser/qrvparser.h"
#include "tests/parser/item_tries.h"
#include "tests/parser/reference_matcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both sets of statements, generated and hostile, sit in function-local statics, so the benchmarks
// and the report in main work on the same text. A run leaves its time in Collector under a name
// such as BM_Analysis/255, and main looks those names up afterwards to form the ratios, leaving
// out rows whose run was filtered away. The plain matcher is no registered benchmark: main times
// it once per statement against a deadline and sets its verdict against the component's.
struct Statement {
  std::string extended;  // for TQRVTablewright
  std::string standard;  // the same table for SQLite
  std::string list;      // the item list between the outer parentheses
};

// n columns of mixed types and clauses, then three table constraints.
Statement Generate(int columns) {
  struct Type {
    const char* extended;
    const char* standard;
    bool numeric;
  };
  // Numeric types stand at the even places and the others at the odd ones. The index below is i %
  // 10, so adding or removing a type means changing that divisor too.
  const Type types[] = {{"INTEGER", "INTEGER", true},           {"VARCHAR(20)", "VARCHAR(20)", false},
                        {"NUMERIC(10,2)", "NUMERIC(10,2)", true}, {"DATE", "DATE", false},
                        {"SMALLINT", "SMALLINT", true},         {"CHARACTER(8)", "CHARACTER(8)", false},
                        {"FLOAT(8,3)", "FLOAT(8,3)", true},      {"BOOLEAN", "BOOLEAN", false},
                        {"MONEY", "MONEY", true},               {"TIMESTAMP", "TIMESTAMP", false}};
  std::string extended, standard;
  for (int i = 0; i < columns; ++i) {
    const Type& type = types[i % 10];
    const std::string name = "Col" + std::to_string(i);
    std::string e = name + " " + type.extended;
    std::string s = name + " " + type.standard;
    if (i == 0) {
      e += " NOT NULL PRIMARY KEY";
      s += " NOT NULL PRIMARY KEY";
    } else {
      if (i % 3 == 1) {
        e += " NOT NULL";
        s += " NOT NULL";
      }
      // Col2, for example, becomes Col2 NUMERIC(10,2) DEFAULT 5 CHECK (Col2 > 1 AND Col2 < 1000);
      // Col4 is a SMALLINT with NOT NULL in front of the same clauses, since 4 % 3 is 1.
      if (type.numeric && i % 4 != 3) {
        e += " DEFAULT 5 CHECK (" + name + " > 1 AND " + name + " < 1000)";
        s += " DEFAULT 5 CHECK (" + name + " > 1 AND " + name + " < 1000)";
      } else if (!type.numeric && i % 5 == 1 && i % 10 == 1) {
        // Reached by the VARCHAR(20) columns 1, 11, 21 and so on. The two spellings differ in
        // their quotes because standard SQL keeps double quotes for identifiers.
        e += " DEFAULT \"none\"";
        s += " DEFAULT 'none'";
      }
    }
    extended += (i ? ", " : "") + e;
    standard += (i ? ", " : "") + s;
  }
  // The constraints name Col0 to Col2, so a smaller table has to go without them. The link name is
  // dropped from the standard form, and SQLite does not look for the Parent table when it prepares
  // the statement.
  if (columns >= 3) {
    extended += ", UNIQUE (Col1, Col2), CHECK (Col0 > 0), FOREIGN KEY Link (Col2) REFERENCES Parent (Id)";
    standard += ", UNIQUE (Col1, Col2), CHECK (Col0 > 0), FOREIGN KEY (Col2) REFERENCES Parent (Id)";
  }
  return {"CREATE TABLE Orders (" + extended + ");", "CREATE TABLE Orders (" + standard + ");",
          extended};
}

// The component as `tablewright check` uses it: a class of its own watching every item.
class Watching : public qrvTablewright::TQRVTablewright {
 public:
  Watching() : TQRVTablewright(nullptr) {}
  std::size_t lines = 0;

 protected:
  // Reads nothing but the number of result lines and changes nothing, in keeping with the true
  // that ItemMatchedOnlyWatches returns.
  void ItemMatched(const std::string&, const qrvTablewright::TQRVStringList& Results) override {
    lines += static_cast<std::size_t>(Results.Count());
  }
  bool ItemMatchedOnlyWatches() const override { return true; }
};

// true when the component (or the watching one) accepts the statement.
bool Analyse(const std::string& statement, bool watched = false) {
  // Both objects are built whichever one is used, so their construction is part of the measured
  // time. The conditional below yields a reference to the base class, not a copy, so the overrides
  // of Watching still take effect. An exception of another type than host::Exception passes
  // through to the caller.
  Watching watching;
  qrvTablewright::TQRVTablewright plain(nullptr);
  try {
    (watched ? watching : plain).Parse(statement);
    return true;
  } catch (const host::Exception&) {
    return false;
  }
}

// The item loop of the analysis with the plain matcher: 1 every item matched, 0 an item
// failed, -1 unfinished by the deadline.
int ReferenceItems(const std::string& list, Clock::time_point deadline) {
  auto grammar = qrvTablewright::BuildColumnOrConstraintGrammar();
  auto matches = [&](std::size_t first, std::size_t last) {
    qrvReference::TReferenceMatcher reference;
    // A new matcher is made for each try, but all of them get the same absolute deadline, so the
    // limit holds for the whole statement and not for one item.
    reference.SetDeadline(deadline);
    host::TStringList lines;
    std::int32_t position = 0;
    return reference.Validation(grammar.get(), list.substr(first, last - first), lines, position);
  };
  try {
    return qrvTest::ForEachItemTry(list, matches) ? 1 : 0;
  } catch (const qrvReference::TBudgetExceeded&) {
    return -1;
  }
}

// main looks its rows up by these sizes, so they must agree with the Arg values of the
// registrations below. Statements() is indexed with operator[], which would quietly hand out an
// empty statement for a size not listed here.
const int kSizes[] = {10, 100, 255, 1000};

std::map<int, Statement>& Statements() {
  // Filled on the first call, which the benchmarks make ahead of their timed loops, so generating
  // the text is not measured.
  static std::map<int, Statement> statements = [] {
    std::map<int, Statement> all;
    for (int n : kSizes) all[n] = Generate(n);
    return all;
  }();
  return statements;
}

void BM_Analysis(benchmark::State& state) {
  const Statement& s = Statements()[static_cast<int>(state.range(0))];
  // Checked once outside the timing: a statement that is refused early would otherwise show up as
  // a very fast analysis.
  if (!Analyse(s.extended)) state.SkipWithError("statement rejected");
  for (auto _ : state) benchmark::DoNotOptimize(Analyse(s.extended));
}

// The matcher's share of the analysis: the grammar, one matcher per statement and the
// item tries, without the processing of the result lines.
bool MatchItems(const std::string& list) {
  auto grammar = qrvTablewright::BuildColumnOrConstraintGrammar();
  qrvParser::TQRVMatcher matcher(grammar.get(), list);
  return qrvTest::ForEachItemTry(list, [&](std::size_t first, std::size_t last) {
    host::TStringList results;
    // Tries go in as offset and length within the one list the matcher was built on, where
    // ReferenceItems cuts out a substring per try. The casts need a list shorter than 2^31
    // characters.
    return matcher.Validate(static_cast<std::int32_t>(first),
                            static_cast<std::int32_t>(last - first), results);
  });
}

void BM_Matcher(benchmark::State& state) {
  const Statement& s = Statements()[static_cast<int>(state.range(0))];
  if (!MatchItems(s.list)) state.SkipWithError("statement rejected");
  for (auto _ : state) benchmark::DoNotOptimize(MatchItems(s.list));
}

void BM_Sqlite(benchmark::State& state) {
  const Statement& s = Statements()[static_cast<int>(state.range(0))];
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // The statement is prepared but never stepped, so the table Orders is not created and the next
    // iteration can prepare the same text again; once the table existed, SQLite would refuse it.
    if (sqlite3_prepare_v2(db, s.standard.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

// Hostile statements: at most 64 KiB each (goal: under 100 ms), and one of 200,000
// columns (about 3 MB; goal: under 500 ms), as ExecSQL and as `tablewright check`
// analyse it.
constexpr std::size_t kHostileSize = 64 * 1024;
// watched picks the Watching class in Analyse. goalMs is in milliseconds, while the collected
// times are in nanoseconds, so main multiplies it by 1e6 before comparing.
struct Hostile {
  std::string name;
  std::string list;
  bool watched = false;
  double goalMs = 100;
};

std::vector<Hostile>& HostileStatements() {
  static std::vector<Hostile> all = [] {
    // The 40 characters held back leave room for what surrounds a run. The tightest case is the
    // blanks inside the list: 10 + 65496 + 9 = 65515 characters, and 17 more for CREATE TABLE T ()
    // make 65532 of the 65536 allowed.
    const std::size_t k64 = kHostileSize - 40;
    std::vector<Hostile> h;
    std::string clauses = "A INTEGER";
    while (clauses.size() + 9 < k64) clauses += " NOT NULL";
    h.push_back({"repeated clauses", clauses});
    std::string mixed = "A INTEGER";
    while (mixed.size() + 60 < k64) mixed += " NULL UNIQUE DEFAULT 5 PRIMARY KEY CHECK (A > 1 AND A < 9)";
    h.push_back({"repeated mixed clauses", mixed});
    std::string failing = "1A INTEGER";
    for (int i = 0; i < 5000; ++i) failing += ",C" + std::to_string(i) + " DATE";
    h.push_back({"failing first of 5000 items", failing});
    h.push_back({"blanks between name and type", "A" + std::string(k64, ' ') + "INTEGER"});
    h.push_back({"blanks inside VARCHAR", "A VARCHAR(" + std::string(k64, ' ') + "20)"});
    h.push_back({"blanks inside the list", "A INTEGER," + std::string(k64, ' ') + "B INTEGER"});
    h.push_back({"blanks then a bad end", "A INTEGER" + std::string(k64, ' ') + "NOT NULLx"});
    // clauses ends up 65493 characters long, the last multiple of nine its loop reaches, so this
    // substr to 65494 keeps it whole and the x is the one difference from the first statement.
    h.push_back({"clauses then a bad end", clauses.substr(0, k64 - 2) + " x"});
    h.push_back({"long reference name", "A INTEGER FOREIGN KEY " + std::string(k64 - 60, 'R') +
                                              " REFERENCES T (B)"});
    h.push_back({"long check column", "CHECK (" + std::string(k64 - 20, 'c') + " > 1 )"});
    std::string commas = "A NUMERIC(10";
    while (commas.size() < k64) commas += ",2";
    h.push_back({"comma run in a type", commas + ")"});
    // Slow for the plain matcher already at small sizes: every later comma retries the
    // failing item, and every clause multiplies the divisions tried.
    h.push_back({"nine clauses, failing", "A INTEGER NULL NULL NULL NULL NULL NULL NULL NULL NULL x"});
    h.push_back({"nine clauses", "A INTEGER NOT NULL UNIQUE NULL DEFAULT 5 PRIMARY KEY NULL NULL "
                                 "CHECK (A > 1) NULL"});
    // Every column is looked up by name when it is added (duplicates are refused).
    std::string wide;
    // Comes to 3,088,889 characters, far above kHostileSize, which is why main does not give this
    // list to the plain matcher.
    for (int i = 0; i < 200000; ++i) wide += (i ? ",C" : "C") + std::to_string(i) + " INTEGER";
    h.push_back({"200,000 columns", wide, false, 500});
    h.push_back({"200,000 columns, watched", wide, true, 500});
    return h;
  }();
  return all;
}

// A rejected statement is no error here, unlike in BM_Analysis, because several of these are built
// to fail. The verdict is dropped, and main analyses the statement once more to get it.
void BM_Hostile(benchmark::State& state) {
  const Hostile& h = HostileStatements()[static_cast<std::size_t>(state.range(0))];
  const std::string statement = "CREATE TABLE T (" + h.list + ")";
  state.SetLabel(h.name);
  for (auto _ : state) benchmark::DoNotOptimize(Analyse(statement, h.watched));
}

BENCHMARK(BM_Analysis)->Arg(10)->Arg(100)->Arg(255)->Arg(1000);
BENCHMARK(BM_Matcher)->Arg(10)->Arg(100)->Arg(255)->Arg(1000);
BENCHMARK(BM_Sqlite)->Arg(10)->Arg(100)->Arg(255)->Arg(1000);
// The range includes its upper end and is worked out while static objects are initialised, so the
// hostile list is built before main starts. A statement added to the list gets its own run without
// a change here.
BENCHMARK(BM_Hostile)
    ->DenseRange(0, static_cast<int>(HostileStatements().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  // GetAdjustedRealTime answers in the unit of the run, and ns must hold nanoseconds throughout:
  // 12.5 from a millisecond run is stored as 12,500,000. Units other than nanoseconds and
  // milliseconds have no factor here, so a benchmark registered with one needs it added.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0)
        ns[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                   (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    // The base class prints the usual console table, which would be lost without this call.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // TW_REFERENCE_SECONDS shortens the time the plain matcher gets per statement.
  const char* limit = std::getenv("TW_REFERENCE_SECONDS");
  // With 0, or text that does not begin with a number, atoi gives 0 and the plain matcher's
  // deadline is already reached when it starts.
  const std::chrono::seconds patience(limit ? std::atoi(limit) : 60);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& ns = collector.ns;
  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());

  for (const char* what : {"BM_Analysis", "BM_Matcher"}) {
    std::printf("\n%s (goal at 255 columns: ours/sqlite <= 1.5)\n%-6s %14s %14s %12s %14s\n",
                what, "cols", "ours ns", "sqlite ns", "ours/sqlite", "ns per column");
    for (int n : kSizes) {
      const std::string a = std::string(what) + "/" + std::to_string(n);
      const std::string s = "BM_Sqlite/" + std::to_string(n);
      // Tested before ns is indexed, since operator[] would insert a zero for a run that did not
      // take place and the division would use it.
      if (!ns.count(a) || !ns.count(s)) continue;
      std::printf("%-6d %14.0f %14.0f %11.2fx %14.1f\n", n, ns[a], ns[s], ns[a] / ns[s],
                  ns[a] / n);
    }
    // Linear cost gives 1.00. With 1,100,000 ns at 1000 columns and 100,000 ns at 100, for
    // example, it is 1100 / 1000 = 1.10, inside the goal.
    const std::string at100 = std::string(what) + "/100", at1000 = std::string(what) + "/1000";
    if (ns.count(at100) && ns.count(at1000))
      std::printf("cost per column at 1000 / at 100: %.2f (goal <= 1.2)\n",
                  (ns[at1000] / 1000) / (ns[at100] / 100));
  }

  std::printf("\nplain backtracking matcher on the same statements (stopped after %lld s):\n",
              static_cast<long long>(patience.count()));
  for (int n : kSizes) {
    const std::string a = "BM_Analysis/" + std::to_string(n);
    if (!ns.count(a)) continue;
    const auto begin = Clock::now();
    // A single run, not an average. If it hits the deadline, the time spent gives a lower bound:
    // 60 s against 300,000 ns prints as a speed-up above 200000x. BM_Analysis expects these
    // statements to be accepted, so an answer of 1 counts as the same.
    const int answer = ReferenceItems(Statements()[n].list, begin + patience);
    const double took = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    if (answer < 0)
      std::printf("  %4d columns: unfinished after %lld s (speed-up > %.0fx)\n", n,
                  static_cast<long long>(patience.count()), took / ns[a]);
    else
      std::printf("  %4d columns: %.3f s, speed-up %.0fx, same answer: %s\n", n, took / 1e9,
                  took / ns[a], answer == 1 ? "yes" : "NO");
  }

  std::printf("\nhostile statements (goal: under 100 ms, 500 ms for 200,000 columns; reference "
              "stopped after %lld s, not run past 64 KiB):\n",
              static_cast<long long>(patience.count()));
  const auto& hostile = HostileStatements();
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const std::string b = "BM_Hostile/" + std::to_string(i);
    if (!ns.count(b)) continue;
    const bool ours = Analyse("CREATE TABLE T (" + hostile[i].list + ")", hostile[i].watched);
    const bool small = hostile[i].list.size() <= kHostileSize;
    // -2 stands for not run and has to differ from the -1 of a passed deadline. The print below
    // tests it first, because both are negative. The deadline starts afresh for each statement.
    const int reference = small ? ReferenceItems(hostile[i].list, Clock::now() + patience) : -2;
    std::printf("  %-30s %7zu bytes %9.3f ms %-8s %s reference: %s\n", hostile[i].name.c_str(),
                hostile[i].list.size(), ns[b] / 1e6, ours ? "accepted" : "rejected",
                ns[b] < hostile[i].goalMs * 1e6 ? "ok  " : "SLOW",
                reference == -2  ? "not run"
                : reference < 0 ? "unfinished"
                                : ((reference == 1) == ours ? "same answer" : "DIFFERENT ANSWER"));
  }
  benchmark::Shutdown();
  return 0;
}
