// The set-up and teardown of a radio on the older wireless-extensions
// driver, as a plan of steps like the mac80211 radios': the parent device
// "wifi<n>" carries the interfaces wlanconfig makes; iwpriv, iwconfig and
// the driver's files under "/proc/sys/dev/wifi<n>/" tune them. Settings
// that are no number are logged under their key and their command left out;
// a list word that is too long is refused, never cut.
#include <cstdlib>
#include <cstring>

#include "network/network.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"
#include "wireless/radio_hw.h"
#include "wireless/radio_plan.h"

// Turns a radio's stored settings into an ordered list of steps that create, tune, bridge and
// secure its interfaces, and into a second list that takes them down. The helpers read nvram and
// append to the wifi_plan handed down to them, so the order of calls in plan_legacy_configure is
// the order of the steps. Several helpers take a settings prefix and a target interface
// separately, because a radio's values are also applied to its virtual interfaces. The only state
// carried from one radio to the next is maxvaps, which the caller owns. Teardown ignores the
// settings and goes by the interfaces that exist.
static const char kTag[] = "wireless";

namespace {

void step(wifi_plan &plan, wifi_step::kind_t kind, std::vector<std::string> args) {
  plan.push_back({kind, std::move(args)});
}
void run(wifi_plan &plan, std::vector<std::string> argv) { step(plan, wifi_step::RUN, std::move(argv)); }
void iwpriv(wifi_plan &plan, const std::string &t, const char *cmd, const std::string &v) {
  run(plan, {"iwpriv", t, cmd, v});
}

std::string key(const std::string &prefix, const char *name) { return prefix + "_" + name; }

// The default stands in only for an unset key; a key stored as an empty string comes back empty,
// so an empty net_mode is not "mixed".
std::string setting(const std::string &k, const char *def) {
  const char *v = nvram_get(k.c_str());
  return v ? v : def;
}

// iwpriv <t> <cmd> <integer setting>.
void iwpriv_int(wifi_plan &plan, const std::string &t, const char *cmd, const std::string &k, long def, long lo,
                long hi) {
  // v is filled only when int_setting accepts the value, so a refused one leaves the command out
  // rather than sending the default.
  long v;
  if (int_setting(k, def, lo, hi, &v)) iwpriv(plan, t, cmd, std::to_string(v));
}

// The driver's file dev/name gets v as decimal text.
void proc_value(wifi_plan &plan, const std::string &dev, const char *name, long v) {
  // For example dev "wifi0" and name "distance" give "/proc/sys/dev/wifi0/distance".
  step(plan, wifi_step::SYSWRITE, {"/proc/sys/dev/" + dev + "/" + name, std::to_string(v)});
}
void proc_setting(wifi_plan &plan, const std::string &dev, const char *name, const std::string &k, long def) {
  long v;
  if (int_setting(k, def, -2147483647L, 2147483647L, &v)) proc_value(plan, dev, name, v);
}

bool access_point_mode(const std::string &m) { return m == "ap" || m == "wdsap"; }
// The station-type modes of this driver.
bool station_type(const std::string &m) { return m == "sta" || m == "wet" || m == "wdssta" || m == "wdssta_mtik"; }
// Cuts across the two groups above: "wdsap" is also an access point mode, the other two are also
// station types.
bool wds_mode(const std::string &m) { return m == "wdssta" || m == "wdsap" || m == "wdssta_mtik"; }
std::string mode_of(const std::string &i) { return setting(key(i, "mode"), "ap"); }
bool bridged(const std::string &i) { return setting(key(i, "bridged"), "1") != "0"; }

// The name is copied into the result because getBridge is given a buffer that ends with this call;
// "" means no bridge, and callers then plan no ADDIF.
std::string bridge_of(const std::string &ifname) {
  char buf[32];
  const char *b = getBridge(ifname.c_str(), buf);
  return b ? b : "";
}

// A rate in Mbit/s as stored: a decimal number ("0", "5.5", "13.5").
bool rate_value(const std::string &k, double *out) {
  std::string v = setting(k, "0");
  if (v.empty()) v = "0";
  char *end = nullptr;
  double d = strtod(v.c_str(), &end);
  // strtod would also take leading blanks, a sign, "inf" or "nan"; the test of the first character
  // refuses them. Reading v[0] is sound because an empty value has become "0" above. Trailing text
  // such as "11M" fails on *end.
  if (v.size() > 16 || !end || *end || d < 0 || d > 100000 || (v[0] != '.' && (v[0] < '0' || v[0] > '9'))) {
    ov_logerr(kTag, "%s: not a rate, its command is skipped\n", k.c_str());
    return false;
  }
  *out = d;
  return true;
}

// A refused width counts as 20, so callers get a usable number in every case.
int width_of(const std::string &k) {
  long w;
  return int_setting(key(k, "channelbw"), 20, 0, 100000, &w) ? static_cast<int>(w) : 20;
}

// A protmode other than these three words sends no protmode command, leaving the driver's value as
// it is.
void rts_and_protection(wifi_plan &plan, const std::string &x) {
  plan_rts(plan, x.c_str());
  std::string pm = setting(key(x, "protmode"), "None");
  if (pm == "None") iwpriv(plan, x, "protmode", "0");
  else if (pm == "CTS") iwpriv(plan, x, "protmode", "1");
  else if (pm == "RTS/CTS") iwpriv(plan, x, "protmode", "2");
}

// Reads the settings of k but tunes t, which lets the first virtual interface get the radio's
// mode. An unlisted net_mode sends no mode command, though xr and ff are still written.
void phy_mode(wifi_plan &plan, const std::string &k, const std::string &t) {
  iwpriv(plan, t, "xr", "0");
  std::string nm = setting(key(k, "net_mode"), "mixed");
  static const struct {
    char mode[9], value[2];
  } modes[] = {{"mixed", "0"},   {"b-only", "2"},   {"g-only", "3"}, {"ng-only", "7"},
               {"na-only", "6"}, {"bg-mixed", "3"}, {"a-only", "1"}};
  for (const auto &m : modes)
    if (nm == m.mode) iwpriv(plan, t, "mode", m.value);
  if (nm == "g-only") iwpriv(plan, t, "pureg", "1");
  // The 40 MHz values must follow the table's, since the later command replaces the earlier:
  // "a-only" at 40 sends mode 1, then 5. At this width xr keeps the 0 written at the top; other
  // widths write it again from the setting.
  if (width_of(k) == 40) {
    if (nm == "g-only") iwpriv(plan, t, "mode", "6");
    if (nm == "a-only") iwpriv(plan, t, "mode", "5");
  } else {
    iwpriv(plan, t, "xr", setting(key(k, "xr"), "") == "1" ? "1" : "0");
  }
  iwpriv(plan, t, "ff", setting(key(k, "ff"), "0") == "1" ? "1" : "0");
}

// Sends the rates stored under k to t, first dropping a minimum rate that does not suit the
// channel width.
void rates(wifi_plan &plan, const std::string &k, const std::string &t) {
  double minrate, maxrate;
  bool min_ok = rate_value(key(k, "minrate"), &minrate), max_ok = rate_value(key(k, "maxrate"), &maxrate);
  int w = width_of(k);
  // Exact comparison of doubles works here because each listed rate is a whole number or a half,
  // which binary floating point holds exactly.
  auto is = [&](std::initializer_list<double> set) {
    for (double d : set)
      if (minrate == d) return true;
    return false;
  };
  if (min_ok) {
    // Example: width 20 without xr and a minrate of 13.5 is in the first set, so it is reset; 36
    // at width 10 is above 27 and reset too, while 36 at width 20 stays. With xr on, width 20
    // resets nothing.
    bool reset = false;
    if ((w == 20 && setting(key(k, "xr"), "") != "1") || w == 40) reset = is({27, 1.5, 2, 3, 4.5, 9, 13.5});
    else if (w == 10) reset = minrate > 27 || is({1.5, 2, 13.5});
    else if (w == 5) reset = minrate > 13.5;
    else if (w == 2) reset = minrate > 6.75;
    if (reset) {
      minrate = 0;
      // This only plans the store; nvram still holds the old rate while the plan is built. Setting
      // minrate to 0 is what keeps the old text from being sent at the end of this method.
      step(plan, wifi_step::NVSET, {key(k, "minrate"), "0"});
    }
  }
  if (setting(key(k, "net_mode"), "mixed") == "b-only") run(plan, {"iwconfig", t, "rate", "11M", "auto"});
  // The parsed number only decides whether to send; the driver gets the stored text, so "5.5"
  // stays "5.5" instead of being reformatted.
  if (max_ok && maxrate > 0) iwpriv(plan, t, "maxrate", setting(key(k, "maxrate"), "0"));
  if (min_ok && minrate > 0) iwpriv(plan, t, "minrate", setting(key(k, "minrate"), "0"));
}

// A channel or frequency, or a range of them ("2412-2462").
bool channel_word(const char *w) {
  // "2412-2462" is split at the first dash into 2412 and 2462, and both halves must parse.
  const char *dash = strchr(w, '-');
  long a, b;
  if (!dash) return parse_int_in(w, 0, 100000, &a);
  std::string lo(w, dash);
  return parse_int_in(lo.c_str(), 0, 100000, &a) && parse_int_in(dash + 1, 0, 100000, &b);
}

void scan_list(wifi_plan &plan, const std::string &x) {
  // Clearing comes first because the words below only add; without it, channels from an earlier
  // list would remain.
  iwpriv(plan, x, "setscanlist", "-ALL");
  std::string k = key(x, "scanlist"), list = setting(k, "default");
  if (list.empty() || list == "default") {
    iwpriv(plan, x, "setscanlist", "+ALL");
    return;
  }
  char word[32];
  foreach_word(word, list.c_str(), next) {
    // An empty word is how foreach_word reports one that does not fit the buffer, here more than
    // 31 bytes.
    if (!*word) {
      ov_logerr(kTag, "%s: a word longer than %zu bytes, skipped\n", k.c_str(), sizeof(word) - 1);
      continue;
    }
    if (!channel_word(word)) {
      ov_logerr(kTag, "%s: a word that is no channel or range of channels, skipped\n", k.c_str());
      continue;
    }
    iwpriv(plan, x, "setscanlist", std::string("+") + word);
  }
}

// Turns a shift in MHz into steps of 5 MHz with the sign reversed: "10" gives "-2", "-15" gives
// "3". Other text gives "0". The result points into a static table, so it may be kept after the
// call.
const char *shift_value(const std::string &k) {
  std::string v = setting(k, "0");
  static const struct {
    char mhz[4], value[3];
  } table[] = {{"5", "-1"}, {"10", "-2"}, {"15", "-3"}, {"-15", "3"}, {"-10", "2"}, {"-5", "1"}};
  for (const auto &e : table)
    if (v == e.mhz) return e.value;
  return "0";
}

// The channel comes from the radio's settings even when x is a virtual interface. A non-zero value
// is sent as a frequency in MHz: 2437 becomes "freq 2437M".
void channel(wifi_plan &plan, const std::string &radio, const std::string &x) {
  long ch;
  if (!int_setting(key(radio, "channel"), 0, 0, 100000, &ch)) return;
  if (ch != 0) run(plan, {"iwconfig", x, "freq", std::to_string(ch) + "M"});
  else run(plan, {"iwconfig", x, "channel", "0"});
}

// iwconfig <x> essid -- <network name>: 1 to 32 bytes.
void essid(wifi_plan &plan, const std::string &x, const std::string &k, const char *def) {
  std::string ssid = setting(k, def);
  if (ssid.empty() || ssid.size() > 32) {
    ov_logerr(kTag, "%s: not a network name of 1 to 32 bytes, its command is skipped\n", k.c_str());
    return;
  }
  // The "--" makes iwconfig take the next word literally, so networks named "any" or "off" are not
  // read as keywords.
  run(plan, {"iwconfig", x, "essid", "--", ssid});
}

// Polling mode on the radio forces "1" whatever x's own setting says. "" means the setting was
// refused, and callers must then skip the command.
std::string wmm_value(const std::string &radio, const std::string &x) {
  if (setting(key(radio, "pollingmode"), "0") == "1") return "1";
  long v;
  return int_setting(key(x, "wmm"), 0, 0, 1, &v) ? std::to_string(v) : "";
}

void inactivity(wifi_plan &plan, const std::string &x) {
  iwpriv_int(plan, x, "inact_tick", key(x, "inact_tick"), 15, 0, 86400);
  iwpriv_int(plan, x, "inact", key(x, "inact"), 300, 0, 86400);
}

// Each word of "bondings" is split at its first '>': "bond0>wlan0.1" makes wlan0.1 a slave. Words
// without '>' are passed over.
bool bonded_slave(const std::string &vif) {
  char word[80];
  foreach_word(word, nvram_safe_get("bondings"), next) {
    std::string w = word;
    size_t gt = w.find('>');
    if (gt != std::string::npos && w.substr(gt + 1) == vif) return true;
  }
  return false;
}

}  // namespace

