// The radios' plans built directly on a radio description of two radios
// whose phy and radio numbers differ: the order of a two-radio set-up, the
// edge cases of the modes, the width words, the teardown's files, and every
// hostile value in every setting the planners read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hostile_values.h"

#include "platform/file.h"
#include "platform/nvram.h"
#include "wireless/radio_hw.h"
#include "wireless/radio_plan.h"

namespace {
// One tree per test process: ctest runs the cases of this file side by
// side, and one case removes a file the others read.
const std::string radio_dir = TEST_TMP_DIR "/radios-unit." + std::to_string(getpid());

// The fatal ASSERT only leaves this helper, not the test that called it, so a failed write is
// reported with its path and the caller then runs on. Only the immediate parent directory is
// created, so anything above it must already exist.
void put(const std::string &path, const std::string &text) {
  make_dir(parent_dir(path).c_str(), 0755);
  ASSERT_EQ(write_file(path.c_str(), text), 0) << path;
}

// Radio 0 is phy1 (ath9k, chains 3/3), radio 1 is phy0 (ath10k, 7/7).
class WirelessPlan : public ::testing::Test {
 protected:
  // Each test starts from an empty in-memory settings store and a freshly written tree. Rewriting
  // all six files matters when several tests share a process, because
  // UnknownChainsLeaveTheAntennasAlone removes phy1/chains and the next SetUp puts it back.
  void SetUp() override {
    nvram_use_memory();
    make_dir(radio_dir.c_str(), 0755);
    for (const char *p : {"/phy0", "/phy1"}) {
      make_dir((radio_dir + p).c_str(), 0755);
      make_dir((radio_dir + p + "/device").c_str(), 0755);
      make_dir((radio_dir + p + "/device/net").c_str(), 0755);
    }
    // The numbering is crossed on purpose for the checks: a planner that used the radio number as
    // the phy number would name phy0 for wlan0, and the exact lines the tests look for would be
    // missing.
    put(radio_dir + "/phy1/radio", "0\n");
    put(radio_dir + "/phy1/driver", "ath9k\n");
    put(radio_dir + "/phy1/chains", "3 3\n");
    put(radio_dir + "/phy0/radio", "1\n");
    put(radio_dir + "/phy0/driver", "ath10k\n");
    put(radio_dir + "/phy0/chains", "7 7\n");
    radio_set_class_dir(radio_dir.c_str());
  }
  // Only the directory override is dropped. The tree stays on disk, so interface directories that
  // a test adds under device/net remain for later tests unless that test removes them.
  void TearDown() override { radio_set_class_dir(nullptr); }

