// `tablewright import` of 1,000,000 CSV rows into a keyed table with a unique secondary
// index, a range check with a default and a link to a 1,000-record master, against the
// sqlite3 shell's `.import` of the same file into an SQLite table with the same
// constraints (PRIMARY KEY, UNIQUE, CHECK, DEFAULT, FOREIGN KEY with foreign_keys=ON),
// in one run. Both run as programs from the file, as a user would run them.
//
// Ours runs inserting one by one (as every import did before the bulk load) with
// durable steps of 10,000 rows, with steps of 100,000 (--no-bulk) and as one step
// (--step equal to the row count), which is what `.import` does: one transaction; and
// as the default into an empty table does, a bulk load: the blocks and indexes written
// in key order, one durable step.
// Keys come in a random order. Prints seconds, rows per second and the ratios.
//
// TW_BENCH_RECORDS sets the row count (default 1,000,000).
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "engine/table.h"

namespace {

using namespace engine;

const int kRows = bench::EnvCount("TW_BENCH_RECORDS", 1000000);
const int kMasters = 1000;

void Fail(const std::string& what) {
  std::fprintf(stderr, "import_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs a shell command line and returns its seconds; fails the benchmark when it fails.
double Timed(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) Fail("failed: " + command);
  return seconds;
}

std::string MakeCsv(const std::string& dir) {
  const std::string path = dir + "/rows.csv";
  std::ofstream out(path, std::ios::binary);
  out << "ID,CODE,QTY,MID\n";
  std::mt19937 rng(11);
  const std::vector<int32_t> keys = bench::ShuffledKeys(kRows, rng);
  for (int i = 0; i < kRows; ++i)
    out << keys[size_t(i)] << ",C" << i << ',' << 1 + int(rng() % 100) << ',' << 1 + int(rng() % kMasters) << '\n';
  if (!out) Fail("cannot write " + path);
  return path;
}

void MakeOurTables(const std::string& dir) {
  Database db(dir);
  TableDesc m;
  m.name = "M";
  m.fields = {{"ID", FieldType::kLong, 0}};
  m.keyFields = 1;
  db.CreateTable(m);
  {
    auto t = db.OpenTable("M");
    for (int32_t id = 1; id <= kMasters; ++id) t->Insert({id});
  }
  TableDesc d;
  d.name = "D";
  d.fields = {{"ID", FieldType::kLong, 0},
              {"CODE", FieldType::kAlpha, 12},
              {"QTY", FieldType::kLong, 0},
              {"MID", FieldType::kLong, 0}};
  d.keyFields = 1;
  d.indexes = {{"CODE", {2}, false, false, true}, {"MID", {4}}};
  ValidityCheck qty;
  qty.field = 3;
  qty.min = Value(int32_t{1});
  qty.max = Value(int32_t{100});
  qty.defaultValue = Value(int32_t{1});
  d.checks = {qty};
  db.CreateTable(d);
  RestructureOp op;
  Link link{"D_M", LinkRole::kDetail, "M.DB", {4}, {1}};
  link.indexName = "MID";
  op.addLinks = {link};
  db.Restructure("D", op);
}

void Sql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Fail(sql + ": " + (error ? error : "?"));
}

void MakeSqliteTables(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("cannot open " + file);
  Sql(db, "CREATE TABLE M (ID INTEGER PRIMARY KEY)");
  Sql(db, "BEGIN");
  for (int id = 1; id <= kMasters; ++id) Sql(db, "INSERT INTO M VALUES (" + std::to_string(id) + ")");
  Sql(db, "COMMIT");
  Sql(db,
      "CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(12) UNIQUE, "
      "QTY INTEGER DEFAULT 1 CHECK (QTY >= 1 AND QTY <= 100), MID INTEGER REFERENCES M (ID))");
  Sql(db, "CREATE INDEX D_MID ON D (MID)");
  sqlite3_close(db);
}

long long Count(const std::string& sqliteFile) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  long long n = -1;
  if (sqlite3_open(sqliteFile.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM D", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace

int main() {
  const std::string scratch = bench::FreshDir("tw_import_bench", "data");
  const std::string csv = MakeCsv(scratch);
  std::printf("import of %d CSV rows (%.1f MB) into a keyed table with a unique index, a range check and a link\n",
              kRows, double(std::filesystem::file_size(csv)) / 1e6);
  std::fflush(stdout);

  struct Run {
    const char* name;
    std::string step;
  };
  const Run runs[] = {{"tablewright import --step 10000", " --step 10000"},
                      {"tablewright import --no-bulk", " --no-bulk"},
                      {"tablewright import --step <rows>", " --step " + std::to_string(kRows)},
                      {"tablewright import (bulk load)", ""}};
  constexpr int kRuns = sizeof runs / sizeof runs[0];
  double ours[kRuns] = {};
  for (int i = 0; i < kRuns; ++i) {
    const std::string dir = bench::FreshDir("tw_import_bench", ("ours" + std::to_string(i)).c_str());
    MakeOurTables(dir);
    ours[i] = Timed(std::string(TABLEWRIGHT) + " import --dir " + dir + runs[i].step + " D " + csv);
    if (Database(dir).OpenTable("D")->RecordCount() != uint32_t(kRows)) Fail("not every row was loaded");
    std::filesystem::remove_all(dir);
  }

  const std::string sdir = bench::FreshDir("tw_import_bench", "sqlite");
  const std::string sfile = sdir + "/bench.db";
  MakeSqliteTables(sfile);
  const std::string script = sdir + "/import.sql";
  std::ofstream(script) << "PRAGMA foreign_keys=ON;\n.mode csv\n.import --skip 1 " << csv << " D\n";
  const double sqlite = Timed("sqlite3 -bail " + sfile + " < " + script);
  if (Count(sfile) != kRows) Fail("sqlite3 did not load every row");

  std::printf("%-40s %9s %12s %14s\n", "", "seconds", "rows/s", "SQLite / ours");
  for (int i = 0; i < kRuns; ++i)
    std::printf("%-40s %9.2f %12.0f %13.2fx\n", runs[i].name, ours[i], kRows / ours[i], sqlite / ours[i]);
  std::printf("%-40s %9.2f %12.0f %13s\n", "sqlite3 .import (one transaction)", sqlite, kRows / sqlite, "1.00x");
  std::filesystem::remove_all(scratch);
  std::filesystem::remove_all(sdir);
  return 0;
}
