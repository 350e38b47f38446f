// The table of simple stops (processes, descriptions, timeouts, files and
// further steps in their order), the conditions of the simple starts as seen
// in the runner's trace with recording programs first on PATH, and the gpio
// and rtkswitch tools.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/simple_starts.h"
#include "daemons/simple_stops.h"
#include "dispatch/registry.h"
#include "network/switch_tools.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "sysinit/gpio_tool.h"

extern char **environ;

namespace {
using strings = std::vector<std::string>;

// Programs the operations run, replaced by scripts that only succeed.
const char *const fake_programs[] = {"iptqueue", "process_monitor", "notifier", "watchdog", "resetbutton",
                                     "wland",    "nstxd",           "wol",      "lld2d",    "radio_timer",
                                     "sh",       "ifconfig",        "vconfig",  "kill",     "umount"};

// A temporary directory in the build tree with the fake programs, put first
// (and alone) on PATH, and the runner's trace file.
class RunnerSandbox : public ::testing::Test {
 protected:
  std::string dir, bin, trace;
  std::string saved_path;
  bool had_trace = false;
  std::string saved_trace;

  void SetUp() override {
    nvram_use_memory();
    std::string tmpl = TEST_TMP_DIR "/simple-ops-XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    bin = dir + "/bin";
    trace = dir + "/trace";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *p : fake_programs)
      ASSERT_EQ(write_file((bin + "/" + p).c_str(), "#!/bin/sh\nexit 0\n", 0755), 0);
    const char *path = getenv("PATH");
    saved_path = path ? path : "";
    const char *t = getenv("SERVICE_TRACE");
    had_trace = t != nullptr;
    if (t) saved_trace = t;
    setenv("PATH", bin.c_str(), 1);
    setenv("SERVICE_TRACE", trace.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    if (had_trace)
      setenv("SERVICE_TRACE", saved_trace.c_str(), 1);
    else
      unsetenv("SERVICE_TRACE");
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }

  // The trace lines written since the last call.
  strings traced() {
    std::string text;
    strings lines;
    if (!read_file(trace.c_str(), text)) return lines;
    unlink(trace.c_str());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      lines.push_back(text.substr(pos, eol - pos));
      pos = eol + 1;
    }
    return lines;
  }
};

// The trace line of a run of argv, without its exit status.
std::string quoted(const strings &argv) {
  std::vector<const char *> v;
  for (auto &a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return trace_quote(v.data());
}

// Each line is the quoted command line and the exit status: 0, the fake
// program did run.
void expect_runs(const strings &lines, const std::vector<strings> &want, const std::string &what) {
  strings expected;
  for (auto &w : want) expected.push_back(quoted(w) + " => 0");
  EXPECT_EQ(lines, expected) << what;
}

// Recording actions for run_simple_stop.
strings steps;
int running_answer = 0;
int record_stop(const char *name, const char *description, int timeout) {
  steps.push_back(std::string("stop ") + name + "|" + description + "|" + std::to_string(timeout));
  return running_answer;
}
int record_remove(const char *path) {
  steps.push_back(std::string("rm ") + path);
  return 0;
}
const stop_actions recording = {record_stop, record_remove};

strings run_row(const char *service, int running) {
  steps.clear();
  running_answer = running;
  const simple_stop *row = find_simple_stop(service);
  EXPECT_NE(row, nullptr) << service;
  if (row) {
    EXPECT_EQ(run_simple_stop(*row, recording), running ? 1 : 0) << service;
  }
  return steps;
}

// A child of this test under a daemon's name: a copy of sleep.
struct named_child {
  pid_t pid = -1;
  named_child(const std::string &dir, const char *name) {
    std::string path = dir + "/" + name;
    std::string sleep_bin;
    if (!read_file("/bin/sleep", sleep_bin) || write_file(path.c_str(), sleep_bin, 0755) != 0) return;
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("30"), nullptr};
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
    for (int i = 0; i < 100 && pid > 0 && pidof(name) != pid; ++i) usleep(10000);
  }
  ~named_child() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};
}  // namespace

// Every row points at a registry service whose stop is built, and a row that
// clears its state belongs to a service with a dependency list.
TEST(SimpleStopTable, RowsMatchTheRegistry) {
  unsigned n = 0;
  const simple_stop *rows = simple_stop_rows(&n);
  ASSERT_GT(n, 50u);
  for (unsigned i = 0; i < n; ++i) {
    const service_entry *e = find_service(rows[i].service);
    ASSERT_NE(e, nullptr) << rows[i].service;
    ASSERT_NE(e->stop, nullptr) << rows[i].service;
    EXPECT_FALSE(is_not_built(e->stop)) << rows[i].service;
    EXPECT_EQ(rows[i].clear_state, e->deps != nullptr) << rows[i].service;
    EXPECT_NE(rows[i].procs[0], '\0') << rows[i].service;
  }
}

