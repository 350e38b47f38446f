// The routing daemons and the WAN-side relays in the sandbox: the generated
// files read by the daemons' own parsers (FRR's dry runs, igmpproxy), and
// in the router lab a real RIP exchange with FRR in the ISP's namespace, a
// lease the ISP's server gives a LAN client through the relay, the virtual
// server's INPUT rule across the WAN completion, and the routing files
// stored back into the settings.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "text_util.h"

namespace {
// Checks the routing daemons and relays at three levels: stored configuration files go through the
// daemons' own parsers, a lab run exchanges real routes and leases between router and ISP, and a
// last run looks at what the start commands launch or refuse. Each test hands one shell script to
// run_in_sandbox and judges it afterwards, from sections printed under "== NAME" headers and cut
// out by out_section, or from files the script leaves in /sandbox, read back through the --out
// directory. The fixture holds no state and only skips the tests where no sandbox is available.
class RoutingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Skipping in SetUp keeps the test body from running, so the tests need no check of their own.
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

const std::string golden = std::string(TEST_DATA_DIR) + "/golden/routing/";
// Reached relative to the test data directory, so the two trees must keep their places next to
// each other.
const std::string labctl = std::string(TEST_DATA_DIR) + "/../sandbox/lab/labctl";

// The lines of one section ("== NAME" up to the next) of a run's output.
std::vector<std::string> out_section(const std::string &out, const std::string &name) {
  // Stays empty for a name that never occurs, just as for a section without lines.
  std::vector<std::string> got;
  bool in = false;
  for (const std::string &l : lines_of(out)) {
    // Any header ends the current section and is itself left out; text before the first header
    // belongs to none. A name printed twice would give the lines of both sections joined.
    if (l.rfind("== ", 0) == 0) {
      in = l == "== " + name;
      continue;
    }
    if (in) got.push_back(l);
  }
  return got;
}

// FRR's complaints about a file's lines ("... on config line N: ...").
std::vector<std::string> config_errors(const std::vector<std::string> &lines) {
  // Both marks are required, so other numbered FRR messages, such as those about the environment,
  // do not count as errors of the file.
  std::vector<std::string> errs;
  for (const std::string &l : lines)
    if (l.find("[EC ") != std::string::npos && l.find("on config line") != std::string::npos) errs.push_back(l);
  return errs;
}
}  // namespace

