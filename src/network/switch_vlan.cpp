/*
 * Programs the VLANs of the Ethernet switch from the settings. The plan functions append steps to
 * an l2_plan without changing the hardware, and plan_apply then carries them out. Order matters: a
 * reset leads, and swconfig's apply comes after the changes it covers. setup_vlans_plan drives the
 * swconfig interface and config_vlan_plan the one under /proc/switch. The VDSL mapping combines
 * the steps of setup_vlans_plan with its own, which move the WAN ports to VLAN 7 and, if asked, 8.
 */
#include "network/switch_vlan.h"

#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "network/bridges.h"
#include "network/l2if.h"
#include "network/lan.h"
#include "network/macaddr.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "platform/words.h"

namespace {
const char kTag[] = "vlans";
const char kDev[] = "switch0";
// VLAN indices and ids the table can hold, the longest member string.
enum { MAX_VLANS = 16, MEMBERS_MAX = 31, MAX_PORT = 63 };

// index is the position in the table and names the port's setting, "port<index>vlans"; number is
// what the switch calls the port. An empty number marks an unusable setting, and setup_vlans_plan
// passes over that port.
struct port_info {
  int index;
  std::string number;  // the switch's port number, as text
  bool cpu;
  bool wan_cpu;
};

// The switch ports in table order: WAN, LAN 1..L, then the CPU port(s).
std::vector<port_info> switch_ports() {
  // count includes the WAN port: with sw_lan2 empty it is 2, for WAN and LAN 1. CPU ports come
  // after these, so with four LAN ports and two CPU ports plain is 5, the WAN CPU port gets index
  // 5 and the LAN CPU port index 6.
  int count;
  if (nvram_empty("sw_lan2"))
    count = 2;
  else if (nvram_empty("sw_lan3"))
    count = 3;
  else if (nvram_empty("sw_lan4"))
    count = 4;
  else if (nvram_exists("sw_lan6"))
    count = 7;
  else
    count = 5;
  int plain = count;
  bool two_cpu = !nvram_empty("sw_lancpuport") && !nvram_empty("sw_wancpuport");
  if (two_cpu)
    count += 2;
  else if (!nvram_empty("sw_cpuport"))
    count += 1;
  std::vector<port_info> out;
  for (int p = 0; p < count; ++p) {
    std::string key;
    port_info pi{p, "", p >= plain, false};
    if (p == 0)
      key = "sw_wan";
    else if (p < plain)
      key = strfmt("sw_lan%d", p);
    else if (two_cpu)
      key = p == count - 2 ? "sw_wancpuport" : "sw_lancpuport";
    else
      key = "sw_cpuport";
    pi.wan_cpu = two_cpu && p == count - 2;
    long n;
    const char *v = nvram_safe_get(key.c_str());
    if (!parse_int_in(v, 0, MAX_PORT, &n)) {
      ov_logerr(kTag, "%s: not a switch port number, port skipped\n", key.c_str());
      pi.number.clear();
    } else {
      pi.number = strfmt("%ld", n);
    }
    out.push_back(pi);
  }
  return out;
}

struct link_flags {
  bool manual = false, slow = false, ten = false, half = false, disabled = false, flow = false;
};

// Without manual the other flags have no effect. manual, slow and half give "duplex half speed 100
// autoneg off". A manual link that is not slow keeps autonegotiation on, which gigabit over copper
// needs.
std::string link_text(const link_flags &f) {
  if (!f.manual) return "autoneg on";
  std::string t = f.half ? "duplex half" : "duplex full";
  if (f.slow) {
    t += f.ten ? " speed 10" : " speed 100";
    t += " autoneg off";
    if (f.flow) t += " rxflow txflow";
  } else {
    t += " speed 1000 autoneg on";
  }
  return t;
}
}  // namespace

