// The simple reads the table API runs directly against the same statements through
// SQLite: each case runs both ways (Execute and Query), and columns, rows and errors
// must be the same; the case also says whether the direct road takes it.
#include "engine/sql/direct_select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/session.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/values.h"
#include "engine/table.h"
#include "tests/engine/test_util.h"

namespace engine::sql {
namespace {

using format::FieldType;

using testing::TempDir;

// Renders a value with a mark for its kind, so that equal-looking values of different kinds still
// differ: the integer 2 gives i2, the double 2.0 gives r2, a blank gives NULL and an empty string
// gives a pair of quotes. The branches must be if constexpr, because members such as day or ms
// exist on some of the types only.
std::string Text(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        char buf[64];
        if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
        else if constexpr (std::is_same_v<T, int32_t>) return "i" + std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) {
          // Seventeen significant digits tell apart two different doubles, so a loss in the last
          // bit on one road shows. The longest such text has 24 characters, well inside buf.
          std::snprintf(buf, sizeof buf, "r%.17g", x);
          return buf;
        } else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return "'" + x + "'";
        else if constexpr (std::is_same_v<T, Bytes>) {
          std::string out = "x'";
          for (uint8_t b : x) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
          }
          return out + "'";
        } else if constexpr (std::is_same_v<T, Date>) return "d" + std::to_string(x.day);
        else if constexpr (std::is_same_v<T, Time>) return "t" + std::to_string(x.ms);
        else if constexpr (std::is_same_v<T, Timestamp>) {
          std::snprintf(buf, sizeof buf, "ts%.17g", x.ms);
          return buf;
        } else return "bcd:" + x.text;
      },
      v.variant());
}

// Puts the name, the field's own name, type and size and the origin of each column into one
// string, so that comparing a single line covers the whole description of the result.
std::string ColumnsText(const std::vector<ResultColumn>& columns) {
  std::string out;
  for (const ResultColumn& c : columns)
    out += c.name + ":" + c.field.name + ":" + std::to_string(static_cast<int>(c.field.type)) + ":" +
           std::to_string(c.field.size) + (c.tableField ? ":field" : ":free") + " ";
  return out;
}

std::string RowText(const Record& r) {
  std::string line;
  for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + Text(r[i]);
  return line;
}

// Turns an error into one line with its code and text, so that a statement that fails can be
// compared like one that succeeds. Lines the body had gathered are lost when it throws; exceptions
// of other types pass through and fail the test.
template <class F>
std::vector<std::string> Catching(F&& body) {
  try {
    return body();
  } catch (const EngineError& e) {
    return {"error " + std::to_string(static_cast<int>(e.code())) + ": " + e.what()};
  } catch (const SqlError& e) {
    return {"error " + std::to_string(e.Code()) + ": " + e.what()};
  }
}

// The columns, then the rows, or the error.
std::vector<std::string> ByExecute(Session& s, const std::string& sql, const std::vector<Param>& params) {
  return Catching([&] {
    Result r = s.Execute(sql, params);
    std::vector<std::string> out{ColumnsText(r.columns)};
    for (const Record& row : r.rows) out.push_back(RowText(row));
    return out;
  });
}

// Builds the same lines as ByExecute, but draws the rows one by one from the cursor. A null cursor
// gives the line "no rows", which differs from an empty result, since that still has its line of
// columns.
std::vector<std::string> ByQuery(Session& s, const std::string& sql, const std::vector<Param>& params) {
  return Catching([&] {
    int64_t changed = 0;
    auto rows = s.Query(sql, params, changed);
    if (!rows) return std::vector<std::string>{"no rows"};
    std::vector<std::string> out{ColumnsText(rows->Columns())};
    for (Record row; rows->Next(row);) out.push_back(RowText(row));
    return out;
  });
}

// Whether the direct road takes the statement on this directory's tables.
bool TakenDirectly(const std::string& dir, const std::string& sql, const std::vector<Param>& params) {
  // There are two gates: Parse judges the text alone, and Plan then needs the table's description
  // and the bound values. The same condition can therefore go either way: WHERE id = ? is taken
  // with 2.0 bound and left to SQLite with the text 3.
  auto read = DirectSelect::Parse(sql);
  if (!read) return false;
  try {
    return read->Plan(Database(dir).Describe(read->TableName()), params);
  } catch (const EngineError&) {
    // An EngineError from describing or planning, as for a table that does not exist, counts as
    // not taken and does not fail the test.
    return false;
  }
}

