// The OpenVPN server and client as text: whole-file goldens of the usual
// set-ups (the end-to-end run hands each to the real daemon), every route
// script checked by `sh -n`, the policy-line table, the user/password
// checker run over hostile names and passwords, the kill switch's
// commands, and hostile values in every setting the builders read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemons/openvpn_conf.h"
#include "daemons/softether.h"
#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {

// The slash at the end is needed, since the case names are appended directly.
const std::string golden_dir = TEST_DATA_DIR "/golden/openvpn/";

using settings = std::vector<std::pair<const char *, const char *>>;

// A later call overwrites the same keys, so a case is set up by applying the base first and its
// own settings second.
void apply(const settings &s) {
  for (const auto &kv : s) nvram_set(kv.first, kv.second);
}

const settings server_base = {
    {"openvpn_enable", "1"},         {"openvpn_switch", "1"},         {"openvpn_port", "1194"},
    {"openvpn_proto", "udp"},        {"openvpn_tuntap", "tun"},       {"openvpn_net", "10.8.0.0"},
    {"openvpn_tunmask", "255.255.255.0"}, {"openvpn_ca", "CA"},       {"openvpn_crt", "CRT"},
    {"openvpn_key", "KEY"},          {"openvpn_dh", "DH"},            {"openvpn_dh_btn", "0"},
    {"openvpn_auth", "SHA256"},      {"openvpn_cipher", "AES-256-GCM"}, {"openvpn_lzo", "off"},
    {"openvpn_scramble", "off"},     {"openvpn_tls_btn", "3"},        {"openvpn_redirgate", "0"},
    {"openvpn_tlscip", "0"},         {"openvpn_mtu", "0"},            {"openvpn_dupcn", "0"},
    {"openvpn_proxy", "0"},          {"openvpn_onwan", "1"},          {"lan_ipaddr", "10.1.2.3"},
    {"lan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"},
};

// A complete client with policy routing off. Like the server's base it feeds every golden of its
// side, so a setting for one case belongs in that case's extra list.
const settings client_base = {
    {"openvpncl_enable", "1"},       {"openvpncl_tuntap", "tun"},     {"openvpncl_proto", "udp"},
    {"openvpncl_remoteip", "10.64.0.1"}, {"openvpncl_remoteport", "1194"}, {"openvpncl_ca", "CA"},
    {"openvpncl_client", "CRT"},     {"openvpncl_key", "KEY"},        {"openvpncl_cipher", "AES-256-GCM"},
    {"openvpncl_auth", "SHA256"},    {"openvpncl_lzo", "off"},        {"openvpncl_scramble", "off"},
    {"openvpncl_tls_btn", "3"},      {"openvpncl_tlscip", "0"},       {"openvpncl_mtu", "0"},
    {"openvpncl_nat", "1"},          {"openvpncl_spbr", "0"},         {"openvpncl_certtype", "1"},
    {"openvpncl_fw", "1"},           {"wan_proto", "dhcp"},           {"wan_gateway", "10.64.0.1"},
    {"lan_ifname", "br0"},
};

// Fixed interface names in place of those of the machine, so that the scripts come out the same
// wherever the tests run.
ovpn_facts facts() {
  ovpn_facts f;
  f.wan_face = "eth0";
  f.lan_ifname = "br0";
  return f;
}

// The name is both the trace text and the stem of the golden files, so two cases of the same name
// would share their files. extra is applied over the base.
struct gcase {
  const char *name;
  settings extra;
};

