// The apply step of the QoS service: reads the facts, has the plan built
// and makes it real through the runner and the /proc writers. tc gets the
// whole hierarchy in one batch; the mangle rules go in one restore per
// family.
#include "qos/qos.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firewall/firewall.h"
#include "kit/call.h"
#include "kit/hooks.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "kit/trust.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "qos/marks.h"
#include "qos/plan.h"

static const char kTag[] = "qos";
static const int kTimeout = 8;
// If a device of this name is left over, the "ip link add" in probe_kinds fails and the probe
// falls back to its assumed kinds.
static const char kProbeDev[] = "qosprobe0";

// The names become words in tc batch lines and parts of /proc and /sys paths, so one that
// parse_ifname refuses is skipped. readdir promises no order; the sort makes the same interfaces
// give the same list. If the directory cannot be opened the list is empty.
static std::vector<std::string> interfaces() {
  std::vector<std::string> v;
  if (DIR *d = opendir("/sys/class/net")) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.' && strcmp(e->d_name, "lo") && parse_ifname(e->d_name)) v.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// args holds the plain arguments; the null that ends argv is added here. Only the pointers are
// copied, so the strings must live until the call returns. Callers pass null for an output they do
// not want.
static int pipe_run(std::initializer_list<const char *> args, const std::string &input, std::string *out,
                    std::string *err) {
  std::vector<const char *> argv(args);
  argv.push_back(nullptr);
  return _evalpid_pipe(argv.data(), input, out, err, kTimeout);
}

// The first "Command failed" line of tc's messages, with the line before it
// (tc's own reason).
static std::string tc_failure(const std::string &err) {
  // For "RTNETLINK answers: File exists", then "Command failed -:7", the result is "Command failed
  // -:7 (RTNETLINK answers: File exists)". Text without the marker gives its first line.
  size_t at = err.find("Command failed");
  if (at == std::string::npos) return err.substr(0, err.find('\n'));
  size_t end = err.find('\n', at);
  std::string failed = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string before = err.substr(0, at);
  if (!before.empty() && before.back() == '\n') before.pop_back();
  size_t nl = before.rfind('\n');
  before = nl == std::string::npos ? before : before.substr(nl + 1);
  return before.empty() ? failed : failed + " (" + before + ")";
}

// The queueing disciplines this kernel can make and the classifier that
// matches the packet mark, tried once on a throwaway ifb device: an "add"
// line that fails names a kind that is missing.
static void probe_kinds(const char *leaf, qos_facts &f) {
  // The leaf setting joins these four when it is not among them. It becomes text in the batch, so
  // it has to pass parse_name_word first: a newline in it would shift the line numbers that
  // failed() counts on.
  std::vector<std::string> kinds = {"htb", "hfsc", "pfifo", "sfq"};
  if (leaf && parse_name_word(leaf, 15) && std::find(kinds.begin(), kinds.end(), leaf) == kinds.end())
    kinds.push_back(leaf);
  if (eval_va("ip", "link", "add", kProbeDev, "type", "ifb") != 0) {
    ov_loginfo(kTag, "cannot make a device to probe the queueing disciplines: htb, pfifo and bpf assumed\n");
    return;
  }
  // Lines 1-4: the classifiers under an htb root; then two lines a kind.
  std::string batch = strfmt(
      "qdisc add dev %s root handle 1: htb\n"
      "filter add dev %s parent 1: protocol ip prio 1 bpf bytecode \"%s\" classid 1:1\n"
      "filter add dev %s parent 1: protocol ip prio 2 handle 0x1/0xffff fw classid 1:1\n"
      "qdisc del dev %s root\n",
      kProbeDev, kProbeDev, bpf_text(bpf_mark_match(1, QOS_MARK_MASK)).c_str(), kProbeDev, kProbeDev);
  for (const auto &k : kinds)
    strappendf(batch, "qdisc add dev %s root handle 1: %s\nqdisc del dev %s root\n", kProbeDev, k.c_str(), kProbeDev);
  std::string err;
  // With -force tc goes on after a failing line; without it the first missing kind would end the
  // batch and the later ones would never be tried.
  pipe_run({"tc", "-force", "-batch", "-"}, batch, nullptr, &err);
  eval_va("ip", "link", "del", kProbeDev);
  auto failed = [&](size_t line) { return err.find(strfmt("Command failed -:%zu\n", line)) != std::string::npos; };
  f.qdiscs.clear();
  for (size_t i = 0; i < kinds.size(); ++i)
    if (!failed(5 + 2 * i)) f.qdiscs.push_back(kinds[i]);
  f.classifier = failed(1) ? "" : !failed(2) ? "bpf" : !failed(3) ? "fw" : "";
}

// Without probe the kernel fields keep the defaults from their declaration. That is enough for
// start_qos to learn whether shaping is wanted before it makes a probe device.
static qos_facts gather_facts(bool probe) {
  qos_facts f;
  f.wan = get_wan_face();
  f.wan_addr = get_wan_ipaddr();
  f.ifaces = interfaces();
  for (const auto &i : f.ifaces) {
    if (f_exists(strfmt("/sys/class/net/%s/brport", i.c_str()).c_str())) f.bridge_ports.push_back(i);
    if (f_exists(strfmt("/sys/class/net/%s/phy80211", i.c_str()).c_str())) f.radios.push_back(i);
  }
  f.default_qdisc_file = f_exists("/proc/sys/net/core/default_qdisc");
  if (probe) {
    f.imq = fw_probe(FW_IMQ);
    f.layer7 = fw_probe(FW_LAYER7);
    f.ipp2p = fw_probe(FW_IPP2P);
    f.ndpi = fw_probe(FW_NDPI);
    probe_kinds(nvram_safe_get("svqos_aqd"), f);
  }
  return f;
}

// The batch that takes every root and ingress discipline off devs; lines
// for a device without one fail and are passed over.
static void remove_qdiscs(const std::vector<std::string> &devs) {
  std::string batch;
  for (const auto &d : devs) strappendf(batch, "qdisc del dev %s root\nqdisc del dev %s ingress\n", d.c_str(), d.c_str());
  if (!batch.empty()) pipe_run({"tc", "-force", "-batch", "-"}, batch, nullptr, nullptr);
}

// A radio is left alone here even when the plan lists it.
static void bring_up(const qos_plan &p, const qos_facts &f) {
  for (const auto &i : p.bring_up)
    if (std::find(f.radios.begin(), f.radios.end(), i) == f.radios.end()) ifconfig(i.c_str(), IFUP, nullptr, nullptr);
}

// Loads the mangle rules of one family: the hooks the kernel holds already
// are not added again.
static int load_mangle(const char *save, const char *restore, const std::string &body,
                       const std::vector<qos_hook> &hooks, std::string &err) {
  std::string saved;
  // When the save fails, no hook counts as present, so qos_mangle_text gets an empty listing to
  // compare with.
  if (pipe_run({save, "-t", "mangle"}, "", &saved, nullptr) != 0) saved.clear();
  err.clear();
  // Without --noflush the restore would first empty the mangle table, including rules that other
  // services put there.
  int st = pipe_run({restore, "--noflush"}, qos_mangle_text(body, hooks, saved), &err, &err);
  return st;
}

// Everything the batch made, and the rules' steering, is taken off again:
// a failed start leaves no half-shaped device.
static void undo(const qos_plan &p, const qos_facts &f) {
  remove_qdiscs(p.devices);
  bring_up(p, f);
  nvram_set("qos_done", "0");
}

int start_qos() {
  qos_facts f = gather_facts(false);
  qos_plan p = build_qos_plan(f);
  if (p.shaping) {
    // The first plan rested on assumed qdisc kinds and no match modules, so it is built again from
    // what the kernel really offers.
    f = gather_facts(true);
    p = build_qos_plan(f);
  }
  for (const auto &l : p.log) ov_loginfo(kTag, "%s\n", l.c_str());
  for (const auto &w : p.proc)
    if (f_exists(w.first.c_str())) writeproc(w.first.c_str(), w.second.c_str());
  if (p.start_sfe) {
    start_sfe();
    return 0;
  }
  if (p.stop_sfe) stop_sfe();
  if (!p.shaping) return 0;
  insmod(p.modules.c_str());
  if (!p.links.empty()) pipe_run({"ip", "-force", "-batch", "-"}, p.links, nullptr, nullptr);
  // Old disciplines have to go first: the batch below runs without -force and stops at its first
  // failing line, such as an "add" that meets an existing root.
  remove_qdiscs(p.devices);
  std::string err;
  if (pipe_run({"tc", "-batch", "-"}, p.tc, nullptr, &err) != 0) {
    std::string why = tc_failure(err);
    ov_logerr(kTag, "tc: %s\n", why.c_str());
    undo(p, f);
    return op_failed(kTag, "start", "the shaping did not load: %s", why.c_str());
  }
  for (const auto &i : p.down) ifconfig(i.c_str(), 0, nullptr, nullptr);
  int st = load_mangle("iptables-save", "iptables-restore", p.mangle, p.hooks, err);
  if (st == 0 && !p.mangle6.empty()) st = load_mangle("ip6tables-save", "ip6tables-restore", p.mangle6, p.hooks6, err);
  if (st != 0) {
    std::string why = err.substr(0, err.find('\n'));
    ov_logerr(kTag, "the classification rules did not load: %s\n", why.c_str());
    undo(p, f);
    return op_failed(kTag, "start", "the classification rules did not load: %s", why.c_str());
  }
  if (write_file("/tmp/aqos_macs", p.aqos_macs) != 0 || write_file("/tmp/aqos_ips", p.aqos_ips) != 0)
    ov_logerr(kTag, "cannot write the client lists\n");
  bring_up(p, f);
  // Linux drops the routes of an interface that is taken down, so they are set again once the
  // interfaces are back up.
  if (!p.bring_up.empty()) service_call("set_routes", "start");
  nvram_set("qos_done", "1");
  run_config_scripts(".firewall");
  if (write_nvram_script("rc_firewall")) {
    setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
    run_trusted_script("/tmp/.rc_firewall");
  }
  ov_loginfo(kTag, "shaping successfully started\n");
  return 0;
}

int stop_qos() {
  nvram_set("qos_done", "0");
  // Five bytes a cell leave room for four characters and the terminator; a longer prefix needs a
  // wider array.
  static const char kPrefixes[][5] = {"ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb", "br"};
  std::vector<std::string> devs;
  for (const auto &i : interfaces())
    for (const char *pre : kPrefixes)
      if (!strncmp(i.c_str(), pre, strlen(pre))) {
        devs.push_back(i);
        // "wlan0" begins with both "wlan" and "wl"; stopping at the first match keeps it from
        // being listed twice.
        break;
      }
  char wan[WAN_FACE_SIZE];
  // The WAN interface may have a name none of the prefixes covers, so it is added by itself when
  // it is not in the list yet.
  if (*safe_get_wan_face(wan) && std::find(devs.begin(), devs.end(), wan) == devs.end()) devs.push_back(wan);
  remove_qdiscs(devs);
  for (const char *b : {"arptables", "ip6tables", "iptables"}) {
    std::string path = strfmt("/proc/sys/net/bridge/bridge-nf-call-%s", b);
    if (f_exists(path.c_str())) writeproc(path.c_str(), "0");
  }
  // The kernel refuses to unload a module that a discipline still uses, so this has to come after
  // remove_qdiscs.
  rmmod("xt_IMQ ipt_IMQ imq sch_codel sch_fq_codel sch_fq_codel_fast sch_cake sch_red sch_hfsc sch_htb sch_sfq "
        "sch_tbf sch_cbq");
  ov_loginfo(kTag, "shaping successfully stopped\n");
  return 0;
}

int get_nfmark_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: get_nfmark QOS 10\n");
    return 1;
  }
  long n;
  char buf[QOS_MARK_TEXT];
  // The number is parsed first, so n is set by the time get_NFServiceMark reads it. Numbers
  // outside 0 to 99999 end in the usage text and status 1, as does a service it refuses.
  if (!parse_int_in(argv[2], 0, 99999, &n) || !get_NFServiceMark(buf, argv[1], n)) {
    fprintf(stderr,
            "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: get_nfmark QOS 10\n");
    return 1;
  }
  printf("%s\n", buf);
  return 0;
}
