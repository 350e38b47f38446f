/*
 * Builds the mangle, nat and filter tables as iptables-restore text, with IPv6 counterparts and
 * the modules and commands they need. build_ruleset first fills one fw_ctx from the settings and
 * the run-time facts, then passes it to the three table builders in turn. Each builder points the
 * shared ipt output at its own string before writing, so a rule lands in the table selected last.
 * Whether the WAN is active decides which rule groups run in nat and filter.
 */
#include "firewall/ruleset.h"

#include <arpa/inet.h>

#include "firewall/ipv6.h"
#include "firewall/rulegroups.h"
#include "network/network.h"
#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"

// A missing wk_mode counts as gateway; a value other than "gateway" does not.
static bool has_gateway() { return nvram_match("wk_mode", "gateway") || !nvram_exists("wk_mode"); }

static bool wanactive(const char *addr) {
  in_addr_t a;
  return !nvram_match("wan_proto", "disabled") && parse_ipv4(addr, &a) && a != 0;
}

static bool set_and_nonzero(const char *key) { return !nvram_empty(key) && !nvram_match(key, "0"); }

// ---- the mangle section ---------------------------------------------------

static void add_modules(fw_ruleset &r, const char *list) {
  if (!r.modules.empty()) r.modules.push_back(' ');
  r.modules.append(list);
}