  // Turns the plan into one string per step so tests can compare positions. The split counts on a
  // newline after the last step too, since each round continues one past the newline it found.
  static std::vector<std::string> lines(const wifi_plan &p) {
    std::vector<std::string> out;
    std::string t = wifi_plan_text(p);
    size_t pos = 0;
    while (pos < t.size()) {
      size_t e = t.find('\n', pos);
      out.push_back(t.substr(pos, e - pos));
      pos = e + 1;
    }
    return out;
  }
  // Gives the index of the first line equal to the whole text, or -1. Tests therefore check
  // presence with >= 0, absence with -1 and order by comparing two indexes; a line with one extra
  // argument does not match.
  static long at(const std::vector<std::string> &l, const std::string &line) {
    auto it = std::find(l.begin(), l.end(), line);
    return it == l.end() ? -1 : it - l.begin();
  }
  // Both planners append to the same plan, first the interface set-up and then the daemons, so
  // indexes from the two parts can be compared with each other.
  static std::vector<std::string> single(int n) {
    wifi_plan p;
    plan_configure_single(p, n);
    plan_radio_daemons(p, n);
    return lines(p);
  }
};

TEST_F(WirelessPlan, DescriptionGivesRadiosByTheirIndex) {
  EXPECT_EQ(getdevicecount(), 2);
  EXPECT_EQ(get_ath9k_phy_idx(0), 1);
  // Despite the ath9k in its name the lookup also answers for radio 1, which is ath10k; only an
  // index with no radio gives -1.
  EXPECT_EQ(get_ath9k_phy_idx(1), 0);
  EXPECT_EQ(get_ath9k_phy_idx(2), -1);
  // A vif name is resolved to its radio, so wlan0.1 takes the driver of radio 0.
  EXPECT_TRUE(is_ath9k("wlan0.1"));
  EXPECT_FALSE(is_ath9k("wlan1"));
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan1"), 7);
  // The number comes from the name alone: 12 is returned although the machine has two radios. A
  // name without digits after wlan, or with another prefix, gives -1.
  EXPECT_EQ(radio_of_ifname("wlan12.3"), 12);
  EXPECT_EQ(radio_of_ifname("wlanx"), -1);
  EXPECT_EQ(radio_of_ifname("eth0"), -1);
}

// Order is the point here, so most checks compare indexes. For the txpower line the search runs
// backwards to find its last occurrence: base() points one past the match, hence the - 1, and a
// missing line yields -1, which fails the comparison.
TEST_F(WirelessPlan, TwoRadiosLastFirstBetweenTheRegulatorySets) {
  wifi_plan p;
  plan_configure(p);
  auto l = lines(p);
  long w1 = at(l, "iw phy0 interface add wlan1 type managed"), w0 = at(l, "iw phy1 interface add wlan0 type managed");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w0, 0);
  EXPECT_LT(w1, w0);
  std::vector<long> reg;
  // The country is set twice, and at() would only find the first, so all positions are collected:
  // one before either interface is added and one after both.
  for (size_t i = 0; i < l.size(); i++)
    if (l[i] == "iw reg set US") reg.push_back(static_cast<long>(i));
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_LT(reg[0], w1);
  EXPECT_GT(reg[1], w0);
  // The world domain must come directly before the first country setting, not merely somewhere
  // earlier.
  EXPECT_EQ(l[reg[0] - 1], "iw reg set 00");
  // Each radio's power goes to its own phy, also after the radios.
  EXPECT_GT(static_cast<long>(std::find(l.rbegin(), l.rend(), "iw phy phy1 set txpower fixed 1600").base() - l.begin()) - 1,
            reg[1]);
  EXPECT_GE(at(l, "@touch /tmp/wlan0_configured"), 0);
  EXPECT_GE(at(l, "@touch /tmp/wlan1_configured"), 0);
  EXPECT_GE(at(l, "@addif br0 wlan0"), 0);
  EXPECT_GE(at(l, "@addif br0 wlan1"), 0);
  EXPECT_GE(at(l, "@hostapd /tmp/wlan0_hostap.conf wlan0"), 0);
  // Tuning files of the ath9k radio, by its phy.
  EXPECT_GE(at(l, "@write /sys/kernel/debug/ieee80211/phy1/ath9k/ani 1"), 0);
  EXPECT_GE(at(l, "@write /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw 2"), 0);
  EXPECT_GE(at(l, "@write /sys/kernel/debug/ieee80211/phy1/airtime_flags 3"), 0);
  // The ath9k tuning files exist for that driver only, so the ath10k radio on phy0 must not get a
  // write to one.
  EXPECT_EQ(at(l, "@write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw 2"), -1);
  // An unset domain gave US above, while a name that is not known falls back to DE. A second plan
  // object is used because planning appends, and the old steps would otherwise stay in the list.
  nvram_set("wlan0_regdomain", "NOWHERE");
  wifi_plan q;
  plan_configure(q);
  EXPECT_GE(at(lines(q), "iw reg set DE"), 0);
}

