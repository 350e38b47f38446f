// The filter table's INPUT chain (traffic to the router) and FORWARD chain
// (traffic through it). The order of the lines is the order in which the
// kernel tries them: the first match decides.
#include <cstring>

#include "firewall/rulegroups.h"
#include "network/network.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"

static bool on(const char *key) { return nvram_matchi(key, 1); }
static bool filter_off() { return nvram_match("filter", "off"); }

// Each word of a list of interface names.
template <class F> static void each_ifname(const char *key, F f) {
  char word[64];
  int n = 0;
  foreach_word(word, nvram_safe_get(key), next) {
    // n counts refused words too, so the index given to entry_fits stays the word's place in the
    // list.
    if (entry_fits(key, n++, word, sizeof(word), sizeof(word), " ") && need_if(key, word)) f(word);
  }
}

// The interfaces of the list other than the WAN and "lan_ifname".
template <class F> static void each_other_iface(fw_ctx &c, F f) {
  const char *lan_ifname = nvram_safe_get("lan_ifname");
  for (const auto &i : c.env->ifaces) {
    if (i == c.wan || i == lan_ifname) continue;
    if (!need_if("interface", i.c_str())) continue;
    f(i.c_str());
  }
}

// The accept (after the brute-force check when limit) of one remote-management
// service: only a connection that the nat section's DNAT redirected from the
// WAN address and the WAN-side port of wanport_key to the router's LAN
// address and lanport. That DNAT holds the allowed sources, so a WAN
// neighbour that routes the LAN address to the router and connects to it
// directly matches nothing here.
static void remote_accept(const fw_ctx &c, const char *wanport_key, const char *lanport, bool limit) {
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  const char *wanport = port_setting(wanport_key);
  if (!wanport || !need_if("WAN interface", c.wan) || !need_addr("lan_ipaddr", lan_ip) ||
      !need_addr("WAN address", c.wan_addr))
    return;
  // INPUT sees the packet after the DNAT, so -d and --dport carry the LAN side, while --ctorigdst
  // and --ctorigdstport carry what the client dialled. With WAN-side port 8080 and lanport 80, the
  // rule asks for --dport 80 and --ctorigdstport 8080.
  std::string match = strfmt("-i %s -p tcp -d %s --dport %s -m conntrack --ctstate DNAT --ctorigdst %s --ctorigdstport %s",
                             c.wan, lan_ip, lanport, c.wan_addr, wanport);
  // Must come before the accept, which ends the packet's way through the chain; what logbrute does
  // not decide returns and is accepted.
  if (limit) ipt_input("%s -j logbrute", match.c_str());
  ipt_input("%s -j %s", match.c_str(), target_accept);
}

