// Helpers every daemon-wrapping service uses: stopping a daemon, and turning a
// setting into a file or a script.
#pragma once
#include <string>

#include "kit/trust.h"

// Stops every process named exactly name: SIGTERM, then up to timeout x 10
// polls 100 ms apart, then SIGKILL. 1 when one was running, 0 when none was.
int stop_process(const char *name, const char *description, int timeout = 2);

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
