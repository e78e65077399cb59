// A link whose supporting index is case-insensitive (what local SQL's CREATE INDEX
// builds) over an Alpha field: master deletes and key changes look at exact values.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "test_util.h"
#include "engine/table.h"

namespace engine {
namespace {

using testing::CodeOf;

class CaseInsensitiveSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = NewMemEnv();
    db_ = std::make_unique<Database>("/db", env_.get());
    TableDesc country;
    country.name = "Country";
    country.fields = {{"Code", FieldType::kAlpha, 3}, {"Name", FieldType::kAlpha, 20}};
    country.keyFields = 1;
    db_->CreateTable(country);
    TableDesc city;
    city.name = "City";
    city.fields = {{"CityNo", FieldType::kLong, 4}, {"CountryCode", FieldType::kAlpha, 3}};
    city.keyFields = 1;
    IndexDesc byCountry{"IDXCity_Country", {2}};
    byCountry.caseInsensitive = true;
    city.indexes = {byCountry};
    db_->CreateTable(city);
    RestructureOp op;
    op.addLinks = {Link{"City_Country", LinkRole::kDetail, "Country.DB", {2}, {1}, RiRule::kRestrict,
                        RiRule::kRestrict, "IDXCity_Country"}};
    db_->Restructure("City", op);
    auto c = db_->OpenTable("Country");
    // Two keys that only a case-insensitive order puts together.
    for (const char* code : {"ab", "AB", "Ac", "NLD", "nld"}) c->Insert({code, "x"});
    auto t = db_->OpenTable("City");
    t->Insert({int32_t(1), "AB"});
    t->Insert({int32_t(2), "nld"});
  }

  std::unique_ptr<Env> env_;
  std::unique_ptr<Database> db_;
};

TEST_F(CaseInsensitiveSupport, MasterDeleteIsRefusedOnlyForTheExactKeyInUse) {
  auto c = db_->OpenTable("Country");
  struct Case {
    const char* id;
    const char* code;
    ErrorCode expected;
  };
  const Case kCases[] = {
      {"1.1", "ab", ErrorCode::kOk},                    // "AB" is used, "ab" is not
      {"1.2", "Ac", ErrorCode::kOk},                    // no detail at all
      {"1.3", "AB", ErrorCode::kDetailRecordsExist},
      {"1.4", "NLD", ErrorCode::kOk},                   // "nld" is used, "NLD" is not
      {"1.5", "nld", ErrorCode::kDetailRecordsExist},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.id);
    EXPECT_EQ(CodeOf([&] { c->Delete({k.code}); }), k.expected);
  }
  EXPECT_EQ(c->RecordCount(), 2u);
  EXPECT_TRUE(c->Find({"AB"}).has_value());
  EXPECT_TRUE(c->Find({"nld"}).has_value());
}

TEST_F(CaseInsensitiveSupport, MasterKeyChangeIsRefusedOnlyForTheExactKeyInUse) {
  auto c = db_->OpenTable("Country");
  EXPECT_EQ(CodeOf([&] { c->Modify({"ab"}, {"zz", "x"}); }), ErrorCode::kOk);
  EXPECT_EQ(CodeOf([&] { c->Modify({"AB"}, {"yy", "x"}); }), ErrorCode::kDetailRecordsExist);
  EXPECT_TRUE(c->Find({"AB"}).has_value());
}

}  // namespace
}  // namespace engine
