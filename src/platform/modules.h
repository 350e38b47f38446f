// Kernel modules through the module tools.
#pragma once

// Loads (unloads) each space-separated module in the order given.
void insmod(const char *modules);
void rmmod(const char *modules);
