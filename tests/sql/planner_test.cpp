// The indexes SQLite's planner is offered: each query runs on a directory of Paradox
// tables and on a copy of the same rows and indexes in SQLite's own tables (an
// in-memory database), and must give the same rows; the plan shows which index the
// scan follows and whether the ORDER BY still needs sorting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/sql/session.h"
#include "engine/sql/values.h"
#include "engine/table.h"
#include "tests/common/scratch_dir.h"

namespace engine::sql {
namespace {

class TempDir : public twtest::ScratchDir {
 public:
  TempDir() : ScratchDir("tw-sqlplan-") {}
};

// One text per value, the same for both sides: SQLite keeps no -0 apart from 0.
std::string Real(double x) {
  if (x == 0) x = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string Row(const Record& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) {
    const Value& v = row[i];
    if (i) out += "|";
    if (v.IsBlank()) out += "NULL";
    else if (v.Is<int32_t>()) out += std::to_string(v.AsInt());
    else if (v.Is<bool>()) out += v.AsBool() ? "1" : "0";
    else if (v.Is<double>()) out += Real(v.AsDouble());
    else if (v.Is<Date>()) out += "'" + DateText(v.AsDate()) + "'";
    else if (v.Is<std::string>()) out += "'" + v.AsString() + "'";
    else out += "?";
  }
  return out;
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// SQLite's own tables.
class Native {
 public:
  Native() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("no in-memory database");
    db_.reset(db);
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  // Copies every row of `table` as local SQL reads it.
  void Copy(Session& s, const std::string& table) {
    Result r = s.Execute("SELECT * FROM " + table);
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < r.columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    for (const Record& row : r.rows) {
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
      for (size_t i = 0; i < row.size(); ++i) {
        const Value& v = row[i];
        const int at = static_cast<int>(i + 1);
        if (v.IsBlank()) sqlite3_bind_null(st, at);
        else if (v.Is<int32_t>()) sqlite3_bind_int64(st, at, v.AsInt());
        else if (v.Is<bool>()) sqlite3_bind_int64(st, at, v.AsBool() ? 1 : 0);
        else if (v.Is<double>()) sqlite3_bind_double(st, at, v.AsDouble());
        else if (v.Is<Date>()) sqlite3_bind_text(st, at, DateText(v.AsDate()).c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_text(st, at, v.AsString().c_str(), -1, SQLITE_TRANSIENT);
      }
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
  }
  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) line += "|";
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL: line += "NULL"; break;
          case SQLITE_INTEGER: line += std::to_string(sqlite3_column_int64(st, i)); break;
          case SQLITE_FLOAT: line += Real(sqlite3_column_double(st, i)); break;
          default: line += std::string("'") + reinterpret_cast<const char*>(sqlite3_column_text(st, i)) + "'";
        }
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

std::vector<std::string> Rows(Session& s, const std::string& sql) {
  std::vector<std::string> out;
  for (const Record& row : s.Execute(sql).rows) out.push_back(Row(row));
  return out;
}

// The plan's lines, one text.
std::string Plan(Session& s, const std::string& sql) {
  std::string out;
  for (const Record& row : s.Execute("EXPLAIN QUERY PLAN " + sql).rows) out += row.back().AsString() + "\n";
  return out;
}

// The same tables in both: players with a plain index on team, a plain and a
// case-insensitive one on texts, a composite and a descending one; teams; and a table
// keyed by Alpha values of the table's code page (1252) that sort apart in its bytes
// and in UTF-8.
const char* const kSchema[] = {
    "CREATE TABLE p (id INTEGER, team SMALLINT, name VARCHAR(12), nick VARCHAR(12), score FLOAT, born DATE, "
    "active BOOLEAN, PRIMARY KEY (id))",
    "CREATE INDEX team ON p (team)",
    "CREATE INDEX name ON p (name)",
    "CREATE INDEX byNick ON p (nick)",
    "CREATE INDEX teamBorn ON p (team, born)",
    "CREATE INDEX teamScore ON p (team, score)",
    "CREATE DESC INDEX scoreDown ON p (score)",
    "CREATE TABLE t (tid SMALLINT, city VARCHAR(12), PRIMARY KEY (tid))",
    "CREATE TABLE a (k VARCHAR(8), v INTEGER, PRIMARY KEY (k))",
};

class PlannerTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* ddl : kSchema) {
      s_.Execute(ddl);
      std::string native = ddl;
      // SQLite's own tables: no DESC index (its ascending one serves both ways).
      if (native.find("DESC INDEX") != std::string::npos) native.replace(native.find("DESC "), 5, "");
      if (native.rfind("CREATE INDEX", 0) == 0) native.insert(13, "n_");  // index names are per database
      native_.Exec(native);
      if (native.rfind("CREATE TABLE p ", 0) == 0) {
        // Descending indexes are level 7's.
        RestructureOp level;
        level.level = 7;
        Database(dir_.path()).Restructure("p", level);
      }
    }
    const char* kNames[] = {"ann", "Ann", "ANN", "bob", "Bob", "cy", "\xE2\x82\xAC" "uro", "\xC3\xA9" "lan", "zed"};
    for (int i = 1; i <= 300; ++i) {
      std::vector<Param> row = {{"", Value(int32_t{i})}};
      row.push_back({"", i % 17 == 0 ? Value::Blank() : Value(int32_t{(i * 7) % 9 - 1})});
      row.push_back({"", i % 13 == 0 ? Value::Blank() : Value(std::string(kNames[i % 9]))});
      row.push_back({"", i % 11 == 0 ? Value::Blank() : Value(std::string(kNames[(i * 5) % 9]))});
      Value score = Value(((i * 37) % 50) / 4.0 - 3);
      if (i % 19 == 0) score = Value::Blank();
      if (i % 23 == 0) score = Value(-0.0);
      row.push_back({"", score});
      row.push_back({"", i % 29 == 0 ? Value::Blank() : Value(Date{730000 + (i * 3) % 40})});
      row.push_back({"", i % 7 == 0 ? Value::Blank() : Value(i % 3 == 0)});
      s_.Execute("INSERT INTO p VALUES (?, ?, ?, ?, ?, ?, ?)", row);
    }
    s_.Execute("INSERT INTO t VALUES (0, 'Oslo'), (1, 'Rome'), (3, 'Oslo'), (5, 'Lima'), (9, 'Nowhere')");
    s_.Execute("INSERT INTO a VALUES ('\xE2\x82\xAC" "uro', 1), ('\xC3\xA9" "lan', 2), ('d', 3), ('Z', 4), "
               "('\xC5\xA0" "ar', 5), ('\xC3\xA4', 6)");
    for (const char* table : {"p", "t", "a"}) native_.Copy(s_, table);
  }

