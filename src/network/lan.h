// The LAN bridge (service "lan"): members, WAN interface choice, MAC and
// address of the bridge, kernel settings, loopback and the hosts file.
#pragma once
#include <string>

#include "network/l2plan.h"

int start_lan();
int stop_lan();

// Bridges one member (its "%s_bridged" is "1" or unset), or addresses it on
// its own with "%s_ipaddr" and "%s_netmask".
void attach_lan_interface(const char *ifname);

// Joins the switch's WAN port to the LAN VLAN (separate 0) or keeps it in
// a VLAN of its own (1). Returns the interface that must join the LAN
// bridge now (joined case), or null.
const char *set_wan_port_mode(int separate);
// The switch tool's form of a port list into buf (64 bytes): "*" becomes
// "t", "u" is dropped. A list that is not port numbers with optional
// "t"/"u"/"*" is logged and gives "". Returns buf.
char *ports_to_swconfig(const char *list, char *buf);

// The pure parts, for tests.
// The plan of set_wan_port_mode on a board of this switch kind and device,
// from "vlan0ports", "vlan1ports" and "vlan2ports" (no device, null or
// empty: no switch to program); *extra gets the
// interface that joins the bridge ("" for none). wired_wan is the board's
// WAN interface (joined on boards without a switch tool).
l2_plan wan_port_plan(int separate, int switch_kind, const char *dev, const char *wired_wan, const char *v0,
                      const char *v1, const char *v2, std::string *extra);
// The WAN interface start_lan chooses ("" for none).
std::string choose_wan_ifname(bool station_wan, const char *wan_proto, const char *wan_ifname2,
                              const char *board_wan);
// The argument vector of "ead" for the existing members ({} for none).
std::vector<std::string> ead_argv(const std::vector<std::string> &members);
