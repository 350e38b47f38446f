/*
 * Turns the IPv6 LAN settings into configuration for radvd and dhcp6s and starts both daemons.
 * Unless a custom text is set, each start function gathers the machine's state with
 * read_ipv6_lan_facts and passes it to a builder, which adds the settings and returns the file's
 * text. The radvd file is tested before use and a reload is tried before a new start; the dhcp6s
 * file is written directly. Both builders depend on the dhcp6s settings, so the advertised flags
 * must keep matching what dhcp6s hands out.
 */
#include "daemons/radvd.h"

#include <arpa/inet.h>

#include <cstring>

#include "daemons/dns_common.h"
#include "daemons/simple_stops.h"
#include "kit/install.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kRadvdConf[] = "/tmp/radvd.conf";
static const char kDhcp6sConf[] = "/tmp/dhcp6s.conf";
enum { RDNSS_PER_BLOCK = 3, IPV6_MIN_MTU = 1280 };

static bool on(const char *key) { return nvram_match(key, "1"); }

// The link MTU the settings ask for; -1 when they hold none that parses.
static long wanted_link_mtu(const char *tag) {
  bool native = nvram_match("ipv6_typ", "ipv6native");
  long v;
  // A set ipv6_mtu wins over wan_mtu and is returned as it is, even 0 or 9000; build_radvd_conf
  // does the range check.
  if (!nvram_empty("ipv6_mtu")) {
    if (parse_int_in(nvram_safe_get("ipv6_mtu"), 0, 65535, &v)) return v;
    ov_logerr(tag, "ipv6_mtu: not a number, no link MTU advertised\n");
    return -1;
  }
  long wan = 1500;
  if (!nvram_empty("wan_mtu") && !parse_int_in(nvram_safe_get("wan_mtu"), 0, 65535, &wan)) {
    ov_logerr(tag, "wan_mtu: not a number, no link MTU advertised\n");
    return -1;
  }
  // A tunnel puts a 20-byte IPv4 header before each IPv6 packet: wan_mtu 1492 leaves 1472, while
  // native IPv6 keeps 1492.
  return native ? wan : wan - 20;
}

std::string build_radvd_conf(const ipv6_lan_facts &f, const char *tag) {
  if (!parse_ifname(f.lan.c_str())) return "";
  // dhcp6s has addresses to give only from the sequential pool or from host entries. In that case
  // AdvManagedFlag goes on and AdvAutonomous off, so clients ask DHCPv6 instead of forming their
  // own address.
  bool managed = on("dhcp6s_enable") && (on("dhcp6s_seq_ips") || !nvram_empty("dhcp6s_hosts"));
  long mtu = wanted_link_mtu(tag);
  // A -1 was logged by wanted_link_mtu and skips this message. Example: wan_mtu 1290 on a tunnel
  // gives 1270, below 1280, so 0 is written and radvd sends no MTU option.
  if (mtu >= 0 && (mtu < IPV6_MIN_MTU || mtu > f.lan_mtu)) {
    ov_logerr(tag, "link MTU %ld is outside %d to %ld, advertised as 0 (none)\n", mtu, IPV6_MIN_MTU, f.lan_mtu);
    mtu = 0;
  }
  if (mtu < 0) mtu = 0;
  bool to4 = nvram_match("ipv6_typ", "ipv6to4");
  // For 6to4, radvd fills the upper 48 bits from the IPv4 address of Base6to4Interface, so only
  // the subnet number 1 is given here.
  std::string prefix = to4 ? "0:0:0:1::" : ipv6_prefix_setting(tag);
  // With "::" radvd advertises the prefixes it finds on the LAN interface itself.
  if (prefix.empty()) prefix = "::";
  std::string base;
  if (to4) {
    if (parse_ifname(f.wan_face.c_str()))
      base = strfmt("  Base6to4Interface %s;\n", f.wan_face.c_str());
    else
      ov_logerr(tag, "6to4 without a WAN interface, no Base6to4Interface\n");
  }
  // The prefix lifetimes of 30 and 20 seconds must stay above the 10-second maximum interval, or
  // the prefix would lapse between two advertisements.
  std::string out = strfmt(
      "interface %s\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n MaxRtrAdvInterval 10;\n"
      " AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n AdvLinkMTU %ld;\n prefix %s/64 \n {\n"
      "  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n%s };\n",
      f.lan.c_str(), managed ? "on" : "off", mtu, prefix.c_str(), managed ? "off" : "on", base.c_str());
  // Four servers give two RDNSS lines, of three and of one; no servers give none.
  for (size_t i = 0; i < f.dns.size(); i += RDNSS_PER_BLOCK) {
    out += " RDNSS";
    for (size_t j = i; j < f.dns.size() && j < i + RDNSS_PER_BLOCK; ++j) strappendf(out, " %s", f.dns[j].c_str());
    out += "{};\n";
  }
  out += "};\n";
  return out;
}

// The prefix with its last 16 bits set to low, as text.
static std::string prefix_host(const std::string &prefix, unsigned low) {
  in6_addr a;
  if (!parse_ipv6(prefix.c_str(), &a)) return "";
  // The address bytes are in network order, so the high byte comes first: 2001:db8:0:1:: with
  // 0x1000 becomes 2001:db8:0:1::1000.
  a.s6_addr[14] = static_cast<unsigned char>(low >> 8);
  a.s6_addr[15] = static_cast<unsigned char>(low & 0xff);
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, text, sizeof(text)) ? text : "";
}