  TempDir dir_;
  Session s_{dir_.path()};
  Native native_;
};

// A query and the plan it must get: the index (its idxStr, "" for the primary index or
// a scan), the low bits of idxNum (equal fields, bounds), and whether SQLite sorts.
struct Query {
  const char* sql;
  const char* index;
  int bounds;
  bool sorts;
};

TEST_F(PlannerTest, EveryQueryGivesWhatSqlitesOwnTablesGive) {
  const Query kQueries[] = {
      // equality and ranges on a plain index, blank values among them
      {"SELECT id FROM p WHERE team = 3", "team", 0x001, false},
      {"SELECT id FROM p WHERE team = 3.0", "team", 0x001, false},
      {"SELECT id FROM p WHERE team = '3'", "team", 0x001, false},
      {"SELECT id FROM p WHERE team = 3.5", "team", 0x001, false},
      {"SELECT id FROM p WHERE team = NULL", "team", 0x001, false},
      {"SELECT id FROM p WHERE team > 5", "", 0, false},
      {"SELECT id FROM p WHERE team < 1 AND team > -5", "team", 0x500, false},
      {"SELECT id FROM p WHERE team BETWEEN 2 AND 4.5", "team", 0xF00, false},
      {"SELECT id FROM p WHERE team > 'x' AND team < 100", "team", 0x500, false},
      {"SELECT id FROM p WHERE team IS NULL", "", 0, false},
      {"SELECT id FROM p WHERE team IN (1, 5, 'x', NULL)", "team", 0x001, false},
      // a composite index, by its leading field and by both
      {"SELECT id FROM p WHERE team = 2 AND born = '4000-09-12'", "teamBorn", 0x002, false},
      {"SELECT id FROM p WHERE team = 2 AND born = '9/12/4000'", "teamBorn", 0x002, false},
      {"SELECT id FROM p WHERE team = 6 AND born > '4000-09-12'", "team", 0x001, false},
      // a descending index: ranges the other way round, blanks and -0 among them
      {"SELECT id, score FROM p WHERE score > 5 AND score <= 100", "scoreDown", 0xD00, false},
      {"SELECT id, score FROM p WHERE score BETWEEN -1 AND 2.25", "scoreDown", 0xF00, false},
      {"SELECT id FROM p WHERE score = 0", "scoreDown", 0x001, false},
      {"SELECT id FROM p WHERE score <= 0 AND score > -2", "scoreDown", 0xD00, false},
      {"SELECT id FROM p WHERE score >= 0 AND score < 0.5", "scoreDown", 0x700, false},
      {"SELECT id FROM p WHERE score = '9.25'", "scoreDown", 0x001, false},
      {"SELECT id FROM p WHERE score < 'x' AND score >= 9", "scoreDown", 0x700, false},
      {"SELECT id FROM p WHERE score < 1", "", 0, false},
      // ORDER BY an index delivers, and one it does not
      {"SELECT score FROM p WHERE score < 4 ORDER BY score DESC", "scoreDown", 0x400, false},
      {"SELECT score FROM p ORDER BY score DESC", "scoreDown", 0, false},
      {"SELECT score FROM p WHERE score > 4 ORDER BY score", "scoreDown", 0x100, true},
      {"SELECT team FROM p ORDER BY team", "team", 0, false},
      {"SELECT team, born FROM p WHERE team = 4 ORDER BY born", "team", 0x001, true},
      {"SELECT team, score FROM p WHERE team = 4 ORDER BY score", "teamScore", 0x001, false},
      {"SELECT team, score FROM p WHERE team BETWEEN 2 AND 3 ORDER BY team, score", "teamScore", 0xF00, false},
      {"SELECT id FROM p ORDER BY id", "", 0, false},
      {"SELECT id FROM p ORDER BY id DESC", "", 0, true},
      // texts: a case-sensitive index and a case-insensitive one, exact comparisons
      {"SELECT id FROM p WHERE name = 'Ann'", "name", 0x001, false},
      {"SELECT id FROM p WHERE name = 'ann' COLLATE NOCASE", "", 0, false},
      {"SELECT id FROM p WHERE nick = 'bob'", "byNick", 0x001, false},
      {"SELECT id FROM p WHERE nick = 'BOB'", "byNick", 0x001, false},
      {"SELECT id FROM p WHERE nick IN ('ann', 'Bob', 'nobody')", "byNick", 0x001, false},
      {"SELECT id FROM p WHERE nick = 'bob' COLLATE NOCASE", "", 0, false},
      {"SELECT id FROM p WHERE nick = ''", "byNick", 0x001, false},
      {"SELECT id FROM p WHERE name = 5", "name", 0x001, false},
      {"SELECT id FROM p WHERE name > 'b'", "", 0, false},
      {"SELECT name FROM p ORDER BY name", "", 0, true},
      // the code page's own characters
      {"SELECT id FROM p WHERE name = '\xE2\x82\xAC" "uro'", "name", 0x001, false},
      {"SELECT id FROM p WHERE nick = '\xC3\x89" "LAN'", "byNick", 0x001, false},
      {"SELECT id FROM p WHERE nick = '\xCE\xA9'", "byNick", 0x001, false},
      {"SELECT k FROM a ORDER BY k", "", 0, true},
      {"SELECT k FROM a WHERE k >= '\xC3\xA9'", "", 0, false},
      {"SELECT v FROM a WHERE k = '\xC5\xA0" "ar'", "", 0x001, false},
      // other field types by equality
      {"SELECT id FROM p WHERE active = 1 AND team = 0", "team", 0x001, false},
      // joins through an index
      {"SELECT t.city, p.id FROM t JOIN p ON p.team = t.tid WHERE t.city = 'Oslo'", "team", 0x001, false},
      {"SELECT t.city, COUNT(*) FROM t JOIN p ON p.team = t.tid GROUP BY t.city", "team", 0x001, false},
      {"SELECT t.city, p.id FROM t JOIN p ON p.nick = t.city", "byNick", 0x001, false},
      {"SELECT p.id, q.id FROM p JOIN p AS q ON q.score = p.score WHERE p.id < 20", "scoreDown", 0x001, false},
      // an inner table read whole for each outer row, its cursor seeking again each time
      {"SELECT t.tid, a.k FROM t CROSS JOIN a", "", 0, false},
      {"SELECT t.tid, p.id FROM t CROSS JOIN p WHERE p.id BETWEEN t.tid AND 6", "", 0xF00, false},
  };
  const std::regex kIndex(R"(INDEX (\d+)(:(\w+))?)");
  size_t answered = 0;
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.sql);
    std::string plan = Plan(s_, q.sql);
    std::smatch m;
    // The last virtual-table scan of the plan is the one tested (the inner table of a join).
    std::string last;
    for (auto it = std::sregex_iterator(plan.begin(), plan.end(), kIndex); it != std::sregex_iterator(); ++it)
      last = it->str();
    ASSERT_TRUE(std::regex_match(last, m, kIndex)) << plan;
    EXPECT_EQ(m[3].str(), q.index) << plan;
    EXPECT_EQ(std::stoi(m[1].str()) & 0xFFF, q.bounds) << plan;
    EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos, q.sorts) << plan;
    std::vector<std::string> ours = Rows(s_, q.sql), theirs = native_.Rows(q.sql);
    const bool ordered = std::string(q.sql).find("ORDER BY") != std::string::npos;
    if (!ordered) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(ours, theirs);
    if (!theirs.empty()) ++answered;
  }
  // The rows meet most conditions: the comparisons are of real answers.
  EXPECT_GT(answered, std::size(kQueries) * 2 / 3);
}

