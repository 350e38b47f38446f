// Access restrictions and the IPv6 filter table, built directly: the
// schedule tables (windows, days, midnight, bad texts), the scheduler lines,
// the rule file and its updates, the group chains of a fixture against
// golden files, hostile values, and the IPv6 variants.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "golden.h"
#include "settings_fixture.h"
#include "text_util.h"

#include "firewall/access.h"
#include "firewall/firewall.h"
#include "firewall/ruleset.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
// TEST_DATA_DIR must be a string literal, since it joins the literal beside it; the closing slash
// lets callers append a bare file name.
const std::string data_dir = TEST_DATA_DIR "/firewall/";
const std::string golden_dir = TEST_DATA_DIR "/golden/firewall/";

// The clock is hour * 100 + minute and weekday 0 is Sunday, so the defaults mean Tuesday 12:00.
// Golden texts need this fixed clock, because the jumps and the rule file depend on the time.
// Every feature counts as present unless a test replaces have.
fw_env lab_env(int now = 1200, int wday = 2) {
  fw_env e;
  e.wan = e.wan6 = "eth0";
  e.wan_addr = "10.99.0.1";
  e.ifaces = {"br0", "eth0", "eth1"};
  e.bridges = {"br0"};
  e.have = [](fw_feature) { return true; };
  e.clock_now = now;
  e.clock_wday = wday;
  return e;
}

// ASSERT_EQ leaves load() only, so after a failed load the calling test still runs on and may
// report further mismatches.
void load(const char *file) { ASSERT_EQ(load_settings_file(data_dir + file), ""); }

// Both ends belong to the window: 800 and 1730 are in, 759 and 1731 are out. An end before the
// start wraps past midnight, so 22:00 to 6:00 holds 2300 and 500 but not 1200.
TEST(AccessSchedule, TimeInWindow) {
  struct {
    int now, sh, sm, eh, em;
    bool in;
  } cases[] = {
      {1200, 8, 0, 17, 30, true},  {800, 8, 0, 17, 30, true},   {1730, 8, 0, 17, 30, true},
      {1731, 8, 0, 17, 30, false}, {759, 8, 0, 17, 30, false},  {2300, 22, 0, 6, 0, true},
      {500, 22, 0, 6, 0, true},    {1200, 22, 0, 6, 0, false},  {2200, 22, 0, 6, 0, true},
      {600, 22, 0, 6, 0, true},    {601, 22, 0, 6, 0, false},   {0, 0, 0, 23, 59, true},
      {1000, 10, 0, 10, 0, true},  {300, 10, 0, 10, 0, true},  // start = end: the whole day
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(time_in_window({c.now, 0}, c.sh, c.sm, c.eh, c.em), c.in);
  }
}

// Bit d of the mask is weekday d: "1-5" gives 2+4+8+16+32 = 0x3e and "0,2-3,6" gives 1+4+8+64 =
// 0x4d. Day 7, a backward range, an empty item or a stray character refuses the whole list.
TEST(AccessSchedule, DaysLists) {
  struct {
    const char *days;
    bool ok;
    unsigned mask;
  } cases[] = {
      {"1-5", true, 0x3e}, {"0,6", true, 0x41}, {"0-6", true, 0x7f}, {"3", true, 0x08},
      {"0,2-3,6", true, 0x4d}, {"", false, 0}, {"7", false, 0}, {"5-1", false, 0},
      {"1,,2", false, 0}, {"-1", false, 0}, {"1-", false, 0}, {"a", false, 0},
      {"1 2", false, 0}, {"1-5;rm", false, 0}, {"01", true, 0x02},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.days);
    unsigned m = 0;
    EXPECT_EQ(parse_days(c.days, &m), c.ok);
    if (c.ok) {
      EXPECT_EQ(m, c.mask);
    }
    // A refused list must match none of the seven days, or a damaged schedule would switch a group
    // on.
    for (int d = 0; d < 7; ++d) EXPECT_EQ(day_matches({0, d}, c.days), c.ok && (c.mask & (1u << d)));
  }
  // The way back folds neighbouring days into a range. Days 6 and 0 are not joined across the
  // week's end, so 0x41 stays "0,6".
  EXPECT_EQ(days_text(0x3e), "1-5");
  EXPECT_EQ(days_text(0x41), "0,6");
  EXPECT_EQ(days_text(0x4d), "0,2-3,6");
}

