// What the DNS forwarder and the resolvers behind it share: the settings
// lists of static leases and extra DHCP pools taken apart into checked
// values, the conditions under which the forwarder serves the LAN, the
// lease file choice, and the reload of a running daemon.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

// The ports that tie the resolvers together.
enum {
  DNS_PORT = 53,
  SMARTDNS_PORT = 6053,       // smartdns behind dnsmasq
  UNBOUND_PORT = 7053,        // unbound behind dnsmasq or smartdns
  DNSCRYPT_PORT = 30,         // dnscrypt-proxy on 127.0.0.1
  TOR_DNS_PORT = 5353,        // the Tor DNS port on the LAN address
};

// One entry of "static_leases" ("MAC=name=address=minutes"), every field
// checked: MAC as six hex pairs with colons, name a host name, address a
// dotted IPv4 address, minutes digits or empty (an infinite lease).
struct static_lease {
  std::string mac;
  std::string name;
  std::string ip;
  std::string minutes;
};

// Takes "static_leases" apart entry by entry, exactly "static_leasenum"
// times. An entry with MAC, name or address missing is skipped quietly; one
// whose field is malformed is logged under tag and skipped. The others are
// kept, in list order.
std::vector<static_lease> read_static_leases(const char *tag);

// Field type of extra pool index of "mdhcpd" (0 interface, 1 "On"/"Off",
// 2 first host number, 3 address count, 4 lease minutes, "3660" when
// missing); "" past the list or a missing field.
std::string mdhcpd_field(int type, int index);

// An extra DHCP pool that is in use: state not "Off" and "%s_ipaddr" and
// "%s_netmask" of its interface set. on is true for the state "On" (the
// pools that get a range); the numbers are checked.
struct dhcp_pool {
  int index = 0;
  std::string ifname;
  bool on = false;
  in_addr_t addr = 0;  // network byte order
  in_addr_t mask = 0;
  std::string ipaddr;   // "%s_ipaddr" as stored
  std::string netmask;  // "%s_netmask" as stored
  unsigned first = 0;
  unsigned count = 0;
  unsigned lease = 0;  // minutes
};

// The configured pools below "mdhcpd_count" (at most the number of words
// of "mdhcpd"). A pool with a bad field is logged under tag and left out.
std::vector<dhcp_pool> read_dhcp_pools(const char *tag);

// dnsmasq serves the LAN when the DHCP forwarder is off or DNSCrypt is on.
bool dnsmasq_serves_lan();
// The router's own DHCP server is active: no wireless client bridge,
// "lan_proto" "dhcp" and the DHCP forwarder off.
bool lan_dhcp_server_active();

// The lease file on flash is usable: jffs mounted, "dhcpd_usejffs" 1 and
// "/jffs/dnsmasq.leases" can be opened for appending.
bool jffs_lease_file_usable();

// The configuration path a daemon is started with: "/tmp/<file>".
const char *getdefaultconfig(const char *name, char *buf, size_t size, const char *file);

// Interface names of the system (/sys/class/net), sorted.
std::vector<std::string> get_if_list();

// When a process of that exact name runs: SIGHUP to its main process (not
// to the workers it forked under its name), "config reloaded" logged under
// the name, 0. Otherwise -1.
int reload_process(const char *name);

