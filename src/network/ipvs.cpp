/*
 * Builds the whole IPVS setup as data from NVRAM, then carries it out. The plan is made in two
 * passes: the services first, noting the position of each accepted one, then the real servers,
 * each tied to a service by name and dropped when that service was not accepted. The start step
 * loads the modules, opens the firewall, runs the ipvsadm commands and finally starts the sync
 * daemon. The commands must keep their order, because a real server can only be added to a virtual
 * service that exists.
 */
#include "network/ipvs.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "network/wanface.h"
#include "platform/dryrun.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"

namespace {
// One entry of "ipvs" or "ipvstarget", split at ">" into its five fields.
struct ipvs_entry {
  bool fits = false;   // no field longer than its buffer
  int count = 0;       // fields present and not empty, from the first on
  char f[5][64] = {};
};

ipvs_entry split_entry(const char *word) {
  ipvs_entry e;
  // An empty word counts as not fitting too; the entry then comes back with empty fields, so
  // callers must look at fits before anything else.
  e.fits = *word && fields_fit(word, sizeof(e.f[0]), ">");
  if (!e.fits) return e;
  // Stops at the first field that cannot be fetched; those behind it keep their zero bytes, which
  // has() reads as empty.
  for (int i = 0; i < 5; ++i)
    if (!getentrybyidx_d(e.f[i], sizeof(e.f[i]), word, i, ">")) break;
  return e;
}

bool has(const ipvs_entry &e, int i) { return e.f[i][0] != '\0'; }

// The five fields of a service; false when one is missing or empty.
bool service_complete(const ipvs_entry &e) { return has(e, 0) && has(e, 1) && has(e, 2) && has(e, 3) && has(e, 4); }
}  // namespace

static const char kSchedulers[][6] = {"rr", "wrr", "lc", "wlc", "lblc", "lblcr", "dh",
                                      "sh", "sed", "nq", "fo", "ovf", "mh"};

// The match is exact and case-sensitive. An accepted name also becomes part of a kernel module
// name, so this list bounds what is handed to insmod.
static bool scheduler_ok(const char *s) {
  for (const char *k : kSchedulers)
    if (strcmp(s, k) == 0) return true;
  return false;
}

static bool port_ok(const char *p) {
  unsigned v;
  // Port 0 stands for every port of the address and is let through without asking parse_port; IPVS
  // takes it only for a persistent service.
  return strcmp(p, "0") == 0 || parse_port(p, &v);
}

// The service's address: "wan" the WAN address, "lan" "lan_ipaddr" (either
// case), or a literal IPv4 address; "" when there is none usable.
static std::string service_address(const char *addr, const std::string &wan_ip) {
  std::string a;
  if (strcasecmp(addr, "wan") == 0)
    a = wan_ip;
  else if (strcasecmp(addr, "lan") == 0)
    a = nvram_safe_get("lan_ipaddr");
  else
    a = addr;
  if (!parse_ipv4(a.c_str(), nullptr) || a == "0.0.0.0") return "";
  return a;
}

