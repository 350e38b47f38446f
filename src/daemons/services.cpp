/*
 * Builds the configuration of several optional services (mDNS, SNMP, the web server, the VNC
 * repeater and the speed-test client) and starts them. The usual path is an enable check, a build
 * function that turns settings into text, a write, and a checked launch. Builders that can refuse
 * their settings log the reason and return an empty result, which the start function reports as a
 * failure. The mDNS and SNMP starts try to reload a running daemon first, so their restart
 * functions just call start. The VNC repeater also owns firewall rules, and the speed-test client
 * gets its settings through the environment instead of a file.
 */
#include "daemons/services.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemons/dns_common.h"
#include "daemons/simple_stops.h"
#include "kit/install.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"

// The speed-test service's messaging server.
static const char kSccServer[] = "xmpp.speedcheck-service.net";

// For values written between double quotes: a quote would end the string early and a backslash
// would change the character after it.
static bool printable_no_quote(const char *v) { return parse_printable(v) && !strchr(v, '"') && !strchr(v, '\\'); }

std::string build_mdns_conf() {
  const char *name = nvram_safe_get("router_name");
  const char *domain = nvram_safe_get("mdns_domain");
  // The host name must be a single label, because the domain is written on its own line: "router"
  // passes, "router.lan" is refused.
  if (!parse_host_name(name) || strchr(name, '.')) {
    ov_logerr("mdns", "router_name: not a host name label, not started\n");
    return "";
  }
  if (*domain && !parse_host_name(domain)) {
    ov_logerr("mdns", "mdns_domain: not a domain name, not started\n");
    return "";
  }
  std::vector<std::string> ifs;
  if (!parse_word_list(nvram_safe_get("mdns_interfaces"), ' ', parse_ifname, &ifs)) {
    ov_logerr("mdns", "mdns_interfaces: not a list of interface names, not started\n");
    return "";
  }
  // The address only goes into a commented-out line below, so a missing one is no reason to refuse
  // the configuration.
  std::string lan = setting_ipv4("mdns", "lan_ipaddr");
  std::string o = "[server]\n";
  o += "host-name=" + std::string(name) + "\n";
  o += "domain-name=" + std::string(*domain ? domain : "local") + "\n";
  o += "use-ipv4=yes\n";
  o += std::string("use-ipv6=") + (nvram_matchi("ipv6_enable", 1) ? "yes" : "no") + "\n";
  o += "check-response-ttl=no\nuse-iff-running=no\n#deny-interfaces=\n";
  // Without this line avahi picks the interfaces itself, so an empty list means no restriction.
  // The setting is separated by spaces and avahi wants commas: "br0 br1" becomes "br0,br1".
  if (!ifs.empty()) {
    o += "allow-interfaces=";
    for (size_t i = 0; i < ifs.size(); ++i) o += (i ? "," : "") + ifs[i];
    o += "\n";
  }
  o += "\n[wide-area]\nenable-wide-area=yes\n\n[publish]\npublish-addresses=yes\npublish-hinfo=yes\n";
  o += "publish-workstation=yes\npublish-domain=yes\n#publish-dns-servers=" + lan + "\n";
  o += "#publish-resolv-conf-dns-servers=yes\n\n[reflector]\n";
  o += std::string("enable-reflector=") + (nvram_matchi("mdns_reflector", 1) ? "yes" : "no") + "\n";
  o += "#reflect-ipv=no\n\n[rlimits]\n#rlimit-as=\nrlimit-core=0\nrlimit-data=4194304\nrlimit-fsize=0\n";
  o += "rlimit-nofile=30\nrlimit-stack=4194304\nrlimit-nproc=3\n";
  return o;
}

std::string build_smb_service() {
  // avahi replaces %h with the host name because replace-wildcards is on, so the text needs no
  // setting filled in.
  return "<?xml version=\"1.0\" standalone='no'?>\n"
         "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
         "<service-group>\n"
         "  <name replace-wildcards=\"yes\">SAMBA on %h</name>\n"
         "  <service>\n"
         "    <type>_smb._tcp</type>\n"
         "    <port>445</port>\n"
         "  </service>\n"
         "</service-group>\n";
}

