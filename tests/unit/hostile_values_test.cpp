// Every setting a builder reads, fed every hostile value: nothing may add a
// line, an option or a command, and no carriage return reaches the output.
// Every kind of value the settings are parsed into, fed the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "daemons/dnsmasq.h"
#include "daemons/radvd.h"
#include "daemons/smartdns.h"
#include "daemons/unbound.h"
#include "firewall/ipt.h"
#include "firewall/ruleset.h"
#include "hostile_values.h"
#include "text_util.h"
#include "network/hosts.h"
#include "network/ipv6.h"
#include "network/ipv6_tunnel.h"
#include "network/ipv6_values.h"
#include "network/ipvs.h"
#include "network/relays.h"
#include "network/routing.h"
#include "network/routes.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {
void factory() {
  nvram_use_memory();
  const nvram_default *t = load_defaults();
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(t);
}

// What an injection would look like in the built text, or "" when clean.
std::string injected(const std::string &text) {
  if (text.find('\r') != std::string::npos) return "a carriage return";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 8, "INJECTED") == 0) return "line: " + line;
    // An option of its own: a word that starts with '-' and the marker.
    for (const char *opt : {" -INJECTED", " --INJECTED", "\t-INJECTED", "\t--INJECTED", " -j INJECTED"})
      if (line.find(opt) != std::string::npos) return "option: " + line;
    if (line.rfind("-INJECTED", 0) == 0 || line.rfind("--INJECTED", 0) == 0) return "option: " + line;
  }
  return "";
}

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// The lengths of the runs of two or more 'Q' in text (a single one is a
// builder's own: "IMQ").
std::multiset<size_t> q_runs(const std::string &text) {
  std::multiset<size_t> runs;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != 'Q') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] == 'Q') ++j;
    if (j - i > 1) runs.insert(j - i);
    i = j;
  }
  return runs;
}

// What a value may never do to any built text, or "" when it did not: a run
// of 'Q' that is no whole run of the value (the value was cut), a network
// of every address ("/0") where something is accepted, allowed or
// redirected, a DNS or DHCP line for a network wider than /8.
std::string widened_or_cut(const std::string &text, const std::string &value) {
  std::multiset<size_t> whole = q_runs(value);
  for (size_t n : q_runs(text))
    if (!whole.count(n)) return "a cut value: a run of " + std::to_string(n) + " Q";
  for (const std::string &l : lines_of(text)) {
    bool opens = has(l, "-j ACCEPT") || has(l, "-j logaccept") || has(l, "-j DNAT") || has(l, " allow");
    for (size_t p = l.find("/0"); opens && p != std::string::npos; p = l.find("/0", p + 1))
      if (p + 2 >= l.size() || l[p + 2] < '0' || l[p + 2] > '9') return "every address: " + l;
    int prefix = -1;
    size_t slash = l.find('/');
    if (l.rfind("access-control: ", 0) == 0 && slash != std::string::npos) prefix = atoi(l.c_str() + slash + 1);
    if (l.rfind("dhcp-range=", 0) == 0) {
      std::vector<std::string> f;
      size_t a = 0;
      for (size_t b; (b = l.find(',', a)) != std::string::npos; a = b + 1) f.push_back(l.substr(a, b - a));
      if (f.size() >= 4 && !parse_ipv4_netmask(f[3].c_str(), nullptr, &prefix)) prefix = 0;
    }
    if (prefix >= 0 && prefix < 8) return "a network wider than /8: " + l;
  }
  return "";
}

// In a configuration whose remote management is open only to a source
// range: a redirection to a port without its source, or an accept from the
// WAN of a LAN address that is no redirected connection, or "".
std::string any_source(const std::string &text) {
  for (const std::string &l : lines_of(text)) {
    size_t to = l.find("-j DNAT --to-destination ");
    if (to != std::string::npos && l.find(':', to) != std::string::npos && !has(l, " -s ") && !has(l, "--dport 7000:7005"))
      return "a redirection from any source: " + l;
    if (l.rfind("-A INPUT -i ", 0) == 0 && has(l, " -d ") && !has(l, "--ctstate DNAT") &&
        (has(l, "-j ACCEPT") || has(l, "-j logaccept")))
      return "an accept of a LAN address from the WAN: " + l;
  }
  return "";
}

