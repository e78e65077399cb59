// What ExecSQL leaves on disk: fields in key-first order, the primary and unique
// indexes, links with their indexes, validity checks and the table level, read back
// through the engine; and what it leaves when a step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/qrvtablewright.h"
#include "host/exceptions.h"
#include "tests/exec/exec_test_util.h"

namespace {

using exectest::IndexNamed;
using exectest::ScratchDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Runs CREATE TABLE statements through the component in fresh scratch directories and compares
// what the engine then describes with the expected schema. The tests pin down an order of steps:
// what can be refused from the statement alone is refused before the first write, so a listing of
// the directory stays the same, while a failure in a later step leaves the base table behind
// without the index or check that failed. Field numbers in index definitions count from 1 in the
// order of the created table, not of the statement.
std::vector<std::string> FieldNames(const engine::TableDesc& d) {
  std::vector<std::string> names;
  for (const auto& f : d.fields) names.push_back(f.name);
  return names;
}


TEST(ExecBuild, KeyColumnsFirstAndIndexNames) {
  ScratchDir dir;
  // Id stands before Branch among the columns although PRIMARY KEY lists Branch first. The table
  // therefore numbers its fields Id 1, Branch 2, Email 3, Name 4, and the index expectations below
  // use these numbers.
  dir.Exec(
      "CREATE TABLE Member (Email VARCHAR(80) UNIQUE, Name VARCHAR(30), "
      "Id INTEGER, Branch SMALLINT, PRIMARY KEY (Branch, Id), UNIQUE (Name, Email))");
  engine::TableDesc d = dir.Describe("Member");
  // Key columns in definition order (Id before Branch), then the others.
  EXPECT_THAT(FieldNames(d), ElementsAre("Id", "Branch", "Email", "Name"));
  EXPECT_EQ(d.keyFields, 2);
  ASSERT_EQ(d.indexes.size(), 2u);
  const engine::IndexDesc* u0 = IndexNamed(d, "IDXUNIQUE_0");
  const engine::IndexDesc* u1 = IndexNamed(d, "IDXUNIQUE_1");
  // Stops the test here when a name is not found, since both pointers are dereferenced next.
  ASSERT_TRUE(u0 && u1);
  EXPECT_TRUE(u0->unique);
  EXPECT_THAT(u0->fields, ElementsAre(3));
  // UNIQUE (Name, Email) keeps the order of its own list, hence 4 before 3. The column constraint
  // on Email is numbered ahead of it, as IDXUNIQUE_0.
  EXPECT_THAT(u1->fields, ElementsAre(4, 3));
  // Unique indexes raise the table to level 7 when no level is asked for.
  EXPECT_EQ(d.level, 7);
  EXPECT_TRUE(d.checks.empty());
}

TEST(ExecBuild, BaseStatementStaysInSqlAndSecondExecSqlParsesIt) {
  ScratchDir dir;
  auto c = dir.Component({"create table emp", "(name VARCHAR(20), id INTEGER PRIMARY KEY)"});
  c->ExecSQL();
  EXPECT_EQ(c->TableName(), "emp");
  // Two lines went in and five come out: ExecSQL has replaced the text with a statement it
  // generated, in which id, the key column, now precedes name and the key has become a separate
  // clause.
  ASSERT_EQ(c->SQL().Count(), 5);
  EXPECT_EQ(c->SQL()[0], "CREATE TABLE \"emp.DB\" (");
  EXPECT_EQ(c->SQL()[1], "id INTEGER");
  EXPECT_EQ(c->SQL()[3], ",PRIMARY KEY (id)");
  EXPECT_THAT(FieldNames(dir.Describe("emp")), ElementsAre("id", "name"));
  // The generated statement names the table in quotes, which the analysis refuses;
  // the table built first stays.
  EXPECT_THAT([&] { c->ExecSQL(); },
              testing::ThrowsMessage<host::Exception>(
                  testing::StrEq("First character of tablename should be a char.")));
  EXPECT_TRUE(dir.Exists("emp.DB"));
  // The refused second run also clears the definition that the first one had parsed, though the
  // table on disk remains.
  EXPECT_EQ(c->Columns().Count(), 0);
}

TEST(ExecBuild, PlainStatementsRunUnchangedAndKeepTheDefinition) {
  ScratchDir dir;
  auto c = dir.Component({"CREATE TABLE Customer (CustNo INTEGER PRIMARY KEY, Name VARCHAR(40))"});
  c->ExecSQL();
  // These two columns come from the CREATE TABLE. The count is checked again after the INSERT, to
  // show that a plain statement does not reset them.
  ASSERT_EQ(c->Columns().Count(), 2);
  c->SQL().Clear();
  c->SQL().Add("INSERT INTO Customer (CustNo, Name) VALUES (1, 'Ann')");
  c->ExecSQL();
  EXPECT_EQ(c->RowsAffected(), 1);
  EXPECT_EQ(c->Columns().Count(), 2);
  // Parameters bind as on a plain query.
  c->SQL().Clear();
  // The statement is spread over two lines with a parameter on each, so both lines must reach the
  // query as one text.
  c->SQL().Add("UPDATE Customer SET Name = :name");
  c->SQL().Add("WHERE CustNo = :no");
  c->ParamByName("name").SetAsString("Bea");
  c->ParamByName("no").SetAsInteger(1);
  c->ExecSQL();
  EXPECT_EQ(c->RowsAffected(), 1);
  c->SQL().Clear();
  c->SQL().Add("SELECT Name FROM Customer");
  c->Open();
  EXPECT_EQ(c->FieldByName("Name").AsString(), "Bea");
  // The result set is closed before the SQL text is replaced and the table is dropped further
  // down.
  c->Close();
  // "create table" inside a literal still goes to the analysis, which refuses it.
  c->SQL().Clear();
  c->SQL().Add("INSERT INTO Customer (CustNo, Name) VALUES (2, 'create table')");
  EXPECT_THAT([&] { c->ExecSQL(); },
              testing::ThrowsMessage<host::Exception>(
                  testing::StrEq("Parse error: unable to find \"CREATE TABLE\".")));
  c->SQL().Clear();
  c->SQL().Add("DROP TABLE Customer");
  c->ExecSQL();
  EXPECT_FALSE(dir.Exists("Customer.DB"));
}

TEST(ExecBuild, AnalysisErrorLeavesTheDirectoryUntouched) {
  ScratchDir dir;
  // The repeated column name is found during analysis, before any file is created, so the
  // directory must still be empty.
  EXPECT_THROW(dir.Exec("CREATE TABLE T (a INTEGER, a SMALLINT)"), host::Exception);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ExecBuild, LevelTooLowForTheFieldsFailsAfterTheBaseTable) {
  ScratchDir dir;
  try {
    // A Long field needs level 5, as the level-0-long case of a later test shows. The level is
    // applied only after the base table has been created, which is why T.DB is expected to exist
    // after the error.
    dir.Exec("CREATE TABLE T (a INTEGER PRIMARY KEY)", 3);
    FAIL() << "level 3 accepted for a Long field";
  } catch (const host::EDBEngineError& e) {
    EXPECT_THAT(e.what(), StartsWith("Higher table level required"));
  }
  EXPECT_TRUE(dir.Exists("T.DB"));
}

TEST(ExecBuild, UniqueIndexesBelowLevelSevenAreRefusedBeforeAnythingIsWritten) {
  // The message is the one the level steps would give once the base table existed: a
  // level the engine knows but too low for a unique index, or no level at all.
  struct Case {
    int level;
    const char* message;
  };
  const Case kCases[] = {{3, "Higher table level required\nTable: U"},
                         {4, "Higher table level required\nTable: U"},
                         {5, "Higher table level required\nTable: U"},
                         {1, "Invalid parameter.\nTable: U"},
                         {2, "Invalid parameter.\nTable: U"},
                         {6, "Invalid parameter.\nTable: U"}};
  // The same constraint kind in its two spellings, on a column and on the table; the early refusal
  // has to cover both.
  const char* kStatements[] = {"CREATE TABLE U (a SMALLINT PRIMARY KEY, b SMALLINT UNIQUE)",
                               "CREATE TABLE U (a SMALLINT PRIMARY KEY, b SMALLINT, c SMALLINT, UNIQUE (b, c))"};
  for (const Case& c : kCases) {
    for (const char* statement : kStatements) {
      SCOPED_TRACE(std::to_string(c.level) + ": " + statement);
      ScratchDir dir;
      // Puts a table in the directory first, so that the comparison covers the files of an
      // existing table as well as new ones.
      dir.Exec("CREATE TABLE Other (x SMALLINT)");
      const auto before = dir.Files();
      EXPECT_THAT([&] { dir.Exec(statement, c.level); },
                  testing::ThrowsMessage<host::EDBEngineError>(testing::StrEq(c.message)));
      EXPECT_EQ(dir.Files(), before);
    }
  }
  // Without unique indexes to build, or at level 7, the same statements are built.
  for (const char* statement : kStatements) {
    SCOPED_TRACE(statement);
    ScratchDir dir;
    // The last argument turns the unique indexes off, and with none to build, level 5 is accepted
    // for the statements refused above.
    dir.Exec(statement, 5, false);
    EXPECT_EQ(dir.Describe("U").level, 5);
    ScratchDir dir7;
    dir7.Exec(statement, 7);
    // One index in either case: UNIQUE (b, c) makes a single index over two fields, not one for
    // each.
    EXPECT_EQ(dir7.Describe("U").indexes.size(), 1u);
  }
}

TEST(ExecBuild, WithoutUniqueIndexesOnlyThePrimaryIndexIsBuilt) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE T (a SMALLINT PRIMARY KEY, b SMALLINT UNIQUE, UNIQUE (a))", 0, false);
  engine::TableDesc d = dir.Describe("T");
  EXPECT_EQ(d.keyFields, 1);
  EXPECT_TRUE(d.indexes.empty());
  // With level 0 and no unique index to raise it, the SMALLINT fields leave the table at level 4.
  EXPECT_EQ(d.level, 4);
  // With them, a unique constraint on exactly the key still gets its own index.
  ScratchDir dir2;
  dir2.Exec("CREATE TABLE T (a SMALLINT PRIMARY KEY, b SMALLINT UNIQUE, UNIQUE (a))");
  engine::TableDesc d2 = dir2.Describe("T");
  ASSERT_EQ(d2.indexes.size(), 2u);
  // The constraint on column b takes IDXUNIQUE_0, so the table constraint UNIQUE (a) becomes
  // IDXUNIQUE_1, on field 1, the same field as the primary key.
  EXPECT_THAT(IndexNamed(d2, "IDXUNIQUE_1")->fields, ElementsAre(1));
}

