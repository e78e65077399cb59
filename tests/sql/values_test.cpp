// Text forms of dates and times, and the conversion of SQL values to field values.
#include "engine/sql/values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/errors.h"

namespace engine::sql {
namespace {

// Checks date and time texts in both directions, then the conversion of decimal text to a BCD
// field value. The first test sends each table row through all three parsers and compares the
// rewritten texts, so a row also says which parsers must refuse it. The second formats raw counts
// without parsing, and the third turns a thrown EngineError into a word it can compare.
TEST(Values, DateAndTimeTexts) {
  // A null column means that parser must refuse the input; a bare date is no time, yet it is a
  // timestamp at midnight.
  struct Case { const char* in; const char* date; const char* time; const char* stamp; };
  const Case kCases[] = {
      {"1998-01-23", "1998-01-23", nullptr, "1998-01-23 00:00:00"},
      {"1/23/1998", "1998-01-23", nullptr, "1998-01-23 00:00:00"},
      {"2000-02-29", "2000-02-29", nullptr, "2000-02-29 00:00:00"},
      {"1900-02-29", nullptr, nullptr, nullptr},
      // Outside years 1 to 9999: ISO 8601's years, exactly as written out.
      {"0000-01-01", "0000-01-01", nullptr, "0000-01-01 00:00:00"},
      {"-0001-12-31", "-0001-12-31", nullptr, "-0001-12-31 00:00:00"},
      {"+10000-01-01", "+10000-01-01", nullptr, "+10000-01-01 00:00:00"},
      {"-12345-06-07 08:09:10.5", nullptr, nullptr, "-12345-06-07 08:09:10.500"},
      {"+10000-01-01T23:00", nullptr, nullptr, "+10000-01-01 23:00:00"},
      {"-001-12-31", nullptr, nullptr, nullptr},
      {"10000-01-01", nullptr, nullptr, nullptr},
      {"+9999-01-01", nullptr, nullptr, nullptr},
      {"-00001-01-01", nullptr, nullptr, nullptr},
      {"0000-02-30", nullptr, nullptr, nullptr},
      {"10:30:00 PM", nullptr, "22:30:00", nullptr},
      {"12:00 am", nullptr, "00:00:00", nullptr},
      {"12:00:00 PM", nullptr, "12:00:00", nullptr},
      {"15:03:22 AM", nullptr, "15:03:22", nullptr},  // the hour wins over the marker
      {"23:59:59.5", nullptr, "23:59:59.500", nullptr},
      {"24:00", nullptr, nullptr, nullptr},
      {"1998-01-23 10:30:00.25", nullptr, nullptr, "1998-01-23 10:30:00.250"},
      {"1998-01-23T08:00", nullptr, nullptr, "1998-01-23 08:00:00"},
      {"1/23/1998 10:30:00 PM", nullptr, nullptr, "1998-01-23 22:30:00"},
      {"1998-1-23x", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    auto d = ParseDate(c.in);
    auto t = ParseTime(c.in);
    auto ts = ParseTimestamp(c.in);
    // A refused parse and a null column both become "-", so neither an empty result nor a null
    // pointer is read.
    EXPECT_EQ(d ? DateText(*d) : "-", c.date ? c.date : "-");
    EXPECT_EQ(t ? TimeText(*t) : "-", c.time ? c.time : "-");
    EXPECT_EQ(ts ? TimestampText(*ts) : "-", c.stamp ? c.stamp : "-");
  }
}

// Values no real day holds (damaged records) still give a text, never overrun it.
TEST(Values, TextsOfValuesOutsideADay) {
  EXPECT_EQ(TimeText(Time{86'399'999}), "23:59:59.999");
  // The hours don't wrap at 24: 596 h, 31 min and 23.647 s add up to 2,147,483,647 ms.
  EXPECT_EQ(TimeText(Time{2'147'483'647}), "596:31:23.647");
  EXPECT_EQ(TimeText(Time{-1}), "00:00:00.-01");
  // Before day 0 the day counts down and the time of day still up from midnight.
  EXPECT_EQ(TimestampText(Timestamp{-1}), "0000-12-30 23:59:59.999");
  // Day 0 is 0000-12-31 and year 0 is a leap year, so 366 days back is -0001-12-31 and one more
  // millisecond falls on the day before.
  EXPECT_EQ(TimestampText(Timestamp{-86'400'000.0 * 366 - 1}), "-0001-12-30 23:59:59.999");
  EXPECT_EQ(TimestampText(Timestamp{1e300}), "1e+300");
  EXPECT_EQ(DateText(Date{-2'147'483'647}).substr(0, 9), "-5879610-");
  char buf[32];
  size_t n = TimestampChars(Timestamp{-1.8e17}, buf);
  // Strictly less, because the terminating zero that strlen needs must fit too.
  EXPECT_LT(n, sizeof buf);
  EXPECT_EQ(std::strlen(buf), n);
}

TEST(Values, BcdKeepsItsDecimalsAndRefusesMore) {
  FieldDesc f{"amount", format::FieldType::kBcd, 2};
  auto text = [&](std::string_view in) {
    SqlValue v{SqlValue::kText, 0, 0, in};
    try {
      return ToFieldValue(f, v, "t").AsBcd().text;
    } catch (const EngineError& e) {
      // Both returns must have the same type for the lambda's return type to be deduced, hence the
      // explicit std::string.
      return std::string("refused");
    }
  };
  EXPECT_EQ(text("12.5"), "12.50");
  EXPECT_EQ(text("-0.00"), "0.00");
  EXPECT_EQ(text("-007.10"), "-7.10");
  // A third decimal is refused, not rounded to the field's two.
  EXPECT_EQ(text("1.005"), "refused");
  EXPECT_EQ(text("123456789012345678901234567890"), "123456789012345678901234567890.00");
  EXPECT_EQ(text("1234567890123456789012345678901"), "refused");  // 31 + 2 digits > 32
  EXPECT_EQ(text("1e5"), "refused");
  EXPECT_EQ(text("."), "refused");
}

}  // namespace
}  // namespace engine::sql
