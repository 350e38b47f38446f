// The settings store's operations on the memory store, its state records and
// the persistent text format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/nvram.h"

namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// An independent CRC-32 (bitwise, no table) to build checksummed texts the
// parser must still refuse for what is in them.
uint32_t ref_crc32(const std::string &s) {
  // The register starts as all ones and is inverted at the end. Both belong to the common CRC-32,
  // and leaving out either would give sums the parser does not accept.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in just for a set bit, without a branch.
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A file in the persistent format around body lines, with a correct checksum.
std::string with_checksum(const std::string &lines, size_t count) {
  // The sum covers the format line as well as the body. The count is taken as given, not worked
  // out from the lines, so that a caller can pass a wrong one on purpose.
  std::string body = "# nvram 1\n" + lines;
  // The longest line is 11 characters of text, 8 hex digits, a space, up to 20 digits of a 64-bit
  // count and the newline, 41 in all, so it is not cut.
  char sum[64];
  snprintf(sum, sizeof sum, "# checksum %08x %zu\n", ref_crc32(body), count);
  return body + sum;
}

class NvramMem : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The tests count on an empty store from here:
  // CapacityIsEnforcedAndCounted expects a size of 0 as its first check.
  void SetUp() override { nvram_use_memory(); }
};

TEST_F(NvramMem, KeysAndValuesWithinTheLimits) {
  // An '=' would end the key early in a "key=value" pair, and a line break would split its line in
  // the saved text. Control bytes and 0x7f are refused, a leading '.' is kept for the store's own
  // records, and spaces and bytes above 0x7f are allowed. The length limit is inclusive.
  struct {
    std::string key;
    bool ok;
  } keys[] = {
      {"a", true},
      {"wan_proto", true},
      {"with space", true},
      {"caf\xc3\xa9", true},
      {std::string(NVRAM_MAX_KEY, 'k'), true},
      {std::string(NVRAM_MAX_KEY + 1, 'k'), false},
      {"", false},
      {"a=b", false},
      {"a\nb", false},
      {"a\tb", false},
      {"a\rb", false},
      {"del\x7f", false},
      {".st.reserved", false},
      {".", false},
  };
  for (auto &c : keys) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(nvram_set(c.key.c_str(), "v"), c.ok ? 0 : -1);
    // A refused key must also read as absent, so a set that returns -1 and stores the pair all the
    // same is caught.
    EXPECT_EQ(nvram_exists(c.key.c_str()), c.ok);
  }
  // The limit on values is inclusive too: NVRAM_MAX_VALUE characters are stored in full and one
  // more is refused. The second try uses another letter so that the first character tells which
  // value is there.
  EXPECT_EQ(nvram_set("big", std::string(NVRAM_MAX_VALUE, 'v').c_str()), 0);
  EXPECT_EQ(strlen(nvram_safe_get("big")), NVRAM_MAX_VALUE);
  EXPECT_EQ(nvram_set("big", std::string(NVRAM_MAX_VALUE + 1, 'w').c_str()), -1);
  EXPECT_EQ(nvram_safe_get("big")[0], 'v') << "a refused set must leave the old value";
  // A null value is stored as an empty one, so the key exists afterwards. A null key is an error.
  EXPECT_EQ(nvram_set("nullvalue", nullptr), 0);
  EXPECT_TRUE(nvram_exists("nullvalue"));
  EXPECT_STREQ(nvram_safe_get("nullvalue"), "");
  EXPECT_EQ(nvram_set(nullptr, "x"), -1);
}

