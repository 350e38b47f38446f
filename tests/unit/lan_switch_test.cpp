// Switch and VLAN programming as plans: the WAN port join and split of the
// LAN bring-up on each board family, the per-port VLAN table through the
// switch tool, the /proc/switch port lists, and values from the settings
// that point outside the tables.
#include <gtest/gtest.h>

#include "golden.h"

#include <cstdlib>
#include <map>
#include <string>

#include "network/lan.h"
#include "network/switch_vlan.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
void expect_golden(const std::string &name, const std::string &got) {
  expect_golden_file(std::string(TEST_DATA_DIR) + "/golden/lan/" + name, got);
}

struct board_env {
  explicit board_env(const char *b) { setenv("SERVICE_BOARD", b, 1); }
  ~board_env() { unsetenv("SERVICE_BOARD"); }
};

void set_all(const std::map<std::string, std::string> &kv) {
  nvram_use_memory();
  for (auto &p : kv) nvram_set(p.first.c_str(), p.second.c_str());
}

// A switch board: WAN on port 4, LAN ports 3 2 1 0, the CPU on 6.
std::map<std::string, std::string> swconfig_table() {
  return {
      {"vlans", "1"},          {"sw_cpuport", "6"},    {"sw_wan", "4"},         {"sw_lan1", "3"},
      {"sw_lan2", "2"},        {"sw_lan3", "1"},       {"sw_lan4", "0"},        {"portvlan_count", "4"},
      {"portvlanlist", "1 2 3 10"},
      {"port0vlans", "3 0 16000"},             // WAN port tagged in indices 3 and 0
      {"port1vlans", "0 22000"},               // IGMP snooping
      {"port2vlans", "0 17000 18000"},         // full duplex, 100 Mbit/s
      {"port3vlans", "0 17000 18000 19000 20000 24000 21000 23000"},
      {"port4vlans", "1"},
      {"port5vlans", "0 1 3 16000 23000"},     // the CPU port, tagged
      {"wan_ifname", "vlan2"},                 // left alone
      {"vlan10_bridged", "0"},  {"vlan10_ipaddr", "10.10.0.1"}, {"vlan10_netmask", "255.255.255.0"},
      {"vlan1_hwaddr", "02:00:00:00:01:01"},
  };
}
}  // namespace

TEST(LanSwitch, PortsToSwconfig) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"1 2 3 4 5*", "1 2 3 4 5t"}, {"0 5u", "0 5"}, {"0t 5", "0t 5"}, {"", ""},
      {"1 2; reboot", ""},          {"1 2\n3", ""}, {"123 4", ""},  {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28", ""},
  };
  for (auto &c : cases) {
    char buf[64];
    EXPECT_STREQ(ports_to_swconfig(c.in, buf), c.out) << c.in;
  }
}

TEST(LanSwitch, WanPortPlansPerBoardFamily) {
  struct {
    const char *golden, *board, *v0, *v1, *v2;
    int separate;
    const char *extra;
  } cases[] = {
      {"wanport_swconfig_separate.txt", "mt7621", "", "1 2 3 4 5*", "0 5u", 1, ""},
      {"wanport_swconfig_joined.txt", "mt7621", "", "1 2 3 4 5*", "0 5u", 0, "vlan1"},
      {"wanport_swconfig_low_separate.txt", "ath79", "0 1 2 3 5*", "4 5", "", 1, ""},
      {"wanport_swconfig_low_joined.txt", "ath79", "0 1 2 3 5*", "4 5", "", 0, "vlan1"},
      {"wanport_sandbox_separate.txt", "sandbox", "", "", "", 1, ""},
      {"wanport_sandbox_joined.txt", "sandbox", "", "", "", 0, "eth0"},
      {"wanport_procfs_joined.txt", "bcm47xx", "1 2 3 4 5*", "0 5", "", 0, "vlan1"},
  };
  for (auto &c : cases) {
    board_env b(c.board);
    const board_lan_layout &l = board_lan();
    std::string extra = "unset";
    l2_plan plan = wan_port_plan(c.separate, l.switch_kind, l.switch_dev, l.wan_ifname, c.v0, c.v1, c.v2, &extra);
    expect_golden(c.golden, plan_text(plan));
    EXPECT_EQ(extra, c.extra) << c.golden;
  }
}

