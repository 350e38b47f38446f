// The hotspot portals: chilli's scripts and both profiles' files,
// wifidog.conf and nodogsplash.conf over tables of settings as goldens
// (scripts parsed by sh -n), the remote key and the registration URL, and
// hostile values that must not reach a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "daemons/portals.h"
#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {
using settings = std::vector<std::pair<const char *, const char *>>;
// Ends in a slash because the tests append the bare case name and ".txt" to it.
const std::string golden_dir = TEST_DATA_DIR "/golden/portals/";

// Switches to the in-memory settings store and empties it, so nothing from an earlier case or test
// survives. A handful of hosted-service values go in first as defaults, then the caller's own.
void load(const settings &s) {
  nvram_use_memory();
  nvram_clear();
  for (auto &kv : settings{{"hotss_radius1", "radius1.hotspot-service.net"},
                           {"hotss_radius2", "radius2.hotspot-service.net"},
                           {"hotss_uamhost", "customer.hotspot-service.net"},
                           {"hotss_regurl", "https://tech.hotspot-service.net/up.php"},
                           {"hotss_radiussecret", "hotsys123"},
                           {"chilli_def_macpasswd", "password"}})
    nvram_set(kv.first, kv.second);
  // Must follow the defaults: setting a key again replaces its value, so a test can override the
  // registration URL or a server name just by listing it in `s`.
  for (auto &kv : s) nvram_set(kv.first, kv.second);
}

// The process id in the name keeps test processes running at the same time out of each other's
// files. Results of make_dir are ignored because the directories may already exist from an earlier
// call; a directory that really is missing shows up when the script is written.
std::string tmpdir() {
  std::string dir = std::string(TEST_TMP_DIR) + "/portals-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  return dir;
}

// Has the shell parse the script without running it, so a generated script that would change
// interfaces or firewall rules has no effect on the test machine.
void expect_sh_ok(const std::string &script) {
  std::string path = tmpdir() + "/script";
  // A fatal assertion in a helper leaves only the helper, not the calling test. It still stops sh
  // from checking a leftover script when the write failed.
  ASSERT_EQ(write_file(path.c_str(), script, 0700), 0);
  const char *argv[] = {"sh", "-n", path.c_str(), nullptr};
  std::string out, err;
  // The shell's error text is attached to the failure, since the exit status alone would not tell
  // which line of the script is broken.
  EXPECT_EQ(_evalpid_pipe(argv, "", &out, &err, 10), 0) << err;
}

// These two differ in the first member only. Any difference between the texts built from them for
// the same settings therefore comes from that flag, not from the interface or the address.
const chilli_facts wan{false, "eth0", "203.0.113.7"};
const chilli_facts wan_jffs{true, "eth0", "203.0.113.7"};

TEST(Chilli, PlainProfileFiles) {
  // The name serves twice: as the trace label of a failure and as the stem of the golden file, so
  // renaming a case means renaming its file.
  struct ccase {
    const char *name;
    settings s;
    chilli_facts f;
  };
  // The first case carries the awkward input: a user entry without "=", a password that itself
  // contains "=" (friend=a=b), and extra options with CRLF line ends. The other two vary the WAN
  // mode, the sources of DNS servers and the logging switches.
  const std::vector<ccase> cases = {
      {"chilli_plain",
       {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"chilli_radius", "10.0.0.5"},
        {"chilli_backup", "10.0.0.6"}, {"chilli_pass", "rsecret"}, {"chilli_url", "https://portal.example/login"},
        {"chilli_dns1", "9.9.9.9"}, {"sv_localdns", "192.168.1.1"}, {"chilli_uamsecret", "uam"},
        {"chilli_uamanydns", "1"}, {"chilli_uamallowed", "10.1.1.1,portal.example"},
        {"chilli_uamdomain", "example.com example.org"}, {"chilli_net", "192.168.182.0/24"},
        {"chilli_macauth", "1"}, {"chilli_802.1Xauth", "1"}, {"chilli_radiusnasid", "nas1"},
        {"fon_userlist", "guest=pw1 nopass friend=a=b"}, {"chilli_additional", "coaport 3799\r\nswapoctets\r\n"},
        {"log_enable", "1"}, {"log_level", "2"}, {"wan_proto", "dhcp"}},
       wan_jffs},
      {"chilli_disabled_wan",
       {{"chilli_enable", "1"}, {"chilli_interface", "br0"}, {"wan_proto", "disabled"}, {"wan_get_dns", "1.1.1.1 8.8.8.8 9.9.9.9"},
        {"log_enable", "0"}, {"log_level", "2"}},
       wan},
      {"chilli_dns_local", {{"chilli_enable", "1"}, {"chilli_interface", "wlan1"}, {"sv_localdns", "192.168.1.1"},
                            {"altdns1", "8.8.4.4"}, {"log_enable", "1"}, {"log_level", "1"}, {"wan_proto", "dhcp"}},
       wan},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    load(c.s);
    std::string cleaned;
    // Besides returning the configuration, the builder fills `cleaned`, which is checked below for
    // carriage returns. Only the first case feeds any in, through chilli_additional.
    std::string conf = build_chilli_conf(c.f, &cleaned);
    // All four texts share one golden file under "==" headings, so a change in any builder shows
    // up as one diff per case.
    expect_golden_file(golden_dir + c.name + ".txt", "== chilli.conf\n" + conf + "== fonusers.local\n" +
                                                         build_fonusers() + "== ip-up.sh\n" +
                                                         build_chilli_ip_up(c.f) + "== ip-down.sh\n" +
                                                         build_chilli_ip_down(c.f));
    EXPECT_EQ(cleaned.find('\r'), std::string::npos);
    // Only the two scripts go through the shell; the configuration and the user list are not shell
    // code.
    expect_sh_ok(build_chilli_ip_up(c.f));
    expect_sh_ok(build_chilli_ip_down(c.f));
  }
}