TEST_F(NvramMem, CapacityIsEnforcedAndCounted) {
  EXPECT_EQ(nvram_size(), 0u);
  ASSERT_EQ(nvram_set("k", "vv"), 0);
  // The size is key, '=', value and NUL: 1 + 1 + 2 + 1 = 5. Shortening the value or unsetting the
  // key gives the bytes back at once, as the next checks show.
  EXPECT_EQ(nvram_size(), 5u);  // "k=vv" and its NUL
  ASSERT_EQ(nvram_set("k", "v"), 0);
  EXPECT_EQ(nvram_size(), 4u);
  ASSERT_EQ(nvram_unset("k"), 0);
  EXPECT_EQ(nvram_size(), 0u);

  // Fill with 64 KiB values until the next does not fit.
  std::string value(NVRAM_MAX_VALUE - 16, 'x');
  int stored = 0;
  // The loop goes on after the first refusal, so the count also shows that fill5 to fill9 are
  // refused as fill4 was.
  for (int i = 0; i < 10; ++i)
    if (nvram_nset(value.c_str(), "fill%d", i) == 0) ++stored;
  EXPECT_EQ(stored, 4);
  EXPECT_LE(nvram_size(), NVRAM_SPACE);
  EXPECT_FALSE(nvram_exists("fill4"));
  // Replacing a value by a smaller one is allowed when full; a small new key
  // still fits in what is left.
  EXPECT_EQ(nvram_set("fill0", "small"), 0);
  // Shrinking fill0 to five characters gave back NVRAM_MAX_VALUE - 21 bytes and fill4 needs
  // NVRAM_MAX_VALUE - 9, so this passes when at least 12 bytes were left over before. Afterwards
  // there is no room for another entry of that size.
  EXPECT_EQ(nvram_set("fill4", value.c_str()), 0);
  EXPECT_EQ(nvram_set("fill5", value.c_str()), -1);
  // The reason is kept for the caller's message, and cleared by the next
  // operation.
  EXPECT_NE(std::string(nvram_last_error()).find("no room for fill5"), std::string::npos) << nvram_last_error();
  // A second failure must replace the kept reason, not add to it or leave the older one standing.
  EXPECT_EQ(nvram_set(".reserved", "1"), -1);
  EXPECT_NE(std::string(nvram_last_error()).find("invalid key"), std::string::npos) << nvram_last_error();
  // A set that succeeds leaves an empty reason, so a caller should read the message before its
  // next call to the store.
  EXPECT_EQ(nvram_set("fill0", "small"), 0);
  EXPECT_STREQ(nvram_last_error(), "");
}

