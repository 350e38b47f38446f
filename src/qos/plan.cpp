/*
 * Turns the nvram settings and the kernel facts in qos_facts into a qos_plan: text for links, tc
 * and mangle rules, plus proc writes, module names and log lines. build_qos_plan runs one builder,
 * whose build() checks the settings, may return early, and then calls the other steps. They append
 * to the same plan, so the order of calls is the order of the rules. Mangle rules set a mark made
 * from a class number, and the tc filters send a packet with that mark to the class of that
 * number. qos_mangle_text joins the finished rules with the hooks into one restore text.
 */
#include "qos/plan.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "firewall/firewall.h"
#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "qos/marks.h"

namespace {

// The bound also keeps the percentage sums in range: the largest share is 40, and 10000000 * 40 is
// 400000000, which fits a 32-bit long.
const long kRateMax = 10000000;  // kbit/s: 10 Gbit/s
// The fallback leaf, its queue short enough that a slow class does not
// hold seconds of packets.
const char kPfifo[] = "pfifo limit 50";

bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }
void add_once(std::vector<std::string> &v, const std::string &s) {
  if (!has(v, s)) v.push_back(s);
}

// The words of one list entry, split at spaces; false when the entry holds
// a control character (a line break must never reach a rule).
bool entry_fields(const std::string &entry, std::vector<std::string> &out) {
  // Runs of spaces give no empty words, so callers can rely on the word count. On false, out holds
  // just the words read before the control character.
  out.clear();
  std::string cur;
  for (char c : entry) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return true;
}

// The entries of a "|"-separated list.
std::vector<std::string> list_entries(const char *list) {
  std::vector<std::string> v;
  std::string s = list ? list : "";
  size_t p = 0;
  // The <= lets the last entry through when no "|" follows it, and p then becomes size + 1, which
  // ends the loop. Blank entries are dropped, so "a||b" gives "a" and "b", and a null or empty
  // list gives nothing.
  while (p <= s.size()) {
    size_t e = s.find('|', p);
    if (e == std::string::npos) e = s.size();
    std::string one = s.substr(p, e - p);
    if (one.find_first_not_of(' ') != std::string::npos) v.push_back(one);
    p = e + 1;
  }
  return v;
}

// Comparing n with its int cast rejects a number that would turn into a valid level by being cut
// to int.
bool is_level(long n) { return qos_level_prio(static_cast<int>(n)) != 0 && n == static_cast<int>(n); }

