// The call interface as the component's building steps use it: cursor properties,
// the database of a cursor, index descriptions, directories, a private database,
// restructures with one optional parameter, one validity check or one link, and
// Check turning a failure into EDBEngineError.
#include "engine/dbi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/table.h"
#include "host/db/dbtables.h"
#include "tests/db/db_test_util.h"

namespace {

using namespace engine;
using host::Check;
using host::EDBEngineError;
using testutil::TempDir;

// A table object on dir, as the building steps make them.
std::unique_ptr<host::TTable> TableOn(const std::string& dir, const std::string& name, bool exclusive) {
  // The table is configured but left closed. Callers open it themselves, which lets one test wrap
  // Open in EngineFailure and catch the error of a missing table.
  auto t = std::make_unique<host::TTable>(nullptr);
  t->SetDatabaseName(dir);
  t->SetTableName(name);
  t->SetTableType(host::ttParadox);
  t->SetExclusive(exclusive);
  return t;
}

// Runs body and returns the code and message of the EDBEngineError it raised.
template <class F>
std::pair<int, std::string> EngineFailure(F&& body) {
  // Only EDBEngineError is caught; an exception of another type goes on to the test framework and
  // fails the test. A body that returns normally yields code 0 with "no error", so an expected
  // failure that does not come shows up as a mismatch in the caller's comparison.
  try {
    body();
  } catch (const EDBEngineError& e) {
    return {e.ErrorCode(), e.Message()};
  }
  return {0, "no error"};
}

// The table is opened through the host class, then its Handle() is passed to the call interface,
// so both layers are checked on one cursor.
TEST(Dbi, CursorPropertiesAndTheDatabaseOfACursor) {
  TempDir dir;
  dir.Sql({"CREATE TABLE emp (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))"});
  auto t = TableOn(dir.path(), "emp", true);
  t->Open();
  CURProps props{};
  Check(DbiGetCursorProps(t->Handle(), props));
  EXPECT_STREQ(props.szTableType, "PARADOX");
  EXPECT_EQ(props.iFields, 2);
  EXPECT_EQ(props.eShareMode, dbiOPENEXCL);
  EXPECT_EQ(props.iTblLevel, 5);  // raised from the default 4 by the Long field
  // The database handle is asked for while the cursor is open, because DbiGetObjFromObj starts
  // from the cursor. It must equal the handle the table object itself reports.
  hDBIDb db = nullptr;
  Check(DbiGetObjFromObj(t->Handle(), objDATABASE, db));
  EXPECT_EQ(db, t->DBHandle());
  t->Close();
  // Still usable once the table is closed.
  char buffer[DBIMAXPATHLEN + 1];
  Check(DbiGetDirectory(db, false, buffer));
  EXPECT_EQ(std::string(buffer), dir.path());
}

// The index number passed is 0 in all three calls. What differs is the table's current order: the
// primary key after Open, then byName, then a table that has no index at all.
TEST(Dbi, IndexDescriptionOfTheCurrentIndex) {
  TempDir dir;
  dir.Sql({"CREATE TABLE k (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))",
           "CREATE INDEX byName ON k (name)", "CREATE TABLE u (a INTEGER)"});
  auto keyed = TableOn(dir.path(), "k", true);
  keyed->Open();
  IDXDesc x{};
  Check(DbiGetIndexDesc(keyed->Handle(), 0, x));
  EXPECT_TRUE(x.bPrimary);
  EXPECT_EQ(x.iFldsInKey, 1);
  // The name is given in capitals although the index was created as byName: the lookup ignores
  // letter case, and the descriptor returns the stored spelling.
  keyed->SetIndexName("BYNAME");
  // Cleared so that values left from the primary index cannot satisfy the checks on the second
  // one.
  x = IDXDesc{};
  Check(DbiGetIndexDesc(keyed->Handle(), 0, x));
  EXPECT_STREQ(x.szName, "byName");
  // The SQL statement gives no case rule, yet the index comes out case-insensitive. This agrees
  // with the naming rule tested in CreateTableFromDescriptors: a plain single-field index must be
  // named after its field, and byName is not.
  EXPECT_TRUE(x.bCaseInsensitive);
  auto unkeyed = TableOn(dir.path(), "u", true);
  unkeyed->Open();
  // Check has to run inside the lambda, since the exception it raises must start within
  // EngineFailure.
  EXPECT_EQ(EngineFailure([&] { Check(DbiGetIndexDesc(unkeyed->Handle(), 0, x)); }),
            (std::pair<int, std::string>{0x270D, "Index does not exist.\nTable: u"}));
}

// Fills a CRTblDesc for table with one optional parameter, as a restructure of the
// table level does.
struct OptionRequest {
  // desc points at option and value of the same object, so a request must be used where it was
  // built; a copy's desc would still point into the original.
  CRTblDesc desc{};
  FLDDesc option{};
  std::string value;
  OptionRequest(const char* table, const char* name, std::string v) : value(std::move(v)) {
    std::strcpy(desc.szTblName, table);
    std::strcpy(desc.szTblType, "PARADOX");
    std::strcpy(option.szName, name);
    // The length counts the terminating zero: "7" gives 2, "4096" gives 5 and the empty value
    // gives 1.
    option.iLen = static_cast<uint16_t>(value.size() + 1);
    desc.iOptParams = 1;
    desc.pfldOptParams = &option;
    // The address is taken from the member, not from the constructor's argument, so it holds as
    // long as the request lives and is not changed.
    desc.pOptData = value.data();
  }
};

// The rows run one after another on the same table, so each starts from the level the row before
// it left: 7, then 3, and the three refused values leave it at 3.
TEST(Dbi, RestructureWithTheLevelParameterKeepsTheRecords) {
  TempDir dir;
  dir.Sql({"CREATE TABLE t (id SMALLINT, PRIMARY KEY (id))", "INSERT INTO t VALUES (1), (2)"});
  auto t = TableOn(dir.path(), "t", true);
  t->Open();
  hDBIDb db = nullptr;
  Check(DbiGetObjFromObj(t->Handle(), objDATABASE, db));
  t->Close();
  // level is what the table must have after the call, whether the call succeeded or not. message
  // is compared only when the call fails.
  struct Case { const char* value; int code; const char* message; int level; };
  const Case kCases[] = {
      {"7", 0, "", 7},
      {"3", 0, "", 3},
      {"6", 0x2702, "Invalid parameter.\nTable: t", 3},
      {"x", 0x2D02, "Invalid optional parameter.\nOptional parameter LEVEL = x", 3},
      {"", 0x2D02, "Invalid optional parameter.\nOptional parameter LEVEL = ", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    OptionRequest r("t", "LEVEL", c.value);
    DBIResult rc = DbiDoRestructure(db, 1, &r.desc, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(rc, c.code);
    if (rc) {
      EXPECT_EQ(DbiLastErrorMessage(), c.message);
    }
    // The result is read through a Database object of its own, not through the handle that did the
    // restructure. The two records must be there after refused calls as well.
    TableDesc d = Database(dir.path()).Describe("t");
    EXPECT_EQ(d.level, c.level);
    auto open = Database(dir.path()).OpenTable("t");
    EXPECT_EQ(open->RecordCount(), 2u);
  }
  // A parameter name other than LEVEL gets the same code as a LEVEL value that cannot be used.
  OptionRequest other("t", "BLOCK SIZE", "4096");
  EXPECT_EQ(DbiDoRestructure(db, 1, &other.desc, nullptr, nullptr, nullptr, false), 0x2D02);
  OptionRequest r("t", "LEVEL", "7");
  // LEVEL 7 was accepted in the first row, so these two refusals come from the extra argument
  // "saved" and from the table count of 2, not from the descriptor.
  EXPECT_EQ(DbiDoRestructure(db, 1, &r.desc, "saved", nullptr, nullptr, false), DBIERR_NOTSUPPORTED);
  EXPECT_EQ(DbiDoRestructure(db, 2, &r.desc, nullptr, nullptr, nullptr, false), DBIERR_INVALIDPARAM);
}

// The database is opened without a directory and gets one from DbiSetDirectory, after which t is
// found by its bare name. One descriptor d serves all three restructures: it points at v and op,
// so changing those between calls changes the request.
TEST(Dbi, APrivateDatabaseAddsAValidityCheck) {
  TempDir dir;
  dir.Sql({"CREATE TABLE t (id INTEGER, qty SMALLINT, name VARCHAR(10), PRIMARY KEY (id))",
           "INSERT INTO t VALUES (1, 5, 'a')"});
  hDBIDb db = nullptr;
  Check(DbiOpenDatabase(nullptr, "STANDARD", dbiREADWRITE, dbiOPENEXCL, nullptr, 0, nullptr, nullptr, &db));
  Check(DbiSetDirectory(db, dir.path().c_str()));
  VCHKDesc v{};
  // Field numbers count from 1, so 2 is qty.
  v.iFldNum = 2;
  v.bRequired = 1;
  v.bHasMinVal = v.bHasMaxVal = 1;
  // 32-bit little-endian values, read as a Short: 1 and 100.
  const uint8_t lo[] = {0x01, 0x00, 0x00, 0x00}, hi[] = {0x64, 0x00, 0x00, 0x00};
  std::memcpy(v.aMinVal, lo, 4);
  std::memcpy(v.aMaxVal, hi, 4);
  CROpType op = crADD;
  CRTblDesc d = testutil::CheckRestructure("t", v, op);
  Check(DbiDoRestructure(db, 1, &d, nullptr, nullptr, nullptr, false));
  TableDesc desc = Database(dir.path()).Describe("t");
  ASSERT_EQ(desc.checks.size(), 1u);
  EXPECT_EQ(desc.checks[0].field, 2);
  EXPECT_TRUE(desc.checks[0].required);
  EXPECT_EQ(desc.checks[0].min, Value(int32_t{1}));
  EXPECT_EQ(desc.checks[0].max, Value(int32_t{100}));
  // The stored record has qty 5, which lies within 1 to 100, so adding the check keeps it.
  EXPECT_EQ(Database(dir.path()).OpenTable("t")->RecordCount(), 1u);

  // A Short bound that does not fit 16 bits is refused, not cut.
  const uint8_t huge[] = {0xA0, 0x86, 0x01, 0x00};  // 100000
  // Read low byte first this is 0x000186A0, above the Short maximum of 32767. Cut to 16 bits it
  // would be 0x86A0, or -31072, a quite different bound.
  std::memcpy(v.aMaxVal, huge, 4);
  EXPECT_EQ(DbiDoRestructure(db, 1, &d, nullptr, nullptr, nullptr, false), 0x2702);
  EXPECT_EQ(DbiLastErrorMessage(), "Invalid parameter.\nTable: t\nField: qty\nThe check value does not fit field qty.");
  // v still holds the bound that does not fit, yet the answer is now "not supported": the
  // operation is judged before the value.
  op = crMODIFY;
  EXPECT_EQ(DbiDoRestructure(db, 1, &d, nullptr, nullptr, nullptr, false), DBIERR_NOTSUPPORTED);

  Check(DbiCloseDatabase(db));
  EXPECT_EQ(db, nullptr);
  // The address of a live local object is not null but was not handed out by DbiOpenDatabase, so
  // refusing it takes more than a null test.
  hDBIDb stale = reinterpret_cast<hDBIDb>(&d);
  char buffer[DBIMAXPATHLEN + 1];
  EXPECT_EQ(DbiGetDirectory(stale, false, buffer), DBIERR_INVALIDHNDL);
  EXPECT_EQ(DbiLastErrorMessage(), "Invalid handle to the function.");
}

// An Autoinc key given blank: insert stands on the record with the number the table gave
// it, and a change that leaves the key blank keeps the number and the cursor on it.
TEST(Dbi, CursorFollowsABlankAutoincKey) {
  TempDir dir;
  dir.Sql({"CREATE TABLE a (id AUTOINC, name VARCHAR(10), PRIMARY KEY (id))",
           "INSERT INTO a (name) VALUES ('x'), ('y'), ('z')"});
  hDBIDb db = nullptr;
  Check(DbiOpenDatabase(dir.path().c_str(), "STANDARD", dbiREADWRITE, dbiOPENSHARED, nullptr, 0, nullptr, nullptr, &db));
  hDBICur cur = nullptr;
  Check(DbiOpenTable(db, "a", nullptr, nullptr, dbiREADWRITE, dbiOPENSHARED, &cur));
  DbiRecord r;
  // The three rows inserted by SQL took the numbers 1 to 3, so the blank key becomes 4.
  Check(DbiInsertRecord(cur, {Value(), Value("w")}));
  Check(DbiGetRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 4);
  EXPECT_EQ(r[1].AsString(), "w");
  // DbiSetToBegin stands before the first record, so the second DbiGetNextRecord is the one that
  // reads id 2.
  Check(DbiSetToBegin(cur));
  Check(DbiGetNextRecord(cur, &r));
  Check(DbiGetNextRecord(cur, &r));
  ASSERT_EQ(r[0].AsInt(), 2);
  Check(DbiModifyRecord(cur, {Value(), Value("v")}));
  Check(DbiGetRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 2);
  EXPECT_EQ(r[1].AsString(), "v");
  // Reaching 3 from here shows that the cursor was still on 2 after the change.
  Check(DbiGetNextRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 3);
  Check(DbiCloseCursor(cur));
  Check(DbiCloseDatabase(db));
}

// DbiDoRestructure adding to `detail` a restrict link named `name` from its field
// `field` to the key of `master`.
void AddLink(hDBIDb db, const char* detail, const char* master, const char* name, uint16_t field) {
  RINTDesc r{};
  std::strcpy(r.szRintName, name);
  r.eType = rintDEPENDENT;
  std::strcpy(r.szTblName, master);
  r.eModOp = r.eDelOp = rintRESTRICT;
  r.iFldCount = 1;
  // Entry 0 of the two arrays forms a pair: for ord and cust it joins field 2 of ord to field 1 of
  // cust, counting from 1.
  r.aiThisTabFld[0] = field;
  r.aiOthTabFld[0] = 1;
  // d only points at op and r, so both must live until DbiDoRestructure returns.
  CROpType op = crADD;
  CRTblDesc d{};
  std::strcpy(d.szTblName, detail);
  std::strcpy(d.szTblType, "PARADOX");
  d.iRintCount = 1;
  d.pecrRintOp = &op;
  d.printDesc = &r;
  Check(DbiDoRestructure(db, 1, &d, nullptr, nullptr, nullptr, false));
}

TEST(Dbi, AReferentialIntegrityLinkIsRecordedOnBothSides) {
  TempDir dir;
  dir.Sql({"CREATE TABLE cust (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))",
           "CREATE TABLE ord (no INTEGER, cust INTEGER, PRIMARY KEY (no))",
           "CREATE INDEX IDXORD_CUST ON ord (cust)", "INSERT INTO cust VALUES (1, 'a')",
           "INSERT INTO ord VALUES (10, 1)"});
  auto master = TableOn(dir.path(), "cust", true);
  master->Open();
  hDBIDb db = nullptr;
  Check(DbiGetObjFromObj(master->Handle(), objDATABASE, db));
  // Closed before the link is added: the restructure names only ord but also records the master
  // side in cust, which this table object holds exclusively while open.
  master->Close();
  AddLink(db, "ord", "cust", "ord_cust", 2);
  Database dbase(dir.path());
  TableDesc detail = dbase.Describe("ord"), masterDesc = dbase.Describe("cust");
  ASSERT_EQ(detail.links.size(), 1u);
  EXPECT_EQ(detail.links[0].role, LinkRole::kDetail);
  EXPECT_EQ(detail.links[0].fields, std::vector<int>{2});
  EXPECT_EQ(detail.links[0].otherFields, std::vector<int>{1});
  ASSERT_EQ(masterDesc.links.size(), 1u);
  EXPECT_EQ(masterDesc.links[0].role, LinkRole::kMaster);
  EXPECT_EQ(dbase.OpenTable("ord")->RecordCount(), 1u);
}

// A table linked to itself: the restructure reads the master it is changing.
TEST(Dbi, ALinkOfATableToItself) {
  TempDir dir;
  // Row 1 has no boss and row 2 names row 1, so the existing records already satisfy the link.
  dir.Sql({"CREATE TABLE emp (no INTEGER, boss INTEGER, PRIMARY KEY (no))", "CREATE INDEX IDXBOSS ON emp (boss)",
           "INSERT INTO emp VALUES (1, NULL)", "INSERT INTO emp VALUES (2, 1)"});
  auto table = TableOn(dir.path(), "emp", true);
  table->Open();
  hDBIDb db = nullptr;
  Check(DbiGetObjFromObj(table->Handle(), objDATABASE, db));
  table->Close();
  AddLink(db, "emp", "emp", "emp_boss", 2);
  TableDesc desc = Database(dir.path()).Describe("emp");
  ASSERT_EQ(desc.links.size(), 2u);  // both sides in the one .VAL
  EXPECT_EQ(desc.links[0].role, LinkRole::kDetail);
  EXPECT_EQ(desc.links[1].role, LinkRole::kMaster);
  EXPECT_EQ(Database(dir.path()).OpenTable("emp")->RecordCount(), 2u);
}

TEST(Dbi, CheckRaisesTheEngineErrorWithCodeAndMessage) {
  TempDir dir;
  EXPECT_NO_THROW(Check(DBIERR_NONE));
  auto t = TableOn(dir.path(), "missing", false);
  EXPECT_EQ(EngineFailure([&] { t->Open(); }),
            (std::pair<int, std::string>{0x2728, "Table does not exist.\nTable: missing"}));
  EXPECT_FALSE(t->Active());
  // The handle is usable although the table did not open: the call below fails on the directory,
  // not on the handle.
  hDBIDb db = t->DBHandle();
  EXPECT_EQ(EngineFailure([&] { Check(DbiSetDirectory(db, "/no/such/dir")); }),
            (std::pair<int, std::string>{0x2704, "File does not exist.\nFile: /no/such/dir\nNot a directory: /no/such/dir"}));
  CURProps props{};
  EXPECT_EQ(EngineFailure([&] { Check(DbiGetCursorProps(nullptr, props)); }),
            (std::pair<int, std::string>{DBIERR_INVALIDHNDL, "Invalid handle to the function."}));
}

TEST(Dbi, CreateTableFromDescriptors) {
  TempDir dir;
  hDBIDb db = nullptr;
  Check(DbiOpenDatabase(dir.path().c_str(), nullptr, dbiREADWRITE, dbiOPENSHARED, nullptr, 0, nullptr, nullptr, &db));
  FLDDesc fields[3] = {};
  std::strcpy(fields[0].szName, "id");
  fields[0].iFldType = fldINT32;
  std::strcpy(fields[1].szName, "name");
  fields[1].iFldType = fldZSTRING;
  fields[1].iUnits1 = 20;
  std::strcpy(fields[2].szName, "memo");
  fields[2].iFldType = fldBLOB;
  fields[2].iSubType = fldstMEMO;
  fields[2].iUnits1 = 5;
  IDXDesc indexes[2] = {};
  indexes[0].bPrimary = 1;
  indexes[0].iFldsInKey = 1;
  // Key fields are given by number, counting from 1: here id, and below 2 for name.
  indexes[0].aiKeyFld[0] = 1;
  std::strcpy(indexes[1].szName, "byName");
  indexes[1].iFldsInKey = 1;
  indexes[1].aiKeyFld[0] = 2;
  CRTblDesc d{};
  // The name may carry the extension. The table is afterwards known as "made" and also opens as
  // "MADE".
  std::strcpy(d.szTblName, "made.DB");
  d.iFldCount = 3;
  d.pfldDesc = fields;
  d.iIdxCount = 2;
  d.pidxDesc = indexes;
  // A plain single-field index must carry its field's name.
  EXPECT_EQ(DbiCreateTable(db, false, d), 0x2726);
  EXPECT_EQ(DbiLastErrorMessage(), "Invalid index/tag name.\nTable: made\nIndex: byName");
  // The flag makes this an index that may have a name of its own. d points at the array, so the
  // copy taken next sees the change too.
  indexes[1].bCaseInsensitive = 1;
  // A name that fits the descriptor but not the file system is refused, nothing written.
  CRTblDesc longer = d;
  // 253 letters plus ".DB" make 256 characters, one more than the usual file name limit of 255.
  std::memset(longer.szTblName, 'L', 253);
  longer.szTblName[253] = '\0';
  EXPECT_EQ(DbiCreateTable(db, false, longer), 0x2737);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // the journal alone
  Check(DbiCreateTable(db, false, d));
  EXPECT_EQ(DbiCreateTable(db, false, d), 0x3304);
  TableDesc made = Database(dir.path()).Describe("made");
  EXPECT_EQ(made.keyFields, 1);
  ASSERT_EQ(made.fields.size(), 3u);
  EXPECT_EQ(made.fields[1].size, 20);
  EXPECT_EQ(made.fields[2].type, format::FieldType::kMemo);
  // The 5 units of the descriptor are stored as size 15, and DbiGetFieldDescs below gives 5 again:
  // 10 is added on the way in and taken off on the way out.
  EXPECT_EQ(made.fields[2].size, 15);
  // Two index descriptors went in but one index is listed, because the primary one is reported
  // through keyFields.
  ASSERT_EQ(made.indexes.size(), 1u);
  EXPECT_TRUE(made.indexes[0].caseInsensitive);
  hDBICur cursor = nullptr;
  Check(DbiOpenTable(db, "MADE", nullptr, nullptr, dbiREADONLY, dbiOPENSHARED, &cursor));
  std::vector<FLDDesc> described;
  Check(DbiGetFieldDescs(cursor, described));
  ASSERT_EQ(described.size(), 3u);
  EXPECT_EQ(described[2].iFldType, fldBLOB);
  EXPECT_EQ(described[2].iSubType, fldstMEMO);
  EXPECT_EQ(described[2].iUnits1, 5);
  EXPECT_EQ(DbiInsertRecord(cursor, {Value(int32_t{1}), Value("a"), Value()}), DBIERR_NOTSUPPORTED);
  Check(DbiCloseCursor(cursor));
  Check(DbiCloseDatabase(db));
}

// Moving, reading and changing records through a cursor, in primary and secondary
// order; a delete leaves the cursor between its neighbours.
TEST(Dbi, CursorMovesReadsAndChanges) {
  TempDir dir;
  dir.Sql({"CREATE TABLE c (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))", "CREATE INDEX byName ON c (name)",
           "INSERT INTO c VALUES (1, 'c'), (2, 'a'), (3, 'b')"});
  hDBIDb db = nullptr;
  Check(DbiOpenDatabase(dir.path().c_str(), "STANDARD", dbiREADWRITE, dbiOPENSHARED, nullptr, 0, nullptr, nullptr, &db));
  hDBICur cur = nullptr;
  Check(DbiOpenTable(db, "c.db", "PARADOX", nullptr, dbiREADWRITE, dbiOPENSHARED, &cur));
  // Walks the whole table in the current order and stops at the first result other than
  // DBIERR_NONE. It leaves the cursor behind the last record, which the end-of-file and
  // prior-record checks below rely on.
  auto ids = [&] {
    std::vector<int> out;
    DbiRecord r;
    Check(DbiSetToBegin(cur));
    while (DbiGetNextRecord(cur, &r) == DBIERR_NONE) out.push_back(r[0].AsInt());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  DbiRecord r;
  EXPECT_EQ(DbiGetNextRecord(cur, &r), DBIERR_EOF);
  EXPECT_EQ(DbiGetPriorRecord(cur, &r), DBIERR_NONE);
  EXPECT_EQ(r[0].AsInt(), 3);
  Check(DbiSwitchToIndex(cur, "BYNAME"));
  // By name the order is a, b, c, which belong to ids 2, 3 and 1.
  EXPECT_EQ(ids(), (std::vector<int>{2, 3, 1}));
  Check(DbiSwitchToIndexOnFields(cur, "ID"));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(DbiSwitchToIndex(cur, "nosuch"), 0x270D);

  // Delete the second record: the next move forward reaches the third, back the first.
  Check(DbiSetToBegin(cur));
  Check(DbiGetNextRecord(cur, &r));
  Check(DbiGetNextRecord(cur, &r));
  Check(DbiDeleteRecord(cur));
  // The deleted record is gone and no neighbour has taken its place, so there is no current record
  // until the next move.
  EXPECT_EQ(DbiGetRecord(cur, &r), DBIERR_INVALIDPARAM);
  Check(DbiGetNextRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 3);
  Check(DbiGetPriorRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 1);
  // Modify follows the record to its new place; insert stands on the new record.
  Check(DbiModifyRecord(cur, {Value(int32_t{9}), Value("z")}));
  Check(DbiGetRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 9);
  // Record 1 became 9, so the order is 3, 9 and nothing follows. The 5 inserted next lands between
  // them, and moving on from it reaches 9.
  EXPECT_EQ(DbiGetNextRecord(cur, &r), DBIERR_EOF);
  Check(DbiInsertRecord(cur, {Value(int32_t{5}), Value("m")}));
  Check(DbiGetNextRecord(cur, &r));
  EXPECT_EQ(r[0].AsInt(), 9);
  int32_t count = 0;
  Check(DbiGetRecordCount(cur, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ids(), (std::vector<int>{3, 5, 9}));
  Check(DbiCloseCursor(cur));
  EXPECT_EQ(cur, nullptr);

  // A read-only cursor refuses changes; the table is untouched.
  Check(DbiOpenTable(db, "c", nullptr, nullptr, dbiREADONLY, dbiOPENSHARED, &cur));
  // A newly opened cursor stands before the first record. This move gives it a current one, so the
  // refused delete is due to the read-only mode alone.
  Check(DbiGetNextRecord(cur, &r));
  EXPECT_EQ(DbiDeleteRecord(cur), DBIERR_NOTSUPPORTED);
  EXPECT_EQ(DbiLastErrorMessage(), "Capability not supported.\nThe cursor is read-only.");
  EXPECT_EQ(ids(), (std::vector<int>{3, 5, 9}));
  Check(DbiCloseCursor(cur));
  EXPECT_EQ(DbiCloseCursor(cur), DBIERR_INVALIDHNDL);

  // A query's answer is a cursor too.
  hDBICur answer = nullptr;
  int64_t rows = -1;
  // The one parameter has no name and fills the question mark. Ids above 4 are 5 and 9, so the
  // answer holds "m" and "z".
  Check(DbiQExecDirect(db, "SELECT name FROM c WHERE id > ?", {{"", Value(int32_t{4})}}, &answer, &rows));
  ASSERT_NE(answer, nullptr);
  CURProps props{};
  Check(DbiGetCursorProps(answer, props));
  EXPECT_EQ(props.iFields, 1);
  EXPECT_EQ(props.iRecordCount, -1);  // not read to the end yet
  Check(DbiGetNextRecord(answer, &r));
  EXPECT_EQ(r[0].AsString(), "m");
  // Counting gives the full 2 although one row has been read, and from then on the cursor
  // properties know the number too.
  Check(DbiGetRecordCount(answer, count));
  EXPECT_EQ(count, 2);
  Check(DbiGetCursorProps(answer, props));
  EXPECT_EQ(props.iRecordCount, 2);
  EXPECT_EQ(DbiModifyRecord(answer, {Value("q")}), DBIERR_NOTSUPPORTED);
  Check(DbiCloseCursor(answer));
  // A statement without an answer leaves the cursor variable null and reports the affected rows
  // instead: record 3 is the one deleted.
  Check(DbiQExecDirect(db, "DELETE FROM c WHERE id = 3", {}, &answer, &rows));
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(rows, 1);
  Check(DbiCloseDatabase(db));
}

}  // namespace
