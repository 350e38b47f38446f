/*
 * Completes a WAN connection once its link is up and serves as the up and down hooks of pppd.
 * ipup_main turns the daemon's environment into settings and calls run_wan_done, which passes on
 * to wan_done unless test mode is set. wan_done builds routes, resolver and IPv6 from those
 * settings, so they must be stored first, and then restarts the dependent services. ipdown_main
 * goes the other way: it brings back the underlay's gateway for PPTP and L2TP and adds up the
 * traffic counts.
 */
#include "network/wan_done.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kit/call.h"
#include "kit/hooks.h"
#include "kit/lifecycle.h"
#include "kit/trust.h"
#include "network/bridges.h"
#include "network/ipv6_tunnel.h"
#include "network/lease.h"
#include "network/l2if.h"
#include "network/wanface.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kTag[] = "wan";


// The services bound to the WAN or its address, restarted in this order
// once the WAN has its address.
namespace {
// The texts lie in the table itself, and the sizes fit the longest ones with their terminators:
// "restart" needs 8 bytes and "openvpnserverwan" 17. A longer name does not compile until the
// array grows.
struct wan_restart_step {
  char method[8];
  char service[17];
};
}  // namespace

// wan_done walks this from top to bottom, so a service's stop has to stand before its start. The
// count below follows the table's size, and a new row needs no other change.
static const wan_restart_step wan_restart_order[] = {
    {"restart", "dnsmasq"},
    {"stop", "smartdns"},       {"start", "smartdns"},
    {"stop", "openvpn_wandone"}, {"start", "openvpn"},
    {"stop", "openvpnserverwan"}, {"start", "openvpnserverwan"},
    {"stop", "dhcpfwd"},        {"start", "dhcpfwd"},
    {"stop", "tor"},            {"start", "tor"},
    {"stop", "ipvs"},           {"start", "ipvs"},
    {"stop", "speedchecker"},   {"start", "speedchecker"},
    {"stop", "radvd"},          {"start", "radvd"},
    {"stop", "unbound"},        {"start", "unbound"},
};
static const int wan_restart_count = sizeof(wan_restart_order) / sizeof(wan_restart_order[0]);

static bool is_proto(const char *p) { return nvram_match("wan_proto", p); }

// Deletes routes on the interface until a delete fails, with 64 as the limit so that the loop
// surely ends. An empty name, as from an unset setting, does nothing.
static void flush_routes(const char *ifname) {
  if (!ifname || !*ifname) return;
  for (int i = 0; i < 64; ++i)
    if (route_del(ifname, 0, nullptr, nullptr, nullptr) != 0) break;
}


// The IPv6 LAN address: "ipv6_addr" normalised, else "ipv6_prefix" with the
// last 16 bits set to 1; "" when neither holds an address.
static std::string ipv6_lan_address() {
  in6_addr a;
  char text[INET6_ADDRSTRLEN];
  // Parsing and printing again gives one standard spelling of the address, whatever form the user
  // typed.
  if (parse_ipv6(nvram_safe_get("ipv6_addr"), &a) && inet_ntop(AF_INET6, &a, text, sizeof(text))) return text;
  if (parse_ipv6(nvram_safe_get("ipv6_prefix"), &a)) {
    // These are the last two of the 16 address bytes: the prefix 2001:db8:1:2:: gives
    // 2001:db8:1:2::1.
    a.s6_addr[14] = 0;
    a.s6_addr[15] = 1;
    if (inet_ntop(AF_INET6, &a, text, sizeof(text))) return text;
  }
  return "";
}

// The metric is above 1024, the kernel's usual one for IPv6 routes, so a default route learnt from
// a router advertisement is preferred and this one is the fallback.
static void ipv6_default_route(const char *dev) { eval_va("ip", "route", "add", "::/0", "dev", dev, "metric", "2048"); }