int start_mdns() {
  if (!nvram_matchi("mdns_enable", 1)) return stop_mdns();
  std::string conf = build_mdns_conf();
  // An empty text is the builder's refusal. Returning here leaves the earlier file and a running
  // daemon untouched.
  if (conf.empty()) return op_failed("mdns", "start", "settings refused, see the log");
  // The parent directory is made before its services subdirectory.
  make_dir("/tmp/avahi", 0744);
  make_dir("/tmp/avahi/services", 0744);
  make_dir("/tmp/var/run/avahi-daemon", 0744);
  char path[64];
  getdefaultconfig("mdns", path, sizeof path, "mdns.conf");
  if (write_file(path, conf, 0644) != 0) return op_failed("mdns", "start", "cannot write %s", path);
  // The Samba announcement follows samba3_enable in both directions: a file left from an earlier
  // start is removed, or the share would still be announced. Failing to write it is only logged,
  // since mDNS works without it. This is settled before the reload or start below.
  if (nvram_matchi("samba3_enable", 1)) {
    if (write_file("/tmp/avahi/services/smb.service", build_smb_service(), 0644) != 0)
      ov_logerr("mdns", "cannot write /tmp/avahi/services/smb.service\n");
  } else
    remove_file("/tmp/avahi/services/smb.service");
  if (reload_process("avahi-daemon") == 0) return 0;
  return start_daemon_checked("mdns", "avahi-daemon", "-D", "-f", path, "--no-drop-root");
}

int restart_mdns() { return start_mdns(); }

std::string build_snmpd_conf() {
  // Each pair is the snmpd directive and the setting that holds its value. The column size of 18
  // just fits the longest name, "snmpd_rocommunity" with 17 characters and its terminator, so a
  // longer name needs a larger size.
  static const char keys[][2][18] = {{"syslocation", "snmpd_syslocation"},
                                     {"syscontact", "snmpd_syscontact"},
                                     {"sysname", "snmpd_sysname"},
                                     {"rocommunity", "snmpd_rocommunity"},
                                     {"rwcommunity", "snmpd_rwcommunity"}};
  std::string o;
  for (auto &k : keys) {
    const char *v = nvram_safe_get(k[1]);
    if (!*v) continue;
    bool community = !strncmp(k[0], "r", 1) && strstr(k[0], "community");
    // A text may hold spaces but never end the line; a community is one
    // word (a second word would be read as a source restriction).
    if (!parse_printable(v) || (community && (strchr(v, ' ') || strchr(v, '\t')))) {
      ov_logerr("snmp", "%s: not a valid value, left out\n", k[1]);
      continue;
    }
    o += std::string(k[0]) + " " + v + "\n";
  }
  o += "sysservices 9\n";
  // snmpd keeps this script running and passes it the requests for the given subtree.
  o += "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n";
  return o;
}

int start_snmp() {
  // Only the value "0" turns the service off here, unlike the other services, which need a 1 to
  // start.
  if (nvram_match("snmpd_enable", "0")) return stop_snmp();
  char path[64];
  getdefaultconfig("snmp", path, sizeof path, "snmpd.conf");
  // The communities are secrets.
  if (write_file(path, build_snmpd_conf(), 0600) != 0) return op_failed("snmp", "start", "cannot write %s", path);
  if (reload_process("snmpd") == 0) return 0;
  // Only this file: not the distribution's own configuration files too.
  return start_daemon_checked("snmp", "snmpd", "-C", "-c", path);
}

int restart_snmp() { return start_snmp(); }

