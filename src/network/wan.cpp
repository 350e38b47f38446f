/*
 * Brings the WAN up for the protocol in "wan_proto" and takes it down again. start_wan works with
 * two names, the face from get_wan_face and the underlay that tunnel protocols run over, and
 * prepares one of them as the device: MAC, MTU, then up. It then branches per protocol. Static and
 * disabled setups go to run_wan_done at once, while the DHCP and PPP branches only start a client
 * or daemon. Steps pass state on through settings such as "dhcpc_done" and "pptp_server_ip", so
 * they must be cleared before they are waited for.
 */
#include "network/wan.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/bridges.h"
#include "network/dhcpc.h"
#include "network/ipv6_tunnel.h"
#include "network/l2if.h"
#include "network/macaddr.h"
#include "network/mobile.h"
#include "network/ppp.h"
#include "network/ppp_link.h"
#include "network/wan_done.h"
#include "network/wanface.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kTag[] = "wan";

// Changes only its own copy; start_wan compares the result with the stored values and writes back
// the differences. With "pppoe", 1500 and mtu_enable 0 give 1492 and 1, while 400 and mtu_enable 1
// give 576 and 1.
wan_mtu_rule wan_mtu_normalise(const char *proto, int mtu, int mtu_enable) {
  wan_mtu_rule r{mtu, mtu_enable};
  if (!strcmp(proto, "pppoe") || !strcmp(proto, "pppoe_dual")) {
    // PPPoE cannot use the full 1500 bytes of an Ethernet frame: its header and the PPP protocol
    // field take 8, which leaves 1492. A disabled setting is therefore turned into an explicit
    // one.
    if (mtu_enable == 0) {
      r.mtu_enable = 1;
      r.mtu = 1492;
    } else if (mtu > 1492) {
      r.mtu = 1492;
    } else if (mtu < 576) {
      r.mtu = 576;
    }
  } else if (!strcmp(proto, "pptp") || !strcmp(proto, "l2tp")) {
    // The two checks together hold the value in 1200..1460, so 1500 becomes 1460 and 1000 becomes
    // 1200. mtu_enable is passed through as it came.
    if (mtu > 1460) r.mtu = 1460;
    if (mtu < 1200) r.mtu = 1200;
  } else if (mtu_enable == 0) {
    // Without a manual MTU the stored number is ignored. With one, only the lower bound is
    // applied, so 9000 stays 9000.
    r.mtu = 1500;
  } else if (mtu < 576) {
    r.mtu = 576;
  }
  return r;
}

// The protocols for which start_wan prepares the underlay instead of the face. "3g" is not among
// them, so there the face itself is the device.
static bool is_tunnel_proto(const char *proto) {
  return !strcmp(proto, "pppoe") || !strcmp(proto, "pppoe_dual") || !strcmp(proto, "pptp") ||
         !strcmp(proto, "l2tp");
}


// The interface's configured MTU ("<ifname>_mtu", 576..9000, else 1500).
static int getMTU(const char *ifname) {
  return static_cast<int>(setting_int(kTag, strfmt("%s_mtu", ifname).c_str(), 576, 9000, 1500));
}

// Its configured queue length ("<ifname>_txq", 0..100000, else 1000).
static int getTXQ(const char *ifname) {
  return static_cast<int>(setting_int(kTag, strfmt("%s_txq", ifname).c_str(), 0, 100000, 1000));
}

// Adds flags to those the interface already has. SIOCSIFFLAGS replaces the whole flag word, so the
// current one must be read first or the interface would lose its other flags, IFF_UP included.
static int add_flags(const char *ifname, short flags) {
  // The memcpy below has no bound of its own, so this check of the name has to stay ahead of it.
  if (!parse_ifname(ifname)) return -1;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  struct ifreq ifr;
  // The copy leaves out the terminator; the zeroed structure supplies it.
  memset(&ifr, 0, sizeof(ifr));
  memcpy(ifr.ifr_name, ifname, strlen(ifname));
  int rc = ioctl(s, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | flags);
    // ifr_flags is a signed short. Without the mask, a set top bit would be extended and 0x8000
    // would show as 0xffff8000.
    std::string what = strfmt("interface %s flags 0x%x", ifname, static_cast<unsigned>(ifr.ifr_flags) & 0xffffu);
    rc = ioctl_set(s, SIOCSIFFLAGS, &ifr, what.c_str());
  }
  close(s);
  return rc;
}

