// The caching forwarder that can sit behind or instead of dnsmasq:
// "/tmp/smartdns.conf" built from the settings and the daemon started.
#pragma once
#include <string>
#include <vector>

struct smartdns_env {
  bool jffs_leases = false;              // the lease file on flash is usable
  std::vector<std::string> dns_servers;  // upstream servers in order
};

// The configuration text. Values that are not of their kind are logged
// with their key and left out; "smartdns_options" goes in verbatim, last.
std::string build_smartdns_conf(const smartdns_env &env);

// Does nothing unless "smartdns" is 1.
int start_smartdns();
