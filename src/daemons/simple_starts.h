// Starts that check a setting or two and run their daemon: the daemon's
// name is the program run, logged, through the command runner.
#pragma once

// Host name rule: labels of 1 to 63 of [A-Za-z0-9-], no label starting or
// ending with '-', separated by single dots, at most 253 characters.
bool valid_hostname(const char *name);

int start_hostname();
int start_resetbutton();
int start_iptqueue();
int start_process_monitor();
int start_notifier();
int start_watchdog();
int start_wland();
int start_nstxd();
int start_wol();
int start_lltd();
int start_redial();
int start_zabbix();
int start_radio_timer();
