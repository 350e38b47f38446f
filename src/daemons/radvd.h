// The LAN side of IPv6: router advertisements (radvd, "/tmp/radvd.conf")
// and the DHCPv6 server (dhcp6s, "/tmp/dhcp6s.conf").
#pragma once
#include <string>
#include <vector>

// What the advertisements need besides the settings.
struct ipv6_lan_facts {
  std::string lan;                // "lan_ifname", checked
  std::string wan_face;           // the WAN face ("" when none)
  std::string lan_addr;           // the LAN's global IPv6 address ("" when none)
  long lan_mtu = 1500;            // the LAN interface's MTU
  std::vector<std::string> dns;   // IPv6 DNS servers, parsed
};

// "/tmp/radvd.conf" from the settings. The link MTU ("ipv6_mtu", else
// "wan_mtu" - 20, the plain value for "ipv6native") outside 1280 to the
// LAN's MTU is advertised as 0 (none), logged under tag; the DNS servers go
// three to an RDNSS block. "" when there is no LAN interface.
std::string build_radvd_conf(const ipv6_lan_facts &f, const char *tag);

// "/tmp/dhcp6s.conf" from the settings. A pool needs "ipv6_prefix": without
// one no pool is written (logged under tag).
std::string build_dhcp6s_conf(const ipv6_lan_facts &f, const char *tag);

// The facts of this machine.
ipv6_lan_facts read_ipv6_lan_facts(const char *tag);

int start_radvd();
int restart_radvd();
int start_dhcp6s();