// Builds under each configuration (a set of settings on top of the
// factory's) to learn which settings the builder reads there, then feeds
// each of them every hostile and dangerous value and checks what is built:
// no injection, no cut, no widening; extra checks what the configuration
// promises on top.
using settings = std::vector<std::pair<std::string, std::string>>;
struct configuration {
  std::string name;
  settings set;
  bool fresh = true;  // false: on the settings the test made, not the factory's
};

template <class Build, class Extra>
void feed_every_read_setting(const char *what, const std::vector<configuration> &configs, Build build,
                             const std::set<std::string> &verbatim, Extra extra) {
  for (const configuration &conf : configs) {
    SCOPED_TRACE(std::string(what) + ", " + conf.name);
    if (conf.fresh) factory();
    for (const auto &kv : conf.set) nvram_set(kv.first.c_str(), kv.second.c_str());
    std::vector<std::string> keys;
    nvram_record_reads(&keys);
    std::string base = build(conf);
    nvram_record_reads(nullptr);
    ASSERT_EQ(extra(conf, base, "", ""), "") << "the configuration itself";
    std::set<std::string> read(keys.begin(), keys.end());
    ASSERT_FALSE(read.empty()) << what << " read no settings";
    expect_listed(read, what);
    for (const std::string &key : read) {
      if (verbatim.count(key)) continue;
      const char *old = nvram_get(key.c_str());
      std::string saved = old ? old : "";
      bool had = old != nullptr;
      for (const std::string &v : every_value()) {
        nvram_set(key.c_str(), v.c_str());
        std::string text = build(conf);
        std::string why = injected(text);
        if (why.empty()) why = widened_or_cut(text, v);
        if (why.empty()) why = extra(conf, text, key, v);
        EXPECT_EQ(why, "") << what << ", " << conf.name << ": " << key << "=" << v.substr(0, 40) << " ("
                           << v.size() << ")";
      }
      if (had)
        nvram_set(key.c_str(), saved.c_str());
      else
        nvram_unset(key.c_str());
    }
  }
}

template <class Build>
void feed_every_read_setting(const char *what, Build build, const std::set<std::string> &verbatim) {
  feed_every_read_setting(
      what, {{"as set", {}, false}}, [&](const configuration &) { return build(); }, verbatim,
      [](const configuration &, const std::string &, const std::string &, const std::string &) {
        return std::string();
      });
}
}  // namespace

// The DNS and DHCP server with a static lease and, in the second
// configuration, a DHCP pool on a second bridge and unbound behind it.
TEST(HostileValues, DnsmasqConfiguration) {
  const settings lease = {{"static_leasenum", "1"}, {"static_leases", "02:00:00:00:00:51=labpc=192.168.1.51=60"}};
  settings pool = lease;
  pool.insert(pool.end(), {{"mdhcpd_count", "1"},
                           {"mdhcpd", "br1>On>100>50>60"},
                           {"br1_ipaddr", "10.0.5.1"},
                           {"br1_netmask", "255.255.255.0"},
                           {"recursive_dns", "1"}});
  dnsmasq_env env;
  env.ifaces = {"br0", "br1", "eth0", "eth1", "lo"};
  env.wan_face = "eth0";
  env.dns_servers = {"9.9.9.9"};
  feed_every_read_setting(
      "dnsmasq.conf", {{"a static lease", lease}, {"a pool and unbound", pool}},
      [&](const configuration &) { return build_dnsmasq_conf(env).text; }, {"dnsmasq_options"},
      [](const configuration &, const std::string &, const std::string &, const std::string &) { return std::string(); });
}

TEST(HostileValues, UnboundAndSmartdnsConfigurations) {
  unbound_env uenv;
  uenv.ifaces = {"br0", "br1", "eth0", "lo"};
  uenv.wan_face = "eth0";
  const settings behind = {{"recursive_dns", "1"}, {"smartdns", "1"}};
  const settings in_front = {{"recursive_dns", "1"}, {"dns_dnsmasq", "0"}, {"ipv6_enable", "1"}, {"radvd_enable", "1"},
                             {"br1_ipaddr", "10.0.5.1"}, {"br1_netmask", "255.255.255.0"}};
  feed_every_read_setting(
      "unbound.conf", {{"behind smartdns", behind}, {"in front, a second bridge", in_front}},
      [&](const configuration &) { return build_unbound_conf(uenv); }, {"unbound_options"},
      [](const configuration &, const std::string &, const std::string &, const std::string &) { return std::string(); });
  factory();
  nvram_set("recursive_dns", "1");
  nvram_set("smartdns", "1");
  smartdns_env senv;
  senv.dns_servers = {"9.9.9.9"};
  feed_every_read_setting("smartdns.conf", [&] { return build_smartdns_conf(senv); }, {"smartdns_options"});
}

