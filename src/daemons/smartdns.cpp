/*
 * Builds the smartdns configuration from nvram settings and starts the daemon with it.
 * start_smartdns first gathers what is not a plain setting, the lease file's state and the
 * upstream servers, into smartdns_env; build_smartdns_conf turns that and the settings into text,
 * which must be written before the daemon starts.
 */
#include "daemons/smartdns.h"

#include "daemons/dns_common.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "smartdns";
static const char kConf[] = "/tmp/smartdns.conf";

std::string build_smartdns_conf(const smartdns_env &env) {
  std::string out;
  // With dnsmasq answering DNS, smartdns moves to its own port, as both cannot bind the same one.
  int port = nvram_matchi("dns_dnsmasq", 1) ? SMARTDNS_PORT : DNS_PORT;
  const char *host = nvram_safe_get("wan_hostname");
  if (*host) {
    if (parse_host_name(host))
      strappendf(out, "server-name %s\n", host);
    else
      ov_logerr(kTag, "wan_hostname: \"%s\" is not a host name, left out\n", host);
  }
  // Gives "bind [::]:port" with IPv6 and "bind :port" without.
  const char *any = nvram_matchi("ipv6_enable", 1) ? "[::]" : "";
  strappendf(out, "bind %s:%d\n", any, port);
  if (nvram_matchi("smartdns_tcp", 1)) strappendf(out, "bind-tcp %s:%d\n", any, port);
  if (nvram_matchi("smartdns_dualstack_ip_selection", 1)) out += "dualstack-ip-selection yes\n";
  if (nvram_matchi("smartdns_prefetch_domain", 1)) out += "prefetch-domain yes\n";
  if (nvram_matchi("smartdns_serve_expired", 1)) out += "serve-expired yes\n";
  out += "log-size 32K\nlog-num 1\nlog-level error\nlog-file /tmp/smartdns.log\n";
  if (!nvram_matchi("dns_dnsmasq", 1) && !nvram_matchi("dhcpd_usenvram", 1))
    strappendf(out, "dnsmasq-lease-file %s\n", env.jffs_leases ? "/jffs/dnsmasq.leases" : "/tmp/dnsmasq.leases");
  out += "ca-file /etc/ssl/ca-bundle.crt\nca-path /etc/ssl\n";
  if (nvram_match("tor_enable", "1")) {
    const char *lan_ip = nvram_safe_get("lan_ipaddr");
    if (parse_ipv4(lan_ip, nullptr))
      strappendf(out, "server %s:%d\n", lan_ip, TOR_DNS_PORT);
    else
      ov_logerr(kTag, "lan_ipaddr: \"%s\" is not an IPv4 address, Tor DNS left out\n", lan_ip);
  }
  // A local Unbound takes the place of the upstream list; the two are never written together.
  if (nvram_matchi("recursive_dns", 1)) {
    strappendf(out, "server 127.0.0.1:%d\n", UNBOUND_PORT);
  } else if (nvram_matchi("smartdns_use_dns", 0)) {
    for (const std::string &s : env.dns_servers)
      if (parse_ip(s.c_str(), nullptr)) strappendf(out, "server %s\n", s.c_str());
  }
  std::string user;
  // Carriage returns are dropped so that lines end in a plain newline.
  for (const char *p = nvram_safe_get("smartdns_options"); *p; ++p)
    if (*p != '\r') user += *p;
  if (!user.empty()) {
    out += user;
    // Ends the last option line if the setting did not.
    if (user.back() != '\n') out += '\n';
  }
  return out;
}

int start_smartdns() {
  if (!nvram_matchi("smartdns", 1)) return 0;
  smartdns_env env;
  // The same condition under which the builder writes the lease file line; keep the two alike, or
  // jffs_leases stays false and the /tmp path is written.
  if (!nvram_matchi("dns_dnsmasq", 1) && !nvram_matchi("dhcpd_usenvram", 1)) env.jffs_leases = jffs_lease_file_usable();
  env.dns_servers = get_dns_list();
  if (write_file(kConf, build_smartdns_conf(env)) != 0)
    return op_failed(kTag, "start", "%s cannot be written, smartdns not started", kConf);
  char path[64];
  return start_daemon_checked(kTag, "smartdns", "-c", getdefaultconfig("smartdns", path, sizeof path, "smartdns.conf"));
}
