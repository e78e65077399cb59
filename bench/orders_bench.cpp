// Local SQL against SQLite on its own tables, on a small order-entry schema:
//
//   customers(cust_id key, name, city)                     lines/100 rows
//   orders(order_id key, cust_id [secondary index], day)   lines/10 rows
//   lines(order_id, line_no [key of both], product [secondary index], qty, price)
//
// built once per size as Paradox tables through the table API and as the same rows and
// indexes in SQLite's own tables (a file database in the same scratch directory, so on
// the same disk; lines is WITHOUT ROWID, clustered by its primary key as a Paradox table
// is; ANALYZE gives SQLite's planner the sizes). Each query runs through local SQL (engine/sql/session.h) and through sqlite3
// directly, and every row's values are read on both sides:
//   Aggregate  grouped aggregate over all lines (per product)
//   Join3      customers, orders and lines joined, grouped by city
//   JoinIndex  20 customers (a key range) joined to their orders by orders.cust_id
//   Lookup     the lines of one product (~10 rows): a secondary field's equality
//   Range      the lines of 100 orders (~1,000 rows): a range of the primary key
// at 10,000, 100,000 and 1,000,000 lines (TW_BENCH_ORDERS_LINES=100000 leaves out the
// largest, whose build takes some seconds). Products are lines/10, so a lookup finds
// ~10 rows at every size and only the search grows.
//
// Then durable single statements: single-row INSERTs into an empty orders table (with
// its cust_id index) in autocommit mode, each its own durable step, through local SQL,
// against SQLite in WAL mode with synchronous=FULL in a scratch directory beside it
// (TW_BENCH_INSERTS statements, default 2,000), wall-clock time.
//
// Prints each query's plan on both sides, its row count on both sides (they must agree) and every ratio of
// times, ours / SQLite (above 1x: ours is slower), and both sides' statements per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench/bench_util.h"
#include "bench/ratio_reporter.h"
#include "engine/journal.h"
#include "engine/sql/session.h"
#include "engine/table.h"

namespace {

using namespace engine;

constexpr int kCities = 50;
constexpr int kJoinCustomers = 20;  // customers per JoinIndex query
constexpr int kRangeOrders = 100;   // orders per Range query

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(std::string(sql) + ": " + msg);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
  return st;
}

void Step(sqlite3* db, sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(st);
}

std::string DayText(const Date& d) {
  int y = 0, m = 0, day = 0;
  d.ToYmd(&y, &m, &day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, day);
  return text;
}

TableDesc CustomersDesc() {
  TableDesc d;
  d.name = "customers";
  d.fields = {{"cust_id", FieldType::kLong, 0}, {"name", FieldType::kAlpha, 30}, {"city", FieldType::kAlpha, 20}};
  d.keyFields = 1;
  return d;
}

TableDesc OrdersDesc() {
  TableDesc d;
  d.name = "orders";
  d.fields = {{"order_id", FieldType::kLong, 0}, {"cust_id", FieldType::kLong, 0}, {"order_day", FieldType::kDate, 0}};
  d.keyFields = 1;
  d.indexes = {IndexDesc{.name = "cust_id", .fields = {2}}};
  return d;
}

TableDesc LinesDesc() {
  TableDesc d;
  d.name = "lines";
  d.fields = {{"order_id", FieldType::kLong, 0}, {"line_no", FieldType::kLong, 0}, {"product", FieldType::kLong, 0},
              {"qty", FieldType::kLong, 0}, {"price", FieldType::kMoney, 0}};
  d.keyFields = 2;
  d.indexes = {IndexDesc{.name = "product", .fields = {3}}};
  return d;
}

// The same tables and indexes in SQLite.
constexpr const char* kSqliteSchema =
    "CREATE TABLE customers(cust_id INTEGER PRIMARY KEY, name TEXT, city TEXT);"
    "CREATE TABLE orders(order_id INTEGER PRIMARY KEY, cust_id INTEGER, order_day TEXT);"
    "CREATE INDEX orders_cust ON orders(cust_id);"
    "CREATE TABLE lines(order_id INTEGER, line_no INTEGER, product INTEGER, qty INTEGER, price REAL,"
    " PRIMARY KEY(order_id, line_no)) WITHOUT ROWID;"
    "CREATE INDEX lines_product ON lines(product);";

