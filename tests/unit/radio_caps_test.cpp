// What a radio can do: the channel list with its block positions, the
// automatic channel choice over a survey, the capability words that leave
// out what the driver cannot do, and nl80211's wiphy answer read through
// the netlink layer's replay (recorded replies built with libnl).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <linux/nl80211.h>

#include "nl_fixture.h"
#include "platform/file.h"
#include "wireless/hostapd_conf.h"
#include "wireless/radio_caps.h"
#include "wireless/radio_hw.h"

namespace {

using chan_list = std::vector<std::pair<int, unsigned>>;

std::vector<wiphy_channel> five_ghz() {
  std::vector<wiphy_channel> v;
  for (int ch : {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153,
                 157, 161, 165}) {
    wiphy_channel c;
    c.mhz = 5000 + 5 * ch;
    c.radar = ch >= 52 && ch <= 140;
    v.push_back(c);
  }
  return v;
}

std::vector<wiphy_channel> two_ghz() {
  std::vector<wiphy_channel> v;
  for (int ch = 1; ch <= 14; ch++) {
    wiphy_channel c;
    c.mhz = ch == 14 ? 2484 : 2407 + 5 * ch;
    c.disabled = ch >= 12;
    v.push_back(c);
  }
  return v;
}

unsigned mask_at(const chan_list &l, int mhz) {
  for (const auto &e : l)
    if (e.first == mhz) return e.second;
  return 0xdead;
}

TEST(RadioChannels, BlockPositionsFollowTheChannelPlanAndTheFlags) {
  std::vector<wiphy_channel> five = five_ghz(), two = two_ghz();
  struct row {
    const char *what;
    int width, mhz;
    unsigned mask;
  } rows[] = {
      {"36 lower of its 40 MHz pair", 40, 5180, 0x10},
      {"40 upper of its pair", 40, 5200, 0x08},
      {"153 upper of 149+153", 40, 5765, 0x08},
      {"165 has no pair", 40, 5825, 0},
      {"36 lowest of 36-48", 80, 5180, 0x20},
      {"44 third of 36-48", 80, 5220, 0x08},
      {"161 highest of 149-161", 80, 5805, 0x04},
      {"140 has no 80 MHz block", 80, 5700, 0},
      {"36 lowest of 36-64", 160, 5180, 0x80},
      {"64 highest of 36-64", 160, 5320, 0x01},
      {"128 highest of 100-128", 160, 5640, 0x01},
      {"149 has no 160 MHz block", 160, 5745, 0},
      {"80+80 as 80", 8080, 5200, 0x10},
      {"20 MHz: no positions", 20, 5180, 0},
      {"2.4: channel 1 pairs upward", 40, 2412, 0x10},
      {"2.4: channel 6 either way", 40, 2437, 0x18},
      {"2.4: channel 11 downward only (12 and 13 disabled)", 40, 2462, 0x08},
      {"2.4: no 80 MHz", 80, 2437, 0},
  };
  for (const row &r : rows) {
    chan_list l = channel_positions(r.mhz < 3000 ? two : five, r.width);
    EXPECT_EQ(mask_at(l, r.mhz), r.mask) << r.what;
  }
  // Disabled channels are not listed at all.
  EXPECT_EQ(mask_at(channel_positions(two, 20), 2467), 0xdeadu);

  // A disabled channel breaks its whole block; the kernel's own refusals
  // of a width or a side count.
  five[1].disabled = true;  // 40
  EXPECT_EQ(mask_at(channel_positions(five, 40), 5180), 0u);
  EXPECT_EQ(mask_at(channel_positions(five, 80), 5220), 0u);
  EXPECT_EQ(mask_at(channel_positions(five, 40), 5220), 0x10u);
  five = five_ghz();
  five[5].no_80 = true;  // 56
  EXPECT_EQ(mask_at(channel_positions(five, 80), 5260), 0u);
  EXPECT_EQ(mask_at(channel_positions(five, 40), 5260), 0x10u);
  five[20].no_ht40_minus = true;  // 153
  EXPECT_EQ(mask_at(channel_positions(five, 40), 5765), 0u);
  five[19].no_160 = true;  // 149: no 160 MHz block anyway
  five[0].no_160 = true;   // 36
  EXPECT_EQ(mask_at(channel_positions(five, 160), 5200), 0u);
  two[0].no_ht40_plus = true;
  EXPECT_EQ(mask_at(channel_positions(two, 40), 2412), 0u);
}

survey_tables surveyed(std::vector<std::tuple<int, uint64_t, uint64_t, int>> v) {
  survey_tables t;
  for (auto [mhz, active, busy, noise] : v) {
    survey_reply r;
    r.has_frequency = r.has_active = r.has_busy = r.has_noise = true;
    r.frequency = static_cast<uint32_t>(mhz), r.active = active, r.busy = busy, r.noise = static_cast<int8_t>(noise);
    survey_add(t, r);
  }
  return t;
}

TEST(RadioChannels, TheLeastBusyBlockIsChosen) {
  std::vector<wiphy_channel> five = five_ghz(), two = two_ghz();
  channel_choice c;
  // 80 MHz: 36-48 has one very busy channel; 149-161 is quiet; the DFS
  // blocks between are never chosen however quiet.
  survey_tables s = surveyed({{5180, 100, 10, -95}, {5200, 100, 90, -95}, {5220, 100, 10, -95}, {5240, 100, 10, -95},
                              {5745, 100, 20, -95}, {5765, 100, 20, -95}, {5785, 100, 20, -95}, {5805, 100, 20, -95},
                              {5500, 100, 0, -95}});
  ASSERT_TRUE(choose_channel(channel_positions(five, 80), five, s, 80, c));
  EXPECT_EQ(c.freq, 5745);
  EXPECT_EQ(c.mask, 0x20u);
  // 20 MHz: the quietest single channel, ties to the lower noise, then the
  // lower frequency.
  s = surveyed({{5180, 100, 10, -90}, {5200, 100, 50, -95}, {5220, 100, 10, -99}, {5240, 100, 10, -99},
                {5745, 100, 40, -95}, {5765, 100, 40, -95}, {5785, 100, 40, -95}, {5805, 100, 40, -95},
                {5825, 100, 40, -95}});
  ASSERT_TRUE(choose_channel(channel_positions(five, 20), five, s, 20, c));
  EXPECT_EQ(c.freq, 5220);
  // 2.4 GHz: only 1, 6 and 11, even when another channel is quieter.
  s = surveyed({{2412, 100, 60, -95}, {2427, 100, 0, -95}, {2437, 100, 30, -95}, {2462, 100, 40, -95}});
  ASSERT_TRUE(choose_channel(channel_positions(two, 20), two, s, 20, c));
  EXPECT_EQ(c.freq, 2437);
  // 2.4 GHz 40 MHz: the pair's partner counts (6+10 against 1+5).
  s = surveyed({{2412, 100, 10, -95}, {2432, 100, 10, -95}, {2437, 100, 5, -95}, {2457, 100, 80, -95},
                {2417, 100, 0, -95}, {2462, 100, 50, -95}, {2442, 100, 50, -95}});
  ASSERT_TRUE(choose_channel(channel_positions(two, 40), two, s, 40, c));
  EXPECT_EQ(c.freq, 2412);
  EXPECT_EQ(c.mask, 0x10u);
  // No times in the survey: no choice (the section keeps its defaults).
  EXPECT_FALSE(choose_channel(channel_positions(five, 80), five, survey_tables{}, 80, c));
  // Nothing that may be chosen.
  std::vector<wiphy_channel> radar_only = {five[4], five[5], five[6], five[7]};
  EXPECT_FALSE(choose_channel(channel_positions(radar_only, 80), radar_only, s, 80, c));
}

TEST(RadioCaps, CapabilityWordsLeaveOutWhatTheDriverCannotDo) {
  struct row {
    int capa;
    bool sgi, gf, wide, ldpc;
    const char *text;
  } ht[] = {
      {-1, true, true, true, true, "[LDPC][SHORT-GI-20][SHORT-GI-40][GF][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]"},
      {-1, false, false, false, false, "[TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]"},
      // ath9k's usual word: LDPC off, SGI-20/40, TX STBC, one RX stream, DSSS/CCK in 40.
      {0x11ee, true, true, true, true, "[SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][DSSS_CCK-40]"},
      {0x0001, true, true, true, true, "[LDPC]"},
      {0x0860, true, false, false, false, "[SHORT-GI-20][MAX-AMSDU-7935]"},
  };
  for (const row &r : ht) EXPECT_EQ(mac80211_get_caps(r.capa, r.sgi, r.gf, r.wide, r.ldpc), r.text) << r.capa;
  struct vrow {
    long capa;
    bool sgi, w80, w160, w8080, subf, mubf;
    const char *text;
  } vht[] = {
      {-1, true, true, true, true, true, true,
       "[MAX-MPDU-11454][RXLDPC][VHT160-80PLUS80][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE]"
       "[MU-BEAMFORMEE][MAX-A-MPDU-LEN-EXP7]"},
      {-1, true, true, true, false, false, false,
       "[MAX-MPDU-11454][RXLDPC][VHT160][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1][MAX-A-MPDU-LEN-EXP7]"},
      // An 80 MHz-only two-stream radio: 7991 MPDUs, RX LDPC, SGI-80, TX
      // STBC, one RX STBC stream, SU beamformee, A-MPDU exponent 7.
      {0x038011b1, true, true, true, true, true, true,
       "[MAX-MPDU-7991][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE][MAX-A-MPDU-LEN-EXP7]"},
      // 160 MHz but not 80+80; exponent 5.
      {0x02800064L, true, true, true, true, false, false, "[VHT160][SHORT-GI-80][SHORT-GI-160][MAX-A-MPDU-LEN-EXP5]"},
      {0, true, true, false, false, true, true, ""},
  };
  for (const vrow &r : vht)
    EXPECT_EQ(mac80211_get_vhtcaps(r.capa, r.sgi, r.w80, r.w160, r.w8080, r.subf, r.mubf), r.text) << r.capa;
}

std::string tmpdir() {
  std::string tmpl = TEST_TMP_DIR "/caps-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  return d ? d : "";
}

struct freq_def {
  uint32_t mhz;
  bool disabled = false, radar = false, no80 = false;
};

// One message of a split wiphy dump: some bands with their channels.
std::string wiphy_part(uint32_t phy, int band, const std::vector<freq_def> &freqs, int ht = -1, long vht = -1,
                       uint32_t features = 0, bool uapsd = false) {
  nl_msg *m = nlfix::reply(NL80211_CMD_NEW_WIPHY);
  nla_put_u32(m, NL80211_ATTR_WIPHY, phy);
  if (features) nla_put_u32(m, NL80211_ATTR_FEATURE_FLAGS, features);
  if (uapsd) nla_put_flag(m, NL80211_ATTR_SUPPORT_AP_UAPSD);
  nlattr *bands = nla_nest_start(m, NL80211_ATTR_WIPHY_BANDS);
  nlattr *b = nla_nest_start(m, band);
  if (ht >= 0) nla_put_u16(m, NL80211_BAND_ATTR_HT_CAPA, static_cast<uint16_t>(ht));
  if (vht >= 0) nla_put_u32(m, NL80211_BAND_ATTR_VHT_CAPA, static_cast<uint32_t>(vht));
  nlattr *fs = nla_nest_start(m, NL80211_BAND_ATTR_FREQS);
  int i = 0;
  for (const freq_def &f : freqs) {
    nlattr *e = nla_nest_start(m, i++);
    nla_put_u32(m, NL80211_FREQUENCY_ATTR_FREQ, f.mhz);
    if (f.disabled) nla_put_flag(m, NL80211_FREQUENCY_ATTR_DISABLED);
    if (f.radar) nla_put_flag(m, NL80211_FREQUENCY_ATTR_RADAR);
    if (f.no80) nla_put_flag(m, NL80211_FREQUENCY_ATTR_NO_80MHZ);
    nla_nest_end(m, e);
  }
  nla_nest_end(m, fs);
  nla_nest_end(m, b);
  nla_nest_end(m, bands);
  return nlfix::bytes_of(m);
}

class CapsReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmpdir();
    ASSERT_FALSE(dir.empty());
    setenv("SERVICE_NL_REPLAY", dir.c_str(), 1);
    radios = dir + "/radios";
    for (const char *d : {"", "/phy2", "/phy2/device", "/phy2/device/net"})
      ASSERT_EQ(make_dir((radios + d).c_str(), 0755), 0) << d;
    ASSERT_EQ(write_file((radios + "/phy2/driver").c_str(), "mt76\n"), 0);
    radio_set_class_dir(radios.c_str());
  }
  void TearDown() override {
    unsetenv("SERVICE_NL_REPLAY");
    radio_set_class_dir(nullptr);
  }
  void put(const char *name, const std::string &bytes) { ASSERT_EQ(write_file((dir + "/" + name).c_str(), bytes), 0); }
  std::string sent() {
    std::string s;
    if (!read_file((dir + "/sent").c_str(), s)) s.clear();
    return s;
  }
  std::string dir, radios;
};

