#include "network/lan.h"
#include "platform/log.h"
#include "dispatch/dispatcher.h"
