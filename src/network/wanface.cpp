/*
 * Turns stored settings into what the WAN side works with: an interface name, an IPv4 address,
 * resolver files and kernel routes. Text from the settings passes a parser before it is used as a
 * name, address or domain, and a refused value becomes an empty or zero result, or is left out.
 * The protocol test comes first in choosing the face, then the radios, then the plain setting. The
 * DNS list feeds both resolver files, while the route helpers share one function that checks its
 * texts before it opens a socket.
 */
#include "network/wanface.h"

#include <sys/stat.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"
#include "platform/netif.h"

static const char kTag[] = "wan";

bool wan_proto_is_ppp(const char *proto) {
  if (!proto) return false;
  if (!strcmp(proto, "pppoe") || !strcmp(proto, "pppoe_dual") || !strcmp(proto, "pptp") ||
      !strcmp(proto, "l2tp"))
    return true;
  // "3g" counts as PPP unless "3gdata" is one of the four names below, so an empty or unknown
  // value also means pppd.
  if (!strcmp(proto, "3g")) {
    // Modems driven without pppd carry traffic on wwan0.
    const char *data = nvram_safe_get("3gdata");
    return strcmp(data, "qmi") && strcmp(data, "qmiraw") && strcmp(data, "sierradirectip") &&
           strcmp(data, "mbim");
  }
  return false;
}

// buf must hold WAN_FACE_SIZE bytes. It is emptied first, so a refused name still returns a usable
// "". An empty name is passed over silently, a malformed one is logged with its key but not its
// value.
static const char *copy_ifname(char *buf, const char *name, const char *key) {
  buf[0] = '\0';
  if (!name || !*name) return buf;
  if (!parse_ifname(name)) {
    ov_logerr(kTag, "%s: not an interface name, ignored\n", key);
    return buf;
  }
  ov_snprintf(buf, WAN_FACE_SIZE, "%s", name);
  return buf;
}

const char *safe_get_wan_face(char *buf) {
  const char *proto = nvram_safe_get("wan_proto");
  if (wan_proto_is_ppp(proto)) {
    const char *ppp = nvram_safe_get("pppd_pppifname");
    // "ppp0" stands in for an empty setting only; a malformed "pppd_pppifname" ends as "" and does
    // not fall back.
    return copy_ifname(buf, *ppp ? ppp : "ppp0", "pppd_pppifname");
  }
  // A "3g" that dials with pppd has already returned above, so this sees just the modem modes
  // without it.
  if (!strcmp(proto, "3g")) return copy_ifname(buf, "wwan0", "3gdata");
  if (!strcmp(proto, "iphone")) return copy_ifname(buf, "iph0", "wan_proto");
  // "disabled" and the other remaining protocols reach this point too, so a face name does not
  // mean that the WAN is up. The copy into buf also frees the result from getSTA's static buffer.
  if (const char *sta = getSTA()) return copy_ifname(buf, sta, "sta_ifname");
  return copy_ifname(buf, nvram_safe_get("wan_ifname"), "wan_ifname");
}

std::string get_wan_face() {
  char buf[WAN_FACE_SIZE];
  return safe_get_wan_face(buf);
}

const char *get_wan_ipaddr() {
  static char addr[INET_ADDRSTRLEN];
  const char *proto = nvram_safe_get("wan_proto");
  const char *value = "0.0.0.0";
  if (!strcmp(proto, "disabled"))
    value = "0.0.0.0";
  else if (!strcmp(proto, "pptp"))
    value = nvram_safe_get("pptp_get_ip");
  else if (!strcmp(proto, "l2tp"))
    value = nvram_safe_get("l2tp_get_ip");
  else
    value = nvram_safe_get("wan_ipaddr");
  if (!parse_ipv4(value, nullptr)) value = "0.0.0.0";
  // The next call overwrites this buffer; copy the text to compare an old address with a new one.
  ov_snprintf(addr, sizeof(addr), "%s", value);
  return addr;
}

// Radios the settings may describe (wlan0..wlan2).
enum { MAX_RADIOS = 3 };

