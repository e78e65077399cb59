// Links, their indexes and validity checks as the engine reads them back from a built
// table (both sides of each link), and what stays when a later step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/qrvtablewright.h"
#include "host/exceptions.h"
#include "tests/exec/exec_test_util.h"

namespace {

using exectest::CheckOf;
using exectest::FieldNo;
using exectest::IndexNamed;
using exectest::ScratchDir;
using testing::ElementsAre;

constexpr const char* kCustomer =
    "CREATE TABLE Customer (CustNo INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40) NOT NULL)";

TEST(ExecLinks, ForeignKeysMakeOneLinkPerReferencedTable) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Customer (Region CHARACTER(2), CustNo INTEGER, Name VARCHAR(40), "
           "PRIMARY KEY (Region, CustNo))");
  dir.Exec("CREATE TABLE Area (Code CHARACTER(2) PRIMARY KEY, Name VARCHAR(20))");
  // Customer and CUSTOMER are one referenced table: one link over both columns, named
  // after the first column's reference (none here); Area comes first (ascending,
  // without case).
  dir.Exec(
      "CREATE TABLE ORDERS (OrderNo INTEGER PRIMARY KEY, "
      "BuyerRegion CHARACTER(2) FOREIGN KEY REFERENCES Customer (Region), "
      "AreaCode CHARACTER(2) FOREIGN KEY AreaLink REFERENCES Area (Code), "
      "BuyerNo INTEGER FOREIGN KEY Second REFERENCES CUSTOMER (CustNo))");
  engine::TableDesc d = dir.Describe("ORDERS");
  ASSERT_EQ(d.links.size(), 2u);
  EXPECT_EQ(d.links[0].name, "AreaLink");
  EXPECT_THAT(d.links[0].fields, ElementsAre(3));
  EXPECT_EQ(d.links[1].name, "ORDERS_Customer");
  EXPECT_THAT(d.links[1].fields, ElementsAre(2, 4));
  EXPECT_THAT(d.links[1].otherFields, ElementsAre(1, 2));
  EXPECT_EQ(d.links[1].update, engine::RiRule::kRestrict);
  EXPECT_EQ(d.links[1].del, engine::RiRule::kRestrict);
  // IDXORDERS_Customer has 18 characters: not cut.
  const engine::IndexDesc* x = IndexNamed(d, "IDXORDERS_Customer");
  ASSERT_NE(x, nullptr);
  EXPECT_THAT(x->fields, ElementsAre(2, 4));
  EXPECT_EQ(d.links[1].indexName, "IDXORDERS_Customer");
  ASSERT_NE(IndexNamed(d, "IDXAreaLink"), nullptr);
  // The master side is recorded in each referenced table.
  engine::TableDesc m = dir.Describe("Customer");
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].role, engine::LinkRole::kMaster);
  EXPECT_EQ(m.links[0].name, "ORDERS_Customer");
  ASSERT_EQ(dir.Describe("Area").links.size(), 1u);
}

