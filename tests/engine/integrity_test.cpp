// Links between a master and a detail table, checked through the partner's indexes.
#include "engine/integrity.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::CodeOf;

// Sets up a master (CUST), a detail (ORDERS) and a lookup table (STATES) in memory. The link is
// put only into the two descriptors held here, not into the tables, so ordinary inserts are not
// checked against it. The tests build a Links object from one descriptor and call its hooks
// directly, as a table would around a change.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = NewMemEnv();
    db_ = std::make_unique<Database>("/db", env_.get());
    TableDesc cust;
    cust.name = "CUST";
    cust.fields = {{"CustNo", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}};
    cust.keyFields = 1;
    db_->CreateTable(cust);
    TableDesc orders;
    orders.name = "ORDERS";
    orders.fields = {{"OrderNo", FieldType::kLong, 4}, {"CustNo", FieldType::kLong, 4}};
    orders.keyFields = 1;
    // The index on CustNo is what lets the master's side find its details.
    orders.indexes = {IndexDesc{"CustNo", {2}}};
    db_->CreateTable(orders);
    TableDesc lookup;
    lookup.name = "STATES";
    lookup.fields = {{"Code", FieldType::kAlpha, 2}};
    lookup.keyFields = 1;
    db_->CreateTable(lookup);
    {
      // The scope closes the three tables before their descriptors are read and the tests begin.
      auto c = db_->OpenTable("CUST");
      c->Insert({int32_t(1), "Ann"});
      c->Insert({int32_t(2), "Bob"});
      auto o = db_->OpenTable("ORDERS");
      o->Insert({int32_t(10), int32_t(1)});
      o->Insert({int32_t(11), int32_t(1)});
      // An order without a customer: no master is required for it, and a cascade must leave it
      // alone.
      o->Insert({int32_t(12), Value()});
      auto s = db_->OpenTable("STATES");
      s->Insert({"CA"});
    }
    // The link as each side records it.
    detail_ = db_->Describe("ORDERS");
    // A link names its own table's fields first and the partner's second, so the two sides mirror
    // each other: {2}, {1} here and {1}, {2} for the master.
    detail_.links = {Link{"ORDERS_CUST", LinkRole::kDetail, "CUST.DB", {2}, {1}}};
    master_ = db_->Describe("CUST");
    master_.links = {Link{"ORDERS_CUST", LinkRole::kMaster, "ORDERS.DB", {1}, {2}}};
  }

  // Lists the customer number of each order in scan order. A blank is reported as 0, which no
  // customer in these tests uses.
  std::vector<int32_t> OrderCustomers() {
    std::vector<int32_t> out;
    auto t = db_->OpenTable("ORDERS");
    for (auto c = t->Scan(); c->Valid(); c->Next())
      out.push_back(c->Current()[1].IsBlank() ? 0 : c->Current()[1].AsInt());
    return out;
  }

  // Declared before db_, which keeps a plain pointer to it: members are destroyed in reverse
  // order, so the environment outlives the database.
  std::unique_ptr<Env> env_;
  std::unique_ptr<Database> db_;
  TableDesc detail_, master_;
};

// Customers 1 and 2 exist. BeforeInsert only judges a record and stores nothing, so the cases do
// not affect each other.
TEST_F(LinksTest, DetailNeedsItsMaster) {
  Links links(*db_, detail_, "ORDERS.DB");
  struct Case {
    const char* id;
    Record record;
    ErrorCode code;
  };
  const Case kCases[] = {
      {"1.1", {int32_t(20), int32_t(2)}, ErrorCode::kOk},
      {"1.2", {int32_t(21), int32_t(3)}, ErrorCode::kForeignKeyErr},
      {"1.3", {int32_t(22), Value()}, ErrorCode::kOk},  // blank link fields are not checked
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CodeOf([&] { links.BeforeInsert(c.record); }), c.code);
  }
  // A modify that leaves the link fields alone does not look at the master.
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(10), int32_t(9)}, {int32_t(10), int32_t(9)}); }), ErrorCode::kOk);
  // Here the link field changes from 1 to 9, so the master is looked up and found missing.
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(10), int32_t(1)}, {int32_t(10), int32_t(9)}); }),
            ErrorCode::kForeignKeyErr);
  EXPECT_EQ(ErrorMessage(ErrorCode::kForeignKeyErr), "Master record missing.");
}

