// The DNS forwarder's, smartdns' and unbound's configurations from the
// settings: golden files for the usual set-ups, each dnsmasq and unbound
// file passed through the daemon's own check; the range arithmetic, the
// static lease and pool parsing, the settings that exclude each other, and
// hostile values that must not reach the file.
#include <gtest/gtest.h>

#include "text_util.h"

#include "golden.h"
#include "hostile_values.h"
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemons/dns_common.h"
#include "daemons/dnsmasq.h"
#include "daemons/smartdns.h"
#include "daemons/unbound.h"
#include "platform/defaults.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {
using strings = std::vector<std::string>;
using settings = std::vector<std::pair<const char *, const char *>>;

const std::string golden_dir = TEST_DATA_DIR "/golden/dns/";

// Puts the complete table of defaults into the in-memory store, up to the entry without a name,
// and then the test's own settings over it. A test therefore lists just what differs from a
// factory-fresh router.
void factory(const settings &extra) {
  nvram_use_memory();
  const nvram_default *t = load_defaults();
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(t);
  for (auto &kv : extra) nvram_set(kv.first, kv.second);
}

// Fixed interfaces, WAN face and upstream servers, so the result does not depend on the machine
// running the tests. An interface also needs address settings to be used: br2 and wlan1 are
// present here but unused until a test gives them an address.
dnsmasq_env lab_env() {
  dnsmasq_env env;
  env.ifaces = {"br0", "br1", "br2", "eth0", "eth1", "lo", "wlan1"};
  env.wan_face = "eth0";
  env.dns_servers = {"9.9.9.9", "1.1.1.1"};
  return env;
}

// The hosts text mixes a tab and spaces as separators and holds a comment, an IPv6 address and a
// line with two names, so the usual forms of a hosts file pass through the builder in each test
// that keeps it.
unbound_env unbound_lab_env(int nprocs) {
  unbound_env env;
  env.nprocs = nprocs;
  env.ifaces = {"br0", "br1", "eth0", "lo"};
  env.wan_face = "eth0";
  env.hosts = "127.0.0.1\tlocalhost\n# a comment\n::1 ip6-localhost\n192.168.1.1 orvane orvane.lan\n";
  return env;
}