// t: a Long key and a field of every kind; s2: a Short and Long key; k: an Alpha key;
// u: no key; a: an autoincrement key.
void MakeTables(const std::string& dir) {
  Session s(dir);
  for (const char* ddl : {
           "CREATE TABLE \"t.DB\" (id INTEGER, name VARCHAR(20), amount MONEY, num FLOAT, day DATE, at TIME, "
           "ts TIMESTAMP, flag BOOLEAN, small SMALLINT, price DECIMAL(10,2), raw BYTES(4), note BLOB(10,1), "
           "PRIMARY KEY (id))",
           "CREATE TABLE s2 (a SMALLINT, b INTEGER, v VARCHAR(5), PRIMARY KEY (a, b))",
           "CREATE TABLE k (code VARCHAR(5), n INTEGER, PRIMARY KEY (code))",
           "CREATE TABLE u (x INTEGER, y VARCHAR(5))",
           "CREATE TABLE a (id AUTOINC, v VARCHAR(3), PRIMARY KEY (id))",
       })
    s.Execute(ddl);
  s.Execute("INSERT INTO t VALUES (1, 'Ann', 10.5, 1.25, '1998-01-23', '10:30:00', '1998-01-23 10:30:00.250', "
            "TRUE, -7, '12.50', x'01020304', 'a memo')");
  // The keys arrive out of order, with the largest and smallest used here among them, so a read by
  // range or ORDER BY id cannot pass just by keeping insertion order.
  s.Execute("INSERT INTO t (id, name) VALUES (2, 'Bob'), (3, ''), (5, 'Eve'), (-1, 'Neg'), (2147483647, 'Max'), "
            "(-2147483647, 'Min')");
  s.Execute("INSERT INTO t (id, name, flag, small) VALUES (4, 'Dan', FALSE, 32767), (6, 'Fay', TRUE, -32767)");
  // Five values of a times three of b give 15 rows, so a bound on a alone must return groups of
  // three: a > -3.5 AND a <= 2.0 covers -3, 0 and 2, which is nine rows.
  for (int a : {-32767, -3, 0, 2, 32767})
    for (int b : {-5, 0, 5})
      s.Execute("INSERT INTO s2 VALUES (?, ?, 'v')", {{"", Value(int32_t{a})}, {"", Value(int32_t{b})}});
  s.Execute("INSERT INTO k VALUES ('b', 2), ('A', 1), ('c', 3), ('B', 4)");
  // u has no key, so its rows come back as inserted: 3, 1, 2. A test below relies on this order.
  s.Execute("INSERT INTO u VALUES (3, 'c'), (1, 'a'), (2, NULL)");
  s.Execute("INSERT INTO a (v) VALUES ('x'), ('y'), ('z')");
  // Dates outside years 1 to 9999, which SQLite hands back as texts, and the first and
  // last days inside them.
  Database db(dir);
  auto t = db.OpenTable("t");
  for (int32_t day : {0, -5, 1, 3'652'059, 3'652'060}) {
    Record r(12);
    // The id is derived from the day and misses the ids 1 to 6 used above: 0 and -5 give 7 and 12,
    // 1 gives 101, 3652059 gives 100 + 59 = 159 and 3652060 gives 160. Index 0 is id and index 4
    // is day; the record is sized for the 12 fields of t.
    r[0] = Value(int32_t{day <= 0 ? 7 - day : 100 + day % 1000}), r[4] = Value(Date{day});
    t->Insert(r);
  }
  t->Flush();
}

// One statement with its bindings. A param with an empty name stands for a ?, the others bind by
// name without the :, @ or $ of the statement. The flag is checked apart from the result, so a
// statement that changes road fails even if its rows stay right.
struct Case {
  const char* sql;
  std::vector<Param> params;
  bool direct;  // the direct road takes it
};

