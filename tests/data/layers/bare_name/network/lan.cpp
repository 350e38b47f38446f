#include "lan.h"
#include "../platform/log.h"