// Every generated file through its daemon's parser, and one broken file
// each, so that a check that cannot fail shows.
TEST_F(RoutingE2E, FilesPassTheDaemonsOwnParsers) {
  std::string out = e2e_tmpdir("routing-parsers");
  // The path is put in front as a shell variable because the raw string cannot take a C++ value.
  // The script ends with "exit 0" since the parsers may fail or be cut off by timeout on purpose;
  // the verdict comes from their text alone, which is why stderr is merged into each section.
  std::string script = "G=" + golden + "\n" + R"SH(
frr() { echo "== $2"; /usr/lib/frr/$1 -C -f "$3" -u root -g root 2>&1; }
frr zebra zebra $G/zebra.conf
frr ospfd ospfd $G/ospfd.conf
frr ospf6d ospf6d $G/ospf6d.conf
frr ospf6d ospf6d-passive $G/ospf6d-passive.conf
frr bgpd bgpd $G/bgpd.conf
frr ripd ripd $G/ripd.conf
printf 'router rip\n  network br0\n  ip rip bogus\n' >/tmp/bad-ripd.conf
frr ripd bad-ripd /tmp/bad-ripd.conf
printf 'router ospf\n network 10.0.0.1/33 area 0.0.0.0\n' >/tmp/bad-ospfd.conf
frr ospfd bad-ospfd /tmp/bad-ospfd.conf
for f in $G/igmpproxy-*.conf; do echo "== ${f##*/}"; timeout 5 igmpproxy -n -d "$f" 2>&1; done
printf 'quickleave\nphyint eth0 upstream  ratelimit 0  threshold X\n' >/tmp/bad-igmp.conf
echo "== bad-igmp"; timeout 5 igmpproxy -n -d /tmp/bad-igmp.conf 2>&1
exit 0
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "routing"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &o = r.out;
  for (const char *name : {"zebra", "ospfd", "ospf6d", "ripd"}) EXPECT_EQ(config_errors(out_section(o, name)).size(), 0u) << name << "\n" << o;
  // FRR refuses the per-interface local-as of the router's BGP file and
  // passive interfaces under "router ospf6": exactly those and no others.
  for (const std::string &e : config_errors(out_section(o, "bgpd")))
    EXPECT_TRUE(std::regex_search(e, std::regex("Warning Config Failed on config line [0-9]+: neighbor (br0|eth0) local-as 65001$"))) << e;
  // The loop above passes on an empty list too, so the count is what demands both complaints, one
  // for br0 and one for eth0.
  EXPECT_EQ(config_errors(out_section(o, "bgpd")).size(), 2u) << o;
  std::vector<std::string> passive = config_errors(out_section(o, "ospf6d-passive"));
  // Has to be an ASSERT, because the next line reads passive[0].
  ASSERT_EQ(passive.size(), 1u) << o;
  EXPECT_NE(passive[0].find("No such command on config line 24:  passive-interface wds0.2"), std::string::npos) << passive[0];
  // Only the "ip rip bogus" line may be refused; the two lines before it are valid.
  EXPECT_EQ(config_errors(out_section(o, "bad-ripd")).size(), 1u) << o;
  // The prefix length 33 is beyond the 32 bits of an IPv4 address.
  EXPECT_EQ(config_errors(out_section(o, "bad-ospfd")).size(), 1u) << o;
  for (const char *f : {"igmpproxy-no-downstream.conf", "igmpproxy-iptv-pptp.conf", "igmpproxy-bng.conf",
                        "igmpproxy-unbridged.conf"}) {
    std::vector<std::string> l = out_section(o, f);
    // igmpproxy reads its file before it asks the kernel for multicast routing, which the sandbox
    // does not offer. Getting as far as this error therefore means that the file was loaded.
    EXPECT_TRUE(has_line(l, "MRT_INIT failed; Errno(92): Protocol not available")) << f << "\n" << o;
    for (const std::string &x : l) EXPECT_EQ(x.find("configfile"), std::string::npos) << f << ": " << x;
  }
  // The counterpart: with a broken threshold the program stops at loading and never gets to
  // MRT_INIT.
  EXPECT_TRUE(has_line(out_section(o, "bad-igmp"), "Unable to load config file...")) << o;
}