// Changes whose rows are found through an index, among them changes of the indexed
// field itself, leave the same rows as in SQLite's own tables.
TEST_F(PlannerTest, ChangesThroughAnIndexLeaveWhatSqlitesOwnTablesLeave) {
  const char* kChanges[] = {
      "UPDATE p SET team = team + 1 WHERE team BETWEEN 2 AND 4",
      "UPDATE p SET score = score - 10 WHERE score BETWEEN 5 AND 20",
      "UPDATE p SET nick = 'moved' WHERE nick = 'bob'",
      "DELETE FROM p WHERE team = 6",
      "DELETE FROM p WHERE score BETWEEN -1 AND 1",
      "INSERT INTO a SELECT 'n' || id, team FROM p WHERE team = 0",
  };
  for (const char* change : kChanges) {
    SCOPED_TRACE(change);
    EXPECT_THAT(Plan(s_, change), testing::ContainsRegex("INDEX [0-9]+:[a-zA-Z]"));  // a secondary index
    s_.Execute(change);
    native_.Exec(change);
    for (const char* read : {"SELECT * FROM p ORDER BY id", "SELECT * FROM a ORDER BY v, k"})
      EXPECT_EQ(Rows(s_, read), native_.Rows(read));
  }
}

// The planner weighs the indexes by the table's size: on a table of two records even
// an equality through a secondary index costs more than the scan, and on any table
// an open-ended range through one does (a quarter of the table, for all it knows).
TEST_F(PlannerTest, AScanWinsWhereAnIndexCostsMore) {
  s_.Execute("CREATE TABLE few (id INTEGER, team SMALLINT, PRIMARY KEY (id))");
  s_.Execute("CREATE INDEX team ON few (team)");
  s_.Execute("INSERT INTO few VALUES (1, 1), (2, 2)");
  EXPECT_THAT(Plan(s_, "SELECT id FROM few WHERE team = 1"), testing::HasSubstr("INDEX 0:\n"));
  EXPECT_THAT(Plan(s_, "SELECT id FROM p WHERE team = 1"), testing::HasSubstr("INDEX 4097:team\n"));
  EXPECT_THAT(Plan(s_, "SELECT id FROM p WHERE team >= 1"), testing::HasSubstr("INDEX 0:\n"));
  EXPECT_THAT(Plan(s_, "SELECT id FROM p WHERE id >= 1"), testing::HasSubstr("INDEX 768:\n"));
}

