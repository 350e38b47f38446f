#include "network/wan.h"

#include "kit/service.h"
#include "network/lan.h"
#include "ntp/ntp.h"
#include "platform/log.h"
