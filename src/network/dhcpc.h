// The WAN's DHCP client: starting and stopping busybox udhcpc, and the
// script it runs on every lease event ("/tmp/dhcpc", a link to the program:
// `service dhcpc main <event>`; the IPTV client's "/tmp/dhcpc_tv").
#pragma once
#include <string>
#include <vector>

// The argument vector of a client start, from the settings. A null pidfile
// means "/var/run/udhcpc.pid" and marks the WAN client; a null script means
// "/tmp/dhcpc". Option values that cannot stand as an option (control
// characters, a host name or address that is none) are logged and left out.
std::vector<std::string> udhcpc_argv(const char *ifname, const char *pidfile, const char *script);

// Traffic out of a VLAN WAN gets the priority mark and class the ISP wants
// (with "wan_priority" 1 and ifname a VLAN interface; nothing otherwise).
void priority_marking(const char *ifname);
void wan_priority_marking(const char *ifname);

// Clears the WAN address settings, stops every running udhcpc and starts a
// new one on ifname in the background. 0, or -1 for a bad interface name.
int start_udhcpc(const char *ifname, const char *pidfile = nullptr, const char *script = nullptr);

// Signals the WAN client named by its pid file, but only when that pid is a
// live process named "udhcpc"; then hangs up the modem data links.
int stop_dhcpc();

int dhcpc_main(int argc, char **argv);
int dhcpc_tv_main(int argc, char **argv);
// The "bound" and "renew" events.
int dhcpc_bound();

// Writes "/tmp/udhcpc.expires": system uptime plus lease, in seconds.
void write_lease_expiry(long lease);
