/*
 * Repairs, migrates and fills the settings store, a map changed in place, and hands back what is
 * left for the caller to do: log lines, a commit, a backup version, a reboot. repair_settings
 * corrects single values on each call, then stops if reset_due holds, and otherwise climbs the
 * version steps up to 10. restore_defaults puts the same question to reset_due, clears the store
 * if it holds, writes the defaults table and then applies corrections for the board and the boot.
 * The order of the steps matters, as later ones read what earlier ones wrote. overclock_value only
 * works out a new clock text and leaves storing it to the caller.
 */
#include "sysinit/migrate.h"

#include <cctype>
#include <cstring>

#include "platform/fmt.h"
#include "platform/values.h"

namespace {

bool has(const settings_map &s, const char *key) { return s.count(key) != 0; }

// A missing key and an empty value look the same through this; use has() where the difference
// counts. The reference points into the map, so it must not be used after its entry is erased or
// the map cleared.
const std::string &get(const settings_map &s, const char *key) {
  static const std::string none;
  auto it = s.find(key);
  return it == s.end() ? none : it->second;
}

// A missing key matches no value, not even "".
bool is(const settings_map &s, const char *key, const char *value) {
  auto it = s.find(key);
  return it != s.end() && it->second == value;
}

void erase(settings_map &s, const std::string &key) { s.erase(key); }

// Runs of blanks count as one separator and give no empty words, so split_blanks followed by
// join(" ") also tidies the spacing.
std::vector<std::string> split_blanks(const std::string &v) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && isspace(static_cast<unsigned char>(v[i]))) ++i;
    size_t b = i;
    while (i < v.size() && !isspace(static_cast<unsigned char>(v[i]))) ++i;
    if (i > b) out.emplace_back(v, b, i - b);
  }
  return out;
}

std::string join(const std::vector<std::string> &words, const char *sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

// Unlike split_blanks this keeps empty fields, because their position carries meaning: "a>>b"
// gives "a", "", "b", and an empty string gives one empty field.
std::vector<std::string> split_on(const std::string &w, char sep) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = w.find(sep, b);
    if (e == std::string::npos) {
      out.emplace_back(w, b);
      return out;
    }
    out.emplace_back(w, b, e - b);
    b = e + 1;
  }
}

bool parse_version(const std::string &v, long *out) { return parse_int_in(v.c_str(), 0, 1000000, out); }

// "ath<digit>..." -> "wlan<digit>...".
std::string renamed_ath(const std::string &name) { return "wlan" + name.substr(3); }

// A settings key whose value names interfaces: its words of the old radio
// driver's names are renamed with the radios.
bool iface_valued(const std::string &key) {
  static const char suffixes[][8] = {"ifname", "ifnames", "_vifs", "_iface"};
  static const char keys[][13] = {"wan_default", "landevs", "wifi_display"};
  for (const char *k : keys)
    if (key == k) return true;
  // The match is on the end of the key, so "lan_ifnames" and "wan_ifname" both count, whatever
  // stands before the suffix.
  for (const char *suf : suffixes) {
    size_t n = strlen(suf);
    if (key.size() >= n && key.compare(key.size() - n, n, suf) == 0) return true;
  }
  return false;
}

// The words of value that are old radio interface names, renamed; every
// other byte (separators included) stays as it is.
std::string rename_ath_words(const std::string &value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (isspace(static_cast<unsigned char>(value[i]))) {
      out += value[i++];
      continue;
    }
    size_t b = i;
    while (i < value.size() && !isspace(static_cast<unsigned char>(value[i]))) ++i;
    std::string w(value, b, i - b);
    out += is_ath_ifname(w) ? renamed_ath(w) : w;
  }
  return out;
}

// A list whose entries carry an interface in one field.
struct iface_list {
  // The arrays here and in the tables below are sized for their longest text plus the closing
  // zero; a longer entry needs a larger size or it will not compile.
  char key[17];
  char sep;
  size_t fields;     // fields of a whole entry
  size_t iface;      // the interface's field
  bool trailing;     // the entry ends with the separator
  // An entry whose fields fill the missing ones of a short entry, written
  // with the separator; empty: a short entry stays short.
  char defaults[11];
};
const iface_list iface_lists[] = {
    {"bridgesif", '>', 6, 1, false, ">>>0>1>100"},
    {"vlan_tags", '>', 3, 0, false, ""},
    {"static_route", ':', 5, 4, true, ""},
    {"mdhcpd", '>', 5, 0, false, ""},
    {"olsrd_interfaces", '>', 10, 0, false, ""},
};

