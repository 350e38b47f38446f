// Access restrictions and the IPv6 firewall with the real binary in the
// firewall lab (setup.d/fwlab.sh), all in one sandbox run: the access
// fixture loaded by the real iptables-restore against golden files, then
// real connections from the LAN client through groups by MAC, address
// range, port and web host, a schedule window around the current minute
// switched by "filter" and "filtersync", and IPv6 ping and TCP between the
// lab's namespaces.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "golden.h"
#include "text_util.h"

namespace {
const std::string data_dir = TEST_DATA_DIR "/firewall/";
const std::string golden_dir = TEST_DATA_DIR "/golden/firewall/";

TEST(AccessLab, GroupsAndIpv6WithRealPackets) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out_dir = e2e_tmpdir("access-lab");
  std::string script = "set -u; D=" + data_dir + "; . $D/lab_steps.sh; . $D/access_steps.sh";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--setup", "fwlab", "--out", out_dir});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::string log = slurp(out_dir + "/messages");
  expect_golden_file(golden_dir + "loaded_access.save", part(r.out, "save"));
  EXPECT_EQ(part(r.out, "crontab"),
            "00  8 * * 1-5 root /sbin/filter add 3\n"
            "30 17 * * 1-5 root /sbin/filter del 3\n"
            "00 22 * * 1-5 root /sbin/filter add 4\n"
            "00  6 * * 2-6 root /sbin/filter del 4\n");
  EXPECT_EQ(part(r.out, "modes"), "600\n644\n");
  EXPECT_EQ(part(r.out, "telemetry"), "1\n1\n");
  // Only the refused IPv6 load at the end fails.
  EXPECT_EQ(count_of(log, "failed to load"), 1) << log;
  EXPECT_EQ(count_of(log, "firewall: the IPv6 firewall failed to load"), 1) << log;
  EXPECT_EQ(count_of(log, "ip6tables-restore failed"), 1) << log;

  EXPECT_EQ(part(r.out, "base"), "200 0\n");
  // Blocked: the connection is dropped; the other MAC, addresses and
  // ports pass.
  EXPECT_EQ(part(r.out, "mac"), "000 28\n200 0\n");
  EXPECT_EQ(part(r.out, "range"), "000 28\n200 0\n");
  EXPECT_EQ(part(r.out, "port"), "000 28\n200 0\n");
  // The blocked host's request is reset; another host is served.
  EXPECT_EQ(part(r.out, "host"), "000 56\n200 0\n");
  EXPECT_EQ(part(r.out, "window"),
            "jumps 1 state 1\n000 28\n"
            "del 0 jumps 0 state 0\n200 0\n"
            "add 0 jumps 1 state 1\n000 28\n"
            "sync 0 jumps 1 state 1 marker 1\n000 28\n"
            "sync 0 jumps 0 state 0 marker ''\n200 0\n"
            "add 0: 0\n"
            "usage: filter [add|del] number\nusage: 255\n");
  // The router answers pings and refuses TCP from the WAN, for itself and
  // the LAN (rejected at once: curl's "could not connect"); the LAN goes
  // out; with the filter off everything passes.
  EXPECT_EQ(part(r.out, "ipv6"),
            "ping answered\nrouter 000 7\nclient 000 7\nout 200 0\noff client 200 0\n");
  expect_golden_file(golden_dir + "loaded_filter_off.save6", part(r.out, "save6"));

  // The IPv6 variants as the kernel holds them after each start.
  expect_golden_file(golden_dir + "loaded_ipv6_variants.save6", part(r.out, "variants6"));
  // Hostile values: the start loads; no bad value is in a rule and the good
  // words beside them are.
  EXPECT_EQ(part(r.out, "hostile"), "start 0\n0\n4\n3\n0\n");
  // A refused IPv6 load reports failure, names the line and keeps the
  // IPv6 ruleset in force.
  EXPECT_EQ(part(r.out, "refused6"), "start 1\nkept\n");
  EXPECT_NE(log.find("ip6tables-restore failed at line 5: "), std::string::npos) << log;
  EXPECT_NE(log.find("nosuchmatch"), std::string::npos) << log;
}
}  // namespace
