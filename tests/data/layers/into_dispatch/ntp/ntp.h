#include "dispatch/registry.h"
