// The apply step of the firewall: gathers the run-time facts, loads the
// built ruleset, writes the kernel settings and runs the hooks.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firewall/access.h"
#include "firewall/firewall.h"
#include "firewall/ipt.h"
#include "firewall/portfwd.h"
#include "firewall/rulegroups.h"
#include "kit/call.h"
#include "kit/fw_lock.h"
#include "kit/hooks.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "kit/trust.h"
#include "network/network.h"
#include "platform/debug.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/words.h"

static const char kTag[] = "firewall";
// The last ruleset that loaded is kept here; its presence says that a
// working ruleset is in the kernel.
static const char kGoodFile[] = "/tmp/.ipt.good";

// The steps of the load run inside the firewall lock, which a waiter takes
// over after 10 seconds: each starts only while the lock is still this
// process's (firewall_lock_renew, which starts those 10 seconds again) and
// is killed after these many seconds, so it has ended before anyone may take
// the lock over. Once the lock is lost no further step runs: the new holder
// loads the ruleset of the settings as they are now.
static const int kLoadTimeout = 8;  // one iptables-restore
static const int kStepTimeout = 5;  // a probe, a save, a single command
static const int kLockLost = -2;
static bool lock_lost = false;

// True while the lock is still this process's; once lost, it stays lost.
static bool still_locked() {
  if (!lock_lost && !firewall_lock_renew()) lock_lost = true;
  return !lock_lost;
}

static int locked_pipe(const char *const argv[], std::string_view input, std::string *out, std::string *err,
                       int timeout) {
  return still_locked() ? _evalpid_pipe(argv, input, out, err, timeout) : kLockLost;
}

// A single command inside the lock, its output discarded.
template <class... A> static int locked_cmd(const char *prog, A... args) {
  const char *argv[] = {prog, static_cast<const char *>(args)..., nullptr};
  return locked_pipe(argv, "", nullptr, nullptr, kStepTimeout);
}

static const char kModules[] =
    "iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
    "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange xt_tcpmss "
    "xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER "
    "nf_nat_masquerade_ipv4 ipt_ah";

// Kernel settings written on every start, each from its setting (default
// stored when unset), below /proc/sys/net/.
static const struct {
  char key[43], path[39], def[19];
} kSysctls[] = {
    {"net.core.somaxconn", "core/somaxconn", "1024"},
    {"net.ipv4.tcp_max_syn_backlog", "ipv4/tcp_max_syn_backlog", "1024"},
    {"net.core.rmem_default", "core/rmem_default", "262144"},
    {"net.core.rmem_max", "core/rmem_max", "262144"},
    {"net.core.wmem_default", "core/wmem_default", "262144"},
    {"net.core.wmem_max", "core/wmem_max", "262144"},
    {"net.ipv4.tcp_rmem", "ipv4/tcp_rmem", "8192 131072 262144"},
    {"net.ipv4.tcp_wmem", "ipv4/tcp_wmem", "8192 131072 262144"},
    {"net.ipv4.neigh.default.gc_thresh1", "ipv4/neigh/default/gc_thresh1", "1"},
    {"net.ipv4.neigh.default.gc_thresh2", "ipv4/neigh/default/gc_thresh2", "2048"},
    {"net.ipv4.neigh.default.gc_thresh3", "ipv4/neigh/default/gc_thresh3", "4096"},
    {"net.ipv6.neigh.default.gc_thresh1", "ipv6/neigh/default/gc_thresh1", "1"},
    {"net.ipv6.neigh.default.gc_thresh2", "ipv6/neigh/default/gc_thresh2", "2048"},
    {"net.ipv6.neigh.default.gc_thresh3", "ipv6/neigh/default/gc_thresh3", "4096"},
    {"net.ipv4.tcp_fin_timeout", "ipv4/tcp_fin_timeout", "40"},
    {"net.ipv4.tcp_keepalive_intvl", "ipv4/tcp_keepalive_intvl", "30"},
    {"net.ipv4.tcp_keepalive_probes", "ipv4/tcp_keepalive_probes", "5"},
    {"net.ipv4.tcp_keepalive_time", "ipv4/tcp_keepalive_time", "120"},
    {"net.ipv4.tcp_retries2", "ipv4/tcp_retries2", "5"},
    {"net.ipv4.tcp_syn_retries", "ipv4/tcp_syn_retries", "3"},
    {"net.ipv4.tcp_synack_retries", "ipv4/tcp_synack_retries", "3"},
    {"net.ipv4.tcp_tw_recycle", "ipv4/tcp_tw_recycle", "0"},
    {"net.ipv4.tcp_tw_reuse", "ipv4/tcp_tw_reuse", "1"},
    {"net.ipv4.icmp_ignore_bogus_error_responses", "ipv4/icmp_ignore_bogus_error_responses", "1"},
    {"net.ipv4.icmp_echo_ignore_broadcasts", "ipv4/icmp_echo_ignore_broadcasts", "1"},
    {"net.ipv4.tcp_rfc1337", "ipv4/tcp_rfc1337", "1"},
    {"net.ipv4.tcp_syncookies", "ipv4/tcp_syncookies", "1"},
    {"net.netfilter.nf_conntrack_checksum", "netfilter/nf_conntrack_checksum", "0"},
    {"net.ipv4.conf.default.arp_ignore", "ipv4/conf/default/arp_ignore", "1"},
    {"net.ipv4.conf.all.arp_ignore", "ipv4/conf/all/arp_ignore", "1"},
};