// Rebuilds IPv6 from nothing on each connection. The flush names no interface, so global addresses
// go everywhere while link-local ones stay. dhcp6s is restarted last, when the addresses for the
// chosen type have been dealt with.
static void wan_ipv6(const char *ifname) {
  eval_va("ip", "-6", "addr", "flush", "scope", "global");
  std::string lan = setting_ifname(kTag, "lan_ifname");
  // With the WAN disabled, the LAN interface stands in for it. It can be an empty name, hence the
  // checks of *dev below.
  const char *dev = is_proto("disabled") ? lan.c_str() : ifname;
  const char *typ = nvram_safe_get("ipv6_typ");
  if (!strcmp(typ, "ipv6native")) {
    // The value 2 makes the kernel accept router advertisements even with forwarding on; with 1 a
    // forwarding interface ignores them.
    if (*dev) writeprocsysnet(strfmt("ipv6/conf/%s/accept_ra", dev).c_str(), "2");
    std::string addr = ipv6_lan_address();
    long len = setting_int(kTag, "ipv6_pf_len", 1, 128, 64);
    if (!addr.empty() && !lan.empty())
      eval_va("ip", "-6", "addr", "add", strfmt("%s/%ld", addr.c_str(), len).c_str(), "dev", lan.c_str());
    if (*dev) ipv6_default_route(dev);
  } else if (!strcmp(typ, "ipv6pd")) {
    writeprocsysnet(strfmt("ipv6/conf/%s/accept_ra", ifname).c_str(), "2");
    // Restarted so that the client asks for its prefix over the new link.
    eval_va("stopservice", "dhcp6c", "-f");
    eval_va("startservice", "dhcp6c", "-f");
    if (*dev) ipv6_default_route(dev);
  } else if (!strcmp(typ, "ipv6in4")) {
    start_ipv6_tunnel(ifname);  // takes the old tunnel down first
  }
  eval_va("stopservice", "dhcp6s", "-f");
  eval_va("startservice", "dhcp6s", "-f");
}

// The WAN address lies in the LAN subnet or the LAN address in the WAN's.
static bool wan_lan_conflict() {
  in_addr_t wan, wmask, lan, lmask;
  // No WAN address yet is no conflict. The masks are applied in network byte order to both sides,
  // so no conversion is needed.
  if (!parse_ipv4(get_wan_ipaddr(), &wan) || wan == 0) return false;
  if (!parse_ipv4(nvram_safe_get("lan_ipaddr"), &lan) || !parse_ipv4(setting_lan_netmask(kTag).c_str(), &lmask))
    return false;
  if ((wan & lmask) == (lan & lmask)) return true;
  if (parse_ipv4(nvram_safe_get("wan_netmask"), &wmask) && wmask != 0 && (wan & wmask) == (lan & wmask))
    return true;
  return false;
}

// Either scheme passes, in lower case only; the rest of the text then has to pass the character
// check.
static bool https_url(const char *url) {
  return (!strncmp(url, "https://", 8) || !strncmp(url, "http://", 7)) && cfg_value_ok(url, " \t\"'\\");
}

