// pxlib, an independent reader, reads what we write at every level with every field
// type, returns the same records and accepts our primary index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "checker.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

// Higher levels only append: 5 fields at level 3, 6 at level 4, 13 at levels 5 and 7. Key stays
// first, which keyFields = 1 relies on.
std::vector<FieldDesc> FieldsFor(int level) {
  std::vector<FieldDesc> f = {F("Key", FieldType::kShort),   F("Name", FieldType::kAlpha, 24),
                              F("Day", FieldType::kDate),    F("Amount", FieldType::kMoney),
                              F("Ratio", FieldType::kNumber)};
  if (level >= 4) f.push_back(F("Note", FieldType::kMemo, 40));
  if (level >= 5) {
    for (FieldDesc x : {F("Big", FieldType::kLong), F("Flag", FieldType::kLogical), F("At", FieldType::kTime),
                        F("Stamp", FieldType::kTimestamp), F("Seq", FieldType::kAutoinc),
                        F("Dec", FieldType::kBcd, 3), F("Raw", FieldType::kBytes, 6)})
      f.push_back(x);
  }
  return f;
}

// Depends only on the type and i, so a failing record can be reproduced from its number.
Value Sample(FieldType t, int i) {
  if (i % 11 == 3) return Value();  // blanks among the values
  switch (t) {
    case FieldType::kShort: return Value(int32_t(i - 150));
    case FieldType::kAlpha: return Value("name " + std::to_string(i * 31 % 1000));
    // Days stop at 28, so every month and year combination is a real date.
    case FieldType::kDate: return Value(Date::FromYmd(1900 + i % 200, 1 + i % 12, 1 + i % 28));
    case FieldType::kMoney: return Value(i * 0.25 - 20);
    case FieldType::kNumber: return Value(std::pow(-1.5, i % 30));
    case FieldType::kMemo: return Value("memo " + std::to_string(i));
    // Crosses zero within the run: i = 99 gives -999703 and i = 100 gives 300.
    case FieldType::kLong: return Value(int32_t(i * 1000003 - 100000000));
    case FieldType::kLogical: return Value(i % 2 == 0);
    case FieldType::kTime: return Value(Time{i * 123457 % 86400000});
    case FieldType::kTimestamp: return Value(Timestamp{63716202001000.0 + i * 1000.0});
    // Left blank on insert; the comparison uses whatever value the scan reads back.
    case FieldType::kAutoinc: return Value();
    case FieldType::kBcd: return Value(Bcd{std::to_string(i - 100) + ".125"});
    // The zero second byte would cut the value short if it were handled as a C string. The fixed
    // 2, 3 and 9 keep it from being all zero, which the reader would take for blank, even at i =
    // 0.
    case FieldType::kBytes: return Value(Bytes{uint8_t(i), 0, 2, 3, uint8_t(i >> 1), 9});
    default: return Value();
  }
}

// ours is the value as our engine reads it back, not the one passed to Insert, so both sides
// decode the same stored bytes.
void ExpectSame(const FieldDesc& f, const Value& ours, const testing::PxValue& px) {
  SCOPED_TRACE(f.name);
  if (ours.IsBlank()) {
    EXPECT_TRUE(px.blank);
    return;
  }
  ASSERT_FALSE(px.blank);
  switch (f.type) {
    case FieldType::kAlpha: EXPECT_EQ(px.str, ours.AsString()); break;
    case FieldType::kShort: case FieldType::kLong: case FieldType::kAutoinc: EXPECT_EQ(px.lval, ours.AsInt()); break;
    case FieldType::kDate: EXPECT_EQ(px.lval, ours.AsDate().day); break;
    case FieldType::kTime: EXPECT_EQ(px.lval, ours.AsTime().ms); break;
    // Exact equality is intended: the doubles are stored whole, so no rounding is allowed for.
    case FieldType::kMoney: case FieldType::kNumber: EXPECT_EQ(px.dval, ours.AsDouble()); break;
    case FieldType::kTimestamp: EXPECT_EQ(px.dval, ours.AsTimestamp().ms); break;
    case FieldType::kLogical: EXPECT_EQ(px.lval != 0, ours.AsBool()); break;
    // Compared as numbers, because the two texts may write the same value with different zeros.
    case FieldType::kBcd: EXPECT_EQ(std::stod(px.str), std::stod(ours.AsBcd().text)); break;
    case FieldType::kBytes: EXPECT_EQ(px.str, std::string(ours.AsBytes().begin(), ours.AsBytes().end())); break;
    // Only a prefix is compared, as the leader can be longer than the text. The samples are short
    // ("memo 299" is 8 characters), so the whole text fits in it.
    case FieldType::kMemo: EXPECT_EQ(px.str.substr(0, ours.AsString().size()), ours.AsString()); break;
    default: break;
  }
}

TEST(Pxlib, ReadsOurFamiliesAtEveryLevel) {
  for (int level : {3, 4, 5, 7}) {
    for (bool keyed : {true, false}) {
      SCOPED_TRACE("level " + std::to_string(level) + (keyed ? " keyed" : " unkeyed"));
      TempDir dir;
      Database db(dir.path());
      TableDesc d;
      d.name = "Cross";
      d.fields = FieldsFor(level);
      d.keyFields = keyed ? 1 : 0;
      d.level = level;
      db.CreateTable(d);
      const int n = 300;
      std::vector<Record> written;
      {
        auto t = db.OpenTable("Cross");
        for (int j = 0; j < n; ++j) {
          // 7 and 300 share no factor, so each i comes up exactly once: 0, 7, 14 and so on, with j
          // = 43 wrapping round to 1.
          int i = (j * 7) % n;  // keys out of order
          Record r;
          for (const FieldDesc& f : d.fields) r.push_back(Sample(f.type, i));
          // Sample returns blank for i = 3, 14, 25 and so on; without this line those records
          // would share a blank key and collide in the keyed table.
          r[0] = Value(int32_t(i - 150));
          t->Insert(r);
        }
        // Records are taken in table order, not insertion order, because pxlib returns them by
        // position and the two lists are compared index by index.
        for (auto c = t->Scan(); c->Valid(); c->Next()) written.push_back(c->Current());
      }
      EXPECT_THAT(testing::CheckFamily(dir.path(), "Cross"), ::testing::IsEmpty());
      testing::PxTable px = testing::ReadWithPxlib(dir.File("Cross.DB"), keyed ? dir.File("Cross.PX") : "");
      ASSERT_TRUE(px.ok) << px.error;
      if (keyed) {
        EXPECT_TRUE(px.indexOk) << px.error;
      }
      // pxlib reports level 3 as 35 and the others as ten times the level, such as 70 for level 7.
      EXPECT_EQ(px.version, level == 3 ? 35 : level * 10);
      EXPECT_EQ(px.keyFields, keyed ? 1 : 0);
      ASSERT_EQ(px.fields.size(), d.fields.size());
      for (size_t i = 0; i < d.fields.size(); ++i) {
        EXPECT_EQ(px.fields[i].name, d.fields[i].name);
        // Holds because FieldType's values are the type codes stored in the file, which pxlib
        // hands back unchanged.
        EXPECT_EQ(px.fields[i].type, int(d.fields[i].type));
      }
      // Stops here on a mismatch, since the loop below indexes both lists by the same r.
      ASSERT_EQ(px.records.size(), written.size());
      for (size_t r = 0; r < written.size(); ++r)
        for (size_t i = 0; i < d.fields.size(); ++i) ExpectSame(d.fields[i], written[r][i], px.records[r][i]);
    }
  }
}

}  // namespace
}  // namespace engine