TEST_F(NvramMem, OperationTable) {
  // The values cover the cases the readers must tell apart: a number, a negative one, a number
  // with text behind it, one beyond int, plain text, an empty value and a list with a double space
  // between words.
  struct {
    const char *key, *value;
  } setup[] = {{"s", "hello"},    {"n", "42"},          {"neg", "-7"},     {"e", ""},
               {"junk", "12abc"}, {"wan_proto", "dhcp"}, {"wlan0_mode", "ap"}, {"words", "a bb  ccc"},
               {"huge", "99999999999"}};
  for (auto &p : setup) ASSERT_EQ(nvram_set(p.key, p.value), 0) << p.key;

  // Each row: what is called and the integer (or truth value) expected.
  struct row {
    const char *what;
    // The common long result lets functions that return int or bool share one table. The lambdas
    // run in the loop below the table, after the setup is stored, and these calls just read, so
    // the order of the rows does not matter.
    std::function<long()> call;
    long want;
  };
  // nvram_geti converts and nvram_matchi compares text: "12abc" reads as 12 but does not match 12,
  // and an unset key reads as 0 but does not match 0. In nvram_match an unset key equals the empty
  // string. The inverse matches that should hold are tested with != 0, as their exact non-zero
  // value is not fixed here.
  std::vector<row> ints = {
      {"geti n", [] { return nvram_geti("n"); }, 42},
      {"geti neg", [] { return nvram_geti("neg"); }, -7},
      {"geti unset", [] { return nvram_geti("nope"); }, 0},
      {"geti text", [] { return nvram_geti("s"); }, 0},
      {"geti leading number", [] { return nvram_geti("junk"); }, 12},
      {"geti beyond int", [] { return nvram_geti("huge"); }, INT32_MAX},
      {"match equal", [] { return nvram_match("s", "hello"); }, 1},
      {"match prefix only", [] { return nvram_match("s", "hell"); }, 0},
      {"match longer", [] { return nvram_match("s", "hello!"); }, 0},
      {"match unset with empty", [] { return nvram_match("nope", ""); }, 1},
      {"match unset with text", [] { return nvram_match("nope", "x"); }, 0},
      {"match null", [] { return nvram_match("s", nullptr); }, 0},
      {"matchi equal", [] { return nvram_matchi("n", 42); }, 1},
      {"matchi other", [] { return nvram_matchi("n", 43); }, 0},
      {"matchi negative", [] { return nvram_matchi("neg", -7); }, 1},
      {"matchi unset is not 0", [] { return nvram_matchi("nope", 0); }, 0},
      {"matchi not decimal form", [] { return nvram_matchi("junk", 12); }, 0},
      {"invmatch differs", [] { return nvram_invmatch("s", "x") != 0; }, 1},
      {"invmatch same", [] { return nvram_invmatch("s", "hello"); }, 0},
      {"invmatch unset", [] { return nvram_invmatch("nope", "x") != 0; }, 1},
      {"invmatchi same", [] { return nvram_invmatchi("n", 42); }, 0},
      {"invmatchi differs", [] { return nvram_invmatchi("n", 4) != 0; }, 1},
      {"ngeti", [] { return nvram_ngeti("%c", 'n'); }, 42},
      {"nmatch", [] { return nvram_nmatch("ap", "wlan%d_mode", 0); }, 1},
      {"nmatch other", [] { return nvram_nmatch("sta", "wlan%d_mode", 0); }, 0},
      {"exists set", [] { return nvram_exists("s"); }, 1},
      {"exists empty", [] { return nvram_exists("e"); }, 1},
      {"exists unset", [] { return nvram_exists("nope"); }, 0},
      {"exists reserved", [] { return nvram_exists(".st.x"); }, 0},
      {"empty set", [] { return nvram_empty("s"); }, 0},
      {"empty empty", [] { return nvram_empty("e"); }, 1},
      {"empty unset", [] { return nvram_empty("nope"); }, 1},
      {"nvhas middle word", [] { return nvhas("words", "bb"); }, 1},
      {"nvhas last word", [] { return nvhas("words", "ccc"); }, 1},
      {"nvhas first word", [] { return nvhas("words", "a"); }, 1},
      {"nvhas part of a word", [] { return nvhas("words", "b"); }, 0},
      {"nvhas two words", [] { return nvhas("words", "a bb"); }, 0},
      {"nvhas empty word", [] { return nvhas("words", ""); }, 0},
      {"nvhas unset", [] { return nvhas("nope", "a"); }, 0},
  };
  for (auto &r : ints) EXPECT_EQ(r.call(), r.want) << r.what;

  struct srow {
    const char *what;
    // The pointer is compared as soon as the call returns, so no row relies on a result staying
    // valid over a later call.
    std::function<const char *()> call;
    const char *want;
  };
  // "%0200d" builds a name of 200 digits, which is longer than a key may be. The lookup then gives
  // the empty string and does not fall back on a shortened name.
  std::vector<srow> strs = {
      {"safe_get", [] { return nvram_safe_get("s"); }, "hello"},
      {"safe_get unset", [] { return nvram_safe_get("nope"); }, ""},
      {"safe_get invalid key", [] { return nvram_safe_get("a=b"); }, ""},
      {"nget", [] { return nvram_nget("%s_proto", "wan"); }, "dhcp"},
      {"nget too long", [] { return nvram_nget("%0200d", 1); }, ""},
      {"prefix_get", [] { return nvram_prefix_get("proto", "wan"); }, "dhcp"},
      {"prefix_get unset", [] { return nvram_prefix_get("proto", "lan"); }, ""},
  };
  for (auto &r : strs) EXPECT_STREQ(r.call(), r.want) << r.what;
  // nvram_get keeps unset apart from empty by returning null, where nvram_safe_get gives "" for
  // both.
  EXPECT_EQ(nvram_get("nope"), nullptr);
  EXPECT_EQ(nvram_get(nullptr), nullptr);

  // Setting through a built key.
  EXPECT_EQ(nvram_nset("v1", "x%d_%s", 1, "y"), 0);
  EXPECT_STREQ(nvram_safe_get("x1_y"), "v1");
  EXPECT_EQ(nvram_nseti(-5, "num%d", 2), 0);
  EXPECT_STREQ(nvram_safe_get("num2"), "-5");
  EXPECT_EQ(nvram_seti("n", 7), 0);
  EXPECT_STREQ(nvram_safe_get("n"), "7");
  EXPECT_EQ(nvram_nset("v", "%0200d", 1), -1) << "a built key longer than a key is refused, not cut";

  // Unset and safe unset.
  EXPECT_EQ(nvram_unset("s"), 0);
  EXPECT_FALSE(nvram_exists("s"));
  // Unsetting a key that is already gone is a success, so callers need not ask first. A reserved
  // key is still refused.
  EXPECT_EQ(nvram_unset("s"), 0);
  EXPECT_EQ(nvram_safe_unset("n"), 0);
  EXPECT_FALSE(nvram_exists("n"));
  EXPECT_EQ(nvram_safe_unset("never"), 0);
  EXPECT_EQ(nvram_unset(".st.x"), -1);
}

