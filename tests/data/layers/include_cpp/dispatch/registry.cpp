#include "network/lan.h"
#include "network/lan.cpp"