std::string tmpdir(const char *name) {
  // mkdtemp writes the final name over the X characters, so it needs this writable string and not
  // a literal. The pointer it returns points into the string and is copied into the result before
  // the string goes away.
  std::string tmpl = std::string(TEST_TMP_DIR "/") + name + "-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  // An empty string means the directory could not be made. Callers assert on it before building
  // paths, which would otherwise start at the root directory.
  return d ? d : "";
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" ends after one pass.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Compares with the golden file; UPDATE_GOLDEN=1 in the environment
// rewrites it instead (the change is then reviewed like code).
void expect_golden(const std::string &text, const std::string &file) {
  expect_golden_file(golden_dir + file, text);
}

// dnsmasq's own syntax check, with the two included files of the router's
// image taken from the test data and the distribution.
void expect_dnsmasq_accepts(const std::string &text, const std::string &name) {
  std::string dir = tmpdir("dnsmasq-check");
  ASSERT_FALSE(dir.empty());
  // Changes the copy that is given to the daemon. The golden comparison uses the text with the
  // router's own paths, so these substitutions do not show there.
  std::string conf = replace_all(text, "conf-file=/etc/rfc6761.conf", "conf-file=" + golden_dir + "etc/rfc6761.conf");
  conf = replace_all(conf, "conf-file=/etc/trust-anchors.conf", "conf-file=/usr/share/dnsmasq-base/trust-anchors.conf");
  std::string path = dir + "/" + name, out = dir + "/out";
  ASSERT_EQ(write_file(path.c_str(), conf), 0);
  // With --test dnsmasq reads the file, reports on its syntax and exits without opening a socket,
  // so the check needs no special rights.
  const char *argv[] = {"dnsmasq", "--test", "-C", path.c_str(), nullptr};
  int st = _evalpid(argv, out.c_str(), 20, nullptr);
  std::string said;
  (void)read_file(out.c_str(), said);
  // The daemon's output is added to the message because the status alone does not say which line
  // was refused.
  EXPECT_EQ(st, 0) << name << ": " << said;
}

// unbound-checkconf, with the root hints and trust anchor of the
// distribution standing in for the router's /etc/unbound.
void expect_unbound_accepts(const std::string &text, const std::string &name) {
  std::string dir = tmpdir("unbound-check");
  ASSERT_FALSE(dir.empty());
  std::string hints, key;
  // The distribution's DNS data must be installed: a missing file fails the test here instead of
  // skipping the check.
  ASSERT_TRUE(read_file("/usr/share/dns/root.hints", hints));
  ASSERT_TRUE(read_file("/usr/share/dns/root.key", key));
  ASSERT_EQ(write_file((dir + "/named.cache").c_str(), hints), 0);
  ASSERT_EQ(write_file((dir + "/root.key").c_str(), key), 0);
  // The opening quote is part of the search, so quoted paths below /etc/unbound/ move to the
  // scratch directory and other text stays as it is. named.cache and root.key were written there
  // under the names the configuration uses.
  std::string conf = replace_all(text, "\"/etc/unbound/", "\"" + dir + "/");
  std::string path = dir + "/" + name, out = dir + "/out";
  ASSERT_EQ(write_file(path.c_str(), conf), 0);
  const char *argv[] = {"unbound-checkconf", path.c_str(), nullptr};
  int st = _evalpid(argv, out.c_str(), 20, nullptr);
  std::string said;
  (void)read_file(out.c_str(), said);
  EXPECT_EQ(st, 0) << name << ": " << said;
}

// The dnsmasq file is compared in each case. A null for smartdns or unbound means that builder is
// not run for the case.
struct golden_case {
  const char *name;
  settings extra;
  const char *dnsmasq_golden;
  const char *smartdns_golden;  // or null
  const char *unbound_golden;   // or null
};

// A pool entry in mdhcpd reads interface, On or Off, first host, number of hosts, minutes, joined
// by ">". The extra pools case has one full entry, one switched off, and one with neither a count
// nor a lease time left out of order: its wlan1 entry ends after the count.
const golden_case golden_cases[] = {
    {"defaults", {}, "dnsmasq_defaults.conf", nullptr, nullptr},
    {"static leases",
     {{"lan_domain", "lan"},
      {"dhcp_domain", "lan"},
      {"static_leasenum", "5"},
      {"static_leases",
       // kept, kept (infinite), malformed MAC, name that would add an
       // option, a field missing; the fifth entry is past the count
       "02:00:00:00:00:42=labpc=192.168.1.50=60 02:00:00:00:00:43=printer=192.168.1.51= "
       "02:00:00:00:00=short=192.168.1.52=60 02:00:00:00:00:44=x,dhcp-script=/tmp/evil=192.168.1.53=60 "
       "02:00:00:00:00:45==192.168.1.54=60 02:00:00:00:00:46=tv=192.168.1.55=30"}},
     "dnsmasq_static_leases.conf",
     nullptr,
     nullptr},
    {"extra pools",
     {{"mdhcpd_count", "3"},
      {"mdhcpd", "br1>On>100>50>120 br2>Off>10>5>60 wlan1>On>20>10"},
      {"br1_ipaddr", "10.0.5.77"},
      {"br1_netmask", "255.255.255.0"},
      {"br2_ipaddr", "10.0.6.1"},
      {"br2_netmask", "255.255.255.0"},
      {"wlan1_ipaddr", "192.168.3.1"},
      {"wlan1_netmask", "255.255.255.0"}},
     "dnsmasq_extra_pools.conf",
     nullptr,
     nullptr},
    {"DNS only", {{"lan_proto", "static"}}, "dnsmasq_dns_only.conf", nullptr, nullptr},
    {"DHCP only", {{"dns_dnsmasq", "0"}}, "dnsmasq_dhcp_only.conf", nullptr, nullptr},
    {"smartdns behind dnsmasq",
     {{"smartdns", "1"}, {"smartdns_tcp", "1"}, {"smartdns_prefetch_domain", "1"}, {"wan_hostname", "gateway"}},
     "dnsmasq_smartdns.conf",
     "smartdns_behind_dnsmasq.conf",
     nullptr},
    {"unbound behind dnsmasq",
     {{"recursive_dns", "1"}, {"br1_ipaddr", "10.0.5.1"}, {"br1_netmask", "255.255.255.0"}},
     "dnsmasq_unbound.conf",
     nullptr,
     "unbound_behind_dnsmasq.conf"},
    {"unbound in front",
     {{"recursive_dns", "1"},
      {"dns_dnsmasq", "0"},
      {"br1_ipaddr", "10.0.5.1"},
      {"br1_netmask", "255.255.255.0"},
      {"ipv6_enable", "1"},
      {"radvd_enable", "1"},
      {"ipv6_prefix", "2001:db8:1:2::"}},
     "dnsmasq_dhcp_for_unbound.conf",
     nullptr,
     "unbound_in_front.conf"},
    {"every option",
     {{"dnsmasq_strict", "1"},
      {"tor_enable", "1"},
      {"wan_domain", "example.net"},
      {"wan_wins", "192.168.1.9"},
      {"dhcpd_usenvram", "1"},
      {"dnssec", "1"},
      {"dnssec_cu", "1"},
      {"dnssec_proxy", "1"},
      {"dnsmasq_rc", "1"},
      {"dnsmasq_add_mac", "1"},
      {"privoxy_enable", "1"},
      {"dnsmasq_ms_telemetry", "1"},
      {"dnsmasq_ubnt_telemetry", "1"},
      {"dns_redirectdot", "1"},
      {"dnsmasq_options", "log-queries\r\naddress=/ads.example/0.0.0.0\r\ndns-forward-max=300"}},
     "dnsmasq_every_option.conf",
     nullptr,
     nullptr},
};

TEST(DnsGolden, ConfigurationsMatchAndPassTheDaemonsCheck) {
  for (const golden_case &c : golden_cases) {
    SCOPED_TRACE(c.name);
    factory(c.extra);
    // Settings that exclude each other are resolved in the store first, so that the dnsmasq,
    // smartdns and unbound builders below all work from the same decision.
    dnsmasq_settle_settings();
    dnsmasq_conf conf = build_dnsmasq_conf(lab_env());
    expect_golden(conf.text, c.dnsmasq_golden);
    expect_dnsmasq_accepts(conf.text, c.dnsmasq_golden);
    // Built after the settling and from the same store, with the upstream servers that lab_env
    // gives to dnsmasq, so the two goldens of a case describe one router.
    if (c.smartdns_golden) {
      smartdns_env env;
      env.dns_servers = {"9.9.9.9", "1.1.1.1"};
      expect_golden(build_smartdns_conf(env), c.smartdns_golden);
    }
    if (c.unbound_golden) {
      std::string text = build_unbound_conf(unbound_lab_env(4));
      expect_golden(text, c.unbound_golden);
      expect_unbound_accepts(text, c.unbound_golden);
    }
  }
}

// Ten addresses from .250 end at 250 + 10 - 1 = 259, which is 3 in the next octet: 192.168.2.3.
// Adding to the last octet alone would write an address that does not exist.
TEST(DnsmasqConf, LanRangeCarriesIntoTheThirdOctet) {
  factory({{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}});
  std::string text = build_dnsmasq_conf(lab_env()).text;
  EXPECT_TRUE(has_line(text, "dhcp-range=br0,192.168.1.250,192.168.2.3,255.255.255.0,1440m")) << text;
  EXPECT_TRUE(has_line(text, "dhcp-lease-max=10")) << text;
}

TEST(DnsmasqConf, PoolRangeStartsFromTheNetworkOfItsAddress) {
  factory({{"mdhcpd_count", "1"},
           {"mdhcpd", "br1>On>100>50>90"},
           {"br1_ipaddr", "10.0.5.77"},
           {"br1_netmask", "255.255.255.0"}});
  std::string text = build_dnsmasq_conf(lab_env()).text;
  EXPECT_TRUE(has_line(text, "dhcp-range=br1,10.0.5.100,10.0.5.149,255.255.255.0,90m")) << text;
  EXPECT_TRUE(has_line(text, "dhcp-option=br1,3,10.0.5.77")) << text;
  EXPECT_TRUE(has_line(text, "dhcp-lease-max=100")) << text;  // 50 LAN + 50 pool
}

// The first argument is the field and the second the entry, both from 0. A lease time missing from
// an existing entry gives "3660", but an entry past the end of the list gives an empty string, so
// the default does not make an absent pool look real.
TEST(DnsmasqConf, PoolFields) {
  factory({{"mdhcpd", "br1>On>100>50 wlan1>Off>1>2>3"}});
  EXPECT_EQ(mdhcpd_field(0, 0), "br1");
  EXPECT_EQ(mdhcpd_field(3, 0), "50");
  EXPECT_EQ(mdhcpd_field(4, 0), "3660");  // missing lease time
  EXPECT_EQ(mdhcpd_field(1, 1), "Off");
  EXPECT_EQ(mdhcpd_field(0, 2), "");  // past the list
}

TEST(DnsmasqConf, PoolsWithBadOrMissingFieldsAreLeftOut) {
  struct {
    const char *mdhcpd;
    const char *why;
  } cases[] = {
      {"br1>On>0>50>60", "first host 0"},
      {"br1>On>255>50>60", "first host past 254"},
      {"br1>On>100>>60", "no count"},
      {"br1>On>100>5x>60", "count not a number"},
      {"br1>On>100>50>6\n0", "lease with a newline"},
      {"br1;x>On>100>50>60", "no interface name"},
      {"br9>On>100>50>60", "interface without address settings"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    // br1 gets a valid address and mask, so the entry's own fault is the only reason for leaving
    // the pool out. br9 has no address settings, which is the fault its case tests.
    factory({{"mdhcpd_count", "1"}, {"mdhcpd", c.mdhcpd}, {"br1_ipaddr", "10.0.5.1"}, {"br1_netmask", "255.255.255.0"}});
    EXPECT_TRUE(read_dhcp_pools("test").empty());
    std::string text = build_dnsmasq_conf(lab_env()).text;
    EXPECT_EQ(text.find("dhcp-range=br1"), std::string::npos) << text;
    EXPECT_EQ(text.find("dhcp-option=br1"), std::string::npos) << text;
    EXPECT_EQ(text.find("br9"), std::string::npos) << text;
    // The limit stays at the LAN's 50: a refused pool must not add its hosts to the lease count.
    EXPECT_TRUE(has_line(text, "dhcp-lease-max=50")) << text;
  }
}

// The count is an upper bound on the entries read, so 7 with two entries gives two. The second
// entry ends after "=" with no time, which stands for an infinite lease.
TEST(DnsmasqConf, StaticLeaseCountDecidesHowManyEntriesAreRead) {
  const char *list = "02:00:00:00:00:01=a=192.168.1.11=10 02:00:00:00:00:02=b=192.168.1.12=";
  struct {
    const char *num;
    size_t want;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"7", 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.num);
    factory({{"static_leasenum", c.num}, {"static_leases", list}});
    dnsmasq_conf conf = build_dnsmasq_conf(lab_env());
    EXPECT_EQ(conf.leases.size(), c.want);
    // Compares two truth values, so the line must be present when the count covers the entry and
    // absent when it does not.
    EXPECT_EQ(has_line(conf.text, "dhcp-host=02:00:00:00:00:01,a,192.168.1.11,10m"), c.want >= 1) << conf.text;
    EXPECT_EQ(has_line(conf.text, "dhcp-host=02:00:00:00:00:02,b,192.168.1.12,infinite"), c.want >= 2) << conf.text;
  }
}

TEST(DnsmasqConf, MalformedStaticLeaseIsSkippedAndTheOthersKept) {
  struct {
    const char *entry;
    const char *why;
  } cases[] = {
      {"02:00:00:00:00:4g=x=192.168.1.60=10", "MAC with a non-hex digit"},
      {"02-00-00-00-00-44=x=192.168.1.60=10", "MAC with dashes"},
      {"02:00:00:00:00:44=bad_name=192.168.1.60=10", "name with an underscore"},
      {"02:00:00:00:00:44=x,set:evil=192.168.1.60=10", "name with a comma"},
      {"02:00:00:00:00:44=x=192.168.1.300=10", "address out of range"},
      {"02:00:00:00:00:44=x=192.168.1.60=10m", "time with a unit"},
      {"02:00:00:00:00:44=x=192.168.1.60=10=extra", "a fifth field"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    // The bad entry sits between two good ones, so the test also shows that reading goes on with
    // the next entry. The count of 3 covers all three positions; a skipped entry still uses up its
    // position.
    std::string list = std::string("02:00:00:00:00:01=a=192.168.1.11=10 ") + c.entry + " 02:00:00:00:00:02=b=192.168.1.12=";
    factory({{"static_leasenum", "3"}, {"static_leases", list.c_str()}});
    std::vector<static_lease> l = read_static_leases("test");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].name, "a");
    EXPECT_EQ(l[1].name, "b");
    std::string text = build_dnsmasq_conf(lab_env()).text;
    // The address belongs to the refused entry, so no part of that entry may reach the file, not
    // even as a lease without a name.
    EXPECT_EQ(text.find("192.168.1.60"), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
  }
}

// A static lease or a pool is read whole: a long entry is never cut into
// one with another address or lease time. Each field is refused by its own
// kind when it is too long (a host name at most 253 characters, labels at
// most 63), with the entry's position.
TEST(DnsmasqConf, LongEntriesAreReadWholeOrRefused) {
  // 63+1+63+1+63+1+33 = 225 characters: the old 255-byte entry buffer cut
  // the address after "192.168.1.5".
  std::string name225 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(33, 'd');
  // 225 + 1 + 27 = 253 characters, the longest name accepted; the next one has 28 letters at the
  // end and is one too long. The name of 64 x's is short enough as a whole but breaks the limit of
  // 63 for a single label.
  std::string name253 = name225 + "." + std::string(27, 'e');
  std::string name254 = name225 + "." + std::string(28, 'e');
  struct {
    std::string name;
    bool taken;
  } cases[] = {{name225, true}, {name253, true}, {name254, false}, {std::string(64, 'x'), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.size());
    std::string list = "02:00:00:00:00:01=a=192.168.1.11=10 02:00:00:00:00:51=" + c.name + "=192.168.1.51=60";
    factory({{"static_leasenum", "2"}, {"static_leases", list.c_str()}});
    std::vector<std::string> log;
    // Recording covers the one read and is switched off before the vector goes away. The builder
    // below reads the leases again, and its messages must not land in the comparison.
    ov_log_record(&log);
    std::vector<static_lease> l = read_static_leases("test");
    ov_log_record(nullptr);
    ASSERT_EQ(l.size(), c.taken ? 2u : 1u);
    if (c.taken) {
      EXPECT_EQ(l[1].ip, "192.168.1.51");
      EXPECT_EQ(l[1].minutes, "60");
      EXPECT_EQ(l[1].name, c.name);
    }
    // Positions in the message count from 1, so the second entry is "entry 2". A name that is
    // taken must leave the log empty.
    EXPECT_EQ(log, c.taken ? strings{} : strings{"test: static_leases: entry 2 has a bad host name, skipped"});
    std::string text = build_dnsmasq_conf(lab_env()).text;
    EXPECT_EQ(text.find("192.168.1.5,"), std::string::npos) << text;
  }
  // A pool's lease time past its 127-byte field is refused, not the default.
  std::string pool = "br1>On>100>50>" + std::string(140, '6');
  factory({{"mdhcpd_count", "1"}, {"mdhcpd", pool.c_str()}, {"br1_ipaddr", "10.0.5.1"}, {"br1_netmask", "255.255.255.0"}});
  EXPECT_TRUE(read_dhcp_pools("test").empty());
  // The field comes back with all 140 digits. Refusing it is the work of read_dhcp_pools, so a
  // caller of mdhcpd_field has to check what it gets.
  EXPECT_EQ(mdhcpd_field(4, 0), std::string(140, '6'));
}

// The hosts file's words are read whole: a long first word is no address
// and a long name is no host name, never cut into ones that pass.
TEST(UnboundConf, LongHostsWordsAreNeverCut) {
  factory({{"recursive_dns", "1"}});
  unbound_env env = unbound_lab_env(1);
  // Four labels of 63, one of 10 and four dots make 266 characters, past the limit of 253, though
  // each label is within its own limit.
  std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(63, 'd') + "." + std::string(10, 'e');
  env.hosts = std::string(60, '0') + "192.168.1.7 cut\n192.168.1.8 " + long_name + "\n192.168.1.9\tok\r\n";
  std::string text = build_unbound_conf(env);
  EXPECT_EQ(text.find("cut"), std::string::npos) << text;
  EXPECT_EQ(text.find("aaaa"), std::string::npos) << text;
  EXPECT_TRUE(has_line(text, "local-data: \"ok A 192.168.1.9\"")) << text;
}

TEST(DnsmasqConf, SmartdnsInFrontSwitchesDnscryptOff) {
  factory({{"smartdns", "1"}, {"dns_crypt", "1"}, {"recursive_dns", "0"}});
  // The settling writes its choice back to the store, which is why the setting itself is checked
  // before the file. The builder then names smartdns on port 6053 and turns dnsmasq's own cache
  // off.
  dnsmasq_settle_settings();
  EXPECT_STREQ(nvram_safe_get("dns_crypt"), "0");
  std::string text = build_dnsmasq_conf(lab_env()).text;
  EXPECT_TRUE(has_line(text, "server=127.0.0.1#6053"));
  EXPECT_FALSE(has_line(text, "server=127.0.0.1#30"));
  EXPECT_TRUE(has_line(text, "cache-size=0"));
}

TEST(DnsmasqConf, DnscryptSwitchesTheRecursiveResolverOff) {
  factory({{"dns_crypt", "1"}, {"recursive_dns", "1"}});
  // With both switched on, dnscrypt wins: recursive_dns is set to 0 in the store, and the file
  // names port 30 and not unbound's 7053.
  dnsmasq_settle_settings();
  EXPECT_STREQ(nvram_safe_get("recursive_dns"), "0");
  std::string text = build_dnsmasq_conf(lab_env()).text;
  EXPECT_TRUE(has_line(text, "server=127.0.0.1#30"));
  EXPECT_FALSE(has_line(text, "server=127.0.0.1#7053"));
}

TEST(DnsmasqConf, UserCacheSizeSuppressesTheGeneratedOneExceptForSmartdns) {
  // "generated" says whether the builder's own line must be there. A cache-size in the user's
  // options keeps the default 1500 out, yet smartdns still brings its cache-size=0. The same rule
  // holds for dns-forward-max, where the user's 99 keeps out the default 150.
  struct {
    settings extra;
    bool generated;
    const char *line;
  } cases[] = {
      {{{"dnsmasq_options", "cache-size=4000"}}, false, "cache-size=1500"},
      {{{"dnsmasq_options", "cache-size=4000"}, {"smartdns", "1"}}, true, "cache-size=0"},
      {{{"dnsmasq_options", "cache-size=4000"}, {"smartdns", "1"}, {"dnssec", "1"}}, false, "cache-size=1500"},
      {{{"dnsmasq_cachesize", "800"}}, true, "cache-size=800"},
      {{{"dnsmasq_options", "dns-forward-max=99"}}, false, "dns-forward-max=150"},
  };
  for (auto &c : cases) {
    factory(c.extra);
    std::string text = build_dnsmasq_conf(lab_env()).text;
    EXPECT_EQ(has_line(text, c.line), c.generated) << text;
  }
}

// Values that would end a line, add an option or an argument, fed into
// every setting the builder puts into the file. None of them may appear.
TEST(DnsmasqConf, HostileValuesNeverReachTheFile) {
  // This value has no "evil" in it, so it gets a search of its own below. It stands for input that
  // is too long but otherwise made of harmless letters.
  std::string longv(300, 'e');
  const char *hostile[] = {
      "x\ndhcp-script=/tmp/evil", "x\rdhcp-script=/tmp/evil", "br0,evil", "evil one", "$(evil)", "`evil`",
      "evil;reboot",              "evil\"",                   "\"evil",   "../evil",  "evil#1",  longv.c_str(),
  };
  const char *keys[] = {"lan_ifname",  "lan_ipaddr",    "lan_netmask",      "dhcp_start",      "dhcp_num",
                        "dhcp_lease",  "lan_domain",    "wan_domain",       "wan_get_domain",  "wan_wins",
                        "dnsmasq_addif", "dnsmasq_addifvpn", "hotss_interface", "dnsmasq_cachesize",
                        "dnsmasq_forward_max", "dnsmasq_addlisten", "br1_ipaddr", "br1_netmask", "mdhcpd",
                        "static_leases"};
  expect_listed(keys, "the DNS and DHCP server's builder");
  for (const char *key : keys) {
    for (const char *value : hostile) {
      SCOPED_TRACE(std::string(key) + " = " + value);
      factory({{"static_leasenum", "1"},
               {"mdhcpd_count", "1"},
               {"mdhcpd", "br1>On>100>50>60"},
               {"br1_ipaddr", "10.0.5.1"},
               {"br1_netmask", "255.255.255.0"},
               {"dnsmasq_addif", "tun0"}});
      // Some settings are read only when another one allows it, so the switch is set first;
      // without it the hostile value would not be used and the check would prove nothing. An empty
      // wan_domain, for example, makes the builder turn to wan_get_domain.
      if (!strcmp(key, "hotss_interface")) nvram_set("hotss_enable", "1");
      if (!strcmp(key, "dnsmasq_addlisten")) nvram_set("pptpd_enable", "1");
      if (!strcmp(key, "wan_get_domain")) nvram_set("wan_domain", "");
      if (!strcmp(key, "lan_domain")) nvram_set("dhcp_domain", "lan");
      // A list of interface names may hold a comma.
      bool list_key = !strcmp(key, "dnsmasq_addif") || !strcmp(key, "dnsmasq_addifvpn");
      // "br0,evil" is a well-formed list of two interface names for these two keys, so it may
      // appear in the file and is no test of them.
      if (list_key && !strcmp(value, "br0,evil")) continue;
      // Set last, so the hostile value replaces whatever the base settings or the switches above
      // put under the same key.
      nvram_set(key, value);
      std::string text = build_dnsmasq_conf(lab_env()).text;
      EXPECT_EQ(text.find("evil"), std::string::npos) << text;
      EXPECT_EQ(text.find(longv), std::string::npos) << text;
      // The carriage return is searched for by itself, because a daemon or a later reader may take
      // it as the end of a line.
      EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    }
  }
}

TEST(DnsResolvers, HostileValuesNeverReachSmartdnsOrUnbound) {
  const char *hostile[] = {"x\nserver evil", "1.2.3.4\ninterface: evil", "evil\"", "10.0.0.1/evil", "$(evil)",
                           "2001:db8::\nevil", "evil one"};
  const char *keys[] = {"wan_hostname", "lan_ipaddr", "lan_netmask", "ipv6_prefix", "br1_ipaddr", "br1_netmask"};
  expect_listed(keys, "the resolvers' builders");
  for (const char *key : keys) {
    for (const char *value : hostile) {
      SCOPED_TRACE(std::string(key) + " = " + value);
      // Unbound answers clients directly here, and Tor, IPv6 with radvd and a second addressed
      // interface are on, so that the lines built from the tested keys are wanted in the output.
      factory({{"recursive_dns", "1"}, {"dns_dnsmasq", "0"}, {"tor_enable", "1"}, {"ipv6_enable", "1"},
               {"radvd_enable", "1"}, {"br1_ipaddr", "10.0.5.1"}, {"br1_netmask", "255.255.255.0"}});
      nvram_set(key, value);
      smartdns_env senv;
      // The two files are joined because the rule is the same for both: no part of a refused value
      // may appear in either.
      std::string text = build_smartdns_conf(senv) + build_unbound_conf(unbound_lab_env(2));
      EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    }
  }
}

TEST(DnsmasqConf, OnlyTheUsersOwnOptionsGoInVerbatim) {
  // The same dhcp-script option that other settings must not bring in is allowed here, since this
  // setting is the user's own text. The input has no final newline and the expected end has one,
  // so the builder closes the last line itself.
  factory({{"dnsmasq_options", "log-queries\ndhcp-script=/usr/sbin/notify"}});
  std::string text = build_dnsmasq_conf(lab_env()).text;
  std::string tail = "log-queries\ndhcp-script=/usr/sbin/notify\n";
  ASSERT_GE(text.size(), tail.size());
  // The options must be the very end of the file, so the comparison takes as many characters from
  // the end as the expected text has.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(DnsmasqConf, ListeningLineOfEachForm) {
  // The LAN is dropped when the DHCP forwarder is on, and a hotspot's interface comes before the
  // LAN's. With the PPTP server on, the line lists addresses, loopback first, instead of interface
  // names. eth0 has an address in the last case but is the WAN face of lab_env, so it stays out.
  struct {
    const char *why;
    settings extra;
    const char *line;
  } cases[] = {
      {"LAN and the other addressed interfaces", {{"br1_ipaddr", "10.0.5.1"}, {"dnsmasq_addif", "tun0,tun1"}},
       "interface=br0,br1,tun0,tun1"},
      {"forwarder on: only the other interfaces", {{"dhcpfwd_enable", "1"}, {"br1_ipaddr", "10.0.5.1"}}, "interface=br1"},
      {"hotspot on another interface", {{"hotss_enable", "1"}, {"hotss_interface", "wlan1"}}, "interface=wlan1,br0"},
      {"hotspot, forwarder on", {{"chilli_enable", "1"}, {"chilli_interface", "wlan1"}, {"dhcpfwd_enable", "1"}},
       "interface=wlan1"},
      {"PPTP server: by address",
       {{"pptpd_enable", "1"}, {"br1_ipaddr", "10.0.5.1"}, {"dnsmasq_addlisten", "10.9.9.9"}},
       "listen-address=127.0.0.1,192.168.1.1,10.0.5.1,10.9.9.9"},
      {"the WAN face is never listed", {{"eth0_ipaddr", "203.0.113.5"}}, "interface=br0"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    factory(c.extra);
    std::string text = build_dnsmasq_conf(lab_env()).text;
    // The listening line has to be the first in the file. Using at() turns an empty text into a
    // failed test instead of a read past the end.
    EXPECT_EQ(lines_of(text).at(0), c.line);
  }
}

TEST(UnboundConf, ThreadsSlabsAndOutgoingRangeFollowTheProcessors) {
  // The slabs are the smallest power of two not below the thread count, but at least 2: 3 gives 4,
  // 6 gives 8, 1 gives 2. The outgoing range fits 1024 / n - 50 in whole numbers: 3 gives 341 - 50
  // = 291. Port reuse is expected to be on for a single thread and off for the others.
  struct {
    int n;
    const char *threads, *reuse, *slabs, *range;
  } cases[] = {
      {4, "num-threads: 4", "so-reuseport: no", "msg-cache-slabs: 4", "outgoing-range: 206"},
      {3, "num-threads: 3", "so-reuseport: no", "msg-cache-slabs: 4", "outgoing-range: 291"},
      {1, "num-threads: 1", "so-reuseport: yes", "msg-cache-slabs: 2", "outgoing-range: 974"},
      {6, "num-threads: 6", "so-reuseport: no", "key-cache-slabs: 8", "outgoing-range: 120"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.n);
    factory({{"recursive_dns", "1"}});
    std::string text = build_unbound_conf(unbound_lab_env(c.n));
    for (const char *l : {c.threads, c.reuse, c.slabs, c.range}) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
  }
}

TEST(UnboundConf, PortFollowsWhoIsInFront) {
  // Port 53 is free for unbound when neither dnsmasq nor smartdns answers the clients. With either
  // of them in front it moves to 7053, the port they forward to.
  struct {
    settings extra;
    const char *line;
  } cases[] = {
      {{{"dns_dnsmasq", "1"}}, "interface: 0.0.0.0@7053"},
      {{{"dns_dnsmasq", "0"}, {"smartdns", "1"}}, "interface: 0.0.0.0@7053"},
      {{{"dns_dnsmasq", "0"}}, "interface: 0.0.0.0@53"},
  };
  for (auto &c : cases) {
    factory(c.extra);
    EXPECT_TRUE(has_line(build_unbound_conf(unbound_lab_env(2)), c.line));
  }
}

TEST(UnboundConf, HostsEntriesThatCouldBreakAQuotedLineAreLeftOut) {
  factory({{"recursive_dns", "1"}});
  unbound_env env = unbound_lab_env(1);
  // Names end up inside double quotes in a local-data line, so a name with a quote would close the
  // string early. Such lines are dropped whole, as is one whose first word is no address, while
  // the good line among them is kept.
  env.hosts = "192.168.1.7 evil\"\n192.168.1.8 ok\n10.0.0.1 a\"b.c\nnot-an-address name\n";
  std::string text = build_unbound_conf(env);
  EXPECT_TRUE(has_line(text, "local-data: \"ok A 192.168.1.8\""));
  EXPECT_EQ(text.find("evil"), std::string::npos);
  EXPECT_EQ(text.find("a\"b"), std::string::npos);
  EXPECT_EQ(text.find("not-an-address"), std::string::npos);
}

// A LAN netmask wider than /8 (or none at all) is refused: the LAN's
// access line and DHCP range take the factory default /24, never "/0
// allow"; another interface's too-wide mask leaves its line out, and a
// pool on it is left out.
TEST(DnsResolvers, LanNetmaskWiderThanALocalNetworkIsRefused) {
  struct {
    const char *lan_mask, *br1_mask;
    const char *lan_line, *br1_line;  // br1_line null: left out
    const char *range;
  } cases[] = {
      {"255.255.255.0", "255.255.0.0", "access-control: 192.168.1.1/24 allow", "access-control: 10.0.5.1/16 allow",
       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m"},
      {"255.0.0.0", "255.255.255.255", "access-control: 192.168.1.1/8 allow", "access-control: 10.0.5.1/32 allow",
       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.0.0.0,1440m"},
      {"0.0.0.0", "0.0.0.0", "access-control: 192.168.1.1/24 allow", nullptr,
       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m"},
      {"254.0.0.0", "128.0.0.0", "access-control: 192.168.1.1/24 allow", nullptr,
       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m"},
      {"255.0.255.0", "255.255.255.0 ", "access-control: 192.168.1.1/24 allow", nullptr,
       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.lan_mask) + " / " + c.br1_mask);
    factory({{"recursive_dns", "1"}, {"dns_dnsmasq", "0"}, {"lan_netmask", c.lan_mask}, {"br1_ipaddr", "10.0.5.1"},
             {"br1_netmask", c.br1_mask}, {"mdhcpd_count", "1"}, {"mdhcpd", "br1>On>100>50>60"}});
    std::string u = build_unbound_conf(unbound_lab_env(2));
    EXPECT_TRUE(has_line(u, c.lan_line)) << u;
    if (c.br1_line) {
      EXPECT_TRUE(has_line(u, c.br1_line)) << u;
    } else {
      // The slash limits the search to address and prefix pairs, so the test fails on an access
      // line for br1 with any prefix length.
      EXPECT_EQ(u.find("10.0.5.1/"), std::string::npos) << u;
    }
    EXPECT_EQ(u.find("/0 allow"), std::string::npos) << u;
    std::string d = build_dnsmasq_conf(lab_env()).text;
    EXPECT_TRUE(has_line(d, c.range)) << d;
    // The pool on br1 must be present exactly when its mask was accepted, so dnsmasq and unbound
    // have to judge the same mask alike.
    EXPECT_EQ(d.find("dhcp-range=br1") != std::string::npos, c.br1_line != nullptr) << d;
    EXPECT_EQ(d.find("0.0.0.0"), std::string::npos) << d;
  }
}

TEST(SmartdnsConf, PortAndUpstreamsFollowTheSettings) {
  // The dnsmasq lease file is named when smartdns is in front and absent behind dnsmasq. The given
  // upstream servers drop out when unbound is behind or when the user wants just their own. For
  // the bad host name, "server-name gw" must be missing too: the value is refused whole, not cut
  // at the newline.
  struct {
    const char *why;
    settings extra;
    strings present, absent;
  } cases[] = {
      {"in front, own upstreams", {{"dns_dnsmasq", "0"}, {"smartdns_use_dns", "0"}},
       {"bind :53", "dnsmasq-lease-file /tmp/dnsmasq.leases", "server 9.9.9.9", "server 1.1.1.1"}, {"bind :6053"}},
      {"behind dnsmasq with IPv6", {{"ipv6_enable", "1"}}, {"bind [::]:6053"}, {"dnsmasq-lease-file /tmp/dnsmasq.leases"}},
      {"unbound behind", {{"recursive_dns", "1"}}, {"server 127.0.0.1:7053"}, {"server 9.9.9.9"}},
      {"user's own servers only", {{"smartdns_use_dns", "1"}}, {}, {"server 9.9.9.9"}},
      {"Tor", {{"tor_enable", "1"}}, {"server 192.168.1.1:5353"}, {}},
      {"bad host name", {{"wan_hostname", "gw\nserver 6.6.6.6"}}, {}, {"server 6.6.6.6", "server-name gw"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    factory(c.extra);
    smartdns_env env;
    env.dns_servers = {"9.9.9.9", "1.1.1.1"};
    std::string text = build_smartdns_conf(env);
    // Each entry is looked for with has_line, so the failure message shows the wanted line and the
    // complete file.
    for (auto &l : c.present) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
    for (auto &l : c.absent) EXPECT_FALSE(has_line(text, l)) << l << "\n" << text;
  }
}

}  // namespace
