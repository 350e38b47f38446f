#include "platform/log.h"
#include "network/network.h"
