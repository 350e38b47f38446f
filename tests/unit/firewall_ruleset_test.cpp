// The firewall ruleset builder called directly: whole rulesets of the usual
// set-ups against golden files, the order rules of the INPUT and FORWARD
// chains, the log levels, the WAN-down and firewall-off variants, values
// that must not reach a rule, missing kernel features, the address-range
// encoder and the load error parser.
#include <gtest/gtest.h>

#include "text_util.h"

#include "golden.h"
#include "settings_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "firewall/ruleset.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
// Both paths end in a slash because the helpers below append a bare file name. TEST_DATA_DIR has
// to be a string literal, since it is joined to the rest by literal concatenation.
const std::string data_dir = TEST_DATA_DIR "/firewall/";
const std::string golden_dir = TEST_DATA_DIR "/golden/firewall/";

// An empty string from the loader means success; other text is shown as the failure. ASSERT_EQ
// leaves only this helper, so the calling test goes on after a failed load.
void load_settings(const std::string &file) { ASSERT_EQ(load_settings_file(data_dir + file), ""); }

// Takes the generated text first and the file name second, the reverse of expect_golden_file, so
// calls to the two cannot be swapped as they stand.
void expect_golden(const std::string &text, const std::string &file) {
  expect_golden_file(golden_dir + file, text);
}

// The lab's interfaces: the WAN eth0, the LAN bridge br0 with its port eth1.
fw_env lab_env() {
  fw_env e;
  e.wan = "eth0";
  e.wan_addr = "10.99.0.1";
  e.ifaces = {"br0", "eth0", "eth1"};
  e.bridges = {"br0"};
  // Claims every kernel feature, so that no rule is left out on that ground.
  // MissingKernelFeaturesDropOnlyTheirRules replaces this callback to see the opposite.
  e.have = [](fw_feature) { return true; };
  return e;
}

// The lab set-up with the further bridges, VLANs, guest and tap interfaces that rules from
// rich.nvram name. WAN name, WAN address and features stay those of lab_env(). There is no br3 on
// purpose of use: ActionsBeforeTheLoad names it in a setting and expects no action for it.
fw_env rich_env() {
  fw_env e = lab_env();
  e.ifaces = {"br0", "br1", "br2", "eth0", "eth1", "guest0", "tap0", "vlan5", "vlan7"};
  e.bridges = {"br0", "br1", "br2"};
  return e;
}

// Puts the settings store in memory before each test. SetUp runs once per test and not once per
// table row, so tests that loop over cases call nvram_use_memory() again themselves before they
// load a file.
class FirewallBuild : public ::testing::Test {
 protected:
  void SetUp() override { nvram_use_memory(); }
};

