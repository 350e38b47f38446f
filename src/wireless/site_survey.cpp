/*
 * Turns survey and scan data into fixed-size records, then renders a table of them as file bytes
 * or as a text listing. On the nl80211 path survey_add fills tables indexed by frequency, and
 * survey_scan_add then fills one record per reply, so the channel values have to be in before the
 * scan replies are added. The information elements go through parse_survey_ies, which picks a
 * decoder by element id; the decoders share the record and collect their words through
 * add_survey_word. The older drivers' buffer takes its own path through survey_legacy_walk, which
 * expects a zeroed table because it appends to what the records hold.
 */
#include "wireless/site_survey.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "wireless/hostapd_conf.h"

static_assert(std::endian::native == std::endian::little, "records are written as they lie in memory");

namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) {
  // The casts come before the shifts: a byte of 0x80 or more moved up by 24 as a plain int would
  // reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A field of n bytes set from data (at most n - 1 bytes, NUL after).
void set_text(char *field, size_t n, const unsigned char *data, size_t len) {
  if (len > n - 1) len = n - 1;
  // Clearing the whole field first supplies the NUL and removes the tail of a longer earlier text.
  // n has to be at least 1, or n - 1 wraps.
  memset(field, 0, n);
  memcpy(field, data, len);
}

// Suite selectors are three OUI bytes and a type, and the type indexes names directly. The limits
// 5 and 13 keep the index inside the 14 entries, so a new type needs both an entry and a higher
// limit. Unknown selectors and type 3 give an empty string, which add_survey_word ignores.
const char *cipher_name(const unsigned char *s) {
  static const char names[][23] = {"Use group cipher suite", "WEP-40",   "TKIP",        "",
                                   "CCMP",                   "WEP-104",  "AES-128-CMAC", "NO-GROUP",
                                   "GCMP-128",               "GCMP-256", "CCMP-256",    "AES-128-GMAC",
                                   "AES-256-GMAC",           "AES-256-CMAC"};
  if (s[0] == 0x00 && s[1] == 0x50 && s[2] == 0xf2 && s[3] <= 5) return names[s[3]];
  if (s[0] == 0x00 && s[1] == 0x0f && s[2] == 0xac && s[3] <= 13) return names[s[3]];
  return "";
}

// Both OUIs are accepted whichever element the suite came from; rsn changes only the words for
// types 1 and 2. Types without a case give the empty string and so leave no word.
const char *akm_name(const unsigned char *s, bool rsn) {
  bool ours = (s[0] == 0x00 && s[1] == 0x0f && s[2] == 0xac) || (s[0] == 0x00 && s[1] == 0x50 && s[2] == 0xf2);
  if (!ours) return "";
  switch (s[3]) {
    case 1: return rsn ? "EAP/WPA2" : "EAP/WPA";
    case 2: return rsn ? "PSK2" : "PSK";
    case 3: return "FT/EAP";
    case 4: return "FT/PSK";
    case 5: return "EAP/SHA-256";
    case 6: return "PSK/SHA-256";
    case 7: return "TDLS/TPK";
    case 8: return "SAE/PSK3";
    case 9: return "FT/SAE";
    case 11: return "EAP/SUITE-B";
    case 12: return "EAP/SUITE-B-192";
    case 14: return "FILS/SHA256";
    case 15: return "FILS/SHA384";
    case 16: return "FT-FILS/SHA256";
    case 17: return "FT-FILS/SHA384";
    case 18: return "OWE";
    default: return "";
  }
}

// Reads d up to index 12, so the caller must have checked the length; parse_survey_ies admits only
// bodies of 26 bytes.
void ht_capabilities(site_survey_record &r, const unsigned char *d) {
  r.flags |= 0x0002;
  uint16_t cap = le16(d);
  if (cap & 0x0002) {
    add_survey_word(r, (cap & 0x0040) ? "HT40SGI" : "HT40");
    r.channel |= 0x2000;
  } else {
    add_survey_word(r, (cap & 0x0020) ? "HT20SGI" : "HT20");
  }
  // The supported MCS set: 77 bits from data[3].
  int last = -1, prev = -1;
  // Bit 32 is noted apart from the others so that it never becomes the highest one: with bits 0-15
  // and 32 set, last is still 15 and the rate becomes 300.
  bool bit32 = false;
  for (int b = 0; b < 77; b++) {
    if (!((d[3 + b / 8] >> (b % 8)) & 1)) continue;
    if (b == 32) {
      bit32 = true;
      continue;
    }
    prev = last;
    last = b;
  }
  // Only the two highest bits are compared, not the whole run. Bytes d[3] and d[4] of 0xff give
  // last 15 and prev 14, hence rate 300. Where the test fails, or last is none of the four values,
  // the rate stays as the earlier elements left it.
  bool contiguous = bit32 || (last >= 0 && prev == last - 1);
  if (contiguous) {
    if (last == 7) r.rate = 150;
    if (last == 15) r.rate = 300;
    if (last == 23) r.rate = 450;
    if (last == 31) r.rate = 600;
  }
}

void vht_capabilities(site_survey_record &r, const unsigned char *d) {
  r.flags |= 0x0004;
  uint32_t w = le32(d);
  // Bits 2-3 select the supported width, and the short guard interval has its own bit for each
  // width. For w = 0x64 the field is 1 and bit 0x40 is set, which gives VHT160SGI. The value 3
  // adds no word, though the VHT flag is already set.
  switch ((w >> 2) & 3) {
    case 1:
      add_survey_word(r, (w & 0x40) ? "VHT160SGI" : "VHT160");
      r.channel |= 0x1100;
      break;
    case 2:
      add_survey_word(r, "VHT160");
      add_survey_word(r, "VHT80+80");
      r.channel |= 0x1200;
      break;
    case 0:
      add_survey_word(r, (w & 0x20) ? "VHT80SGI" : "VHT80");
      break;
    default:
      break;
  }
}

void vendor(site_survey_record &r, const unsigned char *d, size_t len) {
  // The branches below read d[3], so a body of three bytes or fewer is left alone.
  if (len <= 3) return;
  bool ms = d[0] == 0x00 && d[1] == 0x50 && d[2] == 0xf2;
  if (ms && d[3] == 1) {
    // The body after the OUI and type starts at the version, as an RSN body does, so the same
    // parser serves both.
    if (len - 4 >= 2) parse_rsn_element(r, "TKIP", len - 4, d + 4, false);
  } else if (d[0] == 0x50 && d[1] == 0x6f && d[2] == 0x9a && d[3] == 28) {
    add_survey_word(r, "OWE");
  } else if (d[0] == 0x00 && d[1] == 0x10 && d[2] == 0x18 && d[3] == 2) {
    // Read only what the element holds: a short one says nothing.
    if (len > 4) r.stations = d[4];
    // This assigns instead of OR-ing: flags from elements before this one are dropped, and later
    // elements add to the new value.
    if (len > 6 && (d[6] & 0x80)) r.flags = 0x0010;
  } else if (d[0] == 0x00 && d[1] == 0x0c && d[2] == 0x42) {
    // The length byte at 17 must fit both the 16-byte field with its NUL and the element: a name
    // of 8 bytes needs len of at least 26. A name that fails either test is skipped, not cut.
    if (len > 17 && d[17] <= 15 && 18u + d[17] <= len) set_text(r.device_name, sizeof r.device_name, d + 18, d[17]);
    if (len > 8 && (d[8] & 0x04)) r.flags = 0x0020;
  }
}

}  // namespace

