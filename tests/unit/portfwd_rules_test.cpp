// Port forwarding and NAT rule groups of the firewall build, called through
// the builder: a whole ruleset with forwards, ranges, UPnP, one-to-one NAT,
// triggers, the DMZ host and loopback against a golden file; malformed
// entries skipped one by one; the cases users meet (translation, forwards to
// the router itself, LAN host numbers, disabled ranges, the DMZ, clearing
// UPnP, non-gateway routers, loopback switches, a kernel without TRIGGER);
// and the address-range encoder, exact for every range.
#include <gtest/gtest.h>

#include "text_util.h"

#include "golden.h"
#include "hostile_values.h"
#include "settings_fixture.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "firewall/portfwd.h"
#include "firewall/ruleset.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
const std::string fw_data = TEST_DATA_DIR "/firewall/";
const std::string pf_data = TEST_DATA_DIR "/portfwd/";
const std::string golden_dir = TEST_DATA_DIR "/golden/portfwd/";

void load_settings(const std::string &path) { ASSERT_EQ(load_settings_file(path), ""); }

void expect_golden(const std::string &text, const std::string &file) {
  expect_golden_file(golden_dir + file, text);
}

// The firewall lab: WAN eth0 10.99.0.1, LAN bridge br0 192.168.1.1/24.
fw_env lab_env(bool trigger = true) {
  fw_env e;
  e.wan = "eth0";
  e.wan_addr = "10.99.0.1";
  e.ifaces = {"br0", "eth0", "eth1"};
  e.bridges = {"br0"};
  e.have = [trigger](fw_feature f) { return f != FW_TRIGGER || trigger; };
  return e;
}

class PortForwards : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    load_settings(fw_data + "basic.nvram");
  }
  fw_ruleset build(bool trigger = true) { return build_ruleset(lab_env(trigger)); }
};

TEST_F(PortForwards, GoldenRuleset) {
  load_settings(pf_data + "pf.nvram");
  fw_ruleset r = build();
  expect_golden(r.text(), "pf.ipt");
  // One-to-one NAT brings the external address up on the first alias.
  ASSERT_EQ(r.ifups.size(), 1u);
  EXPECT_EQ(r.ifups[0].name, "eth0:0");
  EXPECT_EQ(r.ifups[0].addr, "10.99.0.50");
  EXPECT_EQ(r.ifups[0].mask, "255.255.255.255");
  EXPECT_NE(r.modules.find("xt_pkttype"), std::string::npos);
}

// Each malformed entry is skipped on its own; the good entry beside it
// still gives its rules.
TEST_F(PortForwards, MalformedForwardEntriesAreSkippedOneByOne) {
  const char *good = "good:on:tcp:8081:192.168.1.100:80:";
  const char *good_dnat = "-A PREROUTING -p tcp -m tcp -d 10.99.0.1 --dport 8081 -j DNAT --to-destination 192.168.1.100:80";
  const char *bad[] = {
      "short:on:tcp:82",                           // fields missing
      "st:maybe:tcp:84:192.168.1.100:84:",         // state
      "pr:on:icmp:85:192.168.1.100:85:",           // protocol
      "ep:on:tcp:0:192.168.1.100:85:",             // external port 0
      "ep2:on:tcp:65536:192.168.1.100:85:",        // external port too big
      "ep3:on:tcp:08:192.168.1.100:85:",           // leading zero
      "ia:on:tcp:86:192.168.1.256:85:",            // internal address
      "ia2:on:tcp:86:192.168.1:85:",               // short address
      "ip:on:tcp:87:192.168.1.100:-j:",            // internal port
      "sr:on:tcp:88:192.168.1.100:88:10.0.0.0/33",  // source prefix
      "sr2:on:tcp:89:192.168.1.100:89:1.2.3.4;",   // source
  };
  for (const char *b : bad) {
    SCOPED_TRACE(b);
    nvram_set("forward_spec", (std::string(b) + " " + good).c_str());
    fw_ruleset r = build();
    EXPECT_TRUE(has_line(r.nat, good_dnat)) << r.nat;
    EXPECT_EQ(count_of(r.nat, "DNAT --to-destination 192.168.1"), 2) << "the good DNAT and the ping";
    EXPECT_EQ(count_of(r.filter, "-d 192.168.1.100 --dport"), 1) << r.filter;
  }
  const char *bad_ranges[] = {
      "short:on:tcp:7000:7005",        // fields missing
      "st:yes:tcp:7000:7005:100",      // state
      "pr:on:gre:7000:7005:100",       // protocol
      "rev:on:tcp:7300:7200:100",      // reversed range
      "lp:on:tcp:x:7200:100",          // first port
      "h0:on:tcp:7000:7005:0",         // host number 0
      "h255:on:tcp:7000:7005:255",     // host number 255
      "hw:on:tcp:7000:7005:host",      // no address
      "h01:on:tcp:7000:7005:025",      // leading zero
  };
  nvram_set("forward_spec", "");
  for (const char *b : bad_ranges) {
    SCOPED_TRACE(b);
    nvram_set("forward_port", (std::string(b) + " ok:on:udp:6000:6010:100").c_str());
    fw_ruleset r = build();
    EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p udp -d 10.99.0.1 --dport 6000:6010 -j DNAT --to-destination 192.168.1.100"))
        << r.nat;
    EXPECT_EQ(count_of(r.nat, "--dport 6000:6010"), 1);
    EXPECT_EQ(count_of(r.nat, "--dport 7"), 0) << r.nat;
    EXPECT_EQ(count_of(r.filter, "-A FORWARD -i eth0 -p"), 1) << r.filter;
  }
}

