/*
 * Stops services from one constant table. A stop_<svc> function passes its row's name to
 * stop_by_table, which finds the row and has run_simple_stop carry out its steps with the real
 * process and file functions. File lists and extra steps are enum values in the row, turned into
 * paths by file_list and into calls by before_each_step and after_step, so a new value needs its
 * case there. Process stops and file removals go through stop_actions; the extra steps and the
 * clearing of state act directly, whatever actions were passed. stop_softether_part is the one
 * stop that bypasses the table.
 */
#include "daemons/simple_stops.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

// The paths of a file list, each ended by a NUL, an empty one after the
// last.
static const char *file_list(stop_files list) {
  // The \0 written in a list ends its last path, and the literal's own NUL then stands as the
  // empty path that remove_all stops at. Without the written \0, remove_all would step past the
  // end of the literal. NO_FILES breaks out to the shared return below.
  switch (list) {
    case NO_FILES: break;
    case PPP_LINK: return "/tmp/ppp/link\0";
    case FTPSRV_FILES:
      return "/tmp/proftpd/etc/passwd\0"
             "/tmp/proftpd/etc/proftpd.conf\0"
             "/tmp/proftpd/etc/proftpd.scoreboard\0";
    case HTTPD_FILES: return "/var/run/httpd.pid\0";
    case MDNS_FILES: return "/tmp/avahi/services/smb.service\0";
    case RADVD_FILES: return "/var/run/radvd.pid\0";
    case SAMBA3_FILES: return "/tmp/ksmbd.lock\0";
    case UPNP_FILES: return "/tmp/bcmupnp.pid\0";
    case CHILLI_FILES:
      return "/tmp/chilli/chilli.conf\0"
             "/tmp/chilli/hotss.conf\0"
             "/tmp/chilli/ip-up.sh\0"
             "/tmp/chilli/ip-down.sh\0"
             "/var/run/chilli1\0";
  }
  return "";
}

// The per-user mounts the FTP server's start makes under its users folder.
static const char ftp_users_dir[] = "/tmp/proftpd/users/";

// /proc/mounts writes space, tab, newline and backslash as \ooo.
static std::string unescape_mount_field(const std::string &f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    // An escape is taken only when three octal digits follow within the text; a first digit of at
    // most 3 keeps the value within one byte (\377 is 255). A backslash without them is copied as
    // it is.
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' &&
        f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
      // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a space; for "\134" it gives 64 + 24 + 4 =
      // 92, the backslash itself.
      out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
      // Skips the three digits; the loop's own increment passes the backslash.
      i += 3;
    } else {
      out += f[i];
    }
  }
  return out;
}

// Takes the mount points from the kernel's list rather than from the settings, so mounts of users
// since removed from the settings are found too. The flag is not used: mounts are cleared even
// when the server had already died.
static void ftpsrv_unmount_users(bool) {
  std::string mounts;
  // Read whole before the first umount, so the list does not change while it is being walked.
  if (!read_file("/proc/mounts", mounts)) return;
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < mounts.size()) {
    size_t eol = mounts.find('\n', pos);
    // A last line without a newline still counts; pos then lands past the end and the loop
    // finishes.
    if (eol == std::string::npos) eol = mounts.size();
    std::string line = mounts.substr(pos, eol - pos);
    pos = eol + 1;
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    // The second field is the mount point: "/dev/sda1 /tmp/proftpd/users/a\040b ext4 rw" gives
    // "/tmp/proftpd/users/a b". It is cut out before it is decoded, since a decoded space would
    // look like the end of the field.
    std::string point = unescape_mount_field(line.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    // The prefix ends in a slash, so "/tmp/proftpd/users2" does not match, and the length test
    // leaves out a path that is nothing but the prefix.
    if (point.compare(0, strlen(ftp_users_dir), ftp_users_dir) == 0 && point.size() > strlen(ftp_users_dir))
      points.push_back(point);
  }
  // Last mounted first, so a mount inside another goes before it.
  for (auto it = points.rbegin(); it != points.rend(); ++it) eval_va("umount", it->c_str());
}