// Compares complete rulesets, so an added, lost or reordered line fails here even when no other
// test names it. The IPv6 mangle table is a separate field and is compared with a file of its own,
// for the rich settings only.
TEST_F(FirewallBuild, GoldenRulesets) {
  struct {
    const char *settings, *golden;
    bool rich;
  } cases[] = {
      {"basic.nvram", "basic.ipt", false},
      {"rich.nvram", "rich.ipt", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    // Starts each row from a new store, so that settings of the row before cannot leak into this
    // one.
    nvram_use_memory();
    load_settings(c.settings);
    fw_ruleset r = build_ruleset(c.rich ? rich_env() : lab_env());
    expect_golden(r.text(), c.golden);
    if (c.rich) expect_golden(r.mangle6, "rich.ipt6");
  }
}

TEST_F(FirewallBuild, SectionsInOrderEachCommitted) {
  load_settings("basic.nvram");
  fw_ruleset r = build_ruleset(lab_env());
  std::string t = r.text();
  size_t m = t.find("*mangle\n"), n = t.find("*nat\n"), f = t.find("*filter\n");
  ASSERT_NE(m, std::string::npos);
  ASSERT_NE(n, std::string::npos);
  ASSERT_NE(f, std::string::npos);
  EXPECT_LT(m, n);
  EXPECT_LT(n, f);
  // "COMMIT" and its newline are seven characters, so the last seven of each section must be
  // exactly that. iptables-restore puts a table into effect at its COMMIT, which is why each of
  // the three needs its own.
  for (const std::string *s : {&r.mangle, &r.nat, &r.filter}) EXPECT_EQ(s->substr(s->size() - 7), "COMMIT\n");
  // Every built-in chain starts open; the catch-all drops close INPUT and
  // FORWARD instead.
  EXPECT_TRUE(has_line(r.filter, ":INPUT ACCEPT [0:0]"));
  // The last line is COMMIT, so the one before it, rbegin()[1], is the last rule. The catch-all
  // has to stand there: a rule after an unconditional DROP in the same chain would never be
  // reached.
  EXPECT_EQ(lines_of(r.filter).rbegin()[1], "-A FORWARD -j DROP");
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -j DROP"));
  // Declares are checked for groups 1 to 20, each as a pair: the advgrp chain must come on the
  // line right after the grp chain of the same number.
  for (int g = 1; g <= 20; ++g) {
    int grp = index_of(r.filter, ":grp_" + std::to_string(g) + " - [0:0]");
    EXPECT_GE(grp, 0);
    EXPECT_EQ(index_of(r.filter, ":advgrp_" + std::to_string(g) + " - [0:0]"), grp + 1);
  }
  EXPECT_TRUE(r.mangle6.empty());  // IPv6 off
}

// The rows show that log_enable 0 wins over a level of 2, that level 1 logs drops only, and that
// level 2 logs accepts as well. The chains column is about declaration and not use: at level 1
// logaccept exists although accepts still go straight to ACCEPT.
TEST_F(FirewallBuild, LogLevelsChooseTargetsAndLogChains) {
  struct {
    const char *enable, *level;
    const char *drop, *accept;
    bool chains;
  } cases[] = {
      {"0", "2", "DROP", "ACCEPT", false},
      {"1", "0", "DROP", "ACCEPT", false},
      {"1", "1", "logdrop", "ACCEPT", true},
      {"1", "2", "logdrop", "logaccept", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.enable) + "/" + c.level);
    nvram_use_memory();
    load_settings("basic.nvram");
    nvram_set("log_enable", c.enable);
    nvram_set("log_level", c.level);
    fw_ruleset r = build_ruleset(lab_env());
    EXPECT_TRUE(has_line(r.filter, std::string("-A INPUT -j ") + c.drop));
    EXPECT_TRUE(has_line(r.filter, std::string("-A INPUT -i br0 -m state --state NEW -j ") + c.accept));
    EXPECT_EQ(has_line(r.filter, ":logaccept - [0:0]"), c.chains);
    EXPECT_EQ(has_line(r.filter, "-A logaccept -j ACCEPT"), c.chains);
    EXPECT_EQ(has_line(r.filter, "-A logreject -p tcp -j REJECT --reject-with tcp-reset"), c.chains);
  }
}

// The settings build up through the test: first no limit, then an FTP limit, then logging on top.
// The chain appears with the limit and drops in both cases; its LOG rule is expected only after
// log_enable and log_dropped are set.
TEST_F(FirewallBuild, BruteForceChainOnlyWithALimit) {
  load_settings("basic.nvram");
  EXPECT_FALSE(has_line(build_ruleset(lab_env()).filter, ":logbrute - [0:0]"));
  nvram_set("limit_ftp", "1");
  std::string f = build_ruleset(lab_env()).filter;
  EXPECT_TRUE(has_line(f, ":logbrute - [0:0]"));
  EXPECT_TRUE(has_line(f, "-A logbrute -j DROP"));
  EXPECT_EQ(f.find("BRUTEFORCE] : "), std::string::npos);
  nvram_set("log_enable", "1");
  nvram_set("log_dropped", "1");
  f = build_ruleset(lab_env()).filter;
  EXPECT_TRUE(has_line(f,
                       "-A logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options"));
}

TEST_F(FirewallBuild, WanDownBuildsOnlyInterfaceRules) {
  load_settings("rich.nvram");
  fw_env e = rich_env();
  e.wan_addr = "0.0.0.0";
  fw_ruleset r = build_ruleset(e);
  EXPECT_FALSE(r.wan_active);
  // No FORWARD rules and no gateway INPUT chain, no source NAT.
  EXPECT_EQ(r.filter.find("-A FORWARD"), std::string::npos);
  EXPECT_FALSE(has_line(r.filter, "-A INPUT -j logdrop"));
  EXPECT_EQ(r.nat.find("SNAT"), std::string::npos);
  // The isolated interface keeps DHCP and DNS, before its routed accept.
  int dhcp = index_of(r.filter, "-A INPUT -i guest0 -p udp --dport 67 -j logaccept");
  // A DHCP request is itself a NEW packet, and the first matching rule decides. With this drop
  // ahead of the port 67 accept, guests would get no address, hence the check that iso comes after
  // dhcp.
  int iso = index_of(r.filter, "-A INPUT -i guest0 -m state --state NEW -j logdrop");
  EXPECT_GE(dhcp, 0);
  EXPECT_GT(iso, dhcp);
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -i vlan5 -j logaccept"));
  // The space after the name makes the search match the whole interface name, not a longer one
  // that begins with it.
  EXPECT_EQ(r.filter.find("-i eth0 "), std::string::npos);
  EXPECT_EQ(r.filter.find("-i br0 "), std::string::npos);
}