// An entry longer than its list's word limit, or with a field longer than
// the field limit, is refused whole with a line naming the list and the
// entry's position; at the limits it is taken. Before, the word was cut:
// a forward with a long name lost its allowed source and opened to any.
TEST_F(PortForwards, OverlongEntriesAreRefusedNeverCut) {
  auto name = [](size_t n) { return std::string(n, 'n'); };
  auto padded = [](const std::string &e, size_t total) { return padded_entry(e, total, 'x'); };
  const std::string tail = ":on:tcp:8081:192.168.1.100:80:10.99.0.0/24";
  const char *spec_dnat =
      "-A PREROUTING -p tcp -m tcp -s 10.99.0.0/24 -d 10.99.0.1 --dport 8081 -j DNAT --to-destination 192.168.1.100:80";
  const char *range_dnat = "-A PREROUTING -p tcp -d 10.99.0.1 --dport 7000:7005 -j DNAT --to-destination 192.168.1.100";
  const char *one_dnat = "-A PREROUTING -i eth0 -d 10.99.0.9 -j DNAT --to-destination 192.168.1.9";
  const char *trigger =
      "-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out --trigger-proto tcp "
      "--trigger-match 6660-6669 --trigger-relate 113-113";
  struct {
    const char *list;
    std::string entry;
    const char *line;  // the line the entry gives when taken
    const char *log;   // null: taken
  } cases[] = {
      {"forward_spec", name(63) + tail, spec_dnat, nullptr},
      {"forward_spec", name(64) + tail, spec_dnat,
       "firewall: forward_spec entry 2: a field is longer than 63 characters: entry skipped"},
      {"forward_spec", name(482) + tail, spec_dnat,
       "firewall: forward_spec entry 2: longer than 511 characters: entry skipped"},
      {"forward_spec", padded("web" + tail, 511), spec_dnat, nullptr},
      {"forward_spec", padded("web" + tail, 512), spec_dnat,
       "firewall: forward_spec entry 2: longer than 511 characters: entry skipped"},
      {"forward_port", padded("r:on:tcp:7000:7005:100", 511), range_dnat, nullptr},
      {"forward_port", padded("r:on:tcp:7000:7005:100", 512), range_dnat,
       "firewall: forward_port entry 2: longer than 511 characters: entry skipped"},
      {"forward_ip", padded("o:on:10.99.0.9:192.168.1.9", 255), one_dnat, nullptr},
      {"forward_ip", padded("o:on:10.99.0.9:192.168.1.9", 256), one_dnat,
       "firewall: forward_ip entry 2: longer than 255 characters: entry skipped"},
      {"forward_port", name(63) + ":on:tcp:7000:7005:100", range_dnat, nullptr},
      {"forward_port", name(64) + ":on:tcp:7000:7005:100", range_dnat,
       "firewall: forward_port entry 2: a field is longer than 63 characters: entry skipped"},
      {"forward_port", name(600) + ":on:tcp:7000:7005:100", range_dnat,
       "firewall: forward_port entry 2: longer than 511 characters: entry skipped"},
      {"forward_ip", name(63) + ":on:10.99.0.9:192.168.1.9", one_dnat, nullptr},
      {"forward_ip", name(64) + ":on:10.99.0.9:192.168.1.9", one_dnat,
       "firewall: forward_ip entry 2: a field is longer than 63 characters: entry skipped"},
      {"forward_ip", name(300) + ":on:10.99.0.9:192.168.1.9", one_dnat,
       "firewall: forward_ip entry 2: longer than 255 characters: entry skipped"},
      {"port_trigger", name(31) + ":on:tcp:6660:6669:113:113", trigger, nullptr},
      {"port_trigger", name(32) + ":on:tcp:6660:6669:113:113", trigger,
       "firewall: port_trigger entry 2: a field is longer than 31 characters: entry skipped"},
      {"port_trigger", name(520) + ":on:tcp:6660:6669:113:113", trigger,
       "firewall: port_trigger entry 2: longer than 511 characters: entry skipped"},
  };
  // The first entry of each list: a good one, so the position counts.
  const std::map<std::string, std::string> first = {
      {"forward_spec", "a:off:tcp:1:192.168.1.100:1:"},
      {"forward_port", "a:off:udp:1:2:100"},
      {"forward_ip", "a:off:10.99.0.8:192.168.1.8"},
      {"port_trigger", "a:off:tcp:1:2:3:4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.list) + " of " + std::to_string(c.entry.size()));
    nvram_use_memory();
    load_settings(fw_data + "basic.nvram");
    nvram_set(c.list, (first.at(c.list) + " " + c.entry).c_str());
    std::vector<std::string> log;
    ov_log_record(&log);
    fw_ruleset r = build();
    ov_log_record(nullptr);
    std::string text = r.text() + pending_forward_rules();
    EXPECT_EQ(has_line(text, c.line), c.log == nullptr) << text;
    bool logged = false;
    for (const auto &l : log) logged = logged || (c.log && l == c.log);
    EXPECT_EQ(logged, c.log != nullptr);
    // Nothing of a refused entry: no rule without its source, no port of it.
    if (c.log) {
      EXPECT_EQ(text.find("--dport 8081"), std::string::npos) << text;
      EXPECT_EQ(text.find("7000:7005"), std::string::npos) << text;
      EXPECT_EQ(text.find("10.99.0.9"), std::string::npos) << text;
      EXPECT_EQ(text.find("6660"), std::string::npos) << text;
    }
  }
}

TEST_F(PortForwards, SinglePortForwards) {
  nvram_set("forward_spec",
            "a:on:tcp:8081:192.168.1.100:80: b:on:both:5400:192.168.1.100:54: c:on:tcp:2222:192.168.1.100:22:10.99.0.0/24 "
            "d:on:tcp:8443:192.168.1.1:443: e:off:tcp:9999:192.168.1.100:99:");
  fw_ruleset r = build();
  // Without a source no "-s"; the port is translated.
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp -m tcp -d 10.99.0.1 --dport 8081 -j DNAT --to-destination 192.168.1.100:80"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -p tcp -m tcp -d 192.168.1.100 --dport 80 -j ACCEPT"));
  // "both" gives TCP then UDP.
  int t = index_of(r.nat, "-A PREROUTING -p tcp -m tcp -d 10.99.0.1 --dport 5400 -j DNAT --to-destination 192.168.1.100:54");
  int u = index_of(r.nat, "-A PREROUTING -p udp -m udp -d 10.99.0.1 --dport 5400 -j DNAT --to-destination 192.168.1.100:54");
  EXPECT_GE(t, 0);
  EXPECT_GT(u, t);
  // An allowed source.
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp -m tcp -s 10.99.0.0/24 -d 10.99.0.1 --dport 2222 -j DNAT --to-destination 192.168.1.100:22"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -p tcp -m tcp -s 10.99.0.0/24 -d 192.168.1.100 --dport 22 -j ACCEPT"));
  // To the router itself: accepted in INPUT.
  EXPECT_TRUE(has_line(r.filter, "-I INPUT -p tcp -m tcp -d 192.168.1.1 --dport 443 -j ACCEPT"));
  EXPECT_EQ(r.filter.find("-A FORWARD -p tcp -m tcp -d 192.168.1.1 "), std::string::npos);
  // Off: nothing.
  EXPECT_EQ(r.nat.find("9999"), std::string::npos);
  // The accept lines come before the FORWARD catch-all drop.
  EXPECT_LT(index_of(r.filter, "-A FORWARD -p tcp -m tcp -d 192.168.1.100 --dport 80 -j ACCEPT"),
            index_of(r.filter, "-A FORWARD -j DROP"));
  // Dual access adds the line on the WAN's own interface.
  EXPECT_EQ(r.nat.find("-i eth0 -p tcp -m tcp --dport 8081"), std::string::npos);
  nvram_set("wan_proto", "pppoe_dual");
  r = build();
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p tcp -m tcp --dport 8081 -j DNAT --to-destination 192.168.1.100:80"));
}

