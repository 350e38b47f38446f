// Every setting a builder reads, fed every hostile value: nothing may add a
// line, an option or a command, and no carriage return reaches the output.
// Every kind of value the settings are parsed into, fed the same values.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "daemons/dnsmasq.h"
#include "daemons/smartdns.h"
#include "daemons/unbound.h"
#include "firewall/ipt.h"
#include "firewall/ruleset.h"
#include "hostile_values.h"
#include "network/hosts.h"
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

// Builds once to learn which settings the builder reads, then feeds each of
// them every hostile value and checks what is built.
template <class Build>
void feed_every_read_setting(const char *what, Build build, const std::set<std::string> &verbatim) {
  std::vector<std::string> keys;
  nvram_record_reads(&keys);
  build();
  nvram_record_reads(nullptr);
  std::set<std::string> read(keys.begin(), keys.end());
  ASSERT_FALSE(read.empty()) << what << " read no settings";
  ::testing::Test::RecordProperty(what, static_cast<int>(read.size()));
  for (const std::string &key : read) {
    if (verbatim.count(key)) continue;
    const char *old = nvram_get(key.c_str());
    std::string saved = old ? old : "";
    bool had = old != nullptr;
    for (const std::string &v : hostile_values()) {
      nvram_set(key.c_str(), v.c_str());
      std::string why = injected(build());
      EXPECT_EQ(why, "") << what << ": " << key << "=" << v.substr(0, 40);
    }
    if (had)
      nvram_set(key.c_str(), saved.c_str());
    else
      nvram_unset(key.c_str());
  }
}
}  // namespace

TEST(HostileValues, DnsmasqConfiguration) {
  factory();
  nvram_set("static_leasenum", "1");
  nvram_set("static_leases", "02:00:00:00:00:51=labpc=192.168.1.51=60");
  dnsmasq_env env;
  env.ifaces = {"br0", "eth0", "eth1", "lo"};
  env.wan_face = "eth0";
  env.dns_servers = {"9.9.9.9"};
  feed_every_read_setting("dnsmasq.conf", [&] { return build_dnsmasq_conf(env).text; }, {"dnsmasq_options"});
}

TEST(HostileValues, UnboundAndSmartdnsConfigurations) {
  factory();
  nvram_set("recursive_dns", "1");
  nvram_set("smartdns", "1");
  unbound_env uenv;
  feed_every_read_setting("unbound.conf", [&] { return build_unbound_conf(uenv); }, {"unbound_options"});
  smartdns_env senv;
  senv.dns_servers = {"9.9.9.9"};
  feed_every_read_setting("smartdns.conf", [&] { return build_smartdns_conf(senv); }, {"smartdns_options"});
}

TEST(HostileValues, HostsFile) {
  factory();
  feed_every_read_setting("hosts", [] {
    return build_hosts_file(nvram_safe_get("router_name"), nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_domain"));
  }, {});
}

TEST(HostileValues, FirewallRuleset) {
  factory();
  nvram_set("wan_proto", "static");
  nvram_set("wan_ipaddr", "10.99.0.1");
  nvram_set("forward_spec", "web:on:tcp:8081:192.168.1.100:80:");
  nvram_set("forward_port", "ftp:on:both:21:22:192.168.1.100");
  nvram_set("dmz_enable", "1");
  nvram_set("dmz_ipaddr", "50");
  nvram_set("remote_management", "1");
  fw_env e;
  e.wan = "eth0";
  e.wan_addr = "10.99.0.1";
  e.ifaces = {"br0", "eth0", "eth1"};
  e.bridges = {"br0"};
  e.have = [](fw_feature) { return true; };
  feed_every_read_setting("firewall", [&] {
    pending_forward_rules.clear();
    fw_ruleset r = build_ruleset(e);
    return r.text() + pending_forward_rules;
  }, {});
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
