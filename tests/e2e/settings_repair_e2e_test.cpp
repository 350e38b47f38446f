// The settings repair at boot on the real store: stores of older firmware
// (tests/data/nvram/store_*.txt) as flash files, each booted twice
// ("service nvram start", then "service restore_defaults start") in one
// sandbox, each with its own flash and live directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"
#include "platform/nvram.h"

namespace {

using kv_map = std::map<std::string, std::string>;

kv_map fixture(const std::string &name) {
  kv_map m;
  std::string text = slurp(std::string(TEST_DATA_DIR) + "/nvram/store_" + name + ".txt");
  for (const std::string &l : lines_of(text)) {
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}

std::string flash_text(const kv_map &m) {
  return nvram_serialize(std::vector<std::pair<std::string, std::string>>(m.begin(), m.end()));
}

kv_map show_map(const std::string &out) {
  kv_map m;
  for (const std::string &l : lines_of(out)) {
    size_t eq = l.find('=');
    if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}

kv_map flash_map(const std::string &path) {
  std::vector<std::pair<std::string, std::string>> pairs;
  kv_map m;
  if (nvram_parse(slurp(path), pairs))
    for (auto &p : pairs) m[p.first] = p.second;
  return m;
}

const char kGone[] = "<absent>";

std::string value_of(const kv_map &m, const std::string &key) {
  auto it = m.find(key);
  return it == m.end() ? kGone : it->second;
}

struct repair_row {
  const char *dir;      // the flash directory's name in the run
  const char *fixture;  // its store
  bool reset;           // the store is reset to the factory defaults
  bool reboot;          // the migration's reboot runs
  kv_map expect;        // the values afterwards (kGone: removed)
};

}  // namespace

TEST(SettingsRepairE2E, OldStoresMigrateOnceAndASecondBootChangesNothing) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  const std::string long_word(40, 'n');
  std::vector<repair_row> rows = {
      {"v4", "v4", false, true,
       {{"wlan0_ssid", "home"}, {"bat_wlan0_if", "1"}, {"ath0_ssid", kGone}, {"bat_ath0_if", kGone},
        {"lan_ifnames", "vlan1 wlan0 wlan0.1"}, {"http_passwd", "ath1secret"}, {"wlan1_ssid", "new"},
        {"ath1_ssid", "old"}, {"bridgesif", "br1>wlan0>30>0>1>100"},
        {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:wlan0:"}, {"nvram_ver", "10"}, {"block_multicast", "1"},
        {"wifi_display", "wlan0"}}},
      {"v5", "v5", false, true,
       {{"port1vlans", kGone}, {"portvlan_count", "16"},
        {"svqos_macs", "aa:bb:cc:dd:ee:ff 100 100 user 0 0 | aa:bb:cc:dd:ee:01 1 1 " + long_word + " 0 0 |"},
        {"openvpn_lzo", "adaptive"}, {"wl_wep", "enabled"}, {"svqos_aqd", "sfq"}, {"nvram_ver", "10"}}},
      {"v6", "v6", false, true,
       {{"overclocking", "800"}, {"clkfreq", "800,666"}, {"dhcp_start", "192.168.10.100"}, {"wifi_display", "wlan0"},
        {"nvram_ver", "10"}}},
      {"v8", "v8", false, true, {{"dhcp_start", "1000"}, {"wifi_display", "eth1"}, {"nvram_ver", "10"}}},
      {"v9", "v9", false, true,
       {{"port0vlans", kGone}, {"port6vlans", kGone}, {"vlans", "0"}, {"http_username", "admin"}, {"nvram_ver", "10"}}},
      {"norouter", "no_router_name", true, false,
       {{"router_name", "orvane"}, {"lan_ipaddr", "192.168.1.1"}, {"ath0_ssid", kGone}, {"nvram_ver", "10"}}},
      {"restore", "sv_restore", true, false,
       {{"router_name", "orvane"}, {"sv_restore_defaults", kGone}, {"wl1_ssid", kGone}, {"lan_ipaddr", "192.168.1.1"}}},
      // The flash file is damaged: its good previous copy (the version 8
      // store) is what boots.
      {"damaged", "v8", false, true, {{"dhcp_start", "1000"}, {"nvram_ver", "10"}}},
      // The commit of the migration fails (a read-only flash): no reboot.
      {"rofs", "v9", false, false,
       {{"port0vlans", kGone}, {"port6vlans", kGone}, {"vlans", "0"}, {"http_username", "admin"}, {"nvram_ver", "10"}}},
  };
  std::string out = e2e_tmpdir("settings-repair");
  for (auto &r : rows) {
    std::string d = out + "/f/" + r.dir;
    ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
    std::string text = flash_text(fixture(r.fixture));
    if (std::string(r.dir) == "damaged") {
      ASSERT_EQ(write_file((d + "/nvram.txt.prev").c_str(), text, 0600), 0);
      text.replace(text.find("nvram_ver=8"), 11, "nvram_ver=X");
    }
    ASSERT_EQ(write_file((d + (std::string(r.dir) == "rofs" ? "/../rofs.src" : "/nvram.txt")).c_str(), text, 0600), 0);
  }
  std::string script =
      "set -u; cd /sandbox/f;"
      "mount -t tmpfs -o size=1m rofs rofs && cp ../f/rofs.src rofs/nvram.txt && mount -o remount,ro rofs;"
      "for n in */; do n=${n%/}; for boot in 1 2; do"
      "  echo \"boot $n $boot\" >>/sandbox/stubs.log;"
      "  NVRAM_FLASH_DIR=/sandbox/f/$n NVRAM_LIVE_DIR=/tmp/live-$n-$boot sh -c"
      "    'service nvram start; service restore_defaults start; nvram show' >/sandbox/show-$n-$boot 2>/dev/null;"
      "  cp /sandbox/f/$n/nvram.txt /sandbox/flash-$n-$boot;"
      "done; done";
  cmd_result res = run_in_sandbox({"bash", "-c", script}, {"--out", out});
  ASSERT_EQ(res.status, 0) << res.err;
  std::string stubs = slurp(out + "/stubs.log"), messages = slurp(out + "/messages");
  for (auto &r : rows) {
    SCOPED_TRACE(r.dir);
    kv_map before = fixture(r.fixture);
    kv_map after = show_map(slurp(out + "/show-" + r.dir + "-1"));
    ASSERT_FALSE(after.empty());
    for (auto &kv : r.expect) {
      if (kv.second == kGone)
        EXPECT_EQ(after.count(kv.first), 0u) << kv.first;
      else
        EXPECT_EQ(value_of(after, kv.first), kv.second) << kv.first;
    }
    // Every key of the old store that the repair does not name is as it was.
    if (!r.reset)
      for (auto &kv : before)
        if (!r.expect.count(kv.first)) {
          EXPECT_EQ(value_of(after, kv.first), kv.second) << kv.first;
        }
    for (auto &kv : after)
      EXPECT_TRUE(kv.first.rfind("wl1_", 0) != 0 && kv.first.rfind("wl2_", 0) != 0) << kv.first;
    // The reboot of the last migration, in this store's first boot only.
    std::string b1 = std::string("boot ") + r.dir + " 1\n", b2 = std::string("boot ") + r.dir + " 2\n";
    size_t p1 = stubs.find(b1), p2 = stubs.find(b2);
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    size_t p3 = stubs.find("boot ", p2 + 1);
    std::string first = stubs.substr(p1, p2 - p1), second = stubs.substr(p2, p3 - p2);
    EXPECT_EQ(first.find("reboot") != std::string::npos, r.reboot) << first;
    EXPECT_EQ(second.find("reboot"), std::string::npos) << second;
    // A second boot on the same flash changes nothing.
    EXPECT_EQ(slurp(out + "/flash-" + r.dir + "-2"), slurp(out + "/flash-" + r.dir + "-1"));
    if (!r.reset) {
      EXPECT_EQ(show_map(slurp(out + "/show-" + r.dir + "-2")), after);
    }
  }
  // The store before a migration is kept as a flash file of its own, owner-only.
  kv_map pre = flash_map(out + "/f/v5/nvram.txt.v5");
  EXPECT_EQ(value_of(pre, "port1vlans"), "1 18 16");
  EXPECT_EQ(pre, fixture("v5"));
  struct stat st;
  ASSERT_EQ(stat((out + "/f/v5/nvram.txt.v5").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The read-only flash keeps the old store; the failure is logged.
  EXPECT_EQ(value_of(flash_map(out + "/flash-rofs-1"), "nvram_ver"), "9");
  EXPECT_NE(messages.find("no reboot"), std::string::npos) << messages;
  EXPECT_NE(messages.find("ath1_ssid is kept: wlan1_ssid already has a value"), std::string::npos) << messages;
}