ipvs_plan build_ipvs_plan(const std::string &wan_ip, const char *tag) {
  ipvs_plan p;
  const char *services = nvram_safe_get("ipvs");
  const char *targets = nvram_safe_get("ipvstarget");
  // Services without any real servers yield an empty plan: no modules, no rules and no daemon.
  if (!*services || !*targets) return p;
  int configured = 0;
  bool first = true;
  std::vector<int> defined;  // the positions of the services defined
  char word[256];
  int at = 0;
  foreach_word(word, services, next) {
    // Skipped entries are counted too, so the position matches the one the search in the second
    // pass arrives at.
    ++at;
    ipvs_entry e = split_entry(word);
    if (!e.fits) {
      ov_logerr(tag, "ipvs: service %d does not fit its fields, skipped\n", at);
      continue;
    }
    // An entry that does not fit is passed over, but an incomplete one ends the list: the services
    // behind it are not read.
    if (!service_complete(e)) break;
    const char *name = e.f[0], *addr = e.f[1], *port = e.f[2], *sched = e.f[3], *proto = e.f[4];
    if (!parse_name_word(name, 63)) {
      ov_logerr(tag, "ipvs: service %d has no usable name, skipped\n", at);
      continue;
    }
    if (!scheduler_ok(sched)) {
      ov_logerr(tag, "ipvs: service %d has an unknown scheduler, skipped\n", at);
      continue;
    }
    if (!port_ok(port)) {
      ov_logerr(tag, "ipvs: service %d has no valid port, skipped\n", at);
      continue;
    }
    std::string ip = service_address(addr, wan_ip);
    if (ip.empty()) {
      ov_logerr(tag, strcasecmp(addr, "wan") == 0 ? "ipvs: service %d is on the WAN, which has no address yet: skipped\n"
                                                  : "ipvs: service %d has no IPv4 address, skipped\n",
                at);
      continue;
    }
    // The common modules are queued once, before the first scheduler module, and only when a
    // service has passed every check above.
    if (first) p.modules.emplace_back("libcrc32c ipv6 ip_vs ip_ftp ip_pe_sip");
    first = false;
    p.modules.push_back(strfmt("ip_vs_%s", sched));
    bool tcp = strcmp(proto, "tcp") == 0, udp = strcmp(proto, "udp") == 0, sip = strcmp(proto, "sip") == 0;
    // Only a service on "wan" with a definite port gets an INPUT rule; port 0 gets none, so it
    // does not open the whole address.
    if (strcasecmp(addr, "wan") == 0 && strcmp(port, "0") != 0) {
      if (tcp || udp || sip)
        // A SIP service is UDP (as its ipvsadm line is); iptables knows no "sip".
        p.input_rules.push_back({"-p", sip ? "udp" : proto, "--dport", port, "-d", ip + "/32", "-j", "ACCEPT"});
      else
        ov_logerr(tag, "ipvs: service %d has an unknown protocol, no INPUT rule\n", at);
    }
    std::string virt = ip + ":" + port;
    if (tcp || udp) {
      std::vector<std::string> c = {"ipvsadm", "-A", tcp ? "-t" : "-u", virt, "-s", sched};
      // Port 0 needs persistence, so -p is added with ipvsadm's default timeout.
      if (strcmp(port, "0") == 0) c.emplace_back("-p");
      p.commands.push_back(c);
    } else if (sip) {
      p.modules.emplace_back("nf_conntrack_sip ip_vs_pe_sip");
      // SIP runs over UDP with one-packet scheduling (-o) and 60 seconds of persistence, keyed by
      // the sip persistence engine rather than by the client address alone.
      p.commands.push_back({"ipvsadm", "-A", "-u", virt, "-p", "60", "-M", "0.0.0.0", "-o", "--pe", "sip", "-s", sched});
    }
    ++configured;
    defined.push_back(at);
  }
  at = 0;
  foreach_word(word, targets, next) {
    ++at;
    ipvs_entry t = split_entry(word);
    if (!t.fits) {
      ov_logerr(tag, "ipvstarget: server %d does not fit its fields, skipped\n", at);
      continue;
    }
    // Field 3, the weight, is not required here; without it the command carries no -w.
    if (!has(t, 0) || !has(t, 1) || !has(t, 2) || !has(t, 4)) break;
    // The service it belongs to: the first of that name; an incomplete
    // service entry ends the search.
    ipvs_entry svc;
    bool found = false;
    char sword[256];
    int pos = 0;
    // The search needs its own buffer and cursor, since it runs inside the walk over the targets.
    // With services "a" at 1 and "b" at 2, a target for "b" stops at pos 2, which must be in
    // defined. If 2 was refused, a later service also called "b" is not tried.
    foreach_word(sword, services, snext) {
      ++pos;
      ipvs_entry s = split_entry(sword);
      if (!s.fits) continue;
      if (!has(s, 1) || !has(s, 2) || !has(s, 3) || !has(s, 4)) break;
      if (strcmp(s.f[0], t.f[0]) == 0) {
        svc = s;
        found = true;
        break;
      }
    }
    // A service left out (a bad value) takes its real servers with it.
    if (!found || std::find(defined.begin(), defined.end(), pos) == defined.end()) continue;
    // Worked out from the same entry and wan_ip as in the first pass, so that it names the virtual
    // service the -A command created.
    std::string ip = service_address(svc.f[1], wan_ip);
    if (!parse_ipv4_host(t.f[1], nullptr) || !port_ok(t.f[2])) {
      ov_logerr(tag, "ipvstarget: server %d has no valid address and port, skipped\n", at);
      continue;
    }
    long weight = 0;
    if (has(t, 3) && !parse_int_in(t.f[3], 0, 65535, &weight)) {
      ov_logerr(tag, "ipvstarget: server %d has a weight that is no number, skipped\n", at);
      continue;
    }
    // A SIP service was added with -u, so its real servers must be too. Field 4 picks the
    // forwarding: "1" is masquerading (-m), anything else direct routing (-g).
    bool udp = strcmp(svc.f[4], "udp") == 0 || strcmp(svc.f[4], "sip") == 0;
    std::vector<std::string> c = {"ipvsadm", "-a", udp ? "-u" : "-t", ip + ":" + svc.f[2],
                                  "-r", std::string(t.f[1]) + ":" + t.f[2], strcmp(t.f[4], "1") == 0 ? "-m" : "-g"};
    if (has(t, 3)) {
      c.emplace_back("-w");
      c.emplace_back(t.f[3]);
    }
    p.commands.push_back(c);
  }
  if (configured > 0) {
    const char *role = nvram_safe_get("ipvs_role");
    // An unset role means master; a wrong one is not replaced but leaves the daemon out.
    if (!*role) role = "master";
    std::string lan = setting_ifname(tag, "lan_ifname");
    if (strcmp(role, "master") != 0 && strcmp(role, "backup") != 0)
      ov_logerr(tag, "ipvs_role: neither master nor backup, no sync daemon\n");
    else if (lan.empty())
      ov_logerr(tag, "lan_ifname: no interface for the sync daemon\n");
    else
      p.daemon = {"ipvsadm", "--start-daemon", role, "--mcast-interface", lan};
  }
  return p;
}