TEST_F(NvramMem, DefaultsAreStoredWhenUnsetOrEmpty) {
  ASSERT_EQ(nvram_set("have", "mine"), 0);
  ASSERT_EQ(nvram_set("blank", ""), 0);
  ASSERT_EQ(nvram_set("num", "3"), 0);
  // A value that is already there wins over the default.
  EXPECT_STREQ(nvram_default_get("have", "def"), "mine");
  EXPECT_STREQ(nvram_default_get("new", "def"), "def");
  EXPECT_STREQ(nvram_safe_get("new"), "def") << "the default is stored";
  // A key that is set but blank is treated like an unset one: the default is returned and also
  // replaces the blank value.
  EXPECT_STREQ(nvram_default_get("blank", "def"), "def");
  EXPECT_STREQ(nvram_safe_get("blank"), "def");
  EXPECT_EQ(nvram_default_geti("num", 9), 3);
  EXPECT_EQ(nvram_default_geti("newi", 9), 9);
  EXPECT_STREQ(nvram_safe_get("newi"), "9");
  // The second argument is what to compare with, the third is the default. The default is stored
  // even when the comparison fails: newm2 becomes "x" though "y" was asked for.
  EXPECT_EQ(nvram_default_match("have", "mine", "x"), 1);
  EXPECT_EQ(nvram_default_match("newm", "x", "x"), 1);
  EXPECT_STREQ(nvram_safe_get("newm"), "x");
  EXPECT_EQ(nvram_default_match("newm2", "y", "x"), 0);
  EXPECT_STREQ(nvram_safe_get("newm2"), "x");
  EXPECT_EQ(nvram_default_matchi("num", 3, 1), 1);
  // The stored 3 is what counts. The default of 1 equals the number asked for but is not used,
  // since the key has a value.
  EXPECT_EQ(nvram_default_matchi("num", 1, 1), 0);
  EXPECT_EQ(nvram_default_matchi("newmi", 4, 4), 1);
  EXPECT_STREQ(nvram_safe_get("newmi"), "4");
  // A default that is not a valid setting (bad key) is still returned.
  EXPECT_STREQ(nvram_default_get("bad=key", "def"), "def");
  // The caller gets a usable text for a key that cannot be stored, and the store stays as it was.
  EXPECT_FALSE(nvram_exists("bad=key"));
}

