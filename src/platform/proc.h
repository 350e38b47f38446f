// The process table, read from /proc.
#pragma once
#include <string>

// An id above 0 of a live process whose name is exactly name, or -1. Names
// longer than the kernel's 15 characters are compared with the base name of
// argv[0]; zombies do not count.
int pidof(const char *name);
// As pidof, trying first the pid that the daemon's pid file holds: that pid
// is taken only when it is a live process named exactly name (as pidof
// compares it); a missing, stale, foreign or malformed file costs nothing
// but the read, and the process table is scanned as pidof does. pidfile
// may be null (the scan alone).
int pidof_pidfile(const char *name, const char *pidfile);
// Sends sig to every process named exactly name (never this process).
// 0 when at least one got it, -1 otherwise.
int killall(const char *name, int sig);
// Sends sig to pid: kill(2)'s result, errno as it left it. A dry run shows
// the signal instead (and pidof then counts a process ended by it as gone).
int kill_pid(int pid, int sig);
// Sends sig only to the main processes named name: those whose parent has
// another name, not the workers a daemon forked under its own name (a
// worker that dies of a signal meant for the main process takes the daemon
// down). 0 when at least one got it, -1 otherwise.
int killall_leaders(const char *name, int sig);
// The process name of pid as the kernel reports it (comm, or argv[0]'s base
// name when comm is cut at 15 characters); "" when there is no such process.
std::string proc_name(int pid);
