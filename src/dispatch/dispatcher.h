// The dispatcher: service <name> start|stop|restart|main [args...] [-f].
#pragma once
#include "dispatch/registry.h"

// Runs one invocation; argv[0] is the program's invocation name. Returns
// the process exit status (-1 for a miss or the usage listing).
int service_dispatch(int argc, char **argv);
// The same over another table (tests use a table of recording operations).
int service_dispatch_table(const service_entry *table, size_t n, int argc, char **argv);

// The row and method being dispatched (for not_built and breadcrumbs).
const service_entry *current_service();
const char *current_method();
// True when "-f" stood right after the method.
bool force_flag();

// Runs one operation of a registry row from inside another operation,
// recording it as the current one. An operation that is not built yet is
// logged and reported as NOT_BUILT_STATUS instead of ending the process.
// Returns the operation's result, or -1 when the row or method is missing.
int service_call(const char *name, const char *method);

// A start as "service NAME start [-f]" would run it (with the dependency and
// process checks), from inside another operation; not_built is reported as
// in service_call.
int service_start_checked(const char *name, bool force);
