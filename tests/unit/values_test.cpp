// The kinds of settings and event values: per kind a table of good values
// with what they parse to and of bad ones, which leave the out-parameter
// alone.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/values.h"

TEST(Values, IntegerInARange) {
  struct {
    const char *text;
    long lo, hi;
    bool ok;
    long value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"007", 0, 10, true, 7},
      {"-5", -10, 10, true, -5},
      {"-0", 0, 10, true, 0},
      {"999999999", 0, 999999999, true, 999999999},
      {"-999999999", -999999999, 0, true, -999999999},
      {"1500", 68, 9000, true, 1500},
      // Outside the range, or more than nine digits.
      {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"67", 68, 9000, false, 0},
      {"1000000000", 0, LONG_MAX, false, 0},
      {"0000000001", 0, 10, false, 0},
      // Not a number as a whole.
      {"", 0, 10, false, 0},
      {"-", 0, 10, false, 0},
      {"+5", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"5\n", 0, 10, false, 0},
      {"--5", -10, 10, false, 0},
      {"0x5", 0, 10, false, 0},
      {"5.0", 0, 10, false, 0},
      {"1e3", 0, 9000, false, 0},
  };
  for (const auto &c : cases) {
    long v = -42;
    EXPECT_EQ(parse_int_in(c.text, c.lo, c.hi, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : -42) << '"' << c.text << '"';
    EXPECT_EQ(parse_int_in(c.text, c.lo, c.hi, nullptr), c.ok) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_int_in(nullptr, 0, 10, nullptr));
}

TEST(Values, Count) {
  struct {
    const char *text;
    unsigned digits;
    unsigned long long lo, hi;
    bool ok;
    unsigned long long value;
  } cases[] = {
      {"0", 10, 0, INT_MAX, true, 0},
      {"300", 10, 0, INT_MAX, true, 300},
      {"0300", 10, 0, INT_MAX, true, 300},
      {"2147483647", 10, 0, INT_MAX, true, 2147483647},
      {"254", 3, 1, 254, true, 254},
      {"999999999999999999", 18, 0, ULLONG_MAX, true, 999999999999999999ULL},
      {"18446744073709551615", 20, 0, ULLONG_MAX, true, ULLONG_MAX},
      {"2147483648", 10, 0, INT_MAX, false, 0},
      {"00000000300", 10, 0, INT_MAX, false, 0},
      {"255", 3, 1, 254, false, 0},
      {"0", 3, 1, 254, false, 0},
      {"18446744073709551616", 20, 0, ULLONG_MAX, false, 0},
      {"", 10, 0, INT_MAX, false, 0},
      {"-1", 10, 0, INT_MAX, false, 0},
      {"+1", 10, 0, INT_MAX, false, 0},
      {"300s", 10, 0, INT_MAX, false, 0},
      {" 300", 10, 0, INT_MAX, false, 0},
      {"3 0", 10, 0, INT_MAX, false, 0},
  };
  for (const auto &c : cases) {
    unsigned long long v = 42;
    EXPECT_EQ(parse_count(c.text, c.digits, c.lo, c.hi, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_count(nullptr, 10, 0, 10, nullptr));
}

TEST(Values, CNumber) {
  struct {
    const char *text;
    bool ok;
    unsigned long long value;
  } cases[] = {
      {"19", true, 19},         {"0x13", true, 19},  {"0X1f", true, 31},        {"023", true, 19},
      {"0", true, 0},           {" 7", true, 7},     {"+7", true, 7},          {"-1", true, ULLONG_MAX},
      {"0xffffffff", true, 0xffffffffULL},
      {"", false, 0},           {"08", false, 0},    {"0x", false, 0},         {"12a", false, 0},
      {"7 ", false, 0},         {"x", false, 0},     {"99999999999999999999", false, 0},
  };
  for (const auto &c : cases) {
    unsigned long long v = 42;
    EXPECT_EQ(parse_c_number(c.text, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_c_number(nullptr, nullptr));
}
