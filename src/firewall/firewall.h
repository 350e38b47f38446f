// The firewall service: builds the ruleset from the settings and loads it.
#pragma once
#include <string>
#include "firewall/ruleset.h"

// Registry operations.
int start_firewall();
int stop_firewall();
// The rebuild without a stop: the new ruleset replaces the old one whole,
// so the router is never open in between (the WAN paths use it).
int restart_firewall();
int start_loadfwmodules();
int start_test_ndpi();
int start_sfe();
int stop_sfe();

// Access restrictions between firewall builds. "filter add|del N" (also the
// program under the name "filter", run by the scheduler) switches group N's
// jump in lan2wan; filtersync_main re-judges every schedule by the clock.
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);
// Inside the firewall lock: records the state in the rule file and inserts
// (add 1) or removes (add 0) the jump. 0, or -1 when nothing changed (the
// file is unreadable, or iptables refused the insert).
int toggle_group(int add, int n);
// Sets group n's state in the rule file, rewritten whole: the number of
// groups before n whose state is 1, or -1 when the file cannot be read (or
// is not 20 states) or written.
int update_rule_file(int state, int n);

// The state of each group's jump, one "0," or "1," per group, and the
// scheduler's lines for the timed groups; both written by every build.
#define ACL_RULE_FILE "/tmp/.rule"
#define ACL_CRONTAB "/tmp/crontab"

// A copy of the rules last built, for the administrator to read (the
// load does not read it).
#define FW_RULES_FILE "/tmp/.ipt"

// The run-time facts of a build, read from the system: the WAN face (with
// the PPTP replacement), the WAN address, the interfaces, and the probe
// for kernel features.
fw_env fw_gather_env();
// The WAN face as the ruleset uses it: a PPTP WAN without a server address
// runs over the station interface or "wan_ifname".
std::string fw_wan_face();
// True when the kernel can load a rule needing f: a tiny test table is
// loaded once per process and removed again.
bool fw_probe(fw_feature f);

// Loads the ruleset: the IPv4 text through iptables-restore, the IPv6
// mangle table through ip6tables-restore, each fed through a pipe. When
// the IPv4 load fails the previous ruleset is put back (or, with none or
// when that fails too, fw_safe_ruleset; failing that, DROP policies), the
// line iptables-restore names is logged and -1 returned. The IPv6 tables
// (filter and mangle) follow in one ip6tables-restore; when it refuses
// them the IPv6 ruleset in force stays, the named line is logged and, with
// the IPv4 load good, FW_LOAD_IPV6_FAILED is returned.
enum { FW_LOAD_IPV6_FAILED = -3 };
int fw_load(const fw_ruleset &r);
// The ruleset for a router with no working one: loopback and the LAN reach
// the router and the WAN side; nothing from elsewhere gets in. The INPUT
// and FORWARD policies are DROP.
std::string fw_safe_ruleset(const char *lan);
// The line number an iptables-restore error message names, 0 when none.
int fw_failed_line(const std::string &message);
// The ipp2p match option of a peer-to-peer network name ("bittorrent" ->
// "bit"; case ignored), or null for a name it does not know. Access
// restrictions and the shaping classes use the same table.
const char *p2p_option(const char *name);
// The nDPI risk number of a risk service ("risk-obsolete-tls": 14), -1 when
// unknown, and the protocol its match names ("tls"), null when unknown.
// Access restrictions and the shaping classes use the same table.
int get_risk_by_name(const char *name);
const char *get_dep_by_name(const char *name);
