// The top may include any room.
#include "dispatch/dispatcher.h"
#include "network/wan.h"

#include <cstdio>