// With an empty name or an unreadable MAC, "wan_hwaddr" keeps its earlier value.
static void store_hwaddr(const char *ifname) {
  char mac[MAC_TEXT_SIZE];
  if (*ifname && get_hwaddr(ifname, mac)) nvram_set("wan_hwaddr", mac);
}

// Copies "wan_iface" as it stands now. It has to run before pppd starts, since ipup_main later
// puts the PPP interface into that setting.
static void apply_iptv_source() {
  if (nvram_match("pptp_iptv", "1"))
    nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
  else
    nvram_unset("tvnicfrom");
}

static void ppp_files() {
  if (!ppp_dir_ready(kTag)) return;
  ppp_hook_links();
  for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"}) remove_file(f);
}

// The setting also marks the work as done: the drivers are started only by the call that turns it
// on, and later calls return at once.
static void enable_usb() {
  if (nvram_match("usb_enable", "1")) return;
  nvram_set("usb_enable", "1");
  nvram_async_commit();
  service_call("drivers", "start");
}

// Gets the underlay working, finds the server's address over it, and then starts pppd. A first
// start also loads the modules and writes options and secrets; a redial relies on those already
// there.
static void start_pptp_link(int redial, const std::string &link) {
  apply_iptv_source();
  stop_dhcpc();
  service_call("pppoe", "stop");
  service_call("vpn_modules", "stop");
  // Set only when an options file was written during this call; without one, neither pppd nor the
  // demand listener is started.
  bool options = false;
  if (!redial) {
    service_call("pppmodules", "start");
    insmod("gre pptp");
    if (!ppp_dir_ready(kTag)) return;
    // The credentials' fields hold 79 characters: a longer one is refused
    // (and no link starts), never cut to some other user name or password.
    const char *user = nvram_safe_get("ppp_username"), *pass = nvram_safe_get("ppp_passwd");
    for (const char *key : {"ppp_username", "ppp_passwd"}) {
      if (strlen(nvram_safe_get(key)) > 79) {
        ov_logerr(kTag, "%s: longer than 79 characters, no secrets written\n", key);
        return;
      }
    }
    options = write_pptp_options(nvram_safe_get("pptp_server_name"), user);
    if (!write_ppp_secrets(user, pass)) return;
    if (writeprocsysnet("ipv4/ip_forward", "1") != 0) perror("/proc/sys/net/ipv4/ip_forward");
  }
  nvram_set("pptp_ifname", link.c_str());
  if (nvram_match("pptp_use_dhcp", "1")) {
    nvram_set("wan_get_dns", "");
    // The mark must be gone before the client starts, otherwise the wait below would see the one
    // from an earlier lease and end at once.
    nvram_unset("dhcpc_done");
    start_udhcpc(link.c_str());
    // Waits for the lease for at most 60 seconds, then goes on either way.
    for (int i = 0; i < 60 && !nvram_match("dhcpc_done", "1"); ++i) sleep(1);
    stop_dhcpc();
    options = write_pptp_options(nvram_safe_get("pptp_server_ip"), nvram_safe_get("ppp_username"));
  } else {
    // Looking up the server's name needs a way out, so a default route and host routes to the name
    // servers are put in for the lookup and removed right after it. That leaves the default route
    // free for the tunnel.
    const char *gw = nvram_safe_get("pptp_wan_gateway");
    ifconfig(link.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
    dns_to_resolv();
    dns_host_routes(link.c_str(), gw, true);
    route_add(link.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
    char server[64];
    getIPFromName(nvram_safe_get("pptp_server_name"), server, sizeof(server));
    route_del(link.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
    dns_host_routes(link.c_str(), gw, false);
    nvram_set("pptp_server_ip", server);
    if (strcmp(gw, "0.0.0.0") != 0) route_add(link.c_str(), 0, server, gw, "255.255.255.255");
  }
  if (options) log_eval_va("pppd", "file", "/tmp/ppp/options.pptp");
  if (options && nvram_match("ppp_demand", "1")) {
    // A start asked for by the user dials at once, and the request is cleared so that it counts
    // only once. Otherwise the listener waits on the LAN interface for traffic.
    if (nvram_match("action_service", "start_pptp") || nvram_match("action_service", "start_l2tp")) {
      service_call("force_to_dial", "start");
      nvram_unset("action_service");
    } else {
      std::string lan = setting_ifname(kTag, "lan_ifname");
      if (!lan.empty()) log_eval_va("listen", lan.c_str());
    }
  }
  service_call("wland", "stop");
  service_call("firewall", "restart");
  service_call("wland", "start");
}

void start_wan(int redial) {
  std::string face = get_wan_face();
  char protobuf[32];
  // Copied because proto is compared down to the end of the function, long after other settings
  // have been written and services have run.
  ov_snprintf(protobuf, sizeof(protobuf), "%s", nvram_safe_get("wan_proto"));
  const char *proto = protobuf;
  const char *sta = getSTA();
  std::string sta_if = sta ? sta : "";
  if (!sta_if.empty())
    for (int i = 0; i < 10 && !ifexists(sta_if.c_str()); ++i) sleep(1);
  rmmod("n_hdlc");
  std::string wan_ifname = setting_ifname(kTag, "wan_ifname");
  if (face != "wwan0" && !wan_ifname.empty()) add_flags(wan_ifname.c_str(), IFF_ALLMULTI | IFF_PROMISC);
  service_call("firewall", "start");
  if (nvram_match("wan_testmode", "1")) {
    fputs("[SERVICE WAN] testmode\n", stderr);
    // In test mode a redial is handled as a first start, so the full set-up runs; run_wan_done
    // then leaves out the completion.
    redial = 0;
  }
  if ((nvram_invmatch("dtag_vlan8", "1") && nvram_match("dtag_bng", "1")) || nvram_match("wan_vdsl", "0"))
    service_call("igmprt", "stop");

  // A station interface takes the place of "wan_ifname". With "pppoe" the device is then this
  // underlay, even when the face is ppp0; with "dhcp" it is the face.
  std::string wan_if = sta_if.empty() ? wan_ifname : sta_if;
  std::string device = is_tunnel_proto(proto) ? wan_if : face;
  if (!device.empty()) ifconfig(device.c_str(), 0, nullptr, nullptr);

  // The MAC is written only to a WAN interface of the router's own. With br0 as the face, the
  // write would change the address of the LAN bridge.
  if (sta_if.empty() && !getWET() && strcmp(proto, "disabled") != 0 && face != "br0" && face != "wwan0" &&
      !device.empty()) {
    char mac[MAC_TEXT_SIZE] = "";
    const char *def = nvram_safe_get("def_hwaddr");
    if (nvram_match("mac_clone_enable", "1") && *def && strcmp(def, "00:00:00:00:00:00") != 0 && parse_mac(def, nullptr))
      ov_snprintf(mac, sizeof(mac), "%s", def);
    else
      get_wan_mac(mac);
    unsigned char bytes[6] = {0};
    // The bytes ORed together give 0 only for the all-zero address. That address, or text that
    // does not parse (mac starts empty), leaves the interface's MAC as it is.
    if (!parse_mac(mac, bytes) || !(bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5])) {
      fputs("Write WAN mac fail : \n", stderr);
    } else {
      ifconfig(device.c_str(), 0, nullptr, nullptr);
      set_hwaddr(device.c_str(), mac);
    }
  }

  long mtu_now = setting_int(kTag, "wan_mtu", 0, 65535, 1500);
  int enable_now = nvram_match("mtu_enable", "1") ? 1 : 0;
  wan_mtu_rule r = wan_mtu_normalise(proto, static_cast<int>(mtu_now), enable_now);
  // Only changes are written, except that a missing "wan_mtu" is always stored, even when the
  // default of 1500 already fits.
  if (r.mtu != mtu_now || !nvram_exists("wan_mtu")) nvram_seti("wan_mtu", r.mtu);
  if (r.mtu_enable != enable_now) nvram_seti("mtu_enable", r.mtu_enable);
  if (!device.empty()) {
    int mtu = getMTU(device.c_str());
    // Without a tunnel, a "wan_mtu" other than 1500 overrides the interface's own setting: 1400
    // gives 1400, while 1500 leaves "<ifname>_mtu" in force. Under a tunnel the underlay keeps its
    // own MTU, as the lower one belongs to the link inside it.
    if (!is_tunnel_proto(proto) && r.mtu != 1500) mtu = r.mtu;
    set_mtu(device.c_str(), mtu);
  }
  if (!face.empty()) set_txqueuelen(face.c_str(), getTXQ(face.c_str()));

  // Returns before the device is raised, yet still runs the completion, so that its service
  // restarts happen without a WAN too.
  if (!strcmp(proto, "disabled")) {
    store_hwaddr(device.c_str());
    run_wan_done(face.c_str());
    return;
  }

  if (!device.empty()) ifconfig(device.c_str(), IFUP, nullptr, nullptr);
  if (nvram_match("wl0_mode", "infra")) {
    eval_va("wl", "infra", "0");
    eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
  }
  service_call("hostname", "start");
  nvram_set("pppd_pppifname", "");
  // stop_wan picks the modem hang-up by this value, so one left from an earlier modem must not
  // survive a change of protocol.
  nvram_set("3gdata", "");

  if (!strcmp(proto, "dhcp") || !strcmp(proto, "dhcp_auth") || !strcmp(proto, "heartbeat")) {
    start_udhcpc(face.c_str());
  } else if (!strcmp(proto, "pppoe")) {
    bool options = write_pppoe_options();
    ppp_files();
    stop_dhcpc();
    service_call("pptp", "stop");
    // An old daemon must be gone before the new one starts, or two sessions would compete for the
    // same link.
    stop_process("pppd", "PPP daemon");
    service_call("pppmodules", "start");
    // Without pppd there is no link to wait for or to redial.
    if (options) {
      log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
      if (nvram_match("ppp_demand", "1"))
        ppp_demand_wait("ppp0", "", "start_pppoe");
      else if (!redial)
        service_call("redial", "start");
    }
  } else if (!strcmp(proto, "pppoe_dual")) {
    apply_iptv_source();
    if (nvram_match("pptp_use_dhcp", "1")) {
      nvram_set("wan_get_dns", "");
      start_udhcpc(wan_if.c_str());
    } else {
      std::string link = sta_if.empty() ? setting_ifname(kTag, "wan_iface") : sta_if;
      const char *gw = nvram_safe_get("pptp_wan_gateway_static");
      if (!link.empty()) {
        ifconfig(link.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"), nvram_safe_get("wan_netmask_static"));
        dns_to_resolv();
        // Name servers get host routes through the gateway, so they stay reachable once the
        // default route by that gateway is removed to make room for the PPP link.
        dns_host_routes(link.c_str(), gw, true);
        route_del(link.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
      }
      service_call("firewall", "start");
      start_pppoe_dual(redial);
    }
  } else if (!strcmp(proto, "pptp")) {
    start_pptp_link(redial, wan_if);
  } else if (!strcmp(proto, "l2tp")) {
    apply_iptv_source();
    if (nvram_match("l2tp_use_dhcp", "1")) {
      nvram_set("wan_get_dns", "");
      start_udhcpc(wan_if.c_str());
    } else {
      service_call(redial ? "l2tp_redial" : "l2tp_boot", "start");
    }
  } else if (!strcmp(proto, "iphone")) {
    enable_usb();
    insmod("ipheth");
    stop_process("ipheth-loop", "IPhone Pairing daemon");
    stop_process("usbmuxd", "IPhone Mux daemon");
    stop_process("udhcpc", "DHCP Client");
    log_eval_va("usbmuxd");
    log_eval_va("ipheth-pair");
    ifconfig("iph0", IFUP, nullptr, nullptr);
    start_udhcpc("iph0");
    if (!redial) service_call("redial", "start");
  } else if (!strcmp(proto, "3g")) {
    enable_usb();
    stop_dhcpc();
    service_call("pptp", "stop");
    ppp_files();
    start_mobile_wan(redial);
  } else {
    // "static", and any value this router does not know.
    if (!face.empty()) {
      // No client or daemon reports back on a static link, so the completion runs as soon as the
      // address is set.
      ifconfig(face.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
      run_wan_done(face.c_str());
      log_eval_va("gratarp", face.c_str());
    }
  }

  // A PPP interface has no hardware address, so for a face such as ppp0 the MAC of the WAN port is
  // stored.
  if (face.rfind("ppp", 0) == 0)
    store_hwaddr(wan_ifname.c_str());
  else
    store_hwaddr(face.c_str());
  if (!strcmp(proto, "l2tp")) {
    // The face is asked for again because it may have changed during the start. Routes go one at a
    // time until a delete fails, and the limit of 64 ends the loop in any case.
    std::string now = get_wan_face();
    for (int i = 0; i < 64 && !now.empty(); ++i)
      if (route_del(now.c_str(), 0, nullptr, nullptr, nullptr) != 0) break;
  }
  if (ifexists("br0")) br_set_stp_state("br0", getBridgeSTP("br0") ? 1 : 0);
}

// The bring-up failed when one of its steps said so (a DHCP client that
// ended at once, a ruleset that did not load): a failure left from before
// it is dropped first.
static int run_wan(int redial) {
  take_op_failure();
  start_wan(redial);
  return op_failure_pending() ? 1 : 0;
}

int start_wan_boot() { return run_wan(0); }

int start_wan_redial() { return run_wan(1); }

// Reads the face first, so that the last step still reaches the interface that was in use after
// the daemons are stopped and "pppd_pppifname" is cleared. The result is 0 even when single steps
// fail.
int stop_wan() {
  std::string face = get_wan_face();
  nvram_set("wanup", "0");
  led_control(4, 1);
  remove_file("/tmp/.wanuptime");
  service_call("openvpnserverwan", "stop");
  service_call("openvpn_wandone", "stop");
  service_call("dhcpfwd", "stop");
  const char *data = nvram_safe_get("3gdata");
  // Only these two modem kinds get a hang-up command of their own; other values go straight on to
  // the common teardown.
  if (!strcmp(data, "sierradirectip")) {
    const char *ctl = nvram_safe_get("3gcontrol");
    if (parse_dev_path(ctl))
      eval_va("comgt", "-d", ctl, "-s", "/etc/comgt/hangup-dip.comgt");
    else
      ov_logerr(kTag, "3gcontrol: not a device, no hang-up sent\n");
  } else if (!strcmp(data, "mbim")) {
    if (f_exists("/jffs/bin/stop-mbim.sh")) eval_va("/jffs/bin/stop-mbim.sh");
  }
  // The ruleset in force stays: flushed tables would leave the router open
  // while the links go down and for as long as the WAN stays down (an
  // underlay keeps its address), and the next start_wan replaces the
  // ruleset whole. QoS stops as the firewall stop stopped it; the firewall
  // start of start_wan starts it again.
  service_call("qos", "stop");
  stop_ipv6_tunnel(face.c_str());
  service_call("pppoe", "stop");
  service_call("pppoe_dual", "stop");
  service_call("l2tp", "stop");
  stop_dhcpc();
  service_call("heartbeat", "stop");
  service_call("pptp", "stop");
  service_call("ntpc", "stop");
  service_call("redial", "stop");
  nvram_set("wan_get_dns", "");
  nvram_set("pppd_pppifname", "");
  if (!face.empty()) {
    // Down, and without its address: nothing of the old lease stays usable.
    ifconfig(face.c_str(), 0, "0.0.0.0", nullptr);
  }
  return 0;
}