// Runs for each new connection, so steps remove or stop the old state before they add or start the
// new one. Only a bad interface name ends it early; a step that fails later does not keep the
// following ones from running.
void wan_done(const char *ifname) {
  if (!parse_ifname(ifname)) {
    ov_logerr(kTag, "WAN completion without an interface name, skipped\n");
    return;
  }
  // 1. Routes left from an earlier connection.
  if (is_proto("l2tp")) {
    flush_routes(setting_ifname(kTag, "wan_ifname").c_str());
    flush_routes(ifname);
  }
  // 2. The default route.
  if (!is_proto("disabled")) {
    // For PPTP the tunnel's own local address, stored by ipup_main, serves as the gateway; other
    // protocols use "wan_gateway".
    const char *gw = is_proto("pptp") ? nvram_safe_get("pptp_get_ip") : nvram_safe_get("wan_gateway");
    if (strcmp(gw, "0.0.0.0") != 0 && *gw) {
      if (!parse_ipv4(gw, nullptr)) {
        ov_logerr(kTag, "the WAN gateway is not an IPv4 address, no default route\n");
      } else {
        // A link dialled on demand may not take the route at once, so it gets up to six tries with
        // a second after each failure. Other links get one try.
        bool demand = (is_proto("pppoe") || is_proto("pppoa") || is_proto("pppoe_dual")) &&
                      nvram_match("ppp_demand", "1");
        for (int i = 0; i < (demand ? 6 : 1); ++i) {
          if (route_add(ifname, 0, "0.0.0.0", gw, "0.0.0.0") == 0) break;
          if (demand) sleep(1);
        }
      }
    }
  }
  // 3. Host routes of the tunnel servers.
  std::string wan_iface = setting_ifname(kTag, "wan_iface");
  // After ipup_main, "wan_iface" names the PPP interface, so these deletes act on the tunnel. A
  // route to the server left there would send the tunnel's own packets into the tunnel. This must
  // come before step 11, which changes the setting.
  if (is_proto("pptp") && !wan_iface.empty()) {
    route_del(wan_iface.c_str(), 0, nvram_safe_get("wan_gateway"), nullptr, "255.255.255.255");
    route_del(wan_iface.c_str(), 0, nvram_safe_get("pptp_server_ip"), nullptr, "255.255.255.255");
    route_add(wan_iface.c_str(), 0, nvram_safe_get("pptp_get_ip"), nullptr, "255.255.255.255");
  } else if (is_proto("l2tp") && !wan_iface.empty()) {
    route_del(wan_iface.c_str(), 0, nvram_safe_get("wan_gateway"), nullptr, "255.255.255.255");
    route_add(wan_iface.c_str(), 0, nvram_safe_get("l2tp_get_ip"), nullptr, "255.255.255.255");
    std::string wan_if = setting_ifname(kTag, "wan_ifname");
    // The server is reached through the gateway saved from the underlay, since "wan_gateway" now
    // holds the far end of the tunnel.
    if (nvram_match("l2tp_use_dhcp", "1") && !wan_if.empty())
      route_add(wan_if.c_str(), 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"),
                "255.255.255.255");
  }
  // 4.
  dns_to_resolv();
  // 5.
  if (nvram_invmatch("ipv6_enable", "0")) wan_ipv6(ifname);
  // 6.
  service_call("set_routes", "start");
  service_call("upnp", "stop");
  service_call("zebra", "stop");
  service_call("zebra", "start");
  service_call("upnp", "start");
  service_call("wland", "stop");
  service_call("wland", "start");
  // 7. The user's PPTP up script.
  if (is_proto("pptp") && !nvram_empty("pptp_customipup")) {
    // The script runs only if the directory is ready and the write succeeded, so a file left from
    // an earlier connection is not run in its place.
    if (ppp_dir_ready(kTag) &&
        write_file("/tmp/ppp/sh_pptp_customipup", nvram_safe_get("pptp_customipup"), 0744) == 0)
      run_trusted_script("/tmp/ppp/sh_pptp_customipup");
  }
  // 8.
  std::string lan = setting_ifname(kTag, "lan_ifname");
  if (!lan.empty() && ifexists(lan.c_str())) br_set_stp_state(lan.c_str(), getBridgeSTP(lan.c_str()) ? 1 : 0);
  // 9.
  if (!is_proto("disabled") && wan_lan_conflict()) eval_va("ledtool", "5");
  // 10.
  run_config_scripts(".ipup");
  led_control(4, 1);
  // stop_wan and ipdown_main pass 1 for this light, and a finished connection passes 0. A disabled
  // WAN therefore stays at 1.
  if (!is_proto("disabled")) {
    led_control(4, 0);
    ov_loginfo("wan", "WAN is up. IP: %s\n", get_wan_ipaddr());
    if (is_proto("3g")) {
      service_call("redial", "stop");
      service_call("redial", "start");
    }
  }
  // 11.
  if (write_file("/tmp/.wanuptime", strfmt("%lu", static_cast<unsigned long>(system_uptime()))) != 0)
    ov_logerr(kTag, "cannot write /tmp/.wanuptime\n");
  // From here on "wan_iface" no longer names the PPP interface. A step that needs that name
  // belongs above this line or has to take it from ifname.
  nvram_set("wan_iface", nvram_safe_get("wan_ifname"));
  // 12. The services bound to the WAN, in their fixed order.
  for (int i = 0; i < wan_restart_count; ++i) service_call(wan_restart_order[i].service, wan_restart_order[i].method);
  // 13.
  if ((nvram_invmatch("dtag_vlan8", "1") && nvram_invmatch("dtag_bng", "1")) || nvram_match("wan_vdsl", "0"))
    service_call("igmprt", "stop");
  service_call("igmprt", "start");
  // 14. The firewall's rebuild for the new address: one load replaces the
  // ruleset in force, so the router is never open on the way.
  service_call("duallink", "start");
  service_call("firewall", "restart");
  // 15.
  if (nvram_match("ipv6_enable", "1") && nvram_match("ipv6_typ", "ipv6in4")) {
    const char *url = nvram_safe_get("ipv6_tun_upd_url");
    if (*url && https_url(url)) {
      eval_va("/usr/bin/curl", "-s", url, "-o", "/tmp/tunnelstat");
      // One more try when the first fetch left no file.
      if (!f_exists("/tmp/tunnelstat")) eval_va("/usr/bin/curl", "-s", url, "-o", "/tmp/tunnelstat");
    } else if (*url) {
      ov_logerr(kTag, "ipv6_tun_upd_url: not an http(s) address, not fetched\n");
    }
    if (nvram_match("wshaper_enable", "1")) {
      start_ipv6_tunnel(ifname);
    }
  }
  // 16.
  service_call("wan_service", "start");
  // Set last, so that whoever sees 1 finds routes, services and firewall already handled. stop_wan
  // puts it back to 0 as one of its first steps.
  nvram_set("wanup", "1");
}

