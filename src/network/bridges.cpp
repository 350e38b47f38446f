/*
 * Turns the bridge, VLAN and bonding settings into kernel interfaces and removes them again. The
 * bridge functions walk their lists through each_entry and act at once, while VLAN tagging and
 * bonding first build an l2_plan and then hand it to plan_apply. No state is held here between
 * calls: the settings are read again each time, so lookups such as getBridge reflect the current
 * lists. Bridges have to exist before start_bridgesif can add ports to them. start_hotplug_net
 * does the same work for one interface as it appears or goes, and start_stabridge launches relayd
 * for a client bridge.
 */
#include "network/bridges.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/call.h"
#include "network/l2if.h"
#include "network/wanface.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"
#include "platform/sysfs.h"

namespace {
const char kTag[] = "bridges";

// Field idx of an entry as a string ("" when missing).
std::string field(const char *entry, int idx) {
  char buf[128];
  // A missing field and an empty one look the same to callers, which test with empty().
  if (!getentrybyidx_d(buf, sizeof(buf), entry, idx, ">")) return "";
  return buf;
}

// A number field in [lo, hi]; a present but bad one is logged with the key.
bool num_field(const char *key, const std::string &v, long lo, long hi, long *out) {
  // An empty field is an unset option, not an error: it gives false without a log line and the
  // caller keeps its default.
  if (v.empty()) return false;
  if (parse_int_in(v.c_str(), lo, hi, out)) return true;
  ov_logerr(kTag, "%s: \"%s\" is not a number from %ld to %ld, ignored\n", key, v.c_str(), lo, hi);
  return false;
}

bool name_field(const char *key, const std::string &v) {
  if (parse_ifname(v.c_str())) return true;
  ov_logerr(kTag, "%s: an entry names no valid interface, skipped\n", key);
  return false;
}

// Calls fn(entry) for each entry of a settings list (256-byte words).
template <class F> void each_entry(const char *key, F fn) {
  // fn returns true to go on and false to end the walk. The entry it receives lives in this buffer
  // and is overwritten by the next one, so whatever must outlast the call has to be copied.
  char word[256];
  foreach_word(word, nvram_safe_get(key), next) {
    if (!fn(static_cast<const char *>(word))) break;
  }
}

// The "bridges" entry of bridge, or "".
std::string bridge_entry(const char *bridge) {
  std::string found;
  each_entry("bridges", [&](const char *e) {
    // The first entry with this name wins; the std::string copy outlives the word buffer of the
    // walk.
    if (field(e, 0) == bridge) {
      found = e;
      return false;
    }
    return true;
  });
  return found;
}

// The comparison is case-sensitive, so "stp" is not a known mode.
bool known_mode(const std::string &m) {
  return m == "Off" || m == "On" || m == "STP" || m == "RSTP" || m == "MSTP";
}

// Applies fields 2 to 5 independently of one another: an empty or bad field leaves that attribute
// of the port as it is. For example "br0>eth1>32>1" sets priority 32 and hairpin 1 and does not
// touch port stp or path cost.
void apply_port_attrs(const char *entry, const char *bridge, const char *ifname) {
  long v;
  if (num_field("bridgesif", field(entry, 2), 0, 63, &v)) br_set_port_prio(bridge, ifname, static_cast<int>(v));
  if (num_field("bridgesif", field(entry, 3), 0, 1, &v)) br_set_port_hairpin(bridge, ifname, static_cast<int>(v));
  if (num_field("bridgesif", field(entry, 4), 0, 1, &v)) br_set_port_stp(bridge, ifname, static_cast<int>(v));
  if (num_field("bridgesif", field(entry, 5), 1, 65535, &v)) br_set_path_cost(bridge, ifname, static_cast<int>(v));
}

bool is_wlan_sta_subif(const char *ifname, std::string *base) {
  if (strncmp(ifname, "wlan", 4) != 0) return false;
  // The last dot splits the name: "wlan0.sta1" gives base "wlan0", while "wlan0.1" has no "sta"
  // after the dot and is refused. base is written only on success.
  const char *dot = strrchr(ifname, '.');
  if (!dot || strncmp(dot + 1, "sta", 3) != 0) return false;
  base->assign(ifname, static_cast<size_t>(dot - ifname));
  return true;
}
}  // namespace

