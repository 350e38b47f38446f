// The station supplicant's file built directly: whole-file goldens of the
// PSK, SAE, EAP, open, WEP, ad-hoc and mesh set-ups, each parsed by the
// real wpa_supplicant; the scan list, background scan and VHT mask tables;
// and hostile values in every setting the builder writes into a line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "wireless/supplicant_conf.h"

namespace {
const std::string golden_dir = TEST_DATA_DIR "/golden/supplicant/";

// A final newline ends the last line and adds no empty one, while an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "" and "b". A last line without a newline is still returned.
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

// wpa_supplicant's own parse, in a network namespace of its own (no radio
// there: a file it accepts ends at the driver). htmode and noscan are the
// router daemon's own fields, which Debian's does not know.
std::string supplicant_says(const std::string &text) {
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and a
  // fresh directory keeps the runs of different cases apart.
  std::string tmpl = TEST_TMP_DIR "/wpas-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  // The failure texts here do not hold the driver message expect_accepted looks for, so a broken
  // set-up fails the test and can't pass for an accepted file.
  if (!d) return "no directory";
  std::string dir = d, conf;
  // Both prefixes are eight characters long, counting the tab. Only the copy given to the program
  // loses these lines; the golden comparison sees the full text.
  for (const std::string &l : lines_of(text))
    if (l.compare(0, 8, "\thtmode=") != 0 && l.compare(0, 8, "\tnoscan=") != 0) conf += l + "\n";
  std::string path = dir + "/f.conf", out = dir + "/out";
  if (write_file(path.c_str(), conf) != 0) return "cannot write";
  // The list holds a pointer into path, which therefore has to outlive the call, and it ends with
  // a null pointer.
  const char *argv[] = {"unshare", "-n", "wpa_supplicant", "-D", "nl80211", "-i", "wlan0", "-c", path.c_str(), nullptr};
  (void)_evalpid(argv, out.c_str(), 20, nullptr);
  // Stays empty if no output could be read, which expect_accepted then reports as a failure.
  std::string said;
  (void)read_file(out.c_str(), said);
  return said;
}

// Acceptance is seen from an error: with the file parsed, the program goes on to the nl80211
// driver and fails there. That message must be present, since the two checks for absent complaints
// would also hold for empty output.
void expect_accepted(const std::string &text, const std::string &name) {
  std::string said = supplicant_says(text);
  EXPECT_NE(said.find("Failed to initialize driver 'nl80211'"), std::string::npos) << name << ":\n" << said;
  EXPECT_EQ(said.find("Line "), std::string::npos) << name << ":\n" << said << "\n" << text;
  // Needs its own check, because the search for "Line " is case-sensitive and doesn't match the
  // small l here.
  EXPECT_EQ(said.find("Long line"), std::string::npos) << name << ":\n" << said;
}

// Compares whole lines, so the leading tab counts, and so does a trailing blank, as in
// "\tkey_mgmt=SAE ".
bool has_line(const std::string &t, const std::string &l) {
  for (const std::string &x : lines_of(t))
    if (x == l) return true;
  return false;
}
int count_of(const std::string &t, const std::string &l) {
  int n = 0;
  for (const std::string &x : lines_of(t)) n += x == l;
  return n;
}

using kv = std::vector<std::pair<const char *, const char *>>;

// Each test gets a new fixture object with empty settings and default facts. Within one test both
// persist: nvram_clear between rows resets the settings but not a change made to facts.
class SupplicantConf : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    nvram_clear();
  }
  // Adds to what is already set and overwrites equal keys, so a test can lay a few changes over
  // sta_psk2. A failed assertion leaves only this helper; the test itself goes on.
  void set(const kv &pairs) {
    for (const auto &p : pairs) ASSERT_EQ(nvram_set(p.first, p.second), 0) << p.first;
  }
  supplicant_build build(bool adhoc = false) { return build_supplicant_conf(facts, "wlan0", adhoc); }
  // Holds a build against the stored file and against the real parser, so a golden that was
  // updated with a bad line is still caught. A refused build stops here, before its text is
  // compared.
  void golden(const supplicant_build &b, const std::string &name) {
    ASSERT_TRUE(b.ok) << name;
    expect_golden_file(golden_dir + name, b.text);
    expect_accepted(b.text, name);
  }
  supplicant_facts facts;
};