static int run_words(const std::vector<std::string> &w, bool log) {
  argv_builder b;
  for (const auto &x : w) b.add(x);
  return b.run(nullptr, 0, nullptr, log);
}

int start_ipvs() {
  static const char tag[] = "ipvs";
  ipvs_plan p = build_ipvs_plan(get_wan_ipaddr(), tag);
  // Modules go in first, since the ipvsadm commands below depend on the schedulers they provide.
  for (const auto &m : p.modules) insmod(m.c_str());
  for (const auto &r : p.input_rules) {
    // Only once: a rule the table holds already is not added again.
    std::vector<std::string> check = {"iptables", "-C", "INPUT"};
    check.insert(check.end(), r.begin(), r.end());
    int listed;
    {
      // Limited to this block so that only the -C query is run as a read; the insert below stays
      // an ordinary change.
      dry_reads reads;  // only reads: a dry run asks the kernel too
      listed = run_words(check, false);
    }
    // iptables -C exits with 0 when the rule is there. Any other result, a failed query included,
    // leads to the insert.
    if (listed == 0) continue;
    std::vector<std::string> ins = {"iptables", "-I", "INPUT"};
    ins.insert(ins.end(), r.begin(), r.end());
    run_words(ins, false);
  }
  for (const auto &c : p.commands) run_words(c, false);
  if (!p.daemon.empty()) run_words(p.daemon, true);
  return 0;
}
