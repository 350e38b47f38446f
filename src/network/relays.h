// The two relays towards the WAN side: the IGMP proxy igmprt
// ("/tmp/igmpproxy.conf") and the DHCP relay dhcpfwd
// ("/tmp/dhcp-fwd/dhcp-fwd.conf"). Pure builders take the settings and the
// facts below; the starts gather the facts, write the file and run the
// daemon.
#pragma once
#include <string>
#include <vector>

struct igmp_facts {
  std::string wan_face;                // "" when there is none
  std::vector<std::string> ifaces;     // getIfLists()
  std::vector<std::string> bridges;    // the bridges among them
};

struct igmp_conf {
  std::string text;
  int downstream = 0;  // interfaces that receive multicast
};

// "/tmp/igmpproxy.conf". A name that is no interface name (a setting, the
// IPTV interface) is left out with a log line under tag, never cut.
igmp_conf build_igmpproxy_conf(const igmp_facts &f, const char *tag);

struct dhcpfwd_facts {
  std::string wet;  // the client-bridge interface, "" when none
  std::string sta;  // the station WAN interface, "" when none
};

struct dhcpfwd_conf {
  bool relay = false;  // a relay is wanted (enabled, or a pool is relayed)
  std::string text;    // the file; "" when the relay cannot run
  std::string why;     // why not, when relay is true and text is ""
};

// "/tmp/dhcp-fwd/dhcp-fwd.conf" from the settings. The upstream server
// must be an IPv4 address and every interface a valid name; a relayed
// pool without one is left out (logged); no client side or no server
// side means no relay.
dhcpfwd_conf build_dhcpfwd_conf(const dhcpfwd_facts &f, const char *tag);

int start_igmprt();
int start_dhcpfwd();
