// The dispatcher: service <name> start|stop|restart|main [args...] [-f].
#pragma once
#include "dispatch/registry.h"
#include "kit/call.h"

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
