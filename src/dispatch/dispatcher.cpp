#include "dispatch/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/service_lock.h"
#include "dispatch/settings_list.h"
#include "kit/outcome.h"
#include "platform/airbag.h"
#include "platform/debug.h"
#include "platform/dryrun.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"

// Process-wide state of one invocation.
static const service_entry *g_row = nullptr;
static const char *g_method = "";
static bool g_force = false;

const service_entry *current_service() { return g_row; }
const char *current_method() { return g_method; }
bool force_flag() { return g_force; }

static void print_row(const char *name, const char *tags) {
  size_t len = strlen(name);
  if (len <= 7)
    printf("\t%s\t\t\t%s\n", name, tags);
  else if (len <= 15)
    printf("\t%s\t\t%s\n", name, tags);
  else
    printf("\t%s\t%s\n", name, tags);
}

static int usage(const char *prog, const service_entry *table, size_t n) {
  printf("%s servicename start|stop|restart|main args... [-f]\n", prog);
  printf("options:\n");
  printf("-f : force start of service, no matter if neccessary\n");
  printf("List of services:\n");
  for (size_t i = 0; i < n; ++i) {
    const service_entry &e = table[i];
    if (!e.start && !e.stop) continue;
    char tags[128];
    tags[0] = '\0';
    if (e.start) ov_strncat(tags, "[start] ", sizeof(tags));
    if (e.stop) ov_strncat(tags, "[stop] ", sizeof(tags));
    if (e.restart)
      ov_strncat(tags, "[restart] (native) ", sizeof(tags));
    else if (e.start && e.stop)
      ov_strncat(tags, "[restart] (emulated) ", sizeof(tags));
    print_row(e.name, tags);
  }
  printf("\nList of main routines:\n");
  for (size_t i = 0; i < n; ++i)
    if (table[i].main) print_row(table[i].name, "[main]");
  return -1;
}

// A dry run says what the start decision decides and why, before the
// start's own lines.
static void show_decision(const service_entry *e, const char *list) {
  bool recorded = false;
  std::vector<std::string> changed = nvram_states_changed(list, &recorded);
  const char *proc = e->proc ? e->proc() : nullptr;
  bool running = proc && pidof(proc) != -1;
  if (!recorded) {
    dry_line("start runs: its settings were never recorded (no start since the store was made)");
  } else if (!changed.empty()) {
    std::string keys;
    for (const std::string &k : changed) keys += (keys.empty() ? "" : ", ") + k;
    dry_line("start runs: %s %s changed", changed.size() == 1 ? "setting" : "settings", keys.c_str());
  } else if (proc && !running) {
    dry_line("start runs: no listed setting changed, but %s is not running", proc);
  } else if (g_force) {
    dry_line("start runs: forced (-f), no listed setting changed");
  } else if (proc) {
    dry_line("start skipped: no listed setting changed and %s is running", proc);
  } else {
    dry_line("start skipped: no listed setting changed");
  }
}

// The hidden listing "service --list-ops": each built operation of each
// row as "NAME METHOD", one a line (start, stop, restart, main; restart also
// when emulated). Tests read the registry through it.
static int list_ops(const service_entry *table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const service_entry &e = table[i];
    bool start = e.start && !is_not_built(e.start), stop = e.stop && !is_not_built(e.stop);
    if (start) printf("%s start\n", e.name);
    if (stop) printf("%s stop\n", e.name);
    if (e.restart ? !is_not_built(e.restart) : start && stop) printf("%s restart\n", e.name);
    if (e.main && !is_not_built(e.main)) printf("%s main\n", e.name);
  }
  return 0;
}

// The start decision: run the start only when a dependency setting changed
// since the last start, its process is gone, or the start is forced. The
// start's result, or 0 when it did not run.
static int start_decision(const service_entry *e) {
  if (!e->deps) return e->start();
  const char *list = e->deps();
  ov_debug(2, "%s_deps exists, check nvram params %s\n", e->name, list);
  if (dry_run()) show_decision(e, list);
  int changed = nvram_states(list);
  if (!changed && e->proc) {
    ov_debug(2, "%s_proc exists, check process\n", e->name);
    const char *proc = e->proc();
    if (pidof_pidfile(proc, proc_pidfile(proc)) == -1) {
      ov_debug(2, "process died or is not existing, trigger restart\n");
      int ret = e->start();
      nvram_states(list);
      return ret;
    }
  }
  if (changed || g_force) {
    int ret = e->start();
    nvram_states(list);
    return ret;
  }
  return 0;
}

