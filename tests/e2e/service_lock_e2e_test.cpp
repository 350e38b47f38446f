// Operations of one service run one at a time, and a failed start says so:
// concurrent restarts of the real dnsmasq and concurrent firewall starts in
// the sandbox, and the exit status and standard error of starts that fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
using strings = std::vector<std::string>;

const std::string fw_data = TEST_DATA_DIR "/firewall";

class ServiceLockE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// Runs the bash script in a sandbox with the set-up; *out is its output
// directory.
cmd_result in_sandbox(const std::string &name, const char *setup, const std::string &script, std::string *out) {
  *out = e2e_tmpdir("svclock-" + name);
  return run_in_sandbox({"bash", "-c", script}, {"--out", *out, "--setup", setup});
}

// The value of the word "key=value" on a line of out, or -1.
int figure(const std::string &out, const std::string &key) {
  for (const std::string &l : lines_of(out)) {
    for (size_t at = 0; at < l.size(); at = l.find(' ', at) == std::string::npos ? l.size() : l.find(' ', at) + 1)
      if (l.compare(at, key.size() + 1, key + "=") == 0) return std::stoi(l.substr(at + key.size() + 1));
  }
  return -1;
}

// The figures named by keys in out, each also printed in the test's output
// after the title.
std::vector<int> figures(const std::string &out, const char *title, std::initializer_list<const char *> keys) {
  std::vector<int> values;
  std::string line = title;
  for (const char *k : keys) {
    values.push_back(figure(out, k));
    line += std::string(" ") + k + "=" + std::to_string(values.back());
  }
  printf("%s\n", line.c_str());
  return values;
}
}  // namespace

