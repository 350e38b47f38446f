// Word lists: words separated by runs of separator characters, over-long
// words and fields refused whole (never cut), and fields of a word picked
// by index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/words.h"

namespace {
std::vector<std::string> words_of(const char *list, const char *seps, size_t size) {
  std::vector<std::string> out;
  std::vector<char> word(size + 1, 'Z');  // one guard byte past the buffer
  for (const char *next = foreach_first(list, word.data(), seps, size); next;
       next = foreach_last(next, word.data(), seps, size)) {
    out.emplace_back(word.data());
    if (out.size() > 100) break;
  }
  EXPECT_EQ(word[size], 'Z') << "written past the buffer";
  if (size > 0) { EXPECT_STREQ(word.data(), "") << "the end leaves an empty word"; }
  return out;
}
}  // namespace

TEST(Words, Foreach) {
  using V = std::vector<std::string>;
  struct {
    const char *list, *seps;
    size_t size;
    V words;
  } cases[] = {
      {"a b c", " ", 16, V{"a", "b", "c"}},
      {"  lead   and  trail  ", " ", 16, V{"lead", "and", "trail"}},
      {"", " ", 16, V{}},
      {"     ", " ", 16, V{}},
      {nullptr, " ", 16, V{}},
      {"one", " ", 16, V{"one"}},
      {"eth0>1>2 eth1", " ", 16, V{"eth0>1>2", "eth1"}},
      {"a>b:c,,d", "><:,", 16, V{"a", "b", "c", "d"}},
      {" \t a\t\tb ", " \t", 16, V{"a", "b"}},
      // A word longer than size-1 is handed out as "" (never cut), and the
      // rest of it is no new word.
      {"abcdefgh ij klmnop", " ", 4, V{"", "ij", ""}},
      {"abc", " ", 4, V{"abc"}},
      {"abcd", " ", 4, V{""}},
      {"xy zw", " ", 2, V{"", ""}},
      {"x yz", " ", 2, V{"x", ""}},
      {"a", " ", 1, V{""}},
      {"abc", " ", 0, V{}},
  };
  for (auto &c : cases) EXPECT_EQ(words_of(c.list, c.seps, c.size), c.words) << (c.list ? c.list : "(null)");
}

TEST(Words, ForeachWordMacro) {
  char word[6];
  std::vector<std::string> got;
  foreach_word(word, " wan  lan averylongword x ", next) got.emplace_back(word);
  EXPECT_EQ(got, (std::vector<std::string>{"wan", "lan", "", "x"}));
}

TEST(Words, EntryByIndex) {
  struct {
    const char *word;
    int idx;
    size_t size;
    const char *seps;  // null: the default "><:,"
    const char *out;   // null: no such field
  } cases[] = {
      {"a>b>c", 0, 16, nullptr, "a"},
      {"a>b>c", 1, 16, nullptr, "b"},
      {"a>b>c", 2, 16, nullptr, "c"},
      {"a>b>c", 3, 16, nullptr, nullptr},
      {"a>b>c", -1, 16, nullptr, nullptr},
      {"a<b:c,d>e", 3, 16, nullptr, "d"},
      {"a<b:c,d>e", 4, 16, nullptr, "e"},
      // Each separator ends a field: empty fields keep their place.
      {"a>>c", 1, 16, nullptr, ""},
      {"a>>c", 2, 16, nullptr, "c"},
      {">x", 0, 16, nullptr, ""},
      {"x>", 1, 16, nullptr, ""},
      {"x>", 2, 16, nullptr, nullptr},
      {"", 0, 16, nullptr, ""},
      {"", 1, 16, nullptr, nullptr},
      {nullptr, 0, 16, nullptr, nullptr},
      // A field longer than size-1 is none (never cut); one that fits
      // exactly is whole.
      {"abcdef>g", 0, 7, nullptr, "abcdef"},
      {"abcdef>g", 0, 6, nullptr, nullptr},
      {"abcdef>g", 0, 3, nullptr, nullptr},
      {"abcdef>g", 0, 1, nullptr, nullptr},
      {"abcdef>g", 1, 2, nullptr, "g"},
      {">g", 0, 1, nullptr, ""},
      {"abcdef>g", 0, 0, nullptr, nullptr},
      // Own separators.
      {"a>b:c", 0, 16, ":", "a>b"},
      {"a>b:c", 1, 16, ":", "c"},
      {"192.168.1.1:80", 1, 16, ":", "80"},
  };
  for (auto &c : cases) {
    char out[32];
    memset(out, 'Z', sizeof(out));
    const char *r = c.seps ? getentrybyidx_d(out, c.size, c.word, c.idx, c.seps)
                           : getentrybyidx(out, c.size, c.word, c.idx);
    std::string what = std::string(c.word ? c.word : "(null)") + " #" + std::to_string(c.idx) + " size " +
                       std::to_string(c.size);
    EXPECT_EQ(out[c.size], 'Z') << what << ": written past the buffer";
    if (c.out) {
      EXPECT_EQ(r, out) << what;
      EXPECT_STREQ(out, c.out) << what;
    } else {
      EXPECT_EQ(r, nullptr) << what;
      if (c.size > 0) { EXPECT_STREQ(out, "") << what; }
    }
  }
}

TEST(Words, FieldsFit) {
  struct {
    const char *word;
    size_t size;
    const char *seps;
    bool fit;
  } cases[] = {
      {"abc>de", 4, "><:,", true},   {"abcd>de", 4, "><:,", false}, {"ab>cde:f", 4, "><:,", true},
      {"ab>cdef:f", 4, "><:,", false}, {"ab>c:defg", 4, "><:,", false}, {"", 1, "><:,", true},
      {">>", 1, "><:,", true},        {"a", 1, "><:,", false},       {"abc>de", 4, ":", false},
      {nullptr, 1, "><:,", true},
  };
  for (const auto &c : cases) EXPECT_EQ(fields_fit(c.word, c.size, c.seps), c.fit) << (c.word ? c.word : "(null)");
}
