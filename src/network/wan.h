// The WAN connection: bring-up per protocol and teardown.
#pragma once

// Registry starts of "wan_boot" (boot) and "wan_redial" (the scheduled
// reconnect): start_wan(0) and start_wan(1).
int start_wan_boot();
int start_wan_redial();
// Brings the WAN up for "wan_proto"; redial 1 skips the redial daemon and
// the PPTP set-up that a first start does.
void start_wan(int redial);
// Registry stop of "wan": the whole WAN down, its address removed.
int stop_wan();

// The MTU rule: the "wan_mtu" and "mtu_enable" that "wan_proto" allows,
// from their current values (pure; start_wan writes back what changes).
struct wan_mtu_rule {
  int mtu;
  int mtu_enable;
};
wan_mtu_rule wan_mtu_normalise(const char *proto, int mtu, int mtu_enable);