// A complete working station, used as a base: a test changes one setting on top of it, so a
// different result comes from that setting.
const kv sta_psk2 = {{"wlan0_mode", "sta"},       {"wlan0_akm", "psk2"},          {"wlan0_ccmp", "1"},
                     {"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "20"},      {"wlan0_ssid", "home"},
                     {"wlan0_wpa_psk", "correct horse"}};

TEST_F(SupplicantConf, Psk2StationInExactOrder) {
  set(sta_psk2);
  supplicant_build b = build();
  golden(b, "psk2_sta.conf");
  // Repeats the golden inside the test so that the order can be read here. The blank after WPA-PSK
  // belongs to the output. The group line also allows TKIP although pairwise is CCMP alone, as the
  // two lists are separate.
  EXPECT_EQ(b.text,
            "ap_scan=1\nctrl_interface=/var/run/wpa_supplicant\nfast_reauth=1\neapol_version=1\nnetwork={\n"
            "\tdisable_ht40=1\n\tssid=\"home\"\n\tscan_ssid=1\n\tkey_mgmt=WPA-PSK \n\tieee80211w=0\n"
            "\tpairwise=CCMP\n\tgroup=CCMP TKIP\n\tproto=RSN\n\tpsk=\"correct horse\"\n}\n");
  // The builder hands back LEDs and settings to store as data beside the text, so they can be
  // checked without hardware.
  EXPECT_EQ(b.leds, std::vector<int>{17});
  EXPECT_EQ(b.store, (std::vector<std::pair<std::string, std::string>>{{"wlan0_psk2", "1"}}));
}

TEST_F(SupplicantConf, SecurityGoldens) {
  struct c {
    const char *name;
    kv pairs;
    // Passed to build(). Two of the rows are ad-hoc networks, and both of these name a channel.
    bool adhoc;
  } cases[] = {
      {"psk_psk2_ft.conf",
       {{"wlan0_akm", "psk psk2"}, {"wlan0_tkip", "1"}, {"wlan0_ccmp", "1"}, {"wlan0_ft", "1"},
        {"wlan0_wpa_psk", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"wlan0_bssid", "02:11:22:33:44:55"}},
       false},
      {"psk2_sha256_mfp.conf",
       {{"wlan0_akm", "psk2-sha256"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "12345678"}, {"wlan0_mfp", "-1"}},
       false},
      {"psk3_sta.conf", {{"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "battery staple"}}, false},
      {"crypto_tkip_aes.conf", {{"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip+aes"}, {"wlan0_wpa_psk", "12345678"}},
       false},
      {"adhoc_psk2_cellid.conf",
       {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "12345678"}, {"wlan0_channel", "2437"},
        {"wlan0_channelbw", "40"}, {"wlan0_net_mode", "ng-only"}, {"wlan0_cellid", "02:00:00:00:00:01"}},
       true},
      {"open_sta.conf", {{"wlan0_akm", "disabled"}, {"wlan0_net_mode", "ng-only"}}, false},
      {"wep_shared.conf",
       {{"wlan0_akm", "wep"}, {"wlan0_authmode", "shared"}, {"wlan0_key1", "0123456789"}, {"wlan0_key2", "abcde"},
        {"wlan0_key", "2"}},
       false},
      {"wep_adhoc.conf",
       {{"wlan0_akm", "wep"}, {"wlan0_key3", "0123456789abcdef0123456789"}, {"wlan0_channel", "2412"}}, true},
      {"bgscan_learn_scanlist.conf",
       {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "12345678"}, {"wlan0_bgscan_mode", "learn"},
        {"wlan0_bgscan_short_int", "10"}, {"wlan0_bgscan_threshold", "-60"}, {"wlan0_scanlist", "2412 2437,2462"},
        {"wlan0_supplicantext", "# the user's own\n"}},
       false},
  };
  for (const c &x : cases) {
    // Without this a key of one row, a cipher or a WEP key for example, would still be set when
    // the next row's file is built.
    nvram_clear();
    set({{"wlan0_ssid", "home"}});
    set(x.pairs);
    golden(build(x.adhoc), x.name);
  }
}

// One SAE mesh on 5180 is built at four widths, and only the width lines may differ. The real
// parser is given the files too, without the two fields it doesn't know.
TEST_F(SupplicantConf, MeshWithSaeAndWidths) {
  struct c {
    const char *bw, *name;
    // The centre is the middle of the block that starts at 5180: channels 5180 to 5240 give 5210
    // for 80 MHz, and 5180 to 5320 give 5250 for 160 MHz. The second centre, 5775, is asked for
    // only at 80+80, although wlan0_channel2 is set in all rows.
    std::vector<const char *> want;
  } cases[] = {
      {"20", "mesh_psk3.conf", {"\thtmode=HT20"}},
      {"80", "mesh_80.conf", {"\tht40=1", "\thtmode=HT40+", "\tvht=1", "\tmax_oper_chwidth=1", "\tvht_center_freq1=5210"}},
      {"80+80", "mesh_8080.conf",
       {"\tvht=1", "\tmax_oper_chwidth=3", "\tvht_center_freq1=5210", "\tvht_center_freq2=5775"}},
      {"160", "mesh_160.conf", {"\tvht=1", "\tmax_oper_chwidth=2", "\tvht_center_freq1=5250"}},
  };
  for (const c &x : cases) {
    nvram_clear();
    set({{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_ssid", "mesh1"},
         {"wlan0_sae_key", "mesh secret"}, {"wlan0_channel", "5180"}, {"wlan0_channel2", "5775"},
         {"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", x.bw}});
    supplicant_build b = build();
    golden(b, x.name);
    // These hold at all four widths. The value ieee80211w=2 makes management frame protection
    // mandatory, which SAE calls for; the station file above has 0.
    for (const char *l : {"sae_groups=19 20 21", "\tmode=5", "\tmesh_fwding=1", "\tnoscan=1", "\tieee80211w=2",
                          "\tsae_password=\"mesh secret\"", "\tgroup=CCMP", "\tfrequency=5180"})
      EXPECT_TRUE(has_line(b.text, l)) << x.name << ": " << l;
    for (const char *l : x.want) EXPECT_TRUE(has_line(b.text, l)) << x.name << ": " << l;
    EXPECT_EQ(b.text.find("ap_scan"), std::string::npos) << x.name;
    // In contrast to the station file, whose group line allows TKIP, a mesh file may not mention
    // it anywhere.
    EXPECT_EQ(b.text.find("TKIP"), std::string::npos) << x.name;
  }
}

TEST_F(SupplicantConf, MeshKeepsOnlySae) {
  // wpa_supplicant takes no WPA-PSK on a mesh: with SAE beside it, SAE
  // alone; without SAE, no file.
  set({{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2 psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_ssid", "m"},
       {"wlan0_sae_key", "k"}, {"wlan0_wpa_psk", "12345678"}, {"wlan0_channel", "2412"}});
  supplicant_build b = build();
  ASSERT_TRUE(b.ok);
  EXPECT_TRUE(has_line(b.text, "\tkey_mgmt=SAE "));
  expect_accepted(b.text, "mesh psk2 psk3");
  set({{"wlan0_akm", "psk2"}});
  // Only the akm word has changed. The SAE key, the passphrase and the channel are still set, so
  // the refusal is due to the missing psk3.
  EXPECT_FALSE(build().ok);
}

TEST_F(SupplicantConf, ScanFrequencies) {
  // Ranges are filled from this list, while a single number is taken as it stands: 2412 is not in
  // the list and still comes out.
  facts.radio.channels = {{5180, 0}, {5200, 0}, {5220, 0}, {5240, 0}, {5260, 0}};
  struct c {
    // A range picks the listed channels between its ends, which need not be channels themselves:
    // 5170-5210 gives 5180 and 5200. Reversed ends are swapped. The two ranges that cover a single
    // listed channel, 5180-5185 and 5200-5200, expect no line, and words that aren't numbers are
    // dropped without spoiling the rest.
    const char *list, *want;  // want: the scan_freq value, null for no line
  } cases[] = {
      {"2412,2437;2462", "2412 2437 2462"},
      {"5180-5240", "5180 5200 5220 5240"},
      {"5240-5180", "5180 5200 5220 5240"},
      {"5180-5185", nullptr},
      {"5200-5200", nullptr},
      {"5170-5210", "5180 5200"},
      {"2412 5190-5250", "2412 5200 5220 5240"},
      {"abc 2412 x-y", "2412"},
      {"default", nullptr},
      {"", nullptr},
  };
  for (const c &x : cases) {
    nvram_clear();
    set(sta_psk2);
    set({{"wlan0_scanlist", x.list}});
    supplicant_build b = build();
    ASSERT_TRUE(b.ok) << x.list;
    if (x.want)
      EXPECT_TRUE(has_line(b.text, std::string("\tscan_freq=") + x.want)) << x.list << "\n" << b.text;
    else
      EXPECT_EQ(b.text.find("scan_freq"), std::string::npos) << x.list;
  }
}

// The value is mode, short interval, threshold and long interval, with a database path added for
// learn. The rows show the defaults 30, -45 and 300.
TEST_F(SupplicantConf, BackgroundScan) {
  struct c {
    // "0" counts as not set and gives the default. So does a short interval of 5 followed by a
    // quote and a newline: the result is 30, so the leading digit is not used by itself.
    kv pairs;
    const char *want;
  } cases[] = {
      {{{"wlan0_bgscan_mode", "simple"}}, "\tbgscan=\"simple:30:-45:300\""},
      {{{"wlan0_bgscan_mode", "simple"}, {"wlan0_bgscan_short_int", "0"}, {"wlan0_bgscan_threshold", "0"}},
       "\tbgscan=\"simple:30:-45:300\""},
      {{{"wlan0_bgscan_mode", "simple"}, {"wlan0_bgscan_short_int", "5"}, {"wlan0_bgscan_long_int", "60"}},
       "\tbgscan=\"simple:5:-45:60\""},
      {{{"wlan0_bgscan_mode", "learn"}, {"wlan0_bgscan_threshold", "-70"}},
       "\tbgscan=\"learn:30:-70:300:/tmp/wlan0_bgscan.db\""},
      {{{"wlan0_bgscan_mode", "simple"}, {"wlan0_bgscan_short_int", "5\"\nx=1"}}, "\tbgscan=\"simple:30:-45:300\""},
      {{{"wlan0_bgscan_mode", "off"}}, nullptr},
  };
  for (const c &x : cases) {
    nvram_clear();
    set(sta_psk2);
    set(x.pairs);
    supplicant_build b = build();
    ASSERT_TRUE(b.ok);
    if (x.want) {
      EXPECT_TRUE(has_line(b.text, x.want)) << b.text;
      // An exact line isn't enough, since the parser must also agree that the quoted value is well
      // formed.
      expect_accepted(b.text, x.want);
    } else {
      EXPECT_EQ(b.text.find("bgscan"), std::string::npos);
    }
  }
}

TEST_F(SupplicantConf, EapBlocks) {
  set({{"wlan0_ssid", "corp"}, {"wlan0_akm", "peap"}, {"wlan0_peap8021xuser", "alice"},
       {"wlan0_peap8021xpasswd", "pw1"}});
  supplicant_build b = build();
  golden(b, "peap.conf");
  // One method word makes one network block; the second build below names two methods and gets
  // two.
  EXPECT_EQ(count_of(b.text, "network={"), 1);
  EXPECT_TRUE(has_line(b.text, "\teap=PEAP"));
  EXPECT_TRUE(has_line(b.text, "\tphase1=\"peapver=0\""));
  // Without an enterprise or 802.1X word no key_mgmt line: the default
  // takes EAP, and an empty one would refuse the file.
  EXPECT_EQ(b.text.find("key_mgmt"), std::string::npos);

  set({{"wlan0_akm", "tls peap wpa2"}, {"wlan0_ccmp", "1"}, {"wlan0_tls8021xuser", "bob"},
       {"wlan0_tls8021xpasswd", "keypw"}, {"wlan0_tls8021xca", "CA"}, {"wlan0_tls8021xpem", "PEM"},
       {"wlan0_tls8021xprv", "PRV"}, {"wlan0_peap8021xphase1", "peapver=1"}, {"wlan0_peap8021xphase2", "auth=MSCHAPV2"},
       {"wlan0_tls8021xanon", "anon"}, {"wlan0_tls8021xaddopt", "fragment_size=1300"}});
  // Settings are not cleared between the builds here, so the PEAP block of this one still has the
  // user and password set at the top.
  b = build();
  golden(b, "tls_peap.conf");
  EXPECT_EQ(count_of(b.text, "network={"), 2);
  // The blocks come in the order of the words, TLS before PEAP. The wpa2 in the list makes no
  // block of its own; it shows as the WPA-EAP line in both.
  EXPECT_LT(b.text.find("\teap=TLS"), b.text.find("\teap=PEAP"));
  EXPECT_TRUE(has_line(b.text, "\tfragment_size=1300"));
  EXPECT_EQ(count_of(b.text, "\tkey_mgmt=WPA-EAP "), 2);
  EXPECT_EQ(b.cert_dir, "/tmp/wlan0");
  // The builder returns path and content pairs and puts them under cert_dir, so the caller has to
  // write these files before the supplicant can use the configuration.
  EXPECT_EQ(b.certs, (std::vector<std::pair<std::string, std::string>>{
                         {"/tmp/wlan0/ca.pem", "CA"}, {"/tmp/wlan0/user.pem", "PEM"}, {"/tmp/wlan0/user.prv", "PRV"}}));

  set({{"wlan0_akm", "ttls leap 802.1x"}, {"wlan0_ttls8021xuser", "u\x01"}, {"wlan0_ttls8021xpasswd", "p\"q"},
       {"wlan0_leap8021xuser", "l"}, {"wlan0_leap8021xpasswd", "lp"}, {"wlan0_ttls8021xca", "CA2"}});
  b = build();
  golden(b, "ttls_leap.conf");
  // The user name ends in a control character, so it is written as unquoted hex: u is 75 and the
  // control byte 01. The password p"q turns into 70 22 71 in the same way because of its quote.
  EXPECT_TRUE(has_line(b.text, "\tidentity=7501"));
  EXPECT_TRUE(has_line(b.text, "\tpassword=702271"));
  EXPECT_EQ(count_of(b.text, "\tkey_mgmt=IEEE8021X "), 2);
}

// With both radio flags on, the rows vary mode, width and features and compare the decimal mask
// written beside vht_capa=0. The mask selects the capability bits to override and the zero clears
// them, so a larger mask switches off more.
TEST_F(SupplicantConf, VhtOverrides) {
  facts.radio.brcmfmac = true;
  facts.radio.ac = true;
  struct c {
    kv pairs;
    bool super;
    // The masks are sums of bits: 2095212 is 108 plus 2095104. The row that gives 108 has
    // wlan0_subf and wlan0_mubf set; the row that gives 2095212 has neither.
    const char *mask;  // null: no vht_capa lines
  } cases[] = {
      {{{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "80"}}, false, "2095180"},
      {{{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "40"}, {"wlan0_subf", "1"}, {"wlan0_mubf", "1"}},
       false, "108"},
      {{{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "160"}, {"wlan0_shortgi", "0"}}, false, "2095200"},
      {{{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "160"}, {"wlan0_subf", "1"}, {"wlan0_mubf", "1"}},
       false, nullptr},
      {{{"wlan0_net_mode", "ng-only"}, {"wlan0_channelbw", "20"}}, false, nullptr},
      {{{"wlan0_net_mode", "ng-only"}, {"wlan0_channelbw", "20"}, {"wlan0_regulatory", "0"}, {"wlan0_fwtype", "orvan"},
        {"wlan0_turbo_qam", "1"}},
       true, "2095212"},
  };
  for (const c &x : cases) {
    nvram_clear();
    set(sta_psk2);
    set(x.pairs);
    // Set in every row, also to false, because nvram_clear doesn't touch facts and a true would
    // carry over.
    facts.radio.superchannel = x.super;
    supplicant_build b = build();
    if (x.mask) {
      EXPECT_TRUE(has_line(b.text, "\tvht_capa=0")) << x.mask;
      EXPECT_TRUE(has_line(b.text, std::string("\tvht_capa_mask=") + x.mask)) << b.text;
      expect_accepted(b.text, x.mask);
    } else {
      EXPECT_EQ(b.text.find("vht_capa"), std::string::npos) << b.text;
    }
  }
  facts.radio.brcmfmac = false;
  nvram_clear();
  set(sta_psk2);
  set({{"wlan0_shortgi", "0"}});
  // Without the brcmfmac flag, switching the short guard interval off is expressed by this line.
  // The same settings lose it again once mac80211 is false.
  EXPECT_TRUE(has_line(build().text, "\tdisable_sgi=1"));
  facts.mac80211 = false;
  EXPECT_FALSE(has_line(build().text, "\tdisable_sgi=1"));
}

TEST_F(SupplicantConf, NamesAndKeysEncoded) {
  struct c {
    // A value that can't go in quotes is turned into hex if it is an SSID: caf and the two UTF-8
    // bytes give 636166c3a9. A passphrase has no such way out and the file is refused: seven
    // characters are too few, non-ASCII is not allowed, and 64 characters must all be hex digits,
    // which the final g is not.
    const char *key, *value, *line;  // line: null for no file
  } cases[] = {
      {"wlan0_ssid", "caf\xc3\xa9", "\tssid=636166c3a9"},
      {"wlan0_ssid", "a\"b", "\tssid=612262"},
      {"wlan0_ssid", "#hash", "\tssid=\"#hash\""},
      {"wlan0_ssid", "12345678901234567890123456789012", "\tssid=\"12345678901234567890123456789012\""},
      {"wlan0_ssid", "123456789012345678901234567890123", nullptr},
      {"wlan0_ssid", "", nullptr},
      {"wlan0_wpa_psk", "pass\"word", "\tpsk=\"pass\"word\""},
      {"wlan0_wpa_psk", "1234567", nullptr},
      {"wlan0_wpa_psk", "passw\xc3\xb6rd", nullptr},
      {"wlan0_wpa_psk", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg", nullptr},
      {"wlan0_bssid", "not-a-mac-at-all!", "\tscan_ssid=1"},
  };
  for (const c &x : cases) {
    nvram_clear();
    set(sta_psk2);
    set({{x.key, x.value}});
    supplicant_build b = build();
    if (!x.line) {
      EXPECT_FALSE(b.ok) << x.key << "=" << x.value << "\n" << b.text;
      EXPECT_TRUE(b.text.empty());
      ASSERT_FALSE(b.logs.empty());
      // A refusal must be logged, but without repeating the value, which may be a passphrase. The
      // empty value is let through because an empty string is found in any text.
      for (const std::string &l : b.logs) EXPECT_TRUE(!*x.value || l.find(x.value) == std::string::npos) << l;
      continue;
    }
    ASSERT_TRUE(b.ok) << x.key << "=" << x.value;
    EXPECT_TRUE(has_line(b.text, x.line)) << b.text;
    // Matters for the last row: a malformed address is left out and the rest of the file stands,
    // so that row looks for scan_ssid as a sign that the file was built.
    EXPECT_EQ(b.text.find("bssid"), std::string::npos);
    expect_accepted(b.text, x.value);
  }
  nvram_clear();
  set({{"wlan0_akm", "rsn-something"}, {"wlan0_ssid", "x"}});
  EXPECT_FALSE(build().ok);
  nvram_clear();
  set({{"wlan0_akm", "wep"}, {"wlan0_ssid", "x"}, {"wlan0_key1", "abc"}});
  // Three characters are no WEP key, which has 5 or 13 characters, or 10 or 26 hex digits. With no
  // usable key there is no file.
  EXPECT_FALSE(build().ok);
}

// Every setting the builder writes into a line, fed each hostile value: the
// file is either refused or one wpa_supplicant accepts, and no value makes
// a line of its own.
TEST_F(SupplicantConf, HostileValuesNeverAddALine) {
  struct set_up {
    kv base;
    bool adhoc;
    // Tried one at a time on top of a base that works, so the other settings are valid and the
    // builder gets as far as the line in question.
    std::vector<const char *> keys;
  } setups[] = {
      {sta_psk2,
       false,
       {"wlan0_ssid", "wlan0_wpa_psk", "wlan0_bssid", "wlan0_scanlist", "wlan0_eapol_version", "wlan0_bgscan_short_int",
        "wlan0_bgscan_threshold", "wlan0_channelbw", "wlan0_mfp", "wlan0_crypto"}},
      {{{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_ssid", "m"},
        {"wlan0_sae_key", "k"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80+80"}},
       false,
       {"wlan0_sae_key", "wlan0_channel", "wlan0_channel2", "wlan0_mesh_fwding"}},
      {{{"wlan0_akm", "wep"}, {"wlan0_ssid", "w"}, {"wlan0_key1", "abcde"}, {"wlan0_channel", "2412"}},
       true,
       {"wlan0_key1", "wlan0_key2", "wlan0_key", "wlan0_cellid", "wlan0_authmode"}},
      {{{"wlan0_akm", "tls peap ttls leap"}, {"wlan0_ssid", "e"}},
       false,
       {"wlan0_tls8021xuser", "wlan0_tls8021xpasswd", "wlan0_peap8021xuser", "wlan0_peap8021xpasswd",
        "wlan0_peap8021xphase1", "wlan0_ttls8021xphase2", "wlan0_leap8021xanon", "wlan0_leap8021xpasswd"}},
  };
  std::vector<std::string> values = hostile_values();
  // These add a lone quote, the comment sign and a value of 4090 characters, long enough to test
  // the parser's limit on line length, which expect_accepted watches for.
  values.push_back("\"");
  values.push_back("#");
  values.push_back(std::string(4090, 'Q'));
  for (const set_up &s : setups) expect_listed(s.keys, "the station builder");
  for (const set_up &s : setups)
    for (const char *k : s.keys)
      for (const std::string &v : values) {
        nvram_clear();
        set(s.base);
        ASSERT_EQ(nvram_set(k, v.c_str()), 0);
        supplicant_build b = build_supplicant_conf(facts, "wlan0", s.adhoc);
        std::string what = std::string(k) + "=" + v.substr(0, 40);
        // Runs before the check of ok, so the text of a refused build is examined as well. The
        // three prefixes are ones an injected line would begin with.
        for (const std::string &l : lines_of(b.text)) {
          EXPECT_NE(l.compare(0, 8, "INJECTED"), 0) << what;
          EXPECT_NE(l.compare(0, 9, "\tINJECTED"), 0) << what;
          EXPECT_NE(l.compare(0, 2, "x="), 0) << what;
        }
        // A refusal is a valid outcome; only a file the builder stands behind has to satisfy the
        // parser.
        if (!b.ok) continue;
        expect_accepted(b.text, what);
      }
}

TEST_F(SupplicantConf, UsersOwnTextStaysVerbatimUnlessTooLong) {
  set(sta_psk2);
  set({{"wlan0_supplicantext", "network={\n\tssid=\"second\"\n\tkey_mgmt=NONE\n}\n"}});
  supplicant_build b = build();
  // The user's text follows the closing brace of the builder's block, so it can hold a network
  // block of its own and isn't nested in the first.
  EXPECT_NE(b.text.find("}\nnetwork={\n\tssid=\"second\"\n\tkey_mgmt=NONE\n}\n"), std::string::npos);
  expect_accepted(b.text, "supplicantext");
  set({{"wlan0_supplicantext", ("# " + std::string(4090, 'Q') + "\n").c_str()}});
  b = build();
  // Text with an overlong line is left out and logged, and the station still gets its file.
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.text.find("QQQ"), std::string::npos);
  EXPECT_FALSE(b.logs.empty());
}

}  // namespace

namespace {

// Has the same name as a helper of the storage tests; the unnamed namespace keeps each private to
// its own source file, so they don't clash when linked.
std::string joined(const std::vector<std::string> &a) {
  std::string s;
  for (const std::string &w : a) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The older path yields a file, the command line that starts the supplicant and the commands to
// run before it, and all three are compared. The file passes the same golden and parser checks as
// above.
TEST_F(SupplicantConf, LegacySupplicantFilesAndStart) {
  facts.mac80211 = false;
  struct c {
    const char *name;
    kv pairs;
    const char *ssid;
    // The last two arguments of the builder are two bridges. The bridged wdssta row expects the
    // first, br1, and the bridged mesh row the second, br0; rows without wlan0_bridged have no -b
    // at all. A debug setting of 2 turns -B into -Bdds.
    const char *start;
    std::vector<std::string> before;
  } cases[] = {
      {"legacy_psk.conf",
       {{"wlan0_akm", "psk psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "12345678"}, {"wlan0_mfp", "-1"},
        {"wlan0_mode", "wdssta"}, {"wlan0_bridged", "1"}},
       nullptr,
       "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br1 -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
       {}},
      {"legacy_sae.conf",
       {{"wlan0_akm", "psk3"}, {"wlan0_crypto", "aes"}, {"wlan0_sae_key", "sae pass"}, {"wlan0_wpa_debug", "2"}},
       "given",
       "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -Bdds -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
       {}},
      {"legacy_peap.conf",
       {{"wlan0_akm", "peap"}, {"wlan0_peap8021xuser", "u"}, {"wlan0_peap8021xpasswd", "p"}, {"wlan0_mode", "mesh"},
        {"wlan0_bridged", "1"}},
       nullptr,
       "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
       {"iwpriv wlan0 hostroaming 2"}},
      {"legacy_wep.conf",
       {{"wlan0_akm", "wep"}, {"wlan0_key2", "abcde"}, {"wlan0_key4", "0123456789"}, {"wlan0_key", "4"}},
       nullptr,
       "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf",
       {}},
  };
  for (const c &x : cases) {
    nvram_clear();
    set({{"wlan0_ssid", "home"}});
    set(x.pairs);
    legacy_supplicant l = build_legacy_supplicant(facts, "wlan0", x.ssid, "br1", "br0");
    golden(l.file, x.name);
    EXPECT_EQ(joined(l.argv), x.start) << x.name;
    std::vector<std::string> before;
    for (const auto &b : l.before) before.push_back(joined(b));
    EXPECT_EQ(before, x.before) << x.name;
  }
  // The stored transmit key names the key it was stored for.
  nvram_clear();
  set({{"wlan0_ssid", "home"}, {"wlan0_akm", "wep"}, {"wlan0_key2", "abcde"}, {"wlan0_key4", "0123456789"},
       {"wlan0_key", "4"}});
  std::string t = build_legacy_supplicant(facts, "wlan0", nullptr, "", "").file.text;
  // Settings count keys from 1 and the file from 0, so wlan0_key2 is wep_key1 and transmit key 4
  // is index 3. Five characters are written as quoted text, ten hex digits without quotes.
  EXPECT_TRUE(has_line(t, "wep_key1=\"abcde\""));
  EXPECT_TRUE(has_line(t, "wep_key3=0123456789"));
  EXPECT_TRUE(has_line(t, "wep_tx_keyidx=3"));
  // Unknown words: no file and no start; a hostile ssid argument is hex.
  set({{"wlan0_akm", "8021X"}});
  legacy_supplicant none = build_legacy_supplicant(facts, "wlan0", nullptr, "", "");
  EXPECT_FALSE(none.file.ok);
  EXPECT_TRUE(none.argv.empty());
  set({{"wlan0_akm", "disabled"}});
  legacy_supplicant h = build_legacy_supplicant(facts, "wlan0", "x\"\nnetwork={", "", "");
  ASSERT_TRUE(h.file.ok);
  // The argument takes precedence over wlan0_ssid, which is still "home". Its quote and newline
  // become 22 and 0a, so it can't close the string or open a block.
  EXPECT_TRUE(has_line(h.file.text, "\tssid=78220a6e6574776f726b3d7b"));
  expect_accepted(h.file.text, "hostile ssid argument");
  // The settings are the ones that just gave a file, so the refusal is due to the interface name,
  // which begins with '-'.
  EXPECT_FALSE(build_legacy_supplicant(facts, "-i", nullptr, "", "").file.ok);
}

}  // namespace
