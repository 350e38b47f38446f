/*
 * Runs the udhcpc client for the WAN and acts on the lease events it reports. start_udhcpc links
 * the event script to /sbin/rc, blanks the stored WAN values and launches the client; the client
 * then calls back with an event name as argument and the lease in the environment, which
 * dhcpc_main dispatches. Lease values pass lease_env before they reach nvram or an interface.
 * dhcpc_bound compares them with the stored ones and reconfigures the WAN only on a change, in a
 * way that depends on "wan_proto". IPTV leases take a separate, shorter path through
 * dhcpc_tv_main.
 */
#include "network/dhcpc.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "network/lease.h"
#include "network/ppp_link.h"
#include "network/wan_done.h"
#include "network/wanface.h"
#include "platform/airbag.h"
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

static const char kTag[] = "udhcpc";
// The default of udhcpc_argv and the file stop_dhcpc reads: both have to name the same path for
// the stop to find the client.
static const char kWanPidfile[] = "/var/run/udhcpc.pid";
static const char kWanScript[] = "/tmp/dhcpc";

static const char *lease_what(lease_kind kind) {
  switch (kind) {
    // The switch has no default, so a compiler can warn when a new lease_kind lacks its wording.
    case LEASE_IFNAME: return "an interface name";
    case LEASE_HOST: return "a host address";
    case LEASE_MASK: return "a netmask";
    case LEASE_ROUTERS:
    case LEASE_DNS: return "a list of host addresses";
    case LEASE_DOMAIN: return "a domain name";
    case LEASE_SECONDS: return "a number of seconds";
  }
  return "valid";
}

// The event variable name as kind: false when unset, and when set but not
// what it must be (logged, the value itself is not: it may be hostile).
static bool lease_env(const char *name, lease_kind kind, std::string &out) {
  const char *v = getenv(name);
  // An option the server did not send is normal and gives false without a log line.
  if (!v) return false;
  if (lease_value(kind, v, out)) return true;
  ov_logerr(kTag, "%s: not %s, not applied\n", name, lease_what(kind));
  return false;
}

// ---- starting and stopping the client -----------------------------------------

static bool option_ok(const char *key, const char *value) {
  if (parse_printable(value)) return true;
  ov_logerr(kTag, "%s: holds control characters, left out\n", key);
  return false;
}

std::vector<std::string> udhcpc_argv(const char *ifname, const char *pidfile, const char *script) {
  // Has to be noted before the next line fills in the default: a null pidfile is what marks the
  // WAN client, and only that one gets the requested address and host name below.
  bool wan_client = pidfile == nullptr;
  if (!pidfile) pidfile = kWanPidfile;
  if (!script) script = kWanScript;
  std::vector<std::string> a = {"udhcpc", "-i", ifname, "-p", pidfile, "-s", script,
                                "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes"};
  const char *proto = nvram_safe_get("wan_proto");
  const char *vendor = nvram_safe_get("dhcpc_vendorclass");
  bool auth = !strcmp(proto, "dhcp_auth");
  if (auth) {
    const char *v = nvram_safe_get("dhcp_authentication");
    if (*v && option_ok("dhcp_authentication", v)) a.insert(a.end(), {"-x", strfmt("0x5a:%s", v)});
    v = nvram_safe_get("dhcp_clientid");
    if (*v && option_ok("dhcp_clientid", v)) a.insert(a.end(), {"-x", strfmt("0x3d:%s", v)});
    if (*vendor && option_ok("dhcpc_vendorclass", vendor)) a.insert(a.end(), {"-V", vendor});
    v = nvram_safe_get("dhcp_userclass");
    if (*v) {
      std::string hex = "0x4d:";
      // Hex encoding lets bytes of any value through, so option_ok is not needed: "AB" becomes
      // "0x4d:4142". The cast keeps a byte from 0x80 up from being sign-extended to eight digits.
      for (const char *p = v; *p; ++p) strappendf(hex, "%02X", static_cast<unsigned char>(*p));
      a.insert(a.end(), {"-x", hex});
    }
  }
  if (wan_client) {
    // With "dhcp_auth" the vendor class was already added above, so !auth prevents a second "-V".
    if (*vendor && !auth && option_ok("dhcpc_vendorclass", vendor)) a.insert(a.end(), {"-V", vendor});
    std::string req = setting_ipv4(kTag, "dhcpc_requestip");
    if (!req.empty()) a.insert(a.end(), {"-r", req});
    const char *host = nvram_safe_get("wan_hostname");
    if (*host) {
      // A name of 117 characters still passes; one of 118 is left out and the client starts
      // without it.
      if (parse_host_name(host) && strlen(host) < 118)
        a.insert(a.end(), {"-x", strfmt("hostname:%s", host)});
      else
        ov_logerr(kTag, "wan_hostname: not a host name, left out\n");
    }
  }
  return a;
}