void add_survey_word(site_survey_record &r, const char *word) {
  size_t n = strlen(word);
  if (n == 0) return;
  const char *p = r.enc;
  while (*p) {
    while (*p == ' ') p++;
    const char *e = p;
    while (*e && *e != ' ') e++;
    // Length and text must both match, so PSK is still added when only PSK2 is there.
    if (static_cast<size_t>(e - p) == n && strncmp(p, word, n) == 0) return;
    p = e;
  }
  size_t have = strnlen(r.enc, sizeof r.enc);
  // need leaves out the NUL. With 120 characters present, a 6-letter word gives 127 and fits,
  // while a 7-letter word gives 128 and is dropped.
  size_t need = have + (have ? 1 : 0) + n;
  // A beacon with many distinct suites would run past the field: the word
  // that does not fit is dropped whole.
  if (need >= sizeof r.enc) return;
  if (have) r.enc[have++] = ' ';
  memcpy(r.enc + have, word, n);
  r.enc[have + n] = '\0';
}

// The body is a version (2 bytes), the group cipher (4), a count with the pairwise ciphers, then a
// count with the key-management suites. Each stage checks the bytes left before reading, and a
// body that ends early keeps the words added so far.
void parse_rsn_element(site_survey_record &r, const char *def, size_t len, const unsigned char *data, bool is_rsn) {
  if (len < 2) return;
  if (len <= 5) {
    add_survey_word(r, def);
    return;
  }
  add_survey_word(r, cipher_name(data + 2));
  if (len < 8) return;
  size_t count = le16(data + 6);
  // The list needs 4 * count + 2 bytes from offset 6, count field included. With len 20, a count
  // of 3 passes (13 < 14) and 4 is refused (17 >= 14). This also keeps the subtraction for
  // remaining from wrapping.
  if (len - 6 < 2 || 4 * count + 1 >= len - 6) return;
  for (size_t i = 0; i < count; i++) add_survey_word(r, cipher_name(data + 8 + 4 * i));
  size_t remaining = len - 8 - 4 * count;
  // No room for a key-management count means the element leaves it to the default, which is
  // 802.1X.
  if (remaining <= 1) {
    add_survey_word(r, "IEEE 802.1X");
    return;
  }
  const unsigned char *a = data + 8 + 4 * count;
  size_t akms = le16(a);
  if (4 * akms + 1 >= remaining) return;
  for (size_t i = 0; i < akms; i++) add_survey_word(r, akm_name(a + 2 + 4 * i, is_rsn));
  // Capabilities (2), PMKID count (2) and PMKIDs (16 each), then the group
  // management cipher.
  size_t pos = 8 + 4 * count + 2 + 4 * akms;
  // With one pairwise and one key-management suite pos is 18. A 20-byte body ends here; one of 26
  // bytes with no PMKIDs has its management cipher at 22 and just fits.
  if (pos + 4 > len) return;
  size_t pmkids = le16(data + pos + 2);
  size_t suite = pos + 4 + 16 * pmkids;
  if (suite + 4 <= len) add_survey_word(r, cipher_name(data + suite));
}

