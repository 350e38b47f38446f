// The nat section's rule groups in their order. Built here: the
// remote-management redirections, the WAN-address ping redirection and the
// source NAT of the LAN network. Port forwards, UPnP, one-to-one NAT, the
// DMZ host, NAT loopback, DNS and proxy redirection and port triggers are
// in portfwd.cpp, redirect.cpp and triggers.cpp; the access restrictions
// in access.cpp.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "firewall/portfwd.h"
#include "firewall/rulegroups.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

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

// The any-form of "remote_ip" (its factory default): remote management from
// any source. Only this exact text means any.
static const char kRemoteAny[] = "0.0.0.0 0";

// An address, or a final octet written as in an address (no leading zero).
static bool remote_ip_word(const char *w) {
  return parse_ipv4(w, nullptr) || (parse_count(w, 3, 0, 255, nullptr) && (w[0] != '0' || !w[1]));
}
static bool cidr_word(const char *w) { return parse_ipv4_net(w, nullptr, nullptr); }

// "remote_ip": the first and the last address of the allowed sources, two
// words; the last may be given as its final octet only, in the network of
// the first. A range from 0.0.0.0 other than the any-form is none: it is a
// mistyped any-form or holds no real source.
static bool remote_range(std::string &first, std::string &last, const char **why) {
  std::vector<std::string> w;
  uint32_t lo, hi;
  *why = "not two addresses, or an address and a final octet";
  if (!parse_word_list(nvram_safe_get("remote_ip"), ' ', remote_ip_word, &w) || w.size() != 2 ||
      !parse4(w[0].c_str(), lo))
    return false;
  first = w[0];
  last = parse_ipv4(w[1].c_str(), nullptr) ? w[1] : first.substr(0, first.rfind('.') + 1) + w[1];
  if (!parse4(last.c_str(), hi) || lo > hi) {
    *why = "its last address is below its first";
    return false;
  }
  if (lo == 0) {
    *why = "a range from 0.0.0.0 (any source is \"0.0.0.0 0\" or remote_ip_any 1)";
    return false;
  }
  return true;
}

bool read_remote_sources(fw_ctx &c) {
  c.remote_any = false;
  c.remote_blocks.clear();
  // Only 1 says any source; anything else (unset or empty too) gives the
  // sources of "remote_ip".
  const char *any = nvram_safe_get("remote_ip_any");
  if (!strcmp(any, "1")) {
    c.remote_any = true;
    return true;
  }
  if (strcmp(any, "0") != 0) ov_logerr("firewall", "remote_ip_any: not 0 or 1, the range of remote_ip used\n");
  if (!strcmp(nvram_safe_get("remote_ip"), kRemoteAny)) {
    c.remote_any = true;
    return true;
  }
  std::string first, last, blocks;
  const char *why = "";
  if (remote_range(first, last, &why)) range_to_cidrs(first.c_str(), last.c_str(), blocks);
  if (!parse_word_list(blocks.c_str(), ' ', cidr_word, &c.remote_blocks) || c.remote_blocks.empty()) {
    c.remote_blocks.clear();
    ov_logerr("firewall", "remote_ip: %s: remote management rules left out\n", why);
    return false;
  }
  return true;
}

// One remote-management redirection, from any source or once per block.
static void remote_dnat(const fw_ctx &c, const char *wanport, const char *to_port) {
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (!need_port("WAN-side port", wanport) || !need_addr("lan_ipaddr", lan_ip) || !need_addr("WAN address", c.wan_addr))
    return;
  if (c.remote_any) {
    ipt_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", c.wan_addr, wanport, lan_ip, to_port);
    return;
  }
  for (const std::string &block : c.remote_blocks)
    ipt_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", block.c_str(), c.wan_addr, wanport,
                   lan_ip, to_port);
}

void build_nat_prerouting(fw_ctx &c) {
  build_dns_redirect(c, c.wan);
  if (on("privoxy_transp_enable") && on("privoxy_enable")) nat_transparent_proxy(c);
  // The remote_* flags are off when "remote_ip" was refused.
  if (c.remote_web) remote_dnat(c, nvram_safe_get("http_wanport"), std::to_string(c.web_lanport).c_str());
  if (c.remote_ssh) {
    const char *p = port_setting("sshd_port");
    if (p) remote_dnat(c, nvram_safe_get("sshd_wanport"), p);
  }
  if (c.remote_telnet) remote_dnat(c, nvram_safe_get("telnet_wanport"), "23");
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (need_addr("WAN address", c.wan_addr) && need_addr("lan_ipaddr", lan_ip))
    ipt_prerouting("-p icmp -d %s -j DNAT --to-destination %s", c.wan_addr, lan_ip);
  pending_forward_rules().clear();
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

void add_port_triggers(fw_ctx &c, const char *list) { port_trigger_rules(c, list); }
