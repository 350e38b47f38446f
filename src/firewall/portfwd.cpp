#include "firewall/portfwd.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kTag[] = "firewall";

std::vector<fw_procwrite> &nat_proc_writes() {
  static std::vector<fw_procwrite> writes;
  return writes;
}

static bool on(const char *key) { return nvram_matchi(key, 1); }
static bool filter_off() { return nvram_match("filter", "off"); }

// ---- taking entries apart -------------------------------------------------

// One entry of a forwarding list with its fields; a missing field is "".
// An entry that does not fit (the word too long for the list's buffer, or a
// field longer than 63 characters) has no fields at all and fits() is false:
// it is refused whole, so a cut can never make a field read as missing (a
// missing source is any source). complete() checks that first.
struct entry {
  const char *list;
  int index;
  const char *word;
  size_t word_size;
  char f[8][64];
  bool have[8];
  bool fit;
  bool quiet = false;  // a second pass over the same list: said once already
  entry(const char *l, int i, const char *w, size_t wsize, int nfields) : list(l), index(i), word(w), word_size(wsize) {
    fit = *word && fields_fit(word, sizeof(f[0]));
    for (int k = 0; k < 8; ++k) {
      have[k] = fit && k < nfields && getentrybyidx(f[k], sizeof(f[k]), word, k) != nullptr;
      if (!have[k]) f[k][0] = 0;
    }
  }
  // The entry fits (logged when not).
  bool fits() const {
    if (fit) return true;
    if (!quiet) entry_fits(list, index, word, word_size, sizeof(f[0]));
    return false;
  }
  // Logs why the entry is skipped; always false.
  bool bad(const char *why) const {
    if (!quiet) ov_logerr(kTag, "%s entry %d: %s: entry skipped\n", list, index + 1, why);
    return false;
  }
  // The entry fits and fields 0..n-1 are all there.
  bool complete(int n) const {
    if (!fits()) return false;
    for (int k = 0; k < n; ++k)
      if (!have[k]) return bad("a field is missing");
    return true;
  }
  std::string what(const char *field) const { return strfmt("%s entry %d %s", list, index + 1, field); }
  bool port(int k, const char *field) const {
    return quiet ? parse_port(f[k], nullptr) : need_port(what(field).c_str(), f[k]);
  }
  bool addr(int k, const char *field) const {
    return quiet ? parse_ipv4(f[k], nullptr) : need_addr(what(field).c_str(), f[k]);
  }
};

enum state { ST_BAD, ST_ON, ST_OFF };
static state entry_state(const entry &e, int k) {
  if (!strcmp(e.f[k], "on")) return ST_ON;
  if (!strcmp(e.f[k], "off")) return ST_OFF;
  e.bad("the state is neither on nor off");
  return ST_BAD;
}

// "tcp", "udp" or "both"; null (logged) for anything else.
static const char *entry_proto(const entry &e, int k) {
  for (const char *p : {"tcp", "udp", "both"})
    if (!strcmp(e.f[k], p)) return p;
  e.bad("the protocol is not tcp, udp or both");
  return nullptr;
}
static bool has_tcp(const char *proto) { return !strcmp(proto, "tcp") || !strcmp(proto, "both"); }
static bool has_udp(const char *proto) { return !strcmp(proto, "udp") || !strcmp(proto, "both"); }

// Ports k and k+1 form a range first..last.
static bool port_range(const entry &e, int k, const char *first, const char *last) {
  if (!e.port(k, first) || !e.port(k + 1, last)) return false;
  if (!parse_port_range(e.f[k], e.f[k + 1], nullptr, nullptr)) return e.bad("the port range ends before it starts");
  return true;
}

// An allowed source: empty, a dotted address or a network "a.b.c.d/n".
static bool source_ok(const char *s) { return !*s || parse_ipv4_net(s, nullptr, nullptr); }

static bool dual_access() {
  const char *proto = nvram_safe_get("wan_proto");
  return !strcmp(proto, "pppoe_dual") || ((!strcmp(proto, "pptp") || !strcmp(proto, "l2tp")) && on("wan_dualaccess"));
}

