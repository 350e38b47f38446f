// The plans of a radio on the older wireless-extensions driver, built on a
// radio description whose only radio is such a one: the whole sequence of an
// access point, the edge cases of the modes and settings, the rate and PHY
// mode tables, the MAC filter, and the access point's security (files
// parsed by the real hostapd, the RADIUS helper's argument vector).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hostile_values.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "wireless/hostapd_conf.h"
#include "wireless/radio_hw.h"
#include "wireless/radio_plan.h"

namespace {
// The process id keeps test processes that run at the same time out of each other's description
// files.
const std::string radio_dir = TEST_TMP_DIR "/legacy-radios." + std::to_string(getpid());

// ASSERT_EQ returns from the function it stands in, so a failed write ends put and is reported,
// but the caller goes on. It also needs a function that returns void, which is why put hands back
// no status.
void put(const std::string &path, const std::string &text) {
  make_dir(parent_dir(path).c_str(), 0755);
  ASSERT_EQ(write_file(path.c_str(), text), 0) << path;
}

// Splits at newlines. A last line without a newline is kept, a closing newline adds no empty
// entry, and an empty line in the middle stays: "a\n\nb\n" gives "a", "", "b". Empty text gives an
// empty list.
std::vector<std::string> lines_of(const std::string &t) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t e = t.find('\n', pos);
    if (e == std::string::npos) e = t.size();
    out.push_back(t.substr(pos, e - pos));
    pos = e + 1;
  }
  return out;
}

// Index of the first line that equals the whole text, or -1. As nothing shorter matches, a search
// for a wlan0 command does not hit the same command for wlan0.1. Callers compare two indices to
// check order and test against -1 for absence.
long at(const std::vector<std::string> &l, const std::string &line) {
  auto it = std::find(l.begin(), l.end(), line);
  return it == l.end() ? -1 : it - l.begin();
}

// Radio 0: phy0 marked legacy.
class LegacyRadio : public ::testing::Test {
 protected:
  // Each test gets fresh settings and the same description tree, complete before the class
  // directory is pointed at it. The legacy file is empty, so its presence alone is the mark.
  // radio_dir lives as long as the program, which keeps the pointer passed here valid between
  // SetUp and TearDown.
  void SetUp() override {
    nvram_use_memory();
    make_dir(radio_dir.c_str(), 0755);
    put(radio_dir + "/phy0/radio", "0\n");
    put(radio_dir + "/phy0/driver", "ath_pci\n");
    put(radio_dir + "/phy0/legacy", "");
    make_dir((radio_dir + "/phy0/device/net").c_str(), 0755);
    radio_set_class_dir(radio_dir.c_str());
  }
  void TearDown() override { radio_set_class_dir(nullptr); }

  // The vif memory starts at 0 on each call, so one plan cannot raise the maxvaps of the next.
  // MaxVapsMemory calls the planner itself because it needs that value to carry over.
  static std::vector<std::string> configure(int n = 0) {
    wifi_plan p;
    long maxvaps = 0;
    plan_legacy_configure(p, n, maxvaps);
    return lines_of(wifi_plan_text(p));
  }
};

// A vif counts as legacy through its radio: wlan0.1 has no entry of its own in the tree. wlan1 has
// no phy behind it and so is not legacy.
TEST_F(LegacyRadio, DescriptionMarksTheRadio) {
  EXPECT_EQ(getdevicecount(), 1);
  EXPECT_FALSE(is_mac80211("wlan0"));
  EXPECT_TRUE(is_legacy_radio("wlan0.1"));
  EXPECT_FALSE(is_legacy_radio("wlan1"));
}

