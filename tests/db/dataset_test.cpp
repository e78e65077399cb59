// The host datasets on real tables: navigation, editing, fields, index definitions,
// table re-creation from definitions, queries with parameters, and the errors of
// misuse (EDatabaseError) versus engine failures (EDBEngineError).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/table.h"
#include "host/db/dbtables.h"
#include "tests/db/db_test_util.h"

namespace {

using namespace host;
using testutil::TempDir;

// Returns a closed table. Directory and name have to be set before Open, since both setters refuse
// an open dataset.
std::unique_ptr<TTable> TableOn(const std::string& dir, const std::string& name) {
  auto t = std::make_unique<TTable>(nullptr);
  t->SetDatabaseName(dir);
  t->SetTableName(name);
  return t;
}

// The values of one field over the whole dataset, from the first record on.
std::vector<std::string> Column(TDataSet& d, const std::string& field) {
  // Rewinds first, so the starting position does not matter, but it leaves the dataset at Eof. A
  // caller that needs a certain record must move there again.
  std::vector<std::string> out;
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName(field).AsString());
  return out;
}

// E is named by the caller and F is deduced. Only E and types derived from it are caught, so an
// error of another kind escapes and fails the test, and a body that does not throw gives "no
// error", which then fails the comparison.
template <class E, class F>
std::string MessageOf(F&& body) {
  try {
    body();
  } catch (const E& e) {
    return e.Message();
  }
  return "no error";
}

// The rows go in as 2, 1, 3 and are read in the order of the primary key.
TEST(TTable, NavigatesBothWays) {
  TempDir dir;
  dir.Sql({"CREATE TABLE emp (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))",
           "INSERT INTO emp VALUES (2, 'Bob'), (1, 'Ann'), (3, 'Cy')"});
  auto t = TableOn(dir.path(), "emp");
  t->Open();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 3);
  // Directly after Open the cursor is on the first record with Bof already set, without a Prior
  // that failed.
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->FieldByName("NAME").AsString(), "Ann");
  t->Next();
  t->Next();
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 3);
  // Two steps reached record 3 with Eof still unset. Only this third one, which finds no further
  // record, sets it.
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 3);  // stays on the last record
  // Since the cursor never left record 3, one Prior goes to record 2, not back to 3.
  t->Prior();
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 2);
  // The first Prior reaches record 1 and the second finds nothing before it, which sets Bof.
  t->Prior();
  t->Prior();
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 1);
  // Last sets Eof at once, unlike arriving at the last record by Next.
  t->Last();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("name").AsString(), "Cy");
  t->Prior();
  EXPECT_EQ(t->FieldByName("name").AsString(), "Bob");
  EXPECT_EQ(Column(*t, "name"), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  t->Close();
  EXPECT_FALSE(t->Active());
  // The fields exist only while the dataset is open.
  EXPECT_EQ(t->FieldCount(), 0);
}

