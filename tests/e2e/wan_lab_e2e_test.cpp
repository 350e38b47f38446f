// The WAN against the router lab: a real dnsmasq as the ISP's DHCP server
// in its own namespace, the real busybox udhcpc running the program as its
// script. What is checked is the kernel's state (addresses, routes), the
// files the router writes and the settings, never the program's word.
#include <gtest/gtest.h>

#include "text_util.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
class WanLabE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp keeps gtest from running the test body, so the tests below can use the
    // sandbox without asking again.
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// Pasted unquoted into the script as LAB= and later expanded as $LAB, so this path must hold no
// whitespace.
const std::string labctl = std::string(TEST_DATA_DIR) + "/../sandbox/lab/labctl";

// Shell helpers for the scripts: waiting for a condition, and a snapshot of
// the WAN's state into /sandbox/<name>.state, one fact a line.
const std::string prelude = R"SH(
set -u
wait_for() { for _ in $(seq 150); do eval "$1" && return 0; sleep 0.1; done; echo "timeout: $1" >&2; return 1; }
snap() {
  f=/sandbox/$1.state
  : > $f
  ip -4 -o addr show dev eth0 | awk '{print "addr " $4}' >> $f
  ip -4 route show default | sed 's/^/route /' >> $f
  ip -4 route show | grep -v '^default' | sed 's/^/net /' >> $f
  for k in wanup wan_ipaddr wan_netmask wan_gateway wan_get_dns wan_get_domain wan_lease dhcpc_done; do
    echo "$k=$(nvram get $k)" >> $f
  done
  sed 's/^/resolv /' /tmp/resolv.conf >> $f 2>/dev/null
  sed 's/^/upstream /' /tmp/resolv.dnsmasq >> $f 2>/dev/null
  [ -e /tmp/.wanuptime ] && echo "wanuptime $(cat /tmp/.wanuptime)" >> $f
  echo "udhcpc $(pidof udhcpc)" >> $f
  sed -i 's/ *$//' $f
}
bound() { [ "$(nvram get wanup)" = 1 ] && [ "$(nvram get dhcpc_done)" = 1 ]; }
service defaults start >/dev/null
)SH";

// Prelude, LAB and body run as one bash script, so the helpers and set -u apply to the body. There
// is no set -e: a step that must succeed carries its own "|| exit N", and the tests see that
// number in status. What the script writes under /sandbox is read back from out.
cmd_result lab_run(const std::string &out, const std::string &body) {
  return run_in_sandbox({"/bin/bash", "-c", prelude + "LAB=" + labctl + "\n" + body},
                        {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--stub", "gratarp", "--stub",
                         "ledtool"});
}

// The "=" is part of the match, so "wanup" does not pick up the "wanuptime 12" line. A key stored
// empty gives "", while a key with no line gives "<unset>", so a test expecting "" cannot pass on
// an empty snapshot.
std::string value_of(const std::string &text, const std::string &key) {
  for (const std::string &l : lines_of(text))
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "<unset>";
}

// wanted appears in the trace in this order (other lines may come between).
bool in_order(const std::vector<std::string> &trace, const std::vector<std::string> &wanted, std::string *missing) {
  // w is the index of the next entry to find. A trace line satisfies at most one entry, so an
  // operation wanted twice must also be traced twice.
  size_t w = 0;
  for (const std::string &l : trace) {
    if (w == wanted.size()) break;
    // Whatever follows " => " is cut off before comparing. Without that separator find returns
    // npos and substr keeps the whole line.
    if (l.substr(0, l.find(" => ")) == wanted[w]) ++w;
  }
  // The entry named here may still be in the trace, only earlier than its predecessor in the list.
  if (w < wanted.size()) *missing = wanted[w];
  return w == wanted.size();
}

