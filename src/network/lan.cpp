/*
 * Brings the LAN bridge up and takes it down again. The start picks the WAN interface, programs
 * the switch, creates br0, configures and attaches the members, and only then sets the address,
 * wireless, routes and hosts file. Decisions that can be made without touching the system (WAN
 * name, switch plan, ead command line) are separate functions that return data. Settings pass
 * through NVRAM: the start writes the interface names there, and later steps and the stop read
 * them back.
 */
#include "network/lan.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kit/call.h"
#include "kit/outcome.h"
#include "network/bridges.h"
#include "network/hosts.h"
#include "network/l2if.h"
#include "network/macaddr.h"
#include "network/wanface.h"
#include "platform/board.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "platform/words.h"

namespace {
const char kTag[] = "lan";
const char kLan[] = "br0";

// With these protocols the WAN does not use the Ethernet port, so the port can be joined to the
// LAN.
bool no_wired_wan(const char *proto) {
  return strcmp(proto, "disabled") == 0 || strcmp(proto, "3g") == 0 || strcmp(proto, "iphone") == 0;
}

// The interface's MTU and transmit queue length from "%s_mtu" and "%s_txq".
int getMTU(const char *ifname) {
  return static_cast<int>(setting_int(kTag, strfmt("%s_mtu", ifname).c_str(), 68, 9000, 1500));
}

int getTXQ(const char *ifname) {
  return static_cast<int>(setting_int(kTag, strfmt("%s_txq", ifname).c_str(), 0, 100000, 1000));
}

void apply_stp(const char *bridge) { br_set_stp_state(bridge, getBridgeSTP(bridge) ? 1 : 0); }

// The radios and their virtual interfaces: "wlan%d" while it exists.
int get_wl_instances() {
  // Counting stops at the first gap: with wlan0 and wlan2 but no wlan1 the result is 1. At most 8
  // are counted.
  int n = 0;
  while (n < 8 && ifexists(strfmt("wlan%d", n).c_str())) ++n;
  return n;
}

// The bridge's address; a bad value (a netmask wider than a local
// network's too) is logged and the bridge comes up without one.
void lan_address(const char *ifname) {
  const char *ip = nvram_safe_get("lan_ipaddr");
  const char *mask = nvram_safe_get("lan_netmask");
  if (!parse_ipv4(ip, nullptr) || !parse_lan_netmask(mask, nullptr, nullptr)) {
    ov_logerr(kTag, "lan_ipaddr/lan_netmask: not an IPv4 address and netmask, %s has no address\n", ifname);
    ifconfig(ifname, IFUP, nullptr, nullptr);
    return;
  }
  ifconfig(ifname, IFUP, ip, mask);
}

void kernel_settings() {
  // With these three off, frames that are merely bridged between LAN ports are not passed through
  // arptables, ip6tables and iptables.
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  // A network namespace other than the first has no neighbour-table
  // defaults: nothing to set there.
  if (!f_exists("/proc/sys/net/ipv4/neigh/default")) {
    ov_loginfo(kTag, "no neighbour-table defaults in this network namespace, left alone\n");
    return;
  }
  // The kernel leaves the neighbour table alone while it holds fewer entries than gc_thresh1, so a
  // value of 1 lets stale entries be collected even from a small table.
  writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
  long seconds = setting_int(kTag, "net.ipv4.neigh.default.gc_interval", 1, 86400, 120);
  writeprocsysnet("ipv4/neigh/default/gc_interval", strfmt("%ld", seconds).c_str());
}

// One member of the LAN bridge: up, MTU, queue, MAC, then into its bridge.
void configure_member(const char *word, const board_lan_layout &board) {
  // The board may list its radio under an alias. The MTU, queue and MAC steps use the real
  // interface name, while the final attach is given the word as listed.
  const char *name = word;
  if (board.radio_alias[0] && strcmp(word, board.radio_alias) == 0) name = board.radio_ifname;
  fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", name, kLan);
  // Also clears any old address, since a bridge member should have none of its own. An interface
  // that cannot be brought up is left out of the bridge.
  if (ifconfig(name, IFUP, "0.0.0.0", nullptr) != 0) return;
  bool radio = strncmp(name, "wlan", 4) == 0;
  // Wired interfaces are down while their settings change, because many drivers refuse a new MAC
  // on a running interface; radios stay up throughout.
  if (!radio) ifconfig(name, 0, nullptr, nullptr);
  set_mtu(name, getMTU(name));
  set_txqueuelen(name, getTXQ(name));
  std::string mac = setting_mac(kTag, strfmt("%s_hwaddr", name).c_str());
  if (!mac.empty()) set_hwaddr(name, mac.c_str());
  if (!radio) ifconfig(name, IFUP, nullptr, nullptr);
  attach_lan_interface(word);
}
}  // namespace