// With the filter off the two catch-all drops are gone, so the router's own services need a drop
// each on the WAN side. Traffic from the LAN is still accepted and still passes through lan2wan.
TEST_F(FirewallBuild, FilterOffClosesOnlyTheRoutersWanPorts) {
  load_settings("basic.nvram");
  nvram_set("filter", "off");
  fw_ruleset r = build_ruleset(lab_env());
  // The order of the options is part of the expected text: the port 22 rule names the interface
  // before the protocol, the others the protocol first.
  const char *want[] = {
      "-A INPUT -p tcp -i eth0 --dport 8080 -j DROP", "-A INPUT -p tcp -i eth0 --dport 80 -j DROP",
      "-A INPUT -p tcp -i eth0 --dport 443 -j DROP",  "-A INPUT -p tcp -i eth0 --dport 69 -j DROP",
      "-A INPUT -i eth0 -p tcp --dport 22 -j DROP",   "-A INPUT -p tcp -i eth0 --dport 23 -j DROP",
  };
  for (const char *w : want) EXPECT_TRUE(has_line(r.filter, w)) << w;
  EXPECT_FALSE(has_line(r.filter, "-A INPUT -j DROP"));
  EXPECT_FALSE(has_line(r.filter, "-A FORWARD -j DROP"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -j lan2wan"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i br0 -m state --state NEW -j ACCEPT"));
  // Remote web access on: its ports stay open.
  nvram_set("remote_management", "1");
  r = build_ruleset(lab_env());
  EXPECT_FALSE(has_line(r.filter, "-A INPUT -p tcp -i eth0 --dport 80 -j DROP"));
  // Remote web access opens the web port only; SSH keeps its own drop.
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -i eth0 -p tcp --dport 22 -j DROP"));
}