// The lowest-numbered matching radio wins: with wlan0 disabled and wlan1 in "apsta", getSTA gives
// "wlan1". getSTA and getWET share this one static name, so a match in either overwrites the text
// an earlier call returned.
static const char *wireless_with_mode(bool station) {
  static char name[WAN_FACE_SIZE];
  for (int i = 0; i < MAX_RADIOS; ++i) {
    // Tested before the mode, so a "sta" left in the settings of a disabled radio does not make it
    // the WAN.
    if (nvram_nmatch("disabled", "wlan%d_net_mode", i)) continue;
    const char *mode = nvram_nget("wlan%d_mode", i);
    bool match = station ? (!strcmp(mode, "sta") || !strcmp(mode, "wdssta") || !strcmp(mode, "apsta"))
                         : !strcmp(mode, "wet");
    if (match) {
      ov_snprintf(name, sizeof(name), "wlan%d", i);
      return name;
    }
  }
  return nullptr;
}

const char *getSTA() { return wireless_with_mode(true); }
const char *getWET() { return wireless_with_mode(false); }

static void add_dns_words(std::vector<std::string> &out, const char *key) {
  char word[64];
  foreach_word(word, nvram_safe_get(key), next) {
    in_addr_t a;
    if (!parse_ipv4(word, &a)) {
      ov_logerr(kTag, "%s: a word is not an IPv4 address, skipped\n", key);
      continue;
    }
    if (a == 0) continue;
    bool dup = false;
    // The comparison is by text and covers words from an earlier key: "A B" followed by "B C"
    // gives A, B, C.
    for (const std::string &s : out) dup = dup || s == word;
    // At the limit the loop goes on, so malformed words further along are still logged.
    if (!dup && out.size() < 8) out.emplace_back(word);
  }
}

// The order of the two calls is the precedence: eight valid user servers leave no room for those
// of the lease.
std::vector<std::string> get_dns_list() {
  std::vector<std::string> out;
  add_dns_words(out, "wan_dns");
  add_dns_words(out, "wan_get_dns");
  return out;
}

// Checks the servers again because a caller may pass a list that get_dns_list did not build. With
// nothing valid the result is empty, which dns_to_resolv handles.
std::string build_resolv_text(const std::vector<std::string> &servers, const char *domain) {
  std::string out;
  if (domain && parse_host_name(domain)) strappendf(out, "search %s\n", domain);
  for (const std::string &s : servers)
    if (parse_ipv4(s.c_str(), nullptr)) strappendf(out, "nameserver %s\n", s.c_str());
  return out;
}

int dns_to_resolv() {
  const char *domain = nvram_safe_get("wan_get_domain");
  if (!*domain) domain = nvram_safe_get("wan_domain");
  // The choice between the two keys rests on emptiness alone: a malformed "wan_get_domain" loses
  // the search line and does not bring "wan_domain" back.
  if (*domain && !parse_host_name(domain)) {
    ov_logerr(kTag, "wan_get_domain/wan_domain: not a domain name, left out\n");
    domain = "";
  }
  std::vector<std::string> servers = get_dns_list();
  std::string text = build_resolv_text(servers, domain);
  int rc = 0;
  // The forwarder reads only the upstream servers.
  if (write_file("/tmp/resolv.dnsmasq", build_resolv_text(servers, ""), 0644) != 0) rc = -1;
  // Written even when the first file failed, so one error does not leave both stale. With no
  // server and no domain it gets a single space instead of zero bytes.
  if (write_file("/tmp/resolv.conf", text.empty() ? std::string(" ") : text, 0644) != 0) rc = -1;
  return rc;
}

// buf needs INET_ADDRSTRLEN bytes for the longest address. It is set to zero text first, so the
// failure returns below need no cleanup. A real name may block in the resolver.
bool getIPFromName(const char *name, char *buf, size_t size) {
  if (!buf || size == 0) return false;
  ov_snprintf(buf, size, "0.0.0.0");
  if (!name || !*name) return false;
  if (parse_ipv4(name, nullptr)) {
    ov_snprintf(buf, size, "%s", name);
    return true;
  }
  if (!parse_host_name(name)) {
    ov_logerr(kTag, "server name is not a host name, not looked up\n");
    return false;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  char text[INET_ADDRSTRLEN];
  // The AF_INET hint is what makes this cast valid. The first result is taken, and its text is
  // copied before freeaddrinfo releases the memory sin points into.
  const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) != nullptr;
  freeaddrinfo(res);
  if (ok) ov_snprintf(buf, size, "%s", text);
  return ok;
}

long system_uptime() {
  struct sysinfo si;
  // A failed call gives 0, which looks the same as a router that has just booted.
  if (sysinfo(&si) != 0) return 0;
  return si.uptime;
}

