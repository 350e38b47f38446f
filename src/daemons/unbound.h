// The validating recursive resolver behind dnsmasq or smartdns (or in
// front when dnsmasq does no DNS): "/tmp/unbound.conf" built from the
// settings, the daemon started or told to reload.
#pragma once
#include <string>
#include <vector>

struct unbound_env {
  int nprocs = 1;                   // online processors
  std::vector<std::string> ifaces;  // every interface name
  std::string wan_face;             // the interface carrying WAN traffic
  std::string hosts;                // the text of /etc/hosts ("" when unreadable)
};

// The configuration text. Values that are not of their kind are logged
// with their key and left out.
std::string build_unbound_conf(const unbound_env &env);

int start_unbound();
int restart_unbound();