TEST_F(CapsReplay, TheWiphyAnswerDecidesBandsCapsAndChannels) {
  // The split dump: the 2.4 GHz band, the 5 GHz band in two parts (the
  // second repeating a channel with other flags), and another wiphy's
  // message, which is not read.
  put("1.nl", wiphy_part(2, NL80211_BAND_2GHZ, {{2412}, {2437}, {2462}, {2467, true}}, 0x01ef, -1,
                         NL80211_FEATURE_DYNAMIC_SMPS, true) +
                  wiphy_part(2, NL80211_BAND_5GHZ, {{5180}, {5200}}, 0x09ef, 0x039001b1) +
                  wiphy_part(2, NL80211_BAND_5GHZ, {{5200, true}, {5220}, {5240, false, false, true}, {5260, false, true}}) +
                  wiphy_part(7, NL80211_BAND_5GHZ, {{5745}}, -1, -1, NL80211_FEATURE_STATIC_SMPS) + nlfix::done());
  radio_capabilities c = radio_capabilities_of("wlan0");
  EXPECT_TRUE(c.band2);
  EXPECT_TRUE(c.band5);
  EXPECT_TRUE(c.ac);
  EXPECT_TRUE(c.uapsd);
  EXPECT_FALSE(c.static_smps) << "another wiphy's features";
  EXPECT_TRUE(c.dynamic_smps);
  EXPECT_EQ(c.ht_capa2, 0x01ef);
  EXPECT_EQ(c.ht_capa5, 0x09ef);
  EXPECT_EQ(c.vht_capa5, 0x039001b1L);
  EXPECT_NE(sent().find("cmd=1 flags=768 attr=1:02000000 attr=174:"), std::string::npos)
      << "a split dump of the radio's own wiphy: " << sent();
  // The channels: 5200 keeps its first (enabled) flags, 5240 refuses
  // 80 MHz, so 36-48 has no 80 MHz block; 2467 is disabled.
  chan_list l = mac80211_get_channels_simple("wlan0", 40);
  EXPECT_EQ(l, (chan_list{{2412, 0}, {2437, 0}, {2462, 0}, {5180, 0x10}, {5200, 0x08}, {5220, 0x10}, {5240, 0x08},
                          {5260, 0}}));
  EXPECT_EQ(mask_at(mac80211_get_channels_simple("wlan0", 80), 5180), 0u);

  // A wiphy without VHT: no ac; one without any answer: the driver's name.
  put("1.nl", wiphy_part(2, NL80211_BAND_5GHZ, {{5180}}, 0x01ef) + nlfix::done());
  c = radio_capabilities_of("wlan0");
  EXPECT_FALSE(c.ac);
  EXPECT_FALSE(c.band2);
  EXPECT_FALSE(c.uapsd);
  put("1.nl", wiphy_part(7, NL80211_BAND_5GHZ, {{5180}}) + nlfix::done());
  c = radio_capabilities_of("wlan0");
  EXPECT_TRUE(c.band2 && c.band5 && c.ac) << "mt76 by its name";
  EXPECT_EQ(c.vht_capa5, -1);
}