TEST_F(NvramMem, GetallListsPairsAndCutsAtWholePairs) {
  ASSERT_EQ(nvram_set("b", "2"), 0);
  ASSERT_EQ(nvram_set("a", "1=x"), 0);
  ASSERT_EQ(nvram_set("c", ""), 0);
  ASSERT_EQ(nvram_states("a b"), 1);  // a state record, which must not be listed
  // sizeof counts the NULs inside the literal and the one the compiler adds: 6 + 4 + 3 for the
  // pairs and 1 for the closing empty string, 14 bytes.
  const char want[] = "a=1=x\0b=2\0c=\0";  // and the closing empty string
  size_t need = sizeof(want);              // includes the final NUL
  std::vector<char> buf(need + 8, 'Z');
  ASSERT_EQ(nvram_getall(buf.data(), need), 0);
  // Both strings are built with a length, since a comparison of C strings would stop at the first
  // NUL, after "a=1=x".
  EXPECT_EQ(std::string(buf.data(), need), std::string(want, need));

  std::fill(buf.begin(), buf.end(), 'Z');
  // With 13 bytes the three pairs would fit but the closing empty string would not, so "c=" is
  // dropped too. That leaves 6 + 4 + 1 = 11 bytes written, and the 'Z' at index 11 must survive.
  EXPECT_EQ(nvram_getall(buf.data(), need - 1), -1);
  EXPECT_EQ(std::string(buf.data(), 11), std::string("a=1=x\0b=2\0\0", 11)) << "cut after a whole pair";
  EXPECT_EQ(buf[11], 'Z') << "nothing written past the buffer";

  // No pair fits into three bytes, so the list is just the closing empty string, and the result
  // still says that something is missing.
  EXPECT_EQ(nvram_getall(buf.data(), 3), -1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(nvram_getall(buf.data(), 0), -1);

  pair_list pairs = nvram_pairs();
  // The pairs come sorted by key, not in the order they were set, and are split at the first '=',
  // so "a=1=x" gives the value "1=x".
  EXPECT_EQ(pairs, (pair_list{{"a", "1=x"}, {"b", "2"}, {"c", ""}}));
  EXPECT_EQ(nvram_size(), 6u + 4u + 3u) << "state records do not count";
}

TEST_F(NvramMem, StateRecords) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_set("b", "x"), 0);
  // nvram_states compares and records in one call: it returns non-zero when the joined values
  // differ from the record, then keeps the new ones, so a repeat at once returns 0. A caller that
  // asks twice loses the answer.
  EXPECT_NE(nvram_states("a b"), 0) << "nothing recorded yet";
  EXPECT_EQ(nvram_states("a b"), 0);
  EXPECT_NE(nvram_states("b a"), 0) << "another list has its own record";
  ASSERT_EQ(nvram_set("b", "y"), 0);
  EXPECT_NE(nvram_states("a b"), 0);
  EXPECT_EQ(nvram_states("a b"), 0);
  ASSERT_EQ(nvram_set("c", "unlisted"), 0);
  EXPECT_EQ(nvram_states("a b"), 0) << "a key not in the list does not count";
  EXPECT_EQ(nvram_delstates("a b"), 0);
  EXPECT_NE(nvram_states("a b"), 0) << "after delstates the next check reports a change";
  EXPECT_EQ(nvram_states("a b"), 0);

  // The values are joined so that moving text from one to the next shows.
  ASSERT_EQ(nvram_set("a", "x y"), 0);
  ASSERT_EQ(nvram_set("b", "z"), 0);
  // Called for the record it leaves behind. Joined by plain spaces, "x y" with "z" and "x" with "y
  // z" would both be "x y z", and the move would go unseen.
  nvram_states("a b");
  ASSERT_EQ(nvram_set("a", "x"), 0);
  ASSERT_EQ(nvram_set("b", "y z"), 0);
  EXPECT_NE(nvram_states("a b"), 0);
  ASSERT_EQ(nvram_set("a", "x y"), 0);
  ASSERT_EQ(nvram_set("b", ""), 0);
  // The same with empty values: joining that skipped them would give "x y" both before and after
  // the move.
  nvram_states("a b");
  ASSERT_EQ(nvram_set("a", ""), 0);
  ASSERT_EQ(nvram_set("b", "x y"), 0);
  EXPECT_NE(nvram_states("a b"), 0);

  // k is not set at this point. With no record yet, even an unset key is reported as changed, and
  // its state is recorded for the next call.
  EXPECT_NE(nvram_state_change("k"), 0) << "first call";
  EXPECT_EQ(nvram_state_change("k"), 0);
  ASSERT_EQ(nvram_set("k", "1"), 0);
  EXPECT_NE(nvram_state_change("k"), 0);
  EXPECT_EQ(nvram_state_change("k"), 0);
  ASSERT_EQ(nvram_set("k", "2"), 0);
  ASSERT_EQ(nvram_set("k", "1"), 0);
  // The check looks at the value at the time of the call, not at the writes in between.
  EXPECT_EQ(nvram_state_change("k"), 0) << "changed and changed back";

  // The records are the store's own: not listed, not counted, not readable.
  for (auto &[k, v] : nvram_pairs()) EXPECT_NE(k[0], '.') << k;
  EXPECT_EQ(nvram_size(), 3u + 6u + 11u + 4u);  // a= b=x y c=unlisted k=1
  // The records outlive a clear and a restore: "k" is back at the value
  // recorded for it, so it has not changed.
  pair_list before = nvram_pairs();
  std::string path = std::string(TEST_TMP_DIR) + "/nvram-states.txt";
  ASSERT_EQ(write_file(path.c_str(), nvram_serialize(before)), 0);
  ASSERT_EQ(nvram_clear(), 0);
  EXPECT_TRUE(nvram_pairs().empty());
  // This call also records the two now empty values, which is why the same check after the restore
  // reports a change again. k is not checked while the store is empty, so its record still holds
  // "1".
  EXPECT_NE(nvram_states("a b"), 0);
  ASSERT_EQ(nvram_restore(path.c_str()), 0);
  EXPECT_EQ(nvram_pairs(), before);
  EXPECT_NE(nvram_states("a b"), 0);
  EXPECT_EQ(nvram_state_change("k"), 0);
}

