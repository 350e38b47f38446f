/*
 * Turns the settings of a radio and its virtual interfaces into hostapd configuration text, and
 * collects beside it the kernel modules, list files, LEDs, log lines and settings to store.
 * build_hostapd_bss makes one block per call. The call marked first resets the result, has
 * build_hostapd_general write the radio part and leaves the chosen channel in the tuning structure
 * for its own VHT lines. Security writers work on local text and append it once it is complete, so
 * a bad setting leaves out one BSS instead of spoiling the file. build_legacy_ap_security reuses
 * the WEP and WPA writers for the madwifi driver.
 */
#include "wireless/hostapd_conf.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/nvram.h"
#include "platform/values.h"
#include "wireless/radio_hw.h"

namespace {

std::string key(const std::string &i, const char *k) { return i + "_" + k; }
// def replaces an unset setting only; one that is set but empty comes back empty. Callers rely on
// the difference, for example for the SSID.
std::string get(const std::string &k, const char *def = "") {
  const char *v = nvram_get(k.c_str());
  return v ? v : def;
}
bool is(const std::string &k, const char *v) { return get(k) == v; }

void line(std::string &t, const std::string &k, const std::string &v) { t += k + "=" + v + "\n"; }

// Bytes from 0x20 to 0x7e, length in [lo, hi]; no byte of bad.
bool ascii_text(const std::string &v, size_t lo, size_t hi, const char *bad = "") {
  // The bounds are inclusive. A zero byte is caught by the 0x20 test before strchr sees it, which
  // matters because strchr would find it as the terminator of bad.
  if (v.size() < lo || v.size() > hi) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7e || strchr(bad, c)) return false;
  return true;
}
bool hex_text(const std::string &v, size_t n) {
  if (v.size() != n) return false;
  for (char c : v)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A numeric setting: unset gives def (nothing when def is null); set but
// empty, not a number or out of range gives nothing, logged by key.
bool num(hostapd_build &out, const std::string &k, const char *def, long lo, long hi, long *v) {
  const char *s = nvram_get(k.c_str());
  if (!s) {
    if (!def) return false;
    s = def;
  }
  if (parse_int_in(s, lo, hi, v)) return true;
  out.logs.push_back(k + ": not a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", line left out");
  return false;
}
// Writes the parsed number, not the setting's own text. When num rejects the value the line is
// missing and hostapd's built-in default applies.
void num_line(hostapd_build &out, std::string &t, const char *name, const std::string &k, const char *def, long lo,
              long hi) {
  long v;
  if (num(out, k, def, lo, hi, &v)) line(t, name, std::to_string(v));
}
// def is for an unset setting, fallback for a rejected one: a "bcn" of "abc" is logged and becomes
// 100.
long num_or(hostapd_build &out, const std::string &k, const char *def, long lo, long hi, long fallback) {
  long v;
  return num(out, k, def, lo, hi, &v) ? v : fallback;
}

// 8080 is a marker for two separate 80 MHz segments, not a width in MHz. It passes tests such as
// width >= 80, but each test for exactly 80 has to name it as well. Unset and unknown values count
// as 20.
int width_of(const std::string &radio) {
  std::string bw = get(key(radio, "channelbw"));
  if (bw == "40" || bw == "2040") return 40;
  if (bw == "10") return 10;
  if (bw == "5") return 5;
  if (bw == "80") return 80;
  if (bw == "160") return 160;
  if (bw == "80+80") return 8080;
  return 20;
}

bool one_of(const std::string &v, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (v == s) return true;
  return false;
}
bool ht_mode(const std::string &m) {
  return one_of(m, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "acn-mixed", "mixed"});
}
// Each of these modes is also in ht_mode; a mode added here must be added there too, or VHT lines
// would appear without the HT ones.
bool vht_mode(const std::string &m) { return one_of(m, {"ac-only", "acn-mixed", "mixed"}); }

// The security words of an interface: on a brcmfmac radio the modes its
// firmware cannot do count as absent.
struct akm_words {
  std::string list;
  bool brcm;
  // strhas compares whole words, so "psk" is not found in "psk2 psk3". "owe" is not masked here,
  // which is why wpa_lines tests brcmfmac itself before it writes OWE lines.
  bool has(const char *w) const {
    if (brcm && one_of(w, {"psk3", "psk2-sha256", "wpa3", "wpa3-128", "wpa3-192", "wpa2-sha256"})) return false;
    return strhas(list.c_str(), w);
  }
  bool any(std::initializer_list<const char *> ws) const {
    for (const char *w : ws)
      if (has(w)) return true;
    return false;
  }
};
akm_words akm_of(const hostapd_radio_facts &f, const std::string &i) { return {get(key(i, "akm")), f.brcmfmac}; }

std::string mac_text(const unsigned char m[6]) {
  char b[18];
  snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

// The HT capability words; capa: the band's HT capability word as the
// driver reports it (-1: not known, every word as asked), which leaves out
// what the radio cannot do (hostapd refuses to start on such a word).
std::string ht_caps(int capa, bool sgi, bool gf, bool wide, bool ldpc) {
  // Each word needs both the request and the radio's bit. With capa 0x21, ldpc and sgi set and a
  // narrow channel, bits 0 and 5 give "[LDPC][SHORT-GI-20]".
  auto can = [&](int bit) { return capa < 0 || (capa & (1 << bit)) != 0; };
  std::string c;
  if (ldpc && can(0)) c += "[LDPC]";
  if (sgi && can(5)) c += "[SHORT-GI-20]";
  if (sgi && wide && can(6)) c += "[SHORT-GI-40]";
  if (gf && can(4)) c += "[GF]";
  if (can(7)) c += "[TX-STBC]";
  // Bits 8 and 9 form one number, the count of receive streams, so they are tested together; 1, 2
  // and 3 all announce one stream.
  if (capa < 0 || (capa >> 8 & 3) != 0) c += "[RX-STBC1]";
  if (can(11)) c += "[MAX-AMSDU-7935]";
  if (can(12)) c += "[DSSS_CCK-40]";
  return c;
}

// The VHT capability words, on the same terms with the VHT capability word.
std::string vht_caps(long capa, bool sgi, bool w80, bool w160, bool w8080, bool subf, bool mubf) {
  auto can = [&](int bit) { return capa < 0 || (capa & (1L << bit)) != 0; };
  // Three multi-bit fields: frame length in bits 0 and 1, wide channel support in bits 2 and 3,
  // aggregate length exponent in bits 23 to 25. An unknown word takes 2, 2 and 7, the largest
  // choices. With capa 0x3800002 the results are 2, 0 and 7: 11454-byte frames and exponent 7, but
  // no 160 MHz word.
  long mpdu = capa < 0 ? 2 : capa & 3, widths = capa < 0 ? 2 : capa >> 2 & 3, ampdu = capa < 0 ? 7 : capa >> 23 & 7;
  std::string c = mpdu == 2 ? "[MAX-MPDU-11454]" : mpdu == 1 ? "[MAX-MPDU-7991]" : "";
  if (can(4)) c += "[RXLDPC]";
  // A request for 80+80 on a radio that reports only 160 MHz falls back to the VHT160 word. With
  // neither reported, no width word is written.
  if (w8080 && widths == 2)
    c += "[VHT160-80PLUS80]";
  else if ((w160 || w8080) && widths >= 1)
    c += "[VHT160]";
  if (sgi && w80 && can(5)) c += "[SHORT-GI-80]";
  if (sgi && (w160 || w8080) && can(6)) c += "[SHORT-GI-160]";
  if (can(7)) c += "[TX-STBC-2BY1]";
  if (capa < 0 || (capa >> 8 & 7) != 0) c += "[RX-STBC-1]";
  if (subf && can(12)) c += "[SU-BEAMFORMEE]";
  if (mubf && can(20)) c += "[MU-BEAMFORMEE]";
  if (ampdu > 0) c += "[MAX-A-MPDU-LEN-EXP" + std::to_string(ampdu) + "]";
  return c;
}

// The HT40 word of a fixed channel; fills offset and index (when wanted)
// for widths above 40.
const char *channel_word(int freq, int width, int *offset, int *index) {
  // In the 2.4 GHz band channels up to 7 extend upwards and higher ones downwards: 2437 is channel
  // 6, so HT40+ with offset 1. index is not touched here.
  if (freq > 0 && freq < 4000) {
    if (offset) *offset = ieee80211_mhz2ieee(freq) <= 7 ? 1 : -1;
    return ieee80211_mhz2ieee(freq) <= 7 ? "HT40+" : "HT40-";
  }
  // Two lookups are needed because the HT40 word gives the side of the neighbouring 20 MHz
  // channel, while offset gives the side of the centre of the whole block. Inside an 80 MHz block
  // the two can point in opposite directions. A zero from either lookup yields no word.
  int w = width == 8080 ? 80 : width;
  int v = get_channeloffset(freq, w);
  int v40 = get_channeloffset(freq, 40);
  if (v == 0 || v40 == 0) return nullptr;
  if (offset) *offset = v > 0 ? 1 : -1;
  if (index) *index = v > 0 ? v : -v;
  return v40 > 0 ? "HT40+" : "HT40-";
}

struct server {
  std::string addr, port, secret;
};
// A RADIUS server's three settings, checked; false (logged) when any is bad.
bool read_server(hostapd_build &out, const std::string &bss, const char *a, const char *p, const char *s, server &sv) {
  sv.addr = get(key(bss, a));
  sv.port = get(key(bss, p));
  sv.secret = get(key(bss, s));
  in_addr_t x;
  long port;
  if (!parse_ipv4(sv.addr.c_str(), &x)) {
    out.logs.push_back(key(bss, a) + ": not an IPv4 address");
    return false;
  }
  if (!parse_int_in(sv.port.c_str(), 1, 65535, &port)) {
    out.logs.push_back(key(bss, p) + ": not a port");
    return false;
  }
  // Control characters are excluded, so a secret cannot contain a line break that would end its
  // line in the configuration.
  if (!ascii_text(sv.secret, 1, 255)) {
    out.logs.push_back(key(bss, s) + ": not 1 to 255 printable characters");
    return false;
  }
  return true;
}

// The 802.1X lines; false when the primary server or the own address is bad.
bool radius_lines(hostapd_build &out, const hostapd_radio_facts &f, const std::string &bss, std::string &t) {
  // The server sees the first of these as the access point's address: an explicit local_ip, the
  // WAN address if WAN is in use and has one, else the LAN address. An explicit one is also
  // written as the client's source address. A local_ip set to something unparsable rejects the BSS
  // instead of falling through to the next choice.
  std::string local = get(key(bss, "local_ip"), "0.0.0.0");
  in_addr_t a;
  // The block is gathered in lines and joined to t at the very end, so a false return leaves the
  // caller's text as it was.
  std::string own, lines;
  if (local != "0.0.0.0") {
    if (!parse_ipv4(local.c_str(), &a)) {
      out.logs.push_back(key(bss, "local_ip") + ": not an IPv4 address, BSS left out");
      return false;
    }
    line(lines, "radius_client_addr", local);
    own = local;
  } else if (get("wan_proto") != "disabled" && !f.wan_ipaddr.empty()) {
    own = f.wan_ipaddr;
  } else {
    own = get("lan_ipaddr");
  }
  if (!parse_ipv4(own.c_str(), &a)) {
    out.logs.push_back("own address for RADIUS: not an IPv4 address, BSS left out");
    return false;
  }
  line(lines, "own_ip_addr", own);
  lines += "eap_server=0\nauth_algs=1\n";
  num_line(out, lines, "radius_retry_primary_interval", key(bss, "radius_retry"), "600", 0, 86400);
  if (parse_ipv4(own.c_str(), &a)) lines += f.eap_types;
  server s1;
  if (!read_server(out, bss, "radius_ipaddr", "radius_port", "radius_key", s1)) {
    out.logs.push_back(bss + ": no valid RADIUS server, BSS left out");
    return false;
  }
  // hostapd ties a port and a secret to the server address line before them, so the three lines
  // must stay in this order, for the second server and the accounting server too.
  line(lines, "auth_server_addr", s1.addr);
  line(lines, "auth_server_port", s1.port);
  line(lines, "auth_server_shared_secret", s1.secret);
  std::string a2 = get(key(bss, "radius2_ipaddr"), "0.0.0.0");
  if (!a2.empty() && a2 != "0.0.0.0" && !get(key(bss, "radius2_port")).empty()) {
    server s2;
    if (read_server(out, bss, "radius2_ipaddr", "radius2_port", "radius2_key", s2)) {
      line(lines, "auth_server_addr", s2.addr);
      line(lines, "auth_server_port", s2.port);
      line(lines, "auth_server_shared_secret", s2.secret);
    } else {
      out.logs.push_back(bss + ": second RADIUS server left out");
    }
  }
  if (is(key(bss, "acct"), "1")) {
    server s3;
    if (read_server(out, bss, "acct_ipaddr", "acct_port", "acct_key", s3)) {
      line(lines, "acct_server_addr", s3.addr);
      line(lines, "acct_server_port", s3.port);
      line(lines, "acct_server_shared_secret", s3.secret);
    } else {
      out.logs.push_back(bss + ": accounting server left out");
    }
  }
  t += lines;
  return true;
}

void led_on(hostapd_build &out, const std::string &bss) {
  // The prefix test makes a virtual interface such as wlan0.2 count for its radio. Each block adds
  // an entry, so a number can occur more than once.
  if (bss.compare(0, 5, "wlan0") == 0) out.leds.push_back(17);
  if (bss.compare(0, 5, "wlan1") == 0) out.leds.push_back(18);
}

void logger_lines(const std::string &bss, std::string &t) {
  t += "logger_syslog=-1\n";
  // hostapd's levels fall as detail rises, so setting 3 becomes level 0, the most verbose. Any
  // other value writes no level line.
  std::string d = get(key(bss, "wpa_debug"));
  if (d == "1") t += "logger_syslog_level=1\n";
  if (d == "2") t += "logger_syslog_level=2\n";
  if (d == "3") t += "logger_syslog_level=0\n";
  t += "logger_stdout=-1\nlogger_stdout_level=2\n";
}

void bridge_line(const hostapd_radio_facts &f, const std::string &bss, std::string &t) {
  // bridge_of is an optional callback; without it, or when it returns no valid interface name, the
  // line is left out and nothing is logged.
  if (!is(key(bss, "bridged"), "1") || !f.bridge_of) return;
  std::string br = f.bridge_of(bss.c_str());
  if (parse_ifname(br.c_str())) line(t, "bridge", br);
}

bool wep_key_lines(hostapd_build &out, const std::string &bss, std::string &w);

// The WEP block; false when no usable key is set.
bool wep_lines(hostapd_build &out, const hostapd_radio_facts &f, const std::string &bss, std::string &t) {
  // Collected apart from t, so that a block without a usable key adds no text.
  std::string w;
  bridge_line(f, bss, w);
  led_on(out, bss);
  logger_lines(bss, w);
  if (!wep_key_lines(out, bss, w)) return false;
  t += w;
  return true;
}

// The authentication and key lines of a WEP block; false when no usable key is set.
bool wep_key_lines(hostapd_build &out, const std::string &bss, std::string &w) {
  std::string am = get(key(bss, "authmode"));
  // auth_algs is a bit mask: 1 is open system, 2 shared key, 3 both.
  w += am == "shared" ? "auth_algs=2\n" : am == "auto" ? "auth_algs=3\n" : "auth_algs=1\n";
  // Indexed 1 to 4 like the settings key1 to key4, with slot 0 unused. hostapd counts its keys
  // from 0, hence the i - 1 and def - 1 when lines are written.
  bool set[5] = {};
  for (int i = 1; i <= 4; i++) {
    std::string k = key(bss, ("key" + std::to_string(i)).c_str()), v = get(k);
    if (v.empty()) continue;
    // 10, 26 and 32 hex digits are the same key sizes as 5, 13 and 16 characters of text. hostapd
    // tells the forms apart by the quotes around text, so a text key may not contain a quote
    // itself.
    if (hex_text(v, 10) || hex_text(v, 26) || hex_text(v, 32)) {
      line(w, "wep_key" + std::to_string(i - 1), v);
    } else if ((v.size() == 5 || v.size() == 13 || v.size() == 16) && ascii_text(v, 1, 16, "\"")) {
      line(w, "wep_key" + std::to_string(i - 1), "\"" + v + "\"");
    } else {
      out.logs.push_back(k + ": not a WEP key, left out");
      continue;
    }
    set[i] = true;
  }
  long d;
  int def = 0;
  // The chosen default counts only if that key was accepted, otherwise the lowest accepted one is
  // used. With "key" at 3, key3 empty and key2 the first good one, def is 2 and the line says
  // wep_default_key=1. The range check must come before set[d] is read.
  if (parse_int_in(get(key(bss, "key")).c_str(), 1, 4, &d) && set[d]) def = static_cast<int>(d);
  for (int i = 1; i <= 4 && !def; i++)
    if (set[i]) def = i;
  if (!def) {
    out.logs.push_back(bss + ": no valid WEP key, BSS left out");
    return false;
  }
  line(w, "wep_default_key", std::to_string(def - 1));
  return true;
}

bool wpa_lines(hostapd_build &out, const hostapd_radio_facts &f, const std::string &bss, bool first, std::string &t);

}  // namespace

void strspcattach(std::string &list, const char *word) {
  if (!list.empty()) list += ' ';
  list += word;
}

bool strhas(const char *list, const char *word) {
  // list must not be null. An empty word matches nothing, even where trailing spaces leave an
  // empty piece at the end.
  size_t n = strlen(word);
  for (const char *p = list; *p;) {
    while (*p == ' ') p++;
    const char *e = p;
    while (*e && *e != ' ') e++;
    if (static_cast<size_t>(e - p) == n && n && strncmp(p, word, n) == 0) return true;
    p = e;
  }
  return false;
}

int ieee80211_mhz2ieee(int mhz) {
  // Channel 14 lies off the 5 MHz grid of the others and needs its own case. Examples for the
  // ranges: 2437 gives 6, 4920 gives 184, 5180 gives 36 and 5955 gives 1. Numbers repeat between
  // bands, so a channel number alone does not identify a frequency. Frequencies outside the
  // ranges, including 0 for not chosen, give 0.
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
  if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
  if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;
  if (mhz >= 5000 && mhz <= 5925) return (mhz - 5000) / 5;
  return 0;
}

void derive_bssid(const unsigned char base[6], int index, int brand, unsigned char out[6]) {
  // index must be at least 1. On the two listed brands the last byte grows by the low four bits of
  // index, wrapping without a carry into the next byte. On the others the first byte is changed:
  // index 1, 2 and 3 flip 0x02, 0x06 and 0x0a, so a first byte of 00 becomes 02, 06 or 0a. The
  // group address bit is left alone, and the pattern repeats after 64 indexes.
  memcpy(out, base, 6);
  if (brand == 0x101101 || brand == 0x102101) {
    out[0] |= 0x02;
    out[5] = static_cast<unsigned char>(out[5] + (index & 15));
  } else {
    out[0] ^= static_cast<unsigned char>((index - 1) * 4 + 2);
  }
}

const char *autochannel_word(unsigned mask, int width, int *offset, int *index) {
  struct pos {
    unsigned bit;
    char word[6];
    int offset, index;  // index 0: unchanged
  };
  // Table order is preference order, lowest first, because the loop below does not stop at a match
  // and a later entry replaces an earlier one. At width 80 a mask of 0x28 first selects 0x08 with
  // offset -1 and index 2, then 0x20 with offset 1 and index 6, which stands.
  static const pos w160[] = {{0x80, "HT40+", 1, 14},  {0x40, "HT40-", 1, 10},  {0x20, "HT40+", 1, 6},
                             {0x10, "HT40-", 1, 2},   {0x08, "HT40+", -1, 2},  {0x04, "HT40-", -1, 6},
                             {0x02, "HT40+", -1, 10}, {0x01, "HT40-", -1, 14}};
  static const pos w80[] = {{0x08, "HT40+", -1, 2}, {0x20, "HT40+", 1, 6}, {0x04, "HT40-", -1, 6}, {0x10, "HT40-", 1, 2}};
  static const pos w40[] = {{0x08, "HT40-", -1, 0}, {0x10, "HT40+", 1, 0}};
  const pos *b;
  size_t n;
  if (width == 160) {
    b = w160, n = 8;
  } else if (width == 80 || width == 8080) {
    b = w80, n = 4;
  } else if (width == 40) {
    b = w40, n = 2;
  } else {
    return nullptr;
  }
  // With no matching bit the result is null and offset and index keep the caller's values.
  const char *word = nullptr;
  for (size_t i = 0; i < n; i++)
    if (mask & b[i].bit) {
      word = b[i].word;
      *offset = b[i].offset;
      if (b[i].index) *index = b[i].index;
    }
  return word;
}

void build_cipher_lists(const hostapd_radio_facts &f, const char *ifname, std::string &pairwise, std::string *group,
                        bool strict) {
  std::string i = ifname;
  akm_words a = akm_of(f, i);
  std::vector<const char *> cand;
  // p is the pairwise cipher; gs and gn are the group ciphers that may go with it. The strict list
  // gs leaves out the TKIP that gn adds for older clients.
  auto add = [&](const char *p, const char *gs, const char *gn) {
    strspcattach(pairwise, p);
    cand.push_back(strict ? gs : gn);
  };
  if (is(key(i, "ccmp"), "1")) add("CCMP", "CCMP", "CCMP TKIP");
  if (is(key(i, "tkip"), "1")) add("TKIP", "TKIP", "TKIP");
  if (is(key(i, "ccmp-256"), "1")) add("CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP", "CCMP-256 GCMP-256 GCMP CCMP TKIP");
  if (a.has("wpa3-192") || is(key(i, "gcmp-256"), "1")) add("GCMP-256", "GCMP-256 GCMP CCMP", "GCMP-256 GCMP CCMP TKIP");
  if (a.has("wpa3-128") || is(key(i, "gcmp"), "1")) add("GCMP", "GCMP CCMP", "GCMP CCMP TKIP");
  if (!group) return;
  // Merges the candidates into one list without repeats, in order of first appearance. With ccmp
  // and gcmp on and strict off, "CCMP TKIP" and "GCMP CCMP TKIP" become "CCMP TKIP GCMP".
  for (const char *c : cand) {
    std::string words = c;
    size_t p = 0;
    while (p < words.size()) {
      size_t e = words.find(' ', p);
      if (e == std::string::npos) e = words.size();
      std::string w = words.substr(p, e - p);
      if (!strhas(group->c_str(), w.c_str())) strspcattach(*group, w.c_str());
      p = e + 1;
    }
  }
}

std::vector<std::string> crypto_modules(const hostapd_radio_facts &f, const char *ifname) {
  // Each element is a group of module names separated by spaces. The GCM group is added when
  // management frame protection or one of the newer key methods is configured; brcmfmac radios
  // return before that.
  std::vector<std::string> m = {"crypto_hash crypto_null aead ctr ccm cmac"};
  if (f.brcmfmac) return m;
  std::string i = ifname, mfp = get(key(i, "mfp"));
  akm_words a = {get(key(i, "akm")), false};
  if (mfp == "-1" || mfp == "1" || a.any({"psk3", "owe", "wpa3", "wpa3-192", "wpa3-128", "wpa2-sha256", "psk2-sha256"}))
    m.push_back("gf128mul ghash-generic gcm");
  return m;
}

namespace {

bool wpa_lines(hostapd_build &out, const hostapd_radio_facts &f, const std::string &bss, bool first, std::string &t) {
  akm_words a = akm_of(f, bss);
  // Collected apart from t, so that a rejected key, server or roaming setting adds no partial
  // block to the caller's text.
  std::string w;
  led_on(out, bss);
  bridge_line(f, bss, w);
  logger_lines(bss, w);
  num_line(out, w, "eapol_version", key(bss, "eapol_version"), "1", 1, 2);
  w += "eapol_key_index_workaround=0\n";
  if (is(key(bss, "disable_eapol_key_retries"), "1")) w += "wpa_disable_eapol_key_retries=1\n";
  // wpa is a bit mask, 1 for the first WPA and 2 for its successor: "psk psk2" gives 3, "psk3"
  // alone gives 2.
  int wpa = (a.any({"psk", "wpa"}) ? 1 : 0) +
            (a.any({"psk2", "wpa2", "psk3", "owe", "psk2-sha256", "wpa3-128", "wpa2-sha256", "wpa3-192", "wpa3"}) ? 2 : 0);
  line(w, "wpa", std::to_string(wpa));
  // Records each accepted word as a setting of its own, so "psk2 psk3" on wlan0 stores wlan0_psk2
  // and wlan0_psk3 as 1.
  for (const char *word :
       {"psk", "psk2", "psk2-sha256", "psk3", "owe", "wpa", "wpa2", "wpa2-sha256", "wpa3", "wpa3-128", "wpa3-192"})
    if (a.has(word)) out.store.push_back({key(bss, word), "1"});
  bool legacy = a.any({"psk", "psk2", "wpa", "wpa2"});
  bool prot = a.any({"wpa3-128", "wpa3-192", "psk3", "owe", "wpa3"});
  std::string mfp = get(key(bss, "mfp"), "0");
  // ieee80211w is 2 for required, 1 for optional and 0 for off. The key methods come before the
  // mfp setting: "psk3" alone gives 2, and "psk2 psk3" gives 1 so that older clients can still
  // join. "wpa2 wpa3" reaches the later test and gets 1 even with mfp at 0, so the order of the
  // branches matters.
  if (!legacy && a.any({"wpa3-128", "wpa3-192", "psk2-sha256", "psk3", "owe", "wpa2-sha256", "wpa3"}))
    w += "ieee80211w=2\n";
  else if (legacy && a.any({"psk3", "psk2-sha256"}))
    w += "ieee80211w=1\n";
  else if (mfp == "1")
    w += "ieee80211w=2\n";
  else if (mfp == "-1" || a.any({"wpa3-128", "wpa2-sha256", "owe", "wpa3-192", "wpa3"}))
    w += "ieee80211w=1\n";
  else if (mfp == "0")
    w += "ieee80211w=0\n";
  // Where protection is optional for the sake of older clients, this still demands it from those
  // that use SAE.
  if (prot) w += "sae_require_mfp=1\n";
  // A network with SAE alone uses its own password setting. '|' is refused because hostapd takes
  // it as the start of options after the password. Mixed with a PSK method, SAE shares wpa_psk
  // with it through the branch below.
  if (a.has("psk3") && !a.any({"psk", "psk2", "psk2-sha256"})) {
    std::string k = get(key(bss, "sae_key"));
    if (!ascii_text(k, 1, 255, "|")) {
      out.logs.push_back(key(bss, "sae_key") + ": not 1 to 255 printable characters without '|', BSS left out");
      return false;
    }
    line(w, "sae_password", k);
  } else if (a.any({"psk", "psk2", "psk3", "psk2-sha256"})) {
    std::string k = get(key(bss, "wpa_psk"));
    // The lengths keep the two forms apart: 64 hex digits are the finished key, 8 to 63 characters
    // a passphrase from which hostapd derives the key with the SSID.
    if (hex_text(k, 64)) {
      line(w, "wpa_psk", k);
    } else if (ascii_text(k, 8, 63)) {
      line(w, "wpa_passphrase", k);
    } else {
      out.logs.push_back(key(bss, "wpa_psk") + ": neither 8 to 63 printable characters nor 64 hex digits, BSS left out");
      return false;
    }
  }
  std::string km;
  if (a.any({"psk", "psk2"})) km += "WPA-PSK ";
  if (a.has("psk3")) km += "SAE ";
  if (a.has("owe") && !f.brcmfmac) km += "OWE ";
  if (a.has("psk2-sha256")) km += "WPA-PSK-SHA256 ";
  if (a.any({"wpa", "wpa2", "wpa3"})) km += "WPA-EAP ";
  if (a.has("wpa2-sha256")) km += "WPA-EAP-SHA256 ";
  if (a.has("wpa3-128")) km += "WPA-EAP-SUITE-B ";
  if (a.has("wpa3-192")) km += "WPA-EAP-SUITE-B-192 ";
  // The roaming methods are added beside the plain ones, so clients without fast roaming can still
  // connect.
  bool ft = is(key(bss, "ft"), "1");
  if (ft) {
    if (a.has("psk3")) km += "FT-SAE ";
    if (a.any({"psk", "psk2", "psk2-sha256"})) km += "FT-PSK ";
    if (a.has("wpa3-192")) km += "FT-EAP-SHA384 ";
    if (a.any({"wpa", "wpa2", "wpa3", "wpa3-128", "wpa2-sha256"})) km += "FT-EAP ";
  }
  line(w, "wpa_key_mgmt", km);
  if (a.has("owe") && !f.brcmfmac) {
    std::string o = get(key(bss, "owe_ifname"));
    if (!o.empty() && !parse_ifname(o.c_str())) {
      out.logs.push_back(key(bss, "owe_ifname") + ": not an interface name, ignored");
      o.clear();
    }
    line(w, "owe_transition_ifname", o);
    w += "owe_groups=19 20 21\n";
  }
  if (a.has("psk3")) w += "sae_groups=19 20 21\n";
  // OWE is missing from this list because it gets no FT method above; a network with OWE alone
  // needs no roaming identifiers.
  bool other = a.any({"psk", "psk2", "psk2-sha256", "psk3", "wpa", "wpa2", "wpa2-sha256", "wpa3", "wpa3-128", "wpa3-192"});
  if (ft && other) {
    std::string nas = get(key(bss, "nas")), dom = get(key(bss, "domain"));
    // hostapd refuses fast roaming without both: a bad one leaves the BSS out.
    if (!ascii_text(nas, 1, 48)) {
      out.logs.push_back(key(bss, "nas") + ": not 1 to 48 printable characters, BSS left out");
      return false;
    }
    if (!hex_text(dom, 4)) {
      out.logs.push_back(key(bss, "domain") + ": not 4 hex digits, BSS left out");
      return false;
    }
    line(w, "nas_identifier", nas);
    line(w, "mobility_domain", dom);
    // ft_psk_generate_local lets each access point derive the roaming keys from the shared PSK, so
    // no list of the other access points is needed for PSK networks.
    w += "ft_over_ds=0\nft_psk_generate_local=1\npmk_r1_push=1\n";
  }
  if (a.any({"wpa", "wpa2", "wpa3", "wpa3-128", "wpa2-sha256", "wpa3-192"})) {
    w += "ieee8021x=1\n";
    if (!radius_lines(out, f, bss, w)) return false;
  }
  std::string pw;
  build_cipher_lists(f, bss.c_str(), pw, nullptr, false);
  // Opportunistic key caching goes with the newer methods. For the rest it is turned off together
  // with PMKSA caching. prot is fixed before this point, so each use gives the same lines.
  auto okc = [&] { w += prot ? "okc=1\n" : "okc=0\ndisable_pmksa_caching=1\n"; };
  if (!pw.empty()) {
    line(w, "wpa_pairwise", pw);
    // The strongest method comes first, since just one management cipher can be named: a list with
    // both wpa3-192 and wpa3-128 gets the 256-bit one.
    if (a.has("wpa3-192"))
      w += "group_mgmt_cipher=BIP-GMAC-256\nokc=1\n";
    else if (a.has("wpa3-128"))
      w += "group_mgmt_cipher=BIP-GMAC-128\nokc=1\n";
    else if (mfp == "-1" || mfp == "1" || a.any({"psk2-sha256", "wpa2-sha256", "psk3", "owe", "wpa3"}))
      w += "group_mgmt_cipher=AES-128-CMAC\n", okc();
    else
      w += "okc=0\ndisable_pmksa_caching=1\n";
  } else {
    std::string c = get(key(bss, "crypto"));
    // Used when no cipher flag yields a pairwise list. The older single "crypto" value is
    // translated and the matching flags are handed back for storing: "tkip+aes" writes "TKIP CCMP"
    // and stores tkip and ccmp as 1. Once they are stored, the next build takes the branch above.
    // The array sizes fit the longest words exactly.
    static const struct {
      char crypto[9], pairwise[10], flag1[9], flag2[5];  // no second flag: ""
    } old[] = {{"aes", "CCMP", "ccmp", ""},   {"ccmp-256", "CCMP-256", "ccmp-256", ""},
               {"gcmp", "GCMP", "gcmp", ""}, {"gcmp-256", "GCMP-256", "gcmp-256", ""},
               {"tkip", "TKIP", "tkip", ""}, {"tkip+aes", "TKIP CCMP", "tkip", "ccmp"}};
    for (const auto &o : old)
      if (c == o.crypto) {
        // 802.11n does not allow TKIP at its rates, so an additional BSS with TKIP alone turns it
        // off for itself. In the first block ieee80211n belongs to the radio part.
        if (c == "tkip" && !first) w += "ieee80211n=0\n";
        line(w, "wpa_pairwise", o.pairwise);
        out.store.push_back({key(bss, o.flag1), "1"});
        if (o.flag2[0]) out.store.push_back({key(bss, o.flag2), "1"});
      }
    okc();
  }
  // With no default given, an unset interval writes no line and leaves the choice to hostapd.
  num_line(out, w, "wpa_group_rekey", key(bss, "wpa_gtk_rekey"), nullptr, 0, 86400000);
  num_line(out, w, "wpa_strict_rekey", key(bss, "wpa_strict_rekey"), "0", 0, 1);
  t += w;
  return true;
}

}  // namespace

void build_hostapd_general(hostapd_build &out, radio_tuning &tuning, const hostapd_radio_facts &f, const char *radio,
                           bool placeholder) {
  // t refers to out.text, so the radio part is appended to what the caller passes in. placeholder
  // means that the first block is a virtual interface; the radio's own channel settings are then
  // ignored in favour of fixed frequencies.
  std::string r = radio, &t = out.text;
  t += "driver=nl80211\nctrl_interface=/var/run/hostapd\n"
       "wmm_ac_bk_cwmin=4\nwmm_ac_bk_cwmax=10\nwmm_ac_bk_aifs=7\nwmm_ac_bk_txop_limit=0\nwmm_ac_bk_acm=0\n"
       "wmm_ac_be_aifs=3\nwmm_ac_be_cwmin=4\nwmm_ac_be_cwmax=10\nwmm_ac_be_acm=0\n"
       "wmm_ac_vi_aifs=2\nwmm_ac_vi_cwmin=3\nwmm_ac_vi_cwmax=4\nwmm_ac_vi_txop_limit=94\nwmm_ac_vi_acm=0\n"
       "wmm_ac_vo_aifs=2\nwmm_ac_vo_cwmin=2\nwmm_ac_vo_cwmax=3\nwmm_ac_vo_txop_limit=47\nwmm_ac_vo_acm=0\n"
       "tx_queue_data3_aifs=7\ntx_queue_data3_cwmin=15\ntx_queue_data3_cwmax=1023\ntx_queue_data3_burst=0\n"
       "tx_queue_data2_aifs=3\ntx_queue_data2_cwmin=15\ntx_queue_data2_cwmax=63\n"
       "tx_queue_data1_aifs=1\ntx_queue_data1_cwmin=7\ntx_queue_data1_cwmax=15\ntx_queue_data1_burst=3.0\n"
       "tx_queue_data0_aifs=1\ntx_queue_data0_cwmin=3\ntx_queue_data0_cwmax=7\ntx_queue_data0_burst=1.5\n";
  // The country comes from wlan0 whichever radio is being built; a region name without a code
  // falls back to DE.
  const char *iso = getIsoName(get("wlan0_regdomain", "UNITED_STATES").c_str());
  line(t, "country_code", iso ? iso : "DE");
  std::string mode = get(key(r, "net_mode"));
  if (one_of(mode, {"n2-only", "n5-only", "ac-only", "acn-mixed"}))
    t += "tx_queue_data2_burst=0\nwmm_ac_be_txop_limit=0\n";
  else
    t += "tx_queue_data2_burst=2.0\nwmm_ac_be_txop_limit=64\n";
  // index counts 5 MHz steps from the primary channel to the centre of a wide block, offset is the
  // side. 6 is the start value, and 40 MHz channels do not use it.
  int width = width_of(r), offset = 0, index = 6;
  if (f.ac && !vht_mode(mode)) t += "ieee80211ac=0\n";
  // 802.11n excludes WEP, so a radio with that setting gets no HT lines whatever its mode.
  bool ht = ht_mode(mode) && get(key(r, "akm")) != "wep";
  long frequency = 0, frequency2 = 0;
  if (!placeholder) {
    // These settings hold frequencies in MHz, not channel numbers. 0, also the result of a
    // rejected value, means automatic choice.
    frequency = num_or(out, key(r, "channel"), "0", 0, 7200, 0);
    frequency2 = num_or(out, key(r, "channel2"), "0", 0, 7200, 0);
  }
  if (ht) {
    if (!one_of(mode, {"ng-only", "na-only", "mixed"})) t += "require_ht=1\n";
    t += "ieee80211n=1\n";
    t += get(key(r, "channelbw")) == "2040" ? "dynamic_ht40=1\n" : "dynamic_ht40=0\n";
  }
  const char *word = "HT20";
  if (ht && width >= 40 && frequency > 0 && !placeholder)
    word = channel_word(static_cast<int>(frequency), width, &offset, width >= 80 ? &index : nullptr);
  if (placeholder) {
    if (width == 40) {
      word = "HT40+";
      frequency = f.band5 ? 5500 : f.band2 ? 2437 : 0;
    } else if (width == 160) {
      // 5500 with index 14 gives the centre 5570 of a 160 MHz block. The 80 MHz case below uses
      // index 6 for 5530, with 5775 as the centre of the second segment.
      word = "HT40+", offset = 1, index = 14, frequency = 5500;
    } else if (width == 80 || width == 8080) {
      word = "HT40+", offset = 1, index = 6, frequency2 = 5775, frequency = 5500;
    } else {
      word = "HT20";
      frequency = f.band5 ? 5500 : f.band2 ? 2437 : 0;
    }
  } else if (frequency == 0) {
    out.stderr_lines.push_back("call mac80211autochannel for interface: " + r + "\n");
    // The interface has to be up before choose_channel is asked, so this call must stay ahead of
    // it.
    if (f.bring_up) f.bring_up(r.c_str());
    // The radio's answer, asked only now that the interface is up.
    int auto_freq = f.auto_freq;
    unsigned auto_mask = f.auto_mask;
    std::vector<std::pair<int, unsigned>> channels = f.channels;
    if (f.choose_channel) {
      // The callback replaces the prepared answer in f. Clearing auto_freq first means that a
      // callback without a result leads to the fixed frequencies below.
      auto_freq = 0;
      f.choose_channel(r.c_str(), width, auto_freq, auto_mask, channels);
    }
    // No channel was found. 5500 is taken if the radio has the 5 GHz band, even when it has 2.4
    // GHz as well, else 2437.
    if (!auto_freq) {
      frequency = f.band2 ? 2437 : 0;
      if (f.band5) {
        frequency = 5500;
        if (width == 160)
          word = "HT40+", offset = 1, index = 14;
        else if (width == 80 || width == 8080)
          word = "HT40+", offset = 1, index = 6, frequency2 = 5775;
        else if (width == 40)
          word = "HT40+", offset = 1;
        else
          word = "HT20";
      } else if (ht && width == 40) {
        word = "HT40+", offset = 1;
      }
    } else {
      frequency = auto_freq;
      out.stderr_lines.push_back("mac80211autochannel interface: " + r + " frequency: " + std::to_string(frequency) + "\n");
      // Only positions allowed both by the chosen channel and by the overall mask count. A
      // frequency missing from channels leaves listed at 0, so autochannel_word finds nothing and
      // the word stays HT20.
      unsigned listed = 0;
      for (const auto &c : channels)
        if (c.first == frequency) listed = c.second;
      const char *w = autochannel_word(listed & auto_mask, width, &offset, &index);
      word = w ? w : (width >= 40 ? word : "HT20");
      if (width < 40) word = "HT20";
    }
  }
  if (!ht) word = "HT20";
  bool ldpc = vht_mode(mode) || get(key(r, "ldpc"), "1") == "1";
  std::string caps = ht_caps(frequency >= 4000 ? f.ht_capa5 : f.ht_capa2, get(key(r, "shortgi"), "1") == "1",
                             is(key(r, "gf"), "1"), width > 20, ldpc);
  std::string smps = get(key(r, "smps"));
  const char *smps_word = smps == "1" && f.static_smps ? "[SMPS-STATIC]" : smps == "2" && f.dynamic_smps ? "[SMPS-DYNAMIC]" : "";
  // word is null when channel_word found no block for the fixed frequency. The capability line is
  // then written without a channel word, and only if there is an SMPS word to announce.
  if (word)
    t += std::string("ht_capab=[") + word + "]" + caps + smps_word + "\n";
  else if (*smps_word)
    t += "ht_capab=" + caps + smps_word + "\n";
  // build_hostapd_bss reads these values for the VHT lines it writes in the 2.4 GHz band, so they
  // must be set before it goes on.
  tuning.frequency = static_cast<int>(frequency);
  tuning.frequency2 = static_cast<int>(frequency2);
  tuning.index = index;
  tuning.offset = offset;
  bool sgi = get(key(r, "shortgi"), "1") == "1";
  // Below 4000 MHz no VHT capability word is passed, so each capability follows the request alone.
  tuning.vht_caps = (f.ac || f.qam256)
                        ? vht_caps(frequency >= 4000 ? f.vht_capa5 : -1, sgi, width == 80 || width == 160 || width == 8080, width == 160, width == 8080,
                                   is(key(r, "subf"), "1"), is(key(r, "mubf"), "1"))
                        : "";
  // Centre frequency of the block. At 40 MHz it lies 10 MHz to the side of the primary channel;
  // wider blocks use the index: 5180 with index 6 and offset 1 gives 5180 + 30 = 5210.
  int seg0 = width == 40 ? tuning.frequency + 10 * offset : tuning.frequency + 5 * index * offset;
  bool five = (f.ac && f.band5) ? frequency >= 4000 : frequency >= 4000;
  if (five) {
    if (f.ac && f.band5 && vht_mode(mode) && !tuning.vht_caps.empty()) {
      line(t, "vht_capab", tuning.vht_caps);
      if (mode == "ac-only") t += "ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n";
      if (mode == "acn-mixed") t += "ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n";
      if (mode == "mixed") t += "ieee80211ac=1\nieee80211d=1\nieee80211h=1\n";
      t += "no_country_ie=1\n";
      std::string s0 = "vht_oper_centr_freq_seg0_idx_freq=" + std::to_string(seg0) + "\n";
      // hostapd's width codes are 0 for 20 and 40 MHz, 1 for 80, 2 for 160 and 3 for 80+80. Only
      // 80+80 has a second centre, and 20 MHz needs none.
      if (width == 160)
        t += "vht_oper_chwidth=2\n" + s0;
      else if (width == 8080)
        t += "vht_oper_chwidth=3\n" + s0 + "vht_oper_centr_freq_seg1_idx_freq=" + std::to_string(frequency2) + "\n";
      else if (width == 40 || width == 80)
        t += (width == 40 ? "vht_oper_chwidth=0\n" : "vht_oper_chwidth=1\n") + s0;
      else
        t += "vht_oper_chwidth=0\n";
    }
    // Rates are in units of 100 kb/s, so 60 is 6 Mb/s.
    t += "hw_mode=a\nbasic_rates=60 120 240\n";
    if (mode == "a-only") t += "supported_rates=60 90 120 180 240 360 480 540\n";
  } else if (mode == "b-only") {
    t += "hw_mode=b\nsupported_rates=10 20 55 110\n";
  } else if (mode == "bg-mixed" || mode == "mixed") {
    t += "hw_mode=g\nbasic_rates=10 20 55 60 110 120 240\nsupported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n";
  } else {
    // This list lacks 1, 2 and 5.5 Mb/s, unlike the one for the mixed modes above.
    t += "basic_rates=60 110 120 240\nsupported_rates=60 90 110 120 180 240 360 480 540\nhw_mode=g\n";
  }
  line(t, "channel", std::to_string(ieee80211_mhz2ieee(static_cast<int>(frequency))));
  line(t, "frequency", std::to_string(frequency));
  long bcn = num_or(out, key(r, "bcn"), "100", 15, 65535, 100);
  // Radios with this limit need at least 100 once virtual interfaces exist: a setting of 50 is
  // raised, 200 stays.
  if (!get(key(r, "vifs")).empty() && f.beacon_limit && bcn < 100) bcn = 100;
  line(t, "beacon_int", std::to_string(bcn));
  long at;
  if (num(out, key(r, "at_policy"), nullptr, 0, 2, &at)) line(t, "airtime_mode", std::to_string(at));
  t += "\n";
}

// Returns 0 when the block was added and -1 when it was not. If the first call fails,
// has_interface stays false and calls with first false are refused too, so the next candidate has
// to be built with first true. Its index above 0 then selects the placeholder channel.
int build_hostapd_bss(hostapd_build &out, radio_tuning &tuning, const hostapd_radio_facts &f, const char *radio,
                      bool first, int index) {
  std::string r = radio;
  std::string bss = first && index == 0 ? r : r + "." + std::to_string(index);
  // Clears what an earlier run left in out. tuning is not cleared here but overwritten by
  // build_hostapd_general.
  if (first) out = hostapd_build{};
  for (const std::string &m : crypto_modules(f, bss.c_str())) out.modules.push_back(m);
  std::string akm = get(key(bss, "akm"));
  if (akm == "8021X") return -1;
  if (!first && !out.has_interface) return -1;  // no first block: hostapd would refuse the file
  std::string ssid = get(key(bss, "ssid"), "orvane");
  if (ssid.empty() || ssid.size() > 32) {
    out.logs.push_back(key(bss, "ssid") + ": not 1 to 32 bytes, BSS left out");
    return -1;
  }
  std::string general;
  // Keeps the radio part out of out.text until the block itself has succeeded. The logs are
  // swapped in and out again, so messages keep their order and survive a later rejection.
  hostapd_build scratch;
  if (first) {
    scratch.logs.swap(out.logs);
    scratch.stderr_lines.swap(out.stderr_lines);
    build_hostapd_general(scratch, tuning, f, radio, index > 0);
    general.swap(scratch.text);
    out.logs.swap(scratch.logs);
    out.stderr_lines.swap(scratch.stderr_lines);
  }
  std::string t = first ? "interface=" + bss + "\n" : "bss=" + bss + "\n";
  int width = width_of(r);
  // The superchannel test: the board's extended channel set, unrestricted
  // regulatory mode and the firmware kind that uses it.
  bool super = f.superchannel && is(key(r, "regulatory"), "0") && is(key(r, "fwtype"), "orvan");
  // VHT rates in the 2.4 GHz band. Widths of 80 and more additionally need the superchannel
  // conditions.
  bool turbo = f.qam256 && f.band2 && (width < 80 || super) && is(key(r, "turbo_qam"), "1");
  // The radio part writes its VHT lines for 5 GHz only, so here they come from the first block,
  // with the values just left in tuning. 2437 with offset 1 at 40 MHz gives the centre 2447.
  if (first && turbo) {
    line(t, "vht_capab", tuning.vht_caps);
    t += "ieee80211ac=1\n";
    int seg0 = width == 40 ? tuning.frequency + 10 * tuning.offset : tuning.frequency + 5 * tuning.index * tuning.offset;
    std::string s0 = "vht_oper_centr_freq_seg0_idx_freq=" + std::to_string(seg0) + "\n";
    if (width == 160)
      t += "vht_oper_chwidth=2\n" + s0;
    else if (width == 8080)
      t += "vht_oper_chwidth=3\n" + s0 + "vht_oper_centr_freq_seg1_idx_freq=" + std::to_string(tuning.frequency2) + "\n";
    else if (width == 40)
      t += "vht_oper_chwidth=0\n" + s0;
    else if (width == 80)
      t += "vht_oper_chwidth=1\n" + s0;
    else
      t += "vht_oper_chwidth=0\n";
  }
  t += "no_country_ie=1\n";
  if (turbo) t += "vendor_vht=1\n";
  if (index == 0) num_line(out, t, "preamble", key(bss, "preamble"), "0", 0, 1);
  num_line(out, t, "disassoc_low_ack", key(bss, "d_lowack"), "1", 0, 1);
  if (is(key(bss, "mode"), "wdsap")) t += "wds_sta=1\n";
  num_line(out, t, "wmm_enabled", key(bss, "wmm"), "1", 0, 1);
  if (f.uapsd) num_line(out, t, "uapsd_advertisement_enabled", key(bss, "uapsd"), "0", 0, 1);

  unsigned char base[6], m[6];
  std::string clone = get("def_whwaddr");
  // The base address comes from the first source that parses: the cloned address (wlan0 only), the
  // radio's hwaddr setting, the address reported for the hardware, else zeros. The empty branches
  // are intended, as parse_mac fills base while the condition is tested.
  if (nvram_matchi("mac_clone_enable", 1) && r == "wlan0" && clone != "00:00:00:00:00:00" &&
      parse_mac(clone.c_str(), base)) {
  } else if (parse_mac(get(key(r, "hwaddr")).c_str(), base)) {
  } else if (f.mac_ok) {
    memcpy(base, f.mac, 6);
  } else {
    memset(base, 0, 6);
  }
  memcpy(m, base, 6);
  if (index > 0) {
    std::string own = get(key(bss, "hwaddr"));
    if (!own.empty() && parse_mac(own.c_str(), m)) {
    } else {
      if (!own.empty()) out.logs.push_back(key(bss, "hwaddr") + ": not a MAC address, derived instead");
      // Starts from base, not from m, so nothing of the rejected address is used. index is above 0
      // here, as derive_bssid requires.
      derive_bssid(base, index, f.brand, m);
    }
  }
  std::string mac = mac_text(m);
  if (!f.brcmfmac) line(t, "bssid", mac);
  // The address is handed back for storing; once stored, the next build reads it instead of
  // deriving it again.
  std::vector<std::pair<std::string, std::string>> store = {{key(bss, "hwaddr"), mac}};
  std::string setup = "setup " + bss + " " + mac + "\n";

  std::string mm = get(key(bss, "macmode"));
  std::vector<std::pair<std::string, std::string>> files;
  // macaddr_acl=0 admits every station not in the deny file, 1 only those in the accept file. The
  // file is produced even if no word is valid, so "allow" with an empty list admits nobody.
  if (mm == "deny" || mm == "allow") {
    std::string path = "/tmp/" + bss + (mm == "deny" ? "_deny" : "_accept"), list;
    std::string words = get(key(bss, "maclist"));
    size_t p = 0;
    while (p < words.size()) {
      size_t e = words.find(' ', p);
      if (e == std::string::npos) e = words.size();
      std::string w = words.substr(p, e - p);
      p = e + 1;
      if (w.empty()) continue;
      unsigned char x[6];
      if (!parse_mac(w.c_str(), x)) {
        out.logs.push_back(key(bss, "maclist") + ": a word that is not a MAC address, skipped");
        continue;
      }
      list += w + "\n";
    }
    files.push_back({path, list});
    if (mm == "deny")
      t += "deny_mac_file=" + path + "\nmacaddr_acl=0\n";
    else
      t += "accept_mac_file=" + path + "\nmacaddr_acl=1\n";
  }
  if (is(key(bss, "ap_isolate"), "1")) t += "ap_isolate=1\n";
  t += is(key(bss, "closed"), "1") ? "ignore_broadcast_ssid=1\n" : "ignore_broadcast_ssid=0\n";
  // 2007 is the highest number of stations 802.11 can associate with one BSS.
  num_line(out, t, "max_num_sta", key(bss, "maxassoc"), "256", 1, 2007);
  num_line(out, t, "dtim_period", key(bss, "dtim"), "2", 1, 255);
  if (ascii_text(ssid, 1, 32)) {
    line(t, "ssid", ssid);
  } else {
    static const char hex[] = "0123456789abcdef";
    std::string h;
    // An SSID with bytes outside printable ASCII is written as hex, high digit first: the bytes c3
    // a9 become ssid2=c3a9.
    for (unsigned char c : ssid) h += {hex[c >> 4], hex[c & 15]};
    line(t, "ssid2", h);
  }
  akm_words a = akm_of(f, bss);
  // WEP is tested first and wins over other words in the same setting. The empty branch for
  // "disabled" leaves the block without security lines.
  if (strhas(akm.c_str(), "wep")) {
    if (!wep_lines(out, f, bss, t)) return -1;
  } else if (akm == "disabled") {
  } else if (a.any({"psk", "psk2", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192", "wpa2-sha256",
                    "psk2-sha256"})) {
    if (!wpa_lines(out, f, bss, first, t)) return -1;
  } else if (strhas(akm.c_str(), "radius")) {
    led_on(out, bss);
    t += "ieee8021x=1\n";
    if (!radius_lines(out, f, bss, t)) return -1;
  }
  num_line(out, t, "signal_connect", key(bss, "connect"), "-128", -128, 0);
  num_line(out, t, "signal_stay", key(bss, "stay"), "-128", -128, 0);
  num_line(out, t, "signal_poll_time", key(bss, "poll_time"), "10", 1, 3600);
  num_line(out, t, "signal_strikes", key(bss, "strikes"), "3", 1, 100);
  long pol;
  // The policy is a setting of the radio, weight and limit belong to the BSS. 0 writes neither, 1
  // the weight, 2 both.
  if (num(out, key(r, "at_policy"), nullptr, 0, 2, &pol) && pol >= 1) {
    num_line(out, t, "airtime_bss_weight", key(bss, "at_weight"), "1", 1, 10000);
    if (pol == 2) num_line(out, t, "airtime_bss_limit", key(bss, "at_limit"), "0", 0, 1);
  }
  // Each entry is split at '=': "rtsvalue=500" on wlan0 becomes wlan0_rtsvalue with the value 500.
  // A setting that exists, even an empty one, is not replaced.
  for (const char *d : {"protmode=None", "rts=0", "rtsvalue=500"}) {
    std::string k = key(bss, std::string(d, strchr(d, '=')).c_str());
    if (!nvram_get(k.c_str())) store.push_back({k, strchr(d, '=') + 1});
  }
  if (is(key(bss, "rts"), "1")) num_line(out, t, "rts_threshold", key(bss, "rtsvalue"), "500", 0, 65535);
  std::string owe = get(key(bss, "owe_ifname"));
  // The partner network is named only if it is one of this radio's virtual interfaces, is not
  // disabled and has OWE on.
  if (!f.brcmfmac && parse_ifname(owe.c_str()) && strhas(get(key(r, "vifs")).c_str(), owe.c_str()) &&
      !is(key(owe, "net_mode"), "disabled") && !is(key(owe, "mode"), "disabled") && is(key(owe, "owe"), "1"))
    line(t, "owe_transition_ifname", owe);
  t += "\n";
  std::string cfg = get(key(bss, "config"));
  // The interface's own extra lines go last, so they belong to this BSS and follow all generated
  // lines.
  if (!cfg.empty()) t += cfg + "\n";
  // From here on nothing can fail. The radio part goes in front of the first block, and the files
  // and remaining settings are handed over with it.
  if (first) out.text = general;
  out.text += t;
  out.has_interface = true;
  for (auto &s : store) out.store.push_back(s);
  for (auto &x : files) out.files.push_back(x);
  out.stderr_lines.push_back(setup);
  return 0;
}

// Gives other code access to the builder in the unnamed namespace.
std::string mac80211_get_caps(int capa, bool sgi, bool gf, bool wide, bool ldpc) { return ht_caps(capa, sgi, gf, wide, ldpc); }

std::string mac80211_get_vhtcaps(long capa, bool sgi, bool w80, bool w160, bool w8080, bool subf, bool mubf) {
  return vht_caps(capa, sgi, w80, w160, w8080, subf, mubf);
}

// Chooses how an interface of the older driver is secured: a hostapd file, the separate RADIUS
// helper, or the key switched off. A configuration that fails its checks gives REFUSED, not
// KEYOFF, so the caller can tell a faulty setup from one that asks for no key.
legacy_ap_security build_legacy_ap_security(const hostapd_radio_facts &f, const char *ifname) {
  legacy_ap_security r;
  std::string x = ifname, akm = get(key(x, "akm"));
  if (akm == "8021X") return r;
  hostapd_build out;
  akm_words a = akm_of(f, x);
  if (strhas(akm.c_str(), "wep")) {
    std::string t;
    line(t, "interface", x);
    bridge_line(f, x, t);
    t += "driver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\nlogger_stdout_level=2\ndebug=0\n";
    led_on(out, x);
    // Uses the key writer directly because this block has its own fixed logger lines in place of
    // those wep_lines would add.
    if (wep_key_lines(out, x, t)) {
      r.what = legacy_ap_security::HOSTAPD;
      r.text = t;
    } else {
      out.logs.push_back(x + ": no valid WEP key, hostapd not started");
      r.what = legacy_ap_security::REFUSED;
    }
  } else if (a.any({"psk", "psk2", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192", "wpa2-sha256",
                    "psk2-sha256"})) {
    std::string t;
    line(t, "interface", x);
    t += "driver=madwifi\n";
    // first is passed as true, which keeps wpa_lines from adding the ieee80211n line meant for
    // additional BSS blocks.
    if (wpa_lines(out, f, x, true, t)) {
      t += "\n";
      std::string cfg = get(key(x, "config"));
      if (!cfg.empty()) t += cfg + "\n";
      r.what = legacy_ap_security::HOSTAPD;
      r.text = t;
    } else {
      r.what = legacy_ap_security::REFUSED;
    }
  } else if (akm == "radius") {
    std::string type = get(key(x, "radmactype"), "0"), ip = get(key(x, "radius_ipaddr")), port = get(key(x, "radius_port"));
    long p;
    if (!parse_ipv4(ip.c_str(), nullptr) || !parse_int_in(port.c_str(), 1, 65535, &p)) {
      out.logs.push_back(x + "_radius_ipaddr/" + x + "_radius_port: no server address and port, wrt-radauth not started");
      r.what = legacy_ap_security::REFUSED;
    } else {
      r.what = legacy_ap_security::RADAUTH;
      r.argv = {"wrt-radauth"};
      // A type other than 0, 1 or 2 adds no option. The port is passed as the parsed number, not
      // as the setting's text.
      if (type == "0") r.argv.push_back("-n1");
      else if (type == "1") r.argv.push_back("-n2");
      else if (type == "2") r.argv.push_back("-n3");
      r.secret = get(key(x, "radius_key"));
      r.argv.insert(r.argv.end(), {x, ip, std::to_string(p), r.secret, "1", "1", "0"});
    }
  } else {
    r.what = legacy_ap_security::KEYOFF;
    r.argv = {"iwconfig", x, "key", "off"};
  }
  r.logs = out.logs;
  r.leds = out.leds;
  return r;
}
