// System log: informational and error lines under a daemon's tag, and start
// outcomes. The debug channel is in debug.h.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/fmt.h"

void ov_loginfo(const char *tag, const char *fmt, ...) OV_PRINTF(2, 3);
// Logs "<tag> successfully started" for status 0, "<tag> failed to start" otherwise.
void ov_logstart(const char *tag, int status);
// Error line (LOG_ERR) under a tag.
void ov_logerr(const char *tag, const char *fmt, ...) OV_PRINTF(2, 3);

// One line at a syslog priority (LOG_INFO, LOG_ERR, LOG_DEBUG, ...).
void ov_vlog(int prio, const char *tag, const char *fmt, va_list ap);
// Tests: while lines is not null, every line logged (info, error, start
// outcome, debug) is also appended there as "<tag>: <text>", without the
// final newline.
void ov_log_record(std::vector<std::string> *lines);
