// Kernel modules through the module tools.
#pragma once

// Loads (unloads) each space-separated module in the order given, one
// "insmod NAME" ("rmmod NAME") run each. A word starting with '-' is an
// option, not a module name: it is logged and skipped.
//
// The kernel's list of loaded modules (/proc/modules, or the file that
// PROC_MODULES names: the test sandbox's stand-in) is read once per process:
// a module already loaded is not loaded again, one not loaded is not
// unloaded. A successful run of a tool updates what this process knows.
// Without the list (a kernel without modules) every tool runs.
void insmod(const char *modules);
void rmmod(const char *modules);
// A digest of the set of loaded modules as this process knows it (names,
// order ignored): what a kernel can do changes only when it changes. False
// without the list.
bool modules_digest(unsigned long long *digest);
// Tests: forget the list read, so the next call reads it again.
void modules_forget();
