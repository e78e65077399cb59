// Local SQL over a directory of Paradox tables: each case is a statement and either
// the rows it gives (values as text, "|" between columns), the rows it changes, or
// the exact engine error. Cases run in order on one directory, so later cases see
// what earlier ones did.
#include "engine/sql/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/errors.h"
#include "engine/journal.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/values.h"
#include "engine/table.h"
#include "engine/value_text.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/shared_dir.h"
#include "tests/common/dir_files.h"

namespace engine::sql {
namespace {

class TempDir : public twtest::ScratchDir {
 public:
  TempDir() : ScratchDir("tw-sql-") {}
};

// Turns a value into text that also shows its type: strings get quotes and bytes get x'..', so the
// text '2' and the number 2 cannot be mistaken for each other in an expected row. A double with no
// fraction prints like an integer, as the salary 10 in case 3.4 does. The last branch takes
// whatever type is left and reads its text member.
std::string Text(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
        else if constexpr (std::is_same_v<T, int32_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) {
          char buf[32];
          // %g keeps six significant digits and drops trailing zeros: 1000.5 stays 1000.5 and 10.0
          // becomes 10. Expected values with more digits than that would come out rounded.
          std::snprintf(buf, sizeof buf, "%g", x);
          return buf;
        } else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return "'" + x + "'";
        else if constexpr (std::is_same_v<T, Bytes>) {
          std::string out = "x'";
          for (uint8_t b : x) {
            // Two hex digits and the terminating zero need three bytes, and a uint8_t never gives
            // more than two digits.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
          }
          return out + "'";
        } else if constexpr (std::is_same_v<T, Date>) return DateText(x);
        else if constexpr (std::is_same_v<T, Time>) return TimeText(x);
        else if constexpr (std::is_same_v<T, Timestamp>) return TimestampText(x);
        else return "bcd:" + x.text;
      },
      v.variant());
}

// Runs one statement: the rows as text lines, "changed N" for a change, or
// "error CODE: message" (code in hex).
std::vector<std::string> Exec(Session& s, const std::string& sql, const std::vector<Param>& params = {}) {
  // Both error types become a result line, so a case can expect a failure just as it expects rows.
  // An exception of another type is not caught here and fails the test.
  try {
    Result r = s.Execute(sql, params);
    // A query that finds nothing returns an empty list, while a change that touches nothing
    // returns "changed 0", so the two stay distinct.
    if (!r.hasRows) return {"changed " + std::to_string(r.rowsChanged)};
    std::vector<std::string> lines;
    for (const Record& row : r.rows) {
      std::string line;
      // The separator goes before every field but the first, so a one-field row has no bar in it.
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + Text(row[i]);
      lines.push_back(line);
    }
    return lines;
  } catch (const EngineError& e) {
    char code[16];
    // The code is padded to four hex digits, the form the expected texts use, such as 2EAA or
    // 3304.
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(e.code()));
    return {std::string("error ") + code + ": " + e.what()};
  } catch (const SqlError& e) {
    char code[16];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(e.Code()));
    return {std::string("error ") + code + ": " + e.what()};
  }
}

// The expected lines are compared whole and in order. For a query, an empty list means that no row
// may come back; for a change the one line is "changed N".
struct Case {
  const char* id;
  const char* sql;
  std::vector<std::string> expected;
};

// Runs the cases one after another on the same session. A mismatch is recorded without stopping
// the run, so one wrong case can make later ones fail too: look at the first failure before the
// rest.
void RunCases(Session& s, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The id and the statement are added to the failure message; without them a mismatch would
    // point only at the shared line below.
    SCOPED_TRACE(std::string(c.id) + ": " + c.sql);
    EXPECT_EQ(Exec(s, c.sql), c.expected);
  }
}

// One table is taken from creation to removal. The numbers group the cases: 1 creates and reads, 2
// holds refused writes, 3 changes rows, 4 covers refused or odd statements, and 5 drops the table.
// Inserting a case in the middle can alter the counts expected further down.
TEST(Session, StatementsInOrder) {
  TempDir dir;
  Session s(dir.path());
  // Rows go in as ids 1, 3, 2 and come out as 1, 2, 3, in key order. Case 2.1 inserts 10 and 11
  // before id 1 collides, yet 2.2 still counts 3. In 2.6 adding 1 to every id would end with
  // distinct keys 2, 3 and 4, but Ann's new key 2 meets Bob's row, so the statement is refused and
  // 2.7 finds the old rows. One closing semicolon or a trailing comment is accepted; a second
  // semicolon is not.
  RunCases(s, {
      {"1.1", "CREATE TABLE \"emp.DB\" (id INTEGER, name VARCHAR(20), salary MONEY, hired DATE, "
              "active BOOLEAN, PRIMARY KEY (id))", {"changed 0"}},
      {"1.2", "CREATE TABLE emp (id INTEGER)", {"error 3304: Table already exists.\nTable: emp"}},
      {"1.3", "INSERT INTO emp VALUES (1, 'Ann', 1000.5, '1998-01-23', TRUE)", {"changed 1"}},
      {"1.4", "INSERT INTO emp (id, name, hired, active) VALUES (3, 'Cy', '1/23/1998', 'false')", {"changed 1"}},
      {"1.5", "insert into EMP (id, name) values (2, 'Bob');", {"changed 1"}},
      {"1.6", "SELECT id, name, salary, hired, active FROM emp",
       {"1|'Ann'|1000.5|1998-01-23|true", "2|'Bob'|NULL|NULL|NULL", "3|'Cy'|NULL|1998-01-23|false"}},
      {"1.7", "SELECT name FROM \"emp.DB\" WHERE id = 2", {"'Bob'"}},
      {"1.8", "SELECT name FROM \"EMP.db\" WHERE id BETWEEN 2 AND 3 ORDER BY id DESC", {"'Cy'", "'Bob'"}},
      {"1.9", "SELECT COUNT(*), SUM(salary), MAX(name) FROM emp", {"3|1000.5|'Cy'"}},
      {"1.10", "SELECT e.name, d.n FROM emp e JOIN (SELECT 1 AS k, 'one' AS n) d ON e.id = d.k", {"'Ann'|'one'"}},
      // Writes that break a rule change nothing, even when earlier rows went in.
      {"2.1", "INSERT INTO emp (id, name) VALUES (10, 'x'), (11, 'y'), (1, 'dup')",
       {"error 2601: Key violation.\nTable: emp"}},
      {"2.2", "SELECT COUNT(*) FROM emp", {"3"}},
      {"2.3", "INSERT INTO emp (id, name) VALUES (4, 'a name far too long for its field')",
       {"error 2702: Invalid parameter.\nTable: emp\nField: name\n"
        "Value 'a name far too long for its field' does not fit field name."}},
      {"2.4", "INSERT INTO emp (id, hired) VALUES (4, '1998-02-30')",
       {"error 2702: Invalid parameter.\nTable: emp\nField: hired\nValue '1998-02-30' does not fit field hired."}},
      {"2.5", "INSERT INTO emp (id, active) VALUES (4, 2)",
       {"error 2702: Invalid parameter.\nTable: emp\nField: active\nValue '2' does not fit field active."}},
      {"2.6", "UPDATE emp SET id = id + 1", {"error 2601: Key violation.\nTable: emp"}},
      {"2.7", "SELECT id, name FROM emp", {"1|'Ann'", "2|'Bob'", "3|'Cy'"}},
      {"3.1", "UPDATE emp SET salary = 10 WHERE id >= 2", {"changed 2"}},
      {"3.2", "UPDATE emp SET name = name || '!' WHERE name LIKE 'a%'", {"changed 1"}},
      {"3.3", "DELETE FROM emp WHERE id = 3", {"changed 1"}},
      {"3.4", "SELECT id, name, salary FROM emp", {"1|'Ann!'|1000.5", "2|'Bob'|10"}},
      // One statement per call.
      {"4.1", "SELECT 1; SELECT 2",
       {"error 3303: General SQL error.\nOnly one statement may be run at a time.\nToken: SELECT 2"}},
      {"4.2", "DELETE FROM emp;; ", {"error 3303: General SQL error.\nOnly one statement may be run at a time.\nToken: ;"}},
      {"4.3", "SELECT 1; -- done", {"1"}},
      {"4.4", "SELECT * FROM nosuch", {"error 2EAA: No such table or correlation name.\nTable: nosuch"}},
      {"4.5", "SELECT nofield FROM emp", {"error 2E48: Field not found in table.\nField: nofield"}},
      {"4.6", "SELEC 1", {"error 2EAD: General parsing error.\nnear \"SELEC\": syntax error"}},
      {"4.7", "ATTACH DATABASE '/tmp/x.db' AS x",
       {"error 3001: Capability not supported.\nStatement not allowed in local SQL."}},
      {"4.8", "PRAGMA table_info(emp)", {"error 3001: Capability not supported.\nStatement not allowed in local SQL."}},
      {"4.9", "BEGIN", {"error 3001: Capability not supported.\nStatement not allowed in local SQL."}},
      {"4.10", "   ", {"error 2EAD: General parsing error.\nThe statement is empty."}},
      {"5.1", "DROP TABLE emp", {"changed 0"}},
      {"5.2", "SELECT * FROM emp", {"error 2EAA: No such table or correlation name.\nTable: emp"}},
      {"5.3", "DROP TABLE emp", {"error 2728: Table does not exist.\nTable: emp"}},
  });
}

