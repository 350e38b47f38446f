// The access points' daemon file: the radio-wide section and one block per
// BSS, with the security lines, built as text from the settings and from
// what the radio can do. The builder reads settings and never writes them:
// the settings to store, the MAC filter files, the LEDs, the crypto modules
// and the lines for standard error come back with the text, and the apply
// step (wireless/radios.cpp) carries them out.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Radio-wide values the radio's section leaves for its BSS blocks.
struct radio_tuning {
  int frequency = 0;   // control frequency, MHz
  int frequency2 = 0;  // centre of the second 80 MHz segment, MHz (80+80)
  int index = 0;       // control channel to block centre, 5 MHz steps
  int offset = 0;      // side of that centre: -1, 0, 1
  std::string vht_caps;
};

// What the radio can do and what the system around it says, gathered by the
// apply step (tests fill it in directly).
struct hostapd_radio_facts {
  bool ac = false, band2 = false, band5 = false, qam256 = false, uapsd = false;
  bool static_smps = false, dynamic_smps = false, beacon_limit = false, brcmfmac = false;
  bool superchannel = false;  // the board offers the extended channel set (issuperchannel)
  int brand = 0;              // board identifier
  bool mac_ok = false;        // mac: the radio interface's own MAC
  unsigned char mac[6] = {};
  // The automatic channel choice: its frequency and mask of allowed block
  // positions; none when auto_freq is 0.
  int auto_freq = 0;
  unsigned auto_mask = 0;
  // The channel list: frequency and its mask of block positions.
  std::vector<std::pair<int, unsigned>> channels;
  // Asks the radio for the automatic choice at width (MHz) once it is up,
  // filling the three above's places (freq 0: no answer); null: the
  // fields as filled are the answer.
  void (*choose_channel)(const char *radio, int width, int &freq, unsigned &mask,
                         std::vector<std::pair<int, unsigned>> &channels) = nullptr;
  // HT capability words of the 2.4 and 5 GHz bands and the VHT word of the
  // 5 GHz band as the driver reports them; -1: not known (every word the
  // settings ask for is written).
  int ht_capa2 = -1, ht_capa5 = -1;
  long vht_capa5 = -1;
  std::string wan_ipaddr;  // the WAN address or ""
  std::string eap_types;   // configuration lines of the EAP types
  // The bridge of a BSS (from its settings); null: none.
  std::string (*bridge_of)(const char *bss) = nullptr;
  // Brings the radio's interface up before the automatic channel choice
  // (the survey needs a running interface); null: nothing to do.
  void (*bring_up)(const char *radio) = nullptr;
};

// What building one radio's BSSes leaves to do.
struct hostapd_build {
  std::string text;                                         // the daemon file so far
  bool has_interface = false;                               // the first block was written
  std::vector<std::pair<std::string, std::string>> files;   // MAC filter files: path, text
  std::vector<std::pair<std::string, std::string>> store;   // settings to store
  std::vector<std::string> stderr_lines;                    // each ends in '\n'
  std::vector<std::string> logs;                            // refused values (key names, never values)
  std::vector<std::string> modules;                         // insmod lists, in order
  std::vector<int> leds;                                    // LED ids turned on
};

// Appends the block of BSS index of radio (the radio's own when index is 0)
// to out; first: out starts anew with the radio's section. A BSS whose
// security is "8021X", or whose settings cannot make a valid block, writes
// nothing (logged for the latter). 0 when a block was written.
int build_hostapd_bss(hostapd_build &out, radio_tuning &tuning, const hostapd_radio_facts &facts,
                      const char *radio, bool first, int index);
// The radio-wide section; placeholder: a fixed frequency (the first BSS is a
// virtual interface of a station radio, whose link sets the channel).
void build_hostapd_general(hostapd_build &out, radio_tuning &tuning, const hostapd_radio_facts &facts,
                           const char *radio, bool placeholder);
// The pairwise cipher words of ifname's settings appended to pairwise and,
// when group is not null, the group ciphers to group; strict: no TKIP in
// the group list.
void build_cipher_lists(const hostapd_radio_facts &facts, const char *ifname, std::string &pairwise,
                        std::string *group, bool strict);
// The crypto module lists ifname's security needs, in load order.
std::vector<std::string> crypto_modules(const hostapd_radio_facts &facts, const char *ifname);
// The BSSID of virtual interface index (above 0) from the base MAC.
void derive_bssid(const unsigned char base[6], int index, int brand, unsigned char out[6]);
// The HT40 word of the automatic choice for width (MHz; 8080 for 80+80):
// the last allowed position of mask wins. Sets offset and index as the
// position says; null for narrower widths ("HT20").
const char *autochannel_word(unsigned mask, int width, int *offset, int *index);

// "a b" + "c" -> "a b c"; the word alone into an empty list.
void strspcattach(std::string &list, const char *word);
// True when the space-separated list holds word.
bool strhas(const char *list, const char *word);
// The channel number of a frequency in MHz (0 when none).
int ieee80211_mhz2ieee(int mhz);
// The VHT capability text the access-point section writes for these
// widths and beamformee roles.
// capa: the band's capability word, -1 when not known (see the facts).
std::string mac80211_get_caps(int capa, bool sgi, bool gf, bool wide, bool ldpc);
std::string mac80211_get_vhtcaps(long capa, bool sgi, bool w80, bool w160, bool w8080, bool subf, bool mubf);

// The security of an access point on a legacy radio: nothing ("8021X"), a
// hostapd file of its own with the "madwifi" driver (WEP or a WPA family
// word), the RADIUS MAC-authentication helper's argument vector ("radius";
// secret: its RADIUS secret, to be hidden from logs and trace), the keys
// off (anything else), or refused (no usable key or server, logged).
struct legacy_ap_security {
  enum what_t { NOTHING, HOSTAPD, RADAUTH, KEYOFF, REFUSED } what = NOTHING;
  std::string text;               // HOSTAPD: the file
  std::vector<std::string> argv;  // RADAUTH, KEYOFF: the command
  std::string secret;
  std::vector<std::string> logs;  // key names, never values
  std::vector<int> leds;          // LED ids turned on
};
legacy_ap_security build_legacy_ap_security(const hostapd_radio_facts &facts, const char *ifname);
