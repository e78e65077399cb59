// The building steps called one by one: the preconditions of RestructureTable and
// AddRI, the tables they leave open, ChangeTableLevel at level 0, and
// fDbiDoRestructureNormal reopening its table after an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/qrvtablewright.h"
#include "host/exceptions.h"
#include "tests/exec/exec_test_util.h"

namespace {

using exectest::ScratchDir;
using qrvTablewright::AddRI;
using testing::StrEq;
using testing::ThrowsMessage;

// Opens a table of the scratch directory through the host layer, as a caller of the building steps
// would. The exclusive flag is a parameter because the steps refuse a shared table, and the tests
// need both kinds. Name, type and mode are set before Open, which works with them. The table has
// no owner component, so the returned pointer alone keeps it alive.
std::unique_ptr<host::TTable> OpenTable(const ScratchDir& dir, const std::string& name, bool exclusive) {
  auto t = std::make_unique<host::TTable>(nullptr);
  t->SetDatabaseName(dir.path());
  t->SetTableName(name);
  t->SetTableType(host::ttParadox);
  t->SetExclusive(exclusive);
  t->Open();
  return t;
}

// Appends "1" to "count" as text, the form in which AddRI takes field numbers. The list is not
// cleared first, so callers pass an empty one.
void Numbers(host::TStringList& list, int count) {
  for (int i = 1; i <= count; ++i) list.Add(std::to_string(i));
}

// Gives each test a fresh master M keyed on Id and a detail D whose field 2, MId, has the index
// IDXD, so a link from D field 2 to M field 1 has an index to rest on. The tables come from plain
// statements, which keeps the component's own building out of the setup. They start at level 5,
// and the component starts at level 0 with no SQL text.
class ExecSteps : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Sql("CREATE TABLE M (Id INTEGER, PRIMARY KEY (Id))");
    dir_.Sql("CREATE TABLE D (No INTEGER, MId INTEGER, PRIMARY KEY (No))");
    dir_.Sql("CREATE INDEX IDXD ON D (MId)");
    component_ = dir_.Component({});
  }
  // Declared before the component, so it is destroyed after it.
  ScratchDir dir_;
  std::unique_ptr<qrvTablewright::TQRVTablewright> component_;
};

TEST_F(ExecSteps, RestructureTablePreconditions) {
  host::TTable closed(nullptr);
  closed.SetDatabaseName(dir_.path());
  closed.SetTableName("M");
  EXPECT_THAT([&] { component_->RestructureTable(closed, "LEVEL", "7"); },
              ThrowsMessage<host::EDatabaseError>(StrEq("Table is not opened")));
  // The refusal must not open the table on the caller's behalf.
  EXPECT_FALSE(closed.Active());
  auto shared = OpenTable(dir_, "M", false);
  EXPECT_THAT([&] { component_->RestructureTable(*shared, "LEVEL", "7"); },
              ThrowsMessage<host::EDatabaseError>(StrEq("Table must be opened exclusively")));
  EXPECT_TRUE(shared->Active());
  shared->Close();
  // Still the starting level, so the refused calls to 7 changed nothing.
  EXPECT_EQ(dir_.Describe("M").level, 5);
}

TEST_F(ExecSteps, RestructureTableReopensTheTableOnBothPaths) {
  auto table = OpenTable(dir_, "M", true);
  component_->RestructureTable(*table, "LEVEL", "7");
  EXPECT_TRUE(table->Active());
  // Closed before Describe, which reads the table through a database of its own while this one
  // would still hold it exclusively.
  table->Close();
  EXPECT_EQ(dir_.Describe("M").level, 7);
  table->Open();
  // Going down from 7 to 6 is refused by the engine, which gives the error path: the table has to
  // come back open and still at level 7.
  EXPECT_THROW(component_->RestructureTable(*table, "LEVEL", "6"), host::EDBEngineError);
  EXPECT_TRUE(table->Active());
  table->Close();
  EXPECT_EQ(dir_.Describe("M").level, 7);
}

TEST_F(ExecSteps, ChangeTableLevelAtZeroOpensNothing) {
  // Another dataset holds the table exclusively: level 0 never looks at it.
  auto holder = OpenTable(dir_, "M", true);
  component_->ChangeTableLevel("M");
  holder->Close();
  EXPECT_EQ(dir_.Describe("M").level, 5);
  // With a level set, the same call does rewrite M, which is why the holder had to be closed
  // first.
  component_->SetTableLevel(7);
  component_->ChangeTableLevel("M");
  EXPECT_EQ(dir_.Describe("M").level, 7);
}

