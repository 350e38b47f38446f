#include "platform/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dryrun.h"

static std::vector<std::string> *recorded = nullptr;

void ov_log_record(std::vector<std::string> *lines) { recorded = lines; }

void ov_vlog(int prio, const char *tag, const char *fmt, va_list ap) {
  std::string line;
  vstrappendf(line, fmt, ap);
  // One syslog record per line; a trailing newline is the caller's habit.
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (recorded) recorded->push_back(strfmt("%s: %s", tag, line.c_str()));
  // A dry run does not tell the system log what it did not do: its log
  // lines are among its other lines instead, marked as such.
  if (dry_run()) {
    dry_line("log %s: %s", tag, line.c_str());
    return;
  }
  openlog(tag, LOG_NDELAY, LOG_DAEMON);
  syslog(prio, "%s", line.c_str());
  closelog();
}

void ov_loginfo(const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ov_vlog(LOG_INFO, tag, fmt, ap);
  va_end(ap);
}

void ov_logerr(const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ov_vlog(LOG_ERR, tag, fmt, ap);
  va_end(ap);
}

void ov_logstart(const char *tag, int status) {
  if (status == 0)
    ov_loginfo(tag, "%s successfully started\n", tag);
  else
    ov_loginfo(tag, "%s failed to start (status %d)\n", tag, status);
}
