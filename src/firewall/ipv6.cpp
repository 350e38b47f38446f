// The IPv6 filter table: settings and the WAN face in, ip6tables-restore
// text out, loaded in one transaction after the IPv4 ruleset. INPUT and
// FORWARD drop by policy; what is allowed is accepted explicitly.
#include <cstdarg>
#include <cstring>
#include <string>

#include "firewall/ipv6.h"
#include "firewall/rulegroups.h"
#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
// Collects lines in its own string, so building this table does not touch the output pointer that
// the IPv4 writers share.
struct v6_out {
  std::string text;
  void add(const char *fmt, ...) OV_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    vstrappendf(text, fmt, ap);
    va_end(ap);
    text += '\n';
  }
};
}  // namespace

std::string build_ipv6_filter(fw_ctx &c) {
  v6_out o;
  const char *acc = target_accept, *drop = target_drop;
  const char *wan = c.env->wan6.c_str(), *lan = c.lan;
  // Without a usable WAN name only the lines that need it are left out; the rest of the table is
  // still built.
  bool wan_ok = *wan && need_if("IPv6 WAN interface", wan);
  bool lan_ok = need_if("lan_ifname", lan);
  o.add("*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]");
  // From level 1 on the verdict words name these chains, so they must be declared before the first
  // rule and filled below. c.log_level has to agree with the level fw_set_targets used.
  if (c.log_level > 0) o.add(":logdrop - [0:0]\n:logaccept - [0:0]\n:logreject - [0:0]");
  // Tried before the RELATED,ESTABLISHED accept, so packets with a type 0 routing header are
  // refused in running connections too.
  for (const char *ch : {"INPUT", "FORWARD", "OUTPUT"}) o.add("-A %s -m rt --rt-type 0 -j %s", ch, drop);
  o.add("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  o.add("-A INPUT -m conntrack --ctstate INVALID -j %s", drop);
  if (wan_ok) {
    // These open the services' own ports, since this table relies on no DNAT; the WAN-side port
    // settings play no part.
    if (c.remote_web) o.add("-A INPUT -i %s -p tcp --dport %d -j %s", wan, c.web_lanport, acc);
    if (c.remote_ssh)
      if (const char *p = port_setting("sshd_port")) o.add("-A INPUT -i %s -p tcp --dport %s -j %s", wan, p, acc);
    if (c.remote_telnet) o.add("-A INPUT -i %s -p tcp --dport 23 -j %s", wan, acc);
  }
  o.add("-A INPUT -i lo -j %s", acc);
  o.add("-A INPUT ! -i lo -s ::1/128 -j %s", drop);
  o.add("-A FORWARD -s ::1/128 -j %s", drop);
  if (wan_ok) {
    o.add("-A INPUT -i %s -s fc00::/7 -j %s", wan, drop);
    o.add("-A FORWARD -i %s -s fc00::/7 -j %s", wan, drop);
  }
  o.add("-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  // A DHCPv6 client asks by multicast and the server answers from its own address, so tracking
  // sees the reply as NEW.
  o.add("-A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j %s", acc);
  if (lan_ok) o.add("-A INPUT -i %s -j %s", lan, acc);
  o.add("-A INPUT -s fe80::/10 -j %s", acc);
  o.add("-A INPUT -d ff00::/8 -j %s", acc);
  if (lan_ok) o.add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", lan, acc);
  for (const auto &i : c.env->ifaces) {
    const char *ifname = i.c_str();
    // The LAN already has its accepts above, and the WAN must not get these.
    if (i == wan || i == lan || !is_routed_lan_iface(c, ifname) || !need_if("interface", ifname)) continue;
    o.add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", ifname, acc);
    o.add("-A INPUT -i %s -j %s", ifname, acc);
  }
  o.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 128 -m limit --limit 30/minute -j %s", acc);
  for (int t : {1, 2, 3, 4, 128, 129}) o.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  // Routers lower the hop limit, so a value of 255 shows that a neighbour discovery message was
  // sent on the same link.
  for (int t : {133, 134, 135, 136, 141, 142})
    o.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, acc);
  for (int t : {130, 131, 132, 143}) o.add("-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  for (int t : {148, 149}) o.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, acc);
  for (int t : {151, 152, 153})
    o.add("-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 1 -j %s", t, acc);
  for (int t : {144, 145, 146, 147}) o.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  // Type 2, Packet Too Big, has to get through: IPv6 routers do not fragment, so without it
  // connections stall on a link with a smaller MTU.
  for (int t : {1, 2, 3, 4, 128, 129}) o.add("-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  if (nvram_match("ipv6_typ", "ipv6in4")) o.add("-A FORWARD -o ip6tun -j %s", acc);
  if (nvram_match("filter", "off") || nvram_match("wan_proto", "disabled")) {
    // -I puts the accept at the head of the chain, ahead of even the routing-header drops.
    o.add("-I INPUT -j %s", acc);
    o.add("-I FORWARD -j %s", acc);
  } else if (c.log_level < 1) {
    // Below level 1 target_reject holds a tcp-reset, which fits only TCP, so the rejection is
    // spelled out for all protocols.
    o.add("-A INPUT -j REJECT --reject-with icmp6-adm-prohibited");
    o.add("-A FORWARD -j REJECT --reject-with icmp6-adm-prohibited");
  } else {
    o.add("-A INPUT -j %s", target_reject);
    o.add("-A FORWARD -j %s", target_reject);
  }
  if (c.log_level > 0) {
    // LOG does not decide a packet, so each chain's verdict line has to follow its LOG lines.
    const char *log = "--log-tcp-sequence --log-tcp-options --log-ip-options";
    if (nvram_matchi("log_accepted", 1)) o.add("-A logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" %s", log);
    o.add("-A logaccept -j ACCEPT");
    if (nvram_matchi("log_dropped", 1)) {
      o.add("-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" %s", log);
      if (c.gateway) o.add("-A logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" %s", log);
    }
    o.add("-A logdrop -j DROP");
    if (nvram_matchi("log_rejected", 1)) o.add("-A logreject -j LOG --log-prefix \"WEBDROP \" %s", log);
    // Other protocols return from logreject and, as the jump to it closes INPUT and FORWARD, end
    // at the DROP policy.
    o.add("-A logreject -p tcp -j REJECT --reject-with icmp6-adm-prohibited");
  }
  if (nvram_matchi("openvpn_enable", 1) && !nvram_empty("openvpn_v6netmask") && nvram_matchi("ipv6_enable", 1)) {
    const char *proto = nvram_safe_get("openvpn_proto");
    const char *p = nullptr;
    if (!strcmp(proto, "udp") || !strcmp(proto, "udp6"))
      p = "udp";
    else if (!strcmp(proto, "tcp-server") || !strcmp(proto, "tcp6-server"))
      p = "tcp";
    if (p && wan_ok)
      if (const char *port = port_setting("openvpn_port"))
        o.add("-I INPUT -p %s --dport %s -i %s -j %s", p, port, wan, acc);
    if (nvram_match("openvpn_tuntap", "tun")) {
      // Inserted at the head because the closing reject is already written, and an appended accept
      // would stand behind it.
      o.add("-I INPUT -i tun2 -j %s", acc);
      o.add("-I FORWARD -i tun2 -j %s", acc);
    }
  }
  o.add("COMMIT");
  return o.text;
}

void ipv6_ipv4_rules(fw_ctx &) {
  const char *typ = nvram_safe_get("ipv6_typ");
  if (!strcmp(typ, "ipv6rd") || !strcmp(typ, "ipv6in4") || !strcmp(typ, "ipv6to4"))
    ipt_line("-I INPUT -p 41 -j %s", target_accept);
  // Tunnel accepts use -I because build_input_chain closes INPUT with a drop. An empty or all-zero
  // tunnel end gets no ICMP rule.
  if (!strcmp(typ, "ipv6in4")) {
    const char *end = nvram_safe_get("ipv6_tun_end_ipv4");
    if (*end && strcmp(end, "0.0.0.0") != 0 && need_addr("ipv6_tun_end_ipv4", end))
      ipt_line("-I INPUT -p icmp -s %s -j %s", end, target_accept);
  }
}