// A join of three tables of growing size (customers, their orders through an index on
// the customer, the orders' lines by the leading field of their key) starts from the
// smallest and finds each next table's few rows through its index, as SQLite does on
// its own tables, whatever the sizes: an equality on an index finds a few records,
// not a share of the table.
TEST_F(PlannerTest, AJoinStartsFromTheSmallestTableAndFollowsTheIndexes) {
  const char* kTables[] = {
      "CREATE TABLE cu (cid INTEGER, city VARCHAR(12), PRIMARY KEY (cid))",
      "CREATE TABLE od (oid INTEGER, cid INTEGER, PRIMARY KEY (oid))",
      "CREATE INDEX cid ON od (cid)",
      "CREATE TABLE ln (oid INTEGER, no INTEGER, qty INTEGER, PRIMARY KEY (oid, no))",
  };
  for (const char* ddl : kTables) {
    s_.Execute(ddl);
    std::string native = ddl;
    if (native.rfind("CREATE INDEX", 0) == 0) native.insert(13, "n_");
    native_.Exec(native);
  }
  const std::string kJoin =
      "SELECT cu.city, COUNT(*), SUM(ln.qty) FROM cu JOIN od ON od.cid = cu.cid JOIN ln ON ln.oid = od.oid "
      "GROUP BY cu.city";
  for (int customers : {20, 200}) {
    SCOPED_TRACE(customers);
    for (const char* table : {"ln", "od", "cu"}) {
      s_.Execute(std::string("DELETE FROM ") + table);
      native_.Exec(std::string("DELETE FROM ") + table);
    }
    // One statement per table: n runs 1 to 10 times the customers.
    const std::string n = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                          std::to_string(customers * 10) + ") ";
    s_.Execute(n + "INSERT INTO cu SELECT x, 'city ' || (x % 7) FROM n WHERE x <= " + std::to_string(customers));
    s_.Execute(n + "INSERT INTO od SELECT x, (x * 13) % " + std::to_string(customers) + " + 1 FROM n");
    s_.Execute(n + "INSERT INTO ln SELECT od.oid, x, (od.oid + x) % 5 FROM od JOIN n ON x <= 10");
    for (const char* table : {"cu", "od", "ln"}) native_.Copy(s_, table);
    std::string plan = Plan(s_, kJoin);
    EXPECT_THAT(plan, testing::ContainsRegex("SCAN cu VIRTUAL TABLE INDEX 0:\n"
                                             "SCAN od VIRTUAL TABLE INDEX 4097:cid\n"
                                             "SCAN ln VIRTUAL TABLE INDEX 1:\n"));
    std::vector<std::string> ours = Rows(s_, kJoin), theirs = native_.Rows(kJoin);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(theirs.size(), 7u);
  }
}

}  // namespace
}  // namespace engine::sql
