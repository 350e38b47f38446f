// The kinds of settings and event values: per kind a table of good values
// with what they parse to and of bad ones, which leave the out-parameter
// alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

// Checks the value parsers, and the typed setting getters built on the same kinds of values,
// against tables of rows that pair an input with the expected verdict and result. Where a parser
// has an out-parameter, the loop loads it with a marker first, so one comparison shows either the
// parsed value or that a refusal wrote nothing. Null input is checked outside the tables. The last
// test stores settings, calls the getters and records the log, so it also depends on the settings
// store and the order of its steps.
TEST(Values, IntegerInARange) {
  // Nine digits is a limit on the text, apart from the range and not counting the sign:
  // "0000000001" is refused although its value 1 lies within 0 to 10, and "1000000000" is refused
  // although the upper bound is LONG_MAX. Shorter leading zeros are fine and stay decimal, so
  // "007" is 7.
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
    // No row expects -42, so finding it afterwards proves that nothing was stored.
    long v = -42;
    EXPECT_EQ(parse_int_in(c.text, c.lo, c.hi, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : -42) << '"' << c.text << '"';
    // The out-parameter is optional: with null the verdict must be the same, which lets a caller
    // merely check a text.
    EXPECT_EQ(parse_int_in(c.text, c.lo, c.hi, nullptr), c.ok) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_int_in(nullptr, 0, 10, nullptr));
}

