// The IP virtual server: virtual services and their real servers defined
// with ipvsadm, the INPUT rule of a service on the WAN address, and
// ipvsadm's connection-synchronisation daemon.
#pragma once
#include <string>
#include <vector>

struct ipvs_plan {
  std::vector<std::string> modules;                 // insmod lists, in order
  std::vector<std::vector<std::string>> commands;   // ipvsadm argv lists, in order
  std::vector<std::vector<std::string>> input_rules;  // iptables rule specs for INPUT
  std::vector<std::string> daemon;                  // the sync daemon's argv, or empty
};

// The plan from "ipvs", "ipvstarget", "ipvs_role" and "lan_ifname";
// wan_ip is the current WAN address. Each value is checked for its kind
// (scheduler, address, port, weight, role); a bad entry is skipped with a
// log line under tag, never cut.
ipvs_plan build_ipvs_plan(const std::string &wan_ip, const char *tag);

int start_ipvs();
