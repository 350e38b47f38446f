#include "kit/lifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"

int stop_process(const char *name, const char *description, int timeout) {
  if (nvram_matchi("console_debug", 1)) ov_loginfo(name, "%s trying to stop\n", description);
  if (pidof(name) <= 0) return 0;
  killall(name, SIGTERM);
  for (int polls = 0; pidof(name) > 0 && polls < timeout * 10; ++polls) usleep(100000);
  if (pidof(name) > 0) {
    ov_loginfo(name, "%s hanging, send SIGKILL\n", description);
    killall(name, SIGKILL);
  }
  ov_loginfo(name, "%s successfully stopped\n", description);
  return 1;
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
    if (unlink(path) != 0 && errno != ENOENT) ov_logerr("service", "cannot remove %s: %s\n", path, strerror(errno));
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
