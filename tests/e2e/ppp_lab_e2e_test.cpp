// The PPP connections against the PPP lab: a real L2TP tunnel between the
// router's xl2tpd and an LNS in the ISP namespace, PPPoE discovery with the
// values of the generated options file against a real access
// concentrator, the pppoecd disconnect callback, and the mobile modem paths
// with a uqmi stand-in that answers as a modem does. pppd itself cannot run
// here (no /dev/ppp): it is the recording stub.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
class PppLabE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

const char kPrelude[] = R"SH(
set -u
wait_for() { for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done; echo "timeout: $1" >&2; return 1; }
service defaults start >/dev/null
nvram set wan_ifname=eth0
nvram set ppp_username=user1
nvram set ppp_passwd=pw1
)SH";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST_F(PppLabE2E, L2tpTunnelComesUpAndGoesDown) {
  std::string out = e2e_tmpdir("ppp-l2tp");
  std::string script = std::string(kPrelude) + R"SH(
nvram set wan_proto=l2tp
nvram set l2tp_use_dhcp=0
nvram set wan_ipaddr=10.64.0.2
nvram set wan_netmask=255.255.255.0
nvram set l2tp_wan_gateway=10.64.0.1
nvram set l2tp_server_name=10.64.0.1
nvram set l2tp_req_chap=0
service l2tp_boot start
wait_for "grep -q 'Call established with 10.64.0.1' /sandbox/messages" && echo call
wait_for "grep -q 'file /tmp/ppp/options.l2tp' /sandbox/stubs.log" && echo pppd
stat -c '%n %a %U' /tmp/xl2tpd /var/run/xl2tpd /tmp/xl2tpd/xl2tpd.conf /tmp/ppp/options.l2tp /tmp/ppp/pap-secrets \
  /tmp/ppp/chap-secrets > /sandbox/modes
nvram get l2tp_server_ip > /sandbox/server
service l2tp stop
pidof xl2tpd >/dev/null || echo xl2tpd gone
# With no xl2tpd reading its pipe, a connect request fails at once.
mkfifo -m 0600 /var/run/xl2tpd/l2tp-control 2>/dev/null
timeout 10 service force_to_dial start; echo "dial $?"
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "ppplab", "--stub", "pppd"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "call\npppd\nxl2tpd gone\ndial 0\n") << r.err;
  std::string messages = slurp(out + "/messages");
  EXPECT_TRUE(has(messages, "Connection established to 10.64.0.1, 1701")) << messages;
  EXPECT_TRUE(has(messages, "/var/run/xl2tpd/l2tp-control: xl2tpd is not reading it, no connect request sent"))
      << messages;
  std::string stubs = slurp(out + "/stubs.log");
  EXPECT_TRUE(has(stubs, "passive nodetach : refuse-pap auth name user1 file /tmp/ppp/options.l2tp")) << stubs;
  EXPECT_EQ(slurp(out + "/server"), "10.64.0.1\n");
  EXPECT_EQ(slurp(out + "/modes"),
            "/tmp/xl2tpd 755 root\n/var/run/xl2tpd 755 root\n/tmp/xl2tpd/xl2tpd.conf 600 root\n"
            "/tmp/ppp/options.l2tp 600 root\n/tmp/ppp/pap-secrets 600 root\n/tmp/ppp/chap-secrets 600 root\n");
}

TEST_F(PppLabE2E, PppoeDiscoveryWithTheGeneratedValues) {
  std::string out = e2e_tmpdir("ppp-pppoe");
  // The interface, service and host-uniq are read back from the file the
  // router wrote; a service the concentrator does not offer gets no offer.
  std::string script = std::string(kPrelude) + R"SH(
nvram set wan_proto=pppoe
nvram set pppoe_host_uniq=0a0b0c
for svc in internet nosuch; do
  nvram set pppoe_service=$svc
  service wan_boot start >/dev/null 2>&1
  f=/tmp/ppp/options.pppoe
  nic=$(sed -n 's/^nic-//p' $f)
  s=$(sed -n "s/^ rp_pppoe_service '\([^']*\)' host-uniq \([0-9a-f]*\)$/\1/p" $f)
  hu=$(sed -n "s/^ rp_pppoe_service '[^']*' host-uniq \([0-9a-f]*\)$/\1/p" $f)
  echo "$svc: nic=$nic service=$s uniq=$hu"
  timeout 20 pppoe-discovery -I "$nic" -S "$s" -W "$hu" -t 1 -a 2 > /sandbox/disc-$svc 2>&1
done
true
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "ppplab", "--stub", "pppd", "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "internet: nic=eth0 service=internet uniq=0a0b0c\nnosuch: nic=eth0 service=nosuch uniq=0a0b0c\n");
  std::string good = slurp(out + "/disc-internet"), bad = slurp(out + "/disc-nosuch");
  EXPECT_TRUE(has(good, "Access-Concentrator: isp-ac")) << good;
  EXPECT_TRUE(has(bad, "Timeout waiting for PADO packets")) << bad;
  EXPECT_FALSE(has(bad, "isp-ac")) << bad;
}