TEST_F(WirelessPlan, StationWithAccessPointVifs) {
  nvram_set("wlan0_mode", "sta");
  nvram_set("wlan0_vifs", "wlan0.1");
  auto l = single(0);
  long add = at(l, "iw phy1 interface add wlan0.1 type managed");
  // The last number is the position in the vif list of the first usable access point, counted from
  // 1. Here wlan0.1 gives 1; below, with that one disabled or replaced by a bad word, wlan0.2
  // gives 2.
  long bss = at(l, "@bssconf wlan0 1 1");
  long hap = at(l, "@hostapd /tmp/wlan0_hostap.conf wlan0");
  long sup = at(l,
                "@log wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H "
                "/var/run/hostapd/wlan0.1 -c /tmp/wlan0_wpa_supplicant.conf");
  EXPECT_GE(add, 0);
  EXPECT_GT(bss, add);
  EXPECT_GT(hap, bss);
  // The supplicant is started with -H pointing at hostapd's control path for the first vif, so
  // hostapd has to be started before it.
  EXPECT_GT(sup, hap);
  EXPECT_GE(at(l, "@staconf wlan0 0"), 0);
  EXPECT_EQ(at(l, "@addif br0 wlan0"), -1);  // a station is never bridged

  // The first vif disabled: the second is the first BSS and the control path ends in .2.
  nvram_set("wlan0_vifs", "wlan0.1 wlan0.2");
  nvram_set("wlan0.1_mode", "disabled");
  l = single(0);
  EXPECT_EQ(at(l, "iw phy1 interface add wlan0.1 type managed"), -1);
  EXPECT_GE(at(l, "iw phy1 interface add wlan0.2 type managed"), 0);
  EXPECT_GE(at(l, "@bssconf wlan0 1 2"), 0);
  EXPECT_GE(at(l,
                "@log wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H "
                "/var/run/hostapd/wlan0.2 -c /tmp/wlan0_wpa_supplicant.conf"),
            0);
  // A word that is no interface name is skipped and still counts.
  nvram_set("wlan0_vifs", "x;y wlan0.2");
  // The store is not reset between these steps, so wlan0.1 is still disabled, but it is no longer
  // listed; the 2 comes from the bad word holding the first place.
  l = single(0);
  EXPECT_GE(at(l, "@bssconf wlan0 1 2"), 0);
}

