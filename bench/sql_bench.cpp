// Local SQL against its peers in one run: a full-table SELECT and a key-range SELECT
// through SQL (the direct road on the table API that such simple reads take, and the
// same statements forced through SQLite over the virtual tables), the same reads through the table API
// directly (step by step, and inside one read of the directory as a SELECT reads), and
// SQLite reading its own table with the same rows. Also SQLite reading a virtual table
// that holds nothing and hands out the same four values on every row: what SQLite's
// row loop and value passing cost any virtual table, before it reads a byte. Prints the
// ratios and the query plan of the range query (which must use the primary index).
// Lookups by a field with a secondary index, one by one and as the inner side of a
// join, against SQLite's own table with the same index (the plan printed too); and an
// aggregate of one column over every row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "engine/sql/session.h"
#include "engine/journal.h"
#include "engine/table.h"

namespace {

// Loads the same rows into an engine table and a SQLite file, then times readers that walk all of
// them or one key range. Everything shares the single Fixture behind F(), which main builds before
// the benchmarks run, so loading is not timed. Each reader sums what it reads and hands the sums
// to DoNotOptimize, which keeps the compiler from dropping the reads. RatioReporter collects one
// time per benchmark function, and main divides them pairwise once all runs are over.
constexpr int kRows = 200'000;
constexpr int kRange = 2'000;  // rows per key-range query

// The rows: id (key), name, amount, day.
struct Fixture {
  std::string dir;
  // Table and sessions work on the same directory, dir; lite is a separate file inside it, so
  // removing dir clears both sides.
  std::unique_ptr<engine::Database> db;
  std::unique_ptr<engine::Table> table;
  std::unique_ptr<engine::sql::Session> session;
  std::unique_ptr<engine::sql::Session> viaSqlite;  // every statement through SQLite
  sqlite3* lite = nullptr;