const std::vector<std::string> &hostile_values() {
  // A function-local static, so the reference handed out stays valid. The values hold what the
  // line format gives a meaning to: line breaks, backslashes, '=', and a text that looks like a
  // checksum line. A backslash followed by an 'n' must come back as these two characters and not
  // as a newline.
  static const std::vector<std::string> v = {
      "",
      "plain",
      "with space and \"quotes\" and 'single'",
      "line1\nline2\n",
      "\n",
      "cr\rlf\r\n",
      "back\\slash\\",
      "\\n is not a newline",
      "\\\\n",
      "a;b && c | d > /tmp/x",
      "$(reboot) `id` ${HOME}",
      "=leading equals=",
      "# checksum 00000000 0",
      "tab\there\x01\x7f\xc3\xa9",
      std::string(10 * 1024, 'L') + "\n" + std::string(10, '\\'),
  };
  return v;
}

TEST(NvramFormat, HostileValuesRoundTrip) {
  pair_list pairs;
  // (std::string on the left: GCC 12 at -O3 gives a false -Wrestrict inside
  // libstdc++ for "literal" + string.)
  for (size_t i = 0; i < hostile_values().size(); ++i)
    pairs.emplace_back(std::string("k") + std::to_string(100 + i), hostile_values()[i]);
  pairs.emplace_back("key with space", "v");
  pairs.emplace_back("#hash", "looks like a comment");
  std::string text = nvram_serialize(pairs);
  // One pair a line between the format line and the checksum line.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The 15 values and the two extra keys give 17 pairs and so 19 lines. A newline written raw from
  // a value would raise the count.
  EXPECT_EQ(lines, pairs.size() + 2);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  pair_list back;
  ASSERT_TRUE(nvram_parse(text, back));
  // The parsed pairs are expected in key order. The text was made from the unsorted list and must
  // equal the one made from the sorted list below, so the serializer has to put them in order
  // itself.
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(back, pairs);
  EXPECT_EQ(nvram_serialize(back), text) << "serialising is stable";

  pair_list none;
  // back still holds the earlier pairs, so this also shows that parsing replaces the list and does
  // not append to it.
  ASSERT_TRUE(nvram_parse(nvram_serialize(none), back));
  EXPECT_TRUE(back.empty());
}