TEST_F(PppLabE2E, DisconnectedPppoeRedialsOnlyADemandSession) {
  struct {
    const char *name, *settings, *session;
    bool redial;
  } cases[] = {
      {"demand off", "nvram set ppp_demand=0", "0", false},
      {"an action pending", "nvram set ppp_demand=1; nvram set action_service=start_pppoe", "0", false},
      {"no such session", "nvram set ppp_demand=1", "7", false},
      {"demand session 1", "nvram set ppp_demand_1=1; nvram set ppp_username_1=u1; nvram set ppp_passwd_1=sEcr3t",
       "1", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("ppp-disc");
    std::string script = std::string(kPrelude) + c.settings +
                         "\nnvram set pppoe_pid1=1\nnvram set pppoe_ifname1=ppp9\n"
                         "service disconnected_pppoe main " + c.session + "; echo \"rc $?\"\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--stub", "pppoecd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc 0\n");
    std::string trace = slurp(out + "/trace"), stubs = slurp(out + "/stubs.log"), msgs = slurp(out + "/messages");
    if (!c.redial) {
      // Nothing: no session cleared or started, no DNS restart.
      EXPECT_FALSE(has(trace, "pppoecd")) << trace;
      EXPECT_FALSE(has(trace, "op restart_dnsmasq")) << trace;
      EXPECT_FALSE(has(stubs, "pppoecd")) << stubs;
      continue;
    }
    EXPECT_TRUE(has(stubs, "pppoecd eth0 -u u1 -p sEcr3t ")) << stubs;
    // The password reaches pppoecd only: the trace and the log show a
    // placeholder; pid 1 is no pppoecd and is not signalled.
    EXPECT_TRUE(has(trace, "pppoecd eth0 -u u1 -p '********' ")) << trace;
    EXPECT_FALSE(has(trace, "sEcr3t"));
    EXPECT_FALSE(has(msgs, "sEcr3t"));
    EXPECT_TRUE(has(msgs, "pppoe_pid1: not the pid of a pppoecd, nothing signalled")) << msgs;
    EXPECT_TRUE(has(trace, "op restart_dnsmasq")) << trace;
  }
}

// A uqmi that answers as a QMI modem does: the client id, registered, the
// data session connected, the signal of an LTE cell.
const char kUqmi[] = R"SH(
cat > /usr/sbin/uqmi <<'EOF'
#!/bin/bash
printf -v line ' %q' "$@"
echo "uqmi$line" >> /sandbox/stubs.log
case "$*" in
  *--get-client-id*) echo 5 ;;
  *--get-serving-system*) echo '{"registration":"registered","plmn_mcc":262}' ;;
  *--get-data-status*) echo '"connected"' ;;
  *--get-signal-info*) echo '{"type":"lte","rssi":-67,"rsrq":-9,"snr":12.4}' ;;
esac
exit 0
EOF
chmod 755 /usr/sbin/uqmi
)SH";

