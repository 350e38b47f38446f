/*
 * Builds the dnsmasq configuration from the settings and a snapshot of the system, and starts,
 * stops and restarts the daemon with it. A start first settles which resolver wins, then builds
 * the text, has dnsmasq test it, and only after that stops the old process and brings up the
 * helpers and the new daemon. The static leases read while building travel along in the result, so
 * the hosts entries match the dhcp-host lines. Stopping dnsmasq also stops smartdns, which is why
 * the helpers are started after the stop.
 */
#include "daemons/dnsmasq.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemons/simple_stops.h"
#include "daemons/smartdns.h"
#include "kit/call.h"
#include "kit/install.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "dnsmasq";
static const char kConf[] = "/tmp/dnsmasq.conf";
static const char kLeaseScript[] = "/etc/lease_update.sh";
// The address browsers ask to learn that encrypted DNS is not wanted here.
static const char kCanaryDomain[] = "use-application-dns.net";
// The proxy's own configuration address in transparent mode.
static const char kProxyWpad[] = "http://config.privoxy.org/wpad.dat";

// Names lie back to back, each closed by its own "\0"; the literal's own final zero then forms an
// empty name that ends the loops in build_dnsmasq_conf. A new name without its "\0" would melt
// into the next one.
const char dns_block_os_telemetry[] =
    "a-0001.a-msedge.net\0"
    "alpha.telemetry.microsoft.com\0"
    "browser.events.data.msn.com\0"
    "ceuswatcab01.blob.core.windows.net\0"
    "ceuswatcab02.blob.core.windows.net\0"
    "choice.microsoft.com\0"
    "choice.microsoft.com.nsatc.net\0"
    "compatexchange.cloudapp.net\0"
    "corp.sts.microsoft.com\0"
    "corpext.msitadfs.glbdns2.microsoft.com\0"
    "cs1.wpc.v0cdn.net\0"
    "dc.services.visualstudio.com\0"
    "df.telemetry.microsoft.com\0"
    "diagnostics.support.microsoft.com\0"
    "eaus2watcab01.blob.core.windows.net\0"
    "eaus2watcab02.blob.core.windows.net\0"
    "fe2.update.microsoft.com.akadns.net\0"
    "feedback.microsoft-hohm.com\0"
    "feedback.search.microsoft.com\0"
    "feedback.windows.com\0"
    "functional.events.data.microsoft.com\0"
    "i1.services.social.microsoft.com\0"
    "i1.services.social.microsoft.com.nsatc.net\0"
    "kmwatsonc.events.data.microsoft.com\0"
    "modern.watson.data.microsoft.com\0"
    "oca.microsoft.com\0"
    "oca.telemetry.microsoft.com\0"
    "oca.telemetry.microsoft.com.nsatc.net\0"
    "pre.footprintpredict.com\0"
    "redir.metaservices.microsoft.com\0"
    "reports.wes.df.telemetry.microsoft.com\0"
    "self.events.data.microsoft.com\0"
    "services.wes.df.telemetry.microsoft.com\0"
    "settings-sandbox.data.microsoft.com\0"
    "settings-win.data.microsoft.com\0"
    "sls.update.microsoft.com.akadns.net\0"
    "sqm.df.telemetry.microsoft.com\0"
    "sqm.telemetry.microsoft.com\0"
    "sqm.telemetry.microsoft.com.nsatc.net\0"
    "statsfe1.ws.microsoft.com\0"
    "statsfe2.update.microsoft.com.akadns.net\0"
    "statsfe2.ws.microsoft.com\0"
    "survey.watson.microsoft.com\0"
    "telecommand.telemetry.microsoft.com\0"
    "telecommand.telemetry.microsoft.com.nsatc.net\0"
    "telemetry.appex.bing.net\0"
    "telemetry.microsoft.com\0"
    "telemetry.remoteapp.windowsazure.com\0"
    "telemetry.urs.microsoft.com\0"
    "umwatson.events.data.microsoft.com\0"
    "v10.events.data.microsoft.com\0"
    "v10.vortex-win.data.microsoft.com\0"
    "v20.events.data.microsoft.com\0"
    "vortex-sandbox.data.microsoft.com\0"
    "vortex-win.data.microsoft.com\0"
    "vortex.data.microsoft.com\0"
    "watson.events.data.microsoft.com\0"
    "watson.live.com\0"
    "watson.microsoft.com\0"
    "watson.ppe.telemetry.microsoft.com\0"
    "watson.telemetry.microsoft.com\0"
    "watson.telemetry.microsoft.com.nsatc.net\0"
    "wes.df.telemetry.microsoft.com\0"
    "weus2watcab01.blob.core.windows.net\0"
    "weus2watcab02.blob.core.windows.net\0";

