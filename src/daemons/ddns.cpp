/*
 * Drives the inadyn daemon from the settings and carries the last published address over restarts.
 * start_ddns builds and checks the configuration, compares the settings with the "_buf" copies
 * from the last successful update, and either drops the cached address or puts it back into the
 * daemon's cache file. After an update ddns_success_main stores the address and fresh copies,
 * which the next start compares with. checkwanip_main prints the WAN address when the
 * configuration tells the daemon to ask the router for it. The provider number indexes two
 * parallel tables and is part of the names of the per-provider settings.
 */
#include "daemons/ddns.h"

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemons/dns_common.h"
#include "kit/install.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/nvram.h"
#include "platform/values.h"

static const char kTag[] = "ddns";
static const char kDir[] = "/tmp/ddns";
static const char kConf[] = "/tmp/ddns/inadyn.conf";
static const char kLog[] = "/tmp/ddns/ddns.log";
// A public IPv6 address-echo server for the IPv6 block.
static const char kCheckIp6Server[] = "[2606:4700:4700::1111]";

// Indexed by provider number (0 unused, 5 the custom provider); an empty
// name is no provider.
static const char kV4[DDNS_PROVIDERS + 1][27] = {
    "",
    "default@dyndns.org",          // 1
    "default@freedns.afraid.org",  // 2
    "default@zoneedit.com",        // 3
    "default@no-ip.com",           // 4
    "",                            // 5: custom
    "default@easydns.com",         // 6
    "default@noip.com",            // 7
    "dyndns@3322.org",             // 8
    "default@dnsomatic.com",       // 9
    "dyndns@he.net",               // 10
    "default@ipv4.dynv6.com",      // 11
    "default@sitelutions.com",     // 12
    "default@dnsexit.com",         // 13
    "default@changeip.com",        // 14
    "default@dhis.org",            // 15
    "default@tunnelbroker.net",    // 16
    "default@loopia.com",          // 17
    "default@domains.google.com",  // 18
    "default@ovh.com",             // 19
    "ipv4@nsupdate.info",          // 20
    "default@ipv4.dynu.com",       // 21
    "default@freemyip.com",        // 22
    "default@cloudxns.net",        // 23
    "default@dnspod.cn",           // 24
    "default@cloudflare.com",      // 25
    "default@ddnss.de",            // 26
    "default@duckdns.org",         // 27
    "default@duiadns.net",         // 28
    "default@dynu.com",            // 29
    "default@selfhost.de",         // 30
    "default@spdyn.de",            // 31
    "default@strato.com",          // 32
    "default@gira.de",             // 33
    "default@pdd.yandex.ru",       // 34
    "default@regfish.de",          // 35
    "default@goip.de",             // 36
    "default@ipv64.net",           // 37
    "default@dnshome.de",          // 38
    "default@myonlineportal.net",  // 39
    "default@infomaniak.com",      // 40
    "default@simply.com",          // 41
    "default@porkbun.com",         // 42
    "default@desec.io",            // 43
    "default@twodns.de",           // 44
    "default@dynserv.org",         // 45
    "default@feste-ip.net",        // 46
    "default@dyndns.it",           // 47
    "default@joker.com",           // 48
    "default@namecheap.com",       // 49
    "default@dnsmadeeasy.com",     // 50
    "default@dy.fi",               // 51
    "default@mythic-beasts.com",   // 52
    "default@zonomi.com",          // 53
    "default@dnsdynamic.org",      // 54
    "default@opendns.com",         // 55
    "default@all-inkl.com",        // 56
    "default@inwx.de",             // 57
    "default@securepoint.de",      // 58
    "default@dyn.com",             // 59
    "default@nsupdate.info",       // 60
    "default@ydns.io",             // 61
    "default@udmedia.de",          // 62
};