TEST(ExecBuild, NoPrimaryKeyGivesNoPrimaryIndex) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Log (At TIMESTAMP, Text VARCHAR(80))");
  engine::TableDesc d = dir.Describe("Log");
  EXPECT_EQ(d.keyFields, 0);
  EXPECT_TRUE(d.indexes.empty());
}

TEST(ExecBuild, NewTableKeepsTheLevelThroughItsRecreation) {
  struct Case {
    const char* id;
    int level;
    const char* statement;
    int expected;
  };
  // Level 0 lets the fields decide: CHARACTER and SMALLINT give 4, INTEGER gives 5. A level that
  // is asked for is kept even when the fields need less, as level-7 shows with fields that would
  // give 4.
  const Case cases[] = {
      {"level-0-default", 0, "CREATE TABLE T (a CHARACTER(3) PRIMARY KEY, b SMALLINT)", 4},
      {"level-0-long", 0, "CREATE TABLE T (a INTEGER PRIMARY KEY)", 5},
      {"level-4", 4, "CREATE TABLE T (a CHARACTER(3) PRIMARY KEY)", 4},
      {"level-7", 7, "CREATE TABLE T (a CHARACTER(3) PRIMARY KEY, b SMALLINT)", 7},
      {"level-7-unique", 7, "CREATE TABLE T (a CHARACTER(3) PRIMARY KEY, b SMALLINT UNIQUE)", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    dir.Exec(c.statement, c.level);
    EXPECT_EQ(dir.Describe("T").level, c.expected);
  }
}

TEST(ExecBuild, WithoutForeignKeysNoOtherTableIsTouched) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Other (a CHARACTER(3) PRIMARY KEY)");
  // Any rewrite of Other.DB would normally move this time. The level check below is a second sign,
  // since T is built at 7 while Other must stay at 4.
  const auto before = std::filesystem::last_write_time(dir.path() + "/Other.DB");
  dir.Exec("CREATE TABLE T (a CHARACTER(3) PRIMARY KEY, b CHARACTER(3))", 7);
  EXPECT_EQ(dir.Describe("T").level, 7);
  EXPECT_EQ(dir.Describe("Other").level, 4);
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() + "/Other.DB"), before);
  EXPECT_TRUE(dir.Describe("T").indexes.empty());
}