void parse_survey_ies(site_survey_record &r, const unsigned char *ies, size_t len, int) {
  size_t p = 0;
  // p never passes len, because an element is stepped over only after its length was checked; the
  // unsigned subtraction therefore cannot wrap.
  while (len - p > 1) {
    unsigned id = ies[p], n = ies[p + 1];
    // An element that claims more than is left ends the walk, and what the earlier ones gave stays
    // in the record.
    if (n > len - p - 2) break;
    const unsigned char *d = ies + p + 2;
    switch (id) {
      case 0:
        // While the mesh bit is set the SSID does not replace the mesh ID; element 114 below
        // overwrites a name that came first.
        if (n <= 32 && !(r.flags & 0x0001)) set_text(r.name, sizeof r.name, d, n);
        break;
      case 1:
      case 50:
        // Adds up the number of rates in both elements, so 8 and 4 give 12, unless the HT
        // capabilities put a nominal rate in its place.
        r.rate += static_cast<int32_t>(n);
        break;
      case 3:
        if (n == 1) r.channel = d[0];
        break;
      case 5:
        if (n >= 4) r.dtim = d[1];
        break;
      case 45:
        if (n == 26) ht_capabilities(r, d);
        break;
      case 48:
        if (n >= 2) parse_rsn_element(r, "CCMP", n, d, true);
        break;
      case 61:
        if (n == 22) {
          r.channel |= 0x1000;
          r.flags |= 0x0002;
          if (d[1] & 3) r.flags |= 0x0008;
        }
        break;
      case 114:
        if (n <= 32) {
          r.flags |= 0x0001;
          set_text(r.name, sizeof r.name, d, n);
        }
        break;
      case 133:
        // The station count occupies bytes 26 and 27, hence the minimum of 28, which covers the
        // name at 10-24 as well.
        if (n >= 28) {
          r.stations = static_cast<int16_t>(le16(d + 26));
          set_text(r.device_name, sizeof r.device_name, d + 10, 15);
        }
        break;
      case 191:
        if (n >= 12) vht_capabilities(r, d);
        break;
      case 192:
        if (n >= 5) {
          r.channel |= 0x1000;
          if (d[0] == 1) r.channel |= 0x0100;
          if (d[0] == 2 || d[0] == 3) r.channel |= 0x0200;
          r.flags |= 0x0004;
        }
        break;
      case 221:
        vendor(r, d, n);
        break;
      default:  // 7, 32, 42, 127 and the others: nothing to keep
        break;
    }
    p += n + 2;
  }
}

