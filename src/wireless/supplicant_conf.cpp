/*
 * Builds wpa_supplicant configurations from nvram settings, as text in a supplicant_build that is
 * passed by reference through the helpers. Both builders check the interface name, set ok, and
 * pick one variant from the security words: PSK before EAP before open or WEP. Helpers append
 * lines to the text and side results to the other members; a required value that cannot be written
 * clears ok, while building mostly goes on so that further problems are logged too. At the end a
 * builder empties the text of a refused build, so half a file never leaves it. The legacy builder
 * also composes the start command.
 */
#include "wireless/supplicant_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nvram.h"
#include "platform/values.h"
#include "wireless/radio_hw.h"

namespace {

// wpa_supplicant reads a configuration line into a buffer of about 2000
// bytes and silently cuts a longer one; the user's own free text is kept
// only while each of its lines stays well inside that.
const size_t kMaxFreeLine = 1024;
// Identities, passwords and other strings of the network block.
const size_t kMaxString = 255;

std::string key(const std::string &i, const char *k) { return i + "_" + k; }
// def stands in only when nvram_get returns null; a setting that is present but empty comes back
// as "". int_or differs here: it gives its default in both cases.
std::string get(const std::string &k, const char *def = "") {
  const char *v = nvram_get(k.c_str());
  return v ? v : def;
}
bool is(const std::string &k, const char *v) { return get(k) == v; }
bool one_of(const std::string &v, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (v == s) return true;
  return false;
}
// Each mode listed here is also in ht_mode, so a mode without HT is without VHT as well. "n5-only"
// has HT but no VHT, and an unset net_mode has neither, which writes both disable lines.
bool vht_mode(const std::string &m) { return one_of(m, {"ac-only", "acn-mixed", "mixed"}); }
bool ht_mode(const std::string &m) {
  return one_of(m, {"n-only", "n2-only", "ac-only", "acn-mixed", "n5-only", "na-only", "ng-only", "mixed"});
}
// The leading integer of a width setting ("80+80" is 80, "" is 0): it is
// only compared, never written.
long width_int(const std::string &i) { return strtol(get(key(i, "channelbw")).c_str(), nullptr, 10); }

// The security words; on a brcmfmac radio those its firmware cannot do
// count as absent.
struct words {
  std::string list;
  bool brcm;
  // The filter sits in the lookup, so callers need no radio test of their own. With akm "psk3"
  // alone, a brcmfmac radio matches no word and build_supplicant_conf refuses the file; with "psk2
  // psk3" the result is the same as for psk2.
  bool has(const char *w) const {
    if (brcm && one_of(w, {"psk3", "psk2-sha256", "wpa3", "wpa3-128", "wpa3-192", "wpa2-sha256"})) return false;
    return strhas(list.c_str(), w);
  }
};

void led_on(supplicant_build &out, const std::string &i) {
  // Only the first five characters are compared, so wlan0.1 reports the same LED as wlan0.
  // Interfaces with other prefixes report none.
  if (i.compare(0, 5, "wlan0") == 0) out.leds.push_back(17);
  if (i.compare(0, 5, "wlan1") == 0) out.leds.push_back(18);
}

// A setting that must be an integer in [lo, hi]: unset or empty gives def,
// anything else that is no such integer gives def too, logged by key.
long int_or(supplicant_build &out, const std::string &k, long lo, long hi, long def) {
  const char *s = nvram_get(k.c_str());
  if (!s || !*s) return def;
  long v;
  if (parse_int_in(s, lo, hi, &v)) return v;
  out.logs.push_back(k + ": not a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", default used");
  return def;
}

// Only marks the build: the caller may go on or return, and the builder drops the text at the end.
// No helper sets ok back to true, so a single refusal is enough.
void refuse(supplicant_build &out, const std::string &why) {
  out.logs.push_back(why);
  out.ok = false;
}


// A string line; a value that cannot be written refuses the file.
void string_line(supplicant_build &out, std::string &t, const char *name, const std::string &k) {
  // The result is empty only for a value above the limit. An empty setting yields a pair of quotes
  // and is written like that, so a caller that cannot accept an empty value tests the setting
  // itself, as is done for sae_key.
  std::string v = supplicant_string(get(k), kMaxString);
  if (v.empty()) {
    refuse(out, k + ": longer than " + std::to_string(kMaxString) + " bytes, no file");
    return;
  }
  t += std::string("\t") + name + "=" + v + "\n";
}

// Free text of the user's: as it stands, unless a line of it is longer than
// the parser reads whole.
bool free_text_ok(supplicant_build &out, const std::string &k, const std::string &v) {
  size_t start = 0;
  // After the last line start becomes v.size() + 1, which ends the loop; the <= is what lets an
  // empty last line be visited. A line of 1024 bytes passes, while one of 1025 drops the whole
  // text and not just that line.
  while (start <= v.size()) {
    size_t e = v.find('\n', start);
    if (e == std::string::npos) e = v.size();
    if (e - start > kMaxFreeLine) {
      out.logs.push_back(k + ": a line longer than " + std::to_string(kMaxFreeLine) + " bytes, left out");
      return false;
    }
    start = e + 1;
  }
  return true;
}

void extra_text(supplicant_build &out, const std::string &i) {
  std::string k = key(i, "supplicantext"), v = get(k);
  if (!v.empty() && free_text_ok(out, k, v)) out.text += v;
}

// The HT40 side of a control frequency: '+' or '-', 0 when it has none.
char ht40_side(int freq) {
  // In the 2.4 GHz band the second 20 MHz goes up from the low channels and down from the high
  // ones, which keeps it inside the band: 2412 is channel 1 and gives '+', 2462 is channel 11 and
  // gives '-'. For other frequencies the sign of the channel offset decides.
  if (freq >= 2412 && freq <= 2484) return ieee80211_mhz2ieee(freq) <= 7 ? '+' : '-';
  int v = get_channeloffset(freq, 40);
  return v > 0 ? '+' : v < 0 ? '-' : 0;
}

void ssid_line(supplicant_build &out, std::string &t, const std::string &i, const char *given) {
  std::string k = key(i, "ssid");
  // Only a null name falls back to the setting. A given name that is empty is still used, and
  // refuses the file.
  std::string v = supplicant_ssid(given ? std::string(given) : get(k));
  if (v.empty()) return refuse(out, k + ": not 1 to 32 bytes, no file");
  t += "\tssid=" + v + "\n";
}

// Frequencies to scan from "%s_scanlist": single frequencies as they are,
// ranges as the radio's channels from the first at or above the low end to
// the last at or below the high end (at least two channels).
void scan_freq_line(supplicant_build &out, const supplicant_facts &f, const std::string &i) {
  std::string k = key(i, "scanlist"), list = get(k, "default");
  if (list == "default") return;
  for (char &c : list)
    if (c == ';' || c == ',') c = ' ';
  std::string freqs;
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && list[p] == ' ') p++;
    size_t e = list.find(' ', p);
    if (e == std::string::npos) e = list.size();
    std::string w = list.substr(p, e - p);
    p = e;
    if (w.empty()) continue;
    long a, b;
    // The search starts at the second character so that a leading minus is not taken for the dash
    // of a range: "-5" goes on as a single number and is rejected for being below 1.
    size_t dash = w.find('-', 1);
    if (w.size() > 127) {
      out.logs.push_back(k + ": a word longer than 127 characters, skipped");
    } else if (dash == std::string::npos) {
      if (parse_int_in(w.c_str(), 1, 99999, &a))
        strspcattach(freqs, std::to_string(a).c_str());
      else
        out.logs.push_back(k + ": a word that is no frequency, skipped");
    } else if (parse_int_in(w.substr(0, dash).c_str(), 1, 99999, &a) &&
               parse_int_in(w.substr(dash + 1).c_str(), 1, 99999, &b)) {
      long lo = a < b ? a : b, hi = a < b ? b : a;
      if (lo == hi) continue;
      const auto &ch = f.radio.channels;
      // ch.size() stands for "not found", and the walk relies on the channels being in ascending
      // order. With 5180, 5200, 5220 and 5240, the range 5190-5230 gives first = 1 and last = 2,
      // so 5200 and 5220 are written. The range 5190-5195 gives first = 1 and last = 0, which the
      // test after the loop drops.
      size_t first = ch.size(), last = ch.size();
      for (size_t n = 0; n < ch.size(); n++) {
        if (first == ch.size() && ch[n].first >= lo) first = n;
        if (ch[n].first <= hi) last = n;
      }
      if (first == ch.size() || last == ch.size() || first >= last) continue;
      for (size_t n = first; n <= last; n++) strspcattach(freqs, std::to_string(ch[n].first).c_str());
    } else {
      out.logs.push_back(k + ": a range that is not two frequencies, skipped");
    }
  }
  if (!freqs.empty()) out.text += "\tscan_freq=" + freqs + "\n";
}