TEST(DirectSelect, GivesWhatSqliteGives) {
  TempDir dir;
  MakeTables(dir.path());
  auto i = [](int v) { return Value(int32_t{v}); };
  // A range that holds nothing, such as BETWEEN 5 AND 2 or id > 2147483647, is still taken
  // directly and must give no rows. Fractional bounds must keep their meaning on whole keys: id >
  // 1.5 AND id < 4.5 covers 2, 3 and 4, and id = 2.5 matches nothing. Named bindings may come in
  // another order than in the statement.
  const std::vector<Case> cases = {
      // Whole tables and projections.
      {"SELECT * FROM t", {}, true},
      {"select * from T;", {}, true},
      {"SELECT * FROM \"t.DB\"  ; -- done", {}, true},
      {"SELECT * FROM \"T.db\"", {}, true},
      {"/* first */ SELECT name, id FROM t", {}, true},
      {"\t-- first\n  SELECT*FROM t", {}, true},
      {"SELECT NAME, Id, \"day\" FROM t", {}, true},
      {"SELECT id, id, name FROM t", {}, true},
      {"SELECT num, amount, day, at, ts, price, raw, note, flag, small FROM t", {}, true},
      {"SELECT * FROM u", {}, true},
      {"SELECT y FROM u", {}, true},
      {"SELECT * FROM k", {}, true},
      // An Alpha key is in code-page byte order, SQLite's texts in UTF-8: SQLite sorts.
      {"SELECT * FROM k ORDER BY code", {}, false},
      // Every bound form on the leading key field.
      {"SELECT * FROM t WHERE id = 3", {}, true},
      {"SELECT name FROM t WHERE id = -1", {}, true},
      {"SELECT name FROM t WHERE id = - 1", {}, true},
      {"SELECT id FROM t WHERE id < 3", {}, true},
      {"SELECT id FROM t WHERE id <= 3", {}, true},
      {"SELECT id FROM t WHERE id > 3", {}, true},
      {"SELECT id FROM t WHERE id >= 3", {}, true},
      {"SELECT id FROM t WHERE id BETWEEN 2 AND 5", {}, true},
      {"SELECT id FROM t WHERE ID between 2 and 5 and id > 2 AND id <= 4", {}, true},
      {"SELECT id FROM t WHERE id >= -2147483647 AND id <= 2147483647", {}, true},
      {"SELECT * FROM s2 WHERE a = 2", {}, true},
      {"SELECT * FROM s2 WHERE a >= -32767 AND a < 32767", {}, true},
      {"SELECT * FROM s2 WHERE a BETWEEN -3 AND 2 ORDER BY a, b", {}, true},
      {"SELECT * FROM s2 WHERE a > ? AND a <= ?", {{"", Value(-3.5)}, {"", Value(2.0)}}, true},
      {"SELECT * FROM a WHERE id BETWEEN 2 AND 3", {}, true},
      {"SELECT v, id FROM a WHERE id >= ? ORDER BY id", {{"", i(2)}}, true},
      // Empty ranges.
      {"SELECT id FROM t WHERE id BETWEEN 5 AND 2", {}, true},
      {"SELECT id FROM t WHERE id = 99", {}, true},
      {"SELECT id FROM t WHERE id > 2147483647", {}, true},
      {"SELECT id FROM t WHERE id < -999999999999999999", {}, true},
      {"SELECT * FROM s2 WHERE a > 40000", {}, true},
      {"SELECT * FROM s2 WHERE a = 3 AND a = 2", {}, true},
      // Placeholders.
      {"SELECT id FROM t WHERE id BETWEEN ? AND ?", {{"", i(2)}, {"", i(5)}}, true},
      {"SELECT id FROM t WHERE id BETWEEN ? AND ?", {{"", Value(1.5)}, {"", Value(4.5)}}, true},
      {"SELECT id FROM t WHERE id > ? AND id < ?", {{"", Value(1.5)}, {"", Value(4.5)}}, true},
      {"SELECT id FROM t WHERE id = ?", {{"", Value(2.0)}}, true},
      {"SELECT id FROM t WHERE id = ?", {{"", Value(2.5)}}, true},
      {"SELECT id FROM t WHERE id >= ?", {{"", Value(std::nan(""))}}, true},
      {"SELECT id FROM t WHERE id <= ?", {{"", Value(1e300)}}, true},
      {"SELECT id FROM t WHERE id = ?", {{"", Value(true)}}, true},
      {"SELECT id FROM t WHERE id > ?", {{"", Value::Blank()}}, true},
      {"SELECT id FROM t WHERE id > ?", {}, true},
      {"SELECT id FROM t WHERE id >= :lo AND id <= :hi", {{"hi", i(4)}, {"lo", i(2)}}, true},
      {"SELECT id FROM t WHERE id >= @lo AND id <= $hi", {{"lo", i(2)}, {"hi", i(4)}}, true},
      {"SELECT id FROM t WHERE id >= :v AND id <= :v", {{"v", i(3)}}, true},
      {"SELECT id FROM t WHERE id >= :v AND id < ?", {{"", i(4)}, {"v", i(1)}}, true},
      {"SELECT id FROM t WHERE id = :v", {{"v", i(1)}, {"v", i(2)}}, true},
      // ORDER BY the key.
      {"SELECT id, name FROM t ORDER BY id", {}, true},
      {"SELECT id, name FROM t WHERE id > 1 ORDER BY ID ASC", {}, true},
      {"SELECT * FROM s2 ORDER BY a", {}, true},
      {"SELECT * FROM s2 ORDER BY a ASC, b ASC", {}, true},
      // Unknown tables and columns: SQLite's errors.
      {"SELECT nope FROM t", {}, false},
      {"SELECT * FROM nope", {}, false},
      {"SELECT * FROM t WHERE nope = 1", {}, false},
      {"SELECT id FROM t ORDER BY nope", {}, false},
      {"SELECT * FROM \"t.DB.DB\"", {}, false},
      // Bindings SQLite refuses.
      {"SELECT id FROM t WHERE id = ?", {{"", i(1)}, {"", i(2)}}, false},
      {"SELECT id FROM t WHERE id = :v", {{"w", i(1)}}, false},
      {"SELECT id FROM t", {{"", i(1)}}, false},
      // Everything else goes to SQLite.
      {"SELECT DISTINCT name FROM t", {}, false},
      {"SELECT * FROM t LIMIT 2", {}, false},
      {"SELECT id + 1 FROM t", {}, false},
      {"SELECT name AS n FROM t", {}, false},
      {"SELECT * FROM t x", {}, false},
      {"SELECT t.name FROM t", {}, false},
      {"SELECT *, id FROM t", {}, false},
      {"SELECT count(*) FROM t", {}, false},
      {"SELECT * FROM t, u", {}, false},
      {"SELECT * FROM t JOIN u ON t.id = u.x", {}, false},
      {"SELECT * FROM t WHERE id = '3'", {}, false},
      {"SELECT * FROM t WHERE id = ?", {{"", Value("3")}}, false},
      {"SELECT * FROM t WHERE id = ?", {{"", Value(Bytes{1})}}, false},
      {"SELECT * FROM t WHERE id = 3.0", {}, false},
      {"SELECT * FROM t WHERE id = 1e1", {}, false},
      {"SELECT * FROM t WHERE id = 0x10", {}, false},
      {"SELECT * FROM t WHERE id = 9999999999999999999", {}, false},
      {"SELECT * FROM t WHERE 3 = id", {}, false},
      {"SELECT * FROM t WHERE id = 3 OR id = 4", {}, false},
      {"SELECT * FROM t WHERE (id = 3)", {}, false},
      {"SELECT * FROM t WHERE id IN (1, 2)", {}, false},
      {"SELECT * FROM t WHERE id <> 3", {}, false},
      {"SELECT * FROM t WHERE id == 3", {}, false},
      {"SELECT * FROM t WHERE id NOT BETWEEN 2 AND 4", {}, false},
      {"SELECT * FROM t WHERE id = ?1", {{"", i(1)}}, false},
      {"SELECT * FROM t WHERE name = 'Ann'", {}, false},
      {"SELECT * FROM t WHERE small = 1", {}, false},
      {"SELECT * FROM s2 WHERE b = 5", {}, false},
      {"SELECT * FROM k WHERE code = 'b'", {}, false},
      {"SELECT * FROM k WHERE code > ?", {{"", i(1)}}, false},
      {"SELECT * FROM u WHERE x = 1", {}, false},
      {"SELECT * FROM u ORDER BY x", {}, false},
      {"SELECT * FROM t ORDER BY id DESC", {}, false},
      {"SELECT * FROM t ORDER BY name", {}, false},
      {"SELECT * FROM s2 ORDER BY b", {}, false},
      {"SELECT * FROM s2 ORDER BY b, a", {}, false},
      {"SELECT * FROM t ORDER BY 1", {}, false},
      {"SELECT * FROM t ORDER BY id COLLATE nocase", {}, false},
      {"SELECT * FROM t; SELECT 1", {}, false},
      {"SELECT * FROM t /* open", {}, false},
      {"SELECT * FROM sqlite_master", {}, false},
      {"SELECT * FROM temp.t", {}, false},
      {"SELECT [name] FROM t", {}, false},
      {"SELECT `name` FROM t", {}, false},
      {"SELECT * FROM t WHERE id = 1 AND", {}, false},
      {"SELECT * FROM", {}, false},
      {"SELECT", {}, false},
      {"SELECTid FROM t", {}, false},
  };
  Session direct(dir.path());
  Session viaSqlite(dir.path());
  // Without this, both sessions could take the direct road and the comparison would prove nothing.
  viaSqlite.UseDirectReads(false);
  // The cases only read, so they can share one set of tables and their order does not matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(TakenDirectly(dir.path(), c.sql, c.params), c.direct);
    const auto expected = ByExecute(viaSqlite, c.sql, c.params);
    EXPECT_EQ(ByExecute(direct, c.sql, c.params), expected);
    EXPECT_EQ(ByQuery(direct, c.sql, c.params), ByQuery(viaSqlite, c.sql, c.params));
  }
  // Days outside years 1 to 9999 cross SQLite as texts that read back as the same days,
  // so both roads give the days the table holds.
  auto odd = ByExecute(direct, "SELECT id, day FROM t WHERE id BETWEEN 7 AND 200", {});
  // One line of columns plus five rows, with ids 7, 12, 101, 159 and 160. The assertion stops the
  // test before the indexes below could run past the end.
  ASSERT_EQ(odd.size(), 6u);
  EXPECT_EQ(odd[1], "i7|d0");
  EXPECT_EQ(odd[2], "i12|d-5");
  EXPECT_EQ(odd[3], "i101|d1");
  EXPECT_EQ(odd[4], "i159|d3652059");
  EXPECT_EQ(odd[5], "i160|d3652060");
}