// ---- PPP hooks ------------------------------------------------------------------

void run_wan_done(const char *ifname) {
  // start_wan and ipup_main both come through here, so test mode holds back the whole completion
  // in one place.
  if (nvram_match("wan_testmode", "1")) {
    fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
    return;
  }
  wan_done(ifname);
}

// False means the variable is unset, and out is then untouched; a variable that is set but empty
// gives true and an empty text. Spaces are dropped and at most 127 characters are kept.
bool getenv_nospace(std::string &out, const char *name) {
  const char *v = getenv(name);
  if (!v) return false;
  out.clear();
  for (const char *p = v; *p && out.size() < 127; ++p)
    if (*p != ' ') out += *p;
  return true;
}

// A PPP value: unset, or what it must be (a bad one is logged, not used).
static bool ppp_env(const char *name, lease_kind kind, std::string &out) {
  std::string raw;
  // An unset variable is normal and is not logged; only a value that fails its check is.
  if (!getenv_nospace(raw, name)) return false;
  if (lease_value(kind, raw.c_str(), out)) return true;
  ov_logerr("ipup", "%s: not a valid value, not applied\n", name);
  return false;
}

// A printable text for a status setting (peer names), at most 127 bytes.
static bool ppp_text(const char *name, std::string &out) {
  std::string raw;
  if (!getenv_nospace(raw, name)) return false;
  if (!parse_printable(raw.c_str())) {
    ov_logerr("ipup", "%s: holds control characters, not applied\n", name);
    return false;
  }
  out = raw;
  return true;
}

int append_link(const char *text) {
  // Only in a /tmp/ppp nobody else can point elsewhere, and never through a
  // symlink or into another user's file.
  if (!dir_path_trusted("/tmp/ppp") || append_file("/tmp/ppp/link", text, 0644) != 0) {
    // Saved before perror, which may itself change errno. ipup_main passes the number on as its
    // own result.
    int err = errno;
    perror("/tmp/ppp/link");
    return err;
  }
  return 0;
}