// 0 means not in force, 1 around the clock and 2 a timed window that is open now. "0:0 23:59"
// gives 1 whatever the day list says, as the "0-0" row on weekday 3 shows. The hours after
// midnight count for the day the window began, and a text that does not parse gives 0, just like
// an empty one.
TEST(AccessSchedule, TodStatus) {
  struct {
    const char *tod;
    int now, wday, status;
  } cases[] = {
      {"", 1200, 2, 0},
      {"0:0 23:59 0-0", 1200, 3, 1},
      {"0:0 23:59 0-6", 100, 0, 1},
      {"8:0 17:30 1-5", 1200, 2, 2},
      {"8:0 17:30 1-5", 1200, 0, 0},   // Sunday is not listed
      {"8:0 17:30 1-5", 1800, 2, 0},
      {"22:0 6:0 1-5", 2300, 5, 2},    // Friday evening
      {"22:0 6:0 1-5", 500, 6, 2},     // Saturday morning belongs to Friday
      {"22:0 6:0 1-5", 500, 1, 0},     // Monday morning belongs to Sunday
      {"22:0 6:0 1-5", 2300, 6, 0},
      {"22:0 6:0 1-5", 1200, 3, 0},
      {"10:0 10:0 3", 1500, 3, 2},     // start = end: a whole day from 10:00
      {"10:0 10:0 3", 900, 4, 2},
      {"25:0 6:0 1-5", 300, 2, 0},
      {"8:60 17:0 1-5", 900, 2, 0},
      {"8:0 17:0 1-9", 900, 2, 0},
      {"8:0 17:0", 900, 2, 0},
      {"8:0  17:0 1-5", 900, 2, 0},
      {"8:0 17:0 1-5 x", 900, 2, 0},
      {"-8:0 17:0 1-5", 900, 2, 0},
      {"8:0 17:0 1-5\n* * * * * root x", 900, 2, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tod);
    EXPECT_EQ(tod_status_of({c.now, c.wday}, c.tod), c.status);
  }
}

TEST(AccessSchedule, SchedulerLines) {
  acl_schedule s;
  ASSERT_TRUE(parse_schedule("8:0 17:30 1-5", &s));
  // The start of the window becomes "add" and its end "del", with the group number as last word.
  // Minutes are padded with a zero, hours with a blank.
  EXPECT_EQ(crontab_lines(3, s),
            "00  8 * * 1-5 root /sbin/filter add 3\n"
            "30 17 * * 1-5 root /sbin/filter del 3\n");
  // Across midnight the window ends on the day after each listed day.
  ASSERT_TRUE(parse_schedule("22:0 6:0 1-5", &s));
  EXPECT_EQ(crontab_lines(4, s),
            "00 22 * * 1-5 root /sbin/filter add 4\n"
            "00  6 * * 2-6 root /sbin/filter del 4\n");
  ASSERT_TRUE(parse_schedule("23:5 1:0 0,6", &s));
  // The end days shift by one modulo 7: 0 becomes 1 and 6 becomes 0, so "0,6" turns into "0-1".
  // Without the wrap, Saturday would give day 7, which parse_days refuses.
  EXPECT_EQ(crontab_lines(20, s),
            "05 23 * * 0,6 root /sbin/filter add 20\n"
            "00  1 * * 0-1 root /sbin/filter del 20\n");
}

TEST(AccessRuleFile, ParseAndText) {
  int st[ACL_GROUPS];
  // Twenty states, each followed by its comma, make 40 characters; one newline after them is
  // accepted too.
  std::string all0 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
  EXPECT_TRUE(parse_rule_file(all0, st));
  EXPECT_TRUE(parse_rule_file(all0 + "\n", st));
  EXPECT_EQ(rule_file_text(st), all0);
  // In turn: empty, 19 states, 21 states, a state other than 0 or 1, a wrong last separator, and a
  // text of the right 40 characters that ends in a blank.
  for (const std::string &bad : {std::string(""), all0.substr(2), all0 + "0,", "2" + all0.substr(1),
                                 all0.substr(0, 39) + ";", std::string("1,") + all0.substr(0, 36) + "1 "})
    EXPECT_FALSE(parse_rule_file(bad, st)) << bad;
}