// One size of the schema, on both sides.
struct Orders {
  int lines = 0, orders = 0, customers = 0, products = 0;
  std::string dir;
  std::unique_ptr<sql::Session> session;
  sqlite3* lite = nullptr;
  double buildSeconds = 0;

  explicit Orders(int n) : lines(n), orders(n / 10), customers(std::max(1, n / 100)), products(n / 10) {
    dir = bench::FreshDir("tw_orders", std::to_string(n).c_str());
    auto start = std::chrono::steady_clock::now();
    Database db(dir);
    for (const TableDesc& d : {CustomersDesc(), OrdersDesc(), LinesDesc()}) db.CreateTable(d);
    if (sqlite3_open((dir + "/peer.sqlite").c_str(), &lite) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec(lite, kSqliteSchema);
    Exec(lite, "BEGIN");
    std::mt19937 rng(15);
    {
      WriteBatch batch(db.journal());  // one durable step for the whole build
      auto c = db.OpenTable("customers", ShareMode::kExclusive);
      sqlite3_stmt* ins = Prepare(lite, "INSERT INTO customers VALUES (?, ?, ?)");
      for (int32_t id = 1; id <= customers; ++id) {
        std::string name = "customer " + std::to_string(rng() % 1000000);
        std::string city = "city " + std::to_string(rng() % kCities);
        c->Insert({Value(id), Value(name), Value(city)});
        sqlite3_bind_int(ins, 1, id);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, city.c_str(), -1, SQLITE_TRANSIENT);
        Step(lite, ins);
      }
      sqlite3_finalize(ins);
      c->Flush();

      auto o = db.OpenTable("orders", ShareMode::kExclusive);
      auto l = db.OpenTable("lines", ShareMode::kExclusive);
      sqlite3_stmt* insO = Prepare(lite, "INSERT INTO orders VALUES (?, ?, ?)");
      sqlite3_stmt* insL = Prepare(lite, "INSERT INTO lines VALUES (?, ?, ?, ?, ?)");
      for (int32_t id = 1; id <= orders; ++id) {
        int32_t cust = int32_t(rng() % customers) + 1;
        Date day = Date::FromYmd(2020 + int(rng() % 6), 1 + int(rng() % 12), 1 + int(rng() % 28));
        o->Insert({Value(id), Value(cust), Value(day)});
        sqlite3_bind_int(insO, 1, id);
        sqlite3_bind_int(insO, 2, cust);
        sqlite3_bind_text(insO, 3, DayText(day).c_str(), -1, SQLITE_TRANSIENT);
        Step(lite, insO);
        for (int32_t line = 1; line <= 10; ++line) {
          int32_t product = int32_t(rng() % products) + 1;
          int32_t qty = int32_t(rng() % 20) + 1;
          double price = double(rng() % 100000) / 100;
          l->Insert({Value(id), Value(line), Value(product), Value(qty), Value(price)});
          sqlite3_bind_int(insL, 1, id);
          sqlite3_bind_int(insL, 2, line);
          sqlite3_bind_int(insL, 3, product);
          sqlite3_bind_int(insL, 4, qty);
          sqlite3_bind_double(insL, 5, price);
          Step(lite, insL);
        }
      }
      sqlite3_finalize(insO);
      sqlite3_finalize(insL);
      o->Flush();
      l->Flush();
      batch.Commit();
    }
    Exec(lite, "COMMIT");
    Exec(lite, "ANALYZE");  // SQLite's planner at its best: it knows the sizes of the tables and indexes
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session = std::make_unique<sql::Session>(dir);
  }
  ~Orders() {
    session.reset();
    sqlite3_close(lite);
    std::filesystem::remove_all(dir);
  }
};

// Each size built once, on first use.
Orders& At(int lines) {
  static std::map<int, std::unique_ptr<Orders>> built;
  auto& o = built[lines];
  if (!o) {
    o = std::make_unique<Orders>(lines);
    std::printf("%d lines: both sides built in %.1f s\n", lines, o->buildSeconds);
  }
  return *o;
}

