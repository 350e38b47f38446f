// Static routes and policy rules applied for real in the sandbox: a table
// of good and hostile "static_route" / "pbr_rule" entries, one run, and
// the kernel's routing tables and rules compared with what each entry
// should have made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "text_util.h"

namespace {
const char script[] = R"SH(
set -u
ip link add eth0 type veth peer name peer0; ip link set eth0 up; ip link set peer0 up
ip addr add 10.0.0.2/24 dev eth0
ip link add eth1 type veth peer name peer1; ip link set eth1 up; ip link set peer1 up
ip addr add 192.168.1.1/24 dev eth1
service defaults start >/dev/null
nvram set wan_proto=dhcp
nvram set wan_gateway=10.0.0.1
long=$(printf '10.0.0.%.0s' $(seq 80))
nvram set static_route="172.16.0.0>255.255.0.0>10.0.0.1>0>eth0 \
172.17.0.0:255.255.255.0:0.0.0.0:5:eth0:x:1F:10.0.0.2:link:100:1400:1360 \
0.0.0.0>0.0.0.0>10.0.0.9>0>eth0>>4>>>200 \
0.0.0.0>0.0.0.0>0.0.0.0>0>any \
10.9.0.0>255.0.255.0>10.0.0.1>0>eth0 \
10.8.0.0>255.255.0.0>10.0.0.1>0>-x \
10.7.0.0>255.255.0.0>10.0.0.1>0>eth0>>4>>>1;flush \
10.6.0.0>255.255.0.0>10.0.0.1>0>eth0>>4>>>1000000000000000000000000000000000000000000000000000000000000000000 \
$long \
10.5.0.0>255.255.0.0>10.0.0.1>0>eth0>>8>>>>lock \
10.4.0.0>255.255.0.0>10.0.0.1>-1>eth0 \
10.3.0.0>255.255.0.0"
nvram set pbr_rule="2>192.168.1.0/24>9.9.9.9/32>5 82>192.168.2.0/24>>>>>>100 0>1.1.1.1/32 \
FBFF>1.2.3.4/32>5.6.7.8/32>100>10>0x10/0xff>7>100>8>eth1>>unicast>tcp>80-90>443>eth0 \
2>-f 8>>>1e 4000>>>>>>>>>>>>>>1-x 80>192.168.3.0/24>>>>>>main;x"
echo "=== first"; service set_routes start; echo "rc=$?"
echo "=== again"; service set_routes start; echo "rc=$?"
echo "=== routes"; ip route show table all | grep -v 'table local\|^fe80\|^multicast\|^local\|^ff00\|^anycast'
echo "=== rules"; ip rule show
# The previous rule list, undone and removed; a foreign one left alone.
printf '82>192.168.2.0/24>>>>>>100\n' > /tmp/pbr_old
nvram set pbr_rule="2>192.168.7.0/24"
printf 'ip route add 10.77.0.0/16 via 10.0.0.1\n' > /tmp/tvrouting
printf 'ip route add 10.78.0.0/16 via 10.0.0.1\n' > /tmp/udhcpstaticroutes; chmod 666 /tmp/udhcpstaticroutes
nvram set wan_gateway=10.0.0.250
echo "=== edited"; service set_routes start; echo "rc=$?"
ip route show default; ip rule show; ls /tmp/pbr_old 2>&1; ip route show 10.77.0.0/16; ip route show 10.78.0.0/16
nvram set wan_gateway='10.0.0.1;reboot'
echo "=== bad gateway"; service set_routes start; ip route show default
nvram set wan_gateway=10.200.0.1
echo "=== unreachable gateway"; service set_routes start; echo "rc=$?"; ip route show default
echo "=== end"
)SH";
}  // namespace

