// The older drivers' scan results walked into the survey table: entries
// built byte by byte as the driver lays them out, the file read back by the
// web interface's offsets (not the program's struct), the element words,
// and the walk's bounds on short, zero-length, overlong and truncated
// entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wireless/site_survey.h"

namespace {
using bytes = std::vector<unsigned char>;

void put16(bytes &b, size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v & 0xff);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put64(bytes &b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; i++) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

struct entry_spec {
  unsigned freq = 2437;
  unsigned char noise = 0, rssi = 40;
  unsigned cap = 0x0411;
  unsigned char mac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
  unsigned char rate = 54;
  std::string name = "cafe";
  bytes ies;
  uint64_t active = 1000, busy = 250;
  int declared_name = -1;  // name length byte when it should lie
};

bytes entry(const entry_spec &s) {
  bytes e(64, 0);
  put16(e, 2, s.freq);
  e[6] = s.noise;
  e[7] = s.rssi;
  put16(e, 10, s.cap);
  memcpy(&e[13], s.mac, 6);
  e[19] = s.rate;
  e[35] = static_cast<unsigned char>(s.declared_name >= 0 ? s.declared_name : static_cast<int>(s.name.size()));
  put16(e, 36, static_cast<unsigned>(s.ies.size()));
  put64(e, 48, s.active);
  put64(e, 56, s.busy);
  e.insert(e.end(), s.name.begin(), s.name.end());
  e.insert(e.end(), s.ies.begin(), s.ies.end());
  put16(e, 0, static_cast<unsigned>(e.size()));
  return e;
}

// The file's record i read by the web interface's offsets.
struct seen {
  std::string name, bssid, enc;
  int channel, frequency, signal, noise, capability, rate, stations;
  uint64_t active, busy;
};
uint64_t rd(const std::string &f, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(f[at + static_cast<size_t>(i)]);
  return v;
}
seen record(const std::string &file, size_t i) {
  size_t b = i * 248;
  seen s;
  s.name = std::string(file.c_str() + b, strnlen(file.c_str() + b, 33));
  s.bssid = std::string(file.c_str() + b + 33, strnlen(file.c_str() + b + 33, 18));
  s.channel = static_cast<int>(rd(file, b + 52, 2));
  s.frequency = static_cast<int>(rd(file, b + 54, 2));
  s.signal = static_cast<int16_t>(rd(file, b + 56, 2));
  s.noise = static_cast<int16_t>(rd(file, b + 58, 2));
  s.capability = static_cast<int>(rd(file, b + 62, 2));
  s.enc = std::string(file.c_str() + b + 66, strnlen(file.c_str() + b + 66, 128));
  s.rate = static_cast<int>(rd(file, b + 196, 4));
  s.active = rd(file, b + 208, 8);
  s.busy = rd(file, b + 216, 8);
  s.stations = static_cast<int16_t>(rd(file, b + 224, 2));
  return s;
}

std::string walk(const bytes &buf, int *count = nullptr) {
  auto t = survey_legacy_table();
  int n = survey_legacy_walk(t, buf.data(), buf.size());
  if (count) *count = n;
  return survey_file_bytes(t);
}

TEST(LegacySurvey, EntriesIntoRecords) {
  entry_spec a;
  a.ies = {48, 2, 1, 0,                          // RSN
           221, 4, 0x00, 0x50, 0xf2, 1,          // WPA
           221, 5, 0x00, 0x50, 0xf2, 2, 0,       // WME
           221, 4, 0x00, 0x03, 0x7f, 1,          // Atheros
           221, 4, 0x00, 0x0c, 0x42, 0,          // MikroTik
           221, 3, 0x00, 0x0f, 0xac,             // too short for a type: no word
           48, 0};                               // a second RSN: the word once
  entry_spec b;
  b.freq = 5180;
  b.noise = 160;  // -96
  b.rssi = 20;
  b.name = "";
  b.mac[5] = 0x02;
  b.ies = {221, 4, 0x00, 0x0f, 0xac, 1};
  bytes buf = entry(a), eb = entry(b);
  buf.insert(buf.end(), eb.begin(), eb.end());
  int n;
  std::string f = walk(buf, &n);
  ASSERT_EQ(f.size(), 256u * 248u);
  EXPECT_EQ(n, 2);
  seen r0 = record(f, 0), r1 = record(f, 1), r2 = record(f, 2);
  EXPECT_EQ(r0.name, "cafe");
  EXPECT_EQ(r0.bssid, "02:aa:bb:cc:dd:01");
  EXPECT_EQ(r0.channel, 6);
  EXPECT_EQ(r0.frequency, 2437);
  EXPECT_EQ(r0.noise, -95);
  EXPECT_EQ(r0.signal, -55);
  EXPECT_EQ(r0.capability, 0x0411);
  EXPECT_EQ(r0.rate, 54);
  EXPECT_EQ(r0.active, 1000u);
  EXPECT_EQ(r0.busy, 250u);
  EXPECT_EQ(r0.enc, "WPA2 WPA WME ATH MTIK");
  EXPECT_EQ(r0.stations, 0);
  EXPECT_EQ(r1.name, "");
  EXPECT_EQ(r1.channel, 36);
  EXPECT_EQ(r1.noise, -96);
  EXPECT_EQ(r1.signal, -76);
  EXPECT_EQ(r1.enc, "WPA2");
  EXPECT_EQ(r2.frequency, 0);
  EXPECT_EQ(r2.stations, 0);  // the legacy table counts no stations

  auto t = survey_legacy_table();
  survey_legacy_walk(t, buf.data(), buf.size());
  EXPECT_EQ(survey_legacy_listing(t),
            "[ 0] SSID[                cafe] BSSID[02:aa:bb:cc:dd:01] channel[ 6] frequency[2437] rssi[-55] "
            "noise[-95] active[1000] busy[250] quality[75] beacon[0] cap[411] dtim[0] rate[54] enc[WPA2 WPA WME ATH MTIK]\n"
            "[ 1] SSID[                    ] BSSID[02:aa:bb:cc:dd:02] channel[36] frequency[5180] rssi[-76] "
            "noise[-96] active[1000] busy[250] quality[75] beacon[0] cap[411] dtim[0] rate[54] enc[WPA2]\n");
}

// What the walk must not read past.
TEST(LegacySurvey, BoundsOfTheWalk) {
  entry_spec good;
  bytes one = entry(good);
  struct row {
    const char *name;
    bytes buf;
    int count;
  } rows[] = {
      {"63 bytes: no entry", bytes(63, 0), 0},
      {"length 0 stops", [&] { bytes b = one; bytes z(64, 0); b.insert(b.end(), z.begin(), z.end()); b.insert(b.end(), one.begin(), one.end()); return b; }(), 1},
      {"length past the end stops", [&] { bytes b = one; bytes e = one; put16(e, 0, 4000); b.insert(b.end(), e.begin(), e.end()); return b; }(), 1},
      {"length below the fixed part stops", [&] { bytes b = one; put16(b, 0, 20); return b; }(), 0},
      {"300 entries fill 256 records", [&] { bytes b; for (int i = 0; i < 300; i++) b.insert(b.end(), one.begin(), one.end()); return b; }(), 256},
  };
  for (const row &r : rows) {
    int n;
    walk(r.buf, &n);
    EXPECT_EQ(n, r.count) << r.name;
  }

  // A name length above 32 fills the field's 32 bytes; the elements after
  // it, read within the entry, still count.
  entry_spec longname;
  longname.name = std::string(40, 'N');
  longname.ies = {48, 0};
  seen s = record(walk(entry(longname)), 0);
  EXPECT_EQ(s.name, std::string(32, 'N'));
  EXPECT_EQ(s.enc, "WPA2");
  // A name length that claims more than the entry holds: the name is what
  // the entry has (here "ab" and the element's two bytes, 48 and 0), and no
  // element is left to read.
  entry_spec liar;
  liar.name = "ab";
  liar.declared_name = 200;
  liar.ies = {48, 0};
  s = record(walk(entry(liar)), 0);
  EXPECT_EQ(s.name, "ab0");
  EXPECT_EQ(s.enc, "");
  entry_spec cut;
  cut.ies = {221, 30, 0x00, 0x50, 0xf2, 1};  // an element longer than what is left
  s = record(walk(entry(cut)), 0);
  EXPECT_EQ(s.enc, "");
}
}  // namespace