TEST(TTable, EditsInsertsAndDeletes) {
  TempDir dir;
  dir.Sql({"CREATE TABLE emp (id INTEGER, name VARCHAR(20), hired DATE, PRIMARY KEY (id))",
           "INSERT INTO emp VALUES (1, 'Ann', '1998-01-23'), (2, 'Bob', NULL)"});
  auto t = TableOn(dir.path(), "emp");
  t->Open();
  // A field can be set only between Edit, Append or Insert and the Post or Cancel that ends it.
  t->Edit();
  EXPECT_EQ(t->State(), dsEdit);
  t->FieldByName("name").SetAsString("Anne");
  t->Post();
  EXPECT_EQ(t->FieldByName("name").AsString(), "Anne");
  // Append does not fix the place of the record: id 0 sorts before 1 and 2, so after Post it is
  // the first one.
  t->Append();
  t->FieldByName("id").SetAsInteger(0);
  t->FieldByName("name").SetAsString("Zed");
  // Dates are counted in days, and the same number comes back from AsDateTime below.
  t->FieldByName("hired").SetAsDateTime(35818);  // 1998-01-23
  t->Post();
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 0);  // the cursor follows the new record
  EXPECT_EQ(t->FieldByName("hired").AsString(), "1998-01-23");
  EXPECT_DOUBLE_EQ(t->FieldByName("hired").AsDateTime(), 35818);
  EXPECT_EQ(Column(*t, "id"), (std::vector<std::string>{"0", "1", "2"}));
  // Column left the cursor at the end. First and Next bring it to id 1, the second of 0, 1, 2.
  t->First();
  t->Next();
  // After a delete the cursor stands on the record that followed, here id 2.
  t->Delete();
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 2);
  t->Edit();
  t->FieldByName("name").SetAsString("changed");
  // Cancel drops the pending value, so Bob is still there and the record can be edited or deleted
  // afresh.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("name").AsString(), "Bob");
  EXPECT_TRUE(t->FieldByName("hired").IsNull());
  // Id 2 is the last record, so the cursor falls back to id 0, which the second Delete removes.
  t->Delete();
  t->Delete();
  EXPECT_TRUE(t->IsEmpty());
  // An empty dataset is at both ends at once.
  EXPECT_TRUE(t->Eof() && t->Bof());
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->Delete(); }), "Cannot perform this operation on an empty dataset");
  // A key violation is the engine's, and the dataset stays in insert mode.
  t->Insert();
  t->FieldByName("id").SetAsInteger(5);
  t->Post();
  // The same key as the record just posted. The fault shows only at Post, not when the field is
  // set.
  t->Insert();
  t->FieldByName("id").SetAsInteger(5);
  // A plain try block instead of MessageOf, because the error code is checked along with the
  // message.
  try {
    t->Post();
    ADD_FAILURE() << "duplicate key accepted";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2601);
    EXPECT_EQ(e.Message(), "Key violation.\nTable: emp");
  }
  EXPECT_EQ(t->State(), dsInsert);
  // The refused record is still pending and has to be cancelled. What remains is the first record
  // with id 5.
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST(TTable, FieldsAndTheirConversions) {
  TempDir dir;
  dir.Sql({"CREATE TABLE f (id SMALLINT, ok BOOLEAN, amount MONEY, at TIMESTAMP, t TIME, d DECIMAL(10,2), "
           "PRIMARY KEY (id))",
           "INSERT INTO f VALUES (1, TRUE, 2.5, '2000-01-01 12:00:00', '06:00:00', '3.25')"});
  auto t = TableOn(dir.path(), "f");
  // The component name, not the table name f, becomes the prefix of the "Field not found" message
  // below.
  t->SetName("Emp");
  t->Open();
  TField& id = t->FieldByName("id");
  EXPECT_EQ(id.DataType(), ftSmallint);
  EXPECT_EQ(id.Index(), 0);
  EXPECT_EQ(t->FieldByName("ok").DataType(), ftBoolean);
  EXPECT_TRUE(t->FieldByName("ok").AsBoolean());
  EXPECT_EQ(t->FieldByName("ok").AsString(), "True");
  EXPECT_EQ(t->FieldByName("amount").DataType(), ftCurrency);
  EXPECT_DOUBLE_EQ(t->FieldByName("amount").AsFloat(), 2.5);
  EXPECT_EQ(t->FieldByName("at").DataType(), ftDateTime);
  // Whole days plus the part of the day: 36526 is 2000-01-01 and noon adds 0.5. A time alone is
  // just the fraction, so 06:00 gives 0.25.
  EXPECT_DOUBLE_EQ(t->FieldByName("at").AsDateTime(), 36526.5);
  EXPECT_DOUBLE_EQ(t->FieldByName("t").AsDateTime(), 0.25);
  EXPECT_EQ(t->FieldByName("d").DataType(), ftBCD);
  // For DECIMAL(10,2) Size is the number of decimals, not the ten digits.
  EXPECT_EQ(t->FieldByName("d").Size(), 2);
  EXPECT_EQ(t->FieldByName("d").AsString(), "3.25");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->FieldByName("nope"); }), "Emp: Field 'nope' not found");
  // Reading works in any open state, but writing needs Edit or Insert first.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { id.SetAsInteger(3); }), "Dataset not in edit or insert mode");
  // Without edit mode the state error would come first and hide the conversion errors checked
  // next.
  t->Edit();
  EXPECT_EQ(MessageOf<EConvertError>([&] { id.SetAsString("x1"); }), "'x1' is not a valid integer value for field 'id'");
  EXPECT_EQ(MessageOf<EConvertError>([&] { t->FieldByName("amount").SetAsString("1,5x"); }),
            "'1,5x' is not a valid floating point value for field 'amount'");
  EXPECT_EQ(MessageOf<EConvertError>([&] { t->FieldByName("ok").SetAsString("maybe"); }),
            "'maybe' is not a valid boolean value for field 'ok'");
  // Unlike the three messages before it, this one does not name the field.
  EXPECT_EQ(MessageOf<EConvertError>([&] { t->FieldByName("at").SetAsString("soon"); }),
            "'soon' is not a valid date and time");
  // Input may use the month/day/year form with PM, but the text read back after Post is year first
  // on a 24-hour clock. The failed conversions above did not end the edit.
  t->FieldByName("at").SetAsString("1/23/1998 10:30:00 PM");
  t->FieldByName("amount").Clear();
  t->Post();
  EXPECT_EQ(t->FieldByName("at").AsString(), "1998-01-23 22:30:00");
  EXPECT_TRUE(t->FieldByName("amount").IsNull());
}

