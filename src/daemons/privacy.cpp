/*
 * Turns settings and interface facts into configuration text and iptables rules for tor and
 * privoxy, then applies them. The build functions only collect text and rules in a plan; one that
 * is not ok gives its reason in why, and the start ends there with the firewall untouched. Both
 * starts install the checked text first, put the rules in place next and deal with the daemon
 * last. iptables deletes a rule by its full words, so a delete must be built from the same words
 * as the insert, which privoxy's stop does by building its list again.
 */
#include "daemons/privacy.h"

#include <climits>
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
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTor[] = "tor";
static const char kPrivoxy[] = "privoxy";
// Everything is in the defaults file: the user's file tor would read
// besides is one that is never written, in root's own directory.
static const char kNoTorrc[] = "/tmp/tor/torrc";

// The operation sits before the chain, so one rule serves for both delete and insert: table nat,
// chain PREROUTING and "-D" give "iptables -t nat -D PREROUTING" and then the match words.
std::vector<std::string> ipt_rule_argv(const ipt_rule &r, const char *op) {
  std::vector<std::string> a = {"iptables", "-t", r.table, op, r.chain};
  a.insert(a.end(), r.match.begin(), r.match.end());
  return a;
}

static int run_words(const std::vector<std::string> &words, const char *outfile = nullptr) {
  argv_builder b;
  b.words = words;
  return b.run(outfile);
}

// Each rule deleted (every copy an earlier start left) and put in place
// again, in order.
static void put_rules(const std::vector<ipt_rule> &rules) {
  for (const auto &r : rules) {
    // Each -D removes one copy and fails once none is left, which ends the loop; the delete that
    // fails is therefore the normal end and its output is thrown away. The cap of 16 bounds the
    // loop.
    for (int i = 0; i < 16 && run_words(ipt_rule_argv(r, "-D"), "/dev/null") == 0; ++i) {
    }
    // -I puts a rule at the chain's top, so of several inserted rules the last is matched first.
    // Appended rules keep the list's order, behind what the chain already holds.
    run_words(ipt_rule_argv(r, r.append ? "-A" : "-I"));
  }
}

static void delete_rules(const std::vector<ipt_rule> &rules) {
  for (const auto &r : rules)
    for (int i = 0; i < 16 && run_words(ipt_rule_argv(r, "-D"), "/dev/null") == 0; ++i) {
    }
}

// ---- Tor --------------------------------------------------------------------------