TEST(Values, Count) {
  // The digits column caps the length of the text, leading zeros included: with 10, "0300" passes
  // as 300 but the eleven characters of "00000000300" do not. The row ending in 1616 is one above
  // ULLONG_MAX and has an allowed length. If the sum wrapped it would become 0, which is inside
  // the range, so the overflow itself has to be noticed.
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
  // The prefix picks the base as in C: "0x13" is 16 + 3 and "023" is 2 * 8 + 3, both 19, while
  // "08" fails because 8 is no octal digit. Unlike parse_count this accepts a leading blank or
  // sign, and "-1" wraps to ULLONG_MAX, so a caller that needs a bound must check the value
  // itself. Text after the number is still refused.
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

TEST(Values, Port) {
  // A port has a single spelling: "80" passes and "080" does not, though parse_int_in would take
  // such a zero. Port 0 is refused as well, so the values run from 1 to 65535.
  struct {
    const char *text;
    bool ok;
    unsigned port;
  } cases[] = {
      {"1", true, 1},      {"80", true, 80},      {"8080", true, 8080},  {"65535", true, 65535},
      {"0", false, 0},     {"080", false, 0},     {"00080", false, 0},   {"65536", false, 0},
      {"99999", false, 0}, {"100000", false, 0},  {"-1", false, 0},      {"+1", false, 0},
      {"80 ", false, 0},   {" 80", false, 0},     {"8a", false, 0},      {"80-90", false, 0},
      {"80:90", false, 0}, {"", false, 0},
  };
  for (const auto &c : cases) {
    unsigned v = 42;
    EXPECT_EQ(parse_port(c.text, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.port : 42u) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_port(nullptr, nullptr));
}

TEST(Values, PortRange) {
  // Each end follows the parse_port rules, so "010" spoils a range that would otherwise be in
  // order. Equal ends are allowed and give a range of one port.
  struct {
    const char *first, *last;
    bool ok;
    unsigned lo, hi;
  } cases[] = {
      {"80", "80", true, 80, 80},   {"1000", "2000", true, 1000, 2000}, {"1", "65535", true, 1, 65535},
      // Compared as numbers, not as text.
      {"9", "10", true, 9, 10},     {"10", "9", false, 0, 0},           {"2000", "1000", false, 0, 0},
      {"0", "10", false, 0, 0},     {"10", "65536", false, 0, 0},       {"010", "20", false, 0, 0},
      {"", "10", false, 0, 0},      {"10", "", false, 0, 0},
  };
  for (const auto &c : cases) {
    // Both stay at 42 on any refusal. In the row "10" to "65536" the first end is good by itself,
    // so lo may be stored only after the last end and the order have been checked.
    unsigned lo = 42, hi = 42;
    EXPECT_EQ(parse_port_range(c.first, c.last, &lo, &hi), c.ok) << c.first << ".." << c.last;
    EXPECT_EQ(lo, c.ok ? c.lo : 42u) << c.first << ".." << c.last;
    EXPECT_EQ(hi, c.ok ? c.hi : 42u) << c.first << ".." << c.last;
  }
  EXPECT_FALSE(parse_port_range(nullptr, "1", nullptr, nullptr));
  EXPECT_FALSE(parse_port_range("1", nullptr, nullptr, nullptr));
}

TEST(Values, SwitchPortList) {
  // A word is a port number of one or two digits with at most one mark behind it, of which the
  // rows show t, * and u. So "8t" passes, "1tt" and "100" do not. An empty list is good, since
  // blanks separate without making elements.
  struct {
    const char *list;
    bool ok;
  } cases[] = {
      {"0 1 2 3 4", true}, {"1 2 3 4 8t", true}, {"0t 5*", true}, {"4u", true}, {"63", true},
      {"  0  1 ", true},   {"", true},           {"100", false},  {"1tt", false}, {"1x", false},
      {"t", false},        {"-1", false},        {"1,2", false},  {"1\t2", false}, {"1 2\n", false},
  };
  // The list is split by parse_word_list and parse_switch_port judges one word at a time; the null
  // out-parameter asks for the verdict only.
  for (const auto &c : cases)
    EXPECT_EQ(parse_word_list(c.list, ' ', parse_switch_port, nullptr), c.ok) << '"' << c.list << '"';
  EXPECT_FALSE(parse_switch_port(nullptr));
}

TEST(Values, Ipv4Good) {
  struct {
    const char *text;
    uint32_t host_order;
  } cases[] = {
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffffu},
      {"192.168.1.1", 0xc0a80101u},
      {"10.0.0.254", 0x0a0000feu},
      {"1.2.3.4", 0x01020304u},
      {"172.16.0.0", 0xac100000u},
      {"100.64.200.9", 0x6440c809u},
  };
  for (auto &c : cases) {
    in_addr_t a = 0;
    EXPECT_TRUE(parse_ipv4(c.text, &a)) << c.text;
    EXPECT_EQ(ntohl(a), c.host_order) << c.text;
  }
  EXPECT_TRUE(parse_ipv4("8.8.8.8", nullptr));
}

TEST(Values, Ipv4Bad) {
  // Several of these are forms that inet_aton accepts: three parts, one big number, and octal or
  // hex parts. Here only four plain decimal parts pass, so a text cannot mean one address to this
  // parser and another to a different program.
  const char *bad[] = {
      "",          "1.2.3",        "1.2.3.4.5",   "256.1.1.1",   "1.2.3.256",  "1.2.3.4 ",
      " 1.2.3.4",  "1. 2.3.4",     "+1.2.3.4",    "1.+2.3.4",    "1.2.3.-4",   "-1.2.3.4",
      "1..3.4",    ".1.2.3",       "1.2.3.",      "1.2.3.4.",    "01.2.3.4",   "1.2.3.04",
      "1.2.3.0x4", "0x1.2.3.4",    "1.2.3.4/24",  "a.b.c.d",     "1234.1.1.1", "1.2.3.4\n",
      "1.2.3.4;",  "1.2.3.0004",   "999.0.0.1",   "1,2,3,4",     "1.2.3.4:80", "localhost",
      "4294967295", "1.2.3.4\t",
  };
  for (const char *t : bad) {
    // The four bytes are equal, so the marker reads the same in either byte order and needs no
    // ntohl.
    in_addr_t a = 0x5a5a5a5a;
    EXPECT_FALSE(parse_ipv4(t, &a)) << '"' << t << '"';
    EXPECT_EQ(a, 0x5a5a5a5au) << '"' << t << '"';
  }
  EXPECT_FALSE(parse_ipv4(nullptr, nullptr));
}

TEST(Values, Ipv4Netmask) {
  struct {
    const char *mask;
    int bits;
  } cases[] = {
      {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},        {"255.255.255.128", 25},
      {"255.255.0.0", 16},   {"128.0.0.0", 1},         {"255.255.255.252", 30}, {"255.255.255.254", 31},
      {"255.0.0.0", 8},      {"255.255.248.0", 21},
      // Not contiguous.
      {"255.0.255.0", -1},   {"255.255.255.1", -1},    {"0.255.255.255", -1}, {"255.255.254.255", -1},
      {"0.0.0.1", -1},       {"127.0.0.0", -1},
      // Not a mask at all.
      {"", -1},              {"24", -1},               {"255.255.256.0", -1}, {"255.255.255.0 ", -1},
  };
  for (auto &c : cases) {
    int bits = -42;
    in_addr_t mask = 0x5a5a5a5a;
    bool ok = parse_ipv4_netmask(c.mask, &mask, &bits);
    // On a refusal bits still holds -42, so the verdict is turned into the table's -1 here and the
    // marker is checked separately below.
    EXPECT_EQ(ok ? bits : -1, c.bits) << c.mask;
    in_addr_t m;
    // The same rows also test inet_addr_to_cidr, which takes an address and not text. Rows such as
    // "24" that are no address are skipped for it. The call also fills m, which the next check
    // reads only when the mask was accepted.
    if (parse_ipv4(c.mask, &m)) { EXPECT_EQ(inet_addr_to_cidr(m), c.bits) << c.mask; }
    // The mask itself comes back as parsed; nothing is written for a bad one.
    EXPECT_EQ(mask, ok ? m : 0x5a5a5a5au) << c.mask;
    if (!ok) {
      EXPECT_EQ(bits, -42) << c.mask;
    }
  }
  EXPECT_FALSE(parse_ipv4_netmask(nullptr, nullptr, nullptr));
}

TEST(Values, Ipv4Host) {
  struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"1.0.0.1", true},    {"10.64.0.150", true}, {"126.255.255.255", true}, {"128.0.0.1", true},
      {"223.255.255.254", true},
      {"0.0.0.0", false},   {"0.1.2.3", false},    {"127.0.0.1", false},      {"127.255.0.1", false},
      {"224.0.0.1", false}, {"239.1.1.1", false},  {"240.0.0.1", false},      {"255.255.255.255", false},
      {"010.1.1.1", false}, {"10.1.1", false},     {" 10.1.1.1", false},      {"", false},
  };
  for (const auto &c : cases) {
    // Both start from the same pattern and want changes only for a good row, so one comparison
    // covers the stored address and the untouched one.
    in_addr_t a = 0x5a5a5a5a, want = 0x5a5a5a5a;
    if (c.ok) {
      ASSERT_TRUE(parse_ipv4(c.text, &want)) << c.text;
    }
    EXPECT_EQ(parse_ipv4_host(c.text, &a), c.ok) << c.text;
    EXPECT_EQ(a, want) << c.text;
  }
  EXPECT_FALSE(parse_ipv4_host(nullptr, nullptr));
}