TEST(ExecBuild, UniqueIndexBelowLevelSevenIsRefusedWithTheEnginesError) {
  ScratchDir dir;
  try {
    dir.Exec("CREATE TABLE T (a CHARACTER(3) PRIMARY KEY, b SMALLINT UNIQUE)", 5);
    FAIL() << "unique index accepted at level 5";
  } catch (const host::EDBEngineError& e) {
    // Checks the numeric code of the error; the test over all the levels compares the message
    // text.
    EXPECT_EQ(e.ErrorCode(), 0x2F08);
  }
  // Refused before the base table.
  EXPECT_FALSE(dir.Exists("T.DB"));
}

TEST(ExecBuild, ProgramSetIndexNameNamesThePrimaryIndexDefinition) {
  ScratchDir dir;
  auto c = dir.Component({"CREATE TABLE T (a SMALLINT PRIMARY KEY, b SMALLINT)"});
  host::TTable probe(nullptr);
  // The handler has to be set before Parse, which runs it once the columns exist. It names the
  // index on column a, and CreatePrimaryKeyIndex then takes that name.
  c->SetAfterParsing({[&](host::TObject*) { c->ColumnByName("a")->IndexName = "MyKey"; }, "Probe"});
  c->Parse(c->SQL()[0]);
  // Fills only the index definitions of probe, a table object tied to no file, so the name can be
  // checked without running the statement.
  c->CreatePrimaryKeyIndex(probe);
  ASSERT_EQ(probe.IndexDefs().Count(), 1);
  EXPECT_EQ(probe.IndexDefs()[0].Name(), "MyKey");
  EXPECT_EQ(probe.IndexDefs()[0].Fields(), "a");
  EXPECT_TRUE(probe.IndexDefs()[0].Options() == host::TIndexOptions{host::ixPrimary});
}

