/*
 * Holds per-board data and the helpers that turn it, and raw text, into settings. A board's row
 * names its calibration and settings lists by number, and calibration_pairs turns such a number
 * into the list. The line parsers report a bad line by an empty string or false. Other helpers
 * work out radio addresses, switch port names and a bootloader image in memory; nothing here
 * touches the device, as results go back to the caller.
 */
#include "sysinit/board_fixups.h"

#include <cctype>
#include <cstring>

#include "platform/fmt.h"
#include "platform/values.h"

// country_lookup compares the first column. Some codes lead to another one's data: NA to US, LA to
// BR, FR to EU and IN to AU.
static const country_row countries[] = {
    {"AU", "AU", "0", "", ""},       {"NA", "US", "0", "", ""},       {"US", "US", "0", "", ""},
    {"CA", "CA", "0", "CA", "0"},    {"LA", "BR", "0", "BR", "0"},    {"BR", "BR", "0", "BR", "0"},
    {"EU", "EU", "13", "EU", "13"},  {"GB", "GB", "0", "GB", "0"},    {"CN", "CN", "0", "", ""},
    {"SG", "SG", "0", "", ""},       {"KR", "KR", "0", "KR", "0"},    {"FR", "EU", "0", "", ""},
    {"JP", "JP", "0", "", ""},       {"IL", "IL", "0", "IL", "0"},    {"RU", "RU", "0", "RU", "0"},
    {"TH", "TH", "0", "", ""},       {"MY", "MY", "0", "", ""},       {"IN", "AU", "0", "IN", "0"},
    {"EG", "EG", "0", "EG", "0"},
};

const country_row *country_lookup(const char *code) {
  if (!code || !*code) return nullptr;
  for (const country_row &c : countries)
    if (strcmp(c.code, code) == 0) return &c;
  return nullptr;
}

std::string bootloader_code(const std::string &line) {
  size_t p = line.find("countrycode=");
  if (p == std::string::npos) return "";
  // 12 is the length of "countrycode=". Only two characters are taken, so "countrycode=USA" gives
  // "US", while lower case or a single letter gives an empty string.
  std::string v = line.substr(p + 12, 2);
  if (v.size() != 2 || !isupper(static_cast<unsigned char>(v[0])) || !isupper(static_cast<unsigned char>(v[1])))
    return "";
  return v;
}

