// The PPP links' shared steps and the operations below the DHCP client: the
// secrets files, pppd's hook links, writing an option file, the VDSL VLAN
// steps, the demand-dial wait, the dual-access PPPoE session (which the
// DHCP client's lease event starts), the PPTP and L2TP stops, the L2TP
// connect request and the dial-now trigger.
#pragma once
#include <string>

#include "network/ppp_conf.h"

// "/tmp/ppp/pap-secrets" and "/tmp/ppp/chap-secrets", 0600 from creation.
// False (logged, never the values) when a value cannot stand there or a
// file cannot be written.
bool write_ppp_secrets(const char *user, const char *passwd);
// Links "/tmp/ppp/ip-up" and "/tmp/ppp/ip-down" to "/sbin/rc".
void ppp_hook_links();
// Writes a built file, 0600 (option files may hold a password). False when
// the text was refused (its reason logged under tag) or the write failed.
bool write_ppp_text(const char *tag, const char *path, const ppp_text &t);
// Applies a VLAN plan's steps in order; iptv starts the IPTV client on the
// VLAN 8 interface (null: such a step is skipped).
void apply_pppoe_vlan(const pppoe_vlan_plan &plan, void (*iptv)(const char *ifname));
// Host routes through gateway on ifname to each DNS server in effect.
void dns_host_routes(const char *ifname, const char *gateway, bool add);
// The demand-dial wait on a PPP interface: bring it up, store its address
// and peer into the address, netmask and gateway keys (suffix "" or "_1"),
// run the WAN completion, and dial now when "action_service" is service.
void ppp_demand_wait(const char *ifname, const char *suffix, const char *service);

// The PPPoE session of the dual-access protocol over a link that is up.
void start_pppoe_dual(int redial);
// Registry stops of "pptp" and "l2tp".
int stop_pptp();
int stop_l2tp();
// Writes "c <l2tp_server_name>" into xl2tpd's control pipe without
// waiting; 0, or -1 (logged: no xl2tpd reads it, or a bad name).
int l2tp_connect_request();
// Registry start of "force_to_dial"; its stop does nothing.
int start_force_to_dial();
int stop_force_to_dial();
