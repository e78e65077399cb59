// Inserting 1,000,000 records (random key order) into a keyed table with three
// validity checks (a required field, a range, a default), one unique secondary index
// and one link to a 1,000-record master, in one batch; against SQLite inserting the
// same rows into a table with the same constraints (NOT NULL, CHECK, DEFAULT, UNIQUE,
// FOREIGN KEY with foreign_keys=ON) in one transaction. Then the cost of durability:
// the same insert with one durable step per 1, per 100 and per 10,000 records.
// Prints rates, the ratio and peak memory per phase.
//
// The checks and the link are stored in the detail's .VAL and enforced by the write
// path on every insert; the detail also has its index on the link field, as the engine
// requires of a linked table (SQLite gets the same index).
//
// TW_BENCH_RECORDS sets the record count (default 1,000,000); the durable runs are
// scaled down: one step per record over TW_BENCH_DURABLE_RECORDS (default 2,000), one
// per 100 over 100,000 records, one per 10,000 over all of them. TW_BENCH_CACHE_MB sets
// the detail's block cache (default: the table API's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/ratio_reporter.h"
#include "engine/journal.h"
#include "engine/table.h"

namespace {

using namespace engine;

using bench::EnvCount;
using bench::PeakMb;
using bench::ResetPeak;

const int kRecords = EnvCount("TW_BENCH_RECORDS", 1000000);
const int kMasters = 1000;

struct Row {
  int32_t id;
  std::string name;
  int32_t qty;
  int32_t master;
  int32_t serial;
};

const std::vector<Row>& Rows() {
  static std::vector<Row> rows = [] {
    std::mt19937 rng(7);
    const std::vector<int32_t> keys = bench::ShuffledKeys(kRecords, rng);
    std::vector<Row> out;
    out.reserve(kRecords);
    for (int32_t k : keys) {
      out.push_back({k, "name " + std::to_string(k % 977), int32_t(1 + rng() % 100),
                     int32_t(1 + rng() % kMasters), k * 3 + 1});
    }
    return out;
  }();
  return rows;
}

std::string FreshDir(const char* tag) { return bench::FreshDir("tw_rules_bench", tag); }

// The detail's checks and its link to the master.
void AddRules(TableDesc& d) {
  ValidityCheck name;
  name.field = 2;
  name.required = true;
  ValidityCheck qty;
  qty.field = 3;
  qty.min = Value(int32_t(1));
  qty.max = Value(int32_t(100));
  ValidityCheck code;
  code.field = 4;
  code.defaultValue = Value(int32_t(7));
  d.checks = {name, qty, code};
  d.links = {Link{"DETAIL_MASTER", LinkRole::kDetail, "MASTER.DB", {5}, {1}, RiRule::kRestrict,
                  RiRule::kRestrict, "Master"}};
}

void MakeTables(Database& db) {
  TableDesc m;
  m.name = "MASTER";
  m.fields = {{"No", FieldType::kLong, 4}, {"Title", FieldType::kAlpha, 20}};
  m.keyFields = 1;
  db.CreateTable(m);
  {
    auto t = db.OpenTable("MASTER", ShareMode::kExclusive);
    WriteBatch batch(db.journal());
    for (int32_t i = 1; i <= kMasters; ++i) t->Insert({i, std::string("master")});
    batch.Commit();
  }
  TableDesc d;
  d.name = "DETAIL";
  d.fields = {{"Id", FieldType::kLong, 4},     {"Name", FieldType::kAlpha, 20},
              {"Qty", FieldType::kShort, 2},   {"Code", FieldType::kLong, 4},
              {"Master", FieldType::kLong, 4}, {"Serial", FieldType::kLong, 4}};
  d.keyFields = 1;
  IndexDesc serial{"Serial", {6}};
  serial.name = "BySerial";
  serial.unique = true;
  d.indexes = {IndexDesc{"Master", {5}}, serial};
  AddRules(d);
  TableDesc made = db.CreateTable(d);
  if (made.checks.size() != 3 || made.links.size() != 1) std::abort();  // every rule is stored
}

// Inserts rows [0, count) with every rule applied; one durable step per `per` rows
// (0 = one for all).
void InsertOurs(const std::string& dir, int count, int per) {
  Database db(dir);
  MakeTables(db);
  OpenOptions options;
  if (const char* mb = std::getenv("TW_BENCH_CACHE_MB")) options.cacheBytes = size_t(std::atoi(mb)) << 20;
  auto t = db.OpenTable("DETAIL", ShareMode::kExclusive, options);
  try {  // the rules are in force: a quantity out of range is refused
    t->Insert({int32_t(0), std::string("x"), int32_t(0), Value(), int32_t(1), int32_t(0)});
    std::abort();
  } catch (const EngineError& e) {
    if (e.code() != ErrorCode::kMinValErr) std::abort();
  }
  const auto& rows = Rows();
  std::unique_ptr<WriteBatch> batch;
  Record r(6);
  for (int i = 0; i < count; ++i) {
    if (!batch) batch = std::make_unique<WriteBatch>(db.journal());
    const Row& row = rows[size_t(i)];
    r[0] = Value(row.id);
    r[1] = Value(row.name);
    r[2] = Value(row.qty);
    r[3] = Value();
    r[4] = Value(row.master);
    r[5] = Value(row.serial);
    t->Insert(r);
    if (per > 0 && (i + 1) % per == 0) {
      batch->Commit();
      batch.reset();
    }
  }
  if (batch) batch->Commit();
}

void InsertSqlite(const std::string& dir, int count) {
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
  auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA foreign_keys=ON");
  exec("CREATE TABLE master(no INTEGER PRIMARY KEY, title TEXT)");
  exec("BEGIN");
  sqlite3_stmt* m = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO master VALUES(?, 'master')", -1, &m, nullptr);
  for (int i = 1; i <= kMasters; ++i) {
    sqlite3_bind_int(m, 1, i);
    sqlite3_step(m);
    sqlite3_reset(m);
  }
  sqlite3_finalize(m);
  exec("COMMIT");
  exec("CREATE TABLE detail(id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
       " qty INTEGER CHECK(qty BETWEEN 1 AND 100), code INTEGER DEFAULT 7,"
       " master INTEGER REFERENCES master(no), serial INTEGER UNIQUE)");
  exec("CREATE INDEX detail_master ON detail(master)");
  exec("BEGIN");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO detail(id, name, qty, master, serial) VALUES(?,?,?,?,?)", -1, &s,
                     nullptr);
  const auto& rows = Rows();
  for (int i = 0; i < count; ++i) {
    const Row& row = rows[size_t(i)];
    sqlite3_bind_int(s, 1, row.id);
    sqlite3_bind_text(s, 2, row.name.c_str(), int(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 3, row.qty);
    sqlite3_bind_int(s, 4, row.master);
    sqlite3_bind_int(s, 5, row.serial);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  exec("COMMIT");
  sqlite3_close(db);
}

std::map<std::string, double> peaks;

void BM_Insert_Ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = FreshDir("ours");
    ResetPeak();
    state.ResumeTiming();
    InsertOurs(dir, kRecords, 0);
    state.PauseTiming();
    peaks["BM_Insert_Ours"] = PeakMb();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsRate);
}

