// The small radio tools as plans: the mesh parameter commands and the
// defaults they store, the beeper and LED rounds for a link's SNR, the
// security LEDs, and the dual-link routing commands; the tools' usage
// errors through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/run.h"
#include "wireless/wifi_tools.h"

namespace {

using kv = std::vector<std::pair<const char *, const char *>>;

// The tests put radio settings into the in-memory store, ask a planning function what it would do,
// and compare the returned commands, pin values and waits, so nothing touches a radio or a pin.
// The exception is the usage test, which starts the real binary. Besides its return value, a plan
// may fill the fixture's two vectors: settings to be stored and lines to be logged. Gtest makes a
// new fixture for each test, so these start empty, but a test that plans twice has to clear them
// itself when it wants to see the second result alone.
class WifiTools : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    nvram_clear();
  }
  // Adds to what is already stored and clears nothing, so a later call in the same test changes
  // single keys of the earlier setup. The ASSERT leaves just this helper when a write fails; the
  // test itself carries on.
  void set(const kv &pairs) {
    for (const auto &p : pairs) ASSERT_EQ(nvram_set(p.first, p.second), 0) << p.first;
  }
  // Key and value pairs that a mesh plan wants written back: the defaults it used for parameters
  // without a setting.
  std::vector<std::pair<std::string, std::string>> store;
  std::vector<std::string> logs;
};