  Fixture() {
    char tmpl[] = "/tmp/tw-sqlbench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = std::make_unique<engine::Database>(dir);
    engine::TableDesc desc;
    desc.name = "bench";
    desc.fields = {{"id", engine::FieldType::kLong, 0},
                   {"name", engine::FieldType::kAlpha, 20},
                   {"amount", engine::FieldType::kMoney, 0},
                   {"day", engine::FieldType::kDate, 0}};
    desc.keyFields = 1;
    engine::IndexDesc byName;  // a maintained secondary index on name
    byName.name = "name";
    byName.fields = {2};
    desc.indexes = {byName};
    db->CreateTable(desc);
    sqlite3_open((dir + "/peer.sqlite").c_str(), &lite);
    sqlite3_exec(lite, "CREATE TABLE bench(id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT); "
                 "CREATE INDEX bench_name ON bench(name); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO bench VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    {
      engine::WriteBatch batch(db->journal());  // one durable step for the whole load
      auto t = db->OpenTable("bench", engine::ShareMode::kExclusive);
      std::mt19937 rng(7);
      for (int i = 0; i < kRows; ++i) {
        std::string name = "name" + std::to_string(rng() % 100000);
        double amount = static_cast<double>(rng() % 1000000) / 100;
        engine::Date day = engine::Date::FromYmd(2000 + i % 20, 1 + i % 12, 1 + i % 28);
        t->Insert({engine::Value(int32_t{i}), engine::Value(name), engine::Value(amount), engine::Value(day)});
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28);
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, amount);
        sqlite3_bind_text(ins, 4, text, -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      t->Flush();
      batch.Commit();
    }
    sqlite3_finalize(ins);
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    table = db->OpenTable("bench");
    session = std::make_unique<engine::sql::Session>(dir);
    viaSqlite = std::make_unique<engine::sql::Session>(dir);
    viaSqlite->UseDirectReads(false);
  }
  ~Fixture() {
    sqlite3_close(lite);
    table.reset();
    session.reset();
    viaSqlite.reset();
    std::filesystem::remove_all(dir);
  }
};

// The fixture is built on the first call and destroyed after main returns.
Fixture& F() {
  static Fixture f;
  return f;
}

// What every reader does with a row: touch each value.
struct Sink {
  int64_t ids = 0;
  size_t chars = 0;
  double amounts = 0;
  int64_t days = 0;
  void Take(const engine::Record& r) {
    ids += r[0].AsInt();
    chars += r[1].AsString().size();
    amounts += r[2].AsDouble();
    days += r[3].AsDate().day;
  }
};

// The direct reads, each cursor step on its own (every step locks the directory for
// its read), or all inside one read of the directory, as a SELECT runs.
template <class Read>
void Direct(bool oneRead, Read&& read) {
  // Both calls depend on the same flag, so a read that is begun is also ended, and the cursor made
  // inside the callback is gone by then.
  if (oneRead) F().db->journal()->BeginRead();
  read();
  if (oneRead) F().db->journal()->EndRead();
}

void FullScanApi(benchmark::State& state, bool oneRead) {
  for (auto _ : state) {
    Sink s;
    Direct(oneRead, [&] {
      for (auto c = F().table->Scan(); c->Valid(); c->Next()) s.Take(c->Current());
    });
    benchmark::DoNotOptimize(s);
  }
  // Items are rows, so the reported rate is rows per second and not scans per second.
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_FullScan_Api(benchmark::State& state) { FullScanApi(state, false); }
void BM_FullScan_ApiOneRead(benchmark::State& state) { FullScanApi(state, true); }

void FullScanSql(benchmark::State& state, engine::sql::Session& session) {
  std::vector<engine::sql::ResultColumn> cols;
  for (auto _ : state) {
    Sink s;
    // The SQL text is handed over on every iteration, so whatever the session does with a
    // statement before its first row is part of the time.
    session.Stream("SELECT * FROM bench", {}, cols, [&](const engine::Record& r) { s.Take(r); });
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_FullScan_Sql(benchmark::State& state) { FullScanSql(state, *F().session); }
void BM_FullScan_SqlViaSqlite(benchmark::State& state) { FullScanSql(state, *F().viaSqlite); }

// Adds to the caller's sums, which must start at zero, and stops at the first result that is not a
// row. Days are counted as text bytes, 10 per row, where Sink adds up day numbers, so the sums of
// the two are not comparable.
void ReadSqliteRows(sqlite3_stmt* st, int64_t& ids, size_t& chars, double& amounts, size_t& days) {
  while (sqlite3_step(st) == SQLITE_ROW) {
    ids += sqlite3_column_int(st, 0);
    chars += static_cast<size_t>(sqlite3_column_bytes(st, 1));
    amounts += sqlite3_column_double(st, 2);
    days += static_cast<size_t>(sqlite3_column_bytes(st, 3));
  }
}

void BM_FullScan_Sqlite(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  // Prepared once outside the loop, so parsing and planning are not timed; the reset after each
  // pass lets the next one start from the first row.
  sqlite3_prepare_v2(F().lite, "SELECT * FROM bench", -1, &st, nullptr);
  for (auto _ : state) {
    int64_t ids = 0;
    size_t chars = 0, days = 0;
    double amounts = 0;
    ReadSqliteRows(st, ids, chars, amounts, days);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(ids + chars + days + amounts);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// --- a virtual table of kRows rows of constant values --------------------------------

struct ConstCursor {
  // Must stay the first member: the callbacks cast SQLite's pointer to this base straight to
  // ConstCursor.
  sqlite3_vtab_cursor base;
  int row = 0;
};

sqlite3_module ConstModule() {
  sqlite3_module m;
  // Callbacks not set below stay null, which SQLite takes as not offered; without xUpdate the
  // table is read-only.
  std::memset(&m, 0, sizeof m);
  m.xConnect = [](sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(id INTEGER, name VARCHAR(20), amount MONEY, day DATE)");
    if (rc != SQLITE_OK) return rc;
    *out = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!*out) return SQLITE_NOMEM;
    std::memset(*out, 0, sizeof(sqlite3_vtab));
    return SQLITE_OK;
  };
  // The table has no stored content, so creating is the same as connecting, and destroying the
  // same as disconnecting.
  m.xCreate = m.xConnect;
  // Claims no constraint, so SQLite would test any WHERE clause itself; the cost is that of a full
  // scan.
  m.xBestIndex = [](sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = kRows;
    return SQLITE_OK;
  };
  m.xDisconnect = [](sqlite3_vtab* v) {
    sqlite3_free(v);
    return SQLITE_OK;
  };
  m.xDestroy = m.xDisconnect;
  m.xOpen = [](sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = &(new ConstCursor)->base;
    // Plain new leaves the base uninitialized, so it is cleared here; row already has its 0 from
    // the member initializer.
    std::memset(*out, 0, sizeof(sqlite3_vtab_cursor));
    return SQLITE_OK;
  };
  m.xClose = [](sqlite3_vtab_cursor* c) {
    delete reinterpret_cast<ConstCursor*>(c);
    return SQLITE_OK;
  };
  // Starts a scan, so the position is rewound here and not only when the cursor is created.
  m.xFilter = [](sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<ConstCursor*>(c)->row = 0;
    return SQLITE_OK;
  };
  m.xNext = [](sqlite3_vtab_cursor* c) {
    ++reinterpret_cast<ConstCursor*>(c)->row;
    return SQLITE_OK;
  };
  // Rows 0 to 199,999 are valid; the step to 200,000 ends the scan.
  m.xEof = [](sqlite3_vtab_cursor* c) { return reinterpret_cast<ConstCursor*>(c)->row >= kRows ? 1 : 0; };
  // Column numbers follow the declaration in xConnect. Only the id changes from row to row, and
  // SQLite copies both texts each time, which belongs to the cost being measured.
  m.xColumn = [](sqlite3_vtab_cursor* c, sqlite3_context* ctx, int n) {
    // The forms the local SQL tables hand over: texts with their terminator.
    if (n == 0) sqlite3_result_int64(ctx, reinterpret_cast<ConstCursor*>(c)->row);
    else if (n == 1) sqlite3_result_text(ctx, "name12345", -1, SQLITE_TRANSIENT);
    else if (n == 2) sqlite3_result_double(ctx, 1234.5);
    else sqlite3_result_text(ctx, "2001-02-03", -1, SQLITE_TRANSIENT);
    return SQLITE_OK;
  };
  m.xRowid = [](sqlite3_vtab_cursor* c, sqlite3_int64* out) {
    *out = reinterpret_cast<ConstCursor*>(c)->row;
    return SQLITE_OK;
  };
  return m;
}

// SQLite keeps the pointer it is given and does not copy the module, so the module must outlive
// every connection that registers it.
const sqlite3_module kConstModule = ConstModule();

// Reads the constant table as Session::Stream reads a statement: each row's values
// through sqlite3_column_value, in a connection without SQLite's own locking.
void BM_FullScan_SqliteVtab(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_create_module(db, "constant", &kConstModule, nullptr);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.bench USING constant", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM bench", -1, &st, nullptr);
  for (auto _ : state) {
    int64_t ids = 0;
    size_t chars = 0, days = 0;
    double amounts = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ids += sqlite3_value_int64(sqlite3_column_value(st, 0));
      sqlite3_value* name = sqlite3_column_value(st, 1);
      // strlen walks the characters, so it relies on the terminator and touches every byte of the
      // name.
      chars += std::strlen(reinterpret_cast<const char*>(sqlite3_value_text(name)));
      amounts += sqlite3_value_double(sqlite3_column_value(st, 2));
      days += static_cast<size_t>(sqlite3_value_bytes(sqlite3_column_value(st, 3)));
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(ids + chars + days + amounts);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same pseudo-random ranges for every reader.
int RangeStart(int64_t i) { return static_cast<int>((i * 7919) % (kRows - kRange)); }

void RangeApi(benchmark::State& state, bool oneRead) {
  int64_t n = 0;
  for (auto _ : state) {
    // Starts run from 0 to 197,999, so a range never passes the last row: n = 1 gives 7,919 to
    // 9,918, and n = 26 wraps to 7,894. Since n restarts at 0, every reader meets the ranges in
    // the same order.
    int lo = RangeStart(n++), hi = lo + kRange - 1;
    Sink s;
    Direct(oneRead, [&] {
      auto c = F().table->Scan();
      c->Seek({engine::Value(int32_t{lo})});
      // The scan has no upper bound of its own; it relies on key order and stops at the first id
      // above hi, after 2,000 rows.
      for (; c->Valid() && c->Current()[0].AsInt() <= hi; c->Next()) s.Take(c->Current());
    });
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRange);
}
void BM_Range_Api(benchmark::State& state) { RangeApi(state, false); }
void BM_Range_ApiOneRead(benchmark::State& state) { RangeApi(state, true); }

void RangeSql(benchmark::State& state, engine::sql::Session& session) {
  std::vector<engine::sql::ResultColumn> cols;
  int64_t n = 0;
  for (auto _ : state) {
    int lo = RangeStart(n++), hi = lo + kRange - 1;
    Sink s;
    session.Stream("SELECT * FROM bench WHERE id BETWEEN ? AND ?",
                        {{"", engine::Value(int32_t{lo})}, {"", engine::Value(int32_t{hi})}}, cols,
                        [&](const engine::Record& r) { s.Take(r); });
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRange);
}
void BM_Range_Sql(benchmark::State& state) { RangeSql(state, *F().session); }
void BM_Range_SqlViaSqlite(benchmark::State& state) { RangeSql(state, *F().viaSqlite); }

void BM_Range_Sqlite(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(F().lite, "SELECT * FROM bench WHERE id BETWEEN ? AND ?", -1, &st, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    int lo = RangeStart(n++);
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset at
    // the end of each pass is required.
    sqlite3_bind_int(st, 1, lo);
    sqlite3_bind_int(st, 2, lo + kRange - 1);
    int64_t ids = 0;
    size_t chars = 0, days = 0;
    double amounts = 0;
    ReadSqliteRows(st, ids, chars, amounts, days);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(ids + chars + days + amounts);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRange);
}

// Lookups by the secondary field: the same pseudo-random names for every reader (each
// names about two rows).
constexpr int kLookups = 100;
std::string LookupName(int64_t i) { return "name" + std::to_string((i * 7919) % 100000); }

void BM_Lookup_SqlViaSqlite(benchmark::State& state) {
  std::vector<engine::sql::ResultColumn> cols;
  int64_t n = 0;
  for (auto _ : state) {
    Sink s;
    for (int i = 0; i < kLookups; ++i)
      F().viaSqlite->Stream("SELECT * FROM bench WHERE name = ?", {{"", engine::Value(LookupName(n++))}}, cols,
                            [&](const engine::Record& r) { s.Take(r); });
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_Lookup_Sqlite(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(F().lite, "SELECT * FROM bench WHERE name = ?", -1, &st, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    int64_t ids = 0;
    size_t chars = 0, days = 0;
    double amounts = 0;
    for (int i = 0; i < kLookups; ++i) {
      std::string name = LookupName(n++);
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      ReadSqliteRows(st, ids, chars, amounts, days);
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(ids + chars + days + amounts);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// A join through the secondary index: the rows of a key range, each with the rows of
// the same name.
constexpr const char* kJoin =
    "SELECT COUNT(*), SUM(b.amount) FROM bench a JOIN bench b ON b.name = a.name WHERE a.id BETWEEN ? AND ?";

void BM_Join_SqlViaSqlite(benchmark::State& state) {
  std::vector<engine::sql::ResultColumn> cols;
  int64_t n = 0;
  for (auto _ : state) {
    int lo = RangeStart(n++);
    int64_t rows = 0;
    F().viaSqlite->Stream(kJoin, {{"", engine::Value(int32_t{lo})}, {"", engine::Value(int32_t{lo + kRange - 1})}},
                          cols, [&](const engine::Record& r) { rows += r[0].AsInt(); });
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRange);
}

void BM_Join_Sqlite(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(F().lite, kJoin, -1, &st, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    int lo = RangeStart(n++);
    sqlite3_bind_int(st, 1, lo);
    sqlite3_bind_int(st, 2, lo + kRange - 1);
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRange);
}

// An aggregate over one column of every row: the other columns are never asked for.
constexpr const char* kSum = "SELECT COUNT(*), SUM(amount) FROM bench";

void BM_Sum_SqlViaSqlite(benchmark::State& state) {
  std::vector<engine::sql::ResultColumn> cols;
  for (auto _ : state) {
    double sum = 0;
    F().viaSqlite->Stream(kSum, {}, cols, [&](const engine::Record& r) { sum += r[1].AsDouble(); });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sum_Sqlite(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(F().lite, kSum, -1, &st, nullptr);
  for (auto _ : state) {
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_double(st, 1);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_FullScan_Api)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_ApiOneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_Sql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_SqlViaSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan_SqliteVtab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Range_Api)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_ApiOneRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_Sql)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_SqlViaSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sum_SqlViaSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SqlViaSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Join_SqlViaSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Join_Sqlite)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("%d rows; key ranges of %d rows\n", kRows, kRange);
  auto plan = F().viaSqlite->Execute("EXPLAIN QUERY PLAN SELECT * FROM bench WHERE id BETWEEN 10 AND 20");
  std::printf("range query plan: %s\n",
              plan.rows.empty() ? "?" : plan.rows[0].back().AsString().c_str());
  plan = F().viaSqlite->Execute("EXPLAIN QUERY PLAN SELECT * FROM bench WHERE name = 'x'");
  std::printf("lookup query plan: %s\n", plan.rows.empty() ? "?" : plan.rows[0].back().AsString().c_str());
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    auto x = reporter.times.find(a), y = reporter.times.find(b);
    if (x == reporter.times.end() || y == reporter.times.end() || y->second == 0) return;
    std::printf("%-24s / %-22s = %.2fx\n", a, b, x->second / y->second);
  };
  ratio("BM_FullScan_Sql", "BM_FullScan_Api");
  ratio("BM_FullScan_Sql", "BM_FullScan_ApiOneRead");
  ratio("BM_FullScan_Sql", "BM_FullScan_Sqlite");
  ratio("BM_FullScan_SqlViaSqlite", "BM_FullScan_ApiOneRead");
  ratio("BM_FullScan_SqlViaSqlite", "BM_FullScan_Sqlite");
  ratio("BM_FullScan_Api", "BM_FullScan_Sqlite");
  ratio("BM_FullScan_SqliteVtab", "BM_FullScan_ApiOneRead");
  ratio("BM_FullScan_SqlViaSqlite", "BM_FullScan_SqliteVtab");
  ratio("BM_Range_Sql", "BM_Range_Api");
  ratio("BM_Range_Sql", "BM_Range_ApiOneRead");
  ratio("BM_Range_Sql", "BM_Range_Sqlite");
  ratio("BM_Range_SqlViaSqlite", "BM_Range_ApiOneRead");
  ratio("BM_Range_SqlViaSqlite", "BM_Range_Sqlite");
  ratio("BM_Range_Api", "BM_Range_Sqlite");
  ratio("BM_Sum_SqlViaSqlite", "BM_Sum_Sqlite");
  ratio("BM_Lookup_SqlViaSqlite", "BM_Lookup_Sqlite");
  ratio("BM_Join_SqlViaSqlite", "BM_Join_Sqlite");
  benchmark::Shutdown();
  return 0;
}
