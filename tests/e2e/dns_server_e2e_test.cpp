// The DNS forwarder and DHCP server with the real binary and the real
// daemons in the sandbox: the LAN bridge br0 of the dnslan set-up, a LAN
// client in its own namespace asking for a lease with busybox udhcpc and
// for names with dig. Started from factory defaults, restarted after a
// settings change, stopped; the recursive resolver behind it, reloaded.
#include <gtest/gtest.h>

#include "text_util.h"

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
using strings = std::vector<std::string>;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct sandbox_run {
  cmd_result r;
  std::string messages, stubs;
};

sandbox_run run_lan_script(const std::string &name, const std::string &script, strings opts = {}) {
  std::string out = e2e_tmpdir("dns-" + name);
  opts.insert(opts.begin(), {"--out", out, "--setup", "dnslan"});
  sandbox_run s;
  s.r = run_in_sandbox({"bash", "-c", script}, opts);
  s.messages = slurp(out + "/messages");
  s.stubs = slurp(out + "/stubs.log");
  return s;
}

// Shell pieces of the scripts below: a lease for the LAN client (replies
// broadcast: the client has no address yet), a name asked of the router.
const char lease_cmd[] =
    "rm -f /tmp/udhcpc-events; ip -n lanclient addr flush dev eth0; "
    "ip netns exec lanclient busybox udhcpc -B -i eth0 -n -q -t 4 -T 1 -s /tmp/udhcpc-event.sh -x hostname:lapdog "
    ">/dev/null 2>&1; grep ^bound /tmp/udhcpc-events\n";
std::string dig_cmd(const std::string &name) {
  return "ip netns exec lanclient dig +short +time=1 +tries=2 @192.168.1.1 " + name + "\n";
}

class DnsServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(DnsServerE2E, StartFromDefaultsRestartAfterAChangeAndStop) {
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      "echo '# start'; service dnsmasq start; echo status=$?; sleep 0.3\n"
      "echo '# pid'; pidof dnsmasq\n"
      "echo '# conf'; cat /tmp/dnsmasq.conf\n"
      "echo '# lease'; " + std::string(lease_cmd) +
      "echo '# name'; " + dig_cmd("lapdog") +
      // A static lease for the client by its MAC, a shorter lease time, and
      // an entry whose name would add an option: it is skipped.
      "nvram set static_leasenum=3\n"
      "nvram set \"static_leases=02:00:00:00:00:42=labpc=192.168.1.50=30 02:00:00:00:00:43=evil\"$'\\n'\"no-hosts"
      "=192.168.1.51= 02:00:00:00:00:44=x,dhcp-script=/tmp/evil=192.168.1.52=\"\n"
      "nvram set dhcp_lease=120\n"
      "echo '# restart'; service dnsmasq restart; echo status=$?; sleep 0.3\n"
      "echo '# pid2'; pidof dnsmasq\n"
      "echo '# conf2'; cat /tmp/dnsmasq.conf\n"
      "echo '# lease2'; " + std::string(lease_cmd) +
      "echo '# name2'; " + dig_cmd("labpc") +
      "echo '# hosts'; cat /tmp/hosts\n" +
      "echo '# stop'; service dnsmasq stop; echo status=$?\n"
      "echo '# after'; pidof dnsmasq || echo none; test -e /tmp/resolv.dnsmasq && echo resolv-left || echo resolv-gone\n"
      "echo '# name3'; " + dig_cmd("labpc") + "echo dig=$?\n";
  sandbox_run s = run_lan_script("cycle", script);
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  const std::string &o = s.r.out;

  EXPECT_EQ(section(o, "start"), strings{"status=0"}) << o;
  strings pid = section(o, "pid");
  ASSERT_EQ(pid.size(), 1u) << o;
  strings conf = section(o, "conf");
  EXPECT_TRUE(has_line(conf, "interface=br0")) << o;
  EXPECT_TRUE(has_line(conf, "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m")) << o;
  // From the defaults: an address of the LAN range, a day, the router as
  // gateway and name server; the client's name answered by the router.
  strings lease = section(o, "lease");
  ASSERT_EQ(lease.size(), 1u) << o << s.messages;
  EXPECT_TRUE(contains(lease[0], "ip=192.168.1.1")) << lease[0];
  EXPECT_TRUE(contains(lease[0], " lease=86400 ")) << lease[0];
  EXPECT_TRUE(contains(lease[0], " router=192.168.1.1 ")) << lease[0];
  EXPECT_TRUE(contains(lease[0], " dns=192.168.1.1")) << lease[0];
  std::string ip = lease[0].substr(lease[0].find("ip=") + 3);
  ip = ip.substr(0, ip.find(' '));
  EXPECT_EQ(section(o, "name"), strings{ip}) << o;