// Each case is the common `hosted` table plus a few settings of its own. Both chilli_enable and
// hotss_enable are on, so the goldens also pin what the shared script builders write when both
// profiles are enabled.
TEST(Chilli, HostedProfileFiles) {
  const settings hosted = {{"hotss_enable", "1"}, {"chilli_enable", "1"}, {"hotss_interface", "wlan0"},
                           {"hotss_operatorid", "op42"}, {"hotss_locationid", "7"},
                           {"hotss_customuamproto", "https"}, {"wan_proto", "dhcp"}};
  struct hcase {
    const char *name;
    settings s;
    chilli_facts f;
  };
  const std::vector<hcase> cases = {
      {"hotss_jffs_wandns", {{"hotss_net", "192.168.182.0/24"}, {"wan_get_dns", "1.1.1.1 8.8.8.8"},
                             {"hotss_customsplash", "1"}, {"hotss_uamenable", "1"}, {"hotss_uamallowed", "10.9.9.9"},
                             {"hotss_uamdomain", "a.example b.example"}},
       wan_jffs},
      {"hotss_splashlogin_localdns", {{"hotss_loginonsplash", "1"}, {"wan_get_dns", "0.0.0.0"}, {"wan_dns", ""},
                                      {"sv_localdns", "192.168.1.1"}, {"altdns1", "8.8.4.4"},
                                      {"hotss_customuam", "portal.example"}},
       wan},
      {"hotss_wan_dns_fallback", {{"wan_dns", "9.9.9.9"}}, wan},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Reloading clears the store, so the overrides of one case cannot leak into the next. It has
    // to come before the overrides, which it would otherwise wipe.
    load(hosted);
    for (auto &kv : c.s) nvram_set(kv.first, kv.second);
    expect_golden_file(golden_dir + c.name + ".txt", "== hotss.conf\n" + build_hotss_conf(c.f) + "== ip-up.sh\n" +
                                                         build_chilli_ip_up(c.f) + "== ip-down.sh\n" +
                                                         build_chilli_ip_down(c.f));
  }
  // Reads the settings left by the last case. No case overrides the operator or location id, so
  // op42 and 7 from `hosted` still apply.
  EXPECT_EQ(hotss_ssid(), "HotSpotService-op42_7");
}

