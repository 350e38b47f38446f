// Port forwarding with the real binary in the firewall lab (setup.d/
// fwlab.sh): the ruleset with forwards, ranges, one-to-one NAT, UPnP, the
// DMZ host and loopback loaded by the real iptables-restore and read back
// against a golden file; real TCP and UDP connections from the WAN side to
// servers on the LAN host through the router's WAN address, a port range,
// a translated port, the one-to-one address and the DMZ host; NAT loopback
// from the LAN host to its own forward; remote management opened on the
// WAN side only when enabled and only for its source range.
#include <gtest/gtest.h>

#include "text_util.h"

#include "golden.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e_util.h"

namespace {
const std::string fw_data = TEST_DATA_DIR "/firewall/";
const std::string pf_data = TEST_DATA_DIR "/portfwd/";
const std::string golden_dir = TEST_DATA_DIR "/golden/portfwd/";

void expect_golden(const std::string &text, const std::string &file) {
  expect_golden_file(golden_dir + file, text);
}

class PortForwardLab : public ::testing::Test {
 protected:
  std::string out_dir;
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
    cmd_result s = run_cmd({"sh", "-c", "command -v socat"});
    if (s.status != 0) GTEST_SKIP() << "socat is not installed";
    out_dir = e2e_tmpdir("portfwd-lab");
  }
  // Runs the script in the lab with the firewall lab's factory settings
  // and the forwarding fixture stored, and the LAN servers running.
  cmd_result lab(const std::string &script) {
    std::string full = "set -u; F=" + fw_data + "; P=" + pf_data +
                       "; . $F/lab_steps.sh; . $P/pf_steps.sh; load_settings $F/basic.nvram;"
                       " load_settings $P/pf.nvram; lan_servers || exit 1; " +
                       script;
    return run_in_sandbox({"bash", "-c", full}, {"--setup", "fwlab", "--out", out_dir});
  }
  std::string messages() { return slurp(out_dir + "/messages"); }
  // Each "name result" line of want is in the output.
  void expect_results(const std::string &out, std::initializer_list<const char *> want) {
    for (const char *w : want) EXPECT_NE(out.find(std::string(w) + "\n"), std::string::npos) << w << "\n" << out;
  }
};

TEST_F(PortForwardLab, LoadedRulesetMatchesGolden) {
  cmd_result r = lab("service firewall start; echo '=== save'; saved; echo '=== alias'; alias_addr eth0:0;"
                     " echo '=== stopped'; service firewall stop; alias_addr eth0:0");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden(part(r.out, "save"), "pf.save");
  // One-to-one NAT puts its external address on an alias; the stop takes
  // it away again.
  EXPECT_EQ(part(r.out, "alias"), "10.99.0.50/32\n") << r.out;
  EXPECT_EQ(part(r.out, "stopped"), "none\n") << r.out;
  std::string log = messages();
  EXPECT_EQ(count_of(log, "firewall successfully started"), 1) << log;
  EXPECT_EQ(count_of(log, "failed to load"), 0) << log;
  // The kernel has no TRIGGER: probed once, the trigger rules left out.
  EXPECT_EQ(count_of(log, "the kernel has no TRIGGER"), 1) << log;
  EXPECT_EQ(count_of(log, "TRIGGER is not available in this kernel: rule left out: port triggers"), 1) << log;
  EXPECT_EQ(count_of(log, "TRIGGER is not available in this kernel: rule left out: port trigger redirection"), 1) << log;
  // Each malformed entry is named once.
  for (const char *m : {
           "forward_spec entry 7: the protocol is not tcp, udp or both: entry skipped",
           "forward_spec entry 8 external port \"70000\" is no port: rule left out",
           "forward_spec entry 9 internal address \"192.168.1.300\" is no IPv4 address",
           "forward_spec entry 11: a field is missing: entry skipped",
           "forward_spec entry 12: the state is neither on nor off: entry skipped",
           "forward_port entry 5: the port range ends before it starts: entry skipped",
           "forward_ip entry 3 internal address \"192.168.1.300\" is no IPv4 address",
           "port_trigger entry 4: the protocol is not tcp, udp or both: entry skipped",
       })
    EXPECT_EQ(count_of(log, m), 1) << m << "\n" << log;
}

// The redirections load too: DNS to the router and to an interface's own
// server, the anonymity network's ports, the transparent proxy, IPTV.
TEST_F(PortForwardLab, RedirectionsLoad) {
  cmd_result r = lab("load_settings $P/redirect.nvram; service firewall start;"
                     " echo '=== nat'; iptables-save -t nat | grep -c -e '--to-destination 192.168.1.1:5353'"
                     " -e '--to-destination 192.168.1.1:9040' -e '--to-destination 192.168.1.1:8118'"
                     " -e '-i eth1 -p udp -m udp --dport 53 -j DNAT --to-destination 192.168.1.53'"
                     " -e '-o eth0 -j SNAT --to-source 10.99.0.9'");
  ASSERT_EQ(r.status, 0) << r.err;
  // Two anonymity DNS lines, the TCP one, the proxy, the interface's DNS
  // and the IPTV source NAT.
  EXPECT_EQ(part(r.out, "nat"), "6\n") << r.out;
  std::string log = messages();
  EXPECT_EQ(count_of(log, "firewall successfully started"), 1) << log;
  EXPECT_EQ(count_of(log, "failed to load"), 0) << log;
}