const char dns_block_equipment_telemetry[] =
    "trace.svc.ui.com\0"
    "trace.svc.ubnt.com\0"
    "crash-report.svc.ui.com\0"
    "crash-report.svc.ubnt.com\0";

// smartdns beats dns_crypt, and dns_crypt beats recursive_dns. The order of the two tests matters:
// with all three at 1, dns_crypt is cleared first, so the second test no longer applies and
// recursive_dns stays 1 beside smartdns.
void dnsmasq_settle_settings() {
  if (nvram_matchi("smartdns", 1) && !nvram_matchi("dns_crypt", 0)) nvram_seti("dns_crypt", 0);
  if (nvram_matchi("dns_crypt", 1) && !nvram_matchi("recursive_dns", 0)) nvram_seti("recursive_dns", 0);
}

// A comma-separated list of which every element passes ok; "" (logged) if
// one does not.
static std::string list_setting(const char *key, bool (*ok)(const char *), const char *what) {
  const char *v = nvram_safe_get(key);
  // One bad element rejects the whole list, so a partly usable value never reaches the
  // configuration.
  if (parse_word_list(v, ',', ok, nullptr)) return v;
  ov_logerr(kTag, "%s: \"%s\" is not a list of %s, left out\n", key, v, what);
  return "";
}

static bool ip_ok(const char *s) { return parse_ip(s, nullptr); }

static const std::string *ipv6_of(const dnsmasq_env &env, const std::string &ifname) {
  // The pointer leads into env and is valid as long as env is. An interface recorded with an empty
  // address counts as having none.
  for (auto &p : env.ipv6)
    if (p.first == ifname && !p.second.empty()) return &p.second;
  return nullptr;
}

static void add_unique(std::vector<std::string> &items, const std::string &item) {
  // Dropping empty items here lets callers pass a setting straight in, even when its check failed
  // and gave "".
  if (item.empty() || std::find(items.begin(), items.end(), item) != items.end()) return;
  items.push_back(item);
}

static std::string join(const std::vector<std::string> &items) {
  std::string out;
  for (auto &i : items) {
    if (!out.empty()) out += ',';
    out += i;
  }
  return out;
}

// The interfaces other than WAN and LAN that carry an address of their own,
// with that address.
static std::vector<std::pair<std::string, std::string>> other_ifaces(const dnsmasq_env &env,
                                                                     const std::string &lan_if) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string &name : env.ifaces) {
    if (name == env.wan_face || name == lan_if) continue;
    const char *ip = nvram_nget("%s_ipaddr", name.c_str());
    if (!*ip || !strcmp(ip, "0.0.0.0")) continue;
    if (!parse_ipv4(ip, nullptr)) {
      ov_logerr(kTag, "%s_ipaddr: \"%s\" is not an IPv4 address, %s left out\n", name.c_str(), ip, name.c_str());
      continue;
    }
    out.emplace_back(name, ip);
  }
  return out;
}

