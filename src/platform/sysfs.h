// Writes to /proc and /sys and other small files.
#pragma once
#include "platform/fmt.h"

// Each returns 0 when the whole text was written, -1 otherwise (logged).
int writeproc(const char *path, const char *text);
int writestr(const char *path, const char *text);
int writeint(const char *path, int value);
int writeprocsys(const char *name, const char *text);     // under /proc/sys/
int writeprocsysnet(const char *name, const char *text);  // under /proc/sys/net/
int writevaproc(const char *text, const char *fmt, ...) OV_PRINTF(2, 3);
bool f_exists(const char *path);
// The host and domain names of the system (sethostname, setdomainname):
// 0, or -1 with errno; shown instead in a dry run.
int set_host_name(const char *name);
int set_domain_name(const char *name);