// What every reader does with a row: touch each value.
struct Sink {
  int64_t rows = 0;
  double sum = 0;
  void Take(const Record& r) {
    ++rows;
    for (const Value& v : r) {
      if (v.Is<int32_t>()) sum += v.AsInt();
      else if (v.Is<double>()) sum += v.AsDouble();
      else if (v.Is<std::string>()) sum += double(v.AsString().size());
    }
  }
  void Take(sqlite3_stmt* st) {
    ++rows;
    for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: sum += double(sqlite3_column_int64(st, i)); break;
        case SQLITE_FLOAT: sum += sqlite3_column_double(st, i); break;
        case SQLITE_TEXT: sum += sqlite3_column_bytes(st, i); break;
        default: break;
      }
    }
  }
};

// A query: its text and, for the n-th run at a size, its parameters.
struct Query {
  const char* name;
  const char* sql;
  std::vector<int32_t> (*params)(const Orders& o, int64_t n);
};

const Query kQueries[] = {
    {"Aggregate",
     "SELECT product, COUNT(*), SUM(qty * price) FROM lines GROUP BY product",
     [](const Orders&, int64_t) { return std::vector<int32_t>{}; }},
    {"Join3",
     "SELECT c.city, COUNT(*), SUM(l.qty * l.price) FROM customers c"
     " JOIN orders o ON o.cust_id = c.cust_id JOIN lines l ON l.order_id = o.order_id GROUP BY c.city",
     [](const Orders&, int64_t) { return std::vector<int32_t>{}; }},
    {"JoinIndex",
     "SELECT c.name, o.order_id, o.order_day FROM customers c JOIN orders o ON o.cust_id = c.cust_id"
     " WHERE c.cust_id BETWEEN ? AND ?",
     [](const Orders& o, int64_t n) {
       int32_t lo = int32_t((n * 7919) % std::max(1, o.customers - kJoinCustomers)) + 1;
       return std::vector<int32_t>{lo, lo + kJoinCustomers - 1};
     }},
    {"Lookup",
     "SELECT order_id, line_no, qty, price FROM lines WHERE product = ?",
     [](const Orders& o, int64_t n) { return std::vector<int32_t>{int32_t((n * 7919) % o.products) + 1}; }},
    {"Range",
     "SELECT * FROM lines WHERE order_id BETWEEN ? AND ?",
     [](const Orders& o, int64_t n) {
       int32_t lo = int32_t((n * 7919) % (o.orders - kRangeOrders)) + 1;
       return std::vector<int32_t>{lo, lo + kRangeOrders - 1};
     }},
};

// A query's benchmark name: BM_<query>_<side>/<lines>.
std::string Name(const Query& q, const char* side, int lines) {
  return std::string("BM_") + q.name + "_" + side + "/" + std::to_string(lines);
}

// Rows of each benchmark's first run, by name: both sides must agree.
std::map<std::string, int64_t> rowCounts;

void RunOurs(benchmark::State& state, const Query& q, int lines) {
  Orders& o = At(lines);
  std::vector<sql::ResultColumn> cols;
  int64_t n = 0, rows = 0;
  for (auto _ : state) {
    std::vector<sql::Param> params;
    for (int32_t v : q.params(o, n)) params.push_back({"", Value(v)});
    Sink s;
    o.session->Stream(q.sql, params, cols, [&](const Record& r) { s.Take(r); });
    benchmark::DoNotOptimize(s);
    if (n++ == 0) rows = s.rows;
  }
  rowCounts[Name(q, "Sql", lines)] = rows;
}

void RunSqlite(benchmark::State& state, const Query& q, int lines) {
  Orders& o = At(lines);
  sqlite3_stmt* st = Prepare(o.lite, q.sql);
  int64_t n = 0, rows = 0;
  for (auto _ : state) {
    std::vector<int32_t> params = q.params(o, n);
    for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_int(st, int(i + 1), params[i]);
    Sink s;
    while (sqlite3_step(st) == SQLITE_ROW) s.Take(st);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(s);
    if (n++ == 0) rows = s.rows;
  }
  sqlite3_finalize(st);
  rowCounts[Name(q, "Sqlite", lines)] = rows;
}

// --- durable single statements ---------------------------------------------------------

const int kInserts = bench::EnvCount("TW_BENCH_INSERTS", 2000);
// The largest size run (10,000 at least).
const int kMaxLines = bench::EnvCount("TW_BENCH_ORDERS_LINES", 1'000'000);

