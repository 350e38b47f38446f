#include "ntp/ntp.h"
#include "network/network.h"