TEST(Values, Ipv4Network) {
  // Without a slash the text is a single address and the prefix comes back as 32. After a slash
  // there must be a number from 0 to 32 without a sign or a leading zero: "/0" passes, "/00",
  // "/08" and "/33" do not, and neither does a slash with nothing behind it.
  struct {
    const char *text;
    bool ok;
    uint32_t host_order;
    int prefix;
  } cases[] = {
      {"192.168.1.5", true, 0xc0a80105u, 32},
      {"192.168.1.0/24", true, 0xc0a80100u, 24},
      {"10.0.0.0/8", true, 0x0a000000u, 8},
      {"0.0.0.0/0", true, 0, 0},
      {"1.2.3.4/32", true, 0x01020304u, 32},
      {"1.2.3.4/33", false, 0, 0},
      {"1.2.3.4/08", false, 0, 0},
      {"1.2.3.4/00", false, 0, 0},
      {"1.2.3.4/", false, 0, 0},
      {"1.2.3.4/-1", false, 0, 0},
      {"1.2.3.4/+8", false, 0, 0},
      {"1.2.3.4/8 ", false, 0, 0},
      {"1.2.3.4/8/8", false, 0, 0},
      {"1.2.3/8", false, 0, 0},
      {"/8", false, 0, 0},
      {"1.2.3.4.5.6.7.8.9.10.11.12/8", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto &c : cases) {
    in_addr_t a = 0x5a5a5a5a;
    int prefix = -42;
    EXPECT_EQ(parse_ipv4_net(c.text, &a, &prefix), c.ok) << c.text;
    // The table is in host order and the parser gives network order, hence htonl for the good
    // rows; the marker needs no conversion.
    EXPECT_EQ(a, c.ok ? htonl(c.host_order) : 0x5a5a5a5au) << c.text;
    EXPECT_EQ(prefix, c.ok ? c.prefix : -42) << c.text;
  }
  EXPECT_FALSE(parse_ipv4_net(nullptr, nullptr, nullptr));
}

namespace {
// Adapts parse_ipv4, which has an out-parameter, to the one-argument check that parse_word_list
// calls for each word.
bool ipv4_word(const char *w) { return parse_ipv4(w, nullptr); }
}  // namespace

TEST(Values, WordList) {
  using words = std::vector<std::string>;
  // The separator changes the rules. With ' ' runs of blanks count as one and those at the ends
  // are dropped, so a blank list is good and empty. With ',' the text "" is one empty element and
  // is refused. A tab or newline separates nothing: it stays inside the word, and the word check
  // turns it down.
  struct {
    const char *text;
    char sep;
    bool ok;
    words out;
  } cases[] = {
      {"1.2.3.4", ' ', true, {"1.2.3.4"}},
      {"1.2.3.4 5.6.7.8", ' ', true, {"1.2.3.4", "5.6.7.8"}},
      {"  1.2.3.4   5.6.7.8 ", ' ', true, {"1.2.3.4", "5.6.7.8"}},
      {"", ' ', true, {}},
      {"   ", ' ', true, {}},
      {"1.2.3.4 x", ' ', false, {}},
      {"1.2.3.4\t5.6.7.8", ' ', false, {}},
      {"1.2.3.4\n5.6.7.8", ' ', false, {}},
      // Each separator separates: no empty element passes.
      {"1.2.3.4,5.6.7.8", ',', true, {"1.2.3.4", "5.6.7.8"}},
      {"1.2.3.4", ',', true, {"1.2.3.4"}},
      {"1.2.3.4,,5.6.7.8", ',', false, {}},
      {",1.2.3.4", ',', false, {}},
      {"1.2.3.4,", ',', false, {}},
      {"", ',', false, {}},
      {"1.2.3.4, 5.6.7.8", ',', false, {}},
  };
  for (const auto &c : cases) {
    words out = {"untouched"};
    EXPECT_EQ(parse_word_list(c.text, c.sep, ipv4_word, &out), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.ok ? c.out : words{"untouched"}) << '"' << c.text << '"';
  }
  EXPECT_FALSE(parse_word_list(nullptr, ' ', ipv4_word, nullptr));
}

TEST(Values, Ipv6) {
  struct {
    const char *text;
    bool ok;
    const char *normal;  // inet_ntop's form of the value
  } cases[] = {
      {"::", true, "::"},
      {"::1", true, "::1"},
      {"2001:db8::1", true, "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", true, "2001:db8::1"},
      {"fd00:1:2:3::", true, "fd00:1:2:3::"},
      {"::ffff:192.168.1.1", true, "::ffff:192.168.1.1"},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255", true, "::ffff:255.255.255.255"},
      {"", false, ""},
      {"1.2.3.4", false, ""},
      {"2001:db8::1::2", false, ""},
      {"2001:db8:::1", false, ""},
      {"12345::", false, ""},
      {"2001:db8::g", false, ""},
      {"2001:db8::/64", false, ""},
      {" ::1", false, ""},
      {"::1 ", false, ""},
      {"::1\n", false, ""},
      {"fe80::1%eth0", false, ""},
      {"[::1]", false, ""},
  };
  for (const auto &c : cases) {
    in6_addr a;
    // None of the good addresses starts with 0x5a, so this first byte tells a stored value from an
    // untouched one.
    memset(&a, 0x5a, sizeof(a));
    EXPECT_EQ(parse_ipv6(c.text, &a), c.ok) << c.text;
    char text[INET6_ADDRSTRLEN] = "";
    if (c.ok) {
      // One address has many spellings, so the bytes are turned back into text and compared in
      // that form: 2001:DB8:0:0:0:0:0:1 must come out as 2001:db8::1.
      ASSERT_NE(inet_ntop(AF_INET6, &a, text, sizeof(text)), nullptr) << c.text;
      EXPECT_STREQ(text, c.normal) << c.text;
    } else {
      EXPECT_EQ(a.s6_addr[0], 0x5a) << c.text;
    }
  }
  EXPECT_FALSE(parse_ipv6(nullptr, nullptr));
}

TEST(Values, IpEitherFamily) {
  struct {
    const char *text;
    int family;  // 0: no address
  } cases[] = {
      {"192.168.1.1", AF_INET}, {"0.0.0.0", AF_INET}, {"fd00::20", AF_INET6}, {"::", AF_INET6},
      {"::ffff:1.2.3.4", AF_INET6},
      {"", 0}, {"010.1.1.1", 0}, {"1.2.3", 0}, {"fd00::20 evil", 0}, {"192.168.1.5\n6.6.6.6", 0}, {"host", 0},
  };
  for (const auto &c : cases) {
    // The marker is -1 because the table already uses 0 for a refusal, so a parser that stored 0
    // on failure would be caught.
    int family = -1;
    EXPECT_EQ(parse_ip(c.text, &family), c.family != 0) << c.text;
    EXPECT_EQ(family, c.family != 0 ? c.family : -1) << c.text;
  }
  EXPECT_FALSE(parse_ip(nullptr, nullptr));
}

TEST(Values, Mac) {
  // Good text is six pairs of hex digits in either case, joined by colons, 17 characters in all.
  // Several bad rows have exactly that length, such as the one ending in "bb::c", so a length
  // check alone would let them through.
  struct {
    const char *text;
    bool ok;
    unsigned char bytes[6];
  } cases[] = {
      {"00:11:22:aa:BB:cc", true, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
      {"ff:ff:ff:ff:ff:ff", true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"00:00:00:00:00:00", true, {0, 0, 0, 0, 0, 0}},
      {"02:00:00:00:00:51", true, {0x02, 0, 0, 0, 0, 0x51}},
      {"001122aabbcc", false, {}},
      {"00-11-22-aa-bb-cc", false, {}},
      {"00:11:22:aa:bb", false, {}},
      {"00:11:22:aa:bb:cc:", false, {}},
      {"00:11:22:aa:bb:cc:dd", false, {}},
      {"0:11:22:aa:bb:cc:d", false, {}},
      {"0g:11:22:aa:bb:cc", false, {}},
      {"00:11:22:aa:bb:c", false, {}},
      {"00:11:22:aa:bb:c ", false, {}},
      {"00:11:22:aa:bb:c\n", false, {}},
      {" 0:11:22:aa:bb:cc", false, {}},
      {"00:11:22:aa:bb::c", false, {}},
      {"", false, {}},
  };
  for (const auto &c : cases) {
    unsigned char b[6] = {1, 2, 3, 4, 5, 6};
    static const unsigned char untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(parse_mac(c.text, b), c.ok) << c.text;
    // The bytes of a refused row are just zeros from the empty braces and are not used; b must
    // then still hold 1 to 6.
    EXPECT_EQ(memcmp(b, c.ok ? c.bytes : untouched, 6), 0) << c.text;
  }
  EXPECT_FALSE(parse_mac(nullptr, nullptr));
}

// A local network's netmask: a netmask of /8 or longer; "0.0.0.0" and
// the other wide masks are none.
TEST(Values, LanNetmask) {
  struct {
    const char *text;
    int prefix;  // -1: none
  } cases[] = {
      {"255.255.255.0", 24}, {"255.0.0.0", 8},   {"255.255.255.255", 32}, {"255.255.255.252", 30},
      {"254.0.0.0", -1},     {"128.0.0.0", -1},  {"0.0.0.0", -1},         {"255.0.255.0", -1},
      {"255.255.255.0 ", -1}, {"", -1},          {"24", -1},              {"/24", -1},
  };
  for (const auto &c : cases) {
    in_addr_t m = 0x5a5a5a5a;
    // No mask has a length of 99, so it cannot be mistaken for a result.
    int p = 99;
    EXPECT_EQ(parse_lan_netmask(c.text, &m, &p), c.prefix >= 0) << c.text;
    EXPECT_EQ(p, c.prefix >= 0 ? c.prefix : 99) << c.text;
    if (c.prefix < 0) {
      EXPECT_EQ(m, 0x5a5a5a5au) << c.text;
    }
  }
  EXPECT_FALSE(parse_lan_netmask(nullptr, nullptr, nullptr));
}

TEST(Values, InterfaceName) {
  // Fifteen characters is the limit, as Linux keeps a name in 16 bytes with its terminating zero.
  // "." and ".." would name directories when put into a path, whereas "..." is an ordinary name. A
  // leading '-' is refused because a command could take the name for an option; at the end, as in
  // "eth-", it is fine.
  struct {
    const char *name;
    bool ok;
  } cases[] = {
      {"eth0", true},   {"br0", true},       {"wlan0.1", true},  {"vlan-2_x", true},
      {"a", true},      {"abcdefghijklmno", true}, {"abcdefghijklmnop", false},
      {"", false},      {".", false},        {"..", false},      {"...", true},
      {"eth 0", false}, {"eth0;", false},    {"a/b", false},     {"br0:0", false},
      {"$(x)", false},  {"eth0\n", false},   {"caf\xc3\xa9", false}, {"-", false},
      {"-j", false},    {"--help", false},   {"-eth0", false},   {"eth-", true},
  };
  for (auto &c : cases) EXPECT_EQ(parse_ifname(c.name), c.ok) << '"' << c.name << '"';
  EXPECT_FALSE(parse_ifname(nullptr));
}

TEST(Values, HostName) {
  std::string label63(63, 'a'), label64(64, 'a');
  // Three labels of 63, three dots and a label of 61 make 189 + 3 + 61 = 253, the longest name
  // allowed.
  std::string total253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(total253.size(), 253u);
  // A label has 1 to 63 letters, digits or '-', with no '-' at either end. Adding "c" to total253
  // makes its last label 62 long, which is still allowed, so that row can only fail on the total
  // length of 254.
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"orvane", true},      {"a", true},           {"router-1", true},   {"Router7", true},
      {"home.lan", true},    {"9x", true},          {label63, true},      {total253, true},
      {"", false},           {"-a", false},         {"a-", false},        {"a..b", false},
      {".a", false},         {"a.", false},         {"a b", false},       {"a;b", false},
      {"a\nb", false},       {"a_b", false},        {"$(reboot)", false}, {"a.-b", false},
      {"a-.b", false},       {label64, false},      {total253 + "c", false}, {"r\xc3\xa4t", false},
  };
  for (auto &c : cases) EXPECT_EQ(parse_host_name(c.name.c_str()), c.ok) << c.name;
}