char *ports_to_swconfig(const char *list, char *buf) {
  enum { SIZE = 64 };
  buf[0] = '\0';
  if (!list) return buf;
  // The length limit is what keeps the loop below inside buf, which must hold 64 bytes: each input
  // character yields at most one output character.
  if (strlen(list) >= SIZE || !parse_word_list(list, ' ', parse_switch_port, nullptr)) {
    ov_logerr(kTag, "switch port list is not a list of ports, ignored\n");
    return buf;
  }
  size_t o = 0;
  // A '*' becomes swconfig's tag mark 't' and a 'u' is dropped: "1 2 5*" gives "1 2 5t", and "0
  // 5u" gives "0 5".
  for (const char *p = list; *p; ++p) {
    if (*p == 'u') continue;
    buf[o++] = *p == '*' ? 't' : *p;
  }
  buf[o] = '\0';
  return buf;
}

l2_plan wan_port_plan(int separate, int switch_kind, const char *dev, const char *wired_wan, const char *v0,
                      const char *v1, const char *v2, std::string *extra) {
  l2_plan plan;
  // Cleared first, so a plan that adds no interface leaves no name from an earlier call.
  extra->clear();
  if (switch_kind != SWITCH_SWCONFIG || !dev || !*dev) {
    // No switch to program: joining means the WAN interface itself
    // becomes a LAN port.
    if (!separate && wired_wan && parse_ifname(wired_wan)) *extra = wired_wan;
    return plan;
  }
  // Picks the numbering: vlan0ports set and vlan2ports empty means LAN on VLAN 0 and WAN on 1;
  // every other combination means LAN on 1 and WAN on 2. The three port strings must not be null.
  bool low = *v0 && !*v2;
  char lan[64], wan[64];
  ports_to_swconfig(low ? v0 : v1, lan);
  ports_to_swconfig(low ? v1 : v2, wan);
  const char *lan_no = low ? "0" : "1";
  const char *wan_no = low ? "1" : "2";
  std::string d = dev;
  if (!separate) {
    std::string l = lan, w = wan;
    // A list without a tagged port gets the tag on its last one, so "0 5" becomes "0 5t"; the
    // order of the ports in the setting therefore matters.
    if (l.find('t') == std::string::npos) l += 't';
    if (w.find('t') == std::string::npos) w += 't';
    std::string joined = l;
    if (!w.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += w;
    }
    plan_run(plan, {"swconfig", "dev", d, "set", "reset", "1"});
    plan_run(plan, {"swconfig", "dev", d, "set", "enable_vlan", "1"});
    // Both port lists go into VLAN 1, so the former WAN port shares the LAN's VLAN. That leaves
    // vlan1 as the interface to bridge, while vlan0 and vlan2 are removed.
    plan_run(plan, {"swconfig", "dev", d, "vlan", "1", "set", "ports", joined});
    plan_run(plan, {"swconfig", "dev", d, "set", "apply"});
    plan.push_back({l2_step::IFUP, {"eth0"}});
    plan_run(plan, {"vconfig", "rem", "vlan0"});
    plan_run(plan, {"vconfig", "rem", "vlan2"});
    *extra = "vlan1";
    return plan;
  }
  plan_run(plan, {"swconfig", "dev", d, "set", "reset", "1"});
  plan_run(plan, {"swconfig", "dev", d, "set", "enable_vlan", "1"});
  plan_run(plan, {"swconfig", "dev", d, "vlan", lan_no, "set", "ports", lan});
  plan_run(plan, {"swconfig", "dev", d, "vlan", wan_no, "set", "ports", wan});
  // Must come before the adds: it makes vconfig name the interfaces "vlan1" and "vlan2" instead of
  // "eth0.1" and "eth0.2".
  plan_run(plan, {"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"});
  plan_run(plan, {"vconfig", "add", "eth0", lan_no});
  plan_run(plan, {"vconfig", "add", "eth0", wan_no});
  plan_run(plan, {"swconfig", "dev", d, "set", "apply"});
  return plan;
}

