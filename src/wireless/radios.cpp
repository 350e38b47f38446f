#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "network/network.h"
#include "platform/board.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "wireless/radio_hw.h"
#include "wireless/radio_plan.h"
#include "wireless/wireless.h"

static const char kTag[] = "wireless";

int write_hostapd_bss(const char *radio, bool first, int index) {
  ov_logerr(kTag, "write_hostapd_bss is not built yet (%s, first %d, index %d)\n", radio, first ? 1 : 0, index);
  return -1;
}

int write_supplicant_conf(const char *ifname, bool adhoc) {
  ov_logerr(kTag, "write_supplicant_conf is not built yet (%s, ad-hoc %d)\n", ifname, adhoc ? 1 : 0);
  return -1;
}

std::string wifi_plan_text(const wifi_plan &plan) {
  static const char *const names[] = {"",        "@log",    "@ifup",   "@ifdown", "@addif",    "@delif",
                                      "@addbr",  "@delbr",  "@brattr", "@hwaddr", "@mtu",      "@txq",
                                      "@write",  "@remove", "@touch",  "@nvset",  "@nvdefault", "@led",
                                      "@storemac", "@bssconf", "@staconf", "@hostapd", "@stop",  "@killall",
                                      "@lanhwaddr", "@startservice"};
  static_assert(sizeof(names) / sizeof(names[0]) == wifi_step::STARTSVC + 1, "a name for every step kind");
  std::string out;
  for (const wifi_step &s : plan) {
    std::vector<const char *> argv;
    if (s.kind != wifi_step::RUN) argv.push_back(names[s.kind]);
    for (const std::string &a : s.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    out += trace_quote(argv.data());
    out += '\n';
  }
  return out;
}

// The first word of the command line of pid is exactly name (its base name):
// a zombie or another program does not count.
static bool runs_as(int pid, const char *name) {
  std::string cmd;
  if (pid <= 0 || !read_file(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), cmd) || cmd.empty()) return false;
  std::string first = cmd.c_str();
  size_t slash = first.rfind('/');
  if (slash != std::string::npos) first = first.substr(slash + 1);
  return first == name;
}

// The pid a pid file holds; 0 when it holds no number, -1 when it is missing.
static int read_pidfile(const std::string &path) {
  std::string t;
  if (!read_file(path.c_str(), t)) return -1;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  long pid;
  return parse_int_in(t.c_str(), 1, 4194304, &pid) ? static_cast<int>(pid) : 0;
}

static void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Ends pid when it runs as name: SIGTERM, up to two seconds for it to end,
// then SIGKILL and as long again.
static void end_daemon(int pid, const char *name) {
  if (!runs_as(pid, name)) return;
  if (dry_run()) {
    kill_pid(pid, SIGTERM);  // shown, not sent: nothing to wait for
    return;
  }
  for (int sig : {SIGTERM, SIGKILL}) {
    kill_pid(pid, sig);
    for (int i = 0; i < 100; i++) {
      if (!runs_as(pid, name)) return;
      sleep_ms(20);
    }
  }
  ov_logerr(kTag, "%s (pid %d) did not end\n", name, pid);
}

int launch_hostapd(const char *conf, const char *ifname) {
  std::string pidfile = std::string("/var/run/") + ifname + "_hostapd.pid";
  end_daemon(read_pidfile(pidfile), "hostapd");
  argv_builder b;
  for (const std::string &w : hostapd_argv(conf, ifname)) b.add(w);
  return b.run(nullptr, 0, nullptr, true);
}

static const char *arg(const wifi_step &s, size_t i) { return i < s.args.size() ? s.args[i].c_str() : nullptr; }
static int arg_int(const wifi_step &s, size_t i) {
  long v = 0;
  return arg(s, i) && parse_int_in(arg(s, i), -999999999, 999999999, &v) ? static_cast<int>(v) : 0;
}

