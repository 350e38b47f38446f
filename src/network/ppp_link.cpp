/*
 * Carries out on the system what the ppp_conf builders prepare, and starts, dials and stops the
 * links. The writers check the builder's result and store it readable by root only.
 * start_pppoe_dual runs the full sequence from stopping the old links to starting pppd, while
 * ppp.cpp uses the same helpers for the other connections. On-demand links pass through
 * ppp_demand_wait, which publishes the addresses in nvram before start_force_to_dial may use the
 * gateway.
 */
#include "network/ppp_link.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "network/l2if.h"
#include "network/switch_vlan.h"
#include "network/wan_done.h"
#include "network/wanface.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "ppp";
static const char kL2tpPipe[] = "/var/run/xl2tpd/l2tp-control";

// Both files get the same line, so the peer may ask for PAP or CHAP. The checks come first, so a
// refused value leaves the existing files as they are.
bool write_ppp_secrets(const char *user, const char *passwd) {
  if (strlen(user) > PPP_FIELD_MAX || strlen(passwd) > PPP_FIELD_MAX) {
    ov_logerr(kTag, "ppp_username/ppp_passwd: longer than %d characters, no secrets written\n", PPP_FIELD_MAX);
    return false;
  }
  std::string line;
  if (!ppp_secrets_line(user, passwd, &line)) {
    ov_logerr(kTag, "ppp_username/ppp_passwd: holds a quote or line break, no secrets written\n");
    return false;
  }
  for (const char *path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    if (write_file(path, line, 0600) != 0) {
      perror(path);
      return false;
    }
  }
  return true;
}

// Both of pppd's hook names lead to /sbin/rc. A link that cannot be made is logged and the start
// goes on.
void ppp_hook_links() {
  for (const char *hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"}) {
    remove_file(hook);
    if (make_symlink("/sbin/rc", hook) != 0) ov_logerr(kTag, "cannot link %s\n", hook);
  }
}

// This is where a builder's ok is tested: a refused text is logged with its reason and an existing
// file stays unchanged. Mode 0600 is needed because the options can hold a password.
bool write_ppp_text(const char *tag, const char *path, const ppp_text &t) {
  if (!t.ok) {
    ov_logerr(tag, "%s, %s not written\n", t.why.c_str(), path);
    return false;
  }
  if (write_file(path, t.text, 0600) != 0) {
    perror(path);
    return false;
  }
  return true;
}

void apply_pppoe_vlan(const pppoe_vlan_plan &plan, void (*iptv)(const char *ifname)) {
  for (const pppoe_vlan_step &s : plan.steps) {
    // Existence is asked just before each step, after the earlier ones have run, unlike
    // pppoe_vlan_commands, which asks about all of them up front.
    bool there = ifexists(s.name.c_str());
    std::string vid = strfmt("%d", s.vid);
    // An interface that already exists is kept as it is. For a new one the naming type must come
    // first, or the added interface would not carry the name that is brought up next.
    if (s.what == pppoe_vlan_step::MAKE && !there) {
      eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
      eval_va("vconfig", "add", s.base.c_str(), vid.c_str());
      eval_va("ifconfig", s.name.c_str(), "up");
    } else if (s.what == pppoe_vlan_step::REMOVE && there) {
      eval_va("vconfig", "rem", s.name.c_str());
    } else if (s.what == pppoe_vlan_step::IPTV && iptv) {
      // The client is started whether or not the interface was made just now. A null iptv skips
      // the step.
      iptv(s.name.c_str());
    }
  }
}

// Adding and deleting use the same server, gateway and mask, so a call with add false takes back
// what the one with add true set, provided the DNS list has not changed in between.
void dns_host_routes(const char *ifname, const char *gateway, bool add) {
  for (const std::string &s : get_dns_list()) {
    if (add)
      route_add(ifname, 0, s.c_str(), gateway, "255.255.255.255");
    else
      route_del(ifname, 0, s.c_str(), gateway, "255.255.255.255");
  }
}