// Passes just the numbers in 10 to 100 that qos_level_prio knows as levels. *out is left untouched
// on failure.
bool parse_level(const std::string &s, int *out) {
  long v;
  if (!parse_int_in(s.c_str(), 10, 100, &v) || !is_level(v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_rate(const std::string &s, long *out) { return parse_int_in(s.c_str(), 1, kRateMax, out); }

// The TCP flag names iptables takes after --tcp-flags.
const char kTcpFlags[][5] = {"SYN", "ACK", "FIN", "RST", "URG", "PSH", "ALL", "NONE"};

// The shares of the link rate the five level classes are guaranteed, in
// percent (levels 100, 10, 20, 30, 40); each may borrow up to the link rate,
// the lower level first.
const int kShare[5] = {20, 35, 25, 15, 5};
// The offset of a level's class below a client's base number; base + 3 is
// the client's default class.
int client_offset(int level) {
  // A service of level 20 for the client with base 220 lands in class 222. Levels 100 and 10 share
  // the first class, because a client has four leaf classes for the five levels.
  switch (level) {
    case 100:
    case 10: return 1;
    case 20: return 2;
    case 30: return 3;
    default: return 4;
  }
}
// A lower number is offered spare bandwidth first by htb, so level 100 borrows before all others
// and level 40 last.
int htb_prio(int level) {
  switch (level) {
    case 100: return 0;
    case 10: return 1;
    case 20: return 2;
    case 30: return 3;
    default: return 4;
  }
}

// One limited address or interface. base is the number of its inner class and base + 1 to base + 4
// are its leaves; the rates are in kbit/s, and level sets the htb priority of the default leaf.
struct client {
  int base;
  long up, down, guaranteed;
  int level;
};

// Holds the state for a single run. f_ and p_ are references, so both objects must outlive the
// builder, and build() is meant to be called once on a fresh plan, as the steps append without
// clearing.
class builder {
 public:
  explicit builder(const qos_facts &f, qos_plan &p) : f_(f), p_(p) {}
  void build();

 private:
  const qos_facts &f_;
  qos_plan &p_;
  // v6_ must be set before the first call of rule() or hook(), because these decide at that moment
  // whether to write the IPv6 twin.
  bool lan_mode_ = false, v6_ = false;
  std::string wan_;       // the shaped WAN device ("" for none or "br0")
  std::string hier_ = "htb", leaf_ = kPfifo;
  long up_ = 0, down_ = 0;
  int mtu_ = 1500;
  std::vector<std::string> ingress_;  // devices given an ingress qdisc
  std::vector<client> clients_;
  std::vector<qos_service> svcs_;
  // The mark for class number 0. The sorting rules of clients and interfaces match it, so a packet
  // that already got a class is not marked again.
  std::string base_mark_;
  // service_match runs again for the same service in several chains and for several clients; these
  // flags keep the log to one line for each missing kernel match.
  bool warned_l7_ = false, warned_p2p_ = false, warned_dpi_ = false;

  void log(const std::string &s) { p_.log.push_back(s); }
  bool have_qdisc(const std::string &k) const { return has(f_.qdiscs, k); }
  void module(const char *list) {
    std::string words = list, w;
    // Running to i == size treats the end of the text as a space, so the last word is stored too.
    // The spaces put around both sides compare whole words: "sch_fq_codel" is still added when
    // "sch_fq_codel_fast" is already there.
    for (size_t i = 0; i <= words.size(); ++i) {
      if (i < words.size() && words[i] != ' ') {
        w += words[i];
        continue;
      }
      if (!w.empty() && (" " + p_.modules + " ").find(" " + w + " ") == std::string::npos) {
        if (!p_.modules.empty()) p_.modules += ' ';
        p_.modules += w;
      }
      w.clear();
    }
  }
  void tc(const std::string &line) {
    p_.tc += line;
    p_.tc += '\n';
  }
  // A mangle rule for IPv4 and, with IPv6 on, its twin.
  void rule(const std::string &r, bool six = true) {
    p_.mangle += r + "\n";
    if (six && v6_) p_.mangle6 += r + "\n";
  }
  void rule4(const std::string &r) { rule(r, false); }
  void hook(const std::string &chain, const std::string &r, bool first, bool six = true) {
    p_.hooks.push_back({chain, r, first});
    if (six && v6_) p_.hooks6.push_back({chain, r, first});
  }
  // The text is copied out of the local buffer before it goes away. A number that qos_nfmark
  // refuses gives an empty string.
  std::string mark(int n) {
    char b[QOS_MARK_TEXT];
    return qos_nfmark(b, n) ? b : "";
  }

  bool wan_mode_usable();
  void hierarchy(const std::string &dev, long rate);
  void level_filters(const std::string &dev);
  void client_filter(const std::string &dev, const std::vector<client> &all);
  void client_classes(const std::string &dev, const client &c, long limit, const std::string &parent);
  void redirect(const std::string &dev, const char *to, int prio);
  void steering();
  void chains();
  std::string service_match(const qos_service &s, std::vector<std::string> &out);
  void service_rules(const std::string &chain, const std::string &match, const qos_service &s, const std::string &m,
                     bool six = true);
  void client_limits();
  void service_list();
  void packet_types();
  void switch_ports();
};

// False when the WAN is disabled or an interface runs in "wet" mode. build() then gives up in WAN
// mode, while in LAN mode steering() treats the router as a client bridge.
bool builder::wan_mode_usable() {
  if (nvram_match("wan_proto", "disabled")) return false;
  for (const auto &i : f_.ifaces)
    if (parse_ifname(i.c_str()) && nvram_match(strfmt("%s_mode", i.c_str()).c_str(), "wet")) return false;
  return true;
}

// Builds the root, the class 1:1 that caps the whole device at rate, and five level classes with a
// leaf queue each. Packets that no filter claims go to class 1:30. The client classes hang below
// 1:1, so this must run for a device before client_classes uses that parent.
void builder::hierarchy(const std::string &dev, long rate) {
  add_once(p_.devices, dev);
  const char *d = dev.c_str();
  if (hier_ == "hfsc") {
    tc(strfmt("qdisc add dev %s root handle 1: hfsc default 30", d));
    tc(strfmt("class add dev %s parent 1: classid 1:1 hfsc sc rate %ldkbit ul rate %ldkbit", d, rate, rate));
  } else {
    tc(strfmt("qdisc add dev %s root handle 1: htb default 30", d));
    // The quantum is the WAN MTU, so a class may send one full-size packet in its turn when it
    // shares spare bandwidth.
    tc(strfmt("class add dev %s parent 1: classid 1:1 htb rate %ldkbit ceil %ldkbit quantum %d", d, rate, rate, mtu_));
  }
  for (int i = 0; i < 5; ++i) {
    int level = qos_levels[i];
    // Integer division would give a rate of 0 on very slow links, which tc refuses: 10 kbit/s * 5
    // / 100 is 0 and becomes 1. At 1000 kbit/s the five classes get 200, 350, 250, 150 and 50.
    long r = std::max(1L, rate * kShare[i] / 100);
    if (hier_ == "hfsc")
      tc(strfmt("class add dev %s parent 1:1 classid 1:%d hfsc ls rate %ldkbit ul rate %ldkbit", d, level, r, rate));
    else
      tc(strfmt("class add dev %s parent 1:1 classid 1:%d htb rate %ldkbit ceil %ldkbit prio %d quantum %d", d, level, r,
                rate, htb_prio(level), mtu_));
    // The leaf's handle repeats the class number, which keeps handles unique on the device. tc
    // reads these digits as hexadecimal in the class id and the handle alike.
    tc(strfmt("qdisc add dev %s parent 1:%d handle %d: %s", d, level, level, leaf_.c_str()));
  }
}

void builder::level_filters(const std::string &dev) {
  // IPv4 and IPv6 need separate filters, and tc does not accept two protocols under one priority
  // of the same parent, so the IPv6 filter takes the priority one above its IPv4 twin.
  for (int fam = 0; fam < (v6_ ? 2 : 1); ++fam)
    for (int level : qos_levels) {
      const char *proto = fam ? "ipv6" : "ip";
      int prio = qos_level_prio(level) + fam;
      if (f_.classifier == "fw") {
        char v[QOS_MARK_TEXT], m[QOS_MARK_TEXT];
        // Value and mask are written to separate buffers because both texts are read in the same
        // strfmt call.
        tc(strfmt("filter add dev %s parent 1: protocol %s prio %d handle %s/%s fw classid 1:%d", dev.c_str(), proto,
                  prio, get_tcfmark(v, level, 1), get_tcfmark(m, level, 2), level));
        continue;
      }
      std::string code = bpf_text(bpf_mark_match(static_cast<uint32_t>(qos_class_minor(level)), QOS_MARK_MASK));
      // The class is fixed in the filter here, so the bytecode merely has to say whether the
      // masked mark equals this level's number.
      tc(strfmt("filter add dev %s parent 1: protocol %s prio %d bpf bytecode \"%s\" classid 1:%d", dev.c_str(), proto,
                prio, code.c_str(), level));
    }
}

// One filter for every client class at once: class 1:(mark & 0xffff); with
// the fw classifier one filter per client class.
void builder::client_filter(const std::string &dev, const std::vector<client> &all) {
  if (f_.classifier == "fw") {
    for (const auto &c : all)
      for (int k = 1; k <= 4; ++k)
        tc(strfmt("filter add dev %s parent 1: protocol all prio 20 handle 0x%x/0x%x fw classid 1:%d", dev.c_str(),
                  qos_class_minor(c.base + k), QOS_MARK_MASK, c.base + k));
    return;
  }
  // No classid is given: the program itself returns the class it took from the mark. The filter
  // therefore does not grow with the number of clients, whereas the fw branch above adds four
  // lines for each.
  tc(strfmt("filter add dev %s parent 1: protocol all prio 20 bpf bytecode \"%s\"", dev.c_str(),
            bpf_text(bpf_mark_to_class(1, QOS_MARK_MASK)).c_str()));
}

// Adds one client's inner class and its four leaves. The parent is "1:1" on the shaped devices, so
// clients share the link's cap, and "1:" on the LAN device, which has no class 1:1.
void builder::client_classes(const std::string &dev, const client &c, long limit, const std::string &parent) {
  const char *d = dev.c_str();
  // A guarantee above the client's own limit would put the rate over the ceiling. With guaranteed
  // 1000 and limit 600, g is 600 and the leaves get 240, 180, 120 and 60.
  long g = std::min(c.guaranteed, limit);
  if (hier_ == "hfsc")
    tc(strfmt("class add dev %s parent %s classid 1:%d hfsc ls rate %ldkbit ul rate %ldkbit", d, parent.c_str(), c.base,
              g, limit));
  else
    tc(strfmt("class add dev %s parent %s classid 1:%d htb rate %ldkbit ceil %ldkbit quantum %d", d, parent.c_str(),
              c.base, g, limit, mtu_));
  static const int kClientShare[4] = {40, 30, 20, 10};
  for (int k = 1; k <= 4; ++k) {
    long r = std::max(1L, g * kClientShare[k - 1] / 100);
    // The third leaf takes the traffic no service claimed, so it is ranked by the level set for
    // the client; the other leaves rank by their position.
    int prio = k == 3 ? htb_prio(c.level) : k;
    if (hier_ == "hfsc")
      tc(strfmt("class add dev %s parent 1:%d classid 1:%d hfsc ls rate %ldkbit ul rate %ldkbit", d, c.base, c.base + k,
                r, limit));
    else
      tc(strfmt("class add dev %s parent 1:%d classid 1:%d htb rate %ldkbit ceil %ldkbit prio %d quantum %d", d, c.base,
                c.base + k, r, limit, prio, mtu_));
    tc(strfmt("qdisc add dev %s parent 1:%d handle %d: %s", d, c.base + k, c.base + k, leaf_.c_str()));
  }
}

// The stand-in for the IMQ target: every packet arriving on dev goes to
// the queueing device.
void builder::redirect(const std::string &dev, const char *to, int prio) {
  // A device can hold one ingress qdisc, so a second redirect on the same device skips this and
  // adds just its filter.
  if (!has(ingress_, dev)) {
    ingress_.push_back(dev);
    add_once(p_.devices, dev);
    tc(strfmt("qdisc add dev %s handle ffff: ingress", dev.c_str()));
  }
  // "u32 0 0" matches any packet, and the redirect takes the packet away, so the filter with the
  // lowest prio decides. client_limits uses prio 1 for its interfaces and so overrides the prio 2
  // redirect to imq1 that steering() may have set on the same device.
  tc(strfmt("filter add dev %s parent ffff: protocol all prio %d u32 match u32 0 0 action mirred egress redirect dev %s",
            dev.c_str(), prio, to));
}

// Decides which arriving packets pass the queueing devices. What comes in from the WAN goes to
// imq0; in LAN mode the other interfaces feed imq1; on a client bridge in LAN mode imq1 takes it
// all, the WAN interface included. With no WAN to name, the first two cases add nothing.
void builder::steering() {
  bool client_bridge = !wan_mode_usable();
  const std::string &w = wan_;
  // The interfaces a "not the WAN" rule covers on the stand-in: the
  // router's own, not the WAN, not a bridge's port (the bridge sees its
  // traffic), not a queueing device.
  auto others = [&](bool with_wan) {
    std::vector<std::string> v;
    for (const auto &i : f_.ifaces)
      if (i != "lo" && i != "imq0" && i != "imq1" && (with_wan || i != f_.wan) && !has(f_.bridge_ports, i) &&
          parse_ifname(i.c_str()))
        v.push_back(i);
    return v;
  };
  if (f_.imq) {
    if (!lan_mode_ || !client_bridge) {
      // An empty name would leave "-i" without its argument and spoil the whole rule text.
      if (w.empty()) return;
      hook("INPUT", strfmt("-i %s -j IMQ --todev 0", w.c_str()), false);
      hook("FORWARD", strfmt("-i %s -j IMQ --todev 0", w.c_str()), false);
      if (lan_mode_) {
        hook("INPUT", strfmt("! -i %s -j IMQ --todev 1", w.c_str()), false);
        hook("FORWARD", strfmt("! -i %s ! -o %s -j IMQ --todev 1", w.c_str(), w.c_str()), false);
      }
    } else {
      hook("INPUT", "-j IMQ --todev 1", false);
      hook("FORWARD", "-j IMQ --todev 1", false);
    }
    return;
  }
  if (!lan_mode_ || !client_bridge) {
    if (w.empty()) return;
    redirect(w, "imq0", 2);
    if (lan_mode_)
      for (const auto &i : others(false)) redirect(i, "imq1", 2);
  } else {
    for (const auto &i : others(true)) redirect(i, "imq1", 2);
  }
}

void builder::chains() {
  // Restoring comes first in both chains, so a later packet of a sorted connection carries its
  // class before any rule looks at the mark. The mask limits this to the low 16 bits, the half
  // that holds the class. build() calls chains() before any other step adds rules for this reason.
  rule("-A FILTER_OUT -j CONNMARK --restore-mark --mask 0xffff");
  rule("-A FILTER_IN -j CONNMARK --restore-mark --mask 0xffff");
  // Inserted at the head of the built-in chains, so the class mark is in place before rules
  // further down see the packet.
  hook("PREROUTING", "-j FILTER_IN", true);
  hook("POSTROUTING", "-j FILTER_OUT", true);
}

// The match words of a service's kind other than ports (layer 7, nDPI,
// peer-to-peer), one rule each; the ones this kernel cannot load are left
// out with one line per kind.
std::string builder::service_match(const qos_service &s, std::vector<std::string> &out) {
  out.clear();
  const std::string &k = s.kind;
  if (s.name == "windows-telemetry" || s.name == "ubnt-telemetry") return "";
  if (k.find("l7") != std::string::npos) {
    if (f_.layer7) {
      module("ipt_layer7 xt_layer7");
      out.push_back(strfmt("-m layer7 --l7proto %s", s.name.c_str()));
    } else if (!warned_l7_) {
      warned_l7_ = true;
      log("the kernel has no layer7 match: layer-7 services are left out");
    }
  }
  bool dpi = k.find("dpi") != std::string::npos, risk = k.find("risk") != std::string::npos;
  if ((dpi || risk) && !f_.ndpi) {
    if (!warned_dpi_) log("the kernel has no ndpi match: nDPI services are left out");
    warned_dpi_ = true;
  } else {
    if (dpi) {
      module("xt_ndpi");
      out.push_back(strfmt("-m ndpi --proto %s", s.name.c_str()));
    }
    if (risk) {
      const char *proto = get_dep_by_name(s.name.c_str());
      int r = get_risk_by_name(s.name.c_str());
      // Both lookups must succeed: the rule needs the protocol the risk belongs to as well as the
      // risk's number.
      if (proto && r >= 0) {
        module("xt_ndpi");
        out.push_back(strfmt("-m ndpi --proto %s --risk %d", proto, r));
      } else {
        log(strfmt("%s: no nDPI risk of that name, left out", s.name.c_str()));
      }
    }
  }
  if (k.find("p2p") != std::string::npos) {
    const char *opt = p2p_option(s.name.c_str());
    if (!opt) return "stop";
    if (!f_.ipp2p) {
      if (!warned_p2p_) log("the kernel has no ipp2p match: peer-to-peer services are left out");
      warned_p2p_ = true;
    } else {
      module("ipt_ipp2p xt_ipp2p");
      out.push_back(strfmt("-p tcp -m ipp2p --%s", opt));
    }
    if (!strcmp(opt, "bit") && f_.layer7) {
      out.push_back("-m length --length 0:550 -m layer7 --l7proto bt");
      out.push_back("-m layer7 --l7proto bt2");
    }
  }
  return "";
}

// The rules of one service inside chain: match (a client's own words, may
// be empty) and the service's words, each setting mark m.
void builder::service_rules(const std::string &chain, const std::string &match, const qos_service &s,
                            const std::string &m, bool six) {
  // MARK does not end the walk through a chain. Where match holds the base mark test, the first
  // fitting service wins, as the next rules no longer match; in SVQOS_SVCS match is empty, so the
  // last fitting service in the list wins.
  const char *c = chain.c_str();
  std::string pre = match.empty() ? "" : match + " ";
  bool udp = s.kind.find("udp") != std::string::npos || s.kind.find("both") != std::string::npos;
  bool tcp = s.kind.find("tcp") != std::string::npos || s.kind.find("both") != std::string::npos;
  if (udp || tcp) {
    unsigned lo, hi;
    if (!parse_port_span(s.ports.c_str(), &lo, &hi)) {
      log(strfmt("%s: the ports are no range: its port rules are left out", s.name.c_str()));
    } else {
      for (const char *proto : {"udp", "tcp"}) {
        // Each selected protocol gets a rule for the destination and one for the source port, so
        // both directions of a connection match. A "both" service with ports 80 to 80 gives four
        // rules.
        if (!strcmp(proto, "udp") ? !udp : !tcp) continue;
        for (const char *dir : {"--dport", "--sport"})
          rule(strfmt("-A %s %s-p %s -m %s %s %u:%u -j MARK --set-mark %s", c, pre.c_str(), proto, proto, dir, lo, hi,
                      m.c_str()),
               six);
      }
    }
  }
  std::vector<std::string> more;
  service_match(s, more);
  for (const auto &w : more) rule(strfmt("-A %s %s%s -j MARK --set-mark %s", c, pre.c_str(), w.c_str(), m.c_str()), six);
}

void builder::service_list() {
  // The level itself is the class number here, since the shared classes are 1:10 to 1:40 and
  // 1:100.
  for (const auto &s : svcs_) service_rules("SVQOS_SVCS", "", s, mark(s.level));
}

void builder::packet_types() {
  std::string list = nvram_safe_get("svqos_pkts");
  for (const auto &e : list_entries(list.c_str())) {
    std::vector<std::string> w;
    if (!entry_fields(e, w) || w.size() != 1) {
      log("svqos_pkts: an entry is no packet type, left out");
      continue;
    }
    if (w[0] == "ICMP") {
      // IPv6 names the protocol differently, so the usual twin from rule() would be wrong and the
      // IPv6 line is written by hand. CLASSIFY picks the class directly and leaves the mark alone,
      // so the connection mark saved afterwards is unaffected.
      rule4("-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100");
      if (v6_) p_.mangle6 += "-A FILTER_OUT -p ipv6-icmp -j CLASSIFY --set-class 1:100\n";
      continue;
    }
    bool ok = false;
    for (const char *fl : kTcpFlags) ok = ok || w[0] == fl;
    if (!ok) {
      log("svqos_pkts: an entry is no TCP flag name, left out");
      continue;
    }
    // The flag is given as mask and as value: "ACK ACK" looks at ACK alone and wants it set.
    // Nearly every packet of an open connection has ACK set, so the length limit is what keeps
    // full data packets out of the top class.
    rule(strfmt("-A FILTER_OUT -p tcp -m tcp --tcp-flags %s %s -m length --length 0:64 -j CLASSIFY --set-class 1:100",
                w[0].c_str(), w[0].c_str()));
  }
}

void builder::switch_ports() {
  if (!nvram_match("portprio_support", "1")) return;
  static const char kFile[4][12] = {"enable", "prio-enable", "media", "bandwidth"};
  static const char kText[4][5] = {"1", "0", "AUTO", "FULL"};
  // Defaults for the four ports come first. The settings below are pushed later for the same
  // files, so this order has to stay for them to win.
  for (int f = 0; f < 4; ++f)
    for (int n = 1; n <= 4; ++n) p_.proc.push_back({strfmt("/proc/switch/eth0/port/%d/%s", n, kFile[f]), kText[f]});
  for (int n = 1; n <= 4; ++n) {
    std::string bw_key = strfmt("svqos_port%dbw", n), prio_key = strfmt("svqos_port%dprio", n);
    const char *bw = nvram_safe_get(bw_key.c_str());
    long v;
    // A bandwidth of "0" means the port is switched off, so it must be tested before the numeric
    // branch, whose range starts at 1.
    if (!strcmp(bw, "0")) {
      p_.proc.push_back({strfmt("/proc/switch/eth0/port/%d/enable", n), "0"});
    } else if (parse_int_in(bw, 1, kRateMax, &v)) {
      p_.proc.push_back({strfmt("/proc/switch/eth0/port/%d/bandwidth", n), strfmt("%ld", v)});
    } else if (*bw) {
      log(strfmt("%s: not a bandwidth, left as it is", bw_key.c_str()));
    }
    p_.proc.push_back({strfmt("/proc/switch/eth0/port/%d/prio-enable", n), "1"});
    long prio;
    const char *pv = nvram_safe_get(prio_key.c_str());
    // Maps levels to the switch's 0 to 3: 10 gives 0 and 40 gives 3. 0 would give -1 and 100 would
    // give 9, so both are logged and no priority is written.
    if (parse_int_in(pv, 0, 1000, &prio) && prio / 10 - 1 >= 0 && prio / 10 - 1 <= 3)
      p_.proc.push_back({strfmt("/proc/switch/eth0/port/%d/prio", n), strfmt("%ld", prio / 10 - 1)});
    else if (*pv)
      log(strfmt("%s: not a level from 10 to 40, the port's priority is left as it is", prio_key.c_str()));
  }
}

// The per-address and per-interface classes and their marking rules.
void builder::client_limits() {
  module("xt_physdev");
  int base = 210;
  // Hands out class numbers in steps of ten: the first accepted entry owns 210 to 214, the next
  // 220 to 224. It is called after an entry has passed its checks, so a malformed entry uses up no
  // number. Testing base + 4 covers the highest leaf.
  auto next_base = [&](const char *what, client &c) {
    c.base = base;
    base += 10;
    if (qos_class_minor(c.base + 4) < 0) {
      log(strfmt("%s: past the last class number, entry left out", what));
      return false;
    }
    return true;
  };
  // The texts are in the order upload, download, guaranteed, level. c may be partly filled on
  // failure, so callers drop the entry then.
  auto numbers = [&](const char *key, const std::string &a, const std::string &b, const std::string &g,
                     const std::string &l, client &c) {
    if (!parse_rate(a, &c.up) || !parse_rate(b, &c.down) || !parse_rate(g, &c.guaranteed) || !parse_level(l, &c.level)) {
      log(strfmt("%s: an entry's rates or level are out of bounds, entry left out", key));
      return false;
    }
    return true;
  };
  std::vector<std::string> w;
  struct dev_entry {
    std::string ifname, service;
    client c;
  };
  std::vector<std::pair<std::string, client>> macs, ips;
  std::vector<dev_entry> devs;
  for (const auto &e : list_entries(nvram_safe_get("svqos_macs"))) {
    // An entry with too few words or with a control character ends the reading of this list; the
    // entries before it are kept. An entry with the right shape but bad values is skipped with a
    // log line instead.
    if (!entry_fields(e, w) || w.size() < 6) break;
    unsigned char mac[6];
    client c{};
    // The fourth word, w[3], is not read here, which is why the guarantee and the level sit one
    // place further on than in the other two lists.
    if (!parse_mac(w[0].c_str(), mac) || !numbers("svqos_macs", w[1], w[2], w[4], w[5], c)) {
      log("svqos_macs: an entry is no MAC address with its numbers, entry left out");
      continue;
    }
    char text[MAC_TEXT_SIZE];
    // The rules and the plan's list use this rewritten form, not the text typed into the setting.
    mac_format(mac, text);
    if (next_base("svqos_macs", c)) macs.push_back({text, c});
  }
  for (const auto &e : list_entries(nvram_safe_get("svqos_ips"))) {
    if (!entry_fields(e, w) || w.size() < 5) break;
    in_addr_t a;
    int prefix = 32;
    client c{};
    // A single address or a network of /8 or narrower is accepted. The text itself goes into the
    // rules as given.
    bool addr_ok = parse_ipv4_host(w[0].c_str(), &a) || (parse_ipv4_net(w[0].c_str(), &a, &prefix) && prefix >= 8);
    if (!addr_ok || !numbers("svqos_ips", w[1], w[2], w[3], w[4], c)) {
      log("svqos_ips: an entry is no address with its numbers, entry left out");
      continue;
    }
    if (next_base("svqos_ips", c)) ips.push_back({w[0], c});
  }
  for (const auto &e : list_entries(nvram_safe_get("svqos_devs"))) {
    if (!entry_fields(e, w) || w.size() < 5) break;
    client c{};
    std::string svc = w.size() > 5 ? w[5] : "none";
    // The limit of 15 is the longest Linux interface name, and it also keeps the chain names
    // legal: "FILTER_" + 15 + "_OUT" is 26 characters, and iptables allows 28.
    if (!parse_ifname(w[0].c_str()) || w[0].size() > 15 || !numbers("svqos_devs", w[1], w[2], w[3], w[4], c) ||
        !parse_name_word(svc.c_str(), 31)) {
      log("svqos_devs: an entry is no interface with its numbers, entry left out");
      continue;
    }
    if (next_base("svqos_devs", c)) devs.push_back({w[0], svc, c});
  }
  for (const auto &m : macs) p_.aqos_macs += m.first + "\n";
  for (const auto &i : ips) p_.aqos_ips += i.first + "\n";

  // The classes: upload on the device that shapes what leaves for the WAN,
  // download on the one that shapes what arrives from it and, on the
  // stand-in, on the LAN side, where the packet carries its connection's
  // mark (on the queueing device it has none yet).
  std::string updev = lan_mode_ ? "imq1" : wan_;
  std::string lan = nvram_safe_get("lan_ifname");
  // With IMQ the packet already has its mark when it reaches the queueing device, so the extra
  // classes on the LAN device are needed just without it.
  bool lan_side = !f_.imq && parse_ifname(lan.c_str()) && lan != f_.wan && lan != "imq0" && lan != "imq1";
  std::vector<client> all;
  for (const auto &m : macs) all.push_back(m.second);
  for (const auto &i : ips) all.push_back(i.second);
  for (const auto &d : devs) all.push_back(d.c);
  if (!all.empty()) {
    if (lan_side) {
      add_once(p_.devices, lan);
      tc(strfmt("qdisc add dev %s root handle 1: htb", lan.c_str()));  // unclassified: unshaped
    }
    for (const auto &c : all) {
      if (!updev.empty()) client_classes(updev, c, c.up, "1:1");
      client_classes("imq0", c, c.down, "1:1");
      if (lan_side) client_classes(lan, c, c.down, "1:");
    }
    if (!updev.empty()) client_filter(updev, all);
    client_filter("imq0", all);
    if (lan_side) client_filter(lan, all);
  }

  // Turns a service's level into the mark of the fitting leaf: base 210 and level 10 give class
  // 211.
  auto svc_mark = [&](const client &c, int level) { return mark(c.base + client_offset(level)); };
  for (const auto &m : macs) {
    // A source MAC can be matched only on arriving packets, so there is no FILTER_OUT rule.
    // Replies get the class through the connection mark that FILTER_IN saves.
    std::string match = strfmt("-m mac --mac-source %s -m mark --mark %s", m.first.c_str(), base_mark_.c_str());
    for (const auto &s : svcs_) service_rules("FILTER_IN", match, s, svc_mark(m.second, s.level));
    // Comes after the service rules: it also tests for the base mark, so it catches just what no
    // service has claimed.
    rule(strfmt("-A FILTER_IN %s -j MARK --set-mark %s", match.c_str(), mark(m.second.base + 3).c_str()));
  }
  for (const auto &i : ips) {
    const char *ip = i.first.c_str();
    for (const char *chain : {"FILTER_OUT", "FILTER_IN"})
      for (const char *dir : {"-s", "-d"}) {
        std::string match = strfmt("%s %s -m mark --mark %s", dir, ip, base_mark_.c_str());
        // The last argument keeps these rules out of the IPv6 text, where an IPv4 address would be
        // refused.
        for (const auto &s : svcs_) service_rules(chain, match, s, svc_mark(i.second, s.level), false);
        rule4(strfmt("-A %s %s -j MARK --set-mark %s", chain, match.c_str(), mark(i.second.base + 3).c_str()));
      }
  }
  // Interfaces: pass 1, the chains and their hooks.
  std::vector<std::string> no_service;
  for (const auto &d : devs) {
    const char *i = d.ifname.c_str();
    // Remembered by name: if an interface is listed twice and one entry says "none", both entries
    // use the general service list and get a default mark.
    if (d.service == "none") add_once(no_service, d.ifname);
    bool bridged = nvram_match(strfmt("%s_bridged", i).c_str(), "1");
    if (bridged) {
      if (!has(f_.radios, d.ifname)) add_once(p_.down, d.ifname);
      add_once(p_.bring_up, d.ifname);
    }
    if (lan_mode_) {
      if (f_.imq) {
        // A bridge port's packets show the bridge as their input interface, so the port itself has
        // to be matched with physdev.
        std::string m = bridged ? strfmt("-m physdev --physdev-in %s", i) : strfmt("-i %s", i);
        hook("INPUT", m + " -j IMQ --todev 0", false);
        hook("FORWARD", m + " -j IMQ --todev 0", false);
      } else {
        redirect(d.ifname, "imq0", 1);
      }
    }
    if (bridged) {
      rule(strfmt("-A FILTER_IN -m physdev --physdev-in %s -j FILTER_%s_IN", i, i));
      // Matching the output port is supported for bridged packets alone, hence
      // --physdev-is-bridged.
      rule(strfmt("-A FILTER_OUT -m physdev --physdev-is-bridged --physdev-out %s -j FILTER_%s_OUT", i, i));
    } else {
      rule(strfmt("-A FILTER_IN -i %s -j FILTER_%s_IN", i, i));
      rule(strfmt("-A FILTER_OUT -o %s -j FILTER_%s_OUT", i, i));
    }
  }
  // Pass 2: the service rules inside the chains.
  const qos_filter_rec *cat = get_filters_list();
  for (const auto &d : devs) {
    const char *i = d.ifname.c_str();
    std::string in = strfmt("FILTER_%s_IN", i), out = strfmt("FILTER_%s_OUT", i);
    std::string match = strfmt("-m mark --mark %s", base_mark_.c_str());
    if (!has(no_service, d.ifname)) {
      // Indexed by the catalogue's proto field, so the order is fixed and a new kind must be added
      // at the matching place.
      static const char kKinds[][5] = {"tcp", "udp", "both", "l7", "dpi", "p2p"};
      const qos_filter_rec *r = cat;
      while (r->name[0] && d.service != r->name) ++r;
      if (!r->name[0]) {
        log(strfmt("svqos_devs: %s names a service that is not in the catalogue: its traffic is not classified", i));
        // The interface keeps its two chains, which then hold nothing but their final RETURN, so
        // its packets go on to the general rules.
        continue;
      }
      qos_service s{r->name, kKinds[r->proto], strfmt("%d:%d", r->portfrom, r->portto), d.c.level};
      for (const auto &chain : {in, out}) service_rules(chain, match, s, svc_mark(d.c, s.level));
    } else {
      for (const auto &s : svcs_)
        for (const auto &chain : {in, out}) service_rules(chain, match, s, svc_mark(d.c, s.level));
    }
  }
  // The catalogue must stay alive until here, since the loop above reads its names and ports for
  // each interface.
  free_filters(cat);
  // Pass 3: the default mark of an interface without its own service, and
  // the chains' ends.
  for (const auto &d : devs) {
    const char *i = d.ifname.c_str();
    // Placed after pass 2, so services pick first and the default leaf takes the rest. An
    // interface with its own service gets no default mark, and its other traffic goes on to the
    // shared services.
    if (has(no_service, d.ifname))
      for (const char *dir : {"IN", "OUT"})
        rule(strfmt("-A FILTER_%s_%s -m mark --mark %s -j MARK --set-mark %s", i, dir, base_mark_.c_str(),
                    mark(d.c.base + 3).c_str()));
    for (const char *dir : {"IN", "OUT"}) rule(strfmt("-A FILTER_%s_%s -j RETURN", i, dir));
  }
  // The per-interface chains are declared with the others (see build).
  for (const auto &d : devs)
    for (const char *dir : {"IN", "OUT"}) {
      std::string decl = strfmt(":FILTER_%s_%s - [0:0]\n", d.ifname.c_str(), dir);
      // iptables-restore needs a chain declared before a rule uses it, so the line goes in front
      // of the first "-A ". The search keeps an interface listed twice from declaring its chains
      // twice.
      if (p_.mangle.find(decl) == std::string::npos) {
        size_t at = p_.mangle.find("-A ");
        p_.mangle.insert(at == std::string::npos ? p_.mangle.size() : at, decl);
        if (v6_) {
          size_t at6 = p_.mangle6.find("-A ");
          p_.mangle6.insert(at6 == std::string::npos ? p_.mangle6.size() : at6, decl);
        }
      }
    }
}

// Runs the whole plan in a fixed order. The returns before p_.shaping is set leave tc and mangle
// empty, though proc writes, the sfe choice and log lines added by then remain in the plan.
void builder::build() {
  v6_ = nvram_match("ipv6_enable", "1");
  const std::string &wan = f_.wan;
  wan_ = wan == "br0" ? "" : wan;
  // The kernel's default discipline, only where this namespace has the knob
  // and the kernel the kind.
  if (!nvram_match("tcp_congestion_control", "bbr") && f_.default_qdisc_file && have_qdisc("sfq"))
    p_.proc.push_back({"/proc/sys/net/core/default_qdisc", "sfq"});
  if (!nvram_match("wshaper_enable", "1")) {
    p_.start_sfe = true;
    return;
  }
  p_.stop_sfe = true;
  const char *dev = nvram_safe_get("wshaper_dev");
  lan_mode_ = !strcmp(dev, "LAN");
  if (!lan_mode_ && *dev && strcmp(dev, "WAN")) log("wshaper_dev: neither WAN nor LAN, WAN used");
  if (!lan_mode_ && !wan_mode_usable()) return;
  p_.proc.push_back({"/sys/fast_classifier/skip_to_bridge_ingress", "1"});
  const char *ul = nvram_safe_get("wshaper_uplink"), *dl = nvram_safe_get("wshaper_downlink");
  // Both rates must be set; with one missing, shaping stays off without a log line.
  if (!*ul || !*dl) return;
  if (f_.classifier != "bpf" && f_.classifier != "fw") {
    log("the kernel has neither the bpf nor the fw classifier: packets cannot be sorted by their mark, shaping is left off");
    return;
  }
  if (!parse_rate(ul, &up_) || !parse_rate(dl, &down_)) {
    log(strfmt("wshaper_uplink, wshaper_downlink: not rates from 1 to %ld kbit/s, shaping is left off", kRateMax));
    return;
  }
  mtu_ = static_cast<int>(setting_int("qos", "wan_mtu", 576, 9000, 1500));
  if (!nvram_match("qos_type", "0") && !nvram_empty("qos_type")) {
    if (have_qdisc("hfsc"))
      hier_ = "hfsc";
    else
      log("the kernel has no hfsc: htb is used");
  }
  const char *aqd = nvram_safe_get("svqos_aqd");
  static const char kLeaves[][14] = {"sfq", "codel", "fq_codel", "fq_codel_fast", "pie", "cake", "pfifo"};
  // An empty setting means sfq. Only words from kLeaves can reach leaf_, and with it the tc text.
  // An unknown word, or a known one the kernel lacks, leaves the short pfifo in place.
  std::string want = *aqd ? aqd : "sfq";
  bool known = false;
  for (const char *k : kLeaves) known = known || want == k;
  if (!known) {
    log("svqos_aqd: not a queue discipline, pfifo used");
  } else if (have_qdisc(want)) {
    leaf_ = want;
  } else {
    log(strfmt("the kernel has no %s: leaves are pfifo", want.c_str()));
  }
  // The perturbation makes sfq change its hash every 10 seconds, so two flows that share a bucket
  // do not stay together.
  if (leaf_ == "sfq") leaf_ = "sfq perturb 10";

  module("imq ipt_IMQ xt_IMQ sch_red sch_hfsc sch_htb sch_sfq sch_tbf sch_cbq");
  static const struct {
    char aqd[14], mod[18];
  } kAqdModules[] = {{"codel", "sch_codel"}, {"fq_codel", "sch_fq_codel"}, {"fq_codel_fast", "sch_fq_codel_fast"},
                     {"pie", "sch_pie"},     {"cake", "sch_cake"}};
  for (const auto &m : kAqdModules)
    if (!strcmp(aqd, m.aqd)) module(m.mod);

  // The queueing devices.
  for (const char *q : {"imq0", "imq1"}) {
    // With IMQ the devices come from its module; otherwise an ifb device of the same name is
    // created, unless it exists already.
    if (!f_.imq && !has(f_.ifaces, q)) p_.links += strfmt("link add %s type ifb\n", q);
    p_.links += strfmt("link set dev %s down\n", q);
    // In WAN mode imq1 is taken down and left so, because nothing is sent to it.
    if (!strcmp(q, "imq1") && !lan_mode_) break;
    p_.links += strfmt("link set dev %s mtu 1500\nlink set dev %s txqueuelen 30\nlink set dev %s up\n", q, q, q);
  }
  p_.shaping = true;
  // The hierarchies: WAN mode shapes the upload on the WAN device and the
  // download on imq0; LAN mode the download on imq0 and the upload on imq1.
  if (lan_mode_) {
    hierarchy("imq0", down_);
    hierarchy("imq1", up_);
  } else {
    if (!wan_.empty()) hierarchy(wan_, up_);
    hierarchy("imq0", down_);
  }

  // The classification: class filters first.
  module("ipt_mark xt_mark ipt_CONNMARK xt_CONNMARK ipt_mac xt_mac");
  if (lan_mode_) {
    // Lets bridged packets pass through iptables, without which the marking rules would not see
    // traffic between bridge ports.
    for (const char *b : {"arptables", "ip6tables", "iptables"})
      p_.proc.push_back({strfmt("/proc/sys/net/bridge/bridge-nf-call-%s", b), "1"});
    module("ebtables");
  }
  if (!lan_mode_ && !wan_.empty()) {
    level_filters(wan_);
    // Small acknowledgements leave first.
    tc(strfmt("filter add dev %s parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match u8 0x05 0x0f at 0 "
              "match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid 1:100",
              wan_.c_str()));
  }
  level_filters("imq0");
  if (lan_mode_) level_filters("imq1");

  p_.mangle_on = true;
  char b[QOS_MARK_TEXT];
  base_mark_ = qos_nfmark(b, 0);
  // Must be read before client_limits() and service_list(), which both walk svcs_. Rejected
  // entries go to the plan's log.
  svcs_ = qos_read_services(nvram_safe_get("svqos_svcs"), &p_.log);
  std::string head = "*mangle\n:SVQOS_SVCS - [0:0]\n:FILTER_OUT - [0:0]\n:FILTER_IN - [0:0]\n";
  // An assignment, not an append: a rule added before this line would be lost.
  p_.mangle = head;
  if (v6_) p_.mangle6 = head;
  chains();
  steering();
  // Client rules stand before the jump to SVQOS_SVCS. That jump tests for the base mark, so a
  // packet already put in a client's class skips the shared services.
  client_limits();
  // Traffic from the LAN to the router's own WAN address (NAT loopback).
  if (!wan.empty() && wan != "wwan0" && f_.wan_addr != "0.0.0.0" &&
      (nvram_match("block_loopback", "0") || nvram_match("filter", "off"))) {
    char fm[QOS_MARK_TEXT];
    get_NFServiceMark(fm, "FORWARD", 1);
    std::string decl = ":QOS_LOOPBACK - [0:0]\n";
    // Relies on chains() having written rules already: with no "-A " in the text, find would
    // return npos and insert would throw.
    p_.mangle.insert(p_.mangle.find("-A "), decl);
    rule4(strfmt("-A QOS_LOOPBACK ! -i %s -d %s -j MARK --set-mark %s", wan.c_str(), f_.wan_addr.c_str(), fm));
    // Saves the upper half of the mark alone, so the class in the low 16 bits, which the other
    // chains save and restore, is not touched.
    rule4("-A QOS_LOOPBACK -j CONNMARK --save-mark --mask 0xffff0000");
    // The final false keeps the hook out of IPv6, where the chain is not declared.
    hook("PREROUTING", "-j QOS_LOOPBACK", false, false);
  }
  if (nvram_match("wk_mode", "ospf")) rule(strfmt("-A FILTER_OUT -p 89 -j MARK --set-mark %s", base_mark_.c_str()));
  service_list();
  rule(strfmt("-A FILTER_IN -m mark --mark %s -j SVQOS_SVCS", base_mark_.c_str()));
  // Has to follow all marking in FILTER_IN: the mark stored here is what chains() restores for the
  // connection's next packets.
  rule("-A FILTER_IN -j CONNMARK --save-mark --mask 0xffff");
  rule("-A FILTER_IN -j RETURN");
  rule(strfmt("-A FILTER_OUT -m mark --mark %s -j SVQOS_SVCS", base_mark_.c_str()));
  if (nvram_match("bcmdebug", "1")) packet_types();
  rule("-A FILTER_OUT -j CONNMARK --save-mark --mask 0xffff");
  rule("-A FILTER_OUT -j RETURN");
  rule("-A SVQOS_SVCS -j RETURN");
  switch_ports();
}

}  // namespace

// Reads entries of the form "name kind ports level", such as "ssh tcp 22:22 20". An entry with
// fewer than four words or a control character ends the reading, and one with bad values is
// skipped. The ports are checked for length only, as service_rules parses them when the kind needs
// them. log may be null.
std::vector<qos_service> qos_read_services(const char *list, std::vector<std::string> *log) {
  std::vector<qos_service> out;
  std::vector<std::string> w;
  for (const auto &e : list_entries(list)) {
    if (!entry_fields(e, w) || w.size() < 4) break;
    qos_service s{w[0], w[1], w[2], 0};
    if (!parse_name_word(w[0].c_str(), 31) || !parse_name_word(w[1].c_str(), 31) || w[2].size() > 31 ||
        !parse_level(w[3], &s.level)) {
      if (log) log->push_back("svqos_svcs: an entry is no service with its kind and level, entry left out");
      continue;
    }
    out.push_back(s);
  }
  return out;
}

// The builder refers to p, so it is used up before p is returned.
qos_plan build_qos_plan(const qos_facts &f) {
  qos_plan p;
  builder(f, p).build();
  return p;
}

// body must have no COMMIT, as it is added here. A hook already in saved, the current rules as
// iptables-save prints them, is left out, so applying a plan again does not pile up jumps.
std::string qos_mangle_text(const std::string &body, const std::vector<qos_hook> &hooks, const std::string &saved) {
  std::string t = body;
  for (const auto &h : hooks) {
    std::string line = strfmt("-A %s %s\n", h.chain.c_str(), h.rule.c_str());
    // Inserting at position 1 means that of two such hooks on one chain, the later one ends up on
    // top.
    std::string add = h.first ? strfmt("-I %s 1 %s\n", h.chain.c_str(), h.rule.c_str()) : line;
    // Saved rules are listed with "-A" even if they were inserted, so the "-A" form is the one
    // searched for. The added line break pins the match to the start of a line and covers the
    // first line of saved too.
    if (("\n" + saved).find("\n" + line) != std::string::npos || t.find(add) != std::string::npos) continue;
    t += add;
  }
  return t + "COMMIT\n";
}
