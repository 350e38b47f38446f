// Calls of another service by its registry name, from inside an operation.
// This is the one way a subsystem reaches an operation it does not own
// (other than its public header): the registry lives above the subsystems,
// so these are declared here and defined by the dispatcher, which owns it.
#pragma once

// Runs one operation ("start", "stop" or "restart"; a restart is emulated
// by stop and start when the row has none) of a registry row, recording it
// as the current one. An operation that is not built yet is logged and
// reported as 38 instead of ending the process, so a sequence goes on.
// Returns the operation's result, or -1 when the row or method is missing.
int service_call(const char *name, const char *method);

// A start as "service NAME start [-f]" would run it (with the dependency and
// process checks), from inside another operation; an operation that is not
// built yet is reported as in service_call.
int service_start_checked(const char *name, bool force);

// The settings the row's start depends on (its deps list), or null when
// the row has none or there is no such row.
const char *service_deps(const char *name);