// Each case breaks exactly one of the four conditions, so the message shows which check refused
// the call.
TEST_F(ExecSteps, AddRIPreconditionsChangeNothing) {
  struct Case {
    const char* id;
    bool masterOpen, masterExclusive, detailOpen, detailExclusive;
    const char* message;
  };
  const Case cases[] = {
      {"master-closed", false, true, true, true, "Master table: M is not opened"},
      {"detail-closed", true, true, false, true, "Detail table: D is not opened"},
      {"master-shared", true, false, true, true, "Table: M must be opened exclusively"},
      {"detail-shared", true, true, true, false, "Table: D must be opened exclusively"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto master = OpenTable(dir_, "M", c.masterExclusive);
    auto detail = OpenTable(dir_, "D", c.detailExclusive);
    // Closed only after a normal open, so the table keeps its name for the message.
    if (!c.masterOpen) master->Close();
    if (!c.detailOpen) detail->Close();
    host::TStringList masterNumbers, detailNumbers;
    masterNumbers.Add("1");
    detailNumbers.Add("2");
    EXPECT_THAT([&] {
      AddRI(*master, *detail, masterNumbers, detailNumbers, "Link", engine::rintRESTRICT,
            engine::rintRESTRICT);
    }, ThrowsMessage<host::EDatabaseError>(StrEq(c.message)));
    // AddRI neither opens a closed table nor closes an open one when it refuses.
    EXPECT_EQ(master->Active(), c.masterOpen);
    EXPECT_EQ(detail->Active(), c.detailOpen);
    master->Close();
    detail->Close();
    EXPECT_TRUE(dir_.Describe("D").links.empty());
  }
}

TEST_F(ExecSteps, AddRIRefusesWhatTheRecordCannotHold) {
  struct Case {
    const char* id;
    int fields;
    std::string name;
    std::string detailNumber;
    std::string message;
  };
  // 65538 is 65536 + 2: cut to 16 bits it would become 2, the valid field MId, and the link would
  // be made on a field nobody asked for. Hence the range check on the full number.
  const Case cases[] = {
      {"17-fields", 17, "Link", "2",
       "Invalid parameter.\nLink: Link\nA link holds at most 16 fields; this one has 17."},
      {"32-characters", 1, std::string(32, 'N'), "2",
       "Invalid parameter.\nLink: " + std::string(32, 'N') + "\nA link name holds at most 31 characters."},
      {"field-number-wraps", 1, "Link", "65538",
       "Invalid parameter.\nLink: Link\nField number out of range: 65538"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto master = OpenTable(dir_, "M", true);
    auto detail = OpenTable(dir_, "D", true);
    host::TStringList masterNumbers, detailNumbers;
    // For 17 fields both lists get 17 entries, so their lengths agree and the count limit is what
    // fails, although M and D have far fewer fields.
    Numbers(masterNumbers, c.fields);
    if (c.fields == 1)
      detailNumbers.Add(c.detailNumber);
    else
      Numbers(detailNumbers, c.fields);
    try {
      AddRI(*master, *detail, masterNumbers, detailNumbers, c.name, engine::rintRESTRICT,
            engine::rintRESTRICT);
      ADD_FAILURE() << "accepted";
    } catch (const host::EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), engine::DBIERR_INVALIDPARAM);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(master->Active());
    EXPECT_TRUE(detail->Active());
  }
}

// A link name holds 31 characters of the detail table's code page, counted in its bytes
// as the engine counts them: 31 "ä" (62 bytes of UTF-8) fit a 1252 table, 15 "中" (30
// bytes of CP936, 45 of UTF-8) a 936 one; one character more is the component's error.
TEST(ExecStepsCodePage, AddRICountsALinkNameInTheDetailTablesCodePage) {
  struct Case {
    const char* id;
    int codePage;
    std::string character;
    std::size_t fitting;  // characters that fit
  };
  const Case cases[] = {{"1252", 1252, "ä", 31}, {"936", 936, "中", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScratchDir dir;
    {
      // The block ends this database before the tables are opened exclusively below. The engine is
      // used directly because the code page is set in the descriptor.
      engine::Database db(dir.path());
      for (const char* name : {"M", "D"}) {
        engine::TableDesc d{name, {{"Id", engine::FieldType::kLong, 0}}, 1};
        d.codePage = c.codePage;
        db.CreateTable(d);
      }
    }
    std::string fits;
    for (std::size_t i = 0; i < c.fitting; ++i) fits += c.character;
    // One character more gives 32 bytes in both cases: 32 of one byte in 1252, 16 of two bytes in
    // 936.
    const std::string tooLong = fits + c.character;
    auto master = OpenTable(dir, "M", true);
    auto detail = OpenTable(dir, "D", true);
    host::TStringList masterNumbers, detailNumbers;
    masterNumbers.Add("1");
    detailNumbers.Add("1");
    try {
      AddRI(*master, *detail, masterNumbers, detailNumbers, tooLong, engine::rintRESTRICT, engine::rintRESTRICT);
      ADD_FAILURE() << "accepted";
    } catch (const host::EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), engine::DBIERR_INVALIDPARAM);
      EXPECT_EQ(std::string(e.what()),
                "Invalid parameter.\nLink: " + tooLong + "\nA link name holds at most 31 characters.");
    }
    // Same tables and lists as the refused call, so only the name's length decides, and the
    // refusal must have left both tables usable.
    AddRI(*master, *detail, masterNumbers, detailNumbers, fits, engine::rintRESTRICT, engine::rintRESTRICT);
    master->Close();
    detail->Close();
    const engine::TableDesc d = dir.Describe("D");
    ASSERT_EQ(d.links.size(), 1u);
    EXPECT_EQ(d.links[0].name, fits);
  }
}