void BM_Insert_Sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = FreshDir("sqlite");
    ResetPeak();
    state.ResumeTiming();
    InsertSqlite(dir, kRecords);
    state.PauseTiming();
    peaks["BM_Insert_Sqlite"] = PeakMb();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsRate);
}

// One durable step per state.range(0) records, over `count` records.
void BM_Durable_Ours(benchmark::State& state) {
  int per = int(state.range(0));
  int count = per == 1 ? EnvCount("TW_BENCH_DURABLE_RECORDS", 2000) : per == 100 ? 100000 : kRecords;
  count = std::min(count, kRecords);
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = FreshDir("durable");
    state.ResumeTiming();
    InsertOurs(dir, count, per);
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(count) + " records");
  state.counters["records/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Insert_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Durable_Ours)->Arg(1)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Rows();  // the input is built before any phase is measured
  std::printf("%d records, random key order; master of %d records\n", kRecords, kMasters);
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& r = reporter.rates;
  std::string ours = "BM_Insert_Ours/iterations:1", lite = "BM_Insert_Sqlite/iterations:1";
  if (r.count(ours) && r.count(lite) && r[lite] > 0)
    std::printf("insert with every rule: ours / SQLite = %.2fx (goal >= 1x)\n", r[ours] / r[lite]);
  for (const auto& [name, mb] : peaks) std::printf("peak memory %-18s %8.1f MB\n", name.c_str(), mb);
  for (const auto& [name, rate] : r)
    if (name.rfind("BM_Durable_Ours", 0) == 0) std::printf("%-40s %10.0f records/s\n", name.c_str(), rate);
  benchmark::Shutdown();
  return 0;
}
