// Kernel modules through the module tools.
#pragma once

// Loads (unloads) each space-separated module in the order given, one
// "insmod NAME" ("rmmod NAME") run each. A word starting with '-' is an
// option, not a module name: it is logged and skipped.
void insmod(const char *modules);
void rmmod(const char *modules);
