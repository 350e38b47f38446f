#include "platform/log.h"
#include "platform/file.h"