// HostileValuesReachNoLine picks cases from here by position (3, 4, 5 and 12), so a new case goes
// at the end, or those numbers have to follow.
const std::vector<gcase> server_cases = {
    {"srv_switch0", {{"openvpn_switch", "0"}, {"openvpn_config", "port 1194\nproto udp\ndev tun2\nserver 10.8.0.0 255.255.255.0"}}},
    {"srv_routed", {}},
    {"srv_redir1", {{"openvpn_redirgate", "1"}}},
    {"srv_redir2", {{"openvpn_redirgate", "2"}, {"openvpn_allowcnwan", "1"}}},
    {"srv_ipv6", {{"ipv6_enable", "1"}, {"openvpn_v6netmask", "fd00:8::/64"}, {"openvpn_redirgate", "1"}}},
    {"srv_bridged_proxy0",
     {{"openvpn_tuntap", "tap"}, {"openvpn_gateway", "10.1.2.1"}, {"openvpn_mask", "255.255.255.0"},
      {"openvpn_startip", "10.1.2.200"}, {"openvpn_endip", "10.1.2.220"}, {"openvpn_dhcpbl", "1"}}},
    {"srv_bridged_proxy1", {{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "1"}}},
    {"srv_static", {{"openvpn_tls_btn", "2"}, {"openvpn_static", "STATIC"}, {"openvpn_cipher", "AES-256-CBC"}}},
    {"srv_pkcs12", {{"openvpn_pkcs", "1"}, {"openvpn_pkcs12", "P12"}}},
    {"srv_tlscrypt", {{"openvpn_tls_btn", "1"}, {"openvpn_tlsauth", "TA"}}},
    {"srv_tlsauth", {{"openvpn_tls_btn", "0"}, {"openvpn_tlsauth", "TA"}}},
    {"srv_dh_btn1", {{"openvpn_dh_btn", "1"}}},
    {"srv_userpass", {{"openvpn_enuserpass", "1"}, {"openvpn_userpassnum", "2"}, {"openvpn_userpass", "alice=secret bob=pw"}}},
    {"srv_dciphers", {{"openvpn_dc1", "AES-256-GCM"}, {"openvpn_dc2", ""}, {"openvpn_dc3", "AES-128-GCM"}}},
    {"srv_scramble", {{"openvpn_scramble", "obfuscate"}}},
};

// The positions count here too: ClientRemotesOnlyCompletePairsWithMultirem uses case 1, and
// HostileValuesReachNoLine uses 1, 4, 6, 7 and 8.
const std::vector<gcase> client_cases = {
    {"cl_minimal", {}},
    {"cl_remotes",
     {{"openvpncl_multirem", "1"}, {"openvpncl_remoteip2", "10.64.0.2"}, {"openvpncl_remoteport2", "1195"},
      {"openvpncl_remoteip3", "10.64.0.3"}, {"openvpncl_remoteip4", "vpn4.example.net"}, {"openvpncl_remoteport4", "1197"},
      {"openvpncl_remoteport5", "1198"}}},
    {"cl_remotes_multirem0",
     {{"openvpncl_multirem", "0"}, {"openvpncl_remoteip2", "10.64.0.2"}, {"openvpncl_remoteport2", "1195"}}},
    {"cl_credentials", {{"openvpncl_upauth", "1"}, {"openvpncl_user", "u"}, {"openvpncl_pass", "p"}}},
    {"cl_policy1_tun",
     {{"openvpncl_spbr", "1"}, {"openvpncl_route", "192.168.1.50\niif br1"}, {"openvpncl_killswitch", "1"},
      {"openvpncl_splitdns", "1"}, {"openvpncl_mit", "1"}}},
    {"cl_policy1_tap", {{"openvpncl_tuntap", "tap"}, {"openvpncl_spbr", "1"}, {"openvpncl_route", "192.168.1.50"}}},
    {"cl_policy2_ks",
     {{"openvpncl_spbr", "2"}, {"openvpncl_route", "192.168.1.50\ndport 443"}, {"openvpncl_killswitch", "1"},
      {"openvpncl_splitdns", "1"}, {"wan_dns", "10.64.0.53"}}},
    {"cl_bridged_tap", {{"openvpncl_tuntap", "tap"}, {"openvpncl_bridge", "1"}, {"openvpncl_nat", "0"},
                        {"openvpncl_ip", "10.1.2.9"}, {"openvpncl_mask", "255.255.255.0"}, {"openvpncl_blockmulticast", "1"}}},
    {"cl_tlscrypt_frag", {{"openvpncl_tls_btn", "1"}, {"openvpncl_tlsauth", "TA"}, {"openvpncl_fragment", "1300"},
                          {"openvpncl_mssfix", "1"}, {"openvpncl_dc1", "AES-256-GCM"}, {"openvpncl_dc3", "CHACHA20-POLY1305"}}},
    {"cl_scramble", {{"openvpncl_scramble", "obfuscate"}, {"openvpncl_scrmblpw", "pw1"}}},
};

class OpenvpnConf : public ::testing::Test {
 protected:
  // Selects the memory store before clearing, so that the clear acts on that store. Tests that
  // loop over cases clear again for each one.
  void SetUp() override {
    nvram_use_memory();
    nvram_clear();
  }
};

