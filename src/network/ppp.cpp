/*
 * Brings up the PPP WAN links from the nvram settings: option files for PPPoE and PPTP, the whole
 * L2TP start, and the pppoecd sessions. The text comes from the builders in ppp_conf, and ppp_link
 * writes it, makes the hook links and applies the VLAN steps. Each path checks the PPP directory
 * first, then writes its files, and starts a daemon only when nothing was refused. The functions
 * share state through nvram keys such as "action_service" and "pppoe_ifname0", and through the
 * files under /tmp/ppp.
 */
#include "network/ppp.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "network/dhcpc.h"
#include "network/ppp_link.h"
#include "network/switch_vlan.h"
#include "network/wanface.h"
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

static const char kTag[] = "ppp";

// The IPTV client on the VDSL VLAN 8 interface.
static void start_iptv_client(const char *ifname) {
  nvram_set("tvnicfrom", ifname);
  remove_file("/tmp/dhcpc_tv");
  if (make_symlink("/sbin/rc", "/tmp/dhcpc_tv") != 0) ov_logerr(kTag, "cannot link /tmp/dhcpc_tv\n");
  start_udhcpc(ifname, "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
}

// The port mapping runs before the plan, because the base interface it returns is an input of the
// plan. A refused plan returns before any VLAN is touched.
bool write_pppoe_options() {
  if (!ppp_dir_ready(kTag)) return false;
  const char *w = nvram_safe_get("wan_ifname");
  bool vdsl = nvram_matchi("wan_vdsl", 1);
  int map = pppoe_vlan_mapping(w, vdsl, false);
  // A "vlan2" WAN gives mapping 1 with VDSL and 0 without; "eth0" gives -1, so the switch is left
  // alone and the plan takes its base from wan_ifname.
  const char *base = map >= 0 ? set_vdsl_port_mapping(map) : "";
  pppoe_vlan_plan plan = plan_pppoe_vlan(w, vdsl, nvram_matchi("dtag_vlan8", 1), nvram_matchi("dtag_bng", 1),
                                         false, base);
  if (!plan.ok) {
    ov_logerr(kTag, "%s, /tmp/ppp/options.pppoe not written\n", plan.why.c_str());
    return false;
  }
  // The VLAN steps come before the file, so the interface named in its "nic-" line is set up by
  // the time pppd reads it.
  apply_pppoe_vlan(plan, start_iptv_client);
  return write_ppp_text(kTag, "/tmp/ppp/options.pppoe", build_pppoe_options(plan.nic, false));
}

bool write_pptp_options(const char *server, const char *user) {
  if (!ppp_dir_ready(kTag)) return false;
  ppp_hook_links();
  // With connect-errors linked to /dev/null, what is written to it is discarded instead of filling
  // /tmp.
  remove_file("/tmp/ppp/connect-errors");
  if (make_symlink("/dev/null", "/tmp/ppp/connect-errors") != 0) ov_logerr(kTag, "cannot link connect-errors\n");
  // A refused server or user returns here, so the redial daemon is not started for a link without
  // options.
  if (!write_ppp_text(kTag, "/tmp/ppp/options.pptp", build_pptp_options(server, user))) return false;
  if (!nvram_matchi("ppp_demand", 1)) service_call("redial", "start");
  return true;
}

// A setting of a user name or password field (79 characters).
static bool field_setting(const char *key, std::string *out) {
  const char *v = nvram_safe_get(key);
  // The limit is inclusive: 79 characters pass, 80 are refused, and *out is then left as it was.
  if (strlen(v) > PPP_FIELD_MAX) {
    ov_logerr(kTag, "%s: longer than %d characters, not used\n", key, PPP_FIELD_MAX);
    return false;
  }
  *out = v;
  return true;
}

static std::string link_interface() {
  const char *sta = getSTA();
  return sta ? std::string(sta) : setting_ifname(kTag, "wan_ifname");
}

// The static underlay of L2TP: the server is looked up through the
// gateway, and reached through it from then on.
static void l2tp_static_link(const std::string &link) {
  const char *gw = nvram_safe_get("l2tp_wan_gateway");
  if (link.empty()) return;
  ifconfig(link.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
  // The name lookup needs a way out before the tunnel exists: the resolver file, a host route to
  // each DNS server and a default route, all through the gateway.
  dns_to_resolv();
  dns_host_routes(link.c_str(), gw, true);
  route_add(link.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  char server[64];
  getIPFromName(nvram_safe_get("l2tp_server_name"), server, sizeof(server));
  // The temporary default route and the DNS routes are taken back once the name is resolved. Only
  // the host route to the server stays, so the tunnel's own packets keep using the underlay when
  // the default route moves to PPP.
  route_del(link.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  dns_host_routes(link.c_str(), gw, false);
  // build_xl2tpd_conf reads this key for its "lns" line and stop_l2tp for the route it deletes, so
  // it must be set before either runs.
  nvram_set("l2tp_server_ip", server);
  if (strcmp(gw, "0.0.0.0") != 0) route_add(link.c_str(), 0, server, gw, "255.255.255.255");
}

// The boot call's files: xl2tpd's configuration, pppd's options, the
// secrets. False when one is refused or cannot be written.
static bool l2tp_files(const std::string &user, const std::string &pass) {
  service_call("pppmodules", "start");
  insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
  if (!ppp_dir_ready(kTag) || !root_dir_ready("/var/run/xl2tpd", kTag) || !root_dir_ready("/tmp/xl2tpd", kTag))
    return false;
  ppp_hook_links();
  remove_file("/tmp/ppp/connect-errors");
  if (make_symlink("/dev/null", "/tmp/ppp/connect-errors") != 0) ov_logerr(kTag, "cannot link connect-errors\n");
  // Both files must be written before the redial daemon starts; the first refusal ends the call,
  // and start_l2tp then leaves xl2tpd stopped.
  if (!write_ppp_text(kTag, "/tmp/xl2tpd/xl2tpd.conf", build_xl2tpd_conf(user.c_str()))) return false;
  if (!write_ppp_text(kTag, "/tmp/ppp/options.l2tp", build_l2tp_options(user.c_str()))) return false;
  if (!nvram_matchi("ppp_demand", 1)) service_call("redial", "start");
  if (!write_ppp_secrets(user.c_str(), pass.c_str())) return false;
  if (writeprocsysnet("ipv4/ip_forward", "1") != 0) perror("/proc/sys/net/ipv4/ip_forward");
  return true;
}

// Stops the other tunnels, prepares the underlay, then writes the files (boot) or checks for them
// (redial) before xl2tpd starts. The static link must come before the files, since it sets
// "l2tp_server_ip".
void start_l2tp(int redial) {
  std::string link = link_interface();
  service_call("pppoe", "stop");
  service_call("pptp", "stop");
  service_call("l2tp", "stop");
  insmod("n_hdlc");
  if (nvram_matchi("l2tp_use_dhcp", 0)) l2tp_static_link(link);
  std::string user, pass;
  if (!field_setting("ppp_username", &user) || !field_setting("ppp_passwd", &pass)) return;
  if (redial != 1) {
    if (!l2tp_files(user, pass)) return;
  } else if (!f_exists("/tmp/xl2tpd/xl2tpd.conf") || !root_dir_ready("/tmp/xl2tpd", kTag) ||
             !ppp_dir_ready(kTag)) {
    // A redial reuses the boot call's files, found only in root's own
    // directories.
    ov_logerr(kTag, "l2tp redial: no configuration from the boot call, not started\n");
    return;
  }
  log_eval_va("xl2tpd");
  // xl2tpd gets a second to open its control pipe; a connect request sent while nobody reads the
  // pipe fails.
  sleep(1);
  // On demand, a pending "start_l2tp" action dials at once and is cleared so that it counts only
  // once. Otherwise "listen" is started on the LAN interface. A link that is not on demand asks
  // for the connection right away.
  if (nvram_matchi("ppp_demand", 1)) {
    if (nvram_match("action_service", "start_l2tp")) {
      start_force_to_dial();
      nvram_unset("action_service");
    } else {
      std::string lan = setting_ifname(kTag, "lan_ifname");
      if (!lan.empty()) log_eval_va("listen", lan.c_str());
    }
  } else {
    l2tp_connect_request();
  }
}

int start_l2tp_boot() {
  start_l2tp(0);
  return 0;
}

int start_l2tp_redial() {
  start_l2tp(1);
  return 0;
}

// The keys of a pppoecd session.
static std::string session_key(const char *base, int session) {
  // Session 0 reads "ppp_demand", session 1 "ppp_demand_1".
  return session ? strfmt("%s_1", base) : std::string(base);
}

void start_pppoecd(int session) {
  std::string link = link_interface();
  // Emptied before the daemon starts, so the read of this key further down cannot return the
  // interface of an earlier run.
  nvram_set(strfmt("pppoe_ifname%d", session).c_str(), "");
  pppoecd_argv a = build_pppoecd_argv(session, link.c_str());
  if (!a.ok) {
    ov_logerr(kTag, "pppoecd: %s, not started\n", a.why.c_str());
    return;
  }
  if (!ppp_dir_ready(kTag)) return;
  ppp_hook_links();
  remove_file("/tmp/ppp/set-pppoepid");
  if (make_symlink("/sbin/rc", "/tmp/ppp/set-pppoepid") != 0) ov_logerr(kTag, "cannot link set-pppoepid\n");
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/options.pppoe", "/tmp/ppp/connect-errors"}) remove_file(f);
  service_call("pppmodules", "start");
  // The password is pppoecd's argument: the log and the trace show a
  // placeholder.
  run_mark_secret(nvram_safe_get(session_key("ppp_passwd", session).c_str()));
  // The pointers borrow from a.argv, which must stay unchanged until the call below; the null ends
  // the vector.
  std::vector<const char *> argv;
  for (const std::string &w : a.argv) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  _log_evalpid(argv.data(), nullptr, 0, &pid);
  // Only an on-demand session waits here for its interface and publishes its addresses.
  if (!nvram_matchi(session_key("ppp_demand", session).c_str(), 1)) return;
  std::string ifname = setting_ifname(kTag, strfmt("pppoe_ifname%d", session).c_str());
  ppp_demand_wait(ifname.c_str(), session ? "_1" : "", session ? "start_pppoe_1" : "start_pppoe");
}

void clear_pppoe_session(int session) {
  std::string pidkey = strfmt("pppoe_pid%d", session);
  long pid;
  // The range starts at 2, so a stored 1 can never signal init. The process name is compared too,
  // because a stale pid may belong to another program by now.
  const char *v = nvram_safe_get(pidkey.c_str());
  // Only a stored pid that names a running pppoecd is signalled.
  if (parse_int_in(v, 2, 4194304, &pid) && proc_name(static_cast<int>(pid)) == "pppoecd")
    kill_pid(static_cast<int>(pid), SIGTERM);
  else if (*v)
    ov_logerr(kTag, "%s: not the pid of a pppoecd, nothing signalled\n", pidkey.c_str());
  unlink_trusted(session ? "/tmp/ppp/link_1" : "/tmp/ppp/link");
  nvram_unset(strfmt("pppoe_ifname%d", session).c_str());
  nvram_set(session ? "wan_get_dns_1" : "wan_get_dns", "");
}

// build_pppoecd_argv hands this name to pppoecd with "-C". It starts an on-demand session afresh,
// and returns 0 even when it refuses its argument.
int disconnected_pppoe_main(int argc, char **argv) {
  long session;
  if (argc < 2 || !argv[1] || !parse_int_in(argv[1], 0, 1, &session)) {
    ov_logerr(kTag, "disconnected_pppoe: the session must be 0 or 1\n");
    return 0;
  }
  int s = static_cast<int>(session);
  // A session that is not on demand is left alone, and so is one with an action still pending in
  // "action_service".
  if (!nvram_matchi(session_key("ppp_demand", s).c_str(), 1) || *nvram_safe_get("action_service")) return 0;
  // Clearing comes first: it signals the old daemon and empties the session's DNS key. The
  // resolver file is then rewritten before the DNS services restart.
  clear_pppoe_session(s);
  start_pppoecd(s);
  dns_to_resolv();
  service_call("dnsmasq", "restart");
  service_call("smartdns", "stop");
  service_call("smartdns", "start");
  service_call("unbound", "stop");
  service_call("unbound", "start");
  return 0;
}