void survey_add(survey_tables &t, const survey_reply &s) {
  if (!s.has_frequency || s.frequency >= SURVEY_FREQS) return;
  t.noise[s.frequency] = s.has_noise ? s.noise : -95;
  // The two times are kept only as a pair. If one is missing both become 0, which the listing
  // shows as quality 100.
  bool times = s.has_active && s.has_busy;
  t.active[s.frequency] = times ? s.active : 0;
  t.busy[s.frequency] = times ? s.busy : 0;
}

std::vector<site_survey_record> survey_table() {
  std::vector<site_survey_record> t(SURVEY_RECORDS);
  for (site_survey_record &r : t) {
    memset(&r, 0, sizeof r);
    r.stations = -1;
  }
  return t;
}

void survey_scan_add(std::vector<site_survey_record> &table, int &count, const survey_tables &t, const scan_reply &b,
                     std::string &err) {
  if (!b.has_bss) {
    err += "bss info missing!\n";
    return;
  }
  if (!b.parsed) {
    err += "failed to parse nested attributes!\n";
    return;
  }
  if (!b.has_bssid) return;
  // count goes on rising past the end of the table, so it can exceed the number of records stored.
  if (count < 0 || count >= static_cast<int>(table.size())) {
    count++;
    return;
  }
  site_survey_record &r = table[count++];
  // The element parser appends to enc and adds to rate, so both must start empty here.
  r.enc[0] = '\0';
  r.rate = 0;
  snprintf(r.bssid, sizeof r.bssid, "%02x:%02x:%02x:%02x:%02x:%02x", b.bssid[0], b.bssid[1], b.bssid[2], b.bssid[3],
           b.bssid[4], b.bssid[5]);
  if (b.has_frequency) r.frequency = static_cast<uint16_t>(b.frequency);
  if (b.has_beacon_interval) r.beacon_interval = b.beacon_interval;
  if (b.has_capability) r.capability = b.capability;
  // The reply gives hundredths of a dBm, and the division drops the fraction toward zero: -6550
  // becomes -65.
  if (b.has_signal) r.signal = static_cast<int16_t>(b.signal_mbm / 100);
  // The beacon's elements are a fallback for when the reply carries no others; the two sets are
  // not merged.
  const std::string *ies = b.has_ies ? &b.ies : b.has_beacon_ies ? &b.beacon_ies : nullptr;
  if (ies) parse_survey_ies(r, reinterpret_cast<const unsigned char *>(ies->data()), ies->size(), 0);
  if (r.frequency < SURVEY_FREQS) {
    r.noise = static_cast<int16_t>(t.noise[r.frequency]);
    r.active = t.active[r.frequency];
    r.busy = t.busy[r.frequency];
  } else {
    r.noise = -95;
  }
  // Runs after the elements so that a channel number they announced wins. Only the low byte is
  // filled in, and the width bits above it stay.
  if ((r.channel & 0xff) == 0) r.channel |= static_cast<uint16_t>(ieee80211_mhz2ieee(r.frequency) & 0xff);
}

std::string survey_file_bytes(const std::vector<site_survey_record> &table) {
  // The unused records are included: a table of 256 gives 63488 bytes whatever the number of
  // networks.
  std::string out(table.size() * sizeof(site_survey_record), '\0');
  if (!table.empty()) memcpy(out.data(), table.data(), out.size());
  return out;
}

std::string survey_listing(const std::vector<site_survey_record> &table) {
  std::string out;
  char line[512];
  for (size_t i = 0; i < table.size(); i++) {
    const site_survey_record &r = table[i];
    // Unused records are all zero here, so frequency 0 marks the end of the filled part.
    if (r.frequency == 0) break;
    // The idle share in whole percent: active 200 and busy 50 give 75. An active time of 0 skips
    // the division.
    unsigned long long quality = r.active ? 100 - r.busy * 100 / r.active : 100;
    snprintf(line, sizeof line,
             "[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] noise[%d] active[%llu] "
             "busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
             static_cast<int>(i), r.name[0] ? r.name : "hidden", r.bssid, r.channel & 0xff, r.channel, r.frequency,
             r.stations, r.signal, r.noise, static_cast<unsigned long long>(r.active),
             static_cast<unsigned long long>(r.busy), quality, r.beacon_interval, r.capability, r.dtim, r.rate, r.enc);
    out += line;
  }
  return out;
}

