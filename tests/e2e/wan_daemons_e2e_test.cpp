// The small WAN-side daemons and the radio switch with the real binary in
// the sandbox: the PPPoE relay (rp-pppoe's own pppoe-relay) carrying a LAN
// client's discovery to the ISP's access concentrator; the UPnP daemon and
// the traffic counter (router programs this machine lacks: stand-ins that
// record their argv and stay under the daemon's name); the services the WAN
// completion restarts; the radios switched off and on by their interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
using strings = std::vector<std::string>;

class WanDaemonsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
}  // namespace

// A LAN client behind br0 finds the ISP's concentrator through the relay,
// and no longer once the relay is stopped; an interface setting that is no
// interface name starts nothing.
TEST_F(WanDaemonsE2E, PppoeRelayCarriesDiscovery) {
  std::string out = e2e_tmpdir("wan-daemons-relay");
  const char script[] = R"SH(
set -u
ip link add br0 type bridge
ip link set eth1 master br0
for i in eth0 eth1 br0; do ip link set $i up; done
disc() { timeout 20 ip netns exec client pppoe-discovery -I cl0 -S internet -t 1 -a 2 > /sandbox/disc-$1 2>&1; }
nvram set wan_ifname=eth0
nvram set pppoerelay_enable=1
service pppoerelay start; echo "start $?"
pidof pppoe-relay >/dev/null && echo running
disc relayed
service pppoerelay stop
pidof pppoe-relay >/dev/null || echo stopped
disc stopped
nvram set 'wan_ifname=eth0 -F'
service pppoerelay start 2>/sandbox/err; echo "bad $?"
pidof pppoe-relay >/dev/null || echo none
nvram set wan_ifname=eth0
nvram set pppoerelay_enable=0
service pppoerelay start; echo "off $?"
pidof pppoe-relay >/dev/null || echo none
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "ppplab"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "start 0\nrunning\nstopped\nbad 1\nnone\noff 0\nnone\n") << r.err;
  std::string relayed = slurp(out + "/disc-relayed"), stopped = slurp(out + "/disc-stopped");
  EXPECT_TRUE(has(relayed, "Access-Concentrator: isp-ac")) << relayed;
  EXPECT_FALSE(has(stopped, "isp-ac")) << stopped;
  EXPECT_EQ(slurp(out + "/err"),
            "pppoerelay: start failed: wan_ifname: not an interface name, pppoe-relay not started\n");
  strings runs = with_prefix(slurp(out + "/trace"), "pppoe-relay ");
  ASSERT_EQ(runs.size(), 1u) << slurp(out + "/trace");
  EXPECT_EQ(runs[0], "pppoe-relay -S eth0 -C br0 => 0");
}

// A stand-in daemon, written by printf (no here-document): it records
// "<name> <args>" and each SIGUSR1, and leaves a process of its own name
// in the background, as the router's daemons do (its process name is the
// script's: pgrep -x finds it, pidof, which reads the command line, does
// not).
const char kStandins[] = R"SH(
for n in upnp ttraff; do
  printf '%s\n' '#!/bin/bash' \
    'echo "${0##*/} $*" >> /sandbox/daemons.log' \
    '( trap '"'"'echo "${0##*/} usr1" >> /sandbox/daemons.log'"'"' USR1' \
    '  while :; do sleep 1 & wait $!; done ) </dev/null >/dev/null 2>&1 &' > /usr/sbin/$n
  chmod 755 /usr/sbin/$n
done
mark() { echo "# $1" >> /sandbox/daemons.log; echo "# $1" >> /sandbox/trace; }
alive() { pgrep -x "$1" >/dev/null && echo "$1 alive" || echo "$1 gone"; }
)SH";

