// The IPv6 services' files and commands from the settings: radvd.conf
// goldens each passed through radvd's own check, the DHCPv6 client and
// server configurations, the DUID bytes, the 6in4 commands, the state
// script's change rule, and the values from the ISP or the user that must
// not reach a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "daemons/radvd.h"
#include "golden.h"
#include "network/ipv6.h"
#include "network/ipv6_tunnel.h"
#include "network/ipv6_values.h"
#include "platform/defaults.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

namespace {
using strings = std::vector<std::string>;
using settings = std::vector<std::pair<const char *, const char *>>;

// TEST_DATA_DIR is a string literal macro, so the compiler joins it to the path. The slash at the
// end matters, because the tests append bare file names.
const std::string golden_dir = TEST_DATA_DIR "/golden/ipv6/";

// Starts a case from a fresh in-memory store holding every default. A test that calls this again
// therefore inherits nothing from the case before it.
void factory(const settings &extra) {
  nvram_use_memory();
  const nvram_default *t = load_defaults();
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  // The table is freed only after the loop has read its last entry; the entry with a null name
  // ends it.
  free_defaults(t);
  nvram_set("ipv6_enable", "1");
  // Applied last, so a case's own value wins over the default and over the ipv6_enable set above.
  for (auto &kv : extra) nvram_set(kv.first, kv.second);
}

// LAN facts that stay the same across the cases. A test that needs another MTU or interface name
// changes that one field in its own copy.
ipv6_lan_facts lab_facts(strings dns = {}) {
  ipv6_lan_facts f;
  f.lan = "br0";
  f.wan_face = "eth0";
  f.lan_addr = "2001:db8:1ff::1";
  f.lan_mtu = 1500;
  f.dns = std::move(dns);
  return f;
}

// radvd's own check of a file; "" when accepted, else what it said.
std::string radvd_refusal(const std::string &text) {
  std::string dir = std::string(TEST_TMP_DIR) + "/radvd-check";
  std::string path = dir + "/radvd.conf";
  const char *mk[] = {"mkdir", "-p", dir.c_str(), nullptr};
  // With -p an existing directory is no error, so repeated calls work. A directory that could not
  // be made shows up as the failed write below.
  _evalpid(mk, nullptr, 5, nullptr);
  if (write_file(path.c_str(), text) != 0) return "cannot write";
  const char *argv[] = {"radvd", "--configtest", "-C", path.c_str(), nullptr};
  std::string out;
  // Both output arguments name the same string, so a refusal is reported with everything radvd
  // printed.
  int st = _evalpid_pipe(argv, "", &out, &out, 20);
  // Callers take "" as accepted, so a refusal without any output still has to return some text.
  return st == 0 ? "" : out.empty() ? "refused" : out;
}

const strings dns2 = {"2001:db8:0:1::53", "2001:db8:0:1::54"};
// One server more than radvd's line limit. Four on a single line are refused, as the end of the
// golden test shows, so the builder has to spread them over several lines.
const strings dns4 = {"2001:db8:0:1::53", "2001:db8:0:1::54", "2001:db8:0:1::55", "2001:db8:0:1::56"};
}  // namespace