// A table name longer than its files can hold is refused before anything is written;
// the directory then goes on as before.
TEST(Session, TableNameItsFilesCannotHoldIsRefused) {
  TempDir dir;
  Session s(dir.path());
  const std::string name(253, 'N');
  const std::vector<std::string> refused = {
      "error 2737: Invalid table name.\nTable: " + name +
      "\nA table name holds at most 247 bytes: the names of its files, with the extension and the restructure's "
      "prefix, must fit the file system's 255."};
  EXPECT_EQ(Exec(s, "CREATE TABLE \"" + name + ".DB\" (a INTEGER)"), refused);
  EXPECT_EQ(Exec(s, "CREATE TABLE \"" + name + "\" (a INTEGER)"), refused);
  RunCases(s, {
      {"1", "CREATE TABLE t (a INTEGER)", {"changed 0"}},
      {"2", "INSERT INTO t VALUES (1)", {"changed 1"}},
      {"3", "SELECT a FROM t", {"1"}},
  });
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().size(), name.size() + 3);
}

// Writes one value of each declared type as SQL text or number and reads it back in the form Text
// gives it, then tries values just past what a field can hold.
TEST(Session, EveryFieldTypeRoundTrips) {
  TempDir dir;
  Session s(dir.path());
  // DECIMAL(20,2) pads to two decimals, so '12.5' reads as 12.50 and 7 as 7.00, while '1.234' is
  // refused and not rounded. '10:30:00 PM' becomes 22:30:00, and '15:03:22 AM' keeps its hour.
  // 32768 is one more than a SMALLINT holds, and four bytes are one too many for BYTES(3). Cases 9
  // and 10 compare dates, times and decimals with plain text in a condition.
  RunCases(s, {
      {"1", "CREATE TABLE t (k SMALLINT, a CHARACTER(5), f FLOAT(10,2), n NUMERIC, d DECIMAL(20,2), "
            "tm TIME, ts TIMESTAMP, y BYTES(3), PRIMARY KEY (k))", {"changed 0"}},
      {"2", "INSERT INTO t VALUES (1, 'abc', 1.25, -2, '12.5', '10:30:00 PM', '2024-02-29 23:59:59.250', "
            "x'010203')", {"changed 1"}},
      {"3", "INSERT INTO t (k, tm, ts, d) VALUES (2, '15:03:22 AM', '1/23/1998 10:30:00 AM', 7)", {"changed 1"}},
      {"4", "SELECT * FROM t",
       {"1|'abc'|1.25|-2|bcd:12.50|22:30:00|2024-02-29 23:59:59.250|x'010203'",
        "2|NULL|NULL|NULL|bcd:7.00|15:03:22|1998-01-23 10:30:00|NULL"}},
      {"5", "INSERT INTO t (k, d) VALUES (3, '1.234')",
       {"error 2702: Invalid parameter.\nTable: t\nField: d\nValue '1.234' does not fit field d."}},
      {"6", "INSERT INTO t (k, y) VALUES (3, x'01020304')",
       {"error 2702: Invalid parameter.\nTable: t\nField: y\nValue (blob of 4 bytes) does not fit field y."}},
      {"7", "INSERT INTO t (k) VALUES (32768)",
       {"error 2702: Invalid parameter.\nTable: t\nField: k\nValue '32768' does not fit field k."}},
      {"8", "INSERT INTO t (k, tm) VALUES (3, '24:00:00')",
       {"error 2702: Invalid parameter.\nTable: t\nField: tm\nValue '24:00:00' does not fit field tm."}},
      {"9", "SELECT k FROM t WHERE ts > '2000-01-01'", {"1"}},
      {"10", "SELECT k FROM t WHERE d = '7.00' OR tm = '22:30:00'", {"1", "2"}},
  });
}

// Days outside years 1 to 9999 (other software's tables hold them) read as the text
// SQLite is handed, and a change of the row's other fields writes them back unchanged.
TEST(Session, DatesOutsideTheFourDigitYearsWriteBackUnchanged) {
  TempDir dir;
  Session s(dir.path());
  s.Execute("CREATE TABLE t (id INTEGER, d DATE, n VARCHAR(5), PRIMARY KEY (id))");
  const std::vector<int32_t> days = {0, -400, -1, 3'652'060, 3'652'059 + 366};
  {
    Database db(dir.path());
    auto t = db.OpenTable("t");
    for (size_t i = 0; i < days.size(); ++i) t->Insert({int32_t(i), Date{days[i]}, std::string("a")});
  }
  const std::vector<std::string> before = Exec(s, "SELECT d FROM t");
  ASSERT_EQ(before.size(), days.size());
  EXPECT_EQ(before[0], "0000-12-31");  // a date again, not a text
  EXPECT_EQ(Exec(s, "UPDATE t SET n = 'b'"), std::vector<std::string>{"changed " + std::to_string(days.size())});
  Database db(dir.path());
  auto t = db.OpenTable("t");
  for (size_t i = 0; i < days.size(); ++i) {
    auto r = t->Find({int32_t(i)});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1].AsDate().day, days[i]) << before[i];
    EXPECT_EQ((*r)[2].AsString(), "b");
  }
  // Texts near that form but not it stay refused.
  for (const char* bad : {"0000-13-01", "00000-12-31", "-001-01-01", "10000-01-01", "12345678-01-01", "0000-02-30"})
    EXPECT_EQ(Exec(s, "UPDATE t SET d = ? WHERE id = 0", {{"", Value(std::string(bad))}}).front().rfind("error ", 0), 0u)
        << bad;
}

// Days before year 1 and after 9999 print as ISO 8601 writes their years, the same
// through direct reads, through SQLite and in the tools' value texts; a timestamp so
// read writes back unchanged.
TEST(Session, DatesAndTimestampsOutsideTheFourDigitYearsPrintOneWay) {
  TempDir dir;
  Session s(dir.path());
  s.Execute("CREATE TABLE t (id INTEGER, d DATE, ts TIMESTAMP, n VARCHAR(5), PRIMARY KEY (id))");
  constexpr double kDay = 86'400'000.0;
  struct Case {
    int32_t day;
    double ms;
    const char* text;  // "date|timestamp"
  };
  const Case cases[] = {
      {0, 0 * kDay + 1000, "0000-12-31|0000-12-31 00:00:01"},
      {-366, -1, "-0001-12-31|0000-12-30 23:59:59.999"},
      {-366 - 365, -366 * kDay - 1, "-0002-12-31|-0001-12-30 23:59:59.999"},
      {3'652'060, 3'652'060 * kDay + 61'000, "+10000-01-01|+10000-01-01 00:01:01"},
      {1, 1 * kDay, "0001-01-01|0001-01-01 00:00:00"},
  };
  {
    Database db(dir.path());
    auto t = db.OpenTable("t");
    for (size_t i = 0; i < std::size(cases); ++i)
      t->Insert({int32_t(i), Date{cases[i].day}, Timestamp{cases[i].ms}, std::string("a")});
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    expected.push_back(c.text);
    const std::string date = ValueToText(Value(Date{c.day}), FieldType::kDate);
    const std::string stamp = ValueToText(Value(Timestamp{c.ms}), FieldType::kTimestamp);
    EXPECT_EQ(date + "|" + stamp, c.text);
  }
  EXPECT_EQ(Exec(s, "SELECT d, ts FROM t"), expected);
  s.UseDirectReads(false);
  EXPECT_EQ(Exec(s, "SELECT d, ts FROM t"), expected);
  EXPECT_EQ(Exec(s, "SELECT d, ts FROM t WHERE n = 'a' ORDER BY id"), expected);
  s.UseDirectReads(true);
  EXPECT_EQ(Exec(s, "UPDATE t SET n = 'b', ts = ts"), std::vector<std::string>{"changed " + std::to_string(std::size(cases))});
  Database db(dir.path());
  auto t = db.OpenTable("t");
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = t->Find({int32_t(i)});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1].AsDate().day, cases[i].day) << cases[i].text;
    EXPECT_EQ((*r)[2].AsTimestamp().ms, cases[i].ms) << cases[i].text;
    EXPECT_EQ((*r)[3].AsString(), "b");
  }
}

// An encrypted table is opened with the password source's answer, asked only when a
// statement names that table, and once it is known not again.
TEST(Session, EncryptedTablesTakeThePasswordSourcesAnswer) {
  const std::string fixture = std::string(TW_SHARED_DIR) + "/fixtures/paradox/encrypt/encrypted.db";
  TW_NEED_SHARED(std::filesystem::exists(fixture), fixture << " not found (../shared absent)");
  TempDir dir;
  std::filesystem::copy_file(fixture, dir.path() + "/encrypted.db");
  Session s(dir.path());
  s.Execute("CREATE TABLE plain (id INTEGER)");
  std::vector<std::string> asked;
  std::string answer;
  SetPasswordSource([&](const std::string& table) {
    asked.push_back(table);
    return answer;
  });
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM plain"), std::vector<std::string>{"0"});
  EXPECT_TRUE(asked.empty());
  auto first = Exec(s, "SELECT COUNT(*) FROM encrypted");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("Password is required."), std::string::npos) << first[0];
  EXPECT_EQ(asked, std::vector<std::string>{"encrypted"});
  answer = "123";
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM encrypted"), std::vector<std::string>{"4"});
  EXPECT_EQ(Exec(s, "SELECT b.Text FROM encrypted b WHERE b.Id = 1 OR 1 = 1").size(), 4u);
  EXPECT_EQ(asked.size(), 2u);
  SetPasswordSource(nullptr);
}

// The numbers in each BLOB declaration decide how the value comes back: m and fm read as text, b
// and g as bytes. The text for m is 32 characters against a declared 5, so it cannot sit wholly in
// the record. The second row shows that a blob never set reads as NULL and not as an empty value.
TEST(Session, BlobsRoundTrip) {
  TempDir dir;
  Session s(dir.path());
  RunCases(s, {
      {"1", "CREATE TABLE b (k INTEGER, m BLOB(5,1), b BLOB(2), fm BLOB(3), g BLOB(0,5), PRIMARY KEY (k))",
       {"changed 0"}},
      {"2", "INSERT INTO b VALUES (1, 'memo text beyond the inline part', x'FF00', 'fmt', x'89')", {"changed 1"}},
      {"3", "INSERT INTO b (k) VALUES (2)", {"changed 1"}},
      {"4", "SELECT * FROM b",
       {"1|'memo text beyond the inline part'|x'FF00'|'fmt'|x'89'", "2|NULL|NULL|NULL|NULL"}},
  });
}

