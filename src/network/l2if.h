// Layer-2 interface helpers of the LAN side: existence, MAC addresses, MTU
// and queue length, the promiscuous flag, and the kernel bridge (bridge
// ioctls and the bridge's sysfs attributes). Every name is checked with
// parse_ifname first; a bad one is logged and nothing is done (-1).
#pragma once
#include <cstddef>
#include <string>

bool ifexists(const char *ifname);
// The interface's MAC as "xx:xx:xx:xx:xx:xx" into buf (at least 18 bytes),
// or null when it has none that can be read.
const char *get_hwaddr(const char *ifname, char *buf);
// Sets the MAC (text as above; anything else is refused and logged).
int set_hwaddr(const char *ifname, const char *mac);
int set_mtu(const char *ifname, int mtu);
int set_txqueuelen(const char *ifname, int len);
// Adds the promiscuous flag to the flags the interface has.
int set_promisc(const char *ifname);

int br_add_bridge(const char *bridge);  // an existing bridge counts as success
int br_del_bridge(const char *bridge);
int br_add_interface(const char *bridge, const char *member);  // already a member: success
int br_del_interface(const char *bridge, const char *member);
// Bridge attributes; times in seconds.
int br_set_stp_state(const char *bridge, int on);
int br_set_bridge_max_age(const char *bridge, int seconds);
int br_set_bridge_forward_delay(const char *bridge, int seconds);
int br_set_bridge_prio(const char *bridge, int prio);
// Port attributes of member on bridge.
int br_set_port_prio(const char *bridge, const char *member, int prio);
int br_set_port_hairpin(const char *bridge, const char *member, int on);
// The kernel bridge has no per-port spanning-tree switch: "on" (the
// kernel's behaviour) is accepted, "off" is logged and refused (-1).
int br_set_port_stp(const char *bridge, const char *member, int on);
int br_set_path_cost(const char *bridge, const char *member, int cost);
// The bridge the kernel has member in ("" when none).
std::string br_master_of(const char *member);

// The sysfs directory of interfaces ("/sys/class/net"); tests point it at
// a directory of their own. Null restores the default.
void l2if_set_sysfs_dir(const char *dir);