void wifi_plan_apply(const wifi_plan &plan) {
  for (const wifi_step &s : plan) {
    switch (s.kind) {
      case wifi_step::RUN:
      case wifi_step::LOGRUN: {
        argv_builder b;
        for (const std::string &a : s.args) b.add(a);
        b.run(nullptr, 0, nullptr, s.kind == wifi_step::LOGRUN);
        break;
      }
      case wifi_step::IFUP:
        ifconfig(arg(s, 0), IFUP, arg(s, 1), arg(s, 2));
        break;
      case wifi_step::IFDOWN:
        if (ifexists(arg(s, 0))) ifconfig(arg(s, 0), 0, nullptr, nullptr);
        break;
      case wifi_step::ADDIF:
        br_add_interface(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::DELIF:
        br_del_interface(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::ADDBR:
        br_add_bridge(arg(s, 0));
        break;
      case wifi_step::DELBR:
        if (ifexists(arg(s, 0))) br_del_bridge(arg(s, 0));
        break;
      case wifi_step::BRATTR:
        br_set_stp_state(arg(s, 0), arg_int(s, 1));
        br_set_bridge_max_age(arg(s, 0), arg_int(s, 2));
        br_set_bridge_forward_delay(arg(s, 0), arg_int(s, 3));
        break;
      case wifi_step::HWADDR:
        set_hwaddr(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::MTU:
        set_mtu(arg(s, 0), arg_int(s, 1));
        break;
      case wifi_step::TXQ:
        set_txqueuelen(arg(s, 0), arg_int(s, 1));
        break;
      case wifi_step::SYSWRITE:
        writestr(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::REMOVE:
        remove_file(arg(s, 0));
        break;
      case wifi_step::TOUCH:
        if (write_file(arg(s, 0), "", 0644) != 0) ov_logerr(kTag, "%s cannot be written\n", arg(s, 0));
        break;
      case wifi_step::NVSET:
        nvram_set(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::NVDEFAULT:
        if (!nvram_exists(arg(s, 0))) nvram_set(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::LED:
        led_control(arg_int(s, 0), arg_int(s, 1));
        break;
      case wifi_step::STOREMAC: {
        std::string mac;
        if (get_iface_mac(arg(s, 0), mac) && nvram_empty(arg(s, 1))) nvram_set(arg(s, 1), mac.c_str());
        break;
      }
      case wifi_step::BSSCONF:
        write_hostapd_bss(arg(s, 0), arg_int(s, 1) != 0, arg_int(s, 2));
        break;
      case wifi_step::STACONF:
        write_supplicant_conf(arg(s, 0), arg_int(s, 1) != 0);
        break;
      case wifi_step::HOSTAPD:
        launch_hostapd(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::STOPPROC:
        stop_process(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::KILLALL:
        killall(arg(s, 0), SIGKILL);
        break;
      case wifi_step::LANHWADDR:
        set_lan_hwaddr(arg(s, 0));
        break;
      case wifi_step::STARTSVC:
        service_start_checked(arg(s, 0), true);
        break;
    }
  }
}

// One configuration or teardown at a time across processes (start_lan, the
// daemon check and the web interface may run together, and one run's
// teardown would delete the other's interfaces). Nested calls in this
// process hold it already.
static std::string g_lock_path;
static int g_lock_fd = -1, g_lock_depth = 0;

void wifi_set_lock_path(const char *path) { g_lock_path = path ? path : ""; }

namespace {
struct wifi_lock {
  wifi_lock() {
    if (g_lock_depth++ > 0) return;
    const char *path = g_lock_path.empty() ? "/tmp/.wifi_lock" : g_lock_path.c_str();
    g_lock_fd = open_create(path, O_RDWR, 0600);
    if (g_lock_fd < 0 || flock(g_lock_fd, LOCK_EX) != 0)
      ov_logerr(kTag, "%s cannot be locked, going on without the lock\n", path);
  }
  ~wifi_lock() {
    if (--g_lock_depth > 0) return;
    if (g_lock_fd >= 0) close(g_lock_fd);
    g_lock_fd = -1;
  }
  wifi_lock(const wifi_lock &) = delete;
  wifi_lock &operator=(const wifi_lock &) = delete;
};
}  // namespace

int start_deconfigurewifi() {
  wifi_lock lock;
  wifi_plan plan;
  plan_deconfigure(plan);
  wifi_plan_apply(plan);
  invalidate_channelcache();
  return 0;
}

int start_configurewifi() {
  wifi_lock lock;
  wifi_plan plan;
  plan_configure(plan);
  wifi_plan_apply(plan);
  return 0;
}

static const char *daemon_of(const std::string &ifname) {
  std::string mode = nvram_safe_get((ifname + "_mode").c_str());
  for (const char *m : {"mesh", "sta", "wdssta", "wdssta_mtik", "infra"})
    if (mode == m) return "wpa_supplicant";
  return "hostapd";
}

static void check_radio_daemon(const std::string &ifname, int way) {
  const char *daemon = daemon_of(ifname);
  std::string pidfile = "/var/run/" + ifname + "_" + daemon + ".pid";
  int pid = read_pidfile(pidfile);
  if (pid < 0) {
    if (way == 0) return;
    way = 1;
    pid = 0;
  }
  if (pid > 0) {
    // Only the expected daemon counts as alive; a foreign process under a
    // stale pid is never signalled and counts as died.
    if (way != 1 && runs_as(pid, daemon)) return;
  } else if (way != 1) {
    return;
  }
  ov_loginfo(daemon,
             way == 1 ? "daemon on %s with pid %d is forced to be restarted....\n"
                      : "daemon on %s with pid %d died, restarting....\n",
             ifname.c_str(), pid);
  if (strcmp(daemon, "wpa_supplicant") == 0) {
    end_daemon(pid, daemon);
    start_deconfigurewifi();
    start_configurewifi();
    service_call("wan_boot", "start");
    return;
  }
  wifi_lock lock;
  launch_hostapd(("/tmp/" + ifname + "_hostap.conf").c_str(), ifname.c_str());
  wifi_plan plan;
  if (nvram_safe_get((ifname + "_mode").c_str()) != std::string("sta") &&
      nvram_match((ifname + "_bridged").c_str(), "0"))
    plan_unbridged(plan, ifname.c_str(), true);
  for (const std::string &vif : radio_vifs(ifname.c_str()))
    if (!vif.empty() && nvram_match((vif + "_bridged").c_str(), "0")) plan_unbridged(plan, vif.c_str(), true);
  wifi_plan_apply(plan);
}

int check_radio_daemons(int way) {
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string ifn = "wlan" + std::to_string(i);
    if (nvram_match((ifn + "_net_mode").c_str(), "disabled")) continue;
    check_radio_daemon(ifn, way);
  }
  return 0;
}

int start_checkhostapd() { return check_radio_daemons(0); }
int start_restarthostapd() { return check_radio_daemons(1); }
int start_restarthostapd_ifneeded() { return check_radio_daemons(2); }

int start_vifs() {
  wifi_plan plan;
  plan_vifs_up(plan);
  wifi_plan_apply(plan);
  return 0;
}

int stop_vifs() {
  wifi_plan plan;
  plan_vifs_down(plan);
  wifi_plan_apply(plan);
  return 0;
}
