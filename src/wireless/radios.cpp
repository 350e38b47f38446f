/*
 * Turns wireless plans into changes on the running system and keeps the access point and station
 * daemons alive. An entry point has a planner fill a wifi_plan, then wifi_plan_apply walks it and
 * hands each step to the interface, bridge, nvram, file or process helpers. Access point blocks
 * are not written step by step: they collect in one process-wide gathering that is flushed to disk
 * before a hostapd start, when another radio begins, and at the end of the plan. Configuration,
 * teardown, radio switching and the restart of a hostapd hold a lock file shared between
 * processes. The daemon check compares pid files with /proc to decide what to restart.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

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
#include "platform/modules.h"
#include "wireless/hostapd_conf.h"
#include "wireless/radio_caps.h"
#include "wireless/radio_hw.h"
#include "wireless/radio_plan.h"
#include "wireless/supplicant_apply.h"
#include "wireless/supplicant_conf.h"
#include "wireless/wireless.h"

static const char kTag[] = "wireless";

// The facts the access-point builder needs about a radio: what the radio
// can do (wireless/radio_caps.h: the description where it has the file,
// else nl80211) and what the system around it says.
static hostapd_radio_facts radio_facts(const char *radio) {
  hostapd_radio_facts f;
  radio_capabilities c = radio_capabilities_of(radio);
  f.band2 = c.band2, f.band5 = c.band5, f.ac = c.ac, f.qam256 = c.qam256, f.brcmfmac = c.brcmfmac;
  f.uapsd = c.uapsd, f.static_smps = c.static_smps, f.dynamic_smps = c.dynamic_smps, f.beacon_limit = c.beacon_limit;
  f.ht_capa2 = c.ht_capa2, f.ht_capa5 = c.ht_capa5, f.vht_capa5 = c.vht_capa5;
  f.brand = getRouterBrand();
  f.superchannel = issuperchannel();
  // No EAP type lines: the access points relay EAP to the RADIUS server
  // ("eap_server=0"), which picks the method, so hostapd needs none.
  f.eap_types.clear();
  // The builder gets this and the next two lookups as callbacks, so nothing is brought up or
  // searched for until it calls them.
  f.bring_up = [](const char *r) { ifconfig(r, IFUP, nullptr, nullptr); };
  f.choose_channel = [](const char *r, int width, int &freq, unsigned &mask, std::vector<std::pair<int, unsigned>> &list) {
    channel_choice ch;
    // When no channel is found the output arguments stay untouched, so the values the builder
    // passed in remain in force.
    if (!mac80211autochannel(r, width, ch)) return;
    freq = ch.freq, mask = ch.mask;
    list = std::move(ch.list);
  };
  f.mac_ok = wl_hwaddr(radio, f.mac) == 0;
  // The address may be null, and a std::string must not be built from a null pointer, hence the
  // empty string in its place.
  const char *wan = get_wan_ipaddr();
  f.wan_ipaddr = wan ? wan : "";
  f.bridge_of = [](const char *bss) -> std::string {
    // The buffer lives only for this call; the name is copied into the returned string before it
    // goes away.
    char buf[32];
    const char *b = getBridge(bss, buf);
    return b ? b : "";
  };
  return f;
}

// The radio whose BSS blocks are being gathered: its file is written once,
// whole, when its hostapd is started, another radio begins, or the plan ends.
// Built on first use: a run of another service constructs none of it.
namespace {
// State that lasts from one BSSCONF step to the next. An empty pending means no file is waiting to
// be written. The no_file list outlives the flush, because launch_hostapd looks there later to
// refuse a radio whose file was not made.
struct bss_gathering {
  std::string pending;
  hostapd_build build;
  radio_tuning tuning;
  std::vector<std::string> no_file;  // radios left without a daemon file this run
};
bss_gathering &gathering() {
  static bss_gathering g;
  return g;
}
}  // namespace

static void flush_hostapd_conf() {
  // Makes repeated calls harmless: a HOSTAPD step flushes, and the flush at the end of the same
  // plan then finds nothing to do.
  if (gathering().pending.empty()) return;
  std::string radio;
  // The swap empties pending before anything else happens, so the early return below also leaves
  // the gathering closed and the radio is not handled twice.
  radio.swap(gathering().pending);
  std::string conf = "/tmp/" + radio + "_hostap.conf";
  for (const std::string &l : gathering().build.logs) ov_logerr(kTag, "%s\n", l.c_str());
  // Without an interface block there is nothing for hostapd to run on. A file left by an earlier
  // configuration is removed, and the radio is remembered so that a later HOSTAPD step does not
  // start a daemon for it.
  if (!gathering().build.has_interface) {
    remove_file(conf.c_str());
    gathering().no_file.push_back(radio);
    ov_logerr(kTag, "%s: the first access point writes no block, hostapd not started\n", radio.c_str());
    return;
  }
  for (const auto &f : gathering().build.files)
    if (write_file(f.first.c_str(), f.second, 0644) != 0) ov_logerr(kTag, "%s cannot be written\n", f.first.c_str());
  // Owner-only, since a hostapd configuration can hold passphrases. A failed write is logged and
  // does not put the radio on the no_file list.
  if (write_file(conf.c_str(), gathering().build.text, 0600) != 0) ov_logerr(kTag, "%s cannot be written\n", conf.c_str());
}

// Adds one access point's block to the gathered file and carries out the side effects the builder
// asked for. The first block of a radio must come before its further ones: it flushes the radio
// gathered so far and opens the new one. A further block for a radio that is not pending gives -1
// and changes nothing; otherwise the builder's result is returned.
int write_hostapd_bss(const char *radio, bool first, int index) {
  if (first) {
    flush_hostapd_conf();
    gathering().pending = radio;
    // A radio refused earlier in this process gets a new chance once its first block is built
    // again.
    gathering().no_file.erase(std::remove(gathering().no_file.begin(), gathering().no_file.end(), radio), gathering().no_file.end());
  } else if (gathering().pending != radio) {
    ov_logerr(kTag, "%s: a further access point without the first, left out\n", radio);
    return -1;
  }
  // The build keeps the entries of earlier blocks, so the sizes before the call mark where this
  // block's own begin. With 2 modules before and 3 after, only index 2 is loaded, and the first
  // two are not loaded again.
  size_t logs = gathering().build.logs.size(), errs = gathering().build.stderr_lines.size(), mods = gathering().build.modules.size(),
         leds = gathering().build.leds.size(), stores = gathering().build.store.size();
  // For a first block the marks go to 0, so everything the build holds after the call is acted on;
  // marks taken from the previous radio could skip entries of the new one.
  if (first) logs = errs = mods = leds = stores = 0;
  hostapd_radio_facts f = radio_facts(radio);
  int r = build_hostapd_bss(gathering().build, gathering().tuning, f, radio, first, index);
  for (size_t i = mods; i < gathering().build.modules.size(); i++) insmod(gathering().build.modules[i].c_str());
  for (size_t i = leds; i < gathering().build.leds.size(); i++) led_control(gathering().build.leds[i], 0);
  for (size_t i = stores; i < gathering().build.store.size(); i++)
    nvram_set(gathering().build.store[i].first.c_str(), gathering().build.store[i].second.c_str());
  for (size_t i = errs; i < gathering().build.stderr_lines.size(); i++) fputs(gathering().build.stderr_lines[i].c_str(), stderr);
  for (size_t i = logs; i < gathering().build.logs.size(); i++) ov_logerr(kTag, "%s\n", gathering().build.logs[i].c_str());
  // These lines have just been logged; left in place they would be logged a second time by the
  // flush.
  gathering().build.logs.clear();
  return r;
}

int write_supplicant_conf(const char *ifname, bool adhoc) {
  supplicant_facts f;
  f.radio = radio_facts(ifname);
  f.mac80211 = is_mac80211(ifname);
  supplicant_build b = build_supplicant_conf(f, ifname, adhoc);
  // Modules are loaded before the file is installed; the result returned is that of the
  // installation alone.
  for (const std::string &m : b.modules) insmod(m.c_str());
  return install_supplicant_file(ifname, b);
}

std::string wifi_plan_text(const wifi_plan &plan) {
  // Indexed by kind_t, so the order must follow the enum exactly. The assertion below catches a
  // wrong count but not two swapped names: a new kind needs its name at the same position.
  static const char *const names[] = {"",        "@log",    "@ifup",   "@ifdown", "@addif",    "@delif",
                                      "@addbr",  "@delbr",  "@brattr", "@hwaddr", "@mtu",      "@txq",
                                      "@write",  "@remove", "@touch",  "@nvset",  "@nvdefault", "@led",
                                      "@storemac", "@bssconf", "@staconf", "@hostapd", "@stop",  "@killall",
                                      "@lanhwaddr", "@startservice", "@setmac", "@sleep", "@legacyap", "@legacysta"};
  static_assert(sizeof(names) / sizeof(names[0]) == wifi_step::LEGACYSTA + 1, "a name for every step kind");
  std::string out;
  for (const wifi_step &s : plan) {
    std::vector<const char *> argv;
    // A RUN step shows as the bare command, while every other kind is led by its name: an MTU step
    // for wlan0 with 1500 gives the words @mtu, wlan0 and 1500.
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
  // The kernel separates the arguments with NUL bytes, so copying from c_str() stops after the
  // first one: "/usr/sbin/hostapd", NUL, "-B" leaves "/usr/sbin/hostapd", and the cut at the last
  // slash leaves "hostapd".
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
  // "1234" followed by a newline gives 1234, while "0", "-5" or plain text gives 0. No negative
  // number from a file can therefore reach kill, where it would mean a process group.
  return parse_int_in(t.c_str(), 1, 4194304, &pid) ? static_cast<int>(pid) : 0;
}

static void sleep_ms(int ms) {
  // nanosleep refuses a nanosecond part of a full second or more, hence the split: 2500 ms becomes
  // 2 s and 500000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Ends pid when it runs as name: SIGTERM, up to two seconds for it to end,
// then SIGKILL and as long again.
static void end_daemon(int pid, const char *name) {
  // A pid file can outlive its daemon and the number can be reused, so the name is checked before
  // any signal. This also turns away the 0 and -1 that read_pidfile returns, so callers may pass
  // its result on unchecked.
  if (!runs_as(pid, name)) return;
  if (dry_run()) {
    kill_pid(pid, SIGTERM);  // shown, not sent: nothing to wait for
    return;
  }
  for (int sig : {SIGTERM, SIGKILL}) {
    kill_pid(pid, sig);
    // 100 looks 20 ms apart make the two seconds for each signal, so a process that will not end
    // holds the caller for about four seconds. The name is checked each time, so a pid taken over
    // by another program counts as ended.
    for (int i = 0; i < 100; i++) {
      if (!runs_as(pid, name)) return;
      sleep_ms(20);
    }
  }
  ov_logerr(kTag, "%s (pid %d) did not end\n", name, pid);
}

// Replaces the hostapd of one interface: the one named in the pid file is ended first, then the
// new one is started with its command line logged. Gives -1 without touching a running daemon when
// the last flush left this radio without a file.
int launch_hostapd(const char *conf, const char *ifname) {
  if (std::find(gathering().no_file.begin(), gathering().no_file.end(), ifname) != gathering().no_file.end()) {
    ov_logerr(kTag, "%s has no access point file, hostapd not started\n", ifname);
    return -1;
  }
  // hostapd appends its debug output: the file is made here, owner-only.
  long dbg;
  if (parse_int_in(nvram_safe_get((std::string(ifname) + "_wpa_debug").c_str()), 1, 3, &dbg) &&
      write_file(("/tmp/" + std::string(ifname) + "_debug").c_str(), "", 0600) != 0)
    ov_logerr(kTag, "/tmp/%s_debug cannot be written\n", ifname);
  std::string pidfile = std::string("/var/run/") + ifname + "_hostapd.pid";
  end_daemon(read_pidfile(pidfile), "hostapd");
  argv_builder b;
  for (const std::string &w : hostapd_argv(conf, ifname)) b.add(w);
  return b.run(nullptr, 0, nullptr, true);
}

// The security daemon of an access point on a legacy radio.
static int start_legacy_ap_security(const char *ifname) {
  legacy_ap_security sec = build_legacy_ap_security(radio_facts(ifname), ifname);
  for (const std::string &l : sec.logs) ov_logerr(kTag, "%s\n", l.c_str());
  for (int id : sec.leds) led_control(id, 0);
  switch (sec.what) {
    case legacy_ap_security::NOTHING:
      return 0;
    case legacy_ap_security::REFUSED:
      return -1;
    case legacy_ap_security::HOSTAPD: {
      std::string conf = "/tmp/" + std::string(ifname) + "_hostap.conf";
      // A failed write stops here, so that hostapd is not started on a file left from an earlier
      // set-up.
      if (write_file(conf.c_str(), sec.text, 0600) != 0) {
        ov_logerr(kTag, "%s cannot be written\n", conf.c_str());
        return -1;
      }
      return launch_hostapd(conf.c_str(), ifname);
    }
    case legacy_ap_security::RADAUTH: {
      // The helper takes the secret on its command line: the word is masked
      // in this run's log, trace and dry run before it is started.
      if (!sec.secret.empty()) run_mark_secret(sec.secret);
      argv_builder b;
      for (const std::string &w : sec.argv) b.add(w);
      pid_t pid;
      return b.run(nullptr, 0, &pid, true);
    }
    case legacy_ap_security::KEYOFF: {
      argv_builder b;
      for (const std::string &w : sec.argv) b.add(w);
      return b.run();
    }
  }
  return -1;
}

// A missing argument is null, not an error: an UP step with just an interface name passes null for
// address and netmask.
static const char *arg(const wifi_step &s, size_t i) { return i < s.args.size() ? s.args[i].c_str() : nullptr; }
// A missing, non-numeric or out-of-range argument gives 0, so a step cannot tell it from a real
// "0". The bounds fit a 32-bit int, so the cast loses nothing.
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
      case wifi_step::UP:
        ifconfig(arg(s, 0), IFUP, arg(s, 1), arg(s, 2));
        break;
      case wifi_step::DOWN:
        // A teardown may name interfaces that are already gone; those are passed over. DELBR does
        // the same for bridges.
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
        // The test is for existence, not content: a key that exists with an empty value keeps it,
        // unlike STOREMAC below, which fills an empty one.
        if (!nvram_exists(arg(s, 0))) nvram_set(arg(s, 0), arg(s, 1));
        break;
      case wifi_step::LED:
        led_control(arg_int(s, 0), arg_int(s, 1));
        break;
      case wifi_step::STOREMAC: {
        std::string mac;
        // A MAC already stored is kept; SETMAC overwrites it. Neither writes anything when the
        // interface's MAC cannot be read.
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
        // Must come before the start: hostapd reads the file from disk, and the flush is also what
        // puts a radio without an interface block on the list launch_hostapd checks.
        flush_hostapd_conf();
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
      case wifi_step::SETMAC: {
        std::string mac;
        if (get_iface_mac(arg(s, 0), mac)) nvram_set(arg(s, 1), mac.c_str());
        break;
      }
      case wifi_step::SLEEP:
        // A dry run changes nothing that would need time to settle, so it does not wait.
        if (!dry_run()) sleep_ms(arg_int(s, 0) * 1000);
        break;
      case wifi_step::LEGACYAP:
        start_legacy_ap_security(arg(s, 0));
        break;
      case wifi_step::LEGACYSTA:
        start_legacy_supplicant(arg(s, 0), nullptr);
        break;
    }
  }
  // Writes the last radio's file when no HOSTAPD step followed its blocks, so nothing stays
  // pending into the next plan.
  flush_hostapd_conf();
}

// One configuration or teardown at a time across processes (start_lan, the
// daemon check and the web interface may run together, and one run's
// teardown would delete the other's interfaces). Nested calls in this
// process hold it already.
static std::string &lock_path_override() {
  static std::string path;
  return path;
}
// The depth counts the wifi_lock objects alive in this process; the descriptor belongs to the
// outermost one and is -1 while none is held.
static int g_lock_fd = -1, g_lock_depth = 0;

// Null or "" goes back to the default path. The path is read when an outermost lock is taken, so a
// change does not affect a lock already held.
void wifi_set_lock_path(const char *path) { lock_path_override() = path ? path : ""; }

namespace {
struct wifi_lock {
  wifi_lock() {
    // flock ties a lock to one opening of the file, so a nested lock that opened it again would
    // wait for its own process forever. The depth is raised even if locking fails, which keeps it
    // in step with the destructor.
    if (g_lock_depth++ > 0) return;
    const char *path = lock_path_override().empty() ? "/tmp/.wifi_lock" : lock_path_override().c_str();
    g_lock_fd = open_create(path, O_RDWR, 0600);
    // Waits without a time limit until the other process lets go. If the file cannot be opened or
    // locked, the work goes on all the same.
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
  // Taken before the planning, so the plan is drawn up and carried out under the same lock.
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

// Modes other than the five listed, an unset one included, count as access points. The name
// returned also forms the pid file's name: wlan0 in mode sta gives
// /var/run/wlan0_wpa_supplicant.pid.
static const char *daemon_of(const std::string &ifname) {
  std::string mode = nvram_safe_get((ifname + "_mode").c_str());
  for (const char *m : {"mesh", "sta", "wdssta", "wdssta_mtik", "infra"})
    if (mode == m) return "wpa_supplicant";
  return "hostapd";
}

// Restarts one radio's daemon if way calls for it. 0 restarts a daemon that died but leaves a
// missing pid file alone; 1 restarts even a live one; 2 acts as 0 but also starts one whose pid
// file is missing. A pid file without a number leads to a restart under way 1 alone.
static void check_radio_daemon(const std::string &ifname, int way) {
  const char *daemon = daemon_of(ifname);
  std::string pidfile = "/var/run/" + ifname + "_" + daemon + ".pid";
  int pid = read_pidfile(pidfile);
  if (pid < 0) {
    if (way == 0) return;
    // Way 2 with no pid file becomes a forced start; otherwise pid 0 would end at the return
    // further down.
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
  // A station is not restarted by itself: the whole wireless set-up is torn down and built again,
  // and wan_boot is started afterwards. Each of those two calls takes the lock for itself.
  if (strcmp(daemon, "wpa_supplicant") == 0) {
    end_daemon(pid, daemon);
    start_deconfigurewifi();
    start_configurewifi();
    service_call("wan_boot", "start");
    return;
  }
  wifi_lock lock;
  // Starts from the file the last configuration wrote; nothing is gathered or rebuilt here.
  launch_hostapd(("/tmp/" + ifname + "_hostap.conf").c_str(), ifname.c_str());
  wifi_plan plan;
  if (nvram_safe_get((ifname + "_mode").c_str()) != std::string("sta") &&
      nvram_match((ifname + "_bridged").c_str(), "0"))
    plan_unbridged(plan, ifname.c_str(), true);
  // Interfaces whose "_bridged" is "0" get their MTU, queue length and address again after the
  // restart. Entries given as "" by radio_vifs are bad names and are skipped.
  for (const std::string &vif : radio_vifs(ifname.c_str()))
    if (!vif.empty() && nvram_match((vif + "_bridged").c_str(), "0")) plan_unbridged(plan, vif.c_str(), true);
  wifi_plan_apply(plan);
}

int check_radio_daemons(int way) {
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string ifn = "wlan" + std::to_string(i);
    // A disabled radio is passed over whatever way says, so even a forced restart does not start
    // its daemon.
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

static int radio_switch(int n, bool on) {
  // Asking for a radio that does not exist is logged and counts as success. A negative n skips
  // this test and reaches the planner, where -1 stands for all radios.
  if (n >= 0 && get_ath9k_phy_idx(n) < 0) {
    ov_loginfo(kTag, "no radio %d here, nothing switched %s\n", n, on ? "on" : "off");
    return 0;
  }
  wifi_lock lock;
  wifi_plan plan;
  plan_radio_switch(plan, n, on);
  wifi_plan_apply(plan);
  return 0;
}

int radio_on(int n) { return radio_switch(n, true); }
int radio_off(int n) { return radio_switch(n, false); }
int start_radio_on() { return radio_on(-1); }
int start_radio_on_0() { return radio_on(0); }
int start_radio_on_1() { return radio_on(1); }
int start_radio_on_2() { return radio_on(2); }
int start_radio_off() { return radio_off(-1); }
int start_radio_off_0() { return radio_off(0); }
int start_radio_off_1() { return radio_off(1); }
int start_radio_off_2() { return radio_off(2); }