namespace {
// Command lines as text: one a line, the words joined by blanks, so that a
// value taken as a word of its own that reads as an option shows.
template <class Cmds> std::string cmd_text(const Cmds &cmds) {
  std::string out;
  for (const auto &c : cmds) {
    std::string line;
    for (const std::string &w : c) line += (line.empty() ? "" : " ") + w;
    out += line + "\n";
  }
  return out;
}
std::string route_text(const std::vector<route_cmd> &cmds) {
  std::vector<std::vector<std::string>> argvs;
  for (const route_cmd &c : cmds) argvs.push_back(c.argv);
  return cmd_text(argvs);
}
}  // namespace

// Routes and policy rules, with entries that use every field.
TEST(HostileValues, RoutesAndRules) {
  factory();
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_gateway", "10.0.0.1");
  nvram_set("lan_gateway", "192.168.1.254");
  nvram_set("static_route", "172.16.0.0>255.255.0.0>10.0.0.1>5>eth0>x>1F>10.0.0.2>link>100>1400>1360");
  nvram_set("pbr_rule", "FBFF>1.2.3.4/32>5.6.7.8/32>100>10>0x10/0xff>7>100>8>eth1>>unicast>tcp>80-90>443>eth0");
  feed_every_read_setting("routes", [] {
    return route_text(build_set_routes("test")) + route_text(build_pbr_rules("add", nvram_safe_get("pbr_rule"), "test"));
  }, {});
}

