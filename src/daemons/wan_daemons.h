// The small daemons that follow the WAN: the PPPoE relay between the WAN
// and the LAN bridge, the traffic counter, the UPnP daemon, and the
// services restarted each time the WAN comes up ("wan_service").
//
// Each start is a pure plan (what to run, from the settings and the WAN
// facts) and its apply; tests call the plans directly.
#pragma once
#include <string>
#include <vector>

struct wan_daemon_plan {
  bool stop_first = false;        // the start stops its daemon before anything else
  bool signal_running = false;    // upnp: SIGUSR1 to a running daemon instead of a new one
  std::vector<std::string> argv;  // the daemon to run; empty: nothing runs
  std::string refused;            // why it does not run although enabled ("" when it does or is off)
};

// "pppoe-relay -S <if> -C br0": <if> is the station interface (sta, when
// the router is a wireless client), else "wan_ifname".
wan_daemon_plan plan_pppoerelay(const char *sta);
// "ttraff" when "ttraff_enable" is 1; without "ttraff_iface", not while
// the WAN is disabled or the router is a wireless client bridge (wet).
wan_daemon_plan plan_ttraff(bool wet);
// "upnp -D -W <wan_face>" when "upnp_enable" is not 0 and the WAN is not
// disabled; a running upnp is told with SIGUSR1 instead.
wan_daemon_plan plan_upnp(const char *wan_face);

int start_pppoerelay();
int start_ttraff();
int start_upnp();
int start_wan_service();