class SimpleStopSteps : public RunnerSandbox {};

// Further steps that run programs find only the recording ones.
TEST_F(SimpleStopSteps, InOrder) {
  struct {
    const char *service;
    int running;
    strings want;
  } cases[] = {
      {"3g", 1, {"rm /tmp/ppp/link", "stop pppd|3g/umts/lte process|2"}},
      {"pppoe", 0, {"rm /tmp/ppp/link", "stop pppd|pppoe process|2"}},
      {"pppoe_dual", 0, {"rm /tmp/ppp/link", "stop pppd|pppoe daemon|2"}},
      {"heartbeat", 0, {"stop bpalogin|bpalogin|2", "rm /tmp/ppp/link"}},
      {"heartbeat_redial", 1, {"stop bpalogin|bpalogin|2", "rm /tmp/ppp/link"}},
      {"transmission", 1, {"stop transmissiond|daemon|10"}},
      {"wol", 1, {"stop wol|Wake On LAN Daemon|2"}},
      {"ntpc", 0, {"stop ntpclient|Network Time Protocol client|2"}},
      {"syslog", 1, {"stop klogd|kernel log daemon|2", "stop syslogd|syslog daemon|2"}},
      {"httpd", 0, {"stop httpd|daemon|2", "rm /var/run/httpd.pid"}},
      {"radvd", 0, {"stop radvd|daemon|2", "rm /var/run/radvd.pid"}},
      {"upnp", 0, {"stop upnp|daemon|2", "rm /tmp/bcmupnp.pid"}},
      {"mdns", 0, {"stop avahi-daemon|avahi-daemon|2", "rm /tmp/avahi/services/smb.service"}},
      {"ftpsrv",
       0,
       {"rm /tmp/proftpd/etc/passwd", "rm /tmp/proftpd/etc/proftpd.conf", "rm /tmp/proftpd/etc/proftpd.scoreboard",
        "stop proftpd|FTP Server|2"}},
      {"zebra",
       0,
       {"stop watchquagga|daemon|2", "stop zebra|daemon|2", "stop ripd|daemon|2", "stop ospfd|daemon|2",
        "stop ospf6d|daemon|2", "stop bgpd|daemon|2"}},
      // chilli's files go only when it was running.
      {"chilli", 0, {"stop chilli|daemon|2"}},
      {"chilli",
       1,
       {"stop chilli|daemon|2", "rm /tmp/chilli/chilli.conf", "rm /tmp/chilli/hotss.conf", "rm /tmp/chilli/ip-up.sh",
        "rm /tmp/chilli/ip-down.sh", "rm /var/run/chilli1"}},
  };
  for (auto &c : cases) EXPECT_EQ(run_row(c.service, c.running), c.want) << c.service << " running " << c.running;
}

// A stop of a service with a dependency list makes the next start run.
TEST(SimpleStopTable, ClearsTheStateRecord) {
  nvram_use_memory();
  unsigned n = 0;
  const simple_stop *rows = simple_stop_rows(&n);
  int checked = 0;
  for (unsigned i = 0; i < n; ++i) {
    const service_entry *e = find_service(rows[i].service);
    if (!e || !e->deps || rows[i].after != NO_STEP) continue;  // further steps are tested on their own
    const char *list = e->deps();
    nvram_states(list);
    ASSERT_EQ(nvram_states(list), 0) << rows[i].service;
    steps.clear();
    run_simple_stop(rows[i], recording);
    EXPECT_NE(nvram_states(list), 0) << rows[i].service;
    ++checked;
  }
  EXPECT_GE(checked, 10);
  // A service without a list leaves other records alone.
  nvram_set("wol_enable", "1");
  nvram_states("wol_enable");
  run_row("cron", 0);
  EXPECT_EQ(nvram_states("wol_enable"), 0);
}

