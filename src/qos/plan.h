// The shaping plan: settings and the run-time facts in, everything a start
// makes out (the tc batch, the mangle rules per family, kernel settings,
// interface steps, the client list files). Pure: no program runs here; the
// apply step (qos.cpp) makes it real.
#pragma once
#include <string>
#include <utility>
#include <vector>

// What a build reads besides the settings.
struct qos_facts {
  std::string wan;                       // the WAN face ("" when there is none)
  std::string wan_addr = "0.0.0.0";      // its IPv4 address ("0.0.0.0": none)
  std::vector<std::string> ifaces;       // the router's interfaces
  std::vector<std::string> bridge_ports; // those that are ports of a bridge
  std::vector<std::string> radios;       // those that are mac80211 radios
  // The kernel has the IMQ device and target; without them ifb devices
  // named imq0 and imq1 stand in, fed by ingress redirects.
  bool imq = false;
  bool layer7 = false, ipp2p = false, ndpi = false;  // mangle matches
  std::vector<std::string> qdiscs = {"htb", "pfifo"};  // the kinds tc can make
  // The classifier that matches the packet mark: "bpf" (classic bytecode),
  // "fw" where only that one is there, "" for neither (no shaping then:
  // u32 cannot match the mark on every kernel).
  std::string classifier = "bpf";
  bool default_qdisc_file = false;  // /proc/sys/net/core/default_qdisc exists
};

// A rule in a chain this program does not own (PREROUTING, INPUT, ...):
// added only when the kernel does not hold it yet, so starts never stack.
struct qos_hook {
  std::string chain, rule;
  bool first;  // inserted as the chain's first rule, else appended
};

struct qos_plan {
  bool start_sfe = false, stop_sfe = false;
  bool shaping = false;                  // the hierarchy below is built
  std::vector<std::string> log;          // lines for the system log
  std::vector<std::pair<std::string, std::string>> proc;  // path, text: written when the file exists
  std::string modules;                   // space-separated, loaded in order
  std::string links;                     // "ip -force -batch" input: the queueing devices
  std::string tc;                        // "tc -batch" input: hierarchy, classes, filters, redirects
  std::vector<std::string> devices;      // every device the batch gives a root or ingress qdisc
  bool mangle_on = false;
  std::string mangle, mangle6;           // iptables-restore --noflush input up to the hooks
  std::vector<qos_hook> hooks, hooks6;
  std::vector<std::string> down;         // taken down before the rules load
  std::vector<std::string> bring_up;     // brought up again afterwards, on every path
  std::string aqos_macs, aqos_ips;       // the client list files
};

qos_plan build_qos_plan(const qos_facts &f);

// The restore input: body, the hooks that saved (an iptables-save of the
// mangle table) does not list, "COMMIT".
std::string qos_mangle_text(const std::string &body, const std::vector<qos_hook> &hooks, const std::string &saved);

// The service list "svqos_svcs" read entry by entry (name, kind, ports,
// level); a bad entry is logged into log and left out, an entry of fewer
// than four fields ends the list.
struct qos_service {
  std::string name, kind, ports;
  int level;
};
std::vector<qos_service> qos_read_services(const char *list, std::vector<std::string> *log);

// The catalogue of known services (name, ports, kind index: 0 tcp, 1 udp,
// 2 both, 3 l7, 4 dpi, 5 p2p), ended by an entry with an empty name.
struct qos_filter_rec {
  char name[11];
  unsigned short portfrom, portto;
  int proto;
};
const qos_filter_rec *get_filters_list();
void free_filters(const qos_filter_rec *list);