// A direct read sees what another object committed since the session's last read of
// the table (which it keeps open between statements).
TEST(DirectSelect, SeesAnotherObjectsCommittedInsert) {
  TempDir dir;
  MakeTables(dir.path());
  Session s(dir.path());
  const std::string sql = "SELECT id, name FROM t WHERE id BETWEEN ? AND ?";
  const std::vector<Param> params = {{"", Value(int32_t{20})}, {"", Value(int32_t{30})}};
  // If the statement went to SQLite, the rest of the test would say nothing about the table the
  // direct road keeps open.
  ASSERT_TRUE(TakenDirectly(dir.path(), sql, params));
  // This first read is needed: it finds no id from 20 to 30 and leaves the session with a view of
  // the table that the insert below makes stale.
  EXPECT_EQ(s.Execute(sql, params).rows.size(), 0u);
  {
    // The insert is flushed and the batch committed inside this block. Leaving it destroys the
    // table, the batch and the database, in that order, before the session reads again.
    Database other(dir.path());
    WriteBatch batch(other.journal());
    auto t = other.OpenTable("t");
    Record r(12);
    r[0] = Value(int32_t{25}), r[1] = Value(std::string("New"));
    t->Insert(r);
    t->Flush();
    batch.Commit();
  }
  Result r = s.Execute(sql, params);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Record{Value(int32_t{25}), Value(std::string("New"))}));
  // Read on demand too, and a full read.
  int64_t changed = 0;
  auto rows = s.Query(sql, params, changed);
  ASSERT_TRUE(rows);
  Record row;
  ASSERT_TRUE(rows->Next(row));
  EXPECT_EQ(row[1], Value(std::string("New")));
  EXPECT_FALSE(rows->Next(row));
  // MakeTables puts 14 rows in t, 1 + 6 + 2 by SQL and 5 through the table API; the new one makes
  // 15.
  EXPECT_EQ(s.Execute("SELECT * FROM t").rows.size(), 15u);
}