// The IPv6 files and the tunnel's commands.
TEST(HostileValues, Ipv6Configurations) {
  factory();
  for (auto kv : std::vector<std::pair<const char *, const char *>>{
           {"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}, {"ipv6_pf_len", "56"},
           {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}, {"ipv6_get_domain", "isp6.test"},
           {"ipv6_get_dns", "2001:db8::53"}, {"wan_proto", "dhcp_auth"}, {"dhcp6c_authentication", "0102"},
           {"dhcp6c_clientid", "0304"}, {"dhcp6c_vendorclass", "vc"}, {"dhcp6c_userclass", "uc"}})
    nvram_set(kv.first, kv.second);
  ipv6_lan_facts f;
  f.lan = "br0";
  f.wan_face = "eth0";
  f.lan_addr = "2001:db8:1ff::1";
  feed_every_read_setting("radvd.conf", [&] {
    f.dns = ipv6_dns_servers("test");
    return build_radvd_conf(f, "test");
  }, {});
  feed_every_read_setting("dhcp6s.conf", [&] {
    f.dns = ipv6_dns_servers("test");
    return build_dhcp6s_conf(f, "test");
  }, {"dhcp6s_hosts"});
  feed_every_read_setting("dhcp6c.conf", [] { return build_dhcp6c_conf("eth0", "br0", "test"); }, {});
  nvram_set("ipv6_typ", "ipv6in4");
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_ipaddr", "10.64.0.100");
  nvram_set("ipv6_tun_end_ipv4", "10.64.0.1");
  nvram_set("ipv6_tun_client_addr", "2001:db8:f::2");
  nvram_set("ipv6_tun_client_addr_pref", "64");
  feed_every_read_setting("6in4", [] { return cmd_text(build_tunnel_start("test")) + cmd_text(build_tunnel_stop("eth0", "test")); }, {});
}

TEST(HostileValues, HostsFile) {
  factory();
  feed_every_read_setting("hosts", [] {
    return build_hosts_file(nvram_safe_get("router_name"), nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_domain"));
  }, {});
}

// The firewall under each WAN protocol, with remote management off and
// with it open to a source range only (web, ssh, telnet), and a forward
// open to a source network: no value of any setting read there may open
// either to any source.
TEST(HostileValues, FirewallRuleset) {
  const settings common = {{"wan_ipaddr", "10.99.0.1"},
                           {"forward_spec", "web:on:tcp:8081:192.168.1.100:80:10.99.0.0/24"},
                           {"forward_port", "ftp:on:both:21:22:192.168.1.100"},
                           {"dmz_enable", "1"},
                           {"dmz_ipaddr", "50"}};
  const settings restricted = {{"remote_management", "1"}, {"remote_mgt_ssh", "1"},    {"sshd_enable", "1"},
                               {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},   {"remote_ip_any", "0"},
                               {"remote_ip", "10.99.0.8 11"}, {"dmz_enable", "0"}};
  std::vector<configuration> configs;
  for (const char *proto : {"dhcp", "static", "pppoe", "pptp", "l2tp", "disabled"})
    for (bool remote : {false, true}) {
      configuration c{std::string(proto) + (remote ? ", remote management from a range" : ", remote management off"),
                      common};
      c.set.push_back({"wan_proto", proto});
      if (!strcmp(proto, "pptp") || !strcmp(proto, "l2tp")) c.set.push_back({"wan_dualaccess", "1"});
      if (remote) c.set.insert(c.set.end(), restricted.begin(), restricted.end());
      configs.push_back(c);
    }
  auto build = [](const configuration &) {
    const char *p = nvram_safe_get("wan_proto");
    fw_env e;
    bool ppp = !strcmp(p, "pppoe") || !strcmp(p, "pptp") || !strcmp(p, "l2tp");
    e.wan = !strcmp(p, "disabled") ? "" : ppp ? "ppp0" : "eth0";
    e.wan_addr = !strcmp(p, "disabled") ? "0.0.0.0" : "10.99.0.1";
    e.ifaces = {"br0", "eth0", "eth1"};
    if (ppp) e.ifaces.push_back("ppp0");
    e.bridges = {"br0"};
    if (ppp) {
      e.dual_if = "eth0";
      e.dual_addr = "10.98.0.2";
    }
    e.have = [](fw_feature) { return true; };
    pending_forward_rules().clear();
    fw_ruleset r = build_ruleset(e);
    return r.text() + pending_forward_rules();
  };
  auto extra = [](const configuration &conf, const std::string &text, const std::string &key, const std::string &v) {
    bool remote = conf.name.find("from a range") != std::string::npos;
    // The one value that says any source.
    if (!remote || (key == "remote_ip" && v == "0.0.0.0 0")) return std::string();
    return any_source(text);
  };
  feed_every_read_setting("firewall", configs, build, {}, extra);
}

namespace {
bool host_address(const char *w) { return parse_ipv4_host(w, nullptr); }
bool ip_address(const char *w) { return parse_ip(w, nullptr); }
}  // namespace

// What each kind takes of the hostile values is exactly what it may: a
// printable text takes quotes, spaces and option-like words, a list of
// interface names takes two words and no word; everything else takes none
// (an interface name never begins with '-', so none reads as an option). No kind takes a line
// break, a carriage return or a tab.
TEST(HostileValues, ValueKinds) {
  using taken = std::set<std::string>;
  const taken none;
  struct {
    const char *kind;
    bool (*ok)(const char *);
    taken takes;
  } kinds[] = {
      {"integer", [](const char *v) { return parse_int_in(v, -999999999, 999999999, nullptr); }, none},
      {"count", [](const char *v) { return parse_count(v, 19, 0, ~0ULL, nullptr); }, none},
      {"C number", [](const char *v) { return parse_c_number(v, nullptr); }, none},
      {"port", [](const char *v) { return parse_port(v, nullptr); }, none},
      {"port range", [](const char *v) { return parse_port_range(v, v, nullptr, nullptr); }, none},
      {"switch port", parse_switch_port, none},
      {"IPv4 address", [](const char *v) { return parse_ipv4(v, nullptr); }, none},
      {"IPv4 host", [](const char *v) { return parse_ipv4_host(v, nullptr); }, none},
      {"IPv4 netmask", [](const char *v) { return parse_ipv4_netmask(v, nullptr, nullptr); }, none},
      {"LAN netmask", [](const char *v) { return parse_lan_netmask(v, nullptr, nullptr); }, none},
      {"IPv4 network", [](const char *v) { return parse_ipv4_net(v, nullptr, nullptr); }, none},
      {"IPv6 address", [](const char *v) { return parse_ipv6(v, nullptr); }, none},
      {"IP address", [](const char *v) { return parse_ip(v, nullptr); }, none},
      {"MAC address", [](const char *v) { return parse_mac(v, nullptr); }, none},
      {"interface name", parse_ifname, none},
      {"device path", parse_dev_path, none},
      {"host name", parse_host_name, none},
      {"domain name", parse_domain_name, none},
      {"hosts entry name", parse_hosts_name, none},
      {"printable text",
       parse_printable,
       {"a b", "\"INJECTED", "'INJECTED", "x;INJECTED", "$(INJECTED)", "`INJECTED`", "x > INJECTED", "-INJECTED",
        "--INJECTED=1", ""}},
      {"interface name list", [](const char *v) { return parse_word_list(v, ' ', parse_ifname, nullptr); },
       {"a b", ""}},
      {"host address list", [](const char *v) { return parse_word_list(v, ' ', host_address, nullptr); }, {""}},
      {"comma list of addresses", [](const char *v) { return parse_word_list(v, ',', ip_address, nullptr); }, none},
  };
  for (const auto &k : kinds) {
    taken took;
    for (const std::string &v : hostile_values())
      if (k.ok(v.c_str())) took.insert(v);
    EXPECT_EQ(took, k.takes) << k.kind;
    for (const std::string &v : took) EXPECT_EQ(v.find_first_of("\r\n\t"), std::string::npos) << k.kind;
  }
}

// A hostile value in a setting read by a typed getter gives the default,
// and what is logged names the key only.
TEST(HostileValues, TypedSettingsLogTheKeyOnly) {
  nvram_use_memory();
  for (const std::string &v : hostile_values()) {
    SCOPED_TRACE(v.substr(0, 40));
    nvram_set("hostile_key", v.c_str());
    std::vector<std::string> lines;
    ov_log_record(&lines);
    EXPECT_EQ(setting_int("test", "hostile_key", 0, 100, 7), 7);
    EXPECT_EQ(setting_ipv4("test", "hostile_key"), "");
    EXPECT_EQ(setting_mac("test", "hostile_key"), "");
    EXPECT_EQ(setting_ifname("test", "hostile_key"), "");
    ov_log_record(nullptr);
    EXPECT_EQ(lines.size(), v.empty() ? 0u : 4u);
    for (const std::string &l : lines) {
      EXPECT_EQ(l.rfind("test: hostile_key: not ", 0), 0u) << l;
      EXPECT_EQ(l.find("INJECTED"), std::string::npos) << l;
    }
  }
}

// The relays' files, the routing daemons' files and the virtual server's
// commands. The custom texts ("_conf", "olsrd_conf") and the announced
// networks ("olsrd_hna") are the user's own, written as they stand.
TEST(HostileValues, RelaysRoutingAndVirtualServer) {
  igmp_facts igmp;
  igmp.wan_face = "ppp0";
  igmp.ifaces = {"br0", "br1", "eth1", "eth2", "vlan8"};
  igmp.bridges = {"br0", "br1"};
  const settings common = {{"block_multicast", "0"}, {"eth2_bridged", "0"}, {"eth2_multicast", "1"},
                           {"br1_multicast", "1"}};
  settings iptv = common;
  iptv.insert(iptv.end(), {{"wan_proto", "pptp"}, {"tvnicfrom", "vlan8"}});
  settings bng = common;
  bng.insert(bng.end(), {{"wan_proto", "pppoe"}, {"dtag_bng", "1"}, {"wan_vdsl", "1"}, {"dtag_vlan8", "1"}});
  auto none = [](const configuration &, const std::string &, const std::string &, const std::string &) {
    return std::string();
  };
  feed_every_read_setting(
      "igmpproxy.conf", {{"IPTV over pptp", iptv}, {"BNG", bng}},
      [&](const configuration &) { return build_igmpproxy_conf(igmp, "test").text; }, {}, none);

  const settings fwd = {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}, {"mdhcpd_count", "2"},
                        {"mdhcpd", "br1>fwd>100>50>60 br2>fwd>1>2>3"}};
  std::vector<configuration> fwd_configs;
  for (const char *proto : {"dhcp", "pppoe", "3g", "iphone"}) {
    configuration c{std::string("relay over ") + proto, fwd};
    c.set.push_back({"wan_proto", proto});
    fwd_configs.push_back(c);
  }
  fwd_configs.push_back({"explicit upstream", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"},
                                               {"dhcpfwd_ifname", "vlan7"}}});
  feed_every_read_setting(
      "dhcp-fwd.conf", fwd_configs, [](const configuration &) { return build_dhcpfwd_conf({}, "test").text; }, {},
      none);

  routing_facts rf;
  rf.wan_face = "eth0";
  rf.wan_ip = "10.64.0.150";
  rf.ifaces = {"br0", "br1", "eth0", "eth1"};
  rf.ppp_tun = {"tun0"};
  rf.bridges = {"br0", "br1"};
  rf.radios = 1;
  const settings routing = {{"wk_mode", "ospf ospf6 bgp router"}, {"wan_ipaddr", "10.64.0.150"},
                            {"wan_netmask", "255.255.255.0"},     {"eth1_bridged", "0"},
                            {"eth1_ipaddr", "10.1.0.1"},          {"eth1_netmask", "255.255.0.0"},
                            {"br1_ipaddr", "10.2.0.1"},           {"br1_netmask", "255.255.255.0"},
                            {"router_name", "lab"},               {"zebra_log", "1"},
                            {"routing_bgp_as", "65001"},          {"routing_bgp_neighbor_ip", "10.64.0.1"},
                            {"routing_bgp_neighbor_as", "65000"}, {"dr_lan_tx", "2"},
                            {"dr_lan_rx", "0"},                   {"dr_wan_tx", "1 2"},
                            {"dr_wan_rx", "0"},                   {"wlan0_mode", "ap"},
                            {"wlan0_br1_enable", "1"},            {"wlan0_wds1_enable", "1"},
                            {"wlan0_wds1_if", "wds0.1"},          {"wlan0_wds1_desc", "roof"},
                            {"wlan0_wds1_ospf", "10"},            {"wl_wds1_if", "wds0.1"},
                            {"wl_wds1_ospf", "-1"}};
  auto routing_files = [&](const configuration &) {
    std::string all;
    zebra_plan p = plan_zebra(rf, "test");
    // What the daemons read: a "!" line is a comment to them, so a
    // description there that reads like an option is only text. A value
    // that broke out of its comment line would still show.
    for (const auto &kv : p.files)
      for (const std::string &l : lines_of(kv.second))
        if (l.rfind("! ", 0) != 0) all += l + "\n";
    for (const auto &d : p.daemons) all += d + "\n";
    return all + build_olsrd_conf("test");
  };
  const settings olsr = {{"olsrd_pollsize", "0.1"}, {"olsrd_redundancy", "2"}, {"olsrd_coverage", "7"},
                         {"olsrd_lqfisheye", "1"}, {"olsrd_lqaging", "0.1"}, {"olsrd_lqlevel", "2"},
                         {"olsrd_hysteresis", "0"}, {"olsrd_smartgw", "1"},
                         {"olsrd_interfaces", "wlan0>2>20>5>300>5>300>5>300>1 eth1>2>20>5>300>5>300>5>300>0.5"},
                         {"olsrd_hna", "10.8.0.0 255.255.255.0"}};
  settings both = routing;
  both.insert(both.end(), olsr.begin(), olsr.end());
  feed_every_read_setting("routing files", {{"every daemon, olsrd", both}}, routing_files,
                          {"zebra_conf", "ospfd_conf", "ospf6d_conf", "bgpd_conf", "ripd_conf", "olsrd_conf", "olsrd_hna"},
                          none);

  const settings ipvs = {{"ipvs", "web>wan>8080>rr>tcp all>lan>0>wlc>udp phone>10.0.0.9>5060>sh>sip"},
                         {"ipvstarget", "web>192.168.1.20>80>3>1 all>192.168.1.21>0>>0 phone>192.168.1.22>5060>>1"},
                         {"ipvs_role", "backup"}};
  feed_every_read_setting(
      "ipvsadm", {{"three services", ipvs}},
      [](const configuration &) {
        ipvs_plan p = build_ipvs_plan("10.64.0.150", "test");
        std::vector<std::vector<std::string>> all = p.commands;
        for (auto r : p.input_rules) {
          r.insert(r.begin(), {"iptables", "-I", "INPUT"});
          all.push_back(r);
        }
        all.push_back(p.daemon);
        std::vector<std::vector<std::string>> mods;
        for (auto &m : p.modules) mods.push_back({"insmod", m});
        all.insert(all.end(), mods.begin(), mods.end());
        return cmd_text(all);
      },
      {}, none);
}
