#include "network/l2if.h"
#include "network/macaddr.h"
