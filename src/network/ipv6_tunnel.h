// The IPv6 tunnels over the IPv4 WAN: the 6in4 tunnel "ip6tun" to a
// tunnel broker, and the removal of the 6in4, 6to4 and 6rd tunnels.
#pragma once
#include <string>
#include <vector>

using cmd_list = std::vector<std::vector<std::string>>;

// The commands that take the tunnel of "ipv6_typ" down (ifname: the 6to4
// or 6rd tunnel's name; a name that is no interface name is left out).
cmd_list build_tunnel_stop(const char *ifname, const char *tag);
// The 6in4 set-up from the settings: the tunnel from the WAN address to
// "ipv6_tun_end_ipv4", its MTU ("ipv6_mtu", else "wan_mtu" (1500) - 20),
// the client address "ipv6_tun_client_addr"/"ipv6_tun_client_addr_pref",
// the LAN prefix and the route of the global unicast space into it. Every
// value is parsed first: a bad or missing one gives no commands (logged
// under tag).
cmd_list build_tunnel_start(const char *tag);

int stop_ipv6_tunnel(const char *ifname);
int start_ipv6_tunnel(const char *ifname);