// A table whose .MB is gone while a record points into it: the other columns and the
// memos the record holds itself read, the stored memo is the missing-file error, and
// every change that would touch it is refused with no byte changed.
TEST(Session, MissingBlobFileIsAnErrorNeverAnEmptyValue) {
  TempDir dir;
  {
    Session s(dir.path());
    RunCases(s, {
        {"1", "CREATE TABLE notes (k INTEGER, name CHAR(10), m BLOB(10,1), PRIMARY KEY (k))", {"changed 0"}},
        {"2", "INSERT INTO notes VALUES (1, 'one', 'short'), (2, 'two', 'a memo longer than its leader'), "
              "(3, 'three', NULL)",
         {"changed 3"}},
    });
  }
  ASSERT_TRUE(std::filesystem::remove(dir.File("notes.MB")));
  const auto before = twtest::DirFiles(dir.path());
  const std::string missing =
      "error 2704: File does not exist.\nTable: notes\nField: m\nFile: notes.MB\nThe records point into "
      "notes.MB, which is missing: values stored in it cannot be read, and no change that would touch them is "
      "made.";
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct reads" : "through SQLite");
    Session s(dir.path());
    s.UseDirectReads(direct);
    RunCases(s, {
        {"3", "SELECT k, name FROM notes", {"1|'one'", "2|'two'", "3|'three'"}},
        {"4", "SELECT name FROM notes WHERE k >= 2", {"'two'", "'three'"}},
        {"5", "SELECT COUNT(*) FROM notes", {"3"}},
        {"6", "SELECT m FROM notes WHERE k = 1", {"'short'"}},
        {"7", "SELECT k, m FROM notes WHERE k <> 2", {"1|'short'", "3|NULL"}},
        {"8", "SELECT * FROM notes", {missing}},
        {"9", "SELECT m FROM notes", {missing}},
        {"10", "SELECT k FROM notes WHERE m IS NULL", {missing}},
        {"11", "UPDATE notes SET name = 'deux' WHERE k = 2", {missing}},
        {"12", "UPDATE notes SET m = NULL WHERE k = 2", {missing}},
        {"13", "DELETE FROM notes WHERE k = 2", {missing}},
        {"14", "INSERT INTO notes VALUES (4, 'four', 'another memo longer than its leader')", {missing}},
    });
  }
  EXPECT_EQ(twtest::DirFiles(dir.path()), before);
}

// The engine numbers the rows 1 and 2 by itself. An INSERT without a field list supplies a value
// for n too, so case 4 is refused just like the UPDATE that sets n. Using n in a condition is
// allowed, as case 6 does. What number follows a statement that was taken back is not checked
// here.
TEST(Session, AutoincrementIsTheEnginesToSet) {
  TempDir dir;
  Session s(dir.path());
  RunCases(s, {
      {"1", "CREATE TABLE t (n AUTOINC, s VARCHAR(5), PRIMARY KEY (n))", {"changed 0"}},
      {"2", "INSERT INTO t (s) VALUES ('a'), ('b')", {"changed 2"}},
      {"3", "SELECT n, s FROM t", {"1|'a'", "2|'b'"}},
      {"4", "INSERT INTO t VALUES (5, 'c')",
       {"error 2EB8: INSERT and UPDATE operations are not supported on autoincrement field type.\n"
        "Table: t\nField: n"}},
      {"5", "UPDATE t SET n = 9 WHERE s = 'a'",
       {"error 2EB8: INSERT and UPDATE operations are not supported on autoincrement field type.\n"
        "Table: t\nField: n"}},
      {"6", "UPDATE t SET s = 'z' WHERE n = 2", {"changed 1"}},
      // A failed statement takes back the rows it inserted.
      {"7", "INSERT INTO t (s) VALUES ('ok'), ('too long')",
       {"error 2702: Invalid parameter.\nTable: t\nField: s\nValue 'too long' does not fit field s."}},
      {"8", "SELECT n, s FROM t", {"1|'a'", "2|'z'"}},
  });
}

// Two rows are equal in every field, ('a', 1), so field values cannot tell them apart and a change
// has to find its row by where it stands. Deleting several rows in one statement then tests that
// the remaining positions still lead to the right rows.
TEST(Session, UnkeyedTablesChangeByPosition) {
  TempDir dir;
  Session s(dir.path());
  // Case 3 removes three of four rows and leaves only b; after 4 and 5 the table holds b 2, d 40
  // and e 50. In 7c the subquery reads the table being deleted from, but its condition never
  // holds, so it gives NULL and only b and d go. 7d copies e and adds b before its last row fails,
  // and 7e shows that e alone remains.
  RunCases(s, {
      {"1", "CREATE TABLE log (msg VARCHAR(10), n INTEGER)", {"changed 0"}},
      {"2", "INSERT INTO log VALUES ('a', 1), ('b', 2), ('a', 1), ('c', 3)", {"changed 4"}},
      {"3", "DELETE FROM log WHERE n <> 2", {"changed 3"}},
      {"4", "INSERT INTO log VALUES ('d', 4), ('e', 5)", {"changed 2"}},
      {"5", "UPDATE log SET n = n * 10 WHERE n >= 4", {"changed 2"}},
      {"6", "SELECT msg, n FROM log", {"'b'|2", "'d'|40", "'e'|50"}},
      {"7", "UPDATE log SET msg = 'toolongvalue' WHERE n = 50",
       {"error 2702: Invalid parameter.\nTable: log\nField: msg\nValue 'toolongvalue' does not fit field msg."}},
      // The last row fails: the rows changed before it are changed back.
      {"7b", "UPDATE log SET msg = CASE WHEN n = 50 THEN 'toolongvalue' ELSE 'ok' END",
       {"error 2702: Invalid parameter.\nTable: log\nField: msg\nValue 'toolongvalue' does not fit field msg."}},
      {"7c", "DELETE FROM log WHERE n < 50 OR msg = (SELECT 'x' FROM log WHERE CAST(n AS TEXT) = 'x' || n)",
       {"changed 2"}},
      {"7d", "INSERT INTO log SELECT msg, n FROM log UNION ALL SELECT 'b', 2 UNION ALL SELECT 'toolongvalue', 0",
       {"error 2702: Invalid parameter.\nTable: log\nField: msg\nValue 'toolongvalue' does not fit field msg."}},
      {"7e", "SELECT msg, n FROM log", {"'e'|50"}},
      {"7f", "INSERT INTO log VALUES ('b', 2), ('d', 40)", {"changed 2"}},
      {"8", "DELETE FROM log WHERE n = 2 OR msg = 'e'", {"changed 2"}},
      {"9", "SELECT msg, n FROM log", {"'d'|40"}},
  });
}

// Covers statements that use more than one table, or one table twice: a join with grouping, a copy
// of a table into itself, a delete that depends on another table, and an update of the key.
TEST(Session, JoinsAndInsertSelectAcrossTables) {
  TempDir dir;
  Session s(dir.path());
  // Case 6 adds ids 110, 111 and 112 and stops, since it does not meet its own new rows. Case 8
  // then deletes 11, 12, 111 and 112, the four rows of Tech. Case 10 moves both remaining keys, 10
  // and 110, to 1010 and 1110.
  RunCases(s, {
      {"1", "CREATE TABLE dept (id SMALLINT, name VARCHAR(10), PRIMARY KEY (id))", {"changed 0"}},
      {"2", "CREATE TABLE emp (id INTEGER, dept SMALLINT, name VARCHAR(10), PRIMARY KEY (id))", {"changed 0"}},
      {"3", "INSERT INTO dept VALUES (1, 'Sales'), (2, 'Tech')", {"changed 2"}},
      {"4", "INSERT INTO emp VALUES (10, 1, 'Ann'), (11, 2, 'Bob'), (12, 2, 'Cy')", {"changed 3"}},
      {"5", "SELECT d.name, COUNT(*) AS n FROM emp e JOIN dept d ON d.id = e.dept GROUP BY d.name ORDER BY n DESC",
       {"'Tech'|2", "'Sales'|1"}},
      // Reading and writing one table in one statement: the rows read are those before it.
      {"6", "INSERT INTO emp SELECT id + 100, dept, name || '2' FROM emp", {"changed 3"}},
      {"7", "SELECT COUNT(*), MIN(id), MAX(id) FROM emp", {"6|10|112"}},
      {"8", "DELETE FROM emp WHERE dept IN (SELECT id FROM dept WHERE name = 'Tech')", {"changed 4"}},
      {"9", "SELECT id, name FROM emp", {"10|'Ann'", "110|'Ann2'"}},
      {"10", "UPDATE emp SET id = id + 1000 WHERE id < 200", {"changed 2"}},
      {"11", "SELECT id FROM emp", {"1010", "1110"}},
  });
}