void bgscan_line(supplicant_build &out, const std::string &i) {
  std::string mode = get(key(i, "bgscan_mode"));
  if (mode != "simple" && mode != "learn") return;
  long s = int_or(out, key(i, "bgscan_short_int"), 0, 86400, 0);
  long th = int_or(out, key(i, "bgscan_threshold"), -100, 0, 0);
  long l = int_or(out, key(i, "bgscan_long_int"), 0, 86400, 0);
  // Zero counts as unset for all three numbers, so a stored 0 is replaced too. With none of them
  // stored, the simple mode gives "simple:30:-45:300".
  std::string v = mode + ":" + std::to_string(s ? s : 30) + ":" + std::to_string(th ? th : -45) + ":" +
                  std::to_string(l ? l : 300);
  if (mode == "learn") v += ":/tmp/" + i + "_bgscan.db";
  out.text += "\tbgscan=\"" + v + "\"\n";
}

// "%s_mfp" as its three values; anything else counts as unset.
std::string mfp_of(const std::string &i) {
  // An unset value reads as "0" and so can write an explicit ieee80211w=0. An empty or odd one
  // ends as "" and leaves the choice to the security words alone.
  std::string m = get(key(i, "mfp"), "0");
  return one_of(m, {"-1", "0", "1"}) ? m : "";
}

