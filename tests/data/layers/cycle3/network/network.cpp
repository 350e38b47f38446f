#include "network/network.h"
#include "firewall/firewall.h"
