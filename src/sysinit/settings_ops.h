// The settings repair at boot (services "nvram", "restore_defaults") and the
// CPU clock choice ("overclocking").
#pragma once

// Clears the last boot's run-time values and migrates a store written by
// older firmware to the current settings version; a migration is committed
// (the store before it saved as a flash file of its own), and the last one
// restarts the device, only once its commit succeeded.
int start_nvram();
// The factory reset when one is due, else the defaults of the settings that
// have none; the boot-state flags.
int start_restore_defaults();
// Stores the CPU clock "overclocking" in the boot loader's "clkfreq" and
// restarts, when the clock generator allows that clock.
int start_overclocking();
