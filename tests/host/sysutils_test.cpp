/*
 * Pins down the text helpers: ASCII-only case change and comparison, trimming, substring position,
 * and conversion between long double and text. The tests are independent and use literal input, so
 * each expected value stands next to what produces it.
 */
#include "host/sysutils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace host {
namespace {

TEST(SysUtils, CaseChangesOnlyAsciiLetters) {
  // Bytes above 127 pass through unchanged, whatever letter a code page gives them.
  EXPECT_EQ(UpperCase("ab\xe9z_1"), "AB\xe9Z_1");
  EXPECT_EQ(LowerCase("AB\xc9Z"), "ab\xc9z");
}

TEST(SysUtils, TrimRemovesCodesUpTo32) {
  // The explicit length of 9 keeps the final zero byte in the string, which a plain literal would
  // lose.
  EXPECT_EQ(Trim(std::string("\t\x01 a b \n\0", 9)), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
}

TEST(SysUtils, FloatToStrUsesGeneralFormatWith15Digits) {
  struct Case { long double v; const char* text; };
  // Fixed notation holds up to 15 digits: 123456789012345 stays as it is, while 1e15 would need 16
  // and becomes 1E15.
  const Case cases[] = {
      {0, "0"},       {100, "100"},     {2.5L, "2.5"},         {-3, "-3"},
      {1e20L, "1E20"}, {1.5e-7L, "1.5E-7"}, {0.001L, "0.001"}, {123456789012345.0L, "123456789012345"},
      {1e15L, "1E15"}, {1.0L / 3, "0.333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.v), c.text);
  }
}

TEST(SysUtils, StrToFloatAcceptsNumbersAndRefusesTheRest) {
  EXPECT_EQ(StrToFloat(" 42 "), 42.0L);
  EXPECT_EQ(StrToFloat("1.5e3"), 1500.0L);
  EXPECT_EQ(StrToFloat("-0.25"), -0.25L);
  for (const char* bad : {"", "abc", "1,5", "1.5x", "--1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT([&] { StrToFloat(bad); },
                testing::ThrowsMessage<EConvertError>(
                    testing::StrEq(std::string("'") + bad + "' is not a valid floating point value")));
  }
}

TEST(SysUtils, StrToFloatRefusesDigitsBeyondTheRange) {
  // About 1e5000, beyond even an 80-bit long double, whose largest value is near 1.2e4932.
  std::string huge(5000, '9');
  EXPECT_THROW(StrToFloat(huge), EConvertError);
}

TEST(SysUtils, CompareTextIgnoresAsciiCase) {
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("Area", "dept"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(Pos("x", "abc"), 0);
}

}  // namespace
}  // namespace host