// The access point with every default, step by step.
TEST_F(LegacyRadio, AccessPointSequence) {
  // The one setting made here. It supplies the br0 of the @addif step; the other values in the
  // list are the planner's defaults.
  nvram_set("lan_ifname", "br0");
  const std::vector<std::string> want = {
      "@write /proc/sys/dev/wifi0/pollingmode 0",
      "@write /proc/sys/dev/wifi0/maxvaps 4",
      "wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
      "iwpriv wlan0 xr 0", "iwpriv wlan0 mode 0", "iwpriv wlan0 xr 0", "iwpriv wlan0 ff 0",
      "iwpriv wlan0 bintval 100", "iwpriv wlan0 dtim_period 2", "iwpriv wlan0 wmm 0", "iwpriv wlan0 doth 0",
      "iwpriv wlan0 setscanlist -ALL", "iwpriv wlan0 setscanlist +ALL",
      "iwpriv wlan0 xr 0", "iwpriv wlan0 mode 0", "iwpriv wlan0 xr 0", "iwpriv wlan0 ff 0",
      "@nvdefault wlan0_protmode None", "@nvdefault wlan0_rts 0", "@nvdefault wlan0_rtsvalue 500",
      "iwconfig wlan0 rts off", "iwpriv wlan0 protmode 0",
      "@setmac wlan0 wlan0_hwaddr",
      "@write /proc/sys/dev/wifi0/dynack_count 0", "@write /proc/sys/dev/wifi0/distance 500",
      "@write /proc/sys/dev/wifi0/csma 1", "@write /proc/sys/dev/wifi0/intmit -1",
      "@write /proc/sys/dev/wifi0/noise_immunity 4", "@write /proc/sys/dev/wifi0/ofdm_weak_det 1",
      "@write /proc/sys/dev/wifi0/diversity 0", "@write /proc/sys/dev/wifi0/rxantenna 1",
      "@write /proc/sys/dev/wifi0/txantenna 1",
      "iwpriv wlan0 maxassoc 256", "iwpriv wlan0 channelshift 0", "iwpriv wlan0 wdssep 0",
      "iwpriv wlan0 addmtikie 1",
      "iwconfig wlan0 essid -- orvane", "iwpriv wlan0 hide_ssid 0", "iwpriv wlan0 bgscan 0",
      "iwpriv wlan0 shpreamble 0", "iwconfig wlan0 txpower 16dBm",
      "iwpriv wlan0 xr 0", "iwpriv wlan0 mode 0", "iwpriv wlan0 xr 0", "iwpriv wlan0 ff 0",
      "iwpriv wlan0 maccmd 3",
      "iwconfig wlan0 channel 0",
      "iwpriv wlan0 inact_tick 15", "iwpriv wlan0 inact 300",
      "@ifup wlan0 0.0.0.0", "@addif br0 wlan0", "@ifup wlan0 0.0.0.0",
      "@legacyap wlan0",
  };
  // Comparing the whole list also catches extra, missing and repeated steps. The PHY mode block
  // from "xr 0" to "ff 0" is expected three times: after the interface is created, after the scan
  // list and after the transmit power.
  EXPECT_EQ(configure(), want);
}