// Renames the interface field of each entry and leaves entries that do not fit the list's shape as
// they are. Blanks between entries come out as single spaces.
std::string rename_in_list(const iface_list &l, const std::string &value) {
  std::vector<std::string> entries = split_blanks(value);
  for (std::string &e : entries) {
    std::string body = e;
    // The closing separator has to go before the split: "a:b:c:d:ath0:" would otherwise give six
    // fields, one more than the list allows, and be skipped. It is put back after the join.
    if (l.trailing && !body.empty() && body.back() == l.sep) body.pop_back();
    std::vector<std::string> f = split_on(body, l.sep);
    // The first test also guards the index: an entry too short to reach the interface field has
    // nothing to rename.
    if (f.size() <= l.iface || f.size() > l.fields || !is_ath_ifname(f[l.iface])) continue;
    f[l.iface] = renamed_ath(f[l.iface]);
    // The defaults are split the same way and taken by position. For "bridgesif", "br0>ath0" has
    // two fields, so fields 2 to 5 come from the defaults and the result is "br0>wlan0>>0>1>100".
    if (l.defaults[0]) {
      std::vector<std::string> d = split_on(l.defaults, l.sep);
      for (size_t i = f.size(); i < l.fields; ++i) f.emplace_back(i < d.size() ? d[i] : "");
    }
    std::string s(1, l.sep);
    e = join(f, s.c_str());
    if (l.trailing) e += l.sep;
  }
  return join(entries, " ");
}

// Version 5: the radios' settings move from the old driver's "ath" names
// to "wlan".
void rename_radios(settings_map &s, repair_actions &a) {
  // The keys are copied first because the loop erases and inserts entries, which must not happen
  // under a running iteration of the map.
  std::vector<std::string> keys;
  for (const auto &kv : s) keys.push_back(kv.first);
  for (const std::string &key : keys) {
    std::string nkey;
    if (key.size() > 3 && key.compare(0, 3, "ath") == 0 && isdigit(static_cast<unsigned char>(key[3])))
      nkey = renamed_ath(key);
    else if (key.size() > 7 && key.compare(0, 7, "bat_ath") == 0 && isdigit(static_cast<unsigned char>(key[7])))
      nkey = "bat_wlan" + key.substr(7);
    const std::string &value = s[key];
    if (nkey.empty()) {
      if (iface_valued(key)) s[key] = rename_ath_words(value);
      continue;
    }
    auto there = s.find(nkey);
    // A value already stored under the new name wins and the old key stays beside it; an empty one
    // is overwritten.
    if (there != s.end() && !there->second.empty()) {
      a.log.push_back(strfmt("%s is kept: %s already has a value\n", key.c_str(), nkey.c_str()));
      continue;
    }
    // This has to be a copy: value refers to the entry that the next line erases.
    std::string v = iface_valued(nkey) ? rename_ath_words(value) : value;
    s.erase(key);
    s[nkey] = v;
  }
  // These lists hide the interface inside an entry, where rename_ath_words, which compares whole
  // words, would not find it.
  for (const iface_list &l : iface_lists) {
    auto it = s.find(l.key);
    if (it != s.end()) it->second = rename_in_list(l, it->second);
  }
}

}  // namespace

// Matches "ath", digits and optionally a dot with more digits, 4 to 15 characters in all: "ath0"
// and "ath1.2" pass, "ath", "ath0." and "ath0_x" do not.
bool is_ath_ifname(const std::string &w) {
  if (w.size() < 4 || w.size() > 15 || w.compare(0, 3, "ath") != 0) return false;
  size_t i = 3;
  while (i < w.size() && isdigit(static_cast<unsigned char>(w[i]))) ++i;
  if (i == 3) return false;
  if (i == w.size()) return true;
  if (w[i] != '.') return false;
  // d marks the start of the digits after the dot, so that i > d demands at least one.
  size_t d = ++i;
  while (i < w.size() && isdigit(static_cast<unsigned char>(w[i]))) ++i;
  return i > d && i == w.size();
}