TEST_F(PortForwards, PortRangesAndTheDmz) {
  nvram_set("forward_port", "g:on:both:6000:6010:25 f:on:tcp:7000:7005:192.168.1.100 s:off:both:7100:7110:101 "
                            "d:off:tcp:7400:7410:100");
  fw_ruleset r = build();
  // A LAN host number becomes an address inside the LAN.
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp -d 10.99.0.1 --dport 6000:6010 -j DNAT --to-destination 192.168.1.25"));
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p udp -d 10.99.0.1 --dport 6000:6010 -j DNAT --to-destination 192.168.1.25"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -p udp -m udp -d 192.168.1.25 --dport 6000:6010 -j ACCEPT"));
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp -d 10.99.0.1 --dport 7000:7005 -j DNAT --to-destination 192.168.1.100"));
  // Disabled ranges stay closed by their destination ports, TCP and UDP.
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -p tcp -m tcp -d 192.168.1.101 --dport 7100:7110 -j DROP"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -p udp -m udp -d 192.168.1.101 --dport 7100:7110 -j DROP"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -p tcp -m tcp -d 192.168.1.100 --dport 7400:7410 -j DROP"));
  // Dual access: the same range on the WAN's own interface, "wan_ifname2"
  // when "wan_ifname" is empty.
  nvram_set("wan_proto", "l2tp");
  nvram_set("wan_dualaccess", "1");
  nvram_set("wan_ifname", "");
  nvram_set("wan_ifname2", "vlan2");
  r = build();
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i vlan2 -p udp -m udp --dport 6000:6010 -j DNAT --to-destination 192.168.1.25"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i vlan2 -p tcp -m tcp -d 192.168.1.25 --dport 6000:6010 -j ACCEPT"));
  nvram_set("wan_proto", "static");
  nvram_set("wan_ifname", "eth0");
  // ... unless the host is the DMZ host.
  nvram_set("dmz_enable", "1");
  nvram_set("dmz_ipaddr", "100");
  r = build();
  EXPECT_EQ(r.filter.find("--dport 7400:7410"), std::string::npos) << r.filter;
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -p tcp -m tcp -d 192.168.1.101 --dport 7100:7110 -j DROP"));
  // The DMZ DNAT is the last PREROUTING rule: every forward wins over it.
  const std::string dmz = "-A PREROUTING -d 10.99.0.1 -j DNAT --to-destination 192.168.1.100";
  int last_pre = -1;
  auto nat = lines_of(r.nat);
  for (size_t i = 0; i < nat.size(); ++i)
    if (nat[i].rfind("-A PREROUTING ", 0) == 0) last_pre = static_cast<int>(i);
  EXPECT_EQ(index_of(r.nat, dmz), last_pre) << r.nat;
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -o br0 -d 192.168.1.100 -j ACCEPT"));
  // A DMZ host that is no host number gives no DMZ rule.
  for (const char *bad : {"300", "1.2", "-j"}) {
    nvram_set("dmz_ipaddr", bad);
    r = build();
    EXPECT_FALSE(has_line(r.nat, dmz)) << bad;
    EXPECT_EQ(r.nat.find("-A PREROUTING -d 10.99.0.1 -j DNAT"), std::string::npos) << bad;
  }
}

