// The settings repair at boot as pure functions: the migrations of older
// stores, the factory reset decision with the defaults, the CPU clock.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sysinit/migrate.h"

namespace {

// What every boot's clean-up stores whatever the store held.
settings_map cleaned(settings_map s) {
  // These keys must be present with an empty value, not erased. A key the clean-up dropped instead
  // would come back from diff() as missing.
  for (const char *k : {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain", "ping_ip", "ping_times",
                        "filter_port", "upnp_wan_proto"})
    s[k] = "";
  s["filter_id"] = "1";
  s["wl_active_add_mac"] = "0";
  s["auth_time"] = "0";
  s["dist_type"] = "std";
  return s;
}

// The settings the version steps store, from version ver on.
settings_map migrated(settings_map s, int ver) {
  // The steps add up, so the bounds use <= and not ==. Version 4 passes all three tests, version 5
  // skips block_multicast, and version 9 takes just vlans and nvram_ver below. That is why the
  // version 9 row keeps its own wifi_display of "eth9".
  if (ver <= 4) s["block_multicast"] = "1";
  if (ver <= 5) {
    s["portvlan_count"] = "16";
    s["portvlanlist"] = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
  }
  if (ver <= 6) s["wifi_display"] = "wlan0";
  // These two have no version test of their own, so migrated() may be called only for a store
  // below version 10, as MigrationTable does through due.
  s["vlans"] = "0";
  s["nvram_ver"] = "10";
  return s;
}

// Returns an empty string when both maps are equal, else one line per differing key, so a failed
// row prints its differences and not two whole stores. The first loop finds missing and changed
// keys, the second finds keys that want does not have.
std::string diff(const settings_map &want, const settings_map &got) {
  std::string out;
  for (auto &kv : want) {
    auto it = got.find(kv.first);
    if (it == got.end())
      out += "missing " + kv.first + "\n";
    else if (it->second != kv.second)
      out += kv.first + ": \"" + it->second + "\" (want \"" + kv.second + "\")\n";
  }
  // Without this second pass an old key left behind after a rename, such as ath0_ssid beside
  // wlan0_ssid, would go unnoticed.
  for (auto &kv : got)
    if (!want.count(kv.first)) out += "extra " + kv.first + "=" + kv.second + "\n";
  return out;
}

// A store the user keeps: the keys every row has, none named by the repair.
settings_map base() {
  // The note has two spaces in a row and both it and rc_startup hold old radio names inside free
  // text. No row lists them as changed, so a repair that renamed inside them or squeezed the
  // spaces would fail every row built on base(). The router_name is what makes a migration due.
  return {{"router_name", "orvane"}, {"hopseq", "1"},          {"hopdwell", "100"},
          {"svqos_aqd", "codel"},    {"note", "free  text ath0"}, {"rc_startup", "ifconfig ath0 up;echo ath1"}};
}

// Entries of more replace those of s, so a row can override a base value: the "red" of svqos_aqd
// takes the place of "codel". The map is taken by value, so the caller's copy stays as it was.
settings_map with(settings_map s, const settings_map &more) {
  for (auto &kv : more) s[kv.first] = kv.second;
  return s;
}

// One store before the repair and what must differ after it. The before map must hold a numeric
// nvram_ver, because the loop reads it with at() and stoi(), which throw otherwise.
struct migration_row {
  const char *name;
  settings_map before;
  settings_map after;    // over cleaned(before) with the version steps
  // Erased from the expectation last, after the entries of after are laid over it.
  std::vector<std::string> gone;  // keys removed
  size_t log_lines;
};

}  // namespace

