/*
 * Turns the stored settings and a snapshot of the network interfaces into configuration files for
 * the routing daemons, then starts them. read_routing_facts takes the snapshot, the build_
 * functions make the text, plan_zebra picks files and daemons from the words of wk_mode, and
 * start_zebra writes the files and runs the watchdog. A daemon is handed to the watchdog only
 * after zebra.conf and its own file were written. start_quagga_writememory goes the other way,
 * from the files in /tmp to the settings, and start_olsrd handles the mesh daemon by itself.
 */
#include "network/routing.h"

#include <algorithm>
#include <cstring>

#include "kit/call.h"
#include "kit/outcome.h"
#include "kit/trust.h"
#include "network/iflists.h"
#include "network/ipv6.h"
#include "network/wanface.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"
#include "wireless/wireless.h"

static bool contains(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// An address setting that "counts": set, an IPv4 address and not 0.0.0.0.
// A value that is no address is logged by its key.
static bool addr_counts(const char *tag, const char *key, const char *value) {
  if (!*value || strcmp(value, "0.0.0.0") == 0) return false;
  if (parse_ipv4(value, nullptr)) return true;
  ov_logerr(tag, "%s: not an IPv4 address, left out\n", key);
  return false;
}

// " network A/N area 0.0.0.0" for an address and netmask setting pair.
static void ospf_network(std::string &out, const char *tag, const std::string &akey, const std::string &mkey) {
  const char *a = nvram_safe_get(akey.c_str());
  if (!addr_counts(tag, akey.c_str(), a)) return;
  int prefix;
  if (!parse_ipv4_netmask(nvram_safe_get(mkey.c_str()), nullptr, &prefix)) {
    ov_logerr(tag, "%s: not a netmask, its network left out\n", mkey.c_str());
    return;
  }
  strappendf(out, " network %s/%d area 0.0.0.0\n", a, prefix);
}

static std::string key_of(const char *fmt, const std::string &name) { return strfmt(fmt, name.c_str()); }

static bool unbridged(const std::string &name) { return nvram_nmatch("0", "%s_bridged", name.c_str()); }

// List A of the OSPF file: every interface, then the PPP and tunnel ones
// not listed yet. Names that are no interface names are left out.
static std::vector<std::string> list_a(const routing_facts &f, const char *tag) {
  // Keeps first-seen order and drops repeats, because build_ospfd_conf walks the list twice and a
  // name found in both sources would otherwise get its stanza and its network line two times.
  std::vector<std::string> a;
  for (const auto *src : {&f.ifaces, &f.ppp_tun})
    for (const auto &n : *src) {
      if (!parse_ifname(n.c_str())) {
        ov_logerr(tag, "an interface whose name is no interface name is left out\n");
        continue;
      }
      if (!contains(a, n)) a.push_back(n);
    }
  return a;
}

// A one-word value for a line of its own ("hostname", a comment): no line
// break or other control character; for a word, no blank either.
static bool one_line(const char *v, bool word) {
  if (!parse_printable(v)) return false;
  return !word || !strchr(v, ' ');
}

std::string build_zebra_conf() {
  std::string out;
  if (nvram_matchi("zebra_copt", 1) && nvram_matchi("zebra_log", 1)) out += "log file /var/log/zebra.log\n";
  out += nvram_safe_get("zebra_conf");
  return out;
}

// Walks the same interfaces twice, since the file has two parts: first the "interface" stanzas,
// then the "router ospf" block with the network lines. Lines after "router ospf" belong to that
// block, so the stanzas have to be complete before it opens.
std::string build_ospfd_conf(const routing_facts &f, const char *tag) {
  std::string out;
  std::vector<std::string> a = list_a(f, tag);
  bool wan_counts = addr_counts(tag, "wan_ipaddr", nvram_safe_get("wan_ipaddr"));
  for (const auto &n : a) {
    if (n == "etherip0") continue;
    // Two ways to qualify: an unbridged interface with a usable address of its own, or the WAN
    // interface when wan_ipaddr is usable, bridged or not. The bridged test comes first, so a
    // bridge member's address is neither examined nor logged.
    if ((unbridged(n) && addr_counts(tag, key_of("%s_ipaddr", n).c_str(), nvram_nget("%s_ipaddr", n.c_str()))) ||
        (n == f.wan_face && wan_counts))
      strappendf(out, "interface %s\n", n.c_str());
  }
  for (const auto &n : f.bridges) {
    if (!parse_ifname(n.c_str())) continue;
    // br0 is judged by lan_ipaddr alone, even when it is also the WAN interface, since its address
    // is kept in the LAN settings and not in "br0_ipaddr". The WAN alternative belongs to the
    // other bridges only.
    bool on = n == "br0" ? addr_counts(tag, "lan_ipaddr", nvram_safe_get("lan_ipaddr"))
                         : addr_counts(tag, key_of("%s_ipaddr", n).c_str(), nvram_nget("%s_ipaddr", n.c_str())) ||
                               (n == f.wan_face && wan_counts);
    if (on) strappendf(out, "interface %s\n", n.c_str());
  }
  out += "router ospf\n passive-interface lo\n passive-interface br0:0\n";
  if (addr_counts(tag, "lan_ipaddr", nvram_safe_get("lan_ipaddr")))
    strappendf(out, " ospf router-id %s\n", nvram_safe_get("lan_ipaddr"));
  else
    ov_logerr(tag, "lan_ipaddr: no router id\n");
  out += " redistribute kernel metric-type 1\n redistribute connected metric-type 1\n"
         " redistribute static metric-type 1\n";
  for (const auto &n : a) {
    if (n == f.wan_face)
      ospf_network(out, tag, "wan_ipaddr", "wan_netmask");
    else if (unbridged(n))
      ospf_network(out, tag, key_of("%s_ipaddr", n), key_of("%s_netmask", n));
  }
  // Mirrors the choice made for the stanzas: a WAN bridge uses the wan_ pair, but br0 keeps the
  // LAN pair. Without the br0 test, a device whose WAN interface is br0 would announce wan_ipaddr
  // for it.
  for (const auto &n : f.bridges) {
    if (!parse_ifname(n.c_str())) continue;
    if (f.wan_face != "br0" && n == f.wan_face)
      ospf_network(out, tag, "wan_ipaddr", "wan_netmask");
    else if (n == "br0")
      ospf_network(out, tag, "lan_ipaddr", "lan_netmask");
    else
      ospf_network(out, tag, key_of("%s_ipaddr", n), key_of("%s_netmask", n));
  }
  out += nvram_match("ospfd_default_route", "1") ? " default-information originate\n"
                                                  : " no default-information originate\n";
  if (const char *name = nvram_safe_get("router_name"); *name) {
    if (parse_hosts_name(name))
      strappendf(out, "hostname %s\n", name);
    else
      ov_logerr(tag, "router_name: not a host name, no hostname line\n");
  }
  if (nvram_matchi("zebra_log", 1)) out += "!\nlog file /var/log/ospf.log\n";
  out += "!\nline vty\n!\n";
  return out;
}

// Interface stanzas come first, then the "router ospf6" block, into which the passive-interface
// lines go. The sign of a WDS cost carries meaning: above 0 it is a cost, below 0 it marks a link
// passive, and 0 adds nothing.
std::string build_ospf6d_conf(const routing_facts &f, const char *tag) {
  std::string out = "!\n!\n!\n!\n";
  std::string lan = setting_ifname(tag, "lan_ifname");
  if (!lan.empty()) strappendf(out, "interface %s\n!\n", lan.c_str());
  if (!f.wan_face.empty()) strappendf(out, "interface %s\n", f.wan_face.c_str());
  for (int j = 0; j < f.radios; ++j) {
    if (nvram_nmatch("1", "wlan%d_br1_enable", j)) out += "!\n! 'Subnet' WDS bridge\ninterface br1\n";
    if (nvram_nmatch("ap", "wlan%d_mode", j)) {
      for (int k = 1; k <= 10; ++k) {
        if (!nvram_nmatch("1", "wlan%d_wds%d_enable", j, k)) continue;
        std::string ifkey = strfmt("wlan%d_wds%d_if", j, k);
        std::string ifname = setting_ifname(tag, ifkey.c_str());
        if (ifname.empty()) {
          ov_logerr(tag, "%s: no interface, the WDS link is left out\n", ifkey.c_str());
          continue;
        }
        // The description ends up in a "!" comment, so a line break inside it would turn its
        // remainder into configuration. A description that fails the test costs only this comment;
        // the stanza below is still written.
        const char *desc = nvram_nget("wlan%d_wds%d_desc", j, k);
        if (one_line(desc, false))
          strappendf(out, "!\n! WDS: %s\n", desc);
        else
          ov_logerr(tag, "wlan%d_wds%d_desc: not one line, left out\n", j, k);
        strappendf(out, "interface %s\n", ifname.c_str());
        const char *cost = nvram_nget("wlan%d_wds%d_ospf", j, k);
        long c;
        // For example, 20 gives " ip ospf cost 20", while -1 passes the range check but writes
        // nothing here. An empty setting is the plain unset case and is skipped without a message.
        if (parse_int_in(cost, -65535, 65535, &c)) {
          if (c > 0) strappendf(out, " ip ospf cost %ld\n", c);
        } else if (*cost) {
          ov_logerr(tag, "wlan%d_wds%d_ospf: not a number, no cost line\n", j, k);
        }
      }
    }
    out += "!\n";
  }
  out += "router ospf6\n redistribute kernel\n redistribute connected\n redistribute static\n";
  // Runs after "router ospf6" is opened because passive-interface is a line of that block. With
  // wl_wds3_ospf at -1 and a valid name in wl_wds3_if, that name becomes passive.
  for (int k = 1; k <= 10; ++k) {
    long c;
    const char *cost = nvram_nget("wl_wds%d_ospf", k);
    if (!parse_int_in(cost, -65535, 65535, &c)) {
      if (*cost) ov_logerr(tag, "wl_wds%d_ospf: not a number, ignored\n", k);
      continue;
    }
    if (c >= 0) continue;
    std::string ifkey = strfmt("wl_wds%d_if", k);
    std::string ifname = setting_ifname(tag, ifkey.c_str());
    if (!ifname.empty()) strappendf(out, " passive-interface %s\n", ifname.c_str());
  }
  if (nvram_matchi("zebra_log", 1)) out += "!\nlog file /var/log/ospf6.log\n";
  out += "!\nline vty\n!\n";
  return out;
}

// An AS number as BGP takes it: 1 to 4294967295.
static bool as_number(const char *text) {
  unsigned long long v;
  return parse_count(text, 10, 1, 4294967295ULL, &v) && (text[0] != '0');
}

// The AS number is the one setting the file cannot do without: if it fails, the empty result tells
// plan_zebra to leave bgpd out. Later problems cost only their own line, so a file without a peer
// is possible.
std::string build_bgpd_conf(const routing_facts &f, const char *tag) {
  const char *as = nvram_safe_get("routing_bgp_as");
  if (!as_number(as)) {
    ov_logerr(tag, "routing_bgp_as: not an AS number, no bgpd\n");
    return "";
  }
  std::string out = strfmt("router bgp %s\n", as);
  int prefix;
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  if (parse_ipv4(lan_ip, nullptr) && parse_ipv4_netmask(nvram_safe_get("lan_netmask"), nullptr, &prefix))
    strappendf(out, "  network %s/%d\n", lan_ip, prefix);
  else
    ov_logerr(tag, "lan_ipaddr, lan_netmask: no LAN network line\n");
  if (!f.wan_face.empty() && f.wan_ip != "0.0.0.0" && parse_ipv4(f.wan_ip.c_str(), nullptr)) {
    if (parse_ipv4_netmask(nvram_safe_get("wan_netmask"), nullptr, &prefix))
      strappendf(out, "  network %s/%d\n", f.wan_ip.c_str(), prefix);
    else
      ov_logerr(tag, "wan_netmask: not a netmask, no WAN network line\n");
  }
  std::string lan = setting_ifname(tag, "lan_ifname");
  if (!lan.empty()) strappendf(out, "neighbor %s local-as %s\n", lan.c_str(), as);
  if (!f.wan_face.empty()) strappendf(out, "neighbor %s local-as %s\n", f.wan_face.c_str(), as);
  const char *peer = nvram_safe_get("routing_bgp_neighbor_ip");
  const char *peer_as = nvram_safe_get("routing_bgp_neighbor_as");
  if (!parse_ipv4(peer, nullptr))
    ov_logerr(tag, "routing_bgp_neighbor_ip: not an IPv4 address, no neighbor\n");
  else if (!as_number(peer_as))
    ov_logerr(tag, "routing_bgp_neighbor_as: not an AS number, no neighbor\n");
  else
    strappendf(out, "neighbor %s remote-as %s\n", peer, peer_as);
  out += "access-list all permit any\n";
  return out;
}

// A RIP version setting: "0" (none), "1", "2" or "1 2"; anything else is
// logged and counts as neither a version nor "0".
enum rip_v { RIP_NONE, RIP_SOME, RIP_BAD };
static rip_v rip_version(const char *tag, const char *key) {
  const char *v = nvram_safe_get(key);
  if (strcmp(v, "0") == 0) return RIP_NONE;
  if (strcmp(v, "1") == 0 || strcmp(v, "2") == 0 || strcmp(v, "1 2") == 0) return RIP_SOME;
  ov_logerr(tag, "%s: not a RIP version, left out\n", key);
  return RIP_BAD;
}

// The version lines carry no interface name; they apply to the stanza that is open at that point.
// dr_lan_tx at "1 2" yields "  ip rip send version 1 2".
static void rip_versions(std::string &out, const char *tag, const char *tx, const char *rx) {
  if (rip_version(tag, tx) == RIP_SOME) strappendf(out, "  ip rip send version %s\n", nvram_safe_get(tx));
  if (rip_version(tag, rx) == RIP_SOME) strappendf(out, "  ip rip receive version %s\n", nvram_safe_get(rx));
}

// Turns a "0" setting into a filter on the "private" access list, which denies everything. With
// dr_lan_rx at "0" on br0, routes heard there are dropped, while sending is decided by dr_lan_tx.
static void rip_filters(std::string &out, const char *tag, const char *ifname, const char *tx, const char *rx) {
  if (rip_version(tag, tx) == RIP_NONE) strappendf(out, "  distribute-list private out %s\n", ifname);
  if (rip_version(tag, rx) == RIP_NONE) strappendf(out, "  distribute-list private in  %s\n", ifname);
}

// Opens "router rip" twice: the networks come first, then the interface stanzas, which leave that
// block, and the distribute-list lines need it open again.
std::string build_ripd_conf(const routing_facts &f, const char *tag) {
  std::string lan = setting_ifname(tag, "lan_ifname");
  const char *wan = f.wan_face.c_str();
  std::string out = "router rip\n";
  if (!lan.empty()) strappendf(out, "  network %s\n", lan.c_str());
  if (*wan) strappendf(out, "  network %s\n", wan);
  out += "redistribute connected\n";
  if (!lan.empty()) {
    strappendf(out, "interface %s\n", lan.c_str());
    rip_versions(out, tag, "dr_lan_tx", "dr_lan_rx");
  }
  if (*wan) strappendf(out, "interface %s\n", wan);
  rip_versions(out, tag, "dr_wan_tx", "dr_wan_rx");
  out += "router rip\n";
  if (!lan.empty()) rip_filters(out, tag, lan.c_str(), "dr_lan_tx", "dr_lan_rx");
  if (*wan) rip_filters(out, tag, wan, "dr_wan_tx", "dr_wan_rx");
  out += "access-list private deny any\n";
  return out;
}

// The "%s -d" element is one argument and stays unformatted, since watchquagga fills in the daemon
// name itself when it restarts one. For ospfd and bgpd the vector ends in zebra, ospfd, bgpd.
std::vector<std::string> watchquagga_argv(const std::vector<std::string> &daemons) {
  std::vector<std::string> argv = {"watchquagga", "-dz", "-r", "%s -d", "zebra"};
  argv.insert(argv.end(), daemons.begin(), daemons.end());
  return argv;
}

// True only when all four RIP settings are "0" and zebra_copt is not 1; a single other value keeps
// routing on. plan_zebra asks this for "bgp" as well as for "router".
static bool rip_all_off() {
  for (const char *k : {"dr_lan_tx", "dr_lan_rx", "dr_wan_tx", "dr_wan_rx"})
    if (!nvram_match(k, "0")) return false;
  return !nvram_matchi("zebra_copt", 1);
}

// Decides without writing or starting anything. With wk_mode "ospf bgp", a valid AS number and RIP
// not all off, it yields zebra.conf, ospfd.conf and bgpd.conf and the daemons ospfd and bgpd.
// Words it does not know, such as "olsr", are ignored.
zebra_plan plan_zebra(const routing_facts &f, const char *tag) {
  zebra_plan p;
  auto add_file = [&p](const char *name, std::string text) {
    std::string path = strfmt("/tmp/%s.conf", name);
    // Each path appears once: several routing words add zebra.conf again, and the later text
    // replaces the earlier one in place.
    for (auto &kv : p.files)
      if (kv.first == path) {
        kv.second = std::move(text);
        return;
      }
    p.files.emplace_back(path, std::move(text));
  };
  // A daemon's file: its custom text when "<daemon>_copt" is 1.
  auto text_of = [](const char *name, std::string generated) {
    // The generated text is an argument, so it is built, and its problems are logged, even if the
    // custom text wins. The bgp branch picks its text itself and builds only when needed.
    if (nvram_nmatch("1", "%s_copt", name)) return std::string(nvram_nget("%s_conf", name));
    return generated;
  };
  char word[32];
  foreach_word(word, nvram_safe_get("wk_mode"), next) {
    if (strcmp(word, "ospf") == 0) {
      add_file("zebra", build_zebra_conf());
      add_file("ospfd", text_of("ospfd", build_ospfd_conf(f, tag)));
      p.daemons.emplace_back("ospfd");
    } else if (strcmp(word, "ospf6") == 0) {
      add_file("zebra", build_zebra_conf());
      add_file("ospf6d", text_of("ospf6d", build_ospf6d_conf(f, tag)));
      p.daemons.emplace_back("ospf6d");
    } else if (strcmp(word, "bgp") == 0) {
      if (rip_all_off()) continue;
      add_file("zebra", build_zebra_conf());
      std::string text = nvram_matchi("bgpd_copt", 1) ? std::string(nvram_safe_get("bgpd_conf")) : build_bgpd_conf(f, tag);
      if (text.empty()) continue;
      add_file("bgpd", text);
      p.daemons.emplace_back("bgpd");
    } else if (strcmp(word, "router") == 0) {
      if (rip_all_off()) {
        p.stderr_text += "zebra disabled.\n";
        continue;
      }
      add_file("zebra", build_zebra_conf());
      add_file("ripd", text_of("ripd", build_ripd_conf(f, tag)));
      p.daemons.emplace_back("ripd");
    }
  }
  return p;
}

routing_facts read_routing_facts() {
  routing_facts f;
  f.wan_face = get_wan_face();
  f.wan_ip = get_wan_ipaddr();
  f.ifaces = getIfLists();
  for (const char *prefix : {"ppp", "tun"})
    for (auto &n : getIfList(prefix)) f.ppp_tun.push_back(n);
  f.bridges = getIfListB();
  f.radios = getdevicecount();
  return f;
}

// The routing daemons' files may hold the user's passwords (a custom text):
// owner-only from the start.
static int write_routing_file(const char *tag, const std::string &path, const std::string &text) {
  if (write_file(path.c_str(), text, 0600) == 0) return 0;
  ov_logerr(tag, "cannot write %s\n", path.c_str());
  return -1;
}

int write_zebra_conf() { return write_routing_file("zebra", "/tmp/zebra.conf", build_zebra_conf()); }

int write_ospfd_conf() {
  if (write_zebra_conf() != 0) return -1;
  std::string text = nvram_matchi("ospfd_copt", 1) ? std::string(nvram_safe_get("ospfd_conf"))
                                                   : build_ospfd_conf(read_routing_facts(), "zebra");
  return write_routing_file("zebra", "/tmp/ospfd.conf", text);
}

int start_zebra() {
  static const char tag[] = "zebra";
  zebra_plan p = plan_zebra(read_routing_facts(), tag);
  if (!p.stderr_text.empty()) fputs(p.stderr_text.c_str(), stderr);
  std::vector<std::string> daemons;
  bool zebra_ok = true;
  // zebra.conf gets a pass of its own because its outcome decides about the other files: if it
  // fails, zebra_ok stops the loop below from writing any of them and no daemon is started.
  for (auto &kv : p.files)
    if (kv.first == "/tmp/zebra.conf" && write_routing_file(tag, kv.first, kv.second) != 0) zebra_ok = false;
  for (auto &d : p.daemons) {
    std::string path = strfmt("/tmp/%s.conf", d.c_str());
    for (auto &kv : p.files)
      if (kv.first == path && zebra_ok && write_routing_file(tag, path, kv.second) == 0) daemons.push_back(d);
  }
  if (daemons.empty()) return 0;
  argv_builder b;
  std::string cmd;
  for (auto &w : watchquagga_argv(daemons)) {
    b.add(w);
    if (!cmd.empty()) cmd += ' ';
    cmd += w == "%s -d" ? "'%s -d'" : w;
  }
  ov_loginfo(tag, "(%s) successfully initiated\n", cmd.c_str());
  b.run();
  return 0;
}

// Stores the present files as custom texts. With "<daemon>_copt" at 1 and the text in
// "<daemon>_conf", plan_zebra uses that text from then on in place of a generated one.
int start_quagga_writememory() {
  static const char tag[] = "quagga_writememory";
  for (const char *name : {"zebra", "ospfd", "ospf6d", "bgpd", "ripd"}) {
    std::string path = strfmt("/tmp/%s.conf", name);
    std::string copt = strfmt("%s_copt", name), conf = strfmt("%s_conf", name);
    bool missing = false;
    // Three outcomes: no reason given means the file is read, a missing file resets the settings,
    // and another reason leaves them untouched. missing is tested along with why so that an absent
    // file is not treated as a refused one.
    const char *why = script_untrusted(path.c_str(), false, &missing);
    std::string text;
    if (why && !missing) {
      // Another user's file in /tmp must not become the daemons' configuration.
      ov_logerr(tag, "%s: %s, its settings are left as they are\n", path.c_str(), why);
      continue;
    }
    if (!why && read_file(path.c_str(), text)) {
      nvram_set(copt.c_str(), "1");
      nvram_set(conf.c_str(), text.c_str());
    } else {
      nvram_set(copt.c_str(), "0");
      nvram_unset(conf.c_str());
    }
  }
  nvram_async_commit();
  return 0;
}

// An olsrd tuning value: a decimal number, with a fraction or not.
static bool olsr_number(const char *v) {
  if (!*v || strlen(v) > 15) return false;
  int dots = 0;
  for (const char *c = v; *c; ++c) {
    if (*c == '.') {
      // A dot needs a digit on both sides: "0.5" passes, while ".5", "5." and "1.2.3" fail. c[1]
      // may be read because at worst it is the terminating zero.
      if (++dots > 1 || c == v || !c[1]) return false;
    } else if (*c < '0' || *c > '9') {
      return false;
    }
  }
  return true;
}

// fmt must hold exactly one %s and no other conversion, as the checked value is its only argument.
// An empty setting is no number either, so its line is left out and logged.
static void olsr_line(std::string &out, const char *tag, const char *fmt, const char *key) {
  const char *v = nvram_safe_get(key);
  if (olsr_number(v))
    strappendf(out, fmt, v);
  else
    ov_logerr(tag, "%s: not a number, left out\n", key);
}

std::string build_olsrd_conf(const char *tag) {
  if (!nvram_empty("olsrd_conf")) return nvram_safe_get("olsrd_conf");
  in_addr_t lan_addr = 0;
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  bool lan_ok = parse_ipv4(lan_ip, &lan_addr);
  if (!lan_ok) ov_logerr(tag, "lan_ipaddr: not an IPv4 address, no main address or LAN network\n");
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&lan_addr);
  std::string net = strfmt("%u.%u.%u.0", b[0], b[1], b[2]);
  std::string out = "DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n";
  olsr_line(out, tag, "Pollrate\t%s\n", "olsrd_pollsize");
  olsr_line(out, tag, "TcRedundancy\t%s\n", "olsrd_redundancy");
  olsr_line(out, tag, "MprCoverage\t%s\n", "olsrd_coverage");
  if (lan_ok) strappendf(out, "MainIp %s\n", lan_ip);
  if (nvram_matchi("olsrd_smartgw", 1))
    out += "RtTable auto\nRtTableDefault auto\nRtTableTunnel auto\nRtTablePriority auto\n"
           "RtTableDefaultOlsrPriority auto\nRtTableTunnelPriority auto\nRtTableDefaultPriority auto\n"
           "SmartGateway yes\nSmartGatewayAllowNAT yes\nSmartGatewayUplink \"both\"\nSmartGatewayUplinkNAT yes\n"
           "SmartGatewaySpeed 128 1024\n";
  else
    out += "SmartGateway no\n";
  olsr_line(out, tag, "LinkQualityFishEye\t%s\n", "olsrd_lqfisheye");
  olsr_line(out, tag, "LinkQualityAging\t%s\n", "olsrd_lqaging");
  out += "LinkQualityAlgorithm    \"etx_ff\"\n";
  bool hyst = nvram_matchi("olsrd_hysteresis", 1);
  strappendf(out, "UseHysteresis\t%s\n", hyst ? "yes" : "no");
  // The level is taken from the settings only with hysteresis at 0; with olsrd_hysteresis at 1 the
  // file says "UseHysteresis yes" and level 0.
  if (nvram_matchi("olsrd_hysteresis", 0))
    olsr_line(out, tag, "LinkQualityLevel\t%s\n", "olsrd_lqlevel");
  else
    out += "LinkQualityLevel\t0\n";
  out += "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n"
         "\tPlParam \"Ping\"\t\"9.9.9.9\"\tPlParam \"Ping\"\t\"1.1.1.1\"\tPlParam \"Ping\"\t\"8.8.8.8\"}\n";
  out += "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n\tPlParam \"Host\"\t\"127.0.0.1\"\n";
  if (lan_ok) strappendf(out, "\tPlParam \"Net\"\t\"%s 255.255.255.0\"\n", net.c_str());
  out += "}\nIpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n";
  if (lan_ok) strappendf(out, "\tNet\t%s 255.255.255.0\n", net.c_str());
  out += "}\n";
  char word[128];
  int at = 0;
  foreach_word(word, nvram_safe_get("olsrd_interfaces"), next) {
    ++at;
    char fields[10][32];
    bool ok = *word && fields_fit(word, sizeof(fields[0]));
    // Stops at the first bad field because ok is part of the loop condition. Field 0 has to be an
    // interface name and fields 1 to 9 plain numbers; one failure drops the entry, since the block
    // below prints all ten.
    for (int i = 0; ok && i < 10; ++i)
      ok = getentrybyidx(fields[i], sizeof(fields[i]), word, i) && (i == 0 ? parse_ifname(fields[i]) : olsr_number(fields[i]));
    if (!ok) {
      ov_logerr(tag, "olsrd_interfaces: entry %d is not an interface with nine numbers, left out\n", at);
      continue;
    }
    strappendf(out,
               "Interface \"%s\"\n{\n\tHelloInterval\t%s\n\tHelloValidityTime\t%s\n\tTcInterval\t%s\n"
               "\tTcValidityTime\t%s\n\tMidInterval\t%s\n\tMidValidityTime\t%s\n\tHnaInterval\t%s\n"
               "\tHnaValidityTime\t%s\n\tLinkQualityMult\tdefault\t%s\n}\n",
               fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8],
               fields[9]);
  }
  if (const char *hna = nvram_safe_get("olsrd_hna"); *hna) strappendf(out, "Hna4{\n%s\n}\n", hna);
  return out;
}

// Acts only if wk_mode is exactly "olsr", unlike plan_zebra, which looks at its separate words.
// The old daemon is stopped before its file is replaced, and the new one is started only when the
// file was written.
int start_olsrd() {
  static const char tag[] = "olsrd";
  if (!nvram_match("wk_mode", "olsr")) return 0;
  service_call("olsrd", "stop");
  insmod("ipip");
  if (nvram_empty("olsrd_conf") && nvram_matchi("olsrd_smartgw", 1)) {
    nvram_set("ipv6_enable", "1");
    start_ipv6();
  }
  if (write_file("/tmp/olsrd.conf", build_olsrd_conf(tag)) != 0)
    return op_failed(tag, "start", "cannot write /tmp/olsrd.conf, olsrd not started");
  log_eval_va("olsrd", "-f", "/tmp/olsrd.conf");
  return 0;
}
