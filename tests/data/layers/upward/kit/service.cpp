#include "kit/service.h"
#include "platform/log.h"
#include "network/network.h"
#include "dispatch/registry.h"