// A relay nickname as tor takes it: 1 to 19 letters and digits.
static bool tor_nickname(const char *v) {
  size_t n = strlen(v);
  if (n < 1 || n > 19) return false;
  for (const char *p = v; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
  return true;
}

// Only an unusable LAN address fails the plan, since the listeners and redirects are built on it.
// A bad tor_address, nickname or rate is logged and just its line is left out.
tor_plan build_tor(const tor_facts &f) {
  tor_plan p;
  const char *lan = nvram_safe_get("lan_ipaddr");
  if (!parse_ipv4(lan, nullptr)) {
    p.why = "lan_ipaddr: not an address";
    return p;
  }
  // Without a usable WAN name the relay and directory lines are still written, but no ACCEPT rule
  // is made for their ports.
  bool wan_ok = parse_ifname(f.wan_face.c_str());
  std::string &o = p.torrc;
  o += "Log notice syslog\n";
  // SocksPort 0 turns the SOCKS listener off. Otherwise there are two: tor's default loopback one
  // for the router itself and one on the LAN address.
  if (nvram_matchi("tor_relayonly", 1))
    o += "SocksPort 0\n";
  else
    strappendf(o, "SocksPort 9050\nSocksPort %s:9050\n", lan);
  o += "RunAsDaemon 1\n";
  const char *addr = nvram_safe_get("tor_address");
  if (addr[0]) {
    if (parse_ipv4(addr, nullptr) || parse_host_name(addr))
      strappendf(o, "Address %s\n", addr);
    else
      ov_logerr(kTor, "tor_address: not an address or host name, left out\n");
  } else if (!f.wan_ip.empty() && f.wan_ip != "0.0.0.0") {
    // Reached only when tor_address is empty. A refused tor_address does not fall back to the WAN
    // address: the file then has no Address line and tor works out its own.
    strappendf(o, "Address %s\n", f.wan_ip.c_str());
  }
  const char *nick = nvram_safe_get("tor_id");
  if (nick[0]) {
    if (tor_nickname(nick))
      strappendf(o, "Nickname %s\n", nick);
    else
      ov_logerr(kTor, "tor_id: not a nickname (1 to 19 letters and digits), left out\n");
  }
  // KiB/s in the settings, bytes/s in the file: 1024 times the value must
  // stay an int.
  for (const char *k : {"tor_bwrate", "tor_bwburst"}) {
    const char *v = nvram_safe_get(k);
    if (!v[0]) continue;
    long n;
    // INT_MAX / 1024 is 2097151, which gives 2147482624 bytes/s; 2097152 would give 2147483648,
    // one more than an int holds.
    if (!parse_int_in(v, 1, INT_MAX / 1024, &n)) {
      ov_logerr(kTor, "%s: not a rate in KiB/s, left out\n", k);
      continue;
    }
    strappendf(o, "%s %ld\n", !strcmp(k, "tor_bwrate") ? "RelayBandwidthRate" : "RelayBandwidthBurst", n * 1024);
  }
  if (nvram_matchi("tor_relay", 1)) {
    if (wan_ok) p.rules.push_back({"filter", "INPUT", {"-p", "tcp", "-i", f.wan_face, "--dport", "9001", "-j", "ACCEPT"}});
    o += "ORPort 9001\nExitRelay 1\n";
    in6_addr a6;
    // The brackets keep the colons of the IPv6 address apart from the one before the port. Without
    // a valid address the relay stays IPv4 only.
    if (!f.ipv6.empty() && parse_ipv6(f.ipv6.c_str(), &a6)) strappendf(o, "ORPort [%s]:9001\nIPv6Exit 1\n", f.ipv6.c_str());
  }
  if (nvram_matchi("tor_dir", 1)) {
    if (wan_ok) p.rules.push_back({"filter", "INPUT", {"-p", "tcp", "-i", f.wan_face, "--dport", "9030", "-j", "ACCEPT"}});
    o += "DirPort 9030\n";
  }
  if (nvram_matchi("tor_bridge", 1)) o += "BridgeRelay 1\n";
  // These listeners open whether or not tor_transparent is set; that setting only adds the
  // redirects. A mapped name gets an address from the virtual network, by which tor knows the name
  // again when a connection to it arrives at TransPort.
  strappendf(o, "VirtualAddrNetworkIPv4 10.192.0.0/10\nAutomapHostsOnResolve 1\nTransPort %s:9040\nDNSPort %s:5353\n",
             lan, lan);
  // DNS queries to port 53 or 5353 go to tor's DNSPort. For TCP the opening packet is enough, as
  // connection tracking translates the rest of the connection alike. These rules are appended, so
  // earlier PREROUTING rules are matched first.
  if (nvram_matchi("tor_transparent", 1)) {
    std::string dns = std::string(lan) + ":5353", trans = std::string(lan) + ":9040";
    for (const char *port : {"53", "5353"})
      p.rules.push_back(
          {"nat", "PREROUTING", {"-i", "br0", "-p", "udp", "--dport", port, "-j", "DNAT", "--to", dns}, true});
    p.rules.push_back({"nat", "PREROUTING", {"-i", "br0", "-p", "tcp", "--syn", "-j", "DNAT", "--to", trans}, true});
  }
  strappendf(o, "DataDirectory %s\n", f.data_dir.c_str());
  p.ok = true;
  return p;
}

int start_tor() {
  if (!nvram_matchi("tor_enable", 1)) {
    stop_tor();
    return 0;
  }
  (void)make_dir("/tmp/tor", 0700);
  tor_facts f;
  f.wan_face = get_wan_face();
  f.wan_ip = get_wan_ipaddr();
  // The relay's IPv6 address sits on the WAN interface, the tunnel or the LAN bridge depending on
  // the type. Any other type leaves it empty, and build_tor then writes no IPv6 lines.
  const char *typ = nvram_safe_get("ipv6_typ");
  if (!strcmp(typ, "ipv6native"))
    f.ipv6 = if_global_ipv6(f.wan_face.c_str());
  else if (!strcmp(typ, "ipv6in4"))
    f.ipv6 = if_global_ipv6("ip6tun");
  else if (!strcmp(typ, "ipv6pd"))
    f.ipv6 = if_global_ipv6(setting_ifname(kTor, "lan_ifname").c_str());
  // Without jffs the data directory is /tmp/tor itself, the directory just made, so the rm below
  // removes it and make_dir has to create it again.
  bool jffs = nvram_matchi("jffs_mounted", 1);
  f.data_dir = jffs ? "/jffs/tor" : "/tmp/tor";
  tor_plan p = build_tor(f);
  if (!p.ok) return op_failed(kTor, "start", "%s", p.why.c_str());
  // The data directory is emptied on every start: tor builds its state anew.
  eval_va("rm", "-rf", f.data_dir.c_str());
  (void)make_dir(f.data_dir.c_str(), 0700);
  // The check passes the same file options as the start below, so tor judges the text the way it
  // will later read it.
  int rc = install_checked(kTor, "/tmp/torrc", p.torrc, 0644,
                           {"tor", "--verify-config", "--defaults-torrc", CHECKED_FILE, "--ignore-missing-torrc", "-f",
                            kNoTorrc},
                           20);
  // A negative result means the file could not be written and is reported here; another failure is
  // handed on as it is. Both leave before the rules are changed.
  if (rc) return rc < 0 ? op_failed(kTor, "start", "cannot write /tmp/torrc") : rc;
  put_rules(p.rules);
  if (reload_process("tor") == 0) return 0;
  return start_daemon_checked(kTor, "tor", "--defaults-torrc", "/tmp/torrc", "--ignore-missing-torrc", "-f", kNoTorrc);
}

int restart_tor() { return start_tor(); }

// ---- privoxy ----------------------------------------------------------------------

std::vector<ipt_rule> privoxy_rules(const privoxy_facts &f, std::string *why) {
  // The list is built in reverse order of matching, since each rule is inserted at the top: the
  // interface RETURNs are tried first, then the excluded network, then the LAN's own web requests,
  // and the redirect to port 8118 last. Putting the redirect later in the list would let it catch
  // what the others exempt.
  std::vector<ipt_rule> r;
  const char *lan = nvram_safe_get("lan_ipaddr");
  if (!parse_ipv4(lan, nullptr)) {
    *why = "lan_ipaddr: not an address";
    return r;
  }
  std::string mask = setting_lan_netmask(kPrivoxy);
  std::string lannet = std::string(lan) + "/" + mask;
  unsigned port;
  const char *web = nvram_default_get("http_lanport", "80");
  if (!parse_port(web, &port)) {
    ov_logerr(kPrivoxy, "http_lanport: not a port, 80 used\n");
    web = "80";
  }
  std::string wanip = f.wan_ip.empty() ? "0.0.0.0" : f.wan_ip;
  r.push_back({"nat", "PREROUTING", {"-p", "tcp", "!", "-d", wanip, "--dport", "80", "-j", "DNAT", "--to",
                                     std::string(lan) + ":8118"}});
  r.push_back({"nat", "PREROUTING", {"-p", "tcp", "-s", lannet, "-d", lan, "--dport", web, "-j", "ACCEPT"}});
  // The router's own address to its web port would be dropped here too, but
  // iptables takes no DROP in the nat table (the whole rule is refused), so
  // that rule is left out: the ACCEPT above already keeps such requests
  // away from the proxy.
  const char *ex = nvram_safe_get("privoxy_transp_exclude");
  if (ex[0]) {
    if (parse_ipv4_net(ex, nullptr, nullptr))
      r.push_back({"nat", "PREROUTING", {"-p", "tcp", "-s", ex, "--dport", "80", "-j", "ACCEPT"}});
    else
      ov_logerr(kPrivoxy, "privoxy_transp_exclude: not an address or network, left out\n");
  }
  std::string lanif = nvram_safe_get("lan_ifname");
  for (const auto &ifn : f.interfaces) {
    if (ifn == f.wan_face || ifn == lanif || !parse_ifname(ifn.c_str())) continue;
    if (!nvram_nmatch("1", "%s_isolation", ifn.c_str())) continue;
    // RETURN in a built-in chain ends it with the chain's policy, so requests from an isolated
    // interface to the LAN or to the interface's own address never reach the redirect.
    r.push_back({"nat", "PREROUTING", {"-i", ifn, "-d", lannet, "-j", "RETURN"}});
    const char *ip = nvram_nget("%s_ipaddr", ifn.c_str());
    if (parse_ipv4(ip, nullptr))
      r.push_back({"nat", "PREROUTING", {"-i", ifn, "-d", ip, "-j", "RETURN"}});
    else
      ov_logerr(kPrivoxy, "%s_ipaddr: not an address, its rule left out\n", ifn.c_str());
  }
  return r;
}

privoxy_plan build_privoxy(const privoxy_facts &f) {
  privoxy_plan p;
  const char *lan = nvram_safe_get("lan_ipaddr");
  if (!parse_ipv4(lan, nullptr)) {
    p.why = "lan_ipaddr: not an address";
    return p;
  }
  bool transp = nvram_matchi("privoxy_transp_enable", 1);
  if (transp) {
    p.rules = privoxy_rules(f, &p.why);
    if (!p.why.empty()) return p;
  }
  const char *whitel = nvram_safe_get("privoxy_whitel");
  if (whitel[0]) {
    // The whitelist goes behind a copy of the stock user actions, under a section that lifts
    // blocking. The added newlines keep the header and the last pattern on lines of their own even
    // if the stock text or the setting ends without one.
    p.user_action = f.user_action;
    if (!p.user_action.empty() && p.user_action.back() != '\n') p.user_action += '\n';
    p.user_action += "{ -block }\n";
    p.user_action += whitel;
    if (p.user_action.back() != '\n') p.user_action += '\n';
  }
  // The user's own text replaces the whole generated file, but the rules and user actions gathered
  // above stay in the plan and are still applied. The test for an empty setting also keeps back()
  // off an empty string.
  if (nvram_matchi("privoxy_advanced", 1) && !nvram_empty("privoxy_conf")) {
    p.conf = nvram_safe_get("privoxy_conf");
    if (p.conf.back() != '\n') p.conf += '\n';
    p.ok = true;
    return p;
  }
  long maxc = setting_int(kPrivoxy, "privoxy_maxclient", 1, 4096, 64);
  std::string &o = p.conf;
  o += "confdir /etc/privoxy\nlogdir /var/log/privoxy\nactionsfile match-all.action\nactionsfile default.action\n";
  // The bare name is looked up in confdir; the full path selects the copy that run_privoxy writes
  // when a whitelist is set.
  strappendf(o, "actionsfile %s\n", whitel[0] ? "/tmp/user.action" : "user.action");
  o += "filterfile default.filter\nfilterfile user.filter\nlogfile logfile\n";
  strappendf(o, "listen-address  %s:8118\n", lan);
  o += "toggle  1\nenable-remote-toggle  0\nenable-remote-http-toggle  0\nenable-edit-actions 0\n"
       "tolerate-pipelining 1\nbuffer-limit 4096\n";
  strappendf(o, "accept-intercepted-requests %d\n", transp ? 1 : 0);
  strappendf(o, "split-large-forms 0\nsocket-timeout 60\nmax-client-connections %ld\nhandle-as-empty-doc-returns-ok 1\n",
             maxc);
  p.ok = true;
  return p;
}

// Start and stop both take their facts from here, so the stop builds its rules from the same
// sources as the start.
static privoxy_facts privoxy_facts_now() {
  privoxy_facts f;
  f.wan_face = get_wan_face();
  f.wan_ip = get_wan_ipaddr();
  f.interfaces = get_if_list();
  (void)read_file("/etc/privoxy/user.action", f.user_action);
  return f;
}

int run_privoxy() {
  std::string passwd;
  if (read_file("/etc/passwd", passwd) && passwd.find("nobody") == std::string::npos)
    (void)append_file("/etc/passwd", "nobody:*:65534:65534:nobody:/var:/bin/false\n", 0644);
  // privoxy runs as root and opens its log here: only root may write.
  (void)make_dir("/var/log/privoxy", 0755);
  privoxy_facts f = privoxy_facts_now();
  privoxy_plan p = build_privoxy(f);
  if (!p.ok) return op_failed(kPrivoxy, "start", "%s", p.why.c_str());
  // Written before the configuration is checked, because that configuration names this file when a
  // whitelist is set.
  if (!p.user_action.empty() && write_file("/tmp/user.action", p.user_action, 0644))
    return op_failed(kPrivoxy, "start", "cannot write /tmp/user.action");
  int rc = install_checked(kPrivoxy, "/tmp/privoxy.conf", p.conf, 0644, {"privoxy", "--config-test", CHECKED_FILE});
  if (rc) return rc < 0 ? op_failed(kPrivoxy, "start", "cannot write /tmp/privoxy.conf") : rc;
  put_rules(p.rules);
  // A running privoxy would keep the port: the new one replaces it.
  stop_process("privoxy", "daemon");
  return start_daemon_checked(kPrivoxy, "privoxy", "/tmp/privoxy.conf");
}

int start_privoxy() {
  // The setting is tested only here; run_privoxy starts the proxy whatever privoxy_enable says.
  if (!nvram_matchi("privoxy_enable", 1)) return 0;
  return run_privoxy();
}

int stop_privoxy() {
  std::string why;
  // The rules are deleted without asking whether transparent mode is on, so those of an earlier
  // transparent start go as well. With an unusable LAN address the list is empty and only the
  // process is stopped.
  delete_rules(privoxy_rules(privoxy_facts_now(), &why));
  return stop_process("privoxy", "daemon");
}