std::string build_lighttpd_conf(bool tls_possible, bool php) {
  const char *root = nvram_safe_get("lighttpd_root");
  // The path is written inside quotes and later given to mkdir by start_lighttpd, so it is checked
  // before either use.
  if (root[0] != '/' || !printable_no_quote(root)) {
    ov_logerr("lighttpd", "lighttpd_root: not an absolute path, not started\n");
    return "";
  }
  unsigned port;
  if (!parse_port(nvram_safe_get("lighttpd_port"), &port)) {
    ov_logerr("lighttpd", "lighttpd_port: not a port, not started\n");
    return "";
  }
  // lighttpd_wan set to "1" listens on all IPv4 addresses, otherwise only on the LAN address. An
  // unusable LAN address refuses the start rather than falling back to all addresses.
  std::string bind = nvram_match("lighttpd_wan", "1") ? "0.0.0.0" : setting_ipv4("lighttpd", "lan_ipaddr");
  if (bind.empty()) {
    ov_logerr("lighttpd", "lan_ipaddr: not an address, not started\n");
    return "";
  }
  unsigned sslport = 0;
  // A TLS problem never refuses the configuration, it only leaves the TLS block out. The two ports
  // must differ because one port can't serve both: port 80 with sslport 443 gives TLS, sslport 80
  // does not. sslport is used below only when tls is true.
  bool tls = tls_possible && parse_port(nvram_safe_get("lighttpd_sslport"), &sslport) && sslport != port;
  if (!tls) ov_loginfo("lighttpd", "no TLS port (bad lighttpd_sslport or no /etc/host.pem)\n");
  std::string o;
  o += "debug.log-request-header = \"disable\"\n"
       "debug.log-response-header = \"disable\"\n"
       "debug.log-request-handling = \"disable\"\n"
       "debug.log-file-not-found = \"disable\"\n"
       "server.max-request-size = 65000\n"
       "accesslog.filename = \"/tmp/lighttpd/logs/lighttpd.access.log\"\n"
       "server.errorlog = \"/tmp/lighttpd/logs/lighttpd.error.log\"\n"
       "server.breakagelog = \"/tmp/lighttpd/logs/lighttpd.breakage.log\"\n"
       "dir-listing.activate = \"enable\"\n"
       "server.modules = (\n"
       "  \"mod_rewrite\",\n  \"mod_setenv\",\n  \"mod_access\",\n  \"mod_alias\",\n  \"mod_expire\",\n"
       "  \"mod_webdav\",\n  \"mod_auth\",\n  \"mod_simple_vhost\",\n  \"mod_redirect\",\n  \"mod_fastcgi\",\n"
       "  \"mod_cgi\",\n  \"mod_compress\",\n  \"mod_accesslog\",\n  \"mod_openssl\"\n)\n"
       "index-file.names = ( \"index.php\", \"index.html\", \"index.htm\" )\n"
       "mimetype.assign = (\n"
       "  \".png\" => \"image/png\",\n  \".jpg\" => \"image/jpeg\",\n  \".jpeg\" => \"image/jpeg\",\n"
       "  \".gif\" => \"image/gif\",\n  \".html\" => \"text/html\",\n  \".htm\" => \"text/html\",\n"
       "  \".pdf\" => \"application/pdf\",\n  \".swf\" => \"application/x-shockwave-flash\",\n"
       "  \".txt\" => \"text/plain\",\n  \".tar.gz\" => \"application/x-tgz\",\n  \".tgz\" => \"application/x-tgz\",\n"
       "  \".gz\" => \"application/x-gzip\",\n  \".css\" => \"text/css\"\n)\n"
       "compress.cache-dir = \"/tmp/lighttpd/cache/compress/\"\n"
       "compress.filetype = ( \"text/plain\", \"text/html\" )\n";
  // lighttpd starts php-cgi itself through bin-path: one process with two children, each replaced
  // after 500 requests. The flag comes from the caller's check that the binary can be executed.
  if (php)
    o += "fastcgi.server = ( \".php\" => ( \"localhost\" => (\n"
         "  \"socket\" => \"/tmp/php-fcgi.sock\",\n  \"bin-path\" => \"/usr/bin/php-cgi\",\n  \"max-procs\" => 1,\n"
         "  \"bin-environment\" => ( \"PHP_FCGI_CHILDREN\" => \"2\", \"PHP_FCGI_MAX_REQUESTS\" => \"500\" )\n"
         ") ) )\n";
  else
    ov_loginfo("lighttpd", "no /usr/bin/php-cgi, PHP left out\n");
  o += "url.access-deny = ( \"~\", \".inc\" )\n";
  if (tls)
    o += "$SERVER[\"socket\"] == \":" + std::to_string(sslport) +
         "\" {\n  ssl.engine = \"enable\"\n  ssl.pemfile = \"/etc/host.pem\"\n}\n";
  // The pattern "^/owncloud($|/)" matches "/owncloud" and "/owncloud/x" but not "/owncloud2"; it
  // switches off the directory listing that is on for the rest of the server.
  o += "$HTTP[\"url\"] =~ \"^/owncloud/data/\" {\n  url.access-deny = (\"\")\n}\n"
       "$HTTP[\"url\"] =~ \"^/data/\" {\n  url.access-deny = (\"\")\n}\n"
       "$HTTP[\"url\"] =~ \"^/owncloud($|/)\" {\n  dir-listing.activate = \"disable\"\n}\n"
       "auth.backend = \"plain\"\n"
       "auth.backend.plain.userfile = \"/tmp/lighttpd/lighttpd.user\"\n"
       "auth.backend.htpasswd.userfile = \"/tmp/lighttpd/lighttpd.htpasswd\"\n";
  o += "server.bind = \"" + bind + "\"\n";
  o += "server.port = " + std::to_string(port) + "\n";
  o += "server.document-root = \"" + std::string(root) + "\"\n";
  return o;
}