TEST_F(PortForwards, UpnpMappingsAndClearing) {
  nvram_set("upnp_enable", "1");
  nvram_set("forward_port0", "5000>192.168.1.100:5000:tcp:on");
  nvram_set("forward_port1", "5001>192.168.1.255:5001:udp:on");  // broadcast host
  nvram_set("forward_port2", "6101-6105>10.1.2.77:61-65,both,on");  // another net: kept in the LAN
  nvram_set("forward_port3", "5002>192.168.1.100:5002:tcp:off");
  nvram_set("forward_port49", "5049>192.168.1.49:5049:udp:on");
  nvram_set("forward_port50", "5050>192.168.1.50:5050:udp:on");  // beyond the read range
  fw_ruleset r = build();
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p tcp -d 10.99.0.1 --dport 5000 -j DNAT --to-destination 192.168.1.100:5000"));
  EXPECT_TRUE(has_line(r.filter, "-A upnp -i eth0 -p tcp -m tcp -d 192.168.1.100 --dport 5000 -j ACCEPT"));
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p tcp -d 10.99.0.1 --dport 6101 -j DNAT --to-destination 192.168.1.77:61"));
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p udp -d 10.99.0.1 --dport 6101 -j DNAT --to-destination 192.168.1.77:61"));
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p udp -d 10.99.0.1 --dport 5049 -j DNAT --to-destination 192.168.1.49:5049"));
  for (const char *absent : {"5001", "5002", "5050"}) EXPECT_EQ(r.nat.find(absent), std::string::npos) << absent;
  // Clearing: every mapping and the flag go, no mapping rule this time.
  nvram_set("upnp_clear", "1");
  nvram_set("forward_port999", "1>192.168.1.2:1:tcp:on");
  r = build();
  EXPECT_EQ(r.filter.find("-A upnp "), std::string::npos);
  for (const char *k : {"upnp_clear", "forward_port0", "forward_port49", "forward_port999"})
    EXPECT_FALSE(nvram_exists(k)) << k;
  EXPECT_STREQ(nvram_safe_get("forward_cur"), "0");
  // Off: the mappings are not read.
  nvram_set("forward_port0", "5000>192.168.1.100:5000:tcp:on");
  nvram_set("upnp_enable", "0");
  r = build();
  EXPECT_EQ(r.nat.find("5000"), std::string::npos);
}

TEST_F(PortForwards, OneToOneNat) {
  nvram_set("forward_ip", "a:on:10.99.0.50:192.168.1.100 b:off:10.99.0.51:192.168.1.101 c:on:10.99.0.52;x:192.168.1.102 "
                          "d:on:10.99.0.53:192.168.1.103");
  fw_ruleset r = build();
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -d 10.99.0.50 -j DNAT --to-destination 192.168.1.100"));
  EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -o eth0 -s 192.168.1.100 -j SNAT --to-source 10.99.0.50"));
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i eth0 -d 192.168.1.100 -j ACCEPT"));
  EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -o eth0 -s 192.168.1.103 -j SNAT --to-source 10.99.0.53"));
  EXPECT_EQ(r.nat.find("192.168.1.101"), std::string::npos);
  EXPECT_EQ(r.nat.find("192.168.1.102"), std::string::npos);
  // The one-to-one source NAT comes before that of the LAN network.
  EXPECT_LT(index_of(r.nat, "-A POSTROUTING -o eth0 -s 192.168.1.100 -j SNAT --to-source 10.99.0.50"),
            index_of(r.nat, "-A POSTROUTING -s 192.168.1.1/24 -o eth0 -j SNAT --to-source 10.99.0.1"));
  ASSERT_EQ(r.ifups.size(), 2u);
  EXPECT_EQ(r.ifups[0].name, "eth0:0");
  EXPECT_EQ(r.ifups[1].name, "eth0:1");
  EXPECT_EQ(r.ifups[1].addr, "10.99.0.53");
}

