// Transactions of the call interface: many restructures and record changes as one
// durable step, undone whole by an abort, a closed database or a dead process; a
// refused call inside undoes only itself; the calls' own errors.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/dbi.h"
#include "engine/table.h"
#include "tests/db/db_test_util.h"

namespace {

using namespace engine;
using testutil::TempDir;

hDBIDb OpenOn(const std::string& dir) {
  hDBIDb db = nullptr;
  EXPECT_EQ(DbiOpenDatabase(dir.c_str(), "STANDARD", dbiREADWRITE, dbiOPENSHARED, nullptr, 0, nullptr, nullptr, &db),
            DBIERR_NONE);
  return db;
}

// DbiDoRestructure adding to table t a required check on field `field` with a
// minimum (`min` as a 32-bit value; 100000 does not fit a Short and is refused).
DBIResult AddCheck(hDBIDb db, uint16_t field, int32_t min) {
  VCHKDesc v{};
  v.iFldNum = field;
  v.bRequired = 1;
  v.bHasMinVal = 1;
  std::memcpy(v.aMinVal, &min, 4);
  CROpType op = crADD;
  CRTblDesc d = testutil::CheckRestructure("t", v, op);
  return DbiDoRestructure(db, 1, &d, nullptr, nullptr, nullptr, false);
}

std::vector<int> CheckedFields(const std::string& dir) {
  std::vector<int> out;
  for (const ValidityCheck& c : Database(dir).Describe("t").checks) out.push_back(c.field);
  return out;
}

class DbiTran : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Sql({"CREATE TABLE t (id INTEGER, a SMALLINT, b SMALLINT, c SMALLINT, PRIMARY KEY (id))"});
    db_ = OpenOn(dir_.path());
  }
  void TearDown() override {
    if (db_) {
      EXPECT_EQ(DbiCloseDatabase(db_), DBIERR_NONE);
    }
  }
  TempDir dir_;
  hDBIDb db_ = nullptr;
};

TEST_F(DbiTran, CommitKeepsAndAbortUndoesEveryChangeInside) {
  hDBIXact x = nullptr;
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &x), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 2, 1), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 3, 1), DBIERR_NONE);
  hDBICur cur = nullptr;
  ASSERT_EQ(DbiOpenTable(db_, "t", "PARADOX", nullptr, dbiREADWRITE, dbiOPENSHARED, &cur), DBIERR_NONE);
  EXPECT_EQ(DbiInsertRecord(cur, Record{Value(int32_t{1}), Value(int32_t{5}), Value(int32_t{5}), Value::Blank()}),
            DBIERR_NONE);
  // The checks added inside are already enforced inside.
  EXPECT_EQ(DbiInsertRecord(cur, Record{Value(int32_t{2}), Value(int32_t{5}), Value::Blank(), Value::Blank()}),
            0x2604);
  ASSERT_EQ(DbiCloseCursor(cur), DBIERR_NONE);
  ASSERT_EQ(DbiEndTran(db_, x, xendCOMMIT), DBIERR_NONE);
  EXPECT_EQ(CheckedFields(dir_.path()), (std::vector<int>{2, 3}));
  EXPECT_EQ(Database(dir_.path()).OpenTable("t")->RecordCount(), 1u);

  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &x), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 4, 1), DBIERR_NONE);
  ASSERT_EQ(DbiOpenTable(db_, "t", "PARADOX", nullptr, dbiREADWRITE, dbiOPENSHARED, &cur), DBIERR_NONE);
  ASSERT_EQ(DbiSetToBegin(cur), DBIERR_NONE);
  ASSERT_EQ(DbiGetNextRecord(cur, nullptr), DBIERR_NONE);
  ASSERT_EQ(DbiDeleteRecord(cur), DBIERR_NONE);
  ASSERT_EQ(DbiCloseCursor(cur), DBIERR_NONE);
  ASSERT_EQ(DbiEndTran(db_, x, xendABORT), DBIERR_NONE);
  EXPECT_EQ(CheckedFields(dir_.path()), (std::vector<int>{2, 3}));
  EXPECT_EQ(Database(dir_.path()).OpenTable("t")->RecordCount(), 1u);
}