TEST(ExecLinks, LinkThatCannotMatchTheMasterKeyIsRefusedBeforeAnythingIsWritten) {
  // Each statement also has a link that would fit (Area, first in order), so a check
  // made per referenced table while building would leave that one behind.
  struct Case {
    const char* statement;
    int code;
    const char* message;
  };
  const Case kCases[] = {
      // Two columns on a one-field key: one link of two fields.
      {"CREATE TABLE Orders (OrderNo INTEGER PRIMARY KEY, "
       "Zone CHARACTER(2) FOREIGN KEY REFERENCES Area (Code), "
       "Buyer INTEGER FOREIGN KEY REFERENCES Customer (CustNo), "
       "Payer INTEGER FOREIGN KEY REFERENCES Customer (CustNo))",
       0x270B, "Foreign and primary key do not match.\nTable: Orders"},
      // A field of the master that is not its key.
      {"CREATE TABLE Orders (OrderNo INTEGER PRIMARY KEY, "
       "Zone CHARACTER(2) FOREIGN KEY REFERENCES Area (Code), "
       "Buyer INTEGER FOREIGN KEY REFERENCES Customer (Rank))",
       0x270B, "Foreign and primary key do not match.\nTable: Orders"},
      // A master without a key: the engine finds no index to link to.
      {"CREATE TABLE Orders (OrderNo INTEGER PRIMARY KEY, "
       "Zone CHARACTER(2) FOREIGN KEY REFERENCES Area (Code), "
       "Note INTEGER FOREIGN KEY REFERENCES Loose (Note))",
       0x270D, "Index does not exist.\nTable: Loose"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.statement);
    ScratchDir dir;
    dir.Exec("CREATE TABLE Customer (CustNo INTEGER PRIMARY KEY, Rank INTEGER)");
    dir.Exec("CREATE TABLE Area (Code CHARACTER(2) PRIMARY KEY)");
    dir.Exec("CREATE TABLE Loose (Note INTEGER)");
    const auto before = dir.Files();
    for (int level : {0, 7}) {
      try {
        dir.Exec(c.statement, level);
        ADD_FAILURE() << "link accepted";
      } catch (const host::EDBEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(dir.Files(), before) << "level " << level;
    }
  }
}

TEST(ExecLinks, LongIndexNameIsCutToTwentyCharactersTheLinkNameIsNot) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Warehouses (Id INTEGER PRIMARY KEY)");
  dir.Exec(
      "CREATE TABLE Shipments (No INTEGER PRIMARY KEY, "
      "Wh INTEGER FOREIGN KEY REFERENCES Warehouses (Id))");
  engine::TableDesc d = dir.Describe("Shipments");
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].name, "Shipments_Warehouses");
  EXPECT_NE(IndexNamed(d, "IDXShipments_Warehou"), nullptr);
  EXPECT_EQ(d.links[0].indexName, "IDXShipments_Warehou");
}


TEST(ExecLinks, NamesInGeneratedStatementsAreQuoted) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE Master (Id INTEGER PRIMARY KEY)");
  // A reference name with a double quote and SQL text becomes part of the index name;
  // a referenced table may be written with its extension.
  dir.Exec(
      "CREATE TABLE Detail (No INTEGER PRIMARY KEY, "
      "M INTEGER FOREIGN KEY a\"b);DROP REFERENCES Master.DB (Id))");
  engine::TableDesc d = dir.Describe("Detail");
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].name, "a\"b);DROP");
  EXPECT_NE(IndexNamed(d, "IDXa\"b);DROP"), nullptr);
  EXPECT_TRUE(dir.Exists("Master.DB"));
  // A referenced table whose name would end the quoted identifier is looked for under
  // exactly that name, and nothing else runs.
  ScratchDir dir2;
  dir2.Exec("CREATE TABLE Master (Id INTEGER PRIMARY KEY)");
  EXPECT_THROW(dir2.Exec("CREATE TABLE Detail (No INTEGER PRIMARY KEY, "
                         "M INTEGER FOREIGN KEY REFERENCES Master\"--x (Id))"),
               host::EDBEngineError);
  EXPECT_TRUE(dir2.Describe("Detail").indexes.empty());
  EXPECT_TRUE(dir2.Describe("Master").links.empty());
}