TEST_F(WanDaemonsE2E, UpnpTrafficCounterAndWanServices) {
  std::string out = e2e_tmpdir("wan-daemons-upnp");
  std::string script = std::string("set -u\n") + kStandins + R"SH(
nvram set wan_proto=dhcp
nvram set wan_ifname=eth0
nvram set upnp_enable=1
mark upnp-first
service upnp start; alive upnp
mark upnp-again
service upnp start; sleep 0.3
: > /tmp/bcmupnp.pid
mark upnp-off
nvram set upnp_enable=0
service upnp start; alive upnp
[ -e /tmp/bcmupnp.pid ] || echo pidfile-gone
mark upnp-wan-off
nvram set upnp_enable=1
nvram set wan_proto=disabled
service upnp start; alive upnp
mark upnp-ppp
nvram set wan_proto=pppoe
service upnp start; alive upnp
service upnp stop
mark upnp-bad
nvram set wan_proto=dhcp
nvram set 'wan_ifname=eth0;x'
service upnp start 2>/sandbox/err-upnp; echo "bad $?"

nvram set wan_proto=dhcp
nvram set ttraff_enable=1
mark ttraff-first
service ttraff start; alive ttraff
mark ttraff-unchanged
service ttraff start
mark ttraff-wan-off
nvram set wan_proto=disabled
service ttraff start; alive ttraff
mark ttraff-iface
nvram set ttraff_iface=br0
service ttraff start; alive ttraff
service ttraff stop; alive ttraff

mark wan-service
nvram set pmonitor_enable=0
nvram set speedchecker_enable=0
service wan_service start; echo "wan_service $?"
mark wan-service-failing
nvram set pmonitor_enable=1
service wan_service start 2>/sandbox/err-ws; echo "wan_service $?"
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "upnp alive\nupnp gone\npidfile-gone\nupnp gone\nupnp alive\nbad 1\n"
            "ttraff alive\nttraff gone\nttraff alive\nttraff gone\nwan_service 0\nwan_service 1\n")
      << r.err;
  std::string log = slurp(out + "/daemons.log"), trace = slurp(out + "/trace");
  EXPECT_EQ(section(log, "upnp-first"), strings{"upnp -D -W eth0"});
  // A running upnp is told, not started again.
  EXPECT_EQ(section(log, "upnp-again"), strings{"upnp usr1"});
  EXPECT_EQ(section(log, "upnp-off"), strings{});
  EXPECT_EQ(section(log, "upnp-wan-off"), strings{});
  EXPECT_EQ(section(log, "upnp-ppp"), strings{"upnp -D -W ppp0"});
  EXPECT_EQ(section(log, "upnp-bad"), strings{});
  EXPECT_EQ(slurp(out + "/err-upnp"), "upnp: start failed: no WAN interface, upnp not started\n");
  EXPECT_EQ(section(log, "ttraff-first"), strings{"ttraff "});
  // Same settings and a live counter: the dispatcher skips the start.
  EXPECT_EQ(section(log, "ttraff-unchanged"), strings{});
  EXPECT_EQ(section(log, "ttraff-wan-off"), strings{});
  EXPECT_EQ(section(log, "ttraff-iface"), strings{"ttraff "});
  // The WAN's services in their order, each step run although one failed.
  const strings order = {"op stop_process_monitor", "op stop_ddns",         "op start_process_monitor",
                         "op start_ddns",           "op stop_speedchecker", "op start_speedchecker"};
  for (const char *sec : {"wan-service", "wan-service-failing"}) {
    strings ops;
    for (const std::string &l : section(trace, sec))
      if (l.rfind("op ", 0) == 0 && l.find("wan_service") == std::string::npos)
        ops.push_back(l.substr(0, l.find(" =>")));
    EXPECT_EQ(ops, order) << sec << "\n" << trace;
  }
  EXPECT_EQ(slurp(out + "/err-ws"), "process_monitor: start failed: process_monitor could not be run\n");
}

// The radios go off and on by the interfaces under their phys: radio 0 is
// phy1 (wlan0 and wlan0.1), radio 1 is phy0 (wlan1).
TEST_F(WanDaemonsE2E, RadiosOffAndOn) {
  std::string out = e2e_tmpdir("wan-daemons-radios");
  const char script[] = R"SH(
set -u
iw phy phy1 interface add wlan0 type managed
iw phy phy1 interface add wlan0.1 type managed
iw phy phy0 interface add wlan1 type managed
for i in wlan0 wlan0.1 wlan1; do ip link set $i up; done
st() { printf '%s:' "$1"; for i in wlan0 wlan0.1 wlan1; do printf ' %s=%s' $i $(( $(cat /sys/class/net/$i/flags) & 1 )); done; echo; }
service --dry-run radio_off start > /sandbox/dry; st dry-run
service radio_off_0 start; st off_0
service radio_off start; st off
service radio_on_1 start; st on_1
service radio_off_1 start
nvram set wlan1_net_mode=disabled
service radio_on start; st on-disabled-1
service radio_on_2 start; echo "on_2 $?"
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "radios"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "dry-run: wlan0=1 wlan0.1=1 wlan1=1\n"
            "off_0: wlan0=0 wlan0.1=0 wlan1=1\n"
            "off: wlan0=0 wlan0.1=0 wlan1=0\n"
            "on_1: wlan0=0 wlan0.1=0 wlan1=1\n"
            "on-disabled-1: wlan0=1 wlan0.1=1 wlan1=0\n"
            "on_2 0\n")
      << r.err;
  std::string dry = slurp(out + "/dry");
  for (const char *l : {"interface wlan0 down", "interface wlan0.1 down", "interface wlan1 down"})
    EXPECT_TRUE(has(dry, l)) << l << "\n" << dry;
  EXPECT_TRUE(has(slurp(out + "/messages"), "no radio 2 here, nothing switched on")) << slurp(out + "/messages");
}