std::string psk_value(supplicant_build &out, const std::string &i) {
  std::string k = key(i, "wpa_psk"), v = get(k);
  // A passphrase ends at 63 characters, so a value of 64 can only be a raw key and the two forms
  // cannot be confused. The raw key goes out without quotes, because quotes would make
  // wpa_supplicant read it as a passphrase.
  bool hex = v.size() == 64;
  for (char c : v) hex = hex && isxdigit(static_cast<unsigned char>(c));
  if (hex) return v;
  bool text = v.size() >= 8 && v.size() <= 63;
  for (unsigned char c : v) text = text && c >= 0x20 && c <= 0x7e;
  if (text) return "\"" + v + "\"";
  refuse(out, k + ": neither 8 to 63 printable characters nor 64 hex digits, no file");
  return "";
}

void psk_file(supplicant_build &out, const supplicant_facts &f, const std::string &i, bool adhoc, bool mesh,
              const words &a) {
  bool psk = a.has("psk"), psk2 = a.has("psk2"), psk3 = a.has("psk3"), sha = a.has("psk2-sha256");
  std::string &t = out.text;
  led_on(out, i);
  // Lines up to "network={" are global to the supplicant and have to stand outside the block; the
  // tabbed ones after it belong to this one network.
  if (!mesh) t += adhoc ? "ap_scan=2\n" : "ap_scan=1\n";
  t += "ctrl_interface=/var/run/wpa_supplicant\nfast_reauth=1\n";
  t += "eapol_version=" + std::to_string(int_or(out, key(i, "eapol_version"), 1, 3, 1)) + "\n";
  if (psk3) t += "sae_groups=19 20 21\n";
  t += "network={\n";
  std::string nm = get(key(i, "net_mode"));
  if (!vht_mode(nm)) t += "\tdisable_vht=1\n";
  if (!ht_mode(nm)) t += "\tdisable_ht=1\n";
  // An unset width is 0 here, so HT40 is switched off unless a width of at least 40 is stored.
  // "2040" counts as 2040 and keeps it on.
  if (width_int(i) < 40) t += "\tdisable_ht40=1\n";
  write_vht_overrides(out, f, i.c_str());
  ssid_line(out, t, i, nullptr);
  if (mesh || adhoc) {
    write_peer_network_params(out, f, i.c_str(), adhoc, mesh);
  } else {
    std::string bk = key(i, "bssid"), b = get(bk);
    unsigned char m[6];
    // An address of all zeros is taken as no choice of access point and gives neither a line nor a
    // log entry. A bad address is only left out, not refused, since the network can be joined
    // without it.
    if (parse_mac(b.c_str(), m)) {
      static const unsigned char zero[6] = {};
      if (memcmp(m, zero, 6) != 0) t += "\tbssid=" + b + "\n";
    } else if (!b.empty()) {
      out.logs.push_back(bk + ": not a MAC address, left out");
    }
    t += "\tscan_ssid=1\n";
  }
  scan_freq_line(out, f, i);
  bgscan_line(out, i);
  bool ft = is(key(i, "ft"), "1");
  // A mesh peers with SAE only: wpa_supplicant refuses any other key
  // management there, so the PSK words of a mesh that also has SAE stay
  // out, and one without SAE gets no file.
  if (mesh && !psk3) return refuse(out, key(i, "akm") + ": a mesh takes only psk3 or no security, no file");
  // From here on a mesh looks like psk3 alone, which later leads it to ieee80211w=2 and to the
  // sae_password branch.
  if (mesh) psk = psk2 = sha = false;
  t += "\tkey_mgmt=";
  if (psk || psk2) t += "WPA-PSK ";
  if (sha) t += "WPA-PSK-SHA256 ";
  if (psk3) t += "SAE ";
  if (ft && psk3) t += "FT-SAE ";
  if (ft && (psk || psk2)) t += "FT-PSK ";
  t += "\n";
  std::string pairwise, group;
  build_cipher_lists(f.radio, i.c_str(), pairwise, &group, mesh);
  std::string mfp = mfp_of(i);
  // Management frame protection is 2 for required, 1 for optional and 0 for off, and the security
  // words can raise what mfp asks for. "psk2 psk3" with mfp 0 gives 1, so that peers without
  // protection can still be joined through psk2. "psk3" alone gives 2 whatever mfp says.
  if (mfp == "1" || ((sha || psk3) && !psk && !psk2))
    t += "\tieee80211w=2\n";
  else if (mfp == "-1" || sha || psk3)
    t += "\tieee80211w=1\n";
  else if (mfp == "0")
    t += "\tieee80211w=0\n";
  if (mesh) t += "\tnoscan=1\n";
  // build_cipher_lists has the first say, and the single "crypto" setting is read only when it
  // leaves pairwise empty. A crypto value outside the table writes no cipher lines, so the
  // supplicant's defaults apply.
  if (!pairwise.empty()) {
    t += "\tpairwise=" + pairwise + "\n\tgroup=" + group + "\n";
  } else {
    std::string c = get(key(i, "crypto"));
    struct row {
      const char *crypto, *pairwise, *group, *flag1, *flag2;
    } rows[] = {{"aes", "CCMP", nullptr, "ccmp", nullptr},           {"tkip", "TKIP", "TKIP", "tkip", nullptr},
                {"ccmp-256", "CCMP-256", "CCMP-256", "ccmp-256", nullptr}, {"gcmp", "GCMP", "GCMP", "gcmp", nullptr},
                {"gcmp-256", "GCMP-256", "GCMP-256", "gcmp-256", nullptr}, {"tkip+aes", "CCMP TKIP", "CCMP TKIP", "tkip", "ccmp"}};
    for (const row &r : rows) {
      if (c != r.crypto) continue;
      // Only the aes row leaves its group open. Outside a mesh TKIP is accepted there as well,
      // because an access point serving both ciphers sends its group frames with the weaker one.
      const char *g = r.group ? r.group : mesh ? "CCMP" : "CCMP TKIP";
      t += std::string("\tpairwise=") + r.pairwise + "\n\tgroup=" + g + "\n";
      out.store.push_back({key(i, r.flag1), "1"});
      if (r.flag2) out.store.push_back({key(i, r.flag2), "1"});
    }
  }
  if (psk2 || sha || psk3) {
    t += psk ? "\tproto=WPA RSN\n" : "\tproto=RSN\n";
    // sae_key is read only when psk3 stands alone. Beside any of the PSK words the block carries
    // wpa_psk instead, which then serves SAE too.
    if (!psk && psk3 && !psk2 && !sha) {
      string_line(out, t, "sae_password", key(i, "sae_key"));
      if (get(key(i, "sae_key")).empty()) refuse(out, key(i, "sae_key") + ": empty, no file");
      t += "}\n";
      extra_text(out, i);
      return;
    }
  } else {
    t += "\tproto=WPA\n";
  }
  std::string v = psk_value(out, i);
  if (!v.empty()) t += "\tpsk=" + v + "\n";
  t += "}\n";
  extra_text(out, i);
}

