#include "firewall/firewall.h"
#include "network/network.h"
#include "network/wanface.h"