void build_input_chain(fw_ctx &c) {
  const char *wan = c.wan, *lan = c.lan;
  const char *acc = target_accept, *drop = target_drop;
  // Whether the rules that name the WAN or the LAN interface may be written.
  auto W = [&] { return need_if("WAN interface", wan); };
  // Asked before a line names the interface, because iptables-restore loads a table as a whole:
  // one malformed line would cost all of its rules.
  auto L = [&] { return need_if("lan_ifname", lan); };

  // Stands ahead of the other rules written here, so the drops below act on new connections and do
  // not cut those already tracked.
  ipt_input("-m state --state RELATED,ESTABLISHED -j %s", acc);
  ipt_input("-m state --state INVALID -j %s", drop);
  if (on("dtag_vlan8") && on("wan_vdsl")) {
    const char *tv = nvram_safe_get("tvnicfrom");
    if (need_if("tvnicfrom", tv)) ipt_input("-i %s -j %s", tv, acc);
  }
  // Has to precede the accept of port 1723 below, or accepted packets would skip the brute-force
  // check.
  if (on("pptpd_enable") && on("limit_pptp") && W()) ipt_input("-i %s -p tcp --dport %d -j logbrute", wan, 1723);
  // A DHCP server's reply can come from another address than the one the client's broadcast went
  // to, so connection tracking may not class it as ESTABLISHED.
  if ((nvram_match("wan_proto", "dhcp") || nvram_match("wan_proto", "dhcp_auth")) && W())
    ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", wan, acc);
  if (on("pptpd_enable") || on("pptpd_client_enable") || nvram_match("wan_proto", "pptp")) {
    if (W()) {
      ipt_input("-i %s -p tcp --dport %d -j %s", wan, 1723, acc);
      ipt_input("-i %s -p 47 -j %s", wan, acc);
    }
    // This drop is tried before the general LAN accept near the end of the chain, so under
    // lockdown that accept no longer matches.
    if (on("pptpd_lockdown") && L()) {
      ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", lan, acc);
      ipt_input("-i %s -j %s", lan, drop);
    }
  }
  if (on("proftpd_enable") && on("proftpd_wan")) {
    const char *p = port_setting("proftpd_port");
    if (p && W()) {
      if (on("limit_ftp")) ipt_input("-i %s -p tcp --dport %s -j logbrute", wan, p);
      ipt_input("-i %s -p tcp --dport %s -j %s", wan, p, acc);
    }
  }
  if (on("lighttpd_enable") && on("lighttpd_wan")) {
    for (const char *key : {"lighttpd_port", "lighttpd_sslport"})
      if (const char *p = port_setting(key))
        if (W()) ipt_input("-i %s -p tcp --dport %s -j %s", wan, p, acc);
  }
  if (on("openvpn_enable")) {
    const char *proto = nvram_safe_get("openvpn_proto");
    // The setting also carries the address family and the server role, but -p takes only the
    // transport: "tcp4-server" becomes tcp. Other values leave l4 null and open no port; the tun
    // accepts below do not depend on it.
    const char *l4 = nullptr;
    if (!strcmp(proto, "udp") || !strcmp(proto, "udp4") || !strcmp(proto, "udp6")) l4 = "udp";
    if (!strcmp(proto, "tcp-server") || !strcmp(proto, "tcp4-server") || !strcmp(proto, "tcp6-server")) l4 = "tcp";
    if (l4)
      if (const char *p = port_setting("openvpn_port"))
        if (W()) ipt_input("-i %s -p %s --dport %s -j %s", wan, l4, p, acc);
    if (nvram_match("openvpn_tuntap", "tun")) {
      // Both lines name tun2, and the second goes to the FORWARD chain. If build_forward_chain
      // runs after this function, that accept is tried before the rules it appends.
      ipt_input("-i %s2 -j %s", "tun", acc);
      ipt_forward("-i %s2 -j %s", "tun", acc);
    }
  }
  // RIP
  if (c.wan_active && !nvram_match("dr_wan_rx", "0") && W()) ipt_input("-p udp -i %s --dport %d -j %s", wan, 520, acc);
  if (!nvram_match("dr_lan_rx", "0") && L()) ipt_input("-p udp -i %s --dport %d -j %s", lan, 520, acc);
  // Comes after the two RIP accepts, so for the WAN or LAN interface it takes effect only when
  // that interface's accept was not written. It must stay ahead of the wider interface accepts
  // below.
  each_ifname("no_route_if", [&](const char *i) { ipt_input("-p udp -i %s --dport %d -j %s", i, 520, drop); });
  if (on("ipv6_enable") && W()) ipt_input("-i %s -p 41 -j %s", wan, acc);
  if (nvram_match("wk_mode", "ospf") && W()) ipt_input("-i %s -p ospf -j %s", wan, acc);
  if (nvram_match("wk_mode", "bgp") && W()) ipt_input("-i %s -p tcp --dport 179 -j %s", wan, acc);
  if (nvram_match("wk_mode", "olsr") && W()) ipt_input("-i %s -p udp --dport 698 -j %s", wan, acc);
  for (int radio = 0; radio < 2; ++radio)
    if (nvram_nmatch("1", "wl%d_br1_enable", radio) && !nvram_nmatch("1", "wl%d_br1_nat", radio) &&
        !nvram_nmatch("2", "wl%d_br1_nat", radio))
      ipt_input("-i br1 -j %s", acc);
  // Remote management: the DNAT of the nat section has already turned the
  // WAN-side port into the router's own LAN address and port.
  if (c.remote_web) remote_accept(c, "http_wanport", std::to_string(c.web_lanport).c_str(), false);
  // The nat section redirects to the same sshd_port, so the two must stay in step; when
  // port_setting gives null, both leave SSH out.
  if (c.remote_ssh)
    if (const char *p = port_setting("sshd_port")) remote_accept(c, "sshd_wanport", p, on("limit_ssh"));
  if (c.remote_telnet) remote_accept(c, "telnet_wanport", "23", on("limit_telnet"));
  // ICMP is dropped only when the filter is on and block_wan is 1. Errors that belong to a running
  // connection are RELATED and were accepted at the top.
  if (c.wan_active && W())
    ipt_input("-i %s -p icmp -j %s", wan, filter_off() ? acc : (on("block_wan") ? drop : acc));
  if (W()) ipt_input("-i %s -p igmp -j %s", wan, doMultiCast(c) != 0 ? acc : drop);
  if (on("snmpd_enable") && (nvram_match("block_snmp", "0") || filter_off()) && W())
    ipt_input("-i %s -p udp --dport 161 -j %s", wan, acc);
  if (on("vncr_enable") && *wan && W()) {
    ipt_input("-p tcp -i %s --dport 5900 -j %s", wan, acc);
    ipt_input("-p tcp -i %s --dport 5500 -j %s", wan, acc);
  }
  if (on("tor_enable")) {
    if (on("tor_relay") && W()) ipt_input("-p tcp -i %s --dport 9001 -j %s", wan, acc);
    if (on("tor_dir") && W()) ipt_input("-p tcp -i %s --dport 9030 -j %s", wan, acc);
  }
  if ((nvram_match("block_ident", "0") || filter_off()) && W()) ipt_input("-i %s -p tcp --dport %d -j %s", wan, 113, acc);
  // Spelled ACCEPT instead of the verdict word, so the router's traffic to itself does not pass
  // through logaccept at log level 2 and above.
  ipt_input("-i lo -m state --state NEW -j ACCEPT");
  if (L()) ipt_input("-i %s -m state --state NEW -j %s", lan, acc);
  // Tried before the isolation rules, so an interface listed here can still open connections to
  // the router when its isolation is 1.
  each_ifname("no_firewall_if", [&](const char *i) { ipt_input("-i %s -m state --state NEW -j %s", i, acc); });
  each_other_iface(c, [&](const char *i) {
    // An isolated interface keeps DHCP (port 67) and DNS (port 53) from the router and loses other
    // new connections. The drop must precede the accept for routed interfaces, which would let
    // everything in.
    if (nvram_nmatch("1", "%s_isolation", i)) {
      ipt_input("-i %s -p udp --dport 67 -j %s", i, acc);
      ipt_input("-i %s -p udp --dport 53 -j %s", i, acc);
      ipt_input("-i %s -p tcp --dport 53 -j %s", i, acc);
      ipt_input("-i %s -m state --state NEW -j %s", i, drop);
    }
    if (is_routed_lan_iface(c, i)) ipt_input("-i %s -j %s", i, acc);
  });
  allow_extra_bridges(c, wan, "INPUT", false);
  // A closing rule can use logdrop, which a chain policy cannot. An accept appended to INPUT after
  // it would never be reached.
  ipt_input("-j %s", drop);
}

