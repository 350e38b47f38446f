// What the other subsystems may use of the network side: the WAN face, the
// WAN address, the DNS servers in effect and the resolver files
// (wanface.h), the local hosts file (hosts.h), and the interface, bridge
// and MAC helpers the radios are placed with (l2if.h, bridges.h,
// macaddr.h). The rest of network/ is reached only through the registry.
#pragma once
#include "network/bridges.h"
#include "network/hosts.h"
#include "network/ipv6_values.h"
#include "network/l2if.h"
#include "network/macaddr.h"
#include "network/wanface.h"

// The switch tool's form of a port list into buf (64 bytes; network/lan.h).
char *ports_to_swconfig(const char *list, char *buf);