TEST_F(WirelessPlan, EdgeCasesOfTheRadioSettings) {
  // Each row gives the settings to make, then lines the plan must hold and lines it must not.
  // Numbers are range-checked or converted: a power of 20 becomes 2000, antenna mask 7 is cut to
  // the chains' 3 and stored back, and distance 0 means auto. Text that is no number, such as a
  // distance of "far", drops the line instead of turning into 0 or the default.
  struct row {
    std::vector<std::pair<const char *, const char *>> set;
    std::vector<const char *> present, absent;
  } rows[] = {
      {{}, {"iw phy phy1 set distance 500", "iw dev wlan0 set compr off", "iwconfig wlan0 rts off",
            "@write /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw 2", "iw phy phy1 set antenna 3 3"},
       {}},
      {{{"wlan0_distance", "0"}}, {"iw phy phy1 set distance auto"}, {}},
      {{{"wlan0_distance", "far"}}, {}, {"iw phy phy1 set distance auto", "iw phy phy1 set distance 500"}},
      {{{"wlan0_fc", "3"}}, {"iw dev wlan0 set compr lz4 512"}, {}},
      {{{"wlan0_fc", "9"}}, {"iw dev wlan0 set compr off"}, {}},
      {{{"wlan0_channelbw", "40"}}, {"@write /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw 20"}, {}},
      {{{"wlan0_channelbw", "5"}}, {"@write /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw 5"}, {}},
      {{{"wlan0_rxantenna", "7"}, {"wlan0_txantenna", "7"}},
       {"@nvset wlan0_txantenna 3", "@nvset wlan0_rxantenna 3", "iw phy phy1 set antenna 3 3"},
       {}},
      {{{"wlan0_rxantenna", "1"}, {"wlan0_txantenna", "2"}},
       {"@nvdefault wlan0_txantenna 2", "@nvdefault wlan0_rxantenna 1", "iw phy phy1 set antenna 2 1"},
       {}},
      {{{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk3"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}},
       {"iw phy1 interface add wlan0 type mp", "iw dev wlan0 set freq 5180 80MHz 5210",
        "@log wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -c "
        "/tmp/wlan0_wpa_supplicant.conf"},
       {}},
      {{{"wlan0_mode", "mesh"}, {"wlan0_ssid", "m1"}, {"wlan0_channel", "2412"}},
       {"iw phy1 interface add wlan0 type mp mesh_id m1", "iw dev wlan0 set freq 2412 HT20"},
       {}},
      {{{"wlan0_mode", "odd"}, {"wlan0_ssid", "adhoc net"}, {"wlan0_channel", "2437"}},
       {"iw phy1 interface add wlan0 type ibss", "iw dev wlan0 ibss join 'adhoc net' 2437 HT20",
        "@bssconf wlan0 1 0", "@hostapd /tmp/wlan0_hostap.conf wlan0"},
       {}},
      {{{"wlan0_mode", "wdssta_mtik"}},
       {"iw phy1 interface add wlan0 type managed 4addr on mtikwds on",
        "@log wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -c "
        "/tmp/wlan0_wpa_supplicant.conf"},
       {}},
      {{{"wlan0_txpwrdbm", "x"}}, {}, {"iw phy phy1 set txpower fixed 0", "iw dev wlan0 set txpower fixed 0"}},
      {{{"wlan0_txpwrdbm", "20"}}, {"iw phy phy1 set txpower fixed 2000", "iw dev wlan0 set txpower fixed 2000"}, {}},
      {{{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "1000"}}, {"iwconfig wlan0 rts 1000"}, {}},
      {{{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "lots"}}, {}, {"iwconfig wlan0 rts off"}},
      {{{"wlan0_intmit", "1; reboot"}}, {}, {"@write /sys/kernel/debug/ieee80211/phy1/ath9k/ani 1"}},
      {{{"wlan0_wpa_debug", "2"}}, {"@hostapd /tmp/wlan0_hostap.conf wlan0"}, {}},
      {{{"wlan0_net_mode", "disabled"}}, {"@led 11 1"}, {"iw phy1 interface add wlan0 type managed", "@led 11 0"}},
      {{{"wlan0_bridged", "0"}, {"wlan0_ipaddr", "10.5.0.1"}, {"wlan0_netmask", "255.255.255.0"}},
       {"@nvset sfe 0", "@mtu wlan0 1500", "@txq wlan0 1000", "@ifup wlan0 10.5.0.1 255.255.255.0"},
       {"@addif br0 wlan0"}},
      {{{"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_hwaddr", "02:11:22:33:44:55"}},
       {"iw phy1 interface add wds0.1 type wds", "iw dev wds0.1 set peer 02:11:22:33:44:55"},
       {}},
      {{{"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_hwaddr", "02:11:22:33:44"}},
       {},
       {"iw phy1 interface add wds0.1 type wds"}},
      {{{"mac_clone_enable", "1"}, {"def_hwaddr", "02:aa:bb:cc:dd:ee"}, {"wlan0_mode", "sta"}},
       {"@hwaddr wlan0 02:aa:bb:cc:dd:ee"},
       {}},
  };
  for (const row &r : rows) {
    // Without a new store, settings of earlier rows would leak into this one and the defaults
    // would no longer show.
    nvram_use_memory();
    std::string what;
    for (auto &kv : r.set) {
      nvram_set(kv.first, kv.second);
      what += std::string(kv.first) + "=" + kv.second + " ";
    }
    auto l = single(0);
    for (const char *line : r.present) EXPECT_GE(at(l, line), 0) << what << "lacks " << line << "\n" << testing::PrintToString(l);
    for (const char *line : r.absent) EXPECT_EQ(at(l, line), -1) << what << "has " << line;
  }
}

// With chains 3 3 the same masks of 7 are cut to 3; with no chains file there is nothing to check
// them against, so no step may mention antennas, neither the iw command nor a write back to the
// settings.
TEST_F(WirelessPlan, UnknownChainsLeaveTheAntennasAlone) {
  remove_file((radio_dir + "/phy1/chains").c_str());
  nvram_set("wlan0_txantenna", "7");
  nvram_set("wlan0_rxantenna", "7");
  auto l = single(0);
  for (const std::string &line : l) EXPECT_EQ(line.find("antenna"), std::string::npos) << line;
  // Guards against passing on an empty plan: the rest of the radio's set-up must still be there.
  EXPECT_GE(at(l, "iw phy1 interface add wlan0 type managed"), 0);
}

TEST_F(WirelessPlan, HtModeTable) {
  // A null leaves the setting unset. Width 40 without a sideband gives HT40-, and only ull or
  // upper turn it to plus. WEP and the b/g modes give NOHT whatever the width. A width that is not
  // matched exactly, such as 33 or "40 " with a trailing space, falls back to HT20.
  struct row {
    const char *bw, *net_mode, *akm, *sb, *want;
  } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, "HT20"},  {"40", "ng-only", nullptr, nullptr, "HT40-"},
      {"40", "ng-only", nullptr, "ull", "HT40+"},    {"40", "ng-only", nullptr, "upper", "HT40+"},
      {"2040", "mixed", nullptr, "lll", "HT40-"},     {"40", "ng-only", "wep", nullptr, "NOHT"},
      {"80", "ac-only", nullptr, nullptr, "80MHz"},  {"160", "acn-mixed", nullptr, nullptr, "160MHz"},
      {"80+80", "ac-only", nullptr, nullptr, "80+80MHz"}, {"40", "g-only", nullptr, nullptr, "NOHT"},
      {"20", "bg-mixed", nullptr, nullptr, "NOHT"},  {"5", "na-only", nullptr, nullptr, "HT20"},
      {"33", "n5-only", nullptr, nullptr, "HT20"},   {"40 ", "ng-only", nullptr, nullptr, "HT20"},
  };
  for (const row &r : rows) {
    nvram_use_memory();
    if (r.bw) nvram_set("wlan0_channelbw", r.bw);
    if (r.net_mode) nvram_set("wlan0_net_mode", r.net_mode);
    if (r.akm) nvram_set("wlan0_akm", r.akm);
    if (r.sb) nvram_set("wlan0_nctrlsb", r.sb);
    EXPECT_EQ(gethtmode("wlan0"), r.want) << (r.bw ? r.bw : "-") << " " << (r.net_mode ? r.net_mode : "-");
  }
}