l2_plan setup_vlans_plan() {
  l2_plan plan;
  if (!(nvram_exists("sw_cpuport") || nvram_exists("sw_wancpuport")) || nvram_match("vlans", "0")) return plan;
  const std::string d = kDev;
  plan_run(plan, {"swconfig", "dev", d, "set", "reset", "1"});
  plan_run(plan, {"swconfig", "dev", d, "set", "igmp_v3", "1"});

  std::vector<port_info> ports = switch_ports();
  // The place in portvlanlist is the VLAN index that the port settings use, so a bad word keeps
  // its place as "" instead of moving the later ones: "1 2 x 7" gives index 3 the id 7.
  std::vector<std::string> ids;
  char word[32];
  foreach_word(word, nvram_safe_get("portvlanlist"), next) {
    long id;
    if (ids.size() >= MAX_VLANS) {
      ov_logerr(kTag, "portvlanlist: more than %d VLANs, the rest ignored\n", MAX_VLANS);
      break;
    }
    if (parse_int_in(word, 0, 4094, &id))
      ids.push_back(strfmt("%ld", id));
    else {
      ov_logerr(kTag, "portvlanlist: entry %zu is not a VLAN id, ignored\n", ids.size());
      ids.push_back("");
    }
  }
  long vcount = setting_int(kTag, "portvlan_count", 0, MAX_VLANS, 0);
  // Two entries more than portvlan_count, so a port may name two indices past the count: a count
  // of 3 allows 0 to 4. The loop at the end programs only those below the count; the extra ones
  // can still get an interface.
  std::vector<std::string> members(static_cast<size_t>(vcount) + 2);
  auto id_of = [&](long v) -> std::string { return v < static_cast<long>(ids.size()) ? ids[v] : ""; };

  const char *wan_default = nvram_safe_get("wan_default");
  std::string lan_dev = "eth0", wan_dev = "eth0";
  if (!nvram_empty("sw_wancpuport")) {
    if (strcmp(wan_default, "eth0") == 0) lan_dev = "eth1";
    if (strcmp(wan_default, "eth1") == 0) wan_dev = "eth1";
  }
  bool any_tagged = false;
  const char *wan_ifname = nvram_safe_get("wan_ifname");

  for (const port_info &port : ports) {
    std::string key = strfmt("port%dvlans", port.index);
    if (port.number.empty()) continue;
    const char *list = nvram_safe_get(key.c_str());
    // Looked up before the words are walked, because 16000 may stand after the VLAN indices it
    // applies to. That is why the 16000 branch below does nothing.
    bool tagged = nvhas(key.c_str(), "16000");
    any_tagged = any_tagged || tagged;
    link_flags f;
    foreach_word(word, list, next2) {
      long v;
      if (!parse_int_in(word, 0, 24000, &v)) {
        ov_logerr(kTag, "%s: a word is not a VLAN index or port option, skipped\n", key.c_str());
        continue;
      }
      if (v < 16000) {
        if (v >= static_cast<long>(members.size())) {
          ov_logerr(kTag, "%s: VLAN index %ld is outside the table (%zu), skipped\n", key.c_str(), v,
                    members.size());
          continue;
        }
        std::string &m = members[static_cast<size_t>(v)];
        std::string add = port.number + (tagged ? "t" : "");
        // The separating blank counts too: "0 1 2" plus "3t" is 5 + 2 + 1 = 8. A port that would
        // go over the limit gets neither membership nor an interface for this VLAN.
        if (m.size() + add.size() + (m.empty() ? 0 : 1) > MEMBERS_MAX) {
          ov_logerr(kTag, "%s: VLAN index %ld has too many ports, port %s left out\n", key.c_str(), v,
                    port.number.c_str());
          continue;
        }
        if (!m.empty()) m += ' ';
        m += add;
        plan_run(plan, {"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"});
        // Only a tagged CPU port needs a Linux interface, since through it the VLAN reaches the
        // system; for other ports membership in the switch is enough.
        if (!(tagged && port.cpu)) continue;
        std::string id = id_of(v);
        if (id.empty()) {
          ov_logerr(kTag, "%s: VLAN index %ld has no id in portvlanlist, no interface made\n", key.c_str(), v);
          continue;
        }
        plan_run(plan, {"vconfig", "add", port.wan_cpu ? wan_dev : lan_dev, id});
        std::string vlan = "vlan" + id;
        if (vlan == wan_ifname) continue;
        std::string mac = setting_mac(kTag, (vlan + "_hwaddr").c_str());
        if (!mac.empty()) plan.push_back({l2_step::HWADDR, {vlan, mac}});
        if (nvram_nmatch("0", "%s_bridged", vlan.c_str())) {
          const char *ip = nvram_nget("%s_ipaddr", vlan.c_str());
          const char *mask = nvram_nget("%s_netmask", vlan.c_str());
          if (parse_ipv4(ip, nullptr) && parse_ipv4_netmask(mask, nullptr, nullptr) && strcmp(ip, "0.0.0.0") != 0)
            plan.push_back({l2_step::IFUP, {vlan, ip, mask}});
          else
            plan.push_back({l2_step::IFUP, {vlan, "0.0.0.0"}});
        } else {
          char br[16];
          plan.push_back({l2_step::IFUP, {vlan, "0.0.0.0"}});
          plan.push_back({l2_step::ADDIF, {getBridge(vlan.c_str(), br), vlan}});
        }
      } else if (v == 16000) {
      } else if (v == 17000) {
        f.manual = true;
      } else if (v == 18000) {
        f.slow = true;
      } else if (v == 19000) {
        f.ten = true;
      } else if (v == 20000) {
        f.half = true;
      } else if (v == 21000) {
        f.disabled = true;
      } else if (v == 24000) {
        f.flow = true;
      } else if (v == 22000) {
        plan_run(plan, {"swconfig", "dev", d, "port", port.number, "set", "igmp_snooping", "1"});
      } else if (v == 23000) {
        if (!port.cpu) plan_run(plan, {"swconfig", "dev", d, "port", port.number, "set", "enable_eee", "1"});
      } else {
        ov_logerr(kTag, "%s: unknown port option %ld, skipped\n", key.c_str(), v);
      }
    }
    if (!port.cpu) {
      // Written after the word loop, as the options may come in any order and the link text needs
      // all of them.
      plan_run(plan, {"swconfig", "dev", d, "port", port.number, "set", "link", link_text(f)});
      plan_run(plan, {"swconfig", "dev", d, "port", port.number, "set", "disable", f.disabled ? "1" : "0"});
    }
  }
  for (long i = 0; i < vcount; ++i) {
    std::string id = id_of(i);
    if (id.empty()) {
      ov_logerr(kTag, "portvlanlist: VLAN index %ld has no id, not programmed\n", i);
      continue;
    }
    const std::string &m = members[static_cast<size_t>(i)];
    // A port number is all digits, so a 't' can only come from a tagged member: "1 2 5t" gives
    // port_based 0, "1 2 3" gives 1. An empty member list is written too, which leaves the VLAN
    // without ports.
    plan_run(plan, {"swconfig", "dev", d, "vlan", id, "set", "port_based",
                    m.find('t') != std::string::npos ? "0" : "1"});
    plan_run(plan, {"swconfig", "dev", d, "vlan", id, "set", "ports", m});
  }
  plan_run(plan, {"swconfig", "dev", d, "set", "enable_vlan", any_tagged ? "1" : "0"});
  plan_run(plan, {"swconfig", "dev", d, "set", "apply"});
  return plan;
}