TEST(ExecBuild, OversizedLinksAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* id;
    std::string masterFields, detailColumns, reference;
    std::string message;
  };
  std::string master16, detail17, refs17;
  // Builds 17 fields for each side, one more than a link may hold. The master list reads "k1
  // SMALLINT, k2 SMALLINT" and so on; the detail list starts with a comma because it follows the
  // No column, and refs17 reads "d1,d2" and so on.
  for (int i = 1; i <= 17; ++i) {
    std::string n = std::to_string(i);
    master16 += (i > 1 ? ", " : "") + std::string("k") + n + " SMALLINT";
    detail17 += ", d" + n + " SMALLINT";
    refs17 += std::string(i > 1 ? "," : "") + "d" + n;
  }
  std::string masterKeys;
  for (int i = 1; i <= 17; ++i) masterKeys += std::string(i > 1 ? "," : "") + "k" + std::to_string(i);
  // 32 characters, one over the limit of 31.
  const std::string longName(32, 'L');
  const Case cases[] = {
      {"17-fields", master16, detail17,
       "FOREIGN KEY Wide (" + refs17 + ") REFERENCES M (" + masterKeys + ")",
       "Invalid parameter.\nLink: Wide\nA link holds at most 16 fields; this one has 17."},
      {"32-character-name", "k1 SMALLINT PRIMARY KEY", ", d1 SMALLINT",
       "FOREIGN KEY " + longName + " (d1) REFERENCES M (k1)",
       "Invalid parameter.\nLink: " + longName + "\nA link name holds at most 31 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    // A key holds at most 16 fields, so the wide master has plain fields: the link is
    // refused before its key is looked at.
    dir.Exec("CREATE TABLE M (" + c.masterFields + ")");
    const auto before = dir.Files();
    try {
      dir.Exec("CREATE TABLE D (No INTEGER PRIMARY KEY" + c.detailColumns + ", " + c.reference + ")", 7);
      FAIL() << "link accepted";
    } catch (const host::EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), engine::DBIERR_INVALIDPARAM);
      // The whole text is compared, so the link name and the limit that was exceeded are part of
      // what callers can rely on.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Known from the statement alone: nothing is written, not even the base table.
    EXPECT_EQ(dir.Files(), before);
  }
}

