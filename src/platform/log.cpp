#include "platform/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/nvram.h"

static std::vector<std::string> *recorded = nullptr;

void ov_log_record(std::vector<std::string> *lines) { recorded = lines; }

static void vlog(int prio, const char *tag, const char *fmt, va_list ap) {
  std::string line;
  vstrappendf(line, fmt, ap);
  // One syslog record per line; a trailing newline is the caller's habit.
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (recorded) recorded->push_back(strfmt("%s: %s", tag, line.c_str()));
  openlog(tag, LOG_NDELAY, LOG_DAEMON);
  syslog(prio, "%s", line.c_str());
  closelog();
}

void ov_loginfo(const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(LOG_INFO, tag, fmt, ap);
  va_end(ap);
}

void ov_logerr(const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(LOG_ERR, tag, fmt, ap);
  va_end(ap);
}

void ov_logstart(const char *tag, int status) {
  if (status == 0)
    ov_loginfo(tag, "%s successfully started\n", tag);
  else
    ov_loginfo(tag, "%s failed to start (status %d)\n", tag, status);
}

static int debug_state = -1;  // -1 unknown, else a bitmask of categories 0..31
static bool debug_all = false;

bool ov_debug_enabled(int category) {
  if (debug_state < 0) {
    debug_state = 0;
    const char *v = nvram_safe_get("service_debug");
    if (strcmp(v, "all") == 0) {
      debug_all = true;
    } else {
      const char *p = v;
      while (*p) {
        char *end = nullptr;
        long c = strtol(p, &end, 10);
        if (end == p) {
          ++p;
          continue;
        }
        if (c >= 0 && c < 31) debug_state |= 1 << c;
        p = end;
      }
    }
  }
  if (debug_all) return true;
  return category >= 0 && category < 31 && (debug_state & (1 << category)) != 0;
}

void ov_debug_reset() {
  debug_state = -1;
  debug_all = false;
}

void ov_debug(int category, const char *fmt, ...) {
  if (!ov_debug_enabled(category)) return;
  va_list ap;
  va_start(ap, fmt);
  vlog(LOG_DEBUG, "service", fmt, ap);
  va_end(ap);
}