// A kernel setting's value: numbers separated by single spaces.
static bool sysctl_value_ok(const char *v) {
  if (!*v) return false;
  for (const char *p = v; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p)) && !(*p == ' ' && p[1] && p[1] != ' ' && p != v)) return false;
  return true;
}

static void write_sysctl(const char *key, const char *path, const char *def) {
  const char *v = nvram_default_get(key, def);
  if (!sysctl_value_ok(v)) {
    ov_logerr(kTag, "%s is no number list: left as it is\n", key);
    return;
  }
  // A knob this kernel lacks, or one a network namespace may not change,
  // is passed over.
  if (access(strfmt("/proc/sys/net/%s", path).c_str(), W_OK) != 0) return;
  writeprocsysnet(path, v);
}

// ---- run-time facts -------------------------------------------------------

std::string fw_wan_face() {
  char buf[WAN_FACE_SIZE];
  std::string wan = safe_get_wan_face(buf);
  if (nvram_match("wan_proto", "pptp") && nvram_empty("pptp_get_ip")) {
    const char *sta = getSTA();
    const char *w = sta ? sta : nvram_safe_get("wan_ifname");
    wan = fw_ifname_ok(w) ? w : "";
  }
  return wan;
}

fw_env fw_gather_env() {
  fw_env env;
  env.wan = fw_wan_face();
  env.wan_addr = get_wan_ipaddr();
  const char *sta = getSTA();
  env.dual_if = sta ? sta : nvram_safe_get("wan_ifname");
  if (fw_ifname_ok(env.dual_if.c_str())) {
    char buf[32];
    std::string a = get_ipfrominterface(env.dual_if.c_str(), buf, sizeof(buf));
    a = a.substr(0, a.find('/'));
    if (a != "0.0.0.0") env.dual_addr = a;
  }
  if (DIR *d = opendir("/sys/class/net")) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || !strcmp(e->d_name, "lo")) continue;
      env.ifaces.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(env.ifaces.begin(), env.ifaces.end());
  for (const auto &i : env.ifaces) {
    if (f_exists(strfmt("/sys/class/net/%s/bridge", i.c_str()).c_str())) env.bridges.push_back(i);
    if (f_exists(strfmt("/proc/net/vlan/%s", i.c_str()).c_str())) env.vlans.push_back(i);
  }
  char buf6[WAN_FACE_SIZE];
  env.wan6 = safe_get_wan_face(buf6);
  acl_clock clk = acl_read_clock();
  env.clock_now = clk.now;
  env.clock_wday = clk.wday;
  env.have = fw_probe;
  return env;
}

// ---- probing --------------------------------------------------------------