// The "3" is sent for any macmode and must precede the rest; the mode command and the addresses
// follow only for "deny" or "allow".
void plan_legacy_macfilter(wifi_plan &plan, const char *ifname) {
  std::string x = ifname;
  iwpriv(plan, x, "maccmd", "3");
  std::string mm = setting(key(x, "macmode"), "");
  if (mm != "deny" && mm != "allow") return;
  iwpriv(plan, x, "maccmd", mm == "deny" ? "2" : "1");
  std::string k = key(x, "maclist");
  char word[32];
  foreach_word(word, nvram_safe_get(k.c_str()), next) {
    if (!parse_mac(word, nullptr)) {
      ov_logerr(kTag, "%s: a word that is no MAC address, skipped\n", k.c_str());
      continue;
    }
    iwpriv(plan, x, "addmac", word);
  }
}

// Plan radio 0 before the others: it restarts maxvaps, and later radios raise their own count to
// it. A disabled radio returns before touching maxvaps, so the caller must pass an initialised
// value.
void plan_legacy_configure(wifi_plan &plan, int n, long &maxvaps) {
  std::string ifn = "wlan" + std::to_string(n), dev = "wifi" + std::to_string(n);
  if (setting(key(ifn, "net_mode"), "mixed") == "disabled") return;
  std::string mode = mode_of(ifn);
  bool station = station_type(mode);

  proc_setting(plan, dev, "pollingmode", key(ifn, "pollingmode"), 0);
  std::vector<std::string> vifs;
  for (const std::string &v : radio_vifs(ifn.c_str()))
    if (!v.empty()) vifs.push_back(v);
  if (n == 0) maxvaps = 0;
  long vaps = 1;
  char word[80];
  foreach_word(word, nvram_safe_get(key(ifn, "vifs").c_str()), next) vaps++;
  // Example: radio 0 with five virtual interfaces gives 6; radio 1 with one gives 2, raised to 4
  // here and then to 6 by the line below.
  if (vaps < 4) vaps = 4;
  if (vaps < maxvaps) vaps = maxvaps;
  maxvaps = vaps;
  proc_value(plan, dev, "maxvaps", vaps);

  // Interfaces: an access-point radio's own first, then the virtual ones,
  // then a station or ad-hoc radio's own (no beacons of its own when it
  // shares the radio with virtual interfaces).
  std::vector<std::string> create = {"wlanconfig", "", "create", "wlandev", dev, "wlanmode"};
  auto make = [&](const std::string &name, std::initializer_list<const char *> how) {
    // Works on a copy so the template's empty second slot can be filled anew for each interface,
    // as in "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap".
    std::vector<std::string> argv = create;
    argv[1] = name;
    for (const char *w : how) argv.push_back(w);
    run(plan, argv);
  };
  if (access_point_mode(mode)) make(ifn, {"ap"});
  for (const std::string &v : vifs) {
    std::string vm = mode_of(v);
    if (access_point_mode(vm)) make(v, {"ap"});
    else if (station_type(vm)) make(v, {"sta", "nosbeacon"});
    else make(v, {"adhoc", "nosbeacon"});
    step(plan, wifi_step::SETMAC, {v, key(v, "hwaddr")});
  }
  if (!access_point_mode(mode)) {
    if (station && vifs.empty()) make(ifn, {"sta"});
    else if (station) make(ifn, {"sta", "nosbeacon"});
    else make(ifn, {"adhoc", "nosbeacon"});
  }
  // The interface created first on this radio; the WDS links near the end are added to it.
  std::string first = access_point_mode(mode) || vifs.empty() ? ifn : vifs[0];

  if (!vifs.empty()) phy_mode(plan, ifn, vifs[0]);
  phy_mode(plan, ifn, ifn);
  iwpriv_int(plan, ifn, "bintval", key(ifn, "bcn"), 100, 15, 65535);
  iwpriv_int(plan, ifn, "dtim_period", key(ifn, "dtim"), 2, 1, 255);
  std::string wmm = wmm_value(ifn, ifn);
  if (!wmm.empty()) iwpriv(plan, ifn, "wmm", wmm);
  iwpriv_int(plan, ifn, "doth", key(ifn, "doth"), 0, 0, 1);
  scan_list(plan, ifn);
  if (!vifs.empty()) phy_mode(plan, ifn, vifs[0]);
  phy_mode(plan, ifn, ifn);
  rts_and_protection(plan, ifn);
  step(plan, wifi_step::SETMAC, {ifn, key(ifn, "hwaddr")});

  long d;
  if (setting(key(ifn, "pollingmode"), "0") == "1") {
    // Polling mode fixes the distance and ignores the setting. Otherwise a distance below 1 gives
    // 100000 with dynack_count 20, while the default 500 gives dynack_count 0 and distance 500.
    proc_value(plan, dev, "distance", 100000);
  } else if (int_setting(key(ifn, "distance"), 500, -2147483647L, 2147483647L, &d)) {
    if (d < 1) {
      proc_value(plan, dev, "distance", 100000);
      proc_value(plan, dev, "dynack_count", 20);
    } else {
      proc_value(plan, dev, "dynack_count", 0);
      proc_value(plan, dev, "distance", d);
    }
  }
  proc_setting(plan, dev, "csma", key(ifn, "csma"), 1);
  proc_setting(plan, dev, "intmit", key(ifn, "intmit"), -1);
  long ni;
  if (int_setting(key(ifn, "noise_immunity"), 4, -2147483647L, 2147483647L, &ni))
    proc_value(plan, dev, "noise_immunity", ni < 0 ? 4 : ni);
  proc_setting(plan, dev, "ofdm_weak_det", key(ifn, "ofdm_weak_det"), 1);
  // The power fix ("powerfix" 7 with "<if>_cardtype" 1) is for the boards a
  // board test names; that test is not built, so no board asks for it yet.
  proc_setting(plan, dev, "diversity", key(ifn, "diversity"), 0);
  proc_setting(plan, dev, "rxantenna", key(ifn, "rxantenna"), 1);
  proc_setting(plan, dev, "txantenna", key(ifn, "txantenna"), 1);

  iwpriv_int(plan, ifn, "maxassoc", key(ifn, "maxassoc"), 256, 0, 4096);
  // Computed once from the radio's setting and reused for its virtual interfaces, so they all
  // share one shift.
  const char *shift = shift_value(key(ifn, "chanshift"));
  iwpriv(plan, ifn, "channelshift", shift);
  if (wds_mode(mode)) iwpriv(plan, ifn, "wds", "1");
  iwpriv(plan, ifn, "wdssep", mode == "wdsap" ? "1" : "0");

  for (const std::string &v : vifs) {
    // Skips only the tuning in this loop; the interface was already created above, and the later
    // loops for filters, bring-up and security do not test net_mode.
    if (setting(key(v, "net_mode"), "mixed") == "disabled") continue;
    std::string vm = mode_of(v);
    iwpriv_int(plan, v, "maxassoc", key(v, "maxassoc"), 256, 0, 4096);
    iwpriv(plan, v, "channelshift", shift);
    scan_list(plan, ifn);
    rts_and_protection(plan, v);
    iwpriv(plan, v, "bgscan", "0");
    // A station-type interface gets no channel of its own, as a station uses the channel of the
    // access point it joins; the radio's own interface follows the same rule below.
    if (!station_type(vm)) channel(plan, ifn, v);
    essid(plan, v, key(v, "ssid"), "orvane_vap");
    iwpriv_int(plan, v, "hide_ssid", key(v, "closed"), 0, 0, 1);
    std::string vw = wmm_value(ifn, v);
    if (!vw.empty()) iwpriv(plan, v, "wmm", vw);
    if (setting(key(v, "ap_isolate"), "0") == "1") iwpriv(plan, v, "ap_bridge", "0");
    if (wds_mode(vm)) iwpriv(plan, v, "wds", "1");
    iwpriv(plan, v, "addmtikie", "1");
    // A "wdsap" interface that is a bond's slave gets 0, unlike other "wdsap" ones.
    iwpriv(plan, v, "wdssep", vm == "wdsap" && !bonded_slave(v) ? "1" : "0");
  }
  iwpriv(plan, ifn, "addmtikie", "1");
  if (setting(key(ifn, "ap_isolate"), "0") == "1") iwpriv(plan, ifn, "ap_bridge", "0");

  std::string cellid = setting(key(ifn, "cellid"), "");
  if (mode == "infra" && !cellid.empty()) {
    if (parse_mac(cellid.c_str(), nullptr)) run(plan, {"iwconfig", ifn, "ap", cellid});
    else ov_logerr(kTag, "%s_cellid: not a MAC address, its command is skipped\n", ifn.c_str());
  }
  essid(plan, ifn, key(ifn, "ssid"), "orvane");
  iwpriv_int(plan, ifn, "hide_ssid", key(ifn, "closed"), 0, 0, 1);
  iwpriv(plan, ifn, "bgscan", "0");
  iwpriv(plan, ifn, "shpreamble", setting(key(ifn, "preamble"), "0") == "1" ? "1" : "0");
  if (station || mode == "infra") essid(plan, ifn, key(ifn, "ssid"), "orvane");
  long dbm;
  if (int_setting(key(ifn, "txpwrdbm"), 16, 0, 40, &dbm)) run(plan, {"iwconfig", ifn, "txpower", std::to_string(dbm) + "dBm"});

  rates(plan, ifn, ifn);
  phy_mode(plan, ifn, ifn);
  plan_legacy_macfilter(plan, ifn.c_str());
  for (const std::string &v : vifs) plan_legacy_macfilter(plan, v.c_str());
  if (!station) channel(plan, ifn, ifn);
  inactivity(plan, ifn);

  // A bridged "sta" gets no bring-up step here. "wdssta", "wdssta_mtik", the access point modes
  // and the remaining modes fall through to the bridged test, so they can join a bridge.
  if (mode == "sta") {
    if (!bridged(ifn)) plan_unbridged(plan, ifn.c_str(), false);
  } else if (mode == "wet") {
    step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
    if (!bridged(ifn)) plan_unbridged(plan, ifn.c_str(), false);
  } else if (bridged(ifn)) {
    step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
    std::string br = bridge_of(ifn);
    if (!br.empty()) step(plan, wifi_step::ADDIF, {br, ifn});
    step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
  } else {
    plan_unbridged(plan, ifn.c_str(), false);
  }
  for (const std::string &v : vifs) {
    inactivity(plan, v);
    if (mode_of(v) == "sta") continue;
    if (bridged(v)) {
      step(plan, wifi_step::UP, {v, "0.0.0.0"});
      std::string br = bridge_of(v);
      if (!br.empty()) step(plan, wifi_step::ADDIF, {br, v});
    } else {
      plan_unbridged(plan, v.c_str(), false);
    }
  }

  // Planned after the interfaces are up and bridged. Modes that are neither access point nor
  // station type, such as "infra", get no security step.
  auto security = [&](const std::string &x, const std::string &m) {
    if (access_point_mode(m)) step(plan, wifi_step::LEGACYAP, {x});
    else if (station_type(m)) step(plan, wifi_step::LEGACYSTA, {x});
  };
  security(ifn, mode);
  for (const std::string &v : vifs) security(v, mode_of(v));

  std::vector<std::string> links;
  for (int k = 1; k <= 10; k++) {
    std::string base = ifn + "_wds" + std::to_string(k);
    std::string wif = setting(base + "_if", ""), mac = setting(base + "_hwaddr", "");
    long en;
    // The enable value is read last, so a slot without interface name or address is passed over
    // before its enable setting is looked at.
    if (wif.empty() || mac.empty() || !int_setting(base + "_enable", 0, 0, 3, &en) || en == 0) continue;
    if (!parse_ifname(wif.c_str()) || !parse_mac(mac.c_str(), nullptr)) {
      ov_logerr(kTag, "%s_if/%s_hwaddr: no interface name and MAC address, link skipped\n", base.c_str(), base.c_str());
      continue;
    }
    iwpriv(plan, first, "wds_add", mac);
    rates(plan, ifn, first);
    links.push_back(wif);
  }
  // The links come up in reverse order, after all were added: links 1 and 3 are brought up as 3,
  // then 1.
  for (auto it = links.rbegin(); it != links.rend(); ++it) step(plan, wifi_step::UP, {*it, "0.0.0.0"});

  if (mode == "infra") {
    step(plan, wifi_step::DOWN, {ifn});
    step(plan, wifi_step::SLEEP, {"1"});
    step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
  }
}