// Query hands back an open reader where Execute collects all the rows. The test keeps a reader
// open while other statements create, fill and drop tables through the same session.
TEST(Session, RowsAreReadOnDemandBesideOtherStatements) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE t (id INTEGER, PRIMARY KEY (id))");
  Exec(s, "INSERT INTO t VALUES (1), (2), (3)");
  // Starts at a value no statement reports, so the 0 checked after the query must have been
  // written by Query.
  int64_t changed = -1;
  std::unique_ptr<Rows> rows = s.Query("SELECT id, id * 2 AS twice, 'x' AS s FROM t", {}, changed);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(rows->Columns().size(), 3u);
  // The column twice is computed and has no table field behind it, yet it must carry a type: the
  // integer gives kLong, and the text beside it kAlpha.
  EXPECT_EQ(rows->Columns()[1].field.type, format::FieldType::kLong);
  EXPECT_EQ(rows->Columns()[2].field.type, format::FieldType::kAlpha);
  Record r;
  ASSERT_TRUE(rows->Next(r));
  EXPECT_EQ(r[0], Value(int32_t{1}));
  // Other statements run while the rows are read; a new table is seen at once.
  EXPECT_EQ(Exec(s, "CREATE TABLE u (a INTEGER)"), std::vector<std::string>{"changed 0"});
  // This reads t while the first reader stands on row 1 of the same table, so the two scans must
  // keep separate places.
  EXPECT_EQ(Exec(s, "INSERT INTO u SELECT id FROM t"), std::vector<std::string>{"changed 3"});
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM u"), std::vector<std::string>{"3"});
  // The reader goes on where it stopped: row 2, whose doubled id is 4.
  ASSERT_TRUE(rows->Next(r));
  EXPECT_EQ(r[1], Value(int32_t{4}));
  ASSERT_TRUE(rows->Next(r));
  EXPECT_FALSE(rows->Next(r));
  // Asking again after the end must give false again, not start over or fail.
  EXPECT_FALSE(rows->Next(r));
  // A change runs at once and gives no rows.
  EXPECT_EQ(s.Query("DELETE FROM t WHERE id > 1", {}, changed), nullptr);
  // Ids 2 and 3 were deleted, which leaves t with one row for the reader opened further down.
  EXPECT_EQ(changed, 2);
  // No reader has rows left at this point, so the dropped table is forgotten at once and the next
  // SELECT no longer knows its name.
  EXPECT_EQ(s.Query("DROP TABLE u", {}, changed), nullptr);
  EXPECT_EQ(Exec(s, "SELECT * FROM u"),
            std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: u"});
  // While rows are still to be read, a table dropped beside them stays known to SQLite
  // but cannot be opened.
  Exec(s, "CREATE TABLE v (a INTEGER)");
  // Reading v first makes sure that it is known to SQLite before it is dropped.
  Exec(s, "SELECT * FROM v");
  std::unique_ptr<Rows> open = s.Query("SELECT id FROM t", {}, changed);
  EXPECT_EQ(Exec(s, "DROP TABLE v"), std::vector<std::string>{"changed 0"});
  // The name still resolves, so the error comes from opening the table and gives the file name
  // v.DB, with code 2728 and not 2EAA.
  EXPECT_EQ(Exec(s, "SELECT * FROM v"), std::vector<std::string>{"error 2728: Table does not exist.\nTable: v.DB"});
  ASSERT_TRUE(open->Next(r));
  // This call reaches the end of the rows. With nothing left to read, the next statement can drop
  // v from the known tables, and the error changes to 2EAA.
  EXPECT_FALSE(open->Next(r));
  EXPECT_EQ(Exec(s, "SELECT * FROM v"),
            std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: v"});
}

// A statement run again is the one prepared before: each run binds its own parameters
// and types its free columns by its own first row, whichever way it was run before.
TEST(Session, AStatementRunAgainTakesItsNewParameters) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE t (id INTEGER, PRIMARY KEY (id))");
  Exec(s, "INSERT INTO t VALUES (1), (2), (3)");
  // The text stays identical on every run, since that is what makes the session reuse the prepared
  // statement. The first placeholder is a result column with no declared type.
  const char* kSql = "SELECT id, ? AS x FROM t WHERE id >= ?";
  // The kinds go integer, text, integer, so a type or value left over from the run before would
  // show in either direction.
  for (const Value& x : {Value(int32_t{7}), Value("seven"), Value(int32_t{8})}) {
    int64_t changed = 0;
    std::unique_ptr<Rows> rows = s.Query(kSql, {{"", x}, {"", Value(int32_t{2})}}, changed);
    ASSERT_NE(rows, nullptr);
    // The column's type must follow the value bound in this run: kLong for 7, kAlpha for "seven",
    // then kLong again for 8.
    EXPECT_EQ(rows->Columns()[1].field.type, x.Is<int32_t>() ? format::FieldType::kLong : format::FieldType::kAlpha);
    Record r;
    std::vector<std::string> seen;
    while (rows->Next(r)) seen.push_back(Text(r[0]) + "|" + Text(r[1]));
    EXPECT_EQ(seen, (std::vector<std::string>{"2|" + Text(x), "3|" + Text(x)}));
    // The same text now runs through Execute with the lower bound raised from 2 to 3, so just one
    // row may return. A bound kept from the Query above would give two.
    EXPECT_EQ(Exec(s, kSql, {{"", x}, {"", Value(int32_t{3})}}), std::vector<std::string>{"3|" + Text(x)});
  }
}

// The tables' own rules apply to SQL writes, and a statement they stop at its n-th row
// changes nothing.
// Links field `field` of ord to cust's key through ord's index byCust.
void LinkOrdToCust(Database& db, int field) {
  RestructureOp link;
  Link l;
  l.name = "ord_cust";
  l.otherTable = "cust.DB";
  l.fields = {field};
  l.otherFields = {1};
  l.indexName = "byCust";
  link.addLinks.push_back(l);
  db.Restructure("ord", link);
}

TEST(Session, TheTablesRulesApplyToEveryRow) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE cust (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
  Exec(s, "CREATE TABLE ord (no INTEGER, cust INTEGER, qty SMALLINT, PRIMARY KEY (no))");
  Exec(s, "CREATE INDEX byCust ON ord (cust)");
  Database db(dir.path());
  RestructureOp checks;
  ValidityCheck qty;
  qty.field = 3;
  qty.required = true;
  qty.min = Value(int32_t{1});
  qty.max = Value(int32_t{99});
  checks.addChecks.push_back(qty);
  db.Restructure("ord", checks);
  LinkOrdToCust(db, 2);
  RunCases(s, {
      {"1", "INSERT INTO cust VALUES (1, 'a'), (2, 'b')", {"changed 2"}},
      {"2", "INSERT INTO ord VALUES (10, 1, 5), (11, 2, 7)", {"changed 2"}},
      {"3", "INSERT INTO ord VALUES (12, 1, 1), (13, 1, NULL)",
       {"error 2604: Field value required.\nTable: ord.DB\nField: qty"}},
      {"4", "INSERT INTO ord VALUES (12, 1, 1), (13, 1, 100)",
       {"error 2603: Maximum validity check failed.\nTable: ord.DB\nField: qty\nValue: 100, maximum: 99"}},
      {"5", "INSERT INTO ord VALUES (12, 1, 1), (13, 3, 2)", {"error 2605: Master record missing.\nTable: ord.DB\nField: cust"}},
      {"6", "UPDATE ord SET qty = qty - 5", {"error 2602: Minimum validity check failed.\nTable: ord.DB\nField: qty\nValue: 0, minimum: 1"}},
      {"7", "DELETE FROM cust WHERE id = 2",
       {"error 2606: Master has detail records. Cannot delete or modify.\nTable: cust.DB"}},
      {"8", "SELECT no, cust, qty FROM ord", {"10|1|5", "11|2|7"}},
      {"9", "DELETE FROM ord WHERE cust = 2", {"changed 1"}},
      {"10", "DELETE FROM cust WHERE id = 2", {"changed 1"}},
  });
}

// An empty text is the blank value of a Paradox field: '' fails a required check as
// NULL does, before the master is looked up, and reads back as NULL where it is allowed.
TEST(Session, AnEmptyTextIsBlank) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE cust (code VARCHAR(5), PRIMARY KEY (code))");
  Exec(s, "CREATE TABLE ord (no INTEGER, name VARCHAR(10), note VARCHAR(10), cust VARCHAR(5), PRIMARY KEY (no))");
  Exec(s, "CREATE INDEX byCust ON ord (cust)");
  Database db(dir.path());
  RestructureOp checks;
  checks.addChecks = {ValidityCheck{2, true}, ValidityCheck{4, true}};
  db.Restructure("ord", checks);
  LinkOrdToCust(db, 4);
  RunCases(s, {
      {"1", "INSERT INTO cust VALUES ('a')", {"changed 1"}},
      {"2", "INSERT INTO ord VALUES (1, '', 'x', 'a')", {"error 2604: Field value required.\nTable: ord.DB\nField: name"}},
      {"3", "INSERT INTO ord VALUES (1, 'n', 'x', '')", {"error 2604: Field value required.\nTable: ord.DB\nField: cust"}},
      {"4", "INSERT INTO ord VALUES (1, 'n', '', 'a')", {"changed 1"}},
      {"5", "UPDATE ord SET name = ''", {"error 2604: Field value required.\nTable: ord.DB\nField: name"}},
      {"6", "SELECT no, name, note, cust FROM ord", {"1|'n'|NULL|'a'"}},
      {"7", "SELECT COUNT(*) FROM ord WHERE note IS NULL", {"1"}},
  });
}

// A parameter with an empty name is taken by position, one with a name by that name.
TEST(Session, PlaceholdersBindValuesByPositionAndName) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE p (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
  EXPECT_EQ(Exec(s, "INSERT INTO p VALUES (?, ?)", {{"", Value(int32_t{1})}, {"", Value("one")}}),
            std::vector<std::string>{"changed 1"});
  // The parameters are listed in the opposite order to the statement, so binding them by position
  // would put text into id.
  EXPECT_EQ(Exec(s, "INSERT INTO p VALUES (:id, :name)", {{"name", Value("two")}, {"id", Value(int32_t{2})}}),
            std::vector<std::string>{"changed 1"});
  // A value is only ever a value: text that looks like SQL stays text.
  EXPECT_EQ(Exec(s, "INSERT INTO p VALUES (3, ?)", {{"", Value("x'); DROP")}}),
            std::vector<std::string>{"changed 1"});
  EXPECT_EQ(Exec(s, "SELECT name FROM p WHERE id >= :lo", {{"lo", Value(int32_t{2})}}),
            (std::vector<std::string>{"'two'", "'x'); DROP'"}));
  // A name the statement does not contain is an error that names the parameter given; it is not
  // silently ignored.
  EXPECT_EQ(Exec(s, "SELECT name FROM p WHERE id = :nope", {{"other", Value(int32_t{1})}}),
            std::vector<std::string>{"error 3303: General SQL error.\nNo parameter other in the statement."});
  // A placeholder in a table definition is refused as such, even though no value is supplied for
  // it.
  EXPECT_EQ(Exec(s, "CREATE TABLE q (a VARCHAR(?))"),
            std::vector<std::string>{"error 2EAD: General parsing error.\nParameters are not allowed in DDL statements."});
}