std::string bootloader_mac(const std::string &line, const char *name) {
  std::string key = std::string(name) + "=";
  size_t p = line.find(key);
  if (p == std::string::npos) return "";
  std::string v = line.substr(p + key.size());
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ' || v.back() == '\0')) v.pop_back();
  unsigned char m[6];
  if (!parse_mac(v.c_str(), m)) return "";
  return strfmt("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

static bool digits(const std::string &s, size_t *i) {
  size_t b = *i;
  while (*i < s.size() && isdigit(static_cast<unsigned char>(s[*i]))) ++*i;
  return *i > b;
}

bool rpcal_line_ok(const std::string &line, std::string *key, std::string *value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string k = line.substr(0, eq), v = line.substr(eq + 1);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  size_t i = 0;
  // Optional radio prefix: "N:" or "pci/N/N/".
  if (k.compare(0, 4, "pci/") == 0) {
    i = 4;
    if (!digits(k, &i) || i >= k.size() || k[i++] != '/' || !digits(k, &i) || i >= k.size() || k[i++] != '/')
      return false;
  } else {
    size_t j = 0;
    // Digits without a ':' leave i at 0, so the name test below fails. i never passes the end of
    // k, which compare requires: for "0:" it equals the size.
    if (digits(k, &j) && j < k.size() && k[j] == ':') i = j + 1;
  }
  if (k.compare(i, 5, "rpcal") != 0) return false;
  for (size_t j = i + 5; j < k.size(); ++j)
    if (!isalnum(static_cast<unsigned char>(k[j]))) return false;
  // That is "0x" and 1 to 16 hex digits. The outputs are set only after the last test:
  // "0:rpcal2g=0x3e8" fills both, and a refused line leaves them as they were.
  if (v.size() < 3 || v.size() > 18 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return false;
  for (size_t j = 2; j < v.size(); ++j)
    if (!isxdigit(static_cast<unsigned char>(v[j]))) return false;
  *key = k;
  *value = v;
  return true;
}

void adjust_radio_macs(const unsigned char first[6], unsigned char second[6], unsigned char *third) {
  unsigned n = first[5] >> 4;
  if ((second[5] >> 4) == n) second[5] = static_cast<unsigned char>((second[5] | ((n + 1) * 16)) & 0xff);
  if (!third) return;
  // m is read here because the second address may just have changed. With high halves of 4 in the
  // first and 5 in the second, a third of 4 or 5 becomes 6 and keeps its low half. The mask wraps
  // 16 to 0.
  unsigned m = second[5] >> 4, t = third[5] >> 4;
  if (t == n)
    third[5] = static_cast<unsigned char>((((n + 2) & 0xf) << 4) | (third[5] & 0xf));
  else if (t == m)
    third[5] = static_cast<unsigned char>((((m + 1) & 0xf) << 4) | (third[5] & 0xf));
}

static std::vector<std::string> words_of(const char *list) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = list;; ++p) {
    if (!*p || *p == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

switch_port_settings switch_ports(const char *lan, const char *wan, int brand) {
  switch_port_settings r;
  int wan_port = -1;
  for (const std::string &w : words_of(wan))
    if (w.size() == 1) {
      r.set.emplace_back("sw_wan", w);
      wan_port = w[0] - '0';
      break;
    }
  std::vector<std::string> ports;
  for (const std::string &w : words_of(lan)) {
    // One character is a port; a longer word such as "8*" goes to sw_cpuport, with only its first
    // character kept.
    if (w.size() == 1)
      ports.push_back(w);
    else if (!w.empty())
      r.set.emplace_back("sw_cpuport", w.substr(0, 1));
  }
  bool rising = !ports.empty() && ports.front()[0] <= ports.back()[0];
  bool below = wan_port >= 0;
  for (const std::string &p : ports)
    if (p[0] - '0' >= wan_port) below = false;
  size_t span = ports.size();
  if (brand == 56854) {
    r.unset = {"sw_lan6", "sw_lan5"};
    if (span > 4) span = 4;
  }
  std::vector<std::string> vals(ports.begin(), ports.begin() + static_cast<long>(span));
  // The cut to four comes before this reversal, though rising and below were judged over the full
  // list. LAN "0 1 2 3 8*" with WAN "4 8u" gives sw_lan1=3 down to sw_lan4=0; LAN "1 2 3 4 8*"
  // with WAN "0 8*" keeps its order.
  if (rising && below)
    for (size_t i = 0; i < vals.size() / 2; ++i) std::swap(vals[i], vals[vals.size() - 1 - i]);
  for (size_t i = 0; i < vals.size(); ++i) r.set.emplace_back(strfmt("sw_lan%zu", i + 1), vals[i]);
  return r;
}

// ---- the boards' once-per-device adjustments -----------------------------

namespace {
// A calibration set of a 2.4 GHz radio of this family (board data).
const calibration_pair cal_2g[] = {
    {"aa2g", "7"},         {"ag0", "0"},           {"ag1", "0"},          {"ag2", "0"},
    {"antswctl2g", "0"},   {"antswitch", "0"},     {"boardflags2", "0x00801000"},
    {"cckbw202gpo", "0"},  {"maxp2ga0", "0x66"},   {"maxp2ga1", "0x66"},  {"maxp2ga2", "0x66"},
    {"pa2gw0a0", "0xFE7C"}, {"pa2gw1a0", "0x1E26"}, {"pa2gw2a0", "0xF9C5"}, {"sromrev", "9"},
    {"devid", "0x43a9"},   {"", ""},
};
const calibration_pair sets_59675[] = {
    {"vlan1ports", "0 1 2 3 5 7 8*"}, {"vlan2ports", "4 8u"}, {"et_txq_thresh", "3300"},
    {"image_second_offset", "0x1000000"}, {"", ""},
};
const calibration_pair sets_64021[] = {
    {"vlan1hwname", "et0"}, {"vlan2hwname", "et0"}, {"vlan1ports", "1 2 3 4 8*"}, {"vlan2ports", "0 8*"},
    {"", ""},
};
const calibration_pair no_pairs[] = {{"", ""}};

// The row for brand 0 must stay first: board_fixup_for falls back to fixups[0] for an unknown
// number. A gpio list ends with -1, so {-1} is an empty one.
const board_fixup fixups[] = {
    // brand, marker, macs, country, rpcal, prefix, cal, gpio, sets, wipe, et1, erase, loader
    {0, "", false, 0, false, "", NO_SET, {-1}, NO_SET, false, true, false, false},
    {48667, "", false, 0, false, "", NO_SET, {-1}, NO_SET, false, false, true, false},
    {49179, "", false, 0, false, "", NO_SET, {-1}, NO_SET, false, false, true, false},
    {50203, "pci/1/1/venid", false, 0, false, "pci/1/1/", CAL_2G, {9, -1}, NO_SET, false, false, false, true},
    {50459, "pci/1/1/venid", false, 0, false, "pci/1/1/", CAL_2G, {9, -1}, NO_SET, false, false, false, true},
    {55319, "0:venid", false, 2, false, "0:", CAL_2G, {7, 11, 13, -1}, NO_SET, false, true, false, false},
    {58643, "0:aa2g", true, 2, false, "0:", CAL_2G, {-1}, NO_SET, true, false, false, false},
    {59675, "devpath0", true, 3, true, "0:", CAL_2G, {-1}, SETS_59675, false, true, false, false},
    {64021, "1:aa2g", false, 2, false, "1:", CAL_2G, {-1}, SETS_64021, false, true, false, false},
    {1106183, "0:orvan", true, 2, false, "", NO_SET, {-1}, NO_SET, true, false, false, false},
};
}  // namespace

const calibration_pair *calibration_pairs(calibration_set set) {
  switch (set) {
    case NO_SET: break;
    case CAL_2G: return cal_2g;
    case SETS_59675: return sets_59675;
    case SETS_64021: return sets_64021;
  }
  // The pair lists end with an empty key, and this one holds nothing else, so the result is never
  // null.
  return no_pairs;
}

const board_fixup &board_fixup_for(int brand) {
  for (const board_fixup &f : fixups)
    if (f.brand == brand) return f;
  return fixups[0];
}

// An empty string counts as well, since it does not begin with '$'; a null pointer does not count.
bool vendor_credentials(const char *user, const char *passwd) {
  return (user && user[0] != '$') || (passwd && passwd[0] != '$');
}

// Bytes 1024 to 5119 come from the current image and the rest from the new one, so the result has
// the new image's length. If either is shorter than 5120 bytes, the result is empty.
std::string compose_bootloader(const std::string &new_image, const std::string &current) {
  if (new_image.size() < 1024 + 4096 || current.size() < 1024 + 4096) return "";
  return new_image.substr(0, 1024) + current.substr(1024, 4096) + new_image.substr(1024 + 4096);
}
