// What the other subsystems may use of the network side: the WAN face, the
// WAN address, the DNS servers in effect and the resolver files
// (wanface.h), and the local hosts file (hosts.h). The rest of network/ is
// reached only through the registry.
#pragma once
#include "network/hosts.h"
#include "network/ipv6_values.h"
#include "network/wanface.h"