// The WAN's own interface for the dual-access lines: "wan_ifname", else
// "wan_ifname2"; null (logged) when neither is a valid name.
static const char *wan_ifname() {
  const char *w = nvram_safe_get("wan_ifname");
  if (!*w) w = nvram_safe_get("wan_ifname2");
  return need_if("wan_ifname", w) ? w : nullptr;
}

static void pending(const char *fmt, ...) OV_PRINTF(1, 2);
static void pending(const char *fmt, ...) {
  // Built whole (never cut): every value in it has been checked.
  va_list ap;
  va_start(ap, fmt);
  std::string line;
  vstrappendf(line, fmt, ap);
  va_end(ap);
  add_pending_forward_rule(line.c_str());
}

// ---- single-port forwards -------------------------------------------------

void add_port_forward(fw_ctx &c, const char *proto, const char *src, const char *ext_port, const char *int_addr,
                      const char *int_port) {
  bool with_src = src && *src;
  if (with_src)
    ipt_prerouting("-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto, src, c.wan_addr,
                   ext_port, int_addr, int_port);
  else
    ipt_prerouting("-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto, c.wan_addr, ext_port,
                   int_addr, int_port);
  // The same from the WAN's own link of a dual-access WAN, from the same
  // sources.
  if (dual_access())
    if (const char *w = wan_ifname()) {
      if (with_src)
        ipt_prerouting("-i %s -p %s -m %s -s %s --dport %s -j DNAT --to-destination %s:%s", w, proto, proto, src,
                       ext_port, int_addr, int_port);
      else
        ipt_prerouting("-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", w, proto, proto, ext_port,
                       int_addr, int_port);
    }
  // A forward to the router itself is accepted in INPUT.
  bool self = nvram_match("lan_ipaddr", int_addr);
  const char *chain = self ? "-I INPUT" : "-A FORWARD";
  if (with_src)
    pending("%s -p %s -m %s -s %s -d %s --dport %s -j %s\n", chain, proto, proto, src, int_addr, int_port,
            target_accept);
  else
    pending("%s -p %s -m %s -d %s --dport %s -j %s\n", chain, proto, proto, int_addr, int_port, target_accept);
}

static void single_port_forwards(fw_ctx &c) {
  char word[512];
  int n = 0;
  foreach_word(word, nvram_safe_get("forward_spec"), next) {
    entry e("forward_spec", n++, word, sizeof(word), 7);
    if (!e.complete(6)) continue;
    state st = entry_state(e, 1);
    if (st != ST_ON) continue;
    const char *proto = entry_proto(e, 2);
    if (!proto || !e.port(3, "external port") || !e.addr(4, "internal address") || !e.port(5, "internal port"))
      continue;
    if (!source_ok(e.f[6])) {
      e.bad("the allowed source is no address or network");
      continue;
    }
    if (has_tcp(proto)) add_port_forward(c, "tcp", e.f[6], e.f[3], e.f[4], e.f[5]);
    if (has_udp(proto)) add_port_forward(c, "udp", e.f[6], e.f[3], e.f[4], e.f[5]);
  }
}

// ---- port-range forwards --------------------------------------------------

// A LAN host: a full address, or its last octet 1..254 inside the LAN (the
// LAN prefix "a.b.c." and the octet make a full address).
static bool lan_host(const fw_ctx &c, const char *text, std::string &out) {
  if (parse_ipv4(text, nullptr)) {
    out = text;
    return true;
  }
  if (strchr(text, '.')) return false;
  std::string full = c.lan_prefix + text;
  in_addr_t a;
  if (!parse_ipv4(full.c_str(), &a)) return false;
  uint32_t octet = ntohl(a) & 255;
  if (octet < 1 || octet > 254) return false;
  out = full;
  return true;
}

// The DMZ host's full address, "" when there is none.
static std::string dmz_host(const fw_ctx &c) {
  if (!c.dmz_active) return "";
  std::string h;
  return lan_host(c, nvram_safe_get("dmz_ipaddr"), h) ? h : "";
}

