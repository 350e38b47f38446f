#include "platform/defaults.h"

#include <cstring>

// One table for the whole firmware, grouped by the subsystem that reads the
// settings. Values are what a router has when it leaves the factory; the
// board here is the two-port sandbox board (eth0 WAN, eth1 LAN).
//
// The table is one text, each name and value ended by a NUL, the last name
// followed by an empty one (the literal's own NUL): it holds no pointers, so
// the loader relocates nothing in it at start and a run that never loads
// the defaults does not touch its pages.
#define SETTING(name, value) name "\0" value "\0"
static const char defaults_text[] =
    // System
    SETTING("router_name", "orvane")
    SETTING("nvram_ver", "10")
    SETTING("wan_hostname", "")
    SETTING("wan_domain", "")
    SETTING("console_debug", "0")
    SETTING("service_debug", "")
    SETTING("tcp_congestion_control", "bbr")

    // LAN side
    SETTING("lan_ifname", "br0")
    SETTING("lan_ifnames", "eth1")
    SETTING("lan_hwaddr", "")
    SETTING("lan_ipaddr", "192.168.1.1")
    SETTING("lan_netmask", "255.255.255.0")
    SETTING("lan_gateway", "0.0.0.0")
    SETTING("lan_proto", "dhcp")
    SETTING("lan_domain", "")
    SETTING("lan_stp", "0")
    SETTING("vlans", "0")
    SETTING("bridges", "")
    SETTING("bridgesif", "")
    SETTING("vlan_tags", "")
    SETTING("bondings", "")
    SETTING("bonding_type", "balance-rr")
    SETTING("bonding_number", "1")

    // WAN side
    SETTING("wan_ifname", "eth0")
    SETTING("wan_ifnames", "eth0")
    SETTING("wan_default", "eth0")
    SETTING("wan_proto", "dhcp")
    SETTING("wan_ipaddr", "0.0.0.0")
    SETTING("wan_netmask", "0.0.0.0")
    SETTING("wan_gateway", "0.0.0.0")
    SETTING("wan_dns", "")
    SETTING("wan_mtu", "1500")
    SETTING("mtu_enable", "0")
    SETTING("wan_testmode", "0")
    SETTING("mac_clone_enable", "0")
    SETTING("def_hwaddr", "00:00:00:00:00:00")
    SETTING("wan_get_dns", "")
    SETTING("wan_get_domain", "")
    SETTING("wan_lease", "0")
    SETTING("wan_priority", "0")
    SETTING("dhcpc_vendorclass", "")
    SETTING("dhcpc_requestip", "")
    SETTING("ppp_username", "")
    SETTING("ppp_passwd", "")
    SETTING("ppp_demand", "0")
    SETTING("ppp_traffic", "0")
    SETTING("pptp_use_dhcp", "1")
    SETTING("l2tp_use_dhcp", "1")
    SETTING("ipv6_enable", "0")

    // Firewall
    SETTING("filter", "on")
    SETTING("wk_mode", "gateway")
    SETTING("log_enable", "0")
    SETTING("log_level", "0")
    SETTING("log_accepted", "0")
    SETTING("log_dropped", "0")
    SETTING("log_rejected", "0")
    SETTING("remote_management", "0")
    SETTING("remote_mgt_https", "0")
    SETTING("remote_mgt_ssh", "0")
    SETTING("remote_mgt_telnet", "0")
    SETTING("remote_ip_any", "1")
    SETTING("remote_ip", "0.0.0.0 0")
    SETTING("http_lanport", "80")
    SETTING("http_wanport", "8080")
    SETTING("https_lanport", "443")
    SETTING("sshd_port", "22")
    SETTING("sshd_wanport", "22")
    SETTING("telnet_wanport", "23")
    SETTING("block_wan", "1")
    SETTING("block_ident", "1")
    SETTING("block_snmp", "1")
    SETTING("block_multicast", "1")
    SETTING("block_loopback", "0")
    SETTING("limit_ssh", "0")
    SETTING("limit_telnet", "0")
    SETTING("limit_pptp", "0")
    SETTING("limit_ftp", "0")
    SETTING("pptp_pass", "1")
    SETTING("l2tp_pass", "1")
    SETTING("ipsec_pass", "1")
    SETTING("dr_lan_rx", "0")
    SETTING("dr_wan_rx", "0")
    SETTING("filter_tos", "0")
    SETTING("wan_priority", "0")
    SETTING("arp_spoofing", "0")
    SETTING("sfe", "0")

    // DNS and DHCP server
    SETTING("dhcp_start", "192.168.1.100")
    SETTING("dhcp_num", "50")
    SETTING("dhcp_lease", "1440")
    SETTING("dnsmasq_enable", "1")
    SETTING("dns_dnsmasq", "1")
    SETTING("auth_dnsmasq", "1")
    SETTING("dhcpfwd_enable", "0")
    SETTING("dhcp_domain", "wan")
    SETTING("dhcpd_usenvram", "0")
    SETTING("dhcpd_usejffs", "0")
    SETTING("static_leases", "")
    SETTING("static_leasenum", "0")
    SETTING("mdhcpd", "")
    SETTING("mdhcpd_count", "0")
    SETTING("wan_wins", "0.0.0.0")
    SETTING("dnsmasq_strict", "0")
    SETTING("dnsmasq_cachesize", "1500")
    SETTING("dnsmasq_forward_max", "150")
    SETTING("dnsmasq_no_dns_rebind", "1")
    SETTING("dnsmasq_add_mac", "0")
    SETTING("dnsmasq_rc", "0")
    SETTING("dnsmasq_ms_telemetry", "0")
    SETTING("dnsmasq_ubnt_telemetry", "0")
    SETTING("dnsmasq_options", "")
    SETTING("dns_redirectdot", "0")
    SETTING("dnssec", "0")
    SETTING("dnssec_cu", "0")
    SETTING("dnssec_proxy", "0")
    SETTING("dns_crypt", "0")
    SETTING("dns_crypt_resolver", "")
    SETTING("recursive_dns", "0")
    SETTING("smartdns", "0")
    SETTING("smartdns_tcp", "0")
    SETTING("smartdns_use_dns", "0")
    SETTING("smartdns_dualstack_ip_selection", "0")
    SETTING("smartdns_prefetch_domain", "0")
    SETTING("smartdns_serve_expired", "0")
    SETTING("smartdns_options", "")

    // Daemons
    SETTING("wol_enable", "0")
    SETTING("sshd_enable", "1")
    SETTING("telnetd_enable", "0")
    SETTING("cron_enable", "1")

    // Dial-in servers, hotspot portals, RADIUS server and privacy services
    SETTING("pptpd_enable", "0")
    SETTING("pppoeserver_enabled", "0")
    SETTING("pppoeradius_enabled", "0")
    SETTING("chilli_enable", "0")
    SETTING("chilli_def_macpasswd", "password")
    SETTING("hotss_enable", "0")
    SETTING("hotss_radiussecret", "hotsys123")
    SETTING("hotss_radius1", "radius1.hotspot-service.net")
    SETTING("hotss_radius2", "radius2.hotspot-service.net")
    SETTING("hotss_uamhost", "customer.hotspot-service.net")
    SETTING("hotss_regurl", "https://tech.hotspot-service.net/up.php")
    SETTING("wd_enable", "0")
    SETTING("ND_enable", "0")
    SETTING("radius_enabled", "0")
    SETTING("radius_passphrase", "radiuskey")
    SETTING("radius_email", "info@orvane.net")
    SETTING("tor_enable", "0")
    SETTING("privoxy_enable", "0")
    ;
#undef SETTING

// The string after p's in the text.
static const char *next(const char *p) { return p + strlen(p) + 1; }

// The pairs of the text as a table ended by a null name, pointing into the
// text.
const nvram_default *load_defaults() {
  size_t n = 0;
  for (const char *p = defaults_text; *p; p = next(next(p))) ++n;
  nvram_default *table = new nvram_default[n + 1];
  const char *p = defaults_text;
  for (size_t i = 0; i < n; ++i, p = next(next(p))) table[i] = {p, next(p)};
  table[n] = {nullptr, nullptr};
  return table;
}

void free_defaults(const nvram_default *table) { delete[] table; }