// The checks of a fresh lease of plan "a".
void expect_plan_a(const std::string &st, const std::string &what) {
  SCOPED_TRACE(what);
  std::vector<std::string> addrs = with_prefix(st, "addr ");
  // Guards addrs[0] below. A failed ASSERT leaves only this helper, so the calling test goes on
  // with its own checks.
  ASSERT_EQ(addrs.size(), 1u) << st;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(addrs[0], m, std::regex(R"(addr (10\.64\.0\.1[0-9][0-9])/24)"))) << st;
  EXPECT_EQ(value_of(st, "wan_ipaddr"), m[1].str());
  EXPECT_EQ(with_prefix(st, "route "), std::vector<std::string>{"route default via 10.64.0.1 dev eth0"}) << st;
  EXPECT_EQ(value_of(st, "wan_netmask"), "255.255.255.0");
  EXPECT_EQ(value_of(st, "wan_gateway"), "10.64.0.1");
  EXPECT_EQ(value_of(st, "wan_get_dns"), "10.64.0.53 10.64.0.54");
  EXPECT_EQ(value_of(st, "wan_get_domain"), "isp-a.test");
  EXPECT_EQ(value_of(st, "wan_lease"), "300");
  EXPECT_EQ(value_of(st, "wanup"), "1");
  // Comparing the whole list also fails on an extra, repeated or reordered line, which a search
  // for each server would let through.
  EXPECT_EQ(with_prefix(st, "resolv "),
            (std::vector<std::string>{"resolv search isp-a.test", "resolv nameserver 10.64.0.53",
                                      "resolv nameserver 10.64.0.54"}))
      << st;
  EXPECT_EQ(with_prefix(st, "upstream "),
            (std::vector<std::string>{"upstream nameserver 10.64.0.53", "upstream nameserver 10.64.0.54"}))
      << st;
  EXPECT_TRUE(std::regex_search(st, std::regex("(^|\n)wanuptime [0-9]+\n"))) << st;
  // Exactly one process id may follow: "udhcpc 12 34" from two clients fails, and so does a bare
  // "udhcpc" when none runs.
  EXPECT_TRUE(std::regex_search(st, std::regex("(^|\n)udhcpc [0-9]+\n"))) << st;
}
}  // namespace

TEST_F(WanLabE2E, BootWithFactoryDefaultsGetsTheLeaseAndCompletes) {
  std::string out = e2e_tmpdir("wan-lab-boot");
  cmd_result r = lab_run(out, R"SH(
[ "$(nvram get wan_proto)" = dhcp ] || exit 3
service wan_boot start
wait_for bound || exit 4
snap bound
cp /run/lab/isp.leases /sandbox/isp.leases
)SH");
  // Status 3 means the default protocol was not dhcp, 4 that the lease did not complete in the 150
  // polls of wait_for. Stopping here avoids judging snapshots that were not written.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string st = slurp(out + "/bound.state");
  expect_plan_a(st, "bound");
  // The ISP's server holds the lease the router has. (std::string on the
  // left: GCC 12 at -O3 gives a false -Wrestrict inside libstdc++ for
  // "literal" + string.)
  EXPECT_NE(slurp(out + "/isp.leases").find(std::string(" ") + value_of(st, "wan_ipaddr") + " "), std::string::npos);

  std::vector<std::string> trace = lines_of(slurp(out + "/trace"));
  const std::vector<std::string> order = {
      "op start_firewall",
      "udhcpc -i eth0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes",
      "op start_set_routes",
      "op stop_upnp",
      "op stop_zebra",
      "op start_zebra",
      "op start_upnp",
      "op stop_wland",
      "op start_wland",
      "op restart_dnsmasq",
      "op stop_smartdns",
      "op start_smartdns",
      "op stop_openvpn_wandone",
      "op start_openvpn",
      "op stop_openvpnserverwan",
      "op start_openvpnserverwan",
      "op stop_dhcpfwd",
      "op start_dhcpfwd",
      "op stop_tor",
      "op start_tor",
      "op stop_ipvs",
      "op start_ipvs",
      "op stop_speedchecker",
      "op start_speedchecker",
      "op stop_radvd",
      "op start_radvd",
      "op stop_unbound",
      "op start_unbound",
      "op stop_igmprt",
      "op start_igmprt",
      "op start_duallink",
      "op restart_firewall",
      "op start_wan_service",
  };
  std::string missing;
  EXPECT_TRUE(in_order(trace, order, &missing)) << "missing or out of order: " << missing << "\n"
                                                << slurp(out + "/trace");
  // The completion ran once: one lease, one restart of the DNS forwarder.
  int restarts = 0, firewall_stops = 0;
  for (const std::string &l : trace) {
    // The space after the name keeps a longer operation name with the same beginning out of the
    // count.
    restarts += l.rfind("op restart_dnsmasq ", 0) == 0;
    firewall_stops += l.rfind("op stop_firewall ", 0) == 0;
  }
  EXPECT_EQ(restarts, 1);
  // The lease never opens the firewall: the rebuild replaces the ruleset.
  EXPECT_EQ(firewall_stops, 0) << slurp(out + "/trace");
  EXPECT_NE(slurp(out + "/messages").find("WAN is up. IP: " + value_of(st, "wan_ipaddr")), std::string::npos);
}

