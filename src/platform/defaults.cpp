#include "platform/defaults.h"

// One table for the whole firmware, grouped by the subsystem that reads the
// settings. Values are what a router has when it leaves the factory; the
// board here is the two-port sandbox board (eth0 WAN, eth1 LAN).
static const nvram_default defaults_table[] = {
    // System
    {"router_name", "orvane"},
    {"wan_hostname", ""},
    {"wan_domain", ""},
    {"console_debug", "0"},
    {"service_debug", ""},
    {"tcp_congestion_control", "bbr"},

    // LAN side
    {"lan_ifname", "br0"},
    {"lan_ifnames", "eth1"},
    {"lan_hwaddr", ""},
    {"lan_ipaddr", "192.168.1.1"},
    {"lan_netmask", "255.255.255.0"},
    {"lan_gateway", "0.0.0.0"},
    {"lan_proto", "dhcp"},
    {"lan_domain", ""},

    // WAN side
    {"wan_ifname", "eth0"},
    {"wan_ifnames", "eth0"},
    {"wan_default", "eth0"},
    {"wan_proto", "dhcp"},
    {"wan_ipaddr", "0.0.0.0"},
    {"wan_netmask", "0.0.0.0"},
    {"wan_gateway", "0.0.0.0"},
    {"wan_dns", ""},
    {"wan_mtu", "1500"},

    // Firewall

    // DNS and DHCP server
    {"dhcp_start", "100"},
    {"dhcp_num", "50"},
    {"dhcp_lease", "1440"},

    // Daemons
    {"wol_enable", "0"},
    {"sshd_enable", "1"},
    {"telnetd_enable", "0"},
    {"cron_enable", "1"},
    {nullptr, nullptr},
};

const nvram_default *load_defaults() { return defaults_table; }

void free_defaults(const nvram_default *) {}