const char *find_port_bridge(const char *ifname, char *buf) {
  const char *result = nullptr;
  if (!ifname) return nullptr;
  each_entry("bridgesif", [&](const char *e) {
    std::string br = field(e, 0), ifn = field(e, 1);
    // An entry without bridge or interface ends the search, so entries after it are not
    // considered.
    if (br.empty() || ifn.empty()) return false;
    // An entry for ifname whose bridge is no valid name is passed over, and a later entry can
    // still match. buf is written only on a match; 16 bytes hold a Linux interface name of 15
    // characters and its terminator.
    if (ifn == ifname && parse_ifname(br.c_str())) {
      ov_snprintf(buf, 16, "%s", br.c_str());
      result = buf;
      return false;
    }
    return true;
  });
  return result;
}

// The result is buf in both cases and not null. A null ifname finds no entry and so gets the LAN
// bridge.
const char *getBridge(const char *ifname, char *buf) {
  if (find_port_bridge(ifname, buf)) return buf;
  const char *lan = nvram_safe_get("lan_ifname");
  ov_snprintf(buf, 16, "%s", parse_ifname(lan) ? lan : "br0");
  return buf;
}

std::string getBridgeSTPType(const char *bridge) {
  std::string e = bridge_entry(bridge);
  // An entry in "bridges" outranks "lan_stp" even when its mode is unknown: the result is then
  // "Off", not the LAN setting.
  if (!e.empty()) {
    std::string m = field(e.c_str(), 1);
    if (known_mode(m)) return m;
    ov_logerr(kTag, "bridges: %s has no known spanning-tree mode, Off used\n", bridge);
    return "Off";
  }
  const char *lan = nvram_safe_get("lan_ifname");
  if (strcmp(bridge, *lan ? lan : "br0") == 0) return nvram_match("lan_stp", "1") ? "STP" : "Off";
  return "Off";
}

bool getBridgeSTP(const char *bridge) { return getBridgeSTPType(bridge) != "Off"; }

int getBridgeMaxAge(const char *bridge) {
  long v;
  std::string e = bridge_entry(bridge);
  // No entry, an empty field and a number outside the range all end in the default below.
  if (!e.empty() && num_field("bridges", field(e.c_str(), 5), 6, 40, &v)) return static_cast<int>(v);
  return 20;
}

int getBridgeForwardDelay(const char *bridge) {
  long v;
  std::string e = bridge_entry(bridge);
  if (!e.empty() && num_field("bridges", field(e.c_str(), 4), 4, 30, &v)) return static_cast<int>(v);
  return 15;
}

void set_bridge_stp_mode(const char *bridge, const char *mode) {
  if (!parse_ifname(bridge)) return;
  // Whatever is not "Off" turns spanning tree on, so callers pass a mode that known_mode accepts
  // or that getBridgeSTPType returned.
  bool off = strcmp(mode, "Off") == 0;
  br_set_stp_state(bridge, off ? 0 : 1);
  eval_va("mstpctl", off ? "delbridge" : "addbridge", bridge);
  const char *vers = strcmp(mode, "STP") == 0    ? "stp"
                     : strcmp(mode, "MSTP") == 0 ? "mstp"
                     : strcmp(mode, "RSTP") == 0 ? "rstp"
                                                 : nullptr;
  // "On" has no version to force: mstpctl gets the bridge added and its protocol version is left
  // alone.
  if (vers) eval_va("mstpctl", "setforcevers", bridge, vers);
}