TEST_F(PortForwards, TriggersNeedTheTarget) {
  nvram_set("port_trigger", "irc:on:tcp:6660:6669:113:113 g:on:both:3000:3001:4000:4010 q:off:udp:1:2:3:4 "
                            "i:on:icmp:1:2:3:4 r:on:udp:9:8:3:4 s:on:udp:1:2:3");
  fw_ruleset r = build();
  EXPECT_TRUE(has_line(r.filter, "-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out "
                                 "--trigger-proto tcp --trigger-match 6660-6669 --trigger-relate 113-113"));
  EXPECT_TRUE(has_line(r.filter, "-A trigger_out -p tcp --dport 3000:3001 -j TRIGGER --trigger-type out "
                                 "--trigger-proto all --trigger-match 3000-3001 --trigger-relate 4000-4010"));
  EXPECT_TRUE(has_line(r.filter, "-A trigger_out -p udp --dport 3000:3001 -j TRIGGER --trigger-type out "
                                 "--trigger-proto all --trigger-match 3000-3001 --trigger-relate 4000-4010"));
  EXPECT_EQ(count_of(r.filter, "-A trigger_out"), 3);
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -d 10.99.0.1 -j TRIGGER --trigger-type dnat"));
  // Without the target in the kernel none of the TRIGGER rules is written;
  // the rest loads.
  r = build(false);
  EXPECT_EQ(r.text().find("TRIGGER"), std::string::npos);
  EXPECT_TRUE(has_line(r.filter, "-A FORWARD -i br0 -j trigger_out"));
}

TEST_F(PortForwards, LoopbackAndRoutedInterfaces) {
  fw_env e = lab_env();
  e.ifaces = {"br0", "br1", "eth0", "eth1", "vlan5"};
  e.bridges = {"br0", "br1"};
  nvram_set("br1_ipaddr", "192.168.20.1");
  nvram_set("br1_netmask", "255.255.255.0");
  nvram_set("vlan5_bridged", "0");
  nvram_set("vlan5_ipaddr", "192.168.5.1");
  nvram_set("vlan5_netmask", "255.255.255.128");
  nvram_set("vlan5_bloop", "0");
  const std::string lan_loop = "-A POSTROUTING -o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE";
  struct {
    const char *block, *filter;
    bool lan, br1, vlan5;
  } cases[] = {
      {"1", "on", false, false, true},   // blocked; vlan5 opts in on its own
      {"0", "on", true, true, true},     // br1's own setting follows block_loopback
      {"1", "off", true, true, true},    // the firewall off: always on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.filter);
    nvram_set("block_loopback", c.block);
    nvram_set("filter", c.filter);
    nvram_unset("br1_bloop");
    fw_ruleset r = build_ruleset(e);
    EXPECT_EQ(has_line(r.nat, lan_loop), c.lan);
    EXPECT_EQ(has_line(r.nat, "-A POSTROUTING -o br0 -m pkttype --pkt-type broadcast -j RETURN"), c.lan);
    EXPECT_EQ(has_line(r.nat, "-A POSTROUTING -o br1 -s 192.168.20.1/24 -d 192.168.20.1/24 -j MASQUERADE"), c.br1);
    EXPECT_EQ(has_line(r.nat, "-A POSTROUTING -o vlan5 -s 192.168.5.1/25 -d 192.168.5.1/25 -j MASQUERADE"), c.vlan5);
    // Routed interfaces are translated to the WAN in every case.
    EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -s 192.168.20.1/24 -o eth0 -j SNAT --to-source 10.99.0.1"));
    EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -s 192.168.5.1/25 -o eth0 -j SNAT --to-source 10.99.0.1"));
    // The defaults are stored.
    EXPECT_STREQ(nvram_safe_get("br1_nat"), "1");
    EXPECT_STREQ(nvram_safe_get("br1_bloop"), c.block);
    std::vector<std::string> want = {strfmt("ipv4/conf/br1/loop=%d", c.br1), strfmt("ipv4/conf/vlan5/loop=%d", c.vlan5),
                                     strfmt("ipv4/conf/br0/loop=%d", c.lan)};
    std::vector<std::string> got;
    for (const auto &w : nat_proc_writes())
      if (w.path.find("/loop") != std::string::npos) got.push_back(w.path + "=" + w.value);
    EXPECT_EQ(got, want);
  }
  // An interface with "%s_nat" 0 is neither translated nor looped.
  nvram_set("br1_nat", "0");
  fw_ruleset r = build_ruleset(e);
  EXPECT_EQ(r.nat.find("192.168.20."), std::string::npos);
}

