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

// Files the rows remove (null-terminated lists).
static const char *const ppp_link[] = {"/tmp/ppp/link", nullptr};
static const char *const ftpsrv_files[] = {"/tmp/proftpd/etc/passwd", "/tmp/proftpd/etc/proftpd.conf",
                                           "/tmp/proftpd/etc/proftpd.scoreboard", nullptr};
static const char *const httpd_files[] = {"/var/run/httpd.pid", nullptr};
static const char *const mdns_files[] = {"/tmp/avahi/services/smb.service", nullptr};
static const char *const radvd_files[] = {"/var/run/radvd.pid", nullptr};
static const char *const samba3_files[] = {"/tmp/ksmbd.lock", nullptr};
static const char *const upnp_files[] = {"/tmp/bcmupnp.pid", nullptr};
static const char *const chilli_files[] = {"/tmp/chilli/chilli.conf", "/tmp/chilli/hotss.conf",
                                           "/tmp/chilli/ip-up.sh",    "/tmp/chilli/ip-down.sh",
                                           "/var/run/chilli1",        nullptr};

// The per-user mounts the FTP server's start makes under its users folder.
static const char ftp_users_dir[] = "/tmp/proftpd/users/";

// /proc/mounts writes space, tab, newline and backslash as \ooo.
static std::string unescape_mount_field(const std::string &f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' &&
        f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
      out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
      i += 3;
    } else {
      out += f[i];
    }
  }
  return out;
}

static void ftpsrv_unmount_users(bool) {
  std::string mounts;
  if (!read_file("/proc/mounts", mounts)) return;
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < mounts.size()) {
    size_t eol = mounts.find('\n', pos);
    if (eol == std::string::npos) eol = mounts.size();
    std::string line = mounts.substr(pos, eol - pos);
    pos = eol + 1;
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    std::string point = unescape_mount_field(line.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    if (point.compare(0, strlen(ftp_users_dir), ftp_users_dir) == 0 && point.size() > strlen(ftp_users_dir))
      points.push_back(point);
  }
  // Last mounted first, so a mount inside another goes before it.
  for (auto it = points.rbegin(); it != points.rend(); ++it) eval_va("umount", it->c_str());
}

// A VDSL WAN sits on a VLAN interface made for the PPPoE session: take it
// down and remove it.
static void pppoe_vdsl_down(bool) {
  if (!nvram_matchi("wan_vdsl", 1)) return;
  const char *iface = nvram_safe_get("wan_iface");
  if (!parse_ifname(iface)) {
    ov_logerr("pppoe", "wan_iface: \"%s\" is not an interface name, left alone\n", iface);
    return;
  }
  eval_va("ifconfig", iface, "down");
  iface = nvram_safe_get("wan_iface");
  if (!parse_ifname(iface)) return;
  eval_va("vconfig", "rem", iface);
}

// The in-kernel SMB server keeps running without its user-space helper:
// tell it to stop and unload it.
static void samba3_kill_server(bool) {
  static const char kill_server[] = "/sys/class/ksmbd-control/kill_server";
  if (f_exists(kill_server)) writestr(kill_server, "hard\n");
  rmmod("ksmbd");
}