// A file made by an outside tool (zlib's CRC-32): the format and checksum
// are what was written before, not only what this code reads back.
TEST(NvramFormat, ReadsTheSavedFixture) {
  std::string text;
  ASSERT_TRUE(read_file(TEST_DATA_DIR "/nvram/saved.txt", text));
  pair_list got;
  ASSERT_TRUE(nvram_parse(text, got));
  pair_list want = {{"empty", ""},
                    {"lan_ipaddr", "192.168.1.1"},
                    {"rc_startup", "#!/bin/sh\necho \"hi $(id)\"; ls\r\n\\done"},
                    {"wan_proto", "dhcp"},
                    {"wl0_ssid", "my net =x; `rm -rf /`"}};
  EXPECT_EQ(got, want);
  // The other direction as well: writing the same pairs must give the file byte for byte.
  EXPECT_EQ(nvram_serialize(want), text);
}

TEST(NvramFormat, DamagedTextIsRefused) {
  pair_list pairs = {{"a", "1"}, {"lan_ipaddr", "10.0.0.1"}, {"multi", "x\ny\\z"}};
  std::string good = nvram_serialize(pairs);
  pair_list out;
  ASSERT_TRUE(nvram_parse(good, out));

  // Any one byte changed, anywhere.
  for (size_t i = 0; i < good.size(); ++i) {
    // The three masks change the lowest bit, the bit that tells the case of a letter, and the top
    // bit. The change of case matters in the checksum line: an 'a' turned into 'A' is still the
    // same hex digit, so it has to be refused for its form.
    for (unsigned char flip : {0x01, 0x20, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      EXPECT_FALSE(nvram_parse(bad, out)) << "byte " << i << " ^ " << int(flip);
    }
  }
  // Cut anywhere.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(nvram_parse(good.substr(0, n), out)) << "cut at " << n;

  // Malformed although the checksum is right.
  char upper_sum[64];
  // The sum is right for the format line and the count of 0 is right for no pairs, so the capital
  // digits are all there is to refuse.
  snprintf(upper_sum, sizeof upper_sum, "# nvram 1\n# checksum %08X 0\n", ref_crc32("# nvram 1\n"));
  // The rows built by with_checksum have a right sum, and apart from "wrong count" the count
  // agrees with the lines given. "line without =" passes 2 for its two lines, so the malformed
  // line itself must be the reason.
  struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"no checksum line", "# nvram 1\na=1\n"},
      {"checksum line only", "# checksum 00000000 0\n"},
      {"empty", ""},
      {"wrong count", with_checksum("a=1\n", 2)},
      {"other version", "# nvram 2\na=1\n# checksum 00000000 1\n"},
      {"line without =", with_checksum("a=1\nnoequals\n", 2)},
      {"empty key", with_checksum("=v\n", 1)},
      {"reserved key", with_checksum(".st.x=1\n", 1)},
      {"key too long", with_checksum(std::string(NVRAM_MAX_KEY + 1, 'k') + "=1\n", 1)},
      {"unknown escape", with_checksum("a=\\t\n", 1)},
      {"trailing backslash", with_checksum("a=x\\\n", 1)},
      {"raw carriage return", with_checksum("a=x\r\n", 1)},
      {"key twice", with_checksum("a=1\na=2\n", 2)},
      {"upper-case checksum", upper_sum},
      {"text after the checksum", good + "b=2\n"},
      {"no final newline", good.substr(0, good.size() - 1)},
  };
  for (auto &c : cases) EXPECT_FALSE(nvram_parse(c.text, out)) << c.what;
  // The same builder accepts a well-formed file, so the refusals above are
  // for their content.
  EXPECT_TRUE(nvram_parse(with_checksum("a=1\nb=x\\ny\n", 2), out));
  // The backslash and 'n' in the second line come back as one newline.
  EXPECT_EQ(out, (pair_list{{"a", "1"}, {"b", "x\ny"}}));
}