// An accept for established connections placed before the lan2wan jump lets their packets skip the
// restrictions in that chain. Once a restriction is active the accept must follow the jump, so
// that connections already open are checked too. An empty rule or one with STAT 0 does not count
// as active; STAT 1, STAT 2 or a web host alone does.
TEST_F(FirewallBuild, EstablishedAcceptMovesBehindActiveRestrictions) {
  struct {
    const char *key, *value;
    bool moved;
  } cases[] = {
      {"filter_rule3", "", false},
      {"filter_rule3", "$STAT:0$NAME:x", false},
      {"filter_rule3", "$STAT:1$NAME:x", true},
      {"filter_rule20", "$STAT:2$NAME:x", true},
      {"filter_web_host7", "example.com", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    nvram_use_memory();
    load_settings("basic.nvram");
    nvram_set(c.key, c.value);
    std::string f = build_ruleset(lab_env()).filter;
    int est = index_of(f, "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT");
    int jump = index_of(f, "-A FORWARD -j lan2wan");
    // Both lines must exist before their order means anything. A missing accept gives a negative
    // index, which would pass as "not moved" in the comparison below.
    ASSERT_GE(est, 0);
    ASSERT_GE(jump, 0);
    EXPECT_EQ(est > jump, c.moved);
  }
}

// A settings value that is not of its type drops the rule it would reach,
// and nothing else; no part of it appears in the ruleset.
TEST_F(FirewallBuild, BadValuesDropTheirRuleOnly) {
  // The bad values fall into kinds: extra options after a good value, a line break that would
  // begin a rule of its own, a number just outside its range (port 0 or 65536, host 300), a
  // reversed port range (6010:6000), a port list where one port is due, and an interface name that
  // reads as an option (-j).
  struct {
    const char *key, *value;
    const char *gone;  // a line that the good value gives
  } cases[] = {
      {"sshd_port", "2222 -j ACCEPT", "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 2222 -m conntrack --ctstate DNAT --ctorigdst 10.99.0.1 "
                                  "--ctorigdstport 2022 -j logaccept"},
      {"sshd_port", "0", "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 2222 -m conntrack --ctstate DNAT --ctorigdst 10.99.0.1 "
                                  "--ctorigdstport 2022 -j logaccept"},
      {"sshd_port", "65536", "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 2222 -m conntrack --ctstate DNAT --ctorigdst 10.99.0.1 "
                                  "--ctorigdstport 2022 -j logaccept"},
      {"proftpd_port", "21\n-A INPUT -j ACCEPT", "-A INPUT -i eth0 -p tcp --dport 21 -j logaccept"},
      {"openvpn_port", "1194,80", "-A INPUT -i eth0 -p udp --dport 1194 -j logaccept"},
      {"lan_ipaddr", "192.168.1.1 -j ACCEPT", "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 443 -m conntrack --ctstate DNAT "
                                                 "--ctorigdst 10.99.0.1 --ctorigdstport 8443 -j logaccept"},
      {"no_route_if", "vlan7;x", "-A INPUT -p udp -i vlan7 --dport 520 -j logdrop"},
      {"no_firewall_if", "-j", "-A INPUT -i tap0 -m state --state NEW -j logaccept"},
      {"filter_port", "tcp:6010:6000", "-A FORWARD -i br0 -p tcp --dport 6000:6010 -j logdrop"},
      {"filter_port", "tcp:6000:x", "-A FORWARD -i br0 -p tcp --dport 6000:6010 -j logdrop"},
      {"dmz_ipaddr", "50 -j ACCEPT", "-A FORWARD -o br0 -d 192.168.1.50 -j logaccept"},
      {"dmz_ipaddr", "300", "-A FORWARD -o br0 -d 192.168.1.50 -j logaccept"},
      {"wan_ipaddr", "10.99.0.1!", "-A FORWARD ! -s 10.99.0.1 -o eth0 -p tcp -m state --state INVALID -j logdrop"},
      {"tvnicfrom", "eth0 -j ACCEPT", "-A INPUT -i vlan8 -j logaccept"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    nvram_use_memory();
    load_settings("rich.nvram");
    // These three settings go on top of the file for the tvnicfrom row, whose expected line names
    // vlan8. They are set for all rows alike, so good and bad rulesets differ by one setting only.
    nvram_set("dtag_vlan8", "1");
    nvram_set("wan_vdsl", "1");
    nvram_set("tvnicfrom", "vlan8");
    std::string good = build_ruleset(rich_env()).text();
    // Guards the check after it: a line misspelt in the table would be missing from the bad
    // ruleset as well and the row would pass without testing anything.
    ASSERT_TRUE(has_line(good, c.gone)) << "the good settings give the line";
    nvram_set(c.key, c.value);
    std::string bad = build_ruleset(rich_env()).text();
    EXPECT_FALSE(has_line(bad, c.gone));
    // Only lines of the good ruleset remain (apart from those naming the
    // changed value itself, such as the LAN address of other rules).
    auto good_lines = lines_of(good);
    for (const auto &l : lines_of(bad)) {
      bool known = false;
      for (const auto &g : good_lines) known = known || g == l;
      EXPECT_TRUE(known) << "new line: " << l;
    }
    // The loop above accepts repeats of a good line, so the count is checked too: a rule that was
    // replaced by a copy of another one would leave the number of lines unchanged.
    EXPECT_LT(lines_of(bad).size(), good_lines.size());
  }
}

// A refused LAN netmask (not a netmask, or wider than /8) is the factory
// default /24 in every rule that names the LAN's network: leaving those
// rules out would drop the guest isolation's DROP and open the LAN to the
// guests. No rule names a "/0" network.
TEST_F(FirewallBuild, RefusedLanNetmaskIsTheDefaultInEveryRule) {
  load_settings("rich.nvram");
  nvram_set("pptp_pass", "1");
  std::string good = build_ruleset(rich_env()).text();
  ASSERT_TRUE(has_line(good, "-A FORWARD -i guest0 -d 192.168.1.1/255.255.255.0 -m state --state NEW -j logdrop"));
  ASSERT_TRUE(has_line(good, "-A POSTROUTING -s 192.168.1.1/24 -o eth0 -j SNAT --to-source 10.99.0.1"));
  for (const char *mask : {"255.0.255.0", "0.0.0.0", "128.0.0.0", "254.0.0.0", "255.255.255.0 -j ACCEPT"}) {
    SCOPED_TRACE(mask);
    nvram_set("lan_netmask", mask);
    std::string bad = build_ruleset(rich_env()).text();
    EXPECT_EQ(bad, good);
  }
  nvram_set("lan_netmask", "255.0.0.0");
  std::string wide = build_ruleset(rich_env()).text();
  EXPECT_TRUE(has_line(wide, "-A POSTROUTING -s 192.168.1.1/8 -o eth0 -j SNAT --to-source 10.99.0.1"));
}

TEST_F(FirewallBuild, BadLanInterfaceKeepsTheRest) {
  load_settings("basic.nvram");
  nvram_set("lan_ifname", "br0 -j ACCEPT");
  fw_ruleset r = build_ruleset(lab_env());
  // A plain "-j ACCEPT" is a normal target in this ruleset and proves nothing. The searches look
  // for options after it, which would show the bad name pasted into the middle of a rule.
  EXPECT_EQ(r.text().find("-j ACCEPT -"), std::string::npos);
  EXPECT_EQ(r.filter.find("-j ACCEPT -m state"), std::string::npos);
  EXPECT_EQ(r.filter.find("-o br0 -j ACCEPT -o"), std::string::npos);
  // Rules that do not name the LAN interface must survive, above all the two catch-all drops:
  // without them the chains, whose policy is ACCEPT, would be open.
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -j DROP"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -j DROP"));
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -i eth0 -p icmp -j DROP"));
}