// The names are fixed patterns, so interfaces are found even if the settings that made them have
// since changed. ifexists is asked while the plan is built, not when it runs, so the DOWN steps
// planned first do not affect the later destroy checks. The radio's own interface is destroyed
// before the virtual ones.
void plan_legacy_deconfigure(wifi_plan &plan, int n) {
  std::string ifn = "wlan" + std::to_string(n);
  auto take_down = [&](const std::string &name, bool unbridge) {
    if (!ifexists(name.c_str())) return;
    if (unbridge) step(plan, wifi_step::DELIF, {"br0", name});
    step(plan, wifi_step::DOWN, {name});
  };
  for (int j = 0; j < 10; j++) take_down(ifn + ".wds" + std::to_string(j), true);
  take_down(ifn, true);
  std::vector<std::string> names;
  for (int j = 1; j <= 9; j++) names.push_back(ifn + "." + std::to_string(j));
  // Virtual interfaces are only set down, with no DELIF step, unlike the WDS links and the radio's
  // own interface, which leave br0 first.
  for (const std::string &v : names) take_down(v, false);
  if (ifexists(ifn.c_str())) run(plan, {"wlanconfig", ifn, "destroy"});
  for (const std::string &v : names)
    if (ifexists(v.c_str())) run(plan, {"wlanconfig", v, "destroy"});
}
