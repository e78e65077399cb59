// Writing 1,000,000 records (an integer key in random order and six fields of mixed
// types) into a keyed table through our table API and reading them back in a full
// scan; against pxlib writing and reading the same records, and against SQLite
// inserting the same rows into a table with the same primary key in one transaction
// and scanning them. Our write is one WriteBatch, the same single durable step. Rates
// count wall-clock time (syncs and waits included), not CPU time. Prints the rates,
// the ratios and peak memory per phase.
//
// TW_BENCH_RECORDS sets the record count (default 1,000,000); TW_BENCH_PXLIB_RECORDS
// the count for pxlib, which is far slower (default: the same); TW_BENCH_CACHE_MB our
// block cache (default 16 MB, the table API's default).
//
// TW_BENCH_GROWTH=1 instead measures how the random-key write holds as the table grows:
// ours against SQLite in the same run at 1,000,000 and 3,000,000 records (4 KB blocks)
// and at 1,000,000 and 10,000,000 with 16 KB blocks (level 7), each size written fresh
// in one batch as above, printing the cost per record, the ratio against SQLite and the
// cost per record against that at 1,000,000 of the same block size, and our peak memory
// growth during the write.
// TW_BENCH_GROWTH_SIZES ("1000000,3000000") replaces the sizes of the 4 KB blocks and
// TW_BENCH_GROWTH_LARGE ("10000000", "0" = none) those of the larger blocks, and
// TW_BENCH_GROWTH_BLOCK their size (16384; 8192 or 32768).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

#include "bench/bench_util.h"
#include "bench/ratio_reporter.h"
#include "engine/journal.h"
#include "engine/table.h"

namespace {

using namespace engine;

using bench::EnvCount;
using bench::PeakMb;
using bench::ResetPeak;
using bench::RssMb;

const int kRecords = EnvCount("TW_BENCH_RECORDS", 1000000);
const int kPxRecords = EnvCount("TW_BENCH_PXLIB_RECORDS", kRecords);

struct Row {
  int32_t key;
  std::string name;
  double amount;
  int16_t qty;
  int32_t day;
  bool flag;
  double price;
};

std::vector<Row> MakeRows(int count) {
  std::mt19937 rng(42);
  const std::vector<int32_t> keys = bench::ShuffledKeys(count, rng);
  std::vector<Row> out;
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i)
    out.push_back({keys[i], "name " + std::to_string(keys[i] % 100000), keys[i] * 0.5, int16_t(i % 30000),
                   700000 + i % 20000, i % 2 == 0, i * 0.01});
  return out;
}

const std::vector<Row>& Rows() {
  static std::vector<Row> rows = MakeRows(kRecords);
  return rows;
}

// Calling it again with the same tag deletes what was there, so a write starts from an empty
// directory, and its files stay for the scan that follows.
std::string Dir(const char* what) { return bench::FreshDir("tw_engine_bench", what); }

std::map<std::string, double> gPeakGrowth;  // MB above the resident size before the phase

// Measures the memory of one scope. The peak is reset first and the current size read as the base,
// so a process at 300 MB that climbs to 380 is recorded as 80. Declare it before the database
// objects: locals are destroyed in reverse order, so closing the database still falls inside the
// phase.
struct Phase {
  explicit Phase(const char* n) : name(n) {
    ResetPeak();
    base = RssMb();
  }
  ~Phase() { gPeakGrowth[name] = PeakMb() - base; }
  const char* name;
  double base;
};

// --- our engine ---------------------------------------------------------------------

std::string gOurDir;

TableDesc BenchDesc(int blockSize = 4096) {
  TableDesc d;
  d.name = "Bench";
  d.fields = {{"Key", FieldType::kLong, 4},   {"Name", FieldType::kAlpha, 20}, {"Amount", FieldType::kNumber, 8},
              {"Qty", FieldType::kShort, 2},  {"Day", FieldType::kDate, 4},    {"Flag", FieldType::kLogical, 1},
              {"Price", FieldType::kMoney, 8}};
  d.keyFields = 1;
  d.blockSize = blockSize;
  if (blockSize > 4096) d.level = 7;
  return d;
}

