// Files root may run: only those nobody but root could have written or put
// in place. /tmp is world-writable on a router and some daemons run as an
// unprivileged user, so a script is run only when it is root's own file in
// a directory where nobody else can replace it.
#pragma once
#include "platform/run.h"

// Why path may not be run as root, or nullptr when it may. The file must be
// a regular file owned by root (or by the user this program runs as), not
// writable by group or others, checked with lstat and again with fstat on
// the opened file (the same file both times). Its directory must be owned
// by root (or this user) and either not writable by group or others, or
// sticky (as /tmp is: others cannot rename or unlink root's file there).
// follow_link: a symlink to such a file is accepted (the user's hook
// scripts); otherwise a symlink is refused. *missing is set when there is
// no file at all.
const char *script_untrusted(const char *path, bool follow_link, bool *missing = nullptr);

// True when path may be run; a file that is there but may not is logged
// with the reason (a missing one is not).
bool script_trusted(const char *path, bool follow_link);

// Runs the script at path with args when it is there and script_trusted;
// its exit status, or -1 when it was not run.
template <class... A> int run_trusted_script(const char *path, A... args) {
  if (!script_trusted(path, false)) return -1;
  return eval_va(path, args...);
}