// The offset counts channel numbers, 5 MHz each, from the primary channel to the middle of its
// block. For 5180 at 80 MHz it is 6, so the centre is 5180 + 6 * 5 = 5210, the value in the mesh
// row above. The four primaries of one block give 6, 2, -2 and -6, which all lead to 5210. 2412
// has no such block and gives 0.
TEST_F(WirelessPlan, ChannelBlockCentre) {
  EXPECT_EQ(get_channeloffset(5180, 80), 6);
  EXPECT_EQ(get_channeloffset(5200, 80), 2);
  EXPECT_EQ(get_channeloffset(5220, 80), -2);
  EXPECT_EQ(get_channeloffset(5240, 80), -6);
  EXPECT_EQ(get_channeloffset(5500, 160), 14);
  EXPECT_EQ(get_channeloffset(5745, 40), 2);
  EXPECT_EQ(get_channeloffset(2412, 40), 0);
  EXPECT_EQ(get_broadcast("10.1.2.3", "255.255.0.0"), "10.1.255.255");
  // A mask whose one bits are not contiguous has no broadcast address, so the result is empty.
  EXPECT_EQ(get_broadcast("10.1.2.3", "255.0.255.0"), "");
}

TEST_F(WirelessPlan, TeardownRemovesEveryDaemonFileAndInterface) {
  // The interfaces to delete are taken from the directories under the phy's device/net, not from
  // the settings, so they must exist before the plan is made.
  make_dir((radio_dir + "/phy1/device/net/wlan0").c_str(), 0755);
  make_dir((radio_dir + "/phy1/device/net/wlan0.1").c_str(), 0755);
  // One vif has a numbered name and one a free name. The guest files must go by that name, while
  // the files of wlan0.2 are removed although the list does not hold it.
  nvram_set("wlan0_vifs", "wlan0.1 guest");
  wifi_plan p;
  plan_deconfigure(p);
  auto l = lines(p);
  remove_file((radio_dir + "/phy1/device/net/wlan0").c_str());
  remove_file((radio_dir + "/phy1/device/net/wlan0.1").c_str());
  for (const char *line :
       {"@stop wrt-radauth 'Radius daemon'", "@stop hostapd 'hostapd daemon'", "@remove /tmp/wlan0_hostap.conf",
        "@remove /tmp/wlan0_wpa_supplicant.conf", "@remove /tmp/wlan0.1_wpa_supplicant.conf",
        "@remove /tmp/wlan0.2_deny", "@remove /tmp/guest_accept", "@remove /tmp/guest_wpa_supplicant.conf",
        "@ifdown wlan0", "iw wlan0 del", "iw wlan0.1 del", "@remove /tmp/wlan0_configured",
        "@remove /tmp/wlan1_configured", "@led 17 1", "@led 18 1"})
    EXPECT_GE(at(l, line), 0) << line;
}