// Rows read on demand keep their table open until the last one is read; a change made
// meanwhile by the same session waits for nothing and the read goes on.
TEST(DirectSelect, RowsOnDemandReadToTheEnd) {
  TempDir dir;
  MakeTables(dir.path());
  Session s(dir.path());
  int64_t changed = 0;
  auto rows = s.Query("SELECT x, y FROM u", {}, changed);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Columns().size(), 2u);
  EXPECT_EQ(rows->Columns()[0].field.type, FieldType::kLong);
  std::vector<std::string> seen;
  for (Record row; rows->Next(row);) seen.push_back(RowText(row));
  EXPECT_EQ(seen, (std::vector<std::string>{"i3|'c'", "i1|'a'", "i2|NULL"}));
  // Next must go on giving false past the end, not start over or throw.
  Record row;
  EXPECT_FALSE(rows->Next(row));
  // Destroyed half-read: the table closes with it.
  rows = s.Query("SELECT * FROM t ORDER BY id", {}, changed);
  ASSERT_TRUE(rows->Next(row));
  // The cursor has given one row and still has more. It must be dropped before the DELETE, so that
  // this checks a table let go in mid-read and not a change under an open cursor, which the next
  // test covers.
  rows.reset();
  EXPECT_EQ(s.Execute("DELETE FROM t WHERE id = 1").rowsChanged, 1);
  EXPECT_EQ(s.Execute("SELECT id FROM t WHERE id = 1").rows.size(), 0u);
}