// A VDSL WAN sits on a VLAN interface made for the PPPoE session: take it
// down and remove it.
static void pppoe_vdsl_down(bool) {
  // Runs after pppd has been stopped, so the session is gone before the interface beneath it. On a
  // WAN without VDSL wan_iface is not touched.
  if (!nvram_matchi("wan_vdsl", 1)) return;
  const char *iface = nvram_safe_get("wan_iface");
  if (!parse_ifname(iface)) {
    ov_logerr("pppoe", "wan_iface: \"%s\" is not an interface name, left alone\n", iface);
    return;
  }
  eval_va("ifconfig", iface, "down");
  iface = nvram_safe_get("wan_iface");
  // The setting was read again after ifconfig ran, so the new text is checked again before it
  // becomes a command argument.
  if (!parse_ifname(iface)) return;
  eval_va("vconfig", "rem", iface);
}

// The in-kernel SMB server keeps running without its user-space helper:
// tell it to stop and unload it.
static void samba3_kill_server(bool) {
  static const char kill_server[] = "/sys/class/ksmbd-control/kill_server";
  // The control file is written only if it exists, while the unload is tried either way. As the
  // row's after step this follows the stop of ksmbd.mountd and comes before the lock file is
  // removed.
  if (f_exists(kill_server)) writestr(kill_server, "hard\n");
  rmmod("ksmbd");
}

// Each VPN component has its own control program, in the flash copy or in
// the RAM copy of the installation; both are asked to stop it.
static void softether_control_stop(const char *proc) {
  // With no such process there is nothing to ask, and neither control program is run.
  if (pidof(proc) <= 0) return;
  // The size of 24 fits the longer path exactly: 23 characters and the NUL. start_softether picks
  // one of these directories by the free space on /jffs, which may have changed since, so the stop
  // does not try to work out which one was used.
  static const char dirs[][24] = {"/jffs/var/softethervpn/", "/var/softethervpn/"};
  for (const char *dir : dirs) {
    std::string prog = strfmt("%s%s", dir, proc);
    eval_va(prog.c_str(), "stop");
  }
}

// The agent's children may outlive the stop; whatever is left gets signal 9.
static void zabbix_kill_left(bool) {
  int pid = pidof("zabbix_agentd");
  if (pid <= 0) return;
  std::string id = strfmt("%d", pid);
  eval_va("kill", "-9", id.c_str());
}

