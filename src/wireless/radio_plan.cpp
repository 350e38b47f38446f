/*
 * Turns the wireless settings and the radios found into an ordered list of steps (commands to run,
 * files to remove, interfaces to raise or bridge); the list is built here, not carried out.
 * plan_configure drives the full pass: it plans the teardown, then the interfaces, configuration
 * files and daemons radio by radio, and last br1 and the WDS links. Settings are read while the
 * plan is built, so an NVSET or NVDEFAULT step changes nothing that later code in the same pass
 * reads. A bad number is logged and normally costs its own command, not the rest of the plan.
 */
#include "wireless/radio_plan.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "network/network.h"
#include "platform/debug.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "platform/words.h"
#include "wireless/radio_hw.h"

static const char kTag[] = "wireless";

// Appends at the end, so the order in which the planners call this is the order of the plan.
static void step(wifi_plan &plan, wifi_step::kind_t kind, std::vector<std::string> args) {
  plan.push_back({kind, std::move(args)});
}
static void run(wifi_plan &plan, std::vector<std::string> argv) { step(plan, wifi_step::RUN, std::move(argv)); }

static std::string key(const std::string &prefix, const char *name) { return prefix + "_" + name; }

// The value, or def when the key is unset.
static std::string setting(const std::string &k, const char *def) {
  // A key that is set but empty comes back as "", not as def; int_setting differs here and takes
  // an empty value as unset.
  const char *v = nvram_get(k.c_str());
  return v ? v : def;
}

// True with def when the key is unset or empty, true with the parsed number when it lies in
// lo..hi, false (logged) otherwise. def itself is not checked against the range. On false the
// caller must not use *out as a setting.
bool int_setting(const std::string &k, long def, long lo, long hi, long *out) {
  const char *v = nvram_get(k.c_str());
  if (!v || !*v) {
    *out = def;
    return true;
  }
  if (parse_int_in(v, lo, hi, out)) return true;
  ov_logerr(kTag, "%s: not a number from %ld to %ld, its command is skipped\n", k.c_str(), lo, hi);
  return false;
}

static bool is_disabled(const std::string &ifname) { return setting(key(ifname, "net_mode"), "mixed") == "disabled"; }

// Decides which kind of configuration a radio gets: true leads to STACONF and wpa_supplicant,
// false to BSSCONF and hostapd. Mesh, infra and tdma count as station modes here, and an unknown
// mode does not.
bool wifi_is_station_mode(const char *mode) {
  for (const char *m : {"sta", "wdssta", "wdssta_mtik", "wet", "infra", "mesh", "tdma"})
    if (strcmp(mode, m) == 0) return true;
  return false;
}

// Any one of the three words is enough. For a mesh interface this decides whether the mesh ID goes
// on the iw command that creates it.
static bool has_psk(const std::string &ifname) {
  std::string k = key(ifname, "akm");
  return nvhas(k.c_str(), "psk") || nvhas(k.c_str(), "psk2") || nvhas(k.c_str(), "psk3");
}

// A network name as an argument of iw: 1 to 32 bytes.
static bool ssid_ok(const std::string &ifname, std::string &ssid) {
  // ssid is filled in even when the result is false. The length counts bytes, not characters, so
  // 16 two-byte UTF-8 letters already use up the 32.
  ssid = setting(key(ifname, "ssid"), "");
  if (!ssid.empty() && ssid.size() <= 32) return true;
  ov_logerr(kTag, "%s_ssid: not a network name of 1 to 32 bytes, its command is skipped\n", ifname.c_str());
  return false;
}

// Keeps a rejected word as an empty entry, because the position in the list is also the BSS
// number: if the second of three words is bad, the third must still be number 3 in BSSCONF steps
// and in "wlan0.3" file names. Callers have to skip the empty entries themselves.
std::vector<std::string> radio_vifs(const char *radio) {
  std::vector<std::string> out;
  std::string k = std::string(radio) + "_vifs";
  char word[80];
  foreach_word(word, nvram_safe_get(k.c_str()), next) {
    if (!parse_ifname(word)) {
      ov_logerr(kTag, "%s: \"%s\" is no interface name, skipped\n", k.c_str(), word);
      out.emplace_back();
    } else {
      out.emplace_back(word);
    }
  }
  return out;
}

static int channel_width(const std::string &ifname) {
  std::string bw = setting(key(ifname, "channelbw"), "");
  // 8080 is a marker for two 80 MHz blocks and not a width in MHz, so callers must treat it apart.
  // The text also needs six bytes with its terminator, one more than the table's entries hold.
  if (bw == "80+80") return 8080;
  static const struct {
    char text[5];
    int width;
  } table[] = {{"40", 40}, {"5", 5}, {"10", 10}, {"2040", 40}, {"80", 80}, {"160", 160}};
  for (const auto &e : table)
    if (bw == e.text) return e.width;
  return 20;
}