TEST_F(FirewallBuild, MissingKernelFeaturesDropOnlyTheirRules) {
  load_settings("rich.nvram");
  fw_env e = rich_env();
  // One counter per feature, indexed by the fw_feature value. The callback below holds a reference
  // to it, so it has to outlive the build.
  std::vector<int> asked(FW_FEATURE_COUNT, 0);
  e.have = [&asked](fw_feature f) {
    ++asked[f];
    return false;
  };
  fw_ruleset r = build_ruleset(e);
  // The IPv6 mangle text is added so that the searches cover its rules too.
  std::string t = r.text() + r.mangle6;
  EXPECT_EQ(t.find("TRIGGER"), std::string::npos);
  EXPECT_EQ(t.find("IMQ"), std::string::npos);
  EXPECT_EQ(t.find("webstr"), std::string::npos);
  // The module list has to follow the rules: a module whose rules were left out is not asked for
  // either.
  EXPECT_EQ(r.modules.find("ipt_webstr"), std::string::npos);
  // Asked once per build, however many rules need it.
  EXPECT_EQ(asked[FW_TRIGGER], 1);
  EXPECT_EQ(asked[FW_IMQ], 1);
  EXPECT_EQ(asked[FW_WEBSTR], 1);
  // The rules around them stay.
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i br0 -j trigger_out"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -j logdrop"));
}

TEST_F(FirewallBuild, PptpLockdownAndTunnelRules) {
  load_settings("basic.nvram");
  nvram_set("pptpd_enable", "1");
  nvram_set("pptpd_lockdown", "1");
  nvram_set("openvpn_enable", "1");
  nvram_set("openvpn_tuntap", "tap");
  std::string f = build_ruleset(lab_env()).filter;
  int dhcp = index_of(f, "-A INPUT -i br0 -p udp --sport 67 --dport 68 -j ACCEPT");
  int drop = index_of(f, "-A INPUT -i br0 -j DROP");
  EXPECT_GE(dhcp, 0);
  // The drop stands directly after the DHCP accept, so no further LAN accept can slip in between
  // the two.
  EXPECT_EQ(drop, dhcp + 1);
  EXPECT_TRUE(has_line(f, "-A FORWARD -i br0 -j DROP"));
  // With a tap tunnel no rule may name tun2; the switch to tun below brings its INPUT and FORWARD
  // accepts.
  EXPECT_EQ(f.find("tun2"), std::string::npos);
  nvram_set("openvpn_tuntap", "tun");
  f = build_ruleset(lab_env()).filter;
  EXPECT_TRUE(has_line(f, "-A INPUT -i tun2 -j ACCEPT"));
  EXPECT_TRUE(has_line(f, "-A FORWARD -i tun2 -j ACCEPT"));
}