// The IPv6 rules are gathered in m6 alongside the IPv4 ones and stored only when ipv6_enable is
// "1", so a rule meant for both families has to be written twice.
static void build_mangle(fw_ctx &c) {
  fw_ruleset &r = *c.out;
  ipt_set_output(&r.mangle);
  ipt_line("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  bool v6 = nvram_match("ipv6_enable", "1");
  std::string m6;
  bool wan_ok = fw_ifname_ok(c.wan);
  bool prio = nvram_matchi("wan_priority", 1) && wan_ok && is_in(c.env->vlans, c.wan);
  if (prio) {
    // Maps packet priority 0 to VLAN priority 6 and packet priority 1 to VLAN priority 0. The
    // CLASSIFY rules below choose between them: class 0:1 gives marked traffic priority 1, so it
    // leaves with VLAN priority 0.
    r.commands.push_back({"vconfig", "set_egress_map", c.wan, "0", "6"});
    r.commands.push_back({"vconfig", "set_egress_map", c.wan, "1", "0"});
    add_modules(r, "nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
    ipt_prerouting("-i %s -j MARK --set-mark 0x100000", c.wan);
    ipt_postrouting("-o %s -j MARK --set-mark 0x100000", c.wan);
    ipt_postrouting("-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
    // CLASSIFY does not end the walk through the chain, so the last match wins. This rule must
    // follow the general one to put DHCP requests back to class 0:0, which leaves with VLAN
    // priority 6.
    ipt_postrouting("-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", c.wan);
    strappendf(m6, "-A PREROUTING -i %s -j MARK --set-mark 0x100000\n", c.wan);
    strappendf(m6, "-A POSTROUTING -o %s -j MARK --set-mark 0x100000\n", c.wan);
    strappendf(m6, "-A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1\n");
    strappendf(m6, "-A POSTROUTING -o %s -p udp --dport 547 -j CLASSIFY --set-class 0:0\n", c.wan);
  }
  if (nvram_matchi("filter_tos", 1)) {
    add_modules(r, "xt_DSCP");
    // The TOS rule below matches by mark. With prio the marking rules are already written;
    // otherwise they are added here.
    if (!prio && need_if("WAN interface", c.wan)) {
      ipt_prerouting("-i %s -j MARK --set-mark 0x100000", c.wan);
      ipt_postrouting("-o %s -j MARK --set-mark 0x100000", c.wan);
    }
    ipt_postrouting("-m mark --mark 0x100000 -j TOS --set-tos 0x00");
    strappendf(m6, "-A POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00\n");
  }
  // The segment size is announced only in SYN packets, so only those need rewriting.
  ipt_forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  if (nvram_matchi("privoxy_enable", 1) && nvram_matchi("wshaper_enable", 1) &&
      need_feature(c, FW_IMQ, "proxy traffic to imq0")) {
    ipt_line("-I OUTPUT -p tcp --sport 8118 -j IMQ --todev 0");
    m6.append("-I OUTPUT -p tcp --sport 8118 -j IMQ --todev 0\n");
  }
  ipt_line("COMMIT");
  m6.append("-A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu\n");
  if (v6)
    r.mangle6 = "*mangle\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n"
                ":OUTPUT ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n" +
                m6 + "COMMIT\n";
}

// ---- the nat section ------------------------------------------------------

static void build_nat(fw_ctx &c) {
  ipt_set_output(&c.out->nat);
  ipt_line("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  // Emptied before the groups run, so entries left from an earlier build cannot enter this one.
  pending_forward_rules().clear();
  if (c.wan_active) {
    build_nat_prerouting(c);
    build_nat_postrouting(c);
  } else {
    build_dns_redirect(c, nullptr);
  }
  ipt_line("COMMIT");
}

// ---- the filter section ---------------------------------------------------

static void isolation_input(fw_ctx &c, const char *ifname) {
  if (nvram_nmatch("1", "%s_isolation", ifname)) {
    // The first match wins: DHCP and DNS must be accepted before the drop of new connections, or
    // isolated clients would get neither an address nor name lookups.
    ipt_input("-i %s -p udp --dport 67 -j %s", ifname, target_accept);
    ipt_input("-i %s -p udp --dport 53 -j %s", ifname, target_accept);
    ipt_input("-i %s -p tcp --dport 53 -j %s", ifname, target_accept);
    ipt_input("-i %s -m state --state NEW -j %s", ifname, target_drop);
  }
  // On an isolated interface new connections were dropped above, so this admits only packets in
  // other states.
  if (is_routed_lan_iface(c, ifname)) ipt_input("-i %s -j %s", ifname, target_accept);
}

static void close_wan_services(fw_ctx &c) {
  if (!*c.wan) return;
  if (!need_if("WAN interface", c.wan)) return;
  if (!c.remote_web) {
    // A bad http_wanport costs only this rule; the fixed ports below are still closed.
    if (const char *p = port_setting("http_wanport")) ipt_input("-p tcp -i %s --dport %s -j %s", c.wan, p, target_drop);
    ipt_input("-p tcp -i %s --dport 80 -j %s", c.wan, target_drop);
    ipt_input("-p tcp -i %s --dport 443 -j %s", c.wan, target_drop);
    ipt_input("-p tcp -i %s --dport 69 -j %s", c.wan, target_drop);
  }
  if (!c.remote_ssh)
    if (const char *p = port_setting("sshd_port")) ipt_input("-i %s -p tcp --dport %s -j %s", c.wan, p, target_drop);
  if (!c.remote_telnet) ipt_input("-p tcp -i %s --dport 23 -j %s", c.wan, target_drop);
}

static void build_filter(fw_ctx &c) {
  ipt_set_output(&c.out->filter);
  ipt_line("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n");
  int level = fw_log_level();
  // Must use the same condition as the block that fills these chains near the end:
  // iptables-restore rejects a table that appends to an undeclared chain.
  if (level > 0) ipt_line(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n");
  ipt_line(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
  for (int n = 1; n <= 20; ++n) {
    ipt_line(":grp_%d - [0:0]", n);
    ipt_line(":advgrp_%d - [0:0]", n);
  }
  if (nvram_matchi("limit_telnet", 1) || nvram_matchi("limit_pptp", 1) || nvram_matchi("limit_ssh", 1) ||
      nvram_matchi("limit_ftp", 1)) {
    ipt_line(":logbrute - [0:0]");
    // The source is recorded before it is counted, so the current packet is included: within 60
    // seconds the first three return to the caller and the fourth goes on to the rules below.
    ipt_append("logbrute -m recent --set --name BRUTEFORCE --rsource");
    ipt_append("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
    ipt_append("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
    if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
      ipt_append("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
    ipt_append("logbrute -j DROP");
  }
  if (c.wan_active) {
    if (!nvram_match("filter", "off") && c.gateway) {
      build_input_chain(c);
      for (int radio = 0; radio < 2; ++radio) {
        if (nvram_nmatch("1", "wl%d_br1_enable", radio) && !nvram_nmatch("1", "wl%d_br1_nat", radio) &&
            !nvram_match("wl_br1_nat", "2"))
          ipt_append("OUTPUT -o br1 -j %s", target_accept);
      }
      allow_extra_bridges(c, c.wan, "OUTPUT", false);
    } else {
      close_wan_services(c);
    }
    build_forward_chain(c);
  } else {
    for (const auto &i : c.env->ifaces) {
      const char *ifname = i.c_str();
      if (i == c.wan || i == c.lan) continue;
      if (!need_if("interface", ifname)) continue;
      isolation_input(c, ifname);
    }
  }
  if (level > 0) {
    // LOG lets the packet continue, so it has to stand before the rule that decides.
    if (nvram_matchi("log_accepted", 1))
      ipt_append("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" --log-tcp-sequence --log-tcp-options --log-ip-options");
    ipt_append("logaccept -j ACCEPT");
    if (nvram_matchi("log_dropped", 1)) {
      ipt_append("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
      if (c.gateway)
        ipt_append("logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
    }
    ipt_append("logdrop -j DROP");
    if (nvram_matchi("log_rejected", 1))
      ipt_append("logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
    // tcp-reset is valid only with -p tcp. Other protocols run off the end of this chain and
    // return to the calling one.
    ipt_append("logreject -p tcp -j REJECT --reject-with tcp-reset");
  }
  if (!nvram_match("ipv6_enable", "0")) ipv6_ipv4_rules(c);
  ipt_line("COMMIT");
}

// ---- the whole build ------------------------------------------------------

static std::string make_lan_prefix() {
  const char *ip = nvram_safe_get("lan_ipaddr");
  in_addr_t a;
  if (!parse_ipv4(ip, &a)) return "xxx.xxx.xxx.";
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&a);
  return strfmt("%d.%d.%d.", b[0], b[1], b[2]);
}

fw_ruleset build_ruleset(const fw_env &env) {
  fw_ruleset r;
  fw_ctx c;
  c.env = &env;
  c.out = &r;
  fw_set_targets();
  c.log_level = fw_log_level();
  c.lan = nvram_safe_get("lan_ifname");
  c.wan = env.wan.c_str();
  c.wan_addr = env.wan_addr.c_str();
  c.lan_prefix = make_lan_prefix();
  // One bit per kind of content: Java and cookies blocked gives 1 + 4 = 5.
  c.webfilter_flags = (nvram_matchi("block_java", 1) ? 1 : 0) + (nvram_matchi("block_activex", 1) ? 2 : 0) +
                      (nvram_matchi("block_cookie", 1) ? 4 : 0) + (nvram_matchi("block_proxy", 1) ? 8 : 0);
  c.gateway = has_gateway();
  c.dmz_active = c.gateway && nvram_matchi("dmz_enable", 1) && set_and_nonzero("dmz_ipaddr");
  c.remote_web = nvram_matchi("remote_management", 1) && set_and_nonzero("http_wanport");
  c.remote_ssh = nvram_matchi("remote_mgt_ssh", 1) && set_and_nonzero("sshd_wanport") && nvram_matchi("sshd_enable", 1);
  c.remote_telnet =
      nvram_matchi("remote_mgt_telnet", 1) && set_and_nonzero("telnet_wanport") && nvram_matchi("telnetd_enable", 1);
  if (nvram_matchi("remote_mgt_https", 1))
    c.web_lanport = nvram_geti("https_lanport") > 0 ? nvram_geti("https_lanport") : 443;
  else
    c.web_lanport = nvram_geti("http_lanport") > 0 ? nvram_geti("http_lanport") : 80;
  // A port of 70000 falls back to 443 or 80, just as an unset one does.
  if (c.web_lanport > 65535) c.web_lanport = nvram_matchi("remote_mgt_https", 1) ? 443 : 80;
  // Without a valid source range remote management stays closed: as if off.
  if ((c.remote_web || c.remote_ssh || c.remote_telnet) && !read_remote_sources(c))
    c.remote_web = c.remote_ssh = c.remote_telnet = false;
  c.wan_active = wanactive(c.wan_addr);
  r.wan_active = c.wan_active;

  build_mangle(c);
  build_nat(c);
  // Runs after build_nat, which empties the pending forward rules at its start; the other way
  // round, entries its groups add would come too late for this table.
  build_filter(c);
  // The output still points into r, which is about to be returned, so it is detached first.
  ipt_set_output(nullptr);
  if (!r.access_built) access_files_without_groups(r);
  if (!nvram_match("ipv6_enable", "0")) r.filter6 = build_ipv6_filter(c);
  pending_forward_rules().clear();
  return r;
}
