// The PPP connections above the DHCP client: PPPoE's and PPTP's option
// files, the L2TP connection with xl2tpd, and the legacy pppoecd sessions.
#pragma once

// "/tmp/ppp/options.pppoe" for "wan_proto" "pppoe", after the VDSL VLAN
// step. True when the file was written by this call.
bool write_pppoe_options();
// "/tmp/ppp/options.pptp" for server and user, with the hook links; starts
// the redial daemon when the link is not on demand. True when written.
bool write_pptp_options(const char *server, const char *user);
// The L2TP connection (registry "l2tp_boot" and "l2tp_redial").
void start_l2tp(int redial);
int start_l2tp_boot();
int start_l2tp_redial();
// pppoecd sessions 0 and 1.
void start_pppoecd(int session);
void clear_pppoe_session(int session);
// Registry main of "disconnected_pppoe": argv[1] is the session.
int disconnected_pppoe_main(int argc, char **argv);