  // The change took effect: a new daemon, the static lease by MAC with its
  // name, the shorter lease; the crafted entry left out and logged.
  EXPECT_EQ(section(o, "restart"), strings{"status=0"}) << o;
  strings pid2 = section(o, "pid2");
  ASSERT_EQ(pid2.size(), 1u) << o;
  EXPECT_NE(pid2[0], pid[0]);
  strings conf2 = section(o, "conf2");
  EXPECT_TRUE(has_line(conf2, "dhcp-host=02:00:00:00:00:42,labpc,192.168.1.50,30m")) << o;
  for (const std::string &l : conf2) {
    EXPECT_FALSE(contains(l, "evil")) << l;
    EXPECT_NE(l, "no-hosts");
  }
  EXPECT_TRUE(contains(s.messages, "dnsmasq: static_leases: entry 2 has a bad host name, skipped")) << s.messages;
  EXPECT_TRUE(contains(s.messages, "dnsmasq: static_leases: entry 3 has more than four fields, skipped")) << s.messages;
  strings lease2 = section(o, "lease2");
  ASSERT_EQ(lease2.size(), 1u) << o << s.messages;
  EXPECT_TRUE(contains(lease2[0], "ip=192.168.1.50 lease=1800 ")) << lease2[0];
  EXPECT_EQ(section(o, "name2"), strings{"192.168.1.50"}) << o;
  // The hosts file was rebuilt with the router's entries and the lease name.
  strings hosts = section(o, "hosts");
  EXPECT_TRUE(has_line(hosts, "127.0.0.1\tlocalhost")) << o;
  EXPECT_TRUE(has_line(hosts, "192.168.1.50\tlabpc")) << o;
  for (const std::string &l : hosts) EXPECT_FALSE(contains(l, "evil")) << l;

  // Stopped: no daemon, its resolver list removed, no answer.
  EXPECT_EQ(section(o, "stop"), strings{"status=0"}) << o;
  EXPECT_EQ(section(o, "after"), (strings{"none", "resolv-gone"})) << o;
  strings name3 = section(o, "name3");
  ASSERT_FALSE(name3.empty());
  EXPECT_NE(name3.back(), "dig=0") << o;
  EXPECT_FALSE(has_line(name3, "192.168.1.50")) << o;
}

TEST_F(DnsServerE2E, DisabledServerIsStoppedAndDhcpOnlyLeavesDnsToOthers) {
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      "nvram set lan_proto=static; nvram set dnsmasq_enable=0\n"
      "service dnsmasq start; sleep 0.2\n"
      "echo '# disabled'; pidof dnsmasq || echo none\n"
      "nvram set lan_proto=dhcp; nvram set dnsmasq_enable=1; nvram set dns_dnsmasq=0; nvram set wan_dns=192.0.2.53\n"
      "echo '# start'; service dnsmasq start; echo status=$?; sleep 0.3\n"
      "echo '# lease'; " + std::string(lease_cmd) +
      "echo '# dns'; " + dig_cmd("localhost") + "echo dig=$?\n";
  sandbox_run s = run_lan_script("dhcp-only", script);
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  const std::string &o = s.r.out;
  EXPECT_EQ(section(o, "disabled"), strings{"none"}) << o;
  EXPECT_EQ(section(o, "start"), strings{"status=0"}) << o;
  strings lease = section(o, "lease");
  ASSERT_EQ(lease.size(), 1u) << o << s.messages;
  // The upstream server is handed out; the router answers no names.
  EXPECT_TRUE(contains(lease[0], " dns=192.0.2.53")) << lease[0];
  strings dns = section(o, "dns");
  ASSERT_FALSE(dns.empty());
  EXPECT_NE(dns.back(), "dig=0") << o;
}