// sh -n over a script: the shell's own parse.
std::string sh_n(const std::string &text) {
  // The script goes in on standard input, and -n makes the shell parse it without running a
  // command, so the firewall and route commands in it do no harm to the test machine.
  const char *argv[] = {"sh", "-n", nullptr};
  std::string err;
  int rc = _evalpid_pipe(argv, text, nullptr, &err, 10);
  // An empty string means the script parsed. Otherwise the shell's message is returned, so that
  // comparing with "" prints the reason for the failure.
  return rc == 0 ? "" : "status " + std::to_string(rc) + ": " + err;
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines, and so does "a\nb".
// Blank lines in the middle are kept as empty strings.
std::vector<std::string> lines_of(const std::string &t) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find('\n', p);
    if (e == std::string::npos) e = t.size();
    v.push_back(t.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

// Compares whole lines, so "dev tun2" is not found in "dev tun21" or in a longer line that
// contains it.
bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line) return true;
  return false;
}

}  // namespace

TEST_F(OpenvpnConf, ServerGoldensAndScripts) {
  for (const gcase &c : server_cases) {
    SCOPED_TRACE(c.name);
    // Without this the settings of the case before would stay in force wherever the base does not
    // name them.
    nvram_clear();
    apply(server_base);
    apply(c.extra);
    std::vector<std::string> dropped;
    std::string conf = build_ovpn_server_conf(facts(), &dropped);
    // dropped collects what a builder refused to use, and good settings must leave it empty.
    // front() is evaluated just when the check fails, that is, when there is an element to show.
    EXPECT_TRUE(dropped.empty()) << dropped.front();
    std::string up = build_ovpn_server_route_up(facts(), &dropped);
    std::string down = build_ovpn_server_route_down(facts(), &dropped);
    // The list is shared by the three builders, so this covers both scripts.
    EXPECT_TRUE(dropped.empty());
    expect_golden_file(golden_dir + c.name + ".conf", conf);
    expect_golden_file(golden_dir + c.name + ".route-up", up);
    EXPECT_EQ(sh_n(up), "");
    // The server's route-down script has no golden. It is checked for its syntax alone.
    EXPECT_EQ(sh_n(down), "");
  }
}

TEST_F(OpenvpnConf, ClientGoldensAndScripts) {
  for (const gcase &c : client_cases) {
    SCOPED_TRACE(c.name);
    nvram_clear();
    apply(client_base);
    apply(c.extra);
    std::vector<std::string> dropped;
    std::string conf = build_ovpncl_conf(&dropped);
    std::string up = build_ovpncl_route_up(facts(), &dropped);
    std::string down = build_ovpncl_route_down(facts(), &dropped);
    // One check for all three builders, since they add to the same list.
    EXPECT_TRUE(dropped.empty()) << dropped.front();
    expect_golden_file(golden_dir + c.name + ".conf", conf);
    expect_golden_file(golden_dir + c.name + ".route-up", up);
    expect_golden_file(golden_dir + c.name + ".route-down", down);
    EXPECT_EQ(sh_n(up), "");
    EXPECT_EQ(sh_n(down), "");
  }
}