TEST_F(PppLabE2E, QmiBringUpWithAModemStandIn) {
  std::string out = e2e_tmpdir("ppp-qmi");
  std::string script = std::string(kPrelude) + kUqmi + R"SH(
echo qmi > /run/sandbox/modem; echo qmi >> /run/sandbox/modem
nvram set wan_proto=3g
nvram set wan_select=2
nvram set wan_apn_2="internet.test"
nvram set wan_pin_2=1234
nvram set wan_roaming_2=1
nvram set wan_conmode_2=6
nvram set ppp_username_2="it's me"
nvram set ppp_passwd_2='p$(w)'
echo 9 > /tmp/qmi-clientid
service wan_boot start >/dev/null 2>&1
echo "clientid $(cat /tmp/qmi-clientid) status $(cat /tmp/qmistatus)"
stat -c '%a %U' /tmp/qmi-connect.sh
sh -n /tmp/qmi-connect.sh && echo parses
echo 0 > /tmp/qmistatus
service check_qmi start
echo "status $(cat /tmp/qmistatus) signal $(nvram get wan_3g_signal) mode $(nvram get wan_3g_mode)"
rm /tmp/qmi-clientid
service check_qmi start
echo "no client: status $(cat /tmp/qmistatus)"
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "clientid 5 status 1\n700 root\nparses\nstatus 1 signal RSSI: -67 / RSRQ: -9 mode lte\n"
            "no client: status 0\n")
      << r.err;
  std::vector<std::string> uqmi = with_prefix(slurp(out + "/stubs.log"), "uqmi ");
  std::vector<std::string> want = {
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,9 --release-client-id wds",
      "uqmi -d /dev/cdc-wdm0 --set-network-roaming any",
      "uqmi -d /dev/cdc-wdm0 --set-network-modes lte",
      "uqmi -d /dev/cdc-wdm0 --verify-pin1 1234",
      "uqmi -d /dev/cdc-wdm0 --get-client-id wds",
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,5 --keep-client-id wds --get-serving-system",
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,5 --start-network internet.test --auth-type both --username "
      "it\\'s\\ me --password p\\$\\(w\\) --keep-client-id wds",
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,5 --keep-client-id wds --get-data-status",
      // The status check.
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,5 --keep-client-id wds --get-data-status",
      "uqmi -d /dev/cdc-wdm0 --set-client-id wds\\,5 --keep-client-id wds --get-signal-info",
  };
  EXPECT_EQ(uqmi, want);
}

TEST_F(PppLabE2E, ModemDialUpAndDirectIp) {
  struct {
    const char *name, *modem, *settings;
    std::vector<std::string> comgt;  // the trace's comgt lines, in order
    bool pppd;
  } cases[] = {
      {"dial-up on slot 1", "/dev/ttyUSB2\n/dev/ttyUSB0\n",
       "nvram set wan_apn=internet; nvram set wan_pin=0000; nvram set wan_dial=9",
       {"env COMGTAPN=internet comgt -s -d /dev/ttyUSB2 APN", "env COMGTPIN=0000 comgt -s -d /dev/ttyUSB2 PIN"},
       true},
      {"a hostile APN sends no AT command", "/dev/ttyUSB2\n/dev/ttyUSB0\n",
       "nvram set wan_apn='x\"\r\nAT+INJECTED'", {}, false},
      {"direct IP", "/dev/ttyUSB2\nsierradirectip\n", "nvram set wan_apn=internet",
       {"env COMGTAPN=internet COMGTPROF=3 comgt -s -d /dev/ttyUSB2 /etc/comgt/dip-apn.comgt",
        "comgt -d /dev/ttyUSB2 -s /etc/comgt/hangup-dip.comgt",
        "env '********' COMGTUSERNAME=user1 COMGTPROF=3 comgt -s -d /dev/ttyUSB2 "
        "/etc/comgt/dip-auth.comgt",
        "env COMGTPROF=3 comgt -s -d /dev/ttyUSB2 /etc/comgt/dip-prof.comgt",
        "comgt -d /dev/ttyUSB2 -s /etc/comgt/dial-dip.comgt"},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("ppp-modem");
    std::string script = std::string(kPrelude) + "printf '" + c.modem + "' > /run/sandbox/modem\n" +
                         "nvram set wan_proto=3g\n" + c.settings +
                         "\nservice wan_boot start >/dev/null 2>&1\n"
                         "[ -e /tmp/ppp/options.pppoe ] && stat -c '%a' /tmp/ppp/options.pppoe\n"
                         "grep connect /tmp/ppp/options.pppoe 2>/dev/null\n"
                         "true\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--stub", "pppd", "--stub", "comgt", "--stub", "ledtool"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string trace = slurp(out + "/trace");
    std::vector<std::string> comgt;
    for (const std::string &l : lines_of(trace))
      if (has(l, "comgt ") && !has(l, "pppd")) comgt.push_back(l.substr(0, l.find(" => ")));
    EXPECT_EQ(comgt, c.comgt) << trace;
    EXPECT_FALSE(has(trace, "pw1")) << trace;
    std::string stubs = slurp(out + "/stubs.log");
    EXPECT_EQ(has(stubs, "pppd file /tmp/ppp/options.pppoe"), c.pppd) << stubs;
    if (c.pppd) {
      EXPECT_EQ(r.out, "600\nconnect \"COMGTDIAL='*99***1#' /usr/sbin/comgt -s -d /dev/ttyUSB0 /etc/comgt/dial.comgt "
                       ">/tmp/comgt.out 2>&1\"\n");
    }
  }
}

}  // namespace