TEST(LanSwitch, SetupVlansTable) {
  board_env b("mt7621");
  set_all(swconfig_table());
  expect_golden("setup_vlans_swconfig.txt", plan_text(setup_vlans_plan()));
}

TEST(LanSwitch, SetupVlansOffOrWithoutCpuPort) {
  auto kv = swconfig_table();
  kv["vlans"] = "0";
  set_all(kv);
  EXPECT_EQ(plan_text(setup_vlans_plan()), "");
  kv = swconfig_table();
  kv.erase("sw_cpuport");
  set_all(kv);
  EXPECT_EQ(plan_text(setup_vlans_plan()), "");
  // Two CPU ports: the WAN-side one on eth1 when "wan_default" says so.
  kv = swconfig_table();
  kv.erase("sw_cpuport");
  kv["sw_wancpuport"] = "5";
  kv["sw_lancpuport"] = "6";
  kv["wan_default"] = "eth1";
  kv["port5vlans"] = "1 16000";  // WAN CPU port
  kv["port6vlans"] = "0 16000";  // LAN CPU port
  set_all(kv);
  expect_golden("setup_vlans_two_cpu.txt", plan_text(setup_vlans_plan()));
}

// Values that index the tables from outside their bounds, or are no
// numbers, never reach a command and never touch memory out of range.
TEST(LanSwitch, SetupVlansBounds) {
  struct {
    const char *key, *value, *absent;
  } cases[] = {
      {"port0vlans", "99 16000", "vconfig add eth0 99"},   // index beyond the table
      {"port0vlans", "4 0", "set ports 4"},                  // index 4 = count: no id, still bounded
      {"port0vlans", "-1 0", "-1"},
      {"port0vlans", "0 99999999999", "99999999999"},
      {"port5vlans", "0 1 16000 7", "vconfig add eth0 7"},
      {"portvlan_count", "100000", "vlan 100000"},
      {"portvlan_count", "4; reboot", "reboot"},
      {"portvlanlist", "1 2 abc 10", "abc"},
      {"portvlanlist", "1 2 5000 10", "5000"},
      {"sw_wan", "4; reboot", "reboot"},
      {"sw_wan", "640", "640"},
      {"vlan10_ipaddr", "10.0.0.1\nx", "10.0.0.1"},
      {"vlan1_hwaddr", "02:00:00:00:01:01 evil", "evil"},
  };
  for (auto &c : cases) {
    auto kv = swconfig_table();
    kv[c.key] = c.value;
    set_all(kv);
    std::string text = plan_text(setup_vlans_plan());
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.key << "=" << c.value << "\n" << text;
    EXPECT_NE(text.find("swconfig dev switch0 set apply"), std::string::npos) << c.key;
  }
  // A member string is at most 31 characters: further ports are left out.
  auto kv = swconfig_table();
  kv.erase("sw_cpuport");
  kv["sw_wan"] = "10";
  for (int p = 1; p <= 6; ++p) kv["sw_lan" + std::to_string(p)] = std::to_string(10 + p);
  kv["sw_wancpuport"] = "17";
  kv["sw_lancpuport"] = "18";
  for (int p = 0; p < 9; ++p) kv["port" + std::to_string(p) + "vlans"] = "2 16000";
  set_all(kv);
  std::string text = plan_text(setup_vlans_plan());
  EXPECT_NE(text.find("vlan 3 set ports '10t 11t 12t 13t 14t 15t 16t 17t'\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("18t"), std::string::npos) << text;
}

TEST(LanSwitch, ConfigVlanProcSwitch) {
  board_env b("bcm47xx");
  set_all({{"vlan0ports", "1 2 3 4 5*"}, {"vlan1ports", "0 5"}, {"vlan2ports", "bad;list"},
           {"vlan0hwname", "et0"}, {"vlan1hwname", "et0"}, {"vlan3hwname", "../x"},
           {"et0macaddr", "02:00:00:00:00:10"}});
  auto exists = [](const char *p) { return std::string(p) == "/proc/switch/eth1/enable"; };
  auto lookup = [](const char *mac, mac_owner *o) {
    if (std::string(mac) != "02:00:00:00:00:10") return false;
    o->name = "eth0";
    o->up = false;
    return true;
  };
  expect_golden("config_vlan_procfs.txt", plan_text(config_vlan_plan(exists, lookup, true)));
  // Without the raw socket no VLAN interfaces are made.
  std::string no_socket = plan_text(config_vlan_plan(exists, lookup, false));
  EXPECT_EQ(no_socket.find("vconfig add"), std::string::npos);
  EXPECT_NE(no_socket.find("@write /proc/switch/eth1/vlan/0/ports"), std::string::npos);
}

TEST(LanSwitch, VdslMapping) {
  struct {
    const char *wan, *mapped;
  } map[] = {{"4 5", "4t 5"}, {"4 5u", "4t 5u"}, {"0 5", "0t 5"}, {"0 5u", "0t 5u"}, {"1 5", "1t 5"},
             {"4 8", "4t 8"}, {"4 8u", "4t 8"},  {"0 8", "0t 8"}, {"0 7u", "0t 7u"}, {"3 5", "4t 5"}, {"", "4t 5"}};
  for (auto &c : map) EXPECT_STREQ(vdsl_mapped_ports(c.wan), c.mapped) << c.wan;

  board_env b("mt7621");
  auto kv = swconfig_table();
  kv["lan_ifnames"] = "vlan1 vlan2 eth1 eth2 eth3";
  kv["vlan1ports"] = "3 2 1 0 6*";
  kv["vlan2ports"] = "4 5u";
  kv["dtag_vlan8"] = "1";
  kv["wan_vdsl"] = "1";
  set_all(kv);
  l2_plan on, off;
  ASSERT_TRUE(vdsl_mapping_plan(1, &on));
  expect_golden("vdsl_enable.txt", plan_text(on));
  ASSERT_TRUE(vdsl_mapping_plan(0, &off));
  expect_golden("vdsl_disable.txt", plan_text(off));
  // LAN and WAN in the same VLAN, or not in the low VLANs: no switch steps.
  for (const char *wan : {"vlan1", "eth0", "ppp0"}) {
    nvram_set("wan_ifname", wan);
    l2_plan p;
    EXPECT_FALSE(vdsl_mapping_plan(1, &p)) << wan;
    EXPECT_TRUE(p.empty()) << wan;
  }
}

TEST(LanSwitch, BoardLayouts) {
  for (const char *name : {"sandbox", "mt7621", "ath79", "bcm47xx"}) {
    board_env b(name);
    ASSERT_STREQ(board_name(), name);
    const board_lan_layout &l = board_lan();
    EXPECT_NE(std::string(l.lan_ifnames), "") << name;
    EXPECT_TRUE(parse_ifname(l.wan_ifname)) << name;
    EXPECT_TRUE(parse_ifname(l.base_ifname)) << name;
    EXPECT_TRUE(parse_ifname(l.et0_ifname)) << name;
    EXPECT_EQ(l.radio_alias[0] == '\0', l.radio_ifname[0] == '\0') << name;
    EXPECT_EQ(l.switch_kind == SWITCH_SWCONFIG, l.switch_dev[0] != '\0' && l.switch_kind == SWITCH_SWCONFIG) << name;
  }
  board_env b("sandbox");
  EXPECT_STREQ(board_lan().lan_ifnames, "eth1");
  EXPECT_STREQ(board_lan().wan_ifname, "eth0");
  EXPECT_EQ(board_lan().switch_kind, SWITCH_NONE);
}