// Every setting the planners read, given every hostile value: nothing of it
// reaches a command but a network name as one whole argument, no number
// becomes 0, and no path changes.
TEST_F(WirelessPlan, HostileValuesInEverySetting) {
  // Switches on the optional parts (vifs, WDS links, RTS, a second bridge, an unbridged radio), so
  // that the planners go down those branches and read the settings there. It also restores a known
  // state before each trial.
  auto base = [] {
    nvram_use_memory();
    nvram_set("wlan0_vifs", "wlan0.1 wlan0.2");
    nvram_set("wlan1_vifs", "wlan1.1");
    nvram_set("wlan0.2_mode", "mesh");
    nvram_set("wlan0_bridged", "0");
    nvram_set("wlan0_rts", "1");
    nvram_set("wlan0_fc", "1");
    nvram_set("wlan1_mode", "sta");
    nvram_set("wlan1_br1_enable", "1");
    nvram_set("wlan1_br1_ipaddr", "10.7.0.1");
    for (int k = 1; k <= 2; k++) {
      // nvram_nset takes the value first, then the format of the name and its number.
      nvram_nset("1", "wlan0_wds%d_enable", k);
      nvram_nset("wds0.1", "wlan0_wds%d_if", k);
      nvram_nset("02:00:00:00:00:01", "wlan0_wds%d_hwaddr", k);
    }
  };
  base();
  std::vector<std::string> keys;
  // The settings to attack are not listed by hand: the planners run once in each mode while the
  // names they read are recorded, so a newly read setting is covered without changing this test.
  nvram_record_reads(&keys);
  {
    wifi_plan p;
    plan_configure(p);
    nvram_set("wlan0_mode", "mesh");
    plan_configure(p);
    nvram_set("wlan0_mode", "odd");
    plan_configure(p);
  }
  // Recording has to end before the trials, whose own reads would otherwise keep adding to keys.
  nvram_record_reads(nullptr);
  std::set<std::string> uniq(keys.begin(), keys.end());
  // If recording broke, the loops below would have nothing to try and would pass; the lower bound
  // makes that a failure.
  ASSERT_GT(uniq.size(), 60u);
  expect_listed(uniq, "the radio planner");
  for (const std::string &k : uniq) {
    for (const std::string &v : hostile_values()) {
      for (const char *mode : {"ap", "mesh", "odd"}) {
        base();
        // The mode goes in before the tested setting, so when k is wlan0_mode itself the hostile
        // value is the one that stands.
        nvram_set("wlan0_mode", mode);
        nvram_set(k.c_str(), v.c_str());
        wifi_plan p;
        plan_configure(p);
        bool ssid = k.size() > 5 && k.compare(k.size() - 5, 5, "_ssid") == 0;
        // A list of interface names may name "INJECTED", a valid name: it
        // then stands as that whole name, never with a separator or option.
        bool vifs = k.size() > 5 && k.compare(k.size() - 5, 5, "_vifs") == 0 &&
                    (" " + v + " ").find(" INJECTED ") != std::string::npos;
        for (const wifi_step &s : p)
          for (const std::string &a : s.args) {
            // Hostile values are traced by the marker INJECTED; arguments without it need no
            // further check.
            if (a.find("INJECTED") == std::string::npos) continue;
            if (vifs && a.find_first_of("\n\r\t ;$`'\"><") == std::string::npos && a[0] != '-') continue;
            // The one other place for the marker is a network name handed unchanged, as a single
            // argument, to a command that is run without being part of a longer string.
            EXPECT_TRUE(ssid && a == v && (s.kind == wifi_step::RUN))
                << k << "=" << v << " reached " << wifi_plan_text({s});
          }
        std::string t = wifi_plan_text(p);
        // A bad power value read as a number would show up as a fixed power of 0, in whichever
        // step it lands.
        EXPECT_EQ(t.find("fixed 0\n"), std::string::npos) << k << "=" << v;
      }
    }
  }
}
}  // namespace

