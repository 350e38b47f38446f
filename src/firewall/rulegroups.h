// What the rule groups of one build share: the values computed at the start
// and the checks every settings value passes before it reaches a rule.
// Internal to the firewall folder.
#pragma once
#include <string>
#include <vector>
#include "firewall/ipt.h"
#include "firewall/fw_types.h"

struct fw_ctx {
  const fw_env *env = nullptr;
  fw_ruleset *out = nullptr;
  const char *wan = "";       // the WAN face
  const char *lan = "";       // "lan_ifname"
  const char *wan_addr = "";  // the WAN address
  std::string lan_prefix;     // "a.b.c." or the placeholder "xxx.xxx.xxx."
  int webfilter_flags = 0;
  bool dmz_active = false, remote_web = false, remote_ssh = false, remote_telnet = false;
  // The sources remote management is open to: any, or these CIDR blocks
  // (read_remote_sources).
  bool remote_any = false;
  std::vector<std::string> remote_blocks;
  int web_lanport = 80;
  bool wan_active = false;
  bool gateway = false;
  int log_level = 0;
  bool probed[FW_FEATURE_COUNT] = {};
  bool present[FW_FEATURE_COUNT] = {};
};

// Each check logs "<what> ... : rule left out" when the value fails and
// returns false; the caller then leaves that one rule out.
bool need_if(const char *what, const char *value);      // interface name
bool need_addr(const char *what, const char *value);    // dotted IPv4
bool need_port(const char *what, const char *value);    // 1..65535
bool need_mask(const char *what, const char *value, int *prefix = nullptr);  // dotted netmask
// A local network's netmask (parse_lan_netmask: /8 or longer).
bool need_lan_mask(const char *what, const char *value, int *prefix);
// Entry n (from 0) of a settings list fits its buffers: word is not "" (an
// over-long word, foreach_first) and no field of it is longer than
// field_size-1 characters. Otherwise logs "<list> entry <n+1>: longer than
// ... characters: entry skipped" and returns false: an entry is refused
// whole, never cut.
bool entry_fits(const char *list, int n, const char *word, size_t word_size, size_t field_size,
                const char *seps = "><:,");
// The feature is in the kernel (asked once per build); when not, logs that
// the rule needing it is left out.
bool need_feature(fw_ctx &c, fw_feature f, const char *rule);
// A setting's value checked as a port/address; null when bad (logged).
const char *port_setting(const char *key);
const char *addr_setting(const char *key);
// The prefix length of "lan_netmask" (setting_lan_netmask: a refused mask
// is logged and the factory default's used).
int lan_prefix_len();

bool is_in(const std::vector<std::string> &list, const char *name);
// The interface is routed on its own: "%s_bridged" is "0" or it is a bridge.
bool is_routed_lan_iface(const fw_ctx &c, const char *ifname);
// Accept lines for the extra bridges of "bridges" (and brings them up).
void allow_extra_bridges(fw_ctx &c, const char *wan, const char *chain, bool forward);
// The platform's multicast switch: not 0 accepts IGMP on the WAN, above 0
// forwards multicast.
int doMultiCast(const fw_ctx &c);

// Reads "remote_ip_any" and "remote_ip" into c.remote_any and
// c.remote_blocks. Any source only for remote_ip_any 1 or remote_ip exactly
// "0.0.0.0 0" (both factory defaults); otherwise the blocks
// of the range in remote_ip. False (logged) when that is no range: the
// remote-management rules are then left out.
bool read_remote_sources(fw_ctx &c);

// Rule groups, in the order the builder calls them.
void build_nat_prerouting(fw_ctx &c);
void build_nat_postrouting(fw_ctx &c);
void build_dns_redirect(fw_ctx &c, const char *leave_out);
void build_input_chain(fw_ctx &c);
void build_forward_chain(fw_ctx &c);
void build_access_restrictions(fw_ctx &c);
// The access-restriction state files of a build without the FORWARD chain
// (the WAN is down): no group's jump is there, so every state is "0," and
// nothing is scheduled.
void access_files_without_groups(fw_ruleset &r);
void add_port_triggers(fw_ctx &c, const char *list);