// Each case is held to two standards: the golden file catches any change in the text, and radvd's
// own parser shows that the text is valid. A golden updated with broken syntax would still fail
// the second.
TEST(RadvdConf, GoldensPassRadvdsCheck) {
  struct {
    const char *file;
    settings s;
    strings dns;
  } cases[] = {
      {"radvd-pd.conf", {{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}}, dns2},
      {"radvd-native.conf", {{"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:5::"}, {"wan_mtu", "1500"}}, {}},
      {"radvd-6to4.conf", {{"ipv6_typ", "ipv6to4"}, {"ipv6_mtu", "1400"}}, {}},
      {"radvd-managed.conf",
       {{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}, {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}},
       dns2},
      // Server on but neither sequential addresses nor hosts: not managed.
      {"radvd-unmanaged.conf",
       {{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}, {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "0"}},
       {}},
      {"radvd-dns4.conf", {{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}}, dns4},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    factory(c.s);
    std::string text = build_radvd_conf(lab_facts(c.dns), "test");
    expect_golden_file(golden_dir + c.file, text);
    EXPECT_EQ(radvd_refusal(text), "");
  }
  // The Part's four servers on one line: radvd refuses the whole file.
  factory({{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1ff::"}});
  // Shows that the check can refuse at all. If radvd_refusal() returned "" for everything, the
  // loop above would pass without proving anything.
  EXPECT_NE(radvd_refusal("interface br0\n{\n AdvSendAdvert on;\n prefix 2001:db8:1ff::/64 \n {\n };\n"
                          " RDNSS 2001:db8::1 2001:db8::2 2001:db8::3 2001:db8::4{};\n};\n"),
            "");
}

// The advertised MTU must lie between 1280, the least IPv6 allows, and the LAN's own MTU, both
// ends included. Without ipv6_mtu it comes from wan_mtu: 1500 gives 1480 for ipv6pd but the full
// 1500 for ipv6native. On a LAN of 1400 that same 1480 is too large, so the line becomes 0 and a
// message is logged.
TEST(RadvdConf, LinkMtuOutsideTheLinksRangeIsNone) {
  struct {
    settings s;
    long lan_mtu;
    const char *want;
    bool logged;
  } cases[] = {
      {{{"ipv6_mtu", "556"}}, 1500, " AdvLinkMTU 0;\n", true},
      {{{"ipv6_mtu", "1280"}}, 1500, " AdvLinkMTU 1280;\n", false},
      {{{"wan_mtu", "1500"}}, 1500, " AdvLinkMTU 1480;\n", false},
      {{{"wan_mtu", "1500"}}, 1400, " AdvLinkMTU 0;\n", true},
      {{{"ipv6_typ", "ipv6native"}, {"wan_mtu", "1500"}}, 1500, " AdvLinkMTU 1500;\n", false},
      {{{"ipv6_mtu", "9000"}}, 9000, " AdvLinkMTU 9000;\n", false},
      {{{"ipv6_mtu", "1400;\n}"}}, 1500, " AdvLinkMTU 0;\n", true},
  };
  for (auto &c : cases) {
    factory(c.s);
    // factory() has just put the default type back, so rows that name no type are moved to ipv6pd
    // here, while the native row keeps its own.
    if (!nvram_match("ipv6_typ", "ipv6native")) nvram_set("ipv6_typ", "ipv6pd");
    ipv6_lan_facts f = lab_facts();
    f.lan_mtu = c.lan_mtu;
    strings log;
    // The recorder holds a pointer to this local vector, so it has to be switched off with nullptr
    // before the vector goes out of scope at the end of the round.
    ov_log_record(&log);
    std::string text = build_radvd_conf(f, "test");
    ov_log_record(nullptr);
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(!log.empty(), c.logged) << c.want;
  }
}

// The prefix tries to close its own block and open one for eth0. The builder must drop the whole
// value and write ::/64 instead of keeping the part that looks valid.
TEST(RadvdConf, HostileValuesNeverReachTheFile) {
  factory({{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8::/64 {};\n};\ninterface eth0"}});
  std::string text = build_radvd_conf(lab_facts(), "test");
  EXPECT_NE(text.find(" prefix ::/64 \n"), std::string::npos) << text;
  EXPECT_EQ(text.find("eth0"), std::string::npos) << text;
  ipv6_lan_facts f = lab_facts();
  // A bad interface name leaves nothing to build a block around, so the result is empty text,
  // unlike the bad prefix, which has a replacement.
  f.lan = "br0 {";
  EXPECT_EQ(build_radvd_conf(f, "test"), "");
  nvram_set("ipv6_get_dns", "2001:db8::53 ::1{};\n evil");
  strings log;
  ov_log_record(&log);
  // The list is filtered word by word: the valid first address stays, the other words are dropped,
  // and the loss is logged.
  EXPECT_EQ(ipv6_dns_servers("test"), strings{"2001:db8::53"});
  ov_log_record(nullptr);
  EXPECT_FALSE(log.empty());
}

// The first three rows differ only in the prefix length. In the vendor class the escape \x80 ends
// before z, which is no hex digit, so the value is three bytes with a non-ASCII one in the middle.
TEST(Dhcp6cConf, GoldensForEachPrefixLengthAndTheAuthOptions) {
  struct {
    const char *file;
    settings s;
  } cases[] = {
      {"dhcp6c-56.conf", {{"ipv6_pf_len", "56"}}},
      {"dhcp6c-64.conf", {{"ipv6_pf_len", "64"}}},
      {"dhcp6c-0.conf", {{"ipv6_pf_len", "0"}}},
      // Golden only: the distribution's client refuses "send raw-option".
      {"dhcp6c-auth.conf",
       {{"ipv6_pf_len", "56"},
        {"wan_proto", "dhcp_auth"},
        {"dhcp6c_authentication", "0102aB"},
        {"dhcp6c_clientid", "0003000102"},
        {"dhcp6c_vendorclass", "v\x80z"},
        {"dhcp6c_userclass", "uc"}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    factory(c.s);
    expect_golden_file(golden_dir + c.file, build_dhcp6c_conf("eth0", "br0", "test"));
  }
  // Raw options that are no whole bytes of hexadecimal are left out.
  for (const char *bad : {"010", "01;\n}", "zz", "01 02"}) {
    factory({{"wan_proto", "dhcp_auth"}, {"dhcp6c_authentication", bad}, {"dhcp6c_clientid", bad}});
    strings log;
    ov_log_record(&log);
    std::string text = build_dhcp6c_conf("eth0", "br0", "test");
    ov_log_record(nullptr);
    EXPECT_EQ(text.find("raw-option 11"), std::string::npos) << text;
    // The space after the 1 keeps this search from matching option numbers that merely begin with
    // 1, such as 11.
    EXPECT_EQ(text.find("raw-option 1 "), std::string::npos) << text;
    // One message for each of the two refused options, so neither is dropped silently.
    EXPECT_EQ(log.size(), 2u) << bad;
  }
}

TEST(Dhcp6sConf, GoldensAndThePoolThatNeedsAPrefix) {
  struct {
    const char *file;
    settings s;
    strings dns;
  } cases[] = {
      {"dhcp6s-seq.conf",
       {{"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", "2001:db8:1ff::"}, {"dnsmasq_enable", "0"},
        {"ipv6_get_domain", "isp6.test"}},
       dns2},
      {"dhcp6s-dnsmasq.conf", {{"dnsmasq_enable", "1"}, {"dhcp6s_seq_ips", "0"}}, dns2},
      {"dhcp6s-hosts.conf",
       {{"dnsmasq_enable", "0"},
        {"dhcp6s_hosts", "host cl {\n\tduid 00:03:00:01:02:00:00:00:00:10;\n\taddress 2001:db8:1ff::20 86400;\n};"}},
       {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    factory(c.s);
    expect_golden_file(golden_dir + c.file, build_dhcp6s_conf(lab_facts(c.dns), "test"));
  }
  // Sequential addresses without a prefix: no pool ("range 1000 to ffff"
  // would be refused), logged.
  factory({{"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", ""}});
  strings log;
  ov_log_record(&log);
  std::string text = build_dhcp6s_conf(lab_facts(), "test");
  ov_log_record(nullptr);
  EXPECT_EQ(text.find("pool"), std::string::npos) << text;
  // Comparing the whole log also proves that this is the only message.
  EXPECT_EQ(log, strings{"test: sequential addresses without ipv6_prefix: no pool"});
  // A domain from the ISP that would close the quotes is left out.
  factory({{"ipv6_get_domain", "a.test\";\ninterface eth0 {"}});
  text = build_dhcp6s_conf(lab_facts(), "test");
  // The search includes the space and the opening quote, so an option such as domain-name-servers
  // would not match by accident.
  EXPECT_EQ(text.find("domain-name \""), std::string::npos) << text;
  EXPECT_EQ(text.find("eth0"), std::string::npos) << text;
}

// The DUID is 10 bytes: type 3 (link-layer) in two, hardware type 1 (Ethernet) in two, then the
// six of the MAC. With the two-byte length in front the file has 12.
TEST(Ipv6Duid, TwelveBytesLengthInHostOrderThenTheLinkLayerDuid) {
  const unsigned char mac[6] = {0x02, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  std::string b = duid_file_bytes(mac);
  const unsigned char want_le[] = {10, 0, 0, 3, 0, 1, 0x02, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  ASSERT_EQ(b.size(), 12u);
  uint16_t len;
  // Copied back into an integer the way a host-order reader would, so the test holds on machines
  // of either byte order.
  memcpy(&len, b.data(), 2);
  EXPECT_EQ(len, 10);
  // Compared from offset 2 on, which leaves out the little-endian length at the front of want_le.
  EXPECT_EQ(b.substr(2), std::string(reinterpret_cast<const char *>(want_le) + 2, 10));
}

// The steps build on each other: every call is judged against the value the one before it left.
// Null and "" both mean empty, and a missing setting counts as empty too.
TEST(Ipv6State, UpdateSettingCountsOnlyRealChanges) {
  nvram_use_memory();
  nvram_unset("k");
  EXPECT_EQ(update_setting("k", nullptr), 0);  // missing
  EXPECT_EQ(update_setting("k", "a"), 1);
  EXPECT_EQ(update_setting("k", "a"), 0);
  EXPECT_EQ(update_setting("k", "b"), 1);
  EXPECT_EQ(update_setting("k", nullptr), 1);  // held something
  EXPECT_STREQ(nvram_safe_get("k"), "");
  EXPECT_EQ(update_setting("k", nullptr), 0);  // already empty: no change
  EXPECT_EQ(update_setting("k", ""), 0);
}

// Each successful call replaces the contents of out. Addresses come back in canonical form, so
// 2001:DB8::1 is returned in lower case and 2001:db8:0:0::2 as 2001:db8::2.
TEST(Ipv6Values, EventListsFromTheIsp) {
  strings out;
  EXPECT_TRUE(parse_ipv6_list("2001:db8:0:1::53 ", &out));
  EXPECT_EQ(out, strings{"2001:db8:0:1::53"});
  EXPECT_TRUE(parse_ipv6_list(" 2001:DB8::1  2001:db8:0:0::2", &out));
  EXPECT_EQ(out, (strings{"2001:db8::1", "2001:db8::2"}));
  EXPECT_TRUE(parse_ipv6_list("", &out));
  EXPECT_TRUE(out.empty());
  // Extra spaces are accepted but a newline is not, and an IPv4 address is refused. A null out
  // asks only for the verdict.
  for (const char *bad : {"2001:db8::1\n", "2001:db8::1;", "x", "1.2.3.4", "2001:db8::1\";"})
    EXPECT_FALSE(parse_ipv6_list(bad, nullptr)) << bad;
  EXPECT_TRUE(parse_domain_list("isp6.test lan. ", &out));
  EXPECT_EQ(out, (strings{"isp6.test", "lan."}));
  EXPECT_FALSE(parse_domain_list("a.test\";", nullptr));
}

// Each row gives a parser one word to take and one to refuse, often right at a limit: 4294967295
// is the largest 32-bit mark, and 4294967296 is one too many. Words with a leading dash are
// refused because ip could read them as options.
TEST(RouteValues, IpWordsOfEachKind) {
  struct {
    bool (*parse)(const char *);
    const char *good;
    const char *bad;
  } cases[] = {
      {parse_route_scope, "link", "-link"},     {parse_route_scope, "253", "256"},
      {parse_route_table, "100", "0"},          {parse_route_table, "vpn_1", "1;flush"},
      {parse_route_table, "main", "-x"},        {parse_rule_type, "blackhole", "throw"},
      {parse_fwmark, "0x10/0xff", "0x/1"},      {parse_fwmark, "4294967295", "4294967296"},
      {parse_realms, "1/2", "1/-2"},            {parse_ip_proto, "tcp", "TCP;"},
      {parse_port_dash, "80-90", "90-80"},      {parse_port_dash, "443", "0"},
      {parse_hex_bytes, "0102ab", "012"},
  };
  for (auto &c : cases) {
    EXPECT_TRUE(c.parse(c.good)) << c.good;
    EXPECT_FALSE(c.parse(c.bad)) << c.bad;
  }
  unsigned f;
  EXPECT_TRUE(parse_hex_flags("8000", &f));
  EXPECT_EQ(f, 0x8000u);
  // Nine hex digits need more than 32 bits. The parser also refuses a 0x prefix, so only bare
  // digits pass.
  EXPECT_FALSE(parse_hex_flags("123456789", &f));
  EXPECT_FALSE(parse_hex_flags("0x1", &f));
}

TEST(Ipv6Tunnel, CommandsFromParsedValuesOnly) {
  factory({{"ipv6_typ", "ipv6in4"}, {"wan_proto", "dhcp"}, {"wan_ipaddr", "10.64.0.100"},
           {"ipv6_tun_end_ipv4", "10.64.0.1"}, {"ipv6_tun_client_addr", "2001:db8:f::2"},
           {"ipv6_tun_client_addr_pref", "64"}, {"ipv6_prefix", "2001:db8:1ff::"}, {"ipv6_pf_len", "64"},
           {"wan_mtu", "1500"}, {"lan_ifname", "br0"}});
  // The order matters: the tunnel must exist before its MTU, state and address can be set, and the
  // route comes last because it goes through the tunnel. The MTU 1480 is wan_mtu 1500 less the 20
  // bytes of the outer IPv4 header.
  cmd_list want = {
      {"ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", "10.64.0.100", "remote", "10.64.0.1"},
      {"ip", "link", "set", "ip6tun", "mtu", "1480"},
      {"ip", "link", "set", "ip6tun", "up"},
      {"ip", "-6", "addr", "add", "2001:db8:f::2/64", "dev", "ip6tun"},
      {"ip", "-6", "addr", "add", "2001:db8:1ff::/64", "dev", "br0"},
      {"ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun"},
  };
  EXPECT_EQ(build_tunnel_start("test"), want);
  // For ipv6in4 the interface passed in is not used: eth0 goes in, yet ip6tun is deleted.
  EXPECT_EQ(build_tunnel_stop("eth0", "test"), (cmd_list{{"ip", "tunnel", "del", "ip6tun"}}));
  struct {
    const char *key, *value;
  } bad[] = {{"ipv6_tun_end_ipv4", "-h"},        {"ipv6_tun_end_ipv4", "0.0.0.0"},
             {"ipv6_tun_client_addr", "x::y"},   {"ipv6_tun_client_addr_pref", "129"},
             {"ipv6_mtu", "1500 up"},            {"wan_ipaddr", "0.0.0.0"},
             {"ipv6_prefix", "2001:db8::/48"},   {"lan_ifname", "-br0"}};
  // One bad setting at a time must empty the whole command list, so a half-configured tunnel is
  // never started. A value like "1500 up" would otherwise put an extra word into an ip command.
  for (auto &b : bad) {
    // Saved as a copy and put back at the end of the round, so each row has exactly one bad value
    // and the stop commands below see lan_ifname as br0 again.
    std::string keep = nvram_safe_get(b.key);
    nvram_set(b.key, b.value);
    strings log;
    ov_log_record(&log);
    EXPECT_TRUE(build_tunnel_start("test").empty()) << b.key;
    ov_log_record(nullptr);
    EXPECT_FALSE(log.empty()) << b.key;
    nvram_set(b.key, keep.c_str());
  }
  nvram_set("ipv6_typ", "ipv6to4");
  EXPECT_EQ(build_tunnel_stop("tun6to4", "test"),
            (cmd_list{{"ip", "tunnel", "del", "tun6to4"}, {"ip", "-6", "addr", "flush", "dev", "br0", "scope", "global"}}));
  // A bad interface name costs only the delete command; the LAN's global addresses are still
  // flushed.
  EXPECT_EQ(build_tunnel_stop("-x", "test"), (cmd_list{{"ip", "-6", "addr", "flush", "dev", "br0", "scope", "global"}}));
}