static const struct {
  char table[7], rule[48];
} kProbe[FW_FEATURE_COUNT] = {
    {"filter", "-A fwprobe -j TRIGGER --trigger-type in"},
    {"mangle", "-A fwprobe -j IMQ --todev 0"},
    {"filter", "-A fwprobe -p tcp -m webstr --content 1 -j DROP"},
    {"filter", "-A fwprobe -m layer7 --l7proto http -j DROP"},
    {"filter", "-A fwprobe -p tcp -m ipp2p --edk -j DROP"},
    {"filter", "-A fwprobe -m ndpi --proto http -j DROP"},
};

// What the probes found is kept in a file beside the pid files, each answer
// with a digest of the loaded modules it was found under: a kernel gains or
// loses a target or match only when a module comes or goes, so while the
// set of modules at that probe is the same, a start asks the kernel nothing
// again. Without a module list nothing is kept (an answer holds for this
// run only); a file that is not root's own in a directory only root can
// change is not believed.
static const char kProbeCache[] = "/var/run/fw_features";

namespace {
struct probe_answer {
  signed char value = -1;  // -1: not known, 0: missing, 1: there
  bool listed = false;     // found with a module list, under digest
  unsigned long long digest = 0;
};
probe_answer g_answers[FW_FEATURE_COUNT];
}  // namespace

// Lines "<feature> <digest in hex> <0|1>"; a line of any other shape ends
// the reading (what was read before it stands).
static void load_probe_cache() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  unsigned long long digest;
  bool missing = false;
  if (!modules_digest(&digest) || script_untrusted(kProbeCache, false, &missing)) return;
  std::string text;
  if (!read_file(kProbeCache, text) || text.size() > 4096) return;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    unsigned f;
    unsigned long long d;
    int v, used = 0;
    if (sscanf(line.c_str(), "%u %llx %d%n", &f, &d, &v, &used) != 3 || static_cast<size_t>(used) != line.size() ||
        f >= FW_FEATURE_COUNT || (v != 0 && v != 1))
      return;
    g_answers[f] = {static_cast<signed char>(v), true, d};
  }
}

static void save_probe_cache() {
  std::string text;
  for (int i = 0; i < FW_FEATURE_COUNT; ++i)
    if (g_answers[i].value >= 0 && g_answers[i].listed)
      text += strfmt("%d %llx %d\n", i, g_answers[i].digest, g_answers[i].value);
  if (write_file(kProbeCache, text, 0600) != 0) ov_logerr(kTag, "%s cannot be written\n", kProbeCache);
}

bool fw_probe(fw_feature f) {
  if (f < 0 || f >= FW_FEATURE_COUNT) return false;
  load_probe_cache();
  unsigned long long digest = 0;
  bool listed = modules_digest(&digest);
  probe_answer &known = g_answers[f];
  if (known.value >= 0 && known.listed == listed && (!listed || known.digest == digest)) return known.value != 0;
  std::string text = strfmt("*%s\n:fwprobe - [0:0]\n%s\nCOMMIT\n", kProbe[f].table, kProbe[f].rule);
  const char *argv[] = {"iptables-restore", "--noflush", nullptr};
  // A probe undoes itself: a dry run makes it for real, so that it builds
  // the ruleset a real start would.
  dry_reads reads;
  int st = locked_pipe(argv, text, nullptr, nullptr, kStepTimeout);
  if (st == kLockLost) return false;  // not probed: the new holder builds
  bool ok = st == 0;
  if (ok) {
    locked_cmd("iptables", "-t", kProbe[f].table, "-F", "fwprobe");
    locked_cmd("iptables", "-t", kProbe[f].table, "-X", "fwprobe");
  }
  known = {static_cast<signed char>(ok ? 1 : 0), listed, digest};
  if (listed) save_probe_cache();
  if (!ok) ov_loginfo(kTag, "the kernel has no %s: rules that need it are left out\n", fw_feature_name(f));
  return ok;
}

// ---- loading --------------------------------------------------------------

int fw_failed_line(const std::string &message) {
  // "Error occurred at line: N" or "iptables-restore: line N failed".
  size_t at = message.rfind("line");
  while (at != std::string::npos) {
    size_t p = at + 4;
    while (p < message.size() && (message[p] == ':' || message[p] == ' ')) ++p;
    if (p < message.size() && isdigit(static_cast<unsigned char>(message[p]))) return atoi(message.c_str() + p);
    if (at == 0) break;
    at = message.rfind("line", at - 1);
  }
  return 0;
}

