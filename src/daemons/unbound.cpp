#include "daemons/unbound.h"

#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "unbound";
static const char kConf[] = "/tmp/unbound.conf";

// "access-control: <addr>/<prefix> allow" for the address setting addr_key
// and a local network's prefix; nothing (logged by the keys) when the
// address is not one or prefix is -1.
static void access_line(std::string &out, const char *addr_key, const char *mask_key, int prefix) {
  const char *addr = nvram_safe_get(addr_key);
  if (!parse_ipv4(addr, nullptr) || prefix < 0) {
    ov_logerr(kTag, "%s, %s: no address and netmask of a local network, left out\n", addr_key, mask_key);
    return;
  }
  strappendf(out, "access-control: %s/%d allow\n", addr, prefix);
}

// "/etc/hosts" line by line: the address and the first name of each line
// that has an IPv4 address and a valid host name.
static void local_data(std::string &out, const std::string &hosts) {
  static const char kSpace[] = " \t\r\v\f";
  size_t pos = 0;
  while (pos < hosts.size()) {
    size_t eol = hosts.find('\n', pos);
    if (eol == std::string::npos) eol = hosts.size();
    std::string line = hosts.substr(pos, eol - pos);
    pos = eol + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // The first two words, whole (a word too long for its kind is refused
    // by its parser, never cut into one that passes).
    size_t a = line.find_first_not_of(kSpace);
    if (a == std::string::npos) continue;
    size_t a_end = line.find_first_of(kSpace, a);
    if (a_end == std::string::npos) continue;
    size_t n = line.find_first_not_of(" \t", a_end);
    if (n == std::string::npos) continue;
    std::string addr = line.substr(a, a_end - a), name = line.substr(n, line.find_first_of(kSpace, n) - n);
    if (!parse_ipv4(addr.c_str(), nullptr) || !parse_host_name(name.c_str())) continue;
    strappendf(out, "local-data: \"%s A %s\"\n", name.c_str(), addr.c_str());
  }
}

std::string build_unbound_conf(const unbound_env &env) {
  std::string out;
  int port = nvram_matchi("dns_dnsmasq", 1) || nvram_matchi("smartdns", 1) ? UNBOUND_PORT : DNS_PORT;
  strappendf(out, "server:\nverbosity: 1\ninterface: 0.0.0.0@%d\n", port);
  if (nvram_match("ipv6_enable", "1")) strappendf(out, "interface: ::0@%d\n", port);
  out +=
      "outgoing-num-tcp: 10\n"
      "incoming-num-tcp: 10\n"
      "msg-buffer-size: 8192\n"
      "msg-cache-size: 1m\n"
      "num-queries-per-thread: 30\n"
      "rrset-cache-size: 2m\n"
      "infra-cache-numhosts: 200\n"
      "username: \"\"\n"
      "pidfile: \"/var/run/unbound.pid\"\n"
      "root-hints: \"/etc/unbound/named.cache\"\n"
      "target-fetch-policy: \"2 1 0 0 0 0\"\n"
      "harden-short-bufsize: yes\n"
      "harden-large-queries: yes\n"
      "auto-trust-anchor-file: \"/etc/unbound/root.key\"\n"
      "key-cache-size: 100k\n"
      "neg-cache-size: 10k\n";
  int n = env.nprocs < 1 ? 1 : env.nprocs;
  int slabs = 2;
  strappendf(out, "num-threads: %d\n", n);
  if (n <= 1) {
    out += "so-reuseport: yes\n";
  } else {
    out += "so-reuseport: no\n";
    while (slabs < n) slabs *= 2;
  }
  strappendf(out, "msg-cache-slabs: %d\nrrset-cache-slabs: %d\ninfra-cache-slabs: %d\nkey-cache-slabs: %d\n", slabs,
             slabs, slabs, slabs);
  int range = 1024 / n;
  if (range > 50) range -= 50;
  strappendf(out, "outgoing-range: %d\n", range);

  if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("radvd_enable", 1)) {
    const char *key = nvram_match("ipv6_typ", "ipv6to4") ? nullptr : "ipv6_prefix";
    const char *prefix = key ? nvram_safe_get(key) : "0:0:0:1::";
    if (parse_ipv6(prefix, nullptr))
      strappendf(out, "access-control: %s/64 allow\n", prefix);
    else if (*prefix)
      ov_logerr(kTag, "ipv6_prefix: \"%s\" is not an IPv6 prefix, left out\n", prefix);
  }
  out += "access-control: 127.0.0.0/8 allow\n";
  int lan_prefix;
  setting_lan_netmask(kTag, &lan_prefix);
  access_line(out, "lan_ipaddr", "lan_netmask", lan_prefix);
  if (port == DNS_PORT) {
    const char *lan_if = nvram_safe_get("lan_ifname");
    for (const std::string &name : env.ifaces) {
      if (name == env.wan_face || name == lan_if) continue;
      std::string ak = name + "_ipaddr", mk = name + "_netmask";
      const char *ip = nvram_safe_get(ak.c_str());
      if (!*ip || !strcmp(ip, "0.0.0.0")) continue;
      int prefix;
      if (!parse_lan_netmask(nvram_safe_get(mk.c_str()), nullptr, &prefix)) prefix = -1;
      access_line(out, ak.c_str(), mk.c_str(), prefix);
    }
  }
  local_data(out, env.hosts);
  out += "python:\nremote-control:\n";
  return out;
}

int start_unbound() {
  if (!nvram_matchi("recursive_dns", 1)) {
    stop_unbound();
    return 0;
  }
  unbound_env env;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  env.nprocs = n > 0 ? static_cast<int>(n) : 1;
  env.ifaces = get_if_list();
  env.wan_face = get_wan_face();
  if (!read_file("/etc/hosts", env.hosts)) env.hosts.clear();
  // Checked before it replaces the file a running unbound reloads: a
  // refused one leaves that unbound and its file as they are.
  int installed = install_checked(kTag, kConf, build_unbound_conf(env), 0644, {"unbound-checkconf", CHECKED_FILE});
  if (installed > 0) return 1;  // refused, and reported
  if (installed < 0) {
    ov_logerr(kTag, "%s: cannot be written, unbound not started\n", kConf);
    return op_failed(kTag, "start", "%s cannot be written", kConf);
  }
  // The static leases' names, so the resolver's clients find them too.
  bool first = true;
  for (const static_lease &l : read_static_leases(kTag)) {
    if (first) write_hosts_file();
    first = false;
    add_hosts_entry(l.name.c_str(), l.ip.c_str(), 1);
  }
  if (reload_process("unbound") == 0) return 0;
  // The trust anchor is rewritten by the daemon: it works on a copy of its
  // directory on tmpfs, made and mounted over the original once.
  if (access("/tmp/etc/unbound", F_OK) != 0) {
    make_dir("/tmp/etc", 0755);
    eval_va("cp", "-R", "/etc/unbound", "/tmp/etc");
    eval_va("mount", "--bind", "/tmp/etc/unbound", "/etc/unbound");
  }
  char path[64];
  return start_daemon_checked(kTag, "unbound", "-c", getdefaultconfig("unbound", path, sizeof path, "unbound.conf"));
}

int restart_unbound() { return start_unbound(); }
