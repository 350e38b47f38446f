// Redirections of the nat PREROUTING chain: DNS queries to the router's own
// server (or an interface's chosen server), the anonymity network's
// transparent DNS and TCP ports, the transparent web proxy; and the source
// NAT of the IPTV interface.
#include <cstring>
#include <string>

#include "firewall/portfwd.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

static const char kTag[] = "firewall";

static bool on(const char *key) { return nvram_matchi(key, 1); }

// The three redirections into the anonymity network for one interface.
static void tor_lines(const char *ifname, const char *lan_ip) {
  ipt_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s:5353", ifname, lan_ip);
  ipt_prerouting("-i %s -p udp --dport 5353 -j DNAT --to %s:5353", ifname, lan_ip);
  ipt_prerouting("-i %s -p tcp --syn -j DNAT --to %s:9040", ifname, lan_ip);
}

static void dns_lines(const char *ifname, const char *to) {
  ipt_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s", ifname, to);
  ipt_prerouting("-i %s -p tcp --dport 53 -j DNAT --to %s", ifname, to);
}

// The interfaces of the list other than the one to leave out and the LAN,
// each with a valid name.
template <typename F>
static void each_other_iface(const fw_ctx &c, const char *leave_out, F f) {
  for (const auto &i : c.env->ifaces) {
    if ((leave_out && i == leave_out) || i == c.lan || !fw_ifname_ok(i.c_str())) continue;
    f(i.c_str());
  }
}

void nat_dns_redirect(fw_ctx &c, const char *leave_out) {
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  bool lan_ok = parse_ipv4(lan_ip, nullptr);
  if (on("tor_enable") && need_addr("lan_ipaddr", lan_ip)) {
    if (on("tor_transparent")) tor_lines("br0", lan_ip);
    each_other_iface(c, leave_out, [&](const char *i) {
      if (nvram_nmatch("1", "%s_tor", i) && is_routed_lan_iface(c, i)) tor_lines(i, lan_ip);
    });
  }
  if (on("dnsmasq_enable") && (on("dns_redirectdot") || on("dns_redirect")) && need_addr("lan_ipaddr", lan_ip) &&
      need_if("lan_ifname", c.lan)) {
    if (on("dns_redirectdot")) {
      ipt_prerouting("-i %s -p udp --dport 853 -j DNAT --to %s:53", c.lan, lan_ip);
      ipt_prerouting("-i %s -p tcp --dport 853 -j DNAT --to %s:53", c.lan, lan_ip);
    }
    if (on("dns_redirect")) dns_lines(c.lan, lan_ip);
  }
  each_other_iface(c, leave_out, [&](const char *i) {
    if (!nvram_nmatch("1", "%s_dns_redirect", i)) return;
    std::string own = nvram_nget("%s_dns_ipaddr", i);
    in_addr_t a = 0;
    const char *to = lan_ip;
    if (!own.empty() && parse_ipv4(own.c_str(), &a) && a != 0)
      to = own.c_str();
    else if (!own.empty() && own != "0.0.0.0")
      ov_logerr(kTag, "%s_dns_ipaddr is no IPv4 address: DNS of %s goes to the router\n", i, i);
    if (to == lan_ip && !lan_ok) {
      need_addr("lan_ipaddr", lan_ip);
      return;
    }
    dns_lines(i, to);
  });
}

void nat_transparent_proxy(fw_ctx &c) {
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  const std::string mask = setting_lan_netmask(kTag);
  const char *lan_mask = mask.c_str();
  if (!need_addr("lan_ipaddr", lan_ip)) return;
  each_other_iface(c, c.wan, [&](const char *i) {
    if (!nvram_nmatch("1", "%s_isolation", i)) return;
    ipt_prerouting("-i %s -d %s/%s -j RETURN", i, lan_ip, lan_mask);
    std::string own = nvram_nget("%s_ipaddr", i);
    if (need_addr(strfmt("%s_ipaddr", i).c_str(), own.c_str())) ipt_prerouting("-i %s -d %s -j RETURN", i, own.c_str());
  });
  const char *exclude = nvram_safe_get("privoxy_transp_exclude");
  if (*exclude) {
    if (parse_ipv4_net(exclude, nullptr, nullptr))
      ipt_prerouting("-p tcp -s %s --dport 80 -j ACCEPT", exclude);
    else
      ov_logerr(kTag, "privoxy_transp_exclude is no address or network: rule left out\n");
  }
  // Web traffic to the router that claims to come from the router itself
  // is kept out of the redirection. (The nat table takes no DROP; the
  // kernel drops an arriving packet with one of its own addresses as the
  // source anyway.)
  ipt_prerouting("-p tcp -s %s -d %s --dport %d -j RETURN", lan_ip, lan_ip, c.web_lanport);
  ipt_prerouting("-p tcp -s %s/%s -d %s --dport %d -j ACCEPT", lan_ip, lan_mask, lan_ip, c.web_lanport);
  if (need_addr("WAN address", c.wan_addr))
    ipt_prerouting("-p tcp ! -d %s --dport 80 -j DNAT --to %s:8118", c.wan_addr, lan_ip);
}

void nat_iptv_snat(fw_ctx &) {
  const char *from = nvram_safe_get("tvnicfrom"), *addr = nvram_safe_get("tvnicaddr");
  if (need_if("tvnicfrom", from) && need_addr("tvnicaddr", addr))
    ipt_postrouting("-o %s -j SNAT --to-source %s", from, addr);
}