// Writes `rows` into a new table of directory `dir` in one durable step, as SQLite's
// one transaction.
void WriteOurs(const std::string& dir, const std::vector<Row>& rows, int blockSize) {
  Database db(dir);
  db.CreateTable(BenchDesc(blockSize));
  OpenOptions o;
  o.cacheBytes = size_t(EnvCount("TW_BENCH_CACHE_MB", 16)) << 20;
  auto t = db.OpenTable("Bench", ShareMode::kExclusive, o);
  Record r(7);
  WriteBatch batch(db.journal());
  for (const Row& x : rows) {
    r[0] = Value(x.key);
    r[1] = Value(x.name);
    r[2] = Value(x.amount);
    r[3] = Value(int32_t(x.qty));
    r[4] = Value(Date{x.day});
    r[5] = Value(x.flag);
    r[6] = Value(x.price);
    t->Insert(r);
  }
  batch.Commit();
  t->Flush();
}

void BM_Write_Ours(benchmark::State& state) {
  const auto& rows = Rows();
  for (auto _ : state) {
    gOurDir = Dir("ours");
    Phase p("BM_Write_Ours");
    WriteOurs(gOurDir, rows, 4096);
  }
  state.counters["records/s"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsRate);
}

void BM_Scan_Ours(benchmark::State& state) {
  for (auto _ : state) {
    Phase p("BM_Scan_Ours");
    Database db(gOurDir);
    auto t = db.OpenTable("Bench");
    int64_t sum = 0, n = 0;
    // One read of the directory for the whole scan, as SQLite's scan is one read
    // transaction; outside one, every cursor step brackets itself.
    db.journal()->BeginRead();
    // Key, amount and name length go into the sum, so the scan has to fetch field values and not
    // just step; BM_Scan_Pxlib sums the same three. The rows are counted apart, to check below
    // that none is missing.
    for (auto c = t->Scan(); c->Valid(); c->Next(), ++n) {
      const Record& r = c->Current();
      sum += r[0].AsInt() + int64_t(r[2].AsDouble()) + int64_t(r[1].AsString().size());
    }
    db.journal()->EndRead();
    benchmark::DoNotOptimize(sum);
    if (n != kRecords) state.SkipWithError("scan count differs");
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsRate);
}

// --- pxlib --------------------------------------------------------------------------

std::string gPxFile;

void BM_Write_Pxlib(benchmark::State& state) {
  const auto& rows = Rows();
  for (auto _ : state) {
    std::string dir = Dir("pxlib");
    gPxFile = dir + "/bench.db";
    Phase p("BM_Write_Pxlib");
    pxdoc_t* doc = PX_new();
    pxfield_t* f = static_cast<pxfield_t*>(doc->malloc(doc, 7 * sizeof(pxfield_t), "bench"));
    const char* names[] = {"Key", "Name", "Amount", "Qty", "Day", "Flag", "Price"};
    const char types[] = {pxfLong, pxfAlpha, pxfNumber, pxfShort, pxfDate, pxfLogical, pxfCurrency};
    const int lens[] = {4, 20, 8, 2, 4, 1, 8};
    for (int i = 0; i < 7; ++i) {
      f[i].px_fname = static_cast<char*>(doc->malloc(doc, 16, "bench"));
      std::strcpy(f[i].px_fname, names[i]);
      f[i].px_ftype = types[i];
      f[i].px_flen = lens[i];
      f[i].px_fdc = 0;
    }
    PX_create_file(doc, f, 7, gPxFile.c_str(), pxfFileTypIndexDB);
    // The record is laid out by hand: key at 0, name at 4, amount at 24, qty at 32, day at 34,
    // flag at 38 and price at 39, which ends at 47. BM_Scan_Pxlib relies on offsets 0, 4 and 24.
    char rec[47];
    for (int i = 0; i < kPxRecords; ++i) {
      const Row& x = rows[i];
      char* o = rec;
      PX_put_data_long(doc, o, 4, x.key), o += 4;
      PX_put_data_alpha(doc, o, 20, const_cast<char*>(x.name.c_str())), o += 20;
      PX_put_data_double(doc, o, 8, x.amount), o += 8;
      PX_put_data_short(doc, o, 2, x.qty), o += 2;
      PX_put_data_long(doc, o, 4, x.day), o += 4;
      PX_put_data_byte(doc, o, 1, x.flag ? 1 : 0), o += 1;
      PX_put_data_double(doc, o, 8, x.price);
      PX_put_record(doc, rec);
    }
    PX_close(doc);
    PX_delete(doc);
  }
  state.counters["records/s"] = benchmark::Counter(double(kPxRecords), benchmark::Counter::kIsRate);
}