// Customer 1 has orders 10 and 11, customer 2 has none. Only a delete or a change of the linked
// key is refused; renaming customer 1 passes because its number stays.
TEST_F(LinksTest, MasterWithDetailsIsRestricted) {
  Links links(*db_, master_, "CUST.DB");
  EXPECT_EQ(CodeOf([&] { links.BeforeDelete({int32_t(1), "Ann"}); }), ErrorCode::kDetailRecordsExist);
  EXPECT_EQ(CodeOf([&] { links.BeforeDelete({int32_t(2), "Bob"}); }), ErrorCode::kOk);
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(1), "Ann"}, {int32_t(5), "Ann"}); }),
            ErrorCode::kDetailRecordsExist);
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(1), "Ann"}, {int32_t(1), "Anne"}); }), ErrorCode::kOk);
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(2), "Bob"}, {int32_t(7), "Bob"}); }), ErrorCode::kOk);
  EXPECT_EQ(ErrorMessage(ErrorCode::kDetailRecordsExist), "Master has detail records. Cannot delete or modify.");
}

TEST_F(LinksTest, CascadeCarriesTheNewKeyIntoEveryDetail) {
  // The rule is set before Links is built from the descriptor.
  master_.links[0].update = RiRule::kCascade;
  Links links(*db_, master_, "CUST.DB");
  EXPECT_EQ(CodeOf([&] { links.BeforeModify({int32_t(1), "Ann"}, {int32_t(5), "Ann"}); }), ErrorCode::kOk);
  // The work is split in two: BeforeModify decides whether the change may go ahead, and
  // AfterModify writes the new key into the details.
  links.AfterModify({int32_t(1), "Ann"}, {int32_t(5), "Ann"});
  // Orders 10 and 11 moved from 1 to 5; order 12 stays blank.
  EXPECT_EQ(OrderCustomers(), (std::vector<int32_t>{5, 5, 0}));
  // The detail's index follows: the new key finds both records.
  auto orders = db_->OpenTable("ORDERS");
  auto c = orders->Scan("CustNo");
  ASSERT_TRUE(c->Seek({int32_t(5)}));
  // Deletes stay restricted under cascade.
  EXPECT_EQ(CodeOf([&] { links.BeforeDelete({int32_t(5), "Ann"}); }), ErrorCode::kDetailRecordsExist);
}

TEST_F(LinksTest, DetailWithoutSupportingIndexIsRefusedNotScanned) {
  TableDesc bare;
  bare.name = "NOTES";
  bare.fields = {{"NoteNo", FieldType::kLong, 4}, {"CustNo", FieldType::kLong, 4}};
  bare.keyFields = 1;
  db_->CreateTable(bare);
  // Customer 2 does have a detail here, so a full scan would end in kDetailRecordsExist. The
  // different code expected below shows that the missing index is reported instead.
  db_->OpenTable("NOTES")->Insert({int32_t(1), int32_t(2)});
  master_.links = {Link{"NOTES_CUST", LinkRole::kMaster, "NOTES.DB", {1}, {2}}};
  Links links(*db_, master_, "CUST.DB");
  EXPECT_EQ(CodeOf([&] { links.BeforeDelete({int32_t(2), "Bob"}); }), ErrorCode::kLinkedTblNoIndex);
}

TEST_F(LinksTest, LookupValueMustBeInTheLookupTable) {
  TableDesc d = db_->Describe("CUST");
  ValidityCheck c;
  // Field 2 is Name, which is checked against the first field of STATES; that table holds only
  // "CA".
  c.field = 2;
  c.lookupTable = "states.db";  // names resolve without regard to case
  d.checks = {c};
  Links links(*db_, d, "CUST.DB");
  EXPECT_EQ(CodeOf([&] { links.BeforeInsert({int32_t(3), "CA"}); }), ErrorCode::kOk);
  EXPECT_EQ(CodeOf([&] { links.BeforeInsert({int32_t(3), "NV"}); }), ErrorCode::kLookupErr);
  // A blank value passes without being in the lookup table, just as a blank link field does.
  EXPECT_EQ(CodeOf([&] { links.BeforeInsert({int32_t(3), Value()}); }), ErrorCode::kOk);
  EXPECT_EQ(ErrorMessage(ErrorCode::kLookupErr), "Field value out of lookup table range.");
}

}  // namespace
}  // namespace engine
