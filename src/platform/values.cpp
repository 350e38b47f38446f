#include "platform/values.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The characters of interface and hosts-file names.
bool is_name_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

// The n characters at p are dot-separated labels of 1 to 63 of
// [A-Za-z0-9-], none starting or ending with '-'.
bool dns_labels(const char *p, size_t n) {
  size_t label = 0;
  char prev = '.';
  for (const char *end = p + n; p < end; prev = *p++) {
    if (*p == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if (is_alnum(*p) || *p == '-') {
      if (label == 0 && *p == '-') return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0 && prev != '-';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number without a leading zero ("0" itself is one) of at most
// hi, at the start of p: the position after its digits, or null. This is
// the one spelling of a number that every tool reads alike.
const char *plain_decimal(const char *p, unsigned long hi, unsigned long *out) {
  if (!is_digit(*p)) return nullptr;
  if (p[0] == '0' && is_digit(p[1])) return nullptr;
  // Counted in 64 bits: with a 32-bit long (the router) the bound itself
  // may be the largest long, and the next digit would wrap past it.
  unsigned long long v = 0;
  for (; is_digit(*p); ++p) {
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > hi) return nullptr;
  }
  *out = static_cast<unsigned long>(v);
  return p;
}
}  // namespace

// ---- numbers ------------------------------------------------------------------

bool parse_count(const char *text, unsigned max_digits, unsigned long long lo, unsigned long long hi,
                 unsigned long long *out) {
  if (!text || !*text) return false;
  unsigned long long v = 0;
  unsigned digits = 0;
  for (const char *p = text; *p; ++p) {
    if (!is_digit(*p) || ++digits > max_digits) return false;
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (ULLONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

bool parse_int_in(const char *text, long lo, long hi, long *out) {
  if (!text) return false;
  bool negative = *text == '-';
  unsigned long long u;
  if (!parse_count(text + (negative ? 1 : 0), 9, 0, 999999999, &u)) return false;
  long v = negative ? -static_cast<long>(u) : static_cast<long>(u);
  if (v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

bool parse_c_number(const char *text, unsigned long long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (*end != '\0' || errno != 0) return false;
  if (out) *out = v;
  return true;
}

bool parse_port(const char *text, unsigned *out) {
  if (!text) return false;
  unsigned long v;
  const char *end = plain_decimal(text, 65535, &v);
  if (!end || *end || v < 1) return false;
  if (out) *out = static_cast<unsigned>(v);
  return true;
}

bool parse_port_span(const char *text, unsigned *lo, unsigned *hi) {
  if (!text) return false;
  const char *colon = strchr(text, ':');
  if (!colon) {
    unsigned p;
    if (!parse_port(text, &p)) return false;
    if (lo) *lo = p;
    if (hi) *hi = p;
    return true;
  }
  size_t n = static_cast<size_t>(colon - text);
  if (n == 0 || n > 5) return false;
  char first[6];
  memcpy(first, text, n);
  first[n] = 0;
  return parse_port_range(first, colon + 1, lo, hi);
}

bool parse_name_word(const char *text, size_t max) {
  if (!text || !*text || *text == '-') return false;
  size_t n = 0;
  for (const char *p = text; *p; ++p, ++n)
    if (!is_name_char(*p) || n >= max) return false;
  return true;
}

bool parse_port_range(const char *first, const char *last, unsigned *lo, unsigned *hi) {
  unsigned a, b;
  if (!parse_port(first, &a) || !parse_port(last, &b) || a > b) return false;
  if (lo) *lo = a;
  if (hi) *hi = b;
  return true;
}

bool parse_switch_port(const char *text) {
  if (!text || !is_digit(text[0])) return false;
  const char *p = text + (is_digit(text[1]) ? 2 : 1);
  if (*p == 't' || *p == 'u' || *p == '*') ++p;
  return *p == '\0';
}

// ---- addresses ----------------------------------------------------------------

bool parse_ipv4(const char *text, in_addr_t *out) {
  if (!text) return false;
  uint32_t value = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    unsigned long v;
    p = plain_decimal(p, 255, &v);
    if (!p) return false;
    value = value << 8 | static_cast<uint32_t>(v);
  }
  if (*p) return false;
  if (out) *out = htonl(value);
  return true;
}

bool parse_ipv4_host(const char *text, in_addr_t *out) {
  in_addr_t a;
  if (!parse_ipv4(text, &a)) return false;
  uint32_t first = ntohl(a) >> 24;
  if (first == 0 || first == 127 || first >= 224) return false;
  if (out) *out = a;
  return true;
}

int inet_addr_to_cidr(in_addr_t mask) {
  uint32_t m = ntohl(mask);
  uint32_t inv = ~m;
  // Contiguous when the host part is a run of ones from the bottom.
  if ((inv & (inv + 1)) != 0) return -1;
  return __builtin_popcount(m);
}

bool parse_ipv4_netmask(const char *text, in_addr_t *mask, int *prefix) {
  in_addr_t m;
  if (!parse_ipv4(text, &m)) return false;
  int bits = inet_addr_to_cidr(m);
  if (bits < 0) return false;
  if (mask) *mask = m;
  if (prefix) *prefix = bits;
  return true;
}

bool parse_lan_netmask(const char *text, in_addr_t *mask, int *prefix) {
  in_addr_t m;
  int bits;
  if (!parse_ipv4_netmask(text, &m, &bits) || bits < LAN_PREFIX_MIN) return false;
  if (mask) *mask = m;
  if (prefix) *prefix = bits;
  return true;
}

bool parse_ipv4_net(const char *text, in_addr_t *addr, int *prefix) {
  if (!text) return false;
  const char *slash = strchr(text, '/');
  unsigned long bits = 32;
  char host[INET_ADDRSTRLEN];
  if (slash) {
    size_t n = static_cast<size_t>(slash - text);
    if (n >= sizeof(host)) return false;
    memcpy(host, text, n);
    host[n] = '\0';
    const char *end = plain_decimal(slash + 1, 32, &bits);
    if (!end || *end) return false;
  }
  in_addr_t a;
  if (!parse_ipv4(slash ? host : text, &a)) return false;
  if (addr) *addr = a;
  if (prefix) *prefix = static_cast<int>(bits);
  return true;
}

bool parse_ipv6(const char *text, in6_addr *out) {
  if (!text || strlen(text) >= INET6_ADDRSTRLEN) return false;
  in6_addr a;
  if (inet_pton(AF_INET6, text, &a) != 1) return false;
  if (out) *out = a;
  return true;
}

bool parse_ip(const char *text, int *family) {
  int f;
  if (parse_ipv4(text, nullptr))
    f = AF_INET;
  else if (parse_ipv6(text, nullptr))
    f = AF_INET6;
  else
    return false;
  if (family) *family = f;
  return true;
}

bool parse_mac(const char *text, unsigned char out[6]) {
  if (!text || strlen(text) != 17) return false;
  unsigned char b[6];
  for (int i = 0; i < 6; ++i) {
    const char *p = text + i * 3;
    int hi = hex_value(p[0]), lo = hex_value(p[1]);
    if (hi < 0 || lo < 0) return false;
    if (i < 5 && p[2] != ':') return false;
    b[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (out) memcpy(out, b, 6);
  return true;
}

void mac_format(const unsigned char mac[6], char *buf) {
  ov_snprintf(buf, MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
              mac[5]);
}

// ---- names and text -----------------------------------------------------------

bool parse_ifname(const char *text) {
  if (!text) return false;
  size_t len = strlen(text);
  if (len < 1 || len >= IFNAMSIZ || text[0] == '-') return false;
  if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0) return false;
  for (const char *p = text; *p; ++p)
    if (!is_name_char(*p)) return false;
  return true;
}

bool parse_dev_path(const char *text) { return text && strncmp(text, "/dev/", 5) == 0 && parse_ifname(text + 5); }

bool parse_host_name(const char *text) {
  if (!text) return false;
  size_t len = strlen(text);
  return len <= 253 && dns_labels(text, len);
}

bool parse_domain_name(const char *text) {
  if (!text) return false;
  size_t len = strlen(text);
  if (len > 253) return false;
  if (len > 0 && text[len - 1] == '.') --len;
  return dns_labels(text, len);
}

bool parse_hosts_name(const char *text) {
  if (!text) return false;
  size_t len = strlen(text);
  if (len < 1 || len > HOSTS_NAME_MAX) return false;
  if (text[0] == '.' || text[0] == '-') return false;
  for (const char *p = text; *p; ++p)
    if (!is_name_char(*p)) return false;
  return true;
}

bool parse_printable(const char *text) {
  if (!text) return false;
  for (const char *p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  return true;
}

// ---- routing words ------------------------------------------------------------

namespace {
bool one_of(const char *text, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (strcmp(text, w) == 0) return true;
  return false;
}

// A number of at most 32 bits: plain decimal, or "0x" and 1 to 8
// hexadecimal digits; the position after it, or null.
const char *u32_number(const char *p) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    int n = 0;
    while (hex_value(*p) >= 0) ++p, ++n;
    return n >= 1 && n <= 8 ? p : nullptr;
  }
  unsigned long v;
  return plain_decimal(p, 4294967295UL, &v);
}

bool table_name(const char *text) {
  size_t n = strlen(text);
  if (n == 0 || n > 31) return false;
  if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
  for (const char *p = text; *p; ++p)
    if (!is_name_char(*p)) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits text at runs of blanks into words each accepted by ok.
bool blank_list(const char *text, bool (*ok)(const char *, std::string *), std::vector<std::string> *out) {
  if (!text) return false;
  std::vector<std::string> got;
  const char *p = text;
  while (*p) {
    while (blank(*p)) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && !blank(*p)) ++p;
    std::string word(start, p);
    std::string norm;
    if (!ok(word.c_str(), &norm)) return false;
    got.push_back(norm);
  }
  if (out) *out = std::move(got);
  return true;
}

bool ipv6_word(const char *w, std::string *norm) {
  in6_addr a;
  char buf[INET6_ADDRSTRLEN];
  if (!parse_ipv6(w, &a) || !inet_ntop(AF_INET6, &a, buf, sizeof(buf))) return false;
  *norm = buf;
  return true;
}

bool domain_word(const char *w, std::string *norm) {
  if (!parse_domain_name(w)) return false;
  *norm = w;
  return true;
}
}  // namespace

bool parse_hex_flags(const char *text, unsigned *out) {
  if (!text || !*text || strlen(text) > 8) return false;
  unsigned v = 0;
  for (const char *p = text; *p; ++p) {
    int h = hex_value(*p);
    if (h < 0) return false;
    v = v * 16 + static_cast<unsigned>(h);
  }
  if (out) *out = v;
  return true;
}

bool parse_hex_bytes(const char *text) {
  if (!text) return false;
  size_t n = 0;
  for (const char *p = text; *p; ++p, ++n)
    if (hex_value(*p) < 0) return false;
  return n >= 2 && n % 2 == 0;
}

bool parse_route_scope(const char *text) {
  if (!text) return false;
  unsigned long v;
  const char *end = plain_decimal(text, 255, &v);
  if (end && !*end) return true;
  return one_of(text, {"global", "site", "link", "host", "nowhere"});
}

bool parse_route_table(const char *text) {
  if (!text) return false;
  unsigned long v;
  const char *end = plain_decimal(text, 4294967295UL, &v);
  if (end && !*end) return v >= 1;
  return table_name(text);
}

bool parse_rule_type(const char *text) {
  return text && one_of(text, {"unicast", "blackhole", "unreachable", "prohibit", "nat"});
}

bool parse_fwmark(const char *text) {
  if (!text) return false;
  const char *p = u32_number(text);
  if (!p) return false;
  if (*p == '/') p = u32_number(p + 1);
  return p && !*p;
}

bool parse_realms(const char *text) {
  if (!text) return false;
  auto realm = [](const std::string &w) {
    unsigned long v;
    const char *end = plain_decimal(w.c_str(), 65535, &v);
    return (end && !*end) || table_name(w.c_str());
  };
  const char *slash = strchr(text, '/');
  if (!slash) return realm(text);
  return realm(std::string(text, slash)) && realm(slash + 1);
}

bool parse_ip_proto(const char *text) {
  if (!text) return false;
  unsigned long v;
  const char *end = plain_decimal(text, 255, &v);
  if (end && !*end) return true;
  size_t n = strlen(text);
  if (n == 0 || n > 15 || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  for (const char *p = text; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || is_digit(*p))) return false;
  return true;
}

bool parse_port_dash(const char *text) {
  if (!text) return false;
  const char *dash = strchr(text, '-');
  if (!dash) return parse_port(text, nullptr);
  unsigned lo, hi;
  return parse_port_range(std::string(text, dash).c_str(), dash + 1, &lo, &hi);
}

bool parse_ipv6_list(const char *text, std::vector<std::string> *out) { return blank_list(text, ipv6_word, out); }
bool parse_domain_list(const char *text, std::vector<std::string> *out) { return blank_list(text, domain_word, out); }

// ---- word lists ---------------------------------------------------------------

bool parse_word_list(const char *text, char sep, bool (*word_ok)(const char *), std::vector<std::string> *out) {
  if (!text) return false;
  std::vector<std::string> words;
  const char *p = text;
  for (;;) {
    if (sep == ' ') {
      while (*p == ' ') ++p;
      if (!*p) break;
    }
    const char *end = strchr(p, sep);
    if (!end) end = p + strlen(p);
    std::string word(p, static_cast<size_t>(end - p));
    if (!word_ok(word.c_str())) return false;
    words.push_back(std::move(word));
    if (!*end) break;
    p = end + 1;
  }
  if (out) *out = std::move(words);
  return true;
}

// ---- typed settings -----------------------------------------------------------

namespace {
// The value of key when it is set and of the kind ok checks; "" when it is
// unset or empty, and when it is not of the kind (logged by the key only).
const char *checked_setting(const char *tag, const char *key, const char *what, bool (*ok)(const char *)) {
  const char *v = nvram_safe_get(key);
  if (!*v || ok(v)) return v;
  ov_logerr(tag, "%s: not %s, ignored\n", key, what);
  return "";
}

bool is_ipv4(const char *text) { return parse_ipv4(text, nullptr); }
bool is_mac(const char *text) { return parse_mac(text, nullptr); }
}  // namespace

long setting_int(const char *tag, const char *key, long lo, long hi, long def) {
  const char *v = nvram_safe_get(key);
  long n;
  if (!*v) return def;
  if (parse_int_in(v, lo, hi, &n)) return n;
  ov_logerr(tag, "%s: not a number from %ld to %ld, %ld used\n", key, lo, hi, def);
  return def;
}

std::string setting_ipv4(const char *tag, const char *key, in_addr_t *out) {
  const char *v = checked_setting(tag, key, "an IPv4 address", is_ipv4);
  in_addr_t a;
  if (out && parse_ipv4(v, &a)) *out = a;
  return v;
}

std::string setting_ifname(const char *tag, const char *key) {
  return checked_setting(tag, key, "an interface name", parse_ifname);
}

std::string setting_lan_netmask(const char *tag, int *prefix) {
  static const char kKey[] = "lan_netmask", kDefault[] = "255.255.255.0";
  const char *v = nvram_safe_get(kKey);
  int bits;
  if (!*v || !parse_lan_netmask(v, nullptr, &bits)) {
    if (*v) ov_logerr(tag, "%s: not an IPv4 netmask of /%d or longer, %s used\n", kKey, LAN_PREFIX_MIN, kDefault);
    v = kDefault;
    bits = 24;
  }
  if (prefix) *prefix = bits;
  return v;
}

std::string setting_mac(const char *tag, const char *key) { return checked_setting(tag, key, "a MAC address", is_mac); }

bool find_match_pattern(char *out, size_t size, const char *text, const char *marker, const char *def) {
  if (!out || size == 0) return false;
  const char *fallback = def ? def : "";
  const char *at = text && marker && *marker ? strstr(text, marker) : nullptr;
  if (at) {
    at += strlen(marker);
    size_t len = strcspn(at, "$");
    if (len < size) {
      memcpy(out, at, len);
      out[len] = '\0';
      return true;
    }
  }
  size_t n = strlen(fallback);
  if (n >= size) n = size - 1;
  memcpy(out, fallback, n);
  out[n] = '\0';
  return false;
}

// ---- kinds as data ------------------------------------------------------------

const char *value_kind_name(value_kind kind) {
  switch (kind) {
    case value_kind::text: return "text";
    case value_kind::flag: return "flag (0 or 1)";
    case value_kind::integer: return "integer";
    case value_kind::port: return "port";
    case value_kind::ipv4: return "IPv4 address";
    case value_kind::ipv4_host: return "IPv4 host address";
    case value_kind::netmask: return "netmask";
    case value_kind::lan_netmask: return "LAN netmask";
    case value_kind::ipv6: return "IPv6 address";
    case value_kind::mac: return "MAC address";
    case value_kind::ifname: return "interface name";
    case value_kind::dev_path: return "device path";
    case value_kind::host_name: return "host name";
    case value_kind::domain_name: return "domain name";
    case value_kind::printable: return "printable text";
  }
  return "text";
}

bool value_of_kind(value_kind kind, long lo, long hi, const char *text) {
  switch (kind) {
    case value_kind::text: return text != nullptr;
    case value_kind::flag: return parse_int_in(text, 0, 1, nullptr);
    case value_kind::integer: return parse_int_in(text, lo, hi, nullptr);
    case value_kind::port: return parse_port(text, nullptr);
    case value_kind::ipv4: return parse_ipv4(text, nullptr);
    case value_kind::ipv4_host: return parse_ipv4_host(text, nullptr);
    case value_kind::netmask: return parse_ipv4_netmask(text, nullptr, nullptr);
    case value_kind::lan_netmask: return parse_lan_netmask(text, nullptr, nullptr);
    case value_kind::ipv6: return parse_ipv6(text, nullptr);
    case value_kind::mac: return parse_mac(text, nullptr);
    case value_kind::ifname: return parse_ifname(text);
    case value_kind::dev_path: return parse_dev_path(text);
    case value_kind::host_name: return parse_host_name(text);
    case value_kind::domain_name: return parse_domain_name(text);
    case value_kind::printable: return parse_printable(text);
  }
  return false;
}