int start_bridging() {
  each_entry("bridges", [](const char *e) {
    std::string name = field(e, 0), mode = field(e, 1);
    // An entry without name or mode ends the list, whereas a bad name or unknown mode below skips
    // just that entry.
    if (name.empty() || mode.empty()) return false;
    if (!name_field("bridges", name)) return true;
    if (!known_mode(mode)) {
      ov_logerr(kTag, "bridges: %s has no known spanning-tree mode, skipped\n", name.c_str());
      return true;
    }
    const char *br = name.c_str();
    long prio = -1, mtu = 0;
    bool has_prio = num_field("bridges", field(e, 2), 0, 65535, &prio);
    std::string mtu_text = field(e, 3);
    // The MTU is looked at only when the entry has a valid priority, and it is stored as a
    // setting, not applied to the device here. "br1>STP>32768>1400" stores br1_mtu as 1400; with
    // an empty priority field nothing is stored.
    if (has_prio && num_field("bridges", mtu_text, 68, 9000, &mtu)) nvram_nset(mtu_text.c_str(), "%s_mtu", br);
    // The bridge has to exist before its mode, timers, priority and MAC can be set.
    br_add_bridge(br);
    set_bridge_stp_mode(br, mode.c_str());
    br_set_bridge_max_age(br, getBridgeMaxAge(br));
    br_set_bridge_forward_delay(br, getBridgeForwardDelay(br));
    if (has_prio) br_set_bridge_prio(br, static_cast<int>(prio));
    const char *own = nvram_nget("%s_hwaddr", br);
    // br0 takes "lan_hwaddr" even when it has a MAC setting of its own; other bridges prefer their
    // own and fall back to the LAN one. With neither set, the MAC is left as it is.
    const char *mac = (*own && name != "br0") ? own : nvram_safe_get("lan_hwaddr");
    if (*mac) {
      if (parse_mac(mac, nullptr))
        set_hwaddr(br, mac);
      else
        ov_logerr(kTag, "%s: the bridge's MAC setting is not a MAC address, ignored\n", br);
    }
    ifconfig(br, IFUP, nullptr, nullptr);
    return true;
  });
  // Called after the walk, when the bridges are up and routes through them can be added.
  service_call("set_routes", "start");
  return 0;
}

int stop_bridging() {
  each_entry("bridges", [](const char *e) {
    std::string name = field(e, 0);
    if (name.empty()) return false;
    if (!ifexists(name.c_str())) return true;
    // Taken down first, because Linux's bridge ioctl refuses to delete a bridge that is still up.
    ifconfig(name.c_str(), 0, nullptr, nullptr);
    br_del_bridge(name.c_str());
    return true;
  });
  return 0;
}

int start_bridgesif() {
  // br0 can run without a "bridges" entry, in which case start_bridging does not touch it, so its
  // mode is set here.
  set_bridge_stp_mode("br0", getBridgeSTPType("br0").c_str());
  each_entry("bridgesif", [](const char *e) {
    std::string br = field(e, 0), ifn = field(e, 1);
    // Entries for a bridge whose name begins with "EOP" are left out here, as are incomplete ones;
    // the walk goes on after both.
    if (br.empty() || ifn.empty() || br.rfind("EOP", 0) == 0) return true;
    if (!name_field("bridgesif", br) || !name_field("bridgesif", ifn)) return true;
    // The attributes belong to the bridge port, which exists only once the interface has joined,
    // so a failed add skips them.
    if (br_add_interface(br.c_str(), ifn.c_str()) == 0) apply_port_attrs(e, br.c_str(), ifn.c_str());
    return true;
  });
  return 0;
}

int stop_bridgesif() {
  each_entry("bridgesif", [](const char *e) {
    std::string br = field(e, 0), ifn = field(e, 1);
    if (br.empty() || ifn.empty()) return false;
    // An interface that has already gone has no membership left to remove.
    if (ifexists(ifn.c_str()) && parse_ifname(br.c_str())) br_del_interface(br.c_str(), ifn.c_str());
    return true;
  });
  return 0;
}

// Lets one interface take the port settings of another: start_hotplug_net passes "wlan0" as base
// and "wlan0.sta1" as ifname, so the sub-interface needs no entry of its own.
void apply_bridge_port_settings(const char *base, const char *ifname) {
  each_entry("bridgesif", [&](const char *e) {
    std::string br = field(e, 0), ifn = field(e, 1);
    if (ifn.empty() || ifn != base || !parse_ifname(br.c_str())) return true;
    apply_port_attrs(e, br.c_str(), ifname);
    return true;
  });
}

