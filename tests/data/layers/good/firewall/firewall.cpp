#include "firewall/firewall.h"

#include <vector>

// #include "dispatch/dispatcher.h" (a comment, not an include)
#include "network/network.h"
#include "platform/log.h"
#include "sysinit/sysinit.h"
