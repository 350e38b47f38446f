// The early system set-up before the boot sequence: file systems and device
// nodes ("devinit"), the hardware and the board's once-per-device
// adjustments ("sysinit"), the settings repair, kernel tuning and login
// banner ("post_sysinit"), and the kernel parameters kept in the settings
// ("sysctl_config", "sysctl_cleanup").
#pragma once
#include <string>

#include "sysinit/board_fixups.h"

int start_devinit();
int start_sysinit();
int start_post_sysinit();
int start_sysctl_config();
int start_sysctl_cleanup();

// The radio's regulatory country and revision, unless its
// "wl%d_country_rev" is empty.
void set_wl_country(int radio, const char *country, const char *revision);
// The country from the boot loader's environment for count radios.
void country_from_bootloader(int count);
// The calibration values of the "board_data" partition.
void read_rpcal();
// Each pair of table stored under prefix.
void set_calibration(const char *prefix, const calibration_pair *table);

// The pure parts, for tests.
// The default queueing discipline from "svqos_aqd" and
// "tcp_congestion_control", and the module it needs (*module).
const char *default_qdisc(const char *aqd, const char *congestion, const char **module);
// The text of /tmp/loginprompt for the board name.
std::string login_prompt(const char *board);