TEST(ExecLinks, FailureMidwayLeavesWhatWasBuilt) {
  ScratchDir dir;
  dir.Exec(kCustomer);
  // The third column's range is refused on its character field: the link and the
  // first columns' checks stay, the later column gets none.
  EXPECT_THAT([&] {
    dir.Exec(
        "CREATE TABLE Orders (No INTEGER PRIMARY KEY, Qty SMALLINT NOT NULL CHECK (Qty > 1), "
        "Code CHARACTER(4) CHECK (Code > 5), Cust INTEGER NOT NULL FOREIGN KEY REFERENCES "
        "Customer (CustNo))",
        7);
  }, testing::ThrowsMessage<host::Exception>(
         testing::StrEq("Minimumvalue not allowed for datatype on column \"Code\".")));
  engine::TableDesc d = dir.Describe("Orders");
  EXPECT_EQ(d.level, 7);
  EXPECT_EQ(d.keyFields, 1);
  ASSERT_EQ(d.links.size(), 1u);
  ASSERT_NE(CheckOf(d, 2), nullptr);
  EXPECT_EQ(CheckOf(d, 2)->min, engine::Value(int32_t{1}));
  EXPECT_EQ(CheckOf(d, 3), nullptr);
  EXPECT_EQ(CheckOf(d, 4), nullptr);
  EXPECT_EQ(dir.Describe("Customer").level, 7);
}


TEST(ExecLinks, LongestCharacterDefaultFits) {
  ScratchDir dir;
  dir.Exec("CREATE TABLE T (a VARCHAR(255) DEFAULT \"" + std::string(255, 'x') + "\")");
  engine::TableDesc d = dir.Describe("T");
  ASSERT_EQ(d.checks.size(), 1u);
  EXPECT_EQ(d.checks[0].defaultValue, engine::Value(std::string(255, 'x')));
}

TEST(ExecLinks, CheckValuesInTheFieldsOwnForm) {
  ScratchDir dir;
  dir.Exec(
      "CREATE TABLE V (Id INTEGER PRIMARY KEY CHECK (Id > 1 AND Id < 100), "
      "Qty SMALLINT DEFAULT 10 CHECK (Qty < 1000), Price MONEY DEFAULT 100, "
      "Weight FLOAT(8,3) DEFAULT 2 CHECK (Weight > 0), Unit CHARACTER(10) DEFAULT \"piece\", "
      "Born DATE DEFAULT 5, Flag BOOLEAN DEFAULT 1, Tag VARCHAR(5) NOT NULL DEFAULT \"x\")");
  engine::TableDesc d = dir.Describe("V");
  using engine::Value;
  struct Expect {
    const char* field;
    bool required;
    Value min, max, def;
  };
  const Expect expected[] = {
      {"Id", false, Value(int32_t{1}), Value(int32_t{100}), Value()},
      {"Qty", false, Value(), Value(int32_t{1000}), Value(int32_t{10})},
      {"Price", false, Value(), Value(), Value(100.0)},
      {"Weight", false, Value(0.0), Value(), Value(2.0)},
      {"Unit", false, Value(), Value(), Value("piece")},
      {"Tag", true, Value(), Value(), Value("x")},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.field);
    const engine::ValidityCheck* c = CheckOf(d, FieldNo(d, e.field));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->required, e.required);
    EXPECT_EQ(c->min, e.min);
    EXPECT_EQ(c->max, e.max);
    EXPECT_EQ(c->defaultValue, e.def);
  }
  // A default on a date or logical field is dropped: no check at all.
  EXPECT_EQ(CheckOf(d, FieldNo(d, "Born")), nullptr);
  EXPECT_EQ(CheckOf(d, FieldNo(d, "Flag")), nullptr);
}


TEST(ExecLinks, TableLevelZeroAndSeven) {
  struct Case {
    const char* id;
    int level;
    int expected;
  };
  const Case cases[] = {{"level-0", 0, 4}, {"level-7", 7, 7}, {"level-5", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    dir.Exec("CREATE TABLE Master (Code CHARACTER(3) PRIMARY KEY, Name VARCHAR(10))", 0);
    dir.Exec(
        "CREATE TABLE Detail (No SMALLINT PRIMARY KEY, Code CHARACTER(3) NOT NULL "
        "FOREIGN KEY REFERENCES Master (Code))",
        c.level);
    // The new table keeps the level after its re-creation and its restructures; the
    // referenced table gets it too.
    EXPECT_EQ(dir.Describe("Detail").level, c.expected);
    EXPECT_EQ(dir.Describe("Master").level, c.expected);
  }
}


}  // namespace