// Collects words up to each "|" and rewrites the entry with exactly words fields, padding with
// "0": with words 5, "a 10 20 |" becomes "a 10 20 0 0 |". Entries of another length are logged and
// kept unchanged apart from spacing, so nothing the user typed is lost. drop_daemons looks at the
// fourth word, so it needs words to be at least 6, which guarantees four words in an accepted
// entry.
std::string normalise_qos_list(const std::string &value, size_t words, bool drop_daemons,
                               std::vector<std::string> *log, const char *key) {
  std::vector<std::string> toks = split_blanks(value), out;
  std::vector<std::string> cur;
  int n = 0;
  auto keep_raw = [&](const std::vector<std::string> &e, const char *why) {
    log->push_back(strfmt("%s: entry %d kept as it is: %s\n", key, n, why));
    out.push_back(join(e, " "));
  };
  for (const std::string &t : toks) {
    if (t != "|") {
      cur.push_back(t);
      continue;
    }
    // Dropped entries are counted too, so the number in a log line is the entry's place in the
    // stored value.
    ++n;
    // Short entries lack the last one or two numbers.
    if (cur.size() + 2 < words || cur.size() > words) {
      cur.push_back(t);
      keep_raw(cur, "not an entry of this list");
    } else if (drop_daemons && (cur[3] == "hostapd" || cur[3] == "pppd")) {
      // Entries the daemons added for themselves are not the user's.
    } else {
      while (cur.size() < words) cur.emplace_back("0");
      cur.emplace_back("|");
      out.push_back(join(cur, " "));
    }
    cur.clear();
  }
  if (!cur.empty()) {
    ++n;
    keep_raw(cur, "no closing \"|\"");
  }
  return join(out, " ");
}

// Only numbers from 16 to 31 are changed, and every result is 16000 or more, so a second run
// changes nothing. "1 18 21" becomes "1 19000 18000".
std::string convert_port_vlans(const std::string &value) {
  std::vector<std::string> words = split_blanks(value);
  for (std::string &w : words) {
    long v;
    if (!parse_int_in(w.c_str(), 16, 31, &v)) continue;
    // The four numbers rotate: 18 to 19, 19 to 20, 20 to 21, and 21 back to 18.
    if (v >= 18 && v <= 21) v = v == 21 ? 18 : v + 1;
    w = std::to_string(v * 1000);
  }
  return join(words, " ");
}

// A reset is due on a request, on the inspection product name, or when "router_name" is missing,
// as in a blank store. A missing "sv_restore_defaults" is no request, but an empty one is, since
// only "0" declines.
bool reset_due(const settings_map &s) {
  return (has(s, "sv_restore_defaults") && !is(s, "sv_restore_defaults", "0")) ||
         is(s, "product_name", "INSPECTION") || !has(s, "router_name");
}

