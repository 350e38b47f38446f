// The OpenVPN server ("/tmp/openvpnserver", its files in /tmp/openvpn) and
// client ("openvpn", its files in /tmp/openvpncl) with the client's policy
// routing in table 10 and its kill switch.
#pragma once

// Starts the daemon program with the configuration "/tmp/<name>/openvpn.conf"
// ("use_crypto" 1 adds the cryptodev engine). 0 when it came up.
int launch_openvpn(const char *program, const char *name);

int start_openvpnserver();
int stop_openvpnserver();
int start_openvpnserverwan();
int stop_openvpnserverwan();
int start_openvpnserversys();
int stop_openvpnserversys();

int start_openvpn();
int stop_openvpn();
int stop_openvpn_wandone();
// Empties routing table 10 and deletes the rules that look it up.
int flush_vpn_policy_table();