TEST_F(FirewallBuild, RemoteManagementRedirectsOnePerSourceBlock) {
  load_settings("basic.nvram");
  nvram_set("remote_management", "1");
  fw_ruleset r = build_ruleset(lab_env());
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp -d 10.99.0.1 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"));
  EXPECT_TRUE(has_line(r.filter, "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 80 -m conntrack --ctstate DNAT "
                                 "--ctorigdst 10.99.0.1 --ctorigdstport 8080 -j ACCEPT"));
  nvram_set("remote_ip_any", "0");
  nvram_set("remote_ip", "192.168.5.3 10");
  r = build_ruleset(lab_env());
  for (const char *b : {"192.168.5.3/32", "192.168.5.4/30", "192.168.5.8/31", "192.168.5.10/32"})
    EXPECT_TRUE(has_line(r.nat, std::string("-A PREROUTING -p tcp -s ") + b +
                                    " -d 10.99.0.1 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"))
        << b;
  // An end that is no number must give no redirection at all, neither for the start address alone
  // nor for any source.
  nvram_set("remote_ip", "192.168.5.3 x");
  r = build_ruleset(lab_env());
  EXPECT_EQ(r.nat.find("--dport 8080"), std::string::npos);
}

// The sources of remote management by "remote_ip_any" and "remote_ip": any
// source only for remote_ip_any 1 or the exact any-form "0.0.0.0 0" (an
// unset or empty remote_ip_any is no 1); a range gives one redirection per block; any
// other value leaves every remote-management rule out (the INPUT accepts
// too) with a line that names the key. The INPUT accept takes only
// connections the redirection made, whatever the sources.
TEST_F(FirewallBuild, RemoteManagementSourcesFailClosed) {
  // Serves as a marker by its address: the check below compares pointers, so rows for any source
  // must use this variable and not a literal of the same text.
  const char *any = "any";
  struct {
    const char *any_key, *ip;  // null: unset
    const char *blocks;        // "any", the blocks' -s values, or "" for none
  } cases[] = {
      {"1", "192.168.5.3 10", any},
      {nullptr, "192.168.5.3 10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32"},
      {"", "192.168.5.3 10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32"},
      {"", "", ""},
      {nullptr, nullptr, ""},
      {nullptr, "0.0.0.0 0", any},
      {"0", "0.0.0.0 0", any},
      {"yes", "0.0.0.0 0", any},
      {"0", "192.168.5.3 10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32"},
      {"yes", "192.168.5.3 10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32"},
      {"0", "  192.168.5.8   192.168.5.11 ", "192.168.5.8/30"},
      {"0", "10.0.0.0 10.255.255.255", "10.0.0.0/8"},
      {"0", "10.0.0.7 7", "10.0.0.7/32"},
      {"0", "", ""},
      {"0", nullptr, ""},
      {"0", " ", ""},
      {"0", "0.0.0.0", ""},
      {"0", "0.0.0.0 0.0.0.0", ""},
      {"0", "0.0.0.0  0", ""},
      {"0", "0.0.0.0 255", ""},
      {"0", "0.0.0.0 255.255.255.255", ""},
      {"0", "0.0.0.0/0", ""},
      {"0", "0.0.0.0 0 1", ""},
      {"0", "192.168.5.3", ""},
      {"0", "192.168.5.3 2", ""},
      {"0", "192.168.5.3 192.168.4.255", ""},
      {"0", "192.168.5.3 256", ""},
      {"0", "192.168.5.3 +10", ""},
      {"0", "192.168.5.3 010", ""},
      {"0", "192.168.5.3 10 12", ""},
      {"0", "192.168.5.3 10\n-A INPUT -j ACCEPT", ""},
      {"0", "192.168.5.3/24 192.168.5.10", ""},
  };
  const std::string accept =
      "-A INPUT -i eth0 -p tcp -d 192.168.1.1 --dport 80 -m conntrack --ctstate DNAT --ctorigdst 10.99.0.1 "
      "--ctorigdstport 8080 -j ACCEPT";
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.any_key ? c.any_key : "(unset)") + " / " + (c.ip ? c.ip : "(unset)"));
    nvram_use_memory();
    load_settings("basic.nvram");
    nvram_set("remote_management", "1");
    if (c.any_key)
      nvram_set("remote_ip_any", c.any_key);
    else
      nvram_unset("remote_ip_any");
    if (c.ip)
      nvram_set("remote_ip", c.ip);
    else
      nvram_unset("remote_ip");
    std::vector<std::string> log;
    ov_log_record(&log);
    fw_ruleset r = build_ruleset(lab_env());
    // Ends the recording before the vector, which is local to this pass of the loop, goes out of
    // scope.
    ov_log_record(nullptr);
    std::string sources;
    int any_lines = 0;
    // Rebuilds the source list from the nat table: a redirection without "-s" counts as open to
    // any source, the others add their block. The result is joined by single spaces, in rule
    // order, to compare with the table's text.
    for (const auto &l : lines_of(r.nat)) {
      if (l.find("--dport 8080 ") == std::string::npos) continue;
      size_t s = l.find(" -s ");
      if (s == std::string::npos) {
        ++any_lines;
      } else {
        size_t e = l.find(' ', s + 4);
        sources += (sources.empty() ? "" : " ") + l.substr(s + 4, e - s - 4);
      }
    }
    // Non-empty covers the any marker as well as a list of blocks.
    bool open = c.blocks[0] != '\0';
    if (c.blocks == any) {
      EXPECT_EQ(any_lines, 1);
      EXPECT_EQ(sources, "");
    } else {
      EXPECT_EQ(any_lines, 0);
      EXPECT_EQ(sources, c.blocks);
    }
    EXPECT_EQ(has_line(r.filter, accept), open);
    // A "-j" right after the port would be an accept without the conntrack condition, open to
    // connections that did not come through the redirection.
    EXPECT_EQ(r.filter.find("-d 192.168.1.1 --dport 80 -j"), std::string::npos);
    bool logged = false;
    for (const auto &l : log) {
      logged = logged || l.find("remote_ip: ") != std::string::npos;
      // One row carries a line break and a whole INPUT rule in remote_ip. The log may name the key
      // but must not repeat that value.
      EXPECT_EQ(l.find("INPUT"), std::string::npos) << l;
    }
    // The line about remote_ip appears exactly when remote management was left closed, so a valid
    // setting logs no complaint and a refused one is not silent.
    EXPECT_EQ(logged, !open);
  }
}

