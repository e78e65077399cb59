// Validity checks and links stored in real tables, enforced on every write through the
// table API; a refused write leaves every file of both tables byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "checker.h"
#include "engine/table.h"
#include "test_util.h"
#include "tests/common/dir_files.h"

namespace engine {
namespace {

using testing::CheckFamily;
using testing::CodeOf;
using testing::TempDir;

class RulesTable : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<Database>(dir_.path());
    TableDesc cust;
    cust.name = "CUST";
    cust.fields = {{"CustNo", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}};
    cust.keyFields = 1;
    db_->CreateTable(cust);
    auto c = db_->OpenTable("CUST");
    c->Insert({int32_t(1), "Ann"});
    c->Insert({int32_t(2), "Bob"});
  }

  // ORDERS: Name required, Qty 1..100, Code default 7, CustNo linked to CUST.
  void MakeOrders(RiRule update) {
    TableDesc o;
    o.name = "ORDERS";
    o.fields = {{"OrderNo", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 10},
                {"Qty", FieldType::kShort, 2},    {"Code", FieldType::kLong, 4},
                {"CustNo", FieldType::kLong, 4}};
    o.keyFields = 1;
    o.indexes = {IndexDesc{"CustNo", {5}}};
    // Field numbers in checks, indexes and links count from 1, so 2 is Name here, while a Record
    // is indexed from 0.
    ValidityCheck name{2, true};
    ValidityCheck qty;
    qty.field = 3;
    qty.min = Value(int32_t(1));
    qty.max = Value(int32_t(100));
    ValidityCheck code;
    code.field = 4;
    code.defaultValue = Value(int32_t(7));
    o.checks = {name, qty, code};
    // ORDERS field 5 must match CUST field 1. Only the update rule varies between tests; the last
    // argument keeps deletes restricted even when updates cascade.
    o.links = {Link{"ORDERS_CUST", LinkRole::kDetail, "CUST.DB", {5}, {1}, update, RiRule::kRestrict}};
    db_->CreateTable(o);
    auto t = db_->OpenTable("ORDERS");
    // Code is left blank so that the default of 7 has to be stored. Both orders belong to customer
    // 1, which leaves customer 2 without details.
    t->Insert({int32_t(10), "first", int32_t(5), Value(), int32_t(1)});
    t->Insert({int32_t(11), "second", int32_t(6), int32_t(3), int32_t(1)});
  }

  // Members are destroyed in reverse order, so the database goes away before the directory it
  // works in.
  TempDir dir_;
  std::unique_ptr<Database> db_;
};

struct Refused {
  const char* id;
  Record record;
  ErrorCode code;
  const char* field;
};

TEST_F(RulesTable, InsertsAreRefusedWithTheEngineErrorAndChangeNothing) {
  MakeOrders(RiRule::kRestrict);
  const Refused kCases[] = {
      {"1.1", {int32_t(20), Value(), int32_t(5), Value(), int32_t(1)}, ErrorCode::kReqdErr, "Name"},
      {"1.2", {int32_t(20), "x", int32_t(0), Value(), int32_t(1)}, ErrorCode::kMinValErr, "Qty"},
      {"1.3", {int32_t(20), "x", int32_t(101), Value(), int32_t(1)}, ErrorCode::kMaxValErr, "Qty"},
      {"1.4", {int32_t(20), "x", int32_t(5), Value(), int32_t(9)}, ErrorCode::kForeignKeyErr, "CustNo"},
      {"1.5", {int32_t(10), "x", int32_t(5), Value(), int32_t(1)}, ErrorCode::kKeyViol, ""},
  };
  auto before = twtest::DirFiles(dir_.path());
  auto t = db_->OpenTable("ORDERS");
  for (const Refused& c : kCases) {
    SCOPED_TRACE(c.id);
    std::string field;
    EXPECT_EQ(CodeOf([&] { t->Insert(c.record); }, &field), c.code);
    EXPECT_EQ(field, c.field);
  }
  t.reset();
  EXPECT_EQ(twtest::DirFiles(dir_.path()), before);
  // The default was filled in; a blank link field needs no master.
  t = db_->OpenTable("ORDERS");
  EXPECT_EQ((*t->Find({int32_t(10)}))[3], Value(int32_t(7)));
  t->Insert({int32_t(21), "no cust", int32_t(5), Value(), Value()});
  EXPECT_EQ(CheckFamily(dir_.path(), "ORDERS"), std::vector<std::string>{});
}

TEST_F(RulesTable, ModifiesAreChecked) {
  MakeOrders(RiRule::kRestrict);
  auto t = db_->OpenTable("ORDERS");
  EXPECT_EQ(CodeOf([&] { t->Modify({int32_t(10)}, {int32_t(10), "first", int32_t(500), int32_t(7), int32_t(1)}); }),
            ErrorCode::kMaxValErr);
  // Customer 2 exists, so moving the order there is accepted. The final lookup must therefore find
  // 2, neither the original 1 nor the refused 8.
  EXPECT_EQ(CodeOf([&] { t->Modify({int32_t(10)}, {int32_t(10), "first", int32_t(5), int32_t(7), int32_t(2)}); }),
            ErrorCode::kOk);
  EXPECT_EQ(CodeOf([&] { t->Modify({int32_t(10)}, {int32_t(10), "first", int32_t(5), int32_t(7), int32_t(8)}); }),
            ErrorCode::kForeignKeyErr);
  EXPECT_EQ((*t->Find({int32_t(10)}))[4], Value(int32_t(2)));
}