// The kernel's VLAN driver keeps one file per VLAN device in this directory.
static bool isvlan(const char *ifname) { return f_exists(strfmt("/proc/net/vlan/%s", ifname).c_str()); }

// Splits the outgoing traffic of a VLAN interface into two priorities. Packets that pass the rules
// get class 0:1, which is kernel priority 1 and maps to VLAN priority 0; what stays at kernel
// priority 0 leaves with VLAN priority 6. The client's raw-socket DHCP packets do not pass
// iptables and so keep the 6.
void priority_marking(const char *ifname) {
  eval_va("vconfig", "set_egress_map", ifname, "0", "6");
  eval_va("vconfig", "set_egress_map", ifname, "1", "0");
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
  bool v6 = nvram_match("ipv6_enable", "1");
  for (const char *tool : {"iptables", "ip6tables"}) {
    // ip6tables comes last in the list, so leaving the loop skips only the IPv6 round.
    if (!strcmp(tool, "ip6tables") && !v6) break;
    // Deleting before appending keeps repeated calls from piling up copies of a rule. On the first
    // call the delete finds nothing and its failure is ignored.
    for (const char *op : {"-D", "-A"}) {
      eval_va(tool, "-t", "mangle", op, "PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000");
      eval_va(tool, "-t", "mangle", op, "POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000");
      eval_va(tool, "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY",
              "--set-class", "0:1");
    }
  }
  // Puts DHCPv6 requests back to class 0:0 and so to VLAN priority 6. CLASSIFY does not end the
  // chain, so this rule has to stand after the 0:1 rule to have the last word.
  if (v6)
    for (const char *op : {"-D", "-A"})
      eval_va("ip6tables", "-t", "mangle", op, "POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j",
              "CLASSIFY", "--set-class", "0:0");
}

void wan_priority_marking(const char *ifname) {
  // The egress map exists only on VLAN devices, so other interfaces are left alone.
  if (nvram_match("wan_priority", "1") && isvlan(ifname)) priority_marking(ifname);
}