// The three name kinds side by side: where they differ is what tells them
// apart (a final dot, '_', empty labels, the length, a leading '-').
TEST(Values, HostDomainAndHostsNames) {
  std::string label63(63, 'a');
  std::string d253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // The hosts kind has its own limit of 99 characters for the whole name and none for a label: h99
  // is a single label that the other two kinds refuse for being over 63.
  std::string h99(99, 'h'), h100(100, 'h');
  // The hosts column is the loosest about what may follow the first character, yet "-pc" and
  // ".lan" show that a name cannot open with '-' or a dot. It is not a superset of the others,
  // since d253 is a good host and domain name but too long here. For a domain the final dot counts
  // towards the 253, so d253 passes without one and fails with it.
  struct {
    std::string name;
    bool host, domain, hosts;
  } cases[] = {
      {"orvane", true, true, true},
      {"home.lan", true, true, true},
      {"home.lan.", false, true, true},
      {"home..lan", false, false, true},
      {"my_pc", false, false, true},
      {"pc-", false, false, true},
      {"-pc", false, false, false},
      {".lan", false, false, false},
      {".", false, false, false},
      {"a..", false, false, true},
      {"pc-.lan", false, false, true},
      {h99, false, false, true},
      {h100, false, false, false},
      {label63, true, true, true},
      {d253, true, true, false},
      {d253 + ".", false, false, false},
      {"", false, false, false},
      {"a b", false, false, false},
      {"a\tb", false, false, false},
      {"pc\n", false, false, false},
      {"pc;x", false, false, false},
      {"caf\xc3\xa9", false, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse_host_name(c.name.c_str()), c.host) << c.name;
    EXPECT_EQ(parse_domain_name(c.name.c_str()), c.domain) << c.name;
    EXPECT_EQ(parse_hosts_name(c.name.c_str()), c.hosts) << c.name;
  }
  EXPECT_FALSE(parse_domain_name(nullptr));
  EXPECT_FALSE(parse_hosts_name(nullptr));
  EXPECT_FALSE(parse_host_name(nullptr));
}

