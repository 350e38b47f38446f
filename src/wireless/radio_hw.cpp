/*
 * Finds the radios under a class directory of phy entries and answers for their driver, antennas
 * and interfaces. An interface name yields a radio index, radios() maps that to a phy, and phy_dir
 * gives the directory whose files are read. The class directory is sysfs or a description tree of
 * similar layout, whose "radio", "driver" and "chains" files take precedence over other sources.
 * The directory is listed again for each lookup, so answers follow phys that come and go. Helpers
 * for country codes, channel offsets, addresses and the driver's private requests stand beside
 * this.
 */
#include "wireless/radio_hw.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/nl80211.h>
#include <linux/wireless.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/file.h"
#include "platform/netif.h"
#include "platform/sysfs.h"
#include "platform/unl.h"
#include "platform/values.h"

// Built on first use (only tests set it): a run that never asks constructs
// nothing.
static std::string &class_dir_override() {
  static std::string dir;
  return dir;
}

// Null or an empty string removes the override and brings back the board's own directory.
void radio_set_class_dir(const char *dir) { class_dir_override() = dir ? dir : ""; }

// With an override the pointer leads into the shared string, so it must not be kept across a call
// of radio_set_class_dir.
const char *radio_class_dir() {
  if (!class_dir_override().empty()) return class_dir_override().c_str();
  return strcmp(board_name(), "sandbox") == 0 ? "/run/sandbox/ieee80211" : "/sys/class/ieee80211";
}

const char *radio_debugfs_dir() { return "/sys/kernel/debug/ieee80211"; }

// Strips only newlines and spaces, and only at the end; leading blanks stay.
static std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// True means the file could be read, even if it turns out empty, so callers must check the content
// themselves.
static bool read_small(const std::string &path, std::string &out) {
  if (!read_file(path.c_str(), out)) return false;
  out = trimmed(out);
  return true;
}

// One phy of the class directory and the radio index it answers to.
struct radio_entry {
  int phy;
  int radio;  // -1: by phy order
};

// Every phy<P> of the class directory, by radio index: those that name
// their radio index take it, the others follow in phy order.
static std::vector<radio_entry> radios() {
  std::vector<radio_entry> v;
  DIR *d = opendir(radio_class_dir());
  if (!d) return v;
  while (dirent *e = readdir(d)) {
    long p;
    // Only "phy" followed by a number from 0 to 255 counts, which also passes over the dot
    // entries.
    if (strncmp(e->d_name, "phy", 3) != 0 || !parse_int_in(e->d_name + 3, 0, 255, &p)) continue;
    radio_entry r{static_cast<int>(p), -1};
    std::string t;
    long n;
    // The "radio" file is optional; when it is missing or out of range the entry keeps -1 and is
    // numbered below.
    if (read_small(std::string(radio_class_dir()) + "/" + e->d_name + "/radio", t) &&
        parse_int_in(t.c_str(), 0, 255, &n))
      r.radio = static_cast<int>(n);
    v.push_back(r);
  }
  closedir(d);
  // readdir gives no fixed order, so without the sort the numbers handed out below could change
  // from call to call.
  std::sort(v.begin(), v.end(), [](const radio_entry &a, const radio_entry &b) { return a.phy < b.phy; });
  int next = 0;
  // Takes the lowest index nobody holds. If phy1 names radio 0 while phy0 and phy2 name none, phy0
  // becomes 1 and phy2 becomes 2. No entry is left with a negative index.
  for (radio_entry &r : v)
    if (r.radio < 0) {
      while (std::any_of(v.begin(), v.end(), [&](const radio_entry &o) { return o.radio == next; })) next++;
      r.radio = next++;
    }
  return v;
}

// A class directory that cannot be opened counts as no radios.
int getdevicecount() { return static_cast<int>(radios().size()); }

// Serves radios of every driver. If two phys name the same index, the lower phy wins because
// radios() is in phy order; a negative n finds nothing and gives -1.
int get_ath9k_phy_idx(int n) {
  for (const radio_entry &r : radios())
    if (r.radio == n) return r.phy;
  return -1;
}