static std::string nth_line(const std::string &text, int n) {
  size_t pos = 0;
  for (int i = 1; i < n; ++i) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  return text.substr(pos, text.find('\n', pos) - pos);
}

// Loads text with prog (iptables-restore or ip6tables-restore). The text
// goes to it through a pipe and its messages come back through another:
// no file in /tmp is read, written or truncated on the way, so nothing
// another user plants there (a directory, a link to a file of root's) can
// make a load fail or redirect its output. Without --noflush each table the
// text names is replaced whole, in one step per table: the kernel never
// holds a half-loaded or flushed table in between.
static int restore(const char *prog, const std::string &text, std::string &err) {
  const char *argv[] = {prog, nullptr};
  err.clear();
  int st = locked_pipe(argv, text, &err, &err, kLoadTimeout);
  if (st == kLockLost) err = "the firewall lock was lost";
  if (st == 0) err.clear();
  return st;
}

std::string fw_safe_ruleset(const char *lan) {
  // Policies DROP as well as the closing rules: the chains stay closed even
  // when something later flushes their rules (a hook's "iptables -F").
  std::string t =
      "*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n"
      "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n"
      "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      "-A INPUT -i lo -j ACCEPT\n"
      "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n";
  if (fw_ifname_ok(lan)) strappendf(t, "-A INPUT -i %s -j ACCEPT\n", lan);
  t += "-A INPUT -j DROP\n-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT\n";
  if (fw_ifname_ok(lan)) strappendf(t, "-A FORWARD -i %s -j ACCEPT\n", lan);
  t += "-A FORWARD -j DROP\nCOMMIT\n";
  return t;
}

// The marker counts only as this program leaves it: a regular file of this
// user's that no one else may write. Anyone can create a file in /tmp, and
// a planted marker must not make a flushed, open kernel ruleset the one a
// refused load falls back to.
static bool good_marker_present() {
  struct stat st;
  return lstat(kGoodFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// The filter table of an iptables-save text as rules alone: no comment
// lines, chain counters as zero.
static std::string filter_rules(const std::string &save) {
  size_t at = save.find("*filter\n");
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t p = at; p < save.size();) {
    size_t e = save.find('\n', p);
    std::string line = save.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? save.size() : e + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ':') line = line.substr(0, line.rfind(' '));
    out += line;
    out += '\n';
    if (line == "COMMIT") break;
  }
  return out;
}

// True when the kernel's filter table is still the one saved in previous:
// a refused load changes nothing, so the good ruleset may well be there.
static bool kernel_holds(const std::string &previous) {
  std::string now;
  const char *save[] = {"iptables-save", "-t", "filter", nullptr};
  dry_reads reads;
  if (locked_pipe(save, "", &now, nullptr, kStepTimeout) != 0) return false;
  std::string want = filter_rules(previous);
  return !want.empty() && filter_rules(now) == want;
}

// The last resort when not even the fixed ruleset loads and no good one is
// in force: the policies, set by the simplest runs there are (one per
// chain, no match module, no restore), close everything first. Then
// loopback and the LAN are let in, so that the administrator can still
// reach the router to mend it.
static bool close_by_policy(const char *lan) {
  bool in = locked_cmd("iptables", "-P", "INPUT", "DROP") == 0;
  bool fwd = locked_cmd("iptables", "-P", "FORWARD", "DROP") == 0;
  locked_cmd("iptables", "-I", "INPUT", "1", "-i", "lo", "-j", "ACCEPT");
  if (fw_ifname_ok(lan)) locked_cmd("iptables", "-I", "INPUT", "2", "-i", lan, "-j", "ACCEPT");
  return in && fwd;
}

