// The stops that are little more than stop_process: one constant table of
// {service, processes with descriptions, timeout, files to remove} and a few
// small further steps, and the stop_<svc> operations the registry points at.
#pragma once

// The rows hold their text inline and name their file lists and further
// steps, so the table has no pointers for the loader to relocate at start.

// The files rows remove (the lists are in simple_stops.cpp).
enum stop_files : unsigned char {
  NO_FILES,
  PPP_LINK,
  FTPSRV_FILES,
  HTTPD_FILES,
  MDNS_FILES,
  RADVD_FILES,
  SAMBA3_FILES,
  UPNP_FILES,
  CHILLI_FILES,
};

// Further steps of a row (the functions are in simple_stops.cpp).
enum stop_step : unsigned char {
  NO_STEP,
  SOFTETHER_CONTROL_STOP,  // before each process: its control program's stop
  FTPSRV_UNMOUNT_USERS,    // after the processes
  PPPOE_VDSL_DOWN,
  SAMBA3_KILL_SERVER,
  ZABBIX_KILL_LEFT,
};

// One process to stop in a row's procs: the name searched in the process
// table and the text the log lines use.
#define STOP_PROC(name, description) name "\0" description "\0"

// One row. The steps run in this order: remove_first, the processes in order
// (before_each ahead of each), after, remove_after (only when one was
// running if remove_only_if_running), then the state record of the
// service's dependency list is cleared when clear_state is set.
struct simple_stop {
  char service[17];
  char procs[84];  // STOP_PROC texts one after another; an empty name ends them
  int timeout = 2;  // seconds, for each process
  stop_files remove_first = NO_FILES;
  stop_files remove_after = NO_FILES;
  bool remove_only_if_running = false;
  bool clear_state = false;
  stop_step before_each = NO_STEP;
  // Told whether one of the row's processes was found running.
  stop_step after = NO_STEP;
};

// The row of service, or nullptr.
const simple_stop *find_simple_stop(const char *service);
// Every row, for tests and listings.
const simple_stop *simple_stop_rows(unsigned *count);

// What a row's steps act through; the operations use stop_process and
// unlink, tests pass recording functions.
struct stop_actions {
  int (*stop)(const char *name, const char *description, int timeout);
  int (*remove)(const char *path);
};
// Runs the row's steps. 1 when one of its processes was running, else 0.
int run_simple_stop(const simple_stop &row, const stop_actions &actions);
// run_simple_stop of the named row with stop_process and unlink; -1 when
// there is no such row.
int stop_by_table(const char *service);

int stop_3g();
int stop_chilli();
int stop_cron();
int stop_dhcp6c();
int stop_dhcp6s();
int stop_dhcpfwd();
int stop_dlna();
int stop_freeradius();
int stop_ftpsrv();
int stop_heartbeat();
int stop_heartbeat_boot();
int stop_heartbeat_redial();
int stop_httpd();
int stop_igmprt();
int stop_ipvs();
int stop_iptqueue();
int stop_lighttpd();
int stop_lltd();
int stop_mactelnetd();
int stop_mdns();
int stop_notifier();
int stop_nstxd();
int stop_ntpc();
int stop_olsrd();
int stop_pppoe();
int stop_pppoe_dual();
int stop_pppoerelay();
int stop_printer();
int stop_process_monitor();
int stop_radio_timer();
int stop_radvd();
int stop_redial();
int stop_resetbutton();
int stop_samba3();
int stop_smartdns();
int stop_snmp();
int stop_softether();
// One SoftEther component ("vpnclient", "vpnserver", "vpnbridge"): its own
// stop command under both install directories, then the process.
int stop_softether_part(const char *proc, const char *description);
int stop_speedchecker();
int stop_splashd();
int stop_sshd();
int stop_stabridge();
int stop_syslog();
int stop_telnetd();
int stop_tor();
int stop_transmission();
int stop_ttraff();
int stop_unbound();
int stop_upnp();
int stop_watchdog();
int stop_wifidog();
int stop_wland();
int stop_wol();
int stop_zabbix();
int stop_zebra();