// Each VPN component has its own control program, in the flash copy or in
// the RAM copy of the installation; both are asked to stop it.
static void softether_control_stop(const char *proc) {
  if (pidof(proc) <= 0) return;
  static const char *const dirs[] = {"/jffs/var/softethervpn/", "/var/softethervpn/"};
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
    {.service = "3g", .procs = {{"pppd", "3g/umts/lte process"}}, .remove_first = ppp_link},
    {.service = "chilli",
     .procs = {{"chilli", "daemon"}},
     .remove_after = chilli_files,
     .remove_only_if_running = true},
    {.service = "cron", .procs = {{"cron", "daemon"}}},
    {.service = "dhcp6c", .procs = {{"dhcp6c", "daemon"}}},
    {.service = "dhcp6s", .procs = {{"dhcp6s", "daemon"}}},
    {.service = "dhcpfwd", .procs = {{"dhcpfwd", "dhcp forwarder"}}},
    {.service = "dlna", .procs = {{"minidlna", "DLNA Media Server"}}, .clear_state = true},
    {.service = "freeradius", .procs = {{"radiusd", "daemon"}}},
    {.service = "ftpsrv",
     .procs = {{"proftpd", "FTP Server"}},
     .remove_first = ftpsrv_files,
     .clear_state = true,
     .after = ftpsrv_unmount_users},
    {.service = "heartbeat", .procs = {{"bpalogin", "bpalogin"}}, .remove_after = ppp_link},
    {.service = "heartbeat_boot", .procs = {{"bpalogin", "bpalogin"}}, .remove_after = ppp_link},
    {.service = "heartbeat_redial", .procs = {{"bpalogin", "bpalogin"}}, .remove_after = ppp_link},
    {.service = "httpd", .procs = {{"httpd", "daemon"}}, .remove_after = httpd_files},
    {.service = "igmprt", .procs = {{"igmprt", "multicast daemon"}}},
    {.service = "iptqueue", .procs = {{"iptqueue", "daemon"}}},
    {.service = "ipvs", .procs = {{"ipvsadm", "ipvs daemon"}}},
    {.service = "lighttpd", .procs = {{"lighttpd", "daemon"}}},
    {.service = "lltd", .procs = {{"lld2d", "daemon"}}},
    {.service = "mactelnetd", .procs = {{"mactelnetd", "daemon"}}, .clear_state = true},
    {.service = "mdns", .procs = {{"avahi-daemon", "avahi-daemon"}}, .remove_after = mdns_files},
    // It has a dependency list, so its stop clears the record like the others.
    {.service = "notifier", .procs = {{"notifier", "conntrack notifier"}}, .clear_state = true},
    {.service = "nstxd", .procs = {{"nstxd", "daemon"}}},
    {.service = "ntpc", .procs = {{"ntpclient", "Network Time Protocol client"}}},
    {.service = "olsrd", .procs = {{"olsrd", "daemon"}}},
    {.service = "pppoe", .procs = {{"pppd", "pppoe process"}}, .remove_first = ppp_link, .after = pppoe_vdsl_down},
    {.service = "pppoe_dual", .procs = {{"pppd", "pppoe daemon"}}, .remove_first = ppp_link},
    {.service = "pppoerelay", .procs = {{"pppoe-relay", "daemon"}}},
    {.service = "printer", .procs = {{"p910nd", "printer daemon"}}},
    {.service = "process_monitor", .procs = {{"process_monitor", "daemon"}}},
    {.service = "radio_timer", .procs = {{"radio_timer", "daemon"}}},
    {.service = "radvd", .procs = {{"radvd", "daemon"}}, .remove_after = radvd_files},
    {.service = "redial", .procs = {{"redial", "ppp redial daemon"}}},
    {.service = "resetbutton", .procs = {{"resetbutton", "daemon"}}},
    {.service = "samba3",
     .procs = {{"wsdd2", "windows service discovery daemon"}, {"ksmbd.mountd", "samba daemon"}},
     .remove_after = samba3_files,
     .after = samba3_kill_server},
    {.service = "smartdns", .procs = {{"smartdns", "daemon"}}},
    {.service = "snmp", .procs = {{"snmpd", "daemon"}}, .clear_state = true},
    {.service = "softether",
     .procs = {{"vpnserver", "SoftEther Server"}, {"vpnbridge", "SoftEther Bridge"}, {"vpnclient", "SoftEther Client"}},
     .before_each = softether_control_stop},
    {.service = "speedchecker", .procs = {{"scc", "speedchecker"}}},
    {.service = "splashd", .procs = {{"nodogsplash", "nodogsplash daemon"}}},
    {.service = "sshd", .procs = {{"dropbear", "ssh daemon"}}, .clear_state = true},
    {.service = "stabridge", .procs = {{"relayd", "Client Bridge Relay Daemon"}}},
    {.service = "syslog", .procs = {{"klogd", "kernel log daemon"}, {"syslogd", "syslog daemon"}}, .clear_state = true},
    {.service = "telnetd", .procs = {{"telnetd", "daemon"}}, .clear_state = true},
    {.service = "tor", .procs = {{"tor", "daemon"}}, .clear_state = true},
    {.service = "transmission", .procs = {{"transmissiond", "daemon"}}, .timeout = 10, .clear_state = true},
    {.service = "ttraff", .procs = {{"ttraff", "traffic counter daemon"}}, .clear_state = true},
    {.service = "unbound", .procs = {{"unbound", "daemon"}}},
    {.service = "upnp", .procs = {{"upnp", "daemon"}}, .remove_after = upnp_files},
    {.service = "watchdog", .procs = {{"watchdog", "watchdog timer"}}},
    {.service = "wifidog", .procs = {{"wifidog", "daemon"}}},
    {.service = "wland", .procs = {{"wland", "daemon"}}},
    {.service = "wol", .procs = {{"wol", "Wake On LAN Daemon"}}, .clear_state = true},
    {.service = "zabbix", .procs = {{"zabbix_agentd", "daemon"}}, .after = zabbix_kill_left},
    {.service = "zebra",
     .procs = {{"watchquagga", "daemon"},
               {"zebra", "daemon"},
               {"ripd", "daemon"},
               {"ospfd", "daemon"},
               {"ospf6d", "daemon"},
               {"bgpd", "daemon"}}},
};

