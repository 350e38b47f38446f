// The nat section's rule groups in their order. Built here: the
// remote-management redirections, the WAN-address ping redirection and the
// source NAT of the LAN network. Port forwards, UPnP, one-to-one NAT, the
// DMZ host, NAT loopback, DNS and proxy redirection and port triggers are
// in portfwd.cpp, redirect.cpp and triggers.cpp. The access restrictions
// are logged as not built when the settings ask for them.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "firewall/portfwd.h"
#include "firewall/rulegroups.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"

static bool on(const char *key) { return nvram_matchi(key, 1); }

static bool parse4(const char *text, uint32_t &host) {
  in_addr_t a;
  if (!parse_ipv4(text, &a)) return false;
  host = ntohl(a);
  return true;
}

static void cidrs(uint32_t first, uint32_t last, std::string &out) {
  // The largest aligned block that starts at lo and ends within last, then
  // the same from the address after it.
  uint64_t lo = first, hi = last;
  while (lo <= hi) {
    int len = 32;
    while (len > 0) {
      uint64_t size = 1ull << (33 - len);  // the block one bit shorter
      if ((lo & (size - 1)) != 0 || lo + size - 1 > hi) break;
      --len;
    }
    strappendf(out, "%u.%u.%u.%u/%d ", static_cast<unsigned>(lo >> 24), static_cast<unsigned>((lo >> 16) & 255),
               static_cast<unsigned>((lo >> 8) & 255), static_cast<unsigned>(lo & 255), len);
    lo += 1ull << (32 - len);
  }
}

void range_to_cidrs(const char *first, const char *last, std::string &out) {
  uint32_t lo, hi;
  if (!parse4(first, lo) || !parse4(last, hi) || lo > hi) return;
  cidrs(lo, hi, out);
}

// "remote_ip": the first and the last address of the allowed sources; the
// last may be given as its final octet only.
static bool remote_range(std::string &first, std::string &last) {
  char a[32], b[32];
  const char *list = nvram_safe_get("remote_ip");
  const char *next = foreach_first(list, a, " ", sizeof(a));
  if (!next) return false;
  next = foreach_last(next, b, " ", sizeof(b));
  if (!next || !parse_ipv4(a, nullptr)) return false;
  first = a;
  if (parse_ipv4(b, nullptr)) {
    last = b;
    return true;
  }
  char *end = nullptr;
  long octet = strtol(b, &end, 10);
  if (!b[0] || *end || octet < 0 || octet > 255) return false;
  last = first.substr(0, first.rfind('.') + 1) + std::to_string(octet);
  return true;
}

// One remote-management redirection, from any source or once per block.
static void remote_dnat(const fw_ctx &c, const char *wanport, const char *to_port, const std::string &blocks, bool any) {
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (!need_port("WAN-side port", wanport) || !need_addr("lan_ipaddr", lan_ip) || !need_addr("WAN address", c.wan_addr))
    return;
  if (any) {
    ipt_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", c.wan_addr, wanport, lan_ip, to_port);
    return;
  }
  char block[32];
  foreach_word(block, blocks.c_str(), next) {
    ipt_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", block, c.wan_addr, wanport, lan_ip,
                   to_port);
  }
}

void build_nat_prerouting(fw_ctx &c) {
  const char *any_key = nvram_get("remote_ip_any");
  const char *rip = nvram_get("remote_ip");
  bool any = !any_key || !strcmp(any_key, "1") || !rip || !strncmp(rip, "0.0.0.0", 7);
  std::string blocks;
  if (!any) {
    std::string first, last;
    if (remote_range(first, last)) range_to_cidrs(first.c_str(), last.c_str(), blocks);
    if (blocks.empty())
      ov_logerr("firewall", "remote_ip \"%s\" is no address range: remote management rules left out\n",
                nvram_safe_get("remote_ip"));
  }
  build_dns_redirect(c, c.wan);
  if (on("privoxy_transp_enable") && on("privoxy_enable")) nat_transparent_proxy(c);
  if (any || !blocks.empty()) {
    if (c.remote_web) remote_dnat(c, nvram_safe_get("http_wanport"), std::to_string(c.web_lanport).c_str(), blocks, any);
    if (c.remote_ssh) {
      const char *p = port_setting("sshd_port");
      if (p) remote_dnat(c, nvram_safe_get("sshd_wanport"), p, blocks, any);
    }
    if (c.remote_telnet) remote_dnat(c, nvram_safe_get("telnet_wanport"), "23", blocks, any);
  }
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (need_addr("WAN address", c.wan_addr) && need_addr("lan_ipaddr", lan_ip))
    ipt_prerouting("-p icmp -d %s -j DNAT --to-destination %s", c.wan_addr, lan_ip);
  pending_forward_rules.clear();
  if (c.gateway) nat_gateway_forwards(c);
  if (c.dmz_active) nat_dmz_host(c);
}

void build_nat_postrouting(fw_ctx &c) {
  if (!c.gateway) {
    nat_not_gateway(c);
    return;
  }
  if (on("dtag_vlan8") && on("wan_vdsl")) nat_iptv_snat(c);
  if (*c.wan && c.wan_active && !nvram_match("br0_nat", "0")) {
    one_to_one_nat(c, 1);
    int len = lan_prefix_len();
    const char *lan_ip = nvram_safe_get("lan_ipaddr");
    if (len >= 0 && need_addr("lan_ipaddr", lan_ip) && need_if("WAN interface", c.wan) &&
        need_addr("WAN address", c.wan_addr))
      ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", lan_ip, len, c.wan, c.wan_addr);
    nat_static_route_snat(c);
  }
  const char *proto = nvram_safe_get("wan_proto");
  if (!strcmp(proto, "pppoe_dual") || ((!strcmp(proto, "pptp") || !strcmp(proto, "l2tp")) && on("wan_dualaccess")))
    // The WAN's own link keeps its address beside the tunnel: traffic out of
    // it leaves with that address.
    if (need_if("dual-access interface", c.env->dual_if.c_str()) &&
        need_addr("dual-access interface address", c.env->dual_addr.c_str()))
      ipt_postrouting("-o %s -j SNAT --to-source %s", c.env->dual_if.c_str(), c.env->dual_addr.c_str());
  nat_routed_ifaces_and_loopback(c);
}

void build_dns_redirect(fw_ctx &c, const char *leave_out) {
  bool wanted = on("tor_enable") || (on("dnsmasq_enable") && (on("dns_redirect") || on("dns_redirectdot")));
  for (const auto &i : c.env->ifaces)
    if ((!leave_out || i != leave_out) && nvram_nmatch("1", "%s_dns_redirect", i.c_str())) wanted = true;
  if (wanted) nat_dns_redirect(c, leave_out);
}

void build_access_restrictions(fw_ctx &) {
  bool wanted = false;
  for (int n = 1; n <= 20 && !wanted; ++n)
    wanted = !nvram_empty(strfmt("filter_rule%d", n).c_str()) || !nvram_empty(strfmt("filter_web_host%d", n).c_str()) ||
             !nvram_empty(strfmt("filter_web_url%d", n).c_str());
  if (wanted) fw_not_built("access restrictions");
}

void add_port_triggers(fw_ctx &c, const char *list) { port_trigger_rules(c, list); }