TEST(Values, DevicePath) {
  // Behind /dev/ there must be one name without a further slash, so a path cannot lead out of the
  // directory. The name has a length limit too: the row with 16 letters is refused.
  struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"/dev/ttyUSB0", true}, {"/dev/cdc-wdm0", true}, {"/dev/ttyACM0.1", true},
      {"/dev/", false},       {"/dev/..", false},      {"/dev/../etc/passwd", false}, {"/dev/tty USB0", false},
      {"ttyUSB0", false},     {"/tmp/ttyUSB0", false}, {"/dev/ttyUSB0\n", false},     {"/dev/abcdefghijklmnop", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_dev_path(c.text), c.ok) << c.text;
  EXPECT_FALSE(parse_dev_path(nullptr));
}

TEST(Values, PrintableText) {
  // Only control characters are refused, those below the blank and 0x7f; '~' is the last ASCII
  // character that passes. Bytes from 0x80 up pass, so UTF-8 text does. Quotes, '$' and ';' pass
  // as well, so a caller that puts such text into a command or a config file still has to quote
  // it.
  struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"", true},           {"isp-ac1", true},  {"a b;$(x)`y`'\"", true}, {"caf\xc3\xa9", true},
      {"~", true},          {"a\nb", false},    {"a\rb", false},          {"a\tb", false},
      {"\x1b[2J", false},   {"a\x7f", false},   {"\x01", false},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_printable(c.text), c.ok) << c.text;
  EXPECT_FALSE(parse_printable(nullptr));
}