// A refused load leaves the router closed, whatever else fails: the
// ruleset in force before (when this program had loaded it), else a fixed
// ruleset that lets in only loopback, answers to the router's own traffic
// and the LAN (so the administrator can reach the router to mend it) and
// drops the rest; when that is refused too, the good ruleset the kernel
// still holds stays, else DROP policies are set one command at a time. An
// open router is never the answer to a failure: the WAN side is where the
// attacker is, and a broken ruleset is no reason to let them in.
static void fall_back(const std::string *previous) {
  std::string err;
  if (lock_lost) return;  // the new holder's ruleset is not to be touched
  if (previous && restore("iptables-restore", *previous, err) == 0) {
    ov_logerr(kTag, "the previous ruleset stays in place\n");
    return;
  }
  if (previous) ov_logerr(kTag, "the previous ruleset did not load again: %s\n", err.substr(0, err.find('\n')).c_str());
  const char *lan = nvram_safe_get("lan_ifname");
  if (restore("iptables-restore", fw_safe_ruleset(lan), err) == 0) {
    ov_logerr(kTag, "no working ruleset to keep: the WAN side is closed\n");
    return;
  }
  ov_logerr(kTag, "the minimal ruleset did not load: %s\n", err.substr(0, err.find('\n')).c_str());
  bool kept = previous && kernel_holds(*previous);
  if (lock_lost) return;
  if (kept) {
    ov_logerr(kTag, "the good ruleset loaded before is kept: the kernel still holds it\n");
    return;
  }
  if (close_by_policy(lan))
    ov_logerr(kTag, "no ruleset is loaded: the firewall is closed by DROP policies on INPUT and FORWARD\n");
  else
    ov_logerr(kTag, "no ruleset is loaded and the policies could not be set to DROP: the firewall may be open\n");
}

// Logs that the load is left to the process that took the lock over.
static int left_to_new_holder() {
  ov_logerr(kTag, "the firewall lock was taken over: the load is left to its new holder\n");
  return -1;
}

int fw_load(const fw_ruleset &r) {
  if (!still_locked()) return left_to_new_holder();
  // What the kernel holds now, should the new ruleset be refused; only a
  // ruleset this program loaded (not flushed tables) is worth going back to.
  std::string previous;
  bool have_previous = false;
  if (good_marker_present()) {
    const char *save[] = {"iptables-save", nullptr};
    dry_reads reads;
    have_previous = locked_pipe(save, "", &previous, nullptr, kStepTimeout) == 0 &&
                    previous.find("*filter\n") != std::string::npos;
  }
  std::string text = r.text();
  // A copy of what is loaded, for the administrator to read; the load
  // itself does not read it back.
  remove_file(FW_RULES_FILE);
  if (write_file(FW_RULES_FILE, text, 0600) != 0) ov_logerr(kTag, "cannot keep a copy of the rules in %s\n", FW_RULES_FILE);
  int rc = 0;
  std::string err;
  if (int st = restore("iptables-restore", text, err); st == kLockLost) {
    return left_to_new_holder();
  } else if (st != 0) {
    int line = fw_failed_line(err);
    std::string first = err.substr(0, err.find('\n'));
    if (line > 0)
      ov_logerr(kTag, "iptables-restore failed (%d) at line %d: %s (%s)\n", st, line, nth_line(text, line).c_str(),
                first.c_str());
    else
      ov_logerr(kTag, "iptables-restore failed (%d): %s\n", st, first.c_str());
    fall_back(have_previous ? &previous : nullptr);
    rc = -1;
  } else if (write_file(kGoodFile, text, 0600) != 0) {
    ov_logerr(kTag, "cannot keep the loaded ruleset\n");
  }
  if (lock_lost) return left_to_new_holder();
  // The IPv6 tables in one ip6tables-restore: the filter table first, so
  // that a refused filter line leaves both tables as they were.
  std::string text6 = r.filter6 + r.mangle6;
  if (!text6.empty() && restore("ip6tables-restore", text6, err) != 0) {
    int line = fw_failed_line(err);
    std::string first = err.substr(0, err.find('\n'));
    ov_logerr(kTag, "ip6tables-restore failed at line %d: %s (%s): the previous IPv6 ruleset stays\n", line,
              nth_line(text6, line).c_str(), first.c_str());
    if (rc == 0) rc = FW_LOAD_IPV6_FAILED;
  }
  return rc;
}

// ---- the operations -------------------------------------------------------

int start_loadfwmodules() {
  insmod(kModules);
  return 0;
}