// The lines the Part names, checked as lines rather than by the goldens alone.
TEST_F(OpenvpnConf, ServerLinesOfTheirSettings) {
  // want has to be a complete line of the file, while absent must not occur anywhere, not even as
  // part of a line. A null skips that half of the check.
  struct row {
    settings extra;
    const char *want, *absent;
  } rows[] = {
      {{{"openvpn_dc1", "AES-256-GCM"}, {"openvpn_dc2", ""}, {"openvpn_dc3", "AES-128-GCM"}}, "data-ciphers AES-256-GCM:AES-128-GCM", nullptr},
      {{{"openvpn_dc1", ""}, {"openvpn_dc2", ""}, {"openvpn_dc3", ""}}, nullptr, "data-ciphers"},
      {{{"openvpn_redirgate", "2"}}, "push \"route 10.1.2.0 255.255.255.0 vpn_gateway\"", nullptr},
      {{{"openvpn_redirgate", "1"}, {"ipv6_enable", "1"}, {"openvpn_v6netmask", "fd00:8::/64"}}, "push \"redirect-gateway ipv6 def1\"", nullptr},
      {{{"openvpn_redirgate", "1"}, {"ipv6_enable", "0"}, {"openvpn_v6netmask", "fd00:8::/64"}}, "push \"redirect-gateway def1\"", "server-ipv6"},
      {{{"openvpn_switch", "0"}, {"openvpn_config", "dev tun2"}}, "dev tun2", "keepalive 10 120"},
      {{{"openvpn_lzo", "compress lz4-v2"}}, "compress lz4-v2", "comp-lzo"},
      {{{"openvpn_lzo", "adaptive"}}, "comp-lzo adaptive", nullptr},
      {{{"openvpn_proto", "tcp-server"}}, "tcp-nodelay", "fast-io"},
      {{{"openvpn_fragment", "1300"}, {"openvpn_mssfix", "1"}}, "fragment 1300", "mtu-disc yes"},
      {{{"openvpn_fragment", "1300"}, {"openvpn_proto", "tcp-server"}}, "mtu-disc yes", "fragment 1300"},
      {{{"openvpn_dupcn", "1"}}, "duplicate-cn", "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400"},
  };
  for (const row &r : rows) {
    nvram_clear();
    apply(server_base);
    apply(r.extra);
    // A null list is allowed when the caller has no use for the refused settings.
    std::string conf = build_ovpn_server_conf(facts(), nullptr);
    if (r.want) {
      EXPECT_TRUE(has_line(conf, r.want)) << r.want << "\n" << conf;
    }
    if (r.absent) {
      EXPECT_EQ(conf.find(r.absent), std::string::npos) << r.absent << "\n" << conf;
    }
  }
}

TEST_F(OpenvpnConf, ClientRemotesOnlyCompletePairsWithMultirem) {
  apply(client_base);
  // Case 1 is cl_remotes: its third server has no port and its fifth has no address, so neither
  // may give a line. The main server comes first, whatever the extra ones are.
  apply(client_cases[1].extra);
  std::string conf = build_ovpncl_conf(nullptr);
  std::vector<std::string> remotes;
  // The space belongs to the prefix, which keeps out other options that begin with "remote", such
  // as "remote-cert-tls".
  for (const std::string &l : lines_of(conf))
    if (l.compare(0, 7, "remote ") == 0) remotes.push_back(l);
  EXPECT_EQ(remotes, (std::vector<std::string>{"remote 10.64.0.1 1194", "remote 10.64.0.2 1195", "remote vpn4.example.net 1197"}));
  // The extra addresses and ports stay set, so the switch alone must be what keeps them out.
  nvram_set("openvpncl_multirem", "0");
  conf = build_ovpncl_conf(nullptr);
  EXPECT_EQ(conf.find("remote 10.64.0.2"), std::string::npos);
  EXPECT_EQ(conf.find("server-poll-timeout"), std::string::npos);
}