TEST(TTable, IndexDefinitionsAndOrder) {
  TempDir dir;
  dir.Sql({"CREATE TABLE c (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))", "CREATE INDEX byName ON c (name)",
           "INSERT INTO c VALUES (1, 'cy'), (2, 'Ann'), (3, 'bob')"});
  auto t = TableOn(dir.path(), "c");
  t->IndexDefs().Update();  // from the closed table
  // ASSERT, because the lines below read entries 0 and 1. The primary key counts as a definition
  // and comes first.
  ASSERT_EQ(t->IndexDefs().Count(), 2);
  EXPECT_EQ(t->IndexDefs()[0].Fields(), "id");
  EXPECT_TRUE(t->IndexDefs()[0].Options().Contains(ixPrimary));
  EXPECT_EQ(t->IndexDefs()[1].Name(), "byName");
  EXPECT_EQ(t->IndexDefs()[1].Options(), (TIndexOptions{ixCaseInsensitive}));
  // The index was created as byName, so index names match without regard to case.
  t->SetIndexName("byname");
  t->Open();
  EXPECT_EQ(Column(*t, "name"), (std::vector<std::string>{"Ann", "bob", "cy"}));
  // Switches the order on the open table, back to that of the primary key. Column rewinds, so it
  // reads the new order from the start.
  t->SetIndexFieldNames("id");
  EXPECT_EQ(Column(*t, "name"), (std::vector<std::string>{"cy", "Ann", "bob"}));
  // There is an index on name and one on id, but none on the two together, and the engine reports
  // this with its own code.
  try {
    t->SetIndexFieldNames("name;id");
    ADD_FAILURE() << "no index on name;id";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x270D);
  }
  // Add itself refuses the name, and it ignores case when it compares with byName.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->IndexDefs().Add("BYNAME", "name", {}); }),
            "Duplicate index name 'BYNAME'");
}

// The way the component re-creates a table: open it, replace the index definitions,
// close it, CreateTable from the field definitions read at the open.
TEST(TTable, CreateTableRebuildsFromItsDefinitions) {
  TempDir dir;
  // The name is quoted because it contains a dot. TableOn opens the same table as plain emp.
  dir.Sql({"CREATE TABLE \"emp.DB\" (id INTEGER, name VARCHAR(20), code CHARACTER(4), PRIMARY KEY (id))"});
  auto t = TableOn(dir.path(), "emp");
  t->SetTableType(ttParadox);
  t->SetExclusive(true);
  // This open is what fills the field definitions. CreateTable later works from them, so it needs
  // no fields added by hand.
  t->Open();
  t->IndexDefs().Clear();
  t->IndexDefs().Add("PRIMARYKEY", "id", {ixPrimary});
  t->IndexDefs().Add("IDXUNIQUE_0", "code", {ixUnique});
  // The definitions may be changed while the table is open, but CreateTable needs it closed.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->CreateTable(); }), "Cannot perform this operation on an open dataset");
  t->Close();
  t->CreateTable();
  // Reads the result through the engine, independently of the TTable that wrote it.
  engine::TableDesc d = engine::Database(dir.path()).Describe("emp");
  // The primary definition shows up as the number of key fields, not in the list of indexes, which
  // is why that list holds just one entry below.
  EXPECT_EQ(d.keyFields, 1);
  ASSERT_EQ(d.fields.size(), 3u);
  EXPECT_EQ(d.fields[1].size, 20);
  EXPECT_EQ(d.fields[2].size, 4);
  ASSERT_EQ(d.indexes.size(), 1u);
  EXPECT_EQ(d.indexes[0].name, "IDXUNIQUE_0");
  EXPECT_TRUE(d.indexes[0].unique);
  EXPECT_EQ(d.level, 7);  // a unique secondary index needs level 7
  // Without the primary definition the re-created table has no key.
  t->IndexDefs().Clear();
  // The field definitions are still in place from the open, so only the key and the index
  // disappear.
  t->CreateTable();
  EXPECT_EQ(engine::Database(dir.path()).Describe("emp").keyFields, 0);
  // Add accepts a field name that does not exist. It is checked only when the table is created.
  t->IndexDefs().Add("x", "nofield", {ixCaseInsensitive});
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->CreateTable(); }), "Field 'nofield' not found");
  // The other way to make a table: this one is never opened, so its fields have to be defined by
  // hand.
  auto made = TableOn(dir.path(), "made");
  made->FieldDefs().Add("a", ftInteger);
  made->FieldDefs().Add("b", ftString, 10);
  made->IndexDefs().Add("", "a", {ixPrimary});
  made->SetTableLevel(7);
  made->CreateTable();
  // No unique secondary index here, so level 7 comes from SetTableLevel alone.
  EXPECT_EQ(engine::Database(dir.path()).Describe("made").level, 7);
  made->DeleteTable();
  EXPECT_FALSE(engine::Database(dir.path()).TableExists("made"));
}

