/*
 * Stands between the settings and the rules: a need_ check either passes a value or logs it and
 * returns false, and the caller drops that one rule while the build goes on. The helpers further
 * down read settings through these checks and write their rules with the ipt_ calls. What they
 * learn or collect on the way, such as which kernel features exist and which bridges to bring up,
 * is kept in the fw_ctx and its ruleset.
 */
#include "firewall/rulegroups.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kTag[] = "firewall";

// ---- value checks ---------------------------------------------------------

// A value as it may appear in a log line: printable characters only, cut.
static std::string shown(const char *v) {
  std::string s;
  // Null counts as empty. A control character becomes '?', so a value with a line break in it
  // still fills one log line.
  for (const char *p = v ? v : ""; *p && s.size() < 64; ++p)
    s.push_back(isprint(static_cast<unsigned char>(*p)) ? *p : '?');
  return s;
}

// Returns false so that in "check || left_out(...)" the message appears only when the check fails
// and the expression keeps the check's result.
static bool left_out(const char *what, const char *value, const char *type) {
  ov_logerr(kTag, "%s \"%s\" is no %s: rule left out\n", what, shown(value).c_str(), type);
  return false;
}


bool need_if(const char *what, const char *value) {
  return fw_ifname_ok(value) || left_out(what, value, "interface name");
}
bool need_addr(const char *what, const char *value) {
  return parse_ipv4(value, nullptr) || left_out(what, value, "IPv4 address");
}
bool need_port(const char *what, const char *value) {
  return parse_port(value, nullptr) || left_out(what, value, "port");
}
bool need_mask(const char *what, const char *value, int *prefix) {
  return parse_ipv4_netmask(value, nullptr, prefix) || left_out(what, value, "netmask");
}
bool need_lan_mask(const char *what, const char *value, int *prefix) {
  return parse_lan_netmask(value, nullptr, prefix) || left_out(what, value, "netmask of a local network");
}

const char *port_setting(const char *key) {
  const char *v = nvram_safe_get(key);
  return need_port(key, v) ? v : nullptr;
}
const char *addr_setting(const char *key) {
  const char *v = nvram_safe_get(key);
  return need_addr(key, v) ? v : nullptr;
}
int lan_prefix_len() {
  int len;
  setting_lan_netmask(kTag, &len);
  return len;
}

bool entry_fits(const char *list, int n, const char *word, size_t word_size, size_t field_size, const char *seps) {
  if (!*word)
    ov_logerr(kTag, "%s entry %d: longer than %zu characters: entry skipped\n", list, n + 1, word_size - 1);
  else if (!fields_fit(word, field_size, seps))
    ov_logerr(kTag, "%s entry %d: a field is longer than %zu characters: entry skipped\n", list, n + 1,
              field_size - 1);
  else
    return true;
  return false;
}

bool need_feature(fw_ctx &c, fw_feature f, const char *rule) {
  // The kernel is asked once per feature and build, but the message below comes for each rule
  // dropped. Without a have callback a feature counts as present.
  if (!c.probed[f]) {
    c.probed[f] = true;
    c.present[f] = !c.env->have || c.env->have(f);
  }
  if (!c.present[f])
    ov_logerr(kTag, "%s is not available in this kernel: rule left out: %s\n", fw_feature_name(f), rule);
  return c.present[f];
}

// ---- shared helpers -------------------------------------------------------

bool is_in(const std::vector<std::string> &list, const char *name) {
  for (const auto &s : list)
    if (s == name) return true;
  return false;
}

bool is_routed_lan_iface(const fw_ctx &c, const char *ifname) {
  return nvram_nmatch("0", "%s_bridged", ifname) || is_in(c.env->bridges, ifname);
}

void allow_extra_bridges(fw_ctx &c, const char *wan, const char *chain, bool forward) {
  char word[128];
  int n = 0;
  foreach_word(word, nvram_safe_get("bridges"), next) {
    char name[32];
    // n++ sits in the call so that skipped entries count too and the logged number stays the
    // position in the list.
    if (!entry_fits("bridges", n++, word, sizeof(word), sizeof(name))) continue;
    // An empty first field ends the whole walk, not just this entry.
    if (!getentrybyidx(name, sizeof(name), word, 0) || !name[0]) break;
    if (!need_if("bridges", name)) continue;
    if (!is_in(c.env->ifaces, name)) continue;
    fw_ifup up{name, nvram_nget("%s_ipaddr", name), nvram_nget("%s_netmask", name)};
    // Without an address, or with a mask wider than a local network's, the
    // bridge is only brought up.
    if (up.addr.empty() || up.addr == "0.0.0.0" || !parse_lan_netmask(up.mask.c_str(), nullptr, nullptr))
      up.addr = up.mask = "";
    // Compared by name, so calls for several chains in one build queue a bridge once.
    bool seen = false;
    for (const auto &u : c.out->ifups) seen = seen || u.name == up.name;
    if (!seen) c.out->ifups.push_back(up);
    // With forward set and a WAN name given, chain is ignored. OUTPUT needs -o, since iptables
    // refuses -i there.
    if (forward && *wan) {
      if (need_if("WAN interface", wan)) ipt_forward("-i %s -o %s -j %s", name, wan, target_accept);
    } else if (!strcmp(chain, "OUTPUT")) {
      ipt_append("%s -o %s -j %s", chain, name, target_accept);
    } else {
      ipt_append("%s -i %s -j %s", chain, name, target_accept);
    }
  }
}

int doMultiCast(const fw_ctx &c) {
  // Unblocked multicast plus two interfaces with their own switch on gives 3.
  int n = nvram_match("block_multicast", "0") ? 1 : 0;
  for (const auto &i : c.env->ifaces)
    if (nvram_nmatch("1", "%s_multicast", i.c_str())) ++n;
  return n;
}