TEST_F(CapsReplay, ADescribedRadioAsksNothing) {
  ASSERT_EQ(write_file((radios + "/phy2/bands").c_str(), "5g\n"), 0);
  ASSERT_EQ(write_file((radios + "/phy2/channels").c_str(), "5180 0x88\n5200 0x44\nbad\n"), 0);
  ASSERT_EQ(write_file((radios + "/phy2/autochannel").c_str(), "5200 0xff\n"), 0);
  radio_capabilities c = radio_capabilities_of("wlan0");
  EXPECT_FALSE(c.band2);
  EXPECT_TRUE(c.band5 && c.ac);
  EXPECT_EQ(mac80211_get_channels_simple("wlan0", 80), (chan_list{{5180, 0x88}, {5200, 0x44}}));
  channel_choice ch;
  ASSERT_TRUE(mac80211autochannel("wlan0", 80, ch));
  EXPECT_EQ(ch.freq, 5200);
  EXPECT_EQ(ch.mask, 0xffu);
  EXPECT_EQ(ch.list, (chan_list{{5180, 0x88}, {5200, 0x44}})) << "the list comes with the answer";
  EXPECT_EQ(sent(), "") << "no netlink request for a described radio";
  remove_file((radios + "/phy2/autochannel").c_str());
  EXPECT_FALSE(mac80211autochannel("wlan0", 80, ch)) << "a description without an answer has none";
}

}  // namespace
