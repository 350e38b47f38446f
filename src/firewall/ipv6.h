// The IPv6 firewall's builders (internal to the firewall folder).
#pragma once
#include <string>

#include "firewall/rulegroups.h"

// The IPv6 filter table as ip6tables-restore input, header to "COMMIT".
std::string build_ipv6_filter(fw_ctx &c);
// The IPv4 rules the IPv6 tunnels need (protocol 41, the tunnel end's
// ICMP), written into the IPv4 filter section being built.
void ipv6_ipv4_rules(fw_ctx &c);
