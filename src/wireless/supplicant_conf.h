// The station supplicant's file, "/tmp/<if>_wpa_supplicant.conf", built as
// text from the settings and the radio's facts: the PSK, EAP and open/WEP
// variants, the mesh and ad-hoc network lines, the scan frequencies,
// background scan and the VHT overrides. Like the access-point builder it
// reads settings and never writes them: the flags to store, the
// certificate files, the crypto modules and the security LEDs come back
// with the text, and the apply step (wireless/radios.cpp) carries them out.
//
// Every value from the settings is checked for its kind before it reaches
// a line: names and secrets go in quoted when they are printable and hold
// no '"', else as hex (which wpa_supplicant takes for every string field);
// a value that fits neither, or is too long, leaves no file at all (or,
// for an optional line, leaves that line out), logged by its key.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "wireless/hostapd_conf.h"

// What the radio is, beyond the access-point facts.
struct supplicant_facts {
  hostapd_radio_facts radio;  // brcmfmac, ac, superchannel, channels
  bool mac80211 = true;       // driven through mac80211
};

struct supplicant_build {
  bool ok = false;   // a file is to be written (text is its content)
  std::string text;
  // The certificate directory "/tmp/<if>" (0700) when the TLS/PEAP/TTLS
  // blocks need it, and its files (path, content), each written 0600.
  std::string cert_dir;
  std::vector<std::pair<std::string, std::string>> certs;
  std::vector<std::pair<std::string, std::string>> store;  // flags to set
  std::vector<std::string> logs;                           // key names, never values
  std::vector<std::string> modules;                        // insmod lists, in order
  std::vector<int> leds;                                   // LED ids turned on
};

// The whole file for station interface ifname; adhoc: the radio joins an
// IBSS. out.ok is false when the security words or a value that must be
// there leave no valid file.
supplicant_build build_supplicant_conf(const supplicant_facts &facts, const char *ifname, bool adhoc);

// The parts, for the legacy supplicant and the tests.
void write_eap_networks(supplicant_build &out, const supplicant_facts &facts, const char *ifname, const char *ssid,
                        bool vht);
void write_eap_key_mgmt(supplicant_build &out, const supplicant_facts &facts, const char *ifname);
void write_vht_overrides(supplicant_build &out, const supplicant_facts &facts, const char *ifname);
void write_peer_network_params(supplicant_build &out, const supplicant_facts &facts, const char *ifname, bool adhoc,
                               bool mesh);

// A string value as wpa_supplicant reads it: "\"v\"" when v is 1 to max
// printable bytes without '"', the hex of its bytes when it has other
// bytes; "" when v is empty or longer than max.
std::string supplicant_string(const std::string &v, size_t max);
// The network name: quoted for 1-32 bytes without a control byte or '"',
// hex for other 1-32 byte names, "" otherwise.
std::string supplicant_ssid(const std::string &v);

// The supplicant of a radio on the older wireless-extension drivers: its
// file (the given ssid, else "%s_ssid"), what runs before it and its start.
struct legacy_supplicant {
  supplicant_build file;
  std::vector<std::vector<std::string>> before;  // commands run first
  std::vector<std::string> argv;                 // the start; empty: none
};
// bridge: the bridge the interface is in ("" none), lan_ifname: the LAN's
// bridge (the EAP case's).
legacy_supplicant build_legacy_supplicant(const supplicant_facts &facts, const char *ifname, const char *ssid,
                                          const std::string &bridge, const std::string &lan_ifname);
