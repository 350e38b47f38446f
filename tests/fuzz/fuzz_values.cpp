// The kinds of settings and event values (platform/values.h): the first byte
// picks the kind, the rest is the text. What a kind accepts must be the one
// spelling of what it parsed to, hold no control character (the C number of
// a command argument aside) and no space (printable text, lists and the two
// ends of a port range aside),
// and the IPv4 parser must agree with the C library's.
#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "platform/values.h"

namespace {
// The order is the input format: the first byte modulo K_KINDS picks the kind, so byte 24 means 24
// % 21 = 3, K_PORT. K_KINDS must stay last, and a kind added before it changes what existing
// inputs test.
enum kind {
  K_INT, K_COUNT, K_C_NUMBER, K_PORT, K_PORT_RANGE, K_SWITCH_PORT, K_IPV4, K_IPV4_HOST, K_NETMASK, K_NET,
  K_IPV6, K_IP, K_MAC, K_IFNAME, K_DEV_PATH, K_HOST_NAME, K_DOMAIN_NAME, K_HOSTS_NAME, K_PRINTABLE,
  K_HOST_LIST, K_IFNAME_LIST, K_KINDS
};

// abort() is what the fuzzer reports as a crash, and unlike assert it stays active when NDEBUG is
// set.
void check(bool ok) {
  if (!ok) abort();
}

// Takes the address in network byte order. inet_ntop writes one fixed spelling, so comparing its
// result with the input shows that the parser took no other form of the address.
std::string dotted(in_addr_t a) {
  char buf[INET_ADDRSTRLEN];
  in_addr ia;
  ia.s_addr = a;
  check(inet_ntop(AF_INET, &ia, buf, sizeof(buf)) != nullptr);
  return buf;
}

// Drops the output argument, so that the parser fits the one-argument word test that
// parse_word_list and check_list take.
bool host_address(const char *w) { return parse_ipv4_host(w, nullptr); }

// A list's words joined again with single spaces parse to the same words.
void check_list(const std::vector<std::string> &words, bool (*ok)(const char *)) {
  std::string joined;
  for (const std::string &w : words) {
    check(!w.empty() && w.find(' ') == std::string::npos && ok(w.c_str()));
    joined += (joined.empty() ? "" : " ") + w;
  }
  // Order and duplicates must survive too. With no words, joined is empty and must still be
  // accepted as a list of none.
  std::vector<std::string> again;
  check(parse_word_list(joined.c_str(), ' ', ok, &again) && again == words);
}

// What the kind accepted, checked; false when it did not accept the text.
bool accepted(kind k, const std::string &value) {
  // fuzz_text has replaced every NUL, so t and value are the same text and the size checks cover
  // all that the parser saw.
  const char *t = value.c_str();
  switch (k) {
    case K_INT: {
      long v;
      if (!parse_int_in(t, -999999999, 999999999, &v)) return false;
      long again;
      check(parse_int_in(std::to_string(v).c_str(), -999999999, 999999999, &again) && again == v);
      // Base 10 is explicit: "010", if accepted, must have been read as 10 and not as octal 8.
      check(strtol(t, nullptr, 10) == v);
      return true;
    }
    case K_COUNT: {
      unsigned long long v;
      if (!parse_count(t, 20, 0, ULLONG_MAX, &v)) return false;
      // strtoull stops at ULLONG_MAX on overflow, so a parser that wrapped 18446744073709551616
      // round to 0 would be caught here.
      check(value.find_first_not_of("0123456789") == std::string::npos && strtoull(t, nullptr, 10) == v);
      return true;
    }
    case K_C_NUMBER: {
      unsigned long long v;
      return parse_c_number(t, &v);
    }
    case K_PORT: {
      unsigned p;
      if (!parse_port(t, &p)) return false;
      // Comparing the text as well as the number rules out a second spelling: "080" gives 80,
      // which prints as "80".
      check(p >= 1 && p <= 65535 && std::to_string(p) == value);
      return true;
    }
    case K_PORT_RANGE: {
      // Only the first space splits. In "80  90" the second space stays at the front of last, so
      // accepting that text fails the comparison below.
      size_t sp = value.find(' ');
      if (sp == std::string::npos) return false;
      std::string first = value.substr(0, sp), last = value.substr(sp + 1);
      unsigned lo, hi;
      if (!parse_port_range(first.c_str(), last.c_str(), &lo, &hi)) return false;
      check(lo <= hi && std::to_string(lo) == first && std::to_string(hi) == last);
      return true;
    }
    case K_SWITCH_PORT:
      if (!parse_switch_port(t)) return false;
      check(value.size() <= 3 && isdigit(static_cast<unsigned char>(value[0])));
      return true;
    case K_IPV4: {
      in_addr_t a, libc;
      bool ours = parse_ipv4(t, &a);
      // Refusals are compared as well, unlike in the other kinds. libc is set only when inet_pton
      // succeeds, and is read only after both parsers have agreed on that.
      check(ours == (inet_pton(AF_INET, t, &libc) == 1));
      if (ours) check(a == libc && dotted(a) == value);
      return ours;
    }
    case K_IPV4_HOST: {
      in_addr_t a;
      if (!parse_ipv4_host(t, &a)) return false;
      uint32_t first = ntohl(a) >> 24;
      check(dotted(a) == value && first != 0 && first != 127 && first < 224);
      return true;
    }
    case K_NETMASK: {
      in_addr_t m;
      int prefix;
      if (!parse_ipv4_netmask(t, &m, &prefix)) return false;
      check(prefix >= 0 && prefix <= 32 && dotted(m) == value);
      // Prefix 24 gives 0xffffffff << 8 = 0xffffff00. Prefix 0 has its own branch because shifting
      // a 32-bit value by 32 is undefined.
      check(ntohl(m) == (prefix == 0 ? 0u : 0xffffffffu << (32 - prefix)));
      return true;
    }
    case K_NET: {
      in_addr_t a;
      int prefix;
      if (!parse_ipv4_net(t, &a, &prefix)) return false;
      check(prefix >= 0 && prefix <= 32);
      std::string again = dotted(a);
      if (value.find('/') != std::string::npos) again += "/" + std::to_string(prefix);
      check(again == value);
      return true;
    }
    case K_IPV6: {
      in6_addr a;
      if (!parse_ipv6(t, &a)) return false;
      char buf[INET6_ADDRSTRLEN];
      in6_addr again;
      check(value.size() < INET6_ADDRSTRLEN && inet_ntop(AF_INET6, &a, buf, sizeof(buf)) != nullptr);
      // An IPv6 address has many spellings ("::1", "0:0:0:0:0:0:0:1"), so the bytes are compared
      // after a round trip, not the text.
      check(parse_ipv6(buf, &again) && memcmp(&a, &again, sizeof(a)) == 0);
      return true;
    }
    case K_IP: {
      int family;
      if (!parse_ip(t, &family)) return false;
      check(family == AF_INET ? parse_ipv4(t, nullptr) : family == AF_INET6 && parse_ipv6(t, nullptr));
      return true;
    }
    case K_MAC: {
      unsigned char b[6];
      if (!parse_mac(t, b)) return false;
      char buf[18];
      snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
      // Either letter case is accepted. A text longer than 17 characters aborts at buf[17], the
      // terminating NUL, before the index can leave buf; a shorter one is left to the size check.
      for (size_t i = 0; i < value.size(); ++i) check(tolower(static_cast<unsigned char>(value[i])) == buf[i]);
      check(value.size() == 17);
      return true;
    }
    case K_IFNAME:
      if (!parse_ifname(t)) return false;
      // Linux counts the terminating NUL in its 16-byte interface names, which leaves 15
      // characters.
      check(!value.empty() && value.size() < 16 && value[0] != '-' && value != "." && value != ".." &&
            value.find('/') == std::string::npos);
      return true;
    case K_DEV_PATH:
      if (!parse_dev_path(t)) return false;
      check(value.rfind("/dev/", 0) == 0 && parse_ifname(t + 5));
      return true;
    case K_HOST_NAME:
      if (!parse_host_name(t)) return false;
      // A host name is a domain name, with its final dot too.
      check(value.size() <= 253 && parse_domain_name(t));
      // At 253 characters the added dot would make 254, so names of that length skip this step.
      check(value.size() == 253 || parse_domain_name((value + ".").c_str()));
      return true;
    case K_DOMAIN_NAME:
      if (!parse_domain_name(t)) return false;
      // The reverse of the K_HOST_NAME check: without its final dot, a domain name must be a host
      // name. The temporary from substr lives until the whole check is done.
      check(parse_host_name(value.back() == '.' ? value.substr(0, value.size() - 1).c_str() : t));
      return true;
    case K_HOSTS_NAME:
      if (!parse_hosts_name(t)) return false;
      check(value.size() <= HOSTS_NAME_MAX && value[0] != '-' && value[0] != '.');
      return true;
    case K_PRINTABLE:
      return parse_printable(t);
    case K_HOST_LIST: {
      std::vector<std::string> words;
      if (!parse_word_list(t, ' ', host_address, &words)) return false;
      check_list(words, host_address);
      return true;
    }
    case K_IFNAME_LIST: {
      std::vector<std::string> words;
      if (!parse_word_list(t, ',', parse_ifname, &words)) return false;
      std::string joined;
      for (const std::string &w : words) joined += (joined.empty() ? "" : ",") + w;
      // Comparing with the input also catches empty items: ",eth0" split into "" and "eth0" would
      // join to "eth0".
      check(!words.empty() && joined == value);
      return true;
    }
    case K_KINDS:
      break;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  kind k = static_cast<kind>(data[0] % K_KINDS);
  std::string value = fuzz_text(data + 1, size - 1);
  if (!accepted(k, value)) return 0;
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test without
    // the cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (k != K_C_NUMBER) check(u >= 0x20 && u != 0x7f);
    if (k != K_C_NUMBER && k != K_PRINTABLE && k != K_HOST_LIST && k != K_PORT_RANGE) check(c != ' ');
  }
  return 0;
}