// A routed interface's netmask wider than a local network's leaves its
// loopback and source NAT out: "-s x/0 -d x/0 -j MASQUERADE" would take
// every packet out of it. An extra bridge with such a mask is only brought
// up, without an address.
TEST_F(PortForwards, RoutedInterfaceWithAWideNetmaskIsLeftOut) {
  fw_env e = lab_env();
  e.ifaces = {"br0", "br2", "eth0", "eth1", "vlan5"};
  e.bridges = {"br0", "br2"};
  nvram_set("block_loopback", "0");
  nvram_set("vlan5_bridged", "0");
  nvram_set("vlan5_ipaddr", "192.168.5.1");
  nvram_set("bridges", "br2>1>0");
  nvram_set("br2_ipaddr", "192.168.20.1");
  for (const char *mask : {"255.255.255.0", "0.0.0.0", "128.0.0.0", "254.0.0.0"}) {
    SCOPED_TRACE(mask);
    bool ok = std::string(mask) == "255.255.255.0";
    nvram_set("vlan5_netmask", mask);
    nvram_set("br2_netmask", mask);
    fw_ruleset r = build_ruleset(e);
    EXPECT_EQ(has_line(r.nat, "-A POSTROUTING -o vlan5 -s 192.168.5.1/24 -d 192.168.5.1/24 -j MASQUERADE"), ok);
    EXPECT_EQ(has_line(r.nat, "-A POSTROUTING -s 192.168.5.1/24 -o eth0 -j SNAT --to-source 10.99.0.1"), ok);
    EXPECT_EQ(r.text().find("/0 "), std::string::npos);
    bool br2_up = false;
    for (const auto &u : r.ifups)
      if (u.name == "br2") {
        br2_up = true;
        EXPECT_EQ(u.addr, ok ? "192.168.20.1" : "");
        EXPECT_EQ(u.mask, ok ? mask : "");
      }
    EXPECT_TRUE(br2_up);
  }
}

TEST_F(PortForwards, NotAGateway) {
  nvram_set("wk_mode", "router");
  nvram_set("sfe", "0");
  nvram_set("forward_spec", "a:on:tcp:8081:192.168.1.100:80:");
  fw_ruleset r = build();
  std::vector<std::vector<std::string>> want = {{"iptables", "-t", "raw", "-F", "PREROUTING"},
                                                {"iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK"}};
  EXPECT_EQ(r.commands, want);
  // No forwards and no source NAT without a gateway.
  EXPECT_EQ(r.nat.find("8081"), std::string::npos);
  EXPECT_EQ(r.nat.find("POSTROUTING -"), std::string::npos) << r.nat;
  nvram_set("wl_br1_enable", "1");
  nvram_set("sfe", "1");
  r = build();
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -o eth0 -j SNAT --to-source 10.99.0.1"));
}

// A dual-access WAN keeps its own link's address beside the tunnel: what
// leaves through that link is translated to it.
TEST_F(PortForwards, DualAccessSourceNat) {
  struct {
    const char *proto, *dualaccess, *dual_if, *dual_addr;
    bool rule;
  } cases[] = {
      {"pppoe_dual", "0", "eth0", "10.64.0.7", true}, {"pptp", "1", "eth0", "10.64.0.7", true},
      {"l2tp", "1", "eth0", "10.64.0.7", true},       {"pptp", "0", "eth0", "10.64.0.7", false},
      {"dhcp", "1", "eth0", "10.64.0.7", false},      {"pppoe_dual", "0", "eth0", "", false},
      {"pppoe_dual", "0", "eth0;x", "10.64.0.7", false}, {"pppoe_dual", "0", "eth0", "10.64.0.7 -j", false},
  };
  for (auto &c : cases) {
    nvram_set("wan_proto", c.proto);
    nvram_set("wan_dualaccess", c.dualaccess);
    fw_env e = lab_env();
    e.wan = "ppp0";
    e.dual_if = c.dual_if;
    e.dual_addr = c.dual_addr;
    fw_ruleset r = build_ruleset(e);
    EXPECT_EQ(has_line(r.nat, std::string("-A POSTROUTING -o eth0 -j SNAT --to-source 10.64.0.7")), c.rule)
        << c.proto << " " << c.dualaccess << " " << c.dual_if << " " << c.dual_addr << "\n" << r.nat;
    EXPECT_EQ(count_of(r.nat, "--to-source 10.64.0.7 "), 0) << "nothing may follow the address";
  }
}

// A forward open to a source network is open to the same sources from the
// WAN's own link of a dual-access WAN; before, that redirection had no
// source and opened the forward to any.
TEST_F(PortForwards, DualAccessForwardKeepsItsSource) {
  nvram_set("wan_proto", "pptp");
  nvram_set("wan_dualaccess", "1");
  nvram_set("wan_ifname", "eth0");
  nvram_set("forward_spec", "a:on:tcp:8081:192.168.1.100:80:10.99.0.0/24 b:on:udp:5400:192.168.1.100:54:");
  fw_env e = lab_env();
  e.wan = "ppp0";
  fw_ruleset r = build_ruleset(e);
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p tcp -m tcp -s 10.99.0.0/24 --dport 8081 -j DNAT "
                              "--to-destination 192.168.1.100:80"))
      << r.nat;
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i eth0 -p udp -m udp --dport 5400 -j DNAT --to-destination 192.168.1.100:54"))
      << r.nat;
  EXPECT_EQ(count_of(r.nat, "--dport 8081"), 2);
  EXPECT_EQ(count_of(r.nat, "-s 10.99.0.0/24"), 2);
}