// Steps 1 to 12 run on each call whatever the version, so they must give the same result when
// repeated; the numbered migrations after them run once per store, guarded by "nvram_ver".
repair_actions repair_settings(settings_map &s, const nvram_facts &facts) {
  repair_actions a;
  // 1. Run-time values of the last boot.
  for (const char *k : {"wl0_hwaddr", "action_service", "sshd_keyready"}) erase(s, k);
  for (const char *k : {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain", "ping_ip", "ping_times",
                        "filter_port", "upnp_wan_proto"})
    s[k] = "";
  s["filter_id"] = "1";
  s["wl_active_add_mac"] = "0";
  // 2.
  if (is(s, "wl_gmode", "5"))
    s["wl_gmode"] = "1";
  else if (is(s, "wl_gmode", "4"))
    s["wl_gmode"] = "2";
  // 3.
  if (has(s, "oet_tunnels")) {
    long n;
    // An unreadable or too large count is not used as a loop limit; nothing is written then but
    // the log line.
    if (!parse_int_in(get(s, "oet_tunnels").c_str(), 0, 255, &n))
      a.log.push_back("oet_tunnels: not a tunnel count, the tunnels' states are left\n");
    else
      for (long i = 1; i <= n; ++i) s[strfmt("oet%ld_failstate", i)] = "0";
  }
  // 4.
  if (is(s, "restore_defaults", "1") || is(s, "upnpcas", "1")) {
    s["upnp_clear"] = "1";
  } else {
    // Only when no full clearing was asked for above are the forwards searched one by one, and
    // those containing "msmsgs" removed.
    for (int i = 0; i < 256; ++i) {
      std::string k = strfmt("forward_port%d", i);
      auto it = s.find(k);
      if (it != s.end() && it->second.find("msmsgs") != std::string::npos) s.erase(it);
    }
  }
  // 5.
  if (is(s, "wl_wep", "tkip") || is(s, "wl_wep", "aes") || is(s, "wl_wep", "tkip+aes"))
    s["wl_crypto"] = get(s, "wl_wep");
  else if (is(s, "wl_wep", "restricted"))
    s["wl_wep"] = "enabled";
  // 6.
  if (facts.hw_type == 6) s["opo"] = s["ag0"] = "0";
  // 7.
  for (int i = 1; i <= 4; ++i) {
    std::string k = strfmt("svqos_port%dbw", i);
    if (is(s, k.c_str(), "full")) s[k] = "FULL";
  }
  // 8.
  for (int i = 0; i < 8; ++i) erase(s, strfmt("filter_services%d", i));
  for (int i = 1; i <= 20; ++i) erase(s, strfmt("tod%d_enabled", i));
  for (const char *k : {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi"})
    erase(s, k);
  // 9.
  for (const char *k : {"openvpn_lzo", "openvpncl_lzo"}) {
    // Only the old numeric values are translated; "no", "adaptive" and others pass through, so the
    // step can repeat.
    if (is(s, k, "0"))
      s[k] = "no";
    else if (is(s, k, "1"))
      s[k] = "adaptive";
  }
  // 10.
  for (const char *k : {"vdsl_state", "fromvdsl", "do_reboot"}) erase(s, k);
  s["auth_time"] = "0";
  s["dist_type"] = "std";
  // The two values belong together: if either is missing or empty, both are rewritten.
  if (get(s, "hopseq").empty() || get(s, "hopdwell").empty()) {
    s["hopdwell"] = "1000";
    s["hopseq"] = "0";
  }
  erase(s, "lasthour");
  // 11.
  {
    const std::string &q = get(s, "svqos_aqd");
    // A missing or unknown discipline falls back to "sfq".
    if (q != "codel" && q != "fq_codel" && q != "fq_codel_fast" && q != "pie" && q != "cake") s["svqos_aqd"] = "sfq";
  }
  // 12.
  if (has(s, "svqos_macs")) s["svqos_macs"] = normalise_qos_list(get(s, "svqos_macs"), 6, true, &a.log, "svqos_macs");
  if (has(s, "svqos_ips")) s["svqos_ips"] = normalise_qos_list(get(s, "svqos_ips"), 5, false, &a.log, "svqos_ips");

  // The version migrations. A store the factory reset clears next is not
  // worth migrating: the reset writes the current version.
  if (reset_due(s)) return a;
  long ver = 0;
  // A store without "nvram_ver" counts as version 0 and goes through all the migrations.
  if (has(s, "nvram_ver") && !parse_version(get(s, "nvram_ver"), &ver)) {
    a.log.push_back("nvram_ver: not a version number, the store is taken as the oldest\n");
    ver = 0;
  }
  // An up-to-date store leaves here with the repairs above made in the map but without a commit
  // set by this function.
  if (ver >= NVRAM_VERSION) return a;
  // This is the version before migration, so it must be taken before the steps raise ver.
  a.backup_version = static_cast<int>(ver);
  a.commit = true;
  // Each step raises ver to its own result, so that the next condition holds as well and a store
  // enters at its version and runs to the end. Version 6, for example, skips 13 and 14, gets
  // "wifi_display" in 15, passes to 9 and ends at 10 after 16. A new step belongs at the end.
  if (ver <= 4) {  // 13.
    ver = 5;
    s["block_multicast"] = "1";
    rename_radios(s, a);
  }
  if (ver <= 5) {  // 14.
    ver = 6;
    s["portvlan_count"] = "16";
    for (int i = 0; i <= 6; ++i) {
      std::string k = strfmt("port%dvlans", i);
      auto it = s.find(k);
      if (it != s.end()) it->second = convert_port_vlans(it->second);
    }
    s["portvlanlist"] = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
  }
  if (ver <= 6) {  // 15.
    ver = 7;
    s["wifi_display"] = "wlan0";
  }
  // Versions 7 and 8 need no change of their own and join the path at 9.
  if (ver <= 8) ver = 9;
  if (ver <= 9) {  // 16.
    ver = 10;
    for (int i = 0; i <= 6; ++i) erase(s, strfmt("port%dvlans", i));
    s["vlans"] = "0";
    // This is the one migration that asks for a reboot.
    a.reboot = true;
  }
  s["nvram_ver"] = std::to_string(ver);
  return a;
}

namespace {

// The switch layout of the older boards after a reset: LAN list in
// "vlan0ports", WAN list in "vlan1ports".
struct old_ports {
  int brand;
  char lan[11], wan[4];
};
const old_ports old_boards[] = {
    {1542, "4 3 2 1 5*", "0 5"},  {2055, "4 3 2 1 5*", "0 5"},  {18454, "4 3 2 1 5*", "0 5"},
    {13327, "4 1 2 3 5*", "0 5"}, {15361, "1 2 3 4 5*", "0 5"}, {16147, "0 5*", "1 5"},
    {17167, "0 1 2 3 5*", "4 5"}, {22034, "0 1 2 3 5*", "4 5"}, {22799, "0 1 2 3 5*", "4 5"},
    {24593, "0 1 2 3 5*", "4 5"}, {534, "3 2 1 0 5*", "4 5"},   {3349, "3 2 1 0 5*", "4 5"},
    {35345, "3 2 1 0 5*", "4 5"}, {684310, "3 2 1 0 5*", "4 5"},
};

// The switch layout written on every boot where it is missing: "vlan1ports"
// and "vlan2ports" by board.
struct layout_repair {
  int brand;
  char lan[15], wan[5];
};
const layout_repair layout_repairs[] = {
    {48667, "0 1 2 3 5*", "4 5u"},     {49179, "0 1 2 3 5*", "4 5u"},     {50203, "1 2 3 4 5*", "0 5u"},
    {50459, "1 2 3 4 5*", "0 5u"},     {52502, "4 3 2 1 5*", "0 5u"},     {59675, "0 1 2 3 5 7 8*", "4 8u"},
    {64021, "1 2 3 4 8*", "0 8*"},     {61723, "3 2 1 4 5 7 8*", "0 8u"},
};

const char reset_removals[][22] = {
    "ppp_username_1", "ppp_passwd_1", "ppp_idletime_1", "ppp_demand_1", "ppp_redialperiod_1", "ppp_service_1",
    "mpppoe_enable", "mpppoe_dname", "hsiab_mode", "hsiab_provider", "hsiab_device_id", "hsiab_device_password",
    "hsiab_admin_url", "hsiab_registered", "hsiab_configured", "hsiab_register_ops", "hsiab_session_ops",
    "hsiab_config_ops", "hsiab_manual_reg_ops", "hsiab_proxy_host", "hsiab_proxy_port", "hsiab_conf_time",
    "hsiab_stats_time", "hsiab_session_time", "hsiab_sync", "hsiab_config", "artemis_enable", "artemis_SVCGLOB",
    "artemis_HB_DB", "artemis_provisioned", "3gnetmodetoggle",
};

bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// An empty value counts as missing here, unlike in the defaults loop, which only asks whether the
// key exists.
void set_if_missing(settings_map &s, const char *key, const char *value) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) s[key] = value;
}

}  // namespace