static void unload_fastpath() { rmmod("fast-classifier shortcut-fe-ipv6 shortcut-fe"); }

static void write_if_there(const char *path, const char *text) {
  if (f_exists(path)) writeproc(path, text);
}

int start_sfe() {
  if (nvram_match("sfe", "1")) {
    insmod("shortcut-fe shortcut-fe-ipv6 fast-classifier");
    write_if_there("/sys/fast_classifier/skip_to_bridge_ingress", "1");
    ov_loginfo("sfe", "shortcut forwarding engine successfully started\n");
  } else if (nvram_match("sfe", "2")) {
    unload_fastpath();
    write_if_there("/proc/ctf", "1");
    ov_loginfo("ctf", "fast path forwarding successfully started\n");
  } else {
    unload_fastpath();
    write_if_there("/proc/ctf", "0");
  }
  return 0;
}

int stop_sfe() {
  unload_fastpath();
  write_if_there("/proc/ctf", "0");
  ov_loginfo("sfe", "shortcut forwarding engine successfully stopped\n");
  return 0;
}

static void remove_forward_ip_aliases(const char *wan) {
  if (!fw_ifname_ok(wan)) return;
  char word[256];
  int n = 0;
  foreach_word(word, nvram_safe_get("forward_ip"), next) {
    std::string alias = strfmt("%s:%d", wan, n++);
    if (alias.size() <= 15) ifconfig(alias.c_str(), IFUP, "0.0.0.0", nullptr);
  }
}

static void restart_service(const char *name) {
  service_call(name, "stop");
  service_call(name, "start");
}

// The access-restriction state files and the settings the build names.
// A file that cannot be written is logged; the group rules are loaded all
// the same.
static void apply_access_files(const fw_ruleset &r) {
  for (const auto &kv : r.settings) nvram_set(kv.first.c_str(), kv.second.c_str());
  if (!r.access_built) return;
  if (write_file(ACL_RULE_FILE, r.rule_file, 0600) != 0)
    ov_logerr(kTag, "cannot write %s: the scheduled groups keep their current jumps\n", ACL_RULE_FILE);
  if (write_file(ACL_CRONTAB, r.crontab, 0644) != 0)
    ov_logerr(kTag, "cannot write %s: the groups' schedules do not switch them\n", ACL_CRONTAB);
}

int start_firewall() {
  firewall_lock();
  if (nvram_match("sfe", "1")) stop_sfe();
  run_config_scripts(".prewall");
  start_loadfwmodules();
  std::string dummy;
  for (const char *flush : {"/proc/net/ip_conntrack_flush", "/proc/sys/net/netfilter/nf_conntrack_flush"})
    if (f_exists(flush) && !read_file(flush, dummy)) ov_debug(1, "firewall: cannot read %s\n", flush);
  write_if_there("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
  write_if_there("/sys/fast_classifier/skip_to_bridge_ingress", "1");
  for (const auto &s : kSysctls) write_sysctl(s.key, s.path, s.def);
  if (nvram_states("pptp_pass")) service_call("vpn_modules", "start");

  fw_env env = fw_gather_env();
  fw_ruleset r = build_ruleset(env);
  if (!r.modules.empty()) insmod(r.modules.c_str());
  for (const auto &cmd : r.commands) {
    argv_builder b;
    for (const auto &w : cmd) b.add(w);
    b.run();
  }
  for (const auto &u : r.ifups)
    ifconfig(u.name.c_str(), IFUP, u.addr.empty() ? nullptr : u.addr.c_str(), u.mask.empty() ? nullptr : u.mask.c_str());
  apply_nat_proc_writes();
  int rc = fw_load(r);
  apply_access_files(r);

  run_config_scripts(".firewall");
  if (write_nvram_script("rc_firewall")) {
    setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
    run_trusted_script("/tmp/.rc_firewall");
  }
  run_config_scripts(".wanup");  // the user's ".wanup" hooks, as the "wanup" row runs them
  writeprocsysnet("ipv4/ip_forward", "1");
  if (nvram_matchi("ipv6_enable", 1)) write_sysctl("net.ipv6.conf.all.forwarding", "ipv6/conf/all/forwarding", "1");
  if (nvram_matchi("wd_enable", 1)) restart_service("wifidog");
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) restart_service("chilli");
  if (nvram_matchi("openvpncl_enable", 1)) run_trusted_script("/tmp/openvpncl_fw.sh");
  if (nvram_matchi("openvpn_enable", 1)) run_trusted_script("/tmp/openvpnsrv_fw.sh");
  if (nvram_matchi("pppoeserver_enabled", 1)) restart_service("pppoeserver");
  start_sfe();
  restart_service("splashd");
  // The virtual server's INPUT rule of a WAN service is gone with the old
  // ruleset: its start puts it back.
  if (!nvram_empty("ipvs") && !nvram_empty("ipvstarget")) restart_service("ipvs");
  service_call("sysctl_config", "start");
  eval_va("wrtbwmon", "setup", "/tmp/bw.db");
  service_call("qos", "start");
  firewall_unlock();
  if (rc == FW_LOAD_IPV6_FAILED) {
    ov_logerr(kTag, "the IPv6 firewall failed to load\n");
    return op_failed(kTag, "start", "the IPv6 ruleset did not load, the previous one stays");
  }
  if (rc != 0) {
    ov_logerr(kTag, "the firewall failed to load\n");
    return op_failed(kTag, "start", "the ruleset did not load, a fallback is in force");
  }
  ov_loginfo(kTag, "firewall successfully started\n");
  return 0;
}