std::vector<vlan_tag_entry> parse_vlan_tags(const char *list) {
  std::vector<vlan_tag_entry> out;
  char word[256];
  foreach_word(word, list, next) {
    vlan_tag_entry t{field(word, 0), field(word, 1), field(word, 2), ""};
    if (t.parent.empty() || t.tag.empty()) break;
    long v;
    if (!name_field("vlan_tags", t.parent) || !num_field("vlan_tags", t.tag, 1, 4094, &v)) continue;
    // Rebuilt from the number, so that sub matches the unpadded name vconfig gives the device:
    // parent eth0 and tag 7 make eth0.7.
    t.tag = strfmt("%ld", v);
    // The default priority, assigned as one character: assigning the literal
    // "0" here trips a false -Wrestrict inside libstdc++ with GCC 12 at -O3.
    if (t.prio.empty()) t.prio = '0';
    if (!num_field("vlan_tags", t.prio, 0, 7, &v)) continue;
    t.sub = t.parent + "." + t.tag;
    if (!parse_ifname(t.sub.c_str())) {
      ov_logerr(kTag, "vlan_tags: %s.%s is too long for an interface name, skipped\n", t.parent.c_str(),
                t.tag.c_str());
      continue;
    }
    out.push_back(t);
  }
  return out;
}

l2_plan vlantagging_plan(const char *list) {
  l2_plan plan;
  for (const vlan_tag_entry &t : parse_vlan_tags(list)) {
    // The name type decides what the following "add" calls the device, so it has to come first;
    // later steps rely on the name in t.sub.
    plan_run(plan, {"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"});
    plan_run(plan, {"vconfig", "add", t.parent, t.tag});
    // Maps the eight kernel priorities 0 to 7 to the one configured VLAN priority. With priority 5
    // on eth0.7 this gives eight commands, from "eth0.7 0 5" to "eth0.7 7 5".
    for (int n = 0; n < 8; ++n) plan_run(plan, {"vconfig", "set_egress_map", t.sub, strfmt("%d", n), t.prio});
    const char *bridged = nvram_nget("%s_bridged", t.sub.c_str());
    // Unset counts as bridged. Such an interface carries no address of its own and is only brought
    // up.
    if (!*bridged || strcmp(bridged, "1") == 0) {
      plan.push_back({l2_step::IFUP, {t.sub, "0.0.0.0"}});
      continue;
    }
    const char *ip = nvram_nget("%s_ipaddr", t.sub.c_str());
    const char *mask = nvram_nget("%s_netmask", t.sub.c_str());
    if (parse_ipv4(ip, nullptr) && parse_ipv4_netmask(mask, nullptr, nullptr))
      plan.push_back({l2_step::IFUP, {t.sub, ip, mask}});
    else {
      ov_logerr(kTag, "%s_ipaddr/%s_netmask: not an IPv4 address and netmask\n", t.sub.c_str(), t.sub.c_str());
      // The interface still comes up, but without an address, when its address or netmask is
      // unusable.
      plan.push_back({l2_step::IFUP, {t.sub}});
    }
  }
  return plan;
}

int start_vlantagging() {
  const char *list = nvram_safe_get("vlan_tags");
  for (const vlan_tag_entry &t : parse_vlan_tags(list)) {
    const char *bridged = nvram_nget("%s_bridged", t.sub.c_str());
    // One sub-interface that is not bridged is enough to switch this setting off, and it is done
    // before the interfaces are created.
    if (*bridged && strcmp(bridged, "1") != 0) nvram_set("sfe", "0");
  }
  plan_apply(vlantagging_plan(list));
  service_call("set_routes", "start");
  return 0;
}

int stop_vlantagging() {
  // Works from the current list, so it has to run while "vlan_tags" still holds the entries that
  // were started.
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
  for (const vlan_tag_entry &t : parse_vlan_tags(nvram_safe_get("vlan_tags")))
    if (ifexists(t.sub.c_str())) eval_va("vconfig", "rem", t.sub.c_str());
  return 0;
}