void BM_Scan_Pxlib(benchmark::State& state) {
  for (auto _ : state) {
    Phase p("BM_Scan_Pxlib");
    pxdoc_t* doc = PX_new();
    PX_open_file(doc, gPxFile.c_str());
    int n = PX_get_num_records(doc);
    std::vector<char> rec(size_t(PX_get_recordsize(doc)));
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      PX_get_record(doc, i, rec.data());
      long key = 0;
      double amount = 0;
      char* name = nullptr;
      PX_get_data_long(doc, rec.data(), 4, &key);
      // The call hands back an allocated string, which has to be returned through doc->free;
      // without that a scan would leak one name per record and swell the peak memory figure.
      if (PX_get_data_alpha(doc, rec.data() + 4, 20, &name) > 0 && name) {
        sum += long(std::strlen(name));
        doc->free(doc, name);
      }
      PX_get_data_double(doc, rec.data() + 24, 8, &amount);
      sum += key + int64_t(amount);
    }
    benchmark::DoNotOptimize(sum);
    PX_close(doc);
    PX_delete(doc);
    if (n != kPxRecords) state.SkipWithError("pxlib count differs");
  }
  state.counters["records/s"] = benchmark::Counter(double(kPxRecords), benchmark::Counter::kIsRate);
}

// --- SQLite -------------------------------------------------------------------------

std::string gSqliteFile;