TEST(Chilli, RemoteKeyAndRegistration) {
  std::string k = hotss_remote_key("00:11:22:33:44:55");
  EXPECT_EQ(k.size(), 12u);
  EXPECT_EQ(k.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(k, hotss_remote_key("00:11:22:33:44:55")) << "the same MAC gives the same key";
  // The two addresses differ in the last digit only, so a key that ignored the end of the MAC
  // would fail here.
  EXPECT_NE(k, hotss_remote_key("00:11:22:33:44:56"));
  // The ids hold characters with a meaning in a query string. Unescaped, "op&x=1" would end the
  // operator value and start a parameter x; it has to arrive as op%26x%3D1, and "7 8" as 7%208.
  // The MAC keeps its letter case but gets dashes for colons.
  load({{"wl0_hwaddr", "00:11:22:AA:BB:CC"}, {"hotss_operatorid", "op&x=1"}, {"hotss_locationid", "7 8"}});
  EXPECT_EQ(hotss_registration_url(k), "https://tech.hotspot-service.net/up.php?mac=00-11-22-AA-BB-CC&operator=op%26x%3D1"
                                       "&location=7%208&remotekey=" + k);
  // Everything else stays valid, so the empty result can only come from the file: scheme.
  nvram_set("hotss_regurl", "file:///etc/passwd");
  EXPECT_EQ(hotss_registration_url(k), "");
}

TEST(Wifidog, Conf) {
  const settings base = {{"wd_gwid", "gw1"}, {"wd_iface", "br0"}, {"wd_gwport", "2060"}, {"wd_httpdcon", "10"},
                         {"wd_httpdname", "WiFiDog"}, {"wd_interval", "60"}, {"wd_timeout", "5"},
                         {"wd_maclist", "00:11:22:33:44:55,00:11:22:33:44:66"}, {"wd_hostname", "auth.example"},
                         {"wd_sslavailable", "1"}, {"wd_sslport", "443"}, {"wd_httpport", "80"},
                         {"wd_path", "/wifidog/"}, {"wan_proto", "dhcp"}};
  load(base);
  expect_golden_file(golden_dir + "wifidog_default.txt", build_wifidog_conf("eth0"));
  // From here the base settings stay and are changed in place. This value spans several lines on
  // purpose: wd_config holds a block of configuration, unlike the single-line settings.
  nvram_set("wd_config", "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}");
  nvram_set("wd_auth", "1");
  nvram_set("wd_realm", "realm");
  nvram_set("wd_username", "u");
  nvram_set("wd_password", "p");
  // The WAN is disabled and wd_extiface names eth2 while the builder is still passed eth0, so the
  // golden pins which interface is written. Likewise wd_gwid is emptied with router_name set.
  nvram_set("wan_proto", "disabled");
  nvram_set("wd_extiface", "eth2");
  nvram_set("wd_gwid", "");
  nvram_set("router_name", "orvane");
  expect_golden_file(golden_dir + "wifidog_config.txt", build_wifidog_conf("eth0"));
}

TEST(Nodogsplash, Conf) {
  load({{"ND_ifname", "br0"}, {"ND_ExcludePorts", "25 110 notaport"}, {"ND_GatewayName", "Guest"},
        {"ND_GatewayAddr", "0.0.0.0"}, {"ND_GatewayIPRange", "192.168.1.0"}, {"ND_GatewayIPRange_mask", ""},
        {"ND_DocumentRoot", "/www/nd"}, {"ND_StatusPage", "status.html"}, {"ND_SplashPage", "splash.html"},
        {"ND_HomePage", "https://home.example/"}, {"ND_ForcedRedirect", "1"}, {"ND_GatewayPort", "2050"},
        {"ND_MaxClients", "250"}, {"ND_PreAuthIdleTimeout", "30"}, {"ND_LoginTimeout", "120"},
        {"ND_CheckInterval", "600"}, {"ND_dl", "0"}, {"ND_ul", "0"}, {"ND_MACWhiteList", "00:11:22:33:44:55"}});
  // This first build has a range address with an empty mask. The whole directive must be absent,
  // not written with half its value; the golden comparison waits until the mask is there.
  std::string a = build_nodogsplash_conf();
  EXPECT_EQ(a.find("GatewayIPRange"), std::string::npos) << "a range without its mask";
  nvram_set("ND_GatewayIPRange_mask", "24");
  nvram_set("ND_GatewayAddr", "192.168.1.1");
  expect_golden_file(golden_dir + "nodogsplash.txt", build_nodogsplash_conf());
}

TEST(PortalsHostile, NoValueAddsALine) {
  // Every setting listed here is replaced in turn by each hostile value, with the rest at good
  // values. A setting newly read by one of these builders belongs in this list.
  const char *keys[] = {"chilli_interface", "chilli_radius", "chilli_backup", "chilli_pass", "chilli_url",
                        "chilli_dns1", "chilli_uamsecret", "chilli_uamallowed", "chilli_uamdomain", "chilli_net",
                        "chilli_macpasswd", "chilli_radiusnasid", "fon_userlist", "sv_localdns", "altdns1",
                        "wan_get_dns", "hotss_interface", "hotss_net", "hotss_customuam", "hotss_operatorid",
                        "hotss_locationid", "hotss_uamallowed", "hotss_uamdomain", "hotss_radiussecret",
                        "wd_gwid", "wd_iface", "wd_gwport", "wd_hostname", "wd_username", "wd_password", "wd_path",
                        "wd_maclist", "ND_ifname", "ND_ExcludePorts", "ND_GatewayName", "ND_GatewayAddr",
                        "ND_DocumentRoot", "ND_HomePage", "ND_MACWhiteList", "log_level"};
  // Called again before each value: load() empties the store, so the previous hostile value is
  // gone and exactly one setting is bad at a time. Optional parts such as authentication and the
  // forced redirect are switched on so that their settings are used.
  auto base = [] {
    load({{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"chilli_radius", "10.0.0.5"},
          {"chilli_pass", "s"}, {"chilli_url", "https://p.example/"}, {"chilli_uamsecret", "u"},
          {"chilli_macauth", "1"}, {"chilli_macpasswd", "m"}, {"fon_userlist", "a=b"}, {"hotss_interface", "wlan0"},
          {"hotss_operatorid", "o"}, {"hotss_locationid", "l"}, {"hotss_uamenable", "1"}, {"wd_gwid", "g"},
          {"wd_iface", "br0"}, {"wd_hostname", "a.example"}, {"wd_auth", "1"}, {"wd_username", "u"},
          {"wd_password", "p"}, {"ND_ifname", "br0"}, {"ND_GatewayName", "n"}, {"ND_ForcedRedirect", "1"},
          {"ND_HomePage", "https://h.example/"}, {"wan_proto", "dhcp"}});
  };
  // Joins the output of all the builders into one text. The ip-up script and the hosted
  // configuration are built again with hotss_enable on, and the flag is put back to 0 before
  // returning.
  auto all = [] {
    std::string t = build_chilli_conf(wan_jffs) + build_fonusers() + build_chilli_ip_up(wan) +
                    build_chilli_ip_down(wan) + build_hotss_conf(wan) + build_wifidog_conf("eth0") +
                    build_nodogsplash_conf();
    nvram_set("hotss_enable", "1");
    t += build_chilli_ip_up(wan) + build_hotss_conf(wan_jffs);
    nvram_set("hotss_enable", "0");
    return t;
  };
  // Counts newlines, the measure for an injected line: a value that smuggles in a line break
  // raises the count.
  auto lines = [](const std::string &t) { return std::count(t.begin(), t.end(), '\n'); };
  base();
  std::string before = all();
  expect_listed(keys, "the portals' builders");
  for (const char *key : keys) {
    for (const std::string &v : hostile_values()) {
      // Cut to 30 characters to keep the trace readable when a value is long.
      SCOPED_TRACE(std::string(key) + "=" + v.substr(0, 30));
      base();
      nvram_set(key, v.c_str());
      std::vector<std::string> log;
      ov_log_record(&log);
      std::string t = all();
      // Recording must stop before `log` goes out of scope at the end of this round, or the logger
      // would keep a pointer to a destroyed vector.
      ov_log_record(nullptr);
      // A hostile word list may drop a word; it never adds a line beyond
      // what two good words would.
      EXPECT_LE(lines(t), lines(before) + 4);
      // The newline is part of the search: in a configuration file the word may remain inside a
      // value, but it must not begin a line. The script and log checks below are stricter and
      // refuse it anywhere.
      EXPECT_EQ(t.find("\nINJECTED"), std::string::npos);
      // The scripts take checked names only: no value reaches them.
      nvram_set("hotss_enable", "1");
      // Built with hotss_enable on and then off, so the values are tried against the scripts of
      // both profiles.
      std::string scripts = build_chilli_ip_up(wan) + build_chilli_ip_down(wan);
      nvram_set("hotss_enable", "0");
      scripts += build_chilli_ip_up(wan) + build_chilli_ip_down(wan);
      EXPECT_EQ(scripts.find("INJECTED"), std::string::npos) << scripts;
      for (const auto &l : log) EXPECT_EQ(l.find("INJECTED"), std::string::npos) << l;
    }
  }
}
}  // namespace