// Rows in name order.
static const simple_stop stop_rows[] = {
    {.service = "3g", .procs = STOP_PROC("pppd", "3g/umts/lte process"), .remove_first = PPP_LINK},
    {.service = "chilli",
     .procs = STOP_PROC("chilli", "daemon"),
     .remove_after = CHILLI_FILES,
     .remove_only_if_running = true},
    {.service = "cron", .procs = STOP_PROC("cron", "daemon")},
    {.service = "dhcp6c", .procs = STOP_PROC("dhcp6c", "daemon")},
    {.service = "dhcp6s", .procs = STOP_PROC("dhcp6s", "daemon")},
    {.service = "dhcpfwd", .procs = STOP_PROC("dhcpfwd", "dhcp forwarder")},
    {.service = "dlna", .procs = STOP_PROC("minidlna", "DLNA Media Server"), .clear_state = true},
    {.service = "freeradius", .procs = STOP_PROC("radiusd", "daemon")},
    {.service = "ftpsrv",
     .procs = STOP_PROC("proftpd", "FTP Server"),
     .remove_first = FTPSRV_FILES,
     .clear_state = true,
     .after = FTPSRV_UNMOUNT_USERS},
    {.service = "heartbeat", .procs = STOP_PROC("bpalogin", "bpalogin"), .remove_after = PPP_LINK},
    {.service = "heartbeat_boot", .procs = STOP_PROC("bpalogin", "bpalogin"), .remove_after = PPP_LINK},
    {.service = "heartbeat_redial", .procs = STOP_PROC("bpalogin", "bpalogin"), .remove_after = PPP_LINK},
    {.service = "httpd", .procs = STOP_PROC("httpd", "daemon"), .remove_after = HTTPD_FILES},
    {.service = "igmprt", .procs = STOP_PROC("igmprt", "multicast daemon")},
    {.service = "iptqueue", .procs = STOP_PROC("iptqueue", "daemon")},
    {.service = "ipvs", .procs = STOP_PROC("ipvsadm", "ipvs daemon")},
    {.service = "lighttpd", .procs = STOP_PROC("lighttpd", "daemon")},
    {.service = "lltd", .procs = STOP_PROC("lld2d", "daemon")},
    {.service = "mactelnetd", .procs = STOP_PROC("mactelnetd", "daemon"), .clear_state = true},
    {.service = "mdns", .procs = STOP_PROC("avahi-daemon", "avahi-daemon"), .remove_after = MDNS_FILES},
    // It has a dependency list, so its stop clears the record like the others.
    {.service = "notifier", .procs = STOP_PROC("notifier", "conntrack notifier"), .clear_state = true},
    {.service = "nstxd", .procs = STOP_PROC("nstxd", "daemon")},
    {.service = "ntpc", .procs = STOP_PROC("ntpclient", "Network Time Protocol client")},
    {.service = "olsrd", .procs = STOP_PROC("olsrd", "daemon")},
    {.service = "pppoe",
     .procs = STOP_PROC("pppd", "pppoe process"),
     .remove_first = PPP_LINK,
     .after = PPPOE_VDSL_DOWN},
    {.service = "pppoe_dual", .procs = STOP_PROC("pppd", "pppoe daemon"), .remove_first = PPP_LINK},
    {.service = "pppoerelay", .procs = STOP_PROC("pppoe-relay", "daemon")},
    {.service = "printer", .procs = STOP_PROC("p910nd", "printer daemon")},
    {.service = "process_monitor", .procs = STOP_PROC("process_monitor", "daemon")},
    {.service = "radio_timer", .procs = STOP_PROC("radio_timer", "daemon")},
    {.service = "radvd", .procs = STOP_PROC("radvd", "daemon"), .remove_after = RADVD_FILES},
    {.service = "redial", .procs = STOP_PROC("redial", "ppp redial daemon")},
    {.service = "resetbutton", .procs = STOP_PROC("resetbutton", "daemon")},
    {.service = "samba3",
     .procs = STOP_PROC("wsdd2", "windows service discovery daemon") STOP_PROC("ksmbd.mountd", "samba daemon"),
     .remove_after = SAMBA3_FILES,
     .after = SAMBA3_KILL_SERVER},
    {.service = "smartdns", .procs = STOP_PROC("smartdns", "daemon")},
    {.service = "snmp", .procs = STOP_PROC("snmpd", "daemon"), .clear_state = true},
    {.service = "softether",
     .procs = STOP_PROC("vpnserver", "SoftEther Server") STOP_PROC("vpnbridge", "SoftEther Bridge")
         STOP_PROC("vpnclient", "SoftEther Client"),
     .before_each = SOFTETHER_CONTROL_STOP},
    {.service = "speedchecker", .procs = STOP_PROC("scc", "speedchecker")},
    {.service = "splashd", .procs = STOP_PROC("nodogsplash", "nodogsplash daemon")},
    {.service = "sshd", .procs = STOP_PROC("dropbear", "ssh daemon"), .clear_state = true},
    {.service = "stabridge", .procs = STOP_PROC("relayd", "Client Bridge Relay Daemon")},
    {.service = "syslog",
     .procs = STOP_PROC("klogd", "kernel log daemon") STOP_PROC("syslogd", "syslog daemon"),
     .clear_state = true},
    {.service = "telnetd", .procs = STOP_PROC("telnetd", "daemon"), .clear_state = true},
    {.service = "tor", .procs = STOP_PROC("tor", "daemon"), .clear_state = true},
    {.service = "transmission", .procs = STOP_PROC("transmissiond", "daemon"), .timeout = 10, .clear_state = true},
    {.service = "ttraff", .procs = STOP_PROC("ttraff", "traffic counter daemon"), .clear_state = true},
    {.service = "unbound", .procs = STOP_PROC("unbound", "daemon")},
    {.service = "upnp", .procs = STOP_PROC("upnp", "daemon"), .remove_after = UPNP_FILES},
    {.service = "watchdog", .procs = STOP_PROC("watchdog", "watchdog timer")},
    {.service = "wifidog", .procs = STOP_PROC("wifidog", "daemon")},
    {.service = "wland", .procs = STOP_PROC("wland", "daemon")},
    {.service = "wol", .procs = STOP_PROC("wol", "Wake On LAN Daemon"), .clear_state = true},
    {.service = "zabbix", .procs = STOP_PROC("zabbix_agentd", "daemon"), .after = ZABBIX_KILL_LEFT},
    {.service = "zebra",
     .procs = STOP_PROC("watchquagga", "daemon") STOP_PROC("zebra", "daemon") STOP_PROC("ripd", "daemon")
         STOP_PROC("ospfd", "daemon") STOP_PROC("ospf6d", "daemon") STOP_PROC("bgpd", "daemon")},
};

