// The routing and IPv6 event kinds of values (platform/values.h): the first
// byte picks the kind, the rest is the text. What a kind accepts stands as
// one argument of ip or one word of a config line: no control character,
// no space, no leading '-'; the IPv6 and domain lists give back words that
// parse alone and join again to the same list.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "platform/values.h"

namespace {
enum kind {
  K_HEX_FLAGS, K_HEX_BYTES, K_SCOPE, K_TABLE, K_RULE_TYPE, K_FWMARK, K_REALMS, K_PROTO, K_PORT_DASH, K_IPV6_LIST,
  K_DOMAIN_LIST, K_KINDS
};

void check(bool ok) {
  if (!ok) abort();
}

bool one_word(const std::string &v) {
  if (v.empty() || v[0] == '-') return false;
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

void check_list(const std::vector<std::string> &words, bool addresses) {
  std::string joined;
  for (const std::string &w : words) {
    check(one_word(w));
    if (addresses) {
      in6_addr a;
      check(parse_ipv6(w.c_str(), &a));
      char buf[INET6_ADDRSTRLEN];
      check(inet_ntop(AF_INET6, &a, buf, sizeof(buf)) && w == buf);
    } else {
      check(parse_domain_name(w.c_str()));
    }
    joined += (joined.empty() ? "" : " ") + w;
  }
  std::vector<std::string> again;
  check((addresses ? parse_ipv6_list(joined.c_str(), &again) : parse_domain_list(joined.c_str(), &again)) &&
        again == words);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  kind k = static_cast<kind>(data[0] % K_KINDS);
  std::string value = fuzz_text(data + 1, size - 1);
  const char *t = value.c_str();
  std::vector<std::string> words;
  unsigned flags;
  switch (k) {
    case K_HEX_FLAGS:
      if (parse_hex_flags(t, &flags)) check(one_word(value) && value.size() <= 8 && strtoul(t, nullptr, 16) == flags);
      break;
    case K_HEX_BYTES:
      if (parse_hex_bytes(t)) check(one_word(value) && value.size() % 2 == 0);
      break;
    case K_SCOPE:
      if (parse_route_scope(t)) check(one_word(value));
      break;
    case K_TABLE:
      if (parse_route_table(t)) check(one_word(value) && value.size() <= 31);
      break;
    case K_RULE_TYPE:
      if (parse_rule_type(t)) check(one_word(value));
      break;
    case K_FWMARK:
      if (parse_fwmark(t)) check(one_word(value));
      break;
    case K_REALMS:
      if (parse_realms(t)) check(one_word(value));
      break;
    case K_PROTO:
      if (parse_ip_proto(t)) check(one_word(value));
      break;
    case K_PORT_DASH:
      if (parse_port_dash(t)) check(one_word(value));
      break;
    case K_IPV6_LIST:
      if (parse_ipv6_list(t, &words)) check_list(words, true);
      break;
    case K_DOMAIN_LIST:
      if (parse_domain_list(t, &words)) check_list(words, false);
      break;
    case K_KINDS:
      break;
  }
  return 0;
}
