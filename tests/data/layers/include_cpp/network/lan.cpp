#include "network/lan.h"
