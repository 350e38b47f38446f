#include "kit/lifecycle.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "kit/outcome.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"

// Polls every 20 ms until no process named name is left, for at most
// limit_ms. True when none is left.
static bool wait_gone(const char *name, int limit_ms) {
  for (int waited = 0; pidof(name) > 0; waited += 20) {
    if (waited >= limit_ms) return false;
    usleep(20000);
  }
  return true;
}

int stop_process(const char *name, const char *description, int timeout) {
  if (nvram_matchi("console_debug", 1)) ov_loginfo(name, "%s trying to stop\n", description);
  if (pidof(name) <= 0) return 0;
  killall(name, SIGTERM);
  if (!wait_gone(name, timeout * 1000)) {
    ov_loginfo(name, "%s hanging, send SIGKILL\n", description);
    killall(name, SIGKILL);
    // A start that follows needs what it held (its port) free: the killed
    // process is waited for too, as long again at most.
    if (!wait_gone(name, timeout * 1000)) {
      ov_logerr(name, "%s still running after SIGKILL\n", description);
      return 1;
    }
  }
  ov_loginfo(name, "%s successfully stopped\n", description);
  return 1;
}

std::string first_line(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
    pos = end + 1;
  }
  return "";
}

int start_daemon_checked_argv(const char *service, const char *const argv[]) {
  std::string err;
  int status = _log_evalpid_detaching(argv, &err, 2);
  const char *slash = strrchr(argv[0], '/');
  const char *prog = slash ? slash + 1 : argv[0];
  std::string why = first_line(err);
  if (status == 127 && why.empty()) return op_failed(service, "start", "%s could not be run", prog);
  if (status > 0) {
    if (why.empty()) return op_failed(service, "start", "%s exited at once with status %d", prog, status);
    return op_failed(service, "start", "%s exited at once: %s", prog, why.c_str());
  }
  if (status < 0) return 0;  // still in the foreground after the wait: up
  for (int polls = 0; pidof(prog) <= 0; ++polls) {
    if (polls >= 50) {
      if (why.empty()) return op_failed(service, "start", "%s exited at once", prog);
      return op_failed(service, "start", "%s exited at once: %s", prog, why.c_str());
    }
    usleep(20000);
  }
  return 0;
}

int start_background_checked(const char *service, const char *const argv[], const char *outfile, int settle_ms) {
  pid_t pid = 0;
  int status = _log_evalpid(argv, outfile, 0, &pid);
  if (dry_run()) return 0;  // shown by the runner, taken as up
  const char *slash = strrchr(argv[0], '/');
  const char *prog = slash ? slash + 1 : argv[0];
  if (status != 0 || pid <= 0) return op_failed(service, "start", "%s could not be run", prog);
  for (int waited = 0;; waited += 20) {
    int wstatus;
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
      int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      if (code == 127) return op_failed(service, "start", "%s could not be run", prog);
      // Status 0: it went to the background by itself (a DHCP client that
      // got its lease at once): up when a process of its name is found.
      if (code == 0)
        for (int polls = 0; polls < 50; ++polls) {
          if (pidof(prog) > 0) return 0;
          usleep(20000);
        }
      return op_failed(service, "start", "%s exited at once with status %d", prog, code);
    }
    if (r < 0 && errno != EINTR) return 0;  // not ours to wait for: it was started
    if (waited >= settle_ms) return 0;
    usleep(20000);
  }
}

int start_daemon_checked_list(const char *service, std::initializer_list<const char *> words) {
  std::vector<const char *> argv(words.begin(), words.end());
  while (!argv.empty() && argv.back() == nullptr) argv.pop_back();
  for (const char *w : argv)
    if (!w) return op_failed(service, "start", "%s: null argument, not run", argv[0] ? argv[0] : "?");
  if (argv.empty()) return op_failed(service, "start", "empty command, not run");
  argv.push_back(nullptr);
  return start_daemon_checked_argv(service, argv.data());
}

int nvram_to_file(const char *key, const char *path) {
  const char *value = nvram_safe_get(key);
  if (!*value) return -1;
  std::string content(value);
  if (content.back() != '\n') content += '\n';
  return write_file(path, content, 0600) == 0 ? 0 : -1;
}

bool write_nvram_script(const char *key, std::string *written) {
  char path[100];
  if (ov_snprintf(path, sizeof(path), "/tmp/.%s", key) != strlen("/tmp/.") + strlen(key) || strchr(key, '/')) {
    ov_logerr("service", "%s: no script path for this key\n", key);
    return false;
  }
  if (written) *written = path;
  const char *value = nvram_safe_get(key);
  if (!*value) {
    // No script any more: an older file goes, so nothing stale (or planted
    // under this name) is left to run. unlink never follows a symlink.
    if (remove_file(path) != 0 && errno != ENOENT) ov_logerr("service", "cannot remove %s: %s\n", path, strerror(errno));
    return false;
  }
  // Someone else's file or a symlink under this name was not made here:
  // it is neither written through nor replaced, and so never run.
  struct stat st;
  if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    ov_logerr("service", "%s: %s is not this program's file, not written\n", key, path);
    return false;
  }
  std::string script;
  if (strlen(value) < 3 || strncmp(value, "#!", 2) != 0) script = "#!/bin/sh\n";
  for (const char *p = value; *p; ++p)
    if (*p != '\r') script += *p;
  if (write_file(path, script, 0700) != 0) {
    ov_logerr("service", "%s: cannot write %s\n", key, path);
    return false;
  }
  return true;
}
