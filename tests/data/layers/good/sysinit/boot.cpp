#include "sysinit/sysinit.h"
#include "firewall/firewall.h"
#include "network/network.h"
