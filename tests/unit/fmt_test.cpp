// Bounded formatting always terminates and cuts to fit; the growing-string
// formatter keeps long output whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fmt.h"

// The return value is the number of characters stored, not the full length that standard snprintf
// reports: "abcdefgh" with size 4 stores "abc" and returns 3.
TEST(Fmt, SnprintfTruncatesAndTerminates) {
  struct {
    size_t size;
    const char *arg;
    const char *text;
    size_t ret;
  } cases[] = {
      {16, "abc", "abc", 3}, {4, "abc", "abc", 3},    {4, "abcd", "abc", 3},
      {4, "abcdefgh", "abc", 3}, {1, "abc", "", 0}, {2, "", "", 0},
  };
  for (auto &c : cases) {
    char buf[32];
    // The fill turns the byte at index size into a marker. The largest size is 16 in a 32-byte
    // buffer, so that byte can always be read.
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(ov_snprintf(buf, c.size, "%s", c.arg), c.ret) << c.arg << " " << c.size;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.size], 'Z') << "written past the buffer";
  }
  char buf[8];
  memset(buf, 'Z', sizeof(buf));
  // With size 0 there is no room even for the terminator, so the first byte must stay untouched.
  EXPECT_EQ(ov_snprintf(buf, 0, "%s", "abc"), 0u);
  EXPECT_EQ(buf[0], 'Z');
  // The full text "42-xyzxyz" has 9 characters; 8 bytes hold 7 of them and the terminator.
  EXPECT_EQ(ov_snprintf(buf, sizeof(buf), "%d-%s", 42, "xyzxyz"), 7u);
  EXPECT_STREQ(buf, "42-xyzx");
}

// The size is that of the whole buffer, not the room left as in standard strncat: "ab" plus
// "cdefgh" with size 5 becomes "abcd".
TEST(Fmt, StrncatBounded) {
  struct {
    const char *start, *add;
    size_t size;
    const char *text;
  } cases[] = {
      {"ab", "cd", 16, "abcd"}, {"ab", "cdefgh", 5, "abcd"}, {"abcd", "x", 5, "abcd"},
      {"", "xyz", 1, ""},       {"", "xyz", 3, "xy"},        {"ab", "", 8, "ab"},
  };
  for (auto &c : cases) {
    char buf[32];
    memset(buf, 'Z', sizeof(buf));
    strcpy(buf, c.start);
    EXPECT_EQ(ov_strncat(buf, c.add, c.size), buf);
    EXPECT_STREQ(buf, c.text) << c.start << "+" << c.add << " " << c.size;
    EXPECT_EQ(buf[c.size], 'Z') << "written past the buffer";
  }
  // A buffer with no terminator within size is terminated, not overrun.
  char buf[8];
  memset(buf, 'Q', sizeof(buf));
  // The first 4 bytes are all 'Q', so byte 3 has to become the terminator and nothing of "x" fits.
  ov_strncat(buf, "x", 4);
  EXPECT_STREQ(buf, "QQQ");
  EXPECT_EQ(buf[4], 'Q');
  memset(buf, 'Z', sizeof(buf));
  ov_strncat(buf, "x", 0);
  EXPECT_EQ(buf[0], 'Z');
}

TEST(Fmt, StrfmtLongOutput) {
  // The wrapping adds 4 characters, so 255 gives 259 in all; the expected string is built without
  // strfmt.
  for (size_t len : {0ul, 1ul, 255ul, 256ul, 257ul, 10000ul, 100000ul}) {
    std::string big(len, 'x');
    std::string s = strfmt("<%s|%d>", big.c_str(), 7);
    EXPECT_EQ(s, "<" + big + "|7>") << len;
  }
  std::string out = "head:";
  strappendf(out, "%s", std::string(300, 'a').c_str());
  strappendf(out, "%05d", 42);
  strappendf(out, "%s", "");
  EXPECT_EQ(out, "head:" + std::string(300, 'a') + "00042");
  // Embedded formats with a NUL in the output keep their length.
  EXPECT_EQ(strfmt("a%cb", 0), std::string("a\0b", 3));
}
