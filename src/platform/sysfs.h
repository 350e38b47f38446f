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