void BM_Insert_Sql(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = bench::FreshDir("tw_orders_insert", "ours");
    Database(dir).CreateTable(OrdersDesc());
    {
      sql::Session session(dir);
      state.ResumeTiming();
      for (int32_t id = 1; id <= kInserts; ++id)
        session.Execute("INSERT INTO orders VALUES (?, ?, ?)",
                        {{"", Value(id)}, {"", Value(id % 997 + 1)}, {"", Value(Date::FromYmd(2026, 1 + id % 12, 1 + id % 28))}});
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["statements/s"] = benchmark::Counter(double(kInserts), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Insert_Sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = bench::FreshDir("tw_orders_insert", "sqlite");
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/peer.sqlite").c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    Exec(db, kSqliteSchema);
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO orders VALUES (?, ?, ?)");
    state.ResumeTiming();
    for (int32_t id = 1; id <= kInserts; ++id) {
      sqlite3_bind_int(ins, 1, id);
      sqlite3_bind_int(ins, 2, id % 997 + 1);
      sqlite3_bind_text(ins, 3, DayText(Date::FromYmd(2026, 1 + id % 12, 1 + id % 28)).c_str(), -1, SQLITE_TRANSIENT);
      Step(db, ins);
    }
    state.PauseTiming();
    sqlite3_finalize(ins);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["statements/s"] = benchmark::Counter(double(kInserts), benchmark::Counter::kIsIterationInvariantRate);
}


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<int> sizes;
  for (int lines : {10'000, 100'000, 1'000'000})
    if (lines <= kMaxLines) sizes.push_back(lines);
  for (const Query& q : kQueries) {
    for (int lines : sizes) {
      benchmark::RegisterBenchmark(Name(q, "Sql", lines).c_str(),
                                   [&q, lines](benchmark::State& s) { RunOurs(s, q, lines); })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Name(q, "Sqlite", lines).c_str(),
                                   [&q, lines](benchmark::State& s) { RunSqlite(s, q, lines); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("BM_Insert_Sql", BM_Insert_Sql)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Insert_Sqlite", BM_Insert_Sqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

  // Each query's plan on both sides (at the smallest size; the plans do not change with it).
  Orders& smallest = At(sizes.front());
  for (const Query& q : kQueries) {
    std::string explain = std::string("EXPLAIN QUERY PLAN ") + q.sql;
    std::vector<sql::Param> params;
    for (int32_t v : q.params(smallest, 0)) params.push_back({"", Value(v)});
    std::string ours, peer;
    for (const Record& r : smallest.session->Execute(explain, params).rows)
      ours += (ours.empty() ? "" : "; ") + r.back().AsString();
    sqlite3_stmt* st = Prepare(smallest.lite, explain.c_str());
    while (sqlite3_step(st) == SQLITE_ROW)
      peer += (peer.empty() ? "" : "; ") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    std::printf("%-10s plan, ours:   %s\n%-10s plan, SQLite: %s\n", q.name, ours.c_str(), "", peer.c_str());
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / SQLite (time per query; rows per run on both sides)\n");
  for (const Query& q : kQueries) {
    for (int lines : sizes) {
      std::string ours = Name(q, "Sql", lines), peer = Name(q, "Sqlite", lines);
      auto x = reporter.times.find(ours), y = reporter.times.find(peer);
      if (x == reporter.times.end() || y == reporter.times.end() || y->second == 0) continue;
      int64_t ro = rowCounts[ours], rp = rowCounts[peer];
      std::printf("%-10s %8d lines: %6.2fx   rows %lld / %lld%s\n", q.name, lines, x->second / y->second,
                  static_cast<long long>(ro), static_cast<long long>(rp), ro == rp ? "" : "  ROWS DIFFER");
    }
  }
  auto x = reporter.times.find("BM_Insert_Sql"), y = reporter.times.find("BM_Insert_Sqlite");
  if (x != reporter.times.end() && y != reporter.times.end() && y->second != 0)
    std::printf("Insert (durable, %d single-row statements): %.2fx SQLite's time (WAL, synchronous=FULL); "
                "%.0f vs %.0f statements/s\n",
                kInserts, x->second / y->second, kInserts / (x->second / 1e3), kInserts / (y->second / 1e3));
  benchmark::Shutdown();
  return 0;
}
