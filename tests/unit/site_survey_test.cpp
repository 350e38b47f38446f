// The site survey's records from beacon elements and scan replies: a table
// of element fixtures (hidden network, SSID and mesh ID in both orders, HT
// and VHT words and rates, RSN and WPA words, vendor elements, short and
// hostile elements), the per-channel survey values, the table's limits, and
// the file's bytes decoded by the web interface's offsets, not the struct.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wireless/site_survey.h"

namespace {

using bytes = std::vector<unsigned char>;

// One element: id, length, data.
bytes ie(unsigned char id, const bytes &data) {
  // The length byte is the low byte of the data's size, so a body must stay at or below 255 bytes
  // for the element to describe itself correctly.
  bytes b = {id, static_cast<unsigned char>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The terminating zero is left out, because an SSID or mesh ID in an element is sized by the
// length byte alone.
bytes text(const char *s) { return bytes(s, s + strlen(s)); }
bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// An HT capabilities body: capability field, MCS bits 0..n-1 set.
bytes ht_caps(uint16_t cap, int mcs) {
  // The body must be exactly 26 bytes: the table's 25-byte row expects the parser to ignore the
  // element. The capability field goes low byte first, so 0x0062 is stored as 62 00.
  bytes d(26, 0);
  d[0] = cap & 0xff, d[1] = cap >> 8;
  // The MCS bitmap starts at byte 3, eight rates to a byte: 16 fills bytes 3 and 4, and 32 fills
  // bytes 3 to 6.
  for (int b = 0; b < mcs; b++) d[3 + b / 8] |= static_cast<unsigned char>(1 << (b % 8));
  return d;
}
// Suites: OUI 00:0f:ac (RSN) or 00:50:f2 (WPA) and a type.
bytes rsn(unsigned char t) { return {0x00, 0x0f, 0xac, t}; }
// Besides naming a suite, these four bytes also open a WPA vendor element, which is why the WPA
// rows start with ms(1) before the version.
bytes ms(unsigned char t) { return {0x00, 0x50, 0xf2, t}; }

// Parses into record 0 of a new table, so nothing carries over from one call to the next and
// fields no element sets keep the table's defaults, such as -1 for stations.
site_survey_record parsed(const bytes &ies) {
  std::vector<site_survey_record> t = survey_table();
  // An exact-size heap copy: a read past the end is one ASan sees.
  bytes copy = ies;
  parse_survey_ies(t[0], copy.data(), copy.size(), 0);
  return t[0];
}

// An expected empty string, 0 or -1 means the default survived, which is how the malformed rows
// show that nothing was written. In the last row the second element claims nine bytes but has one:
// the SSID before it is kept and the rate stays 0.
TEST(SiteSurvey, ElementTable) {
  struct c {
    const char *what;
    bytes ies;
    const char *name, *enc;
    // The channel is compared as a whole word, with width bits above the channel number: channel 6
    // with a secondary channel is 0x1006, and a 40 MHz capability without any channel element
    // leaves 0x2000 alone. Stations may come from different elements; in element 133 the bytes 21
    // 01 are read low byte first, 0x0121 or 289.
    int rate, flags, channel, stations;
    const char *device;
  } cases[] = {
      {"hidden", ie(0, {}), "", "", 0, 0, 0, -1, ""},
      {"ssid then mesh id", cat({ie(0, text("plain")), ie(114, text("meshnet"))}), "meshnet", "", 0, 1, 0, -1, ""},
      {"mesh id then ssid", cat({ie(114, text("meshnet")), ie(0, text("plain"))}), "meshnet", "", 0, 1, 0, -1, ""},
      {"ht mcs 0-15 40 sgi", cat({ie(0, text("n")), ie(45, ht_caps(0x0062, 16))}), "n", "HT40SGI", 300, 2, 0x2000,
       -1, ""},
      {"ht mcs 0-7 20", ie(45, ht_caps(0x0000, 8)), "", "HT20", 150, 2, 0, -1, ""},
      {"ht mcs 0-31 20 sgi", ie(45, ht_caps(0x0020, 32)), "", "HT20SGI", 600, 2, 0, -1, ""},
      {"ht caps of a wrong length", ie(45, bytes(25, 0xff)), "", "", 0, 0, 0, -1, ""},
      {"8 + 4 rates", cat({ie(1, bytes(8, 0x82)), ie(50, bytes(4, 0x30))}), "", "", 12, 0, 0, -1, ""},
      {"rsn ccmp psk",
       ie(48, cat({{1, 0}, rsn(4), {1, 0}, rsn(4), {1, 0}, rsn(2), {0, 0}})), "", "CCMP PSK2", 0, 0, 0, -1, ""},
      {"rsn sae with group management cipher",
       ie(48, cat({{1, 0}, rsn(4), {1, 0}, rsn(4), {1, 0}, rsn(8), {0xc0, 0}, {0, 0}, rsn(6)})), "",
       "CCMP SAE/PSK3 AES-128-CMAC", 0, 0, 0, -1, ""},
      {"rsn version only", ie(48, {1, 0}), "", "CCMP", 0, 0, 0, -1, ""},
      {"wpa without akm", ie(221, cat({ms(1), {1, 0}, ms(2), {1, 0}, ms(2)})), "", "TKIP IEEE 802.1X", 0, 0, 0, -1,
       ""},
      {"wpa psk", ie(221, cat({ms(1), {1, 0}, ms(2), {1, 0}, ms(2), {1, 0}, ms(2)})), "", "TKIP PSK", 0, 0, 0, -1, ""},
      {"owe", ie(221, {0x50, 0x6f, 0x9a, 28}), "", "OWE", 0, 0, 0, -1, ""},
      {"vht 80 sgi and operation",
       cat({ie(191, {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ie(192, {1, 42, 0, 0, 0})}), "", "VHT80SGI", 0, 4,
       0x1100, -1, ""},
      {"vht 160/80+80", ie(191, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "", "VHT160 VHT80+80", 0, 4, 0x1200, -1, ""},
      {"ht operation with secondary", cat({ie(3, {6}), ie(61, {6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0})}),
       "", "", 0, 0x000a, 0x1006, -1, ""},
      {"tim dtim", ie(5, {0, 3, 0, 0}), "", "", 0, 0, 0, -1, ""},
      {"vendor 00:10:18 stations and flag", ie(221, {0x00, 0x10, 0x18, 2, 9, 0, 0x80}), "", "", 0, 0x10, 0, 9, ""},
      {"vendor 00:10:18 short", ie(221, {0x00, 0x10, 0x18, 2}), "", "", 0, 0, 0, -1, ""},
      {"vendor 00:0c:42 name and flag",
       ie(221, cat({{0x00, 0x0c, 0x42, 0, 0, 0, 0, 0, 0x04}, bytes(8, 0), {5}, text("tower")})), "", "", 0, 0x20, 0, -1,
       "tower"},
      {"vendor 00:0c:42 name past the element", ie(221, cat({{0x00, 0x0c, 0x42, 0}, bytes(13, 0), {15}, text("ab")})),
       "", "", 0, 0, 0, -1, ""},
      {"vendor 00:0c:42 short", ie(221, {0x00, 0x0c, 0x42, 0, 1}), "", "", 0, 0, 0, -1, ""},
      {"element 133", ie(133, cat({bytes(10, 0), text("cisco-ap-name-x"), {0}, {0x21, 0x01}})), "", "", 0, 0, 0, 289,
       "cisco-ap-name-x"},
      {"ssid of 33 bytes ignored", ie(0, bytes(33, 'a')), "", "", 0, 0, 0, -1, ""},
      {"truncated element stops the walk", cat({ie(0, text("ok")), {1, 9, 0x82}}), "ok", "", 0, 0, 0, -1, ""},
  };
  for (const c &x : cases) {
    site_survey_record r = parsed(x.ies);
    EXPECT_STREQ(r.name, x.name) << x.what;
    EXPECT_STREQ(r.enc, x.enc) << x.what;
    // Without HT capabilities the rate is the number of listed rates, 8 + 4 = 12. With them it is
    // 150 for each eight MCS bits in these rows: 150, 300 and 600 for 8, 16 and 32.
    EXPECT_EQ(r.rate, x.rate) << x.what;
    EXPECT_EQ(r.flags, x.flags) << x.what;
    EXPECT_EQ(r.channel, x.channel) << x.what;
    EXPECT_EQ(r.stations, x.stations) << x.what;
    EXPECT_STREQ(r.device_name, x.device) << x.what;
  }
  // The table has no DTIM column, so it is checked here: the period is the second byte of element
  // 5.
  EXPECT_EQ(parsed(ie(5, {0, 3, 0, 0})).dtim, 3);
}

TEST(SiteSurvey, EncryptionTextNeverOverflows) {
  // An RSN element listing every pairwise suite and many key managements:
  // more words than the 128-byte text holds. Those that do not fit are
  // dropped whole, and a shorter one after them may still fit.
  bytes body = cat({{1, 0}, rsn(4), {14, 0}});
  // The loop must add as many suites as the count just before it says, 14 here and 18 below, or
  // the parser would take the following fields from the wrong place. The finished body is 140
  // bytes, still within a one-byte length.
  for (unsigned char t = 0; t < 14; t++) body = cat({body, rsn(t)});
  body = cat({body, {18, 0}});
  for (unsigned char t = 1; t <= 18; t++) body = cat({body, rsn(t)});
  body = cat({body, {0, 0}});
  site_survey_record r = parsed(cat({ie(48, body), ie(45, ht_caps(0x0062, 16))}));
  // This has to stop the test on failure, since the string comparison after it would run past an
  // unterminated field.
  ASSERT_LT(strnlen(r.enc, sizeof r.enc), sizeof r.enc);
  // The words up to AES-256-GMAC take 122 characters. A space and PSK2 bring that to 127, which
  // with the terminator fills the 128 bytes exactly, so HT40SGI from the later element finds no
  // room. CCMP is both the group and a pairwise suite but appears once.
  EXPECT_STREQ(r.enc,
               "CCMP Use group cipher suite WEP-40 TKIP WEP-104 AES-128-CMAC NO-GROUP GCMP-128 GCMP-256 CCMP-256 "
               "AES-128-GMAC AES-256-GMAC PSK2");
}

// Builds a complete reply; tests then clear a single has_ flag to stand for a missing attribute.
// The last argument becomes the final BSSID byte, which tells the records apart.
scan_reply bss(unsigned char last, uint32_t freq, const bytes &ies) {
  scan_reply b;
  b.has_bssid = b.has_frequency = b.has_ies = b.has_signal = b.has_beacon_interval = b.has_capability = true;
  unsigned char m[6] = {0x02, 0x00, 0x00, 0x00, 0x00, last};
  memcpy(b.bssid, m, 6);
  b.frequency = freq;
  // In hundredths of a dBm: -62.5 becomes -62 in the record, cut toward zero and not rounded down
  // to -63.
  b.signal_mbm = -6250;
  b.beacon_interval = 100;
  b.capability = 0x0411;
  b.ies.assign(ies.begin(), ies.end());
  return b;
}

// The channel survey has to be added before the scan replies, because each reply picks up its
// channel's noise and times by frequency at the moment it is added.
TEST(SiteSurvey, ScanRepliesShareTheChannelSurvey) {
  survey_tables s;
  survey_reply a;
  a.has_frequency = a.has_noise = a.has_active = a.has_busy = true;
  a.frequency = 5500, a.noise = -101, a.active = 1000, a.busy = 250;
  survey_add(s, a);
  survey_reply far = a;
  far.frequency = 6300;  // no entry at 6200 MHz or more
  survey_add(s, far);
  // Has neither noise nor busy time, so the access point on 2412 MHz should fall back to -95 and
  // zero times.
  survey_reply partial;
  partial.has_frequency = true, partial.has_active = true;
  partial.frequency = 2412, partial.active = 77;
  survey_add(s, partial);

  std::vector<site_survey_record> t = survey_table();
  int count = 0;
  std::string err;
  survey_scan_add(t, count, s, bss(1, 5500, ie(0, text("one"))), err);
  survey_scan_add(t, count, s, bss(2, 5500, ie(0, text("two"))), err);
  survey_scan_add(t, count, s, bss(3, 2412, ie(0, {})), err);
  scan_reply high = bss(4, 6300, ie(0, text("6g")));
  survey_scan_add(t, count, s, high, err);
  scan_reply missing;
  missing.has_bss = false;
  survey_scan_add(t, count, s, missing, err);
  scan_reply broken;
  broken.parsed = false;
  survey_scan_add(t, count, s, broken, err);
  scan_reply no_bssid = bss(5, 2412, {});
  no_bssid.has_bssid = false;
  survey_scan_add(t, count, s, no_bssid, err);
  // The beacon's elements when the probe response's are missing.
  scan_reply beacon = bss(6, 2437, {});
  // The literal is split so that the b of the name is not read as another hex digit of \x02, and
  // the length 4 is given because the first byte is zero.
  beacon.has_ies = false, beacon.has_beacon_ies = true, beacon.beacon_ies = std::string("\x00\x02" "bc", 4);
  survey_scan_add(t, count, s, beacon, err);

  // Eight replies give five records. The one without BSS info and the one that failed to parse
  // each add an error line; the one without a BSSID is dropped silently.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(err, "bss info missing!\nfailed to parse nested attributes!\n");
  // Both share one survey entry, so looking it up must not use it up. Channel 100 is (5500 - 5000)
  // / 5.
  for (int i : {0, 1}) {
    EXPECT_EQ(t[i].noise, -101);
    EXPECT_EQ(t[i].active, 1000u);
    EXPECT_EQ(t[i].busy, 250u);
    EXPECT_EQ(t[i].channel, 100);
    EXPECT_EQ(t[i].signal, -62);
  }
  EXPECT_EQ(t[2].noise, -95);
  EXPECT_EQ(t[2].active, 0u);  // the busy time missing: neither is kept
  EXPECT_EQ(t[3].noise, -95);
  EXPECT_EQ(t[3].frequency, 6300);
  EXPECT_STREQ(t[4].name, "bc");
  EXPECT_STREQ(t[0].bssid, "02:00:00:00:00:01");
  EXPECT_EQ(t[5].frequency, 0);
  EXPECT_EQ(t[5].stations, -1);

  std::string listing = survey_listing(t);
  // Quality is the idle share of the active time, (1000 - 250) / 1000 = 75 percent; with no active
  // time it is shown as 100. The capability is printed in hex.
  EXPECT_EQ(listing.substr(0, listing.find('\n') + 1),
            "[ 0] SSID[                 one] BSSID[02:00:00:00:00:01] channel[100/ 100] frequency[5500] numsta[-1] "
            "rssi[-62] noise[-101] active[1000] busy[250] quality[75] beacon[100] cap[411] dtim[0] rate[0] enc[]\n");
  // Only the listing says hidden; the record's own name stays empty.
  EXPECT_NE(listing.find("[ 2] SSID[              hidden]"), std::string::npos);
  EXPECT_NE(listing.find("quality[100]"), std::string::npos);
  int lines = 0;
  for (char ch : listing) lines += ch == '\n';
  EXPECT_EQ(lines, 5);
}

TEST(SiteSurvey, TableHoldsTheFirst256) {
  std::vector<site_survey_record> t = survey_table();
  survey_tables s;
  int count = 0;
  std::string err;
  for (int i = 0; i < 300; i++) survey_scan_add(t, count, s, bss(static_cast<unsigned char>(i), 2412, {}), err);
  // The count goes on past the table's size, so it must not be used as a bound for indexing the
  // records.
  EXPECT_EQ(count, 300);
  ASSERT_EQ(t.size(), 256u);
  // The last BSSID byte wraps after 255, so a 300th reply written over this record would show 2b
  // instead of ff.
  EXPECT_STREQ(t[255].bssid, "02:00:00:00:00:ff");
}

uint16_t u16at(const std::string &b, size_t off) {
  // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the high
  // half. Signed fields are cast back to int16_t by the caller.
  return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) | static_cast<unsigned char>(b[off + 1]) << 8);
}
uint64_t u64at(const std::string &b, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(b[off + i]);
  return v;
}

TEST(SiteSurvey, FileBytesByTheWebInterfacesOffsets) {
  // A failed scan: 256 zero records but the station counts.
  std::string empty = survey_file_bytes(survey_table());
  ASSERT_EQ(empty.size(), 63488u);
  for (size_t i = 0; i < empty.size(); i++) {
    size_t off = i % 248;
    unsigned char want = (off == 224 || off == 225) ? 0xff : 0;
    // Stops at the first wrong byte, as a shifted layout would otherwise report thousands.
    ASSERT_EQ(static_cast<unsigned char>(empty[i]), want) << i;
  }

  survey_tables s;
  survey_reply a;
  a.has_frequency = a.has_noise = a.has_active = a.has_busy = true;
  // Eight different bytes in the active time make a swapped or shifted byte visible.
  a.frequency = 5180, a.noise = -90, a.active = 0x0102030405060708ull, a.busy = 9;
  survey_add(s, a);
  std::vector<site_survey_record> t = survey_table();
  int count = 0;
  std::string err;
  survey_scan_add(t, count, s,
                  bss(0xab, 5180, cat({ie(0, text("cafe")), ie(1, bytes(8, 0x82)), ie(5, {0, 2, 0, 0}),
                                       ie(48, cat({{1, 0}, rsn(4), {1, 0}, rsn(4), {1, 0}, rsn(2), {0, 0}})),
                                       ie(221, {0x00, 0x10, 0x18, 2, 7, 0, 0})})),
                  err);
  std::string b = survey_file_bytes(t);
  ASSERT_EQ(b.size(), 63488u);
  // The zero is part of the comparison, so the terminator is checked as well as the text.
  EXPECT_EQ(b.substr(0, 5), std::string("cafe\0", 5));
  EXPECT_EQ(b.substr(33, 18), std::string("02:00:00:00:00:ab\0", 18));
  EXPECT_EQ(u16at(b, 52), 36);
  EXPECT_EQ(u16at(b, 54), 5180);
  EXPECT_EQ(static_cast<int16_t>(u16at(b, 56)), -62);
  EXPECT_EQ(static_cast<int16_t>(u16at(b, 58)), -90);
  EXPECT_EQ(u16at(b, 60), 100);
  EXPECT_EQ(u16at(b, 62), 0x0411);
  EXPECT_EQ(u16at(b, 64), 0);
  EXPECT_EQ(b.substr(66, 10), std::string("CCMP PSK2\0", 10));
  EXPECT_EQ(u16at(b, 196), 8);
  EXPECT_EQ(static_cast<unsigned char>(b[200]), 2);
  EXPECT_EQ(u64at(b, 208), 0x0102030405060708ull);
  EXPECT_EQ(u64at(b, 216), 9u);
  EXPECT_EQ(static_cast<int16_t>(u16at(b, 224)), 7);
  EXPECT_EQ(b[226], '\0');
  // The second record starts at 248 and is unused.
  EXPECT_EQ(static_cast<int16_t>(u16at(b, 248 + 224)), -1);
}

}  // namespace
