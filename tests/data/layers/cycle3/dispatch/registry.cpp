#include "network/network.h"
#include "sysinit/sysinit.h"