static void port_range_forwards(fw_ctx &c) {
  const char *w = nullptr;
  bool wan_checked = false;
  std::string dmz = dmz_host(c);
  char word[512];
  int n = 0;
  foreach_word(word, nvram_safe_get("forward_port"), next) {
    entry e("forward_port", n++, word, sizeof(word), 6);
    if (!e.complete(6)) continue;
    state st = entry_state(e, 1);
    const char *proto = st == ST_BAD ? nullptr : entry_proto(e, 2);
    if (!proto || !port_range(e, 3, "first port", "last port")) continue;
    std::string host;
    if (!lan_host(c, e.f[5], host)) {
      e.bad("the address is neither a full address nor a LAN host number 1 to 254");
      continue;
    }
    if (!wan_checked) {
      w = wan_ifname();
      wan_checked = true;
    }
    if (!w) continue;
    const char *a = host.c_str(), *lo = e.f[3], *hi = e.f[4];
    for (const char *p : {"tcp", "udp"}) {
      if (!(!strcmp(p, "tcp") ? has_tcp(proto) : has_udp(proto))) continue;
      if (st == ST_ON) {
        ipt_prerouting("-p %s -d %s --dport %s:%s -j DNAT --to-destination %s", p, c.wan_addr, lo, hi, a);
        if (dual_access())
          ipt_prerouting("-i %s -p %s -m %s --dport %s:%s -j DNAT --to-destination %s", w, p, p, lo, hi, a);
        pending("-A FORWARD -i %s -p %s -m %s -d %s --dport %s:%s -j %s\n", w, p, p, a, lo, hi, target_accept);
      } else if (host != dmz) {
        // A disabled range stays closed even when the host is reachable
        // otherwise; the DMZ host is the user's choice to open it all.
        pending("-A FORWARD -i %s -p %s -m %s -d %s --dport %s:%s -j %s\n", w, p, p, a, lo, hi, target_drop);
      }
    }
  }
}

// ---- UPnP mappings --------------------------------------------------------

// Cuts text at the first of seps; the part before goes to out.
static const char *cut(const char *text, const char *seps, std::string &out) {
  const char *end = text + strcspn(text, seps);
  out.assign(text, end - text);
  return *end ? end + 1 : end;
}

// The first port of "a" or "a-b".
static std::string first_port(const std::string &s) { return s.substr(0, s.find('-')); }

static void upnp_mappings(fw_ctx &c) {
  if (on("upnp_clear")) {
    nvram_unset("upnp_clear");
    for (int n = 0; n < 1000; ++n) nvram_unset(strfmt("forward_port%d", n).c_str());
    nvram_set("forward_cur", "0");
    return;
  }
  const char *ifc = *c.wan ? c.wan : "br0";
  if (!need_if("WAN interface", ifc)) return;
  for (int n = 0; n < 50; ++n) {
    std::string key = strfmt("forward_port%d", n);
    const char *v = nvram_get(key.c_str());
    if (!v || !*v) continue;
    std::string ext, addr, port, proto, st;
    const char *p = v;
    bool ok = strchr(p, '>') != nullptr;
    p = cut(p, ">", ext);
    p = cut(p, ":", addr);
    p = cut(p, ":,", port);
    p = cut(p, ":,", proto);
    cut(p, ":,", st);
    if (!ok || ext.empty() || addr.empty() || port.empty() || proto.empty() || st.empty()) {
      ov_logerr(kTag, "%s: a part is missing: mapping skipped\n", key.c_str());
      continue;
    }
    if (st == "off") continue;
    ext = first_port(ext);
    port = first_port(port);
    in_addr_t a;
    if (!need_port(key.c_str(), ext.c_str()) || !need_port(key.c_str(), port.c_str()) ||
        !need_addr(key.c_str(), addr.c_str()) || !parse_ipv4(addr.c_str(), &a))
      continue;
    unsigned last = ntohl(a) & 255;
    if (last == 0 || last == 255) continue;
    std::string host = c.lan_prefix + std::to_string(last);
    if (!need_addr(key.c_str(), host.c_str())) continue;
    bool tcp = proto == "tcp" || proto == "both", udp = proto == "udp" || proto == "both";
    if (!tcp && !udp) {
      ov_logerr(kTag, "%s: the protocol is not tcp, udp or both: mapping skipped\n", key.c_str());
      continue;
    }
    for (const char *pr : {"tcp", "udp"}) {
      if (!(!strcmp(pr, "tcp") ? tcp : udp)) continue;
      ipt_prerouting("-i %s -p %s -d %s --dport %s -j DNAT --to-destination %s%u:%s", ifc, pr, c.wan_addr, ext.c_str(),
                     c.lan_prefix.c_str(), last, port.c_str());
      pending("-A upnp -i %s -p %s -m %s -d %s%u --dport %s -j %s\n", ifc, pr, pr, c.lan_prefix.c_str(), last,
              port.c_str(), target_accept);
    }
  }
}