const simple_stop *simple_stop_rows(unsigned *count) {
  *count = sizeof(stop_rows) / sizeof(stop_rows[0]);
  // The table is static and constant, so the pointer stays valid for the life of the program and
  // the caller must not free it.
  return stop_rows;
}

const simple_stop *find_simple_stop(const char *service) {
  // A plain walk that does not rely on the name order of the rows. The match is exact, including
  // case, and the first matching row wins.
  for (const simple_stop &row : stop_rows)
    if (strcmp(row.service, service) == 0) return &row;
  return nullptr;
}

static void remove_all(stop_files list, const stop_actions &actions) {
  // Steps over each path and its NUL: "/tmp/ppp/link" has 13 characters, so the pointer moves 14
  // and meets the ending NUL. The result of a removal is ignored, so one failure does not keep the
  // other files from being tried.
  for (const char *path = file_list(list); *path; path += strlen(path) + 1) actions.remove(path);
}

static void before_each_step(stop_step step, const char *proc) {
  // The other steps do nothing in this position; a row that named one of them as before_each would
  // silently skip it.
  if (step == SOFTETHER_CONTROL_STOP) softether_control_stop(proc);
}

static void after_step(stop_step step, bool was_running) {
  // There is no default case, so a compiler that warns about unhandled enum values can point out a
  // step added without a call here. SOFTETHER_CONTROL_STOP has its effect only ahead of a process.
  switch (step) {
    case NO_STEP:
    case SOFTETHER_CONTROL_STOP: break;
    case FTPSRV_UNMOUNT_USERS: ftpsrv_unmount_users(was_running); break;
    case PPPOE_VDSL_DOWN: pppoe_vdsl_down(was_running); break;
    case SAMBA3_KILL_SERVER: samba3_kill_server(was_running); break;
    case ZABBIX_KILL_LEFT: zabbix_kill_left(was_running); break;
  }
}

// The next start of the service runs whatever its settings: the record of
// its dependency list (the registry row's, so the list exists once) goes.
static void clear_state(const char *service) {
  const char *deps = service_deps(service);
  // A row with clear_state set needs a dependency list in the registry; without one the stop still
  // finishes, but no record is cleared.
  if (!deps) {
    ov_logerr("service", "%s: no dependency list to clear\n", service);
    return;
  }
  nvram_delstates(deps);
}

int run_simple_stop(const simple_stop &row, const stop_actions &actions) {
  // These files go before any process is touched, and whether or not one turns out to be running.
  remove_all(row.remove_first, actions);
  bool running = false;
  // Walks name and description pairs until an empty name. In "cron\0daemon\0" the name is at 0,
  // the description at 5 and the next name at 12, which is the closing NUL. The zebra row's six
  // pairs take 83 bytes and that NUL makes 84, the whole of procs, so a longer row needs a larger
  // array.
  for (const char *name = row.procs; *name;) {
    const char *description = name + strlen(name) + 1;
    before_each_step(row.before_each, name);
    // One process found is enough to set the flag, and a process not found does not end the loop.
    // Order within a row matters: watchquagga comes first in the zebra row because it restarts
    // routing daemons that go down.
    if (actions.stop(name, description, row.timeout) > 0) running = true;
    name = description + strlen(description) + 1;
  }
  after_step(row.after, running);
  // Only the chilli row sets remove_only_if_running: stopping it when it is not running leaves its
  // configuration and scripts in place. For the other rows the files go in either case.
  if (!row.remove_only_if_running || running) remove_all(row.remove_after, actions);
  if (row.clear_state) clear_state(row.service);
  return running ? 1 : 0;
}

// Gives 1 or 0 from run_simple_stop, so a caller can tell a missing row (-1) from a service that
// was not running (0).
int stop_by_table(const char *service) {
  const simple_stop *row = find_simple_stop(service);
  if (!row) {
    ov_logerr("service", "%s: no stop row\n", service);
    return -1;
  }
  // Never removed through a directory another user could point elsewhere.
  static const stop_actions real = {stop_process, unlink_trusted};
  return run_simple_stop(*row, real);
}