TEST_F(PortForwards, StaticRoutesMarkedForTranslation) {
  nvram_set("static_route", "10.5.0.0:255.255.0.0:192.168.1.2:1:br0:1 10.6.0.0:255.255.0.0:192.168.1.2:1:br0:0 "
                            "10.7.0.0:255.0.255.0:192.168.1.2:1:br0:1 10.8.0.0:255.255.255.0");
  fw_ruleset r = build();
  EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -s 10.5.0.0/16 -o eth0 -j SNAT --to-source 10.99.0.1"));
  EXPECT_EQ(r.nat.find("10.6.0.0"), std::string::npos);
  EXPECT_EQ(r.nat.find("10.7.0.0"), std::string::npos);  // no contiguous mask
  EXPECT_EQ(r.nat.find("10.8.0.0"), std::string::npos);
}

TEST_F(PortForwards, DnsRedirections) {
  fw_env e = lab_env();
  e.ifaces = {"br0", "br1", "eth0", "eth1", "vlan5"};
  e.bridges = {"br0", "br1"};
  nvram_set("dnsmasq_enable", "1");
  nvram_set("dns_redirect", "1");
  nvram_set("dns_redirectdot", "1");
  nvram_set("br1_dns_redirect", "1");
  nvram_set("br1_dns_ipaddr", "192.168.20.53");
  nvram_set("vlan5_dns_redirect", "1");
  nvram_set("vlan5_dns_ipaddr", "0.0.0.0");  // the router's own server
  nvram_set("eth0_dns_redirect", "1");         // the WAN: left out
  nvram_set("tor_enable", "1");
  nvram_set("tor_transparent", "1");
  nvram_set("br1_tor", "1");
  nvram_set("vlan5_tor", "1");  // not routed: no anonymity rules
  fw_ruleset r = build_ruleset(e);
  const char *want[] = {
      "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1:5353",
      "-A PREROUTING -i br0 -p udp --dport 5353 -j DNAT --to 192.168.1.1:5353",
      "-A PREROUTING -i br0 -p tcp --syn -j DNAT --to 192.168.1.1:9040",
      "-A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 192.168.1.1:5353",
      "-A PREROUTING -i br1 -p udp --dport 5353 -j DNAT --to 192.168.1.1:5353",
      "-A PREROUTING -i br1 -p tcp --syn -j DNAT --to 192.168.1.1:9040",
      "-A PREROUTING -i br0 -p udp --dport 853 -j DNAT --to 192.168.1.1:53",
      "-A PREROUTING -i br0 -p tcp --dport 853 -j DNAT --to 192.168.1.1:53",
      "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1",
      "-A PREROUTING -i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1",
      "-A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 192.168.20.53",
      "-A PREROUTING -i br1 -p tcp --dport 53 -j DNAT --to 192.168.20.53",
      "-A PREROUTING -i vlan5 -p udp --dport 53 -j DNAT --to 192.168.1.1",
      "-A PREROUTING -i vlan5 -p tcp --dport 53 -j DNAT --to 192.168.1.1",
  };
  int prev = -1;
  for (const char *w : want) {
    int at = index_of(r.nat, w);
    EXPECT_GT(at, prev) << w << "\n" << r.nat;
    prev = at;
  }
  EXPECT_EQ(r.nat.find("-i eth0 -p udp --dport 53"), std::string::npos);
  EXPECT_EQ(r.nat.find("-i vlan5 -p tcp --syn"), std::string::npos);
  // A bad own server falls back to the router; the WAN down keeps the
  // redirections.
  nvram_set("br1_dns_ipaddr", "1.2.3;reboot");
  e.wan_addr = "0.0.0.0";
  r = build_ruleset(e);
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 192.168.1.1"));
  EXPECT_EQ(r.nat.find("reboot"), std::string::npos);
}

TEST_F(PortForwards, TransparentProxyAndIptv) {
  fw_env e = lab_env();
  e.ifaces = {"br0", "eth0", "eth1", "guest0"};
  nvram_set("privoxy_enable", "1");
  nvram_set("privoxy_transp_enable", "1");
  nvram_set("privoxy_transp_exclude", "192.168.1.7");
  nvram_set("guest0_isolation", "1");
  nvram_set("guest0_ipaddr", "192.168.9.1");
  fw_ruleset r = build_ruleset(e);
  const char *want[] = {
      "-A PREROUTING -i guest0 -d 192.168.1.1/255.255.255.0 -j RETURN",
      "-A PREROUTING -i guest0 -d 192.168.9.1 -j RETURN",
      "-A PREROUTING -p tcp -s 192.168.1.7 --dport 80 -j ACCEPT",
      "-A PREROUTING -p tcp -s 192.168.1.1 -d 192.168.1.1 --dport 80 -j RETURN",
      "-A PREROUTING -p tcp -s 192.168.1.1/255.255.255.0 -d 192.168.1.1 --dport 80 -j ACCEPT",
      "-A PREROUTING -p tcp ! -d 10.99.0.1 --dport 80 -j DNAT --to 192.168.1.1:8118",
  };
  int prev = -1;
  for (const char *w : want) {
    int at = index_of(r.nat, w);
    EXPECT_GT(at, prev) << w << "\n" << r.nat;
    prev = at;
  }
  // The nat table takes no DROP.
  EXPECT_EQ(r.nat.find("DROP"), std::string::npos);
  nvram_set("privoxy_transp_exclude", "192.168.1.7 -j ACCEPT");
  r = build_ruleset(e);
  EXPECT_EQ(r.nat.find("-s 192.168.1.7"), std::string::npos);
  EXPECT_TRUE(has_line(r.nat, "-A PREROUTING -p tcp ! -d 10.99.0.1 --dport 80 -j DNAT --to 192.168.1.1:8118"));
  // IPTV source NAT.
  nvram_set("dtag_vlan8", "1");
  nvram_set("wan_vdsl", "1");
  nvram_set("tvnicfrom", "vlan8");
  nvram_set("tvnicaddr", "10.8.0.9");
  r = build_ruleset(e);
  EXPECT_TRUE(has_line(r.nat, "-A POSTROUTING -o vlan8 -j SNAT --to-source 10.8.0.9"));
}

