// The WAN completion: what the router does once the WAN has its address,
// and the hooks of the PPP daemon and the heartbeat login.
#pragma once
#include <string>

// Default route, resolver files, IPv6 on WAN and LAN, static routes, the
// services bound to the WAN restarted in their fixed order, the user's
// ".ipup" scripts, the firewall, then "wanup" 1 and "/tmp/.wanuptime".
void wan_done(const char *ifname);

// pppd's ip-up and ip-down hooks ("/tmp/ppp/ip-up", "/tmp/ppp/ip-down").
int ipup_main(int argc, char **argv);
int ipdown_main(int argc, char **argv);

// The heartbeat login (bpalogin) for "wan_proto" "heartbeat".
int start_heartbeat_boot();
int start_heartbeat_redial();
void start_heartbeat_login(int redial);
// The text of "/tmp/bpalogin.conf" for a server, an optional domain and
// the credentials; false when a value could add a line.
bool build_bpalogin_conf(const char *server, const char *domain, const char *user, const char *passwd,
                         std::string &out);
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);

// An environment variable with every space removed, at most 127
// characters; false when it is unset.
bool getenv_nospace(std::string &out, const char *name);
