// Bridge lookups and spanning-tree settings, the VLAN tagging and bonding
// plans, the WAN interface choice and the "ead" arguments of the LAN
// bring-up, and settings entries that must be skipped.
#include <gtest/gtest.h>

#include "golden.h"

#include <cstdlib>
#include <string>

#include "network/bridges.h"
#include "network/lan.h"
#include "platform/file.h"
#include "platform/nvram.h"

namespace {
void expect_golden(const std::string &name, const std::string &got) {
  expect_golden_file(std::string(TEST_DATA_DIR) + "/golden/lan/" + name, got);
}
}  // namespace

TEST(LanBridges, Lookups) {
  nvram_use_memory();
  nvram_set("lan_ifname", "br0");
  // The last two fields are forward delay and maximum age, so br2 has 10 and 12. For br4 they are
  // 99 and 1, both out of range. br3 has an unknown mode, which counts as Off.
  nvram_set("bridges", "br1>On br2>RSTP>4096>1400>10>12 br3>Bogus br4>STP>x>>99>1");
  nvram_set("bridgesif", "br1>eth1.10>3>1>1>100 br2>eth1.20 EOP1>tun0 >eth9 br9>eth8");
  char buf[16];
  EXPECT_STREQ(getBridge("eth1.10", buf), "br1");
  EXPECT_STREQ(getBridge("eth1.20", buf), "br2");
  EXPECT_STREQ(getBridge("tun0", buf), "EOP1");
  // Not listed: the LAN bridge. The walk stops at the entry without a bridge.
  EXPECT_STREQ(getBridge("eth1", buf), "br0");
  // br9>eth8 is in the list, but it stands behind the entry with the empty bridge name and is
  // never reached.
  EXPECT_STREQ(getBridge("eth8", buf), "br0");
  // find_port_bridge() reports an unlisted port as null, where getBridge() falls back to the LAN
  // bridge.
  EXPECT_EQ(find_port_bridge("eth1", buf), nullptr);
  EXPECT_STREQ(find_port_bridge("eth1.20", buf), "br2");

  struct {
    const char *bridge, *mode;
    int max_age, delay;
  } cases[] = {
      {"br1", "On", 20, 15},     {"br2", "RSTP", 12, 10}, {"br3", "Off", 20, 15},
      {"br4", "STP", 20, 15},    // out-of-range times fall back to the defaults
      {"br0", "Off", 20, 15},    {"br7", "Off", 20, 15},
  };
  for (auto &c : cases) {
    EXPECT_EQ(getBridgeSTPType(c.bridge), c.mode) << c.bridge;
    // Any mode except Off means spanning tree is on, including the plain "On" of br1.
    EXPECT_EQ(getBridgeSTP(c.bridge), std::string(c.mode) != "Off") << c.bridge;
    EXPECT_EQ(getBridgeMaxAge(c.bridge), c.max_age) << c.bridge;
    EXPECT_EQ(getBridgeForwardDelay(c.bridge), c.delay) << c.bridge;
  }
  // br0 has no entry in bridges, so its mode comes from lan_stp.
  nvram_set("lan_stp", "1");
  EXPECT_EQ(getBridgeSTPType("br0"), "STP");
  // A hostile lan_ifname is never handed out as a bridge name.
  nvram_set("lan_ifname", "br0;reboot");
  EXPECT_STREQ(getBridge("eth1", buf), "br0");
}

TEST(LanBridges, VlanTaggingPlan) {
  nvram_use_memory();
  // Only eth1.20 gets settings of its own, so the golden file covers one VLAN with an address and
  // one without.
  nvram_set("eth1.20_bridged", "0");
  nvram_set("eth1.20_ipaddr", "10.20.0.1");
  nvram_set("eth1.20_netmask", "255.255.255.0");
  expect_golden("vlantagging.txt", plan_text(vlantagging_plan("eth1>10 eth1>20>5")));
  // Entries that must not reach a command: each is skipped, the good one stays.
  struct {
    const char *entry;
  } bad[] = {{"eth1>0"}, {"eth1>4095"}, {"eth1>10x"}, {"eth1>10>8"}, {"eth1>10>-1"},
             {"bad;name>10"}, {"averyveryverylongname>10"}, {"eth1234567890>100"}, {"../x>10"}};
  // Tags run from 1 to 4094 and priorities from 0 to 7. The parent eth1234567890 fits by itself
  // with 13 characters, but with .100 it makes 17, over the 15 Linux allows. The valid entry
  // behind each bad one proves that the walk goes on.
  for (auto &c : bad) {
    std::string list = std::string(c.entry) + " eth0>7";
    std::vector<vlan_tag_entry> v = parse_vlan_tags(list.c_str());
    ASSERT_EQ(v.size(), 1u) << c.entry;
    EXPECT_EQ(v[0].sub, "eth0.7") << c.entry;
  }
  // The list ends at the first entry without parent or tag.
  EXPECT_EQ(parse_vlan_tags("eth1>10 eth2 eth0>7").size(), 1u);
  // A leading zero does not mean octal: 010 is tag 10, and the interface name is built from the
  // number, not from the text.
  std::vector<vlan_tag_entry> v = parse_vlan_tags("eth1>010");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sub, "eth1.10");
}

