// IPv6 on the WAN: the kernel side (service "ipv6"), the DHCPv6 client for
// prefix delegation (service "dhcp6c") and its state script
// ("dhcp6c_state", run by the client as "/sbin/dhcp6c-state").
#pragma once
#include <string>

// "/tmp/dhcp6c.conf" for the WAN face wan and the LAN interface lan from
// the settings: prefix delegation onto lan with the SLA length 64 -
// "ipv6_pf_len" (0 when that is 0 or 64 or more), and with "wan_proto"
// "dhcp_auth" the raw options the ISP wants. A raw option whose setting is
// no even-length hexadecimal text is left out (logged under tag).
std::string build_dhcp6c_conf(const char *wan, const char *lan, const char *tag);

// key set to value; 1 when the stored value changed. A null value clears a
// key that holds something (1) and leaves an empty or missing one (0).
int update_setting(const char *key, const char *value);

int start_ipv6();
int stop_ipv6();
int start_dhcp6c();
int dhcp6c_state_main(int argc, char **argv);
