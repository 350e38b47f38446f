#include "network/macaddr.h"
