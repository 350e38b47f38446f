/*
 * Turns nvram settings and link readings into plain data, that is command lists, LED levels and
 * blink rounds, which short runners then carry out. The plan builders read nvram but change
 * nothing: they return the steps and hand back the defaults to store and the lines to log. The
 * mesh entry points store and log before they run the commands. The beeper and the LED tracker
 * work in rounds without end: read the link, compute a round, perform it. Interface names given as
 * arguments or listed as virtual interfaces pass parse_ifname before a key or command is built
 * from them.
 */
#include "wireless/wifi_tools.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/board.h"
#include "platform/debug.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"
#include "wireless/hostapd_conf.h"
#include "wireless/radio_caps.h"
#include "wireless/radio_hw.h"
#include "wireless/station_info.h"

namespace {

const char kTag[] = "wireless";

// Only a null from nvram_get gives def. A key that is set but empty comes back empty, so an empty
// "_shortgi" counts as off although its default is "1".
std::string get(const std::string &k, const char *def = "") {
  const char *v = nvram_get(k.c_str());
  return v ? v : def;
}

void pause_ms(int ms) {
  // 3000 ms becomes 3 s and 0 ns, 50 ms becomes 0 s and 50000000 ns; the nanosecond part must stay
  // below one second.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // When a signal cuts the sleep short, nanosleep writes the time still left into ts, so the next
  // turn sleeps the remainder and not the whole pause again.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int run_argv(const std::vector<std::string> &a) {
  // The pointers borrow the strings of a, which must stay unchanged until the call returns; the
  // null added last marks the end of the list.
  std::vector<const char *> v;
  for (const std::string &s : a) v.push_back(s.c_str());
  v.push_back(nullptr);
  return _evalpid(v.data(), nullptr, 0, nullptr);
}

// Exit statuses are dropped on purpose: one parameter the driver refuses does not keep the later
// ones from being set.
void run_plan(const std::vector<tool_step> &plan) {
  for (const tool_step &s : plan) {
    if (s.argv.empty())
      pause_ms(s.pause_ms);
    else
      (void)run_argv(s.argv);
  }
}

void apply_store(const std::vector<std::pair<std::string, std::string>> &store, const std::vector<std::string> &logs) {
  for (const auto &s : store) nvram_set(s.first.c_str(), s.second.c_str());
  for (const std::string &l : logs) ov_logerr(kTag, "%s\n", l.c_str());
}

// The arrays just fit the longest entries: "mesh_hwmp_net_diameter_traversal_time" has 37
// characters and "active" has 6, each plus the closing zero. A longer entry does not compile until
// the size grows.
struct mesh_param {
  char name[38], def[7];
};
// Each name serves twice, as iw's parameter and as the end of the nvram key, so changing one also
// changes where its setting is looked up.
const mesh_param kMeshParams[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "255"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "31"},
    {"mesh_element_ttl", "31"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "4"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},  // spelled as iw spells it
    {"mesh_rssi_threshold", "0"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

// The value of a mesh parameter as iw takes it: an integer, or for the
// power mode one of its three words.
bool mesh_value_ok(const char *param, const std::string &v) {
  if (strcmp(param, "mesh_power_mode") == 0) return v == "active" || v == "light" || v == "deep";
  long n;
  // The number itself is thrown away: only the check counts, and iw gets the text as it was
  // stored.
  return parse_int_in(v.c_str(), -999999999, 999999999, &n);
}

// One mesh parameter: the command, the default to store when unset.
void mesh_param_step(const std::string &ifname, const char *param, const char *def, std::vector<tool_step> &plan,
                     std::vector<std::pair<std::string, std::string>> &store, std::vector<std::string> &logs) {
  // For wlan0 and mesh_ttl the key is "wlan0_mesh_ttl".
  std::string k = ifname + "_" + param;
  const char *v = nvram_get(k.c_str());
  std::string value = v && *v ? v : def;
  // An empty value counts as unset here, unlike in get(). A stored value that fails the check
  // below is not replaced by the default.
  if (!v || !*v) store.push_back({k, def});
  if (!mesh_value_ok(param, value)) {
    logs.push_back(k + ": not a value of " + param + ", left unchanged");
    return;
  }
  plan.push_back({{"iw", "dev", ifname, "set", "mesh_param", param, value}, 0});
}

bool disabled(const std::string &i) { return get(i + "_net_mode") == "disabled" || get(i + "_mode") == "disabled"; }

const char kSecureWords[][12] = {"psk",  "psk2",     "psk3",     "owe",     "psk2-sha256", "wpa",
                                 "wpa2", "wpa3",     "wpa3-128", "wpa3-192", "wpa2-sha256"};
bool secured(const std::string &i) {
  std::string akm = get(i + "_akm");
  if (akm == "wep") return true;
  for (const char *w : kSecureWords)
    if (strhas(akm.c_str(), w)) return true;
  return false;
}
// Compares only the first five characters, so a virtual interface such as wlan0.1 shares the LED
// of its radio. 0 means no LED, and ses_led_plan tests it as false.
int led_of(const std::string &i) {
  if (i.compare(0, 5, "wlan0") == 0) return 17;
  if (i.compare(0, 5, "wlan1") == 0) return 18;
  return 0;
}

// Leaves out untouched on failure. The callers' bounds all fit an int, so the narrowing loses
// nothing.
bool int_arg(const char *s, long lo, long hi, int *out) {
  long v;
  if (!parse_int_in(s, lo, hi, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// The SNR of the first associated peer; false when none is associated.
bool link_snr(const char *ifname, int *snr) {
  unsigned char buf[ASSOCLIST_SIZE];
  int n = getassoclist(ifname, buf);
  // Covers both an empty list and a failed query; snr is then left as it was. Otherwise the two
  // readings for the entry at buf + 4 are subtracted: -60 and -95 give 35.
  if (n <= 0) return false;
  *snr = getWifiInfo(ifname, buf + 4, 1) - getWifiInfo(ifname, buf + 4, 2);
  return true;
}

void do_round(const blink_round &r, int gpio) {
  fputs(r.message.c_str(), stderr);
  for (const auto &a : r.actions) {
    // The level is set before the wait, so the wait is how long that level lasts. With -1 the pin
    // is left alone and only the wait counts.
    if (a.first >= 0) set_gpio(gpio, a.first);
    if (a.second > 0) pause_ms(a.second);
  }
}

}  // namespace

void set_mesh_params_plan(const char *ifname, std::vector<tool_step> &plan,
                          std::vector<std::pair<std::string, std::string>> &store, std::vector<std::string> &logs) {
  for (const mesh_param &p : kMeshParams) mesh_param_step(ifname, p.name, p.def, plan, store, logs);
}

std::vector<tool_step> mesh_params_plan(int radios, std::vector<std::pair<std::string, std::string>> &store,
                                        std::vector<std::string> &logs) {
  std::vector<tool_step> plan;
  for (int r = 0; r < radios; r++) {
    std::string dev = "wlan" + std::to_string(r);
    // A disabled radio is passed over with its virtual interfaces and adds no pause.
    if (disabled(dev)) continue;
    plan.push_back({{}, 3000});
    if (get(dev + "_mode") == "mesh") set_mesh_params_plan(dev.c_str(), plan, store, logs);
    std::string vifs = get(dev + "_vifs");
    char vif[32];
    foreach_word(vif, vifs.c_str(), next) {
      // The word becomes part of an nvram key and an argument of iw, so it is checked first. The
      // log line names the list's key and not the bad word.
      if (!*vif || !parse_ifname(vif)) {
        logs.push_back(dev + "_vifs: a word that is no interface name, skipped");
        continue;
      }
      if (get(std::string(vif) + "_mode") == "mesh" && !disabled(vif)) set_mesh_params_plan(vif, plan, store, logs);
    }
  }
  return plan;
}

// Returns -1 for a bad interface name or a value that fails the check, since no command was
// planned then. 0 means the command was run, not that iw accepted it.
int set_mesh_param(const char *ifname, const char *param, const char *def) {
  std::vector<tool_step> plan;
  std::vector<std::pair<std::string, std::string>> store;
  std::vector<std::string> logs;
  if (!parse_ifname(ifname)) return -1;
  mesh_param_step(ifname, param, def, plan, store, logs);
  apply_store(store, logs);
  run_plan(plan);
  return plan.empty() ? -1 : 0;
}

int set_mesh_params(const char *ifname) {
  ov_debug(1, "mac80211: start %s\n", "set_mesh_params");
  std::vector<tool_step> plan;
  std::vector<std::pair<std::string, std::string>> store;
  std::vector<std::string> logs;
  // A bad name leaves all three lists empty, so the calls below do nothing and the result is still
  // 0.
  if (parse_ifname(ifname)) set_mesh_params_plan(ifname, plan, store, logs);
  apply_store(store, logs);
  run_plan(plan);
  ov_debug(1, "mac80211: leave %s\n", "set_mesh_params");
  return 0;
}

int mesh_params_main(int, char **) {
  ov_debug(1, "mac80211: start %s\n", "mesh_params_main");
  std::vector<std::pair<std::string, std::string>> store;
  std::vector<std::string> logs;
  std::vector<tool_step> plan = mesh_params_plan(getdevicecount(), store, logs);
  apply_store(store, logs);
  run_plan(plan);
  ov_debug(1, "mac80211: leave %s\n", "mesh_params_main");
  return 0;
}

int vhtcaps_main(int argc, char **argv) {
  if (argc < 2) return 0;
  if (!parse_ifname(argv[1])) {
    fprintf(stderr, "%s: not an interface name\n", argv[0]);
    return 1;
  }
  std::string i = argv[1], bw = get(i + "_channelbw");
  bool w80 = bw == "80", w160 = bw == "160", w8080 = bw == "80+80";
  // The 80 MHz flag is set for the wider modes too: "160" passes true, true, false and "80+80"
  // passes true, false, true. Unset, short guard interval counts as on and both beamforming
  // settings as off.
  std::string caps = mac80211_get_vhtcaps(radio_vht_capa(i.c_str()), get(i + "_shortgi", "1") == "1",
                                          w80 || w160 || w8080, w160, w8080, get(i + "_subf", "0") == "1",
                                          get(i + "_mubf", "0") == "1");
  printf("%s: caps = %s\n", argv[0], caps.c_str());
  return 0;
}

blink_round beep_step(bool assoc, int snr, int polarity) {
  blink_round r;
  char b[64];
  // Tested first because snr holds no reading without a peer; beep_main passes 0 then.
  if (!assoc) {
    r.message = "not associated, wait 5 seconds\n";
    r.actions.push_back({-1, 5000});
  } else if (snr < 0) {
    snprintf(b, sizeof b, "snr is %d, invalid\n", snr);
    r.message = b;
    // A short pause before the next reading, so that a link reporting
    // nonsense does not spin the processor.
    r.actions.push_back({-1, 50});
  } else if (snr > 30) {
    snprintf(b, sizeof b, "snr perfect, full beep (%d)\n", snr);
    r.message = b;
    r.actions.push_back({1 - polarity, 50});
  } else {
    // The interval shrinks as the link improves: SNR 0 gives 2046 ms, 10 gives 1386 ms and 30
    // gives 66 ms. The pin spends t at each level, so a round lasts twice that. Above 30 it is
    // never switched back, which makes the tone continuous.
    int t = (31 - snr) * 66;
    snprintf(b, sizeof b, "snr is %d, beep interval %d\n", snr, t);
    r.message = b;
    r.actions.push_back({1 - polarity, t});
    r.actions.push_back({polarity, t});
  }
  return r;
}

blink_round ledtracking_step(int snr, int snr_max, int polarity, int gpio, int &state) {
  blink_round r;
  char b[64];
  if (snr < 0) {
    snprintf(b, sizeof b, "snr is %d, invalid\n", snr);
    r.message = b;
    r.actions.push_back({-1, 50});
    return r;
  }
  // The lowest sixth of the scale counts as level 0. With snr_max 60, lo is 10 and span 50, so an
  // SNR of 35 has level 25.
  int lo = snr_max / 6, level = snr - lo, span = snr_max - lo, wait;
  if (level < 0) level = 0;
  // Also keeps the division below from a zero span, as level is at least 0 here.
  if (level >= span) {
    r.message = "snr >= snr_max - snr_min\n";
    state = polarity;
    wait = 50;
  } else {
    r.message = "else\n";
    state = !state;
    // Half a blink period, from 500 ms at level 0 down towards 62 ms. Level 25 of 50 gives 875 *
    // 25 / 50 = 437, then (1000 - 437) / 2 = 281 ms.
    wait = (1000 - 875 * level / span) / 2;
  }
  // The wait comes before the change, so the previous level lasts through it, while the message
  // already names the new state.
  r.actions.push_back({-1, wait});
  r.actions.push_back({state, 0});
  snprintf(b, sizeof b, "%d,%d\n", gpio, state);
  r.message += b;
  return r;
}

int beep_main(int argc, char **argv) {
  int gpio, polarity;
  if (argc != 4 || !parse_ifname(argv[1]) || !int_arg(argv[2], 0, 1023, &gpio) || !int_arg(argv[3], 0, 1, &polarity)) {
    fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
    return 1;
  }
  for (;;) {
    int snr = 0;
    bool assoc = link_snr(argv[1], &snr);
    do_round(beep_step(assoc, snr, polarity), gpio);
  }
}

int ledtracking_main(int argc, char **argv) {
  int gpio, polarity, snr_max, test_snr = 0;
  if (argc < 5 || !parse_ifname(argv[1]) || !int_arg(argv[2], 0, 1023, &gpio) || !int_arg(argv[3], 0, 1, &polarity) ||
      !int_arg(argv[4], 1, 1000, &snr_max) || (argc > 5 && !int_arg(argv[5], -1000, 1000, &test_snr))) {
    fprintf(stderr, "%s <interfacex> <gpio> <polarity> <snr-max>\n", argv[0]);
    return 1;
  }
  if (argc > 5) fprintf(stderr, "use testsnr %d\n", test_snr);
  // Kept outside the loop because each blinking round inverts the state the last one left.
  int state = 0;
  for (;;) {
    int snr = test_snr;
    // A test value of 0 is the same as none: the link is read. Any other value is used in every
    // round and the link is never asked.
    if (!snr) {
      while (!link_snr(argv[1], &snr)) {
        fputs("not associated, wait 5 seconds\n", stderr);
        pause_ms(5000);
      }
    }
    do_round(ledtracking_step(snr, snr_max, polarity, gpio, state), gpio);
  }
}

std::vector<std::pair<int, int>> ses_led_plan(int radios) {
  // Both LEDs are put out (1) ahead of any entry that lights one (0), so the list must be applied
  // in order. A radio and its virtual interface may light the same LED twice.
  std::vector<std::pair<int, int>> leds = {{17, 1}, {18, 1}};
  for (int r = 0; r < radios; r++) {
    std::string dev = "wlan" + std::to_string(r);
    if (get(dev + "_net_mode") == "disabled") continue;
    std::string mode = get(dev + "_mode");
    if ((mode == "ap" || mode == "wdsap") && secured(dev) && led_of(dev)) leds.push_back({led_of(dev), 0});
    std::string vifs = get(dev + "_vifs");
    char vif[32];
    foreach_word(vif, vifs.c_str(), next) {
      if (*vif && secured(vif) && led_of(vif)) leds.push_back({led_of(vif), 0});
    }
  }
  return leds;
}

int start_ses_led_control() {
  for (const auto &l : ses_led_plan(getdevicecount())) led_control(l.first, l.second);
  return 0;
}

std::vector<std::vector<std::string>> duallink_plan(const std::string &role, std::vector<std::string> &logs) {
  std::vector<std::vector<std::string>> plan;
  // The empty plan means that no command runs at all, so routes and rules already in place stay.
  if (role != "master" && role != "slave") return plan;
  plan.push_back({"ip", "route", "flush", "table", "100"});
  plan.push_back({"ip", "route", "flush", "table", "200"});
  // Both directions' rules go: a change of role leaves no rule of the old one.
  plan.push_back({"ip", "rule", "del", "fwmark", "1", "table", "200"});
  plan.push_back({"ip", "rule", "del", "fwmark", "1", "table", "100"});
  // Only this feature's own mark rule is taken out of PREROUTING (the
  // firewall's and the shaper's rules stay).
  plan.push_back({"iptables", "-t", "mangle", "-D", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1"});
  struct link {
    const char *dev, *table;
  } links[] = {{"wlan0", "100"}, {"wlan1", "200"}};
  for (const link &l : links) {
    std::string d = l.dev, ip = get(d + "_ipaddr"), mask = get(d + "_netmask"), gw = get(d + "_duallink_parent");
    in_addr_t a, m, g;
    int prefix;
    if (!parse_ipv4(ip.c_str(), &a)) {
      logs.push_back(d + "_ipaddr: not an IPv4 address, no routes in table " + l.table);
      continue;
    }
    if (!parse_ipv4_netmask(mask.c_str(), &m, &prefix)) {
      logs.push_back(d + "_netmask: not a netmask, no routes in table " + l.table);
      continue;
    }
    in_addr n{a & m};
    char net[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &n, net, sizeof net);
    plan.push_back({"ip", "route", "add", std::string(net) + "/" + std::to_string(prefix), "dev", d, "src", ip,
                    "table", l.table});
    // Without a usable parent the link keeps the subnet route added above and lacks only the
    // default route.
    if (parse_ipv4(gw.c_str(), &g))
      plan.push_back({"ip", "route", "add", "default", "via", gw, "table", l.table});
    else
      logs.push_back(d + "_duallink_parent: not an IPv4 address, no default route in table " + l.table);
  }
  plan.push_back({"iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1"});
  // Marked traffic from br0 uses wlan1's table as master and wlan0's as slave. The rule is added
  // even if that table got no routes; the kernel then goes on to the next rule.
  plan.push_back({"ip", "rule", "add", "fwmark", "1", "table", role == "master" ? "200" : "100"});
  return plan;
}

int start_duallink() {
  std::vector<std::string> logs;
  std::vector<std::vector<std::string>> plan = duallink_plan(get("duallink"), logs);
  for (const std::string &l : logs) ov_logerr(kTag, "%s\n", l.c_str());
  for (const auto &a : plan) {
    // The fixed shape of the command is relied on here: "-D" is its fourth word. iptables fails
    // once no matching rule is left, which ends the loop, and 64 runs are the limit.
    if (a[0] == "iptables" && a[3] == "-D") {
      // Every copy an earlier start left goes, then one is added.
      for (int n = 0; n < 64 && run_argv(a) == 0; n++) {
      }
      continue;
    }
    (void)run_argv(a);
  }
  return 0;
}