int start_setup_vlans() {
  plan_apply(setup_vlans_plan());
  return 0;
}

// The callbacks stand for the file system and the interface lookup, so the steps can be worked out
// apart from the device. Without an enable file under eth0 to eth2, eth0 is used. with_socket off
// ends the plan after the port lists.
l2_plan config_vlan_plan(const std::function<bool(const char *path)> &exists, const mac_lookup &lookup,
                         bool with_socket) {
  l2_plan plan;
  const char *sw = "eth0";
  for (const char *c : {"eth0", "eth1", "eth2"}) {
    if (exists(strfmt("/proc/switch/%s/enable", c).c_str())) {
      sw = c;
      break;
    }
  }
  plan.push_back({l2_step::WRITE, {strfmt("/proc/switch/%s/reset", sw), "1"}});
  plan.push_back({l2_step::WRITE, {strfmt("/proc/switch/%s/enable_vlan", sw), "1"}});
  for (int i = 0; i < 16; ++i) {
    const char *ports = nvram_nget("vlan%dports", i);
    if (!*ports) continue;
    char conv[64];
    // The driver takes the list as written; only its form is checked.
    if (!*ports_to_swconfig(ports, conv)) {
      ov_logerr(kTag, "vlan%dports: not a port list, skipped\n", i);
      continue;
    }
    plan.push_back({l2_step::WRITE, {strfmt("/proc/switch/%s/vlan/%d/ports", sw, i), ports}});
  }
  plan_run(plan, {"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"});
  if (!with_socket) return plan;
  for (int i = 0; i < 16; ++i) {
    // Follows a chain of settings to a device: vlan1hwname "et0" leads to et0macaddr, and the
    // interface with that MAC gets VLAN 1. The name becomes part of a settings key, hence the
    // check of its characters.
    const char *hw = nvram_nget("vlan%dhwname", i);
    if (!*hw) continue;
    bool name_ok = strlen(hw) < 16;
    for (const char *p = hw; *p && name_ok; ++p) name_ok = (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
    if (!name_ok) {
      ov_logerr(kTag, "vlan%dhwname: not a hardware name, skipped\n", i);
      continue;
    }
    const char *mac = nvram_nget("%smacaddr", hw);
    if (!*mac) continue;
    if (!parse_mac(mac, nullptr)) {
      ov_logerr(kTag, "%smacaddr: not a MAC address, skipped\n", hw);
      continue;
    }
    mac_owner owner;
    if (!lookup(mac, &owner)) continue;
    if (!owner.up) plan.push_back({l2_step::IFUP, {owner.name, "0.0.0.0"}});
    plan_run(plan, {"vconfig", "add", owner.name, strfmt("%d", i)});
  }
  return plan;
}

// The interface among indices 1 to 16 whose Ethernet MAC is mac.
static bool find_by_mac(const char *mac, mac_owner *out) {
  for (unsigned idx = 1; idx <= 16; ++idx) {
    char name[IF_NAMESIZE];
    if (!if_indextoname(idx, name)) continue;
    char hw[MAC_TEXT_SIZE];
    if (!get_hwaddr(name, hw) || strcasecmp(hw, mac) != 0) continue;
    out->name = name;
    std::string flags;
    std::string path = strfmt("/sys/class/net/%s/flags", name);
    FILE *f = fopen(path.c_str(), "r");
    // The sysfs file holds the flags in hex, for example 0x1003, whose lowest bit is IFF_UP. If it
    // cannot be read, v stays 0 and the interface counts as down, so the plan brings it up.
    unsigned v = 0;
    if (f) {
      if (fscanf(f, "%x", &v) != 1) v = 0;
      fclose(f);
    }
    out->up = (v & IFF_UP) != 0;
    return true;
  }
  return false;
}

int start_config_vlan() {
  // The socket carries no data; that it could be opened is what switches on the second half of the
  // plan.
  int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  plan_apply(config_vlan_plan([](const char *p) { return f_exists(p); }, find_by_mac, raw >= 0));
  if (raw >= 0) close(raw);
  return 0;
}

const char *vdsl_mapped_ports(const char *wan) {
  // The whole text has to match: "0 5" becomes "0t 5", while "5 0" or an empty value falls through
  // to "4t 5".
  static const struct {
    char from[5], to[6];
  } map[] = {
      {"4 5", "4t 5"}, {"4 5u", "4t 5u"}, {"0 5", "0t 5"}, {"0 5u", "0t 5u"}, {"1 5", "1t 5"},
      {"4 8", "4t 8"}, {"4 8u", "4t 8"},  {"0 8", "0t 8"}, {"0 7u", "0t 7u"},
  };
  for (auto &m : map)
    if (strcmp(wan, m.from) == 0) return m.to;
  return "4t 5";
}

// 0, 1 or 2 when the value begins with "vlan0", "vlan1" or "vlan2"; else -1.
static int low_vlan_of(const char *v) {
  for (int i = 0; i < 3; ++i)
    if (strncmp(v, strfmt("vlan%d", i).c_str(), 5) == 0) return i;
  return -1;
}

bool vdsl_mapping_plan(int enable, l2_plan *plan) {
  // Both sides have to be told apart before steps are added; on false the plan is unchanged.
  // lan_ifnames "vlan1 eth1" counts as 1.
  int c = low_vlan_of(nvram_safe_get("lan_ifnames"));
  int d = low_vlan_of(nvram_safe_get("wan_ifname"));
  if (c < 0 || d < 0 || c == d) return false;
  const char *lan_ports = nvram_nget("vlan%dports", c);
  const char *wan_ports = nvram_nget("vlan%dports", d);
  char lan[64], wan[64];
  ports_to_swconfig(lan_ports, lan);
  ports_to_swconfig(wan_ports, wan);
  std::string mapped = vdsl_mapped_ports(wan_ports);
  std::string cs = strfmt("%d", c), ds = strfmt("%d", d), dev = kDev;
  if (enable) {
    fprintf(stderr, "enable vlan port mapping %s/%s\n", lan, mapped.c_str());
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", cs, "set", "ports", lan});
    // These steps, when there are any, begin with a switch reset, so the changes below have to
    // come after them. The WAN VLAN is emptied and its ports move to VLAN 7: "4 5" becomes "4t 5"
    // there.
    for (const l2_step &s : setup_vlans_plan()) plan->push_back(s);
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", ds, "set", "ports", ""});
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", "7", "set", "ports", mapped});
    if (nvram_matchi("dtag_vlan8", 1) && nvram_invmatch("wan_vdsl", "0"))
      plan_run(*plan, {"swconfig", "dev", dev, "vlan", "8", "set", "ports", mapped});
    plan_run(*plan, {"swconfig", "dev", dev, "set", "apply"});
  } else {
    fprintf(stderr, "disable vlan port mapping %s/%s\n", lan, wan);
    // VLANs 7 and 8 are emptied before the WAN VLAN gets its ports back, and the regular table is
    // programmed last.
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", "7", "set", "ports", ""});
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", "8", "set", "ports", ""});
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", cs, "set", "ports", lan});
    plan_run(*plan, {"swconfig", "dev", dev, "vlan", ds, "set", "ports", wan});
    plan_run(*plan, {"swconfig", "dev", dev, "set", "apply"});
    for (const l2_step &s : setup_vlans_plan()) plan->push_back(s);
  }
  return true;
}

const char *set_vdsl_port_mapping(int enable) {
  nvram_set("fromvdsl", "1");
  const char *state = nvram_safe_get("vdsl_state");
  // Decided before vdsl_state is overwritten; compared with the new value it would always be
  // false. Enabling with "1" stored, or disabling with "" or "0", leaves the switch alone.
  bool needed = !((enable && strcmp(state, "1") == 0) || (!enable && (!*state || strcmp(state, "0") == 0)));
  nvram_set("vdsl_state", enable ? "1" : "0");
  if (needed) {
    l2_plan plan;
    if (vdsl_mapping_plan(enable, &plan)) plan_apply(plan);
  }
  // Also when the VLANs could not be told apart: the mapping is over.
  nvram_set("fromvdsl", "0");
  return "eth0";
}

int start_dtag() {
  set_vdsl_port_mapping(1);
  return 0;
}