// The router lab with RIP in the ISP's namespace (FRR under other names, so
// the router's stops by name never reach it), the relay, a WAN service of
// the virtual server, and the routing files stored back.
TEST_F(RoutingE2E, RipRelayedLeaseAndVirtualServerInTheLab) {
  std::string out = e2e_tmpdir("routing-lab");
  // wait_for evaluates its condition every 0.1 s, 150 times by default, so it gives up after about
  // 15 s. The waits for RIP go on after a timeout, so that the route files are written and can be
  // shown on failure. The static route of metric 50 is added in the ISP only after its RIP route
  // was recorded; it gives the server's answers a way back to the relayed LAN that does not hang
  // on RIP.
  std::string script = "LAB=" + labctl + "\n" + R"SH(
set -u
wait_for() { for _ in $(seq ${2:-150}); do eval "$1" && return 0; sleep 0.1; done; echo "timeout: $1" >&2; return 1; }
# The ISP: its DHCP server also leases to the relayed LAN; RIP announces
# 172.30.0.0/16 from its loopback.
$LAB isp-stop; $LAB isp-start r
ip -n isp addr add 172.30.0.1/16 dev lo
mkdir -p /run/lab/frr /var/run/frr/isp
for d in zebra ripd; do cp /usr/lib/frr/$d /run/lab/isp-$d; done
printf 'hostname isp\n' >/run/lab/frr/zebra.conf
printf 'router rip\n version 2\n network isp0\n redistribute connected\n timers basic 5 15 10\n' >/run/lab/frr/ripd.conf
for d in zebra ripd; do
  ip netns exec isp /run/lab/isp-$d -N isp -d -f /run/lab/frr/$d.conf -u root -g root -i /run/lab/frr/$d.pid || exit 5
done
service defaults start >/dev/null
for kv in wk_mode=router dr_lan_tx=2 dr_lan_rx=2 dr_wan_tx=2 dr_wan_rx=2 dhcpfwd_enable=1 dhcpfwd_ip=10.64.0.1 \
  'ipvs=web>wan>8080>rr>tcp phone>wan>5060>sh>sip' 'ipvstarget=web>192.168.1.20>80>>1 phone>192.168.1.21>5060>>0'; do
  nvram set "$kv"
done
service lan start >/dev/null 2>&1
service wan_boot start
wait_for '[ "$(nvram get wanup)" = 1 ]' || exit 4
wanip=$(nvram get wan_ipaddr)
echo "wanip $wanip" >/sandbox/facts
# RIP both ways.
wait_for 'ip route show 172.30.0.0/16 | grep -q "proto rip"' 150 || true
ip route show 172.30.0.0/16 >/sandbox/router.routes
wait_for 'ip -n isp route show 192.168.1.0/24 | grep -q "proto rip"' 150 || true
ip -n isp route show 192.168.1.0/24 >/sandbox/isp.routes
# The relayed lease: the client's server is the ISP's.
ip -n isp route replace 192.168.1.0/24 via "$wanip" metric 50
cat >/tmp/lease.sh <<'EOF'
#!/bin/sh
[ "$1" = bound ] && echo "lease $ip server $serverid" >>/sandbox/client.lease
exit 0
EOF
chmod 755 /tmp/lease.sh
ip netns exec client busybox udhcpc -i cl0 -n -q -t 5 -T 2 -s /tmp/lease.sh >/sandbox/udhcpc.out 2>&1
cp /run/lab/isp.leases /sandbox/isp.leases
# The INPUT rules after the WAN completion, and after one more start.
iptables-save -t filter | grep -- '-A INPUT' | grep -- '--dport \(8080\|5060\)' >/sandbox/input.after-wan
service ipvs start
iptables-save -t filter | grep -- '-A INPUT' | grep -- '--dport \(8080\|5060\)' >/sandbox/input.after-start
# The files stored back: the router has no bgpd.conf.
service quagga_writememory start
for k in zebra ripd bgpd; do echo "$k copt=$(nvram get ${k}_copt) conf=$(nvram get ${k}_conf | head -c 40 | tr '\n' '|')"; done >/sandbox/writememory
[ "$(nvram get ripd_conf)" = "$(cat /tmp/ripd.conf)" ] && echo ripd-same >>/sandbox/writememory
nvram show 2>/dev/null | grep -c '^bgpd_conf=' >>/sandbox/writememory
stat -c '%n %a' /tmp/zebra.conf /tmp/ripd.conf >/sandbox/modes
exit 0
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "lab", "--setup", "routing", "--link", "/tmp/dhcpc",
                                 "--stub", "gratarp", "--stub", "ledtool"});
  // Status 4 means that the WAN never came up, 5 that one of the ISP's own FRR daemons did not
  // start.
  ASSERT_EQ(r.status, 0) << r.err << slurp(out + "/messages");
  std::string facts = slurp(out + "/facts");
  std::smatch m;
  // The WAN address is leased and may differ from run to run, so the expectations below are built
  // from the recorded one.
  ASSERT_TRUE(std::regex_search(facts, m, std::regex("wanip (10\\.64\\.0\\.[0-9]+)"))) << facts;
  std::string wanip = m[1];

  // The daemon list follows wk_mode, with zebra in front: "router" adds ripd alone, while "ospf
  // ospf6 bgp" in the next test adds those three.
  EXPECT_EQ(slurp(out + "/watchquagga.argv"), "-dz -r %s\\ -d zebra ripd \n");
  EXPECT_TRUE(std::regex_search(slurp(out + "/router.routes"),
                                std::regex("172\\.30\\.0\\.0/16 (nhid [0-9]+ )?via 10\\.64\\.0\\.1 dev eth0 proto rip metric 20")))
      << slurp(out + "/router.routes") << slurp(out + "/frr.log");
  // The other direction: the ISP learns the router's LAN, with the router's WAN address as next
  // hop.
  EXPECT_TRUE(std::regex_search(slurp(out + "/isp.routes"),
                                std::regex("192\\.168\\.1\\.0/24 (nhid [0-9]+ )?via " + wanip + " dev isp0 proto rip")))
      << slurp(out + "/isp.routes");

  std::string lease = slurp(out + "/client.lease");
  // The pattern takes host parts from 100 to 150. The server field is what proves the relay, since
  // it names the ISP's address and not the router's.
  EXPECT_TRUE(std::regex_search(lease, std::regex("^lease 192\\.168\\.1\\.(1[0-4][0-9]|150) server 10\\.64\\.0\\.1\n")))
      << lease << slurp(out + "/udhcpc.out") << slurp(out + "/dhcrelay.log");
  EXPECT_NE(slurp(out + "/isp.leases").find(" 192.168.1."), std::string::npos) << slurp(out + "/isp.leases");
  // dhcrelay takes the upstream side with -iu and the client side with -id; swapped, requests
  // would be expected from the wrong side.
  EXPECT_EQ(slurp(out + "/dhcrelay.argv"), "-4 -d -iu eth0 -id br0 10.64.0.1 ");

  std::string after_wan = slurp(out + "/input.after-wan");
  // One rule for each service, bound to the leased address: "web" is tcp on 8080, and "phone",
  // given as sip, becomes udp on 5060.
  EXPECT_EQ(count_of(after_wan, "-d " + wanip + "/32 -p tcp -m tcp --dport 8080 -j ACCEPT"), 1) << after_wan;
  EXPECT_EQ(count_of(after_wan, "-d " + wanip + "/32 -p udp -m udp --dport 5060 -j ACCEPT"), 1) << after_wan;
  // A further start must leave the very same text, so rules are neither doubled nor reordered.
  EXPECT_EQ(slurp(out + "/input.after-start"), after_wan);
  std::string stubs = slurp(out + "/stubs.log");
  EXPECT_NE(stubs.find("ipvsadm -A -t " + wanip + ":8080 -s rr\n"), std::string::npos) << stubs;
  // The sip service is addressed with -u for UDP, and -g is ipvsadm's direct routing to the target
  // 192.168.1.21.
  EXPECT_NE(stubs.find("ipvsadm -a -u " + wanip + ":5060 -r 192.168.1.21:5060 -g\n"), std::string::npos) << stubs;
  EXPECT_NE(stubs.find("ipvsadm --start-daemon master --mcast-interface br0\n"), std::string::npos) << stubs;

  std::string wm = slurp(out + "/writememory");
  // The script turns newlines into "|" and cuts the value at 40 bytes, so this shows the first
  // line of the stored file; the full comparison is the "ripd-same" line.
  EXPECT_NE(wm.find("ripd copt=1 conf=router rip|"), std::string::npos) << wm;
  EXPECT_NE(wm.find("bgpd copt=0 conf=\n"), std::string::npos) << wm;
  // The 0 is the count of bgpd_conf lines in "nvram show": without a file the setting is not
  // created at all, not even as an empty one.
  EXPECT_NE(wm.find("ripd-same\n0\n"), std::string::npos) << wm;
  EXPECT_EQ(slurp(out + "/modes"), "/tmp/zebra.conf 600\n/tmp/ripd.conf 600\n");
}

