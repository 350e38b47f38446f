#include "network/lan.h"
#include "network/network.h"
