// The DDL parser of local SQL: accepted statements and their records, and the exact
// engine error of each refused one.
#include "engine/sql/ddl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/sql/sql_error.h"

namespace engine::sql {
namespace {

// Column type as compact text: TYPE/size/scale/subtype.
std::string Describe(const ColumnDef& c) {
  // Indexed by the numeric value of the column type, so the names must stand in the order of that
  // enumeration; a type added in its middle would shift the names after it.
  static const char* const kNames[] = {"SMALLINT", "INTEGER", "DECIMAL", "NUMERIC", "FLOAT",
                                       "CHARACTER", "VARCHAR", "DATE", "BOOLEAN", "BLOB",
                                       "TIME", "TIMESTAMP", "MONEY", "AUTOINC", "BYTES"};
  // Example: a column n of VARCHAR(20) gives "n:VARCHAR/20/0/0". Size, scale and subtype are
  // printed even when zero, so a value the parser should have left at zero shows up as a
  // difference.
  return c.name + ":" + kNames[static_cast<int>(c.type)] + "/" + std::to_string(c.size) + "/" +
         std::to_string(c.scale) + "/" + std::to_string(c.blobSubtype);
}

// One accepted statement. The columns are spelled as Describe prints them, and the key lists the
// primary key fields in the order written, empty when the statement names none.
struct CreateCase {
  const char* id;
  const char* sql;
  const char* table;
  std::vector<std::string> columns;
  std::vector<std::string> key;
};

// Parses each statement and compares the table name, columns and key with the expected record.
// Describe turns the columns to text, so a mismatch prints readable names instead of raw
// structures.
TEST(ParseDdl, CreateTableRecords) {
  // Table names lose their quotes but keep case, path and extension. FLOAT(10,2) and NUMERIC(5,1)
  // are accepted with their arguments dropped (0/0), while DECIMAL(20,4) keeps 20 and 4. With two
  // arguments a BLOB takes the size first and the subtype second, so BLOB(240,3) becomes 240/0/3.
  const CreateCase kCases[] = {
      {"1.1", "CREATE TABLE emp (id INTEGER)", "emp", {"id:INTEGER/0/0/0"}, {}},
      {"1.2", "create table \"emp.DB\" (id integer, name varchar(20), PRIMARY KEY (id))",
       "emp.DB", {"id:INTEGER/0/0/0", "name:VARCHAR/20/0/0"}, {"id"}},
      {"1.3", "CREATE TABLE '/tmp/x/Parts.db' (a SMALLINT);", "/tmp/x/Parts.db",
       {"a:SMALLINT/0/0/0"}, {}},
      {"1.4", "CREATE TABLE parts.db (a DATE)", "parts.db", {"a:DATE/0/0/0"}, {}},
      {"1.5",
       "CREATE TABLE t (b BOOLEAN, ts TIMESTAMP, tm TIME, m MONEY, ai AUTOINC, "
       "c CHARACTER( 5 ), y BYTES(3), f FLOAT( 10 , 2 ), n NUMERIC(5,1), n2 NUMERIC, "
       "d DECIMAL(20, 4))",
       "t",
       {"b:BOOLEAN/0/0/0", "ts:TIMESTAMP/0/0/0", "tm:TIME/0/0/0", "m:MONEY/0/0/0",
        "ai:AUTOINC/0/0/0", "c:CHARACTER/5/0/0", "y:BYTES/3/0/0", "f:FLOAT/0/0/0",
        "n:NUMERIC/0/0/0", "n2:NUMERIC/0/0/0", "d:DECIMAL/20/4/0"},
       {}},
      {"1.6", "CREATE TABLE t (m BLOB(10,1), b BLOB(0,2), f BLOB(240,3), o BLOB(5,4), g BLOB(1,5))",
       "t",
       {"m:BLOB/10/0/1", "b:BLOB/0/0/2", "f:BLOB/240/0/3", "o:BLOB/5/0/4", "g:BLOB/1/0/5"},
       {}},
      // One argument is the subtype; memos keep 10 bytes inline, the others none.
      {"1.7", "CREATE TABLE t (a BLOB(1), b BLOB(2), c BLOB( 3 ), d BLOB(4), e BLOB(5), f BLOB)",
       "t",
       {"a:BLOB/10/0/1", "b:BLOB/0/0/2", "c:BLOB/10/0/3", "d:BLOB/0/0/4", "e:BLOB/0/0/5",
        "f:BLOB/10/0/1"},
       {}},
      {"1.8", "CREATE TABLE t (\"Emp Id\" INTEGER, x CHAR(1), PRIMARY KEY (\"Emp Id\", x))", "t",
       {"Emp Id:INTEGER/0/0/0", "x:CHARACTER/1/0/0"}, {"Emp Id", "x"}},
      {"1.9", "/* c */ CREATE TABLE t -- line\n (a VARCHAR(255))  ;  \n", "t",
       {"a:VARCHAR/255/0/0"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    DdlStatement stmt = ParseDdl(c.sql);
    // Must be fatal: std::get on the next line would throw if the variant held another kind of
    // statement.
    ASSERT_TRUE(std::holds_alternative<CreateTableStmt>(stmt));
    const auto& create = std::get<CreateTableStmt>(stmt);
    EXPECT_EQ(create.table.name, c.table);
    std::vector<std::string> cols;
    for (const auto& col : create.columns) cols.push_back(Describe(col));
    EXPECT_EQ(cols, c.columns);
    EXPECT_EQ(create.primaryKey, c.key);
  }
}

// Covers the other statement kinds. Here std::get is used without a check first, so a statement
// parsed as the wrong kind throws std::bad_variant_access and fails the test.
TEST(ParseDdl, IndexAndDropAndAlterRecords) {
  {
    // UNIQUE and DESC stand before INDEX and set separate flags. The copy into s matters, as the
    // parsed variant is a temporary that ends with this line.
    auto s = std::get<CreateIndexStmt>(ParseDdl("CREATE UNIQUE DESC INDEX byName ON \"emp.DB\" (name, id)"));
    EXPECT_TRUE(s.unique);
    EXPECT_TRUE(s.descending);
    EXPECT_EQ(s.name, "byName");
    EXPECT_EQ(s.table.name, "emp.DB");
    EXPECT_THAT(s.columns, testing::ElementsAre("name", "id"));
  }
  {
    // An explicit ASC leaves descending false, and lower case keywords are accepted.
    auto s = std::get<CreateIndexStmt>(ParseDdl("create asc index IDXORDERS_CUSTOMERS on orders (a)"));
    EXPECT_FALSE(s.unique);
    EXPECT_FALSE(s.descending);
    EXPECT_EQ(s.table.name, "orders");
  }
  // Expected parts of a DROP INDEX: the table, the index name as written, and whether it means the
  // primary index.
  struct DropCase { const char* sql; const char* table; const char* name; bool primary; };
  // The last dot separates table from index, so emp.db.primary means table emp.db. An unquoted
  // PRIMARY in either case sets the flag and keeps its spelling; in quotes it is an ordinary index
  // name and the flag stays false.
  const DropCase kDrops[] = {
      {"DROP INDEX emp.byName", "emp", "byName", false},
      {"DROP INDEX \"emp.DB\".PRIMARY", "emp.DB", "PRIMARY", true},
      {"DROP INDEX emp.db.primary", "emp.db", "primary", true},
      {"DROP INDEX emp.\"primary\"", "emp", "primary", false},
  };
  for (const auto& d : kDrops) {
    SCOPED_TRACE(d.sql);
    auto s = std::get<DropIndexStmt>(ParseDdl(d.sql));
    EXPECT_EQ(s.table.name, d.table);
    EXPECT_EQ(s.name, d.name);
    EXPECT_EQ(s.primary, d.primary);
  }
  // One closing semicolon is part of the accepted syntax; a second one is refused, as case 3.2
  // below shows.
  EXPECT_EQ(std::get<DropTableStmt>(ParseDdl("DROP TABLE \"emp.DB\";")).table.name, "emp.DB");
  auto alter = std::get<AlterTableStmt>(ParseDdl("ALTER TABLE emp ADD phone CHAR(15), DROP fax, ADD n INTEGER"));
  // Clauses keep the order written. The check is fatal because the lines below index the vector.
  // The add flag says which member to read: column for ADD, dropName for DROP.
  ASSERT_EQ(alter.clauses.size(), 3u);
  EXPECT_TRUE(alter.clauses[0].add);
  EXPECT_EQ(Describe(alter.clauses[0].column), "phone:CHARACTER/15/0/0");
  EXPECT_FALSE(alter.clauses[1].add);
  EXPECT_EQ(alter.clauses[1].dropName, "fax");
  EXPECT_EQ(Describe(alter.clauses[2].column), "n:INTEGER/0/0/0");
}

// One refused statement with the numeric code and the complete message, including the context
// lines joined by newlines.
struct Refused { const char* id; const char* sql; int code; const char* text; };

TEST(ParseDdl, RefusesWithTheEngineError) {
  const Refused kCases[] = {
      {"2.1", "CREATE TABLE t (a TEXT)", 0x2710, "Invalid field type.\nField: a"},
      {"2.2", "CREATE TABLE t (a VARCHAR)", 0x2710, "Invalid field type.\nField: a"},
      {"2.3", "CREATE TABLE t (a VARCHAR(0))", 0x2710, "Invalid field type.\nField: a"},
      {"2.4", "CREATE TABLE t (a VARCHAR(256))", 0x2710, "Invalid field type.\nField: a"},
      {"2.5", "CREATE TABLE t (a INTEGER(4))", 0x2710, "Invalid field type.\nField: a"},
      {"2.6", "CREATE TABLE t (a DECIMAL)", 0x2710, "Invalid field type.\nField: a"},
      {"2.7", "CREATE TABLE t (a DECIMAL(33,2))", 0x2710, "Invalid field type.\nField: a"},
      {"2.8", "CREATE TABLE t (a BLOB(6))", 0x2710, "Invalid field type.\nField: a"},
      {"2.9", "CREATE TABLE t (a BLOB(0))", 0x2710, "Invalid field type.\nField: a"},
      {"2.10", "CREATE TABLE t (a BLOB(0,1))", 0x2710, "Invalid field type.\nField: a"},
      {"2.11", "CREATE TABLE t (a BLOB(241,2))", 0x2710, "Invalid field type.\nField: a"},
      {"2.12", "CREATE TABLE t (a NUMERIC(5))", 0x2710, "Invalid field type.\nField: a"},
      {"2.13", "CREATE TABLE t (a BYTES(999999999))", 0x2710, "Invalid field type.\nField: a"},
      {"3.1", "CREATE TABLE t (a INTEGER); DROP TABLE t", 0x3303,
       "General SQL error.\nOnly one statement may be run at a time.\nToken: DROP"},
      {"3.2", "DROP TABLE t;;", 0x3303,
       "General SQL error.\nOnly one statement may be run at a time.\nToken: ;"},
      {"3.3", "CREATE TABLE t (a INTEGER", 0x2EAD,
       "General parsing error.\nToken: end of statement\nLine Number: 1"},
      {"3.4", "CREATE TABLE t (a INTEGER, PRIMARY KEY (a), PRIMARY KEY (a))", 0x2EAD,
       "General parsing error.\nToken: KEY\nLine Number: 1"},
      {"3.5", "CREATE TABLE t (a VARCHAR(?))", 0x2EAD,
       "General parsing error.\nParameters are not allowed in DDL statements."},
      {"3.6", "CREATE TABLE \"t (a INTEGER)", 0x2EAD,
       "General parsing error.\nToken: \"\nLine Number: 1"},
      {"3.7", "CREATE VIEW v AS SELECT 1", 0x2EAD,
       "General parsing error.\nToken: VIEW\nLine Number: 1"},
      {"3.8", "DROP INDEX emp", 0x2726, "Invalid index/tag name.\nToken: emp"},
      {"3.9", "CREATE TABLE \"\" (a INTEGER)", 0x2EAD,
       "General parsing error.\nToken: (\nLine Number: 1"},
      {"3.10", "CREATE TABLE t\n(a INTEGER,\n b @)", 0x2EAD,
       "General parsing error.\nToken: @\nLine Number: 3"},
      {"3.11", "ALTER TABLE t MODIFY a INTEGER", 0x2EAD,
       "General parsing error.\nToken: MODIFY\nLine Number: 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    try {
      ParseDdl(c.sql);
      // Reached only when the parser did not throw. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const SqlError& e) {
      // Two exception types can carry a refusal, and each has its own accessor: Code() here,
      // code() with a cast below. An exception of an unrelated type leaves the loop and fails the
      // test.
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_STREQ(e.what(), c.text);
    } catch (const EngineError& e) {
      EXPECT_EQ(static_cast<int>(e.code()), c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// The decision rests on the first whole word after blanks and comments. CREATE inside a string
// literal does not count, CREATED is a different word, and a comment left open gives false because
// no keyword follows it.
TEST(IsDdl, FirstKeywordDecides) {
  EXPECT_TRUE(IsDdl("  create table x (a integer)"));
  EXPECT_TRUE(IsDdl("-- note\nDROP TABLE x"));
  EXPECT_TRUE(IsDdl("/* x */ALTER TABLE x DROP a"));
  EXPECT_FALSE(IsDdl("SELECT 'CREATE TABLE' FROM t"));
  EXPECT_FALSE(IsDdl("INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(IsDdl("CREATED"));
  EXPECT_FALSE(IsDdl("/* unterminated"));
}

}  // namespace
}  // namespace engine::sql