// Called when a PPP link comes up, with the interface as its first argument and the addresses in
// the environment. Each value is checked on its own: a bad one is left out, and the others are
// still stored before the completion runs.
int ipup_main(int argc, char **argv) {
  const char *arg1 = argc > 1 ? argv[1] : "";
  // This call has no pppd environment behind it, so it must branch off before the code below
  // overwrites settings with empty values.
  if (argc > 2 && !strcmp(arg1, "wwan0") && !strcmp(argv[2], "fastpath")) {
    run_wan_done("wwan0");
    return 0;
  }
  stop_process("listen", "activity listener");
  std::string ifname;
  if (!ppp_env("IFNAME", LEASE_IFNAME, ifname)) ifname.clear();
  nvram_set("wan_iface", ifname.c_str());
  if (check_action()) return -1;
  if (!parse_ifname(arg1)) {
    ov_logerr("ipup", "the interface argument is no interface name\n");
    return 22;
  }
  // A link that cannot be recorded ends the hook before any address is stored. ipdown_main removes
  // the file again.
  if (int err = append_link(arg1)) return err;
  nvram_set("pppd_pppifname", ifname.c_str());
  bool pppoe = is_proto("pppoe") || is_proto("pppoe_dual");
  if (pppoe) nvram_set("pppoe_ifname", ifname.c_str());
  std::string local;
  if (ppp_env("IPLOCAL", LEASE_HOST, local)) {
    // A PPP link has a single peer, so the local address gets a host mask.
    if (!ifname.empty()) ifconfig(ifname.c_str(), IFUP, local.c_str(), "255.255.255.255");
    if (pppoe || is_proto("3g")) {
      // The earlier address is saved before it is overwritten. For PPTP and L2TP below,
      // "wan_ipaddr" keeps the underlay's address and the tunnel's goes into a setting of its own.
      nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
      nvram_set("wan_ipaddr", local.c_str());
      nvram_set("wan_netmask", "255.255.255.255");
      if (is_proto("3g")) nvram_unset("3gnetmodetoggle");
    } else if (is_proto("pptp")) {
      nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
      nvram_set("pptp_get_ip", local.c_str());
    } else if (is_proto("l2tp")) {
      nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
      nvram_set("l2tp_get_ip", local.c_str());
    }
  }
  std::string remote;
  if (ppp_env("IPREMOTE", LEASE_HOST, remote)) {
    // wan_done takes its default gateway from this setting for most protocols, so it has to be
    // stored before the completion runs.
    nvram_set("wan_gateway", remote.c_str());
    if (is_proto("pptp") && !ifname.empty()) {
      // Moves the default route to the tunnel. The delete names no interface, as the old route
      // still points to the underlay.
      route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
      route_add(ifname.c_str(), 0, "0.0.0.0", remote.c_str(), "0.0.0.0");
    }
  }
  std::string dns1, dns2;
  bool has1 = ppp_env("DNS1", LEASE_HOST, dns1);
  bool has2 = ppp_env("DNS2", LEASE_HOST, dns2);
  std::string dns = has1 ? dns1 : "";
  if (has2) dns += (has1 ? " " : "") + dns2;
  nvram_set("wan_get_dns", dns.c_str());
  std::string v;
  if (ppp_text("AC_NAME", v)) nvram_set("ppp_get_ac", v.c_str());
  if (ppp_text("SRV_NAME", v)) nvram_set("ppp_get_srv", v.c_str());
  long mtu;
  if (getenv_nospace(v, "MTU")) {
    // 68 is the smallest MTU that IPv4 allows.
    if (parse_int_in(v.c_str(), 68, 65535, &mtu))
      nvram_set("wan_run_mtu", v.c_str());
    else
      ov_logerr("ipup", "MTU: not a number, not applied\n");
  }
  // Without a usable IFNAME the settings above are stored, but no completion runs.
  if (!ifname.empty()) run_wan_done(ifname.c_str());
  return 0;
}

