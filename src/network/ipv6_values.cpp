/*
 * Turns NVRAM text and the kernel's address list into checked IPv6 values for other code. The
 * readers return an empty string or list when nothing usable is found, so callers test for
 * emptiness rather than for an error code; only the DUID writer returns a status.
 */
#include "network/ipv6_values.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

std::string duid_file_bytes(const unsigned char mac[6]) {
  unsigned char b[DUID_FILE_SIZE];
  // The 10 counts 2 bytes of type, 2 of hardware type and 6 of MAC, not the length field itself.
  uint16_t len = 10;
  memcpy(b, &len, 2);
  b[2] = 0, b[3] = 3;  // link-layer address
  b[4] = 0, b[5] = 1;  // Ethernet
  memcpy(b + 6, mac, 6);
  return std::string(reinterpret_cast<const char *>(b), sizeof(b));
}

int write_duid_file(const char *path, const char *mac, const char *tag) {
  // Removed before the MAC is checked, so a failure below cannot leave an older DUID in place.
  unlink_trusted(path);
  unsigned char bytes[6];
  if (!parse_mac(mac, bytes)) {
    ov_logerr(tag, "no MAC address for the DUID, %s not written\n", path);
    return -1;
  }
  return write_file(path, duid_file_bytes(bytes), 0644);
}

std::vector<std::string> ipv6_dns_servers(const char *tag) {
  std::vector<std::string> out;
  std::string list = nvram_safe_get("ipv6_get_dns");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    std::string w = list.substr(pos, end - pos);
    // After the last word this is one past the size, which ends the loop; two spaces in a row give
    // an empty word, dropped next.
    pos = end + 1;
    if (w.empty()) continue;
    std::vector<std::string> one;
    if (parse_ipv6_list(w.c_str(), &one) && one.size() == 1)
      out.push_back(one[0]);
    else
      ov_logerr(tag, "ipv6_get_dns: a word is not an IPv6 address, left out\n");
  }
  return out;
}

std::string if_global_ipv6(const char *ifname) {
  if (!parse_ifname(ifname)) return "";
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs *a = list; a; a = a->ifa_next) {
    // getifaddrs may give an entry without an address, so the pointer is tested before the family
    // is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || strcmp(a->ifa_name, ifname) != 0) continue;
    const in6_addr &ip = reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
    if (IN6_IS_ADDR_LINKLOCAL(&ip) || IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip)) continue;
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &ip, text, sizeof text)) {
      out = text;
      break;
    }
  }
  // The loop leaves by break, not return, so the list is freed on a match too.
  freeifaddrs(list);
  return out;
}

std::string ipv6_prefix_setting(const char *tag) {
  const char *v = nvram_safe_get("ipv6_prefix");
  if (!*v) return "";
  std::vector<std::string> one;
  if (parse_ipv6_list(v, &one) && one.size() == 1) return one[0];
  ov_logerr(tag, "ipv6_prefix: not an IPv6 prefix, ignored\n");
  return "";
}