// Decides on the reset, fills in the defaults, then corrects the result for the board and the
// boot. *reset tells the caller whether the store was cleared. Outside a reset most existing
// values stay, but the run-time flags and "os_version" are rewritten on each call.
repair_actions restore_defaults(settings_map &s, const defaults_entry *table, const defaults_facts &f, bool *reset) {
  repair_actions a;
  // 1.
  std::string et0 = get(s, "et0macaddr"), et1 = get(s, "et1macaddr");
  // The addresses are read before the store may be cleared, for step 8 to write back. The flags
  // keep an address that was absent from being stored as an empty one.
  bool had_et0 = has(s, "et0macaddr"), had_et1 = has(s, "et1macaddr");
  // 2.
  bool r = reset_due(s);
  *reset = r;
  if (r) {
    a.log.push_back("factory reset: the store is cleared and the defaults written\n");
    s.clear();
  }
  // 4., 5. (the board's overrides come first in the table the caller gives).
  int radios = f.radios;
  // These two boards count as having two radios whatever the caller found.
  if (f.brand == 43797 || f.brand == 46106) radios = 2;
  for (const defaults_entry *d = table; d && d->name; ++d) {
    // Outside a reset an existing key is left alone, even if its value is empty.
    if (!r && has(s, d->name)) continue;
    // With one radio or none the "wl1_" and "wl2_" defaults are left out, with two only "wl2_";
    // three or more take the whole table.
    if ((radios <= 1 && (starts(d->name, "wl1_") || starts(d->name, "wl2_"))) ||
        (radios == 2 && starts(d->name, "wl2_")))
      continue;
    s[d->name] = d->value;
  }
  // 6. A user-chosen password stays: only an empty one or one that is no
  // crypt hash is replaced with the factory pair.
  const std::string &user = get(s, "http_username");
  if (user.empty() || user == "admin") {
    const std::string &pw = get(s, "http_passwd");
    if (pw.empty() || pw[0] != '$') {
      // Name and password are replaced as a pair, so that one never stays behind without its
      // partner.
      s["http_username"] = f.user_hash;
      s["http_passwd"] = f.passwd_hash;
    }
  }
  // 7.
  if (r) {
    s["lan_ipaddr"] = "192.168.1.1";
    for (const old_ports &o : old_boards)
      if (o.brand == f.brand) {
        s["vlan0ports"] = o.lan;
        s["vlan1ports"] = o.wan;
      }
    if (is(s, "boardnum", "WAP54GV3_8M_0614")) {
      s["vlan0ports"] = "3 2 1 0 5*";
      s["vlan1ports"] = "4 5";
    }
  }
  // 8. Only boards with a board identifier have a switch layout to repair.
  if (f.brand != 0) {
    bool found = false;
    for (const layout_repair &l : layout_repairs)
      if (l.brand == f.brand) {
        found = true;
        // Both lists are written when either is empty, since a single surviving list might not fit
        // the other half of this layout.
        if (get(s, "vlan1ports").empty() || get(s, "vlan2ports").empty()) {
          s["vlan1ports"] = l.lan;
          s["vlan2ports"] = l.wan;
        }
      }
    if (!found) {
      set_if_missing(s, "vlan0hwname", "et0");
      set_if_missing(s, "vlan1hwname", "et0");
      if (f.brand == 3088 || f.brand == 3349 || f.brand == 3599 || f.brand == 7696) {
        // A reset has wiped the addresses by now; on these boards the saved ones replace whatever
        // the defaults brought.
        if (had_et0) s["et0macaddr"] = et0;
        if (had_et1) s["et1macaddr"] = et1;
      }
    }
  }
  // 9.
  if (r && !has(s, "port0vlans")) {
    // Tells the two numbering schemes apart: lists for VLAN 0 and 1 but none for 2 mean the LAN is
    // 0 and the WAN 1, otherwise they are 1 and 2. In the low case port 0 gets "1" and ports 1 to
    // 4 get "0". It must follow steps 7 and 8, which write the lists it looks at.
    bool low = !has(s, "vlan2ports") && has(s, "vlan1ports") && has(s, "vlan0ports");
    s["port0vlans"] = low ? "1" : "2";
    for (int i = 1; i <= 4; ++i) s[strfmt("port%dvlans", i)] = low ? "0" : "1";
    s["port5vlans"] = low ? "0 1 16000" : "1 2 16000";
  }
  // 10.
  if (f.brand == 278 || f.brand == 790 || f.brand == 1302) {
    static const struct {
      char name[12], value[9];
    } radio_defaults[] = {
        {"aa0", "3"},          {"ag0", "255"},         {"gpio2", "adm_eecs"}, {"gpio3", "adm_eesk"},
        {"gpio5", "adm_eedi"}, {"gpio6", "adm_rc"},    {"boardrev", "0x10"},  {"boardflags", "0x0388"},
        {"boardflags2", "0"},
    };
    // Values the device already has are kept; only gaps are filled.
    for (const auto &d : radio_defaults) set_if_missing(s, d.name, d.value);
  }
  if (r && f.brand == 43030) s["wl0_txpwr"] = s["wl1_txpwr"] = "100";
  // 11.
  s["os_version"] = f.revision;
  for (const char *k : {"shutdown", "cert_running", "probe_working", "probe_blacklist"}) erase(s, k);
  // 12. The clock before the comma, never cut: a longer one is left.
  if (!has(s, "overclocking") && has(s, "clkfreq")) {
    // "300,150" gives "300"; without a comma the whole text is taken.
    std::string cpu = get(s, "clkfreq").substr(0, get(s, "clkfreq").find(','));
    if (cpu.size() <= 63)
      s["overclocking"] = cpu;
    else
      a.log.push_back("clkfreq: the CPU clock is too long, \"overclocking\" is left unset\n");
  }
  // 13.
  if (has(s, "http_username") && get(s, "http_username").empty()) s["http_username"] = f.user_hash;
  // 14.
  erase(s, "flash_active");
  for (const char *k : {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"}) s[k] = "0";
  for (const char *k : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name", "ipv6_get_sip_servers"})
    erase(s, k);
  // 15. A host number (0-255) becomes the LAN's address with it.
  if (has(s, "dhcp_start") && get(s, "dhcp_start").size() <= 3) {
    long host;
    in_addr_t lan;
    if (parse_int_in(get(s, "dhcp_start").c_str(), 0, 255, &host) && parse_ipv4(get(s, "lan_ipaddr").c_str(), &lan)) {
      // The address is read byte by byte in memory order, which for network byte order is the
      // dotted order on any processor.
      const unsigned char *b = reinterpret_cast<const unsigned char *>(&lan);
      s["dhcp_start"] = strfmt("%u.%u.%u.%ld", b[0], b[1], b[2], host);
    } else {
      a.log.push_back("dhcp_start: not a host number on the LAN's network, left as it is\n");
    }
  }
  // 17.
  std::string fallback;
  bool style_known = false;
  for (const std::string &st : f.styles) {
    // The fallback is the first listed style that is not "pwc" and has at most 31 characters. A
    // stored style is still accepted if it is anywhere in the list, "pwc" included; with no usable
    // fallback it is left untouched.
    if (fallback.empty() && st != "pwc" && st.size() <= 31) fallback = st;
    if (st == get(s, "router_style")) style_known = true;
  }
  if (!fallback.empty() && !style_known) {
    s["router_style"] = fallback;
    if (!r) a.commit = true;
  }
  // 18.
  if (r) {
    // The removal comes after the defaults were written, so it also takes out any of these keys
    // that the table brought in.
    for (const char *k : reset_removals) erase(s, k);
    a.commit = true;
  }
  return a;
}

// Returns the new "clkfreq" text, or "" when nothing is to be changed: unknown type, missing
// input, a clock already set or one not in the type's list. For type 8, "1000" over "800,533"
// gives "1000,533", as only the part before the comma is replaced.
std::string overclock_value(int type, const char *overclocking, const char *clkfreq) {
  // The closing 0 ends the search loop, so each list must keep it.
  static const int t7[] = {600, 800, 1000, 0}, t8[] = {600, 800, 1000, 1200, 1400, 0}, t9[] = {600, 800, 0},
                   t11[] = {600, 800, 900, 1000, 0};
  const int *allowed = nullptr;
  switch (type) {
    case 7:
    case 10: allowed = t7; break;
    case 8: allowed = t8; break;
    case 9: allowed = t9; break;
    case 11: allowed = t11; break;
    default: return "";
  }
  if (!overclocking || !*overclocking || !clkfreq) return "";
  std::string cur = clkfreq;
  size_t comma = cur.find(',');
  std::string rest = comma == std::string::npos ? "" : cur.substr(comma);
  cur = cur.substr(0, comma);
  // Right after restore_defaults has copied the current clock into "overclocking" the two are
  // equal, and nothing is written.
  if (cur.size() > 63 || cur == overclocking) return "";
  long want;
  if (!parse_int_in(overclocking, 1, 100000, &want)) return "";
  for (const int *p = allowed; *p; ++p)
    if (*p == want) return std::to_string(want) + rest;
  return "";
}