TEST_F(DbiTran, ARefusedCallUndoesOnlyItselfAndNestedLevelsEndAlone) {
  hDBIXact outer = nullptr, inner = nullptr;
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &outer), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 2, 1), DBIERR_NONE);
  EXPECT_EQ(AddCheck(db_, 3, 100000), DBIERR_INVALIDPARAM);  // does not fit a Short
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &inner), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 3, 1), DBIERR_NONE);
  // The outer one cannot end while the inner one is open.
  EXPECT_EQ(DbiEndTran(db_, outer, xendCOMMIT), DBIERR_INVALIDPARAM);
  ASSERT_EQ(DbiEndTran(db_, inner, xendABORT), DBIERR_NONE);
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &inner), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 4, 1), DBIERR_NONE);
  ASSERT_EQ(DbiEndTran(db_, inner, xendCOMMIT), DBIERR_NONE);
  ASSERT_EQ(DbiEndTran(db_, outer, xendCOMMIT), DBIERR_NONE);
  EXPECT_EQ(CheckedFields(dir_.path()), (std::vector<int>{2, 4}));
  // An ended transaction is no handle any more.
  EXPECT_EQ(DbiEndTran(db_, outer, xendCOMMIT), DBIERR_INVALIDHNDL);
}

TEST_F(DbiTran, ClosingTheDatabaseAbortsWhatIsOpen) {
  hDBIXact x = nullptr;
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &x), DBIERR_NONE);
  ASSERT_EQ(AddCheck(db_, 2, 1), DBIERR_NONE);
  ASSERT_EQ(DbiCloseDatabase(db_), DBIERR_NONE);
  EXPECT_TRUE(CheckedFields(dir_.path()).empty());
  // The directory is free for others again.
  db_ = OpenOn(dir_.path());
  ASSERT_EQ(AddCheck(db_, 3, 1), DBIERR_NONE);
  EXPECT_EQ(CheckedFields(dir_.path()), (std::vector<int>{3}));
}

TEST_F(DbiTran, AProcessDyingInsideLeavesNoneOfItsChanges) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    hDBIDb db = OpenOn(dir_.path());
    hDBIXact x = nullptr;
    int rc = DbiBeginTran(db, xilDIRTYREAD, &x) == DBIERR_NONE && AddCheck(db, 2, 1) == DBIERR_NONE &&
                     AddCheck(db, 3, 1) == DBIERR_NONE
                 ? 0
                 : 1;
    ::_exit(rc);  // without ending it: the journal is left hot
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(CheckedFields(dir_.path()).empty());
}

TEST_F(DbiTran, TheCallsOwnErrors) {
  hDBIXact x = nullptr;
  EXPECT_EQ(DbiBeginTran(db_, xilREADCOMMITTED, &x), DBIERR_NOTSUPPORTED);
  EXPECT_EQ(DbiBeginTran(db_, xilDIRTYREAD, nullptr), DBIERR_INVALIDPARAM);
  ASSERT_EQ(DbiBeginTran(db_, xilDIRTYREAD, &x), DBIERR_NONE);
  // Local SQL would read the directory as it is on disk.
  int64_t rows = 0;
  EXPECT_EQ(DbiQExecDirect(db_, "SELECT * FROM t", {}, nullptr, &rows), DBIERR_NOTSUPPORTED);
  EXPECT_EQ(DbiLastErrorMessage(), "Capability not supported.\nLocal SQL does not run inside a transaction.");
  // Another thread cannot end it (that thread would wait for the journal for ever).
  DBIResult fromOther = DBIERR_NONE;
  std::thread([&] { fromOther = DbiEndTran(db_, x, xendCOMMIT); }).join();
  EXPECT_EQ(fromOther, DBIERR_INVALIDPARAM);
  hDBIDb other = OpenOn(dir_.path());
  EXPECT_EQ(DbiEndTran(other, x, xendCOMMIT), DBIERR_INVALIDPARAM);  // not its database
  EXPECT_EQ(DbiCloseDatabase(other), DBIERR_NONE);
  EXPECT_EQ(DbiEndTran(db_, x, xendCOMMIT), DBIERR_NONE);
  EXPECT_EQ(DbiQExecDirect(db_, "SELECT * FROM t", {}, nullptr, &rows), DBIERR_NONE);
}

}  // namespace