TEST(ExecBuild, MissingReferencedTableOrColumnFailsBeforeTheIndex) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Master (Id INTEGER PRIMARY KEY)");
  // The referenced table is looked for only after D1 has been created, so D1 can be described
  // afterwards but has no index for the link. A missing column in an existing master, tried next
  // with D2, gives a different exception class and leaves the same state.
  EXPECT_THROW(dir.Exec("CREATE TABLE D1 (No INTEGER PRIMARY KEY, M INTEGER FOREIGN KEY "
                        "REFERENCES Nowhere (Id))"),
               host::EDBEngineError);
  EXPECT_TRUE(dir.Describe("D1").indexes.empty());
  EXPECT_THAT([&] {
    dir.Exec("CREATE TABLE D2 (No INTEGER PRIMARY KEY, M INTEGER FOREIGN KEY "
             "REFERENCES Master (Code))");
  }, testing::ThrowsMessage<host::EDatabaseError>(testing::StrEq("Field 'Code' not found")));
  EXPECT_TRUE(dir.Describe("D2").indexes.empty());
}

TEST(ExecBuild, RefusedValues) {
  struct Case {
    const char* id;
    std::string statement;
    std::string message;
  };
  // The default has 256 characters for a VARCHAR(255), one too many. In the CHECK cases, a < 5 is
  // read as a maximum and a > 5 as a minimum, and each is refused for its column type.
  const Case cases[] = {
      {"long-default", "CREATE TABLE T (a VARCHAR(255) DEFAULT \"" + std::string(256, 'x') + "\")",
       "Default value too long for column \"a\"."},
      {"max-on-date", "CREATE TABLE T (a DATE CHECK (a < 5))",
       "Maximumvalue not allowed for datatype on column \"a\"."},
      {"min-on-autoinc", "CREATE TABLE T (a AUTOINC CHECK (a > 5))",
       "Minimumvalue not allowed for datatype on column \"a\"."},
      {"letters-default", "CREATE TABLE T (a INTEGER DEFAULT \"abc\")",
       "'abc' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    try {
      dir.Exec(c.statement);
      FAIL() << "accepted";
    } catch (const host::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Describe succeeds because the base table already exists when the value is refused; what must
    // be absent is the validity check.
    EXPECT_TRUE(dir.Describe("T").checks.empty());
  }
}

}  // namespace
