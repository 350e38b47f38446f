#include "kit/hooks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/run.h"

const char *const script_dirs[] = {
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

int run_dir_scripts(const char *dir, const char *pattern) {
  struct dirent **list = nullptr;
  int count = scandir(dir, &list, nullptr, alphasort);
  if (count < 0) return 0;
  bool numbered = strcmp(pattern, "S**") == 0 || strcmp(pattern, "K**") == 0;
  for (int i = 0; i < count; ++i) {
    const char *name = list[i]->d_name;
    if (script_selected(name, pattern)) {
      char path[128];
      // A path that does not fit is not cut down to some other file's name.
      if (ov_snprintf(path, sizeof(path), "%s/%s", dir, name) == strlen(dir) + 1 + strlen(name)) {
        struct stat st;
        bool exists = stat(path, &st) == 0 && S_ISREG(st.st_mode);
        bool executable = exists && (st.st_mode & S_IXUSR);
        if (numbered) {
          if (executable) eval_va_silence(path);
        } else if (executable) {
          eval_va_silence(path);
        } else if (exists) {
          // Selected by suffix whatever its mode: a script without the
          // execute bit runs through the shell.
          eval_va_silence("/bin/sh", path);
        }
      } else {
        ov_logerr("service", "%s/%s: path too long, not run\n", dir, name);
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