// Checks both the plan SQLite chose and the rows it gave. Right rows alone could come from a full
// scan, and a right plan could still return wrong rows.
TEST(Session, KeyRangesUseThePrimaryIndex) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE k (a INTEGER, b INTEGER, v VARCHAR(5), PRIMARY KEY (a, b))");
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      Exec(s, "INSERT INTO k VALUES (?, ?, 'v')", {{"", Value(int32_t{a})}, {"", Value(int32_t{b})}});
  struct Plan { const char* sql; const char* detail; std::vector<std::string> rows; };
  // 3840 is 0xF00, both bounds inclusive with no equal field: b = 1 cannot narrow the scan,
  // because a before it is a range. 257 is 0x101, one equal field and an exclusive lower bound on
  // b. A condition on b alone gives 0, as b does not lead the key. Comparing a with 'x' still uses
  // the key but finds nothing.
  const Plan kPlans[] = {
      // idxNum: equal leading fields in the low byte, 0x100/0x200 lower bound and
      // inclusive, 0x400/0x800 upper bound and inclusive.
      {"SELECT a, b FROM k WHERE a BETWEEN 2 AND 3 AND b = 1", "INDEX 3840", {"2|1", "3|1"}},
      {"SELECT a, b FROM k WHERE a = 2 AND b > 1", "INDEX 257", {"2|2", "2|3"}},
      {"SELECT a, b FROM k WHERE a = 3 AND b = 2", "INDEX 2", {"3|2"}},
      {"SELECT a, b FROM k WHERE a < 2 AND b <= 2", "INDEX 1024", {"1|1", "1|2"}},
      {"SELECT a, b FROM k WHERE b = 2", "INDEX 0", {"1|2", "2|2", "3|2"}},
      {"SELECT a, b FROM k WHERE a > 2.5", "INDEX 256", {"3|1", "3|2", "3|3"}},
      {"SELECT a, b FROM k WHERE a = 'x'", "INDEX 1", {}},
  };
  for (const Plan& p : kPlans) {
    SCOPED_TRACE(p.sql);
    Result plan = s.Execute(std::string("EXPLAIN QUERY PLAN ") + p.sql);
    // Stops here when there is no plan row, because the next line reads the first one. The last
    // column of that row holds the plan's text.
    ASSERT_FALSE(plan.rows.empty());
    EXPECT_THAT(plan.rows[0].back().AsString(), testing::HasSubstr(p.detail));
    EXPECT_EQ(Exec(s, p.sql), p.rows);
  }
}

// A keyed table whose .PX is gone reads in key order all the same: conditions on the
// key are met by scanning, both through SQLite and the direct reads.
TEST(Session, KeyConditionsWorkWithoutThePrimaryIndex) {
  TempDir dir;
  {
    Session s(dir.path());
    Exec(s, "CREATE TABLE k (a INTEGER, b VARCHAR(4), v INTEGER, PRIMARY KEY (a, b))");
    for (int a = 1; a <= 40; ++a)
      for (const char* b : {"x", "y"})
        Exec(s, "INSERT INTO k VALUES (?, ?, ?)",
             {{"", Value(int32_t{a})}, {"", Value(std::string(b))}, {"", Value(int32_t{a * 10 + (*b - 'x')})}});
  }
  std::filesystem::remove(dir.File("k.PX"));
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct reads" : "through SQLite");
    Session s(dir.path());
    s.UseDirectReads(direct);
    RunCases(s, {
        {"1", "SELECT v FROM k WHERE a = 17", {"170", "171"}},
        {"2", "SELECT v FROM k WHERE a = 17 AND b = 'y'", {"171"}},
        {"3", "SELECT v FROM k WHERE a > 38", {"390", "391", "400", "401"}},
        {"4", "SELECT v FROM k WHERE a BETWEEN 2 AND 3 AND b = 'x'", {"20", "30"}},
        {"5", "SELECT v FROM k WHERE a = 41", {}},
        {"6", "SELECT COUNT(*) FROM k WHERE a <= 40", {"80"}},
    });
  }
}

// Bounds on whole-number key fields are kept by the scan alone (SQLite does not test
// them again), so they must give exactly what SQLite's own comparison gives: the same
// condition on CAST(field AS INTEGER), which is no key constraint, is the reference.
TEST(Session, WholeNumberKeyBoundsMatchSqlitesComparison) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE w (a SMALLINT, b INTEGER, PRIMARY KEY (a, b))");
  // Each field gets values near zero and at the far ends of its range, 35 rows in all, so a bound
  // that is rounded the wrong way or wraps round picks different rows.
  for (int a : {-32767, -3, 0, 1, 2, 3, 32767})
    for (int b : {-2147483647, -1, 0, 5, 2147483647})
      Exec(s, "INSERT INTO w VALUES (?, ?)", {{"", Value(int32_t{a})}, {"", Value(int32_t{b})}});
  // {a} and {b} stand for the field or its CAST. Fractions test rounding: BETWEEN 1.5 AND 2.5 must
  // keep only 2. Values like 40000 or 9e18 lie outside the field's range and must not wrap. SQLite
  // orders numbers before text and text before blobs, so a < 'x' keeps every row and a >= x'00'
  // none, while '2' is compared as the number 2. A comparison with NULL selects nothing.
  const char* kConditions[] = {
      "{a} BETWEEN 1 AND 3",     "{a} BETWEEN 1.5 AND 2.5",  "{a} > 2.0",          "{a} >= -2.5",
      "{a} < 0.5",               "{a} <= -3.5",              "{a} = 2.0",          "{a} = 2.5",
      "{a} = '2'",               "{a} > ' 1 '",              "{a} < 'x'",          "{a} > 'x'",
      "{a} >= x'00'",            "{a} < x'00'",              "{a} = NULL",         "{a} > NULL",
      "{a} > 9e18",              "{a} < -9e18",              "{a} <= 1e300",       "{a} > 40000",
      "{a} < -40000",            "{a} = 32767",              "{a} > 32767",        "{a} >= -32767",
      "{a} = 2 AND {b} > 0",     "{a} = 2 AND {b} <= -1.5",  "{a} = 3 AND {b} = 5", "{a} = 3 AND {b} = '5'",
      "{a} = 1 AND {b} > 2147483646", "{a} = 1 AND {b} < '0'", "{a} IN (1, 3, 'x', 2.5)",
  };
  for (const char* c : kConditions) {
    auto with = [&](const char* a, const char* b) {
      std::string out = c;
      // The 3 is the length of both markers. The search starts over after each replacement and
      // ends because the inserted names never contain a marker themselves.
      for (auto [key, name] : {std::pair{"{a}", a}, std::pair{"{b}", b}})
        for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, 3, name);
      return out;
    };
    // Both queries sort by the whole key, so a difference between them means different rows and
    // not a different scan order.
    std::string keyed = "SELECT a, b FROM w WHERE " + with("a", "b") + " ORDER BY a, b";
    std::string plain =
        "SELECT a, b FROM w WHERE " + with("CAST(a AS INTEGER)", "CAST(b AS INTEGER)") + " ORDER BY a, b";
    SCOPED_TRACE(keyed);
    EXPECT_EQ(Exec(s, keyed), Exec(s, plain));
  }
  // Bounds given as parameters, of every kind.
  for (const Value& lo : {Value(int32_t{1}), Value(1.5), Value("1"), Value("z"), Value::Blank()}) {
    // The bound is unknown until the statement runs, so the same rules are tried again with an
    // integer, a fraction, text that is a number, text that is not, and a blank, which must select
    // nothing.
    const std::vector<Param> params = {{"", lo}};
    EXPECT_EQ(Exec(s, "SELECT a, b FROM w WHERE a > ? ORDER BY a, b", params),
              Exec(s, "SELECT a, b FROM w WHERE CAST(a AS INTEGER) > ? ORDER BY a, b", params));
  }
}

