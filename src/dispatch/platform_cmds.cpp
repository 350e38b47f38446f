/*
 * Turns invocations under other program names into service operations run in this process.
 * Commands on a single service and WAN hooks are rewritten as a "service NAME METHOD" argument
 * vector for service_dispatch, whose status they return. The two bulk commands walk one fixed list
 * instead, and event just writes a log line. Callers first classify the name, with
 * is_platform_command or wan_hook_service, and then run the matching function.
 */
#include "dispatch/platform_cmds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "platform/log.h"

// The width fits the longest name exactly: "startservice_f" is 14 characters plus the terminator.
// A longer name needs a wider array or it will not compile.
static const char commands[][15] = {"startservice", "stopservice", "startservice_f", "restart_f",
                                    "startservices", "stopservices", "event"};

bool is_platform_command(const char *name) {
  for (const char *c : commands)
    if (strcmp(c, name) == 0) return true;
  return false;
}

// The platform's general services: started in this order by "startservices"
// (once the LAN is up, before the WAN) and stopped in the reverse order by
// "stopservices". Each start goes through the dependency and process checks.
static const char general_services[][16] = {
    "dnsmasq", "cron", "sshd", "telnetd", "mactelnetd", "snmp", "mdns", "wland", "process_monitor", "watchdog",
};
static const int general_count = sizeof(general_services) / sizeof(general_services[0]);

static int usage(const char *name) {
  if (strcmp(name, "event") == 0)
    fprintf(stderr, "usage: event WORDS...\n");
  else if (strcmp(name, "startservices") == 0 || strcmp(name, "stopservices") == 0)
    fprintf(stderr, "usage: %s\n", name);
  else if (strcmp(name, "startservice") == 0 || strcmp(name, "stopservice") == 0)
    fprintf(stderr, "usage: %s SERVICE [-f]\n", name);
  else
    fprintf(stderr, "usage: %s SERVICE\n", name);
  return 22;
}

// Runs "service NAME METHOD [-f]" through the dispatcher in this process.
static int dispatch(const char *service, const char *method, bool force) {
  // The vector takes char pointers, so literals and arguments are copied into writable locals,
  // which live until the dispatcher returns. Without force, argv[3] is the terminating null and
  // the count is 3.
  char prog[] = "service";
  std::string svc(service), meth(method);
  char f[] = "-f";
  char *argv[] = {prog, &svc[0], &meth[0], force ? f : nullptr, nullptr};
  return service_dispatch(force ? 4 : 3, argv);
}

int platform_command_main(const char *name, int argc, char **argv) {
  // Tested before any argument count, so "event --help" prints the usage with status 0 and logs
  // nothing.
  bool help = argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
  if (help) {
    usage(name);
    return 0;
  }
  if (strcmp(name, "startservice") == 0 || strcmp(name, "stopservice") == 0) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "-f") != 0)) return usage(name);
    bool start = strcmp(name, "startservice") == 0;
    // A stop ignores the flag, as the dispatcher does.
    return dispatch(argv[1], start ? "start" : "stop", argc == 3);
  }
  if (strcmp(name, "startservice_f") == 0) {
    if (argc != 2) return usage(name);
    return dispatch(argv[1], "start", true);
  }
  if (strcmp(name, "restart_f") == 0) {
    if (argc != 2) return usage(name);
    return dispatch(argv[1], "restart", true);
  }
  if (strcmp(name, "startservices") == 0 || strcmp(name, "stopservices") == 0) {
    if (argc != 1) return usage(name);
    if (strcmp(name, "startservices") == 0) {
      // Single results are dropped: one failing service does not keep the rest from starting, and
      // the command still returns 0.
      for (int i = 0; i < general_count; ++i) service_start_checked(general_services[i], false);
    } else {
      for (int i = general_count - 1; i >= 0; --i) service_call(general_services[i], "stop");
    }
    return 0;
  }
  // event: the platform's event notification; recorded in the log.
  if (argc < 2) return usage(name);
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // The words pass through "%s", so a percent sign in them is logged as it stands.
  ov_loginfo("event", "%s\n", line.c_str());
  return 0;
}

const char *wan_hook_service(const char *invocation_name) {
  static const struct {
    char name[18];
    char service[18];
  } hooks[] = {
      {"dhcpc", "dhcpc"},   {"dhcpc_tv", "dhcpc_tv"},     {"ip-up", "ipup"},
      {"ip-down", "ipdown"}, {"hb_connect", "hb_connect"}, {"hb_disconnect", "hb_disconnect"},
      {"dhcp6c-state", "dhcp6c_state"},
      {"ddns_success", "ddns_success"},
      {"addpppoeconnected", "addpppoeconnected"}, {"delpppoeconnected", "delpppoeconnected"},
      {"addpppoetime", "addpppoetime"},
  };
  if (!invocation_name) return nullptr;
  for (const auto &h : hooks)
    if (!strcmp(invocation_name, h.name)) return h.service;
  return nullptr;
}

int run_wan_hook(const char *service, int argc, char **argv) {
  std::vector<char *> args;
  args.push_back(const_cast<char *>("service"));
  args.push_back(const_cast<char *>(service));
  args.push_back(const_cast<char *>("main"));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  // The closing null is not counted: "ip-up ppp0" gives service, ipup, main, ppp0 and null, five
  // entries with a count of 4.
  return service_dispatch(static_cast<int>(args.size()) - 1, args.data());
}