// "wlan1" and "wlan1.2" both give 1. "wlan" has no digits and gives -1, as does "wlan1234":
// reading stops after three digits, which also rules out overflow, and the fourth is neither the
// end nor a dot.
int radio_of_ifname(const char *ifname) {
  if (!ifname || strncmp(ifname, "wlan", 4) != 0) return -1;
  const char *p = ifname + 4;
  int n = 0, digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 3) n = n * 10 + (*p++ - '0'), digits++;
  if (digits == 0 || (*p && *p != '.')) return -1;
  return n;
}

// An unknown radio gives "", which callers must catch before adding a file name, or the path would
// start at the root.
static std::string phy_dir(int n) {
  int p = get_ath9k_phy_idx(n);
  return p < 0 ? "" : std::string(radio_class_dir()) + "/phy" + std::to_string(p);
}

// The phy test has to come before the file test, since an unknown radio has no directory to look
// in.
bool is_mac80211(const char *ifname) {
  int n = radio_of_ifname(ifname);
  return n >= 0 && get_ath9k_phy_idx(n) >= 0 && !f_exists((phy_dir(n) + "/legacy").c_str());
}

// Not the plain opposite of is_mac80211: for an unknown radio both are false.
bool is_legacy_radio(const char *ifname) {
  int n = radio_of_ifname(ifname);
  return n >= 0 && get_ath9k_phy_idx(n) >= 0 && f_exists((phy_dir(n) + "/legacy").c_str());
}

// A "driver" file in the phy directory decides if it can be read; otherwise the name comes from
// the sysfs driver link. An unknown radio gives "", which matches no driver name in the callers'
// comparisons.
std::string radio_driver(int n) {
  std::string dir = phy_dir(n), t;
  if (dir.empty()) return "";
  if (read_small(dir + "/driver", t)) return t;
  char buf[256];
  // readlink does not end the text with a zero, so one byte is held back for it.
  ssize_t len = readlink((dir + "/device/driver").c_str(), buf, sizeof(buf) - 1);
  if (len <= 0) return "";
  buf[len] = 0;
  // The link's last part is the driver: a target ending in "/drivers/ath9k" gives "ath9k".
  const char *slash = strrchr(buf, '/');
  return slash ? slash + 1 : buf;
}

bool is_ath9k(const char *ifname) { return radio_driver(radio_of_ifname(ifname)) == "ath9k"; }

bool has_airtime_fairness(const char *ifname) {
  std::string d = radio_driver(radio_of_ifname(ifname));
  return d == "ath9k" || d == "ath10k" || d == "mt76";
}

namespace {
// Antenna bit masks as the kernel reports them; -1 means not reported or out of range.
struct antenna_answer {
  int tx = -1, rx = -1;
};

// The available antenna masks of one wiphy reply; a mask attribute of
// another size than 32 bits is not read.
int on_wiphy(nl_msg *msg, void *arg) {
  auto *a = static_cast<antenna_answer *>(arg);
  genlmsghdr *g = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
  nlattr *tb[NL80211_ATTR_MAX + 1];
  if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(g, 0), genlmsg_attrlen(g, 0), nullptr) != 0) return NL_SKIP;
  // Accepts 1 to 255, the same range as the "chains" file, so both sources give alike results; 0
  // would mean no antenna and becomes -1.
  auto mask = [&](int attr) -> int {
    nlattr *x = tb[attr];
    if (!x || nla_len(x) != 4) return -1;
    uint32_t v = nla_get_u32(x);
    return v >= 1 && v <= 255 ? static_cast<int>(v) : -1;
  };
  // Stored only when valid, so a message without the attribute does not wipe out a mask found
  // earlier.
  if (mask(NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX) > 0) a->tx = mask(NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX);
  if (mask(NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX) > 0) a->rx = mask(NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX);
  return NL_SKIP;
}

