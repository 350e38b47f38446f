// The simple starts and stops with the real binary in the sandbox: the
// dispatcher's skip path against a live process, stops of real processes
// and their files, the host name, the redial link, and the gpio and
// rtkswitch tools.
#include <gtest/gtest.h>

#include "text_util.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
using strings = std::vector<std::string>;

// Syslog lines ("Mmm dd hh:mm:ss host facility.level TAG: text", the time
// stamp 15 characters wide) as "TAG: text".
strings log_lines(const std::string &messages) {
  strings out;
  for (const std::string &l : lines_of(messages)) {
    if (l.size() < 16) continue;
    size_t host_end = l.find(' ', 16);
    size_t level_end = host_end == std::string::npos ? host_end : l.find(' ', host_end + 1);
    if (level_end != std::string::npos) out.push_back(l.substr(level_end + 1));
  }
  return out;
}

struct sandbox_run {
  cmd_result r;
  std::string out, trace, messages, stubs;
};

// Runs a fixed shell script in a fresh sandbox.
sandbox_run run_script(const std::string &name, const std::string &script, strings opts = {}) {
  std::string out = e2e_tmpdir("simple-ops-" + name);
  opts.insert(opts.begin(), {"--out", out});
  sandbox_run s;
  s.out = out;
  s.r = run_in_sandbox({"bash", "-c", "set -u\n" + script}, opts);
  s.trace = slurp(out + "/trace");
  s.messages = slurp(out + "/messages");
  s.stubs = slurp(out + "/stubs.log");
  return s;
}

// Starts a copy of sleep under a daemon's name, detached, and waits until
// the process table shows it.
const char fake_daemon_fn[] =
    "fake() { mkdir -p /tmp/fake; cp /bin/sleep /tmp/fake/$1; (/tmp/fake/$1 100 >/dev/null 2>&1 &);\n"
    "  for i in $(seq 100); do pidof $1 >/dev/null && return; sleep 0.02; done; echo no-$1; }\n"
    "mark() { echo \"# $1\" >> /sandbox/trace; logger -t mark \"$1\"; }\n";

class SimpleOpsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};
}  // namespace

// The skip path reads the daemon's pid file first: a pid there counts only
// while it is a live process of the daemon's name. sshd's start removes
// "sshd_rsa_host_key" first, so that setting shows whether the start ran.
TEST_F(SimpleOpsE2E, SkipPathPidFileIsOnlyAHint) {
  sandbox_run s = run_script("pidfile", std::string(fake_daemon_fn) + R"SH(
st() { nvram set sshd_rsa_host_key=x; service sshd start >/dev/null 2>&1
  nvram get sshd_rsa_host_key >/dev/null && echo "$1 skipped" || echo "$1 ran"; }
pidfile=/var/run/dropbear.pid
st recorded
fake dropbear
st alive-no-file
echo "$(pidof dropbear)" >$pidfile; st alive-file
echo $$ >$pidfile; st alive-foreign-file
kill -9 "$(pidof dropbear)"; while pidof dropbear >/dev/null; do sleep 0.01; done
st gone-foreign-file
echo 1 >$pidfile; st gone-init-file
fake dropbear; kill -STOP "$(pidof dropbear)"; echo "$(pidof dropbear)" >$pidfile; st stopped-file
)SH");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out,
            "recorded ran\nalive-no-file skipped\nalive-file skipped\nalive-foreign-file skipped\n"
            "gone-foreign-file ran\ngone-init-file ran\nstopped-file skipped\n");
}