// Picks one of two forms for the line: "interface=" with names, or "listen-address=" with
// addresses when the PPTP server is on and no hotspot is. by_address remembers the choice so that
// the pools added at the end use the same kind of item; mixing names into an address list would
// make the line invalid.
static std::string listen_line(const dnsmasq_env &env, const std::vector<dhcp_pool> &pools) {
  bool serves = dnsmasq_serves_lan();
  bool ipv6 = nvram_matchi("ipv6_enable", 1);
  std::string lan_if = setting_ifname(kTag, "lan_ifname");
  std::vector<std::string> items;
  std::string head;
  bool by_address = false;
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    head = "interface=";
    std::string hs = setting_ifname(kTag, nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface");
    add_unique(items, hs);
    // The hotspot interface may be the LAN interface itself, which is then listed once.
    if (serves && hs != lan_if) add_unique(items, lan_if);
  } else if (nvram_matchi("pptpd_enable", 1)) {
    head = "listen-address=";
    by_address = true;
    // With "interface=" dnsmasq adds loopback by itself, but with "listen-address=" it does not,
    // so the router's own lookups need this entry.
    items.emplace_back("127.0.0.1");
    if (serves) {
      add_unique(items, setting_ipv4(kTag, "lan_ipaddr"));
      if (const std::string *v6 = ipv6_of(env, lan_if); v6 && ipv6) add_unique(items, *v6);
    }
    for (auto &o : other_ifaces(env, lan_if)) add_unique(items, o.second);
    if (nvram_exists("dnsmasq_addlisten"))
      add_unique(items, list_setting("dnsmasq_addlisten", ip_ok, "addresses"));
  } else {
    head = "interface=";
    if (serves) add_unique(items, lan_if);
    for (auto &o : other_ifaces(env, lan_if)) add_unique(items, o.first);
    if (nvram_exists("dnsmasq_addif")) add_unique(items, list_setting("dnsmasq_addif", parse_ifname, "interfaces"));
    if (nvram_exists("dnsmasq_addifvpn"))
      add_unique(items, list_setting("dnsmasq_addifvpn", parse_ifname, "interfaces"));
  }
  // Pools that are not "On" are listed too: they get no DHCP range, but DNS is still answered on
  // their interface.
  for (const dhcp_pool &p : pools) {
    if (by_address) {
      add_unique(items, p.ipaddr);
      if (const std::string *v6 = ipv6_of(env, p.ifname); v6 && ipv6) add_unique(items, *v6);
    } else {
      add_unique(items, p.ifname);
    }
  }
  return head + join(items) + "\n";
}

static std::string addr_text(uint32_t host_order) {
  return strfmt("%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 0xff, (host_order >> 8) & 0xff,
                host_order & 0xff);
}