const simple_stop *simple_stop_rows(unsigned *count) {
  *count = sizeof(stop_rows) / sizeof(stop_rows[0]);
  return stop_rows;
}

const simple_stop *find_simple_stop(const char *service) {
  for (const simple_stop &row : stop_rows)
    if (strcmp(row.service, service) == 0) return &row;
  return nullptr;
}

static void remove_all(const char *const *paths, const stop_actions &actions) {
  for (; paths && *paths; ++paths) actions.remove(*paths);
}

// The next start of the service runs whatever its settings: the record of
// its dependency list (the registry row's, so the list exists once) goes.
static void clear_state(const char *service) {
  const char *deps = service_deps(service);
  if (!deps) {
    ov_logerr("service", "%s: no dependency list to clear\n", service);
    return;
  }
  nvram_delstates(deps);
}

int run_simple_stop(const simple_stop &row, const stop_actions &actions) {
  remove_all(row.remove_first, actions);
  bool running = false;
  for (const stop_target &t : row.procs) {
    if (!t.name) break;
    if (row.before_each) row.before_each(t.name);
    if (actions.stop(t.name, t.description, row.timeout) > 0) running = true;
  }
  if (row.after) row.after(running);
  if (!row.remove_only_if_running || running) remove_all(row.remove_after, actions);
  if (row.clear_state) clear_state(row.service);
  return running ? 1 : 0;
}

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

int stop_3g() { return stop_by_table("3g"); }
int stop_chilli() { return stop_by_table("chilli"); }
int stop_cron() { return stop_by_table("cron"); }
int stop_dhcp6c() { return stop_by_table("dhcp6c"); }
int stop_dhcp6s() { return stop_by_table("dhcp6s"); }
int stop_dhcpfwd() { return stop_by_table("dhcpfwd"); }
int stop_dlna() { return stop_by_table("dlna"); }
int stop_freeradius() { return stop_by_table("freeradius"); }
int stop_ftpsrv() { return stop_by_table("ftpsrv"); }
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
int stop_softether_part(const char *proc, const char *description) {
  softether_control_stop(proc);
  return stop_process(proc, description);
}
int stop_speedchecker() { return stop_by_table("speedchecker"); }
int stop_splashd() { return stop_by_table("splashd"); }
int stop_sshd() { return stop_by_table("sshd"); }
int stop_stabridge() { return stop_by_table("stabridge"); }
int stop_syslog() { return stop_by_table("syslog"); }
int stop_telnetd() { return stop_by_table("telnetd"); }
int stop_tor() { return stop_by_table("tor"); }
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