const char *set_wan_port_mode(int separate) {
  // Static because the result points into it: the text is valid until the next call, which
  // overwrites it.
  static std::string extra;
  const board_lan_layout &b = board_lan();
  l2_plan plan = wan_port_plan(separate, b.switch_kind, b.switch_dev, b.wan_ifname, nvram_safe_get("vlan0ports"),
                               nvram_safe_get("vlan1ports"), nvram_safe_get("vlan2ports"), &extra);
  plan_apply(plan);
  return extra.empty() ? nullptr : extra.c_str();
}

std::string choose_wan_ifname(bool station_wan, const char *wan_proto, const char *wan_ifname2,
                              const char *board_wan) {
  // An empty name means that no wired interface serves as WAN; this outranks wan_ifname2, which in
  // turn outranks the board's default.
  if (station_wan || no_wired_wan(wan_proto)) return "";
  if (*wan_ifname2) {
    if (parse_ifname(wan_ifname2)) return wan_ifname2;
    ov_logerr(kTag, "wan_ifname2: not an interface name, ignored\n");
  }
  return board_wan;
}

std::vector<std::string> ead_argv(const std::vector<std::string> &members) {
  std::vector<std::string> argv;
  // No members gives an empty vector, which the caller takes as "do not start". For "eth0" and
  // "vlan1" the result is "ead -d eth0 -d vlan1 -B".
  if (members.empty()) return argv;
  argv.push_back("ead");
  for (const std::string &m : members) {
    argv.push_back("-d");
    argv.push_back(m);
  }
  argv.push_back("-B");
  return argv;
}

void attach_lan_interface(const char *ifname) {
  if (!parse_ifname(ifname)) return;
  const char *bridged = nvram_nget("%s_bridged", ifname);
  // An interface without a "_bridged" setting counts as bridged; only a value other than "1" makes
  // it stand alone with its own address.
  if (!*bridged || strcmp(bridged, "1") == 0) {
    char br[16];
    br_add_interface(getBridge(ifname, br), ifname);
    return;
  }
  nvram_set("sfe", "0");
  const char *ip = nvram_nget("%s_ipaddr", ifname);
  const char *mask = nvram_nget("%s_netmask", ifname);
  if (!parse_ipv4(ip, nullptr) || !parse_lan_netmask(mask, nullptr, nullptr)) {
    ov_logerr(kTag, "%s_ipaddr/%s_netmask: not an IPv4 address and netmask\n", ifname, ifname);
    ifconfig(ifname, IFUP, nullptr, nullptr);
  } else {
    ifconfig(ifname, IFUP, ip, mask);
  }
  log_eval_va("gratarp", ifname);
}