// Each row changes a few settings and names the lines that must follow, in order, and those that
// must not appear. Numbers worth tracing: channel shift is divided by 5 with the sign turned, so
// 10 gives -2 and -15 gives 3. Five vifs and the radio itself make maxvaps 6. Distance 0 is
// written as 100000, with dynack_count 20 unless polling mode is on.
TEST_F(LegacyRadio, EdgeCasesOfModesAndSettings) {
  struct row {
    const char *name;
    std::vector<std::pair<const char *, const char *>> set;
    // in_order need not be complete: other steps may stand between its lines. A line listed twice
    // must be planned twice, as the station's essid is in the first row. absent holds whole lines,
    // so a near match does not count.
    std::vector<const char *> in_order, absent;
  } rows[] = {
      {"station with an access-point vif: the vif first",
       {{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1"}},
       {"wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap", "@setmac wlan0.1 wlan0.1_hwaddr",
        "wlanconfig wlan0 create wlandev wifi0 wlanmode sta nosbeacon", "iwconfig wlan0.1 essid -- orvane_vap",
        "iwconfig wlan0 essid -- orvane", "iwconfig wlan0 essid -- orvane", "@legacysta wlan0", "@legacyap wlan0.1"},
       {"wlanconfig wlan0 create wlandev wifi0 wlanmode ap", "iwconfig wlan0 channel 0", "@addif br0 wlan0"}},
      {"station alone: no nosbeacon",
       {{"wlan0_mode", "sta"}},
       {"wlanconfig wlan0 create wlandev wifi0 wlanmode sta"},
       {"wlanconfig wlan0 create wlandev wifi0 wlanmode sta nosbeacon"}},
      {"ad-hoc with an ad-hoc vif",
       {{"wlan0_mode", "adhoc"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "adhoc"}},
       {"wlanconfig wlan0.1 create wlandev wifi0 wlanmode adhoc nosbeacon",
        "wlanconfig wlan0 create wlandev wifi0 wlanmode adhoc nosbeacon"},
       {"@legacyap wlan0", "@legacysta wlan0"}},
      {"channel shift 10", {{"wlan0_chanshift", "10"}}, {"iwpriv wlan0 channelshift -2"}, {}},
      {"channel shift -15", {{"wlan0_chanshift", "-15"}}, {"iwpriv wlan0 channelshift 3"}, {}},
      {"distance 0",
       {{"wlan0_distance", "0"}},
       {"@write /proc/sys/dev/wifi0/distance 100000", "@write /proc/sys/dev/wifi0/dynack_count 20"},
       {"@write /proc/sys/dev/wifi0/dynack_count 0"}},
      {"polling mode: fixed distance, WMM on",
       {{"wlan0_pollingmode", "1"}, {"wlan0_distance", "0"}, {"wlan0_wmm", "0"}},
       {"@write /proc/sys/dev/wifi0/pollingmode 1", "iwpriv wlan0 wmm 1", "@write /proc/sys/dev/wifi0/distance 100000"},
       {"@write /proc/sys/dev/wifi0/dynack_count 20", "iwpriv wlan0 wmm 0"}},
      {"negative noise immunity",
       {{"wlan0_noise_immunity", "-3"}},
       {"@write /proc/sys/dev/wifi0/noise_immunity 4"},
       {}},
      {"five vifs: maxvaps 6",
       {{"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 wlan0.4 wlan0.5"}},
       {"@write /proc/sys/dev/wifi0/maxvaps 6"},
       {}},
      {"WDS access point: separation, bonding slave not",
       {{"wlan0_mode", "wdsap"}, {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_mode", "wdsap"}, {"wlan0.2_mode", "wdsap"},
        {"bondings", "wlan0.1>wlan0.2"}},
       {"iwpriv wlan0 wds 1", "iwpriv wlan0 wdssep 1", "iwpriv wlan0.1 wds 1", "iwpriv wlan0.1 wdssep 1",
        "iwpriv wlan0.2 wds 1", "iwpriv wlan0.2 wdssep 0"},
       {}},
      {"infra with a cell: address, restart",
       {{"wlan0_mode", "infra"}, {"wlan0_cellid", "02:00:00:00:00:01"}},
       {"wlanconfig wlan0 create wlandev wifi0 wlanmode adhoc nosbeacon", "iwconfig wlan0 ap 02:00:00:00:00:01",
        "iwconfig wlan0 essid -- orvane", "iwconfig wlan0 essid -- orvane", "@ifdown wlan0", "@sleep 1",
        "@ifup wlan0 0.0.0.0"},
       {}},
      {"a cell that is no MAC", {{"wlan0_mode", "infra"}, {"wlan0_cellid", "-x"}}, {}, {"iwconfig wlan0 ap -x"}},
      {"isolation, preamble, hidden, fixed channel",
       {{"wlan0_ap_isolate", "1"}, {"wlan0_preamble", "1"}, {"wlan0_closed", "1"}, {"wlan0_channel", "2437"}},
       {"iwpriv wlan0 ap_bridge 0", "iwpriv wlan0 hide_ssid 1", "iwpriv wlan0 shpreamble 1",
        "iwconfig wlan0 freq 2437M"},
       {"iwconfig wlan0 channel 0"}},
      {"RTS on, CTS protection",
       {{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "900"}, {"wlan0_protmode", "CTS"}},
       {"iwconfig wlan0 rts 900", "iwpriv wlan0 protmode 1"},
       {"iwconfig wlan0 rts off"}},
      {"scan list words, one too long",
       {{"wlan0_scanlist", "1 6 x;y 11 2412-2462"}},
       {"iwpriv wlan0 setscanlist -ALL", "iwpriv wlan0 setscanlist +1", "iwpriv wlan0 setscanlist +6",
        "iwpriv wlan0 setscanlist +11", "iwpriv wlan0 setscanlist +2412-2462"},
       {"iwpriv wlan0 setscanlist +ALL", "iwpriv wlan0 setscanlist +x;y"}},
      {"unbridged",
       {{"wlan0_bridged", "0"}, {"wlan0_ipaddr", "10.1.2.3"}, {"wlan0_netmask", "255.255.255.0"}},
       {"@mtu wlan0 1500", "@txq wlan0 1000", "@ifup wlan0 10.1.2.3 255.255.255.0"},
       {"@addif br0 wlan0"}},
      {"WDS link",
       {{"wlan0_wds1_if", "wlan0.wds0"}, {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_hwaddr", "02:00:00:00:00:09"},
        {"wlan0_wds2_if", "wlan0.wds1"}, {"wlan0_wds2_enable", "1"}, {"wlan0_wds2_hwaddr", "02:00:00:00:00:0a"}},
       {"iwpriv wlan0 wds_add 02:00:00:00:00:09", "iwpriv wlan0 wds_add 02:00:00:00:00:0a", "@ifup wlan0.wds1 0.0.0.0",
        "@ifup wlan0.wds0 0.0.0.0"},
       {}},
      {"disabled radio", {{"wlan0_net_mode", "disabled"}}, {}, {"@write /proc/sys/dev/wifi0/pollingmode 0"}},
      {"disabled vif: created, not tuned",
       {{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_net_mode", "disabled"}},
       {"wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap"},
       {"iwpriv wlan0.1 maxassoc 256"}},
  };
  for (const row &r : rows) {
    // Settings left from the row before would change this plan, so each row starts afresh and sets
    // the bridge name again.
    nvram_use_memory();
    nvram_set("lan_ifname", "br0");
    for (const auto &kv : r.set) nvram_set(kv.first, kv.second);
    auto l = configure();
    long last = -1;
    for (const char *line : r.in_order) {
      // The search begins one past the last hit, which is what enforces the order and makes a
      // repeated line need a second occurrence. With last at -1 the first search begins at the
      // top.
      auto it = std::find(l.begin() + (last + 1), l.end(), line);
      EXPECT_NE(it, l.end()) << r.name << ": " << line << " (in order)";
      // A line that was not found leaves last where it was, so the lines after it are still
      // checked from the last good position and one miss does not hide the rest.
      if (it != l.end()) last = it - l.begin();
    }
    for (const char *line : r.absent) EXPECT_EQ(at(l, line), -1) << r.name << ": " << line;
  }
}

TEST_F(LegacyRadio, ScanListWordTooLongIsRefusedNotCut) {
  // A word of 40 sevens. The word after it must still be planned, and looking for "777" anywhere
  // also catches a shortened form of the long one, which would name a channel nobody had set.
  std::string longword(40, '7');
  nvram_set("wlan0_scanlist", ("1 " + longword + " 11").c_str());
  auto l = configure();
  EXPECT_GE(at(l, "iwpriv wlan0 setscanlist +11"), 0);
  for (const std::string &line : l) EXPECT_EQ(line.find("777"), std::string::npos) << line;
}

// The widest radios remembered across a run: radio 1 with five vifs, then
// radio 0 with none, which starts afresh.
TEST_F(LegacyRadio, MaxVapsMemory) {
  // Radio 1 has six vifs, which with the radio itself makes 7. Radio 2 with its single vif would
  // need less, but is written with the remembered 7.
  nvram_set("wlan1_vifs", "wlan1.1 wlan1.2 wlan1.3 wlan1.4 wlan1.5 wlan1.6");
  nvram_set("wlan2_vifs", "wlan2.1");
  wifi_plan p;
  // One variable goes through all three calls, and the planner updates it in place. Planning radio
  // 0 drops the remembered 7 and comes back to 4, the value a radio without vifs gets in
  // AccessPointSequence.
  long mem = 0;
  plan_legacy_configure(p, 1, mem);
  plan_legacy_configure(p, 2, mem);
  EXPECT_EQ(mem, 7);
  auto l = lines_of(wifi_plan_text(p));
  EXPECT_GE(at(l, "@write /proc/sys/dev/wifi1/maxvaps 7"), 0);
  EXPECT_GE(at(l, "@write /proc/sys/dev/wifi2/maxvaps 7"), 0);
  // A plan of its own, so that the line found below can come from this call alone.
  wifi_plan q;
  plan_legacy_configure(q, 0, mem);
  EXPECT_GE(at(lines_of(wifi_plan_text(q)), "@write /proc/sys/dev/wifi0/maxvaps 4"), 0);
}

// PHY mode commands (between the first "xr 0" and "ff") for net mode and width.
TEST_F(LegacyRadio, PhyModeTable) {
  // The commands in want leave out the "iwpriv wlan0 " in front. At width 40 a second mode command
  // takes the place of the second xr, even with the xr setting at 1: g-only gives mode 3, pureg 1,
  // mode 6. bg-mixed uses mode 3 too, but without pureg.
  struct row {
    const char *net_mode, *width, *xr;
    std::vector<std::string> want;
  } rows[] = {
      {"mixed", "20", "0", {"xr 0", "mode 0", "xr 0", "ff 0"}},
      {"b-only", "20", "1", {"xr 0", "mode 2", "xr 1", "ff 0"}},
      {"g-only", "20", "0", {"xr 0", "mode 3", "pureg 1", "xr 0", "ff 0"}},
      {"g-only", "40", "1", {"xr 0", "mode 3", "pureg 1", "mode 6", "ff 0"}},
      {"a-only", "40", "0", {"xr 0", "mode 1", "mode 5", "ff 0"}},
      {"ng-only", "20", "0", {"xr 0", "mode 7", "xr 0", "ff 0"}},
      {"na-only", "20", "0", {"xr 0", "mode 6", "xr 0", "ff 0"}},
      {"bg-mixed", "20", "0", {"xr 0", "mode 3", "xr 0", "ff 0"}},
  };
  for (const row &r : rows) {
    nvram_use_memory();
    nvram_set("wlan0_net_mode", r.net_mode);
    nvram_set("wlan0_channelbw", r.width);
    nvram_set("wlan0_xr", r.xr);
    auto l = configure();
    // The block comes several times in a plan; this finds the first one, and the loop below stops
    // at the first "ff 0" after it.
    long start = at(l, "iwpriv wlan0 xr 0");
    // A missing start is -1, which the cast below would turn into a huge index. The loop would
    // then collect nothing and the message would not name the cause.
    ASSERT_GE(start, 0) << r.net_mode;
    std::vector<std::string> got;
    for (size_t i = static_cast<size_t>(start); i < l.size(); i++) {
      // Cuts by length without looking at the text, so a line of another command inside the block
      // shows up as a mismatch in got. A line shorter than the prefix would make substr throw.
      got.push_back(l[i].substr(std::string("iwpriv wlan0 ").size()));
      if (l[i] == "iwpriv wlan0 ff 0") break;
    }
    EXPECT_EQ(got, r.want) << r.net_mode << " " << r.width;
  }
}

// Minimum rates the width cannot carry are reset and stored as 0.
TEST_F(LegacyRadio, RateTable) {
  // The limit falls with the width: at 5 a minimum of 18 is reset and 13.5 stays, at 2 a minimum
  // of 9 is reset and 6.75 stays. A rate can also be too low, as 1.5 at width 10. At width 20 the
  // xr setting decides whether 13.5 may stay.
  struct row {
    const char *width, *xr, *minrate;
    bool reset;
  } rows[] = {
      {"20", "0", "13.5", true}, {"20", "1", "13.5", false}, {"40", "1", "27", true}, {"20", "0", "6", false},
      {"10", "0", "36", true},   {"10", "0", "1.5", true},   {"10", "0", "12", false}, {"5", "0", "18", true},
      {"5", "0", "13.5", false}, {"2", "0", "9", true},      {"2", "0", "6.75", false},
  };
  for (const row &r : rows) {
    nvram_use_memory();
    nvram_set("wlan0_channelbw", r.width);
    nvram_set("wlan0_xr", r.xr);
    nvram_set("wlan0_minrate", r.minrate);
    nvram_set("wlan0_maxrate", "54");
    auto l = configure();
    std::string tag = std::string(r.width) + "/" + r.xr + "/" + r.minrate;
    // Both directions are checked. A reset row must store the 0 and must not send the old rate; a
    // row that is kept must send its rate and must not store a 0.
    EXPECT_EQ(at(l, "@nvset wlan0_minrate 0") >= 0, r.reset) << tag;
    EXPECT_EQ(at(l, std::string("iwpriv wlan0 minrate ") + r.minrate) >= 0, !r.reset) << tag;
    // The maximum of 54 is sent unchanged at each of these widths, also where the minimum is
    // reset.
    EXPECT_GE(at(l, "iwpriv wlan0 maxrate 54"), 0) << tag;
  }
  nvram_use_memory();
  nvram_set("wlan0_net_mode", "b-only");
  // In b-only mode the rate is one fixed iwconfig line. The malformed minimum is neither sent nor
  // reset: no line of the plan may contain "minrate", which covers the @nvset step as well.
  nvram_set("wlan0_minrate", "1;x");
  auto l = configure();
  EXPECT_GE(at(l, "iwconfig wlan0 rate 11M auto"), 0);
  for (const std::string &line : l) EXPECT_EQ(line.find("minrate"), std::string::npos) << line;
}

// The plan opens with maccmd 3 in all three rows, and without a mode it ends there, even if a list
// is stored. deny goes on with maccmd 2 and allow with maccmd 1, followed by one addmac per
// address. A word that is no MAC is skipped, and the address after it is still added.
TEST_F(LegacyRadio, MacFilter) {
  struct row {
    const char *mode, *list;
    std::vector<std::string> want;
  } rows[] = {
      {"", "02:00:00:00:00:01", {"iwpriv wlan0 maccmd 3"}},
      {"deny", "02:00:00:00:00:01 -x 02:00:00:00:00:02",
       {"iwpriv wlan0 maccmd 3", "iwpriv wlan0 maccmd 2", "iwpriv wlan0 addmac 02:00:00:00:00:01",
        "iwpriv wlan0 addmac 02:00:00:00:00:02"}},
      {"allow", "02:00:00:00:00:03", {"iwpriv wlan0 maccmd 3", "iwpriv wlan0 maccmd 1", "iwpriv wlan0 addmac 02:00:00:00:00:03"}},
  };
  for (const row &r : rows) {
    nvram_use_memory();
    nvram_set("wlan0_macmode", r.mode);
    nvram_set("wlan0_maclist", r.list);
    wifi_plan p;
    plan_legacy_macfilter(p, "wlan0");
    EXPECT_EQ(lines_of(wifi_plan_text(p)), r.want) << r.mode;
  }
  // The vifs' filters again when the vifs come up.
  nvram_use_memory();
  nvram_set("wlan0_vifs", "wlan0.1");
  nvram_set("wlan0.1_macmode", "deny");
  wifi_plan p;
  plan_vifs_up(p);
  auto l = lines_of(wifi_plan_text(p));
  // The filter has to be in place before the interface comes up; otherwise stations could join for
  // a moment without being checked against the list.
  EXPECT_LT(at(l, "iwpriv wlan0.1 maccmd 2"), at(l, "@ifup wlan0.1 0.0.0.0"));
  EXPECT_GE(at(l, "iwpriv wlan0.1 maccmd 3"), 0);
}

// Every hostile value in every setting the legacy planner reads: a value is
// one whole argument at most, never a command word or a path.
TEST_F(LegacyRadio, HostileValuesInEverySetting) {
  // Each key is tried with each hostile value, one at a time. A setting the planner starts to read
  // belongs in this list, or its values go through untested.
  const char *keys[] = {"wlan0_mode", "wlan0_vifs", "wlan0_pollingmode", "wlan0_bcn", "wlan0_dtim", "wlan0_wmm",
                        "wlan0_doth", "wlan0_scanlist", "wlan0_protmode", "wlan0_rtsvalue", "wlan0_distance",
                        "wlan0_csma", "wlan0_intmit", "wlan0_noise_immunity", "wlan0_maxassoc", "wlan0_chanshift",
                        "wlan0_ssid", "wlan0_closed", "wlan0_txpwrdbm", "wlan0_minrate", "wlan0_maxrate",
                        "wlan0_maclist", "wlan0_channel", "wlan0_inact", "wlan0_cellid", "wlan0_wds1_hwaddr",
                        "wlan0_wds1_if", "bondings", "wlan0.1_ssid", "wlan0.1_maxassoc"};
  expect_listed(keys, "the legacy radio planner");
  for (const char *k : keys)
    for (const std::string &v : hostile_values()) {
      // The base settings open the branches that read the other keys: the WDS link must be enabled
      // for its address to matter, deny makes the MAC list count, and infra makes the cell id
      // count.
      nvram_use_memory();
      nvram_set("wlan0_vifs", "wlan0.1");
      nvram_set("wlan0_wds1_enable", "1");
      nvram_set("wlan0_wds1_if", "wlan0.wds0");
      nvram_set("wlan0_wds1_hwaddr", "02:00:00:00:00:09");
      nvram_set("wlan0_macmode", "deny");
      nvram_set("wlan0_mode", "infra");
      // Set last, so that the hostile value replaces the base value when both use the same key, as
      // with wlan0_mode or wlan0_vifs.
      nvram_set(k, v.c_str());
      wifi_plan p;
      long mem = 0;
      plan_legacy_configure(p, 0, mem);
      for (const wifi_step &s : p) {
        // The checks below read args[0], so an empty step has to end the test here.
        ASSERT_FALSE(s.args.empty());
        if (s.kind == wifi_step::SYSWRITE) {
          // rfind with position 0 is a test for "starts with". The prefix is 20 characters long,
          // so the next check looks for a slash after it: the rest must be a plain file name,
          // which keeps a value from leading into another directory.
          EXPECT_EQ(s.args[0].rfind("/proc/sys/dev/wifi0/", 0), 0u) << k;
          EXPECT_EQ(s.args[0].find('/', 20), std::string::npos) << k;
        }
        if (s.kind == wifi_step::RUN) {
          // The program is one of three fixed tools, so a setting cannot choose what is run.
          EXPECT_TRUE(s.args[0] == "iwpriv" || s.args[0] == "iwconfig" || s.args[0] == "wlanconfig") << k;
        }
        for (size_t i = 0; i < s.args.size(); i++) {
          // The marker shows where text from a hostile value ended up. Arguments without it need
          // no further check.
          if (s.args[i].find("INJECTED") == std::string::npos) continue;
          // Only a network name, whole, after "essid --"; or, from the
          // list of interface names, a word that is one.
          bool name = (i >= 2 && s.args[i - 1] == "--" && s.args[i - 2] == "essid" && s.args[i] == v) ||
                      (std::string(k) == "wlan0_vifs" && (s.args[i] == "INJECTED" || s.args[i].rfind("INJECTED_", 0) == 0));
          // A network name may hold any text, so it is accepted if it equals the stored value
          // exactly: a part of it would mean the value had been split. The "--" before it ends the
          // options, so a name that begins with a dash is not taken for one.
          EXPECT_TRUE(name) << k << " reached " << wifi_plan_text({s});
        }
      }
    }
}
}  // namespace

namespace {
// mkdtemp writes the final name over the X characters, so it needs the string's own writable
// buffer. An empty result means that no directory was made.
std::string tmpdir(const char *name) {
  std::string tmpl = std::string(TEST_TMP_DIR "/") + name + "-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  return d ? d : "";
}

// hostapd's own parse of a legacy file, the driver named as Debian's
// hostapd knows it, in a network namespace of its own (it stops at the
// driver). The network name is the driver's (iwconfig essid): the check
// adds one, as hostapd wants it in the file.
std::string hostapd_says(const std::string &text) {
  // Problems of this helper come back as text, in the same way as hostapd's output. The callers
  // look for one particular message, so either kind of failure fails their test and is printed
  // with it.
  std::string dir = tmpdir("legacy-hostapd");
  std::string conf = text, from = "driver=madwifi\n";
  size_t p = conf.find(from);
  if (p == std::string::npos) return "no madwifi driver line";
  conf.replace(p, from.size(), "driver=nl80211\n");
  std::string path = dir + "/hostapd.conf", out = dir + "/out";
  if (write_file(path.c_str(), conf) != 0) return "cannot write " + path;
  // The list must end in a null pointer, and path has to outlive the call because the array holds
  // its characters. The exit status is dropped: hostapd is expected to fail at the driver, and
  // what it printed is the result.
  const char *argv[] = {"unshare", "-n", "hostapd", path.c_str(), nullptr};
  (void)_evalpid(argv, out.c_str(), 20, nullptr);
  std::string said;
  (void)read_file(out.c_str(), said);
  return said;
}

// Keys are numbered from 1 in the settings and from 0 in the file, so wlan0_key 2 becomes
// wep_default_key=1. Ten hex digits are written bare, five characters of text in quotes. For
// RADIUS an unset radmactype gives -n1, 1 gives -n2, 2 gives -n3, and 7 gives no flag at all.
TEST(LegacyAccessPoint, SecurityByKeyManagement) {
  struct row {
    std::vector<std::pair<const char *, const char *>> set;
    legacy_ap_security::what_t what;
    std::string text;  // the whole file, or the argv joined by spaces
  } rows[] = {
      {{{"wlan0_akm", "8021X"}}, legacy_ap_security::NOTHING, ""},
      {{{"wlan0_akm", "disabled"}}, legacy_ap_security::KEYOFF, "iwconfig wlan0 key off"},
      {{{"wlan0_akm", "wep"}, {"wlan0_authmode", "shared"}, {"wlan0_key1", "0123456789"}, {"wlan0_key", "1"},
        {"wlan0_bridged", "1"}},
       legacy_ap_security::HOSTAPD,
       "interface=wlan0\nbridge=br0\ndriver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\n"
       "logger_stdout_level=2\ndebug=0\nauth_algs=2\nwep_key0=0123456789\nwep_default_key=0\n"},
      {{{"wlan0_akm", "wep"}, {"wlan0_key2", "abcde"}, {"wlan0_key", "2"}},
       legacy_ap_security::HOSTAPD,
       "interface=wlan0\ndriver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\n"
       "logger_stdout_level=2\ndebug=0\nauth_algs=1\nwep_key1=\"abcde\"\nwep_default_key=1\n"},
      {{{"wlan0_akm", "wep"}, {"wlan0_key1", "x\nwep_key2=1"}}, legacy_ap_security::REFUSED, ""},
      {{{"wlan0_akm", "radius"}, {"wlan0_radmactype", "1"}, {"wlan0_radius_ipaddr", "10.0.0.2"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s3cret word"}},
       legacy_ap_security::RADAUTH, "wrt-radauth -n2 wlan0 10.0.0.2 1812 s3cret word 1 1 0"},
      {{{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1645"},
        {"wlan0_radius_key", "k"}},
       legacy_ap_security::RADAUTH, "wrt-radauth -n1 wlan0 10.0.0.2 1645 k 1 1 0"},
      {{{"wlan0_akm", "radius"}, {"wlan0_radmactype", "2"}, {"wlan0_radius_ipaddr", "10.0.0.2"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "k"}},
       legacy_ap_security::RADAUTH, "wrt-radauth -n3 wlan0 10.0.0.2 1812 k 1 1 0"},
      {{{"wlan0_akm", "radius"}, {"wlan0_radmactype", "7"}, {"wlan0_radius_ipaddr", "10.0.0.2"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "k"}},
       legacy_ap_security::RADAUTH, "wrt-radauth wlan0 10.0.0.2 1812 k 1 1 0"},
      {{{"wlan0_akm", "radius"}, {"wlan0_radius_ipaddr", "-x"}, {"wlan0_radius_port", "1812"}},
       legacy_ap_security::REFUSED, ""},
  };
  hostapd_radio_facts f;
  // A fixed answer in place of a real bridge lookup. The bridge line still depends on the
  // settings: the WEP row without wlan0_bridged expects none.
  f.bridge_of = [](const char *) -> std::string { return "br0"; };
  for (const row &r : rows) {
    nvram_use_memory();
    std::string tag;
    for (const auto &kv : r.set) {
      nvram_set(kv.first, kv.second);
      tag += std::string(kv.first) + "=" + kv.second + " ";
    }
    legacy_ap_security s = build_legacy_ap_security(f, "wlan0");
    EXPECT_EQ(s.what, r.what) << tag;
    std::string got = s.text;
    // A row fills in one expected string, so the file text and the argument vector are brought
    // into the same form here. Joining with spaces hides where one argument ends, hence the
    // separate check of the secret below.
    for (const std::string &w : s.argv) got += (got.empty() ? "" : " ") + w;
    EXPECT_EQ(got, r.text) << tag;
    if (r.what == legacy_ap_security::RADAUTH) {
      EXPECT_EQ(s.secret, nvram_safe_get("wlan0_radius_key")) << tag;
      // The vector ends with the secret and then 1, 1 and 0, which puts the secret fourth from the
      // end. "s3cret word" has a space in it and must still be a single element.
      EXPECT_EQ(s.argv[s.argv.size() - 4], s.secret) << tag;  // one argument, as stored
    }
    // One row stores a key with a line break followed by "wep_key2=1". Written to the file, it
    // would become a setting of its own, so the row expects a refusal, and the log may not repeat
    // the value either.
    for (const std::string &l : s.logs) EXPECT_EQ(l.find("wep_key2"), std::string::npos) << l;
    if (r.what == legacy_ap_security::HOSTAPD) {
      // hostapd reads the whole file before it starts the driver. The driver message therefore
      // shows that each line was accepted; a bad line would have stopped it earlier with another
      // message.
      std::string said = hostapd_says(s.text + "ssid=x\n");
      EXPECT_NE(said.find("Failed to initialize driver 'nl80211'"), std::string::npos) << tag << said;
    }
  }
}

// A WPA file: the interface and driver, the WPA lines, the user's own text last.
TEST(LegacyAccessPoint, WpaFileWithOwnText) {
  nvram_use_memory();
  nvram_set("wlan0_akm", "psk2");
  nvram_set("wlan0_crypto", "aes");
  nvram_set("wlan0_wpa_psk", "a good passphrase");
  nvram_set("wlan0_config", "ap_max_inactivity=600");
  hostapd_radio_facts f;
  // f is left at its defaults because this access point has no bridge setting: the file is
  // expected to go from the interface line straight to the driver line.
  legacy_ap_security s = build_legacy_ap_security(f, "wlan0");
  ASSERT_EQ(s.what, legacy_ap_security::HOSTAPD);
  EXPECT_EQ(s.text.rfind("interface=wlan0\ndriver=madwifi\n", 0), 0u) << s.text;
  EXPECT_NE(s.text.find("\nwpa=2\n"), std::string::npos) << s.text;
  EXPECT_NE(s.text.find("\nwpa_passphrase=a good passphrase\n"), std::string::npos) << s.text;
  // The expected ending is 23 characters long: 21 for the setting and one newline on each side.
  // The stored text has no newline at its end, so the builder must add one, or the ssid line
  // appended below would run into it.
  EXPECT_EQ(s.text.substr(s.text.size() - 23), "\nap_max_inactivity=600\n") << s.text;
  std::string said = hostapd_says(s.text + "ssid=x\n");
  EXPECT_NE(said.find("Failed to initialize driver 'nl80211'"), std::string::npos) << said;
  EXPECT_EQ(s.leds, std::vector<int>{17});
}
}  // namespace