int start_lighttpd() {
  if (!nvram_matchi("lighttpd_enable", 1)) return 0;
  // The file checks are made here and passed in as flags, so the builder itself depends only on
  // settings and these two values.
  std::string conf = build_lighttpd_conf(access("/etc/host.pem", R_OK) == 0, access("/usr/bin/php-cgi", X_OK) == 0);
  if (conf.empty()) return op_failed("lighttpd", "start", "settings refused, see the log");
  // The access and error logs named in the configuration live here, and lighttpd does not create
  // the directory itself.
  eval_va("mkdir", "-p", "/tmp/lighttpd/logs");
  // Reached only after the builder has accepted lighttpd_root as an absolute path.
  eval_va("mkdir", "-p", "--", nvram_safe_get("lighttpd_root"));
  char path[64];
  getdefaultconfig("lighttpd", path, sizeof path, "lighttpd.conf");
  // The text is tested with "lighttpd -tt" as part of the installation. A negative result means
  // the file could not be written, a positive one that the test refused it, which must not be
  // reported a second time.
  int inst = install_checked("lighttpd", path, conf, 0644, {"lighttpd", "-tt", "-f", CHECKED_FILE});
  if (inst < 0) return op_failed("lighttpd", "start", "cannot write %s", path);
  if (inst != 0) return 1;  // refused, reported by the installer
  return start_daemon_checked("lighttpd", "lighttpd", "-f", path);
}

std::string build_vncrepeater_ini() {
  // The viewer port 5900 and server port 5500 are repeated in the firewall rules of
  // stop_vncrepeater and start_vncrepeater, so a change has to be made in all three places.
  return "[general]\nviewerport=5900\nserverport=5500\nownipaddress=0.0.0.0\nmaxsessions=100\n"
         "runasuser=root\nallowedmodes=3\nlogginglevel=1\n[mode1]\nallowedmode1serverport=0\n"
         "requirelistedserver=0\nsrvListAllow0=0.0.0.0\n[mode2]\nrequirelistedid=0\n[eventinterface]\n"
         "useeventinterface=false\n";
}

static std::string vnc_wan_face() {
  char buf[32];
  const char *w = safe_get_wan_face(buf);
  // The result is a string of its own, so it stays valid after buf is gone. Empty means no usable
  // WAN interface, and callers then leave the firewall alone.
  return (w && parse_ifname(w)) ? w : "";
}

int stop_vncrepeater() {
  // Also run at the head of every start, so it has to work when nothing is running. iptables
  // deletes a rule by its full description, so the arguments must match those of the insert in
  // start_vncrepeater; the silent variant is used because the rule may not exist.
  stop_process("repeater", "VNC repeater");
  std::string wan = vnc_wan_face();
  if (!wan.empty())
    for (const char *port : {"5900", "5500"})
      eval_va_silence("iptables", "-D", "INPUT", "-p", "tcp", "-i", wan.c_str(), "--dport", port, "-j", "ACCEPT");
  return 0;
}