TEST_F(WanLabE2E, RenewWithAChangedAddressMovesAddressAndRoute) {
  std::string out = e2e_tmpdir("wan-lab-renew");
  cmd_result r = lab_run(out, R"SH(
service wan_boot start
wait_for bound || exit 4
snap before
pid=$(cat /var/run/udhcpc.pid)
# The ISP moves the router to another subnet with another gateway.
$LAB isp-stop
$LAB isp-start b
kill -USR1 $pid
wait_for '[ "$(nvram get wan_gateway)" = 10.65.0.1 ] && bound && ip -4 route show default | grep -q 10.65.0.1' || exit 5
snap after
echo "same $([ "$(pidof udhcpc)" = "$pid" ] && echo yes || echo no)" > /sandbox/client
)SH");
  ASSERT_EQ(r.status, 0) << r.err << slurp(out + "/messages");
  expect_plan_a(slurp(out + "/before.state"), "before");
  std::string st = slurp(out + "/after.state");
  std::vector<std::string> addrs = with_prefix(st, "addr ");
  ASSERT_EQ(addrs.size(), 1u) << st;
  EXPECT_TRUE(std::regex_match(addrs[0], std::regex(R"(addr 10\.65\.0\.1[0-9][0-9]/24)"))) << st;
  EXPECT_EQ(with_prefix(st, "route "), std::vector<std::string>{"route default via 10.65.0.1 dev eth0"}) << st;
  // Nothing of the old subnet is left.
  EXPECT_EQ(st.find("10.64.0."), std::string::npos) << st;
  EXPECT_EQ(value_of(st, "wan_get_dns"), "10.65.0.53");
  EXPECT_TRUE(has_line(st, "resolv search isp-b.test")) << st;
  EXPECT_TRUE(has_line(st, "resolv nameserver 10.65.0.53")) << st;
  EXPECT_EQ(value_of(st, "wanup"), "1");
  // pidof lists every udhcpc, so "yes" means the first client is still running and is the only
  // one.
  EXPECT_EQ(slurp(out + "/client"), "same yes\n");
}

TEST_F(WanLabE2E, WanStopRemovesAddressRouteAndClient) {
  std::string out = e2e_tmpdir("wan-lab-stop");
  cmd_result r = lab_run(out, R"SH(
service wan_boot start
wait_for bound || exit 4
snap before
service wan stop
wait_for '[ -z "$(pidof udhcpc)" ]' || exit 5
snap after
ip -o link show eth0 > /sandbox/link
)SH");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_plan_a(slurp(out + "/before.state"), "before");
  std::string st = slurp(out + "/after.state");
  EXPECT_TRUE(with_prefix(st, "addr ").empty()) << st;
  EXPECT_TRUE(with_prefix(st, "route ").empty()) << st;
  // The "net" lines are the routes other than the default, so the connected subnet's route must be
  // gone as well.
  EXPECT_TRUE(with_prefix(st, "net ").empty()) << st;
  EXPECT_EQ(value_of(st, "wanup"), "0");
  EXPECT_EQ(value_of(st, "wan_get_dns"), "");
  EXPECT_TRUE(with_prefix(st, "wanuptime").empty()) << st;
  // With no client pidof prints nothing, and snap strips the trailing space, leaving exactly
  // "udhcpc".
  EXPECT_TRUE(has_line(st, "udhcpc")) << st;
  // The comma ties the match to the interface flags, as in "MULTICAST,UP". Neither "LOWER_UP" nor
  // "state UP" contains ",UP".
  EXPECT_EQ(slurp(out + "/link").find(",UP"), std::string::npos) << slurp(out + "/link");
}

// The outage has no event to wait for, as nothing should change, hence the fixed 5 seconds, well
// inside the 300 second lease. On the way back the server's lease file shows the renewal, and the
// short sleep after it gives the client time to act on the answer.
TEST_F(WanLabE2E, TheIspGoingAwayAndComingBackIsSurvived) {
  std::string out = e2e_tmpdir("wan-lab-outage");
  cmd_result r = lab_run(out, R"SH(
service wan_boot start
wait_for bound || exit 4
snap before
pid=$(cat /var/run/udhcpc.pid)
ip=$(nvram get wan_ipaddr)
$LAB isp-stop
# The client asks to renew and gets no answer.
kill -USR1 $pid
sleep 5
snap away
$LAB isp-start a
kill -USR1 $pid
wait_for "grep -q ' $ip ' /run/lab/isp.leases" || exit 5
sleep 0.5
snap back
echo "same $([ "$(pidof udhcpc)" = "$pid" ] && echo yes || echo no)" > /sandbox/client
)SH");
  ASSERT_EQ(r.status, 0) << r.err << slurp(out + "/messages");
  std::string before = slurp(out + "/before.state");
  expect_plan_a(before, "before");
  // Both phases are compared with the first snapshot rather than with plan "a", since another
  // address from the same pool would satisfy the plan.
  for (const char *phase : {"away", "back"}) {
    std::string st = slurp(out + "/" + phase + ".state");
    SCOPED_TRACE(phase);
    EXPECT_EQ(with_prefix(st, "addr "), with_prefix(before, "addr ")) << st;
    EXPECT_EQ(with_prefix(st, "route "), with_prefix(before, "route ")) << st;
    EXPECT_EQ(value_of(st, "wanup"), "1");
    EXPECT_EQ(with_prefix(st, "resolv "), with_prefix(before, "resolv ")) << st;
  }
  EXPECT_EQ(slurp(out + "/client"), "same yes\n");
}
