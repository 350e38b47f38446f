/*
 * Placeholder operations for registry rows: run directly, they report the operation and end the
 * process, so in-process callers test is_not_built first and get NOT_BUILT_STATUS back instead.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch/dispatcher.h"
#include "dispatch/registry.h"
#include "platform/fmt.h"
#include "platform/log.h"

// The operation's name in the registry's own form: start_lan, lan_main.
static std::string operation_name(const service_entry *e, const char *method) {
  // With no row being dispatched, the bare method has to do as the name.
  if (!e) return method;
  if (strcmp(method, "main") == 0) return strfmt("%s_main", e->name);
  return strfmt("%s_%s", method, e->name);
}

int not_built() {
  const service_entry *e = current_service();
  const char *svc = e ? e->name : "service";
  std::string op = operation_name(e, current_method());
  ov_loginfo("service", "%s: %s is not built yet\n", svc, op.c_str());
  fprintf(stderr, "%s: %s is not built yet\n", svc, op.c_str());
  fflush(stdout);
  exit(NOT_BUILT_STATUS);
}

int not_built_main(int, char **) { return not_built(); }

// Compares function addresses, so a row must hold not_built itself; a wrapper around it would
// count as built.
bool is_not_built(service_op op) { return op == not_built; }
bool is_not_built(service_main op) { return op == not_built_main; }
