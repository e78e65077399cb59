// Statements that rebuild a table through a scratch copy (ALTER TABLE, DROP INDEX
// t.PRIMARY) and creates that add checks and links after the table: a crash at every
// write point (with unsynced writes partly lost) leaves the tables as before or as
// after, never a mixture, no table, a table without its rules or a scratch copy; a
// write that fails leaves them as before and reports the engine's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/ddl.h"
#include "engine/sql/ddl_exec.h"
#include "engine/table.h"
#include "tests/engine/crash_points.h"
#include "tests/engine/fault_env.h"

namespace engine::sql {
namespace {

using engine::testing::Fault;
using engine::testing::FaultEnv;

const std::string kDir = "/d";

void RunDdl(FaultEnv& env, const char* sql) { ExecuteDdl(kDir, ParseDdl(sql), &env); }

void Populate(FaultEnv& env) {
  RunDdl(env, "CREATE TABLE c (id INTEGER, name VARCHAR(20), city VARCHAR(12), note BLOB(8,1), PRIMARY KEY (id))");
  // Validity checks, which the new table gets by a restructure of its own.
  Database db(kDir, &env);
  RestructureOp checks;
  ValidityCheck required{2, true};
  ValidityCheck range;
  range.field = 1;
  range.min = Value(int32_t(1));
  range.max = Value(int32_t(100000));
  checks.addChecks = {required, range};
  db.Restructure("c", checks);
  auto t = db.OpenTable("c");
  WriteBatch batch(db.journal());
  for (int32_t i = 1; i <= 120; ++i) {
    std::string name = "n";
    name += std::to_string(i);  // appended: GCC 12 warns falsely on "n" + to_string(i) here
    t->Insert({i, name, std::string(size_t(i % 12), 'c'),
               i % 4 ? Value::Blank() : Value(std::string(size_t(30 + i * 20), 'm'))});
  }
  batch.Commit();
}

// What a reader finds: the directory's file names, the fields with their types, the
// key, the numbers of validity checks and links and every record as text; nullopt when there is
// no table c.
struct Seen {
  std::vector<std::string> files;
  std::vector<std::string> fields;
  int keyFields = 0;
  size_t checks = 0, links = 0;
  std::map<std::string, std::vector<std::string>> rows;  // by the text of the first field
  bool operator==(const Seen&) const = default;
};

std::optional<Seen> Read(FaultEnv& env) {
  Database db(kDir, &env);
  Seen s;
  for (const std::string& f : env.List(kDir))
    if (f != "TABLEWRIGHT.JNL") s.files.push_back(f);
  std::sort(s.files.begin(), s.files.end());
  if (!db.TableExists("c")) {
    EXPECT_EQ(s.files, std::vector<std::string>{});
    return std::nullopt;
  }
  auto t = db.OpenTable("c");
  for (const FieldDesc& f : t->Descriptor().fields)
    s.fields.push_back(f.name + ":" + std::to_string(int(f.type)) + ":" + std::to_string(f.size));
  s.keyFields = t->Descriptor().keyFields;
  s.checks = t->Descriptor().checks.size();
  s.links = t->Descriptor().links.size();
  for (auto c = t->Scan(); c->Valid(); c->Next()) {
    std::vector<std::string> row;
    for (const Value& v : c->Current())
      row.push_back(v.IsBlank() ? "-" : v.Is<int32_t>() ? std::to_string(v.AsInt()) : v.AsString());
    s.rows[row[0]] = row;
  }
  EXPECT_EQ(t->RecordCount(), s.rows.size());
  return s;
}

struct Change {
  const char* id;
  std::function<void(FaultEnv&)> run;
  size_t checksAfter;  // of c
};

std::function<void(FaultEnv&)> Sql(const char* sql) {
  return [sql](FaultEnv& env) { RunDdl(env, sql); };
}

// c made anew, with a check, over the old one.
void CreateOver(FaultEnv& env) {
  Database db(kDir, &env);
  TableDesc d;
  d.name = "c";
  d.fields = {{"id", FieldType::kLong, 4}, {"label", FieldType::kAlpha, 8}};
  d.keyFields = 1;
  d.checks = {ValidityCheck{2, true}};
  CreateWithChecks(db, d, true);
}

// A new detail table of c, with a check: c's side of the link is written too.
void CreateDetail(FaultEnv& env) {
  Database db(kDir, &env);
  TableDesc d;
  d.name = "item";
  d.fields = {{"no", FieldType::kLong, 4}, {"c", FieldType::kLong, 4}};
  d.keyFields = 1;
  d.indexes = {IndexDesc{"c", {2}}};
  d.checks = {ValidityCheck{2, true}};
  d.links = {Link{"item_c", LinkRole::kDetail, "c.DB", {2}, {1}}};
  db.CreateTable(d);
}

const Change kChanges[] = {
    {"add", Sql("ALTER TABLE c ADD phone CHARACTER(8)"), 2},
    {"add and drop", Sql("ALTER TABLE c ADD phone CHARACTER(8), DROP city"), 2},
    {"drop primary", Sql("DROP INDEX c.PRIMARY"), 2},
    {"create over", CreateOver, 1},
    {"create detail", CreateDetail, 2},
};

using Outcome = engine::testing::Outcome<Seen>;

Outcome Baseline(const Change& c) { return engine::testing::Baseline<Seen>(Populate, c.run, Read); }

// At most 80 write points of a statement, unless TW_STRESS asks for all.
constexpr uint64_t kSpread = 80;

TEST(DdlCrash, EveryWritePointGivesTheOldTableOrTheNew) {
  for (const Change& c : kChanges) {
    Outcome o = Baseline(c);
    ASSERT_TRUE(o.before && o.after) << c.id;
    ASSERT_NE(o.before, o.after) << c.id;
    EXPECT_EQ(o.after->checks, c.checksAfter) << c.id;  // a rebuild keeps them
    std::printf("%s: %llu write points, %u seeds\n", c.id, (unsigned long long)o.ops, engine::testing::Seeds());
    engine::testing::CrashAtWritePoints(
        c.id, o.ops, kSpread, Populate, c.run,
        [&](FaultEnv& env) {
          std::optional<Seen> now = Read(env);
          EXPECT_TRUE(now == o.before || now == o.after);
        });
  }
}

TEST(DdlFaults, FailedWriteLeavesTheOldTable) {
  for (const Change& c : kChanges) {
    Outcome o = Baseline(c);
    for (Fault fault : {Fault::kNoSpace, Fault::kIo}) {
      for (uint64_t k = 1; k <= o.ops; k += engine::testing::Stride(o.ops, kSpread)) {
        SCOPED_TRACE(std::string(c.id) + " fails at " + std::to_string(k));
        FaultEnv env;
        Populate(env);
        env.FailAt(k, fault, true);
        try {
          c.run(env);
          ADD_FAILURE() << "the statement reported success";
        } catch (const EngineError& e) {
          EXPECT_EQ(e.code(), ErrorCode::kWriteError);
        }
        env.Clear();
        EXPECT_EQ(Read(env), o.before);
      }
    }
  }
}

}  // namespace
}  // namespace engine::sql
