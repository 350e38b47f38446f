// The WAN completion: what the router does once the WAN has its address,
// and the hooks of the PPP daemon.
#pragma once
#include <string>

// Default route, resolver files, IPv6 on WAN and LAN, static routes, the
// services bound to the WAN restarted in their fixed order, the user's
// ".ipup" scripts, the firewall, then "wanup" 1 and "/tmp/.wanuptime".
void wan_done(const char *ifname);
// The one road to it from the clients and hooks: the completion step for
// ifname, skipped in test mode ("wan_testmode" 1).
void run_wan_done(const char *ifname);

// pppd's ip-up and ip-down hooks ("/tmp/ppp/ip-up", "/tmp/ppp/ip-down").
int ipup_main(int argc, char **argv);
int ipdown_main(int argc, char **argv);

// An environment variable with every space removed, at most 127
// characters; false when it is unset.
bool getenv_nospace(std::string &out, const char *name);

// Appends text to the link marker "/tmp/ppp/link" (made on the first
// connect; only when /tmp/ppp is root's alone, never through a symlink or
// into another user's file). 0, or the errno of the failed open.
int append_link(const char *text);