int start_vncrepeater() {
  // Stopping first removes the rules of an earlier start. Without it each start would insert
  // another copy, and a later stop would delete just one. It also makes a start with the service
  // disabled act as a stop.
  stop_vncrepeater();
  if (!nvram_matchi("vncr_enable", 1)) return 0;
  std::string wan = vnc_wan_face();
  // Inserted at the head of INPUT, so the two ports are accepted before any later rule can drop
  // them.
  if (!wan.empty())
    for (const char *port : {"5900", "5500"})
      eval_va("iptables", "-I", "INPUT", "-p", "tcp", "-i", wan.c_str(), "--dport", port, "-j", "ACCEPT");
  if (write_file("/tmp/vncrepeater.ini", build_vncrepeater_ini(), 0644) != 0)
    return op_failed("vncrepeater", "start", "cannot write /tmp/vncrepeater.ini");
  const char *argv[] = {"repeater", "/tmp/vncrepeater.ini", nullptr};
  int rc = start_background_checked("vncrepeater", argv);
  if (rc == 0) ov_loginfo("vncrepeater", "daemon successfully started\n");
  return rc;
}

// A fresh random identifier (RFC 4122 version 4) as text.
static bool get_uuid(std::string *out) {
  std::string t;
  // A UUID is 32 hex digits and 4 hyphens, 36 characters; the cut drops the newline after it, and
  // a shorter read counts as failure.
  if (!read_file("/proc/sys/kernel/random/uuid", t) || t.size() < 36) return false;
  *out = t.substr(0, 36);
  return true;
}

int start_speedchecker_init() {
  bool stored = false;
  // An identifier that exists is never replaced, so the device keeps the same one across restarts.
  // If no random value can be read, the key stays unset and the next call tries again.
  for (const char *key : {"speedchecker_uuid", "speedchecker_uuid2"}) {
    std::string id;
    if (!nvram_exists(key) && get_uuid(&id)) {
      nvram_set(key, id.c_str());
      stored = true;
    }
  }
  // One commit covers both keys, and none is made when nothing was added, which spares needless
  // writes to storage.
  if (stored) nvram_async_commit();
  return 0;
}

static bool jid_part_ok(const char *v) {
  // Characters such as "@" and "/" divide the parts of a JID, so they must not appear inside one.
  // The loop stops before the terminator, which strchr would otherwise report as found.
  for (const char *p = v; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("._-", *p)) return false;
  // An empty value passes the loop untouched and is refused here.
  return *v != 0;
}

std::vector<std::string> build_scc_env(const char *wan_face) {
  const char *uuid = nvram_safe_get("speedchecker_uuid");
  const char *ver = nvram_safe_get("os_version");
  const char *board = nvram_safe_get("OV_BOARD");
  // "|" separates the fields after the slash in SCC_JID, so a version holding one would shift
  // those behind it. A null WAN interface is tested before it is parsed.
  if (!jid_part_ok(uuid) || !parse_printable(ver) || strchr(ver, '|') || !parse_printable(board) || !wan_face ||
      !parse_ifname(wan_face)) {
    ov_logerr("speedchecker", "speedchecker_uuid, os_version, OV_BOARD or the WAN interface unusable\n");
    return {};
  }
  // With uuid "ab-1" and version "7.2" the first entry is "SCC_JID=ab-1@", the server, then
  // "/1.1|7337|orvan|7.2|".
  return {std::string("SCC_JID=") + uuid + "@" + kSccServer + "/1.1|7337|orvan|" + ver + "|",
          std::string("SCC_SRV=") + kSccServer, std::string("SCC_STATS_IF=") + wan_face,
          std::string("SCC_RNAME=") + board};
}

int start_speedchecker() {
  // Runs before the enable check, so the identifiers are created even while the client is off.
  start_speedchecker_init();
  if (!nvram_matchi("speedchecker_enable", 1)) return 0;
  char buf[32];
  std::vector<std::string> env = build_scc_env(safe_get_wan_face(buf));
  if (env.empty()) return op_failed("speedchecker", "start", "settings refused, see the log");
  // The client takes its settings from the environment: env(1) hands them
  // over as argv entries, no shell.
  std::vector<const char *> argv = {"env"};
  // argv holds pointers into the strings of env, so the loop must go by reference and env must
  // stay unchanged until the launch; a copy in the loop would leave dangling pointers. The program
  // name follows the assignments, as env(1) requires, and a null pointer ends the list.
  for (auto &e : env) argv.push_back(e.c_str());
  argv.push_back("scc");
  argv.push_back(nullptr);
  int rc = start_background_checked("speedchecker", argv.data());
  if (rc == 0) ov_loginfo("speedchecker", "client started\n");
  return rc;
}
