// Validity checks on the records of a write: defaults, required, bounds, pictures.
#include "engine/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/errors.h"

namespace engine {
namespace {

// The rule functions are exercised here on in-memory records, with no table opened. Orders
// describes a table whose checks cover required, bounds, default and picture, and Good gives a
// record that satisfies all of them. Tests spoil or blank fields of that record and pass it to
// CheckRecord, which reports a refusal by throwing EngineError and can rewrite the record it is
// given. ApplyDefaults, MatchPicture and CompareValues are also called directly.
TableDesc Orders() {
  TableDesc d;
  d.name = "ORDERS";
  d.fields = {{"No", FieldType::kLong, 4},      {"Name", FieldType::kAlpha, 20},
              {"Qty", FieldType::kShort, 2},    {"Price", FieldType::kMoney, 8},
              {"Due", FieldType::kDate, 4},     {"Zip", FieldType::kAlpha, 10},
              {"Rate", FieldType::kBcd, 2}};
  d.keyFields = 1;
  ValidityCheck name;
  name.field = 2;
  name.required = true;
  ValidityCheck qty;
  qty.field = 3;
  qty.min = Value(int32_t(1));
  qty.max = Value(int32_t(100));
  qty.defaultValue = Value(int32_t(5));
  ValidityCheck price;
  price.field = 4;
  price.min = Value(0.5);
  price.max = Value(int32_t(1000));  // an integer bound on a floating field
  ValidityCheck due;
  due.field = 5;
  due.min = Value(Date::FromYmd(2020, 1, 1));
  ValidityCheck zip;
  zip.field = 6;
  zip.picture = "#####[-####]";
  ValidityCheck rate;
  rate.field = 7;
  // Assigned through a named value: GCC 12 warns falsely on the temporary's destructor.
  const Value rateMax(Bcd{"9.50"});
  rate.max = rateMax;
  d.checks = {zip, qty, name, price, due, rate};  // not in field order
  return d;
}

// Tests overwrite single fields of this record, so it must keep passing every check in Orders;
// otherwise a refusal could come from a field the test did not touch.
Record Good() {
  return {Value(int32_t(1)), Value("Ann"),      Value(int32_t(10)), Value(9.99),
          Value(Date::FromYmd(2021, 5, 1)), Value("12345"), Value(Bcd{"9.5"})};
}

struct Bad {
  const char* id;
  size_t field;  // 0-based
  Value value;
  ErrorCode code;
  const char* fieldName;
};

TEST(Rules, RefusesWithTheEngineErrorNamingTableAndField) {
  // Values sit just outside their limits, such as 0.49 under 0.5. Case 1.5 compares a floating
  // value with an integer bound, and 1.8 starts the optional "-####" group without completing it.
  const Bad kBad[] = {
      {"1.1", 1, Value(), ErrorCode::kReqdErr, "Name"},
      {"1.2", 2, Value(int32_t(0)), ErrorCode::kMinValErr, "Qty"},
      {"1.3", 2, Value(int32_t(101)), ErrorCode::kMaxValErr, "Qty"},
      {"1.4", 3, Value(0.49), ErrorCode::kMinValErr, "Price"},
      {"1.5", 3, Value(1000.01), ErrorCode::kMaxValErr, "Price"},
      {"1.6", 4, Value(Date::FromYmd(2019, 12, 31)), ErrorCode::kMinValErr, "Due"},
      {"1.7", 5, Value("1234"), ErrorCode::kInvalidParam, "Zip"},
      {"1.8", 5, Value("12345-12"), ErrorCode::kInvalidParam, "Zip"},
      {"1.9", 6, Value(Bcd{"9.51"}), ErrorCode::kMaxValErr, "Rate"},
  };
  TableDesc d = Orders();
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.id);
    // A fresh record for each case keeps one bad value from leaking into the next.
    Record r = Good();
    r[c.field] = c.value;
    try {
      CheckRecord(d, r, "ORDERS.DB");
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.table(), "ORDERS.DB");
      EXPECT_EQ(e.field(), c.fieldName);
    }
  }
}

TEST(Rules, MessagesAreTheEngines) {
  EXPECT_EQ(ErrorMessage(ErrorCode::kReqdErr), "Field value required.");
  EXPECT_EQ(ErrorMessage(ErrorCode::kMinValErr), "Minimum validity check failed.");
  EXPECT_EQ(ErrorMessage(ErrorCode::kMaxValErr), "Maximum validity check failed.");
}

TEST(Rules, BoundsAreInclusiveAndBlanksPassAllButRequired) {
  TableDesc d = Orders();
  Record r = Good();
  // Each value equals its bound exactly. 9.500 against a maximum of 9.50 also shows that decimals
  // compare by value, not by their digits as text.
  r[2] = Value(int32_t(1));
  r[3] = Value(1000.0);
  r[4] = Value(Date::FromYmd(2020, 1, 1));
  r[6] = Value(Bcd{"9.500"});
  EXPECT_NO_THROW(CheckRecord(d, r, "ORDERS.DB"));
  // Name keeps its value because it is the only required field. A blank Zip passes although an
  // empty string would not fit its picture.
  r[2] = r[3] = r[4] = r[5] = r[6] = Value();
  EXPECT_NO_THROW(CheckRecord(d, r, "ORDERS.DB"));
}

