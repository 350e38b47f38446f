// The debug channel: lines under the tag "service" for the categories
// enabled by the setting "service_debug" (a space-separated list of
// category numbers, or "all"). The dispatcher's trace is category 2.
#pragma once
#include "platform/fmt.h"

void ov_debug(int category, const char *fmt, ...) OV_PRINTF(2, 3);
// True when the debug category is enabled (read once per process).
bool ov_debug_enabled(int category);
// Forgets the cached debug setting (tests change it).
void ov_debug_reset();