// Required flags come from the table's validity checks, are checked before a record
// goes to the engine, and survive the re-creation from the definitions.
TEST(TTable, RequiredFieldsFromValidityChecks) {
  TempDir dir;
  dir.Sql({"CREATE TABLE r (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))"});
  {
    // The block ends the life of this object before the table is looked at again, so what is read
    // below comes from the stored table.
    auto t = TableOn(dir.path(), "r");
    t->FieldDefs().Add("id", ftInteger, 0, false);
    // The last argument is the required flag. Only name has it set.
    t->FieldDefs().Add("name", ftString, 10, true);
    t->IndexDefs().Add("", "id", {ixPrimary});
    t->CreateTable();
  }
  engine::TableDesc d = engine::Database(dir.path()).Describe("r");
  // One check for two fields: a field that is not required gets no entry.
  ASSERT_EQ(d.checks.size(), 1u);
  // The engine counts fields from 1, so name, the second one, is 2.
  EXPECT_EQ(d.checks[0].field, 2);
  EXPECT_TRUE(d.checks[0].required);
  auto t = TableOn(dir.path(), "r");
  t->Open();
  EXPECT_FALSE(t->FieldByName("id").Required());
  EXPECT_TRUE(t->FieldByName("name").Required());
  t->Append();
  t->FieldByName("id").SetAsInteger(1);
  // The refused Post leaves the new record pending, so filling in the name and posting again is
  // enough.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->Post(); }), "Field 'name' must have a value");
  t->FieldByName("name").SetAsString("x");
  t->Post();
  t->Close();
  t->CreateTable();
  // at(0) throws if the check got lost in the re-creation, which fails the test instead of reading
  // past the end.
  EXPECT_TRUE(engine::Database(dir.path()).Describe("r").checks.at(0).required);
}

TEST(TQuery, RunsStatementsAndOpensAnswers) {
  TempDir dir;
  TQuery q(nullptr);
  q.SetDatabaseName(dir.path());
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { q.ExecSQL(); }), "No SQL statement available");
  // The lines of SQL() together form one statement, so it may be split over several Add calls.
  q.SQL().Add("create table");
  q.SQL().Add("  \"emp.DB\" (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
  q.ExecSQL();
  q.SQL().Clear();
  // Setting the text also makes its parameters available: ParamByName finds id and name with no
  // step in between.
  q.SQL().Add("INSERT INTO emp VALUES (:id, :name)");
  // The same text runs three times and only the values change. RowsAffected tells about the latest
  // run.
  for (int i = 1; i <= 3; ++i) {
    q.ParamByName("id").SetAsInteger(i);
    q.ParamByName("name").SetAsString("n" + std::to_string(i));
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
  }
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { q.ParamByName("other"); }), "Parameter 'other' not found");
  q.SQL().Clear();
  q.SQL().Add("SELECT name, id * 2 AS twice FROM emp WHERE id >= :lo ORDER BY id");
  q.ParamByName("lo").SetAsInteger(2);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.FieldByName("name").DataType(), ftString);
  // The size comes from the VARCHAR(20) of the table, not from the longest value in the answer.
  EXPECT_EQ(q.FieldByName("name").Size(), 20);
  EXPECT_EQ(q.FieldByName("twice").DataType(), ftInteger);
  EXPECT_EQ(q.FieldByName("twice").Index(), 1);
  // The lower bound 2 leaves ids 2 and 3, so the doubled values are 4 and 6.
  EXPECT_EQ(Column(q, "twice"), (std::vector<std::string>{"4", "6"}));
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { q.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { q.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  // ExecSQL was just refused on the open query, so it is closed before the next statement is set
  // up.
  q.Close();
  // "?" takes the parameters made by hand, in order.
  q.SQL().Clear();
  q.SQL().Add("SELECT name FROM emp WHERE id = ?");
  // The name "first" does not occur in the text. The marker has no name, so position decides.
  q.Params().CreateParam("first").SetAsInteger(3);
  q.Open();
  EXPECT_EQ(Column(q, "name"), std::vector<std::string>{"n3"});
  q.Close();
  // Drops the parameter made by hand, as the next statement has no marker for it.
  q.Params().Clear();
  q.SQL().Clear();
  q.SQL().Add("UPDATE emp SET name = 'x'");
  // Open needs a statement that returns rows. An UPDATE gives no cursor, and the query stays
  // closed.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { q.Open(); }), "Error creating cursor handle");
  EXPECT_FALSE(q.Active());
  q.SQL().Clear();
  // Here the engine itself refuses the statement, hence the other exception type with a code and
  // the table name on a second line.
  q.SQL().Add("SELECT * FROM nosuch");
  try {
    q.Open();
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2EAA);
    EXPECT_EQ(e.Message(), "No such table or correlation name.\nTable: nosuch");
  }
}

