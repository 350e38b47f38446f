// The router's interfaces as lists of names, read from the kernel
// (/sys/class/net): what the relays and the routing daemons' files name.
// Every name returned is a valid interface name (parse_ifname); the lists
// are whole, never cut to a buffer, and sorted, so that files built from
// them are the same from run to run.
#pragma once
#include <string>
#include <vector>

// Every interface but the loopback.
std::vector<std::string> getIfLists();
// The interfaces whose names begin with prefix ("ppp", "tun").
std::vector<std::string> getIfList(const char *prefix);
// The bridges.
std::vector<std::string> getIfListB();
// True when ifname is a bridge.
bool isbridge(const char *ifname);