TEST(Session, DdlBuildsIndexesAndAltersTables) {
  TempDir dir;
  Session s(dir.path());
  RunCases(s, {
      {"1", "CREATE TABLE c (id INTEGER, name VARCHAR(20), city VARCHAR(20), PRIMARY KEY (id))", {"changed 0"}},
      {"2", "INSERT INTO c VALUES (1, 'Ann', 'Oslo'), (2, 'Bob', 'Rome')", {"changed 2"}},
      {"3", "CREATE INDEX byCity ON c (city)", {"changed 0"}},
      {"4", "CREATE INDEX name ON c (name)", {"changed 0"}},
      {"5", "CREATE INDEX BYCITY ON c (name)", {"error 272B: Index already exists.\nTable: c\nIndex: BYCITY"}},
      {"6", "CREATE INDEX x ON c (nofield)", {"error 2E48: Field not found in table.\nTable: c\nField: nofield"}},
      {"7", "DROP INDEX c.nosuch", {"error 270D: Index does not exist.\nTable: c\nIndex: nosuch"}},
      {"8", "DROP INDEX c.bycity", {"changed 0"}},
      {"9", "DROP INDEX c.PRIMARY",
       {"error 2727: Invalid index descriptor.\nTable: c\nSecondary indexes need the primary index; drop them first."}},
      {"10", "DROP INDEX c.name", {"changed 0"}},
      {"11", "ALTER TABLE c ADD phone CHARACTER(8), DROP city", {"changed 0"}},
      {"12", "SELECT * FROM c", {"1|'Ann'|NULL", "2|'Bob'|NULL"}},
      {"13", "ALTER TABLE c DROP id", {"error 2727: Invalid index descriptor.\nTable: c\nField: id\n"
                                       "A field of the primary key cannot be dropped."}},
      {"14", "DROP INDEX c.PRIMARY", {"changed 0"}},
      {"15", "INSERT INTO c (id, name) VALUES (1, 'Ann')", {"changed 1"}},
      {"16", "SELECT COUNT(*) FROM c WHERE id = 1", {"2"}},
      {"17", "CREATE TABLE bad (a INTEGER, b INTEGER, PRIMARY KEY (b))",
       {"error 2727: Invalid index descriptor.\nTable: bad\nPrimary key fields must be the leading fields of the table."}},
      {"18", "CREATE TABLE \"x.DBF\" (a INTEGER)", {"error 3001: Capability not supported.\nTable: x.DBF"}},
  });
  Database db(dir.path());
  TableDesc c = db.Describe("c");
  ASSERT_EQ(c.fields.size(), 3u);
  EXPECT_EQ(c.fields[2].name, "phone");
  EXPECT_EQ(c.keyFields, 0);
  EXPECT_TRUE(c.indexes.empty());
}

TEST(Session, ATableMadeElsewhereIsSeenByTheNextStatement) {
  TempDir dir;
  Session s(dir.path());
  // The session looks for the table once in vain, so the later success shows that it did not hold
  // on to that answer.
  EXPECT_EQ(Exec(s, "SELECT * FROM other"),
            std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: other"});
  pid_t child = fork();
  if (child == 0) {
    int rc = 0;
    try {
      // The child opens its own session and leaves the one inherited from the parent alone.
      Session mine(dir.path());
      mine.Execute("CREATE TABLE \"Other.DB\" (a INTEGER)");
      mine.Execute("INSERT INTO other VALUES (7)");
    } catch (...) {
      rc = 1;
    }
    // _exit ends the child without running destructors or exit handlers. A normal return would run
    // the rest of the test twice, and the child's copy of TempDir would delete the directory under
    // the parent.
    _exit(rc);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status is all the parent learns of the child's work, so the test stops here if the
  // table was not made.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Exec(s, "SELECT a FROM other"), std::vector<std::string>{"7"});
  // A quoted file name finds the table whatever the case of its letters, as a plain name does.
  EXPECT_EQ(Exec(s, "SELECT a FROM \"OTHER.db\""), std::vector<std::string>{"7"});
  // This removal goes round the session by way of the engine, and the next statement must notice
  // it as well.
  Database(dir.path()).DeleteTable("Other");
  EXPECT_EQ(Exec(s, "SELECT a FROM other"),
            std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: other"});
}

// An unkeyed table `name` (id, t) of 100 records in seven 1 KB blocks of 15.
void MakeSevenBlocks(const std::string& dir, const std::string& name) {
  Database db(dir);
  TableDesc d;
  d.name = name;
  d.fields = {{"id", FieldType::kLong, 4}, {"t", FieldType::kAlpha, 60}};
  d.blockSize = 1024;
  db.CreateTable(d);
  auto t = db.OpenTable(name);
  WriteBatch batch(db.journal());
  for (int32_t i = 0; i < 100; ++i) t->Insert({i, "row"});
  batch.Commit();
}

// What `f` returns when run by a user without root's rights: by this process, or when
// it runs as root, by a child that becomes the user nobody.
std::string AsOrdinaryUser(const std::function<std::string()>& f) {
  if (::geteuid() != 0) return f();
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    ::close(out[0]);
    std::string text = "could not become an ordinary user";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) text = f();
    (void)!::write(out[1], text.data(), text.size());
    _exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(out[0]);
  waitpid(child, nullptr, 0);
  return got;
}

// A table that is there but cannot be used gives the engine's own reason, not "no such
// table": a header that does not check out, a chain that ends early (found at the end
// of the scan), a missing directory, a file the user may not read.
TEST(Session, ATableThatCannotBeUsedGivesTheTrueReason) {
  TempDir dir;
  for (const char* name : {"bad", "short", "denied", "readonly"}) MakeSevenBlocks(dir.path(), name);
  auto patch = [&](const std::string& file, size_t off, uint16_t v) {
    std::fstream f(dir.path() + "/" + file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(off));
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    f.write(b, 2);
  };
  patch("bad.DB", 0x0E, 0);          // no first block, 100 records
  patch("short.DB", 0x800, 0);       // the first block is the last in the chain
  Session s(dir.path());
  const std::string badHeader =
      "error 2102: Corrupt table/index header.\nTable: bad\nFile: bad.DB\n"
      "first block, last block and blocks in use disagree";
  const std::string shortChain =
      "error 2103: Corrupt file - other than header.\nTable: short\nFile: short.DB\n"
      "15 records in the block chain, 100 in the header";
  RunCases(s, {
      {"1.1", "SELECT COUNT(*) FROM bad", {badHeader}},
      {"1.2", "SELECT * FROM \"BAD.db\"", {badHeader}},
      {"1.3", "INSERT INTO bad VALUES (1000, 'new')", {badHeader}},
      {"2.1", "SELECT COUNT(*) FROM short", {shortChain}},
      {"2.2", "SELECT id FROM short WHERE t = 'none'", {shortChain}},
      {"2.3", "INSERT INTO short VALUES (1000, 'new')",
       {"error 2103: Corrupt file - other than header.\nTable: short\nFile: short.DB\n"
        "block chain of 1 blocks ending at block 1, the header says 7 ending at block 7"}},
      {"3.1", "SELECT * FROM nosuch", {"error 2EAA: No such table or correlation name.\nTable: nosuch"}},
  });
  s.UseDirectReads(false);
  EXPECT_EQ(Exec(s, "SELECT * FROM short"), std::vector<std::string>{shortChain});
  s.UseDirectReads(true);
  EXPECT_EQ(Exec(s, "SELECT * FROM short").size(), 1u);
  EXPECT_EQ(Exec(s, "SELECT * FROM short"), std::vector<std::string>{shortChain});

  {
    auto held = Database(dir.path()).OpenTable("short", ShareMode::kExclusive);
    Session other(dir.path());
    EXPECT_EQ(Exec(other, "SELECT * FROM short"), std::vector<std::string>{"error 2803: Table is busy.\nTable: short.DB"});
  }

  Session gone(dir.path() + "/gone");
  EXPECT_EQ(Exec(gone, "SELECT * FROM bad"),
            std::vector<std::string>{"error 2B03: Path not found.\nDirectory: " + dir.path() + "/gone"});

  // Root reads every file whatever its mode: the reads then run as an ordinary user, in
  // a child process, in a directory that user may enter.
  const std::string denied = dir.path() + "/denied.DB", closed = dir.path() + "/closed";
  ASSERT_EQ(::chmod(denied.c_str(), 0), 0);
  ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().filename() != "denied.DB") ::chmod(e.path().c_str(), 0666);
  }
  ASSERT_EQ(::chmod((dir.path() + "/readonly.DB").c_str(), 0444), 0);
  EXPECT_EQ(AsOrdinaryUser([&] {
              Session mine(dir.path());
              return Exec(mine, "SELECT COUNT(*) FROM denied")[0];
            }),
            "error 2B05: Permission denied.\nFile: denied.DB");
  EXPECT_EQ(AsOrdinaryUser([&] {
              Session mine(dir.path());
              return Exec(mine, "SELECT COUNT(*) FROM readonly")[0] + " / " +
                     Exec(mine, "INSERT INTO readonly VALUES (1000, 'new')")[0];
            }),
            "100 / error 2B05: Permission denied.\nFile: readonly.DB");
  EXPECT_EQ(AsOrdinaryUser([&] {
              Session mine(closed);
              return Exec(mine, "SELECT * FROM t")[0];
            }),
            "error 2B05: Permission denied.\nDirectory: " + closed);
  ::chmod(closed.c_str(), 0700);  // the scratch directory goes with everything in it
}

