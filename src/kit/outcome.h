// How an operation reports that it failed: one line, logged, and kept for
// the dispatcher, which prints it on standard error and exits with status 1.
#pragma once
#include <string>

#include "platform/fmt.h"

// Logs "<service>: <method> failed: <why>" under the service's tag, keeps
// that line as the process's last failure and returns 1 (an operation's
// failed result: `return op_failed("dnsmasq", "start", "...")`).
int op_failed(const char *service, const char *method, const char *why_fmt, ...) OV_PRINTF(3, 4);
// As op_failed, for a failure that says itself what failed: the line is
// "<service>: <what>" ("dnsmasq: configuration refused, ...").
int op_failed_line(const char *service, const char *what_fmt, ...) OV_PRINTF(2, 3);
// The last failure's line (with its newline), or empty; taking it clears it.
std::string take_op_failure();
// True while a failure is kept (op_failed since the last take): a sequence
// of steps that fail on their own (the WAN bring-up) reports through it.
bool op_failure_pending();