// The kernel's answer for phy: NL80211_CMD_GET_WIPHY for that wiphy.
antenna_answer nl80211_antennas(int phy) {
  // Returned unchanged, both masks -1, when phy is negative or nl80211 cannot be reached.
  antenna_answer a;
  unl h;
  if (phy < 0 || unl_genl_init(&h, "nl80211") != 0) return a;
  // Asks for a single wiphy rather than a dump, so on_wiphy does not check the wiphy number.
  nl_msg *m = unl_genl_msg(&h, NL80211_CMD_GET_WIPHY, false);
  // As long as the message has not been handed to unl_request, freeing it is this function's job.
  if (m && nla_put_u32(m, NL80211_ATTR_WIPHY, static_cast<uint32_t>(phy)) == 0)
    unl_request(&h, m, on_wiphy, &a);
  else if (m)
    nlmsg_free(m);
  unl_free(&h);
  return a;
}
}  // namespace

// The description's "chains" ("tx rx") when it has one; otherwise what
// nl80211 says the radio's wiphy has.
static int avail_chains(const char *ifname, int which) {
  std::string t;
  int n = radio_of_ifname(ifname);
  std::string dir = phy_dir(n);
  if (dir.empty()) return -1;
  // Only an unreadable file leads to nl80211; one that is readable but malformed ends in -1
  // without a second try.
  if (!read_small(dir + "/chains", t)) {
    antenna_answer a = nl80211_antennas(get_ath9k_phy_idx(n));
    return which == 0 ? a.tx : a.rx;
  }
  size_t sp = t.find(' ');
  // "3 7" gives 3 for tx (which 0) and 7 for rx. A lone "3" serves as tx and leaves the rx part
  // empty.
  std::string part = which == 0 ? t.substr(0, sp) : (sp == std::string::npos ? "" : t.substr(sp + 1));
  long m;
  return parse_int_in(part.c_str(), 1, 255, &m) ? static_cast<int>(m) : -1;
}

int mac80211_get_avail_tx_antenna(const char *ifname) { return avail_chains(ifname, 0); }
int mac80211_get_avail_rx_antenna(const char *ifname) { return avail_chains(ifname, 1); }