static const char kV6[DDNS_PROVIDERS + 1][24] = {
    "",
    "ipv6@dyndns.org",          // 1
    "ipv6@freedns.afraid.org",  // 2
    "ipv6@zoneedit.com",        // 3
    "ipv6@no-ip.com",           // 4
    "",                         // 5
    "ipv6@easydns.com",         // 6
    "ipv6@noip.com",            // 7
    "",                         // 8
    "ipv6@dnsomatic.com",       // 9
    "ipv6@he.net",              // 10
    "default@dynv6.com",        // 11
    "",                         // 12
    "ipv6@dnsexit.com",         // 13
    "ipv6@changeip.com",        // 14
    "",                         // 15
    "ipv6tb@he.net",            // 16
    "ipv6@loopia.com",          // 17
    "ipv6@domains.google.com",  // 18
    "ipv6@ovh.com",             // 19
    "ipv6@nsupdate.info",       // 20
    "ipv6@dynu.com",            // 21
    "ipv6@freemyip.com",        // 22
    "",                         // 23
    "",                         // 24
    "ipv6@cloudflare.com",      // 25
    "ipv6@ddnss.de",            // 26
    "ipv6@duckdns.org",         // 27
    "",                         // 28
    "ipv6@dynu.net",            // 29
    "ipv6@selfhost.de",         // 30
    "ipv6@spdyn.de",            // 31
    "ipv6@strato.com",          // 32
    "",                         // 33
    "",                         // 34
    "",                         // 35
    "",                         // 36
    "ipv6@ipv64.net",           // 37
    "ipv6@dnshome.de",          // 38
    "ipv6@myonlineportal.net",  // 39
    "",                         // 40
    "ipv6@simply.com",          // 41
    "ipv6@porkbun.com",         // 42
    "ipv6@desec.io",            // 43
    "ipv6@twodns.de",           // 44
    "ipv6@dynserv.org",         // 45
    "ipv6@feste-ip.net",        // 46
    "ipv6@dyndns.it",           // 47
    "",                         // 48
    "",                         // 49
    "",                         // 50
    "ipv6@dy.fi",               // 51
    "ipv6@mythic-beasts.com",   // 52
    "",                         // 53
    "",                         // 54
    "ipv6@opendns.com",         // 55
    "",                         // 56
    "",                         // 57
    "ipv6@securepoint.de",      // 58
    "",                         // 59
    "ipv6@nsupdate.info.v6",    // 60
    "ipv6@ydns.io",             // 61
    "ipv6@udmedia.de",          // 62
};

// The range test comes first because it guards the index. An empty row gives nullptr just like a
// number out of range, so the custom provider has no name here.
const char *ddns_provider_v4(int n) { return n >= 1 && n <= DDNS_PROVIDERS && kV4[n][0] ? kV4[n] : nullptr; }
const char *ddns_provider_v6(int n) { return n >= 1 && n <= DDNS_PROVIDERS && kV6[n][0] ? kV6[n] : nullptr; }

int ddns_selected() {
  long n;
  // Text that is not a number from 1 to DDNS_PROVIDERS counts as switched off, so a nonzero result
  // is a valid index into both tables.
  if (!parse_int_in(nvram_safe_get("ddns_enable"), 1, DDNS_PROVIDERS, &n)) return 0;
  return int(n);
}

static std::string key(const char *base, int n) {
  // Provider 1 uses the bare name and the others a suffix: ddns_passwd for 1, ddns_passwd_7 for 7.
  if (n == 1) return base;
  return std::string(base) + "_" + std::to_string(n);
}

static std::vector<std::string> host_names(int n) {
  std::vector<std::string> out;
  // One bad name empties the whole list, so a partly valid setting is refused instead of being
  // published in part.
  if (!parse_word_list(nvram_safe_get(key("ddns_hostname", n).c_str()), ' ', parse_host_name, &out)) out.clear();
  return out;
}

std::string ddns_cache_path(int n) {
  std::vector<std::string> hosts = host_names(n);
  if (hosts.empty()) return "";
  // Only the first host names the file, so a list of several hosts still gives one path.
  return std::string(kDir) + "/" + hosts[0] + ".cache";
}

// A value for a quoted string of the file: '\' and '"' escaped; false when
// it holds a control character.
static bool quoted(const char *v, std::string *out) {
  // On a refusal *out is left unchanged. The value a"b comes out as "a\"b".
  if (!parse_printable(v)) return false;
  *out = "\"";
  for (const char *p = v; *p; ++p) {
    if (*p == '\\' || *p == '"') *out += '\\';
    *out += *p;
  }
  *out += '"';
  return true;
}

static bool ipv6_active(int n) {
  // The provider needs a row in kV6 as well as both switches: for provider 8 that row is empty, so
  // the switches have no effect.
  return nvram_matchi("ipv6_enable", 1) && nvram_matchi("ddns_ipv6", 1) && ddns_provider_v6(n);
}