// A group of access restrictions is on: it filters web hosts or URLs, or its
// rule is enabled ("$STAT:1" always, "$STAT:2" on a schedule).
static bool restriction_active() {
  // A non-empty host or URL list counts even when the group's rule is disabled. The answer decides
  // where build_forward_chain puts its RELATED,ESTABLISHED accept.
  for (int n = 1; n <= 20; ++n) {
    if (!nvram_empty(strfmt("filter_web_host%d", n).c_str()) || !nvram_empty(strfmt("filter_web_url%d", n).c_str()))
      return true;
    const char *rule = nvram_nget("filter_rule%d", n);
    if (!strncmp(rule, "$STAT:1", 7) || !strncmp(rule, "$STAT:2", 7)) return true;
  }
  return false;
}

static void filter_port_blocks(const char *lan) {
  // A word holds a protocol, a first and a last port: "both" with 6000 and 6010 gives one tcp and
  // one udp line for 6000:6010. A refused entry is skipped alone, and the rest still go in.
  char word[128];
  int n = 0;
  foreach_word(word, nvram_safe_get("filter_port"), next) {
    char proto[16], first[16], last[16];
    if (!entry_fits("filter_port", n++, word, sizeof(word), sizeof(proto))) continue;
    if (!getentrybyidx(proto, sizeof(proto), word, 0) || !getentrybyidx(first, sizeof(first), word, 1) ||
        !getentrybyidx(last, sizeof(last), word, 2))
      continue;
    if (!strcmp(proto, "disable")) continue;
    if (!need_port("filter_port", first) || !need_port("filter_port", last)) continue;
    if (!parse_port_range(first, last, nullptr, nullptr)) {
      ov_logerr("firewall", "filter_port \"%s:%s\" is no port range: rule left out\n", first, last);
      continue;
    }
    if (!strcmp(proto, "tcp") || !strcmp(proto, "both"))
      ipt_forward("-i %s -p tcp --dport %s:%s -j %s", lan, first, last, target_drop);
    if (!strcmp(proto, "udp") || !strcmp(proto, "both"))
      ipt_forward("-i %s -p udp --dport %s:%s -j %s", lan, first, last, target_drop);
  }
}