// Each round starts many restarts of dnsmasq at once (every third through
// the "restart_dns" main routine, which restarts it by name). Without the lock a
// stop ended the dnsmasq another restart had just started, and starts
// found the port still held by a dying one: rounds ended with no dnsmasq.
// Now every round ends with exactly one, and every restart succeeds.
TEST_F(ServiceLockE2E, ConcurrentDnsmasqRestartsLeaveOneDaemon) {
  const int rounds = 10, per_round = 20;
  std::string script =
      "service defaults start >/dev/null 2>&1\n"
      "service dnsmasq start || exit 3\n"
      "one=0 failed=0\n"
      "for round in $(seq " + std::to_string(rounds) + "); do\n"
      "  rm -f /tmp/st.*\n"
      "  for i in $(seq " + std::to_string(per_round) + "); do\n"
      "    if [ $((i % 3)) = 0 ]; then op='restart_dns main'; else op='dnsmasq restart'; fi\n"
      "    ( service $op >/dev/null 2>/tmp/err.$i; echo $? >/tmp/st.$i ) &\n"
      "  done\n"
      "  wait\n"
      "  n=$(pidof dnsmasq | wc -w)\n"
      "  [ \"$n\" = 1 ] && one=$((one + 1))\n"
      "  bad=$(grep -L '^0$' /tmp/st.* | wc -l)\n"
      "  failed=$((failed + bad))\n"
      "  [ \"$bad\" = 0 ] || cat /tmp/err.* >&2\n"
      "  echo \"round $round: dnsmasq processes $n, failed restarts $bad\"\n"
      "done\n"
      "echo rounds=" + std::to_string(rounds) + " restarts=" + std::to_string(rounds * per_round) +
      " rounds_with_one=$one failed=$failed\n"
      "ip -n lanclient addr add 192.168.1.50/24 dev eth0\n"
      "echo '# answers'; ip netns exec lanclient dig +time=1 +tries=2 @192.168.1.1 localhost | grep -o 'status: [A-Z]*'; "
      "true\n";
  std::string out;
  cmd_result r = in_sandbox("dnsmasq", "dnslan", script, &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<int> f =
      figures(r.out, "concurrent dnsmasq restarts:", {"rounds", "restarts", "rounds_with_one", "failed"});
  EXPECT_EQ(f[2], rounds) << r.out << r.err;  // exactly one dnsmasq after every round
  EXPECT_EQ(f[3], 0) << r.out << r.err;       // no restart failed
  // The one left is a working server.
  EXPECT_EQ(section(r.out, "answers"), strings{"status: NOERROR"}) << r.out;
  std::string log = slurp(out + "/messages");
  EXPECT_EQ(count_of(log, "going on without it"), 0) << log;
  EXPECT_EQ(count_of(log, "not serialised"), 0) << log;
}

// A shell function that holds UDP and TCP port $1 on every address until
// the sandbox ends (for a daemon that must find it taken).
const char hold_port[] =
    "hold_port() {\n"
    "  python3 -c 'import socket,sys,time\n"
    "p=int(sys.argv[1]); u=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); u.bind((\"0.0.0.0\",p))\n"
    "t=socket.socket(); t.bind((\"0.0.0.0\",p)); t.listen(1); open(\"/tmp/held\",\"w\").close(); time.sleep(30)' \"$1\" &\n"
    "  while [ ! -e /tmp/held ]; do sleep 0.05; done\n"
    "}\n";

// The exit status and standard error of a start or restart, with and
// without a fault the daemon or the kernel refuses: status 1 and one line
// naming the service and why on a failure, 0 and nothing otherwise.
TEST_F(ServiceLockE2E, FailedStartsExitOneWithOneLine) {
  struct {
    const char *name;
    const char *setup;   // "dnslan", "fwlab" or "lab"
    const char *before;  // shell run before the operation
    const char *op;      // the operation
    int status;
    const char *err;     // the start of the one line on stderr, "" for none, null: not compared
  } cases[] = {
      {"dnsmasq-good", "dnslan", "", "service dnsmasq start", 0, ""},
      // A file the daemon would refuse is refused by its check, before any start.
      {"dnsmasq-bad-option", "dnslan", "nvram set dnsmasq_options=no-such-option", "service dnsmasq start", 1,
       "dnsmasq: configuration refused, keeping the running one: dnsmasq: bad option at line "},
      {"dnsmasq-port-busy", "dnslan", "hold_port 53",
       "service dnsmasq start", 1,
       "dnsmasq: start failed: dnsmasq exited at once: dnsmasq: failed to create listening socket for port 53: "
       "Address already in use"},
      {"dnsmasq-restart-bad-option", "dnslan",
       "service dnsmasq start >/dev/null 2>&1; nvram set dnsmasq_options=no-such-option", "service dnsmasq restart", 1,
       "dnsmasq: configuration refused, keeping the running one: dnsmasq: bad option at line "},
      {"unbound-good", "dnslan", "nvram set recursive_dns=1", "service unbound start", 0, ""},
      {"unbound-port-busy", "dnslan", "nvram set recursive_dns=1; hold_port 7053", "service unbound start", 1,
       "unbound: start failed: unbound exited at once: "},
      {"firewall-good", "fwlab", "load_settings $D/basic.nvram", "service firewall start", 0, ""},
      {"firewall-refused", "fwlab", "load_settings $D/basic.nvram; break_next_load", "service firewall start", 1,
       "firewall: start failed: the ruleset did not load, a fallback is in force"},
      {"firewall-restart-refused", "fwlab",
       "load_settings $D/basic.nvram; service firewall start >/dev/null 2>&1; break_next_load",
       "service firewall restart", 1, "firewall: start failed: the ruleset did not load, a fallback is in force"},
      // The LAN and WAN bring-ups print progress of their own on standard
      // error (the members checked, the DHCP client's lines): only their
      // status is compared when they succeed.
      {"lan-good", "lab", "", "service lan start", 0, nullptr},
      {"lan-not-a-bridge", "lab", "ip link add br0 type veth peer name x0", "service lan start", 1,
       "lan: start failed: br0 cannot be made a bridge, the LAN is not set up"},
      {"wan-good", "lab", "service lan start >/dev/null 2>&1", "service wan_boot start", 0, nullptr},
      {"wan-client-ends", "lab", "service lan start >/dev/null 2>&1; nvram set wan_ifname=eth9",
       "service wan_boot start", 1, "wan: start failed: udhcpc exited at once with status 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = std::string("set -u; D=") + fw_data + "; . $D/lab_steps.sh\n" + hold_port +
                         "service defaults start >/dev/null 2>&1\n" + c.before + "\n" + c.op +
                         " >/dev/null 2>/sandbox/err; echo $? >/sandbox/status\n";
    std::string out;
    cmd_result r = in_sandbox(std::string("status-") + c.name, c.setup, script, &out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(slurp(out + "/status"), std::to_string(c.status) + "\n");
    std::string err = slurp(out + "/err");
    if (!c.err) continue;
    if (!*c.err) {
      EXPECT_EQ(err, "");
      continue;
    }
    // One line of the program's own, the last; a daemon whose standard
    // error is the caller's (the DHCP client) may have said why before it.
    strings lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    if (strcmp(c.setup, "lab") != 0) {
      EXPECT_EQ(lines.size(), 1u) << err;
    }
    std::string line = lines.back();
    EXPECT_EQ(line.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(count_of(err, line), 1) << err;
    // The same line is in the log.
    EXPECT_NE(slurp(out + "/messages").find(line), std::string::npos) << line;
  }
}

// Concurrent firewall starts while every third whole load is refused: the
// starts whose load was refused exit 1 with their line, the others 0, and
// the ruleset in force at the end is the one a plain start loads.
TEST_F(ServiceLockE2E, ConcurrentFirewallStartsWithRefusedLoads) {
  const int starts = 10;
  std::string script =
      "set -u; D=" + fw_data + "; . $D/lab_steps.sh\n"
      "load_settings $D/basic.nvram\n"
      "service firewall start >/dev/null 2>&1 || exit 3\n"
      "saved >/sandbox/reference\n"
      // An iptables-restore that refuses every third whole load (the
      // feature probes, with arguments, pass unchanged), under its own lock.
      "mkdir -p /run/fwbreak; echo 0 >/run/fwbreak/n\n"
      "cat >/run/fwbreak/iptables-restore <<'EOS'\n"
      "#!/bin/bash\n"
      "[ $# -eq 0 ] || exec /usr/sbin/iptables-restore \"$@\"\n"
      "exec 9>/run/fwbreak/lock; flock 9\n"
      "n=$(( $(cat /run/fwbreak/n) + 1 )); echo $n >/run/fwbreak/n\n"
      "if [ $((n % 3)) = 0 ]; then echo x >>/run/fwbreak/refused\n"
      "  sed '4a -A PREROUTING -m nosuchmatch -j ACCEPT' | /usr/sbin/iptables-restore; exit; fi\n"
      "exec /usr/sbin/iptables-restore\n"
      "EOS\n"
      "chmod 755 /run/fwbreak/iptables-restore; export PATH=/run/fwbreak:$PATH\n"
      "for i in $(seq " + std::to_string(starts) + "); do\n"
      "  ( service firewall start >/dev/null 2>/tmp/err.$i; echo $? >/tmp/st.$i ) &\n"
      "done\n"
      "wait\n"
      "export PATH=${PATH#/run/fwbreak:}\n"
      "echo starts=" + std::to_string(starts) + " refused=$(cat /run/fwbreak/refused 2>/dev/null | wc -l)"
      " exit1=$(grep -l '^1$' /tmp/st.* | wc -l) exit0=$(grep -l '^0$' /tmp/st.* | wc -l)\n"
      "line='firewall: start failed: the ruleset did not load, a fallback is in force'\n"
      "echo lines=$(cat /tmp/err.* | grep -cx \"$line\") other=$(cat /tmp/err.* | grep -vcx \"$line\")\n"
      "saved >/sandbox/final\n";
  std::string out;
  cmd_result r = in_sandbox("firewall", "fwlab", script, &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<int> f = figures(r.out, "concurrent firewall starts:", {"starts", "refused", "exit1", "exit0"});
  int refused = f[1], exit1 = f[2], exit0 = f[3];
  // Ten starts make ten whole loads at least (a refused one is followed by
  // the fallback's): the 3rd, 6th and 9th at least are refused.
  EXPECT_GE(refused, 3) << r.out;
  EXPECT_EQ(exit1, refused) << r.out;
  EXPECT_EQ(exit0 + exit1, starts) << r.out;
  EXPECT_EQ(figure(r.out, "lines"), exit1) << r.out;
  EXPECT_EQ(figure(r.out, "other"), 0) << r.out;
  std::string reference = slurp(out + "/reference");
  ASSERT_NE(reference.find("*filter"), std::string::npos) << reference;
  EXPECT_EQ(slurp(out + "/final"), reference);
}

// The daemon starts, each once with a stand-in that fails at once with a
// line on standard error and once with one that detaches and stays up:
// the failing start exits 1 with one line naming the service, the
// program and its error (the same line logged); the good one exits 0 and
// prints nothing. All cases share one sandbox.
TEST_F(ServiceLockE2E, DaemonStartsExitOneOnlyWhenTheDaemonFails) {
  struct {
    const char *service;
    const char *program;  // what the start runs
    const char *enable;   // settings that make the start run it
  } cases[] = {
      {"resetbutton", "resetbutton", ""},
      {"iptqueue", "iptqueue", "iptqueue_enable=1"},
      {"process_monitor", "process_monitor", "pmonitor_enable=1"},
      {"notifier", "notifier", "warn_enabled=1"},
      {"watchdog", "watchdog", "disable_watchdog=0"},
      {"wland", "wland", ""},
      {"nstxd", "nstxd", "nstxd_enable=1"},
      {"wol", "wol", "wol_enable=1"},
      {"lltd", "lld2d", "lltd_enabled=1 lan_ifname=br0"},
      {"radio_timer", "radio_timer", "radio0_timer_enable=1 wlan0_net_mode=mixed"},
      {"smartdns", "smartdns", "smartdns=1"},
  };
  std::string script =
      "set -u\n"
      "bad() { printf '#!/bin/sh\\necho \"%s: cannot open /dev/misc/%s\" >&2\\nexit 1\\n' $1 $1 > /usr/sbin/$1; "
      "chmod 755 /usr/sbin/$1; }\n"
      "good() { printf '#!/bin/sh\\n(while :; do sleep 1; done) </dev/null >/dev/null 2>&1 &\\nexit 0\\n' > /usr/sbin/$1; "
      "chmod 755 /usr/sbin/$1; }\n"
      "try() { service $1 start >/dev/null 2>/tmp/err; echo \"$1 $2 $? $(cat /tmp/err)\"; }\n"
      "service defaults start >/dev/null 2>&1\n";
  for (const auto &c : cases) {
    std::string s = c.service, p = c.program;
    if (*c.enable) script += std::string("for kv in ") + c.enable + "; do nvram set \"$kv\"; done\n";
    script += "bad " + p + "; try " + s + " bad\ngood " + p + "; try " + s + " good\nservice " + s +
              " stop >/dev/null 2>&1\n";
  }
  // zabbix runs its start-up script; the host name needs the right to set it.
  script +=
      "nvram set zabbix_enable=1; mkdir -p /etc/config\n"
      "echo 'exit 2' > /etc/config/zabbix.startup; try zabbix bad\n"
      "echo 'exit 0' > /etc/config/zabbix.startup; try zabbix good\n"
      "nvram set router_name=gateway\n"
      "setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin service hostname start >/dev/null 2>/tmp/err; "
      "echo \"hostname bad $? $(cat /tmp/err)\"\n"
      "try hostname good\n";
  std::string out;
  cmd_result r = in_sandbox("daemon-starts", "none", script, &out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  strings want;
  for (const auto &c : cases) {
    std::string s = c.service, p = c.program;
    want.push_back(s + " bad 1 " + s + ": start failed: " + p + " exited at once: " + p + ": cannot open /dev/misc/" + p);
    want.push_back(s + " good 0 ");
  }
  want.push_back("zabbix bad 1 zabbix: start failed: /etc/config/zabbix.startup exited with status 2");
  want.push_back("zabbix good 0 ");
  want.push_back("hostname bad 1 hostname: start failed: cannot set the host name: Operation not permitted");
  want.push_back("hostname good 0 ");
  EXPECT_EQ(lines_of(r.out), want) << r.out;
  std::string messages = slurp(out + "/messages");
  for (const std::string &w : want) {
    size_t at = w.find(" bad 1 ");
    if (at != std::string::npos) {
      EXPECT_NE(messages.find(w.substr(at + 7)), std::string::npos) << w;
    }
  }
}