// What the build asks the apply step to do before the load.
TEST_F(FirewallBuild, ActionsBeforeTheLoad) {
  load_settings("rich.nvram");
  nvram_set("bridges", "br2>1>0 br3>1>0 bad;name>1 br1>1");
  fw_ruleset r = build_ruleset(rich_env());
  // Existing extra bridges are brought up once, with their address when
  // both settings are there; the walk passes over a bad name.
  ASSERT_EQ(r.ifups.size(), 2u);
  // The entries follow the order of the bridges setting, br2 before br1, and not the order in the
  // environment. br3 is skipped because rich_env() has no such bridge.
  EXPECT_EQ(r.ifups[0].name, "br2");
  EXPECT_EQ(r.ifups[0].addr, "192.168.20.1");
  EXPECT_EQ(r.ifups[0].mask, "255.255.255.0");
  EXPECT_EQ(r.ifups[1].name, "br1");
  EXPECT_EQ(r.ifups[1].addr, "");
  // Nothing to run yet, as the environment lists no VLAN interfaces; the vconfig commands come
  // further down, once eth0 is among them.
  EXPECT_TRUE(r.commands.empty());
  EXPECT_NE(r.modules.find("xt_DSCP"), std::string::npos);
  EXPECT_NE(r.modules.find("ipt_webstr"), std::string::npos);
  // WAN priority on a VLAN WAN: the egress map and the IPv6 twins.
  nvram_set("wan_priority", "1");
  fw_env e = rich_env();
  e.vlans = {"eth0"};
  r = build_ruleset(e);
  std::vector<std::vector<std::string>> want = {{"vconfig", "set_egress_map", "eth0", "0", "6"},
                                                {"vconfig", "set_egress_map", "eth0", "1", "0"}};
  // Each command is a list of separate arguments, compared with its order and number.
  EXPECT_EQ(r.commands, want);
  EXPECT_TRUE(has_line(r.mangle, "-A POSTROUTING -o eth0 -p udp --dport 67 -j CLASSIFY --set-class 0:0"));
  EXPECT_TRUE(has_line(r.mangle6, "-A POSTROUTING -o eth0 -p udp --dport 547 -j CLASSIFY --set-class 0:0"));
  // The two MARK lines are written once, not again for the TOS rule.
  int marks = 0;
  // The comparison counts as 1 or 0, so marks ends as the number of lines equal to this rule.
  for (const auto &l : lines_of(r.mangle)) marks += l == "-A PREROUTING -i eth0 -j MARK --set-mark 0x100000";
  EXPECT_EQ(marks, 1);
}