// Gives the channel width word that iw expects. With net_mode "mixed", width 40 and nctrlsb unset
// ("luu") the result is "HT40-"; with "ull" or "upper" it is "HT40+". Widths 5 and 10 fall through
// to "HT20", and a net_mode outside the list below gives "NOHT".
std::string gethtmode(const char *ifname) {
  ov_debug(1, "mac80211: start %s\n", "gethtmode");
  std::string i = ifname;
  int width = channel_width(i);
  std::string mode = setting(key(i, "net_mode"), "mixed");
  std::string out = "NOHT";
  bool ht = false;
  for (const char *m : {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "acn-mixed", "mixed"})
    if (mode == m) ht = true;
  // 802.11n does not allow WEP with HT rates, so WEP gives "NOHT" whatever width is set.
  if (ht && setting(key(i, "akm"), "") != "wep") {
    std::string sb = setting(key(i, "nctrlsb"), "luu");
    if (width == 160)
      out = "160MHz";
    else if (width == 8080)
      out = "80+80MHz";
    else if (width == 40)
      out = (sb == "ull" || sb == "upper") ? "HT40+" : "HT40-";
    else if (width == 80)
      out = "80MHz";
    else
      out = "HT20";
  }
  ov_debug(1, "mac80211: leave %s\n", "gethtmode");
  return out;
}

// On failure out keeps its old content, so the result has to be checked before out is used.
bool get_iface_mac(const char *ifname, std::string &out) {
  unsigned char mac[6];
  if (wl_hwaddr(ifname, mac) != 0) return false;
  char buf[MAC_TEXT_SIZE];
  snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  out = buf;
  return true;
}

// The same defaults appear in the NVDEFAULT steps and in the reads below, since those steps have
// not run yet when the reads happen; change them together. With rts on and a bad rtsvalue no
// iwconfig command is planned, not even "off".
void plan_rts(wifi_plan &plan, const char *ifname) {
  std::string i = ifname;
  step(plan, wifi_step::NVDEFAULT, {key(i, "protmode"), "None"});
  step(plan, wifi_step::NVDEFAULT, {key(i, "rts"), "0"});
  step(plan, wifi_step::NVDEFAULT, {key(i, "rtsvalue"), "500"});
  if (setting(key(i, "rts"), "0") == "1") {
    long v;
    if (int_setting(key(i, "rtsvalue"), 500, 0, 2347, &v)) run(plan, {"iwconfig", i, "rts", std::to_string(v)});
  } else {
    run(plan, {"iwconfig", i, "rts", "off"});
  }
}

static void plan_compression(wifi_plan &plan, const std::string &x) {
  static const char algo[][5] = {"", "lzo", "lzma", "lz4", "zstd"};
  long fc = 0, th = 512;
  const char *v = nvram_get(key(x, "fc").c_str());
  // The setting picks the algorithm by its index in algo: 4 with no threshold set gives "compr
  // zstd 512". Zero, a number above 4 or text all end in "off", while a valid choice with a bad
  // threshold plans no command.
  if (v && *v && !parse_int_in(v, -999999999, 999999999, &fc)) fc = 0;  // any other value: off
  if (fc >= 1 && fc <= 4) {
    if (int_setting(key(x, "fc_th"), 512, 1, 65535, &th))
      run(plan, {"iw", "dev", x, "set", "compr", algo[fc], std::to_string(th)});
  } else {
    run(plan, {"iw", "dev", x, "set", "compr", "off"});
  }
}

// "" means the interface belongs to no bridge, and callers then leave out the bridge step or
// argument. The name is copied into the returned string, so it does not depend on the local
// buffer.
static std::string bridge_of(const std::string &ifname) {
  char buf[32];
  const char *b = getBridge(ifname.c_str(), buf);
  return b ? b : "";
}

// A bad value falls back to 1500 here, so plan_unbridged has an MTU to plan in every case; txq_of
// does the same with 1000.
static long mtu_of(const std::string &ifname) {
  long v;
  return int_setting(key(ifname, "mtu"), 1500, 576, 9000, &v) ? v : 1500;
}
static long txq_of(const std::string &ifname) {
  long v;
  return int_setting(key(ifname, "txq"), 1000, 0, 100000, &v) ? v : 1000;
}

// Plans an interface that stands on its own address outside a bridge. MTU and queue length come
// before the UP step, so they are in place when traffic starts. Without a valid address and
// netmask those two are still planned but the UP step is not.
void plan_unbridged(wifi_plan &plan, const char *ifname, bool sfe_off) {
  std::string i = ifname;
  if (sfe_off) step(plan, wifi_step::NVSET, {"sfe", "0"});
  step(plan, wifi_step::MTU, {i, std::to_string(mtu_of(i))});
  step(plan, wifi_step::TXQ, {i, std::to_string(txq_of(i))});
  std::string ip = setting(key(i, "ipaddr"), ""), mask = setting(key(i, "netmask"), "");
  if (parse_ipv4(ip.c_str(), nullptr) && parse_ipv4_netmask(mask.c_str(), nullptr, nullptr))
    step(plan, wifi_step::UP, {i, ip, mask});
  else
    ov_logerr(kTag, "%s_ipaddr/%s_netmask: no address and netmask, %s is not addressed\n", ifname, ifname, ifname);
}

// The match is on the start of the name, so "wlan0.1" drives the same LED as "wlan0". A name with
// neither prefix plans no step.
static void leds(wifi_plan &plan, const std::string &ifname, int id0, int id1, int state) {
  if (ifname.rfind("wlan0", 0) == 0)
    step(plan, wifi_step::LED, {std::to_string(id0), std::to_string(state)});
  else if (ifname.rfind("wlan1", 0) == 0)
    step(plan, wifi_step::LED, {std::to_string(id1), std::to_string(state)});
}