// With a VDSL WAN the PPPoE stop takes the VLAN interface down and removes
// it; the interface name from the settings is checked first.
TEST_F(SimpleStopSteps, PppoeVdsl) {
  struct {
    const char *vdsl, *iface;
    std::vector<strings> want;
  } cases[] = {
      {"1", "vdsl0", {{"ifconfig", "vdsl0", "down"}, {"vconfig", "rem", "vdsl0"}}},
      {"1", "eth0.7", {{"ifconfig", "eth0.7", "down"}, {"vconfig", "rem", "eth0.7"}}},
      {"0", "vdsl0", {}},
      {nullptr, "vdsl0", {}},
      {"1", "vdsl0; reboot", {}},
      {"1", "$(reboot)", {}},
      {"1", "", {}},
      {"1", "a-very-long-interface-name", {}},
  };
  for (auto &c : cases) {
    nvram_use_memory();
    if (c.vdsl) nvram_set("wan_vdsl", c.vdsl);
    nvram_set("wan_iface", c.iface);
    strings got = run_row("pppoe", 1);
    EXPECT_EQ(got, (strings{"rm /tmp/ppp/link", "stop pppd|pppoe process|2"})) << c.iface;
    expect_runs(traced(), c.want, std::string("pppoe ") + (c.vdsl ? c.vdsl : "unset") + " " + c.iface);
  }
}

// A zabbix agent still found after the stop gets signal 9 by its id.
TEST_F(SimpleStopSteps, ZabbixKillsWhatIsLeft) {
  if (pidof("zabbix_agentd") > 0) GTEST_SKIP() << "a zabbix_agentd runs on this machine";
  run_row("zabbix", 0);
  expect_runs(traced(), {}, "zabbix, none left");
  named_child agent(dir, "zabbix_agentd");
  ASSERT_GT(agent.pid, 0);
  ASSERT_EQ(pidof("zabbix_agentd"), agent.pid);
  EXPECT_EQ(run_row("zabbix", 1), (strings{"stop zabbix_agentd|daemon|2"}));
  expect_runs(traced(), {{"kill", "-9", std::to_string(agent.pid)}}, "zabbix, one left");
}

// Each running VPN component is told to stop by both copies of its control
// program before it is stopped; one that does not run is only stopped.
TEST_F(SimpleStopSteps, SoftetherControlPrograms) {
  for (const char *p : {"vpnserver", "vpnbridge", "vpnclient"})
    if (pidof(p) > 0) GTEST_SKIP() << "a " << p << " runs on this machine";
  for (const char *p : {"/jffs/var/softethervpn/vpnbridge", "/var/softethervpn/vpnbridge"})
    if (access(p, F_OK) == 0) GTEST_SKIP() << p << " is installed on this machine";
  named_child bridge(dir, "vpnbridge");
  ASSERT_GT(bridge.pid, 0);
  EXPECT_EQ(run_row("softether", 0), (strings{"stop vpnserver|SoftEther Server|2", "stop vpnbridge|SoftEther Bridge|2",
                                               "stop vpnclient|SoftEther Client|2"}));
  // Neither control program is installed here: both runs fail to start.
  EXPECT_EQ(traced(), (strings{quoted({"/jffs/var/softethervpn/vpnbridge", "stop"}) + " => 127",
                               quoted({"/var/softethervpn/vpnbridge", "stop"}) + " => 127"}));
}

class SimpleStarts : public RunnerSandbox {};