// ---- the address-range encoder -------------------------------------------

uint32_t host_of(const char *dotted) {
  in_addr_t a;
  EXPECT_TRUE(parse_ipv4(dotted, &a)) << dotted;
  return ntohl(a);
}

std::string dotted(uint32_t h) {
  return strfmt("%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
}

// The blocks cover exactly first..last, lowest first, each aligned, and no
// two neighbours could be one block (the set is the smallest).
void expect_exact(uint32_t first, uint32_t last, const std::string &text) {
  uint64_t at = first;
  int prev_len = -1;
  uint64_t prev_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t sp = text.find(' ', pos);
    ASSERT_NE(sp, std::string::npos) << "each block ends in a space: " << text;
    std::string block = text.substr(pos, sp - pos);
    pos = sp + 1;
    size_t slash = block.find('/');
    ASSERT_NE(slash, std::string::npos) << block;
    uint64_t start = host_of(block.substr(0, slash).c_str());
    int len = atoi(block.c_str() + slash + 1);
    ASSERT_GE(len, 0);
    ASSERT_LE(len, 32);
    uint64_t size = 1ull << (32 - len);
    EXPECT_EQ(start, at) << "blocks are contiguous from the first address: " << text;
    EXPECT_EQ(start % size, 0u) << block << " is aligned";
    if (prev_len == len) {
      uint64_t pair = size * 2;
      EXPECT_FALSE(prev_start % pair == 0) << "two blocks that form one: " << text;
    }
    prev_len = len;
    prev_start = start;
    at = start + size;
  }
  EXPECT_EQ(at, static_cast<uint64_t>(last) + 1) << "the blocks end at the last address: " << text;
}

TEST(RangeToCidrs, EdgeRanges) {
  struct {
    const char *first, *last, *want;
  } cases[] = {
      {"192.168.5.3", "192.168.5.10", "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32 "},
      {"10.0.0.7", "10.0.0.7", "10.0.0.7/32 "},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
      {"0.0.0.0", "127.255.255.255", "0.0.0.0/1 "},
      {"0.0.0.1", "255.255.255.255", nullptr},  // 32 blocks, checked for exactness only
      {"0.0.0.0", "255.255.255.254", nullptr},
      {"255.255.255.254", "255.255.255.255", "255.255.255.254/31 "},
      {"255.255.255.255", "255.255.255.255", "255.255.255.255/32 "},
      {"10.0.0.1", "10.0.0.254", nullptr},
      {"10.0.0.255", "10.0.1.0", "10.0.0.255/32 10.0.1.0/32 "},
      {"172.16.0.0", "172.31.255.255", "172.16.0.0/12 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.last);
    std::string out;
    range_to_cidrs(c.first, c.last, out);
    if (c.want) {
      EXPECT_EQ(out, c.want);
    }
    expect_exact(host_of(c.first), host_of(c.last), out);
  }
  // The two ends of 0.0.0.1..255.255.255.255: one block per prefix length.
  std::string out;
  range_to_cidrs("0.0.0.1", "255.255.255.255", out);
  EXPECT_EQ(count_of(out, "/"), 32);
}

TEST(RangeToCidrs, BadRangesGiveNothing) {
  for (auto [a, b] : std::vector<std::pair<const char *, const char *>>{
           {"10.0.0.9", "10.0.0.8"},          // reversed
           {"255.255.255.255", "0.0.0.0"},  // reversed, whole space
           {"10.0.0.1", "10.0.0.256"},
           {"10.0.0", "10.0.0.9"},
           {"", "10.0.0.9"},
           {"10.0.0.1 ", "10.0.0.9"},
       }) {
    std::string out = "kept ";
    range_to_cidrs(a, b, out);
    EXPECT_EQ(out, "kept ") << a << " " << b;
  }
}

TEST(RangeToCidrs, ExactForRandomRanges) {
  std::mt19937 rng(20261222);
  for (int i = 0; i < 3000; ++i) {
    uint32_t a = rng(), b = rng();
    // Short ranges too, around awkward boundaries.
    if (i % 3 == 0) b = a + (rng() % 1024);
    if (b < a) std::swap(a, b);
    std::string out;
    range_to_cidrs(dotted(a).c_str(), dotted(b).c_str(), out);
    SCOPED_TRACE(dotted(a) + " " + dotted(b));
    expect_exact(a, b, out);
    if (HasFailure()) break;
  }
}
}  // namespace