// Frequency, width word and centre of a mesh or ad-hoc interface; false
// (logged) when the channel is no frequency.
static bool freq_args(const std::string &i, std::vector<std::string> &out) {
  // The channel setting holds a frequency in MHz, not a channel number. An unset one passes as 0;
  // only text or a number outside the range makes this fail.
  long chan;
  if (!int_setting(key(i, "channel"), 0, 0, 7125, &chan)) return false;
  std::string ht = gethtmode(i.c_str());
  int width = channel_width(i);
  out = {std::to_string(chan), ht};
  // iw takes a centre frequency only with the 80 MHz and wider words. For 5180 at 80 MHz the
  // offset is 6 steps of 5 MHz, which gives 5210. The 8080 marker is replaced by 80 because the
  // offset is looked up per block.
  if (ht != "NOHT" && ht.rfind("HT", 0) != 0)
    out.push_back(std::to_string(chan + 5 * get_channeloffset(static_cast<int>(chan), width == 8080 ? 80 : width)));
  return true;
}

// Plans one mac80211 radio up to its configuration files, with no daemon started.
// plan_radio_daemons has to follow for the same radio, as its commands use the interfaces created
// here.
void plan_configure_single(wifi_plan &plan, int n) {
  int p = get_ath9k_phy_idx(n);
  std::string ifn = "wlan" + std::to_string(n), phy = "phy" + std::to_string(p);
  ov_debug(1, "mac80211: start %s\n", "configure_single_ath9k");
  fprintf(stderr, "ath9k configure_single: phy%d wlan%d\n", p, n);
  leds(plan, ifn, 11, 12, 1);
  // The LED step with state 1 is already in the plan at this point, so a disabled radio stops with
  // that state and an enabled one goes on to state 0. A disabled radio gets no interface at all,
  // and neither do its virtual ones.
  if (is_disabled(ifn)) return;
  leds(plan, ifn, 11, 12, 0);

  // 256-QAM on 2.4 GHz, in each driver's file that is there.
  std::string dbg = std::string(radio_debugfs_dir()) + "/" + phy;
  bool qam = setting(key(ifn, "turbo_qam"), "") == "1";
  // Both lists name the same four files and differ only in the order of the last two. A file that
  // does not exist while the plan is built gets no step.
  const char *const on_order[] = {"/ath10k/turboqam", "/mt76/turboqam", "/brcmfmac/turboqam", "/turboqam"};
  const char *const off_order[] = {"/ath10k/turboqam", "/mt76/turboqam", "/turboqam", "/brcmfmac/turboqam"};
  for (const char *f : qam ? on_order : off_order)
    if (f_exists((dbg + f).c_str())) step(plan, wifi_step::SYSWRITE, {dbg + f, qam ? "1" : "0"});

  // Antennas: what the settings ask for, no more than the radio has.
  long avail_rx = mac80211_get_avail_rx_antenna(ifn.c_str()), avail_tx = mac80211_get_avail_tx_antenna(ifn.c_str());
  if (avail_rx < 0 || avail_tx < 0) {
    // Unknown chains: the antennas are left as the driver set them rather
    // than cut to a guess.
    ov_logerr(kTag, "%s: available antenna chains unknown, antennas left alone\n", ifn.c_str());
    // Zero makes the test further down skip both the stored masks and the iw command.
    avail_rx = avail_tx = 0;
  }
  std::string rxk = "wlan" + std::to_string(n) + "_rxantenna", txk = "wlan" + std::to_string(n) + "_txantenna";
  long tx = avail_tx, rx = avail_rx;
  bool reduced = false;
  // Both masks must be set for the settings to count; with only one of them the available chains
  // are used for both directions.
  if (!nvram_empty(rxk.c_str()) && !nvram_empty(txk.c_str())) {
    long want_tx, want_rx;
    // Each mask is capped as a plain number: 15 asked with 7 available gives 7 and marks the pair
    // as reduced. That turns the steps below from NVDEFAULT into NVSET, so the stored setting
    // follows what the radio really uses.
    if (int_setting(txk, avail_tx, 1, 255, &want_tx) && int_setting(rxk, avail_rx, 1, 255, &want_rx)) {
      tx = want_tx < avail_tx ? want_tx : avail_tx;
      rx = want_rx < avail_rx ? want_rx : avail_rx;
      reduced = want_tx > avail_tx || want_rx > avail_rx;
    } else {
      reduced = true;  // a bad mask is replaced by the chains available
    }
  }
  if (avail_rx > 0) {
    wifi_step::kind_t wb = reduced ? wifi_step::NVSET : wifi_step::NVDEFAULT;
    step(plan, wb, {txk, std::to_string(tx)});
    step(plan, wb, {rxk, std::to_string(rx)});
    // This comes before the interfaces are added and raised, since mac80211 refuses an antenna
    // change on a running radio.
    run(plan, {"iw", "phy", phy, "set", "antenna", std::to_string(tx), std::to_string(rx)});
  }

  std::string mode = setting(key(ifn, "mode"), "ap");
  bool adhoc = false;
  if (mode == "ap" || mode == "wdsap" || mode == "sta" || mode == "wet") {
    // Access points start as "managed" too; hostapd switches the interface to AP type when it
    // takes it over.
    run(plan, {"iw", phy, "interface", "add", ifn, "type", "managed"});
  } else if (mode == "wdssta" || mode == "wdssta_mtik") {
    // Four-address frames are what lets a station sit in a bridge, because the addresses of the
    // hosts behind it are carried along. The two modes differ only in the mtikwds argument.
    run(plan, {"iw", phy, "interface", "add", ifn, "type", "managed", "4addr", "on", "mtikwds",
               mode == "wdssta" ? "off" : "on"});
  } else if (mode == "mesh") {
    step(plan, wifi_step::NVDEFAULT, {key(ifn, "akm"), "disabled"});
    std::string ssid;
    if (has_psk(ifn))
      run(plan, {"iw", phy, "interface", "add", ifn, "type", "mp"});
    else if (ssid_ok(ifn, ssid))
      run(plan, {"iw", phy, "interface", "add", ifn, "type", "mp", "mesh_id", ssid});
    std::vector<std::string> f;
    if (freq_args(ifn, f)) {
      std::vector<std::string> argv = {"iw", "dev", ifn, "set", "freq"};
      argv.insert(argv.end(), f.begin(), f.end());
      run(plan, argv);
    }
  } else {
    // Every mode not named above lands here, and that includes infra and tdma, which
    // wifi_is_station_mode counts as stations.
    adhoc = true;
    run(plan, {"iw", phy, "interface", "add", ifn, "type", "ibss"});
    // The kernel accepts an IBSS join only on an interface that is up, so this step must stay
    // ahead of the join.
    step(plan, wifi_step::UP, {ifn});
    std::string ssid;
    std::vector<std::string> f;
    if (ssid_ok(ifn, ssid) && freq_args(ifn, f)) {
      std::vector<std::string> argv = {"iw", "dev", ifn, "ibss", "join", ssid};
      argv.insert(argv.end(), f.begin(), f.end());
      run(plan, argv);
    }
  }

  // A step and not a read made here, because the interface comes into being only with the
  // "interface add" recorded above.
  step(plan, wifi_step::STOREMAC, {ifn, "wlan" + std::to_string(n) + "_hwaddr"});
  long d;
  // The range reaches below zero on purpose of the next line: 0 or -1 is accepted and becomes
  // "auto", while an unset distance gives 500.
  if (int_setting("wlan" + std::to_string(n) + "_distance", 500, -999999, 999999, &d))
    run(plan, {"iw", "phy", phy, "set", "distance", d < 1 ? "auto" : std::to_string(d)});
  run(plan, {"iw", "dev", ifn, "set", "power_save", "off"});
  plan_rts(plan, ifn.c_str());

  // True while no interface has opened the radio's access-point configuration. In ap mode the
  // radio itself does so as BSS 0. In sta mode with vifs "wlan0.1 wlan0.2", wlan0.1 is added with
  // iw and gets BSSCONF {wlan0, 1, 1}, then wlan0.2 gets only {wlan0, 0, 2}.
  bool first;
  if (!wifi_is_station_mode(mode.c_str())) {
    step(plan, wifi_step::BSSCONF, {ifn, "1", "0"});
    first = false;
  } else {
    // Plain sta takes its cloned address from a different key than the other station modes. An
    // empty or all-zero address means no cloning and is passed over without a log line.
    const char *clone_key = mode == "sta" ? "def_hwaddr" : "def_whwaddr";
    std::string clone = nvram_safe_get(clone_key);
    if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00") {
      if (parse_mac(clone.c_str(), nullptr))
        step(plan, wifi_step::HWADDR, {ifn, clone});
      else
        ov_logerr(kTag, "%s: not a MAC address, not cloned\n", clone_key);
    }
    // The flag can be "1" only for infra and tdma, the two station modes that went through the
    // ad-hoc branch above.
    step(plan, wifi_step::STACONF, {ifn, adhoc ? "1" : "0"});
    first = true;
  }

  std::vector<std::string> vifs = radio_vifs(ifn.c_str());
  for (size_t pos = 0; pos < vifs.size(); pos++) {
    const std::string &vif = vifs[pos];
    if (vif.empty() || setting(key(vif, "mode"), "ap") == "disabled") continue;
    if (setting(key(vif, "mode"), "ap") == "mesh") {
      std::string ssid;
      if (has_psk(vif))
        run(plan, {"iw", phy, "interface", "add", vif, "type", "mp"});
      else if (ssid_ok(vif, ssid))
        run(plan, {"iw", phy, "interface", "add", vif, "type", "mp", "mesh_id", ssid});
      step(plan, wifi_step::STACONF, {vif, "0"});
    } else {
      if (first) run(plan, {"iw", phy, "interface", "add", vif, "type", "managed"});
      // The number is the position in the vifs list plus one and also counts skipped entries, so
      // it matches the names that plan_remove_radio_files builds.
      step(plan, wifi_step::BSSCONF, {ifn, first ? "1" : "0", std::to_string(pos + 1)});
    }
    plan_compression(plan, vif);
    plan_rts(plan, vif.c_str());
    first = false;
  }
  plan_compression(plan, ifn);
}

