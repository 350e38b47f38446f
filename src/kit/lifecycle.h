// Helpers every daemon-wrapping service uses: stopping a daemon, and turning a
// setting into a file or a script.
#pragma once
#include <initializer_list>
#include <string>

#include "kit/trust.h"

// Stops every process named exactly name: SIGTERM, then polls every 20 ms
// for up to timeout seconds until none is left, then SIGKILL and as long
// again until none is left (logged when one still is). Returns only once
// they are gone, or the bounds are spent. 1 when one was running, 0 when
// none was.
int stop_process(const char *name, const char *description, int timeout = 2);

// The first line of a daemon's output that says something (not blank),
// without its line break; empty when there is none.
std::string first_line(const std::string &text);

// Starts a daemon that detaches (forks and lets its started process exit once
// it is up) and checks that it came up: the started process must end with
// status 0 within 2 seconds and a process of the program's name be alive
// within 1 second more. Otherwise the start of service fails through
// op_failed (kit/outcome.h): "<service>: start failed: <program> exited at
// once: <its first line on standard error>" and 1 is returned; 0 when it is
// up (or its started process still runs after 2 seconds). The command line
// is logged, as log_eval_va does.
int start_daemon_checked_argv(const char *service, const char *const argv[]);
// start_daemon_checked("dnsmasq", "dnsmasq", "-C", conf): the words as for
// eval_va (a null before the last word: nothing runs, a failure).
int start_daemon_checked_list(const char *service, std::initializer_list<const char *> words);
template <class... A> int start_daemon_checked(const char *service, const char *prog, A... args) {
  return start_daemon_checked_list(service, {prog, static_cast<const char *>(args)...});
}

// Starts a daemon that stays in the foreground (the caller does not wait
// for it) and checks that it is still alive after settle_ms: one that ended
// by then failed ("<service>: start failed: <program> exited at once with
// status N", through op_failed) and 1 is returned; 0 when it runs, or when
// it ended with status 0 and a process of its name is alive within 1 s (it
// put itself in the background). Its
// output goes where outfile says (as for _evalpid). The command line is
// logged.
int start_background_checked(const char *service, const char *const argv[], const char *outfile = nullptr,
                             int settle_ms = 300);

// Writes the value of key into path (mode 0600, a newline added when it has
// none). -1 when the value is empty or the file cannot be written.
int nvram_to_file(const char *key, const char *path);

// Turns the shell script held in key into the executable "/tmp/.<key>"
// (mode 0700; "#!/bin/sh" put first when the value has no "#!" line;
// carriage returns dropped); *path (when given) is set to that path. An
// empty value removes an older file. A symlink or a file of another user
// under that name is logged and left alone. True when the script was
// written.
bool write_nvram_script(const char *key, std::string *path = nullptr);

// Writes the script held in key (write_nvram_script) and runs it with args
// when it was written and is trusted (run_trusted_script). Its exit status,
// or -1 when nothing ran.
template <class... A> int run_nvram_script(const char *key, A... args) {
  std::string path;
  if (!write_nvram_script(key, &path)) return -1;
  return run_trusted_script(path.c_str(), args...);
}
