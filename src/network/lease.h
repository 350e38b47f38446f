// What the WAN's address events carry, shared by the DHCP client's script
// and pppd's hooks: each lease value checked before use, and the platform's
// "action in progress" marker that makes an event hook do nothing.
#pragma once
#include <string>

// Non-zero while the platform reports an action in progress (the marker
// file "/tmp/.action" holds a reason): event hooks then do nothing.
int check_action();

// What a lease value must be. Each parser takes the value as udhcpc gives
// it (one trailing newline is dropped first) and, when it is what it must
// be, stores the normalised text in out.
enum lease_kind {
  LEASE_IFNAME,   // an interface name
  LEASE_HOST,     // a unicast host address (not 0/8, 127/8, multicast or broadcast)
  LEASE_MASK,     // a contiguous netmask, /1 to /32
  LEASE_ROUTERS,  // host addresses separated by spaces; out is the first
  LEASE_DNS,      // host addresses separated by spaces; out is the list
  LEASE_DOMAIN,   // a domain name
  LEASE_SECONDS,  // a decimal number of seconds, 0 to 2^31-1
};
bool lease_value(lease_kind kind, const char *value, std::string &out);