// Start, stop and restart of one service run one at a time across
// processes: a restart is a stop and a start, and a stop ends every process
// of the daemon's name, one that a concurrent restart has just started too.
//
// The dispatched operation waits up to 60 s for its service's lock. A call
// of another service from inside an operation (kit/call.h) waits up to 10 s
// only: two processes may hold one service each and call the other's
// (wan calling firewall while firewall calls wan); flock cannot see that
// circle, and the shorter bound breaks it. When a wait is exceeded the
// operation goes on without the lock, logged: a boot that hangs on a
// stuck holder is worse than an unserialised operation, which is what every
// operation was before there was a lock.
enum { TOP_LOCK_WAIT = 60, NESTED_LOCK_WAIT = 10 };

namespace {
struct lock_scope {
  const char *name;
  bool taken;
  // A dry run takes no lock: it changes nothing another operation could
  // trip over, and leaves no lock file behind.
  lock_scope(const char *n, int wait) : name(n), taken(!dry_run() && service_lock(n, wait) == LOCK_TAKEN) {}
  ~lock_scope() {
    if (taken) service_unlock(name);
  }
  lock_scope(const lock_scope &) = delete;
  lock_scope &operator=(const lock_scope &) = delete;
};
}  // namespace

// An operation failed when it says so through kit/outcome.h and returns
// non-zero: its one line goes to standard error and the status is 1. Other
// results are not failures (a stop returns 1 when its daemon was running).
static int report(int result) {
  std::string line = take_op_failure();
  if (result == 0 || line.empty()) return 0;
  fputs(line.c_str(), stderr);
  return 1;
}

int service_dispatch(int argc, char **argv) {
  return service_dispatch_table(service_table, service_table_size, argc, argv);
}

int service_dispatch_table(const service_entry *table, size_t n, int argc, char **argv) {
  // "service --dry-run NAME METHOD ...": the operation with the seam in
  // recording mode (platform/dryrun.h); SERVICE_DRY_RUN=1 does the same.
  if (argc >= 2 && strcmp(argv[1], "--dry-run") == 0) {
    dry_run_on();
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc >= 2 && strcmp(argv[1], "--list-ops") == 0) return list_ops(table, n);
  if (argc == 2 && strcmp(argv[1], "--settings") == 0) {
    print_settings();
    return 0;
  }
  if (argc < 3) return usage(argv[0], table, n);
  const char *name = argv[1];
  const char *method = argv[2];
  ov_debug(2, "call service for %s\n", name);
  g_force = argc >= 4 && strcmp(argv[3], "-f") == 0;
  airbag_setpostinfo(name);
  const service_entry *e = nullptr;
  for (size_t i = 0; i < n && !e; ++i)
    if (strcmp(table[i].name, name) == 0) e = &table[i];
  if (!e) {
    ov_debug(2, "function %s_%s not found\n", method, name);
    fprintf(stderr, "method %s not found\n", name);
    return -1;
  }
  g_row = e;
  g_method = method;
  if (dry_run()) dry_line("dry run: service %s %s (nothing below is done)", name, method);
  if (strcmp(method, "start") == 0 && e->start) {
    ov_debug(2, "call start for %s\n", name);
    lock_scope lock(name, TOP_LOCK_WAIT);
    take_op_failure();
    return report(start_decision(e));
  }
  if (strcmp(method, "stop") == 0 && e->stop) {
    ov_debug(2, "call stop for %s\n", name);
    lock_scope lock(name, TOP_LOCK_WAIT);
    take_op_failure();
    return report(e->stop());
  }
  if (strcmp(method, "restart") == 0 && (e->restart || (e->start && e->stop))) {
    ov_debug(2, "call restart for %s\n", name);
    lock_scope lock(name, TOP_LOCK_WAIT);
    take_op_failure();
    int ret;
    if (e->restart) {
      ret = e->restart();
    } else {
      // The emulated restart: no dependency or process check, no force.
      g_method = "stop";
      int stopped = e->stop();
      g_method = "start";
      ret = e->start();
      if (ret == 0) ret = stopped;
    }
    return report(ret);
  }
  if (strcmp(method, "main") == 0 && e->main) {
    ov_debug(2, "call main for %s\n", name);
    int count = argc - 2;
    // Room for as many entries as the program was given; the routine goes
    // by the count, the unused tail is null.
    char **args = static_cast<char **>(ov_malloc(sizeof(char *) * static_cast<size_t>(argc)));
    memset(args, 0, sizeof(char *) * static_cast<size_t>(argc));
    args[0] = argv[1];
    for (int i = 3; i < argc; ++i) args[i - 2] = argv[i];
    take_op_failure();
    int ret = e->main(count, args);
    // A main routine's status stands as it is; when it failed through an
    // operation that said why, that line goes to standard error as well.
    std::string line = take_op_failure();
    if (ret != 0 && !line.empty()) fputs(line.c_str(), stderr);
    return ret;
  }
  ov_debug(2, "function %s_%s not found\n", method, name);
  return -1;
}