// A byte count: up to 18 digits (well within 64 bits, so two add up), or 0.
static long long byte_count(const char *text) {
  unsigned long long n = 0;
  // The largest accepted count is just under 10^18, so the sum of two stays far below the limit of
  // about 9.2 * 10^18. Text that is not a number counts as 0.
  if (!parse_count(text, 18, 0, ULLONG_MAX, &n)) return 0;
  return static_cast<long long>(n);
}

// The byte count pppd hands over in an environment variable.
static long long env_bytes(const char *name) {
  std::string v;
  if (!getenv_nospace(v, name)) return 0;
  return byte_count(v.c_str());
}

static long long setting_ll(const char *key) { return byte_count(nvram_safe_get(key)); }

// Called when the PPP link goes down. For PPTP and L2TP it returns the default route to the
// underlay, so that the server can be reached for the next dial.
int ipdown_main(int, char **) {
  if (check_action()) return -1;
  run_config_scripts(".ipdown");
  led_control(4, 1);
  run_config_scripts(".ipdown");
  service_call("ddns", "stop");
  service_call("ntpc", "stop");
  unlink_trusted("/tmp/ppp/link");
  std::string wan_if = setting_ifname(kTag, "wan_ifname");
  if (is_proto("l2tp")) {
    // Cleared before the resolver is rebuilt, so that name servers reached through the tunnel are
    // not carried over.
    nvram_set("wan_get_dns", "");
    dns_to_resolv();
    if (!wan_if.empty()) {
      // Takes away the server route that wan_done added; the saved gateway then becomes the
      // default again and covers the server too.
      route_del(wan_if.c_str(), 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"),
                "255.255.255.255");
      nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
      route_add(wan_if.c_str(), 0, "0.0.0.0", nvram_safe_get("wan_gateway"), "0.0.0.0");
    }
  }
  if (is_proto("pptp")) {
    // No interface is named in either call: the delete takes the default route wherever it points,
    // and for the new one the kernel finds the interface from the gateway.
    route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
    nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
    route_add(nullptr, 0, "0.0.0.0", nvram_safe_get("wan_gateway"), "0.0.0.0");
    std::string pptp_if = setting_ifname(kTag, "pptp_ifname");
    if (!pptp_if.empty())
      eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", pptp_if.c_str(), "-j", "MASQUERADE");
  }
  nvram_set("pppoe_ifname", "");
  nvram_set("pppd_pppifname", "");
  if (nvram_match("ppp_traffic", "1")) {
    // The daemon reports one session, and the settings hold the running total: 1000 stored and 500
    // received give 1500. An unset or malformed value adds 0.
    long long in = setting_ll("ppp_byte_in") + env_bytes("BYTES_RCVD");
    long long out = setting_ll("ppp_byte_out") + env_bytes("BYTES_SENT");
    nvram_set("ppp_byte_in", strfmt("%lld", in).c_str());
    nvram_set("ppp_byte_out", strfmt("%lld", out).c_str());
    time_t now = time(nullptr);
    // A time up to this limit is stored as 0, so that a router whose clock has not been set
    // records no misleading date.
    nvram_set("ppp_byte_stamp", strfmt("%lld", now <= 1087818159 ? 0LL : static_cast<long long>(now)).c_str());
    nvram_async_commit();
  }
  if (nvram_match("ppp_demand", "1") &&
      (is_proto("pptp") || is_proto("l2tp") || is_proto("pppoe_dual") || is_proto("pppoe"))) {
    // ipup_main stopped the listener when the link came up. With dialling on demand a fresh one is
    // needed now, so that LAN traffic can bring the link back; stopping first avoids a second
    // copy.
    stop_process("listen", "activity listener");
    std::string lan = setting_ifname(kTag, "lan_ifname");
    if (!lan.empty()) eval_va("listen", lan.c_str());
  }
  return 1;
}