static void dhcp_block(std::string &out, const dnsmasq_env &env, const std::vector<dhcp_pool> &pools,
                       dnsmasq_conf &conf) {
  bool active = lan_dhcp_server_active();
  long pool_count = nvram_exists("mdhcpd_count") ? setting_int(kTag, "mdhcpd_count", 0, 64, 0) : 0;
  // The extra pools can need DHCP while the LAN server is inactive, so either one is enough to go
  // on.
  if (!active && pool_count <= 0) return;
  std::string lan_if = setting_ifname(kTag, "lan_ifname");
  in_addr_t lan_addr = 0;
  std::string lan_ip = setting_ipv4(kTag, "lan_ipaddr", &lan_addr);
  long dhcp_num = setting_int(kTag, "dhcp_num", 0, 65535, 0);
  long lease_num = setting_int(kTag, "static_leasenum", 0, 1024, 0);

  // With leasefile-ro dnsmasq writes no lease file and leaves the keeping of leases to the script,
  // which it calls on lease changes.
  if (nvram_matchi("dhcpd_usenvram", 1)) {
    out += "leasefile-ro\n";
    strappendf(out, "dhcp-script=%s\n", kLeaseScript);
  } else {
    strappendf(out, "dhcp-leasefile=%s\n", env.jffs_leases ? "/jffs/dnsmasq.leases" : "/tmp/dnsmasq.leases");
  }

  // Sums what can be handed out: dhcp_num 100, static_leasenum 5 and one "On" pool of 50 give 155.
  // With the LAN server inactive just the pools count.
  long lease_max = active ? dhcp_num + lease_num : 0;
  for (const dhcp_pool &p : pools)
    if (p.on) lease_max += p.count;
  strappendf(out, "dhcp-lease-max=%ld\n", lease_max);

  // Option 3 is the default gateway. The leading interface name is a tag that dnsmasq sets on
  // requests arriving there, so clients of each network get their own gateway.
  if (active && !lan_if.empty() && !lan_ip.empty()) strappendf(out, "dhcp-option=%s,3,%s\n", lan_if.c_str(), lan_ip.c_str());
  for (const dhcp_pool &p : pools)
    if (p.on) strappendf(out, "dhcp-option=%s,3,%s\n", p.ifname.c_str(), p.ipaddr.c_str());

  // Option 44 names the WINS server; without a tag it goes to clients on every served network.
  std::string wins = setting_ipv4(kTag, "wan_wins");
  if (!wins.empty() && wins != "0.0.0.0") strappendf(out, "dhcp-option=44,%s\n", wins.c_str());

  if (nvram_matchi("dns_dnsmasq", 0)) {
    // Port 0 switches off the DNS side of dnsmasq while DHCP goes on, so clients must be told
    // another resolver through option 6.
    out += "port=0\n";
    // A resolver on the router answers at the LAN address; otherwise clients are sent to the
    // upstream servers directly.
    if (nvram_matchi("recursive_dns", 1) || nvram_matchi("smartdns", 1)) {
      if (!lan_ip.empty()) strappendf(out, "dhcp-option=6,%s\n", lan_ip.c_str());
    } else {
      std::string line = "dhcp-option=6";
      int n = 0;
      for (const std::string &s : env.dns_servers) {
        // Option 6 carries IPv4 addresses only, so upstream servers given as IPv6 are passed over.
        if (!parse_ipv4(s.c_str(), nullptr)) continue;
        strappendf(line, ",%s", s.c_str());
        ++n;
      }
      // Without a usable server the line is left out, because an option 6 without addresses would
      // tell dnsmasq to send no DNS server.
      if (n > 0) out += line + "\n";
    }
  }

  if (nvram_matchi("auth_dnsmasq", 1)) out += "dhcp-authoritative\n";

  if (active && !lan_if.empty()) {
    in_addr_t start = 0;
    std::string netmask = setting_lan_netmask(kTag);
    std::string first = setting_ipv4(kTag, "dhcp_start", &start);
    long lease = setting_int(kTag, "dhcp_lease", 1, 9999999, 1440);
    uint64_t s = ntohl(start);
    if (first.empty() || netmask.empty() || dhcp_num < 1) {
      ov_logerr(kTag, "dhcp_start, dhcp_num, lan_netmask: no usable LAN range, left out\n");
    } else if (s + static_cast<uint64_t>(dhcp_num) - 1 > 0xffffffffu) {
      ov_logerr(kTag, "dhcp_num: the LAN range runs past the address space, left out\n");
    } else {
      strappendf(out, "dhcp-range=%s,%s,%s,%s,%ldm\n", lan_if.c_str(), addr_text(static_cast<uint32_t>(s)).c_str(),
                 addr_text(static_cast<uint32_t>(s + static_cast<uint64_t>(dhcp_num) - 1)).c_str(), netmask.c_str(),
                 lease);
    }
  }

  for (const dhcp_pool &p : pools) {
    if (!p.on) continue;
    // The same base that read_dhcp_pools used for its overflow test, so the sums below fit in 32
    // bits.
    uint32_t net = ntohl(p.addr & p.mask) & 0xffffff00u;
    strappendf(out, "dhcp-range=%s,%s,%s,%s,%um\n", p.ifname.c_str(), addr_text(net + p.first).c_str(),
               addr_text(net + p.first + p.count - 1).c_str(), p.netmask.c_str(), p.lease);
  }

  if (lease_num > 0) {
    // Kept in conf so that the start can write hosts entries for exactly these leases.
    conf.leases = read_static_leases(kTag);
    for (const static_lease &l : conf.leases) {
      // The trailing comma waits for the lease time: minutes "60" end the line with "60m", empty
      // minutes with "infinite".
      strappendf(out, "dhcp-host=%s,%s,%s,", l.mac.c_str(), l.name.c_str(), l.ip.c_str());
      if (l.minutes.empty())
        out += "infinite\n";
      else
        strappendf(out, "%sm\n", l.minutes.c_str());
    }
  }
}