TEST_F(DnsServerE2E, UnboundBehindDnsmasqAnswersAndReloadsInPlace) {
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      // A public address: dnsmasq drops private and test-net answers from
      // upstream (rebind guard).
      "echo '1.2.3.77 printer' >> /etc/hosts\n"
      "nvram set recursive_dns=1\n"
      // dnsmasq does not read /etc/hosts here: the name must come from unbound.
      "nvram set dnsmasq_options=no-hosts\n"
      "echo '# start'; service unbound start; echo status=$?; service dnsmasq start; echo status=$?\n"
      // The resolver may take a moment to open its port.
      "for i in 1 2 3 4 5 6 7 8 9 10; do dig +short +time=1 +tries=1 -p 7053 @127.0.0.1 printer | grep -qx 1.2.3.77 && break; "
      "sleep 0.3; done\n"
      "echo '# pid'; pidof unbound\n"
      "echo '# direct'; dig +short +time=1 +tries=2 -p 7053 @127.0.0.1 printer\n"
      "echo '# forwarded'; dig +short +time=1 +tries=2 @127.0.0.1 printer\n"
      "echo '# reload'; service unbound restart; echo status=$?; sleep 0.3\n"
      "echo '# pid2'; pidof unbound\n"
      "echo '# mounts'; grep -c ' /etc/unbound ' /proc/mounts\n"
      "echo '# off'; nvram set recursive_dns=0; service unbound start; sleep 0.2; pidof unbound || echo none\n";
  sandbox_run s = run_lan_script("unbound", script);
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  const std::string &o = s.r.out;
  EXPECT_EQ(section(o, "start"), (strings{"status=0", "status=0"})) << o;
  strings pid = section(o, "pid");
  ASSERT_EQ(pid.size(), 1u) << o << s.messages;
  EXPECT_EQ(section(o, "direct"), strings{"1.2.3.77"}) << o << s.messages;
  EXPECT_EQ(section(o, "forwarded"), strings{"1.2.3.77"}) << o << s.messages;
  EXPECT_EQ(section(o, "reload"), strings{"status=0"}) << o;
  EXPECT_EQ(section(o, "pid2"), pid) << o;
  EXPECT_TRUE(contains(s.messages, "unbound: config reloaded")) << s.messages;
  EXPECT_EQ(section(o, "mounts"), strings{"1"}) << o;
  EXPECT_EQ(section(o, "off"), strings{"none"}) << o;
}

TEST_F(DnsServerE2E, SmartdnsInFrontOfTheUpstreamsBehindDnsmasq) {
  // smartdns is no package of this machine: a recording stand-in runs.
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      "nvram set smartdns=1; nvram set dns_crypt=1; nvram set wan_dns=192.0.2.53\n"
      "echo '# start'; service dnsmasq start; echo status=$?; sleep 0.2\n"
      "echo '# crypt'; nvram get dns_crypt\n"
      "echo '# smartdns'; cat /tmp/smartdns.conf\n"
      "echo '# dnsmasq'; grep -e '^server=' -e '^cache-size=' /tmp/dnsmasq.conf\n"
      "echo '# answer'; dig +short +time=1 +tries=2 @127.0.0.1 localhost\n";
  sandbox_run s = run_lan_script("smartdns", script, {"--stub", "smartdns"});
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  const std::string &o = s.r.out;
  EXPECT_EQ(section(o, "start"), strings{"status=0"}) << o;
  EXPECT_EQ(section(o, "crypt"), strings{"0"}) << o;
  strings sd = section(o, "smartdns");
  EXPECT_TRUE(has_line(sd, "bind :6053")) << o;
  EXPECT_TRUE(has_line(sd, "server 192.0.2.53")) << o;
  EXPECT_EQ(section(o, "dnsmasq"), (strings{"server=127.0.0.1#6053", "cache-size=0"})) << o;
  EXPECT_TRUE(contains(s.stubs, "smartdns -c /tmp/smartdns.conf\n")) << s.stubs;
  EXPECT_FALSE(contains(s.stubs, "dnscrypt-proxy")) << s.stubs;
  // dnsmasq still answers its own names.
  EXPECT_EQ(section(o, "answer"), strings{"127.0.0.1"}) << o;
}

TEST_F(DnsServerE2E, RestartDnsAndClearResolv) {
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      "service dnsmasq start; sleep 0.2\n"
      "echo '# pid'; pidof dnsmasq\n"
      "echo '# restart_dns'; service restart_dns main; echo status=$?; sleep 0.2\n"
      "echo '# pid2'; pidof dnsmasq\n"
      "echo '# clear'; service dns_clear_resolv start; echo status=$?\n"
      "echo '# after'; pidof dnsmasq || echo none; od -An -c /tmp/resolv.conf\n";
  sandbox_run s = run_lan_script("clear-resolv", script);
  ASSERT_EQ(s.r.status, 0) << s.r.err << s.r.out;
  const std::string &o = s.r.out;
  strings pid = section(o, "pid"), pid2 = section(o, "pid2");
  ASSERT_EQ(pid.size(), 1u) << o;
  ASSERT_EQ(pid2.size(), 1u) << o;
  EXPECT_NE(pid[0], pid2[0]);
  EXPECT_EQ(section(o, "restart_dns"), strings{"status=0"}) << o;
  EXPECT_EQ(section(o, "clear"), strings{"status=0"}) << o;
  strings after = section(o, "after");
  ASSERT_EQ(after.size(), 2u) << o;
  EXPECT_EQ(after[0], "none");
  EXPECT_EQ(after[1], "    ") << "one blank: " << after[1];
}

}  // namespace