// wol is not installed here: every run of it is traced with status 127,
// and each start that runs it fails.
TEST_F(SimpleOpsE2E, WolStartSkipAndStop) {
  sandbox_run s = run_script("wol", std::string(fake_daemon_fn) + R"(
nvram set wol_enable=1
mark first
service wol start 2>/sandbox/err || echo failed-first
mark alive
fake wol
service wol start
pidof wol >/dev/null && echo alive-after-skip
mark disabled
nvram set wol_enable=0
service wol start
pidof wol >/dev/null || echo gone-after-disable
mark enabled
nvram set wol_enable=1
fake wol
service wol start 2>/dev/null || echo failed-enabled
mark unchanged
fake wol
service wol start
mark forced
service wol start -f 2>/dev/null || echo failed-forced
mark late-flag
fake wol
service wol start x -f
mark stopped
service wol stop
pidof wol >/dev/null || echo gone-after-stop
fake wol
mark after-stop
service wol start 2>/dev/null || echo failed-after-stop
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out,
            "failed-first\nalive-after-skip\ngone-after-disable\nfailed-enabled\nfailed-forced\ngone-after-stop\n"
            "failed-after-stop\n");
  EXPECT_EQ(slurp(s.out + "/err"), "wol: start failed: wol could not be run\n");
  const strings ran{"wol => 127"};
  EXPECT_EQ(section(s.trace, "first"), ran);
  // Unchanged settings and a live wol: the dispatcher skips the start.
  EXPECT_EQ(section(s.trace, "alive"), strings{});
  // A changed setting runs the start: it stops wol and, disabled, runs nothing.
  EXPECT_EQ(section(s.trace, "disabled"), strings{});
  EXPECT_EQ(section(s.trace, "enabled"), ran);
  EXPECT_EQ(section(s.trace, "unchanged"), strings{});
  // "-f" right after the method forces the start; later on the line it does not count.
  EXPECT_EQ(section(s.trace, "forced"), ran);
  EXPECT_EQ(section(s.trace, "late-flag"), strings{});
  // The stop cleared the recorded state: the next start runs although the
  // settings are the same and a wol is alive again.
  EXPECT_EQ(section(s.trace, "after-stop"), ran);
  strings log = log_lines(s.messages);
  EXPECT_TRUE(has_line(log, "wol: Wake On LAN Daemon successfully stopped")) << s.messages;
  EXPECT_TRUE(has_line(log, "service: wol")) << s.messages;
}

