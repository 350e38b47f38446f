#include "daemons/wan_daemons.h"

#include <csignal>
#include <cstring>

#include "daemons/simple_stops.h"
#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/values.h"

wan_daemon_plan plan_pppoerelay(const char *sta) {
  wan_daemon_plan p;
  p.stop_first = true;
  if (!nvram_matchi("pppoerelay_enable", 1)) return p;
  const char *key = sta ? "the station interface" : "wan_ifname";
  const char *ifname = sta ? sta : nvram_safe_get("wan_ifname");
  if (!parse_ifname(ifname)) {
    p.refused = std::string(key) + ": not an interface name, pppoe-relay not started";
    return p;
  }
  p.argv = {"pppoe-relay", "-S", ifname, "-C", "br0"};
  return p;
}

wan_daemon_plan plan_ttraff(bool wet) {
  wan_daemon_plan p;
  p.stop_first = true;
  if (!nvram_matchi("ttraff_enable", 1)) return p;
  // Without an interface of its own the counter counts the WAN: there is
  // nothing to count while the WAN is off or the router bridges a client.
  if (nvram_empty("ttraff_iface") && (nvram_match("wan_proto", "disabled") || wet)) return p;
  p.argv = {"ttraff"};
  return p;
}

wan_daemon_plan plan_upnp(const char *wan_face) {
  wan_daemon_plan p;
  if (nvram_match("wan_proto", "disabled")) return p;
  if (nvram_matchi("upnp_enable", 0)) {
    p.stop_first = true;
    return p;
  }
  p.signal_running = true;
  if (!wan_face || !parse_ifname(wan_face)) {
    p.refused = "no WAN interface, upnp not started";
    return p;
  }
  p.argv = {"upnp", "-D", "-W", wan_face};
  return p;
}

// Runs a plan's daemon, detaching, checked that it came up.
static int run_plan(const char *service, const wan_daemon_plan &p) {
  if (!p.refused.empty()) return op_failed(service, "start", "%s", p.refused.c_str());
  if (p.argv.empty()) return 0;
  std::vector<const char *> argv;
  for (const std::string &w : p.argv) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return start_daemon_checked_argv(service, argv.data());
}

int start_pppoerelay() {
  wan_daemon_plan p = plan_pppoerelay(getSTA());
  stop_pppoerelay();
  return run_plan("pppoerelay", p);
}

int start_ttraff() {
  wan_daemon_plan p = plan_ttraff(getWET() != nullptr);
  stop_ttraff();
  return run_plan("ttraff", p);
}

int start_upnp() {
  char face[WAN_FACE_SIZE];
  wan_daemon_plan p = plan_upnp(safe_get_wan_face(face));
  if (p.stop_first) stop_upnp();
  // A running daemon takes the new WAN on SIGUSR1; only when none got it
  // is another started.
  if (p.signal_running && killall("upnp", SIGUSR1) == 0) {
    ov_loginfo("upnp", "daemon told of the WAN change\n");
    return 0;
  }
  return run_plan("upnp", p);
}

// The services that follow the WAN address, restarted each time the WAN
// comes up, each through the registry so that its own lock is taken. Every
// step runs; one that failed makes the whole start fail with its line.
int start_wan_service() {
  static const char steps[][2][16] = {
      {"process_monitor", "stop"}, {"ddns", "stop"},         {"process_monitor", "start"},
      {"ddns", "start"},           {"speedchecker", "stop"}, {"speedchecker", "start"},
  };
  int failed = 0;
  for (const auto &s : steps)
    // A stop's 1 says its daemon was running; a start's says it failed.
    if (service_call(s[0], s[1]) == 1 && strcmp(s[1], "start") == 0) failed = 1;
  return failed;
}