// A WEP key as wpa_supplicant takes it: 10, 26 or 32 hex digits as they
// are, 5, 13 or 16 printable characters without '"' quoted; "" otherwise.
std::string wep_key(const std::string &v) {
  // The hex and the text lengths do not overlap, so length alone settles the form. A value of 10
  // characters with one that is no hex digit fits neither and gives "".
  bool hex = v.size() == 10 || v.size() == 26 || v.size() == 32;
  for (char c : v) hex = hex && isxdigit(static_cast<unsigned char>(c));
  if (hex) return v;
  bool text = v.size() == 5 || v.size() == 13 || v.size() == 16;
  for (unsigned char c : v) text = text && c >= 0x20 && c <= 0x7e && c != '"';
  return text ? "\"" + v + "\"" : "";
}

// The WEP lines of a network block: the authentication, every key that is
// set and valid (key n is the supplicant's key n - 1), and the transmit key:
// the stored one when it is set, else the first set. False when no key is
// valid (nothing to transmit with).
bool wep_lines(supplicant_build &out, std::string &t, const std::string &i) {
  t += is(key(i, "authmode"), "shared") ? "auth_alg=SHARED\n" : "auth_alg=OPEN\n";
  // Indexed by the setting's own number, 1 to 4; slot 0 stays unused, which lets tx = 0 mean that
  // no key has been chosen.
  bool set[5] = {};
  for (int n = 1; n <= 4; n++) {
    std::string k = key(i, ("key" + std::to_string(n)).c_str()), v = get(k);
    if (v.empty()) continue;
    std::string w = wep_key(v);
    if (w.empty()) {
      out.logs.push_back(k + ": not a WEP key, left out");
      continue;
    }
    t += "wep_key" + std::to_string(n - 1) + "=" + w + "\n";
    set[n] = true;
  }
  long d;
  int tx = 0;
  // set[d] is read only after the parse has put d between 1 and 4. With keys 2 and 3 valid and the
  // stored number 1, set[1] is false, the loop settles on 2 and the line becomes wep_tx_keyidx=1.
  if (parse_int_in(get(key(i, "key")).c_str(), 1, 4, &d) && set[d]) tx = static_cast<int>(d);
  for (int n = 1; n <= 4 && !tx; n++)
    if (set[n]) tx = n;
  if (!tx) return false;
  t += "wep_tx_keyidx=" + std::to_string(tx - 1) + "\n";
  return true;
}