int start_udhcpc(const char *ifname, const char *pidfile, const char *script) {
  if (!parse_ifname(ifname)) {
    ov_logerr(kTag, "no DHCP client started: not an interface name\n");
    return -1;
  }
  // The script link is made once; a client still running keeps finding it.
  char target[64];
  ssize_t n = readlink(kWanScript, target, sizeof(target) - 1);
  // readlink adds no terminator, hence the length check and memcmp: only exactly the 8 bytes of
  // "/sbin/rc" count as the right link. A missing link or a plain file gives -1 and is replaced.
  if (n < 0 || static_cast<size_t>(n) != strlen("/sbin/rc") || memcmp(target, "/sbin/rc", static_cast<size_t>(n)) != 0) {
    remove_file(kWanScript);
    if (make_symlink("/sbin/rc", kWanScript) != 0) ov_logerr(kTag, "cannot link %s\n", kWanScript);
  }
  // Blanked before the client starts, so that the first lease differs from what is stored. With
  // the old values kept, getting the same lease again would look unchanged to dhcpc_bound and the
  // interface would stay unconfigured.
  for (const char *k : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
    nvram_set(k, "");
  stop_process("udhcpc", "DHCP client");
  std::vector<std::string> words = udhcpc_argv(ifname, pidfile, script);
  std::vector<const char *> argv;
  // These pointers refer into words, which must stay unchanged until the client has been started.
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // Done before the start, so that the client's first packets already leave with the right
  // priority.
  wan_priority_marking(ifname);
  // A client that ends at once (an interface it cannot use) fails the start.
  return start_background_checked("wan", argv.data(), nullptr, 100);
}

// The pid in a pid file when it names a live process called name, else -1.
static int checked_pid(const char *path, const char *name) {
  std::string text;
  if (!read_file(path, text)) return -1;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // At most 9 digits, so that the largest value, 999999999, fits an int in the cast below.
  if (text.empty() || text.size() > 9) return -1;
  unsigned long long n;
  if (!parse_count(text.c_str(), 9, 0, 999999999, &n)) {
    ov_logerr(kTag, "%s holds no process id, nothing signalled\n", path);
    return -1;
  }
  int pid = static_cast<int>(n);
  // Pid 0 would signal the caller's own process group, and 1 is init.
  if (pid <= 1) return -1;
  if (proc_name(pid) != name) {
    ov_logerr(kTag, "%s names process %d, which is not %s: not signalled\n", path, pid, name);
    return -1;
  }
  return pid;
}

int stop_dhcpc() {
  int pid = checked_pid(kWanPidfile, "udhcpc");
  if (pid > 0) {
    ov_loginfo(kTag, "udhcp client process successfully stopped\n");
    kill_pid(pid, SIGTERM);
  }
  // The modem is disconnected whether or not a client was found above.
  const char *data = nvram_safe_get("3gdata");
  if (!strcmp(data, "sierradirectip")) {
    const char *ctl = nvram_safe_get("3gcontrol");
    if (parse_dev_path(ctl))
      eval_va("comgt", "-d", ctl, "-s", "/etc/comgt/hangup-dip.comgt");
    else
      ov_logerr(kTag, "3gcontrol: not a device, no hang-up sent\n");
  } else if (!strcmp(data, "qmi")) {
    std::string pdh;
    // LEASE_SECONDS serves here just as a check for a plain number; the value is a handle for
    // uqmi, not a time.
    if (lease_value(LEASE_SECONDS, nvram_safe_get("3g_pdh"), pdh))
      eval_va("/usr/sbin/uqmi", "-s", "-d", "/dev/cdc-wdm0", "--stop-network", pdh.c_str());
    else
      ov_logerr(kTag, "3g_pdh: not a number, no stop sent\n");
    if (write_file("/tmp/qmistatus", "0\n") != 0) ov_logerr(kTag, "cannot write /tmp/qmistatus\n");
  }
  return 0;
}

void write_lease_expiry(long lease) {
  // Counted in uptime, so setting the clock does not move it: at uptime 1000 a lease of 86400
  // gives 87400. A lease of 0 means expired now.
  std::string text = strfmt("%ld", system_uptime() + lease);
  if (write_file("/tmp/udhcpc.expires", text) != 0) ov_logerr(kTag, "cannot write /tmp/udhcpc.expires\n");
}

// ---- lease events ----------------------------------------------------------------

static void cidrroute(const char *file) {
  if (f_exists("/etc/cidrroute.sh")) eval_va("/etc/cidrroute.sh", file);
}

// The value of key differs from v (an unset key differs from everything).
static bool differs(const char *key, const std::string &v) {
  const char *old = nvram_get(key);
  return !old || v != old;
}

static void add_dns_host_routes(const char *ifname, const char *gateway) {
  // The netmask of all ones makes each route cover a single name server, so lookups go through
  // this gateway whatever the default route is.
  for (const std::string &s : get_dns_list()) route_add(ifname, 0, s.c_str(), gateway, "255.255.255.255");
}

static void set_gateway_buf() {
  // Without a gateway the copy is removed too, so the server routes in dhcpc_bound do not use a
  // stale one.
  if (nvram_exists("wan_gateway"))
    nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
  else
    nvram_unset("wan_gateway_buf");
}

static void resolve_into(const char *name_key, const char *ip_key) {
  char buf[64];
  getIPFromName(nvram_safe_get(name_key), buf, sizeof(buf));
  if (strcmp(buf, "0.0.0.0") != 0) nvram_set(ip_key, buf);
}

// Default routes left on ifname (a changed gateway must not leave the old
// one in front of the new one). Bounded: a kernel that keeps answering
// success must not hold the script.
static void flush_default_routes(const char *ifname, int misses) {
  // Ends after the given number of failed deletes, or after 64 tries. With misses 1 the first
  // failure stops it; a larger number carries on past single failures.
  for (int i = 0, failed = 0; i < 64 && failed < misses; ++i)
    if (route_del(ifname, 0, nullptr, nullptr, nullptr) != 0) ++failed;
}

int dhcpc_bound() {
  // Set again only once the steps at the end have run, so an early return leaves it unset.
  nvram_unset("dhcpc_done");
  std::string iface;
  if (!lease_env("interface", LEASE_IFNAME, iface)) {
    ov_logerr(kTag, "lease event without a usable interface, nothing applied\n");
    return 0;
  }
  std::string ip, subnet;
  // Both values are read before the test, so that both are logged when both are bad. Nothing of
  // the lease is stored unless the two are usable.
  bool have_ip = lease_env("ip", LEASE_HOST, ip);
  bool have_subnet = lease_env("subnet", LEASE_MASK, subnet);
  if (!have_ip || !have_subnet) {
    ov_logerr(kTag, "lease on %s without a usable address and netmask, nothing applied\n", iface.c_str());
    return 0;
  }
  const char *proto = nvram_safe_get("wan_proto");
  if (!strcmp(proto, "iphone")) stop_process("ipheth-loop", "IPhone Pairing Daemon");
  cidrroute("/tmp/udhcpstaticroutes");
  bool pptp_under = !strcmp(proto, "pptp") && nvram_match("pptp_use_dhcp", "1");
  bool l2tp_under = !strcmp(proto, "l2tp") && nvram_match("l2tp_use_dhcp", "1");
  bool dual_under = !strcmp(proto, "pppoe_dual") && nvram_match("pptp_use_dhcp", "1");
  // In these modes DHCP only serves the network beneath a tunnel, and the tunnel is set up on top
  // of it.
  bool underlay = pptp_under || l2tp_under || dual_under;
  bool changed = false;

  // The comparison has to come before the new value is stored. On an underlay the address is
  // stored but not counted as a change, and the netmask is neither counted nor stored, so only the
  // router or domain can trigger the work below.
  if (!underlay) changed = differs("wan_ipaddr", ip);
  nvram_set("wan_ipaddr", ip.c_str());
  if (!underlay) {
    changed = differs("wan_netmask", subnet) || changed;
    nvram_set("wan_netmask", subnet.c_str());
  }
  std::string v;
  if (lease_env("router", LEASE_ROUTERS, v)) {
    changed = differs("wan_gateway", v) || changed;
    nvram_set("wan_gateway", v.c_str());
  }
  // Stored without being counted: new name servers alone do not reconfigure the WAN.
  if (lease_env("dns", LEASE_DNS, v)) nvram_set("wan_get_dns", v.c_str());
  if (lease_env("domain", LEASE_DOMAIN, v)) {
    changed = differs("wan_get_domain", v) || changed;
    nvram_set("wan_get_domain", v.c_str());
  }
  // Comes before the return for an unchanged lease, so that a plain renewal still moves the expiry
  // forward.
  if (lease_env("lease", LEASE_SECONDS, v)) {
    nvram_set("wan_lease", v.c_str());
    write_lease_expiry(atol(v.c_str()));
  }
  if (!changed) return 0;

  // The ruleset in force stays until a rebuild replaces it whole (the
  // "restart" below, or the one of the WAN completion): a stop here would
  // leave the router open until then, and on a tunnel underlay nothing
  // would start it again.
  const char *dev = iface.c_str();
  if (!underlay) flush_default_routes(dev, 1);
  if (underlay)
    ifconfig(dev, IFUP, ip.c_str(), subnet.c_str());
  else
    ifconfig(dev, IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));

  const char *gw = nvram_safe_get("wan_gateway");
  if (!strcmp(proto, "heartbeat")) {
    flush_default_routes(dev, 11);
    route_add(dev, 0, "0.0.0.0", gw, "0.0.0.0");
    // The resolver file is written before the services below are restarted.
    dns_to_resolv();
    service_call("firewall", "restart");
    service_call("wland", "stop");
    service_call("wland", "start");
    service_call("heartbeat_boot", "start");
    service_call("unbound", "stop");
    service_call("unbound", "start");
  } else if (pptp_under) {
    dns_to_resolv();
    // Resolver file and routes to the name servers come first, because resolve_into needs working
    // lookups to find the tunnel server.
    add_dns_host_routes(dev, gw);
    route_add(dev, 0, "0.0.0.0", gw, "0.0.0.0");
    set_gateway_buf();
    resolve_into("pptp_server_name", "pptp_server_ip");
    const char *server = nvram_safe_get("pptp_server_ip");
    if (!strcmp(gw, "0.0.0.0") || nvram_match("wan_netmask", "0.0.0.0"))
      route_add(dev, 0, server, nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
    else
      route_add(dev, 0, server, gw, nvram_safe_get("wan_netmask"));
    // The tunnel's own ip-up completes the WAN later, if ever: the
    // underlay's new address is in the ruleset now.
    service_call("firewall", "restart");
  } else if (l2tp_under) {
    dns_to_resolv();
    add_dns_host_routes(dev, gw);
    set_gateway_buf();
    resolve_into("l2tp_server_name", "l2tp_server_ip");
    route_del(dev, 0, gw, nullptr, "255.255.255.255");
    // The server gets its own route before the tunnel starts: the packets that carry the tunnel
    // have to leave through this interface, not through the tunnel itself.
    route_add(dev, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
    service_call("firewall", "restart");
    service_call("l2tp_boot", "start");
  } else if (dual_under) {
    dns_to_resolv();
    service_call("firewall", "restart");
    start_pppoe_dual(0);
  } else {
    // An ordinary WAN is finished here at once, while the tunnel modes above still wait for their
    // link.
    run_wan_done(dev);
  }
  nvram_set("dhcpc_done", "1");
  return 0;
}

// udhcpc reports this event at its own start as well as when a lease is lost. The interface loses
// its address but stays up, because the client needs it to ask for a new lease. The zeros stored
// here make the next lease count as changed in dhcpc_bound.
static int dhcpc_deconfig() {
  airbag_setpostinfo("dhcpc deconfig");
  std::string iface;
  if (lease_env("interface", LEASE_IFNAME, iface)) ifconfig(iface.c_str(), IFUP, "0.0.0.0", nullptr);
  write_lease_expiry(0);
  nvram_set("wan_ipaddr", "0.0.0.0");
  nvram_set("wan_netmask", "0.0.0.0");
  nvram_set("wan_gateway", "0.0.0.0");
  nvram_set("wan_get_dns", "");
  nvram_set("wan_lease", "0");
  remove_file("/tmp/get_lease_time");
  remove_file("/tmp/lease_time");
  return 0;
}

// Stores what changed but does not reconfigure the interface or its routes.
static int dhcpc_update() {
  airbag_setpostinfo("dhcpc update");
  struct field {
    // The sizes just fit: "router" takes 6 characters and "wan_get_domain" 14, plus a terminator
    // each, so a longer name needs a larger array.
    char env[7];
    lease_kind kind;
    char key[15];
  };
  static const field fields[] = {
      {"ip", LEASE_HOST, "wan_ipaddr"},       {"subnet", LEASE_MASK, "wan_netmask"},
      {"router", LEASE_ROUTERS, "wan_gateway"}, {"dns", LEASE_DNS, "wan_get_dns"},
      {"domain", LEASE_DOMAIN, "wan_get_domain"}, {"lease", LEASE_SECONDS, "wan_lease"},
  };
  int changes = 0;
  for (const field &f : fields) {
    std::string v;
    if (!lease_env(f.env, f.kind, v)) continue;
    // Rewritten even when the length is the same, since the lease starts anew.
    if (f.kind == LEASE_SECONDS) write_lease_expiry(atol(v.c_str()));
    if (!differs(f.key, v)) continue;
    nvram_set(f.key, v.c_str());
    ++changes;
  }
  // The services are restarted once, however many values changed.
  if (changes) {
    service_call("hostname", "start");
    service_call("unbound", "stop");
    service_call("unbound", "start");
  }
  return 0;
}

// The event name is matched as a substring of argv[1]. A missing or unknown event gives 22; events
// that are handled give 0 even when the lease was refused, the reason being in the log.
int dhcpc_main(int argc, char **argv) {
  if (check_action()) return -1;
  if (argc < 2 || !argv[1]) return 22;
  const char *ev = argv[1];
  if (strstr(ev, "deconfig")) return dhcpc_deconfig();
  if (strstr(ev, "bound")) {
    airbag_setpostinfo("dhcpc bound");
    return dhcpc_bound();
  }
  if (strstr(ev, "renew")) {
    airbag_setpostinfo("dhcpc renew");
    dhcpc_bound();
    return 0;
  }
  if (strstr(ev, "update")) return dhcpc_update();
  // There is no lease to read for this event: the WAN is completed on the interface named in the
  // settings, and "dhcpc_done" is set even if that name is unusable.
  if (strstr(ev, "mbim")) {
    airbag_setpostinfo("dhcpc renew");
    // The completion rebuilds the firewall without opening it first.
    std::string face = setting_ifname(kTag, "wan_ifname");
    if (!face.empty()) run_wan_done(face.c_str());
    nvram_set("dhcpc_done", "1");
    return 0;
  }
  return 22;
}

static void dhcpc_tv_bound() {
  std::string iface, ip, subnet;
  // All three values are required, and the first bad one ends the checks. Of the lease only the
  // address is stored, under its own key, so the WAN settings are not touched.
  if (!lease_env("interface", LEASE_IFNAME, iface) || !lease_env("ip", LEASE_HOST, ip) ||
      !lease_env("subnet", LEASE_MASK, subnet)) {
    ov_logerr(kTag, "IPTV lease without a usable interface, address or netmask, nothing applied\n");
    return;
  }
  nvram_set("tvnicaddr", ip.c_str());
  // The kernel derives the broadcast address from the netmask.
  ifconfig(iface.c_str(), IFUP, ip.c_str(), subnet.c_str());
  cidrroute("/tmp/tvrouting");
}

int dhcpc_tv_main(int argc, char **argv) {
  if (check_action()) return -1;
  if (argc < 2 || !argv[1]) return 22;
  const char *ev = argv[1];
  // Accepted without action: the interface keeps its address until the next lease replaces it.
  if (strstr(ev, "deconfig")) return 0;
  // The three events do the same, without comparing to the last lease, so a renewal sets address
  // and routes again.
  if (strstr(ev, "bound") || strstr(ev, "renew") || strstr(ev, "update")) {
    dhcpc_tv_bound();
    return 0;
  }
  return 22;
}