// A table kept open after a change serves the next statements only while its files are
// the ones it wrote: a .DB replaced meanwhile by a damaged one is checked again and the
// write refused.
TEST(Session, ATableReplacedAfterAChangeIsCheckedAgainBeforeTheNextWrite) {
  TempDir dir;
  MakeSevenBlocks(dir.path(), "t");
  Session s(dir.path());
  RunCases(s, {
      {"1", "INSERT INTO t VALUES (100, 'new')", {"changed 1"}},
      {"2", "INSERT INTO t VALUES (101, 'new')", {"changed 1"}},
      {"3", "SELECT COUNT(*) FROM t", {"102"}},
  });
  const std::string file = dir.path() + "/t.DB";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[0x800] = bytes[0x801] = 0;  // the first block ends the chain
  {
    std::ofstream out(file + ".new", std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
  RunCases(s, {
      {"4", "INSERT INTO t VALUES (102, 'new')",
       {"error 2103: Corrupt file - other than header.\nTable: t\nFile: t.DB\n"
        "block chain of 1 blocks ending at block 1, the header says 7 ending at block 7"}},
  });
}

// Runs `body` in a child process; true when it ran to its end.
template <class F>
bool InChild(F&& body) {
  pid_t child = fork();
  if (child == 0) {
    int rc = 0;
    try {
      body();
    } catch (...) {
      // The body reports failure by throwing. A failed EXPECT inside it would be recorded in the
      // child's memory only and lost to the parent.
      rc = 1;
    }
    // By now the body has returned or thrown, so the sessions and tables it opened as locals are
    // closed and their changes can be read by the parent.
    _exit(rc);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A table read by one statement is kept for the next: it must still show every change
// made since, by another process or another open in this one, and must not hold the
// table against an exclusive open meanwhile.
TEST(Session, ATableReadBeforeIsReadAsItIsNow) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Exec(s, "INSERT INTO t VALUES (1, 'one')");
  // The same text is run after every change below, so both the kept table and the reused statement
  // are put to the test.
  const char* kRead = "SELECT a, b FROM t";
  EXPECT_EQ(Exec(s, kRead), (std::vector<std::string>{"1|'one'"}));
  // The first change adds a row from another process, after the read above has left the table kept
  // by this session.
  ASSERT_TRUE(InChild([&] { Session(dir.path()).Execute("INSERT INTO t VALUES (2, 'two')"); }));
  EXPECT_EQ(Exec(s, kRead), (std::vector<std::string>{"1|'one'", "2|'two'"}));
  // A change in place, the file's size unchanged.
  ASSERT_TRUE(InChild([&] { Session(dir.path()).Execute("UPDATE t SET b = 'uno' WHERE a = 1"); }));
  EXPECT_EQ(Exec(s, kRead), (std::vector<std::string>{"1|'uno'", "2|'two'"}));
  {
    Database other(dir.path());
    // The exclusive open itself is part of the test: it would throw if the session still held the
    // table after its read. The block closes it again, so that the next read can get in.
    auto t = other.OpenTable("t", ShareMode::kExclusive);
    t->Insert({Value(int32_t{3}), Value("three")});
    t->Flush();
  }
  EXPECT_EQ(Exec(s, kRead), (std::vector<std::string>{"1|'uno'", "2|'two'", "3|'three'"}));
  // The table dropped and made again with the same fields: the new one is read.
  ASSERT_TRUE(InChild([&] {
    Session other(dir.path());
    other.Execute("DROP TABLE t");
    other.Execute("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
    other.Execute("INSERT INTO t VALUES (5, 'five')");
  }));
  // One row and no more: a block or row count kept from the old table would bring back its rows or
  // miss this one.
  EXPECT_EQ(Exec(s, kRead), (std::vector<std::string>{"5|'five'"}));
  // The table is removed within this process, and the kept copy must not answer in its place.
  Database(dir.path()).DeleteTable("t");
  EXPECT_EQ(Exec(s, kRead), std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: t"});
}

// The directory is listed again only when it changed: a table made in a directory left
// alone for a while (its listing trusted) is still seen by the next statement.
TEST(Session, ATableMadeInAQuietDirectoryIsSeen) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE t (a INTEGER)");
  // The directory has to lie unchanged long enough for its listing to be trusted. With a shorter
  // wait the session might list it again each time, and the test would no longer cover the kept
  // listing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});  // listing kept
  ASSERT_TRUE(InChild([&] {
    Session other(dir.path());
    other.Execute("CREATE TABLE u (a INTEGER)");
    other.Execute("INSERT INTO u VALUES (4)");
  }));
  // The table came from another process after the listing had been kept, so only the change in the
  // directory can tell the session to look again.
  EXPECT_EQ(Exec(s, "SELECT a FROM u"), std::vector<std::string>{"4"});
}

// A table first read inside a change of this thread is opened without a share lock
// (the journal keeps the others out then); it must not serve a later read, which holds
// the table's lock until its last row.
TEST(Session, AReadInsideAChangeLeavesNoUnlockedTableBehind) {
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE t (a INTEGER)");
  Exec(s, "INSERT INTO t VALUES (1)");
  {
    Database d(dir.path());
    // The batch is opened on this thread through a separate Database for the same directory, so
    // the SELECT below runs inside a change that the session did not start.
    WriteBatch batch(d.journal());
    // This is the session's first read of t; the rows are right, but the table was opened without
    // its share lock.
    EXPECT_EQ(Exec(s, "SELECT a FROM t"), std::vector<std::string>{"1"});
    batch.Commit();
  }
  int64_t changed = 0;
  // The rows are left unread, and the reader lives until the test ends, so its lock must be in
  // place while the child tries to open the table.
  std::unique_ptr<Rows> rows = s.Query("SELECT a FROM t", {}, changed);
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(InChild([&] {
    try {
      Database(dir.path()).OpenTable("t", ShareMode::kExclusive);
    } catch (const EngineError& e) {
      // Being refused as busy is the one outcome that counts as success. A different engine error,
      // or an open that works, goes on to the throw below and makes InChild return false.
      if (e.code() == ErrorCode::kTableBusy) return;
    }
    throw std::runtime_error("opened exclusively beside a read");
  }));
}

// SQL text cannot carry a NUL: a statement holding one is refused whole, wherever the
// NUL stands, rather than run as the part before it.
TEST(Session, AStatementHoldingANulIsRefused) {
  using namespace std::string_literals;
  TempDir dir;
  Session s(dir.path());
  Exec(s, "CREATE TABLE Shipment (ShipNo INTEGER, PRIMARY KEY (ShipNo))");
  Exec(s, "INSERT INTO Shipment VALUES (1), (2), (999)");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DELETE FROM Shipment\0 WHERE ShipNo = 999"s, "20"},
      {"DELETE FROM Shipment WHERE ShipNo = 999\0"s, "39"},
      {"\0DELETE FROM Shipment"s, "0"},
      {"UPDATE Shipment SET ShipNo = 5 WHERE ShipNo = 'a\0b'"s, "48"},
      {"DROP TABLE Shipment\0x"s, "19"},
      {"CREATE TABLE Other\0 (a INTEGER)"s, "18"},
  };
  for (const auto& [sql, offset] : cases) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(Exec(s, sql), std::vector<std::string>{"error 2EAD: General parsing error.\n"
                                                     "The statement holds a NUL byte at offset " +
                                                     offset + "; SQL text cannot carry one."});
    int64_t changed = 0;
    EXPECT_THROW(s.Query(sql, {}, changed), SqlError);
  }
  EXPECT_EQ(Exec(s, "SELECT ShipNo FROM Shipment"), (std::vector<std::string>{"1", "2", "999"}));
  EXPECT_EQ(Exec(s, "SELECT * FROM Other"),
            std::vector<std::string>{"error 2EAA: No such table or correlation name.\nTable: Other"});
}

// Local SQL names the tables of its own directory only: a table name that is a path
// (relative, absolute, with backslashes) or holds a control character is refused by
// every statement, and nothing outside the directory is made, changed or deleted.
TEST(Session, TableNamesStayInsideTheDirectory) {
  TempDir root;
  const std::string inner = root.path() + "/a/db";
  std::filesystem::create_directories(inner);
  {
    Session outside(root.path());
    Exec(outside, "CREATE TABLE notes (a INTEGER, PRIMARY KEY (a))");
    Exec(outside, "INSERT INTO notes VALUES (1)");
    Exec(outside, "CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  }
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
      if (e.path().filename() != "TABLEWRIGHT.JNL") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  Session s(inner);
  const std::string absolute = root.path() + "/abs";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE TABLE \"../../x\" (a INTEGER)", "../../x"},
      {"CREATE TABLE \"../x.DB\" (a INTEGER)", "../x.DB"},
      {"CREATE TABLE \"" + absolute + "\" (a INTEGER)", absolute},
      {"CREATE TABLE \"..\\..\\y\" (a INTEGER)", "..\\..\\y"},
      {"CREATE TABLE \"sub/x.DBF\" (a INTEGER)", "sub/x.DBF"},
      {"CREATE TABLE \"..\" (a INTEGER)", ".."},
      {"CREATE TABLE \"..DB\" (a INTEGER)", "..DB"},
      {"CREATE TABLE \"a\tb\" (a INTEGER)", "a\tb"},
      {"CREATE TABLE \"a\x01" "b\" (a INTEGER)", "a\x01" "b"},
      {"CREATE TABLE \"a\nb\" (a INTEGER)", "a\nb"},
      {"CREATE TABLE \"a\x7f" "b\" (a INTEGER)", "a\x7f" "b"},
      {"DROP TABLE \"../../notes\"", "../../notes"},
      {"DROP TABLE \"" + root.path() + "/notes.DB\"", root.path() + "/notes.DB"},
      {"CREATE INDEX ix ON \"../../t\" (b)", "../../t"},
      {"DROP INDEX \"../../t\".PRIMARY", "../../t"},
      {"ALTER TABLE \"../../t\" ADD c INTEGER", "../../t"},
  };
  for (const auto& [sql, name] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Exec(s, sql), std::vector<std::string>{"error 2737: Invalid table name.\nTable: " + name});
  }
  EXPECT_EQ(listing(), before);
  Database d(root.path());
  EXPECT_EQ(d.Describe("t").fields.size(), 2u);
  EXPECT_EQ(d.Describe("t").keyFields, 1);
  EXPECT_TRUE(d.Describe("t").indexes.empty());
  // The names of the directory itself still work, bare or as file names.
  EXPECT_EQ(Exec(s, "CREATE TABLE \"inside.DB\" (a INTEGER)"), std::vector<std::string>{"changed 0"});
  EXPECT_EQ(Exec(s, "DROP TABLE inside"), std::vector<std::string>{"changed 0"});
}

// DROP TABLE deletes a genuine Paradox family only: a file that merely has the
// extension stays, and so does a master while a detail table still links to it.
TEST(Session, DropTableDeletesOnlyAGenuineFamilyNoMasterOfALink) {
  TempDir dir;
  Session s(dir.path());
  RunCases(s, {
      {"1", "CREATE TABLE Country (Code CHAR(3), Name VARCHAR(20), PRIMARY KEY (Code))", {"changed 0"}},
      {"2", "CREATE TABLE City (CityNo INTEGER, CountryCode CHAR(3), PRIMARY KEY (CityNo))", {"changed 0"}},
      {"3", "CREATE INDEX CountryCode ON City (CountryCode)", {"changed 0"}},
  });
  {
    Database db(dir.path());
    RestructureOp op;
    op.addLinks = {Link{"City_Country", LinkRole::kDetail, "Country.DB", {2}, {1}, RiRule::kRestrict,
                        RiRule::kRestrict, "CountryCode"}};
    db.Restructure("City", op);
  }
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
  };
  write("notes.DB", std::string(4096, 'x'));
  write("notes.PX", "kept");
  write("tiny.DB", "x");
  std::filesystem::copy_file(dir.path() + "/Country.PX", dir.path() + "/index.DB");
  auto exists = [&](const std::string& name) { return std::filesystem::exists(dir.path() + "/" + name); };
  for (const char* name : {"notes", "tiny", "index"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> got = Exec(s, std::string("DROP TABLE ") + name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], ::testing::StartsWith(std::string("error 2102: Corrupt table/index header.\nTable: ") + name +
                                              "\nFile: " + name + ".DB\n"));
    EXPECT_TRUE(exists(std::string(name) + ".DB"));
  }
  EXPECT_TRUE(exists("notes.PX"));
  EXPECT_EQ(Exec(s, "DROP TABLE Country"),
            std::vector<std::string>{"error 260F: Detail table(s) exist.\nTable: Country\nDetail table: City.DB"});
  EXPECT_TRUE(exists("Country.DB"));
  EXPECT_TRUE(exists("Country.VAL"));
  EXPECT_EQ(Database(dir.path()).Describe("Country").links.size(), 1u);
  // Dropping the detail takes its link off the master, whose rows then change freely;
  // then the master goes too.
  EXPECT_EQ(Exec(s, "INSERT INTO Country VALUES ('NLD', 'Netherlands'), ('ITA', 'Italy')"),
            std::vector<std::string>{"changed 2"});
  EXPECT_EQ(Exec(s, "DROP TABLE City"), std::vector<std::string>{"changed 0"});
  EXPECT_TRUE(Database(dir.path()).Describe("Country").links.empty());
  EXPECT_EQ(Exec(s, "DELETE FROM Country WHERE Code = 'ITA'"), std::vector<std::string>{"changed 1"});
  EXPECT_EQ(Exec(s, "UPDATE Country SET Code = 'NL' WHERE Code = 'NLD'"), std::vector<std::string>{"changed 1"});
  EXPECT_EQ(Exec(s, "DROP TABLE Country"), std::vector<std::string>{"changed 0"});
  EXPECT_FALSE(exists("Country.DB"));
  EXPECT_FALSE(exists("Country.VAL"));
}