// Returns -1 with no provider selected, 0 on success and 1 for a refused setting, with the reason
// in err. A null out asks for the cache paths alone and skips the checks. The text is gathered in
// o and handed over at the end, so a refusal leaves *out untouched.
int write_inadyn_providers(std::string *out, ddns_paths *paths, std::string *err) {
  int n = ddns_selected();
  if (!n) return -1;
  if (paths) {
    paths->cache4 = ddns_cache_path(n);
    // Both families share one path; cache6 is filled only when the provider has an IPv6 name.
    paths->cache6 = ddns_provider_v6(n) ? paths->cache4 : "";
  }
  if (!out) return 0;
  auto refuse = [&](const char *what) {
    if (err) *err = what;
    return 1;
  };
  std::vector<std::string> hosts = host_names(n);
  if (hosts.empty()) return refuse("no valid host name");
  std::string user, pass;
  if (!quoted(nvram_safe_get(key("ddns_username", n).c_str()), &user)) return refuse("bad user name");
  // Provider 27 gets a fixed word as its password, and its password setting is not read here.
  if (!quoted(n == 27 ? "blankval" : nvram_safe_get(key("ddns_passwd", n).c_str()), &pass))
    return refuse("bad password");
  bool v6 = ipv6_active(n);
  bool v6only = v6 && nvram_matchi("ddns_ipv6_only", 1);
  bool wanip = nvram_match("ddns_wan_ip", "1");
  std::string body;
  // These two providers get no user name line, though the user name setting has been checked above
  // all the same.
  if (n == 11 || n == 28)
    body += "password = " + pass + "\n";
  else
    body += "username = " + user + "\npassword = " + pass + "\n";
  body += "hostname = {";
  for (size_t i = 0; i < hosts.size(); ++i) body += (i ? ", \"" : "\"") + hosts[i] + "\"";
  body += "}\n";
  body += std::string("ssl = ") + (nvram_match("ddns_ssl", "1") ? "true" : "false") + "\n";
  if (nvram_match(key("ddns_wildcard", n).c_str(), "1")) body += "wildcard = true\n";
  std::string o;
  if (v6) o += "allow-ipv6 = true\n";
  if (!(v6 && (n == 16 || v6only))) {
    // The custom provider's row in kV4 is empty, so its block has a fixed header and takes server
    // and path from the "_5" settings.
    o += n == DDNS_CUSTOM ? std::string("custom namecheap {\n") : "provider " + std::string(kV4[n]) + " {\n";
    o += body;
    if (n == DDNS_CUSTOM) {
      const char *server = nvram_safe_get("ddns_custom_5");
      std::string path;
      if (!parse_host_name(server)) return refuse("ddns_custom_5: not a host name");
      // An empty path is refused too, since its first character is the closing NUL.
      if (!quoted(nvram_safe_get("ddns_path_5"), &path) || nvram_safe_get("ddns_path_5")[0] != '/')
        return refuse("ddns_path_5: not a path");
      o += "ddns-server = \"" + std::string(server) + "\"\nddns-path = " + path + "\n";
    }
    // inadyn runs this command and reads the address from its output, so no outside server is
    // asked.
    if (wanip) o += "checkip-command = \"/sbin/service checkwanip main\"\n";
    o += "}\n";
  }
  if (v6) {
    o += "provider " + std::string(kV6[n]) + " {\n" + body;
    if (wanip)
      o += "checkip-command = \"/sbin/service checkwanip main\"\n";
    else
      o += "checkip-server = " + std::string(kCheckIp6Server) + "\ncheckip-path = /cdn-cgi/trace\n";
    o += "}\n";
  }
  *out = o;
  return 0;
}

std::string build_inadyn_conf() {
  int n = ddns_selected();
  if (!n) return "";
  long days = setting_int(kTag, "ddns_force", 0, 365, 0);
  // The period is in seconds: 15 minutes for provider 7, 10 for the others. A ddns_force of 30
  // days becomes 30 * 86400 = 2592000.
  std::string o = std::string("period = ") + (n == 7 ? "900" : "600") + "\n";
  o += "forced-update = " + std::to_string(days * 86400) + "\n";
  std::string blocks, err;
  // A provider is known to be selected here, so a nonzero result is a refusal and err holds its
  // text.
  if (write_inadyn_providers(&blocks, nullptr, &err) != 0) {
    ov_logerr(kTag, "%s, not started\n", err.c_str());
    return "";
  }
  return o + blocks + "\n";
}