// Rows read on demand while the same session changes their table in between: both
// roads read on past the change and see it.
TEST(DirectSelect, RowsOnDemandMeetAChangeAsThroughSqlite) {
  std::vector<std::vector<std::string>> seen;
  // Each road gets its own directory, because the UPDATE changes the table and a shared one would
  // show the second road the first one's result.
  for (bool directReads : {true, false}) {
    TempDir dir;
    MakeTables(dir.path());
    Session s(dir.path());
    s.UseDirectReads(directReads);
    std::vector<std::string> out;
    int64_t changed = 0;
    auto rows = s.Query("SELECT id, name FROM t WHERE id BETWEEN 1 AND 6", {}, changed);
    ASSERT_TRUE(rows);
    Record row;
    // The count is tested before Next is called, so no third row is drawn and lost: the read
    // resumes at id 3 after the change.
    for (int i = 0; i < 2 && rows->Next(row); ++i) out.push_back(RowText(row));
    auto change = Catching([&] {
      return std::vector<std::string>{
          "changed " + std::to_string(s.Execute("UPDATE t SET name = 'Zed' WHERE id BETWEEN 4 AND 6").rowsChanged)};
    });
    out.insert(out.end(), change.begin(), change.end());
    // Caught apart from the update, so the lines tell whether the change or the reading after it
    // failed. Rows read in this part before an error are not kept, as lines is local to the body.
    auto rest = Catching([&] {
      std::vector<std::string> lines;
      while (rows->Next(row)) lines.push_back(RowText(row));
      return lines;
    });
    out.insert(out.end(), rest.begin(), rest.end());
    seen.push_back(out);
  }
  // A failed ASSERT in the loop leaves the whole test, so both lists exist here.
  EXPECT_EQ(seen[0], seen[1]);
  // Id 3 was inserted with an empty name and reads back as NULL. The update touches 4, 5 and 6,
  // hence "changed 3", and these rows, read after it, must show the new name.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"i1|'Ann'", "i2|'Bob'", "changed 3", "i3|NULL", "i4|'Zed'",
                                               "i5|'Zed'", "i6|'Zed'"}));
}

}  // namespace
}  // namespace engine::sql