// Stopping what does not run logs nothing, or only "trying to stop" with
// console_debug.
TEST_F(SimpleOpsE2E, StopOfIdleDaemonIsQuiet) {
  sandbox_run s = run_script("idle", R"(
service cron stop
service wol stop
service zebra stop
service syslog stop
nvram set console_debug=1
logger -t mark debug
service cron stop
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  strings log = log_lines(s.messages);
  strings relevant;
  for (auto &l : log)
    if (l.rfind("nvram: ", 0) != 0) relevant.push_back(l);
  EXPECT_EQ(relevant, (strings{"mark: debug", "cron: daemon trying to stop"})) << s.messages;
  EXPECT_EQ(s.trace, "");
}

// Real processes stopped in the row's order, and the files each row removes.
TEST_F(SimpleOpsE2E, StopsRemoveTheirFiles) {
  sandbox_run s = run_script("files", std::string(fake_daemon_fn) + R"(
mkdir -p /tmp/ppp /tmp/avahi/services /tmp/chilli
show() { for f in "$@"; do [ -e $f ] && echo "$f present" || echo "$f gone"; done; }
: > /tmp/ppp/link; fake pppd; service 3g stop; pidof pppd || echo pppd-stopped; show /tmp/ppp/link
: > /tmp/ppp/link; service heartbeat stop; show /tmp/ppp/link
: > /var/run/httpd.pid; service httpd stop; show /var/run/httpd.pid
: > /tmp/avahi/services/smb.service; service mdns stop; show /tmp/avahi/services/smb.service
# chilli's files go only when chilli was running
: > /tmp/chilli/chilli.conf; service chilli stop; show /tmp/chilli/chilli.conf
fake chilli; service chilli stop; show /tmp/chilli/chilli.conf
: > /tmp/ksmbd.lock; echo 'ksmbd 286720 0 - Live 0x0000000000000000' >"$PROC_MODULES"
service samba3 stop; show /tmp/ksmbd.lock
fake klogd; fake syslogd; service syslog stop; pidof klogd syslogd || echo both-stopped
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out,
            "pppd-stopped\n/tmp/ppp/link gone\n/tmp/ppp/link gone\n/var/run/httpd.pid gone\n"
            "/tmp/avahi/services/smb.service gone\n/tmp/chilli/chilli.conf present\n/tmp/chilli/chilli.conf gone\n"
            "/tmp/ksmbd.lock gone\nboth-stopped\n");
  strings log = log_lines(s.messages);
  for (const char *l : {"pppd: 3g/umts/lte process successfully stopped", "chilli: daemon successfully stopped",
                        "klogd: kernel log daemon successfully stopped", "syslogd: syslog daemon successfully stopped"})
    EXPECT_TRUE(has_line(log, l)) << l << "\n" << s.messages;
  // The in-kernel SMB server's module is unloaded (a stub here; the list of
  // loaded modules names it).
  EXPECT_EQ(s.stubs, "rmmod ksmbd\n");
}

// The FTP server's per-user mounts go with it; other mounts stay.
TEST_F(SimpleOpsE2E, FtpStopUnmountsUserMounts) {
  sandbox_run s = run_script("ftp", R"(
mkdir -p "/tmp/proftpd/users/alice" "/tmp/proftpd/users/my share" /tmp/proftpd/users/alice/inner /tmp/other /tmp/proftpd/etc
mount -t tmpfs t1 /tmp/proftpd/users/alice
mkdir -p /tmp/proftpd/users/alice/inner
mount -t tmpfs t2 /tmp/proftpd/users/alice/inner
mount -t tmpfs t3 "/tmp/proftpd/users/my share"
mount -t tmpfs t4 /tmp/other
: > /tmp/proftpd/etc/proftpd.conf
service ftpsrv stop
grep -c ' /tmp/proftpd/' /proc/mounts
grep -c ' /tmp/other ' /proc/mounts
[ -e /tmp/proftpd/etc/proftpd.conf ] || echo conf-gone
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out, "0\n1\nconf-gone\n");
  EXPECT_EQ(s.trace,
            "umount '/tmp/proftpd/users/my share' => 0\numount /tmp/proftpd/users/alice/inner => 0\n"
            "umount /tmp/proftpd/users/alice => 0\n");
}

// A VDSL PPPoE stop removes the VLAN interface named by the settings, and
// refuses a value that is no interface name.
TEST_F(SimpleOpsE2E, PppoeVdslStop) {
  sandbox_run s = run_script("vdsl", R"(
nvram set wan_vdsl=1
nvram set wan_iface=vdsl0
service pppoe stop
nvram set 'wan_iface=vdsl0;reboot'
service pppoe stop
nvram set wan_vdsl=0
nvram set wan_iface=vdsl1
service pppoe stop
)",
                             {"--stub", "ifconfig"});
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.stubs, "ifconfig vdsl0 down\nvconfig rem vdsl0\n");
  EXPECT_TRUE(has_line(log_lines(s.messages), "pppoe: wan_iface: \"vdsl0;reboot\" is not an interface name, left alone"))
      << s.messages;
}

TEST_F(SimpleOpsE2E, HostName) {
  struct {
    const char *router_name, *wan_domain;
    const char *host, *domain;
    const char *logged;  // or null
  } cases[] = {
      {"myrouter", "home.lan", "myrouter", "home.lan", nullptr},
      {"", "", "orvane", "(none)", nullptr},
      {"bad name", "", "orvane", "(none)", "hostname: router_name: not a valid host name, using \"orvane\""},
      {"-x", "", "orvane", "(none)", "hostname: router_name: not a valid host name, using \"orvane\""},
      {"r1", "bad;domain", "r1", "(none)", "hostname: wan_domain: not a valid domain name, not set"},
  };
  for (auto &c : cases) {
    std::string script = std::string("nvram set 'router_name=") + c.router_name + "'\nnvram set 'wan_domain=" +
                         c.wan_domain + "'\nservice hostname start\ncat /proc/sys/kernel/hostname /proc/sys/kernel/domainname\n";
    sandbox_run s = run_script("hostname", script);
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    EXPECT_EQ(s.r.out, std::string(c.host) + "\n" + c.domain + "\n") << c.router_name;
    if (c.logged) {
      EXPECT_TRUE(has_line(log_lines(s.messages), c.logged)) << s.messages;
    }
  }
  // A newline in the name cannot reach the kernel's host name.
  sandbox_run s = run_script("hostname-nl", "nvram set router_name=$'a\\nb'\nservice hostname start\nhostname\n");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out, "orvane\n");
}

