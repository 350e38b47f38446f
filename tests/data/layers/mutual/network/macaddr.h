#include "network/l2if.h"