// Inserts `rows` into a new SQLite table of `file` with the same primary key, in one
// transaction.
void WriteSqlite(const std::string& file, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE bench(key INTEGER PRIMARY KEY, name TEXT, amount REAL, qty INTEGER, "
               "day INTEGER, flag INTEGER, price REAL)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?,?,?,?)", -1, &st, nullptr);
  for (const Row& x : rows) {
    sqlite3_bind_int(st, 1, x.key);
    sqlite3_bind_text(st, 2, x.name.c_str(), int(x.name.size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 3, x.amount);
    sqlite3_bind_int(st, 4, x.qty);
    sqlite3_bind_int(st, 5, x.day);
    sqlite3_bind_int(st, 6, x.flag);
    sqlite3_bind_double(st, 7, x.price);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_Write_Sqlite(benchmark::State& state) {
  const auto& rows = Rows();
  for (auto _ : state) {
    gSqliteFile = Dir("sqlite") + "/bench.sqlite";
    Phase p("BM_Write_Sqlite");
    WriteSqlite(gSqliteFile, rows);
  }
  state.counters["records/s"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsRate);
}

void BM_Scan_Sqlite(benchmark::State& state) {
  for (auto _ : state) {
    Phase p("BM_Scan_Sqlite");
    sqlite3* db = nullptr;
    sqlite3_open(gSqliteFile.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // The key is the rowid, so the order comes from walking the table and needs no sort.
    sqlite3_prepare_v2(db, "SELECT * FROM bench ORDER BY key", -1, &st, nullptr);
    int64_t sum = 0, n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + int64_t(sqlite3_column_double(st, 2)) + sqlite3_column_bytes(st, 1);
      for (int c = 3; c < 7; ++c) sum += sqlite3_column_int(st, c);
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (n != kRecords) state.SkipWithError("sqlite count differs");
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsRate);
}

// Benchmarks run in the order of registration, and a scan opens what its write left behind, so it
// must not move ahead of that write. Iterations(1) keeps the library from building the table again
// to refine its timing.
BENCHMARK(BM_Write_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Sqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Pxlib)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Pxlib)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Iterations and UseRealTime are appended to a benchmark's name after slashes; cutting at the
// first slash turns BM_Scan_Ours/iterations:3/real_time into BM_Scan_Ours. A name with no slash
// comes back whole, as find then gives npos.
std::string Strip(const std::string& name) { return name.substr(0, name.find('/')); }

// Counts from a comma-separated list of the environment variable `name`, or `fallback`.
std::vector<int> EnvCounts(const char* name, std::vector<int> fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::vector<int> out;
  for (const char* p = v; *p;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n > 0) out.push_back(int(n));
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

double Seconds(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The random-key write at growing sizes, ours and SQLite's side by side (see the top).
void RunGrowth() {
  struct Size {
    int records, blockSize;
  };
  std::vector<Size> sizes;
  for (int n : EnvCounts("TW_BENCH_GROWTH_SIZES", {1000000, 3000000})) sizes.push_back({n, 4096});
  std::vector<int> large = EnvCounts("TW_BENCH_GROWTH_LARGE", {10000000});
  const int largeBlock = EnvCount("TW_BENCH_GROWTH_BLOCK", 16384);
  if (!large.empty()) sizes.push_back({1000000, largeBlock});
  for (int n : large) sizes.push_back({n, largeBlock});
  std::printf("random-key write as the table grows (one batch each, %d MB block cache)\n",
              EnvCount("TW_BENCH_CACHE_MB", 16));
  std::printf("%10s %6s %12s %12s %9s %12s %10s\n", "records", "block", "ours us/rec", "sqlite us/rec",
              "ours/sql", "vs 1M same", "peak MB");
  std::map<int, double> atMillion;  // cost per record at 1,000,000 by block size
  for (const Size& z : sizes) {
    const std::vector<Row> rows = MakeRows(z.records);
    ::malloc_trim(0);  // what the last size freed goes back, so this size's peak is its own
    ResetPeak();
    double base = RssMb();
    double ours = Seconds([&] { WriteOurs(Dir("ours"), rows, z.blockSize); }) * 1e6 / z.records;
    double peak = PeakMb() - base;
    std::filesystem::remove_all(Dir("ours"));
    double lite = Seconds([&] { WriteSqlite(Dir("sqlite") + "/bench.sqlite", rows); }) * 1e6 / z.records;
    std::filesystem::remove_all(Dir("sqlite"));
    if (z.records == 1000000) atMillion[z.blockSize] = ours;
    auto million = atMillion.find(z.blockSize);
    std::printf("%10d %5dK %12.2f %12.2f %8.2fx %11.2fx %10.1f\n", z.records, z.blockSize / 1024, ours, lite,
                lite / ours, million == atMillion.end() ? 0.0 : ours / million->second, peak);
    std::fflush(stdout);
  }
  std::printf("goals: ours/sql >= 2x at every size; the largest size within 1.25x of 1M\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("TW_BENCH_GROWTH")) {
    RunGrowth();
    for (const char* what : {"ours", "sqlite"})
      std::filesystem::remove_all("/tmp/tw_engine_bench_" + std::to_string(::getpid()) + "_" + what);
    return 0;
  }
  PX_boot();
  Rows();  // the input is built before any phase is measured
  std::printf("%d records (pxlib: %d), random key order\n", kRecords, kPxRecords);
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::map<std::string, double> rates;
  for (const auto& [k, v] : reporter.rates) rates[Strip(k)] = v;
  auto ratio = [&](const char* a, const char* b, const char* goal) {
    if (!rates.count(a) || !rates.count(b) || rates[b] == 0) return;
    std::printf("%-16s / %-16s = %6.2fx  %s\n", a, b, rates[a] / rates[b], goal);
  };
  ratio("BM_Write_Ours", "BM_Write_Sqlite", "(goal >= 1.5x)");
  ratio("BM_Scan_Ours", "BM_Scan_Sqlite", "(goal >= 2x)");
  ratio("BM_Write_Ours", "BM_Write_Pxlib", "");
  ratio("BM_Scan_Ours", "BM_Scan_Pxlib", "");
  for (const auto& [name, mb] : gPeakGrowth) std::printf("peak memory growth %-16s %8.1f MB\n", name.c_str(), mb);
  for (const char* what : {"ours", "pxlib", "sqlite"})
    std::filesystem::remove_all("/tmp/tw_engine_bench_" + std::to_string(::getpid()) + "_" + what);
  PX_shutdown();
  benchmark::Shutdown();
  return 0;
}
