// The boot and shutdown sequences end to end in the sandbox: the fixed
// order (trace), when "sysup" turns 1, and the user's scripts in the seven
// script directories.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
class BootE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// True when the wanted trace heads appear in the trace in that order (other
// lines, such as the operations that a step runs in turn, may stand between).
bool in_order(const std::vector<std::string> &trace, const std::vector<std::string> &wanted, std::string *missing) {
  size_t at = 0;
  for (auto &w : wanted) {
    while (at < trace.size() && trace[at].substr(0, trace[at].find(" => ")) != w) ++at;
    if (at == trace.size()) {
      *missing = w;
      return false;
    }
    ++at;
  }
  return true;
}

// The lines of text that begin with one of the prefixes.
std::string only(const std::string &text, const std::vector<std::string> &prefixes) {
  std::string out;
  for (auto &l : lines_of(text))
    for (auto &p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out += l + "\n";
        break;
      }
  return out;
}

// Scripts in every script directory that record their name, and programs
// first on PATH that record what "sysup" was when they ran.
const char *setup_script = R"SH(
set -e
n=0
for d in /etc/config /jffs/etc/config /mmc/etc/config /tmp/etc/config /usr/local/etc/config /sd/etc/config /opt/etc/init.d; do
  n=$((n+1))
  mkdir -p $d
  printf '#!/bin/sh\necho startup%d >> /sandbox/ran.log\n' $n > $d/u$n.startup
  printf '#!/bin/sh\necho K%d >> /sandbox/ran.log\n' $n > $d/K1${n}down
  chmod 0755 $d/K1${n}down
  printf '#!/bin/sh\necho wanup%d >> /sandbox/ran.log\n' $n > $d/w.wanup
done
printf '#!/bin/sh\necho optS10 >> /sandbox/ran.log\n' > /opt/etc/init.d/S10opt
chmod 0755 /opt/etc/init.d/S10opt
mkdir -p /tmp/bin
for p in watchdog radio_timer; do
  printf '#!/bin/sh\necho "%s sysup=$(nvram get sysup)" >> /sandbox/sysup.log\n' $p > /tmp/bin/$p
  chmod 0755 /tmp/bin/$p
done
export PATH=/tmp/bin:$PATH
nvram set tcp_congestion_control=reno
nvram set rc_startup='echo rc_startup >> /sandbox/ran.log'
nvram set rc_shutdown='echo rc_shutdown >> /sandbox/ran.log'
nvram set wl_lazy_wds=1
)SH";
}  // namespace

TEST_F(BootE2E, InitStartRunsItsFixedOrder) {
  std::string out = e2e_tmpdir("boot-start");
  std::string host_cc = slurp("/proc/sys/net/ipv4/tcp_congestion_control");
  std::string script = std::string(setup_script) +
                       "service init_start start\n"
                       // /etc/postinit was left running in the background.
                       "for i in $(seq 50); do grep -q postinit /sandbox/hooks.log && break; sleep 0.1; done\n"
                       "echo \"cc=$(cat /proc/sys/net/ipv4/tcp_congestion_control) sysup=$(nvram get sysup) "
                       "lazy=$(nvram get wl0_lazy_wds)\" > /sandbox/after\n";
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", script}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> trace = lines_of(slurp(out + "/trace"));
  const std::vector<std::string> order = {
      "/etc/preinit",          "op start_conntrack",  "op start_jffs2",      "op start_syslog",
      "op start_ipv6",         "op start_resetbutton", "op start_setup_vlans", "op start_bridging",
      "op start_lan",          "op start_setup_vlans", "op start_ipvs",       "op start_bonding",
      "op start_stabridge",    "op start_vlantagging", "op start_bridgesif",  "startservices",
      "op start_wan_boot",     "op start_ttraff",     "op start_radio_on",   "op start_radio_timer",
      "op start_chilli",       "op start_wifidog",    "sh -c '/etc/postinit&'", "op start_httpd",
      "op stop_resetbutton",   "op start_resetbutton", "startservice_f modules_wait",
  };
  std::string missing;
  EXPECT_TRUE(in_order(trace, order, &missing)) << "out of order or missing: " << missing << "\n" << slurp(out + "/trace");

  // "sysup" is still unset while the general services start, and 1 by the
  // time the steps after the WAN run.
  EXPECT_EQ(slurp(out + "/sysup.log"), "watchdog sysup=\nradio_timer sysup=1\n");
  // User scripts: every directory's .startup in the directory order, the
  // settings-held start-up script, then the numbered ones of /opt.
  // (The WAN completion runs the .wanup scripts; they are its business.)
  EXPECT_EQ(only(slurp(out + "/ran.log"), {"startup", "rc_startup", "optS10"}),
            "startup1\nstartup2\nstartup3\nstartup4\nstartup5\nstartup6\nstartup7\nrc_startup\noptS10\n");
  EXPECT_EQ(slurp(out + "/hooks.log"), "preinit\npostinit\n");
  EXPECT_EQ(slurp(out + "/after"), "cc=reno sysup=1 lazy=1\n");
  // The congestion control was set in the sandbox's own network namespace.
  EXPECT_EQ(slurp("/proc/sys/net/ipv4/tcp_congestion_control"), host_cc);
}

TEST_F(BootE2E, InitStopRunsItsFixedOrderAndShutdownScripts) {
  std::string out = e2e_tmpdir("boot-stop");
  std::string script = std::string(setup_script) + "service init_stop start\n";
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", script}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> trace = lines_of(slurp(out + "/trace"));
  const std::vector<std::string> order = {
      "stopservices",       "op stop_radio_timer", "op stop_ttraff",      "op stop_wan",
      "op stop_stabridge",  "op stop_ipvs",        "op stop_bridging",    "op stop_bonding",
      "op stop_bridgesif",  "op stop_vlantagging", "op stop_lan",         "op stop_resetbutton",
      "op stop_ipv6",
  };
  std::string missing;
  EXPECT_TRUE(in_order(trace, order, &missing)) << "out of order or missing: " << missing << "\n" << slurp(out + "/trace");
  // The shutdown scripts of every directory in order, then the settings-held one.
  EXPECT_EQ(slurp(out + "/ran.log"), "K1\nK2\nK3\nK4\nK5\nK6\nK7\nrc_shutdown\n");
}

TEST_F(BootE2E, WanupAndUsbHooks) {
  std::string out = e2e_tmpdir("boot-hooks");
  std::string script = std::string(setup_script) +
                       "service wanup start\n"
                       "nvram set rc_usb='echo \"usb $1 $2\" >> /sandbox/ran.log'\n"
                       "nvram set usb_reason='blockdev add' set usb_dev=/mnt\n"
                       "service run_rc_usb start\n"
                       "echo \"reason=$(nvram get usb_reason) dev=$(nvram get usb_dev)\" >> /sandbox/ran.log\n"
                       "nvram unset rc_usb; nvram set usb_reason=x\n"
                       "rm /tmp/.rc_usb; service run_rc_usb start\n"
                       "nvram get usb_reason || echo unset >> /sandbox/ran.log\n";
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", script}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out + "/ran.log"),
            "wanup1\nwanup2\nwanup3\nwanup4\nwanup5\nwanup6\nwanup7\nusb blockdev add /mnt\n"
            "reason= dev=\nunset\n");
}
