// Loading an empty keyed table with a unique secondary index, a range check and a link:
// Database::BulkLoad against inserting the same records one by one through the table
// API (in one durable step), and against SQLite inserting the same rows into an
// equivalent table (INTEGER PRIMARY KEY, UNIQUE, CHECK, FOREIGN KEY with foreign_keys
// on, an index on the link column) in one transaction. Input in random key order and
// in key order. Prints records/s, the ratios and the peak memory growth of each phase.
//
// TW_BULK_SIZES: comma-separated record counts (default 1000000); for example
// TW_BULK_SIZES=1000000,3000000,10000000. Counts above 3,000,000 use 16 KB blocks
// (level 7), the rest 4 KB.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/ratio_reporter.h"
#include "engine/journal.h"
#include "engine/table.h"

namespace {

using namespace engine;

// Main registers three loaders for each size and key order, and each of them builds its own fresh
// directory and tables, so no run sees another's data. The rows are derived from the key alone,
// which gives all three the same input. A loader reports its speed as the records/s counter and
// its memory through Phase into gPeak; main then pairs the rates by name and prints the ratios.
// kGroups ties parents to details: MakeTables and BM_Sqlite insert the parents 0 to 999, and Grp
// stays within them.
constexpr int32_t kGroups = 1000;

std::vector<int> Sizes() {
  std::vector<int> out;
  const char* v = std::getenv("TW_BULK_SIZES");
  std::stringstream in(v ? v : "1000000");
  // Items that atoi turns into zero or less are dropped, so "1000000,,x" gives one size. If
  // nothing is left, no benchmark is registered.
  for (std::string item; std::getline(in, item, ',');)
    if (std::atoi(item.c_str()) > 0) out.push_back(std::atoi(item.c_str()));
  return out;
}

// The keys of one run: 1..n shuffled, or in order.
std::vector<int32_t> Keys(int n, bool sorted) {
  // The fixed seed gives the three loaders the same shuffled order for a given n.
  std::mt19937 rng(42);
  if (sorted) {
    std::vector<int32_t> k(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) k[size_t(i)] = i + 1;
    return k;
  }
  return bench::ShuffledKeys(n, rng);
}

// Different for every key, as the unique index needs, and within the 12 characters of the field:
// key 10000000 gives C10000000. Key 1234567 gives C1234567, name 4567, quantity 68 and group 567.
std::string Code(int32_t key) { return "C" + std::to_string(key); }
std::string Name(int32_t key) { return "name " + std::to_string(key % 10000); }
// Runs from 1 to 100, exactly the range the checks allow: key 99 gives 100 and key 100 gives 1.
int32_t Qty(int32_t key) { return 1 + key % 100; }
int32_t Grp(int32_t key) { return key % kGroups; }

std::map<std::string, double> gPeak;
// Measures from its construction to the end of its scope, so where it is declared decides what
// counts. The peak is reset before the base is read, which keeps earlier phases out of the
// difference. Objects declared after it are destroyed before it and still count; a Database
// declared before it closes outside the phase.
struct Phase {
  explicit Phase(std::string n) : name(std::move(n)) {
    bench::ResetPeak();
    base = bench::RssMb();
  }
  ~Phase() { gPeak[name] = bench::PeakMb() - base; }
  std::string name;
  double base;
};

std::string Tag(int n, bool sorted) { return std::to_string(n) + (sorted ? "_sorted" : "_random"); }

std::string Dir(const char* what) { return bench::FreshDir("tw_bulk_bench", what); }

// M(Grp) with kGroups records and the empty detail T, linked to it.
void MakeTables(Database& db, int n) {
  TableDesc m;
  m.name = "M";
  m.fields = {{"Grp", FieldType::kShort, 2}};
  m.keyFields = 1;
  db.CreateTable(m);
  {
    auto t = db.OpenTable("M");
    // One batch for all parents. They are committed before the link is added, so the details find
    // their groups in place.
    WriteBatch b(db.journal());
    for (int32_t g = 0; g < kGroups; ++g) t->Insert({g});
    b.Commit();
  }
  TableDesc d;
  d.name = "T";
  d.level = 7;
  // 3,000,000 records still get 4096-byte blocks; the larger ones start one record above that.
  d.blockSize = n > 3000000 ? 16384 : 4096;
  d.fields = {{"Id", FieldType::kLong, 4},
              {"Code", FieldType::kAlpha, 12},
              {"Name", FieldType::kAlpha, 20},
              {"Qty", FieldType::kShort, 2},
              {"Grp", FieldType::kShort, 2}};
  d.keyFields = 1;
  // Field numbers count from 1 here and below: 2 is Code, 4 is Qty and 5 is Grp. Inserting a field
  // in front of them means renumbering the indexes, the check and the link.
  IndexDesc code{"Code", {2}};
  code.unique = true;
  d.indexes = {code, IndexDesc{"Grp", {5}}};
  ValidityCheck qty;
  qty.field = 4;
  qty.min = Value(int32_t(1));
  qty.max = Value(int32_t(100));
  d.checks = {qty};
  db.CreateTable(d);
  RestructureOp op;
  Link l;
  l.name = "TM";
  l.otherTable = "M";
  l.fields = {5};
  op.addLinks = {l};
  db.Restructure("T", op);
}

// The values must stand in the order of T's fields in MakeTables.
void Fill(Record& r, int32_t key) {
  r = {Value(key), Value(Code(key)), Value(Name(key)), Value(Qty(key)), Value(Grp(key))};
}

void BM_BulkLoad(benchmark::State& state, int n, bool sorted) {
  const std::vector<int32_t> keys = Keys(n, sorted);
  for (auto _ : state) {
    // Making the directory and tables, closing the database and deleting the files all lie inside
    // the timed loop, in the other two loaders as well.
    const std::string dir = Dir("bulk");
    {
      Database db(dir);
      MakeTables(db, n);
      Phase p("BulkLoad_" + Tag(n, sorted));
      size_t at = 0;
      BulkLoadOptions o;
      o.scratchDir = dir;
      // The callback hands over one record per call and ends the load by returning false once the
      // keys are used up.
      BulkLoadResult r = db.BulkLoad(
          "T",
          [&](Record& rec) {
            if (at == keys.size()) return false;
            Fill(rec, keys[at++]);
            return true;
          },
          o);
      if (r.loaded != uint64_t(n)) state.SkipWithError("bulk load count differs");
    }
    std::filesystem::remove_all(dir);
  }
  // n counts the records of one iteration, so the rate is right because main registers the run
  // with Iterations(1).
  state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_InsertEach(benchmark::State& state, int n, bool sorted) {
  const std::vector<int32_t> keys = Keys(n, sorted);
  for (auto _ : state) {
    const std::string dir = Dir("each");
    {
      Database db(dir);
      MakeTables(db, n);
      Phase p("InsertEach_" + Tag(n, sorted));
      auto t = db.OpenTable("T", ShareMode::kExclusive);
      // One batch around all inserts makes them a single commit, the counterpart of SQLite's one
      // transaction.
      WriteBatch batch(db.journal());
      Record r;
      for (int32_t k : keys) {
        Fill(r, k);
        t->Insert(r);
      }
      batch.Commit();
      if (t->RecordCount() != uint32_t(n)) state.SkipWithError("insert count differs");
    }
    std::filesystem::remove_all(dir);
  }
  state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

// Stops the whole program on an error, so no time is reported for a database that was set up
// wrongly.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    std::abort();
  }
}

void BM_Sqlite(benchmark::State& state, int n, bool sorted) {
  const std::vector<int32_t> keys = Keys(n, sorted);
  for (auto _ : state) {
    const std::string dir = Dir("sqlite");
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
    // Off by default in SQLite, set per connection and ignored inside a transaction, so it has to
    // come before BEGIN.
    Exec(db, "PRAGMA foreign_keys=ON");
    Exec(db, "CREATE TABLE m(grp INTEGER PRIMARY KEY)");
    Exec(db,
         "CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, "
         "qty INTEGER CHECK (qty BETWEEN 1 AND 100), grp INTEGER REFERENCES m(grp))");
    Exec(db, "CREATE INDEX t_grp ON t(grp)");
    Exec(db, "BEGIN");
    for (int32_t g = 0; g < kGroups; ++g) Exec(db, ("INSERT INTO m VALUES(" + std::to_string(g) + ")").c_str());
    Exec(db, "COMMIT");
    {
      Phase p("Sqlite_" + Tag(n, sorted));
      Exec(db, "BEGIN");
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st, nullptr);
      for (int32_t k : keys) {
        const std::string code = Code(k), name = Name(k);
        sqlite3_bind_int(st, 1, k);
        // SQLITE_TRANSIENT makes SQLite copy the text. Bindings outlive sqlite3_reset, while these
        // strings are gone at the end of each turn.
        sqlite3_bind_text(st, 2, code.c_str(), int(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, Qty(k));
        sqlite3_bind_int(st, 5, Grp(k));
        if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("sqlite insert failed");
        sqlite3_reset(st);
      }
      // Finalized before the close, because sqlite3_close refuses a connection that still has open
      // statements.
      sqlite3_finalize(st);
      Exec(db, "COMMIT");
    }
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<int> sizes = Sizes();
  for (int n : sizes) {
    for (bool sorted : {false, true}) {
      const std::string tag = Tag(n, sorted);
      benchmark::RegisterBenchmark(("BulkLoad_" + tag).c_str(), BM_BulkLoad, n, sorted)
          ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("InsertEach_" + tag).c_str(), BM_InsertEach, n, sorted)
          ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Sqlite_" + tag).c_str(), BM_Sqlite, n, sorted)
          ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::map<std::string, double> rates;  // by the registered name, before its "/..." suffixes
  // The reporter's names carry suffixes for the iteration count and real time; cutting at the
  // first slash leaves BulkLoad_1000000_random, the form ratio asks for.
  for (const auto& [k, v] : reporter.rates) rates[k.substr(0, k.find('/'))] = v;
  auto ratio = [&](const std::string& a, const std::string& b) {
    if (!rates.count(a) || !rates.count(b) || rates[b] == 0) return;
    std::printf("%-26s / %-26s = %6.2fx\n", a.c_str(), b.c_str(), rates[a] / rates[b]);
  };
  for (int n : sizes)
    for (const char* order : {"_random", "_sorted"}) {
      // Must spell the order as Tag does, or ratio finds no rate and prints nothing.
      const std::string tag = std::to_string(n) + order;
      ratio("BulkLoad_" + tag, "Sqlite_" + tag);
      ratio("BulkLoad_" + tag, "InsertEach_" + tag);
      ratio("InsertEach_" + tag, "Sqlite_" + tag);
    }
  for (const auto& [name, mb] : gPeak) std::printf("peak memory growth %-26s %8.1f MB\n", name.c_str(), mb);
  benchmark::Shutdown();
  return 0;
}