// Lists the network interfaces of one phy such as "phy0", or of all phys when phy is null.
std::vector<std::string> radio_phy_interfaces(const char *phy) {
  std::vector<std::string> out;
  std::vector<std::string> phys;
  if (phy)
    phys.push_back(phy);
  else
    for (const radio_entry &r : radios()) phys.push_back("phy" + std::to_string(r.phy));
  for (const std::string &p : phys) {
    std::string dir = std::string(radio_class_dir()) + "/" + p + "/device/net";
    DIR *d = opendir(dir.c_str());
    // A phy without a net directory adds nothing and does not stop the others.
    if (!d) continue;
    std::vector<std::string> here;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && parse_ifname(e->d_name)) here.push_back(e->d_name);
    closedir(d);
    // Sorted within each phy only, so the result stays grouped by phy: wlan1 on phy0 comes before
    // wlan0 on phy1.
    std::sort(here.begin(), here.end());
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

// Matches the whole name, case included; null or an unlisted name gives null. The result points
// into the static table and stays valid.
const char *getIsoName(const char *regdomain) {
  static const struct {
    // 15 bytes just hold "UNITED_KINGDOM" with its ending zero; a longer name needs a larger
    // array.
    char name[15], iso[3];
  } table[] = {
      {"UNITED_STATES", "US"}, {"GERMANY", "DE"},       {"UNITED_KINGDOM", "GB"}, {"FRANCE", "FR"},
      {"JAPAN", "JP"},         {"CANADA", "CA"},        {"AUSTRALIA", "AU"},      {"NETHERLANDS", "NL"},
      {"AUSTRIA", "AT"},       {"SWITZERLAND", "CH"},   {"ITALY", "IT"},          {"SPAIN", "ES"},
      {"CHINA", "CN"},         {"BRAZIL", "BR"},        {"RUSSIA", "RU"},         {"POLAND", "PL"},
  };
  if (!regdomain) return nullptr;
  for (const auto &e : table)
    if (strcmp(e.name, regdomain) == 0) return e.iso;
  return nullptr;
}

// Gives the distance from the control channel to the block's centre in channel numbers of 5 MHz.
// 5220 at 80 MHz is channel 44 at position 2, so (4 - 1 - 4) * 2 = -2 and the centre is channel
// 42.
int get_channeloffset(int freq, int width) {
  int chan;
  if (freq >= 5000 && freq <= 5900)
    chan = (freq - 5000) / 5;
  else if (freq >= 5955 && freq <= 7115)
    chan = (freq - 5950) / 5;
  else
    return 0;  // 2.4 GHz: 40 MHz blocks take their side from the secondary channel setting
  // Blocks are counted from channel 1 at 6 GHz and from channel 36 at 5 GHz.
  int first = freq >= 5955 ? 1 : 36;
  int pos, blocks;
  if (width == 80)
    blocks = 4;
  else if (width == 160)
    blocks = 8;
  else if (width == 40)
    blocks = 2;
  else
    return 0;
  // Keeps the difference below from going negative, which would give a negative remainder as the
  // position.
  if (chan < first) return 0;
  // Channel 149 is one number off the grid that starts at 36, but the division drops the rest: 113
  // / 4 = 28, which is position 0 of an 80 MHz block.
  pos = ((chan - first) / 4) % blocks;
  // Control channel at position pos of a block of blocks 20 MHz channels:
  // the centre lies (blocks - 1 - 2 pos) half-channels (10 MHz) away.
  return (blocks - 1 - 2 * pos) * 2;
}

// Returns 0 and fills six bytes, or returns -1 and leaves mac untouched.
int wl_hwaddr(const char *ifname, unsigned char mac[6]) {
  if (!parse_ifname(ifname)) return -1;
  // The socket carries no traffic; the ioctl merely needs a descriptor to work on.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  // The structure starts zeroed and the last byte is never copied over, so the name always ends
  // with a zero.
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  int r = ioctl(fd, SIOCGIFHWADDR, &ifr);
  close(fd);
  if (r != 0) return -1;
  memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

// Gives "" when the address or the mask does not parse, so callers can test for an empty string.
std::string get_broadcast(const char *addr, const char *netmask) {
  in_addr_t a, m;
  if (!parse_ipv4(addr, &a) || !parse_ipv4_netmask(netmask, &m, nullptr)) return "";
  in_addr b{inet_bcastaddr_of(a, m)};
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &b, buf, sizeof(buf)) ? buf : "";
}

void adjust_regulatory(int) {}
void invalidate_channelcache() {}

// Returns the number of bytes put into buf, or -1. In a description or under an override the
// answer comes from a file and request is not looked at.
int do80211priv(const char *ifname, int request, void *buf, size_t size) {
  // The length field of the wireless request has 16 bits, so a larger size would be cut off when
  // stored.
  if (!parse_ifname(ifname) || size > 65535) return -1;
  int n = radio_of_ifname(ifname);
  if (strcmp(board_name(), "sandbox") == 0 || !class_dir_override().empty()) {
    // The description's recorded answer of the driver ("scanresults").
    std::string dir = phy_dir(n), t;
    if (dir.empty() || !read_file((dir + "/scanresults").c_str(), t)) return -1;
    if (t.size() > size) t.resize(size);  // the driver fills at most the buffer
    memcpy(buf, t.data(), t.size());
    return static_cast<int>(t.size());
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  iwreq iwr{};
  strncpy(iwr.ifr_name, ifname, IFNAMSIZ - 1);
  iwr.u.data.pointer = buf;
  iwr.u.data.length = static_cast<uint16_t>(size);
  int r = ioctl_get(fd, static_cast<unsigned long>(request), &iwr);  // the driver only reads out its results
  close(fd);
  if (r < 0) return -1;
  // The driver writes back the length it reports; capping it at size keeps callers from reading
  // past their buffer.
  return iwr.u.data.length <= size ? static_cast<int>(iwr.u.data.length) : static_cast<int>(size);
}