// Which settings make a start run its daemon. A start that stops its daemon
// first would stop a process of that name on this machine: skipped if one runs.
TEST_F(SimpleStarts, Conditions) {
  using kv = std::vector<std::pair<const char *, const char *>>;  // value null: unset
  struct {
    int (*start)();
    const char *stops;  // the process the start stops first, or null
    kv settings;
    strings runs;  // empty: nothing runs
  } cases[] = {
      {start_iptqueue, nullptr, {{"iptqueue_enable", "0"}}, {}},
      {start_iptqueue, nullptr, {{"iptqueue_enable", "1"}}, {"iptqueue"}},
      {start_iptqueue, nullptr, {}, {"iptqueue"}},
      {start_process_monitor, nullptr, {{"pmonitor_enable", "0"}}, {}},
      {start_process_monitor, nullptr, {{"pmonitor_enable", "1"}}, {"process_monitor"}},
      {start_process_monitor, nullptr, {}, {"process_monitor"}},
      {start_notifier, nullptr, {{"warn_enabled", "0"}}, {}},
      {start_notifier, nullptr, {{"warn_enabled", "1"}}, {"notifier"}},
      {start_notifier, nullptr, {}, {}},
      {start_watchdog, nullptr, {{"disable_watchdog", "0"}}, {"watchdog"}},
      {start_watchdog, nullptr, {{"disable_watchdog", "1"}}, {}},
      {start_watchdog, nullptr, {}, {"watchdog"}},
      {start_resetbutton, nullptr, {}, {"resetbutton"}},
      {start_wland, "wland", {}, {"wland"}},
      {start_nstxd, "nstxd", {{"nstxd_enable", "0"}}, {}},
      {start_nstxd, "nstxd", {{"nstxd_enable", "1"}}, {"nstxd"}},
      {start_nstxd, "nstxd", {}, {}},
      {start_wol, "wol", {{"wol_enable", "0"}}, {}},
      {start_wol, "wol", {{"wol_enable", "1"}}, {"wol"}},
      {start_wol, "wol", {}, {"wol"}},
      {start_lltd, "lld2d", {{"lltd_enabled", "0"}, {"lan_ifname", "br0"}}, {}},
      {start_lltd, "lld2d", {{"lltd_enabled", "1"}, {"lan_ifname", "br0"}}, {"lld2d", "br0"}},
      {start_lltd, "lld2d", {{"lan_ifname", "br0"}}, {"lld2d", "br0"}},
      {start_lltd, "lld2d", {{"lltd_enabled", "1"}, {"lan_ifname", "br0 -x"}}, {}},
      {start_lltd, "lld2d", {{"lltd_enabled", "1"}, {"lan_ifname", "br0\nx"}}, {}},
      {start_lltd, "lld2d", {{"lltd_enabled", "1"}}, {}},
      {start_zabbix, "zabbix_agentd", {{"zabbix_enable", "0"}}, {}},
      {start_zabbix, "zabbix_agentd", {{"zabbix_enable", "1"}}, {"sh", "/etc/config/zabbix.startup"}},
      {start_zabbix, "zabbix_agentd", {}, {}},
      // The radio timer runs unless every radio's timer is off or every radio is disabled.
      {start_radio_timer, nullptr, {}, {"radio_timer"}},
      {start_radio_timer,
       nullptr,
       {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}, {"radio2_timer_enable", "0"}},
       {}},
      {start_radio_timer,
       nullptr,
       {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "1"}, {"radio2_timer_enable", "0"}},
       {"radio_timer"}},
      {start_radio_timer, nullptr, {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}}, {"radio_timer"}},
      {start_radio_timer,
       nullptr,
       {{"radio0_timer_enable", "1"},
        {"wlan0_net_mode", "disabled"},
        {"wlan1_net_mode", "disabled"},
        {"wlan2_net_mode", "disabled"}},
       {}},
      {start_radio_timer,
       nullptr,
       {{"radio0_timer_enable", "1"}, {"wlan0_net_mode", "mixed"}, {"wlan1_net_mode", "disabled"},
        {"wlan2_net_mode", "disabled"}},
       {"radio_timer"}},
  };
  int n = 0;
  std::string skipped;
  for (auto &c : cases) {
    ++n;
    if (c.stops && pidof(c.stops) > 0) {
      skipped += std::string(" ") + c.stops;
      continue;
    }
    nvram_use_memory();
    for (auto &s : c.settings) nvram_set(s.first, s.second);
    c.start();
    std::vector<strings> want;
    if (!c.runs.empty()) want.push_back(c.runs);
    expect_runs(traced(), want, "case " + std::to_string(n));
  }
  if (!skipped.empty()) GTEST_SKIP() << "cases not run, these run on this machine:" << skipped;
}

namespace {
struct main_result {
  int status;
  std::string out, err;
};
main_result call_main(int (*fn)(int, char **), strings args) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = fn(static_cast<int>(args.size()), argv.data());
  main_result r{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  return r;
}
}  // namespace

