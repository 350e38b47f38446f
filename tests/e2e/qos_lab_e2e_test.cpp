// Shaping with the real binary in the sandbox's two-namespace lab
// (setup.d/fwlab.sh): the hierarchy, filters and hooks read back from the
// kernel, repeated starts, the stop, a tc batch that fails half-way, and
// real TCP traffic through the shaped router measured with iperf3.
#include <gtest/gtest.h>

#include "text_util.h"

#include <cstdlib>
#include <cstdio>
#include <string>

#include "e2e_util.h"

namespace {
const std::string data_dir = TEST_DATA_DIR "/qos/";

class QosLab : public ::testing::Test {
 protected:
  std::string out_dir;
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
    out_dir = e2e_tmpdir("qos-lab");
  }
  cmd_result lab(const std::string &script) {
    std::string full = "set -u; D=" + data_dir + "; . $D/lab_steps.sh; " + script;
    return run_in_sandbox({"bash", "-c", full}, {"--setup", "fwlab", "--out", out_dir});
  }
  std::string messages() { return slurp(out_dir + "/messages"); }
};

const char kLevels[] = "3 1:40 9 1:30 11 1:20 13 1:10 15 1:100 \n";
const char kLevels6[] = "3 1:40 4 1:40 9 1:30 10 1:30 11 1:20 12 1:20 13 1:10 14 1:10 15 1:100 16 1:100 \n";
const char kClasses[] = "1:1 1:10 1:20 1:30 1:40 1:100\n";