// A stand-in for the redial daemon: it records its arguments and stays in
// the foreground, as the daemon does; "redial-dies" ends at once instead.
const char redial_standin[] =
    "printf '#!/bin/sh\\necho \"$0 $*\" >> /sandbox/redial.log\\nexec sleep 30\\n' > /usr/sbin/redial\n"
    "chmod 755 /usr/sbin/redial\n";

// The redial daemon runs as "redial" through its link in root's /tmp/ppp.
TEST_F(SimpleOpsE2E, RedialStart) {
  sandbox_run s = run_script("redial", std::string(redial_standin) + R"(
nvram set ppp_redialperiod=30
service redial start || echo failed
stat -c '%a %U' /tmp/ppp
readlink /tmp/ppp/redial
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out, "755 root\n/sbin/redial\n");
  EXPECT_EQ(slurp(s.out + "/redial.log"), "/tmp/ppp/redial 30\n");
  strings trace = lines_of(s.trace);
  ASSERT_EQ(trace.size(), 1u) << s.trace;
  EXPECT_EQ(trace[0].rfind("/tmp/ppp/redial 30 => &", 0), 0u) << trace[0];
  EXPECT_TRUE(has_line(log_lines(s.messages), "ppp_redial: ppp_redial successfully started")) << s.messages;

  // A period that is no number, a /tmp/ppp of another user, or a redial
  // that ends at once: the start fails with its one line.
  struct {
    const char *setup, *err;
  } bad_cases[] = {
      {"nvram set 'ppp_redialperiod=30 -x'",
       "redial: start failed: ppp_redialperiod: not a number of seconds, redial not started\n"},
      {"nvram set ppp_redialperiod=30; mkdir /tmp/ppp; chown nobody /tmp/ppp",
       "redial: start failed: /tmp/ppp cannot be made, redial not started\n"},
      {"nvram set ppp_redialperiod=30; printf '#!/bin/sh\\nexit 3\\n' > /usr/sbin/redial; chmod 755 /usr/sbin/redial",
       "redial: start failed: redial exited at once with status 3\n"},
  };
  for (const auto &c : bad_cases) {
    sandbox_run bad = run_script("redial-bad", std::string(c.setup) + "\nservice redial start 2>/sandbox/err\n");
    EXPECT_EQ(bad.r.status, 1) << c.setup << bad.r.err;
    EXPECT_EQ(slurp(bad.out + "/err"), c.err) << c.setup;
    if (strstr(c.setup, "exit 3")) continue;
    EXPECT_EQ(bad.trace, "") << c.setup;
  }
}

TEST_F(SimpleOpsE2E, GpioTool) {
  sandbox_run s = run_script("gpio", R"(
timeout 1 service gpio main poll 3
echo "poll $?"
service gpio main enable 3; echo "enable $?"
service gpio main init 3; echo "init $?"
service gpio main enable 2>&1; echo "usage $?"
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  // The sandbox board has no pins: the first reading (-1) prints, the same
  // value never again, until the timeout ends the endless poll.
  EXPECT_EQ(s.r.out, "FFFFFFFF\npoll 124\nenable 0\ninit 0\ngpio <poll | enable | disable> <pin>\nusage 1\n");
  strings log = log_lines(s.messages);
  EXPECT_TRUE(has_line(log, "gpio: board sandbox has no GPIO 3, not set to 1")) << s.messages;
  // Logged once per process, not once per reading.
  int no_pin = 0;
  for (auto &l : log) no_pin += l == "gpio: board sandbox has no GPIO 3";
  EXPECT_EQ(no_pin, 2) << s.messages;  // the poll and the init
}

TEST_F(SimpleOpsE2E, RtkswitchTool) {
  sandbox_run s = run_script("rtkswitch", R"(
service rtkswitch main 0 2>&1; echo "nodev $?"
: > /dev/rtkswitch
service rtkswitch main 25 2>/tmp/usage; echo "high $?"; head -1 /tmp/usage; wc -l < /tmp/usage
service rtkswitch main 6 0x10 2>&1; echo "ioctl $?"
service rtkswitch main 2>/dev/null; echo "none $?"
)");
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.out,
            "/dev/rtkswitch: No such file or directory\nnodev 255\nhigh 0\nUsage:\n21\n"
            "rtkswitch ioctl: Inappropriate ioctl for device\nioctl 255\nnone 255\n");
}
