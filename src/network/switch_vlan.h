// The Ethernet switch's VLANs (services "setup_vlans", "config_vlan",
// "dtag"): the user's per-port VLAN table through the switch tool, the
// classic port lists through /proc/switch, and the VDSL port mapping.
#pragma once
#include <functional>
#include <string>

#include "network/l2plan.h"

int start_setup_vlans();
int start_config_vlan();
int start_dtag();
// Moves the WAN VLAN onto VLAN 7 (and 8) for a VDSL modem port (enable 1)
// or back (0). Returns "eth0".
const char *set_vdsl_port_mapping(int enable);

// The builders, from the settings store.
// The whole switch programming of start_setup_vlans (empty when the table
// is switched off or the board has no CPU port keys).
l2_plan setup_vlans_plan();
// The switch steps of set_vdsl_port_mapping when a change is needed, from
// the store ("lan_ifnames", "wan_ifname", "vlan%dports", "dtag_vlan8",
// "wan_vdsl"); false when the LAN and WAN VLANs cannot be told apart.
bool vdsl_mapping_plan(int enable, l2_plan *plan);
// The port list of VLAN 7 for a WAN port list ("4 5" gives "4t 5").
const char *vdsl_mapped_ports(const char *wan_ports);
// An interface found by its MAC: its name and whether it is up.
struct mac_owner {
  std::string name;
  bool up = false;
};
using mac_lookup = std::function<bool(const char *mac, mac_owner *out)>;
// start_config_vlan's steps for the switch directory that exists
// (exists("/proc/switch/eth0/enable") ...); with_socket false leaves out
// the VLAN interfaces.
l2_plan config_vlan_plan(const std::function<bool(const char *path)> &exists, const mac_lookup &lookup,
                         bool with_socket);