// In-process operations show in the trace as "op <method>_<service> => N".
static void trace_op(const char *method, const char *name, int result) {
  std::string op = strfmt("%s_%s", method, name);
  const char *argv[] = {"op", op.c_str(), nullptr};
  trace_record(argv, result);
}

int service_start_checked(const char *name, bool force) {
  const service_entry *e = find_service(name);
  if (!e || !e->start) {
    ov_debug(2, "function start_%s not found\n", name);
    return -1;
  }
  if (is_not_built(e->start)) {
    ov_loginfo("service", "%s: start_%s is not built yet\n", name, name);
    trace_op("start", name, NOT_BUILT_STATUS);
    return NOT_BUILT_STATUS;
  }
  const service_entry *saved_row = g_row;
  const char *saved_method = g_method;
  bool saved_force = g_force;
  g_row = e;
  g_method = "start";
  g_force = force;
  int ret;
  {
    if (dry_run()) dry_line("service %s start%s", name, force ? " -f" : "");
    dry_nest in;
    lock_scope lock(name, NESTED_LOCK_WAIT);
    ret = start_decision(e);
  }
  g_row = saved_row;
  g_method = saved_method;
  g_force = saved_force;
  trace_op("start", name, ret);
  return ret;
}

static service_op pick(const service_entry *e, const char *method) {
  if (strcmp(method, "start") == 0) return e->start;
  if (strcmp(method, "stop") == 0) return e->stop;
  if (strcmp(method, "restart") == 0) return e->restart;
  return nullptr;
}

int service_call(const char *name, const char *method) {
  const service_entry *e = find_service(name);
  if (!e) {
    ov_logerr("service", "%s: no such service\n", name);
    return -1;
  }
  service_op op = pick(e, method);
  bool emulated = !op && strcmp(method, "restart") == 0 && e->start && e->stop;
  if (!op && !emulated) {
    ov_debug(2, "function %s_%s not found\n", method, name);
    return -1;
  }
  const service_entry *saved_row = g_row;
  const char *saved_method = g_method;
  g_row = e;
  int ret;
  if (dry_run()) dry_line("service %s %s", name, method);
  dry_nest in;
  lock_scope lock(name, NESTED_LOCK_WAIT);
  if (emulated) {
    g_method = "stop";
    ret = is_not_built(e->stop) ? NOT_BUILT_STATUS : e->stop();
    if (ret == NOT_BUILT_STATUS) ov_loginfo("service", "%s: stop_%s is not built yet\n", name, name);
    g_method = "start";
    int r2 = is_not_built(e->start) ? NOT_BUILT_STATUS : e->start();
    if (r2 == NOT_BUILT_STATUS) ov_loginfo("service", "%s: start_%s is not built yet\n", name, name);
    ret = r2;
  } else if (is_not_built(op)) {
    ov_loginfo("service", "%s: %s_%s is not built yet\n", name, method, name);
    ret = NOT_BUILT_STATUS;
  } else {
    g_method = method;
    ret = op();
  }
  g_row = saved_row;
  g_method = saved_method;
  trace_op(method, name, ret);
  return ret;
}

const char *service_deps(const char *name) {
  const service_entry *e = find_service(name);
  return e && e->deps ? e->deps() : nullptr;
}