// The typed getters: a good value parsed, an unset or empty one the default
// quietly, a bad one the default and one line that names the key and not
// the value.
TEST(Values, TypedSettings) {
  nvram_use_memory();
  // The getters return different types, so each row wraps its call in a lambda without captures,
  // which converts to a plain function pointer, and numbers become text. "068" gives "68" because
  // the number is parsed and printed again, while the MAC row keeps its capital A as stored.
  struct {
    const char *key, *stored;  // stored null: unset
    std::string (*get)();
    std::string value;
    const char *line;  // null: nothing logged
  } cases[] = {
      {"eth1_mtu", "1400", [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); }, "1400",
       nullptr},
      {"eth1_mtu", "068", [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); }, "68",
       nullptr},
      {"eth1_mtu", nullptr, [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); }, "1500",
       nullptr},
      {"eth1_mtu", "", [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); }, "1500",
       nullptr},
      {"eth1_mtu", "9001", [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); }, "1500",
       "lan: eth1_mtu: not a number from 68 to 9000, 1500 used"},
      {"eth1_mtu", "1400;reboot", [] { return std::to_string(setting_int("lan", "eth1_mtu", 68, 9000, 1500)); },
       "1500", "lan: eth1_mtu: not a number from 68 to 9000, 1500 used"},
      {"lan_gateway", "192.168.1.254", [] { return setting_ipv4("lan", "lan_gateway"); }, "192.168.1.254", nullptr},
      {"lan_gateway", "", [] { return setting_ipv4("lan", "lan_gateway"); }, "", nullptr},
      {"lan_gateway", "192.168.1.254\nINJECTED", [] { return setting_ipv4("lan", "lan_gateway"); }, "",
       "lan: lan_gateway: not an IPv4 address, ignored"},
      {"wan_ifname", "eth0", [] { return setting_ifname("wan", "wan_ifname"); }, "eth0", nullptr},
      {"wan_ifname", nullptr, [] { return setting_ifname("wan", "wan_ifname"); }, "", nullptr},
      {"wan_ifname", "eth0 -j ACCEPT", [] { return setting_ifname("wan", "wan_ifname"); }, "",
       "wan: wan_ifname: not an interface name, ignored"},
      {"lan_netmask", "255.255.0.0", [] { return setting_lan_netmask("unbound"); }, "255.255.0.0", nullptr},
      {"lan_netmask", nullptr, [] { return setting_lan_netmask("unbound"); }, "255.255.255.0", nullptr},
      {"lan_netmask", "0.0.0.0", [] { return setting_lan_netmask("unbound"); }, "255.255.255.0",
       "unbound: lan_netmask: not an IPv4 netmask of /8 or longer, 255.255.255.0 used"},
      {"lan_netmask", "240.0.0.0", [] { return setting_lan_netmask("firewall"); }, "255.255.255.0",
       "firewall: lan_netmask: not an IPv4 netmask of /8 or longer, 255.255.255.0 used"},
      {"vlan3_hwaddr", "02:00:00:00:00:0A", [] { return setting_mac("vlans", "vlan3_hwaddr"); }, "02:00:00:00:00:0A",
       nullptr},
      {"vlan3_hwaddr", "02-00-00-00-00-0a", [] { return setting_mac("vlans", "vlan3_hwaddr"); }, "",
       "vlans: vlan3_hwaddr: not a MAC address, ignored"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(unset)"));
    // Rows reuse the same keys and the store keeps its contents between them, so an unset row has
    // to remove what an earlier one stored.
    if (c.stored)
      nvram_set(c.key, c.stored);
    else
      nvram_unset(c.key);
    std::vector<std::string> lines;
    // Recording covers just the getter call. It has to be switched off again within the loop body,
    // because lines is destroyed at the end of each pass and the log would be left with a pointer
    // to it.
    ov_log_record(&lines);
    std::string got = c.get();
    ov_log_record(nullptr);
    EXPECT_EQ(got, c.value);
    // The whole list is compared, so a second line for the same bad value fails just as a missing
    // one does.
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    for (const std::string &l : lines)
      if (c.stored && *c.stored) {
        // An empty stored value is left out above because find would match it at position 0 of any
        // line.
        EXPECT_EQ(l.find(c.stored), std::string::npos) << l;
      }
  }

  // The address of an IPv4 setting comes with it; none leaves out alone.
  in_addr_t a = 0x5a5a5a5a;
  nvram_set("dhcp_start", "192.168.1.100");
  EXPECT_EQ(setting_ipv4("dnsmasq", "dhcp_start", &a), "192.168.1.100");
  EXPECT_EQ(ntohl(a), 0xc0a80164u);
  // The call before stored an address, so the marker has to be put back before the refusal is
  // tested; 300 does not fit into one part of an address.
  a = 0x5a5a5a5a;
  nvram_set("dhcp_start", "192.168.1.300");
  EXPECT_EQ(setting_ipv4("dnsmasq", "dhcp_start", &a), "");
  EXPECT_EQ(a, 0x5a5a5a5au);

  // The LAN mask's length comes with it, the default's for a refused one.
  int prefix = 0;
  nvram_set("lan_netmask", "255.255.240.0");
  EXPECT_EQ(setting_lan_netmask("lan", &prefix), "255.255.240.0");
  EXPECT_EQ(prefix, 20);
  nvram_set("lan_netmask", "0.0.0.0");
  EXPECT_EQ(setting_lan_netmask("lan", &prefix), "255.255.255.0");
  // The 20 from the call before must be replaced, so that the length always belongs to the mask
  // returned and not to the refused 0.0.0.0.
  EXPECT_EQ(prefix, 24);
}