// hostapd takes its configuration file as a plain argument after the options, so conf stays last.
// A wpa_debug of 2 adds "-dd -f /tmp/<ifname>_debug"; a bad value is logged and the daemon is
// started without debugging.
std::vector<std::string> hostapd_argv(const char *conf, const char *ifname) {
  std::string i = ifname;
  std::vector<std::string> argv = {"hostapd", "-B", "-P", "/var/run/" + i + "_hostapd.pid"};
  long dbg;
  if (int_setting(key(i, "wpa_debug"), 0, 0, 3, &dbg) && dbg > 0) {
    argv.push_back(std::string("-") + std::string(static_cast<size_t>(dbg), 'd'));
    argv.push_back("-f");
    argv.push_back("/tmp/" + i + "_debug");
  }
  argv.push_back(conf);
  return argv;
}

// Returns one single argument with the letters joined: wpa_debug 2 gives "-Bdds", where the s
// sends the output to syslog. A bad value falls back to "-B", so the daemon still starts.
static std::string supplicant_flags(const std::string &i) {
  long dbg;
  if (!int_setting(key(i, "wpa_debug"), 0, 0, 3, &dbg) || dbg == 0) return "-B";
  return "-B" + std::string(static_cast<size_t>(dbg), 'd') + "s";
}

