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
//
// Each returns the number of modules that are not in the state asked for
// afterwards (a tool that failed, a word that is no module name): 0 when
// all are.
int insmod(const char *modules);
int rmmod(const char *modules);
// The same through "modprobe NAME" and "modprobe -r NAME" (which also load
// and unload the modules a module needs).
int modprobe(const char *modules);
int modprobe_remove(const char *modules);
// True when the kernel's list names the module (as loaded, or by this
// process's own successful runs); false without a list.
bool module_loaded(const char *name);
// A digest of the kernel's list of loaded modules as this process read it
// (names, order ignored; not the loads of this process, which the next
// process reads from the kernel): what a kernel can do changes only when
// the set changes. False without the list.
bool modules_digest(unsigned long long *digest);
// Tests: forget the list read, so the next call reads it again.
void modules_forget();
