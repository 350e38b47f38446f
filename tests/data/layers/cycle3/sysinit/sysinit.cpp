#include "sysinit/sysinit.h"
#include "network/network.h"
