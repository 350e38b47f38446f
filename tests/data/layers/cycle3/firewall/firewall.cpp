#include "firewall/firewall.h"
#include "sysinit/sysinit.h"