static bool route_addr(const char *text, sockaddr *sa) {
  sockaddr_in *in = reinterpret_cast<sockaddr_in *>(sa);
  memset(in, 0, sizeof(*in));
  in->sin_family = AF_INET;
  if (!text || !*text) return true;
  return parse_ipv4(text, &in->sin_addr.s_addr);
}

// Add and delete build the rtentry here alike, so the same arguments describe the same route to
// both. After a -1 from the text checks errno carries no meaning.
static int route_manip(unsigned long cmd, const char *ifname, int metric, const char *destination,
                       const char *gateway, const char *netmask) {
  struct rtentry rt;
  memset(&rt, 0, sizeof(rt));
  // rt_dev is a pointer, so dev has to stay alive until the ioctl is done.
  char dev[WAN_FACE_SIZE] = "";
  if (ifname && *ifname) {
    if (!parse_ifname(ifname)) {
      ov_logerr(kTag, "route: not an interface name\n");
      return -1;
    }
    ov_snprintf(dev, sizeof(dev), "%s", ifname);
    rt.rt_dev = dev;
  }
  if (!route_addr(destination, &rt.rt_dst) || !route_addr(gateway, &rt.rt_gateway) ||
      !route_addr(netmask, &rt.rt_genmask)) {
    ov_logerr(kTag, "route: a destination, gateway or netmask is no IPv4 address\n");
    return -1;
  }
  in_addr_t mask = reinterpret_cast<sockaddr_in *>(&rt.rt_genmask)->sin_addr.s_addr;
  // A missing netmask skips this test and stays zero, as a default route needs.
  if (netmask && *netmask && inet_addr_to_cidr(mask) < 0) {
    ov_logerr(kTag, "route: the netmask is not contiguous\n");
    return -1;
  }
  // The flags follow from the addresses: a gateway with empty destination and netmask gives RTF_UP
  // and RTF_GATEWAY, a default route; a full mask without a gateway gives RTF_UP and RTF_HOST, one
  // host directly on the device.
  rt.rt_flags = RTF_UP;
  if (reinterpret_cast<sockaddr_in *>(&rt.rt_gateway)->sin_addr.s_addr != 0) rt.rt_flags |= RTF_GATEWAY;
  if (mask == 0xffffffffu) rt.rt_flags |= RTF_HOST;
  // The kernel counts the metric from 1 in the ioctl interface.
  rt.rt_metric = static_cast<short>(metric + 1);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  std::string what = strfmt("route %s %s gw %s mask %s dev %s metric %d", cmd == SIOCADDRT ? "add" : "del",
                            destination ? destination : "0.0.0.0", gateway && *gateway ? gateway : "0.0.0.0",
                            netmask && *netmask ? netmask : "0.0.0.0", ifname && *ifname ? ifname : "-", metric);
  int rc = ioctl_set(s, cmd, &rt, what.c_str());
  // Kept because close may overwrite errno, and the caller can then read why the kernel refused.
  int err = errno;
  close(s);
  if (rc < 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int route_add(const char *ifname, int metric, const char *destination, const char *gateway, const char *netmask) {
  return route_manip(SIOCADDRT, ifname, metric, destination, gateway, netmask);
}

int route_del(const char *ifname, int metric, const char *destination, const char *gateway, const char *netmask) {
  return route_manip(SIOCDELRT, ifname, metric, destination, gateway, netmask);
}

bool ppp_dir_ready(const char *tag) { return root_dir_ready("/tmp/ppp", tag); }

bool root_dir_ready(const char *dir, const char *tag) {
  // An existing entry is fine here, which lets callers repeat this; the checks below decide
  // whether it is usable.
  if (make_dir(dir, 0755) != 0 && errno != EEXIST) {
    ov_logerr(tag, "cannot make %s: %s\n", dir, strerror(errno));
    return false;
  }
  struct stat st;
  // lstat does not follow a symlink, so a link fails S_ISDIR even when it leads to a directory.
  // This must come before change_mode, or the mode of something foreign would be changed.
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    ov_logerr(tag, "%s is not a directory of this user, not used\n", dir);
    return false;
  }
  // Root's alone (an older 01777 one is narrowed): nobody else may put an
  // option file, a hook or a secret where pppd and root take them from.
  if (change_mode(dir, 0755) != 0) {
    ov_logerr(tag, "cannot set the mode of %s: %s\n", dir, strerror(errno));
    return false;
  }
  // Comes after the mode is set, so that the path is judged with the directory in its final state.
  if (!dir_path_trusted(dir)) {
    ov_logerr(tag, "%s can be changed by another user, not used\n", dir);
    return false;
  }
  return true;
}