namespace {
uint64_t le64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// The words of a legacy entry's elements, in order, within len bytes.
void legacy_elements(site_survey_record &r, const unsigned char *ie, size_t len) {
  static const struct {
    unsigned char oui[3];
    unsigned char type;
    char word[5];
  } vendors[] = {{{0x00, 0x50, 0xf2}, 1, "WPA"}, {{0x00, 0x0f, 0xac}, 1, "WPA2"}, {{0x00, 0x50, 0xf2}, 2, "WME"},
                 {{0x00, 0x03, 0x7f}, 1, "ATH"}, {{0x00, 0x0c, 0x42}, 0, "MTIK"}};
  size_t off = 0;
  while (off + 2 <= len) {
    unsigned id = ie[off], l = ie[off + 1];
    const unsigned char *d = ie + off + 2;
    if (off + 2 + l > len) break;
    if (id == 48) add_survey_word(r, "WPA2");
    // More than three bytes are needed because the comparison reads the OUI and the type after it.
    if (id == 221 && l > 3)
      for (const auto &v : vendors)
        if (memcmp(d, v.oui, 3) == 0 && d[3] == v.type) add_survey_word(r, v.word);
    off += 2 + l;
  }
}
}  // namespace

std::vector<site_survey_record> survey_legacy_table() {
  std::vector<site_survey_record> t(SURVEY_RECORDS);
  memset(static_cast<void *>(t.data()), 0, t.size() * sizeof(site_survey_record));
  return t;
}

int survey_legacy_walk(std::vector<site_survey_record> &table, const unsigned char *buf, size_t len) {
  int count = 0;
  size_t pos = 0;
  // At least 64 bytes must be left, so the fixed part can be read before the entry's own length is
  // known. Since elen is then held to len - pos, pos cannot pass len.
  while (len - pos > 63 && static_cast<size_t>(count) < table.size()) {
    const unsigned char *e = buf + pos;
    size_t elen = le16(e);
    // An entry of length 0, shorter than its fixed part or past the end
    // ends the walk: the driver's data is not read beyond what it gave.
    if (elen < 64 || elen > len - pos) break;
    site_survey_record &r = table[static_cast<size_t>(count++)];
    r.frequency = le16(e + 2);
    r.channel = static_cast<uint16_t>(ieee80211_mhz2ieee(r.frequency) & 0xff);
    // The noise byte is a negative dBm value stored unsigned: 161 gives 161 - 256 = -95, and 0
    // stands for no value. The signal byte counts up from the noise, so 40 above -95 is -55.
    r.noise = static_cast<int16_t>(e[6] ? e[6] - 256 : -95);
    r.signal = static_cast<int16_t>(r.noise + e[7]);
    r.capability = le16(e + 10);
    snprintf(r.bssid, sizeof r.bssid, "%02x:%02x:%02x:%02x:%02x:%02x", e[13], e[14], e[15], e[16], e[17], e[18]);
    r.rate = e[19];
    size_t name_len = e[35], ie_len = le16(e + 36);
    size_t room = elen - 64;
    size_t copy = name_len < 32 ? name_len : 32;
    if (copy > room) copy = room;
    memcpy(r.name, e + 64, copy);
    r.name[copy] = 0;
    r.active = le64(e + 48);
    r.busy = le64(e + 56);
    // The elements begin after the full name length, not after the part copied. With elen 120 and
    // a name of 8, room is 56 and 48 bytes remain, so an element length of 60 is read as 48.
    if (name_len < room) {
      size_t avail = room - name_len;
      legacy_elements(r, e + 64 + name_len, ie_len < avail ? ie_len : avail);
    }
    pos += elen;
  }
  return count;
}

// The channel is printed as a whole, since the legacy walk stores only its low byte and no width
// bits. An empty name appears as blanks here.
std::string survey_legacy_listing(const std::vector<site_survey_record> &table) {
  std::string out;
  char line[512];
  for (size_t i = 0; i < table.size(); i++) {
    const site_survey_record &r = table[i];
    if (r.frequency == 0 || r.channel == 0) break;
    unsigned long long quality = r.active ? 100 - r.busy * 100 / r.active : 100;
    snprintf(line, sizeof line,
             "[%2d] SSID[%20s] BSSID[%s] channel[%2d] frequency[%4d] rssi[%d] noise[%d] active[%llu] busy[%llu] "
             "quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
             static_cast<int>(i), r.name, r.bssid, r.channel, r.frequency, r.signal, r.noise,
             static_cast<unsigned long long>(r.active), static_cast<unsigned long long>(r.busy), quality,
             r.beacon_interval, r.capability, r.dtim, r.rate, r.enc);
    out += line;
  }
  return out;
}