// Checks added after the data (as tables from the field hold them): a change of other
// fields keeps the stored values; a changed value is checked, and required is checked
// on every field.
TEST_F(RulesTable, ModifiesCheckTheValuesTheyChange) {
  TableDesc d;
  d.name = "LATE";
  d.fields = {{"Id", FieldType::kLong, 4}, {"Code", FieldType::kAlpha, 10}, {"Qty", FieldType::kShort, 2},
              {"Note", FieldType::kAlpha, 20}, {"Must", FieldType::kAlpha, 5}};
  d.keyFields = 1;
  db_->CreateTable(d);
  db_->OpenTable("LATE")->Insert({int32_t(1), "free text", int32_t(500), "a", Value()});
  db_->AddChecks("LATE", [](const TableDesc&) {
    ValidityCheck code;
    code.field = 2;
    code.picture = "###-####";
    ValidityCheck qty;
    qty.field = 3;
    qty.max = Value(int32_t(100));
    return std::vector<ValidityCheck>{code, qty};
  });
  auto t = db_->OpenTable("LATE");
  t->Modify({int32_t(1)}, {int32_t(1), "free text", int32_t(500), "b", Value()});
  EXPECT_EQ((*t->Find({int32_t(1)}))[3], Value("b"));
  struct Case {
    const char* id;
    Record record;
    ErrorCode code;
  };
  const Case kCases[] = {
      {"picture", {int32_t(1), "other", int32_t(500), "c", Value()}, ErrorCode::kInvalidParam},
      {"maximum", {int32_t(1), "free text", int32_t(101), "c", Value()}, ErrorCode::kMaxValErr},
      {"both kept", {int32_t(1), "free text", int32_t(500), "c", Value()}, ErrorCode::kOk},
      {"picture met", {int32_t(1), "123-4567", int32_t(500), "d", Value()}, ErrorCode::kOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CodeOf([&] { t->Modify({int32_t(1)}, c.record); }), c.code);
  }
  EXPECT_EQ(*t->Find({int32_t(1)}), (Record{int32_t(1), "123-4567", int32_t(500), "d", Value()}));
  // A required check added later: a record without the value cannot be changed.
  t.reset();
  db_->AddChecks("LATE", [](const TableDesc&) { return std::vector<ValidityCheck>{ValidityCheck{5, true}}; });
  t = db_->OpenTable("LATE");
  EXPECT_EQ(CodeOf([&] { t->Modify({int32_t(1)}, {int32_t(1), "123-4567", int32_t(500), "e", Value()}); }),
            ErrorCode::kReqdErr);
  EXPECT_EQ(CheckFamily(dir_.path(), "LATE"), std::vector<std::string>{});
}

TEST_F(RulesTable, MasterWithDetailsIsRestricted) {
  MakeOrders(RiRule::kRestrict);
  auto before = twtest::DirFiles(dir_.path());
  auto c = db_->OpenTable("CUST");
  EXPECT_EQ(CodeOf([&] { c->Delete({int32_t(1)}); }), ErrorCode::kDetailRecordsExist);
  EXPECT_EQ(CodeOf([&] { c->Modify({int32_t(1)}, {int32_t(5), "Ann"}); }), ErrorCode::kDetailRecordsExist);
  c.reset();
  EXPECT_EQ(twtest::DirFiles(dir_.path()), before);
  c = db_->OpenTable("CUST");
  c->Modify({int32_t(1)}, {int32_t(1), "Anne"});  // not the key: allowed
  EXPECT_TRUE(c->Delete({int32_t(2)}));           // no details
  auto o = db_->OpenTable("ORDERS");
  o->Delete({int32_t(10)});
  o->Delete({int32_t(11)});
  EXPECT_TRUE(c->Delete({int32_t(1)}));
}

TEST_F(RulesTable, CascadeCarriesAKeyChangeIntoTheDetails) {
  MakeOrders(RiRule::kCascade);
  auto c = db_->OpenTable("CUST");
  c->Modify({int32_t(1)}, {int32_t(7), "Ann"});
  auto o = db_->OpenTable("ORDERS");
  EXPECT_EQ((*o->Find({int32_t(10)}))[4], Value(int32_t(7)));
  EXPECT_EQ((*o->Find({int32_t(11)}))[4], Value(int32_t(7)));
  // The secondary index must have moved with the records: seeking 7 has to find an entry although
  // both orders were inserted under 1.
  auto byCust = o->Scan("CustNo");
  EXPECT_TRUE(byCust->Seek({int32_t(7)}));
  EXPECT_EQ(CodeOf([&] { c->Delete({int32_t(7)}); }), ErrorCode::kDetailRecordsExist);
  EXPECT_EQ(CheckFamily(dir_.path(), "ORDERS"), std::vector<std::string>{});
  EXPECT_EQ(CheckFamily(dir_.path(), "CUST"), std::vector<std::string>{});
}