void build_forward_chain(fw_ctx &c) {
  const char *wan = c.wan, *lan = c.lan;
  const char *acc = target_accept, *drop = target_drop;
  auto W = [&] { return need_if("WAN interface", wan); };
  auto L = [&] { return need_if("lan_ifname", lan); };
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  const std::string lan_mask_text = setting_lan_netmask("firewall");
  const char *lan_mask = lan_mask_text.c_str();

  // Without restrictions, running connections are accepted early. With them, that accept waits
  // until after lan2wan and the web content match, because an HTTP request travels in a packet
  // that is already ESTABLISHED and would otherwise bypass those rules.
  bool restricted = restriction_active();
  // Written ahead of the RELATED,ESTABLISHED accept, so it also stops forwarded packets of
  // connections already running over the WAN. The router's own packets take OUTPUT and are not
  // affected.
  if (on("openvpncl_enable") && on("openvpncl_killswitch") && !nvram_match("openvpncl_spbr", "1") && W()) {
    ipt_forward("-o %s -j %s", wan, drop);
    ov_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall\n");
  }
  each_other_iface(c, [&](const char *i) {
    if (nvram_nmatch("1", "%s_isolation", i) && need_addr("lan_ipaddr", lan_ip))
      ipt_forward("-i %s -d %s/%s -m state --state NEW -j %s", i, lan_ip, lan_mask, drop);
  });
  if (!restricted) ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", acc);
  const char *wan_ip = nvram_safe_get("wan_ipaddr");
  // Packets that connection tracking cannot place get no source NAT, so they would leave the WAN
  // with their LAN source address.
  if (W() && need_addr("wan_ipaddr", wan_ip))
    ipt_forward("! -s %s -o %s -p tcp -m state --state INVALID -j %s", wan_ip, wan, drop);
  // The chains jumped to here and below (upnp, lan2wan, trigger_out) must be declared in the
  // filter section, or iptables-restore refuses the table.
  ipt_forward("-j upnp");
  if (on("dtag_vlan8") && on("wan_vdsl")) {
    const char *tv = nvram_safe_get("tvnicfrom");
    if (need_if("tvnicfrom", tv)) {
      ipt_forward("-i %s -j %s", tv, acc);
      ipt_forward("-o %s -j %s", tv, acc);
    }
  }
  each_other_iface(c, [&](const char *i) {
    if (is_routed_lan_iface(c, i) && nvram_nmatch("1", "%s_nat", i)) ipt_forward("-i %s -j lan2wan", i);
  });
  ipt_forward("-j lan2wan");
  if (!filter_off() && c.webfilter_flags != 0 && *wan) {
    if (need_feature(c, FW_WEBSTR, "web content filter") && W() && L()) {
      if (!c.out->modules.empty()) c.out->modules.push_back(' ');
      c.out->modules.append("ipt_webstr");
      // The -p tcp is needed by the target as well: without logging it is a REJECT with tcp-reset,
      // which the kernel takes only for TCP.
      ipt_forward("-i %s -o %s -p tcp -m webstr --content %d -j %s", lan, wan, c.webfilter_flags, target_reject);
    }
  }
  if (restricted) ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", acc);
  if (L()) {
    ipt_forward("-i %s -o %s -j %s", lan, lan, acc);
    if (on("pptpd_lockdown")) ipt_forward("-i %s -j %s", lan, drop);
  }
  if (!filter_off() && L()) filter_port_blocks(lan);
  if (nvram_match("wk_mode", "ospf")) ipt_forward("-p ospf -j %s", acc);
  if (nvram_match("wk_mode", "bgp")) {
    ipt_forward("-p tcp --sport 179 -j %s", acc);
    ipt_forward("-p tcp --dport 179 -j %s", acc);
  }
  if (nvram_match("wk_mode", "olsr")) {
    ipt_forward("-p udp --dport 698 -j %s", acc);
    ipt_forward("-p udp --sport 698 -j %s", acc);
  }
  if (on("wl0_br1_enable")) {
    // Mode 1 lets br0 open connections to br1 and passes replies back; mode 2 is the reverse.
    // Other values accept br1 to br0 and add no line for the other direction.
    if (nvram_match("wl0_br1_nat", "1")) {
      ipt_forward("-i br0 -o br1 -j %s", acc);
      ipt_forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", acc);
    } else if (nvram_match("wl0_br1_nat", "2")) {
      ipt_forward("-o br0 -i br1 -j %s", acc);
      ipt_forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", acc);
    } else {
      ipt_forward("-i br1 -o br0 -j %s", acc);
    }
    if (*wan && W()) ipt_forward("-i br1 -o %s -j %s", wan, acc);
  }
  if (!filter_off() && *wan && W()) {
    if (on("pptp_pass")) {
      int len = lan_prefix_len();
      // A negative length must not reach the %d, since it would make a prefix that
      // iptables-restore cannot load.
      if (len >= 0 && need_addr("lan_ipaddr", lan_ip)) {
        ipt_forward("-o %s -s %s/%d -p tcp --dport %d -j %s", wan, lan_ip, len, 1723, acc);
        ipt_forward("-o %s -s %s/%d -p gre -j %s", wan, lan_ip, len, acc);
      }
    }
    if (nvram_match("pptp_pass", "0")) ipt_forward("-o %s -p tcp --dport %d -j %s", wan, 1723, drop);
    if (nvram_match("l2tp_pass", "0")) ipt_forward("-o %s -p udp --dport %d -j %s", wan, 1701, drop);
    if (nvram_match("ipsec_pass", "0")) ipt_forward("-o %s -p udp --dport %d -j %s", wan, 500, drop);
  }
  const char *proto = nvram_safe_get("wan_proto");
  // When this holds, the multicast accept names tvnicfrom in place of the WAN; an unusable
  // tvnicfrom does not fall back to the WAN.
  bool iptv = (on("dtag_vlan8") && on("wan_vdsl")) ||
              ((!strcmp(proto, "pptp") || !strcmp(proto, "l2tp") || !strcmp(proto, "pppoe_dual")) && on("pptp_iptv") &&
               nvram_exists("tvnicfrom"));
  if (iptv) {
    const char *tv = nvram_safe_get("tvnicfrom");
    if (doMultiCast(c) > 0 && need_if("tvnicfrom", tv))
      ipt_forward("-i %s -p udp --destination %s -j %s", tv, "224.0.0.0/4", acc);
  } else if (doMultiCast(c) > 0 && *wan && W()) {
    ipt_forward("-i %s -p udp --destination %s -j %s", wan, "224.0.0.0/4", acc);
  }
  // Complete lines, each with its newline, checked by the nat builders.
  c.out->filter.append(pending_forward_rules());
  // The nat builders collect these lines, so the nat section has to be built before this chain or
  // the forwarded ports get no accept. Clearing keeps a later build from writing them again. The
  // append bypasses the writers, which must point at the same filter section for the order to
  // hold.
  pending_forward_rules().clear();
  if (*wan && W() && L()) {
    if (need_feature(c, FW_TRIGGER, "port trigger from the WAN to the LAN"))
      ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", wan, lan);
    // Written even when the kernel lacks TRIGGER, so the trigger_out chain must exist in both
    // cases.
    ipt_forward("-i %s -j trigger_out", lan);
  }
  if (c.dmz_active && L()) {
    std::string host = c.lan_prefix + nvram_safe_get("dmz_ipaddr");
    if (need_addr("dmz_ipaddr", host.c_str())) ipt_forward("-o %s -d %s -j %s", lan, host.c_str(), acc);
  }
  each_other_iface(c, [&](const char *i) {
    if (nvram_nmatch("1", "%s_isolation", i)) {
      ipt_forward("-i br0 -o %s -m state --state NEW -j %s", i, drop);
      // Inserted at the head of INPUT because build_input_chain drops new connections from an
      // isolated interface, and an appended accept would come too late.
      if (on("privoxy_transp_enable") && need_addr("lan_ipaddr", lan_ip))
        ipt_line("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", i, lan_ip, lan_mask, acc);
    }
    if (*wan && W()) {
      if (need_feature(c, FW_TRIGGER, "port trigger from the WAN"))
        ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", wan, i);
      ipt_forward("-i %s -j trigger_out", i);
      ipt_forward("-i %s -m state --state NEW -j %s", i, acc);
    }
  });
  if (L()) ipt_forward("-i %s -m state --state NEW -j %s", lan, acc);
  allow_extra_bridges(c, wan, "FORWARD", true);
  // With filter "off" unmatched packets are left to the chain's policy, whereas INPUT gets its
  // closing drop in both cases.
  if (!filter_off()) ipt_forward("-j %s", drop);
  // With the filter on, a line that these two calls append to FORWARD itself would stand behind
  // the closing drop and never match.
  build_access_restrictions(c);
  add_port_triggers(c, nvram_safe_get("port_trigger"));
}
