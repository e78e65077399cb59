// The rules a built table holds are enforced by the engine from then on, for every
// program: NOT NULL, CHECK ranges, UNIQUE, foreign keys both ways, DEFAULT; and the
// data files stay readable by pxlib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/dbi.h"
#include "host/exceptions.h"
#include "tests/engine/pxlib_reader.h"
#include "tests/exec/exec_test_util.h"

namespace {

using exectest::ScratchDir;

// The two example families every case starts from: a master and a detail with every
// kind of rule.
void BuildShop(const ScratchDir& dir) {
  // Customer has to exist before Orders, because the foreign key below names it. CustNo alone is
  // its whole primary key, which a link of one field needs.
  dir.Exec(
      "CREATE TABLE Customer (CustNo INTEGER NOT NULL PRIMARY KEY, "
      "Name VARCHAR(40) NOT NULL, Credit MONEY DEFAULT 100 CHECK (Credit < 5000))");
  // The engine keeps each CHECK bound as an inclusive limit. Qty 1 therefore passes CHECK (Qty >
  // 1), so the default of 1 can be posted, and Credit 5000 is accepted while 5001 is refused.
  dir.Exec(
      "CREATE TABLE Orders (OrderNo INTEGER NOT NULL, "
      "CustNo INTEGER NOT NULL FOREIGN KEY OrderCust REFERENCES Customer (CustNo), "
      "Code CHARACTER(6) UNIQUE, Qty SMALLINT DEFAULT 1 CHECK (Qty > 1 AND Qty < 500), "
      "Unit CHARACTER(10) DEFAULT \"piece\", PRIMARY KEY (OrderNo))");
  // The customer row goes in first, since order 10 would otherwise be refused for want of its
  // master record. Credit is left out and takes its default.
  dir.Sql("INSERT INTO Customer (CustNo, Name) VALUES (1, 'Ann')");
  dir.Sql("INSERT INTO Orders (OrderNo, CustNo, Code, Qty) VALUES (10, 1, 'A1', 5)");
}

struct Refused {
  const char* id;
  const char* statement;
  engine::DBIResult code;
  const char* message;  // the engine's text, the first line of the error
};

// Each statement breaks exactly one rule, so the code can only come from that rule. The
// primary-key case leaves out Code, for instance, so that the UNIQUE column cannot be what
// collides. Both kinds of duplicate share 0x2601.
TEST(ExecRules, EngineRefusesWritesThatBreakTheRules) {
  const Refused cases[] = {
      {"not-null", "INSERT INTO Customer (CustNo) VALUES (2)", 0x2604, "Field value required."},
      {"check-max", "INSERT INTO Customer (CustNo, Name, Credit) VALUES (2, 'Bo', 5001)", 0x2603,
       "Maximum validity check failed."},
      {"check-min", "INSERT INTO Orders (OrderNo, CustNo, Qty) VALUES (11, 1, 0)", 0x2602,
       "Minimum validity check failed."},
      {"unique", "INSERT INTO Orders (OrderNo, CustNo, Code, Qty) VALUES (11, 1, 'A1', 5)", 0x2601,
       "Key violation."},
      {"primary-key", "INSERT INTO Orders (OrderNo, CustNo, Qty) VALUES (10, 1, 5)", 0x2601,
       "Key violation."},
      {"foreign-key", "INSERT INTO Orders (OrderNo, CustNo, Qty) VALUES (11, 9, 5)", 0x2605,
       "Master record missing."},
      {"delete-master", "DELETE FROM Customer WHERE CustNo = 1", 0x2606,
       "Master has detail records. Cannot delete or modify."},
      {"change-master-key", "UPDATE Customer SET CustNo = 3 WHERE CustNo = 1", 0x2606,
       "Master has detail records. Cannot delete or modify."},
  };
  // All cases run on one directory, so a refused write must leave nothing behind. Had a refused
  // insert stored customer 2 or order 11, the inserts after the loop would fail with a key
  // violation.
  ScratchDir dir;
  BuildShop(dir);
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.id);
    try {
      dir.Sql(c.statement);
      // A non-fatal failure lets the loop go on to the remaining cases.
      ADD_FAILURE() << "accepted: " << c.statement;
    } catch (const host::EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      // When the text is a single line, find returns npos and substr yields the whole of it.
      std::string text = e.what();
      EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
    }
  }
  // What the rules allow still goes in, and a master without details may go.
  dir.Sql("INSERT INTO Customer (CustNo, Name, Credit) VALUES (2, 'Bo', 5000)");
  dir.Sql("INSERT INTO Orders (OrderNo, CustNo, Qty) VALUES (11, 2, 499)");
  // The detail goes before its master; the other way round, customer 2 would be refused with
  // 0x2606 like customer 1.
  dir.Sql("DELETE FROM Orders WHERE OrderNo = 11");
  dir.Sql("DELETE FROM Customer WHERE CustNo = 2");
}