TEST_F(OpenvpnConf, PolicyLines) {
  // words is the rule as separate arguments, with "from" put in front of a bare address. It is
  // empty for a skipped or refused line. why is compared just for the rows that give a reason.
  struct row {
    const char *line;
    policy_line::kind_t kind;
    std::vector<std::string> words;
    const char *why;
  } rows[] = {
      {"192.168.1.50", policy_line::RULE, {"from", "192.168.1.50"}, nullptr},
      {"iif br1", policy_line::RULE, {"iif", "br1"}, nullptr},
      {"192.168.1.300", policy_line::REFUSED, {}, "ip rule from 192.168.1.300 has NO valid IP address, not added to table 10"},
      {"10.0.0.0/33", policy_line::REFUSED, {}, "ip rule from 10.0.0.0/33 has NO valid IP address, not added to table 10"},
      {"10.0.0.0/0", policy_line::REFUSED, {}, "ip rule from 10.0.0.0/0 has NO valid IP address, not added to table 10"},
      {"10.0.0.0/24", policy_line::RULE, {"from", "10.0.0.0/24"}, nullptr},
      {"# a comment", policy_line::SKIP, {}, nullptr},
      {"", policy_line::SKIP, {}, nullptr},
      {"192.168.1.51 # the printer", policy_line::RULE, {"from", "192.168.1.51"}, nullptr},
      {"192.168.1.52\r", policy_line::RULE, {"from", "192.168.1.52"}, nullptr},
      {"from 192.168.1.53 to 10.9.0.0/16", policy_line::RULE, {"from", "192.168.1.53", "to", "10.9.0.0/16"}, nullptr},
      {"iif br1;reboot", policy_line::REFUSED, {}, "ip rule iif br1;reboot is no usable rule, not added to table 10"},
      {"iif -x", policy_line::REFUSED, {}, "ip rule iif -x is no usable rule, not added to table 10"},
      {"iif 0123456789abcdef", policy_line::REFUSED, {}, "ip rule iif 0123456789abcdef is no usable rule, not added to table 10"},
      {"from 192.168.1.5 table 254", policy_line::REFUSED, {}, "ip rule from 192.168.1.5 table 254 is no usable rule, not added to table 10"},
      {"from 192.168.1.5 $(x)", policy_line::REFUSED, {}, "ip rule from 192.168.1.5 $(x) is no usable rule, not added to table 10"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    // A carriage return at the end and a comment behind the rule are taken off before the words
    // are read. Words such as "table 254" are refused, since the batch puts its own table number
    // behind the rule.
    policy_line p = parse_policy_line(r.line);
    EXPECT_EQ(p.kind, r.kind);
    EXPECT_EQ(p.words, r.words);
    if (r.why) {
      EXPECT_EQ(p.why, r.why);
    }
  }
  // A line too long for its 128-byte buffer is refused, not cut into
  // another rule ("to 10.0.0.10" cut to "to 10.0.0.1"); a long comment
  // after the rule does not count.
  std::string over = "192.168.1.5 to 10.0.0.10";
  while (over.size() + 5 < POLICY_LINE_MAX) over.insert(11, " ");
  // The spaces go in after the 11 characters of the first address until the line is
  // POLICY_LINE_MAX - 5 long. With the "from " that the parser puts in front it is then exactly as
  // long as the buffer, which leaves no byte for the NUL.
  EXPECT_EQ(parse_policy_line(over).kind, policy_line::REFUSED);
  EXPECT_NE(parse_policy_line(over).why.find("too long"), std::string::npos);
  std::string fits = over;
  // One space less makes it fit, so the pair of checks pins the limit to the exact character. The
  // words show that the last address arrives whole.
  fits.erase(11, 1);
  policy_line p = parse_policy_line(fits);
  EXPECT_EQ(p.kind, policy_line::RULE);
  EXPECT_EQ(p.words, (std::vector<std::string>{"from", "192.168.1.5", "to", "10.0.0.10"}));
  // The comment alone is longer than the buffer, so the length must be measured after it is taken
  // off.
  p = parse_policy_line("192.168.1.5 # " + std::string(300, 'c'));
  EXPECT_EQ(p.kind, policy_line::RULE);
}

TEST_F(OpenvpnConf, PolicyBatch) {
  // Four lines, of which two are rules, one is a comment and one is refused. Just the two rules
  // may show up in the batch.
  std::vector<policy_line> lines = parse_policy_lines("192.168.1.50\n#x\niif br1\n192.168.1.300\n");
  std::string routes =
      "default via 10.64.0.1 dev eth0\n"
      "0.0.0.0/1 via 10.8.0.1 dev tun1\n"
      "10.64.0.0/24 dev eth0 proto kernel scope link src 10.64.0.100\n"
      "192.168.1.0/24 dev br0 proto kernel scope link src 192.168.1.1 linkdown\n";
  // The 2 is the number of old rules to delete, one "rule del" for each. The default route and the
  // route through the tunnel are not copied into table 10, the two local networks are, and the
  // trailing "linkdown" is removed because it is a state that ip prints and not an argument for
  // adding a route. With the last argument true the table ends in a prohibit route, so traffic
  // with no closer route is refused.
  std::string b = build_policy_batch(lines, 2, routes, "10.64.0.1", true);
  EXPECT_EQ(b,
            "route flush table 10\n"
            "rule del table 10\n"
            "rule del table 10\n"
            "route add prohibit default table 10\n"
            "route add 10.64.0.0/24 dev eth0 proto kernel scope link src 10.64.0.100 table 10\n"
            "route add 192.168.1.0/24 dev br0 proto kernel scope link src 192.168.1.1 table 10\n"
            "rule add from 192.168.1.50 table 10\n"
            "rule add iif br1 table 10\n");
  // With the last argument false the table gets a default route through the given gateway in place
  // of the prohibit route.
  b = build_policy_batch({}, 0, "", "10.64.0.1", false);
  EXPECT_EQ(b, "route flush table 10\nroute add default via 10.64.0.1 table 10\n");
  // A gateway that is no address leaves out the route line, so nothing of it gets into the batch.
  // The flush stays.
  EXPECT_EQ(build_policy_batch({}, 0, "", "x;y", false), "route flush table 10\n");
  // The number after "lookup" has to match in full: 100 is not 10. The line with a space after the
  // 10 still counts, which gives 2.
  EXPECT_EQ(count_policy_rules("0:\tfrom all lookup local\n32765:\tfrom 192.168.1.50 lookup 10\n32764:\tiif br1 lookup 10 \n"
                               "32766:\tfrom all lookup main\n32000:\tfrom all lookup 100\n"),
            2);
  // The number of deletions has an upper bound, so 2000 old rules give a batch no larger than 1000
  // do.
  EXPECT_EQ(build_policy_flush_batch(2000).size(), build_policy_flush_batch(1000).size());
}

TEST_F(OpenvpnConf, KillSwitchPlan) {
  // want holds the commands in the order they must run. Deleting before inserting keeps a second
  // run from piling up the same rule, and since the first run has nothing to delete, its error
  // output is thrown away.
  struct row {
    settings extra;
    std::vector<std::string> want;
  } rows[] = {
      {{{"openvpncl_killswitch", "0"}}, {}},
      {{{"openvpncl_killswitch", "1"}},
       {"iptables -D FORWARD -o eth0 -j DROP 2>/dev/null", "iptables -I FORWARD -o eth0 -j DROP"}},
      {{{"openvpncl_killswitch", "1"}, {"ipv6_enable", "1"}},
       {"iptables -D FORWARD -o eth0 -j DROP 2>/dev/null", "iptables -I FORWARD -o eth0 -j DROP",
        "ip6tables -D FORWARD -o eth0 -j DROP 2>/dev/null", "ip6tables -I FORWARD -o eth0 -j DROP"}},
      {{{"openvpncl_killswitch", "1"}, {"wan_proto", "disabled"}},
       {"iptables -D FORWARD -i br0 -o eth0 -j DROP 2>/dev/null", "iptables -I FORWARD -i br0 -o eth0 -j DROP"}},
      {{{"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "1"}, {"openvpncl_route", "192.168.1.50"}}, {}},
      {{{"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "2"}, {"openvpncl_route", "192.168.1.50\niif br1\ndport 443\n1.2.3.999"}},
       {"iptables -D FORWARD -o eth0 -j DROP 2>/dev/null", "iptables -I FORWARD -o eth0 -j DROP",
        "iptables -N vpn-pbr 2>/dev/null", "iptables -F vpn-pbr", "iptables -A vpn-pbr -s 192.168.1.50 -j ACCEPT",
        "iptables -A vpn-pbr -i br1 -j ACCEPT", "iptables -A vpn-pbr -p tcp --dport 443 -j ACCEPT",
        "iptables -A vpn-pbr -p udp --dport 443 -j ACCEPT", "iptables -D FORWARD -o eth0 -j vpn-pbr 2>/dev/null",
        "iptables -I FORWARD -o eth0 -j vpn-pbr"}},
  };
  for (const row &r : rows) {
    nvram_clear();
    apply(client_base);
    apply(r.extra);
    EXPECT_EQ(lines_of(plan_to_shell(build_killswitch_plan(facts()))), r.want);
  }
  // No WAN interface: no rule naming an empty one.
  nvram_clear();
  apply(client_base);
  nvram_set("openvpncl_killswitch", "1");
  ovpn_facts f = facts();
  f.wan_face = "";
  EXPECT_TRUE(build_killswitch_plan(f).empty());
}

TEST_F(OpenvpnConf, AuthTable) {
  // refused holds the places in the list counted from 1: of "=nopass alice= bob=pw carol" the
  // first lacks a name, the second a password and the fourth the '='. The pair is split at the
  // first '=', so "a=b=c" is the user a with the password "b=c". num limits how many entries are
  // read and may be larger than the list.
  struct row {
    const char *list, *num, *want;
    std::vector<int> refused;
  } rows[] = {
      {"alice=secret bob=pw", "2", "alice secret\nbob pw\n", {}},
      {"alice=secret bob=pw", "5", "alice secret\nbob pw\n", {}},
      {"alice=secret bob=pw", "1", "alice secret\n", {}},
      {"=nopass alice= bob=pw carol", "4", "bob pw\n", {1, 2, 4}},
      {"a=x\tb c=d\re", "2", "", {1, 2}},
      {"a=b=c", "1", "a b=c\n", {}},
  };
  for (const row &r : rows) {
    nvram_clear();
    nvram_set("openvpn_userpass", r.list);
    nvram_set("openvpn_userpassnum", r.num);
    std::vector<int> refused;
    EXPECT_EQ(build_ovpn_auth_file(&refused), r.want) << r.list;
    EXPECT_EQ(refused, r.refused) << r.list;
  }
}

// The checker script run as the daemon runs it, over a hostile table.
TEST_F(OpenvpnConf, QuickAuthComparesLiterally) {
  std::string dir = std::string(TEST_TMP_DIR) + "/quickauth";
  const char *mk[] = {"mkdir", "-p", dir.c_str(), nullptr};
  // With -p a directory left by an earlier run is no error.
  ASSERT_EQ(_evalpid(mk, nullptr, 10, nullptr), 0);
  std::string table = dir + "/openvpn-auth";
  std::string script = build_ovpn_quickauth();
  // The script names the table by its fixed path, which is exchanged for one in the test
  // directory. If the script stops naming that path, the test ends here and does not go on to read
  // a table of the running system.
  size_t at = script.find("/tmp/openvpn/openvpn-auth");
  ASSERT_NE(at, std::string::npos);
  script.replace(at, strlen("/tmp/openvpn/openvpn-auth"), table);
  std::string path = dir + "/quickAuth.sh";
  ASSERT_EQ(write_file(path.c_str(), script, 0700), 0);
  nvram_set("openvpn_userpass", "alice=secret star=* q\"uote='x' dollar=$(id) bob=a*b alicex=other ali=short");
  // Nine is more than the seven entries above, so all of them are written to the table.
  nvram_set("openvpn_userpassnum", "9");
  ASSERT_EQ(write_file(table.c_str(), build_ovpn_auth_file(nullptr), 0600), 0);
  // want is the exit status, 0 to accept and 1 to refuse. The rows try what a pattern match, a
  // shell expansion or a comparison of joined text would get wrong: the password "*" is valid for
  // star alone, "$(id)" must stay text, and the user "alice secret" with no password must not pass
  // for the table line "alice secret".
  struct row {
    const char *user, *pass;
    int want;
  } rows[] = {
      {"alice", "secret", 0},   {"alice", "secre", 1},   {"alice", "secret ", 1}, {"alice", "*", 1},
      {"alice", "", 1},         {"star", "*", 0},        {"star", "anything", 1}, {"q\"uote", "'x'", 0},
      {"q\"uote", "x", 1},      {"dollar", "$(id)", 0},  {"dollar", "uid=0(root) gid=0(root) groups=0(root)", 1},
      {"bob", "a*b", 0},        {"bob", "aXb", 1},       {"ali", "short", 0},     {"ali", "secret", 1},
      {"alicex", "secret", 1},  {"a*", "secret", 1},     {"*", "*", 1},           {"", "", 1},
      {"nobody", "", 1},        {"alice secret", "", 1}, {"al", "secret", 1},
  };
  for (const row &r : rows) {
    std::string u = std::string("username=") + r.user, p = std::string("password=") + r.pass;
    // env -i empties the environment, so the script sees the two variables given here and nothing
    // inherited from the test run.
    const char *argv[] = {"env", "-i", u.c_str(), p.c_str(), "/bin/sh", path.c_str(), nullptr};
    EXPECT_EQ(_evalpid(argv, nullptr, 10, nullptr), r.want) << r.user << " / " << r.pass;
  }
}

// Every setting the builders read, fed every hostile value: nothing may
// reach a configuration or script line (the free texts excepted), nothing
// may be cut.
TEST_F(OpenvpnConf, HostileValuesReachNoLine) {
  // Free texts that are taken over as they are, so a marker in them would rightly turn up in the
  // output. The loop leaves these keys out.
  const std::set<std::string> verbatim = {"openvpn_config", "openvpncl_config", "openvpn_userpass", "openvpncl_user",
                                          "openvpncl_pass",  "openvpncl_route"};
  struct variant {
    settings s;
    bool client;
  };
  // A key is tested when a build reads it, so the variants are chosen to switch on branches that
  // the base settings leave off, such as the bridge, the policy routes and the kill switch.
  std::vector<variant> variants = {
      {server_cases[3].extra, false}, {server_cases[4].extra, false}, {server_cases[5].extra, false},
      {server_cases[12].extra, false}, {{{"openvpn_mit", "1"}, {"openvpn_fw", "1"}, {"openvpn_allowcnlan", "1"}, {"openvpn_fragment", "1200"}}, false},
      {client_cases[1].extra, true},  {client_cases[4].extra, true},  {client_cases[6].extra, true},
      {client_cases[7].extra, true},  {client_cases[8].extra, true},
  };
  // Joins all the texts of one side, so one search covers the configuration, the scripts and, for
  // the client, the firewall commands and the credentials.
  auto build = [](bool client) {
    std::string t;
    if (client) {
      t += build_ovpncl_conf(nullptr);
      t += build_ovpncl_route_up(facts(), nullptr);
      t += build_ovpncl_route_down(facts(), nullptr);
      t += plan_to_shell(build_killswitch_plan(facts()));
      t += build_ovpncl_credentials(nullptr);
    } else {
      t += build_ovpn_server_conf(facts(), nullptr);
      t += build_ovpn_server_route_up(facts(), nullptr);
      t += build_ovpn_server_route_down(facts(), nullptr);
    }
    return t;
  };
  for (const variant &v : variants) {
    nvram_clear();
    apply(v.client ? client_base : server_base);
    apply(v.s);
    std::vector<std::string> keys;
    // The keys are taken from what the builders really read, so a setting added to a builder later
    // is tested without a change here.
    nvram_record_reads(&keys);
    std::string base = build(v.client);
    // Recording has to end before the builds below, which would go on adding to the list, and
    // before keys goes out of scope.
    nvram_record_reads(nullptr);
    // If the marker were in the text built from good values, finding it later would prove nothing.
    ASSERT_EQ(base.find("INJECTED"), std::string::npos);
    std::set<std::string> read(keys.begin(), keys.end());
    expect_listed(read, "the OpenVPN builders");
    for (const std::string &key : read) {
      if (verbatim.count(key)) continue;
      const char *old = nvram_get(key.c_str());
      // Copied, because the sets below may change the storage the pointer refers to. A key that
      // was unset is put back as an empty value.
      std::string saved = old ? old : "";
      for (const std::string &h : hostile_values()) {
        nvram_set(key.c_str(), h.c_str());
        // One setting is hostile at a time and the others are good, so a failure names the key at
        // fault and no other bad value can hide the line it would have reached.
        std::string t = build(v.client);
        EXPECT_EQ(t.find("INJECTED"), std::string::npos) << key << " = " << h;
        EXPECT_EQ(t.find('\r'), std::string::npos) << key;
        // A run of eight would remain even if a long value had been cut to a short one, so this
        // tells a refusal from a cut.
        EXPECT_EQ(t.find("AAAAAAAA"), std::string::npos) << key << ": a long value cut or taken";
      }
      nvram_set(key.c_str(), saved.c_str());
    }
  }
  // The user's credentials are data: a line break would add a line.
  nvram_clear();
  for (const std::string &h : hostile_values()) {
    nvram_set("openvpncl_user", h.c_str());
    std::string cred = build_ovpncl_credentials(nullptr);
    // The builder may refuse the name and return nothing. If it does write the file, there must be
    // two lines, and lines_of counts the password's line even when it is blank.
    if (!cred.empty()) {
      EXPECT_EQ(lines_of(cred).size(), 2u) << h;
    }
  }
}

// 524288 is 512 * 1024. Exactly that much free space still selects the directory under /var, and
// one byte more moves it to /jffs.
TEST(SoftetherDir, FlashOnlyWithMoreThanHalfAMebibyteFree) {
  EXPECT_EQ(softether_dir(0), "/var/softethervpn/");
  EXPECT_EQ(softether_dir(524288), "/var/softethervpn/");
  EXPECT_EQ(softether_dir(524289), "/jffs/var/softethervpn/");
}