void open_file(supplicant_build &out, const supplicant_facts &f, const std::string &i, bool adhoc, bool mesh,
               bool wep) {
  std::string &t = out.text;
  if (wep) led_on(out, i);
  t += "ctrl_interface=/var/run/wpa_supplicant\n";
  if (!mesh) t += adhoc ? "ap_scan=2\n" : "ap_scan=1\n";
  t += "network={\n";
  std::string nm = get(key(i, "net_mode"));
  if (!vht_mode(nm)) t += "\tdisable_vht=1\n";
  // Unlike in psk_file, the HT40 line is left out when HT as a whole is already off.
  if (!ht_mode(nm))
    t += "\tdisable_ht=1\n";
  else if (width_int(i) < 40)
    t += "\tdisable_ht40=1\n";
  write_vht_overrides(out, f, i.c_str());
  ssid_line(out, t, i, nullptr);
  if (mesh || adhoc)
    write_peer_network_params(out, f, i.c_str(), adhoc, mesh);
  else
    t += "\tscan_ssid=1\n";
  t += "\tkey_mgmt=NONE\n";
  if (wep) {
    // Returning here leaves the network block unclosed; that text goes nowhere, because the
    // builder clears it once ok is false.
    if (!wep_lines(out, t, i)) return refuse(out, i + ": no valid WEP key, no file");
  }
  t += "}\n";
  extra_text(out, i);
}

}  // namespace

