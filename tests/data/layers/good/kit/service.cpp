#include "kit/service.h"
#include "kit/table.h"