// The settings in effect at the last successful update, "_buf" key ->
// current key. The password is kept as a digest, not a second clear copy.
struct buf_key {
  // buf names the setting that holds the copy, cur the one in effect now; with digest the copy is
  // an MD5 of the value.
  const char *buf;
  std::string cur;
  bool digest;
};

// The "_buf" names carry no provider number, so there is one set of copies. A change of provider
// shows up through ddns_enable even when both have the same user and host.
static std::vector<buf_key> buf_keys(int n) {
  return {{"ddns_enable_buf", "ddns_enable", false},
          {"ddns_username_buf", key("ddns_username", n), false},
          {"ddns_passwd_buf", key("ddns_passwd", n), true},
          {"ddns_hostname_buf", key("ddns_hostname", n), false},
          {"ddns_ipv6_buf", "ddns_ipv6", false},
          {"ddns_ssl_buf", "ddns_ssl", false},
          {"ddns_wildcard_buf", key("ddns_wildcard", n), false},
          {"ddns_custom_buf", "ddns_custom_5", false},
          {"ddns_path_buf", "ddns_path_5", false}};
}

static std::string buf_value(const buf_key &b) {
  // start_ddns compares this value and ddns_success_main stores it. Both have to use this
  // function, or a digest would be held against clear text and the password would look changed at
  // every start.
  const char *v = nvram_safe_get(b.cur.c_str());
  return b.digest ? md5_hex(v) : v;
}

int start_ddns() {
  int n = ddns_selected();
  if (!n) return 0;
  make_dir(kDir, 0744);
  std::string conf = build_inadyn_conf();
  if (conf.empty()) return op_failed(kTag, "start", "settings refused, see the log");
  // The file holds the provider password.
  int inst = install_checked(kTag, kConf, conf, 0600, {"inadyn", "--check-config", "-f", CHECKED_FILE});
  if (inst < 0) return op_failed(kTag, "start", "cannot write %s", kConf);
  if (inst != 0) return 1;  // refused, reported by the installer
  ddns_paths paths;
  // With a null out this only fills the paths; build_inadyn_conf has already accepted the
  // settings.
  write_inadyn_providers(nullptr, &paths);
  bool changed = false;
  // Before the first successful update there are no copies, so a filled-in setting counts as a
  // change.
  for (auto &b : buf_keys(n))
    if (buf_value(b) != nvram_safe_get(b.buf)) changed = true;
  if (changed) {
    // The cached address was published under the old settings. Left in place it would tell the
    // daemon that nothing has to be sent, and the new host or account would not be updated.
    nvram_unset("ddns_cache");
    nvram_unset("ddns_cache_ipv6");
    remove_file(kLog);
    if (!paths.cache4.empty()) remove_file(paths.cache4.c_str());
    if (!paths.cache6.empty()) remove_file(paths.cache6.c_str());
  }
  if (!paths.cache4.empty()) {
    // The daemon keeps one file per host name: the last address published.
    // IPv4 and IPv6 updates of one name share it.
    const char *cached = !nvram_empty("ddns_cache") ? nvram_safe_get("ddns_cache") : nvram_safe_get("ddns_cache_ipv6");
    // After a change both cache settings were unset above, so nothing is written here. Otherwise
    // the daemon starts out knowing the last address and need not publish it again.
    if (*cached && parse_ip(cached, nullptr) &&
        write_file(paths.cache4.c_str(), std::string(cached) + "\n", 0600) != 0)
      ov_logerr(kTag, "cannot write %s\n", paths.cache4.c_str());
  }
  int rc;
  // -t 30 holds back the first update by 30 seconds. ddns_once is then set to 1 whatever the start
  // returned, so later starts take the other branch until it is 0 again.
  if (nvram_matchi("ddns_once", 0)) {
    rc = start_daemon_checked(kTag, "inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat",
                              "-f", kConf, "-P", "/var/run/inadyn.pid", "-l", "notice", "-t", "30", "-C");
    nvram_seti("ddns_once", 1);
  } else {
    rc = start_daemon_checked(kTag, "inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat",
                              "-f", kConf, "-P", "/var/run/inadyn.pid", "-l", "notice", "-C");
  }
  return rc;
}

