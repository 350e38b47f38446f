// The DNS forwarder and DHCP server of the LAN: "/tmp/dnsmasq.conf" built
// from the settings, the daemon started, restarted and stopped.
#pragma once
#include <string>
#include <vector>

#include "daemons/dns_common.h"

// What the configuration needs from outside the settings store (the
// kernel, the file system, the WAN side), gathered by the apply step.
struct dnsmasq_env {
  std::vector<std::string> ifaces;         // every interface name
  std::string wan_face;                    // the interface carrying WAN traffic
  std::vector<std::pair<std::string, std::string>> ipv6;  // interface -> IPv6 address
  bool jffs_leases = false;                // the lease file on flash is usable
  std::vector<std::string> dns_servers;    // upstream servers in order
};

struct dnsmasq_conf {
  std::string text;
  std::vector<static_lease> leases;  // the static leases written (for the hosts file)
};

// Settles the settings that exclude each other before a start: smartdns in
// front switches DNSCrypt off, DNSCrypt switches the recursive resolver off.
void dnsmasq_settle_settings();

// The whole configuration text from the settings. A value that is not of
// its kind (address, interface name, number, domain) is logged with its key
// and left out, so no value can end a line or add an option; only
// "dnsmasq_options" goes in verbatim, last.
dnsmasq_conf build_dnsmasq_conf(const dnsmasq_env &env);

// The environment of this system now.
dnsmasq_env dnsmasq_current_env();

// The block lists, names answered with nothing: one text, each name ended by
// a NUL, an empty name after the last.
extern const char dns_block_os_telemetry[];
extern const char dns_block_equipment_telemetry[];

int start_dnsmasq();
int stop_dnsmasq();
int restart_dnsmasq();
int restart_dns_main(int argc, char **argv);
int start_dns_clear_resolv();
