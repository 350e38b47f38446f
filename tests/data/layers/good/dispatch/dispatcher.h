#include "kit/service.h"