// Only the exact value "0" takes an interface out of its bridge; unset, empty or other text counts
// as bridged.
static bool bridged(const std::string &i) { return setting(key(i, "bridged"), "1") != "0"; }

void plan_radio_daemons(wifi_plan &plan, int n) {
  int p = get_ath9k_phy_idx(n);
  std::string ifn = "wlan" + std::to_string(n), phy = "phy" + std::to_string(p);
  if (is_disabled(ifn)) return;
  std::string mode = setting(key(ifn, "mode"), "ap");
  std::string flags = supplicant_flags(ifn);
  std::string pid = "/var/run/" + ifn + "_wpa_supplicant.pid", conf = "/tmp/" + ifn + "_wpa_supplicant.conf";
  std::string hconf = "/tmp/" + ifn + "_hostap.conf";
  long dbm;
  // iw wants the power in hundredths of a dBm, so 16 becomes 1600. When this is false, both power
  // commands of this function are left out.
  bool power = int_setting(key(ifn, "txpwrdbm"), 16, 0, 40, &dbm);
  std::string mbm = std::to_string(dbm * 100);
  if (power) run(plan, {"iw", "phy", phy, "set", "txpower", "fixed", mbm});

  std::vector<std::string> vifs = radio_vifs(ifn.c_str());
  if (!wifi_is_station_mode(mode.c_str())) {
    step(plan, wifi_step::HOSTAPD, {hconf, ifn});
  } else {
    // Becomes the number of the first usable ap or wdsap vif, or of the last usable vif of another
    // mode when there is none. With vifs disabled, mesh, ap, ap it ends at 3. Zero means there is
    // nothing beside the station, so hostapd is not needed.
    int last = 0;
    for (size_t pos = 0; pos < vifs.size(); pos++) {
      const std::string &v = vifs[pos];
      if (v.empty() || is_disabled(v) || setting(key(v, "mode"), "ap") == "disabled") continue;
      last = static_cast<int>(pos + 1);
      std::string vm = setting(key(v, "mode"), "ap");
      if (vm == "ap" || vm == "wdsap") break;
    }
    // Must be called after the loop above, since it reads last for the hostapd control path, for
    // example "/var/run/hostapd/wlan0.3".
    auto supplicant = [&](bool with_bridge, bool with_ctrl) {
      std::vector<std::string> argv = {"wpa_supplicant", "-P", pid};
      if (with_bridge) {
        std::string br = bridge_of(ifn);
        if (!br.empty()) argv.insert(argv.end(), {"-b", br});
      }
      argv.insert(argv.end(), {flags, "-Dnl80211", "-i" + ifn});
      if (with_ctrl) argv.insert(argv.end(), {"-H", "/var/run/hostapd/" + ifn + "." + std::to_string(last)});
      argv.insert(argv.end(), {"-c", conf});
      step(plan, wifi_step::LOGRUN, argv);
    };
    if (last == 0) {
      // A tdma radio without usable vifs gets no supplicant. Plain sta and infra are started
      // without a bridge argument.
      if (mode != "tdma") {
        bool b = (mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet" || mode == "mesh") && bridged(ifn);
        supplicant(b, false);
      }
    } else {
      // Where the supplicant is pointed at hostapd's control path, hostapd has to come first. A
      // mesh radio goes the other way round: supplicant first, without that path, then hostapd.
      if (mode != "mesh") step(plan, wifi_step::HOSTAPD, {hconf, ifn});
      if (mode == "mesh" || mode == "infra") {
        supplicant(bridged(ifn), false);
        step(plan, wifi_step::HOSTAPD, {hconf, ifn});
      } else {
        supplicant((mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet") && bridged(ifn), true);
      }
    }
  }

  // A bridged sta radio gets no step here, as an ordinary station cannot carry other hosts'
  // addresses through a bridge. An unbridged one is addressed like the others but leaves the "sfe"
  // setting alone.
  if (mode != "sta") {
    if (bridged(ifn)) {
      step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
      std::string br = bridge_of(ifn);
      if (!br.empty()) step(plan, wifi_step::ADDIF, {br, ifn});
      step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
    } else {
      plan_unbridged(plan, ifn.c_str(), true);
    }
  } else if (!bridged(ifn)) {
    plan_unbridged(plan, ifn.c_str(), false);
  }

  for (const std::string &vif : vifs) {
    if (vif.empty()) continue;
    std::string vm = setting(key(vif, "mode"), "ap");
    std::string vflags = supplicant_flags(vif);
    // A mesh vif needs a supplicant of its own with its own file, and then goes on to the bridge
    // or address steps below like an access point. A vif in sta mode or disabled stops before
    // them.
    if (vm == "mesh") {
      std::vector<std::string> argv = {"wpa_supplicant"};
      if (bridged(vif)) {
        std::string br = bridge_of(vif);
        if (!br.empty()) argv.insert(argv.end(), {"-b", br});
      } else {
        step(plan, wifi_step::NVSET, {"sfe", "0"});
      }
      argv.insert(argv.end(), {vflags, "-Dnl80211", "-i" + vif, "-c", "/tmp/" + vif + "_wpa_supplicant.conf"});
      step(plan, wifi_step::LOGRUN, argv);
    }
    if (vm == "sta" || vm == "disabled") continue;
    if (bridged(vif)) {
      step(plan, wifi_step::UP, {ifn, "0.0.0.0"});
      std::string br = bridge_of(vif);
      if (!br.empty()) step(plan, wifi_step::ADDIF, {br, vif});
    } else {
      plan_unbridged(plan, vif.c_str(), true);
    }
  }

  // Creates the WDS links of an access-point radio. Any enable value from 1 to 3 creates the link;
  // what the values mean for addressing and bridging is settled later in plan_configure.
  if (mode == "ap" || mode == "wdsap") {
    for (int k = 1; k <= 10; k++) {
      std::string base = ifn + "_wds" + std::to_string(k);
      std::string wif = setting(base + "_if", ""), mac = setting(base + "_hwaddr", "");
      long en;
      if (wif.empty() || mac.empty()) continue;
      if (!int_setting(base + "_enable", 0, 0, 3, &en) || en == 0) continue;
      if (!parse_ifname(wif.c_str())) {
        ov_logerr(kTag, "%s_if: \"%s\" is no interface name, skipped\n", base.c_str(), wif.c_str());
        continue;
      }
      if (!parse_mac(mac.c_str(), nullptr)) {
        ov_logerr(kTag, "%s_hwaddr: not a MAC address, link skipped\n", base.c_str());
        continue;
      }
      run(plan, {"iw", phy, "interface", "add", wif, "type", "wds"});
      // The peer can be changed only while the link is down, so this has to stay before the UP
      // step.
      run(plan, {"iw", "dev", wif, "set", "peer", mac});
      step(plan, wifi_step::UP, {wif, "0.0.0.0"});
    }
  }

  if (power) run(plan, {"iw", "dev", ifn, "set", "txpower", "fixed", mbm});
  std::string dbg = std::string(radio_debugfs_dir()) + "/" + phy;
  if (is_ath9k(ifn.c_str())) {
    long ani;
    if (int_setting(key(ifn, "intmit"), 1, 0, 1, &ani)) step(plan, wifi_step::SYSWRITE, {dbg + "/ath9k/ani", std::to_string(ani)});
  }
  if (has_airtime_fairness(ifn.c_str()))
    step(plan, wifi_step::SYSWRITE, {dbg + "/airtime_flags", setting(key(ifn, "atf"), "1") == "1" ? "3" : "0"});
  if (is_ath9k(ifn.c_str())) {
    std::string bw = setting(key(ifn, "channelbw"), "");
    // This block must stay last in the function, because a bad width returns from it. The value
    // written is kept within 2 to 20: "5" stays 5 and "160" becomes 20. "80+80" is set by hand as
    // it is no plain number, and ends at 20 as well.
    long w = 0;
    if (bw == "80+80")
      w = 80;
    else if (!bw.empty() && !int_setting(key(ifn, "channelbw"), 0, 0, 100000, &w))
      return;
    w = w < 2 ? 2 : (w > 20 ? 20 : w);
    step(plan, wifi_step::SYSWRITE, {dbg + "/ath9k/chanbw", std::to_string(w)});
  }
}

// Every file of a radio's daemons: its access-point file, each BSS's MAC
// lists and each supplicant file.
static void plan_remove_radio_files(wifi_plan &plan, const std::string &ifn) {
  step(plan, wifi_step::REMOVE, {"/tmp/" + ifn + "_hostap.conf"});
  std::vector<std::string> names = {ifn};
  std::vector<std::string> vifs = radio_vifs(ifn.c_str());
  for (size_t pos = 0; pos < vifs.size(); pos++) {
    names.push_back(ifn + "." + std::to_string(pos + 1));
    // A vif has files under its number and possibly under its own name. With vifs "wlan0.1 guest"
    // the names are wlan0, wlan0.1, wlan0.2 and guest; the comparison keeps wlan0.1 from being
    // listed twice. A rejected word still has its numbered files removed.
    if (!vifs[pos].empty() && vifs[pos] != names.back()) names.push_back(vifs[pos]);
  }
  for (const std::string &b : names) {
    step(plan, wifi_step::REMOVE, {"/tmp/" + b + "_wpa_supplicant.conf"});
    step(plan, wifi_step::REMOVE, {"/tmp/" + b + "_deny"});
    step(plan, wifi_step::REMOVE, {"/tmp/" + b + "_accept"});
  }
}

static void plan_delete_devices(wifi_plan &plan, const char *phy) {
  ov_debug(1, "mac80211: start %s\n", "delete_ath9k_devices");
  // Goes by what the kernel lists while the plan is built and not by the settings, so interfaces
  // left from an earlier configuration are removed too. Each one leaves its bridge and goes down
  // before it is deleted.
  for (const std::string &dev : radio_phy_interfaces(phy)) {
    std::string br = br_master_of(dev.c_str());
    if (!br.empty()) step(plan, wifi_step::DELIF, {br, dev});
    step(plan, wifi_step::DOWN, {dev});
    run(plan, {"iw", dev, "del"});
  }
  ov_debug(1, "mac80211: leave %s\n", "delete_ath9k_devices");
}

// The daemons are stopped first, so none of them is still using the files and interfaces that the
// later steps take away. Disabled radios are torn down like the others.
void plan_deconfigure(wifi_plan &plan) {
  step(plan, wifi_step::STOPPROC, {"wrt-radauth", "Radius daemon"});
  step(plan, wifi_step::STOPPROC, {"hostapd", "hostapd daemon"});
  step(plan, wifi_step::STOPPROC, {"wpa_supplicant", "wpa_supplicant daemon"});
  // The names are collected while planning; a file that appears in the directory afterwards is not
  // removed. A directory that cannot be opened is passed over.
  if (DIR *d = opendir("/var/run")) {
    std::vector<std::string> ath;
    while (dirent *e = readdir(d))
      if (strncmp(e->d_name, "ath", 3) == 0) ath.push_back(std::string("/var/run/") + e->d_name);
    closedir(d);
    for (const std::string &f : ath) step(plan, wifi_step::REMOVE, {f});
  }
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string ifn = "wlan" + std::to_string(i);
    leds(plan, ifn, 17, 18, 1);
    leds(plan, ifn, 11, 12, 1);
    if (is_legacy_radio(ifn.c_str())) {
      plan_remove_radio_files(plan, ifn);
      plan_legacy_deconfigure(plan, i);
      step(plan, wifi_step::REMOVE, {"/tmp/" + ifn + "_configured"});
      continue;
    }
    int p = get_ath9k_phy_idx(i);
    ov_debug(1, "mac80211: start %s\n", "deconfigure_single_ath9k");
    fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", p, i);
    plan_remove_radio_files(plan, ifn);
    std::string phy = "phy" + std::to_string(p);
    plan_delete_devices(plan, phy.c_str());
    ov_debug(1, "mac80211: leave %s\n", "deconfigure_single_ath9k");
    step(plan, wifi_step::REMOVE, {"/tmp/" + ifn + "_configured"});
  }
}

static void plan_regulatory(wifi_plan &plan, int count) {
  // The domain of wlan0 decides for all radios. Going through "00", the world domain, makes the
  // country a real change even if it was already in force. A name without a known country code
  // falls back to "DE".
  const char *iso = getIsoName(setting("wlan0_regdomain", "UNITED_STATES").c_str());
  run(plan, {"iw", "reg", "set", "00"});
  run(plan, {"iw", "reg", "set", iso ? iso : "DE"});
  for (int i = 0; i < count; i++) adjust_regulatory(i);
}

// Includes the complete teardown, so callers need not plan it beforehand. The regulatory steps are
// planned only when at least one radio runs on mac80211.
void plan_configure(wifi_plan &plan) {
  invalidate_channelcache();
  plan_deconfigure(plan);
  int count = getdevicecount();
  bool reg = false;
  for (int i = 0; i < count; i++)
    if (is_mac80211(("wlan" + std::to_string(i)).c_str())) reg = true;
  if (reg) plan_regulatory(plan, count);
  long maxvaps = 0;
  for (int n = count - 1; n >= 0; n--) {
    std::string ifn = "wlan" + std::to_string(n);
    // The marker file is removed before the radio's steps and touched after them, so while it
    // exists the plan has got through that radio.
    step(plan, wifi_step::REMOVE, {"/tmp/" + ifn + "_configured"});
    leds(plan, ifn, 17, 18, 1);
    if (is_legacy_radio(ifn.c_str())) {
      plan_legacy_configure(plan, n, maxvaps);
    } else {
      plan_configure_single(plan, n);
      plan_radio_daemons(plan, n);
    }
    step(plan, wifi_step::TOUCH, {"/tmp/" + ifn + "_configured"});
  }
  if (reg) plan_regulatory(plan, count);
  // The domain was set once more after plan_radio_daemons planned the power, so the power is
  // repeated behind it. There is no check for disabled radios here; a bad value skips only that
  // radio.
  for (int j = 0; j < count; j++) {
    long dbm;
    if (is_legacy_radio(("wlan" + std::to_string(j)).c_str())) continue;  // its power was set by iwconfig
    if (int_setting("wlan" + std::to_string(j) + "_txpwrdbm", 16, 0, 40, &dbm))
      run(plan, {"iw", "phy", "phy" + std::to_string(get_ath9k_phy_idx(j)), "set", "txpower", "fixed",
                 std::to_string(dbm * 100)});
  }
  invalidate_channelcache();
  step(plan, wifi_step::KILLALL, {"roaming_daemon"});

  for (int j = 0; j < count; j++) {
    std::string r = "wlan" + std::to_string(j);
    step(plan, wifi_step::NVDEFAULT, {r + "_br1_enable", "0"});
    step(plan, wifi_step::NVDEFAULT, {r + "_br1_ipaddr", "0.0.0.0"});
    step(plan, wifi_step::NVDEFAULT, {r + "_br1_netmask", "255.255.255.0"});
    if (setting(r + "_br1_enable", "0") != "1") continue;
    // The bridge attributes are read now, before the steps that delete and recreate br1, and are
    // put back with BRATTR. If several radios enable br1, each rebuilds it, so the steps of the
    // last one stand.
    std::string stp = getBridgeSTP("br1") ? "1" : "0";
    std::string attr_age = std::to_string(getBridgeMaxAge("br1")), attr_fd = std::to_string(getBridgeForwardDelay("br1"));
    step(plan, wifi_step::DOWN, {"br1"});
    step(plan, wifi_step::DELBR, {"br1"});
    step(plan, wifi_step::ADDBR, {"br1"});
    step(plan, wifi_step::BRATTR, {"br1", stp, attr_age, attr_fd});
    std::string ip = setting(r + "_br1_ipaddr", "0.0.0.0"), mask = setting(r + "_br1_netmask", "255.255.255.0");
    if (ip != "0.0.0.0") {
      if (parse_ipv4(ip.c_str(), nullptr) && parse_ipv4_netmask(mask.c_str(), nullptr, nullptr)) {
        step(plan, wifi_step::UP, {"br1", ip, mask});
        step(plan, wifi_step::BRATTR, {"br1", stp, attr_age, attr_fd});
      } else {
        ov_logerr(kTag, "%s_br1_ipaddr/%s_br1_netmask: no address and netmask, br1 is not addressed\n", r.c_str(),
                  r.c_str());
      }
    }
  }

  // Has to come after the br1 loop, which deletes and recreates that bridge and would lose its
  // members. Each named link is first taken down; then enable 1 gives it its own address, 2 puts
  // it in br1 if this radio enables br1, and 3 puts it in its own bridge. With 0, or 2 without
  // br1, it stays down.
  for (int j = 0; j < count; j++) {
    std::string r = "wlan" + std::to_string(j);
    for (int k = 1; k <= 10; k++) {
      std::string base = r + "_wds" + std::to_string(k);
      step(plan, wifi_step::NVDEFAULT, {base + "_enable", "0"});
      std::string wif = setting(base + "_if", "");
      if (wif.empty()) continue;
      if (!parse_ifname(wif.c_str())) {
        ov_logerr(kTag, "%s_if: \"%s\" is no interface name, skipped\n", base.c_str(), wif.c_str());
        continue;
      }
      step(plan, wifi_step::DOWN, {wif});
      long en;
      if (!int_setting(base + "_enable", 0, 0, 3, &en)) continue;
      if (en == 1) {
        std::string ip = setting(base + "_ipaddr", ""), mask = setting(base + "_netmask", "");
        if (parse_ipv4(ip.c_str(), nullptr) && parse_ipv4_netmask(mask.c_str(), nullptr, nullptr))
          step(plan, wifi_step::UP, {wif, ip, mask});
        else
          ov_logerr(kTag, "%s_ipaddr/%s_netmask: no address and netmask, link left down\n", base.c_str(), base.c_str());
      } else if (en == 2 && setting(r + "_br1_enable", "0") == "1") {
        step(plan, wifi_step::UP, {wif});
        step(plan, wifi_step::ADDIF, {"br1", wif});
      } else if (en == 3) {
        step(plan, wifi_step::UP, {wif});
        std::string br = bridge_of(wif);
        if (!br.empty()) step(plan, wifi_step::ADDIF, {br, wif});
      }
    }
  }
  std::string lan = setting("lan_ifname", "br0");
  // Planned after the last ADDIF step, since the address of a Linux bridge can change with the
  // ports it holds.
  if (parse_ifname(lan.c_str())) step(plan, wifi_step::LANHWADDR, {lan});
  step(plan, wifi_step::STARTSVC, {"resetleds"});
}

void plan_vifs_up(wifi_plan &plan) {
  int count = getdevicecount();
  for (int i = 0; i < count; i++)
    for (const std::string &vif : radio_vifs(("wlan" + std::to_string(i)).c_str())) {
      // Stands before the sta check so that a legacy vif in sta mode gets its MAC filter too, and
      // ahead of the UP step for the others.
      if (!vif.empty() && is_legacy_radio(vif.c_str())) plan_legacy_macfilter(plan, vif.c_str());
      if (vif.empty() || setting(key(vif, "mode"), "ap") == "sta") continue;
      if (bridged(vif)) {
        step(plan, wifi_step::UP, {vif, "0.0.0.0"});
        std::string br = bridge_of(vif);
        if (!br.empty()) step(plan, wifi_step::ADDIF, {br, vif});
      } else {
        plan_unbridged(plan, vif.c_str(), true);
      }
    }
}

// Takes down each vif whatever its mode, but not the radio's own interface.
void plan_vifs_down(wifi_plan &plan) {
  int count = getdevicecount();
  for (int i = 0; i < count; i++)
    for (const std::string &vif : radio_vifs(("wlan" + std::to_string(i)).c_str()))
      if (!vif.empty()) step(plan, wifi_step::DOWN, {vif});
}

// A radio goes off when every interface the kernel lists under its phy is
// down (mac80211 stops a radio with no interface up) and comes back when
// they are up again; the daemons on them stay. Radio -1: every radio. A
// disabled radio is not switched on.
void plan_radio_switch(wifi_plan &plan, int n, bool on) {
  int count = getdevicecount();
  // For n of 0 or more the loop runs exactly once, for n itself. A radio that does not exist is
  // caught by the phy test below and plans nothing.
  for (int i = n < 0 ? 0 : n; i < (n < 0 ? count : n + 1); i++) {
    int phy = get_ath9k_phy_idx(i);
    if (phy < 0) continue;
    // Applies only to switching on; a disabled radio can still be switched off.
    if (on && is_disabled("wlan" + std::to_string(i))) continue;
    for (const std::string &ifname : radio_phy_interfaces(("phy" + std::to_string(phy)).c_str()))
      step(plan, on ? wifi_step::UP : wifi_step::DOWN, {ifname});
  }
}
