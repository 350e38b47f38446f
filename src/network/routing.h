// The dynamic routing daemons: zebra with ospfd, ospf6d, bgpd and ripd
// under the watchdog watchquagga (files "/tmp/<daemon>.conf"), the mesh
// daemon olsrd ("/tmp/olsrd.conf"), and storing the daemons' files back
// into the settings. Pure builders take the settings and the facts below.
#pragma once
#include <string>
#include <vector>

struct routing_facts {
  std::string wan_face;               // "" when none
  std::string wan_ip;                 // get_wan_ipaddr(): "0.0.0.0" when none
  std::vector<std::string> ifaces;    // getIfLists()
  std::vector<std::string> ppp_tun;   // getIfList("ppp") and getIfList("tun")
  std::vector<std::string> bridges;   // getIfListB()
  int radios = 0;                     // getdevicecount()
};

// The generated files. Every value from the settings is checked for its
// kind first; a bad one leaves out its line (logged under tag by key). The
// custom "_conf" texts are the user's own and are not built here.
std::string build_zebra_conf();
std::string build_ospfd_conf(const routing_facts &f, const char *tag);
std::string build_ospf6d_conf(const routing_facts &f, const char *tag);
// "" when "routing_bgp_as" is no AS number (1 to 4294967295): no bgpd.
std::string build_bgpd_conf(const routing_facts &f, const char *tag);
std::string build_ripd_conf(const routing_facts &f, const char *tag);
std::string build_olsrd_conf(const char *tag);

// What start_zebra does: the files to write (path, text) and the daemons
// named after zebra on watchquagga's command line; stderr is what it
// prints. Nothing starts when daemons is empty.
struct zebra_plan {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> daemons;
  std::string stderr_text;
};
zebra_plan plan_zebra(const routing_facts &f, const char *tag);
// watchquagga's argument vector for the daemons.
std::vector<std::string> watchquagga_argv(const std::vector<std::string> &daemons);

routing_facts read_routing_facts();
int write_zebra_conf();
int write_ospfd_conf();
int start_zebra();
int start_quagga_writememory();
int start_olsrd();
