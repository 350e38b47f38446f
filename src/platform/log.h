// System log: informational lines under a daemon's tag, start outcomes and
// the debug channel (categories enabled by the setting "service_debug", a
// space-separated list of category numbers or "all").
#pragma once
#include <string>
#include <vector>

#include "platform/fmt.h"

void ov_loginfo(const char *tag, const char *fmt, ...) OV_PRINTF(2, 3);
// Logs "<tag> successfully started" for status 0, "<tag> failed to start" otherwise.
void ov_logstart(const char *tag, int status);
void ov_debug(int category, const char *fmt, ...) OV_PRINTF(2, 3);
// Error line (LOG_ERR) under a tag.
void ov_logerr(const char *tag, const char *fmt, ...) OV_PRINTF(2, 3);

// True when the debug category is enabled (read once per process).
bool ov_debug_enabled(int category);
// Forgets the cached debug setting (tests change it).
void ov_debug_reset();
// Tests: while lines is not null, every line logged (info, error, start
// outcome, debug) is also appended there as "<tag>: <text>", without the
// final newline.
void ov_log_record(std::vector<std::string> *lines);
