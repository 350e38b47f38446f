// The site survey's table: one fixed-size record per network in range,
// 256 of them in "/tmp/site_survey", which the web interface reads by
// offset. Everything here is pure: the information elements of a beacon
// (input from any radio in range) decoded into a record, the per-channel
// survey values, the scan replies' attributes turned into records, the
// file's bytes and the debug listing. The netlink requests that fetch the
// replies feed these functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One network, 248 bytes, little-endian as the file holds it.
struct site_survey_record {
  char name[33];             // SSID or mesh ID, NUL-padded; empty: hidden
  char bssid[18];            // "xx:xx:xx:xx:xx:xx" and a NUL
  uint8_t pad0;
  uint16_t channel;          // bits 0-7 the channel; 0x0100 80 MHz, 0x0200 160/80+80,
                             // 0x1000 HT/VHT operation seen, 0x2000 40 MHz capable
  uint16_t frequency;        // MHz
  int16_t signal;            // dBm
  int16_t noise;             // dBm
  uint16_t beacon_interval;
  uint16_t capability;
  uint16_t flags;            // 0x0001 mesh, 0x0002 HT, 0x0004 VHT, 0x0008 HT secondary
                             // channel; vendor values 0x0010, 0x0020 replace the word
  char enc[128];             // encryption and mode words, NUL-terminated
  uint8_t pad1[2];
  int32_t rate;
  uint8_t dtim;
  uint8_t pad2[7];
  uint64_t active;           // channel active time
  uint64_t busy;             // channel busy time
  int16_t stations;          // associated stations, -1 unknown
  char device_name[16];      // announced by the access point, NUL-terminated
  uint8_t pad3[6];
};
static_assert(sizeof(site_survey_record) == 248, "the web interface reads 248-byte records");
static_assert(offsetof(site_survey_record, name) == 0);
static_assert(offsetof(site_survey_record, bssid) == 33);
static_assert(offsetof(site_survey_record, pad0) == 51);
static_assert(offsetof(site_survey_record, channel) == 52);
static_assert(offsetof(site_survey_record, frequency) == 54);
static_assert(offsetof(site_survey_record, signal) == 56);
static_assert(offsetof(site_survey_record, noise) == 58);
static_assert(offsetof(site_survey_record, beacon_interval) == 60);
static_assert(offsetof(site_survey_record, capability) == 62);
static_assert(offsetof(site_survey_record, flags) == 64);
static_assert(offsetof(site_survey_record, enc) == 66);
static_assert(offsetof(site_survey_record, pad1) == 194);
static_assert(offsetof(site_survey_record, rate) == 196);
static_assert(offsetof(site_survey_record, dtim) == 200);
static_assert(offsetof(site_survey_record, pad2) == 201);
static_assert(offsetof(site_survey_record, active) == 208);
static_assert(offsetof(site_survey_record, busy) == 216);
static_assert(offsetof(site_survey_record, stations) == 224);
static_assert(offsetof(site_survey_record, device_name) == 226);
static_assert(offsetof(site_survey_record, pad3) == 242);

enum { SURVEY_RECORDS = 256, SURVEY_FREQS = 6200 };

// Appends word to the record's encryption text unless it is there already
// or would not fit (the text stays within its 128 bytes).
void add_survey_word(site_survey_record &r, const char *word);
// The cipher and key-management words of an RSN (is_rsn) or WPA element's
// body (from its 16-bit version on); def: the word of a body too short to
// name its ciphers.
void parse_rsn_element(site_survey_record &r, const char *def, size_t len, const unsigned char *data, bool is_rsn);
// Walks the information elements into r (source 0: a scan reply).
void parse_survey_ies(site_survey_record &r, const unsigned char *ies, size_t len, int source);

// The survey's per-channel values, indexed by MHz below SURVEY_FREQS.
struct survey_tables {
  std::vector<int> noise = std::vector<int>(SURVEY_FREQS, -95);
  std::vector<uint64_t> active = std::vector<uint64_t>(SURVEY_FREQS, 0);
  std::vector<uint64_t> busy = std::vector<uint64_t>(SURVEY_FREQS, 0);
};
// One survey reply's values (each with whether it came).
struct survey_reply {
  bool has_frequency = false, has_noise = false, has_active = false, has_busy = false;
  uint32_t frequency = 0;
  int8_t noise = 0;
  uint64_t active = 0, busy = 0;
};
void survey_add(survey_tables &t, const survey_reply &s);

// One scan reply's BSS attributes, as they came.
struct scan_reply {
  bool has_bss = true;     // NL80211_ATTR_BSS present
  bool parsed = true;      // its nested attributes parsed
  bool has_bssid = false, has_frequency = false, has_beacon_interval = false, has_capability = false,
       has_signal = false, has_ies = false, has_beacon_ies = false;
  unsigned char bssid[6] = {};
  uint32_t frequency = 0;
  uint16_t beacon_interval = 0, capability = 0;
  int32_t signal_mbm = 0;
  std::string ies, beacon_ies;
};
// A fresh table: every record zero, the station counts -1.
std::vector<site_survey_record> survey_table();
// Fills record count of table from reply and advances count; a reply past
// the table's end is not stored. Lines for standard error go to err.
void survey_scan_add(std::vector<site_survey_record> &table, int &count, const survey_tables &t, const scan_reply &b,
                     std::string &err);
// The file's bytes: the records in order, little-endian.
std::string survey_file_bytes(const std::vector<site_survey_record> &table);
// The debug listing, one line per record up to the first of frequency 0.
std::string survey_listing(const std::vector<site_survey_record> &table);

// The older wireless-extension drivers' scan results: a fresh table with
// every record zero (station counts 0); the driver's entries (16-bit
// length at 0, frequency at 2, noise and signal bytes at 6 and 7,
// capability at 10, BSSID at 13, rate at 19, name length at 35, element
// length at 36, active and busy times at 48 and 56, the name at 64 and the
// elements after it) into the records, at most the table's; the walk stops
// at an entry shorter than 64 bytes or past the end, a name is cut to 32
// bytes of its field and the elements are read within their entry. The
// number of records filled.
std::vector<site_survey_record> survey_legacy_table();
int survey_legacy_walk(std::vector<site_survey_record> &table, const unsigned char *buf, size_t len);
// The legacy listing, up to the first record of frequency or channel 0.
std::string survey_legacy_listing(const std::vector<site_survey_record> &table);
