// The station supplicant's files made real, and the service "supplicant"
// (the legacy radios' supplicant: `service supplicant main <if> [ssid]`).
#pragma once
#include "wireless/supplicant_conf.h"

// Carries out a built supplicant file for ifname: the LEDs, the flags to
// store, the logs; then the certificate directory (0700, only when root
// alone controls it) with its files (0600) and "/tmp/<if>_wpa_supplicant.conf"
// (0600). A refused build removes the old file. 0, or -1.
int install_supplicant_file(const char *ifname, const supplicant_build &b);
int supplicant_main(int argc, char **argv);
// The supplicant of ifname on a legacy radio (ssid null: its setting):
// its file, the commands before, then wpa_supplicant. 0; -1 when it did not
// start; -2 when the settings make no file.
int start_legacy_supplicant(const char *ifname, const char *ssid);
