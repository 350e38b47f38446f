// The hotspot portals: chilli (a RADIUS-backed access controller, in a
// plain profile from the "chilli_" settings or the hosted-hotspot operator's
// profile from the "hotss_" settings), wifidog and nodogsplash. Builders
// turn the settings into the daemons' files and chilli's session scripts;
// the starts write them (secrets owner-only from creation) and start or
// reload the daemons.
#pragma once
#include <string>
#include <vector>

struct chilli_facts {
  bool jffs = false;      // the persistent store is present
  std::string wan_face;   // the WAN interface ("" when none)
  std::string wan_ip;     // its address
};

// The verdicts of chilli's scripts from "log_enable" and "log_level".
std::string chilli_accept_verdict();
std::string chilli_drop_verdict();

std::string build_chilli_ip_up(const chilli_facts &f);
std::string build_chilli_ip_down(const chilli_facts &f);
// "fonusers.local" from "fon_userlist".
std::string build_fonusers();
// "chilli.conf" of the plain profile; *cleaned (may be null) gets
// "chilli_additional" without carriage returns.
std::string build_chilli_conf(const chilli_facts &f, std::string *cleaned = nullptr);
// "hotss.conf" of the hosted profile.
std::string build_hotss_conf(const chilli_facts &f);
// The remote key the operator knows the router by: twelve decimal digits
// from the MD5 digest of the LAN MAC text.
std::string hotss_remote_key(const std::string &mac);
// The registration request's URL (query values URL-escaped); "" when the
// operator's registration host is no host name.
std::string hotss_registration_url(const std::string &remotekey);
// The SSID preset of the hosted profile; "" when an id is unusable.
std::string hotss_ssid();

std::string build_wifidog_conf(const std::string &wan_face);
std::string build_nodogsplash_conf();

int start_chilli();
int restart_chilli();
int start_wifidog();
int start_splashd();