// SQLite's means of reaching past the statement's own data are off: files (ATTACH,
// VACUUM INTO, extensions), process addresses (fts3_tokenizer) and the connection's
// settings (PRAGMA, and its table-valued forms). Reads, changes, joins, aggregates and
// the ordinary functions work as before.
TEST(Session, OnlyTheStatementsOwnDataIsReachable) {
  TempDir root;
  const std::string inner = root.path() + "/db";
  std::filesystem::create_directories(inner);
  Session s(inner);
  RunCases(s, {
      {"1", "CREATE TABLE emp (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))", {"changed 0"}},
      {"2", "INSERT INTO emp VALUES (1, 'Ann'), (2, 'Bob')", {"changed 2"}},
  });
  const std::string notAllowed = "error 3001: Capability not supported.\nStatement not allowed in local SQL.";
  auto function = [](const std::string& name) {
    return "error 3001: Capability not supported.\nFunction not allowed in local SQL: " + name;
  };
  const std::string outside = root.path() + "/made.db";
  RunCases(s, {
      {"ATTACH", ("ATTACH DATABASE '" + outside + "' AS x").c_str(), {notAllowed}},
      {"VACUUM INTO", ("VACUUM INTO '" + outside + "'").c_str(), {notAllowed}},
      {"fts3_tokenizer", "SELECT fts3_tokenizer('simple')", {function("fts3_tokenizer")}},
      {"fts3_tokenizer set", "SELECT fts3_tokenizer('mine', x'0000000000000000')", {function("fts3_tokenizer")}},
      {"load_extension", "SELECT load_extension('/nonexistent/x.so')", {function("load_extension")}},
      {"in a subquery", "SELECT name FROM emp WHERE id IN (SELECT length(fts3_tokenizer('simple')))",
       {function("fts3_tokenizer")}},
      {"PRAGMA", "PRAGMA writable_schema = 1", {notAllowed}},
      {"pragma reading", "SELECT * FROM pragma_table_info('emp')", {notAllowed}},
      {"pragma counting", "SELECT COUNT(*) FROM pragma_function_list", {notAllowed}},
      {"pragma of the connection", "SELECT * FROM pragma_cache_size", {notAllowed}},
      {"pragma joined", "SELECT e.name FROM emp e JOIN pragma_compile_options p", {notAllowed}},
  });
  for (const char* sql : {"SELECT fts3_tokenizer(?)", "SELECT fts3_tokenizer(?, ?)"}) {
    SCOPED_TRACE(sql);
    std::vector<Param> params = {{"", Value(std::string("simple"))}};
    if (std::string(sql).find(", ?") != std::string::npos) params.push_back({"", Value(Bytes(8, 0))});
    EXPECT_EQ(Exec(s, sql, params), std::vector<std::string>{function("fts3_tokenizer")});
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  RunCases(s, {
      {"read", "SELECT name FROM emp ORDER BY id DESC", {"'Bob'", "'Ann'"}},
      {"aggregate", "SELECT COUNT(*), MAX(name), group_concat(name, '+') FROM emp", {"2|'Bob'|'Ann+Bob'"}},
      {"join", "SELECT a.name, b.name FROM emp a JOIN emp b ON b.id = a.id + 1", {"'Ann'|'Bob'"}},
      {"functions", "SELECT upper(name), length(name), printf('%03d', id), date('2000-01-01', '+1 day') FROM emp "
                    "WHERE id = 1", {"'ANN'|3|'001'|'2000-01-02'"}},
      {"json", "SELECT value FROM json_each('[5,6]') ORDER BY value", {"5", "6"}},
      {"recursive", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                    "SELECT SUM(x) FROM c", {"6"}},
      {"change", "UPDATE emp SET name = name || '!' WHERE id = 2", {"changed 1"}},
      {"schema read", "SELECT COUNT(*) > 0 FROM temp.sqlite_master", {"1"}},
      {"after", "SELECT name FROM emp WHERE id = 2", {"'Bob!'"}},
  });
}

constexpr const char* kNeverEnds =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

// A statement that runs past its time limit fails and changes nothing; the time the
// caller takes between rows is its own and does not count.
TEST(Session, AStatementPastItsTimeLimitIsStopped) {
  TempDir dir;
  Session s(dir.path());
  EXPECT_EQ(s.GetLimits().timeoutMs, DefaultLimits().timeoutMs);
  Exec(s, "CREATE TABLE t (a INTEGER)");
  Exec(s, "INSERT INTO t VALUES (1), (2), (3)");
  Limits limits = s.GetLimits();
  limits.timeoutMs = 200;
  s.SetLimits(limits);
  const std::vector<std::string> stopped = {
      "error 3303: General SQL error.\nThe statement ran longer than its time limit of 0.2 seconds and was stopped."};
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Exec(s, kNeverEnds), stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(Exec(s, "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 10 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"),
            stopped);
  EXPECT_EQ(Exec(s, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
  int64_t changed = 0;
  std::unique_ptr<Rows> rows = s.Query("SELECT a * 2 FROM t ORDER BY a", {}, changed);
  ASSERT_NE(rows, nullptr);
  Record row;
  int n = 0;
  while (rows->Next(row)) {
    ++n;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(n, 3);
  try {
    // The first row is read ahead, to type the columns: the time may run out there.
    rows = s.Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c WHERE x = 1",
                   {}, changed);
    ASSERT_TRUE(rows->Next(row));
    while (rows->Next(row)) {
    }
    ADD_FAILURE() << "ran to its end";
  } catch (const SqlError& e) {
    EXPECT_EQ(std::string("error 3303: ") + e.what(), stopped[0]);
  }
  rows.reset();
  limits.timeoutMs = 0;  // no limit
  s.SetLimits(limits);
  EXPECT_EQ(Exec(s, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
                    "SELECT COUNT(*) FROM c"), std::vector<std::string>{"300000"});
}

// A statement stopped from outside (InterruptStatements, as Ctrl-C in the shell does)
// fails at once; the next one runs.
TEST(Session, AStatementCanBeInterrupted) {
  TempDir dir;
  Session s(dir.path());
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    InterruptStatements();
  });
  EXPECT_EQ(Exec(s, kNeverEnds),
            std::vector<std::string>{"error 3303: General SQL error.\nThe statement was interrupted."});
  stopper.join();
  EXPECT_EQ(Exec(s, "SELECT 1"), std::vector<std::string>{"1"});
}

// SQLite's memory is limited: a statement that needs more fails with the limit named.
TEST(Session, AStatementPastTheMemoryLimitFails) {
  TempDir dir;
  Session s(dir.path());
  EXPECT_EQ(s.GetLimits().memoryBytes, int64_t{1} << 30);
  Limits limits = s.GetLimits();
  limits.memoryBytes = 16 << 20;
  s.SetLimits(limits);
  struct Restore {
    Session& s;
    ~Restore() { s.SetLimits(DefaultLimits()); }
  } restore{s};
  EXPECT_EQ(Exec(s, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
                    "SELECT length(group_concat(hex(randomblob(1000)))) FROM c"),
            std::vector<std::string>{"error 3303: General SQL error.\n"
                                     "The statement needs more memory than its limit of 16 MiB."});
  EXPECT_EQ(Exec(s, "SELECT length(hex(randomblob(1000)))"), std::vector<std::string>{"2000"});
}

}  // namespace
}  // namespace engine::sql