// Makes a command comparable with one readable line. The borders between words are lost, so a word
// containing a space looks like two.
std::string joined(const std::vector<std::string> &a) {
  std::string s;
  for (const std::string &w : a) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Runs parallel to kDefaults: entry n there is the default for entry n here, and both have 28. The
// order is also the order of the commands, so a parameter must be added at the same place in both.
// The names go unchanged into the command and the settings key.
const char *const kParams[] = {"mesh_fwding", "mesh_retry_timeout", "mesh_confirm_timeout", "mesh_holding_timeout",
                               "mesh_max_peer_links", "mesh_max_retries", "mesh_ttl", "mesh_element_ttl",
                               "mesh_auto_open_plinks", "mesh_hwmp_max_preq_retries", "mesh_path_refresh_time",
                               "mesh_min_discovery_timeout", "mesh_hwmp_active_path_timeout",
                               "mesh_hwmp_preq_min_interval", "mesh_hwmp_net_diameter_traversal_time",
                               "mesh_hwmp_rootmode", "mesh_hwmp_rann_interval", "mesh_gate_announcements",
                               "mesh_sync_offset_max_neighor", "mesh_rssi_threshold",
                               "mesh_hwmp_active_path_to_root_timeout", "mesh_hwmp_confirmation_interval",
                               "mesh_power_mode", "mesh_awake_window", "mesh_plink_timeout", "mesh_nolearn",
                               "mesh_connected_to_gate", "mesh_connected_to_as"};
const char *const kDefaults[] = {"1",    "100", "100",  "100",  "255",  "3", "31",     "31", "1", "4",
                                 "1000", "100", "5000", "10",   "50",   "0", "5000",   "0",  "10", "0",
                                 "6000", "5000", "active", "10", "0",   "0", "0",      "0"};

// One mesh radio yields 29 steps: the pause and 28 commands. The disabled second radio adds
// neither commands nor a pause of its own.
TEST_F(WifiTools, MeshParamsOneRadioOnePauseAllParametersInOrder) {
  set({{"wlan0_mode", "mesh"}, {"wlan0_net_mode", "ng-only"}, {"wlan1_net_mode", "disabled"}});
  std::vector<tool_step> plan = mesh_params_plan(2, store, logs);
  ASSERT_EQ(plan.size(), 29u);
  // A step without a command is a pure wait.
  EXPECT_TRUE(plan[0].argv.empty());
  EXPECT_EQ(plan[0].pause_ms, 3000);
  for (size_t n = 0; n < 28; n++) {
    EXPECT_EQ(joined(plan[n + 1].argv), std::string("iw dev wlan0 set mesh_param ") + kParams[n] + " " + kDefaults[n]);
    // Stops the test before the two reads below would run past the end of a store that is too
    // short.
    ASSERT_LT(n, store.size());
    EXPECT_EQ(store[n].first, std::string("wlan0_") + kParams[n]);
    EXPECT_EQ(store[n].second, kDefaults[n]);
  }
  // The loop looks at the first 28 entries only; this catches any surplus.
  EXPECT_EQ(store.size(), 28u);
  EXPECT_TRUE(logs.empty());
}

// Just wlan0.1 is in mesh mode, so neither the radio, a station, nor wlan0.2, an access point,
// adds commands. Four of its 28 parameters have a setting, which leaves 24 defaults to store. The
// malformed mesh_fwding counts among the four: it gives no command, and the default does not
// overwrite it.
TEST_F(WifiTools, MeshParamsVifsStoredValuesAndBadValues) {
  set({{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2 -bad"}, {"wlan0.1_mode", "mesh"},
       {"wlan0.2_mode", "ap"}, {"wlan0.1_mesh_ttl", "7"}, {"wlan0.1_mesh_power_mode", "deep"},
       {"wlan0.1_mesh_fwding", "1; reboot"}, {"wlan0.1_mesh_rssi_threshold", "-80"}});
  std::vector<tool_step> plan = mesh_params_plan(1, store, logs);
  // The pause, then wlan0.1's parameters less the bad one.
  ASSERT_EQ(plan.size(), 28u);
  EXPECT_EQ(plan[0].pause_ms, 3000);
  std::vector<std::string> cmds;
  for (size_t n = 1; n < plan.size(); n++) cmds.push_back(joined(plan[n].argv));
  // mesh_fwding would come first, so its absence moves mesh_retry_timeout to the front.
  EXPECT_EQ(cmds[0], "iw dev wlan0.1 set mesh_param mesh_retry_timeout 100");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iw dev wlan0.1 set mesh_param mesh_ttl 7"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iw dev wlan0.1 set mesh_param mesh_power_mode deep"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iw dev wlan0.1 set mesh_param mesh_rssi_threshold -80"), cmds.end());
  for (const std::string &c : cmds) EXPECT_EQ(c.find("reboot"), std::string::npos);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "wlan0.1_mesh_fwding: not a value of mesh_fwding, left unchanged");
  EXPECT_EQ(logs[1], "wlan0_vifs: a word that is no interface name, skipped");
  // Set values are not stored again.
  EXPECT_EQ(store.size(), 24u);

  // Disabling the radio also silences its virtual interface, although wlan0.1_mode still says
  // mesh, and the pause goes too.
  store.clear(), logs.clear();
  set({{"wlan0_net_mode", "disabled"}});
  EXPECT_TRUE(mesh_params_plan(1, store, logs).empty());
}

// The interval is (31 - snr) * 66 ms: an SNR of 25 gives 6 * 66 = 396 and 0 gives 2046. At 31 it
// would reach zero, so from there the round holds the beeper on for 50 ms instead of alternating.
// Polarity 1 swaps the two pin values.
TEST_F(WifiTools, BeepRounds) {
  struct c {
    bool assoc;
    int snr, polarity;
    const char *message;
    // Pairs of a pin value and a wait in milliseconds; -1 as the value means wait without writing
    // the pin.
    std::vector<std::pair<int, int>> actions;
  } cases[] = {
      {false, 0, 0, "not associated, wait 5 seconds\n", {{-1, 5000}}},
      {true, 25, 0, "snr is 25, beep interval 396\n", {{1, 396}, {0, 396}}},
      {true, 25, 1, "snr is 25, beep interval 396\n", {{0, 396}, {1, 396}}},
      {true, 0, 0, "snr is 0, beep interval 2046\n", {{1, 2046}, {0, 2046}}},
      {true, 30, 0, "snr is 30, beep interval 66\n", {{1, 66}, {0, 66}}},
      {true, 31, 0, "snr perfect, full beep (31)\n", {{1, 50}}},
      {true, -3, 0, "snr is -3, invalid\n", {{-1, 50}}},
  };
  for (const c &x : cases) {
    blink_round r = beep_step(x.assoc, x.snr, x.polarity);
    EXPECT_EQ(r.message, x.message);
    EXPECT_EQ(r.actions, x.actions) << x.message;
  }
}

// The wait shrinks as the SNR climbs from a minimum to the maximum: 500 ms less seven eighths of
// that in proportion to the level. With a maximum of 60 the minimum is 10, so an SNR of 30 is
// level 20 of 50 and gives 500 - 175 = 325. At the full level the wait is a fixed 50 ms. Each
// valid round flips the state, while an invalid SNR leaves it alone.
TEST_F(WifiTools, LedTrackingRounds) {
  struct c {
    int snr, max, polarity, state_before;
    const char *message;
    int wait, state_after;
  } cases[] = {
      {30, 60, 1, 0, "else\n3,1\n", 325, 1},
      {30, 60, 1, 1, "else\n3,0\n", 325, 0},
      {70, 60, 1, 0, "snr >= snr_max - snr_min\n3,1\n", 50, 1},
      {60, 60, 0, 1, "snr >= snr_max - snr_min\n3,0\n", 50, 0},
      {5, 60, 1, 0, "else\n3,1\n", 500, 1},   // below the minimum: the slowest blink
      {59, 60, 1, 0, "else\n3,1\n", 71, 1},   // level 49 of 50
      {3, 5, 1, 0, "else\n3,1\n", 237, 1},    // minimum 0, span 5
      {-1, 60, 1, 0, "snr is -1, invalid\n", 50, 0},
  };
  for (const c &x : cases) {
    // The step changes the state through a reference, so it gets a copy; the table row is const.
    int state = x.state_before;
    blink_round r = ledtracking_step(x.snr, x.max, x.polarity, 3, state);
    EXPECT_EQ(r.message, x.message) << x.snr;
    ASSERT_FALSE(r.actions.empty());
    // The wait comes first and the pin is written after it, with no further wait, as the check on
    // the last action shows.
    EXPECT_EQ(r.actions[0], (std::pair<int, int>{-1, x.wait})) << x.snr;
    EXPECT_EQ(state, x.state_after) << x.snr;
    if (x.snr >= 0) {
      EXPECT_EQ(r.actions.back(), (std::pair<int, int>{x.state_after, 0})) << x.snr;
    }
  }
}

// Wrong counts, a pin that is no number and an interface beginning with a dash must each end the
// tool with status 1 and its usage on standard error, before it enters its rounds.
TEST_F(WifiTools, UsageErrorsExitOne) {
  struct c {
    std::vector<const char *> argv;
    const char *usage;
  } cases[] = {
      {{"ledtracking", "main", "wlan0", "3", "1"}, "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n"},
      {{"ledtracking", "main", "wlan0", "x", "1", "60"}, "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n"},
      {{"beep", "main", "wlan0", "3"}, "beep <interface> <gpio> <polarity>\n"},
      {{"beep", "main", "wlan0", "3", "0", "9"}, "beep <interface> <gpio> <polarity>\n"},
      {{"beep", "main", "-x", "3", "0"}, "beep <interface> <gpio> <polarity>\n"},
  };
  for (const c &x : cases) {
    std::vector<const char *> argv = {SERVICE_BIN};
    argv.insert(argv.end(), x.argv.begin(), x.argv.end());
    // The argument array is handed over without a length, so the null marks its end.
    argv.push_back(nullptr);
    std::string out, err;
    EXPECT_EQ(_evalpid_pipe(argv.data(), "", &out, &err, 10), 1) << x.usage;
    EXPECT_NE(err.find(x.usage), std::string::npos) << err;
  }
}

// Each plan first writes 1 to both pins and then 0 for every secured access point interface, 17
// for the first radio and 18 for the second. The order matters because the later write decides the
// pin's state. A station or a disabled radio adds nothing, and a virtual interface repeats its
// radio's pin. The security mode is matched as a whole word, so "psk22" does not pass for "psk2".
TEST_F(WifiTools, SecurityLeds) {
  struct c {
    kv pairs;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {{{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2"}, {"wlan1_mode", "ap"}, {"wlan1_akm", "disabled"}},
       {{17, 1}, {18, 1}, {17, 0}}},
      {{{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan1_mode", "wdsap"}, {"wlan1_akm", "wep"}},
       {{17, 1}, {18, 1}, {18, 0}}},
      {{{"wlan0_mode", "ap"}, {"wlan0_akm", "wep psk"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "wpa3-192"}},
       {{17, 1}, {18, 1}, {17, 0}, {17, 0}}},
      {{{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2"}, {"wlan0_net_mode", "disabled"}}, {{17, 1}, {18, 1}}},
      {{{"wlan0_mode", "ap"}, {"wlan0_akm", "psk22"}}, {{17, 1}, {18, 1}}},
  };
  for (const c &x : cases) {
    // The rows set different keys, so leftovers such as wlan1_akm would add writes to the next
    // row.
    nvram_clear();
    set(x.pairs);
    EXPECT_EQ(ses_led_plan(2), x.want);
  }
}

TEST_F(WifiTools, DualLinkCommands) {
  set({{"wlan0_ipaddr", "10.1.0.7"}, {"wlan0_netmask", "255.255.255.0"}, {"wlan0_duallink_parent", "10.1.0.1"},
       {"wlan1_ipaddr", "10.2.0.9"}, {"wlan1_netmask", "255.255.0.0"}, {"wlan1_duallink_parent", "10.2.0.1"}});
  std::vector<std::string> got;
  for (const auto &a : duallink_plan("master", logs)) got.push_back(joined(a));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ip route flush table 100", "ip route flush table 200", "ip rule del fwmark 1 table 200",
                     "ip rule del fwmark 1 table 100",
                     "iptables -t mangle -D PREROUTING -i br0 -j MARK --set-mark 1",
                     "ip route add 10.1.0.0/24 dev wlan0 src 10.1.0.7 table 100",
                     "ip route add default via 10.1.0.1 table 100",
                     "ip route add 10.2.0.0/16 dev wlan1 src 10.2.0.9 table 200",
                     "ip route add default via 10.2.0.1 table 200",
                     "iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1",
                     "ip rule add fwmark 1 table 200"}));
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(joined(duallink_plan("slave", logs).back()), "ip rule add fwmark 1 table 100");
  // A role that is neither word gives no commands at all, not even the removals, so existing
  // routing stays untouched.
  EXPECT_TRUE(duallink_plan("", logs).empty());
  EXPECT_TRUE(duallink_plan("master; reboot", logs).empty());

  set({{"wlan0_ipaddr", "10.1.0.7; reboot"}, {"wlan1_duallink_parent", "-x"}});
  got.clear();
  for (const auto &a : duallink_plan("master", logs)) got.push_back(joined(a));
  for (const std::string &g : got) {
    EXPECT_EQ(g.find("reboot"), std::string::npos) << g;
    EXPECT_EQ(g.find("table 100 "), std::string::npos) << g;
    EXPECT_EQ(g.find("-x"), std::string::npos) << g;
  }
  // The two bad values cost different amounts: without its own address a link loses all routes in
  // its table, without a valid gateway just the default route.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "wlan0_ipaddr: not an IPv4 address, no routes in table 100",
                      "wlan1_duallink_parent: not an IPv4 address, no default route in table 200"}));
}

}  // namespace