// The peer address of a point-to-point interface, dotted, or false.
static bool get_peer_addr(const char *ifname, char *buf, size_t size) {
  // The socket only serves as a handle for the ioctl; nothing is sent on it.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  ov_snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  ifr.ifr_addr.sa_family = AF_INET;
  int rc = ioctl(s, SIOCGIFDSTADDR, &ifr);
  close(s);
  if (rc != 0) return false;
  struct sockaddr_in sin;
  // Copied out rather than cast, which avoids reading the sockaddr through a pointer of another
  // type.
  memcpy(&sin, &ifr.ifr_dstaddr, sizeof(sin));
  return inet_ntop(AF_INET, &sin.sin_addr, buf, static_cast<socklen_t>(size)) != nullptr;
}

// Brings the interface up, waits for its addresses, stores them under keys with the suffix, and
// then runs the WAN-done step. Every wait is bounded, so a link that never appears delays the
// caller by seconds but does not hang it.
void ppp_demand_wait(const char *ifname, const char *suffix, const char *service) {
  if (!parse_ifname(ifname)) {
    ov_logerr(kTag, "demand dial: \"%s\" is not an interface name\n", ifname);
    return;
  }
  for (int i = 0; i < 6; ++i) {
    if (ifconfig(ifname, IFUP, nullptr, nullptr) == 0) break;
    sleep(1);
  }
  char buf[32];
  bool ok = false;
  for (int i = 0; i < 4 && !ok; ++i) {
    get_ipfrominterface(ifname, buf, sizeof(buf));
    ok = strcmp(buf, "0.0.0.0") != 0;
    if (!ok) {
      perror(ifname);
      sleep(1);
    }
  }
  // Only the part before a slash is kept, so no prefix length ends up in the address key.
  if (char *slash = strchr(buf, '/')) *slash = '\0';
  nvram_set(strfmt("wan_ipaddr%s", suffix).c_str(), buf);
  nvram_set(strfmt("wan_netmask%s", suffix).c_str(), "255.255.255.255");
  // The preset value is what gets stored when none of the four tries finds a peer.
  char peer[INET_ADDRSTRLEN] = "0.0.0.0";
  for (int i = 0; i < 4; ++i) {
    if (get_peer_addr(ifname, peer, sizeof(peer))) break;
    perror(ifname);
    sleep(1);
  }
  nvram_set(strfmt("wan_gateway%s", suffix).c_str(), peer);
  run_wan_done(ifname);
  // A pending action for this service dials at once. It is cleared afterwards, so later calls do
  // not dial again.
  if (nvram_match("action_service", service)) {
    sleep(3);
    start_force_to_dial();
    nvram_unset("action_service");
  }
}

// The link the tunnel runs over: the station interface of a wireless WAN,
// else "wan_ifname" ("" when that is no interface name).
static std::string link_interface() {
  const char *sta = getSTA();
  return sta ? std::string(sta) : setting_ifname(kTag, "wan_ifname");
}

static void remove_ppp_logs() {
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"}) remove_file(f);
}