// Reads the settings and env and returns text and leases; it writes no file and starts nothing.
// dnsmasq_settle_settings should have run before, so that the resolver named here is the one the
// start brings up.
dnsmasq_conf build_dnsmasq_conf(const dnsmasq_env &env) {
  dnsmasq_conf conf;
  std::string &out = conf.text;
  std::vector<dhcp_pool> pools = read_dhcp_pools(kTag);
  bool smartdns = nvram_matchi("smartdns", 1);
  bool dns_crypt = !smartdns && nvram_matchi("dns_crypt", 1);
  // Can be true together with smartdns; the test for the unbound line below then leaves it out, as
  // dnsmasq asks smartdns alone.
  bool recursive = !dns_crypt && nvram_matchi("recursive_dns", 1);

  out += listen_line(env, pools);
  // Takes effect when no local resolver is chosen: the no-resolv written with each of those makes
  // dnsmasq ignore this file, so queries do not leak to the upstream servers.
  out += "resolv-file=/tmp/resolv.dnsmasq\n";
  if (nvram_matchi("dnsmasq_strict", 1)) out += "strict-order\n";
  if (smartdns) strappendf(out, "server=127.0.0.1#%d\nno-resolv\n", SMARTDNS_PORT);
  if (dns_crypt) strappendf(out, "server=127.0.0.1#%d\nno-resolv\n", DNSCRYPT_PORT);
  if (recursive && !smartdns) strappendf(out, "server=127.0.0.1#%d\nno-resolv\n", UNBOUND_PORT);
  // Comes without no-resolv, so the Tor resolver joins the other servers instead of replacing
  // them.
  if (nvram_match("tor_enable", "1") && !smartdns) {
    std::string lan_ip = setting_ipv4(kTag, "lan_ipaddr");
    if (!lan_ip.empty()) strappendf(out, "server=%s#%d\n", lan_ip.c_str(), TOR_DNS_PORT);
  }

  const char *domain_key = nullptr;
  // With "wan", wan_domain goes before wan_get_domain, and if both are empty no domain is written;
  // lan_domain is not a fallback in that case.
  if (nvram_match("dhcp_domain", "wan"))
    domain_key = !nvram_empty("wan_domain") ? "wan_domain" : !nvram_empty("wan_get_domain") ? "wan_get_domain" : nullptr;
  else if (!nvram_empty("lan_domain"))
    domain_key = "lan_domain";
  if (domain_key) {
    const char *d = nvram_safe_get(domain_key);
    if (parse_host_name(d))
      strappendf(out, "domain=%s\n", d);
    else
      ov_logerr(kTag, "%s: \"%s\" is not a domain name, left out\n", domain_key, d);
  }

  dhcp_block(out, env, pools, conf);

  out += "bogus-priv\nconf-file=/etc/rfc6761.conf\nclear-on-reload\n";
  if (nvram_matchi("dnssec", 1)) {
    out += "conf-file=/etc/trust-anchors.conf\ndnssec\n";
    // DNSSEC signatures are valid for a period of time, so with a wrong clock good answers would
    // fail. Without NTP the time check is therefore turned off.
    if (!nvram_matchi("ntp_enable", 1)) out += "dnssec-no-timecheck\n";
    out += nvram_matchi("dnssec_cu", 1) ? "dnssec-check-unsigned\n" : "dnssec-check-unsigned=no\n";
  }
  if (nvram_matchi("dnssec_proxy", 1)) out += "proxy-dnssec\n";
  if (nvram_matchi("dnsmasq_rc", 1)) out += "dhcp-rapid-commit\n";
  if (nvram_matchi("dnsmasq_no_dns_rebind", 1)) out += "stop-dns-rebind\n";
  if (nvram_matchi("dnsmasq_add_mac", 1)) out += "add-mac\n";

  if (!nvram_matchi("privoxy_enable", 1)) {
    // Option 252 is the proxy autoconfiguration address. The file receives a quoted \n, a
    // practically empty value that stops clients from asking for it again and again.
    out += "dhcp-option=252,\"\\n\"\n";
  } else if (nvram_matchi("privoxy_transp_enable", 1)) {
    strappendf(out, "dhcp-option=252,%s\n", kProxyWpad);
  } else {
    std::string lan_ip = setting_ipv4(kTag, "lan_ipaddr");
    if (!lan_ip.empty()) strappendf(out, "dhcp-option=252,http://%s/wpad.dat\n", lan_ip.c_str());
  }

  // The user's lines are appended further down, so a cache-size or dns-forward-max found in them
  // replaces the built-in line. The search is plain text: a match anywhere is enough.
  const char *options = nvram_safe_get("dnsmasq_options");
  if (smartdns && !nvram_matchi("dnssec", 1))
    out += "cache-size=0\n";
  else if (!strstr(options, "cache-size="))
    strappendf(out, "cache-size=%ld\n", setting_int(kTag, "dnsmasq_cachesize", 0, 1000000, 1500));
  if (!strstr(options, "dns-forward-max="))
    strappendf(out, "dns-forward-max=%ld\n", setting_int(kTag, "dnsmasq_forward_max", 1, 100000, 150));

  if (nvram_matchi("dnsmasq_ms_telemetry", 1))
    for (const char *n = dns_block_os_telemetry; *n; n += strlen(n) + 1) strappendf(out, "server=/%s/\n", n);
  // As in the loop before, "server=/name/" without an address makes dnsmasq answer for the name
  // and its subdomains itself and never forward them, so they do not resolve.
  if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
    for (const char *n = dns_block_equipment_telemetry; *n; n += strlen(n) + 1) strappendf(out, "server=/%s/\n", n);
  if (nvram_matchi("dns_redirectdot", 1)) strappendf(out, "address=/%s/\n", kCanaryDomain);

  // The user's own lines, as typed; carriage returns from the web form
  // dropped and the last line ended.
  std::string user;
  for (const char *p = options; *p; ++p)
    if (*p != '\r') user += *p;
  // These lines come last, and the closing newline keeps the file's final line whole.
  if (!user.empty()) {
    out += user;
    if (user.back() != '\n') out += '\n';
  }
  return conf;
}