// An empty text is stored as all zero bytes, the blank value: every check sees it as
// blank, as it reads back. DET: Id key (required), Name required, Note a required memo,
// Tag with a default, Code required and linked to MASTER.
TEST(EmptyText, IsBlankToEveryCheck) {
  TempDir dir;
  Database db(dir.path());
  TableDesc master;
  master.name = "MASTER";
  master.fields = {{"Code", FieldType::kAlpha, 5}};
  master.keyFields = 1;
  db.CreateTable(master);
  db.OpenTable("MASTER")->Insert({"A"});
  TableDesc det;
  det.name = "DET";
  det.fields = {{"Id", FieldType::kAlpha, 5},   {"Name", FieldType::kAlpha, 10}, {"Note", FieldType::kMemo, 11},
                {"Tag", FieldType::kAlpha, 5}, {"Code", FieldType::kAlpha, 5}};
  det.keyFields = 1;
  det.indexes = {IndexDesc{"Code", {5}}};
  ValidityCheck tag;
  tag.field = 4;
  tag.defaultValue = Value("dflt");
  det.checks = {ValidityCheck{1, true}, ValidityCheck{2, true}, ValidityCheck{3, true}, tag, ValidityCheck{5, true}};
  det.links = {Link{"DET_MASTER", LinkRole::kDetail, "MASTER.DB", {5}, {1}, RiRule::kRestrict, RiRule::kRestrict}};
  db.CreateTable(det);
  auto t = db.OpenTable("DET");
  const Refused kCases[] = {
      {"key", {"", "n", "memo", "t", "A"}, ErrorCode::kReqdErr, "Id"},
      {"alpha", {"1", "", "memo", "t", "A"}, ErrorCode::kReqdErr, "Name"},
      {"memo", {"1", "n", Value(std::string()), "t", "A"}, ErrorCode::kReqdErr, "Note"},
      {"memo bytes", {"1", "n", Value(Bytes{}), "t", "A"}, ErrorCode::kReqdErr, "Note"},
      // Required before the master is looked up.
      {"link", {"1", "n", "memo", "t", ""}, ErrorCode::kReqdErr, "Code"},
  };
  for (const Refused& c : kCases) {
    SCOPED_TRACE(c.id);
    std::string field;
    EXPECT_EQ(CodeOf([&] { t->Insert(c.record); }, &field), c.code);
    EXPECT_EQ(field, c.field);
  }
  EXPECT_EQ(t->RecordCount(), 0u);
  // A blank field with a default takes it, whether given as NULL or as ''.
  t->Insert({"1", "n", "memo", "", "A"});
  t->Insert({"2", "n", "memo", Value(), "A"});
  EXPECT_EQ((*t->Find({Value("1")}))[3], Value("dflt"));
  EXPECT_EQ((*t->Find({Value("2")}))[3], Value("dflt"));
  for (const Refused& c : kCases) {
    SCOPED_TRACE(std::string("modify ") + c.id);
    Record r = c.record;
    r[0] = Value("1");
    if (std::string(c.id) == "key") continue;  // a new key is a new record
    std::string field;
    EXPECT_EQ(CodeOf([&] { t->Modify({Value("1")}, r); }, &field), c.code);
    EXPECT_EQ(field, c.field);
  }
  EXPECT_EQ(*t->Find({Value("1")}), (Record{"1", "n", "memo", "dflt", "A"}));
  EXPECT_EQ(CheckFamily(dir.path(), "DET"), std::vector<std::string>{});
}

// Without a required check an empty key is the blank key: allowed once, like NULL.
TEST(EmptyText, AnEmptyKeyIsTheBlankKey) {
  TempDir dir;
  Database db(dir.path());
  TableDesc k;
  k.name = "K";
  k.fields = {{"Code", FieldType::kAlpha, 5}, {"V", FieldType::kLong, 4}};
  k.keyFields = 1;
  db.CreateTable(k);
  auto t = db.OpenTable("K");
  t->Insert({"", int32_t(1)});
  EXPECT_EQ(CodeOf([&] { t->Insert({Value(), int32_t(2)}); }), ErrorCode::kKeyViol);
  EXPECT_EQ(CodeOf([&] { t->Insert({"", int32_t(3)}); }), ErrorCode::kKeyViol);
  auto c = t->Scan();
  ASSERT_TRUE(c->Valid());
  EXPECT_EQ(c->Current(), (Record{Value(), int32_t(1)}));
  EXPECT_EQ(*t->Find({Value("")}), (Record{Value(), int32_t(1)}));
}

}  // namespace
}  // namespace engine