// Stops the other links, sets the static underlay address, writes the options and starts pppd on
// them. A redial of 1 runs the same steps but leaves the redial daemon alone.
void start_pppoe_dual(int redial) {
  std::string link = link_interface();
  service_call("pppoe", "stop");
  service_call("pptp", "stop");
  service_call("l2tp", "stop");
  service_call("pppoe_dual", "stop");
  if (nvram_matchi("pptp_use_dhcp", 0) && !link.empty())
    ifconfig(link.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"), nvram_safe_get("wan_netmask_static"));
  // Becomes true only when this call wrote the file, so that a leftover one from an earlier start
  // is not used.
  bool options = false;
  if (ppp_dir_ready(kTag)) {
    const char *w = nvram_safe_get("wan_ifname");
    int map = pppoe_vlan_mapping(w, false, true);
    const char *base = map >= 0 ? set_vdsl_port_mapping(map) : "";
    pppoe_vlan_plan plan = plan_pppoe_vlan(w, false, false, false, true, base);
    if (!plan.ok) {
      ov_logerr(kTag, "%s, /tmp/ppp/options.pppoe not written\n", plan.why.c_str());
    } else {
      // No IPTV callback is needed: a dual plan holds only REMOVE steps.
      apply_pppoe_vlan(plan, nullptr);
      options = write_ppp_text(kTag, "/tmp/ppp/options.pppoe", build_pppoe_options(plan.nic, true));
    }
    ppp_hook_links();
    remove_ppp_logs();
  }
  // Whatever still runs on the link is stopped before the new pppd starts.
  service_call("dhcpc", "stop");
  service_call("pptp", "stop");
  stop_process("pppd", "daemon");
  service_call("pppmodules", "start");
  // pppd runs only with the file this run wrote.
  if (!options) return;
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
  if (redial != 1) service_call("redial", "start");
  run_wan_done(setting_ifname(kTag, "pppoe_ifname").c_str());
}

// The host route to the tunnel's server over "wan_ifname", which the
// start added.
static void del_server_route(const char *key) {
  const char *server = nvram_safe_get(key);
  std::string w = setting_ifname(kTag, "wan_ifname");
  if (parse_ipv4(server, nullptr) && strcmp(server, "0.0.0.0") != 0 && !w.empty())
    route_del(w.c_str(), 0, server, nullptr, "255.255.255.255");
}

// The route goes first, then the daemons. The result is 1 when at least one process was stopped, 0
// when none was running.
int stop_pptp() {
  del_server_route("pptp_server_ip");
  unlink_trusted("/tmp/ppp/link");
  int n = 0;
  n += stop_process("pppd", "daemon") > 0;
  n += stop_process("pptp", "daemon") > 0;
  n += stop_process("listen", "activity daemon") > 0;
  return n ? 1 : 0;
}

// Works as stop_pptp does, with xl2tpd as the tunnel daemon.
int stop_l2tp() {
  del_server_route("l2tp_server_ip");
  unlink_trusted("/tmp/ppp/link");
  int n = 0;
  n += stop_process("pppd", "daemon") > 0;
  n += stop_process("xl2tpd", "daemon") > 0;
  n += stop_process("listen", "connectivity listener") > 0;
  return n ? 1 : 0;
}

int l2tp_connect_request() {
  const char *name = nvram_safe_get("l2tp_server_name");
  if (!parse_host_name(name)) {
    ov_logerr(kTag, "l2tp_server_name: not a host name, no connect request\n");
    return -1;
  }
  // "c" followed by a name asks xl2tpd to connect the lac section of that name, so it must match
  // the section build_xl2tpd_conf wrote.
  if (write_fifo(kL2tpPipe, strfmt("c %s\n", name)) != 0) {
    ov_logerr(kTag, "%s: %s, no connect request sent\n", kL2tpPipe,
              errno == ENXIO ? "xl2tpd is not reading it" : strerror(errno));
    return -1;
  }
  return 0;
}

// Makes an idle link dial now, in the way its protocol needs: a pipe request for L2TP, a service
// start for heartbeat, and a single ping to the gateway for the rest. It returns 0 even when
// nothing could be sent.
int start_force_to_dial() {
  char gw[52];
  ov_snprintf(gw, sizeof(gw), "%s", nvram_safe_get("wan_gateway"));
  sleep(1);
  if (nvram_match("wan_proto", "l2tp")) {
    l2tp_connect_request();
  } else if (nvram_match("wan_proto", "heartbeat")) {
    service_call("heartbeat_boot", "start");
  } else if (parse_ipv4(gw, nullptr)) {
    // The traffic makes pppd dial. Only an address: any other word would
    // be one of ping's options ("-f" floods).
    const char *argv[] = {"ping", "-c", "1", gw, nullptr};
    _evalpid(argv, nullptr, 3, nullptr);
  } else {
    ov_logerr(kTag, "wan_gateway: not an IPv4 address, no dial traffic sent\n");
  }
  return 0;
}

int stop_force_to_dial() { return 0; }