TEST(ExecRules, DefaultsFillANewRecord) {
  ScratchDir dir;
  BuildShop(dir);
  host::TTable orders(nullptr);
  orders.SetDatabaseName(dir.path());
  orders.SetTableName("Orders");
  orders.Open();
  orders.Append();
  // The defaults are already in the record between Append and Post, before any field is set.
  EXPECT_EQ(orders.FieldByName("Qty").AsInteger(), 1);
  EXPECT_EQ(orders.FieldByName("Unit").AsString(), "piece");
  // Both fields are NOT NULL without a default, so Post needs them. CustNo must be 1, the only
  // customer BuildShop inserts.
  orders.FieldByName("OrderNo").SetAsInteger(12);
  orders.FieldByName("CustNo").SetAsInteger(1);
  orders.Post();
  orders.Close();
  // A separate query, opened after the table is closed, reads what was stored and not the edit
  // buffer.
  host::TQuery q(nullptr);
  q.SetDatabaseName(dir.path());
  q.SQL().Add("SELECT Qty, Unit FROM Orders WHERE OrderNo = 12");
  q.Open();
  EXPECT_EQ(q.FieldByName("Qty").AsInteger(), 1);
  EXPECT_EQ(q.FieldByName("Unit").AsString(), "piece");
}

TEST(ExecRules, DefaultsFillAnInsertThatOmitsTheColumn) {
  ScratchDir dir;
  BuildShop(dir);
  dir.Sql("INSERT INTO Customer (CustNo, Name) VALUES (3, 'Cy')");
  host::TQuery q(nullptr);
  q.SetDatabaseName(dir.path());
  q.SQL().Add("SELECT Credit FROM Customer WHERE CustNo = 3");
  q.Open();
  EXPECT_EQ(q.FieldByName("Credit").AsFloat(), 100.0);
}

// A failed ExecSQL is not rolled back as a whole: the detail table exists after each throw and can
// be described. Level 7 makes the earlier step, the level change of Master, fail; level 0 skips
// that step, so the link fails instead.
TEST(ExecRules, TablesHeldElsewhereFailTheStepThatNeedsThem) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Master (Id INTEGER PRIMARY KEY)");
  host::TTable holder(nullptr);
  holder.SetDatabaseName(dir.path());
  holder.SetTableName("Master");
  holder.Open();  // shared, as any program reading it
  // The level change of the referenced table needs it exclusively.
  EXPECT_THROW(dir.Exec("CREATE TABLE D1 (No INTEGER PRIMARY KEY, M INTEGER FOREIGN KEY "
                        "REFERENCES Master (Id))",
                        7),
               host::EDBEngineError);
  EXPECT_EQ(dir.Describe("D1").indexes.size(), 1u);  // its index was made first
  EXPECT_TRUE(dir.Describe("D1").links.empty());
  // So does the link itself, at level 0.
  EXPECT_THROW(dir.Exec("CREATE TABLE D2 (No INTEGER PRIMARY KEY, M INTEGER FOREIGN KEY "
                        "REFERENCES Master (Id))"),
               host::EDBEngineError);
  EXPECT_TRUE(dir.Describe("D2").links.empty());
  holder.Close();
  // Neither attempt left a record on the master side, so no link exists on one side only.
  EXPECT_TRUE(dir.Describe("Master").links.empty());
}

// pxlib is a reader independent of the engine, so agreement here concerns the files themselves and
// not just the engine's own view of them.
TEST(ExecRules, DataFilesReadByPxlib) {
  ScratchDir dir;
  BuildShop(dir);
  dir.Sql("INSERT INTO Customer (CustNo, Name) VALUES (2, 'Bo')");
  engine::testing::PxTable t =
      engine::testing::ReadWithPxlib(dir.path() + "/Customer.DB", dir.path() + "/Customer.PX");
  // A failed read must end the test here, because the lines below index into fields and records.
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_TRUE(t.indexOk);
  EXPECT_EQ(t.keyFields, 1);
  ASSERT_EQ(t.fields.size(), 3u);
  EXPECT_EQ(t.fields[0].name, "CustNo");
  EXPECT_EQ(t.fields[2].name, "Credit");
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_EQ(t.records[0][0].lval, 1);
  EXPECT_EQ(t.records[0][1].str, "Ann");
  EXPECT_EQ(t.records[1][0].lval, 2);
  // Bo was inserted without Credit, so this 100 is the column's default as written to the file.
  EXPECT_EQ(t.records[1][2].dval, 100.0);
  engine::testing::PxTable o =
      engine::testing::ReadWithPxlib(dir.path() + "/Orders.DB", dir.path() + "/Orders.PX");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.indexOk);
  EXPECT_EQ(o.version, 70);  // the unique index needs level 7
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0][2].str, "A1");
}

}  // namespace