l2_plan bonding_plan(const char *bondings, const char *type, const char *number) {
  // The row size fits the longest mode, "active-backup": 13 characters and the terminator.
  static const char types[][14] = {"balance-rr", "active-backup", "balance-xor", "broadcast",
                                   "802.3ad",    "balance-tlb",   "balance-alb"};
  l2_plan plan;
  bool type_ok = false;
  // type becomes part of a module parameter, so only a mode from this table is passed on; another
  // value falls back instead of ending the plan.
  for (const char *t : types) type_ok = type_ok || strcmp(t, type) == 0;
  if (!type_ok) {
    ov_logerr(kTag, "bonding_type: not a bonding mode, balance-rr used\n");
    type = "balance-rr";
  }
  long count = 1;
  if (!parse_int_in(number, 1, 10, &count)) {
    ov_logerr(kTag, "bonding_number: not a number from 1 to 10, 1 used\n");
    count = 1;
  }
  std::string mode_text = strfmt("mode=%s", type), count_text = strfmt("max_bonds=%ld", count);
  bool first = true;
  char word[256];
  foreach_word(word, bondings, next) {
    const char *gt = strchr(word, '>');
    // An entry without ">" or with an empty side ends the list; an invalid name below skips only
    // its own entry.
    if (!gt || gt == word || !gt[1]) break;
    std::string bond(word, static_cast<size_t>(gt - word)), slave(gt + 1);
    if (!name_field("bondings", bond) || !name_field("bondings", slave)) continue;
    // A wlan slave in "wdsap" mode is taken down for the iwpriv change and brought up again before
    // it is enslaved.
    if (slave.rfind("wlan", 0) == 0 && nvram_nmatch("wdsap", "%s_mode", slave.c_str())) {
      plan.push_back({l2_step::IFDOWN, {slave}});
      plan_run(plan, {"iwpriv", slave, "wdssep", "0"});
      plan.push_back({l2_step::IFUP, {slave}});
    }
    // The module is loaded once, ahead of the first valid entry, since loading it creates the
    // bonds. "bond0>eth1 bond0>eth2" gives one insmod, then bond0 up and an ifenslave for eth1,
    // and the same pair for eth2.
    if (first) {
      plan_run(plan, {"insmod", "bonding", "miimon=100", "downdelay=200", "updelay=200", mode_text, count_text});
      first = false;
    }
    // ifenslave expects its master to be up already.
    plan.push_back({l2_step::IFUP, {bond, "0.0.0.0"}});
    plan_run(plan, {"ifenslave", bond, slave});
  }
  // Without a bond entry the module is not loaded and there is no bond.
  if (first) return plan;
  // Goes by the number of bonds, not by the entries: a count of 2 looks up bond0 and bond1 in
  // "bridgesif". A bond without an entry there joins no bridge.
  for (long i = 0; i < count; ++i) {
    std::string bond = strfmt("bond%ld", i);
    char br[16];
    if (find_port_bridge(bond.c_str(), br)) plan.push_back({l2_step::ADDIF, {br, bond}});
  }
  return plan;
}

int start_bonding() {
  // Mode and number of bonds are module parameters read at load time, so the old module has to go
  // before new values can take effect.
  stop_bonding();
  plan_apply(bonding_plan(nvram_safe_get("bondings"), nvram_default_get("bonding_type", "balance-rr"),
                          nvram_default_get("bonding_number", "1")));
  return 0;
}

int stop_bonding() {
  // Tries bond0 to bond9, the highest number bonding_plan accepts, instead of the current setting,
  // so bonds left from a larger number are found too.
  for (int i = 0; i < 10; ++i) {
    std::string bond = strfmt("bond%d", i);
    if (!ifexists(bond.c_str())) continue;
    char br[16];
    if (find_port_bridge(bond.c_str(), br)) br_del_interface(br, bond.c_str());
    ifconfig(bond.c_str(), 0, nullptr, nullptr);
  }
  // The module goes last, after the bonds have left their bridges and are down.
  rmmod("bonding");
  return 0;
}

int write_sysfs_hex(const char *attribute, unsigned value, const char *ifname) {
  // ifname becomes a path component, so it is checked here; attribute is used as given and has to
  // come from the code, not from a setting.
  if (!parse_ifname(ifname)) return -1;
  std::string path = strfmt("/sys/class/net/%s/%s", ifname, attribute);
  return writeproc(path.c_str(), strfmt("%x", value).c_str());
}