// Judges one run by the kernel's listings, the trace of ip commands and the log. In a static_route
// entry the seventh field is a hex bit set that switches later fields on: 4 goes with the table in
// field ten, 8 with the mtu in field eleven. In a pbr_rule entry the first field does this, bit n
// standing for field n+1: 82 is 0x80 plus 0x02, so the from in field two and the table in field
// eight count.
TEST(RoutesE2E, StaticRoutesAndRulesOfAHostileTable) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("routes");
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both runs see identical settings, so the second one meets its own routes and rules already in
  // place.
  std::string first = part(r.out, "first"), again = part(r.out, "again");
  EXPECT_TRUE(has_line(first, "rc=0")) << first;
  EXPECT_TRUE(has_line(again, "rc=0")) << again;  // "File exists" on a re-apply is no failure

  std::string routes = part(r.out, "routes");
  auto has = [&](const std::string &want) { return routes.find(want) != std::string::npos; };
  EXPECT_TRUE(has("172.16.0.0/16 via 10.0.0.1 dev eth0")) << routes;
  EXPECT_TRUE(has("172.17.0.0/24 dev eth0 table 100 scope link src 10.0.0.2 metric 5 mtu 1400 advmss 1360")) << routes;
  // A default route in its own table does not replace the main one.
  EXPECT_TRUE(has("default via 10.0.0.9 dev eth0 table 200")) << routes;
  // This one comes from wan_gateway, not from the list. ip ends the line with a space, and a route
  // of another table would go on with "table" there.
  EXPECT_TRUE(has_line(routes, "default via 10.0.0.1 dev eth0 ")) << routes;
  // Entry 7 has the table "1;flush" and entry 6 a number far out of range; a parser that stopped
  // early could turn such text into table 1. The space or newline after the 1 keeps the valid
  // table 100 from matching.
  for (const char *absent : {"10.9.", "10.8.", "10.7.", "10.6.", "10.5.", "10.4.", "10.3.", "table 1 ", "table 1\n"})
    EXPECT_FALSE(has(absent)) << absent << "\n" << routes;

  std::string rules = part(r.out, "rules");
  EXPECT_NE(rules.find(":\tfrom 192.168.1.0/24 lookup main\n"), std::string::npos) << rules;
  EXPECT_NE(rules.find(":\tfrom 192.168.2.0/24 lookup 100\n"), std::string::npos) << rules;
  EXPECT_EQ(count_of(rules, "192.168.1.0/24"), 1) << rules;  // re-applied, not doubled
  EXPECT_EQ(count_of(rules, "1.2.3.4"), 1) << rules;
  // FBFF sets every bit up to 15 except 0x400, which belongs to the empty eleventh field. Bit 0
  // has no field of its own and gives the leading "not".
  EXPECT_NE(rules.find("not from 1.2.3.4 to 5.6.7.8 tos 0x10 fwmark 0x10/0xff iif eth1 oif eth0 ipproto tcp "
                       "sport 80-90 dport 443 lookup 100 suppress_prefixlength 8 realms 7"),
            std::string::npos)
      << rules;
  EXPECT_EQ(count_of(rules, "from"), 6) << rules;  // three of the list and the kernel's three: the hostile ones made nothing

  // The trace: the Part's del-then-add pair, and nothing for flags 0.
  std::string trace = slurp(out + "/trace");
  // The first del finds no such rule and ends with 2, which must not stop the add after it. On the
  // second run the same pair removes the old rule before adding it, which keeps the count at one.
  EXPECT_LT(index_of(trace, "ip rule del from 192.168.1.0/24 => 2"), index_of(trace, "ip rule add from 192.168.1.0/24 => 0"));
  EXPECT_EQ(count_of(trace, "1.1.1.1"), 0) << trace;
  // Covers the interface "-x" of route entry 6 as well as the port range "1-x" of rule entry 7.
  EXPECT_EQ(count_of(trace, "-x"), 0);
  EXPECT_EQ(count_of(trace, "reboot"), 0);
  // The default route is changed with "ip route replace", so there is no moment without one, and a
  // replace that fails leaves the old route standing.
  EXPECT_EQ(count_of(trace, "route del"), 0);

  std::string edited = part(r.out, "edited");
  EXPECT_TRUE(has_line(edited, "rc=0")) << edited;
  EXPECT_TRUE(has_line(edited, "default via 10.0.0.250 dev eth0 ")) << edited;
  EXPECT_EQ(edited.find("192.168.2.0/24"), std::string::npos) << edited;  // undone with /tmp/pbr_old
  EXPECT_NE(edited.find("from 192.168.7.0/24 lookup main"), std::string::npos) << edited;
  // The script's ls sends its error into this section, so the message proves that /tmp/pbr_old is
  // gone.
  EXPECT_NE(edited.find("cannot access"), std::string::npos) << edited;
  // Comes from /tmp/tvrouting, which differs from the refused file only in its mode and its route.
  EXPECT_TRUE(has_line(edited, "10.77.0.0/16 via 10.0.0.1 dev eth0 ")) << edited;
  EXPECT_EQ(edited.find("10.78.0.0"), std::string::npos) << edited;  // world-writable: not run

  EXPECT_TRUE(has_line(part(r.out, "bad gateway"), "default via 10.0.0.250 dev eth0 ")) << r.out;
  std::string unreach = part(r.out, "unreachable gateway");
  EXPECT_TRUE(has_line(unreach, "rc=1")) << unreach;
  EXPECT_TRUE(has_line(unreach, "default via 10.0.0.250 dev eth0 ")) << unreach;

  std::string log = slurp(out + "/messages");
  // Entry numbers start at 1 and count the good entries too: the first three routes are valid, so
  // the first skipped one is 4. Each entry is dropped alone, and the ones after it are still read.
  for (const char *line : {"static_route: entry 4 skipped: a default route without a gateway",
                           "static_route: entry 5 skipped: the netmask is not a netmask",
                           "static_route: entry 6 skipped: the interface is not an interface name",
                           "static_route: entry 7 skipped: the table field is not valid",
                           "static_route: entry 8 skipped: a field is too long",
                           "static_route: entry 9 skipped: longer than a list word",
                           "static_route: entry 10 skipped: the mtu field is not valid",
                           "static_route: entry 11 skipped: the metric is not a number",
                           "static_route: entry 12 skipped: network, netmask, gateway, metric or interface missing",
                           "pbr_rule: entry 5 skipped: the from field is not valid",
                           "pbr_rule: entry 6 skipped: the priority field is not valid",
                           "pbr_rule: entry 7 skipped: the dport field is not valid",
                           "pbr_rule: entry 8 skipped: the table field is not valid",
                           "wan_gateway: not an IPv4 gateway, the default route is left as it is",
                           "/tmp/udhcpstaticroutes not run",
                           "ip route replace default via 10.200.0.1 failed"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}
