#include "kit/hooks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/trust.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/run.h"

const char script_dirs[][22] = {
    "/etc/config",   "/jffs/etc/config",      "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};
const int script_dirs_count = sizeof(script_dirs) / sizeof(script_dirs[0]);

bool script_selected(const char *name, const char *pattern) {
  if (strcmp(pattern, "S**") == 0 || strcmp(pattern, "K**") == 0) {
    char lead = pattern[0];
    char accept[] = "X1234567890";
    accept[0] = lead;
    return strlen(name) > 3 && name[0] == lead && strspn(name, accept) == 3;
  }
  size_t n = strlen(name), m = strlen(pattern);
  return n >= m && strcmp(name + n - m, pattern) == 0;
}

// A hook directory whose scripts may run as root: root's own (or this
// user's) and not writable by group or others, so nobody else can put a
// script in it or replace one. Any user may make /tmp/etc/config, say.
static bool hook_dir_trusted(const char *dir, std::string &real) {
  char *resolved = realpath(dir, nullptr);
  if (!resolved) return false;  // no such directory: nothing to run
  real = resolved;
  free(resolved);
  struct stat st;
  if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ov_logerr("service", "%s is not root's own or is writable by others, its scripts are not run\n", dir);
    return false;
  }
  return true;
}

int run_dir_scripts(const char *dir, const char *pattern) {
  // The scripts are run by the directory's resolved path: a symlink on the
  // way cannot be turned elsewhere between the check and the run.
  std::string real;
  if (!hook_dir_trusted(dir, real)) return 0;
  struct dirent **list = nullptr;
  int count = scandir(real.c_str(), &list, nullptr, alphasort);
  if (count < 0) return 0;
  bool numbered = strcmp(pattern, "S**") == 0 || strcmp(pattern, "K**") == 0;
  for (int i = 0; i < count; ++i) {
    const char *name = list[i]->d_name;
    if (script_selected(name, pattern)) {
      char path[128];
      // A path that does not fit is not cut down to some other file's name.
      if (ov_snprintf(path, sizeof(path), "%s/%s", dir, name) != strlen(dir) + 1 + strlen(name)) {
        ov_logerr("service", "%s/%s: path too long, not run\n", dir, name);
      } else if (std::string run = real + "/" + name; run.size() >= sizeof(path)) {
        ov_logerr("service", "%s: path too long, not run\n", run.c_str());
      } else {
        struct stat st;
        bool exists = stat(run.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        bool executable = exists && (st.st_mode & S_IXUSR);
        // Numbered scripts need the execute bit; one selected by suffix
        // runs whatever its mode (through the shell without the bit).
        bool wanted = numbered ? executable : exists;
        if (wanted && script_trusted(run.c_str(), true)) {
          if (executable)
            eval_va_silence(run.c_str());
          else
            eval_va_silence("/bin/sh", run.c_str());
        }
      }
    }
    free(list[i]);
  }
  free(list);
  return 0;
}

int run_config_scripts(const char *pattern) {
  for (int i = 0; i < script_dirs_count; ++i) run_dir_scripts(script_dirs[i], pattern);
  return 0;
}