TEST_F(QosLab, HierarchyReadBackRepeatedStartsStopAndFailedBatch) {
  cmd_result r = lab(
      "lab_settings;"
      // First a batch that fails half-way: nothing may stay behind.
      "failing_tc; PATH=/run/tcwrap:$PATH service qos start; st=$?; echo '=== failed'; echo status $st;"
      "qdiscs; echo done $(nvram get qos_done); iptables-save -t mangle | grep -c FILTER_IN;"
      // WAN mode, started twice.
      "service qos start; service qos start; echo '=== wan'; qdiscs;"
      "echo eth0 $(classes eth0); echo imq0 $(classes imq0);"
      "echo '=== eth0 filters'; level_filters eth0; echo '=== imq0 filters'; level_filters imq0;"
      "echo '=== ingress'; tc filter show dev eth0 parent ffff: | grep -c 'Redirect to device imq0';"
      "echo '=== hooks'; hooks; echo '=== done'; nvram get qos_done;"
      // LAN mode with IPv6: imq0 and imq1, the IPv6 filters and hooks.
      "nvram set wshaper_dev=LAN set ipv6_enable=1 set svqos_svcs='http tcp 80:80 20 | dns both 53:53 100'"
      "  set svqos_macs='02:00:00:00:00:51 100 200 x 50 20 |' set svqos_ips='192.168.1.100 500 1000 100 30 |'"
      "  set svqos_devs='eth1 1000 2000 500 10 none | br0 1000 2000 500 30 ssh |' set eth1_bridged=1 >/dev/null;"
      "service qos start; service qos start;"
      "echo '=== lan'; qdiscs; echo imq1 $(classes imq1); echo '=== imq1 filters'; level_filters imq1;"
      "echo '=== hooks6'; hooks; echo '=== rules'; iptables-save -t mangle | grep -c 192.168.1.100;"
      "ip6tables-save -t mangle | grep -c 192.168.1.100; ip6tables-save -t mangle | grep -c 'FILTER_eth1_IN -m mark';"
      "tc class show dev imq1 | grep -c 'class htb 1:21[0-4] ';"
      // The stop.
      "service qos stop; echo '=== stopped'; qdiscs; echo done $(nvram get qos_done);"
      // The marks for other tools; an unknown service gets the usage.
      "echo '=== nfmark'; service get_nfmark main QOS 10; service get_nfmark main FORWARD 1;"
      "service get_nfmark main NOSUCH 1 2>&1 | head -1; echo status ${PIPESTATUS[0]}");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(part(r.out, "failed"), "status 1\ndone 0\n0\n") << r.out;
  std::string log = messages();
  EXPECT_NE(log.find("qos: tc: Command failed -:"), std::string::npos) << log;
  EXPECT_NE(log.find("qos: start failed: the shaping did not load"), std::string::npos) << log;

  EXPECT_EQ(part(r.out, "wan"),
            "htb 1: eth0\nhtb 1: imq0\ningress ffff: eth0\neth0 " + std::string(kClasses) + "imq0 " + kClasses)
      << r.out;
  EXPECT_EQ(part(r.out, "eth0 filters"), kLevels);
  EXPECT_EQ(part(r.out, "imq0 filters"), kLevels);
  EXPECT_EQ(part(r.out, "ingress"), "1\n") << "one redirect after two starts";
  EXPECT_EQ(part(r.out, "hooks"), "iptables-save 1 1\nip6tables-save 0 0\n");
  EXPECT_EQ(part(r.out, "done"), "1\n");

  // br0 also holds the clients' download classes; the clients' classes
  // (base numbers 210, 220, 230, 240) follow the five levels.
  std::string client_classes;
  for (int base = 210; base <= 240; base += 10)
    for (int k = 0; k <= 4; ++k) client_classes += " 1:" + std::to_string(base + k);
  EXPECT_EQ(part(r.out, "lan"), "htb 1: br0\nhtb 1: imq0\nhtb 1: imq1\ningress ffff: br0\ningress ffff: eth0\n"
                                "ingress ffff: eth1\nimq1 " +
                                    std::string(kClasses, sizeof(kClasses) - 2) + client_classes + "\n")
      << r.out;
  EXPECT_EQ(part(r.out, "imq1 filters"), kLevels6);
  EXPECT_EQ(part(r.out, "hooks6"), "iptables-save 1 1\nip6tables-save 1 1\n");
  // The client rules loaded: the address in IPv4 only, the interface's own
  // default mark in both families, the first client's five classes.
  EXPECT_EQ(part(r.out, "rules"), "28\n0\n1\n5\n") << r.out;
  EXPECT_EQ(part(r.out, "stopped"), "done 0\n") << "no root or ingress discipline is left";
  EXPECT_EQ(part(r.out, "nfmark"), "0x10/0xffff\n0x10000/0xf0000\nusage: get_nfmark <service> <mark>\nstatus 1\n");
}
// Rates in kbit/s as iperf3 measured them, -t 3 each; the bounds are wide
// (the machine is shared), the comparisons are what the shaping must show.
TEST_F(QosLab, RealTrafficHoldsTheRatesAndTheClasses) {
  cmd_result r = lab(
      "lab_settings; traffic_lab || exit 1;"
      "iperf /tmp/off.json 5201; echo off $(rate_of /tmp/off.json);"
      "service qos start; iperf /tmp/up.json 5201; echo uplink $(rate_of /tmp/up.json);"
      "nvram set svqos_svcs='fast tcp 5201:5201 10 | slow tcp 5202:5202 40' >/dev/null; service qos start;"
      "iperf /tmp/fast.json 5201 & iperf /tmp/slow.json 5202; wait;"
      "echo level10 $(rate_of /tmp/fast.json); echo level40 $(rate_of /tmp/slow.json);"
      "nvram set svqos_svcs= set wshaper_uplink=8000 set wshaper_downlink=20000"
      "  set svqos_ips='192.168.1.100 1000 1000 500 30 |' >/dev/null; service qos start;"
      "iperf /tmp/lu.json 5201 -B 192.168.1.100 & iperf /tmp/fu.json 5202 -B 192.168.1.101; wait;"
      "echo up_limited $(rate_of /tmp/lu.json); echo up_free $(rate_of /tmp/fu.json);"
      "iperf /tmp/ld.json 5201 -B 192.168.1.100 -R & iperf /tmp/fd.json 5202 -B 192.168.1.101 -R; wait;"
      "echo down_limited $(rate_of /tmp/ld.json); echo down_free $(rate_of /tmp/fd.json);"
      "nvram set wshaper_enable=0 >/dev/null; service qos stop; service qos start;"
      "iperf /tmp/off2.json 5201; echo off_again $(rate_of /tmp/off2.json)");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto rate = [&](const char *name) {
    std::string key = std::string("\n") + name + " ";
    size_t at = ("\n" + r.out).find(key);
    return at == std::string::npos ? -1L : atol(r.out.c_str() + at + key.size() - 1);
  };
  printf("%s", r.out.c_str());  // the measured rates, for the record
  EXPECT_GT(rate("off"), 20000) << r.out;
  EXPECT_GT(rate("uplink"), 1000) << r.out;
  EXPECT_LT(rate("uplink"), 2600) << "2000 kbit/s uplink\n" << r.out;
  EXPECT_GT(rate("level10"), 2 * rate("level40")) << r.out;
  EXPECT_GT(rate("level40"), 0) << r.out;
  EXPECT_LT(rate("up_limited"), 1300) << "1000 kbit/s limit\n" << r.out;
  EXPECT_GT(rate("up_free"), 2 * rate("up_limited")) << r.out;
  EXPECT_LT(rate("down_limited"), 1300) << "1000 kbit/s limit\n" << r.out;
  EXPECT_GT(rate("down_limited"), 0) << r.out;
  EXPECT_GT(rate("down_free"), 2 * rate("down_limited")) << r.out;
  EXPECT_GT(rate("off_again"), 20000) << r.out;
}
}  // namespace
