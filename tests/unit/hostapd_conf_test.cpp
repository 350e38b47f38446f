// The access points' daemon file built directly: whole-file goldens of the
// usual set-ups, each parsed by the real hostapd; the tables of the cipher
// lists, management-frame protection, key management words, BSSIDs and
// automatic channel positions; and hostile values in every setting the
// builder reads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "wireless/hostapd_conf.h"

namespace {
// The trailing slash matters, because file names are appended to this string directly.
const std::string golden_dir = TEST_DATA_DIR "/golden/wifi/";

// mkdtemp overwrites the six X characters in place, so it needs the string's own writable storage.
// Failure comes back as an empty string, which callers have to test for.
std::string tmpdir(const char *name) {
  std::string tmpl = std::string(TEST_TMP_DIR "/") + name + "-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  return d ? d : "";
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since it would match at each position
// and the loop would not end.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// The router daemon's own keys, which Debian's hostapd does not know.
const char *const own_keys[] = {"dynamic_ht40=", "no_country_ie=", "vht_oper_centr_freq_seg0_idx_freq=",
                                "vht_oper_centr_freq_seg1_idx_freq=", "frequency=", "signal_connect=",
                                "signal_stay=", "signal_poll_time=", "signal_strikes="};

// Splits without keeping the newlines. Empty lines in the middle are kept, a last line without a
// newline still counts, and a final newline adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &t) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find('\n', p);
    if (e == std::string::npos) e = t.size();
    v.push_back(t.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

// hostapd's own parse, in a network namespace of its own (no radio there:
// it stops at the driver). The MAC filter files and the control directory
// are moved into a test directory.
std::string hostapd_says(const hostapd_build &b, const std::string &name) {
  // Set-up errors are returned as ordinary text. They lack the driver message that
  // expect_hostapd_accepts looks for, so the test fails there and prints the reason.
  std::string dir = tmpdir("hostapd-check");
  if (dir.empty()) return "no directory";
  std::string conf;
  for (const std::string &l : lines_of(b.text)) {
    bool own = false;
    // The keys carry their "=", so a longer directive that merely begins with the same word is
    // kept.
    for (const char *k : own_keys) own = own || l.compare(0, strlen(k), k) == 0;
    if (!own) conf += l + "\n";
  }
  conf = replace_all(conf, "ctrl_interface=/var/run/hostapd", "ctrl_interface=" + dir + "/ctrl");
  for (const auto &f : b.files) {
    // Cutting 4 characters removes the leading "/tmp", so "/tmp/wlan0_accept" becomes
    // "/wlan0_accept" below the test directory. A path with another prefix would be cut in the
    // wrong place.
    std::string local = dir + f.first.substr(4);
    if (write_file(local.c_str(), f.second) != 0) return "cannot write " + local;
    // The "=" and the newline tie the match to a whole value, so a path that is the start of
    // another one is left alone. The loop above ends each kept line with a newline, so the last
    // line can match too.
    conf = replace_all(conf, "=" + f.first + "\n", "=" + local + "\n");
  }
  std::string path = dir + "/" + name, out = dir + "/out";
  if (write_file(path.c_str(), conf) != 0) return "cannot write " + path;
  // The result of the run is ignored because hostapd is expected to fail at the driver even with a
  // good file. Only its output tells a parse error from that failure.
  const char *argv[] = {"unshare", "-n", "hostapd", path.c_str(), nullptr};
  (void)_evalpid(argv, out.c_str(), 20, nullptr);
  std::string said;
  (void)read_file(out.c_str(), said);
  return said;
}

// Reaching the driver error shows that hostapd got through the whole file. Its complaints about a
// setting begin with "Line " and a number, so none of those may appear either.
void expect_hostapd_accepts(const hostapd_build &b, const std::string &name) {
  std::string said = hostapd_says(b, name);
  EXPECT_NE(said.find("Failed to initialize driver 'nl80211'"), std::string::npos) << name << ":\n" << said;
  EXPECT_EQ(said.find("\nLine "), std::string::npos) << name << ":\n" << said;
  // The search above needs a newline before "Line ", so a complaint at the very start of the
  // output has to be checked separately.
  EXPECT_NE(said.compare(0, 5, "Line "), 0) << name << ":\n" << said;
}

// The arguments of one build_hostapd_bss call, in the order in which build makes them.
struct call {
  const char *radio;
  bool first;
  int index;
};

// Settings live in nvram, which all tests in the process share, while facts belongs to one fixture
// object. SetUp therefore clears the settings, and googletest makes a new object for each test.
class HostapdConf : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    nvram_clear();
    facts.band2 = true;
    facts.mac_ok = true;
    // Byte 0 is 0x02, so the first derived address, which flips that bit, begins with 00.
    const unsigned char m[6] = {0x02, 0x5e, 0x10, 0, 0, 0};
    memcpy(facts.mac, m, 6);
    facts.uapsd = true;
  }
  // A failed ASSERT leaves only this function. The calling test is marked as failed but runs on
  // with the settings made so far.
  void set(std::initializer_list<std::pair<const char *, const char *>> kv) {
    for (const auto &p : kv) ASSERT_EQ(nvram_set(p.first, p.second), 0) << p.first;
  }
  // Builds as the radio set-up calls it: the radio's own BSS, then its vifs.
  hostapd_build build(std::vector<call> calls) {
    // One result and one tuning go through the whole sequence, so the text of a vif follows that
    // of its radio. The order of the calls is the order of the blocks in the file.
    hostapd_build b;
    radio_tuning t;
    for (const call &c : calls) build_hostapd_bss(b, t, facts, c.radio, c.first, c.index);
    return b;
  }
  // The count only adds calls with indexes 1 to vifs. The vifs themselves have to be named in the
  // wlan0_vifs setting by the test.
  hostapd_build build_ap(int vifs = 0) {
    std::vector<call> c = {{"wlan0", true, 0}};
    for (int i = 1; i <= vifs; i++) c.push_back({"wlan0", false, i});
    return build(c);
  }
  // Two independent checks: the text must match the stored file, and hostapd must be able to parse
  // it. A BSS that was left out has no text to compare, so has_interface is asserted first.
  void golden(const hostapd_build &b, const std::string &name) {
    ASSERT_TRUE(b.has_interface) << name;
    expect_golden_file(golden_dir + name, b.text);
    expect_hostapd_accepts(b, name);
  }
  // Keeps its values between builds of one test, and nvram_clear does not touch it. A loop has to
  // assign again each fact that another pass may have changed.
  hostapd_radio_facts facts;
};

// Compares whole lines, so "wpa=2" is not found inside "wpa=23" or behind other text.
bool has_line(const hostapd_build &b, const std::string &l) {
  for (const std::string &x : lines_of(b.text))
    if (x == l) return true;
  return false;
}
std::string value_of(const hostapd_build &b, const std::string &k) {
  for (const std::string &x : lines_of(b.text))
    if (x.compare(0, k.size() + 1, k + "=") == 0) return x.substr(k.size() + 1);
  return "<none>";
}

// An open 2.4 GHz access point. The channel setting holds a frequency in MHz: 2437 is channel 6.
const std::pair<const char *, const char *> base_ap[] = {
    {"wlan0_net_mode", "ng-only"}, {"wlan0_channel", "2437"}, {"wlan0_ssid", "home"}, {"wlan0_akm", "disabled"}};

// Overwrites just these four settings and clears nothing, so loops call nvram_clear first. Tests
// then put their own values on top, as with wlan0_akm.
void put_base() {
  for (const auto &p : base_ap) (void)nvram_set(p.first, p.second);
}

TEST_F(HostapdConf, OpenApWithVif) {
  put_base();
  set({{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_ssid", "guest"}, {"wlan0.1_akm", "disabled"}});
  hostapd_build b = build_ap(1);
  golden(b, "open_vif.conf");
  // The radio opens the file with "interface=", while the vif is added with "bss=". value_of finds
  // each of them by its different key.
  EXPECT_EQ(value_of(b, "interface"), "wlan0");
  EXPECT_EQ(value_of(b, "bss"), "wlan0.1");
  // The second block: no preamble line, a derived BSSID (byte 0 XOR 2).
  std::string second = b.text.substr(b.text.find("bss=wlan0.1"));
  EXPECT_EQ(second.find("preamble="), std::string::npos);
  EXPECT_NE(second.find("bssid=00:5E:10:00:00:00\n"), std::string::npos);
  // Copied into a set so that the checks do not depend on the order in which the builder recorded
  // the pairs.
  std::set<std::pair<std::string, std::string>> st(b.store.begin(), b.store.end());
  EXPECT_TRUE(st.count({"wlan0.1_hwaddr", "00:5E:10:00:00:00"}));
  EXPECT_TRUE(st.count({"wlan0_hwaddr", "02:5E:10:00:00:00"}));
  // The vif is built last, so its message is the last one.
  EXPECT_EQ(b.stderr_lines.back(), "setup wlan0.1 00:5E:10:00:00:00\n");
}

// Each row is laid over the open base and replaces its wlan0_akm. The WEP rows cover keys of 10
// hex digits, 5 plain characters and 26 hex digits.
TEST_F(HostapdConf, SecurityGoldens) {
  struct c {
    const char *name;
    std::vector<std::pair<const char *, const char *>> kv;
  } cases[] = {
      {"psk2_ccmp.conf", {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "correct horse"}}},
      {"psk2_psk3.conf",
       {{"wlan0_akm", "psk2 psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_sae_key", "x"}}},
      {"psk3.conf", {{"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "battery staple"}}},
      {"wpa2_radius.conf",
       {{"wlan0_akm", "wpa2"}, {"wlan0_ccmp", "1"}, {"wan_proto", "disabled"}, {"lan_ipaddr", "192.168.1.1"},
        {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s1"},
        {"wlan0_radius2_ipaddr", "10.0.0.3"}, {"wlan0_radius2_port", "1812"}, {"wlan0_radius2_key", "s2"},
        {"wlan0_acct", "1"}, {"wlan0_acct_ipaddr", "10.0.0.2"}, {"wlan0_acct_port", "1813"}, {"wlan0_acct_key", "s3"}}},
      {"radius.conf",
       {{"wlan0_akm", "radius"}, {"wan_proto", "dhcp"}, {"lan_ipaddr", "192.168.1.1"},
        {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s1"}}},
      {"wep_shared.conf",
       {{"wlan0_akm", "wep"}, {"wlan0_authmode", "shared"}, {"wlan0_key1", "0123456789"}, {"wlan0_key2", "abcde"},
        {"wlan0_key", "2"}}},
      {"wep_auto.conf", {{"wlan0_akm", "wep"}, {"wlan0_authmode", "auto"}, {"wlan0_key3", "0123456789abcdef0123456789"}}},
  };
  for (const c &x : cases) {
    // Without clearing, the RADIUS or key settings of one row would still be there for the next
    // and change its file.
    nvram_clear();
    put_base();
    for (const auto &p : x.kv) ASSERT_EQ(nvram_set(p.first, p.second), 0);
    golden(build_ap(), x.name);
  }
}

// The server address and secret stay the same in both passes; only the WAN address changes. With
// wan_proto "dhcp" and no WAN address yet, own_ip_addr falls back to the LAN address.
TEST_F(HostapdConf, Wpa3SuiteBWithWanAddressOrNone) {
  for (const char *wan : {"198.51.100.7", ""}) {
    nvram_clear();
    put_base();
    set({{"wlan0_akm", "wpa3-192"}, {"wan_proto", "dhcp"}, {"lan_ipaddr", "192.168.1.1"},
         {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s1"}});
    facts.wan_ipaddr = wan;
    hostapd_build b = build_ap();
    // The first character tells the two passes apart: it is the terminator when there is no WAN
    // address.
    golden(b, *wan ? "wpa3_192_wan.conf" : "wpa3_192_nowan.conf");
    EXPECT_EQ(value_of(b, "own_ip_addr"), *wan ? wan : "192.168.1.1");
    // No cipher setting is made in this test, so both ciphers follow from "wpa3-192" alone.
    EXPECT_EQ(value_of(b, "wpa_pairwise"), "GCMP-256");
    EXPECT_EQ(value_of(b, "group_mgmt_cipher"), "BIP-GMAC-256");
    EXPECT_EQ(value_of(b, "ieee8021x"), "1");
  }
}

// The open wlan0 and the encrypted wlan0.1 name each other in their owe_ifname settings, which is
// what joins them as a transition pair.
TEST_F(HostapdConf, OweTransitionPair) {
  put_base();
  set({{"wlan0_vifs", "wlan0.1"}, {"wlan0_owe_ifname", "wlan0.1"}, {"wlan0.1_ssid", "home-owe"},
       {"wlan0.1_akm", "owe"}, {"wlan0.1_ccmp", "1"}, {"wlan0.1_owe_ifname", "wlan0"}, {"wlan0.1_owe", "1"}});
  hostapd_build b = build_ap(1);
  golden(b, "owe_transition.conf");
  // A vector is compared, so order and repeats count: the line with ccm is expected twice, because
  // repeated module lists are not merged.
  EXPECT_EQ(b.modules, (std::vector<std::string>{"crypto_hash crypto_null aead ctr ccm cmac",
                                                 "crypto_hash crypto_null aead ctr ccm cmac",
                                                 "gf128mul ghash-generic gcm"}));
}

TEST_F(HostapdConf, StationRadioVifGetsPlaceholderFrequency) {
  put_base();
  set({{"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_ssid", "repeat"}, {"wlan0.1_akm", "disabled"}});
  // The radio itself is a station and gets no block. The vif is therefore built with first set and
  // index 1, and must open the file with "interface=" instead of "bss=".
  hostapd_build b = build({{"wlan0", true, 1}});
  golden(b, "sta_vif_placeholder.conf");
  EXPECT_EQ(value_of(b, "interface"), "wlan0.1");
  EXPECT_EQ(value_of(b, "frequency"), "2437");
}

// The vif uses the same WPA2 and WPA3 settings in each row, so the files differ by mode, channel,
// width and hardware facts.
TEST_F(HostapdConf, ModesBrcmfmacAndBoard) {
  struct c {
    const char *name, *mode, *channel, *bw;
    bool ac, b2, b5, brcm;
    int brand;
  } cases[] = {
      {"n2_only.conf", "n2-only", "2437", "20", false, true, false, false, 0},
      {"ac_only.conf", "ac-only", "5180", "80", true, false, true, false, 0},
      {"acn_mixed.conf", "acn-mixed", "5180", "80", true, false, true, false, 0},
      {"mixed.conf", "mixed", "5500", "40", true, true, true, false, 0},
      {"brcmfmac.conf", "ng-only", "2412", "20", false, true, false, true, 0},
      {"board_101101.conf", "ng-only", "2412", "20", false, true, false, false, 0x101101},
  };
  for (const c &x : cases) {
    nvram_clear();
    put_base();
    set({{"wlan0_net_mode", x.mode}, {"wlan0_channel", x.channel}, {"wlan0_channelbw", x.bw},
         {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "psk2 psk3"}, {"wlan0.1_ccmp", "1"},
         {"wlan0.1_wpa_psk", "12345678"}, {"wlan0.1_sae_key", "k"}});
    // All five facts are assigned in each pass, including the false ones, or the 5 GHz rows would
    // leave ac and band5 on for the rows after them.
    facts.ac = x.ac, facts.band2 = x.b2, facts.band5 = x.b5, facts.brcmfmac = x.brcm, facts.brand = x.brand;
    hostapd_build b = build_ap(1);
    golden(b, x.name);
  }
}

TEST_F(HostapdConf, ModeLines) {
  put_base();
  set({{"wlan0_net_mode", "n2-only"}});
  hostapd_build b = build_ap();
  // hostapd counts basic_rates in units of 100 kbit/s, so 60 is 6 Mbit/s. The list has no 802.11b
  // rates, in keeping with the n-only mode.
  for (const char *l : {"tx_queue_data2_burst=0", "wmm_ac_be_txop_limit=0", "require_ht=1", "basic_rates=60 110 120 240"})
    EXPECT_TRUE(has_line(b, l)) << l;
  set({{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}});
  facts.ac = true, facts.band5 = true;
  b = build_ap();
  // The file must not also carry the line that switches VHT off. For the lines expected below,
  // channel 36 is (5180 - 5000) / 5, and the 80 MHz block that starts with it has its centre 30
  // MHz higher, at 5210.
  EXPECT_FALSE(has_line(b, "ieee80211ac=0"));
  for (const char *l : {"ieee80211ac=1", "require_vht=1", "ieee80211d=1", "ieee80211h=1", "vht_oper_chwidth=1",
                        "vht_oper_centr_freq_seg0_idx_freq=5210", "channel=36"})
    EXPECT_TRUE(has_line(b, l)) << l;
  // WEP suppresses HT.
  facts = hostapd_radio_facts{};
  // The fresh struct has dropped ac and band5 from the step before, but also everything SetUp had
  // filled in, so the band has to be set again.
  facts.band2 = true;
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}});
  b = build_ap();
  EXPECT_FALSE(has_line(b, "ieee80211n=1"));
  // Only the first 6 characters are compared; the capabilities that follow are not part of this
  // check.
  EXPECT_EQ(value_of(b, "ht_capab").compare(0, 6, "[HT20]"), 0);
  EXPECT_TRUE(has_line(b, "auth_algs=1"));
  // Beacon limit with vifs.
  set({{"wlan0_bcn", "50"}});
  facts.beacon_limit = true;
  EXPECT_EQ(value_of(build_ap(), "beacon_int"), "50");
  set({{"wlan0_vifs", "wlan0.1"}});
  // No vif is built here. The entry in wlan0_vifs is enough to raise the interval from the
  // requested 50 to 100.
  EXPECT_EQ(value_of(build_ap(), "beacon_int"), "100");
}

// Channel "0" asks for the automatic choice. Three band set-ups, five widths and a search with or
// without an answer make 30 golden files.
TEST_F(HostapdConf, AutomaticChannel) {
  struct band {
    const char *name;
    bool b2, b5, ac;
    int answer;
  } bands[] = {{"2g", true, false, false, 2437}, {"5g", false, true, true, 5180}, {"dual", true, true, true, 5180}};
  for (const band &bd : bands)
    for (const char *bw : {"20", "40", "80", "160", "80+80"})
      for (bool answer : {false, true}) {
        nvram_clear();
        put_base();
        set({{"wlan0_net_mode", bd.ac ? "mixed" : "ng-only"}, {"wlan0_channel", "0"}, {"wlan0_channelbw", bw}});
        facts.band2 = bd.b2, facts.band5 = bd.b5, facts.ac = bd.ac;
        // A frequency of 0 stands for a search that found nothing, so the builder has to fall back
        // to a channel of its own.
        facts.auto_freq = answer ? bd.answer : 0;
        facts.auto_mask = 0xff;
        facts.channels = {{2437, 0x08}, {5180, 0x08 | 0x80}};
        hostapd_build b = build_ap();
        // The plus sign is kept out of the file names, so the 5 GHz case without an answer is
        // "auto_5g_8080_none.conf".
        std::string bwname = std::string(bw) == "80+80" ? "8080" : bw;
        golden(b, std::string("auto_") + bd.name + "_" + bwname + (answer ? "_answer" : "_none") + ".conf");
        // The message has to come before the others, so the search is announced ahead of any BSS
        // set-up line.
        EXPECT_EQ(b.stderr_lines.front(), "call mac80211autochannel for interface: wlan0\n");
      }
  // The edge case: 80 MHz, no answer, dual band, mixed.
  nvram_clear();
  put_base();
  set({{"wlan0_net_mode", "mixed"}, {"wlan0_channel", "0"}, {"wlan0_channelbw", "80"}});
  // auto_mask and channels still hold the values of the last pass above. With no answer the
  // fallback is 5500 MHz, which is channel 100, and the centre of its 80 MHz block is 5500 + 30 =
  // 5530.
  facts.band2 = facts.band5 = facts.ac = true;
  facts.auto_freq = 0;
  hostapd_build b = build_ap();
  for (const char *l : {"channel=100", "frequency=5500", "vht_oper_chwidth=1", "vht_oper_centr_freq_seg0_idx_freq=5530"})
    EXPECT_TRUE(has_line(b, l)) << l;
  EXPECT_EQ(value_of(b, "ht_capab").compare(0, 7, "[HT40+]"), 0);
}

// The radio is brought up for the automatic choice, and only then.
std::vector<std::string> g_brought_up;
TEST_F(HostapdConf, RadioBroughtUpOnlyForTheAutomaticChoice) {
  // The lambda captures nothing, so it records into a global vector. That vector outlives the
  // fixture and is cleared before each build.
  facts.bring_up = [](const char *r) { g_brought_up.push_back(r); };
  for (const char *ch : {"0", "2437"}) {
    nvram_clear();
    g_brought_up.clear();
    put_base();
    set({{"wlan0_channel", ch}});
    hostapd_build b = build_ap();
    ASSERT_TRUE(b.has_interface) << ch;
    // The whole list is compared, so a second call for the same radio would fail as well. The
    // fixed channel 2437 must lead to no call at all.
    EXPECT_EQ(g_brought_up, std::string(ch) == "0" ? std::vector<std::string>{"wlan0"} : std::vector<std::string>{})
        << ch;
  }
}

// 2.4 GHz VHT at 80 MHz needs the superchannel test: the board's extended
// channel set, regulatory mode "0" and the firmware kind "orvan", all three.
TEST_F(HostapdConf, SuperchannelTestNeedsBoardRegulatoryAndFirmware) {
  // The first row meets all three conditions and each later row breaks exactly one. The last row
  // shows that an empty regulatory mode does not count as "0".
  struct row {
    bool board;
    const char *regulatory, *fwtype;
    bool vht;
  } rows[] = {{true, "0", "orvan", true},  {false, "0", "orvan", false}, {true, "1", "orvan", false},
              {true, "0", "other", false}, {true, "", "orvan", false}};
  for (const row &x : rows) {
    nvram_clear();
    put_base();
    set({{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "80"}, {"wlan0_turbo_qam", "1"}, {"wlan0_regulatory", x.regulatory},
         {"wlan0_fwtype", x.fwtype}});
    // The 256-QAM fact and the wlan0_turbo_qam setting are on in all rows, so they cannot explain
    // a difference in the result.
    facts.band2 = facts.qam256 = true;
    facts.superchannel = x.board;
    hostapd_build b = build_ap();
    EXPECT_EQ(has_line(b, "ieee80211ac=1"), x.vht) << x.board << " " << x.regulatory << " " << x.fwtype;
  }
}

// A null word means that no 40 MHz extension was chosen. EXPECT_STREQ accepts null only against
// null, so those rows can be compared like the others.
TEST(HostapdTables, AutochannelMasksLastMatchWins) {
  struct c {
    unsigned mask;
    int width;
    const char *word;
    int offset, index;
  } cases[] = {
      {0xff, 160, "HT40-", -1, 14}, {0x80, 160, "HT40+", 1, 14}, {0x60, 160, "HT40+", 1, 6},
      {0x3c, 80, "HT40-", 1, 2},    {0x28, 80, "HT40+", 1, 6},   {0x08, 8080, "HT40+", -1, 2},
      {0x18, 40, "HT40+", 1, 7},    {0x08, 40, "HT40-", -1, 7},  {0x00, 80, nullptr, 0, 7},
      {0xff, 20, nullptr, 0, 7},
  };
  for (const c &x : cases) {
    // The start values show which outputs are left alone. Mask 0x00 changes neither, and the 40
    // MHz rows set the offset but keep index 7. At 20 MHz nothing changes even with all mask bits
    // set.
    int off = 0, idx = 7;
    const char *w = autochannel_word(x.mask, x.width, &off, &idx);
    EXPECT_STREQ(w, x.word) << x.mask << " " << x.width;
    EXPECT_EQ(off, x.offset) << x.mask << " " << x.width;
    EXPECT_EQ(idx, x.index) << x.mask << " " << x.width;
  }
}

// Without a special board the position goes into byte 0 and the last byte stays. With either of
// the two boards byte 0 is the same for all positions and the last byte counts up.
TEST(HostapdTables, BssidsForEveryPosition) {
  // Byte 0 is zero, so the derived value shows up unchanged. The last byte is 0xfe so that
  // counting up soon overflows it.
  const unsigned char base[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xfe};
  for (int i = 1; i <= 16; i++) {
    unsigned char o[6], b[6];
    derive_bssid(base, i, 0, o);
    // Position 1 gives 2, position 2 gives 6 and position 16 gives 62. Each has bit 0x02 set,
    // which marks a locally administered address, and bit 0x01 clear, as a single station's
    // address needs.
    EXPECT_EQ(o[0], static_cast<unsigned char>((i - 1) * 4 + 2)) << i;
    EXPECT_EQ(o[5], 0xfe) << i;
    for (int brand : {0x101101, 0x102101}) {
      derive_bssid(base, i, brand, b);
      EXPECT_EQ(b[0], 0x02) << i;
      // The sum wraps within the byte: position 1 gives 0xff and position 2 gives 0x00. For
      // position 16 the masked value is 0, so the last byte equals the base again and only byte 0
      // differs.
      EXPECT_EQ(b[5], static_cast<unsigned char>(0xfe + (i & 15))) << i;
    }
  }
}

// Adds nothing to the fixture; it only lists the security tests under a suite name of their own.
class HostapdSecurity : public HostapdConf {};

// The strict flag takes TKIP out of the group list when it is merely a fallback, as in the first
// two rows. It stays when it is the chosen pairwise cipher, as in the third. The "wpa3-128" and
// "wpa3-192" rows get their ciphers without any cipher setting.
TEST_F(HostapdSecurity, CipherLists) {
  struct c {
    std::vector<std::pair<const char *, const char *>> kv;
    bool strict;
    const char *pairwise, *group;
  } cases[] = {
      {{{"wlan0_ccmp", "1"}, {"wlan0_gcmp-256", "1"}}, false, "CCMP GCMP-256", "CCMP TKIP GCMP-256 GCMP"},
      {{{"wlan0_ccmp", "1"}, {"wlan0_gcmp-256", "1"}}, true, "CCMP GCMP-256", "CCMP GCMP-256 GCMP"},
      {{{"wlan0_tkip", "1"}}, true, "TKIP", "TKIP"},
      {{{"wlan0_ccmp-256", "1"}}, true, "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP"},
      {{{"wlan0_ccmp-256", "1"}}, false, "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP TKIP"},
      {{{"wlan0_akm", "wpa3-192"}}, false, "GCMP-256", "GCMP-256 GCMP CCMP TKIP"},
      {{{"wlan0_akm", "wpa3-128"}}, true, "GCMP", "GCMP CCMP"},
      {{}, false, "", ""},
  };
  for (const c &x : cases) {
    // put_base is not called here, so the last row really has neither a cipher nor a key
    // management setting, and both lists must come out empty.
    nvram_clear();
    for (const auto &p : x.kv) ASSERT_EQ(nvram_set(p.first, p.second), 0);
    std::string pw, g;
    build_cipher_lists(facts, "wlan0", pw, &g, x.strict);
    EXPECT_EQ(pw, x.pairwise);
    EXPECT_EQ(g, x.group);
  }
}

// In ieee80211w, 0 is off, 1 optional and 2 required: "psk2" gives 0, "psk3" gives 2, and both
// together give 1 so that older stations can still join. wpa is a bit field, so "psk psk2" gives 1
// + 2 = 3. The space at the end of the key management words is part of the expected value.
TEST_F(HostapdSecurity, MfpMatrixKeyMgmtAndKeys) {
  struct c {
    const char *akm, *mfp, *ft;
    const char *w80211w, *wpa, *key_mgmt;
  } cases[] = {
      {"psk2", nullptr, nullptr, "0", "2", "WPA-PSK "},
      {"psk", nullptr, nullptr, "0", "1", "WPA-PSK "},
      {"psk psk2", nullptr, nullptr, "0", "3", "WPA-PSK "},
      {"psk2", "1", nullptr, "2", "2", "WPA-PSK "},
      {"psk2", "-1", nullptr, "1", "2", "WPA-PSK "},
      {"psk2", "x", nullptr, "<none>", "2", "WPA-PSK "},
      {"psk2 psk3", nullptr, nullptr, "1", "2", "WPA-PSK SAE "},
      {"psk2 psk2-sha256", nullptr, "1", "1", "2", "WPA-PSK WPA-PSK-SHA256 FT-PSK "},
      {"psk3", nullptr, nullptr, "2", "2", "SAE "},
      {"psk3", nullptr, "1", "2", "2", "SAE FT-SAE "},
      {"owe", nullptr, nullptr, "2", "2", "OWE "},
      {"wpa2 wpa3", nullptr, nullptr, "1", "2", "WPA-EAP "},
      {"wpa2-sha256", nullptr, "1", "2", "2", "WPA-EAP-SHA256 FT-EAP "},
      {"wpa3-128 wpa3-192", nullptr, "1", "2", "2", "WPA-EAP-SUITE-B WPA-EAP-SUITE-B-192 FT-EAP-SHA384 FT-EAP "},
      {"wpa psk3 owe", nullptr, nullptr, "1", "3", "SAE OWE WPA-EAP "},
  };
  for (const c &x : cases) {
    nvram_clear();
    // Each row then gets every kind of credential, needed or not, so that no BSS is left out for
    // lack of a key and only the three varied settings matter.
    put_base();
    set({{"wlan0_akm", x.akm}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "passphrase1"}, {"wlan0_sae_key", "sae"},
         {"wlan0_nas", "ap1"}, {"wlan0_domain", "a1b2"}, {"wlan0_radius_ipaddr", "10.0.0.2"},
         {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s"}, {"lan_ipaddr", "192.168.1.1"}});
    // A null leaves the setting unmade and so tests the default, which is not the same as the
    // invalid "x" that drops the line.
    if (x.mfp) set({{"wlan0_mfp", x.mfp}});
    if (x.ft) set({{"wlan0_ft", x.ft}});
    hostapd_build b = build_ap();
    ASSERT_TRUE(b.has_interface) << x.akm;
    EXPECT_EQ(value_of(b, "ieee80211w"), x.w80211w) << x.akm;
    EXPECT_EQ(value_of(b, "wpa"), x.wpa) << x.akm;
    EXPECT_EQ(value_of(b, "wpa_key_mgmt"), x.key_mgmt) << x.akm;
    expect_hostapd_accepts(b, "mfp.conf");
  }
  // Keys: a raw PSK, SAE alone, brcmfmac drops SAE.
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"},
       {"wlan0_wpa_psk", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
  // 64 hex digits are the 256-bit key itself and go into wpa_psk, while a passphrase goes into
  // wpa_passphrase.
  EXPECT_EQ(value_of(build_ap(), "wpa_psk").size(), 64u);
  set({{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "passphrase1"}});
  facts.brcmfmac = true;
  hostapd_build b = build_ap();
  // The same "psk2 psk3" gave both words and ieee80211w=1 in the table above. With brcmfmac the
  // SAE word goes, and with it the reason for optional frame protection.
  EXPECT_EQ(value_of(b, "wpa_key_mgmt"), "WPA-PSK ");
  EXPECT_EQ(value_of(b, "ieee80211w"), "0");
  EXPECT_EQ(b.modules, std::vector<std::string>{"crypto_hash crypto_null aead ctr ccm cmac"});
  // The older single cipher setting and its flags.
  facts.brcmfmac = false;
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "psk2"}, {"wlan0_crypto", "tkip+aes"}, {"wlan0_wpa_psk", "passphrase1"}});
  b = build_ap();
  // The single value "tkip+aes" stands for two ciphers. The checks below expect it to be recorded
  // as separate flags too, together with one for the "psk2" mode.
  EXPECT_EQ(value_of(b, "wpa_pairwise"), "TKIP CCMP");
  std::set<std::pair<std::string, std::string>> st(b.store.begin(), b.store.end());
  for (const char *k : {"wlan0_tkip", "wlan0_ccmp", "wlan0_psk2"}) EXPECT_TRUE(st.count({k, "1"})) << k;
  expect_hostapd_accepts(b, "tkip_aes.conf");
}

TEST_F(HostapdConf, OwnKeysOnlyWhereTheyBelong) {
  put_base();
  hostapd_build b = build_ap();
  // 20 MHz 2.4 GHz: no VHT centre lines; the others are there.
  for (const char *k : own_keys) {
    // value_of adds its own "=", so the one at the end of the key is cut off first.
    std::string key = std::string(k, strlen(k) - 1);
    bool vht = key.compare(0, 8, "vht_oper") == 0;
    // Both sides are truth values: the two VHT centre keys must be missing and the other seven
    // present. hostapd_says strips these keys, so the parse by hostapd says nothing about them.
    EXPECT_EQ(value_of(b, key) != "<none>", !vht) << key;
  }
}
}  // namespace

namespace {
// The directive names of a text, the user's own "%s_config" lines aside.
std::set<std::string> directives(const std::string &text) {
  // Repeated names collapse into one entry, so this shows which directives occur, not how often. A
  // line without "=" is kept whole.
  std::set<std::string> k;
  for (const std::string &l : lines_of(text))
    if (!l.empty()) k.insert(l.substr(0, l.find('=')));
  return k;
}

// First the directive names written for harmless settings are collected. Then each hostile value
// is put into one setting at a time, in each context, and the result may use only those names.
TEST_F(HostapdConf, HostileValuesInEverySettingAddNoDirective) {
  const std::vector<std::pair<const char *, const char *>> contexts[] = {
      {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "passphrase1"}, {"wlan0_ft", "1"},
       {"wlan0_nas", "ap1"}, {"wlan0_domain", "a1b2"}, {"wlan0_macmode", "allow"},
       {"wlan0_maclist", "00:11:22:33:44:55"}, {"wlan0_rts", "1"}, {"wlan0_at_policy", "2"},
       {"wlan0_wpa_gtk_rekey", "3600"}},
      {{"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "sae"}, {"wlan0_macmode", "deny"}},
      {{"wlan0_akm", "wpa2"}, {"wlan0_ccmp", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "dhcp"},
       {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s"},
       {"wlan0_radius2_ipaddr", "10.0.0.3"}, {"wlan0_radius2_port", "1812"}, {"wlan0_radius2_key", "s2"},
       {"wlan0_acct", "1"}, {"wlan0_acct_ipaddr", "10.0.0.2"}, {"wlan0_acct_port", "1813"},
       {"wlan0_acct_key", "s3"}},
      {{"wlan0_akm", "radius"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "disabled"},
       {"wlan0_local_ip", "192.168.1.1"}, {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"},
       {"wlan0_radius_key", "s"}},
      {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_key2", "abcde"}, {"wlan0_key", "1"},
       {"wlan0_authmode", "auto"}, {"wlan0_wpa_debug", "2"}},
      {{"wlan0_akm", "disabled"}, {"wlan0_owe_ifname", "wlan0.1"}, {"wlan0.1_akm", "owe"}, {"wlan0.1_owe", "1"},
       {"wlan0.1_owe_ifname", "wlan0"}, {"wlan0.1_ccmp", "1"}, {"mac_clone_enable", "1"},
       {"def_whwaddr", "02:00:00:00:00:09"}},
  };
  const char *const keys[] = {
      "wlan0_net_mode", "wlan0_akm", "wlan0_channel", "wlan0_channel2", "wlan0_channelbw", "wlan0_ldpc",
      "wlan0_shortgi", "wlan0_gf", "wlan0_smps", "wlan0_subf", "wlan0_mubf", "wlan0_bcn", "wlan0_at_policy",
      "wlan0_turbo_qam", "wlan0_preamble", "wlan0_d_lowack", "wlan0_wmm", "wlan0_uapsd", "wlan0_mode",
      "wlan0_hwaddr", "wlan0_macmode", "wlan0_maclist", "wlan0_ap_isolate", "wlan0_closed", "wlan0_maxassoc",
      "wlan0_dtim", "wlan0_ssid", "wlan0_bridged", "wlan0_wpa_debug", "wlan0_authmode", "wlan0_key", "wlan0_key1",
      "wlan0_key2", "wlan0_key3", "wlan0_key4", "wlan0_local_ip", "wlan0_radius_retry", "wlan0_radius_ipaddr",
      "wlan0_radius_port", "wlan0_radius_key", "wlan0_radius2_ipaddr", "wlan0_radius2_port", "wlan0_radius2_key",
      "wlan0_acct", "wlan0_acct_ipaddr", "wlan0_acct_port", "wlan0_acct_key", "wlan0_connect", "wlan0_stay",
      "wlan0_poll_time", "wlan0_strikes", "wlan0_at_weight", "wlan0_at_limit", "wlan0_protmode", "wlan0_rts",
      "wlan0_rtsvalue", "wlan0_owe_ifname", "wlan0_owe", "wlan0_mfp", "wlan0_ft", "wlan0_ccmp", "wlan0_tkip",
      "wlan0_ccmp-256", "wlan0_gcmp", "wlan0_gcmp-256", "wlan0_crypto", "wlan0_wpa_psk", "wlan0_sae_key",
      "wlan0_eapol_version", "wlan0_disable_eapol_key_retries", "wlan0_wpa_gtk_rekey", "wlan0_wpa_strict_rekey",
      "wlan0_nas", "wlan0_domain", "wlan0_vifs", "wlan0_regdomain", "mac_clone_enable", "def_whwaddr",
      "wan_proto", "lan_ipaddr", "wlan0.1_hwaddr", "wlan0.1_owe_ifname", "wlan0.1_ssid", "wlan0.1_akm",
  };
  expect_listed(keys, "the access-point builder");
  std::vector<std::string> values = hostile_values();
  for (const std::string &v :
       {std::string("home\nINJECTED=1"), std::string(33, 'S'), std::string(4082, 'A') + "INJECTED=1",
        std::string(64, 'z'), std::string("x|mac=02:00:00:00:00:01"), std::string("pass\x01word"),
        std::string("secret\nINJECTED=1"), std::string("0123456"), std::string("00:11:22:33:44:55 nomac"),
        std::string("\x7f\x7f\x7f\x7f\x7f")})
    values.push_back(v);
  // More bands and features are switched on so that more of the builder's branches run. The bridge
  // name is needed because the contexts set wlan0_bridged.
  facts.ac = facts.band5 = facts.qam256 = true;
  facts.bridge_of = [](const char *) { return std::string("br0"); };
  std::set<std::string> checked, allowed = {"ssid2"};  // ssid2: the hex form of the network name
  int refused = 0, parsed = 0;
  // The directives harmless values write in any of the contexts.
  for (const auto &ctx : contexts) {
    nvram_clear();
    put_base();
    for (const char *kv : {"wlan0_vifs=wlan0.1", "wlan0.1_ssid=guest", "wlan0.1_akm=disabled", "wlan0_bridged=1"})
      (void)nvram_set(std::string(kv, strchr(kv, '=')).c_str(), strchr(kv, '=') + 1);
    for (const auto &p : ctx) (void)nvram_set(p.first, p.second);
    // The names of all contexts go into one set, because a hostile value may turn one context into
    // another, for example by changing the key management.
    for (const std::string &d : directives(build_ap(1).text)) allowed.insert(d);
  }
  for (const auto &ctx : contexts) {
    // Puts back the complete harmless state, so that exactly one setting is hostile in each build.
    // The context comes last because it replaces values such as wlan0_akm.
    auto base = [&] {
      nvram_clear();
      put_base();
      (void)nvram_set("wlan0_vifs", "wlan0.1");
      (void)nvram_set("wlan0.1_ssid", "guest");
      (void)nvram_set("wlan0.1_akm", "disabled");
      (void)nvram_set("wlan0_bridged", "1");
      for (const auto &p : ctx) (void)nvram_set(p.first, p.second);
    };
    for (const char *k : keys)
      for (const std::string &v : values) {
        base();
        ASSERT_EQ(nvram_set(k, v.c_str()), 0) << k;
        hostapd_build b = build_ap(1);
        // The value is cut to 40 characters to keep the failure messages readable; some values are
        // thousands of characters long.
        std::string what = std::string(k) + " = " + v.substr(0, 40);
        for (const std::string &l : lines_of(b.text)) {
          // hostapd reads into a 4096-byte line buffer, so a longer line is split and its tail
          // read as a new directive. A 13-character start such as "sae_password=" plus 4082
          // letters fills 4095 characters, which would put "INJECTED=1" at the start of the next
          // read.
          EXPECT_LT(l.size(), 4095u) << what;
          EXPECT_NE(l.compare(0, 8, "INJECTED"), 0) << what;
          EXPECT_NE(l.compare(0, 1, "-"), 0) << what;
        }
        // Only names are compared here. A known directive with an unusual value passes and is left
        // to hostapd's own parse below.
        for (const std::string &d : directives(b.text)) EXPECT_TRUE(allowed.count(d)) << what << " adds " << d;
        // The MAC filter files are separate from the main text, so a word that is no address has
        // to be looked for there as well.
        for (const auto &f : b.files) EXPECT_EQ(f.second.find("nomac"), std::string::npos) << what;
        for (const std::string &l : b.logs) EXPECT_EQ(l.find("INJECTED"), std::string::npos) << what << " logged: " << l;
        // Leaving the BSS out is a valid answer to a hostile value. It is counted, and there is no
        // file to parse.
        if (!b.has_interface) {
          refused++;
          continue;
        }
        // Many values end in the same text. insert reports false for a text seen before, which
        // saves starting hostapd again for it.
        if (!checked.insert(b.text).second) continue;
        parsed++;
        expect_hostapd_accepts(b, "hostile.conf");
        // Stops at the first failing combination; going on would start hostapd many more times and
        // bury the first message.
        if (HasFailure()) return;
      }
  }
  // Guards against an empty success: at least one value must have been refused, and more than ten
  // different files must have reached hostapd.
  EXPECT_GT(refused, 0);
  EXPECT_GT(parsed, 10);
}

// The newline in the network name is legal and is written in hex, with 0a between 686f6d65 and
// 6e6574. A name of 33 bytes is over the limit of 32, and a passphrase of 7 characters is under
// the minimum of 8.
TEST_F(HostapdConf, HostileValuesLeaveTheBssOutOrWriteItSafely) {
  struct c {
    const char *key, *value, *line;  // line: the line written, null: the BSS left out
  } cases[] = {
      {"wlan0_ssid", "home\nnet", "ssid2=686f6d650a6e6574"},
      {"wlan0_ssid", "123456789012345678901234567890123", nullptr},
      {"wlan0_wpa_psk", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", nullptr},
      {"wlan0_wpa_psk", "pass\x01word", nullptr},
      {"wlan0_wpa_psk", "1234567", nullptr},
      {"wlan0_wpa_psk", "  spaces are fine  ", "wpa_passphrase=  spaces are fine  "},
  };
  for (const c &x : cases) {
    nvram_clear();
    // The valid WPA2 settings come first and the row's value replaces one of them, so a refusal
    // can only be due to that value.
    put_base();
    set({{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "passphrase1"}});
    set({{x.key, x.value}});
    hostapd_build b = build_ap();
    if (!x.line) {
      EXPECT_FALSE(b.has_interface) << x.key;
      EXPECT_TRUE(b.text.empty()) << x.key;
      ASSERT_FALSE(b.logs.empty()) << x.key;
      // The log has to say something about the refusal, but it must not repeat the value, which
      // may be a secret.
      EXPECT_EQ(b.logs.back().find(x.value), std::string::npos);
    } else {
      // The line is compared whole, so the spaces at both ends of the passphrase have to survive.
      EXPECT_TRUE(has_line(b, x.line)) << x.key << "\n" << b.text;
      expect_hostapd_accepts(b, "hostile1.conf");
    }
  }
  // SAE with a station binding, a RADIUS secret with a newline: left out.
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "x|mac=02:00:00:00:00:01"}});
  // hostapd takes "|mac=" after an SAE password as an option that binds it to one station, so this
  // text cannot be written as a plain password.
  EXPECT_FALSE(build_ap().has_interface);
  set({{"wlan0_akm", "wpa2"}, {"lan_ipaddr", "192.168.1.1"}, {"wlan0_radius_ipaddr", "10.0.0.2"},
       {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s\nINJECTED=1"}});
  // Nothing was cleared since the SAE case, but the key management is now "wpa2", so the refusal
  // comes from the RADIUS secret.
  EXPECT_FALSE(build_ap().has_interface);
  // A bad second server drops only its lines.
  set({{"wlan0_radius_key", "s"}, {"wlan0_radius2_ipaddr", "10.0.0.3"}, {"wlan0_radius2_port", "1812"},
       {"wlan0_radius2_key", "s\nINJECTED=1"}});
  // The first secret has been replaced by a good one, so only the second server is still bad.
  hostapd_build b = build_ap();
  EXPECT_TRUE(b.has_interface);
  // A set never counts a name more than once, so this proves only that a server is there. The next
  // check shows that it is not the second one.
  EXPECT_EQ(directives(b.text).count("auth_server_addr"), 1u);
  EXPECT_EQ(b.text.find("10.0.0.3"), std::string::npos);
  // A WEP key of a bad length is left out; the default key names a set one.
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456"}, {"wlan0_key2", "abcdefghijklm"}, {"wlan0_key", ""}});
  b = build_ap();
  // A key must have 5 or 13 plain characters, or 10 or 26 hex digits; this one has 7.
  EXPECT_FALSE(has_line(b, "wep_key0=0123456"));
  // The settings count keys from 1 and hostapd from 0, so wlan0_key2 becomes wep_key1. The 13
  // plain characters are written in quotes to tell them from hex digits.
  EXPECT_TRUE(has_line(b, "wep_key1=\"abcdefghijklm\""));
  // wlan0_key is empty, so the index has to come from the one key that was accepted.
  EXPECT_TRUE(has_line(b, "wep_default_key=1"));
  expect_hostapd_accepts(b, "wep_bad.conf");
  // A bad MAC word is skipped, the good one kept.
  set({{"wlan0_akm", "disabled"}, {"wlan0_macmode", "allow"}, {"wlan0_maclist", "00:11:22:33:44:55 nomac 66:77:88:99:AA:BB"}});
  b = build_ap();
  ASSERT_EQ(b.files.size(), 1u);
  // The path begins with "/tmp", which hostapd_says relies on when it moves the file into its own
  // directory.
  EXPECT_EQ(b.files[0].first, "/tmp/wlan0_accept");
  EXPECT_EQ(b.files[0].second, "00:11:22:33:44:55\n66:77:88:99:AA:BB\n");
  // The value 1 makes hostapd admit only the stations on the accept list, which is what "allow"
  // asks for.
  EXPECT_TRUE(has_line(b, "macaddr_acl=1"));
  expect_hostapd_accepts(b, "maclist.conf");
  // An empty number drops its line: no "wpa_group_rekey=" that turns rekeying off.
  nvram_clear();
  put_base();
  set({{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "passphrase1"}, {"wlan0_maxassoc", ""}});
  b = build_ap();
  // wlan0_wpa_gtk_rekey was not set at all here, while wlan0_maxassoc was set to an empty string.
  // Both cases must leave the line out.
  EXPECT_EQ(value_of(b, "wpa_group_rekey"), "<none>");
  EXPECT_EQ(value_of(b, "max_num_sta"), "<none>");
}

// The vif is open and could be built by itself, but a "bss=" block has to follow an "interface="
// block. With the radio's own BSS left out, the vif must not be written either.
TEST_F(HostapdConf, FirstBssLeftOutLeavesNoFileAndLaterBssesNothingToAppendTo) {
  put_base();
  set({{"wlan0_akm", "8021X"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "disabled"}});
  hostapd_build b = build_ap(1);
  EXPECT_FALSE(b.has_interface);
  EXPECT_TRUE(b.text.empty());
}
}  // namespace