TEST(GpioTool, ArgumentsAndCommands) {
  if (strcmp(board_name(), "sandbox") != 0) GTEST_SKIP() << "would drive the pins of board " << board_name();
  nvram_use_memory();
  const std::string usage = "gpio <poll | enable | disable> <pin>\n";
  struct {
    strings args;
    int status;
    std::string err;
  } cases[] = {
      {{"gpio"}, 1, usage},
      {{"gpio", "enable"}, 1, usage},
      {{"gpio", "enable", "3", "x"}, 1, usage},
      {{"gpio", "enable", "three"}, 1, usage},
      {{"gpio", "enable", "-1"}, 1, usage},
      {{"gpio", "enable", "3"}, 0, ""},
      {{"gpio", "disable", "3"}, 0, ""},
      {{"gpio", "init", "3"}, 0, ""},
      {{"gpio", "blink", "3"}, 0, ""},
  };
  for (auto &c : cases) {
    main_result r = call_main(gpio_main, c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  // The sandbox board has no pins.
  EXPECT_EQ(get_gpio(3), -1);
  EXPECT_EQ(set_gpio(3, 1), -1);
}

// A board with pins, over a GPIO class directory of the test's own.
TEST(Gpio, ThroughTheClassDirectory) {
  std::string tmpl = TEST_TMP_DIR "/gpio-XXXXXX";
  ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
  std::string dir = tmpl;
  auto slurp = [](const std::string &path) {
    std::string s;
    return read_file(path.c_str(), s) ? s : std::string("<missing>");
  };
  ASSERT_EQ(write_file((dir + "/export").c_str(), ""), 0);
  ASSERT_EQ(mkdir((dir + "/gpio5").c_str(), 0755), 0);
  ASSERT_EQ(write_file((dir + "/gpio5/direction").c_str(), "in"), 0);
  ASSERT_EQ(write_file((dir + "/gpio5/value").c_str(), "0\n"), 0);
  gpio_set_class_dir(dir.c_str());
  const char *old = getenv("SERVICE_BOARD");
  std::string saved = old ? old : "";

  // The sandbox board leaves the directory alone.
  unsetenv("SERVICE_BOARD");
  EXPECT_EQ(set_gpio(5, 1), -1);
  EXPECT_EQ(get_gpio(5), -1);
  EXPECT_EQ(slurp(dir + "/gpio5/direction"), "in");

  setenv("SERVICE_BOARD", "ath79", 1);
  EXPECT_EQ(get_gpio(5), 0);
  EXPECT_EQ(set_gpio(5, 1), 0);
  EXPECT_EQ(slurp(dir + "/gpio5/direction"), "out");
  EXPECT_EQ(slurp(dir + "/gpio5/value"), "1");
  EXPECT_EQ(get_gpio(5), 1);
  EXPECT_EQ(set_gpio(5, 0), 0);
  EXPECT_EQ(slurp(dir + "/gpio5/value"), "0");
  // A pin that is not exported is asked for; here it never appears.
  EXPECT_EQ(set_gpio(7, 1), -1);
  EXPECT_EQ(slurp(dir + "/export"), "7");
  EXPECT_EQ(get_gpio(-1), -1);

  if (old)
    setenv("SERVICE_BOARD", saved.c_str(), 1);
  else
    unsetenv("SERVICE_BOARD");
  gpio_set_class_dir(nullptr);
  std::string rm = "rm -rf '" + dir + "'";
  if (system(rm.c_str()) != 0) {
  }
}

TEST(RtkswitchTool, UsageAndDevice) {
  if (access("/dev/rtkswitch", F_OK) == 0) GTEST_SKIP() << "this machine has a switch device";
  main_result r = call_main(rtkswitch_main, {"rtkswitch"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  const std::string &u = r.err;
  EXPECT_EQ(u.rfind("Usage:\n  rtkswitch 0  \t\t##( INIT_SWITCH )##\n", 0), 0u) << u;
  for (const char *line : {"\n  rtkswitch 5  \t\t##( SOFT_RESET )##\n", "\n  rtkswitch 6 \t[arg1] \t##( GET_REG )##\n",
                           "\n  rtkswitch 7 \t[arg1] [arg2] ##( SET_REG )##\n",
                           "\n  rtkswitch 8 \t[arg1] [arg2] ##( TEST_REG )##\n",
                           "\n  rtkswitch 10 \t\t##( GET_LANPORTS_LINK_STATUS )##\n",
                           "\n  rtkswitch 12 \t[arg1] \t##( GET_PORT_SPEED )##\n",
                           "\n  rtkswitch 18 \t[arg1] \t##( SET_CPU )##\n"})
    EXPECT_NE(u.find(line), std::string::npos) << line;
  EXPECT_EQ(u.size() - u.rfind("  rtkswitch 19 \t\t##( GET_RTK_PHYSTATES )##\n"),
            strlen("  rtkswitch 19 \t\t##( GET_RTK_PHYSTATES )##\n"));
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 21);

  // A word that is no number is refused before the device is opened.
  main_result bad = call_main(rtkswitch_main, {"rtkswitch", "6x"});
  EXPECT_EQ(bad.status, -1);
  EXPECT_EQ(bad.err, u);
  // Without the device every request fails at the open.
  for (strings args : {strings{"rtkswitch", "0"}, strings{"rtkswitch", "0x6", "010"}, strings{"rtkswitch", "25"}}) {
    main_result m = call_main(rtkswitch_main, args);
    EXPECT_EQ(m.status, -1);
    EXPECT_EQ(m.err, "/dev/rtkswitch: No such file or directory\n");
    EXPECT_EQ(m.out, "");
  }
}
