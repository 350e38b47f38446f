/*
 * Reads and changes network interfaces and kernel bridges through ioctls and sysfs. Names are
 * checked before they reach a fixed-size kernel structure or a path, and later steps rely on that
 * check. Changes made by ioctl carry a description for the dry run, while plain reads do not.
 * Bridge membership is read from sysfs but altered by ioctl. A dry run also remembers the bridges
 * it deleted, so that later steps do not mistake the one still in the kernel for a live one.
 */
#include "network/l2if.h"

#include <net/if_arp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "platform/dryrun.h"
#include "platform/netif.h"

namespace {
const char *sysfs_dir = nullptr;

std::string net_path(const char *ifname, const char *rest) {
  return strfmt("%s/%s/%s", sysfs_dir ? sysfs_dir : "/sys/class/net", ifname, rest);
}

bool check_name(const char *what, const char *ifname) {
  // A null name is refused here as well, which is why the message replaces it with "".
  if (parse_ifname(ifname)) return true;
  ov_logerr("service", "%s: bad interface name \"%s\"\n", what, ifname ? ifname : "");
  return false;
}

// One interface ioctl on a throwaway socket; errno is kept for the caller.
// A change names itself (what) and goes through the seam's ioctl_set.
int if_ioctl(unsigned long req, struct ifreq *ifr, const std::string *what = nullptr) {
  // The socket carries no traffic; it is just a handle through which the kernel takes interface
  // requests.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = what ? ioctl_set(fd, req, ifr, what->c_str()) : ioctl_get(fd, req, ifr);
  // close() may change errno, and callers print it with strerror after this returns.
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

void fill_name(struct ifreq &ifr, const char *ifname) {
  memset(&ifr, 0, sizeof(ifr));
  // Copies without a limit or a terminator: the caller must have checked the name, and the memset
  // supplies the closing zero.
  memcpy(ifr.ifr_name, ifname, strlen(ifname));
}

int write_attr(const char *ifname, const char *rest, long value) {
  std::string path = net_path(ifname, rest);
  return writestr(path.c_str(), strfmt("%ld", value).c_str());
}

bool bridge_ok(const char *what, const char *bridge, const char *member) {
  // A null member means that only the bridge is to be checked.
  return check_name(what, bridge) && (!member || check_name(what, member));
}
}  // namespace

// Keeps the pointer, not a copy, so the string must stay alive for as long as it is in use.
void l2if_set_sysfs_dir(const char *dir) { sysfs_dir = dir; }

bool ifexists(const char *ifname) {
  // Unlike the setters this refuses a bad name without logging, so it can be used to probe for
  // interfaces.
  if (!parse_ifname(ifname)) return false;
  return if_nametoindex(ifname) != 0;
}

const char *get_hwaddr(const char *ifname, char *buf) {
  if (!buf || !parse_ifname(ifname)) return nullptr;
  struct ifreq ifr;
  fill_name(ifr, ifname);
  if (if_ioctl(SIOCGIFHWADDR, &ifr) != 0) return nullptr;
  // Only Ethernet-type interfaces have the six-byte address that is formatted here; loopback, for
  // one, is turned away.
  if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) return nullptr;
  mac_format(reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data), buf);
  return buf;
}

int set_hwaddr(const char *ifname, const char *mac) {
  if (!check_name("set_hwaddr", ifname)) return -1;
  unsigned char b[6];
  if (!parse_mac(mac, b)) {
    ov_logerr("service", "set_hwaddr %s: bad MAC address \"%s\"\n", ifname, mac ? mac : "");
    return -1;
  }
  struct ifreq ifr;
  fill_name(ifr, ifname);
  // The kernel refuses an address whose family differs from the interface's own type, so this
  // works for Ethernet-type interfaces only.
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  memcpy(ifr.ifr_hwaddr.sa_data, b, 6);
  std::string what = strfmt("interface %s address %s", ifname, mac);
  if (if_ioctl(SIOCSIFHWADDR, &ifr, &what) != 0) {
    ov_logerr("service", "set_hwaddr %s %s: %s\n", ifname, mac, strerror(errno));
    return -1;
  }
  return 0;
}