// ACL_RULE_PATH points the code under test at a file in a fresh directory, so no test sees the
// states another one left.
class AccessRuleFileUpdate : public ::testing::Test {
 protected:
  std::string dir, path;
  void SetUp() override {
    mkdir(TEST_TMP_DIR, 0700);
    std::string tmpl = std::string(TEST_TMP_DIR) + "/acl-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and dir
    // may be copied only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = dir + "/rule";
    setenv("ACL_RULE_PATH", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ACL_RULE_PATH");
    // The file has to go first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string text() {
    std::string t;
    return read_file(path.c_str(), t) ? t : "(none)";
  }
};

// The result is the number of groups before n that are on: for n = 4 the states 1,0,1 give 2.
// Group n itself is not counted, so n = 20 gives 2 although group 20 was on already. The rows
// share one file and build on each other, so their order matters. Numbers outside 1 to 20 give -1
// and leave the file alone.
TEST_F(AccessRuleFileUpdate, CountsGroupsBeforeAndRewrites) {
  ASSERT_EQ(write_file(path.c_str(), "1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,", 0600), 0);
  struct {
    int state, n, result;
    const char *after;
  } cases[] = {
      {1, 4, 2, "1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
      {0, 1, 0, "0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
      {1, 20, 2, "0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
      {0, 3, 0, "0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
      {1, 0, -1, "0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
      {1, 21, -1, "0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(update_rule_file(c.state, c.n), c.result);
    EXPECT_EQ(text(), c.after);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The rewrite has to keep the mode: a file with mode 0666 is refused, as the next test shows.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccessRuleFileUpdate, UnreadableOrForeignFileChangesNothing) {
  EXPECT_EQ(update_rule_file(1, 3), -1);  // no file
  EXPECT_EQ(text(), "(none)");
  ASSERT_EQ(write_file(path.c_str(), "1,0,1,", 0600), 0);  // too few states
  EXPECT_EQ(update_rule_file(1, 2), -1);
  EXPECT_EQ(text(), "1,0,1,");
  ASSERT_EQ(write_file(path.c_str(), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,", 0666), 0);
  // The umask may narrow the mode given to write_file, 0666 to 0644 with 022, so chmod sets it
  // exactly.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // anyone could have written it
  // The text holds 20 valid states, so only the mode can be the reason for -1.
  EXPECT_EQ(update_rule_file(1, 2), -1);
  EXPECT_EQ(text(), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
}

TEST(AccessFilterCommand, ArgumentsThatDoNothing) {
  setenv("ACL_RULE_PATH", "/nonexistent-acl/rule", 1);
  const char *a0[] = {"filter", "add", nullptr};
  EXPECT_EQ(filter_main(2, const_cast<char **>(a0)), -1);  // usage
  // Only plain digits from 1 to 20 name a group. Anything else returns 0, unlike the missing
  // argument above, which returns -1.
  for (const char *n : {"0", "21", "-3", "3x", "", "+2"}) {
    const char *a[] = {"filter", "add", n, nullptr};
    EXPECT_EQ(filter_main(3, const_cast<char **>(a)), 0) << n;
  }
  const char *a1[] = {"filter", "toggle", "3", nullptr};
  EXPECT_EQ(filter_main(3, const_cast<char **>(a1)), 0);
  unsetenv("ACL_RULE_PATH");
}

class AccessBuild : public ::testing::Test {
 protected:
  void SetUp() override { nvram_use_memory(); }
};

TEST_F(AccessBuild, GroupsFilesAndSettingsMatchGolden) {
  load("access.nvram");
  fw_ruleset r = build_ruleset(lab_env());
  expect_golden_file(golden_dir + "access.ipt", r.filter);
  // Tuesday 12:00: the always group 2 and the timed group 3 are on; the
  // unscheduled groups have their jump but record "0,".
  EXPECT_EQ(r.rule_file, "0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // Lines are written for groups 3 and 4 alike, though only 3 is open at noon: the crontab follows
  // the schedules, not the clock.
  EXPECT_EQ(r.crontab,
            "00  8 * * 1-5 root /sbin/filter add 3\n"
            "30 17 * * 1-5 root /sbin/filter del 3\n"
            "00 22 * * 1-5 root /sbin/filter add 4\n"
            "00  6 * * 2-6 root /sbin/filter del 4\n");
  // An unscheduled group has its jump whatever its status (group 6's chain
  // stays empty).
  for (int g : {1, 2, 3, 6, 14}) EXPECT_TRUE(has_line(r.filter, "-A lan2wan -j grp_" + std::to_string(g))) << g;
  // The blank after the name keeps longer chain names out of the count.
  EXPECT_EQ(count_of(r.filter, "-A grp_6 "), 0);
  for (int g : {4, 5}) EXPECT_FALSE(has_line(r.filter, "-A lan2wan -j grp_" + std::to_string(g))) << g;
  // Group 14 goes to its own chain like every filter group.
  EXPECT_TRUE(has_line(r.filter, "-A grp_14 -s 192.168.1.114 -j advgrp_14"));
  EXPECT_TRUE(has_line(r.filter, "-A advgrp_14 -p tcp --dport 80 -j DROP"));
  EXPECT_EQ(count_of(r.filter, "--mac-destination"), 0);
  std::vector<std::pair<std::string, std::string>> want = {
      {"dnsmasq_telemetry", "0"}, {"dnsmasq_ms_telemetry", "1"}, {"dnsmasq_ubnt_telemetry", "1"}};
  // The comparison covers the order too; TelemetryIsOnWhenAnyGroupBlocksIt reads the second entry
  // by its index.
  EXPECT_EQ(r.settings, want);
  // A destination rule that is lost or doubled changes this sum of 182, so the number has to
  // follow any change to the lists behind it.
  EXPECT_EQ(count_of(r.filter, "-A advgrp_2 -d "), 167 + 15);
}

TEST_F(AccessBuild, WanDownRecordsNoJumps) {
  load("access.nvram");
  // Set after load(), so that a value from the fixture cannot replace it.
  nvram_set("wan_proto", "disabled");
  fw_ruleset r = build_ruleset(lab_env());
  EXPECT_EQ(count_of(r.filter, "-A lan2wan"), 0);
  // The flag stays true with the WAN down: the groups were processed, and the all-zero record says
  // that none is on.
  EXPECT_TRUE(r.access_built);
  EXPECT_EQ(r.rule_file, "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  EXPECT_EQ(r.crontab, "");
}

TEST_F(AccessBuild, TelemetryIsOnWhenAnyGroupBlocksIt) {
  load("access.nvram");
  // A later group without telemetry does not turn it off again.
  nvram_set("filter_rule7", "$STAT:2$$");
  nvram_set("filter_port_grp7", "ftp");
  fw_ruleset r = build_ruleset(lab_env());
  EXPECT_EQ(r.settings[1], std::make_pair(std::string("dnsmasq_ms_telemetry"), std::string("1")));
  // With group 2 on plain ftp no group blocks this telemetry any more, so the rebuilt set must
  // turn the flag to 0.
  nvram_set("filter_port_grp2", "ftp");
  r = build_ruleset(lab_env());
  EXPECT_EQ(r.settings[1], std::make_pair(std::string("dnsmasq_ms_telemetry"), std::string("0")));
}

TEST_F(AccessBuild, HostileValuesLeaveOutTheirRuleOnly) {
  struct {
    const char *key, *value, *absent;
  } cases[] = {
      {"filter_mac_grp1", "00:11:22:33:44:55\n-A INPUT -j ACCEPT", "-A INPUT -j ACCEPT"},
      {"filter_ip_grp1", "1.2.3.4;x 50-x 10-20-30 300 192.168.1.256", "1.2.3.4"},
      {"filter_ip_grp1", "50-x 10-20-30 300 192.168.1.256 255", "192.168.1.2"},
      {"filter_dport_grp1", "tcp:80:80\" tcp:1:99999 tcp:-1:5 tcp:0:5", "99999"},
      {"filter_rule1", "$STAT:1$IF:br0 eth0;reboot $$", "reboot"},
      {"filter_rule1", "$STAT:1$IF:-j$$", "-i -j"},
      {"filter_port_grp2", "ftp\"<&nbsp;>$NAME:003:ssh", "--dport 22"},
      {"filter_web_host2", "a\"b<&nbsp;>c\nd<&nbsp;>", "a\"b"},
      {"filter_web_url2", "x\x01y<&nbsp;>", "x\x01"},
      {"filter_tod3", "8:0 17:30 1-5\n* * * * * root /bin/sh", "/bin/sh"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // Each row starts from the fixture again, so exactly one setting differs from it.
    nvram_use_memory();
    load("access.nvram");
    nvram_set(c.key, c.value);
    fw_ruleset r = build_ruleset(lab_env());
    // Both texts are searched, because a schedule such as filter_tod3 ends up in the crontab and
    // not in the filter table.
    EXPECT_EQ(count_of(r.filter + r.crontab, c.absent), 0) << r.filter;
    // No line of the group chains holds a control character or breaks the
    // quotes.
    for (const auto &l : lines_of(r.filter)) {
      EXPECT_EQ(count_of(l, "\"") % 2, 0) << l;
      // The bytes are read as unsigned; as signed char, values from 0x80 up would be negative and
      // fail the comparison.
      for (unsigned char ch : l) EXPECT_GE(ch, 0x20) << l;
    }
    // Group 2 has to keep its jump, even in the rows that damage one of its own settings.
    EXPECT_TRUE(has_line(r.filter, "-A lan2wan -j grp_2"));
  }
}

TEST_F(AccessBuild, WebItemsQuotedOrHexAndNeverTooLong) {
  load("access.nvram");
  // One character more than the 128 that the iptables string match takes.
  std::string longitem(129, 'a');
  nvram_set("filter_web_host2", ("ok.example<&nbsp;>" + longitem + "<&nbsp;>with space.example<&nbsp;>https://x.example/https://y<&nbsp;>").c_str());
  fw_ruleset r = build_ruleset(lab_env());
  EXPECT_TRUE(has_line(r.filter, "-A advgrp_2 -p tcp -m string --string \"ok.example\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset"));
  EXPECT_EQ(count_of(r.filter, longitem), 0);
  // The item holds a blank, so it is written as hex bytes: "with" is 77697468 and the blank is 20.
  EXPECT_TRUE(has_line(r.filter, "-A advgrp_2 -p tcp -m string --hex-string \"|776974682073706163652e6578616d706c65|\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset"));
  // Only a leading scheme is cut.
  EXPECT_TRUE(has_line(r.filter, "-A advgrp_2 -p tcp -m string --string \"x.example/https://y\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset"));
}

TEST_F(AccessBuild, MissingMatchesLeaveOutTheirRules) {
  load("access.nvram");
  fw_env e = lab_env();
  e.have = [](fw_feature) { return false; };
  fw_ruleset r = build_ruleset(e);
  for (const char *m : {"-m webstr", "-m layer7", "-m ipp2p", "-m ndpi"}) EXPECT_EQ(count_of(r.filter, m), 0) << m;
  // String and port rules do not depend on the feature probe, so group 2 still blocks with them.
  EXPECT_GT(count_of(r.filter, "-m string"), 0);
  EXPECT_GT(count_of(r.filter, "-A advgrp_2 -p tcp --dport 20:21"), 0);
}

TEST_F(AccessBuild, Ipv6VariantsMatchGolden) {
  // Each set is laid over basic.nvram with IPv6 on, and the empty first one is the baseline. The
  // results are joined under "### name" headings into one golden file, so renaming or moving a row
  // changes that file.
  struct {
    const char *name;
    std::vector<std::pair<const char *, const char *>> set;
  } cases[] = {
      {"log level 0", {}},
      {"log level 1", {{"log_enable", "1"}, {"log_level", "1"}, {"log_dropped", "1"}, {"log_rejected", "1"}}},
      {"filter off", {{"filter", "off"}}},
      {"wan_proto disabled", {{"wan_proto", "disabled"}}},
      {"remote web ssh telnet",
       {{"remote_management", "1"}, {"remote_mgt_ssh", "1"}, {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},
        {"sshd_port", "2222"}}},
      {"bad sshd_port", {{"remote_mgt_ssh", "1"}, {"sshd_port", "22 -j ACCEPT"}}},
      {"ipv6in4 with endpoint", {{"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "198.51.100.7"}}},
      {"ipv6in4 without endpoint", {{"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "0.0.0.0"}}},
      {"ipv6in4 bad endpoint", {{"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "1.2.3.4 -j ACCEPT"}}},
      {"6rd", {{"ipv6_typ", "ipv6rd"}}},
      {"openvpn udp tun",
       {{"openvpn_enable", "1"}, {"openvpn_v6netmask", "64"}, {"openvpn_proto", "udp6"}, {"openvpn_port", "1194"},
        {"openvpn_tuntap", "tun"}}},
      {"openvpn tcp tap",
       {{"openvpn_enable", "1"}, {"openvpn_v6netmask", "64"}, {"openvpn_proto", "tcp-server"},
        {"openvpn_port", "443"}, {"openvpn_tuntap", "tap"}}},
      {"openvpn bad port",
       {{"openvpn_enable", "1"}, {"openvpn_v6netmask", "64"}, {"openvpn_proto", "udp"}, {"openvpn_port", "0"}}},
  };
  std::string all;
  for (const auto &c : cases) {
    nvram_use_memory();
    load("basic.nvram");
    nvram_set("ipv6_enable", "1");
    for (const auto &kv : c.set) nvram_set(kv.first, kv.second);
    fw_ruleset r = build_ruleset(lab_env());
    all += std::string("### ") + c.name + "\n" + r.filter6;
    // Of the IPv4 table only the inserted INPUT rules with a protocol are recorded, and the
    // heading appears only when there are some.
    std::string v4;
    for (const auto &l : lines_of(r.filter))
      if (l.rfind("-I INPUT -p", 0) == 0) v4 += l + "\n";
    all += v4.empty() ? "" : "## IPv4\n" + v4;
    // mangle6 is not part of the golden text, so the MSS clamp is checked here for each variant.
    EXPECT_TRUE(r.mangle6.find("-A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu\n") !=
                std::string::npos);
  }
  expect_golden_file(golden_dir + "ipv6_variants.ipt6", all);
  nvram_use_memory();
  load("basic.nvram");
  fw_ruleset r = build_ruleset(lab_env());
  EXPECT_EQ(r.filter6, "");  // "ipv6_enable" 0: no IPv6 table at all
}

TEST(AccessMarkers, FindMatchPattern) {
  // Room for 14 characters and the terminator. A value runs to the next '$' or to the end of the
  // text; the 16 characters in the last case do not fit, so the call fails and gives the default.
  char out[15];
  EXPECT_TRUE(find_match_pattern(out, sizeof(out), "$STAT:1$NAME:x$$", "$STAT:", ""));
  EXPECT_STREQ(out, "1");
  EXPECT_TRUE(find_match_pattern(out, sizeof(out), "$NAME:x$IF:br0 wl0", "$IF:", ""));
  EXPECT_STREQ(out, "br0 wl0");
  EXPECT_FALSE(find_match_pattern(out, sizeof(out), "$NAME:x", "$STAT:", "d"));
  EXPECT_STREQ(out, "d");
  EXPECT_FALSE(find_match_pattern(out, sizeof(out), "$STAT:0123456789abcdef", "$STAT:", ""));
  EXPECT_STREQ(out, "");  // never cut
}

TEST(AccessCatalogue, DefinitionsReadBack) {
  std::string cat = get_filter_services();
  // Each value follows its length in three digits: "20:21" is 005. The length is what lets a value
  // contain a colon.
  EXPECT_NE(cat.find("$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>"), std::string::npos);
  EXPECT_NE(cat.find("$NAME:017:windows-telemetry$"), std::string::npos);
}
}  // namespace
