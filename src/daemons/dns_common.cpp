/*
 * Turns the list settings "static_leases" and "mdhcpd" into checked records and answers from the
 * settings which DNS and DHCP duties the router has. Both readers cut the list into words, cut a
 * word into fields and test each field with a parser; a failing entry is dropped alone and the
 * rest are kept. The settings are read again on each call, so a result is a snapshot that later
 * changes do not reach. Addresses in the records stay in network byte order and are converted just
 * for range arithmetic.
 */
#include "daemons/dns_common.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "network/network.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/values.h"
#include "platform/file.h"


// The space-separated words of a list, whole: no word is cut, each field of
// an entry is refused by its own kind when it is too long.
static std::vector<std::string> list_words(const char *list) {
  std::vector<std::string> out;
  // A list that parse_word_list refuses counts as empty, so a partly filled result never reaches
  // the readers.
  if (!parse_word_list(list, ' ', [](const char *) { return true; }, &out)) out.clear();
  return out;
}

// Splits one entry into its fields at each of seps (empty fields kept).
static std::vector<std::string> split_fields(const char *entry, const char *seps) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = entry; *p; ++p) {
    // strchr would also match a terminating zero, but the loop ends before it gets there. "a==b"
    // cut at "=" gives "a", "" and "b".
    if (strchr(seps, *p)) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  // The last field has no separator behind it. Even an empty entry gives one field, so callers may
  // read f[0] unchecked.
  out.push_back(cur);
  return out;
}

std::vector<static_lease> read_static_leases(const char *tag) {
  std::vector<static_lease> out;
  long count = setting_int(tag, "static_leasenum", 0, 1024, 0);
  std::vector<std::string> entries = list_words(nvram_safe_get("static_leases"));
  // Both limits apply: a count of 5 with 3 words reads 3 entries, and a count of 2 ignores the
  // third word.
  for (long i = 0; i < count && i < static_cast<long>(entries.size()); ++i) {
    std::vector<std::string> f = split_fields(entries[static_cast<size_t>(i)].c_str(), "=");
    while (f.size() < 4) f.emplace_back();
    if (f[0].empty() || f[1].empty() || f[2].empty()) continue;
    // Missing fields were filled with "" above, so "MAC=name=address" is complete here and its
    // empty minutes mean an infinite lease.
    static_lease l{f[0], f[1], f[2], f[3]};
    const char *bad = nullptr;
    if (f.size() > 4)
      bad = "more than four fields";
    else if (!parse_mac(l.mac.c_str(), nullptr))
      bad = "a bad MAC address";
    else if (!parse_host_name(l.name.c_str()))
      bad = "a bad host name";
    else if (!parse_ipv4(l.ip.c_str(), nullptr))
      bad = "a bad IP address";
    else if (!l.minutes.empty() && !parse_count(l.minutes.c_str(), 7, 0, 9999999, nullptr))
      bad = "a bad lease time";
    if (bad) {
      ov_logerr(tag, "static_leases: entry %ld has %s, skipped\n", i + 1, bad);
      continue;
    }
    out.push_back(l);
  }
  return out;
}

std::string mdhcpd_field(int type, int index) {
  std::vector<std::string> entries = list_words(nvram_safe_get("mdhcpd"));
  if (index < 0 || static_cast<size_t>(index) >= entries.size() || type < 0) return "";
  std::vector<std::string> f = split_fields(entries[static_cast<size_t>(index)].c_str(), "><:,");
  // The default covers an absent field alone: "br1>On>100>50" gives "3660" for type 4, while a
  // closing ">" makes that field present and empty, and "" is returned.
  if (static_cast<size_t>(type) >= f.size()) return type == 4 ? "3660" : "";
  return f[static_cast<size_t>(type)];
}