int set_mtu(const char *ifname, int mtu) {
  if (!check_name("set_mtu", ifname)) return -1;
  struct ifreq ifr;
  fill_name(ifr, ifname);
  // No range is checked here; a value the driver does not accept comes back as an ioctl error and
  // is logged.
  ifr.ifr_mtu = mtu;
  std::string what = strfmt("interface %s mtu %d", ifname, mtu);
  if (if_ioctl(SIOCSIFMTU, &ifr, &what) != 0) {
    ov_logerr("service", "%s: cannot set MTU %d: %s\n", ifname, mtu, strerror(errno));
    return -1;
  }
  return 0;
}

int set_txqueuelen(const char *ifname, int len) {
  if (!check_name("set_txqueuelen", ifname)) return -1;
  struct ifreq ifr;
  fill_name(ifr, ifname);
  ifr.ifr_qlen = len;
  std::string what = strfmt("interface %s txqueuelen %d", ifname, len);
  if (if_ioctl(SIOCSIFTXQLEN, &ifr, &what) != 0) {
    ov_logerr("service", "%s: cannot set queue length %d: %s\n", ifname, len, strerror(errno));
    return -1;
  }
  return 0;
}

int set_promisc(const char *ifname) {
  if (!check_name("set_promisc", ifname)) return -1;
  struct ifreq ifr;
  fill_name(ifr, ifname);
  // The current flags are read first because SIOCSIFFLAGS replaces the whole set: writing the one
  // flag alone would also take the interface down. Failures here return -1 without a log line.
  if (if_ioctl(SIOCGIFFLAGS, &ifr) != 0) return -1;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_PROMISC);
  std::string what = strfmt("interface %s promisc on", ifname);
  return if_ioctl(SIOCSIFFLAGS, &ifr, &what) == 0 ? 0 : -1;
}

// True in a dry run that has deleted bridge: what is read of it (it is
// still there) is what a real run would no longer find.
static bool dry_bridge_deleted(const char *bridge) {
  return dry_run() && dry_is_gone(strfmt("bridge:%s", bridge).c_str());
}

int br_add_bridge(const char *bridge) {
  if (!check_name("br_add_bridge", bridge)) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // This request takes a bare name, not an ifreq, and the kernel copies IFNAMSIZ bytes, hence the
  // zero-filled buffer of just that size.
  char name[IFNAMSIZ] = {};
  memcpy(name, bridge, strlen(bridge));
  std::string what = strfmt("bridge %s added", bridge);
  // A dry run shows only a bridge that is not there yet (or that it deleted).
  bool there = dry_run() && f_exists(net_path(bridge, "bridge").c_str()) && !dry_bridge_deleted(bridge);
  // Imitates the kernel's answer for a bridge that exists, so the dry run and the real run share
  // the handling below.
  if (there) errno = EEXIST;
  int rc = there ? -1 : ioctl_set(fd, SIOCBRADDBR, name, what.c_str());
  int e = errno;
  close(fd);
  // EEXIST is also returned when a device of another kind has the name. Only the sysfs "bridge"
  // directory shows that it really is a bridge; otherwise this is a failure.
  if (rc != 0 && e == EEXIST && f_exists(net_path(bridge, "bridge").c_str())) return 0;
  if (rc != 0) {
    ov_logerr("service", "cannot create bridge %s: %s\n", bridge, strerror(e));
    return -1;
  }
  return 0;
}

int br_del_bridge(const char *bridge) {
  if (!check_name("br_del_bridge", bridge)) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  char name[IFNAMSIZ] = {};
  memcpy(name, bridge, strlen(bridge));
  std::string what = strfmt("bridge %s deleted", bridge);
  // The kernel refuses to delete a bridge that is up, so the caller has to take it down first.
  int rc = ioctl_set(fd, SIOCBRDELBR, name, what.c_str());
  // Leaves the mark that dry_bridge_deleted looks for, under the same "bridge:" key.
  if (dry_run()) dry_gone(strfmt("bridge:%s", bridge).c_str());
  int e = errno;
  close(fd);
  // A bridge that does not exist (ENXIO) is not worth a log line, yet the result is still -1.
  if (rc != 0 && e != ENXIO) ov_logerr("service", "cannot delete bridge %s: %s\n", bridge, strerror(e));
  return rc == 0 ? 0 : -1;
}

