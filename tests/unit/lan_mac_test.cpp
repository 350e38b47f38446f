// MAC text handling and the LAN and WAN MAC derivations.
#include <gtest/gtest.h>

#include <string>

#include "network/macaddr.h"

// The MAC text rule itself is the MAC kind's table in values_test.
TEST(LanMac, Step) {
  // Each row starts from one address and gives the result of one step up and one step down. The
  // carry runs through the whole address: 00:11:22:ff:ff:ff plus one reaches 00:11:23:00:00:00,
  // and all ff wraps to all zeros. Upper-case input comes back in lower case.
  struct {
    const char *from, *added, *subtracted;
  } steps[] = {
      {"00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:54"},
      {"00:11:22:33:44:ff", "00:11:22:33:45:00", "00:11:22:33:44:fe"},
      {"00:11:22:ff:ff:ff", "00:11:23:00:00:00", "00:11:22:ff:ff:fe"},
      {"00:11:22:00:00:00", "00:11:22:00:00:01", "00:11:21:ff:ff:ff"},
      {"ff:ff:ff:ff:ff:ff", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:fe"},
      {"AA:BB:CC:DD:EE:0F", "aa:bb:cc:dd:ee:10", "aa:bb:cc:dd:ee:0e"},
  };
  for (auto &c : steps) {
    // Both steps rewrite their buffer in place, so each gets its own copy of the start.
    char a[MAC_TEXT_SIZE], s[MAC_TEXT_SIZE];
    snprintf(a, sizeof a, "%s", c.from);
    snprintf(s, sizeof s, "%s", c.from);
    EXPECT_TRUE(MAC_ADD(a));
    EXPECT_TRUE(MAC_SUB(s));
    EXPECT_STREQ(a, c.added) << c.from;
    EXPECT_STREQ(s, c.subtracted) << c.from;
  }
  // A refused text must be left as it was, not half rewritten.
  char bad[MAC_TEXT_SIZE] = "not a mac";
  EXPECT_FALSE(MAC_ADD(bad));
  EXPECT_STREQ(bad, "not a mac");
}

TEST(LanMac, Derivations) {
  const char *sys = "02:00:00:00:00:10";
  // With swap set, the WAN takes et1 plus one, so :40 gives :41. Without a usable et1 it takes sys
  // plus two. Proto "disabled" or brand 48409 gives sys itself, whatever swap and et1 say.
  struct {
    int brand;
    const char *proto;
    bool swap;
    const char *et1, *wan;
  } wan[] = {
      {0, "dhcp", false, "", "02:00:00:00:00:11"},
      {0, "dhcp", true, "", "02:00:00:00:00:12"},  // system MAC plus two
      {0, "dhcp", true, "02:00:00:00:00:40", "02:00:00:00:00:41"},
      {0, "disabled", true, "02:00:00:00:00:40", "02:00:00:00:00:10"},
      {48409, "dhcp", true, "02:00:00:00:00:40", "02:00:00:00:00:10"},
      // A bad et1macaddr is not copied.
      {0, "dhcp", true, "02:00:00:00:00:4", "02:00:00:00:00:12"},
  };
  for (auto &c : wan) {
    char buf[MAC_TEXT_SIZE];
    wan_mac_of(sys, c.brand, c.proto, c.swap, c.et1, buf);
    EXPECT_STREQ(buf, c.wan) << c.brand << " " << c.proto << " " << c.swap << " " << c.et1;
  }
  // With swap set, the LAN takes et1 unchanged, or sys plus one when et1 is empty. The WAN table
  // has plus two for that same case, which keeps the two addresses apart.
  struct {
    bool swap;
    const char *et1, *lan;
  } lan[] = {
      {false, "02:00:00:00:00:40", "02:00:00:00:00:10"},
      {true, "02:00:00:00:00:40", "02:00:00:00:00:40"},
      {true, "", "02:00:00:00:00:11"},
  };
  for (auto &c : lan) {
    char buf[MAC_TEXT_SIZE];
    lan_mac_of(sys, c.swap, c.et1, buf);
    EXPECT_STREQ(buf, c.lan) << c.swap << " " << c.et1;
  }
}