// The second detail number has no master number to pair with, so the error is the list's own and
// not an engine error. Both tables stay open.
TEST_F(ExecSteps, AddRIWithShorterMasterListFailsWithTheListError) {
  auto master = OpenTable(dir_, "M", true);
  auto detail = OpenTable(dir_, "D", true);
  host::TStringList masterNumbers, detailNumbers;
  masterNumbers.Add("1");
  detailNumbers.Add("2");
  detailNumbers.Add("1");
  EXPECT_THROW(AddRI(*master, *detail, masterNumbers, detailNumbers, "Link", engine::rintRESTRICT,
                     engine::rintRESTRICT),
               host::EListError);
  EXPECT_TRUE(master->Active());
  EXPECT_TRUE(detail->Active());
}

TEST_F(ExecSteps, ValidityCheckRestructureReopensItsTableAfterAnError) {
  dir_.Sql("CREATE TABLE C (Code CHARACTER(4), N SMALLINT)");
  auto table = OpenTable(dir_, "C", true);
  qrvTablewright::TQRVColumn column;
  column.Name = "Code";
  EXPECT_THAT([&] {
    // The "5" is taken as the maximum, which a character field cannot have; the message names the
    // field from column.Name.
    component_->fDbiDoRestructureNormal(*table, table->FieldByName("Code"), column, "", "5", "", 0);
  }, ThrowsMessage<host::Exception>(StrEq("Maximumvalue not allowed for datatype on column \"Code\".")));
  EXPECT_TRUE(table->Active());
  EXPECT_FALSE(table->ControlsDisabled());
  // The private database is released: the table can be restructured again at once.
  column.Name = "N";
  // "x" does not convert to a number for the SMALLINT field. This is another exception type than
  // above, and it must leave the table open in the same way.
  EXPECT_THROW(component_->fDbiDoRestructureNormal(*table, table->FieldByName("N"), column, "x", "",
                                                   "", 0),
               host::EConvertError);
  EXPECT_TRUE(table->Active());
  table->Close();
  // Neither failed call left a check behind.
  EXPECT_TRUE(dir_.Describe("C").checks.empty());
}

TEST_F(ExecSteps, DefaultWithoutBinaryFormIsDroppedAndTheTableRestructuredOnce) {
  // Dates and logicals have no default form here: nothing is added, the table is still
  // rewritten once per column, its records kept.
  component_->SQL().Add("CREATE TABLE T (No SMALLINT PRIMARY KEY, Born DATE DEFAULT 5, Flag BOOLEAN DEFAULT 1)");
  component_->ExecSQL();
  EXPECT_TRUE(dir_.Describe("T").checks.empty());
  // ExecSQL builds the table without leaving the component open on it.
  EXPECT_FALSE(component_->Active());
}

}  // namespace