// ---- one-to-one NAT -------------------------------------------------------

void one_to_one_nat(fw_ctx &c, int phase) {
  const char *list = nvram_safe_get("forward_ip");
  if (!*list || !need_if("WAN interface", c.wan)) return;
  char word[256];
  int n = 0, alias = 0;
  foreach_word(word, list, next) {
    entry e("forward_ip", n++, word, sizeof(word), 4);
    e.quiet = phase != 0;
    if (!e.complete(4) || entry_state(e, 1) != ST_ON) continue;
    if (!e.addr(2, "external address") || !e.addr(3, "internal address")) continue;
    const char *ext = e.f[2], *in = e.f[3];
    if (phase == 0) {
      std::string name = strfmt("%s:%d", c.wan, alias);
      ++alias;
      if (name.size() > 15) {
        e.bad("the alias interface name is too long");
        continue;
      }
      c.out->ifups.push_back({name, ext, "255.255.255.255"});
      ipt_prerouting("-i %s -d %s -j DNAT --to-destination %s", c.wan, ext, in);
      pending("-A FORWARD -i %s -d %s -j %s\n", c.wan, in, target_accept);
    } else {
      ipt_postrouting("-o %s -s %s -j SNAT --to-source %s", c.wan, in, ext);
    }
  }
}

// ---- the PREROUTING groups ------------------------------------------------

void nat_gateway_forwards(fw_ctx &c) {
  nat_proc_writes().clear();
  const char *helper = nvram_default_get("net.netfilter.nf_conntrack_helper", "1");
  if (!strcmp(helper, "0") || !strcmp(helper, "1"))
    nat_proc_writes().push_back({"netfilter/nf_conntrack_helper", helper});
  else
    ov_logerr(kTag, "net.netfilter.nf_conntrack_helper is neither 0 nor 1: left as it is\n");
  if (!need_addr("WAN address", c.wan_addr)) return;
  one_to_one_nat(c, 0);
  if (on("upnp_enable")) upnp_mappings(c);
  single_port_forwards(c);
  port_range_forwards(c);
  if (need_feature(c, FW_TRIGGER, "port trigger redirection"))
    ipt_prerouting("-d %s -j TRIGGER --trigger-type dnat", c.wan_addr);
}

void nat_dmz_host(fw_ctx &c) {
  std::string host = dmz_host(c);
  if (host.empty()) {
    ov_logerr(kTag, "dmz_ipaddr is no LAN host number 1 to 254: DMZ rule left out\n");
    return;
  }
  if (need_addr("WAN address", c.wan_addr))
    ipt_prerouting("-d %s -j DNAT --to-destination %s", c.wan_addr, host.c_str());
}

// ---- the POSTROUTING groups -----------------------------------------------

void nat_not_gateway(fw_ctx &c) {
  nat_proc_writes().clear();
  if (nvram_match("sfe", "0")) {
    // The raw PREROUTING chain holds this one rule: emptied first so that a
    // second start does not add it again.
    c.out->commands.push_back({"iptables", "-t", "raw", "-F", "PREROUTING"});
    c.out->commands.push_back({"iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK"});
  }
  if (*c.wan && c.wan_active && on("wl_br1_enable") && need_if("WAN interface", c.wan) &&
      need_addr("WAN address", c.wan_addr))
    ipt_postrouting("-o %s -j SNAT --to-source %s", c.wan, c.wan_addr);
}