// The query's text reaches the engine whole: a NUL inside it does not cut the statement
// short (which would turn a DELETE with a condition into one without).
TEST(TQuery, ATextHoldingANulIsRefusedWhole) {
  using namespace std::string_literals;
  TempDir dir;
  dir.Sql({"CREATE TABLE Shipment (ShipNo INTEGER, PRIMARY KEY (ShipNo))",
           "INSERT INTO Shipment VALUES (1), (2), (999)"});
  // Runs both ways into the engine, a query that is opened and a statement that is executed.
  for (bool open : {false, true}) {
    TQuery q(nullptr);
    q.SetDatabaseName(dir.path());
    // The s suffix makes a std::string of the full length. A plain literal would be cut at the NUL
    // before it reached Add. The offsets below are counted from 0: "SELECT * FROM Shipment" has 22
    // characters and "DELETE FROM Shipment" has 20.
    q.SQL().Add(open ? "SELECT * FROM Shipment\0 WHERE ShipNo = 999"s : "DELETE FROM Shipment\0 WHERE ShipNo = 999"s);
    try {
      if (open) q.Open();
      else q.ExecSQL();
      ADD_FAILURE() << "ran";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2EAD);
      EXPECT_EQ(e.Message(), "General parsing error.\nThe statement holds a NUL byte at offset " +
                                 std::string(open ? "22" : "20") + "; SQL text cannot carry one.");
    }
    EXPECT_FALSE(q.Active());
  }
  // A new query shows that the refused DELETE removed nothing, neither the row 999 nor the other
  // two.
  TQuery q(nullptr);
  q.SetDatabaseName(dir.path());
  q.SQL().Add("SELECT ShipNo FROM Shipment");
  q.Open();
  EXPECT_EQ(Column(q, "ShipNo"), (std::vector<std::string>{"1", "2", "999"}));
}

TEST(TDataSet, MisuseIsADatabaseError) {
  TempDir dir;
  dir.Sql({"CREATE TABLE t (a INTEGER)"});
  auto t = TableOn(dir.path(), "t");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->RecordCount(); }), "Cannot perform this operation on a closed dataset");
  // On a closed dataset this complaint comes before the one about the mode, which the same call
  // gives once the table is open.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->Post(); }), "Cannot perform this operation on a closed dataset");
  t->Open();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->Post(); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->SetTableName("u"); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { t->SetDatabaseName("/"); }), "Cannot perform this operation on an open dataset");
  t->Close();
  // An empty name is accepted by the setter and reported only by Open.
  auto unnamed = TableOn(dir.path(), "");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { unnamed->Open(); }), "Missing TableName property");
  // Controls can be switched off and on in pairs.
  t->DisableControls();
  // The calls are counted: after two DisableControls, one EnableControls still leaves the controls
  // off, and the second turns them on.
  t->DisableControls();
  t->EnableControls();
  EXPECT_TRUE(t->ControlsDisabled());
  t->EnableControls();
  EXPECT_FALSE(t->ControlsDisabled());
}

}  // namespace
