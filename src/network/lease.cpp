/*
 * Checks text handed over by DHCP and PPP event hooks before it is used. A parser is picked by
 * kind, and out is written only after that parser accepts the text, so a refused value leaves the
 * caller's string as it was. The marker check stands apart and shares no state with the rest.
 */
#include "network/lease.h"

#include <climits>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/values.h"

int check_action() {
  std::string reason;
  if (!read_file("/tmp/.action", reason)) return 0;
  // A marker holding nothing but spaces, tabs and newlines counts as no action.
  for (char c : reason)
    if (c != ' ' && c != '\n' && c != '\t') return 1;
  return 0;
}

// ---- lease values ------------------------------------------------------------

static bool host_addr(const char *text) { return parse_ipv4_host(text, nullptr); }

// Host addresses separated by spaces, at least one: the list with single
// spaces, or its first address only.
static bool addr_list(const char *text, std::string &out, bool first_only) {
  std::vector<std::string> words;
  if (!parse_word_list(text, ' ', host_addr, &words) || words.empty()) return false;
  out.clear();
  for (const std::string &w : words) {
    if (!out.empty()) out += ' ';
    out += w;
    if (first_only) break;
  }
  return true;
}

bool lease_value(lease_kind kind, const char *value, std::string &out) {
  if (!value) return false;
  std::string v(value);
  if (!v.empty() && v.back() == '\n') v.pop_back();
  const char *t = v.c_str();
  switch (kind) {
    case LEASE_IFNAME:
      if (!parse_ifname(t)) return false;
      out = v;
      return true;
    case LEASE_HOST:
      if (!host_addr(t)) return false;
      out = v;
      return true;
    case LEASE_MASK: {
      int bits;
      // The bits test turns down a /0 mask even where it parses.
      if (!parse_ipv4_netmask(t, nullptr, &bits) || bits < 1) return false;
      out = v;
      return true;
    }
    case LEASE_ROUTERS:
      return addr_list(t, out, true);
    case LEASE_DNS:
      return addr_list(t, out, false);
    case LEASE_DOMAIN:
      if (!parse_host_name(t)) return false;
      out = v;
      return true;
    case LEASE_SECONDS: {
      unsigned long long n;
      if (!parse_count(t, 10, 0, INT_MAX, &n)) return false;
      // Printed afresh from the number, so out holds plain decimal digits.
      out = std::to_string(n);
      return true;
    }
  }
  return false;
}
