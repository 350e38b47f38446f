/*
 * Configures IPv4 interfaces through socket ioctls and converts between address texts and binary
 * masks. ifconfig checks the name and values, then sets flags, address and netmask through one
 * ifreq, stopping at the first failure; get_ipfrominterface reads address and netmask back and
 * joins them as "a.b.c.d/n". Binary addresses are held in network byte order throughout. ifconfig
 * and ioctl_set only show their change in a dry run, while reads still reach the kernel.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dryrun.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/values.h"

in_addr_t inet_netaddr_of(in_addr_t addr, in_addr_t mask) { return addr & mask; }

in_addr_t inet_bcastaddr_of(in_addr_t addr, in_addr_t mask) { return (addr & mask) | ~mask; }

static in_addr_t prefix_to_mask(int bits) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. A prefix of 24
  // shifts by 8 and gives 0xffffff00, 255.255.255.0.
  uint32_t m = bits <= 0 ? 0 : 0xffffffffu << (32 - bits);
  return htonl(m);
}

static bool format_addr(in_addr_t a, char *buf, size_t size) {
  struct in_addr ia;
  ia.s_addr = a;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &ia, text, sizeof(text))) return false;
  // A text that does not fit is refused, since an address cut short could still look valid.
  if (strlen(text) >= size) return false;
  memcpy(buf, text, strlen(text) + 1);
  return true;
}

int inet_cidr_to_addr(const char *cidr, char *addr, size_t addrsz, char *mask, size_t masksz) {
  if (!cidr || !addr || !mask) return -EINVAL;
  const char *slash = strchr(cidr, '/');
  // At most 15 characters may precede the slash, which leaves room for the NUL in host.
  if (!slash || slash - cidr >= INET_ADDRSTRLEN) return -EINVAL;
  char host[INET_ADDRSTRLEN];
  memcpy(host, cidr, static_cast<size_t>(slash - cidr));
  host[slash - cidr] = '\0';
  in_addr_t a;
  if (!parse_ipv4(host, &a)) return -EINVAL;
  // One or two decimal digits, 0 to 32, nothing after them.
  const char *p = slash + 1;
  if (*p < '0' || *p > '9') return -EINVAL;
  int bits = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 2) return -EINVAL;
    bits = bits * 10 + (*p - '0');
  }
  if (*p || bits > 32) return -EINVAL;
  // The address goes first, so when only the mask buffer is too small addr has already been
  // written.
  if (!format_addr(a, addr, addrsz) || !format_addr(prefix_to_mask(bits), mask, masksz)) return -EINVAL;
  return 0;
}

// The address ioctls also take an alias label, "br0:1": a device name, a
// colon and a label of the same characters, 15 characters in all.
static bool valid_ioctl_name(const char *name) {
  if (parse_ifname(name)) return true;
  if (!name) return false;
  const char *colon = strchr(name, ':');
  // The length limit also bounds the copy into dev below, with room for its NUL.
  if (!colon || strlen(name) >= IFNAMSIZ) return false;
  char dev[IFNAMSIZ];
  memcpy(dev, name, static_cast<size_t>(colon - name));
  dev[colon - name] = '\0';
  return parse_ifname(dev) && parse_ifname(colon + 1);
}

static void set_sin(struct sockaddr *sa, in_addr_t a) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = a;
  memcpy(sa, &sin, sizeof(sin));
}

int ifconfig(const char *ifname, int flags, const char *addr, const char *netmask) {
  if (!valid_ioctl_name(ifname)) {
    ov_logerr("service", "ifconfig: bad interface name \"%s\"\n", ifname ? ifname : "");
    return -1;
  }
  // Every value is checked before anything is changed.
  in_addr_t a = 0, m = 0;
  if (addr && !parse_ipv4(addr, &a)) {
    ov_logerr("service", "ifconfig %s: bad address \"%s\"\n", ifname, addr);
    return -1;
  }
  if (netmask && !parse_ipv4(netmask, &m)) {
    ov_logerr("service", "ifconfig %s: bad netmask \"%s\"\n", ifname, netmask);
    return -1;
  }
  if (dry_run()) {
    std::string line = strfmt("interface %s %s", ifname, flags ? "up" : "down");
    if (addr) strappendf(line, " address %s", addr);
    if (netmask) strappendf(line, " netmask %s", netmask);
    dry_line("%s", line.c_str());
    return 0;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ov_logerr("service", "ifconfig %s: socket: %s\n", ifname, strerror(errno));
    return -1;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  memcpy(ifr.ifr_name, ifname, strlen(ifname));
  // An alias label ("eth0:1") exists only once it has an address: for one
  // the address comes first, and the address 0.0.0.0 removes it.
  bool alias = strchr(ifname, ':') != nullptr;
  const char *what = "address";
  int rc = 0;
  if (alias && addr) {
    set_sin(&ifr.ifr_addr, a);
    rc = ioctl(fd, SIOCSIFADDR, &ifr);
    // With the label gone, flags or a netmask have nothing left to apply to.
    if (rc == 0 && a == 0) {
      close(fd);
      return 0;
    }
  }
  if (rc == 0) {
    what = "flags";
    // ifr_flags shares a union with ifr_addr and ifr_netmask, so each step fills its own member
    // just before its ioctl; the name lies outside the union and stays.
    ifr.ifr_flags = static_cast<short>(flags);
    rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  if (rc == 0 && addr && !alias) {
    what = "address";
    set_sin(&ifr.ifr_addr, a);
    rc = ioctl(fd, SIOCSIFADDR, &ifr);
  }
  // The netmask follows the address because setting an address makes the kernel choose a default
  // mask for it, which would replace one set earlier.
  if (rc == 0 && netmask) {
    what = "netmask";
    set_sin(&ifr.ifr_netmask, m);
    rc = ioctl(fd, SIOCSIFNETMASK, &ifr);
  }
  if (rc != 0) ov_logerr("service", "ifconfig %s: cannot set %s: %s\n", ifname, what, strerror(errno));
  close(fd);
  return rc == 0 ? 0 : -1;
}

int ioctl_set(int fd, unsigned long request, void *arg, const char *what) {
  if (dry_run()) {
    dry_line("%s", what ? what : "ioctl");
    return 0;
  }
  return ioctl(fd, request, arg);
}

int ioctl_get(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

static bool get_sin(int fd, const char *ifname, unsigned long req, in_addr_t *out) {
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  memcpy(ifr.ifr_name, ifname, strlen(ifname));
  ifr.ifr_addr.sa_family = AF_INET;
  // Fails, for one, when the interface has no IPv4 address; out is then left untouched.
  if (ioctl(fd, req, &ifr) != 0) return false;
  struct sockaddr_in sin;
  memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
  *out = sin.sin_addr.s_addr;
  return true;
}

const char *get_ipfrominterface(const char *ifname, char *buf, size_t size) {
  if (!buf || size == 0) return buf;
  // The fallback goes in first, so the early returns below leave a usable text in buf.
  ov_snprintf(buf, size, "0.0.0.0");
  if (!valid_ioctl_name(ifname)) return buf;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return buf;
  in_addr_t a, m;
  if (get_sin(fd, ifname, SIOCGIFADDR, &a) && get_sin(fd, ifname, SIOCGIFNETMASK, &m)) {
    // A mask the kernel accepted but that is not contiguous: count its
    // leading ones, the part that a prefix can express.
    int bits = inet_addr_to_cidr(m);
    if (bits < 0) bits = __builtin_clz(~ntohl(m));
    char text[INET_ADDRSTRLEN];
    struct in_addr ia;
    ia.s_addr = a;
    if (inet_ntop(AF_INET, &ia, text, sizeof(text))) ov_snprintf(buf, size, "%s/%d", text, bits);
  }
  close(fd);
  return buf;
}