TEST(LanBridges, BondingPlan) {
  nvram_use_memory();
  // Puts the two bonds in different bridges, so the plan has to look up the bridge of each one
  // separately.
  nvram_set("bridgesif", "br1>bond0>2 br2>bond1");
  nvram_set("wlan0_mode", "wdsap");
  expect_golden("bonding.txt", plan_text(bonding_plan("bond0>eth1 bond0>wlan0 bond1>eth2", "802.3ad", "2")));
  // A bad mode or count falls back to the defaults; bad names are skipped.
  std::string text = plan_text(bonding_plan("bond0>eth1;x bond0>eth2", "evil mode", "99"));
  EXPECT_NE(text.find("insmod bonding miimon=100 downdelay=200 updelay=200 mode=balance-rr max_bonds=1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("eth1;x"), std::string::npos) << text;
  EXPECT_NE(text.find("ifenslave bond0 eth2"), std::string::npos) << text;
  // Without any entry the plan is empty, so not even the module is loaded.
  EXPECT_EQ(plan_text(bonding_plan("", "balance-rr", "1")), "");
}

// A station, a disabled WAN and the 3g and iphone types get no interface. Otherwise the user's
// choice wins over the board's, unless it is no valid name; then the board's is used.
TEST(LanBridges, WanChoiceAndEad) {
  struct {
    bool station;
    const char *proto, *wan2, *board, *want;
  } cases[] = {
      {false, "dhcp", "", "eth0", "eth0"},     {false, "dhcp", "eth3", "eth0", "eth3"},
      {true, "dhcp", "eth3", "eth0", ""},      {false, "disabled", "", "eth0", ""},
      {false, "3g", "", "vlan2", ""},          {false, "iphone", "", "vlan2", ""},
      {false, "pppoe", "", "vlan2", "vlan2"},  {false, "dhcp", "eth3;reboot", "eth0", "eth0"},
      {false, "dhcp", "../../x", "eth0", "eth0"},
  };
  for (auto &c : cases)
    EXPECT_EQ(choose_wan_ifname(c.station, c.proto, c.wan2, c.board), c.want) << c.proto << " " << c.wan2;
  // With no interfaces there is no command at all, rather than an ead without any -d.
  EXPECT_TRUE(ead_argv({}).empty());
  std::vector<std::string> want = {"ead", "-d", "vlan1", "-d", "eth1", "-B"};
  EXPECT_EQ(ead_argv({"vlan1", "eth1"}), want);
}

// The gateway is passed with -G only when gw_auto is "0"; unset counts as automatic. A bad gateway
// just loses its option, but a bad LAN address cancels the whole command.
TEST(LanBridges, RelayArguments) {
  using v = std::vector<std::string>;
  struct {
    const char *gw_auto, *gw, *debug, *lan;
    v want;
  } cases[] = {
      {nullptr, "10.0.0.1", nullptr, "192.168.1.1", {"relayd", "-I", "br0", "-I", "wlan0", "-L", "192.168.1.1", "-D", "-B"}},
      {"1", "10.0.0.1", nullptr, "192.168.1.1", {"relayd", "-I", "br0", "-I", "wlan0", "-L", "192.168.1.1", "-D", "-B"}},
      {"0", "10.0.0.1", "1", "192.168.1.1",
       {"relayd", "-I", "br0", "-I", "wlan0", "-G", "10.0.0.1", "-L", "192.168.1.1", "-D", "-B", "-dd"}},
      {"0", "10.0.0.1 -x", nullptr, "192.168.1.1", {"relayd", "-I", "br0", "-I", "wlan0", "-L", "192.168.1.1", "-D", "-B"}},
      {"0", "10.0.0.1", nullptr, "192.168.1.1 &", {}},
  };
  for (auto &c : cases) {
    // A fresh store for each row, so a null in the table really means unset and not a value left
    // by an earlier row.
    nvram_use_memory();
    if (c.gw_auto) nvram_set("wlan0_relayd_gw_auto", c.gw_auto);
    nvram_set("wlan0_relayd_gw_ipaddr", c.gw);
    if (c.debug) nvram_set("wlan0_relayd_debug", c.debug);
    nvram_set("lan_ipaddr", c.lan);
    EXPECT_EQ(stabridge_argv("wlan0", "br0"), c.want) << (c.gw_auto ? c.gw_auto : "-") << " " << c.gw << " " << c.lan;
  }
}
