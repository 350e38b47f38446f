// Starts that check a setting or two and run their daemon: the daemon's
// name is the program run, logged, through the command runner.
#pragma once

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