int stop_ddns() {
  stop_process("inadyn", "dynamic dns daemon");
  ddns_paths paths;
  // Only the files go; the ddns_cache settings stay, so the next start can write the cache file
  // again. With no provider selected the call returns -1 and there are no paths.
  if (write_inadyn_providers(nullptr, &paths) == 0) {
    if (!paths.cache4.empty()) remove_file(paths.cache4.c_str());
    if (!paths.cache6.empty()) remove_file(paths.cache6.c_str());
  }
  if (nvram_matchi("ddns_enable", 0)) remove_file(kConf);
  remove_file(kLog);
  return 0;
}

static std::string first_line_of(const std::string &path) {
  std::string t;
  if (path.empty() || !read_file(path.c_str(), t)) return "";
  // Without a line break find gives npos, and substr then keeps the whole text.
  t = t.substr(0, t.find('\n'));
  if (t.size() > 79) t.resize(79);
  return t;
}

int ddns_success_main(int, char **) {
  int n = ddns_selected();
  ddns_paths paths;
  write_inadyn_providers(nullptr, &paths);
  // The daemon names the address it published; its cache file is the
  // fallback.
  const char *ip = getenv("INADYN_IP");
  int family = 0;
  std::string addr;
  // The cache file is read only when INADYN_IP is missing or not an address. parse_ip also sets
  // family, which picks the setting below.
  if (ip && parse_ip(ip, &family))
    addr = ip;
  else if (std::string c = first_line_of(paths.cache4); parse_ip(c.c_str(), &family))
    addr = c;
  // Each family has its own setting, so an IPv6 update does not overwrite the stored IPv4 address.
  if (!addr.empty()) nvram_set(family == AF_INET6 ? "ddns_cache_ipv6" : "ddns_cache", addr.c_str());
  // The copies are taken here and not at the start, so settings that never led to an update still
  // count as changed next time.
  if (n)
    for (auto &b : buf_keys(n)) nvram_set(b.buf, buf_value(b).c_str());
  nvram_async_commit();
  return 0;
}

static bool wan_link_up(const std::string &face) {
  if (face.empty()) return false;
  std::string flags;
  if (!read_file(("/sys/class/net/" + face + "/flags").c_str(), flags)) return false;
  // The kernel gives the flags as hexadecimal text, and strtoul in base 16 accepts the 0x prefix:
  // 0x1003 has bit 0x1, IFF_UP, set.
  return strtoul(flags.c_str(), nullptr, 16) & IFF_UP;
}

std::string checkwanip_address(bool v6, const std::string &wan_face, std::string (*ipv6_of)(const char *)) {
  std::string addr;
  if (v6) {
    const char *typ = nvram_safe_get("ipv6_typ");
    if (!strcmp(typ, "ipv6native") || !strcmp(typ, "ipv6pd")) {
      addr = ipv6_of(wan_face.c_str());
    } else if (!strcmp(typ, "ipv6in4")) {
      // The tunnel's own address is preferred, with the WAN interface as the fallback. An ipv6_typ
      // not named here leaves the address empty.
      addr = ipv6_of("ip6tun");
      if (addr.empty()) addr = ipv6_of(wan_face.c_str());
    }
  } else {
    const char *proto = nvram_safe_get("wan_proto");
    if (!strcmp(proto, "disabled")) return "";
    // PPTP and L2TP have address settings of their own, so wan_ipaddr is not read for them.
    const char *k = !strcmp(proto, "pptp") ? "pptp_get_ip" : !strcmp(proto, "l2tp") ? "l2tp_get_ip" : "wan_ipaddr";
    addr = setting_ipv4(kTag, k);
  }
  return addr == "0.0.0.0" ? "" : addr;
}

int checkwanip_main(int, char **) {
  std::string face = get_wan_face();
  // Failures print nothing, since the daemon would read the output as an address. The link is
  // tested first because a stored address says nothing about its state.
  if (!wan_link_up(face)) return -1;
  const char *prov = getenv("INADYN_PROVIDER");
  std::string addr = checkwanip_address(prov && strstr(prov, "v6"), face, if_global_ipv6);
  if (addr.empty()) return -1;
  printf("%s\n", addr.c_str());
  return 0;
}