static int br_member_ioctl(unsigned long req, const char *what, const char *bridge, const char *member) {
  if (!bridge_ok(what, bridge, member)) return -1;
  unsigned idx = if_nametoindex(member);
  if (idx == 0) return -1;
  struct ifreq ifr;
  // The request names the bridge in ifr_name and the member by index, so the member must exist at
  // this moment.
  fill_name(ifr, bridge);
  ifr.ifr_ifindex = static_cast<int>(idx);
  std::string change = strfmt("bridge %s %s %s", bridge, req == SIOCBRADDIF ? "add port" : "remove port", member);
  if (if_ioctl(req, &ifr, &change) != 0) return -1;
  return 0;
}

int br_add_interface(const char *bridge, const char *member) {
  if (!bridge_ok("br_add_interface", bridge, member)) return -1;
  // In a dry run that deleted the bridge, the membership still seen in the kernel is disregarded,
  // so the add is shown. A member of some other bridge is not moved: the kernel refuses it and the
  // error is logged.
  if (br_master_of(member) == bridge && !dry_bridge_deleted(bridge)) return 0;
  if (br_member_ioctl(SIOCBRADDIF, "br_add_interface", bridge, member) != 0) {
    ov_logerr("service", "cannot add %s to bridge %s: %s\n", member, bridge, strerror(errno));
    return -1;
  }
  return 0;
}

int br_del_interface(const char *bridge, const char *member) {
  if (!bridge_ok("br_del_interface", bridge, member)) return -1;
  // Guards against taking a port out of a bridge other than the one named; a non-member gives -1
  // without a log line.
  if (br_master_of(member) != bridge) return -1;
  return br_member_ioctl(SIOCBRDELIF, "br_del_interface", bridge, member);
}

std::string br_master_of(const char *member) {
  if (!parse_ifname(member)) return "";
  std::string link;
  char buf[256];
  std::string path = net_path(member, "master");
  // readlink does not terminate its result, so one byte is kept free for the zero added below.
  ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  const char *slash = strrchr(buf, '/');
  // The link's last part is the master's name: "../br0" gives "br0".
  std::string master = slash ? slash + 1 : buf;
  // Only a bridge counts (a bond's slaves have a master too).
  if (!f_exists(net_path(master.c_str(), "bridge").c_str())) return "";
  return master;
}

int br_set_stp_state(const char *bridge, int on) {
  if (!check_name("br_set_stp_state", bridge)) return -1;
  return write_attr(bridge, "bridge/stp_state", on ? 1 : 0);
}

// The bridge's times are kept in hundredths of a second.
int br_set_bridge_max_age(const char *bridge, int seconds) {
  if (!check_name("br_set_bridge_max_age", bridge)) return -1;
  // 20 seconds are written as 2000; the long constant keeps the multiplication out of int.
  return write_attr(bridge, "bridge/max_age", seconds * 100L);
}

int br_set_bridge_forward_delay(const char *bridge, int seconds) {
  if (!check_name("br_set_bridge_forward_delay", bridge)) return -1;
  return write_attr(bridge, "bridge/forward_delay", seconds * 100L);
}

int br_set_bridge_prio(const char *bridge, int prio) {
  if (!check_name("br_set_bridge_prio", bridge)) return -1;
  return write_attr(bridge, "bridge/priority", prio);
}

static int port_attr(const char *what, const char *bridge, const char *member, const char *attr, long v) {
  if (!bridge_ok(what, bridge, member)) return -1;
  // For member vlan1 of br0 and "path_cost" the file is br0/brif/vlan1/path_cost, which exists
  // only while vlan1 is a port of br0.
  std::string rest = strfmt("brif/%s/%s", member, attr);
  return write_attr(bridge, rest.c_str(), v);
}

int br_set_port_prio(const char *bridge, const char *member, int prio) {
  return port_attr("br_set_port_prio", bridge, member, "priority", prio);
}

int br_set_port_hairpin(const char *bridge, const char *member, int on) {
  return port_attr("br_set_port_hairpin", bridge, member, "hairpin_mode", on ? 1 : 0);
}

int br_set_port_stp(const char *bridge, const char *member, int on) {
  if (!bridge_ok("br_set_port_stp", bridge, member)) return -1;
  if (on) return 0;
  ov_loginfo("service", "%s on %s: this kernel cannot take one port out of the spanning tree\n", member,
             bridge);
  return -1;
}

int br_set_path_cost(const char *bridge, const char *member, int cost) {
  return port_attr("br_set_path_cost", bridge, member, "path_cost", cost);
}