TEST_F(NvramMem, RestoreReplacesAllOrNothing) {
  ASSERT_EQ(nvram_set("old", "1"), 0);
  ASSERT_EQ(nvram_set("wan_proto", "pppoe"), 0);
  // The store must hold its old pairs after a failed restore, which means the file has to be
  // checked in full before the first old pair goes.
  EXPECT_EQ(nvram_restore(TEST_DATA_DIR "/nvram/damaged.txt"), -1);
  EXPECT_EQ(nvram_pairs(), (pair_list{{"old", "1"}, {"wan_proto", "pppoe"}}));
  EXPECT_EQ(nvram_restore(TEST_DATA_DIR "/nvram/no-such-file"), -1);
  EXPECT_EQ(nvram_restore(nullptr), -1);
  EXPECT_EQ(nvram_pairs().size(), 2u);

  ASSERT_EQ(nvram_restore(TEST_DATA_DIR "/nvram/saved.txt"), 0);
  // A good restore replaces the store and does not merge into it: "old" is not in the file, so it
  // is gone.
  EXPECT_FALSE(nvram_exists("old"));
  EXPECT_STREQ(nvram_safe_get("wan_proto"), "dhcp");
  EXPECT_STREQ(nvram_safe_get("wl0_ssid"), "my net =x; `rm -rf /`");
  EXPECT_EQ(nvram_pairs().size(), 5u);
}

TEST_F(NvramMem, ValuesWrittenToFilesAndStreams) {
  ASSERT_EQ(nvram_set("cert", "-----BEGIN-----\nabc\n-----END-----\n"), 0);
  char *mem = nullptr;
  size_t len = 0;
  // The stream allocates mem and sets mem and len when it is flushed or closed, so both are read
  // after fclose. The buffer then belongs to the caller, who frees it.
  FILE *fp = open_memstream(&mem, &len);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fwritenvram("cert", fp), 0);
  // An unset key writes nothing and is still a success, so the text read back below is the
  // certificate alone.
  EXPECT_EQ(fwritenvram("unset", fp), 0);
  fclose(fp);
  EXPECT_EQ(std::string(mem, len), "-----BEGIN-----\nabc\n-----END-----\n");
  free(mem);
  EXPECT_EQ(fwritenvram("cert", nullptr), -1);

  std::string dir = TEST_TMP_DIR;
  struct {
    // Both parameters have the same type, so the compiler would accept them in either order.
    // path_first records which function takes the path before the key.
    int (*write)(const char *, const char *);
    bool path_first;
  } writers[] = {{writenvram, false}, {nvram2file, false}, {write_nvram, true}};
  int i = 0;
  for (auto &w : writers) {
    std::string path = dir + "/nvram-value-" + std::to_string(i++);
    // A file left by an earlier run could keep its old mode. Removing it first makes the check of
    // 0600 speak for a file that was newly created.
    unlink(path.c_str());
    int rc = w.path_first ? w.write(path.c_str(), "cert") : w.write("cert", path.c_str());
    ASSERT_EQ(rc, 0) << path;
    std::string got;
    ASSERT_TRUE(read_file(path.c_str(), got));
    EXPECT_EQ(got, nvram_safe_get("cert"));
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "values are often secrets";
  }
}

}  // namespace