int start_lan() {
  const board_lan_layout &board = board_lan();
  kernel_settings();

  // Nothing is sent through this socket. If it cannot be opened the start ends here, with only the
  // kernel settings written; every later way out has to close it.
  int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (raw < 0) return op_failed(kTag, "start", "no raw socket: the LAN is left as it is");

  const char *lan_ifnames = board.lan_ifnames;
  bool station = getSTA() != nullptr || getWET() != nullptr;
  const char *proto = nvram_safe_get("wan_proto");
  std::string wan = choose_wan_ifname(station, proto, nvram_safe_get("wan_ifname2"), board.wan_ifname);
  nvram_set("wan_ifnames", wan.c_str());

  // Filled from the hardware only while empty, so a stored address is kept.
  if (nvram_empty("et0macaddr")) {
    char mac[MAC_TEXT_SIZE];
    if (get_hwaddr(board.et0_ifname, mac)) nvram_set("et0macaddr", mac);
  }

  // The commit is made only if one of the three names differs, so an unchanged start does not
  // write the settings out again.
  if (nvram_invmatch("lan_ifname", kLan) || nvram_invmatch("wan_ifname", wan.c_str()) ||
      nvram_invmatch("lan_ifnames", lan_ifnames)) {
    nvram_set("lan_ifname", kLan);
    nvram_set("wan_ifname", wan.c_str());
    nvram_set("lan_ifnames", lan_ifnames);
    nvram_async_commit();
  }

  // Wireless reset around the bridge.
  service_call("deconfigurewifi", "start");
  if (board.wdev[0] && ifexists(board.wdev)) ifconfig(board.wdev, 0, nullptr, nullptr);
  // In station mode the WAN runs over the radio, so its MAC is recorded here, while the wireless
  // device is down.
  if (getSTA()) {
    char mac[MAC_TEXT_SIZE];
    nvram_set("wan_hwaddr", get_wan_mac(mac));
  }
  if (board.wdev[0] && ifexists(board.wdev)) ifconfig(board.wdev, IFUP, nullptr, nullptr);

  // The switch's WAN port.
  const char *extra = nullptr;
  // With "vlans" set to 1 the VLAN layout is the user's own and the switch is left alone, except
  // in station mode, where the ports are joined regardless.
  bool own_vlans = nvram_match("vlans", "1");
  if (station)
    extra = set_wan_port_mode(0);
  else if (no_wired_wan(proto)) {
    if (!own_vlans) extra = set_wan_port_mode(0);
  } else if (!own_vlans) {
    // The result is not needed: a separate WAN port never yields an extra LAN interface.
    set_wan_port_mode(1);
  }
  // Copied at once, since the pointer refers to a buffer that the next set_wan_port_mode call
  // reuses.
  std::string extra_if = extra ? extra : "";

  // Nothing is put on a LAN that is no bridge (a device of another kind
  // under its name): the start stops here and says so.
  if (br_add_bridge(kLan) != 0) {
    close(raw);
    return op_failed(kTag, "start", "%s cannot be made a bridge, the LAN is not set up", kLan);
  }
  set_promisc(kLan);
  apply_stp(kLan);
  br_set_bridge_max_age(kLan, getBridgeMaxAge(kLan));
  br_set_bridge_forward_delay(kLan, getBridgeForwardDelay(kLan));
  // Earlier ead processes must be gone before a new one is started on the members collected below.
  killall("ead", 9);

  std::vector<std::string> ead_members;
  char word[80];
  foreach_word(word, lan_ifnames, next) {
    if (!ifexists(word)) continue;
    // Noted before the WAN test, so ead also gets the WAN interface if it is in the list, although
    // that one is not put into the bridge.
    ead_members.push_back(word);
    fprintf(stderr, "check %s\n", word);
    if (nvram_match("wan_ifname", word)) continue;
    configure_member(word, board);
  }
  if (!extra_if.empty()) {
    if (!ifexists(extra_if.c_str()))
      ov_logerr(kTag, "%s does not exist, not added to %s\n", extra_if.c_str(), kLan);
    else {
      // The former WAN interface skips configure_member: it is only brought up and bridged, with
      // MTU, queue and MAC left as they are.
      ifconfig(extra_if.c_str(), IFUP, nullptr, nullptr);
      br_add_interface(kLan, extra_if.c_str());
    }
  }
  std::vector<std::string> ead = ead_argv(ead_members);
  if (!ead.empty()) {
    argv_builder b;
    for (const std::string &w : ead) b.add(w);
    b.run();
  }

  ifconfig(kLan, IFUP, nullptr, nullptr);
  set_promisc(kLan);
  char alias[32];
  if (strcmp(get_ipfrominterface("eth0:0", alias, sizeof(alias)), "0.0.0.0") != 0) ifconfig("eth0:0", 0, nullptr, nullptr);
  close(raw);

  // A cloned MAC on the wireless device.
  const char *clone = nvram_safe_get("def_whwaddr");
  // An all-zero address counts as no clone, just like an empty setting.
  if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00") != 0) {
    if (!parse_mac(clone, nullptr))
      ov_logerr(kTag, "def_whwaddr: not a MAC address, ignored\n");
    else if (ifexists("wifi0")) {
      ifconfig("wifi0", 0, nullptr, nullptr);
      set_hwaddr("wifi0", clone);
    }
  }

  lan_address(kLan);
  service_call("configurewifi", "start");
  const char *sta = getSTA();
  nvram_set("sta_ifname", sta ? sta : "");

  set_lan_hwaddr(kLan);
  // Set a second time because the wireless start and the MAC change lie in between. gratarp
  // follows only now, when both address and MAC are settled.
  lan_address(kLan);
  log_eval_va("gratarp", kLan);

  std::string gw = setting_ipv4(kTag, "lan_gateway");
  if (!gw.empty() && gw != "0.0.0.0") eval_va("ip", "route", "add", "default", "via", gw.c_str(), "dev", kLan);

  ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
  route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");
  service_call("set_routes", "start");
  // Applied again now that wireless and routes have been started, so the configured value is the
  // one that stands at the end.
  apply_stp(kLan);
  write_hosts_file();

  int radios = get_wl_instances();
  for (int i = 0; i < radios; ++i) {
    char vif[80];
    foreach_word(vif, nvram_nget("wl%d_vifs", i), vnext) {
      // A bad word is skipped on its own; the other virtual interfaces of that radio are still
      // brought up.
      if (!parse_ifname(vif)) {
        ov_logerr(kTag, "wl%d_vifs: a word is not an interface name, skipped\n", i);
        continue;
      }
      eval_va("wl", "-i", vif, "bss", "up");
    }
  }
  return 0;
}

// Undoes the bridge in the order the kernel needs: bridge down, members out, bridge deleted. The
// result is 0 on every path, so a caller cannot tell from it whether something failed.
int stop_lan() {
  const char *lan = nvram_safe_get("lan_ifname");
  if (!parse_ifname(lan)) {
    ov_logerr(kTag, "lan_ifname: not an interface name, nothing stopped\n");
    return 0;
  }
  if (ifexists(lan)) ifconfig(lan, 0, nullptr, nullptr);
  // A LAN interface whose name does not begin with "br" is taken to have no members, so bringing
  // it down is all there is to do.
  if (strncmp(lan, "br", 2) != 0) return 0;
  char word[80];
  foreach_word(word, nvram_safe_get("lan_ifnames"), next) {
    // The WAN interface may be in the same list; it is passed over so that stopping the LAN does
    // not cut the WAN.
    if (nvram_match("wan_ifname", word) || !ifexists(word)) continue;
    ifconfig(word, 0, nullptr, nullptr);
    // An interface with an address of its own is no port of the bridge; the -1 this gives for it
    // is ignored.
    br_del_interface(lan, word);
  }
  if (ifexists(lan)) br_del_bridge(lan);
  return 0;
}