TEST_F(PortForwardLab, WanSideReachesTheLanServers) {
  cmd_result r = lab(
      "echo before $(tcp_from fwisp 10.99.0.1 8081);"
      "service firewall start;"
      "echo translated $(tcp_from fwisp 10.99.0.1 8081);"
      "echo udp $(udp_from fwisp 10.99.0.1 5300);"
      "echo range $(tcp_from fwisp 10.99.0.1 6003);"
      "echo one-to-one $(tcp_from fwisp 10.99.0.50 80);"
      // The one-to-one host goes out with its own external address.
      "wan_peer_server; echo seen-as $(tcp_from fwclient 10.99.0.2 7777);"
      "echo dmz $(tcp_from fwisp 10.99.0.1 9000);"
      "nvram set dmz_enable=0 >/dev/null; service firewall start;"
      "echo no-dmz $(tcp_from fwisp 10.99.0.1 9000);"
      "echo still-forwarded $(tcp_from fwisp 10.99.0.1 6003);"
      "nvram set forward_spec='web:off:tcp:8081:192.168.1.100:80:' >/dev/null; service firewall start;"
      "echo forward-off $(tcp_from fwisp 10.99.0.1 8081);"
      "echo lan-direct $(tcp_from fwclient 192.168.1.100 80)");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_results(r.out, {
                            "before closed",  // the ISP has no route to the LAN
                            "translated lan-tcp-80",
                            "udp lan-udp-53",
                            "range lan-tcp-6003",
                            "one-to-one lan-tcp-80",
                            "seen-as 10.99.0.50",
                            "dmz lan-tcp-9000",
                            "no-dmz closed",
                            "still-forwarded lan-tcp-6003",
                            "forward-off closed",
                            "lan-direct lan-tcp-80",
                        });
}

TEST_F(PortForwardLab, LoopbackReachesTheOwnForward) {
  cmd_result r = lab(
      "kernel_loop_standin; service firewall start;"
      "echo loop $(tcp_from fwclient 10.99.0.1 8081);"
      "echo loop-range $(tcp_from fwclient 10.99.0.1 6003);"
      "echo loop-udp $(udp_from fwclient 10.99.0.1 5300);"
      "nvram set block_loopback=1 >/dev/null; service firewall start;"
      "echo blocked $(tcp_from fwclient 10.99.0.1 8081);"
      "echo wan-still $(tcp_from fwisp 10.99.0.1 8081);"
      "nvram set filter=off >/dev/null; service firewall start;"
      "echo filter-off $(tcp_from fwclient 10.99.0.1 8081)");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_results(r.out, {"loop lan-tcp-80", "loop-range lan-tcp-6003", "loop-udp lan-udp-53", "blocked closed",
                         "wan-still lan-tcp-80", "filter-off lan-tcp-80"});
}

TEST_F(PortForwardLab, RemoteManagementOnlyWhenEnabledAndFromItsSources) {
  cmd_result r = lab(
      "service firewall start; echo off $(probe fwisp 10.99.0.1 8080);"
      "nvram set remote_management=1 >/dev/null; service firewall start;"
      "echo on $(probe fwisp 10.99.0.1 8080);"
      "echo lan-port-from-wan $(probe fwisp 10.99.0.1 80);"
      // A WAN neighbour that routes the LAN network to the router and
      // connects to the LAN address directly is no redirected connection.
      "ip -n fwisp route add 192.168.1.0/24 via 10.99.0.1;"
      "echo lan-addr-from-wan $(probe fwisp 192.168.1.1 80);"
      "nvram set remote_ip_any=0 >/dev/null; nvram set remote_ip='10.99.0.2 3' >/dev/null; service firewall start;"
      "echo in-range $(probe fwisp 10.99.0.1 8080);"
      "echo in-range-lan-addr $(probe fwisp 192.168.1.1 80);"
      "nvram set remote_ip='10.99.0.4 9' >/dev/null; service firewall start;"
      "echo out-of-range $(probe fwisp 10.99.0.1 8080);"
      "nvram set remote_ip= >/dev/null; service firewall start;"
      "echo empty-range $(probe fwisp 10.99.0.1 8080) $(nvram get remote_ip | wc -c);"
      "nvram set remote_ip='0.0.0.0 0' >/dev/null; service firewall start;"
      "echo any-form $(probe fwisp 10.99.0.1 8080);"
      "echo forwards-kept $(tcp_from fwisp 10.99.0.1 8081)");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_results(r.out, {"off closed", "on open", "lan-port-from-wan closed", "lan-addr-from-wan closed", "in-range open",
                         "in-range-lan-addr closed", "out-of-range closed", "empty-range closed 1", "any-form open",
                         "forwards-kept lan-tcp-80"});
  EXPECT_NE(messages().find("remote_ip: not two addresses, or an address and a final octet: remote management rules left out"),
            std::string::npos)
      << messages();
}
}  // namespace
