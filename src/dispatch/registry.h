// The service registry: one constant table of every service the program
// carries, in the router's fixed order.
#pragma once
#include <cstddef>

typedef int (*service_op)();
typedef const char *(*service_query)();
typedef int (*service_main)(int argc, char **argv);

struct service_entry {
  const char *name;
  service_op start;
  service_query deps;
  service_query proc;
  service_op stop;
  service_main main;
  service_op restart;
};

extern const service_entry service_table[];
extern const size_t service_table_size;

// The first row named name, or nullptr.
const service_entry *find_service(const char *name);
// The pid file that the process a row's proc query names keeps, or nullptr.
// The start decision reads the pid there before it scans the process table;
// the process found must still carry the name (platform/proc.h).
const char *proc_pidfile(const char *proc);

// What every operation that is not built yet points at: logs
// "<service>: <operation> is not built yet" for the operation being
// dispatched and exits with status NOT_BUILT_STATUS.
enum { NOT_BUILT_STATUS = 38 };
int not_built();
int not_built_main(int argc, char **argv);
bool is_not_built(service_op op);
bool is_not_built(service_main op);