int stop_firewall() {
  firewall_lock();
  service_call("qos", "stop");
  eval_va("iptables", "-t", "raw", "-F");
  if (nvram_match("sfe", "1")) stop_sfe();
  eval_va("iptables", "-F");
  eval_va("iptables", "-t", "nat", "-F");
  eval_va("iptables", "-t", "mangle", "-F");
  // A stop opens the router: after the closed fallback the policies are
  // DROP, and flushed rules alone would then lock the LAN out as well.
  eval_va("iptables", "-P", "INPUT", "ACCEPT");
  eval_va("iptables", "-P", "FORWARD", "ACCEPT");
  // The flushed tables are no working ruleset to fall back on.
  remove_file(kGoodFile);
  rmmod("ipt_webstr ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
  if (!nvram_match("apd_enable", "0")) rmmod("ipt_mark xt_mark ipt_mac xt_mac");
  remove_forward_ip_aliases(fw_wan_face().c_str());
  start_sfe();
  firewall_unlock();
  eval_va("wrtbwmon", "setup", "/tmp/bw.db");
  ov_loginfo(kTag, "firewall successfully stopped\n");
  return 0;
}

// The rebuild, for every path that used to stop the firewall only to start
// it again: the new ruleset replaces the one in force in one load (see
// restore), so the router never passes through the flushed, open tables
// of a stop. Of what stop_firewall does besides flushing, the steps that
// start_firewall undoes are kept here in pairs: QoS is stopped (the start
// starts it at its end), the aliases of the forwarded addresses are taken
// down (the start brings up those the settings still name) and the raw
// table, which the ruleset does not name, is flushed so that what hooks add
// there does not pile up. The modules stop_firewall unloads stay: the
// rules in force still use them. The marker of a working ruleset stays
// too: the tables are never flushed.
int restart_firewall() {
  firewall_lock();
  service_call("qos", "stop");
  eval_va("iptables", "-t", "raw", "-F");
  remove_forward_ip_aliases(fw_wan_face().c_str());
  return start_firewall();  // the lock is held already; the start releases it
}

// The application-protocol names of the nDPI match that the classification
// lists offer. The full catalogue comes with the classification work.
static const char kNdpiNames[][11] = {"http", "dns", "bittorrent", "youtube", "netflix"};

int start_test_ndpi() {
  eval_va("iptables", "-N", "testchain");
  for (const char *p : kNdpiNames) {
    if (eval_va("iptables", "-A", "testchain", "-m", "ndpi", "--proto", p, "-j", "DROP") != 0) {
      fprintf(stderr, "error in %s\n", p);
      continue;
    }
    eval_va("iptables", "-D", "testchain", "-m", "ndpi", "--proto", p, "-j", "DROP");
  }
  eval_va("iptables", "-X", "testchain");
  return 0;
}
