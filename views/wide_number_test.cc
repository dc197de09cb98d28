/*
 * Checks the wide-text number conversions against tables of texts and exact expected values,
 * covering where parsing stops, what happens at the range limits and how rounding falls. Long
 * numbers are instead compared with strtod on the same characters.
 */
#include "views/wide_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// The value is 64 bits wide so that the 32-bit and 64-bit tests can share the type.
struct IntCase {
  const char16_t* text;
  int64_t value;
};

// The limits differ by sign. For 2147483648 the last digit finds 214748364 above (2147483647 - 8)
// / 10 = 214748363, so it saturates; with a minus sign the limit is one higher, the quotient is
// 214748364 and the digit still fits.
TEST(WideNumber, WToIStopsAtFirstNonDigitAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  const IntCase cases[] = {
      {u"", 0},
      {u"0", 0},
      {u"12abc", 12},
      {u"abc", 0},
      {u"  -7", -7},
      {u"\t\r\n\v\f+5", 5},
      {u" 12 34", 12},
      {u"- 5", 0},
      {u"--5", 0},
      {u"+-5", 0},
      {u"3.9", 3},
      {u"-3.9", -3},
      {u"1e5", 1},
      {u"0x10", 0},
      {u"007", 7},
      {u"2147483647", kMax},
      {u"2147483648", kMax},
      {u"-2147483648", kMin},
      {u"-2147483649", kMin},
      {u"99999999999999999999999", kMax},
      {u"-99999999999999999999999", kMin},
      {u"4294967296", kMax},  // saturates, does not wrap to 0
      {u"\u00A05", 0},        // only ASCII white space is skipped
      {u"\uFF15", 0},         // only ASCII digits count
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(views::WToI(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // Null stays out of the table because the failure message measures the text's length.
  EXPECT_EQ(views::WToI(nullptr), 0);
}

TEST(WideNumber, WToI64KeepsSixtyFourBitsAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const IntCase cases[] = {
      {u"", 0},
      {u"12abc", 12},
      {u" -42x", -42},
      {u"4294967296", 4294967296LL},
      {u"-9999999999", -9999999999LL},
      {u"9223372036854775807", kMax},
      {u"9223372036854775808", kMax},
      {u"-9223372036854775808", kMin},
      {u"-9223372036854775809", kMin},
      {u"123456789012345678901234567890", kMax},
      {u"2.5", 2},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(views::WToI64(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  EXPECT_EQ(views::WToI64(nullptr), 0);
}

struct FloatCase {
  const char16_t* text;
  float value;
};

// 1e39 and 1e-50 are both finite and nonzero as doubles; only narrowing to float turns them into
// infinity and zero.
TEST(WideNumber, WToFReadsDecimalPrefixThroughDouble) {
  const float kInf = std::numeric_limits<float>::infinity();
  const FloatCase cases[] = {
      {u"", 0.0f},
      {u"2.5", 2.5f},
      {u"  -1.5e3x", -1500.0f},
      {u"+.5", 0.5f},
      {u"5.", 5.0f},
      {u".", 0.0f},
      {u"-", 0.0f},
      {u"1e", 1.0f},
      {u"1e+", 1.0f},
      {u"1E-2", 0.01f},
      {u"12abc", 12.0f},
      {u"abc", 0.0f},
      {u"--1", 0.0f},
      {u"0x10", 0.0f},
      {u"inf", 0.0f},
      {u"nan", 0.0f},
      {u"0.1", 0.1f},
      {u"1e39", kInf},
      {u"-1e39", -kInf},
      {u"1e-50", 0.0f},
      {u"3.4028234663852886e38", FLT_MAX},
      // Above FLT_MAX but below the midpoint to 2^128: rounds to FLT_MAX.
      {u"3.4028235e38", FLT_MAX},
      {u"-3.4028235e38", -FLT_MAX},
      {u"3.4028236e38", kInf},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(views::WToF(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  EXPECT_EQ(views::WToF(nullptr), 0.0f);
  // Negative zero compares equal to zero, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(views::WToF(u"-0")));
}

// The number takes 309 characters before "trailing", and its value is about 1e100, well inside
// double range.
TEST(WideNumber, WToDIsCorrectlyRoundedForLongNumbers) {
  // Longer than the stack buffer: the same result as strtod on the same text.
  std::string narrow = "1" + std::string(300, '0') + ".25e-200trailing";
  // The text is pure ASCII, so copying each char into one UTF-16 unit is a valid conversion.
  std::u16string wide(narrow.begin(), narrow.end());
  EXPECT_EQ(views::WToD(wide.c_str()), std::strtod(narrow.c_str(), nullptr));
  EXPECT_EQ(views::WToD(u"0.30000000000000004"), 0.30000000000000004);
  EXPECT_EQ(views::WToD(u"-123.456e-7"), -123.456e-7);
}

}  // namespace