TEST(FirewallRange, CidrBlocks) {
  struct {
    const char *first, *last, *want;
  } cases[] = {
      {"192.168.5.3", "192.168.5.10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32 "},
      {"10.0.0.7", "10.0.0.7", "10.0.0.7/32 "},
      {"10.0.0.0", "10.0.0.255", "10.0.0.0/24 "},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
      {"255.255.255.254", "255.255.255.255", "255.255.255.254/31 "},
      {"10.0.0.9", "10.0.0.8", ""},
      {"10.0.0", "10.0.0.8", ""},
  };
  for (const auto &c : cases) {
    std::string out;
    range_to_cidrs(c.first, c.last, out);
    EXPECT_EQ(out, c.want) << c.first << " " << c.last;
  }
}

TEST(FirewallValues, PortsAndInterfaceNames) {
  for (const char *p : {"1", "80", "65535"}) EXPECT_TRUE(parse_port(p, nullptr)) << p;
  // Only the plain decimal form is a port: no sign, no leading zero, no space or letter after it,
  // and 65535 is the last one accepted.
  for (const char *p : {"", "0", "080", "65536", "-1", "+1", "80 ", "8a", "999999"}) EXPECT_FALSE(parse_port(p, nullptr)) << p;
  for (const char *i : {"eth0", "br0.5", "wlan0-1"}) EXPECT_TRUE(fw_ifname_ok(i)) << i;
  // "eth+" is refused because iptables reads a final plus as a wildcard for all names that begin
  // so, and a leading "!" could read as a negation. The last name has 16 characters, one more than
  // Linux allows.
  for (const char *i : {"", "-j", "!eth1", "eth0 -j", "eth+", "a23456789012345x"}) EXPECT_FALSE(fw_ifname_ok(i)) << i;
}

TEST(FirewallLoad, FailedLineFromTheMessage) {
  struct {
    const char *msg;
    int line;
  } cases[] = {
      {"iptables-restore v1.8.9 (nf_tables): Couldn't load target `TRIGGER':No such file or directory\n\n"
       "Error occurred at line: 57\nTry `iptables-restore -h' or 'iptables-restore --help' for more information.\n",
       57},
      {"iptables-restore: line 12 failed\n", 12},
      {"iptables-restore: unable to initialize table 'filter'\n", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(fw_failed_line(c.msg), c.line) << c.msg;
}

TEST(FirewallLoad, SafeRulesetClosesAllButLanAndLoopback) {
  std::string t = fw_safe_ruleset("br0");
  EXPECT_TRUE(has_line(t, "-A INPUT -i br0 -j ACCEPT"));
  EXPECT_TRUE(has_line(t, "-A INPUT -i lo -j ACCEPT"));
  EXPECT_TRUE(has_line(t, "-A INPUT -j DROP"));
  EXPECT_TRUE(has_line(t, "-A FORWARD -j DROP"));
  // A LAN name that is not valid costs only the LAN accept: the name appears nowhere and the drops
  // stay, so the ruleset ends up more closed, not less.
  std::string bad = fw_safe_ruleset("br0 -j ACCEPT\n-A INPUT");
  EXPECT_EQ(bad.find("br0"), std::string::npos);
  EXPECT_TRUE(has_line(bad, "-A INPUT -j DROP"));
  // Closed by the policies too: a later flush of the rules leaves it closed.
  for (const std::string &r : {t, bad}) {
    EXPECT_TRUE(has_line(r, ":INPUT DROP [0:0]")) << r;
    EXPECT_TRUE(has_line(r, ":FORWARD DROP [0:0]")) << r;
  }
}

// With pptp the choice depends on pptp_get_ip: empty gives the WAN interface from the settings, an
// address gives ppp0. A WAN name that is not valid gives an empty string and is not passed on.
TEST(FirewallWan, PptpWithoutServerAddressUsesTheWanInterface) {
  nvram_use_memory();
  nvram_set("wan_proto", "pptp");
  nvram_set("wan_ifname", "eth0");
  nvram_set("pptp_get_ip", "");
  EXPECT_EQ(fw_wan_face(), "eth0");
  nvram_set("wan_ifname", "eth0;x");
  EXPECT_EQ(fw_wan_face(), "");
  nvram_set("wan_ifname", "eth0");
  nvram_set("pptp_get_ip", "10.0.0.2");
  EXPECT_EQ(fw_wan_face(), "ppp0");
}
}  // namespace
