// The survey's nl80211 dumps through the netlink layer's replay: recorded
// replies (built with libnl in tests/nl_fixture.h) go through libnl's
// parsing into the real handlers; what was sent is read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <linux/nl80211.h>

#include "nl_fixture.h"
#include "platform/file.h"
#include "wireless/radio_hw.h"
#include "wireless/site_survey_ops.h"

namespace {

std::string tmpdir() {
  std::string tmpl = TEST_TMP_DIR "/nl-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  return d ? d : "";
}

class SurveyReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmpdir();
    ASSERT_FALSE(dir.empty());
    setenv("SERVICE_NL_REPLAY", dir.c_str(), 1);
  }
  void TearDown() override { unsetenv("SERVICE_NL_REPLAY"); }
  void put(const char *name, const std::string &bytes) {
    ASSERT_EQ(write_file((dir + "/" + name).c_str(), bytes), 0);
  }
  std::string dir;
};

TEST_F(SurveyReplay, DumpsThroughTheHandlers) {
  using namespace nlfix;
  put("50.nl", survey(5500, -97, 2000, 500) + survey(2412, -92, 10, 1, false) + survey(6300, -50, 9, 9) + done());
  bss a;  // a two-stream 802.11n access point with RSN
  a.freq = 5500;
  a.ies = ie(0, "office") + ie(1, std::string(8, '\x82')) +
          ie(45, std::string("\x62\x00\x00\xff\xff", 5) + std::string(21, '\0')) +  // 40 MHz, SGI, MCS 0-15
          ie(48, std::string("\x01\x00" "\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x02"
                             "\x00\x00", 20));                                       // CCMP, CCMP, PSK
  bss b;  // the same channel, hidden, its elements only in the beacon
  b.mac[5] = 2, b.freq = 5500, b.mbm = -7849, b.beacon_ies_only = true, b.ies = ie(0, "");
  bss c;  // a too-long beacon interval attribute is ignored
  c.mac[5] = 3, c.long_beacon = true, c.ies = ie(114, "mesh") + ie(0, "plain");
  bss d;  // a too-short frequency attribute fails the BSS
  d.mac[5] = 4, d.freq_as_u16 = true;
  put("32.nl", scan(a) + scan_without_bss() + scan(b) + scan_broken_bss() + scan(c) + scan(d) + done());

  survey_collection col = survey_collect("lo");
  EXPECT_TRUE(col.ok);
  EXPECT_EQ(col.count, 3);
  EXPECT_EQ(col.err,
            "bss info missing!\nfailed to parse nested attributes!\nfailed to parse nested attributes!\n");
  std::string sent;
  ASSERT_TRUE(read_file((dir + "/sent").c_str(), sent));
  EXPECT_EQ(sent, "cmd=50 flags=768 attr=3:01000000\ncmd=32 flags=768 attr=3:01000000\n");

  const site_survey_record &r = col.table[0];
  EXPECT_STREQ(r.name, "office");
  EXPECT_STREQ(r.enc, "HT40SGI CCMP PSK2");
  EXPECT_EQ(r.rate, 300);
  EXPECT_EQ(r.signal, -55);
  EXPECT_EQ(col.table[1].signal, -78);  // toward zero
  EXPECT_EQ(col.table[2].beacon_interval, 0);
  EXPECT_STREQ(col.table[2].name, "mesh");
  std::string listing = survey_listing(col.table);
  EXPECT_EQ(listing,
            "[ 0] SSID[              office] BSSID[02:00:00:00:00:01] channel[100/8292] frequency[5500] numsta[-1] "
            "rssi[-55] noise[-97] active[2000] busy[500] quality[75] beacon[100] cap[431] dtim[0] rate[300] "
            "enc[HT40SGI CCMP PSK2]\n"
            "[ 1] SSID[              hidden] BSSID[02:00:00:00:00:02] channel[100/ 100] frequency[5500] numsta[-1] "
            "rssi[-78] noise[-97] active[2000] busy[500] quality[75] beacon[100] cap[431] dtim[0] rate[0] enc[]\n"
            "[ 2] SSID[                mesh] BSSID[02:00:00:00:00:03] channel[ 1/   1] frequency[2412] numsta[-1] "
            "rssi[-55] noise[-92] active[0] busy[0] quality[100] beacon[0] cap[431] dtim[0] rate[0] enc[]\n");
}

TEST_F(SurveyReplay, FailedScanGivesAnEmptyTable) {
  put("50.nl", nlfix::done());
  // No recorded scan replies: the dump fails.
  survey_collection col = survey_collect("lo");
  EXPECT_FALSE(col.ok);
  EXPECT_EQ(col.count, 0);
  std::string b = survey_file_bytes(col.table);
  ASSERT_EQ(b.size(), 63488u);
  for (size_t i = 0; i < b.size(); i++)
    ASSERT_EQ(static_cast<unsigned char>(b[i]), (i % 248 == 224 || i % 248 == 225) ? 0xff : 0) << i;
}

TEST_F(SurveyReplay, CutRecordingStopsAtTheCut) {
  using namespace nlfix;
  bss a;
  std::string s = scan(a) + scan(a);
  put("50.nl", done());
  put("32.nl", s.substr(0, s.size() - 7));
  survey_collection col = survey_collect("lo");
  EXPECT_EQ(col.count, 1);
}

}  // namespace

namespace {

// A radio the description gives without "chains" (as the kernel's own
// class directory has none): its available antennas come from nl80211's
// wiphy answer for its phy, read only at their exact size.
std::string wiphy_reply(int tx_len, uint32_t tx, uint32_t rx) {
  nl_msg *m = nlfix::reply(NL80211_CMD_NEW_WIPHY);
  nla_put_u32(m, NL80211_ATTR_WIPHY, 1);
  if (tx_len == 4)
    nla_put_u32(m, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX, tx);
  else
    nla_put_u16(m, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX, static_cast<uint16_t>(tx));
  nla_put_u32(m, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX, rx);
  return nlfix::bytes_of(m);
}

TEST_F(SurveyReplay, AntennasFromTheWiphyWhenTheDescriptionHasNone) {
  std::string radios = dir + "/radios";
  for (const char *d : {"", "/phy1", "/phy1/device", "/phy1/device/net"})
    ASSERT_EQ(make_dir((radios + d).c_str(), 0755), 0) << d;
  ASSERT_EQ(write_file((radios + "/phy1/radio").c_str(), "0\n"), 0);
  radio_set_class_dir(radios.c_str());
  put("1.nl", wiphy_reply(4, 3, 7) + nlfix::done());
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan0"), 3);
  EXPECT_EQ(mac80211_get_avail_rx_antenna("wlan0"), 7);
  std::string sent;
  ASSERT_TRUE(read_file((dir + "/sent").c_str(), sent));
  EXPECT_NE(sent.find("cmd=1 "), std::string::npos) << sent;
  EXPECT_NE(sent.find("attr=1:01000000"), std::string::npos) << "the radio's own phy: " << sent;
  // A mask of the wrong size, or none at all, says nothing.
  put("1.nl", wiphy_reply(2, 3, 0) + nlfix::done());
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan0"), -1);
  EXPECT_EQ(mac80211_get_avail_rx_antenna("wlan0"), -1);
  // The description's own chains win.
  ASSERT_EQ(write_file((radios + "/phy1/chains").c_str(), "1 1\n"), 0);
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan0"), 1);
  radio_set_class_dir(nullptr);
}

}  // namespace