TEST(SettingsRepair, MigrationTable) {
  // A renamed key needs two entries: the new name in after and the old one in gone. A key named in
  // neither must come through with its old value, which is how the first row checks that the
  // password "ath1secret" and the interface "ath0x" are left alone, and the version 5 row that
  // port7vlans stays while port1vlans goes.
  std::vector<migration_row> rows = {
      {"version 4 radios renamed, free text and passwords untouched",
       with(base(), {{"nvram_ver", "4"},
                     {"ath0_ssid", "home"},
                     {"bat_ath0_if", "1"},
                     {"lan_ifnames", "vlan1 ath0 ath0.1"},
                     {"http_passwd", "ath1secret"},
                     {"ath0_vifs", "ath0.1  ath0.2"},
                     {"wan_ifname", "ath0x"}}),
       {{"wlan0_ssid", "home"},
        {"bat_wlan0_if", "1"},
        {"lan_ifnames", "vlan1 wlan0 wlan0.1"},
        {"wlan0_vifs", "wlan0.1  wlan0.2"}},
       {"ath0_ssid", "bat_ath0_if", "ath0_vifs"},
       0},
      {"version 4 with the new name taken: it stays, the old key is kept",
       with(base(), {{"nvram_ver", "4"}, {"ath0_ssid", "old"}, {"wlan0_ssid", "new"}}),
       {},
       {},
       1},
      {"version 4 lists with interface fields",
       with(base(), {{"nvram_ver", "4"},
                     {"bridgesif", "br1>ath0>30 br2>eth1>10"},
                     {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:ath0 10.1.0.0:255.255.0.0:0.0.0.0:1:eth0"},
                     {"vlan_tags", "ath1>5>0"},
                     {"mdhcpd", "ath0.1>On>100>50>3600"},
                     {"olsrd_interfaces", "ath2>1>2>3>4>5>6>7>8>9"}}),
       {{"bridgesif", "br1>wlan0>30>0>1>100 br2>eth1>10"},
        {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:wlan0: 10.1.0.0:255.255.0.0:0.0.0.0:1:eth0"},
        {"vlan_tags", "wlan1>5>0"},
        {"mdhcpd", "wlan0.1>On>100>50>3600"},
        {"olsrd_interfaces", "wlan2>1>2>3>4>5>6>7>8>9"}},
       {},
       0},
      {"version 5 port VLANs: 18 rotated to 19, then thousands; removed at 10",
       with(base(), {{"nvram_ver", "5"}, {"port1vlans", "1 18 16"}, {"port7vlans", "1 18 16"}}),
       {},
       {"port1vlans"},
       0},
      {"version 9: only the last step",
       with(base(), {{"nvram_ver", "9"}, {"port0vlans", "1 2"}, {"wifi_display", "eth9"}}),
       {},
       {"port0vlans"},
       0},
      {"current store: clean-up only, value words untouched",
       with(base(), {{"nvram_ver", "10"},
                     {"openvpn_lzo", "1"},
                     {"openvpncl_lzo", "0"},
                     {"wl_wep", "restricted"},
                     {"svqos_aqd", "red"},
                     {"wl_gmode", "5"},
                     {"svqos_port2bw", "full"},
                     {"forward_port3", "msmsgs>on>tcp>1863"},
                     {"forward_port4", "web>on>tcp>80"},
                     {"tod5_enabled", "1"},
                     {"do_reboot", "1"},
                     {"wl0_hwaddr", "x"},
                     {"lan_ifnames", "vlan1 ath0"}}),
       {{"openvpn_lzo", "adaptive"},
        {"openvpncl_lzo", "no"},
        {"wl_wep", "enabled"},
        {"svqos_aqd", "sfq"},
        {"wl_gmode", "1"},
        {"svqos_port2bw", "FULL"}},
       {"forward_port3", "tod5_enabled", "do_reboot", "wl0_hwaddr"},
       0},
      {"TKIP copied to the cipher setting; bbr is no queueing discipline",
       with(base(), {{"nvram_ver", "10"}, {"wl_wep", "tkip+aes"}, {"svqos_aqd", "bbr"}}),
       {{"wl_crypto", "tkip+aes"}, {"svqos_aqd", "sfq"}},
       {},
       0},
      {"a store the reset clears next is cleaned, not migrated",
       {{"nvram_ver", "4"}, {"ath0_ssid", "x"}, {"hopseq", "1"}, {"hopdwell", "1"}, {"svqos_aqd", "pie"}},
       {},
       {},
       0},
  };
  for (auto &r : rows) {
    settings_map s = r.before;
    repair_actions a = repair_settings(s, nvram_facts{});
    int ver = std::stoi(r.before.at("nvram_ver"));
    // A migration needs both an old version and a router_name. The last row has version 4 but no
    // router_name, so just the clean-up is expected there, with no commit or reboot.
    bool due = ver < 10 && r.before.count("router_name");
    // The order of the layers matters: clean-up, then version steps, then the row's own values,
    // then removals. A later layer overrides an earlier one.
    settings_map want = cleaned(r.before);
    if (due) want = migrated(want, ver);
    for (auto &kv : r.after) want[kv.first] = kv.second;
    for (auto &k : r.gone) want.erase(k);
    EXPECT_EQ(diff(want, s), "") << r.name;
    EXPECT_EQ(a.log.size(), r.log_lines) << r.name;
    // Commit, reboot and backup go together with the migration. The backup carries the version the
    // store had before, such as 4, and -1 stands for no backup. A store that was merely cleaned
    // asks for none of them, even if its values changed.
    EXPECT_EQ(a.commit, due) << r.name;
    EXPECT_EQ(a.reboot, due) << r.name;
    EXPECT_EQ(a.backup_version, due ? ver : -1) << r.name;
    // A second boot on the result changes nothing more.
    settings_map again = s;
    // The first run left a migrated store at version 10, so no step is due now. If it still asked
    // for a reboot here, the device would restart at every boot.
    repair_actions b = repair_settings(again, nvram_facts{});
    EXPECT_EQ(diff(s, again), "") << r.name << " (second boot)";
    EXPECT_FALSE(b.commit || b.reboot) << r.name;
  }
}

TEST(SettingsRepair, PortVlansOfVersion5) {
  // The version step alone (port lists are removed again at version 10).
  struct {
    // Two changes show in these pairs. The numbers 18 to 21 rotate, 18 to 19, 19 to 20, 20 to 21
    // and 21 to 18, and then 16 to 31 are multiplied by 1000, so 18 ends as 19000 and 21 as 18000.
    // The neighbours 15 and 32 stay, a word like "x" is kept, and "017" loses its leading zero.
    const char *in, *out;
  } cases[] = {
      {"1 18 16", "1 19000 16000"}, {"18 19 20 21", "19000 20000 21000 18000"}, {"15 32 31", "15 32 31000"},
      {"2 x 017", "2 x 17000"},     {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(convert_port_vlans(c.in), c.out) << c.in;
}

TEST(SettingsRepair, QosListsNormalised) {
  // Forty characters, to show that a long name comes back whole.
  std::string long_word(40, 'n');
  struct {
    const char *key;
    std::string in, out;
    // One line is expected for each entry that does not fit. In "a b | c 1 1 u 1 1 1 1 |" the
    // first has two fields and the second eight, so there are two; a tail without its closing bar
    // counts as one.
    size_t logs;
  } cases[] = {
      {"svqos_macs", "aa:bb:cc:dd:ee:ff 100 100 user |", "aa:bb:cc:dd:ee:ff 100 100 user 0 0 |", 0},
      {"svqos_macs", "aa:bb:cc:dd:ee:ff 100 100 user 5 |", "aa:bb:cc:dd:ee:ff 100 100 user 5 0 |", 0},
      {"svqos_macs", "aa:bb:cc:dd:ee:01 1 1 hostapd 0 0 | aa:bb:cc:dd:ee:02 1 1 pppd | a 2 2 u 1 1 |",
       "a 2 2 u 1 1 |", 0},
      {"svqos_macs", "aa:bb:cc:dd:ee:ff 1 1 " + long_word + " 0 0 |", "aa:bb:cc:dd:ee:ff 1 1 " + long_word + " 0 0 |",
       0},
      // Not of the list's shape: kept as it was, logged.
      {"svqos_macs", "a b | c 1 1 u 1 1 1 1 |", "a b | c 1 1 u 1 1 1 1 |", 2},
      {"svqos_macs", "a 1 1 u 1 1 | tail", "a 1 1 u 1 1 | tail", 1},
      {"svqos_ips", "10.0.0.1 10 10 |", "10.0.0.1 10 10 0 0 |", 0},
      {"svqos_ips", "10.0.0.1 10 10 x 2 |", "10.0.0.1 10 10 x 2 |", 0},
      {"svqos_ips", "10.0.0.1 1 1 hostapd |", "10.0.0.1 1 1 hostapd 0 |", 0},
  };
  for (auto &c : cases) {
    std::vector<std::string> log;
    bool macs = std::string(c.key) == "svqos_macs";
    EXPECT_EQ(normalise_qos_list(c.in, macs ? 6 : 5, macs, &log, c.key), c.out) << c.in;
    EXPECT_EQ(log.size(), c.logs) << c.in;
  }
}

TEST(SettingsRepair, OldRadioInterfaceNames) {
  // The whole word must fit: "ath", digits, and at most one dot with digits after it. The match
  // has to be this strict because the migration applies it to words inside values.
  for (const char *yes : {"ath0", "ath12", "ath0.1", "ath3.15"}) EXPECT_TRUE(is_ath_ifname(yes)) << yes;
  for (const char *no : {"ath", "athx", "ath1secret", "ath0.", "ath0.1.2", "ath0.x", "bath0", "ath0 ", "wlan0"})
    EXPECT_FALSE(is_ath_ifname(no)) << no;
}

namespace {
// The null name ends the table, as restore_defaults() gets no size. The two empty login entries
// are filled from the hashes in facts(), and dhcp_start 100 is completed with the network of
// lan_ipaddr to 192.168.1.100.
const defaults_entry table[] = {
    {"router_name", "orvane"}, {"lan_ipaddr", "192.168.1.1"}, {"wl0_ssid", "orvane"}, {"wl1_ssid", "orvane5"},
    {"wl2_ssid", "orvane6"},   {"http_username", ""},         {"http_passwd", ""},    {"nvram_ver", "10"},
    {"dhcp_start", "100"},     {nullptr, nullptr},
};
// The radio count decides which wl defaults are stored: one radio gets wl0_ alone, two add wl1_
// and three add wl2_. The style list is left empty here; WebStyleFallback sets its own.
defaults_facts facts(int radios) {
  defaults_facts f;
  f.radios = radios;
  f.revision = "77";
  f.user_hash = "$1$user$hash";
  f.passwd_hash = "$1$pass$hash";
  return f;
}
}  // namespace

TEST(SettingsRepair, ResetDecisionAndDefaults) {
  struct {
    const char *name;
    settings_map before;
    int radios;
    // Also the expected commit: filling in defaults or replacing a clear-text login does not ask
    // for one.
    bool reset;
    settings_map expect;  // the values checked afterwards ("" value: must be absent when key starts with '!')
  } cases[] = {
      {"no router_name: factory reset, no second or third radio's defaults",
       {{"lan_ipaddr", "10.9.9.9"}, {"custom", "x"}},
       1,
       true,
       {{"lan_ipaddr", "192.168.1.1"}, {"wl0_ssid", "orvane"}, {"!wl1_ssid", ""}, {"!wl2_ssid", ""}, {"!custom", ""},
        {"http_username", "$1$user$hash"}, {"http_passwd", "$1$pass$hash"}, {"nvram_ver", "10"},
        {"dhcp_start", "192.168.1.100"}, {"os_version", "77"}}},
      {"sv_restore_defaults 1: reset; two radios keep wl1_",
       {{"router_name", "mine"}, {"sv_restore_defaults", "1"}},
       2,
       true,
       {{"router_name", "orvane"}, {"wl1_ssid", "orvane5"}, {"!wl2_ssid", ""}, {"!sv_restore_defaults", ""}}},
      {"INSPECTION product: reset",
       {{"router_name", "mine"}, {"product_name", "INSPECTION"}},
       3,
       true,
       {{"wl2_ssid", "orvane6"}, {"!product_name", ""}}},
      {"admin with a crypt hash password: both kept",
       {{"router_name", "mine"}, {"http_username", "admin"}, {"http_passwd", "$1$abc$def"}},
       1,
       false,
       {{"router_name", "mine"}, {"http_username", "admin"}, {"http_passwd", "$1$abc$def"}}},
      {"admin with a clear-text password: factory pair",
       {{"router_name", "mine"}, {"http_username", "admin"}, {"http_passwd", "admin"}},
       1,
       false,
       {{"http_username", "$1$user$hash"}, {"http_passwd", "$1$pass$hash"}}},
      {"missing defaults filled, existing kept, boot flags reset",
       {{"router_name", "mine"}, {"lan_ipaddr", "10.0.0.1"}, {"sysup", "1"}, {"flash_active", "1"},
        {"http_username", "u"}, {"dhcp_start", "1000"}, {"clkfreq", "800,666"}},
       1,
       false,
       {{"lan_ipaddr", "10.0.0.1"}, {"wl0_ssid", "orvane"}, {"!wl1_ssid", ""}, {"sysup", "0"}, {"wanup", "0"},
        {"!flash_active", ""}, {"dhcp_start", "1000"}, {"overclocking", "800"}, {"clkfreq", "800,666"}}},
      {"dhcp_start host number on the LAN's network",
       {{"router_name", "mine"}, {"lan_ipaddr", "192.168.10.1"}, {"dhcp_start", "100"}, {"http_username", "u"}},
       1,
       false,
       {{"dhcp_start", "192.168.10.100"}}},
      {"dhcp_start not a host number, or no LAN address: left",
       {{"router_name", "mine"}, {"lan_ipaddr", "bad"}, {"dhcp_start", "1;x"}, {"http_username", "u"}},
       1,
       false,
       {{"dhcp_start", "1;x"}}},
      {"dhcp_start over 255 stays",
       {{"router_name", "mine"}, {"lan_ipaddr", "192.168.10.1"}, {"dhcp_start", "256"}, {"http_username", "u"}},
       1,
       false,
       {{"dhcp_start", "256"}}},
  };
  for (auto &c : cases) {
    settings_map s = c.before;
    bool reset = false;
    // Works on s in place and reports through reset whether the store was cleared first. The rows
    // show what triggers that: no router_name, sv_restore_defaults of 1, or the INSPECTION
    // product. The last two keys must be gone afterwards, or the next boot would reset again.
    repair_actions a = restore_defaults(s, table, facts(c.radios), &reset);
    EXPECT_EQ(reset, c.reset) << c.name;
    EXPECT_EQ(a.commit, c.reset) << c.name;
    for (auto &kv : c.expect) {
      if (kv.first[0] == '!') {
        EXPECT_EQ(s.count(kv.first.substr(1)), 0u) << c.name << ": " << kv.first;
      } else {
        auto it = s.find(kv.first);
        // Must be an ASSERT, since the next line reads through the iterator. On failure it leaves
        // the whole test, so the rows after it are not checked.
        ASSERT_NE(it, s.end()) << c.name << ": " << kv.first;
        EXPECT_EQ(it->second, kv.second) << c.name << ": " << kv.first;
      }
    }
    // A second boot: no reset, nothing more changes but the boot flags.
    settings_map again = s;
    // Starts as true so that the check below fails if the function leaves the flag unwritten.
    bool reset2 = true;
    restore_defaults(again, table, facts(c.radios), &reset2);
    EXPECT_FALSE(reset2) << c.name;
    EXPECT_EQ(again, s) << c.name;
  }
}

TEST(SettingsRepair, WebStyleFallback) {
  settings_map s = {{"router_name", "r"}, {"router_style", "gone"}, {"http_username", "u"}};
  defaults_facts f = facts(1);
  f.styles = {"pwc", "blue", "red"};
  bool reset;
  repair_actions a = restore_defaults(s, table, f, &reset);
  // The stored style "gone" is not in the list, and the replacement is "blue" although "pwc" comes
  // first.
  EXPECT_EQ(s["router_style"], "blue");
  // Unlike filled defaults, a replaced style asks for a commit without any reset. The second call
  // below has a listed style and so asks for none.
  EXPECT_TRUE(a.commit);
  s["router_style"] = "red";
  a = restore_defaults(s, table, f, &reset);
  EXPECT_EQ(s["router_style"], "red");
  EXPECT_FALSE(a.commit);
}

TEST(SettingsRepair, OverclockValue) {
  struct {
    int type;
    const char *want, *clk;
    // The new clock setting, or empty when nothing is to be written. Just the part before the
    // first comma is replaced, so "600,400,200" with 1000 gives "1000,400,200".
    const char *out;
  } cases[] = {
      {8, "1200", "800,666", "1200,666"},  // the memory clock after the comma is kept
      {8, "1000", "800", "1000"},
      {8, "800", "800,666", ""},   // already in force
      {9, "1000", "800,666", ""},  // not a clock of type 9
      {11, "900", "600", "900"},
      {6, "800", "600", ""},        // a type without choices
      {7, "", "600", ""},
      {7, "800", nullptr, ""},     // no boot loader clock
      {7, "800x", "600", ""},
      {10, "1000", "600,400,200", "1000,400,200"},
  };
  for (auto &c : cases) EXPECT_EQ(overclock_value(c.type, c.want, c.clk), c.out) << c.type << " " << c.want;
}

#include "hostile_values.h"

// Every hostile value in every setting the repair reads: nothing is cut
// short, no value gains a line break or control byte, and a second boot
// changes nothing more.
TEST(SettingsRepair, HostileValuesInEverySettingRead) {
  static const char *const keys[] = {
      "wl_gmode",     "oet_tunnels",  "restore_defaults", "upnpcas",    "forward_port0", "wl_wep",
      "svqos_port1bw", "openvpn_lzo", "hopseq",           "hopdwell",   "svqos_aqd",     "svqos_macs",
      "svqos_ips",    "nvram_ver",    "ath0_ssid",        "lan_ifnames", "bridgesif",    "vlan_tags",
      "static_route", "mdhcpd",       "olsrd_interfaces", "port1vlans", "http_username", "http_passwd",
      "clkfreq",      "overclocking", "dhcp_start",       "lan_ipaddr", "router_style",  "sv_restore_defaults",
      "product_name", "router_name",  "wifi_display",     "bat_ath0_if"};
  auto controls = [](const std::string &v) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // be counted as a control byte.
    size_t n = 0;
    for (char c : v) n += static_cast<unsigned char>(c) < 0x20;
    return n;
  };
  for (const std::string &v : every_value()) {
    for (const char *k : keys) {
      // Version 4 together with the router_name of base() makes the migration steps run over the
      // value as well as the clean-up.
      settings_map before = with(base(), {{"nvram_ver", "4"}, {k, v}});
      // A map built from a list that names nvram_ver twice keeps one of the two, so the value
      // under test is stored again here.
      if (std::string(k) == "nvram_ver") before[k] = v;
      // The two passes are separate checks, not a sequence: pass 0 runs the repair and pass 1 the
      // defaults, both from the same before map.
      for (int pass = 0; pass < 2; ++pass) {
        settings_map s = before;
        bool reset = false;
        if (pass == 0)
          repair_settings(s, nvram_facts{});
        else
          restore_defaults(s, table, facts(1), &reset);
        for (auto &kv : s) {
          auto it = before.find(kv.first);
          const std::string in = it == before.end() ? "" : it->second;
          // A value counts as cut when it changed, is not empty and is a beginning of the old one:
          // "abc def" turned into "abc" fails. Replacing "red" by "sfq" or emptying a value
          // passes, and a key that was not there before is not judged.
          if (kv.second != in && !in.empty() && in.compare(0, kv.second.size(), kv.second) == 0 && !kv.second.empty())
            ADD_FAILURE() << k << ": " << kv.first << " cut to \"" << kv.second << "\"";
          // The settings of base() have no control bytes, so the value under test sets the limit
          // for all results, including copies of it stored under another key.
          EXPECT_LE(controls(kv.second), controls(v)) << k << ": " << kv.first;
        }
        settings_map again = s;
        if (pass == 0)
          repair_settings(again, nvram_facts{});
        else
          restore_defaults(again, table, facts(1), &reset);
        EXPECT_EQ(again, s) << k << " pass " << pass;
      }
      EXPECT_EQ(overclock_value(8, v.c_str(), v.c_str()).find('\n'), std::string::npos);
    }
  }
}