int start_hotplug_net() {
  const char *ifname = getenv("INTERFACE");
  const char *action = getenv("ACTION");
  if (!ifname || !action) return 0;
  if (!parse_ifname(ifname)) {
    ov_logerr(kTag, "hotplug: INTERFACE is not an interface name, ignored\n");
    return 0;
  }
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // With one processor there is nothing to spread; a failing sysconf gives -1 and is skipped as
  // well.
  if (strcmp(action, "add") == 0 && cpus > 1) {
    // One bit per processor: 4 processors give (1 << 4) - 1 = 0xf. From 32 on the full mask is
    // used, because shifting a 32-bit value by 32 is undefined.
    unsigned mask = cpus >= 32 ? 0xffffffffu : (1u << cpus) - 1;
    // Tries eight queues of each direction and ignores the results, since an interface may have
    // fewer.
    for (int q = 0; q < 8; ++q) {
      write_sysfs_hex(strfmt("queues/rx-%d/rps_cpus", q).c_str(), mask, ifname);
      write_sysfs_hex(strfmt("queues/tx-%d/xps_cpus", q).c_str(), mask, ifname);
    }
  }
  std::string base;
  if (!is_wlan_sta_subif(ifname, &base)) return 0;
  bool bridged = nvram_nmatch("1", "%s_bridged", base.c_str());
  char br[16];
  if (strcmp(action, "add") == 0) {
    ifconfig(ifname, IFUP, nullptr, nullptr);
    if (bridged) {
      // The bridge is looked up under the base name, so wlan0.sta1 joins the bridge of wlan0. The
      // port settings follow because they need the membership.
      br_add_interface(getBridge(base.c_str(), br), ifname);
      apply_bridge_port_settings(base.c_str(), ifname);
    } else {
      nvram_set("sfe", "0");
    }
  } else if (strcmp(action, "remove") == 0) {
    ifconfig(ifname, 0, nullptr, nullptr);
    // Uses the same lookup as the add, so it finds the same bridge as long as the settings have
    // not changed in between.
    if (bridged) br_del_interface(getBridge(base.c_str(), br), ifname);
  }
  return 0;
}

int getbridge_main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "syntax: getbridge [ifname]\n");
    return -1;
  }
  char br[16];
  printf("%s\n", getBridge(argv[1], br));
  return 0;
}

int setportprio_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "syntax: setportprio [bridge] [ifname]\n");
    return -1;
  }
  const char *bridge = argv[1], *ifname = argv[2];
  if (!parse_ifname(bridge) || !parse_ifname(ifname)) {
    fprintf(stderr, "setportprio: not an interface name\n");
    return 22;
  }
  each_entry("bridgesif", [&](const char *e) {
    // The attributes go to the bridge given on the command line, whatever bridge the entry names.
    if (field(e, 1) == ifname) apply_port_attrs(e, bridge, ifname);
    return true;
  });
  return 0;
}

// The words are copied into strings, so the result does not depend on the caller's buffers. A bad
// fixed gateway only drops "-G", whereas a bad LAN address gives an empty vector, which
// start_stabridge takes as "do not start".
std::vector<std::string> stabridge_argv(const char *wet, const char *bridge) {
  std::vector<std::string> argv = {"relayd", "-I", bridge, "-I", wet};
  // "0" asks for the gateway from the settings; otherwise relayd gets no "-G".
  if (nvram_nmatch("0", "%s_relayd_gw_auto", wet)) {
    const char *gw = nvram_nget("%s_relayd_gw_ipaddr", wet);
    if (parse_ipv4(gw, nullptr)) {
      argv.push_back("-G");
      argv.push_back(gw);
    } else {
      ov_logerr(kTag, "%s_relayd_gw_ipaddr: not an IPv4 address, no fixed gateway\n", wet);
    }
  }
  const char *lan = nvram_safe_get("lan_ipaddr");
  if (!parse_ipv4(lan, nullptr)) {
    ov_logerr(kTag, "lan_ipaddr: not an IPv4 address, relayd not started\n");
    return {};
  }
  argv.insert(argv.end(), {"-L", lan, "-D", "-B"});
  if (nvram_nmatch("1", "%s_relayd_debug", wet)) argv.push_back("-dd");
  return argv;
}

int start_stabridge() {
  const char *wet = getWET();
  if (!wet) return 0;
  char br[16];
  std::vector<std::string> argv = stabridge_argv(wet, getBridge(wet, br));
  if (argv.empty()) return 0;
  argv_builder b;
  for (const std::string &w : argv) b.add(w);
  // The relay runs on in the background; its debug output goes to a file.
  pid_t pid;
  // The log file is chosen by the same setting that adds "-dd" in stabridge_argv, so the two
  // belong together.
  b.run(nvram_nmatch("1", "%s_relayd_debug", wet) ? ">/tmp/relayd.log" : nullptr, 0, &pid);
  return 0;
}