// Collects what the builder needs from the running system. The IPv6 addresses are looked up just
// with ipv6_enable at 1, for the LAN and for the interfaces of the pools in use.
dnsmasq_env dnsmasq_current_env() {
  dnsmasq_env env;
  env.ifaces = get_if_list();
  env.wan_face = get_wan_face();
  if (nvram_matchi("ipv6_enable", 1)) {
    std::vector<std::string> names{nvram_safe_get("lan_ifname")};
    for (const dhcp_pool &p : read_dhcp_pools(kTag)) names.push_back(p.ifname);
    for (const std::string &n : names)
      if (parse_ifname(n.c_str())) env.ipv6.emplace_back(n, if_global_ipv6(n.c_str()));
  }
  env.jffs_leases = jffs_lease_file_usable();
  env.dns_servers = get_dns_list();
  return env;
}

// The lease names go into the hosts file (the first one rebuilds it), and
// with a changed lease list the stored lease of each address is dropped.
static void apply_static_leases(const std::vector<static_lease> &leases, bool changed) {
  bool first = true;
  for (const static_lease &l : leases) {
    if (changed) {
      char key[64];
      ov_snprintf(key, sizeof key, "dnsmasq_lease_%s", l.ip.c_str());
      if (nvram_exists(key)) nvram_unset(key);
    }
    // With recursive_dns at 1 no hosts entries are made, but the stored leases above are still
    // dropped, so this test has to stay below that step.
    if (nvram_matchi("recursive_dns", 1)) continue;
    // Done once, before the first name: rebuilding again would lose the names already added. With
    // no leases the file is not touched here.
    if (first) write_hosts_file();
    first = false;
    add_hosts_entry(l.name.c_str(), l.ip.c_str(), 1);
  }
}