// These operations take no argument, so each one carries its row's name as text. The compiler
// cannot check that text: a name without a row shows only when the stop runs, as a log line and
// -1.
int stop_3g() { return stop_by_table("3g"); }
int stop_chilli() { return stop_by_table("chilli"); }
int stop_cron() { return stop_by_table("cron"); }
int stop_dhcp6c() { return stop_by_table("dhcp6c"); }
int stop_dhcp6s() { return stop_by_table("dhcp6s"); }
int stop_dhcpfwd() { return stop_by_table("dhcpfwd"); }
int stop_dlna() { return stop_by_table("dlna"); }
int stop_freeradius() { return stop_by_table("freeradius"); }
// The server is stopped before its users' mounts are taken down, because a mount still in use
// cannot be unmounted.
int stop_ftpsrv() { return stop_by_table("ftpsrv"); }
// The three heartbeat rows differ only in their name and stop the same bpalogin process; a change
// to one belongs in all three.
int stop_heartbeat() { return stop_by_table("heartbeat"); }
int stop_heartbeat_boot() { return stop_by_table("heartbeat_boot"); }
int stop_heartbeat_redial() { return stop_by_table("heartbeat_redial"); }
int stop_httpd() { return stop_by_table("httpd"); }
int stop_igmprt() { return stop_by_table("igmprt"); }
int stop_ipvs() { return stop_by_table("ipvs"); }
int stop_iptqueue() { return stop_by_table("iptqueue"); }
int stop_lighttpd() { return stop_by_table("lighttpd"); }
int stop_lltd() { return stop_by_table("lltd"); }
int stop_mactelnetd() { return stop_by_table("mactelnetd"); }
int stop_mdns() { return stop_by_table("mdns"); }
int stop_notifier() { return stop_by_table("notifier"); }
int stop_nstxd() { return stop_by_table("nstxd"); }
int stop_ntpc() { return stop_by_table("ntpc"); }
int stop_olsrd() { return stop_by_table("olsrd"); }
// The 3g, pppoe and pppoe_dual rows all search for pppd, and the name does not tell their sessions
// apart. Of the three, only this one also removes the VDSL interface.
int stop_pppoe() { return stop_by_table("pppoe"); }
int stop_pppoe_dual() { return stop_by_table("pppoe_dual"); }
int stop_pppoerelay() { return stop_by_table("pppoerelay"); }
int stop_printer() { return stop_by_table("printer"); }
int stop_process_monitor() { return stop_by_table("process_monitor"); }
int stop_radio_timer() { return stop_by_table("radio_timer"); }
int stop_radvd() { return stop_by_table("radvd"); }
int stop_redial() { return stop_by_table("redial"); }
int stop_resetbutton() { return stop_by_table("resetbutton"); }
int stop_samba3() { return stop_by_table("samba3"); }
int stop_smartdns() { return stop_by_table("smartdns"); }
int stop_snmp() { return stop_by_table("snmp"); }
int stop_softether() { return stop_by_table("softether"); }
// Used by start_softether to end the components that are switched off while leaving the others
// running, which the table's softether row cannot do. The control program is asked first, then the
// process is stopped by name; the result is that of stop_process.
int stop_softether_part(const char *proc, const char *description) {
  softether_control_stop(proc);
  return stop_process(proc, description);
}
int stop_speedchecker() { return stop_by_table("speedchecker"); }
int stop_splashd() { return stop_by_table("splashd"); }
int stop_sshd() { return stop_by_table("sshd"); }
int stop_stabridge() { return stop_by_table("stabridge"); }
// klogd goes first because it hands the kernel's messages to syslogd.
int stop_syslog() { return stop_by_table("syslog"); }
int stop_telnetd() { return stop_by_table("telnetd"); }
int stop_tor() { return stop_by_table("tor"); }
// The one row with its own timeout: 10 seconds instead of the default 2.
int stop_transmission() { return stop_by_table("transmission"); }
int stop_ttraff() { return stop_by_table("ttraff"); }
int stop_unbound() { return stop_by_table("unbound"); }
int stop_upnp() { return stop_by_table("upnp"); }
int stop_watchdog() { return stop_by_table("watchdog"); }
int stop_wifidog() { return stop_by_table("wifidog"); }
int stop_wland() { return stop_by_table("wland"); }
int stop_wol() { return stop_by_table("wol"); }
int stop_zabbix() { return stop_by_table("zabbix"); }
int stop_zebra() { return stop_by_table("zebra"); }
