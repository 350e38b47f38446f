#include "sysinit/sysinit.h"
#include "firewall/ipt.h"
#include "network/network_ops.h"
#include "wireless/network.h"
