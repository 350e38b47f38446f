#include "kit/outcome.h"

#include <cstdarg>

#include "platform/log.h"

static std::string &last_failure() {
  static std::string line;
  return line;
}

// Keeps line (cut at its first break) as the last failure and logs it.
static int keep_failure(const char *service, std::string line) {
  // One line: a reason taken from a daemon's output ends at its first break.
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  ov_logerr(service, "%s\n", line.c_str());
  last_failure() = line + "\n";
  return 1;
}

int op_failed(const char *service, const char *method, const char *why_fmt, ...) {
  std::string line = strfmt("%s: %s failed: ", service, method);
  va_list ap;
  va_start(ap, why_fmt);
  vstrappendf(line, why_fmt, ap);
  va_end(ap);
  return keep_failure(service, line);
}

int op_failed_line(const char *service, const char *what_fmt, ...) {
  std::string line = strfmt("%s: ", service);
  va_list ap;
  va_start(ap, what_fmt);
  vstrappendf(line, what_fmt, ap);
  va_end(ap);
  return keep_failure(service, line);
}

std::string take_op_failure() {
  std::string line;
  line.swap(last_failure());
  return line;
}

bool op_failure_pending() { return !last_failure().empty(); }
