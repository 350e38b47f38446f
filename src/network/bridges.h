// Further bridges, bridge memberships with port attributes, tagged VLAN
// sub-interfaces and bonding (services "bridging", "bridgesif",
// "vlantagging", "bonding", "hotplug_net"), and the bridge lookups the LAN
// side shares.
//
// Settings lists are space-separated entries with ">"-separated fields:
//   "bridges"   name>mode>priority>mtu>forward delay>max age
//   "bridgesif" bridge>interface>port priority>hairpin>port stp>path cost
//   "vlan_tags" parent>tag>egress priority
//   "bondings"  bond>slave
#pragma once
#include <string>
#include <vector>

#include "network/l2plan.h"

int start_bridging();
int stop_bridging();
int start_bridgesif();
int stop_bridgesif();
int start_vlantagging();
int stop_vlantagging();
int start_bonding();
int stop_bonding();
int start_hotplug_net();
// The layer-3 relay of a wireless client bridge to the LAN (relayd); does
// nothing without a client-bridge interface.
int start_stabridge();
int getbridge_main(int argc, char **argv);
int setportprio_main(int argc, char **argv);

// Spanning tree of a bridge: mode "Off", "On", "STP", "RSTP" or "MSTP".
void set_bridge_stp_mode(const char *bridge, const char *mode);
// The bridge of the first "bridgesif" entry for ifname, copied into buf
// (at least 16 bytes), or null.
const char *find_port_bridge(const char *ifname, char *buf);
// The bridge ifname is assigned to: its "bridgesif" entry, else the LAN
// bridge ("lan_ifname", "br0" when that is no interface name).
const char *getBridge(const char *ifname, char *buf);
// The configured spanning-tree mode of a bridge: its "bridges" entry, for
// the LAN bridge without one "lan_stp" ("1": "STP", else "Off").
std::string getBridgeSTPType(const char *bridge);
bool getBridgeSTP(const char *bridge);
int getBridgeMaxAge(const char *bridge);       // seconds, 6..40, default 20
int getBridgeForwardDelay(const char *bridge);  // seconds, 4..30, default 15
// Applies the port attributes of every "bridgesif" entry for base to ifname.
void apply_bridge_port_settings(const char *base, const char *ifname);
// Writes value as "%x" to /sys/class/net/<ifname>/<attribute>.
int write_sysfs_hex(const char *attribute, unsigned value, const char *ifname);

// relayd's argument vector for the client-bridge interface wet on bridge
// ({} when "lan_ipaddr" is no address).
std::vector<std::string> stabridge_argv(const char *wet, const char *bridge);

// One parsed entry of "vlan_tags"; the builders below are pure.
struct vlan_tag_entry {
  std::string parent, tag, prio, sub;
};
// The valid entries (a bad parent, tag or priority is logged and skipped;
// the list ends at the first entry without parent or tag).
std::vector<vlan_tag_entry> parse_vlan_tags(const char *list);
// The vconfig commands and interface steps of start_vlantagging.
l2_plan vlantagging_plan(const char *list);
// The commands of start_bonding after its stop (module, bonds, slaves).
l2_plan bonding_plan(const char *bondings, const char *type, const char *number);
