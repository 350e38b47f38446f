/*
 * Builds the "ip" commands for IPv6 tunnels as lists of words and runs them. The two builders only
 * read settings and return commands, while run_all executes them, so the parsing is kept apart
 * from the effects. A start first takes down the tunnel of the configured type, then builds the
 * whole set-up. An empty list from the start builder means a value was refused.
 */
#include "network/ipv6_tunnel.h"

#include <cstring>

#include "network/wanface.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "ipv6";

cmd_list build_tunnel_stop(const char *ifname, const char *tag) {
  cmd_list out;
  const char *typ = nvram_safe_get("ipv6_typ");
  bool to4 = !strcmp(typ, "ipv6to4") || !strcmp(typ, "ipv6rd");
  // 6to4 and 6rd tunnels go by the name the caller gives; the 6in4 tunnel has a fixed one.
  if (to4) {
    if (parse_ifname(ifname))
      out.push_back({"ip", "tunnel", "del", ifname});
    else
      ov_logerr(tag, "no valid tunnel interface name, not removed\n");
  } else if (!strcmp(typ, "ipv6in4")) {
    out.push_back({"ip", "tunnel", "del", "ip6tun"});
  }
  if (to4) {
    std::string lan = setting_ifname(tag, "lan_ifname");
    // The global scope limits the flush, so the LAN's link-local address stays.
    if (!lan.empty()) out.push_back({"ip", "-6", "addr", "flush", "dev", lan, "scope", "global"});
  }
  return out;
}

// An IPv6 address setting, normalised; "" (logged) when it is none.
static std::string v6_setting(const char *key, const char *tag) {
  std::vector<std::string> one;
  // The parser takes a list, so the size test refuses a setting that holds several addresses.
  if (parse_ipv6_list(nvram_safe_get(key), &one) && one.size() == 1) return one[0];
  ov_logerr(tag, "%s: not an IPv6 address, no tunnel\n", key);
  return "";
}

cmd_list build_tunnel_start(const char *tag) {
  const char *wan = get_wan_ipaddr();
  if (!strcmp(wan, "0.0.0.0")) {
    ov_logerr(tag, "no WAN address, no tunnel\n");
    return {};
  }
  const char *end = nvram_safe_get("ipv6_tun_end_ipv4");
  if (!parse_ipv4_host(end, nullptr)) {
    ov_logerr(tag, "ipv6_tun_end_ipv4: not an IPv4 address, no tunnel\n");
    return {};
  }
  long mtu;
  if (!nvram_empty("ipv6_mtu")) {
    if (!parse_int_in(nvram_safe_get("ipv6_mtu"), 1280, 65535, &mtu)) {
      ov_logerr(tag, "ipv6_mtu: not an MTU of 1280 to 65535, no tunnel\n");
      return {};
    }
  } else {
    long wan_mtu = 1500;
    if (!nvram_empty("wan_mtu") && !parse_int_in(nvram_safe_get("wan_mtu"), 1300, 65535, &wan_mtu)) {
      ov_logerr(tag, "wan_mtu: not an MTU of 1300 to 65535, no tunnel\n");
      return {};
    }
    // The 20 bytes are the IPv4 header around each packet: 1500 gives 1480. The lower bound of
    // 1300 for "wan_mtu" gives 1280, the smallest MTU IPv6 allows.
    mtu = wan_mtu - 20;
  }
  std::string client = v6_setting("ipv6_tun_client_addr", tag);
  long client_len;
  if (client.empty()) return {};
  if (!parse_int_in(nvram_safe_get("ipv6_tun_client_addr_pref"), 0, 128, &client_len)) {
    ov_logerr(tag, "ipv6_tun_client_addr_pref: not a prefix length, no tunnel\n");
    return {};
  }
  std::string prefix = v6_setting("ipv6_prefix", tag);
  if (prefix.empty()) return {};
  long pf_len = 64;
  if (!nvram_empty("ipv6_pf_len") && !parse_int_in(nvram_safe_get("ipv6_pf_len"), 0, 128, &pf_len)) {
    ov_logerr(tag, "ipv6_pf_len: not a prefix length, no tunnel\n");
    return {};
  }
  // A stored 0 stands for the default here, not for a prefix without bits.
  if (pf_len == 0) pf_len = 64;
  std::string lan = setting_ifname(tag, "lan_ifname");
  if (lan.empty()) {
    ov_logerr(tag, "lan_ifname: no LAN interface, no tunnel\n");
    return {};
  }
  // The order matters: the tunnel must exist before its MTU and address can be set, and it must be
  // up before the route can go through it.
  return {
      {"ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", wan, "remote", end},
      {"ip", "link", "set", "ip6tun", "mtu", strfmt("%ld", mtu)},
      {"ip", "link", "set", "ip6tun", "up"},
      {"ip", "-6", "addr", "add", strfmt("%s/%ld", client.c_str(), client_len), "dev", "ip6tun"},
      {"ip", "-6", "addr", "add", strfmt("%s/%ld", prefix.c_str(), pf_len), "dev", lan},
      {"ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun"},
  };
}

// Goes on after a failed command and returns how many failed.
static int run_all(const cmd_list &cmds) {
  int failed = 0;
  for (const auto &c : cmds) {
    argv_builder b;
    for (const auto &w : c) b.add(w);
    if (b.run() != 0) ++failed;
  }
  return failed;
}

int stop_ipv6_tunnel(const char *ifname) {
  run_all(build_tunnel_stop(ifname, kTag));  // a tunnel that is not there is no failure
  return 0;
}

int start_ipv6_tunnel(const char *ifname) {
  // Removes a tunnel left from an earlier start, whose name would make the "add" fail.
  stop_ipv6_tunnel(ifname);
  cmd_list cmds = build_tunnel_start(kTag);
  // Nothing of the new set-up has been run at this point, but the old tunnel's removal has.
  if (cmds.empty()) return 1;
  int failed = run_all(cmds);
  if (failed) ov_logerr(kTag, "6in4 tunnel: %d of its commands failed\n", failed);
  return failed ? 1 : 0;
}
