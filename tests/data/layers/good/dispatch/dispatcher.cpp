#include "dispatch/dispatcher.h"

// The dispatcher may include any header of a subsystem.
#include "firewall/firewall.h"
#include "network/wan.h"
#include "platform/log.h"
