// Port forwarding and NAT rule groups of the firewall build: single-port
// and port-range forwards, UPnP mappings, one-to-one NAT, the DMZ host, the
// trigger redirection, the source NAT of routed interfaces and static
// routes, NAT loopback and the port-trigger chain.
//
// Every entry of a forwarding list is taken apart field by field and each
// field checked for its type (state, protocol, port, range, address); a
// malformed entry is logged with its list and position and skipped, the
// others still load. The accept lines of the filter section go into
// pending_forward_rules.
#pragma once
#include <string>
#include <vector>

#include "firewall/rulegroups.h"

// One single-port forward for one protocol ("tcp" or "udp"): the DNAT
// line, the dual-access DNAT line and the pending accept line. src may be
// null or empty (any source). The values must have been checked.
void add_port_forward(fw_ctx &c, const char *proto, const char *src, const char *ext_port, const char *int_addr,
                      const char *int_port);
// One-to-one NAT of "forward_ip": phase 0 the alias addresses, the DNAT
// and the accept lines; phase 1 the source NAT.
void one_to_one_nat(fw_ctx &c, int phase);
// The gateway part of the nat PREROUTING chain, in order: the conntrack
// helper setting, one-to-one NAT, UPnP mappings (when enabled), single-port
// forwards, port-range forwards and the trigger redirection.
void nat_gateway_forwards(fw_ctx &c);
// Everything not forwarded otherwise goes to the DMZ host.
void nat_dmz_host(fw_ctx &c);
// A router that is no gateway: connection tracking off (when the fast path
// is off) and the source NAT of the second wireless bridge.
void nat_not_gateway(fw_ctx &c);
// Source NAT of the "static_route" networks marked for it.
void nat_static_route_snat(fw_ctx &c);
// Source NAT of the routed interfaces and NAT loopback, with the per
// interface "loop" kernel settings.
void nat_routed_ifaces_and_loopback(fw_ctx &c);
// DNS redirection: the anonymity network's transparent ports, the DNS
// server's redirection of the LAN, and each interface's own DNS redirection
// (leave_out: an interface to pass over, or null).
void nat_dns_redirect(fw_ctx &c, const char *leave_out);
// The transparent web proxy: LAN web traffic to the proxy port, the router
// and isolated networks left out.
void nat_transparent_proxy(fw_ctx &c);
// Source NAT of the IPTV interface ("tvnicfrom", "tvnicaddr").
void nat_iptv_snat(fw_ctx &c);
// The trigger_out lines of "port_trigger" (left out, logged once, when the
// kernel has no TRIGGER target).
void port_trigger_rules(fw_ctx &c, const char *list);

// Kernel settings the nat groups ask for (path below /proc/sys/net/ and
// value), in order. Emptied at the start of the nat groups of each build.
struct fw_procwrite {
  std::string path, value;
};
std::vector<fw_procwrite> &nat_proc_writes();
// Writes them; a setting this kernel lacks is passed over.
void apply_nat_proc_writes();
