// The WAN face: which interface carries WAN traffic now, its address, the
// DNS servers in effect, and the IPv4 route helpers the WAN side uses.
//
// Everything here is read from the settings store and the kernel; nothing
// keeps state between calls.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// A buffer that holds any interface name with its NUL (IFNAMSIZ).
enum { WAN_FACE_SIZE = 16 };

// True for the protocols whose traffic runs over a PPP interface ("pppoe",
// "pppoe_dual", "pptp", "l2tp"; "3g" when it dials with pppd).
bool wan_proto_is_ppp(const char *proto);

// The current WAN face written into buf (WAN_FACE_SIZE bytes) and returned:
//   PPP protocols: "pppd_pppifname" when it names an interface, else "ppp0";
//   "3g" without pppd (QMI, direct IP, MBIM: "3gdata" says so): "wwan0";
//   "iphone": "iph0";
//   a station WAN (getSTA): the station interface;
//   otherwise "wan_ifname".
// A setting that is no valid interface name gives "" (never a bad name).
const char *safe_get_wan_face(char *buf);
std::string get_wan_face();

// The current WAN IPv4 address as dotted text ("0.0.0.0" when there is
// none or "wan_proto" is "disabled"): "pptp_get_ip" for "pptp",
// "l2tp_get_ip" for "l2tp", "wan_ipaddr" otherwise; a stored value that is
// no IPv4 address counts as none. The text lives in a static buffer.
const char *get_wan_ipaddr();

// The wireless interface in station mode that serves as the WAN, or null;
// the wireless interface in client-bridge mode, or null. Read from the
// radios' settings ("wlan%d_mode" "sta"/"wdssta"/"apsta", and "wet"),
// skipping radios whose "wlan%d_net_mode" is "disabled".
const char *getSTA();
const char *getWET();

// The upstream DNS servers in effect: "wan_dns" (set by the user) first,
// then "wan_get_dns" (from the lease or the PPP peer). Each word must be an
// IPv4 address other than 0.0.0.0; others are logged with their key and
// skipped; duplicates are dropped. At most 8.
std::vector<std::string> get_dns_list();

// The text of the two resolver files for a server list and a search domain
// (domain empty or no valid host name, parse_host_name: no search line).
//   "/tmp/resolv.dnsmasq": the upstream list read by the DNS forwarder;
//   "/tmp/resolv.conf": the router's own resolver.
std::string build_resolv_text(const std::vector<std::string> &servers, const char *domain);
// Writes both files from get_dns_list() and "wan_get_domain" (or
// "wan_domain" when the lease gave none). 0, or -1 when one failed.
int dns_to_resolv();

// Resolves a host name (or takes a dotted address) to dotted IPv4 text in
// buf. A name that is no host name (parse_host_name) is not looked up.
// True when buf holds an address; buf is "0.0.0.0" otherwise.
bool getIPFromName(const char *name, char *buf, size_t size);

// Seconds since boot (the clock the lease expiry and the WAN uptime use).
long system_uptime();

// IPv4 routes through the kernel's routing table (rtnetlink-free: the
// route ioctls). ifname may be null (any device); destination, gateway and
// netmask may be null or "" for 0.0.0.0. Every text is checked first; a bad
// one gives -1 (logged) and nothing is changed. 0 on success, -1 otherwise.
int route_add(const char *ifname, int metric, const char *destination, const char *gateway, const char *netmask);
int route_del(const char *ifname, int metric, const char *destination, const char *gateway, const char *netmask);

// Makes the PPP helpers' directory "/tmp/ppp", mode 0755: only root writes
// there, so what root put there (pppd's option files and secrets, the hook
// and redial links) is what pppd and root find. False (logged under tag)
// when it cannot be made, is not this user's own directory, or lies on a
// path another user can change (dir_path_trusted).
bool ppp_dir_ready(const char *tag);
// The same for another directory of the PPP daemons ("/tmp/xl2tpd",
// "/var/run/xl2tpd"): made 0755, this user's own, on a trusted path.
bool root_dir_ready(const char *dir, const char *tag);