// The start, and the restart (restart: the running daemons are stopped in
// any case, as a stop would). The new configuration is built and checked
// first: a refused one leaves the running dnsmasq, its file and everything
// it uses as they are. Only then is a running dnsmasq stopped and the new
// one started.
static int start_dnsmasq_as(bool restart) {
  // A LAN set to serve DHCP needs dnsmasq, so the setting is switched back on and stored before it
  // is tested below.
  if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
    nvram_seti("dnsmasq_enable", 1);
    nvram_async_commit();
  }
  if (!nvram_matchi("dnsmasq_enable", 1)) {
    // Being disabled is a successful outcome: whatever still runs is stopped and 0 is returned.
    stop_dnsmasq();
    return 0;
  }
  // Has to come before the build, since both the configuration and the choice of helpers below
  // read these settings.
  dnsmasq_settle_settings();

  dnsmasq_conf conf = build_dnsmasq_conf(dnsmasq_current_env());
  // Three outcomes: above 0 dnsmasq's own test refused the text, below 0 the file could not be
  // written, and 0 means the new file is in place.
  int installed = install_checked(kTag, kConf, conf.text, 0644, {"dnsmasq", "--test", "-C", CHECKED_FILE});
  if (installed > 0) return 1;  // refused, and reported
  if (installed < 0) {
    ov_logerr(kTag, "%s: cannot be written, dnsmasq not started\n", kConf);
    return op_failed(kTag, "start", "%s cannot be written", kConf);
  }
  if (restart || pidof("dnsmasq") > 0) stop_dnsmasq();

  // Must follow the stop above, because stop_dnsmasq takes smartdns down as well.
  start_smartdns();
  bool leases_changed = nvram_state_change("static_leases") != 0;
  if (nvram_matchi("dns_crypt", 1)) {
    stop_process("dnscrypt-proxy", "daemon");
    const char *resolver = nvram_safe_get("dns_crypt_resolver");
    // A name starting with "-" would be taken by dnscrypt-proxy as an option. dnsmasq is still
    // started without the proxy.
    if (!*resolver || !cfg_value_ok(resolver) || resolver[0] == '-')
      ov_logerr(kTag, "dns_crypt_resolver: \"%s\" is no resolver name, dnscrypt-proxy not started\n", resolver);
    else
      log_eval_va("dnscrypt-proxy", "-d", "-S", "-a", "127.0.0.1:30", "-R", resolver, "-L",
                  "/etc/dnscrypt/dnscrypt-resolvers.csv");
  }
  apply_static_leases(conf.leases, leases_changed);
  dns_to_resolv();
  // dnsmasq runs this file as its dhcp-script, so it must be executable before the daemon starts.
  if (access(kLeaseScript, F_OK) == 0) change_mode(kLeaseScript, 0700);

  // getdefaultconfig fills this with "/tmp/dnsmasq.conf", the same path as kConf, where the tested
  // text was installed.
  char path[64];
  // A daemon that finds its port taken exits at once: that start failed
  // (kit/lifecycle.h).
  return start_daemon_checked(kTag, "dnsmasq", "-u", "root", "-g", "root", "-C",
                              getdefaultconfig("dnsmasq", path, sizeof path, "dnsmasq.conf"));
}

int start_dnsmasq() { return start_dnsmasq_as(false); }

// Also takes down smartdns, so a caller that wants it running has to start it again. The resolver
// file is removed just when a dnsmasq process was really stopped.
int stop_dnsmasq() {
  stop_smartdns();
  if (stop_process("dnsmasq", "daemon") > 0) remove_file("/tmp/resolv.dnsmasq");
  return 0;
}

int restart_dnsmasq() { return start_dnsmasq_as(true); }

// Through the registry, so each restart waits for an operation of dnsmasq
// or smartdns that runs at the same time instead of racing it.
int restart_dns_main(int, char **) {
  // A failed dnsmasq restart does not end the routine: smartdns is still cycled, and one failure
  // of either makes the result 1. The result of the stop is ignored.
  int failed = service_call("dnsmasq", "restart") == 0 ? 0 : 1;
  service_call("smartdns", "stop");
  if (service_call("smartdns", "start") != 0) failed = 1;
  return failed;
}

// Stops dnsmasq alone, leaving smartdns as it is, and blanks resolv.conf to a single space so that
// it names no server. A failed write is logged, but the result is still 0.
int start_dns_clear_resolv() {
  stop_process("dnsmasq", "daemon");
  if (write_file("/tmp/resolv.conf", " ") != 0) ov_logerr(kTag, "/tmp/resolv.conf: cannot be written\n");
  return 0;
}