std::vector<dhcp_pool> read_dhcp_pools(const char *tag) {
  std::vector<dhcp_pool> out;
  if (!nvram_exists("mdhcpd_count")) return out;
  long n = setting_int(tag, "mdhcpd_count", 0, 64, 0);
  for (int i = 0; i < n; ++i) {
    dhcp_pool p;
    p.index = i;
    p.ifname = mdhcpd_field(0, i);
    std::string state = mdhcpd_field(1, i);
    // Past the end of the list mdhcpd_field returns "", so a count larger than the list ends up
    // here without a log line.
    if (state == "Off" || p.ifname.empty()) continue;
    // The name becomes part of the setting keys read below, so it has to be a proper interface
    // name first.
    if (!parse_ifname(p.ifname.c_str())) {
      ov_logerr(tag, "mdhcpd: pool %d has no valid interface name, skipped\n", i + 1);
      continue;
    }
    p.ipaddr = nvram_nget("%s_ipaddr", p.ifname.c_str());
    p.netmask = nvram_nget("%s_netmask", p.ifname.c_str());
    if (p.ipaddr.empty() || p.netmask.empty()) continue;
    // A state other than "On" or "Off" keeps the pool with on false; its range numbers are then
    // not checked and stay 0.
    p.on = state == "On";
    std::string first = mdhcpd_field(2, i), count = mdhcpd_field(3, i), lease = mdhcpd_field(4, i);
    unsigned long long first_n = 0, count_n = 0, lease_n = 0;
    const char *bad = nullptr;
    if (!parse_ipv4(p.ipaddr.c_str(), &p.addr))
      bad = "address setting";
    else if (!parse_lan_netmask(p.netmask.c_str(), &p.mask, nullptr))
      bad = "netmask setting";
    else if (p.on && !parse_count(first.c_str(), 3, 1, 254, &first_n))
      bad = "first host number";
    else if (p.on && !parse_count(count.c_str(), 5, 1, 99999, &count_n))
      bad = "address count";
    else if (p.on && !parse_count(lease.c_str(), 7, 0, 9999999, &lease_n))
      bad = "lease time";
    if (bad) {
      ov_logerr(tag, "mdhcpd: pool %d (%s) has a bad %s, skipped\n", i + 1, p.ifname.c_str(), bad);
      continue;
    }
    if (p.on) {
      p.first = static_cast<unsigned>(first_n);
      p.count = static_cast<unsigned>(count_n);
      p.lease = static_cast<unsigned>(lease_n);
      uint64_t net = ntohl(p.addr & p.mask) & 0xffffff00u;
      if (net + p.first + p.count - 1 > 0xffffffffu) {
        ov_logerr(tag, "mdhcpd: pool %d (%s) runs past the address space, skipped\n", i + 1, p.ifname.c_str());
        continue;
      }
    }
    out.push_back(p);
  }
  return out;
}

bool dnsmasq_serves_lan() { return nvram_matchi("dhcpfwd_enable", 0) || nvram_matchi("dns_crypt", 1); }

bool lan_dhcp_server_active() {
  return !getWET() && nvram_match("lan_proto", "dhcp") && nvram_matchi("dhcpfwd_enable", 0);
}

bool jffs_lease_file_usable() {
  if (!nvram_matchi("jffs_mounted", 1) || !nvram_matchi("dhcpd_usejffs", 1)) return false;
  // Appending nothing tests that the file can be opened for writing and leaves the stored leases
  // as they are.
  return append_file("/jffs/dnsmasq.leases", "", 0644) == 0;
}

// The result is buf itself, so it lives just as long as the caller's buffer.
const char *getdefaultconfig(const char *, char *buf, size_t size, const char *file) {
  ov_snprintf(buf, size, "/tmp/%s", file);
  return buf;
}

std::vector<std::string> get_if_list() {
  std::vector<std::string> out;
  DIR *d = opendir("/sys/class/net");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || !parse_ifname(e->d_name)) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting keeps text built from this list the same from one run to
  // the next.
  std::sort(out.begin(), out.end());
  return out;
}

int reload_process(const char *name) {
  if (pidof(name) <= 0) return -1;
  if (killall_leaders(name, SIGHUP) != 0) return -1;
  ov_loginfo(name, "config reloaded\n");
  return 0;
}