TEST(Rules, FirstFailingFieldInFieldOrder) {
  TableDesc d = Orders();
  Record r = Good();
  // Two fields fail at once. The Qty check is listed before the Name check in Orders, so going by
  // list order would report the maximum error; the expected required error shows that field
  // position decides.
  r[1] = Value();              // Name: required
  r[2] = Value(int32_t(500));  // Qty: maximum
  try {
    CheckRecord(d, r, "ORDERS.DB");
    ADD_FAILURE() << "accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kReqdErr);
  }
}

TEST(Rules, DefaultFillsOnlyBlankFields) {
  TableDesc d = Orders();
  Record r = Good();
  r[2] = Value();
  ApplyDefaults(d, r);
  EXPECT_EQ(r[2], Value(int32_t(5)));
  // A value that differs from the default of 5 shows that a filled field is left alone.
  r[2] = Value(int32_t(7));
  ApplyDefaults(d, r);
  EXPECT_EQ(r[2], Value(int32_t(7)));
}

// The converted text is compared only for accepted values, so refused cases leave it empty.
struct Pic {
  const char* id;
  const char* picture;
  const char* value;
  bool ok;
  const char* converted;
};

TEST(Rules, Pictures) {
  // The whole value must be used up: "###" refuses both "12a" and "1234". Letters can be rewritten
  // on the way, as "!*@" turns "hello" into "Hello" and "{Yes,No}" turns "no" into "No". Brackets
  // mark an optional part, so "123-4567" matches without the area code, and in ";#*#" the
  // semicolon makes the first # a literal character.
  const Pic kPics[] = {
      {"2.1", "###", "123", true, "123"},
      {"2.2", "###", "12a", false, ""},
      {"2.3", "###", "1234", false, ""},
      {"2.4", "&&", "ab", true, "AB"},
      {"2.5", "&&", "a1", false, ""},
      {"2.6", "!!", "a1", true, "A1"},
      {"2.7", "??", "xY", true, "xY"},
      {"2.8", "*!", "hello", true, "HELLO"},
      {"2.9", "*!", "", true, ""},
      {"2.10", "!*@", "hello", true, "Hello"},
      {"2.11", "#####[-####]", "12345", true, "12345"},
      {"2.12", "#####[-####]", "12345-6789", true, "12345-6789"},
      {"2.13", "G,PG,R,X", "pg", true, "PG"},
      {"2.14", "G,PG,R,X", "NC", false, ""},
      {"2.15", "[(*3{#}) ]*3{#}-*4{#}", "(555) 123-4567", true, "(555) 123-4567"},
      {"2.16", "[(*3{#}) ]*3{#}-*4{#}", "123-4567", true, "123-4567"},
      {"2.17", "[(*3{#}) ]*3{#}-*4{#}", "12-4567", false, ""},
      {"2.18", ";#*#", "#42", true, "#42"},
      {"2.19", "{Yes,No}", "no", true, "No"},
      {"2.20", "*3#", "12", false, ""},
      {"2.21", "[[#]", "5", true, "5"},  // malformed: not judged
  };
  for (const Pic& c : kPics) {
    SCOPED_TRACE(c.id);
    std::string out;
    EXPECT_EQ(MatchPicture(c.picture, c.value, &out), c.ok);
    // For the malformed picture only acceptance is pinned, not the output text.
    if (c.ok && std::string_view(c.picture) != "[[#]") {
      EXPECT_EQ(out, c.converted);
    }
  }
}

TEST(Rules, PictureConversionIsWritten) {
  TableDesc d;
  d.name = "T";
  d.fields = {{"Code", FieldType::kAlpha, 4}};
  ValidityCheck c;
  c.field = 1;
  c.picture = "&&##";
  d.checks = {c};
  Record r = {Value("ab12")};
  // The record is passed as a modifiable object, and the check stores the converted text back into
  // it, turning "ab12" into "AB12".
  CheckRecord(d, r, "T.DB");
  EXPECT_EQ(r[0], Value("AB12"));
}

TEST(Rules, CompareValues) {
  // Numbers of different types compare by value, so integer 2 is below 2.5.
  EXPECT_LT(CompareValues(Value(int32_t(2)), Value(2.5)), 0);
  EXPECT_EQ(CompareValues(Value(Bcd{"-0.0"}), Value(Bcd{"0"})), 0);
  // As text "10.1" would sort before "9.99", so this needs a numeric comparison. With negative
  // signs the order flips, and the larger magnitude becomes the smaller value.
  EXPECT_GT(CompareValues(Value(Bcd{"10.1"}), Value(Bcd{"9.99"})), 0);
  EXPECT_LT(CompareValues(Value(Bcd{"-10.1"}), Value(Bcd{"-9.99"})), 0);
  EXPECT_LT(CompareValues(Value(Time{1}), Value(Time{2})), 0);
  EXPECT_GT(CompareValues(Value("b"), Value("a")), 0);
}

}  // namespace
}  // namespace engine