std::string supplicant_string(const std::string &v, size_t max) {
  if (v.size() > max) return "";
  // A single byte that is unprintable or a '"' turns the whole value into hex: a"b becomes 612262.
  // The limit applies to the value itself, so the hex can be twice as long as max.
  bool text = true;
  for (unsigned char c : v) text = text && c >= 0x20 && c <= 0x7e && c != '"';
  if (text) return "\"" + v + "\"";
  std::string h;
  char b[3];
  // The byte is taken as unsigned because a negative char would be widened with its sign, and 0xc3
  // would then print as ffffffc3 instead of c3.
  for (unsigned char c : v) {
    snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

std::string supplicant_ssid(const std::string &v) {
  if (v.empty() || v.size() > 32) return "";
  return supplicant_string(v, 32);
}

void write_vht_overrides(supplicant_build &out, const supplicant_facts &f, const char *ifname) {
  std::string i = ifname;
  // The capability mask is for brcmfmac radios with ac only. A VHT net_mode is enough on its own;
  // without one, superchannel and the three settings regulatory, fwtype and turbo_qam must all
  // match.
  if (f.radio.brcmfmac && f.radio.ac &&
      (vht_mode(get(key(i, "net_mode"))) || (f.radio.superchannel && is(key(i, "regulatory"), "0") &&
                                              is(key(i, "fwtype"), "orvan") && is(key(i, "turbo_qam"), "1")))) {
    long mask = 0;
    if (get(key(i, "subf"), "0") == "0") mask += 522240;
    if (get(key(i, "mubf"), "0") == "0") mask += 1572864;
    if (get(key(i, "shortgi"), "1") == "0") mask += 96;
    long w = width_int(i);
    // With subf and mubf unset and shortgi left on, the sum so far is 522240 + 1572864 = 2095104,
    // and a width of 40 makes it 2095212. A width of 160 adds nothing, so there the lines appear
    // only when the settings before it have made the mask non-zero.
    if (w >= 1 && w <= 79) mask += 108;
    if (w >= 80 && w <= 159) mask += 76;
    if ((w >= 1 && w <= 159) || mask != 0) out.text += "\tvht_capa=0\n\tvht_capa_mask=" + std::to_string(mask) + "\n";
  }
  if (f.mac80211 && get(key(i, "shortgi"), "1") == "0") out.text += "\tdisable_sgi=1\n";
}

void write_peer_network_params(supplicant_build &out, const supplicant_facts &, const char *ifname, bool adhoc,
                               bool mesh) {
  std::string i = ifname, &t = out.text;
  if (mesh)
    t += "\tmode=5\n\tmesh_fwding=" + std::to_string(int_or(out, key(i, "mesh_fwding"), 0, 1, 1)) + "\n";
  else
    t += "\tmode=1\n";
  // The "channel" setting holds a frequency in MHz, not a channel number: it goes into the
  // frequency line as it is and into the sum for the centre below.
  int freq = static_cast<int>(int_or(out, key(i, "channel"), 0, 99999, 0));
  t += "\tfixed_freq=1\n\tfrequency=" + std::to_string(freq) + "\n";
  std::string bw = get(key(i, "channelbw"), "20"), width = "20";
  if (bw != "20" && one_of(bw, {"40", "2040", "80", "80+80", "160"})) {
    // When the frequency has no HT40 side, the width stays at 20 and no ht40 line is written,
    // whatever channelbw asks for.
    char side = ht40_side(freq);
    if (side) {
      width = std::string("40") + side;
      t += "\tht40=1\n";
    }
  }
  t += "\thtmode=HT" + width + "\n";
  if (one_of(bw, {"80", "80+80", "160"})) {
    t += "\tvht=1\n";
    // The offset counts channel numbers, which are 5 MHz apart: an offset of 6 puts the centre for
    // 5180 at 5210. For 80+80 this is the centre of the first segment, computed as for 80, while
    // that of the second is taken from "channel2" unchanged.
    int centre = freq + 5 * get_channeloffset(freq, bw == "160" ? 160 : 80);
    std::string c1 = "\tvht_center_freq1=" + std::to_string(centre) + "\n";
    if (bw == "80") t += "\tmax_oper_chwidth=1\n" + c1;
    if (bw == "160") t += "\tmax_oper_chwidth=2\n" + c1;
    if (bw == "80+80") {
      t += "\tmax_oper_chwidth=3\n" + c1;
      t += "\tvht_center_freq2=" + std::to_string(int_or(out, key(i, "channel2"), 0, 99999, 0)) + "\n";
    }
  }
  if (adhoc) {
    std::string k = key(i, "cellid"), c = get(k);
    unsigned char m[6];
    if (parse_mac(c.c_str(), m))
      t += "\tbssid=" + c + "\n";
    else if (!c.empty())
      out.logs.push_back(k + ": not a MAC address, left out");
  }
}

void write_eap_key_mgmt(supplicant_build &out, const supplicant_facts &f, const char *ifname) {
  std::string i = ifname, &t = out.text;
  words a{get(key(i, "akm")), f.radio.brcmfmac};
  bool wpa = a.has("wpa"), wpa2 = a.has("wpa2"), wpa3 = a.has("wpa3"), w192 = a.has("wpa3-192"),
       w128 = a.has("wpa3-128"), sha = a.has("wpa2-sha256"), x = a.has("802.1x");
  // 802.1x is not counted here. With that word alone only the key_mgmt line is written, and the
  // ciphers and ieee80211w are passed over.
  bool enterprise = wpa || wpa2 || wpa3 || w192 || w128 || sha;
  if (enterprise) {
    std::string pairwise, group;
    build_cipher_lists(f.radio, ifname, pairwise, &group, false);
    if (!pairwise.empty()) t += "\tpairwise=" + pairwise + "\n\tgroup=" + group + "\n";
  }
  bool ft = is(key(i, "ft"), "1");
  std::string km;
  // The words add up instead of excluding each other. "wpa2 wpa3-192" with ft set gives WPA-EAP,
  // WPA-EAP-SUITE-B-192, FT-EAP and FT-EAP-SHA384, as the 192-bit suite has a fast-transition form
  // of its own.
  if (wpa || wpa2 || wpa3) km += "WPA-EAP ";
  if (sha) km += "WPA-EAP-SHA256 ";
  if (w128) km += "WPA-EAP-SUITE-B ";
  if (w192) km += "WPA-EAP-SUITE-B-192 ";
  if (ft && (wpa || wpa2 || wpa3 || sha || w128)) km += "FT-EAP ";
  if (ft && w192) km += "FT-EAP-SHA384 ";
  if (x) km += "IEEE8021X ";
  // No words: no line, and the supplicant's default (which takes EAP)
  // applies; an empty key_mgmt would refuse the whole file.
  if (!km.empty()) t += "\tkey_mgmt=" + km + "\n";
  if (!enterprise) return;
  std::string mfp = mfp_of(i);
  bool strong = sha || w128 || w192 || wpa3;
  // Same scheme as in psk_file: wpa3 alone requires protection, wpa3 beside wpa2 makes it
  // optional, and an mfp of 0 lowers neither.
  if (mfp == "1" || (strong && !a.has("psk") && !a.has("psk2") && !wpa && !wpa2))
    t += "\tieee80211w=2\n";
  else if (strong || mfp == "-1")
    t += "\tieee80211w=1\n";
  else if (mfp == "0")
    t += "\tieee80211w=0\n";
}

void write_eap_networks(supplicant_build &out, const supplicant_facts &f, const char *ifname, const char *ssid,
                        bool vht) {
  std::string i = ifname, &t = out.text, dir = "/tmp/" + i;
  words a{get(key(i, "akm")), f.radio.brcmfmac};
  // Adding a file also sets cert_dir, because install_supplicant_file writes the certificates only
  // when a directory is named.
  auto cert = [&](const char *setting, const char *file) {
    out.cert_dir = dir;
    out.certs.push_back({dir + "/" + file, get(key(i, setting))});
  };
  auto prefixed = [&](const char *name) { return i + "_" + name; };
  // Writes one network block for each method found among the words, in this fixed order. A value
  // that cannot be written does not stop the loop, so the bad keys of all blocks are logged in one
  // pass.
  for (const char *m : {"tls", "peap", "ttls", "leap"}) {
    if (!a.has(m)) continue;
    std::string method = m;
    t += "network={\n";
    if (vht) write_vht_overrides(out, f, ifname);
    ssid_line(out, t, i, ssid);
    t += "\tscan_ssid=1\n";
    write_eap_key_mgmt(out, f, ifname);
    if (method == "tls") {
      t += "\teap=TLS\n";
      string_line(out, t, "identity", prefixed("tls8021xuser"));
      cert("tls8021xca", "ca.pem");
      cert("tls8021xpem", "user.pem");
      cert("tls8021xprv", "user.prv");
      t += "\tca_cert=\"" + dir + "/ca.pem\"\n\tclient_cert=\"" + dir + "/user.pem\"\n\tprivate_key=\"" + dir +
           "/user.prv\"\n";
      string_line(out, t, "private_key_passwd", prefixed("tls8021xpasswd"));
      t += "\teapol_flags=3\n";
    } else if (method == "peap") {
      t += "\teap=PEAP\n";
      string_line(out, t, "identity", prefixed("peap8021xuser"));
      string_line(out, t, "password", prefixed("peap8021xpasswd"));
      // Names the directory even when no CA is set, so the installer prepares it for PEAP in
      // either case.
      out.cert_dir = dir;
      if (!get(key(i, "peap8021xca")).empty()) {
        cert("peap8021xca", "ca.pem");
        t += "\tca_cert=\"" + dir + "/ca.pem\"\n";
      }
      if (get(key(i, "peap8021xphase1")).empty())
        t += "\tphase1=\"peapver=0\"\n";
      else
        string_line(out, t, "phase1", key(i, "peap8021xphase1"));
    } else if (method == "ttls") {
      t += "\teap=TTLS\n";
      string_line(out, t, "identity", prefixed("ttls8021xuser"));
      string_line(out, t, "password", prefixed("ttls8021xpasswd"));
      if (!get(key(i, "ttls8021xca")).empty()) {
        cert("ttls8021xca", "ca.pem");
        t += "\tca_cert=\"" + dir + "/ca.pem\"\n";
      }
    } else {
      t += "\teap=LEAP\n\tauth_alg=LEAP\n\tproto=WPA RSN\n";
      string_line(out, t, "identity", prefixed("leap8021xuser"));
      string_line(out, t, "password", prefixed("leap8021xpasswd"));
    }
    // These optional settings carry the method in their name, such as wlan0_peap8021xphase2 for
    // PEAP on wlan0. An empty one gives no line.
    std::string p2 = key(i, (method + "8021xphase2").c_str()), an = key(i, (method + "8021xanon").c_str()),
                ao = key(i, (method + "8021xaddopt").c_str());
    if (!get(p2).empty()) string_line(out, t, "phase2", p2);
    if (!get(an).empty()) string_line(out, t, "anonymous_identity", an);
    std::string opt = get(ao);
    // The extra options land inside the network block, whereas the text from "supplicantext" is
    // added after the closing brace.
    if (!opt.empty() && free_text_ok(out, ao, opt)) t += "\t" + opt + "\n";
    t += "}\n";
  }
}

supplicant_build build_supplicant_conf(const supplicant_facts &f, const char *ifname, bool adhoc) {
  supplicant_build out;
  std::string i = ifname ? ifname : "";
  if (!parse_ifname(i.c_str())) {
    out.logs.push_back("write_supplicant_conf: not an interface name, no file");
    return out;
  }
  // Has to be set before the helpers run, since they can only clear it.
  out.ok = true;
  std::string akm = get(key(i, "akm"));
  // Only an akm that is not set at all becomes "disabled", and the store entry has that written
  // back. One that is set but empty matches no branch below and is refused.
  if (!nvram_get(key(i, "akm").c_str())) {
    akm = "disabled";
    out.store.push_back({key(i, "akm"), "disabled"});
  }
  words a{akm, f.radio.brcmfmac};
  bool mesh = is(key(i, "mode"), "mesh");
  bool any_psk = false, any_eap = false;
  for (const char *w : {"psk", "psk2", "psk2-sha256", "psk3"})
    if (a.has(w)) {
      any_psk = true;
      out.store.push_back({key(i, w), "1"});
    }
  for (const char *w : {"leap", "peap", "tls", "ttls"}) any_eap = any_eap || a.has(w);
  out.modules = crypto_modules(f.radio, i.c_str());
  if (any_psk) {
    psk_file(out, f, i, adhoc, mesh, a);
  } else if (any_eap) {
    led_on(out, i);
    out.text += "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n";
    out.text += "eapol_version=" + std::to_string(int_or(out, key(i, "eapol_version"), 1, 3, 1)) + "\n";
    write_eap_networks(out, f, i.c_str(), nullptr, true);
    extra_text(out, i);
  } else if (akm == "disabled" || akm == "wep") {
    open_file(out, f, i, adhoc, mesh, akm == "wep");
  } else {
    refuse(out, key(i, "akm") + ": no station security it names, no file");
  }
  // Only what would end up in files is dropped. The flags, logs, modules and LEDs collected so far
  // stay in the refused build.
  if (!out.ok) {
    out.text.clear();
    out.certs.clear();
    out.cert_dir.clear();
  }
  return out;
}

legacy_supplicant build_legacy_supplicant(const supplicant_facts &f, const char *ifname, const char *ssid,
                                          const std::string &bridge, const std::string &lan_ifname) {
  legacy_supplicant l;
  supplicant_build &out = l.file;
  std::string i = ifname ? ifname : "";
  if (!parse_ifname(i.c_str())) {
    out.logs.push_back("supplicant: not an interface name, no file");
    return l;
  }
  out.ok = true;
  std::string &t = out.text;
  words a{get(key(i, "akm")), f.radio.brcmfmac};
  bool psk = a.has("psk"), psk2 = a.has("psk2"), psk3 = a.has("psk3"), sha = a.has("psk2-sha256");
  bool eap = a.has("leap") || a.has("peap") || a.has("tls") || a.has("ttls");
  std::string akm = get(key(i, "akm"));
  // Shared by the PSK and EAP cases. The open and WEP case writes a shorter top of its own,
  // without eapol_version and without an LED.
  auto header = [&]() {
    t += "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n";
    t += "eapol_version=" + std::to_string(int_or(out, key(i, "eapol_version"), 1, 3, 1)) + "\n";
    led_on(out, i);
  };
  bool eap_case = false;
  if (psk || psk2 || psk3 || sha) {
    header();
    if (psk3) t += "\tsae_groups=19 20 21\n";
    t += "network={\n";
    ssid_line(out, t, i, ssid);
    t += "\tscan_ssid=1\n";
    bool ft = is(key(i, "ft"), "1");
    t += "\tkey_mgmt=";
    if (psk || psk2) t += "WPA-PSK ";
    if (sha) t += "WPA-PSK-SHA256 ";
    if (psk3) t += "SAE ";
    if (ft && psk3) t += "FT-SAE ";
    if (ft && (psk || psk2)) t += "FT-PSK ";
    t += "\n";
    std::string pairwise, group;
    build_cipher_lists(f.radio, i.c_str(), pairwise, &group, false);
    std::string mfp = get(key(i, "mfp"));
    // No default is given here, so an unset mfp writes no line, and the security words do not
    // raise the value as they do in psk_file.
    if (mfp == "-1") t += "\tieee80211w=1\n";
    if (mfp == "0") t += "\tieee80211w=0\n";
    if (mfp == "1") t += "\tieee80211w=2\n";
    if (!pairwise.empty()) {
      t += "\tpairwise=" + pairwise + "\n\tgroup=" + group + "\n";
    } else {
      std::string c = get(key(i, "crypto"));
      struct row {
        const char *crypto, *pairwise, *group;
      } rows[] = {{"aes", "CCMP", "CCMP TKIP"},         {"tkip", "TKIP", "TKIP"},       {"ccmp-256", "CCMP-256", "CCMP-256"},
                  {"gcmp", "GCMP", "GCMP"},             {"gcmp-256", "GCMP-256", "GCMP-256"},
                  {"tkip+aes", "CCMP TKIP", "CCMP TKIP"}};
      for (const row &r : rows)
        if (c == r.crypto) t += std::string("\tpairwise=") + r.pairwise + "\n\tgroup=" + r.group + "\n";
    }
    bool sae_only = false;
    if (psk2 || sha || psk3) {
      t += psk ? "\tproto=WPA RSN\n" : "\tproto=RSN\n";
      sae_only = !psk && psk3 && !psk2 && !sha;
    } else {
      t += "\tproto=WPA\n";
    }
    if (sae_only) {
      if (get(key(i, "sae_key")).empty()) refuse(out, key(i, "sae_key") + ": empty, no file");
      string_line(out, t, "sae_password", key(i, "sae_key"));
    } else {
      std::string v = psk_value(out, i);
      if (!v.empty()) t += "\tpsk=" + v + "\n";
    }
    t += "}\n";
    extra_text(out, i);
  } else if (eap) {
    eap_case = true;
    header();
    write_eap_networks(out, f, i.c_str(), ssid, false);
    extra_text(out, i);
    l.before.push_back({"iwpriv", i, "hostroaming", "2"});
  } else if (akm == "disabled" || akm == "wep") {
    t += "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\n";
    ssid_line(out, t, i, ssid);
    t += "\tscan_ssid=1\n\tkey_mgmt=NONE\n";
    if (akm == "wep") {
      // Key n is wpa_supplicant's key n - 1, so that the stored transmit
      // key number names the key it was stored for.
      if (!wep_lines(out, t, i)) refuse(out, i + ": no valid WEP key, no file");
    }
    t += "}\n";
    extra_text(out, i);
  } else {
    out.ok = false;
    return l;
  }
  // Returning before argv is filled leaves a refused build with nothing to start; the commands to
  // run first are dropped along with the text.
  if (!out.ok) {
    out.text.clear();
    out.certs.clear();
    out.cert_dir.clear();
    l.before.clear();
    return l;
  }
  long dbg = int_or(out, key(i, "wpa_debug"), 0, 3, 0);
  // A level of 2 gives "-Bdds": run in the background, two steps more debug output, log to syslog.
  // Level 0 gives plain "-B".
  std::string flags = dbg ? "-B" + std::string(static_cast<size_t>(dbg), 'd') + "s" : "-B";
  l.argv = {"wpa_supplicant", "-P", "/var/run/" + i + "_wpa_supplicant.pid"};
  std::string mode = get(key(i, "mode"));
  std::string br = eap_case ? lan_ifname : bridge;
  // The supplicant is told of a bridge only in these modes and with bridged set to 1. A name that
  // is no interface name costs the -b option, not the start.
  if ((mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && is(key(i, "bridged"), "1")) {
    if (parse_ifname(br.c_str()))
      l.argv.insert(l.argv.end(), {"-b", br});
    else
      out.logs.push_back(i + ": no usable bridge for the supplicant, started without one");
  }
  // The path after -c must stay the one install_supplicant_file writes, as each side builds it
  // from the interface name on its own.
  l.argv.insert(l.argv.end(), {flags, "-Dwext", "-i" + i, "-c", "/tmp/" + i + "_wpa_supplicant.conf"});
  return l;
}