std::string build_dhcp6s_conf(const ipv6_lan_facts &f, const char *tag) {
  if (!parse_ifname(f.lan.c_str())) return "";
  std::string out = "option refreshtime 900;\n";
  std::vector<std::string> servers;
  // With dnsmasq on, clients are sent to this machine's LAN address; otherwise they get the
  // upstream servers directly.
  if (on("dnsmasq_enable")) {
    if (!f.lan_addr.empty()) servers.push_back(f.lan_addr);
  } else {
    servers = f.dns;
  }
  out += "option domain-name-servers";
  for (const auto &s : servers) strappendf(out, " %s", s.c_str());
  out += ";\n";
  if (const char *d = nvram_safe_get("ipv6_get_domain"); *d) {
    if (parse_domain_name(d))
      strappendf(out, "option domain-name \"%s\";\n", d);
    else
      ov_logerr(tag, "ipv6_get_domain: not a domain name, left out\n");
  }
  strappendf(out, "\ninterface %s {\n", f.lan.c_str());
  std::string prefix = on("dhcp6s_seq_ips") ? ipv6_prefix_setting(tag) : "";
  if (on("dhcp6s_seq_ips") && prefix.empty()) ov_logerr(tag, "sequential addresses without ipv6_prefix: no pool\n");
  // The pool is a block of its own, so the interface block is closed before it; the other branch
  // has to close it too. The range runs from ::1000 to ::ffff, leaving the addresses below ::1000
  // free for fixed use.
  if (!prefix.empty()) {
    out += "\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\n";
    strappendf(out, "pool pool1 {\n \t range %s to %s;\n};\n", prefix_host(prefix, 0x1000).c_str(),
               prefix_host(prefix, 0xffff).c_str());
  } else {
    out += "\tallow rapid-commit;\n};\n";
  }
  if (const char *h = nvram_safe_get("dhcp6s_hosts"); *h) strappendf(out, "\n%s\n", h);
  return out;
}

ipv6_lan_facts read_ipv6_lan_facts(const char *tag) {
  ipv6_lan_facts f;
  f.lan = setting_ifname(tag, "lan_ifname");
  f.wan_face = get_wan_face();
  if (!f.lan.empty()) {
    f.lan_addr = if_global_ipv6(f.lan.c_str());
    std::string text;
    long mtu;
    // The newline that ends the sysfs value is stripped before parsing. If the file can't be read
    // or the value is out of range, lan_mtu keeps its default of 1500.
    if (read_file(strfmt("/sys/class/net/%s/mtu", f.lan.c_str()).c_str(), text)) {
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (parse_int_in(text.c_str(), 68, 65535, &mtu)) f.lan_mtu = mtu;
    }
  }
  f.dns = ipv6_dns_servers(tag);
  return f;
}

int start_radvd() {
  static const char tag[] = "radvd";
  if (!on("ipv6_enable") || !on("radvd_enable")) {
    stop_radvd();
    return 0;
  }
  // The machine announces itself as a router, so the kernel has to forward IPv6 between its
  // interfaces.
  writeprocsysnet("ipv6/conf/all/forwarding", "1");
  std::string text;
  if (on("radvd_custom")) {
    text = nvram_safe_get("radvd_conf");
  } else {
    text = build_radvd_conf(read_ipv6_lan_facts(tag), tag);
    if (text.empty()) return op_failed(tag, "start", "lan_ifname: no LAN interface");
  }
  if (install_checked(tag, kRadvdConf, text, 0644, {"radvd", "--configtest", "-C", CHECKED_FILE}) != 0) return 1;
  if (reload_process("radvd") == 0) return 0;
  return start_daemon_checked(tag, "radvd", "-C", kRadvdConf);
}

int restart_radvd() { return start_radvd(); }

int start_dhcp6s() {
  static const char tag[] = "dhcp6s";
  if (!on("ipv6_enable") || !on("dhcp6s_enable")) return 0;
  // Written before the launch because dhcp6s reads its server identity at startup; deriving it
  // from the LAN hardware address keeps it the same across restarts.
  write_duid_file("/var/dhcp6s_duid", nvram_safe_get("lan_hwaddr"), tag);
  ipv6_lan_facts f = read_ipv6_lan_facts(tag);
  // Checked for a custom configuration too, since the interface name is also the daemon's last
  // argument.
  if (f.lan.empty()) return op_failed(tag, "start", "lan_ifname: no LAN interface");
  if (on("dhcp6s_custom")) {
    if (nvram_exists("dhcp6s_conf") && write_file(kDhcp6sConf, nvram_safe_get("dhcp6s_conf")) != 0)
      return op_failed(tag, "start", "cannot write %s", kDhcp6sConf);
  } else if (write_file(kDhcp6sConf, build_dhcp6s_conf(f, tag)) != 0) {
    return op_failed(tag, "start", "cannot write %s", kDhcp6sConf);
  }
  return start_daemon_checked(tag, "dhcp6s", "-c", kDhcp6sConf, f.lan.c_str());
}