void nat_static_route_snat(fw_ctx &c) {
  if (nvram_empty("static_route") || !need_if("WAN interface", c.wan) || !need_addr("WAN address", c.wan_addr)) return;
  char word[256];
  int n = 0;
  foreach_word(word, nvram_safe_get("static_route"), next) {
    entry e("static_route", n++, word, sizeof(word), 6);
    if (!e.fits() || !e.have[0] || !e.have[1] || !e.have[5] || strcmp(e.f[5], "1")) continue;
    int len;
    if (!e.addr(0, "network") || !need_mask(e.what("netmask").c_str(), e.f[1], &len)) continue;
    ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", e.f[0], len, c.wan, c.wan_addr);
  }
}

// The interface's network as "address/length" from "%s_ipaddr" and
// "%s_netmask"; "" (logged) when either is bad or the mask is shorter than a
// local network's (a masquerade of "/0" would take every packet out of it).
static std::string iface_net(const char *ifname) {
  std::string ip = nvram_nget("%s_ipaddr", ifname), mask = nvram_nget("%s_netmask", ifname);
  int len;
  if (!need_addr(strfmt("%s_ipaddr", ifname).c_str(), ip.c_str()) ||
      !need_lan_mask(strfmt("%s_netmask", ifname).c_str(), mask.c_str(), &len))
    return "";
  return strfmt("%s/%d", ip.c_str(), len);
}

static void loopback_lines(const char *ifname, const std::string &net) {
  ipt_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", ifname);
  ipt_postrouting("-o %s -s %s -d %s -j MASQUERADE", ifname, net.c_str(), net.c_str());
}

void nat_routed_ifaces_and_loopback(fw_ctx &c) {
  const char *block = nvram_safe_get("block_loopback");
  bool loop = !strcmp(block, "0") || filter_off();
  if (loop) {
    if (!c.out->modules.empty()) c.out->modules.push_back(' ');
    c.out->modules.append("xt_pkttype");
  }
  bool wan_ok = *c.wan && fw_ifname_ok(c.wan) && parse_ipv4(c.wan_addr, nullptr);
  std::vector<std::pair<std::string, std::string>> routed;  // name, network
  for (const auto &i : c.env->ifaces) {
    const char *ifname = i.c_str();
    if (i == c.wan || i == c.lan || !fw_ifname_ok(ifname) || !is_routed_lan_iface(c, ifname)) continue;
    if (strcmp(nvram_default_get(strfmt("%s_nat", ifname).c_str(), "1"), "1")) continue;
    std::string net = iface_net(ifname);
    if (net.empty()) continue;
    if (wan_ok) ipt_postrouting("-s %s -o %s -j SNAT --to-source %s", net.c_str(), c.wan, c.wan_addr);
    routed.emplace_back(i, net);
  }
  for (const auto &r : routed) {
    const char *ifname = r.first.c_str();
    bool bloop_off = !strcmp(nvram_default_get(strfmt("%s_bloop", ifname).c_str(), block), "0");
    bool here = bloop_off || filter_off();
    if (here) loopback_lines(ifname, r.second);
    nat_proc_writes().push_back({strfmt("ipv4/conf/%s/loop", ifname), here ? "1" : "0"});
  }
  if (loop && need_if("lan_ifname", c.lan)) {
    int len = lan_prefix_len();
    const char *lan_ip = nvram_safe_get("lan_ipaddr");
    if (len >= 0 && need_addr("lan_ipaddr", lan_ip)) loopback_lines(c.lan, strfmt("%s/%d", lan_ip, len));
  }
  nat_proc_writes().push_back({"ipv4/conf/br0/loop", loop ? "1" : "0"});
}

void apply_nat_proc_writes() {
  for (const auto &w : nat_proc_writes()) {
    std::string path = "/proc/sys/net/" + w.path;
    // Not every kernel has these settings (the per-interface "loop" is a
    // kernel addition); a missing one is passed over.
    if (access(path.c_str(), W_OK) != 0) {
      ov_debug(1, "firewall: %s is not in this kernel\n", path.c_str());
      continue;
    }
    writeprocsysnet(w.path.c_str(), w.value.c_str());
  }
}