// Radio on and off: the interfaces listed under the radio's own phy (radio
// 0 is phy1), every radio for -1, a disabled radio never switched on, a
// radio the machine lacks gives no step.
TEST_F(WirelessPlan, RadioSwitchTakesThePhysInterfaces) {
  make_dir((radio_dir + "/phy1/device/net/wlan0").c_str(), 0755);
  make_dir((radio_dir + "/phy1/device/net/wlan0.1").c_str(), 0755);
  make_dir((radio_dir + "/phy0/device/net/wlan1").c_str(), 0755);
  using strings = std::vector<std::string>;
  // Here radio 0 comes before radio 1, the reverse of the order in plan_configure. Disabling wlan0
  // also holds back its vif wlan0.1, since the mode is looked up for the radio and not for each
  // interface.
  struct {
    int n;
    bool on;
    const char *disabled;  // a radio interface whose net_mode is "disabled", or null
    strings want;
  } cases[] = {
      {0, false, nullptr, {"@ifdown wlan0", "@ifdown wlan0.1"}},
      {1, false, nullptr, {"@ifdown wlan1"}},
      {-1, false, nullptr, {"@ifdown wlan0", "@ifdown wlan0.1", "@ifdown wlan1"}},
      {0, true, nullptr, {"@ifup wlan0", "@ifup wlan0.1"}},
      {-1, true, nullptr, {"@ifup wlan0", "@ifup wlan0.1", "@ifup wlan1"}},
      {-1, true, "wlan0", {"@ifup wlan1"}},
      {1, true, "wlan1", {}},
      // Off goes whatever the mode says.
      {1, false, "wlan1", {"@ifdown wlan1"}},
      {2, true, nullptr, {}},
      {2, false, nullptr, {}},
  };
  for (const auto &c : cases) {
    nvram_use_memory();
    if (c.disabled) nvram_set((std::string(c.disabled) + "_net_mode").c_str(), "disabled");
    wifi_plan p;
    plan_radio_switch(p, c.n, c.on);
    strings got = p.empty() ? strings{} : lines(p);
    // The whole list is compared, so an extra step or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(got, c.want) << "radio " << c.n << (c.on ? " on" : " off") << (c.disabled ? c.disabled : "");
  }
  // These directories would otherwise count as present interfaces in any later test of the same
  // process.
  for (const char *d : {"/phy1/device/net/wlan0", "/phy1/device/net/wlan0.1", "/phy0/device/net/wlan1"})
    rmdir((radio_dir + d).c_str());
}