// The starts without the lab: the IGMP proxy only with a downstream
// interface and only while none runs, its file through igmpproxy; a relay
// without an upstream server fails and starts nothing; olsrd on its file.
TEST_F(RoutingE2E, StartsOfTheProxyRelayAndOlsrd) {
  std::string out = e2e_tmpdir("routing-starts");
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", R"SH(
service defaults start >/dev/null
for kv in wan_proto=dhcp block_multicast=1; do nvram set "$kv"; done
echo "== no-downstream"; service igmprt start; echo "rc=$?"; cat /sandbox/stubs.log 2>/dev/null | grep -c '^igmprt'
grep -c 'phyint br0 disabled' /tmp/igmpproxy.conf
nvram set block_multicast=0
echo "== downstream"; service igmprt start; echo "rc=$?"
# The daemon is started in the background: wait for its stand-in's record.
for i in $(seq 50); do grep -q '^igmprt' /sandbox/stubs.log 2>/dev/null && break; sleep 0.1; done
grep '^igmprt' /sandbox/stubs.log
timeout 5 igmpproxy -n -d /tmp/igmpproxy.conf 2>&1 | tail -1
mkdir -p /tmp/own && cp /bin/sleep /tmp/own/igmprt && /tmp/own/igmprt 30 &
sleep 0.2
echo "== running"; service igmprt start; echo "rc=$?"; grep -c '^igmprt' /sandbox/stubs.log
kill %1
for kv in dhcpfwd_enable=1 dhcpfwd_ip=isp.example; do nvram set "$kv"; done
echo "== relay"; service dhcpfwd start; echo "rc=$?"; nvram get lan_proto; [ -e /tmp/dhcp-fwd/dhcp-fwd.conf ] || echo "no file"
[ -e /sandbox/dhcrelay.argv ] || echo "no relay"
for kv in wk_mode='ospf ospf6 bgp' dr_lan_tx=2 dr_wan_tx=2 routing_bgp_as=65001 routing_bgp_neighbor_ip=10.64.0.1 \
  routing_bgp_neighbor_as=65000 router_name=lab; do nvram set "$kv"; done
echo "== zebra"; service zebra start; echo "rc=$?"; cat /sandbox/watchquagga.argv
for d in zebra ospfd ospf6d bgpd; do
  pidof $d >/dev/null && echo "$d runs"
  /usr/lib/frr/$d -C -f /tmp/$d.conf -u root -g root 2>&1 | grep 'on config line' | sed "s/^.*\[EC [0-9]*\] /$d: /"
done
service zebra stop >/dev/null 2>&1
for d in zebra ospfd ospf6d bgpd; do pidof $d >/dev/null && echo "$d still runs"; done
for kv in wk_mode=olsr olsrd_pollsize=0.1 olsrd_hysteresis=1; do nvram set "$kv"; done
echo "== olsrd"; service olsrd start; echo "rc=$?"; grep -E '^(olsrd|insmod ipip)' /sandbox/stubs.log; grep -c '^Pollrate' /tmp/olsrd.conf
exit 0
)SH"},
                                {"--out", out, "--setup", "routing"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &o = r.out;
  // With multicast blocked the start succeeds without launching anything, hence the 0, yet the
  // file is still written and marks br0 as disabled, hence the 1.
  EXPECT_EQ(out_section(o, "no-downstream"), (std::vector<std::string>{"rc=0", "0", "1"})) << o;
  EXPECT_EQ(out_section(o, "downstream"), (std::vector<std::string>{"rc=0", "igmprt /tmp/igmpproxy.conf",
                                                                    "MRT_INIT failed; Errno(92): Protocol not available"}))
      << o;
  // A copy of sleep named igmprt plays the running proxy. The count of 1 is the record from the
  // section before, so a second start would make it 2.
  EXPECT_EQ(out_section(o, "running"), (std::vector<std::string>{"rc=0", "1"})) << o;
  // dhcpfwd_ip holds the host name isp.example, which is not an IPv4 address. The refusal comes
  // before any configuration file is written or relay started.
  EXPECT_EQ(out_section(o, "relay"), (std::vector<std::string>{"rc=1", "static", "no file", "no relay"})) << o;
  // The reason goes to stderr, which the sections do not contain, so it is looked up in r.err.
  EXPECT_NE(r.err.find("dhcpfwd: start failed: dhcpfwd_ip: no IPv4 address of an upstream DHCP server, no relay started"),
            std::string::npos)
      << r.err;
  // ospfd, ospf6d and bgpd on the files of this run, under the watchdog's
  // stand-in: each runs and reads its file; bgpd refuses only the
  // per-interface local-as; the stop ends them all.
  EXPECT_EQ(out_section(o, "zebra"),
            (std::vector<std::string>{"rc=0", "-dz -r %s\\ -d zebra ospfd ospf6d bgpd ", "zebra runs", "ospfd runs",
                                      "ospf6d runs", "bgpd runs",
                                      "bgpd: Command returned Warning Config Failed on config line 3: neighbor br0 local-as 65001",
                                      "bgpd: Command returned Warning Config Failed on config line 4: neighbor eth0 local-as 65001"}))
      << o;
  // The grep keeps the log's order, so the ipip module is loaded before olsrd starts. The final 1
  // counts the Pollrate lines in the generated file.
  EXPECT_EQ(out_section(o, "olsrd"), (std::vector<std::string>{"rc=0", "insmod ipip", "olsrd -f /tmp/olsrd.conf", "1"}))
      << o;
}
