// The process table, read from /proc.
#pragma once

// An id above 0 of a process whose name is exactly name, or -1.
int pidof(const char *name);
// Sends sig to every process named exactly name (never this process).
// 0 when at least one got it, -1 otherwise.
int killall(const char *name, int sig);
// The process name of pid as the kernel reports it (comm, or argv[0]'s base
// name when comm is cut at 15 characters); "" when there is no such process.
#include <string>
std::string proc_name(int pid);
