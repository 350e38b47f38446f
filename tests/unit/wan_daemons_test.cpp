// What the starts of the PPPoE relay, the traffic counter and the UPnP
// daemon run for which settings: the plans built directly, every hostile
// value in the one setting that reaches a command line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "daemons/wan_daemons.h"
#include "hostile_values.h"
#include "platform/nvram.h"

namespace {
using strings = std::vector<std::string>;
using kv = std::vector<std::pair<const char *, const char *>>;

void settings(const kv &values) {
  nvram_use_memory();
  for (const auto &s : values) nvram_set(s.first, s.second);
}
}  // namespace

TEST(WanDaemonPlans, PppoeRelay) {
  struct {
    kv values;
    const char *sta;
    strings argv;
    const char *refused;  // a part of the reason, or null
  } cases[] = {
      {{{"wan_ifname", "eth0"}}, nullptr, {}, nullptr},
      {{{"pppoerelay_enable", "0"}, {"wan_ifname", "eth0"}}, nullptr, {}, nullptr},
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "eth0"}}, nullptr, {"pppoe-relay", "-S", "eth0", "-C", "br0"}, nullptr},
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "vlan2"}}, nullptr, {"pppoe-relay", "-S", "vlan2", "-C", "br0"}, nullptr},
      // A wireless client relays from its station interface.
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "eth0"}}, "wlan0", {"pppoe-relay", "-S", "wlan0", "-C", "br0"}, nullptr},
      {{{"pppoerelay_enable", "1"}}, nullptr, {}, "wan_ifname: not an interface name"},
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "eth0 -F"}}, nullptr, {}, "wan_ifname"},
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "-F"}}, nullptr, {}, "wan_ifname"},
      {{{"pppoerelay_enable", "1"}, {"wan_ifname", "a-very-long-ifname"}}, nullptr, {}, "wan_ifname"},
  };
  for (const auto &c : cases) {
    settings(c.values);
    wan_daemon_plan p = plan_pppoerelay(c.sta);
    std::string what = c.values.empty() ? "" : c.values.back().second;
    EXPECT_TRUE(p.stop_first) << what;
    EXPECT_EQ(p.argv, c.argv) << what;
    if (c.refused)
      EXPECT_NE(p.refused.find(c.refused), std::string::npos) << what << ": " << p.refused;
    else
      EXPECT_EQ(p.refused, "") << what;
  }
  // No hostile interface name reaches the command line.
  for (const std::string &v : hostile_values()) {
    settings({{"pppoerelay_enable", "1"}, {"wan_ifname", v.c_str()}});
    wan_daemon_plan p = plan_pppoerelay(nullptr);
    EXPECT_TRUE(p.argv.empty()) << v;
    EXPECT_NE(p.refused, "") << v;
  }
}

TEST(WanDaemonPlans, TrafficCounter) {
  struct {
    kv values;
    bool wet;
    bool runs;
  } cases[] = {
      {{}, false, false},
      {{{"ttraff_enable", "0"}, {"wan_proto", "dhcp"}}, false, false},
      {{{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}}, false, true},
      // Without an interface of its own: not while the WAN is off or the router bridges a client.
      {{{"ttraff_enable", "1"}, {"wan_proto", "disabled"}}, false, false},
      {{{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}}, true, false},
      {{{"ttraff_enable", "1"}, {"wan_proto", "disabled"}, {"ttraff_iface", ""}}, false, false},
      // With one, it counts that interface whatever the WAN does.
      {{{"ttraff_enable", "1"}, {"wan_proto", "disabled"}, {"ttraff_iface", "br0"}}, false, true},
      {{{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}, {"ttraff_iface", "eth0"}}, true, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    ++n;
    settings(c.values);
    wan_daemon_plan p = plan_ttraff(c.wet);
    EXPECT_TRUE(p.stop_first) << n;
    EXPECT_EQ(p.argv, c.runs ? strings{"ttraff"} : strings{}) << "case " << n;
    EXPECT_EQ(p.refused, "") << n;
  }
}

TEST(WanDaemonPlans, Upnp) {
  struct {
    kv values;
    const char *face;
    bool stop, signal;
    strings argv;
    bool refused;
  } cases[] = {
      // A disabled WAN: nothing at all, not even the stop.
      {{{"wan_proto", "disabled"}, {"upnp_enable", "1"}}, "eth0", false, false, {}, false},
      {{{"wan_proto", "disabled"}, {"upnp_enable", "0"}}, "eth0", false, false, {}, false},
      {{{"wan_proto", "dhcp"}, {"upnp_enable", "0"}}, "eth0", true, false, {}, false},
      {{{"wan_proto", "dhcp"}, {"upnp_enable", "1"}}, "eth0", false, true, {"upnp", "-D", "-W", "eth0"}, false},
      {{{"wan_proto", "pppoe"}}, "ppp0", false, true, {"upnp", "-D", "-W", "ppp0"}, false},
      // No WAN interface to serve: refused, said so.
      {{{"wan_proto", "dhcp"}, {"upnp_enable", "1"}}, "", false, true, {}, true},
      {{{"wan_proto", "dhcp"}, {"upnp_enable", "1"}}, nullptr, false, true, {}, true},
      {{{"wan_proto", "dhcp"}, {"upnp_enable", "1"}}, "-x", false, true, {}, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    ++n;
    settings(c.values);
    wan_daemon_plan p = plan_upnp(c.face);
    EXPECT_EQ(p.stop_first, c.stop) << n;
    EXPECT_EQ(p.signal_running, c.signal) << n;
    EXPECT_EQ(p.argv, c.argv) << n;
    EXPECT_EQ(!p.refused.empty(), c.refused) << n;
  }
}

namespace {
// Every setting the three plans read is in the settings listing.
TEST(WanDaemonPlans, EveryKeyReadIsListed) {
  nvram_use_memory();
  for (const char *k : {"pppoerelay_enable", "ttraff_enable", "upnp_enable"}) nvram_set(k, "1");
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_ifname", "eth0");
  std::vector<std::string> keys;
  nvram_record_reads(&keys);
  (void)plan_pppoerelay(nullptr);
  (void)plan_ttraff(false);
  (void)plan_upnp("eth0");
  nvram_record_reads(nullptr);
  EXPECT_FALSE(keys.empty());
  expect_listed(keys, "the WAN daemons' plans");
}
}  // namespace
