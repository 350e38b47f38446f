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
    {"filter", "on"},
    {"wk_mode", "gateway"},
    {"log_enable", "0"},
    {"log_level", "0"},
    {"log_accepted", "0"},
    {"log_dropped", "0"},
    {"log_rejected", "0"},
    {"remote_management", "0"},
    {"remote_mgt_https", "0"},
    {"remote_mgt_ssh", "0"},
    {"remote_mgt_telnet", "0"},
    {"remote_ip_any", "1"},
    {"remote_ip", "0.0.0.0 0"},
    {"http_lanport", "80"},
    {"http_wanport", "8080"},
    {"https_lanport", "443"},
    {"sshd_port", "22"},
    {"sshd_wanport", "22"},
    {"telnet_wanport", "23"},
    {"block_wan", "1"},
    {"block_ident", "1"},
    {"block_snmp", "1"},
    {"block_multicast", "1"},
    {"block_loopback", "0"},
    {"limit_ssh", "0"},
    {"limit_telnet", "0"},
    {"limit_pptp", "0"},
    {"limit_ftp", "0"},
    {"pptp_pass", "1"},
    {"l2tp_pass", "1"},
    {"ipsec_pass", "1"},
    {"dr_lan_rx", "0"},
    {"dr_wan_rx", "0"},
    {"filter_tos", "0"},
    {"wan_priority", "0"},
    {"arp_spoofing", "0"},
    {"sfe", "0"},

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
