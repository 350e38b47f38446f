// The dial-in servers: the PPTP server (pptpd, a pppd per client) and the
// PPPoE access concentrator (pppoe-server, a pppd per session). Builders turn
// the settings into the daemons' files, the pppd hook scripts and the
// pppoe-server command line; the starts write them and run the daemons; the
// three record routines keep the connected-links list and the per-user
// totals that the PPPoE hook scripts update.
#pragma once
#include <string>
#include <vector>

// What the builders need besides the settings.
struct dialin_facts {
  std::vector<std::string> dns;  // the configured upstream DNS servers
};

// A built file: its text, or refused with why (a value that would change
// what the file says).
struct dialin_file {
  bool ok = true;
  std::string text;
  std::string why;
};

// The persistent store is present: USB storage automounted on "jffs", or the
// flash partition mounted ("jffs_mounted" 1).
bool dialin_jffs_present();

// PPTP server files.
std::string build_pptpd_options(const dialin_facts &f);
std::string build_pptpd_conf();
// "radiusclient.conf" and "servers" of the PPTP server; refused when the
// server, a port or the secret is unusable, empty (not ok, why "") when
// RADIUS is off or the server or secret is not set.
dialin_file build_pptpd_radiusclient();
dialin_file build_pptpd_radius_servers();
// The hook scripts; bcast is the LAN broadcast address ("" when unknown).
std::string build_pptpd_ip_up(const std::string &bcast);
std::string build_pptpd_ip_down(const std::string &bcast);
// The LAN broadcast address from "lan_ipaddr" and "lan_netmask"; "" when
// either is no address or mask.
std::string lan_broadcast();

// PPPoE server files.
std::string write_pppoeserver_options(const dialin_facts &f);
std::string build_pppoeserver_options(const dialin_facts &f);
// chap-secrets: each usable "on" entry of "pppoeserver_chaps" as pppd's
// quoted words; an entry with a value pppd's syntax cannot hold is left
// out and logged.
std::string build_pppoeserver_chap_secrets();
dialin_file build_pppoeserver_radiusclient();
dialin_file build_pppoeserver_radius_servers();
std::string build_pppoeserver_ip_up();
std::string build_pppoeserver_ip_down();
// The pppoe-server command line; empty with why set when the interface or
// the local address is unusable.
std::vector<std::string> build_pppoeserver_argv(std::string *why);

// The records (main routines of the hook scripts). Each path may be moved
// for tests through the environment: PPPOE_RECORDS_DIR (default "/tmp")
// holds pppoe_connected, pppoe_uptime and pppoe_peer.db.
int addpppoeconnected_main(int argc, char **argv);
int delpppoeconnected_main(int argc, char **argv);
int addpppoetime_main(int argc, char **argv);

int start_pptpd();
int stop_pptpd();
int pptpd_main(int argc, char **argv);
int start_pppoeserver();
int stop_pppoeserver();
int launch_pppoeserver();
int write_pppoeserver_scripts();
