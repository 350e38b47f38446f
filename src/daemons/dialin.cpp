/*
 * Runs the router's two dial-in servers, PPTP and PPPoE, by turning settings into the text files
 * and arguments that pptpd, pppoe-server and their pppd processes read. The builders return text
 * or a refusal and the start functions write it out, with the PPPoE launch checking its arguments
 * before it writes anything. The generated ip-up and ip-down scripts then work per link: they add
 * and remove firewall rules and rate limits, list connected peers and add up per-user totals. For
 * PPPoE the scripts hand that bookkeeping to the small commands at the end, which share a lock
 * file with them. The totals live in /tmp while a server runs and are copied to and from /jffs
 * around a stop and a start.
 */
#include "daemons/dialin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kPptp[] = "pptpd";
static const char kPppoe[] = "pppoeserver";

// Judges by settings alone and never looks at the mount itself: either USB storage is enabled,
// automounted and assigned to "jffs", all four settings together, or jffs_mounted is 1.
bool dialin_jffs_present() {
  if (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
      nvram_match("usb_mntpoint", "jffs"))
    return true;
  return nvram_matchi("jffs_mounted", 1);
}

// ---- value kinds of the pppd and pptpd files ----------------------------------

// A small decimal count (an MTU, an interval, a session limit).
static bool is_count(const char *v) {
  // The parsed number is thrown away. Callers copy the setting's own text into the file or
  // argument list, so this decides only whether that text is acceptable.
  unsigned long long n;
  return parse_count(v, 6, 0, 999999, &n);
}
static bool is_ipv4(const char *v) { return parse_ipv4(v, nullptr); }
// A RADIUS server: an address or a host name.
static bool is_server(const char *v) { return parse_ipv4(v, nullptr) || parse_host_name(v); }
// pptpd's address lists ("192.168.0.1-100,192.168.0.245"): digits, dots,
// dashes and commas, beginning with a digit.
static bool is_addr_list(const char *v) {
  // Only the alphabet and the length are checked, not whether the ranges make sense. That is
  // enough to keep a blank or line break from starting another directive in pptpd.conf.
  if (!v[0] || !(v[0] >= '0' && v[0] <= '9') || strlen(v) > 255) return false;
  for (const char *p = v; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-' || *p == ',')) return false;
  return true;
}
// A shared secret of the radiusclient "servers" file: one word of printable
// characters (a blank would end it there).
static bool is_secret_word(const char *v) {
  if (!v[0] || strlen(v) > 127) return false;
  // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative and be refused along with the control characters.
  for (const char *p = v; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f) return false;
  return true;
}

// "<line> <value>\n" when the setting key holds a value of its kind;
// nothing, and a log line naming the key, when it holds another; nothing
// when it is empty.
static void option(std::string &out, const char *tag, const char *fmt, const char *key, bool (*ok)(const char *)) {
  // The setting's text is passed to fmt as it stands, so fmt must hold exactly one %s and ok must
  // refuse anything that could break the line. An empty setting is the normal way to leave an
  // option out, hence no log line for it.
  const char *v = nvram_safe_get(key);
  if (!v[0]) return;
  if (!ok(v)) {
    ov_logerr(tag, "%s: not a usable value, its line left out\n", key);
    return;
  }
  strappendf(out, fmt, v);
}

// ---- shell pieces of the hook scripts -----------------------------------------

// The rate limit a RADIUS reply asked for, from the attribute file the
// radattr plugin leaves for the link: each speed used only when it is a
// decimal number of at most nine digits. Each branch first removes the
// queueing discipline it is about to add, so the two never undo each other.
static std::string rate_limit_block() {
  // Upstream is traffic arriving from the peer, so it is policed at ingress; downstream leaves
  // through the link and is shaped by the root tbf. In the case patterns, ten question marks and a
  // star catch ten or more characters: "2048" is kept, while "2048k", "1234567890" and an empty
  // result become 0, which skips that branch. Nine digits also stay within what the shell's -gt
  // can compare.
  return "IN=$(awk 'tolower($0) ~ /rp-upstream-speed-limit/ { print $2; exit }' \"/var/run/radattr.$1\" "
         "2>/dev/null)\n"
         "OUT=$(awk 'tolower($0) ~ /rp-downstream-speed-limit/ { print $2; exit }' \"/var/run/radattr.$1\" "
         "2>/dev/null)\n"
         "case \"$IN\" in ''|*[!0-9]*|??????????*) IN=0 ;; esac\n"
         "case \"$OUT\" in ''|*[!0-9]*|??????????*) OUT=0 ;; esac\n"
         "if [ \"$IN\" -gt 0 ]; then\n"
         "\ttc qdisc del dev \"$1\" ingress\n"
         "\ttc qdisc add dev \"$1\" handle ffff: ingress\n"
         "\ttc filter add dev \"$1\" parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate "
         "\"${IN}kbit\" burst \"${IN}kbit\" drop flowid :1\n"
         "fi\n"
         "if [ \"$OUT\" -gt 0 ]; then\n"
         "\ttc qdisc del root dev \"$1\"\n"
         "\ttc qdisc add dev \"$1\" root tbf rate \"${OUT}kbit\" latency 50ms burst \"${OUT}kbit\"\n"
         "fi\n";
}

// The records' lock: a file in the server's own directory (root's, no one
// else can write there), held on descriptor 9 while a record is rewritten.
static std::string lock_records(const char *dir) {
  // Opening with >> creates the file when missing and never truncates it. flock waits until any
  // other holder lets go, and the calling script must release the lock itself with "flock -u 9"
  // once its record is written.
  return strfmt("exec 9>>%s/records.lock\nflock 9\n", dir);
}

// Tells whether the WAN link is itself a ppp interface. If so, a wildcard rule on ppp+ would also
// open forwarding for the WAN, so the PPPoE hook scripts add rules for the single link; otherwise
// launch_pppoeserver adds one ppp+ pair for all links.
static bool ppp_wan() {
  return nvram_match("wan_proto", "pppoe") || nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "pppoe_dual");
}

// ---- PPTP -----------------------------------------------------------------------

std::string build_pptpd_options(const dialin_facts &f) {
  // Builds the pppd options used for each PPTP link. The paths named here must stay the ones
  // start_pptpd writes: chap-secrets, both hook scripts and the RADIUS client file.
  std::string o;
  bool radius = nvram_matchi("pptpd_radius", 1);
  if (radius)
    o += "plugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pptpd/radius/radiusclient.conf\n";
  o += "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
       "require-mschap-v2\n";
  o += nvram_matchi("pptpd_forcemppe", 1) ? "mppe required,stateless,no40,no56\n" : "mppe stateless\n";
  // Fifteen unanswered echoes, four seconds apart, drop a dead peer after about 60 seconds. The
  // adaptive mode sends an echo only when nothing has arrived from the peer, so a busy link is not
  // probed.
  o += "mppc\ndebug\nlogfd 2\nms-ignore-domain\nchap-secrets /tmp/pptpd/chap-secrets\n"
       "ip-up-script /tmp/pptpd/ip-up\nip-down-script /tmp/pptpd/ip-down\nproxyarp\nipcp-accept-local\n"
       "ipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\nlcp-echo-adaptive\n";
  option(o, kPptp, "mtu %s\n", "pptpd_mtu", is_count);
  option(o, kPptp, "mru %s\n", "pptpd_mru", is_count);
  if (!nvram_match("wan_wins", "0.0.0.0")) option(o, kPptp, "ms-wins %s\n", "wan_wins", is_ipv4);
  option(o, kPptp, "ms-wins %s\n", "pptpd_wins1", is_ipv4);
  option(o, kPptp, "ms-wins %s\n", "pptpd_wins2", is_ipv4);
  // With dnsmasq on, clients are pointed at the router's own LAN address and f.dns is not read;
  // start_pptpd fills f.dns under the opposite test, so the two conditions must change together.
  if (nvram_matchi("dnsmasq_enable", 1)) {
    option(o, kPptp, "ms-dns %s\n", "lan_ipaddr", is_ipv4);
  } else {
    for (const auto &d : f.dns) strappendf(o, "ms-dns %s\n", d.c_str());
  }
  option(o, kPptp, "ms-dns %s\n", "pptpd_dns1", is_ipv4);
  option(o, kPptp, "ms-dns %s\n", "pptpd_dns2", is_ipv4);
  if (nvram_matchi("ipv6_enable", 1)) o += "+ipv6\n";
  return o;
}

std::string build_pptpd_conf() {
  std::string o;
  if (nvram_matchi("pptpd_bcrelay", 1)) option(o, kPptp, "bcrelay %s\n", "lan_ifname", parse_ifname);
  option(o, kPptp, "connections %s\n", "pptpd_conn", is_count);
  option(o, kPptp, "localip %s\n", "pptpd_lip", is_addr_list);
  option(o, kPptp, "remoteip %s\n", "pptpd_rip", is_addr_list);
  return o;
}

// An empty reason means there is simply nothing to write; start_pptpd logs a refusal only when the
// reason has text.
static dialin_file refused(const char *why) {
  dialin_file f;
  f.ok = false;
  f.why = why;
  return f;
}

// The RADIUS files are written when RADIUS is on and both the server and
// the secret are set; a value of the wrong kind refuses them.
static dialin_file pptpd_radius_usable() {
  if (!nvram_matchi("pptpd_radius", 1) || nvram_empty("pptpd_radserver") || nvram_empty("pptpd_radpass"))
    return refused("");
  if (!is_server(nvram_safe_get("pptpd_radserver"))) return refused("pptpd_radserver: not an address or host name");
  if (!is_secret_word(nvram_safe_get("pptpd_radpass"))) return refused("pptpd_radpass: not one word");
  unsigned port;
  // Both ports are optional, so an empty one passes here and build_pptpd_radiusclient decides what
  // to write in its place. The parsed number is not used.
  if (!nvram_empty("pptpd_radport") && !parse_port(nvram_safe_get("pptpd_radport"), &port))
    return refused("pptpd_radport: not a port");
  if (!nvram_empty("pptpd_acctport") && !parse_port(nvram_safe_get("pptpd_acctport"), &port))
    return refused("pptpd_acctport: not a port");
  return dialin_file{};
}

dialin_file build_pptpd_radiusclient() {
  dialin_file f = pptpd_radius_usable();
  if (!f.ok) return f;
  const char *server = nvram_safe_get("pptpd_radserver");
  f.text =
      "auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\nnologin /etc/nologin\n"
      "servers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\nseqfile /var/run/radius.seq\n"
      "mapfile /etc/port-id-map\nradius_retries 3\n";
  strappendf(f.text, "authserver %s:%s\n", server,
             nvram_empty("pptpd_radport") ? "radius" : nvram_safe_get("pptpd_radport"));
  if (!nvram_empty("pptpd_acctport")) strappendf(f.text, "acctserver %s:%s\n", server, nvram_safe_get("pptpd_acctport"));
  return f;
}

// Uses the same check as build_pptpd_radiusclient, so for the same settings both files are
// accepted or refused together. The secret ends at the first blank in this format, which is why it
// had to be one word.
dialin_file build_pptpd_radius_servers() {
  dialin_file f = pptpd_radius_usable();
  if (!f.ok) return f;
  f.text = strfmt("%s\t%s\n", nvram_safe_get("pptpd_radserver"), nvram_safe_get("pptpd_radpass"));
  return f;
}

std::string lan_broadcast() {
  in_addr_t a, m;
  if (!parse_ipv4(nvram_safe_get("lan_ipaddr"), &a)) return "";
  if (!parse_ipv4_netmask(setting_lan_netmask(kPptp).c_str(), &m, nullptr)) return "";
  in_addr_t b = a | ~m;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&b);
  return strfmt("%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

// The free shell text the administrator keeps for both scripts.
static std::string admin_script_text() {
  // The final newline is added because the callers may append tc commands or the rate limit block
  // directly after this text; without it the first of them would join the administrator's last
  // line.
  std::string t = nvram_safe_get("pptpd_ipdown_script");
  if (!t.empty() && t.back() != '\n') t += '\n';
  return t;
}

// pppd runs this script with the interface in $1 and the peer's address in $5. The link is
// recorded with the pppd process id as its first field, the key by which ip-down finds it again.
// The new list is built in a temporary file and moved over the old one, so a reader never meets a
// half-written list.
std::string build_pptpd_ip_up(const std::string &bcast) {
  std::string s = "#!/bin/sh\nstartservice set_routes -f\n";
  s += lock_records("/tmp/pptpd");
  s += "t=$(mktemp /tmp/pptpd/connected.XXXXXX) && { cat /tmp/pptp_connected 2>/dev/null; "
       "printf '%s %s %s %s %s\\n' \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\"; } >\"$t\" && "
       "mv -f \"$t\" /tmp/pptp_connected\n"
       "flock -u 9\n";
  // Each rule inserted here is deleted in build_pptpd_ip_down by repeating its exact text with -D.
  // A change to one side must be made on the other, or rules will pile up for links that have
  // gone.
  s += "iptables -I INPUT -i \"$1\" -j ACCEPT\niptables -I FORWARD -i \"$1\" -j ACCEPT\n";
  if (!bcast.empty())
    strappendf(s, "iptables -t nat -I PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination %s\n",
               bcast.c_str());
  s += admin_script_text();
  if (nvram_matchi("pptpd_radius", 1)) s += rate_limit_block();
  return s;
}

// Takes the link off the connected list and adds its figures to the user's line in the peer
// database, under one hold of the lock. Traffic is stored in units of 1024 bytes, rounded down:
// with "anna 100 20 5" on file, a session of 60 seconds, 4096 bytes sent and 2500 received leaves
// "anna 160 24 7". A missing database is read as /dev/null, so a user's totals begin at zero, and
// %.0f keeps large sums out of exponent form.
std::string build_pptpd_ip_down(const std::string &bcast) {
  std::string s = "#!/bin/sh\n";
  s += lock_records("/tmp/pptpd");
  // The link's line goes by its whole first field; the user's totals by the
  // whole first field equal to the peer name, which awk takes from the
  // environment (never as a pattern or an escaped -v value).
  s += "t=$(mktemp /tmp/pptpd/connected.XXXXXX) && { awk '$1 != ENVIRON[\"PPPD_PID\"]' /tmp/pptp_connected "
       "2>/dev/null; true; } >\"$t\" && mv -f \"$t\" /tmp/pptp_connected\n"
       "db=/tmp/pptp_peer.db\n"
       "[ -f \"$db\" ] || db=/dev/null\n"
       "t=$(mktemp /tmp/pptpd/peer.XXXXXX) && awk '\n"
       "$1 == ENVIRON[\"PEERNAME\"] { c = $2; s = $3; r = $4; next }\n"
       "{ print }\n"
       "END { printf \"%s %.0f %.0f %.0f\\n\", ENVIRON[\"PEERNAME\"], c + ENVIRON[\"CONNECT_TIME\"], "
       "s + int(ENVIRON[\"BYTES_SENT\"] / 1024), r + int(ENVIRON[\"BYTES_RCVD\"] / 1024) }' \"$db\" >\"$t\" && "
       "mv -f \"$t\" /tmp/pptp_peer.db\n"
       "flock -u 9\n";
  // Undoes the rules of build_pptpd_ip_up. The deletes match only if both scripts were built with
  // the same bcast.
  s += "iptables -D INPUT -i \"$1\" -j ACCEPT\niptables -D FORWARD -i \"$1\" -j ACCEPT\n";
  if (!bcast.empty())
    strappendf(s, "iptables -t nat -D PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination %s\n",
               bcast.c_str());
  s += admin_script_text();
  // These run whether or not the reply set a limit. With no queueing discipline in place, the
  // delete merely fails.
  if (nvram_matchi("pptpd_radius", 1)) s += "tc qdisc del root dev \"$1\"\ntc qdisc del ingress dev \"$1\"\n";
  return s;
}

// Whether the last start of this process found the persistent store: the
// stop saves the peer database there only then.
static bool g_pptpd_jffs = false;

// A directory of the servers' scripts: made when missing, and only used
// when nobody but root can change it.
static bool own_dir(const char *tag, const char *dir, mode_t mode) {
  (void)make_dir(dir, mode);
  // The result of make_dir is ignored because this check decides: a directory that already existed
  // is judged the same way as a new one. A dry run accepts it unchecked.
  if (dry_run() || dir_path_trusted(dir)) return true;
  ov_logerr(tag, "%s is not root's own directory, not used\n", dir);
  return false;
}

int start_pptpd() {
  // A disabled or unset server returns here, before stop_pptpd, so this call does not stop a
  // daemon that is already running.
  if (nvram_matchi("pptpd_enable", 0) || nvram_empty("pptpd_enable")) return 0;
  // Must come before g_pptpd_jffs is set again: the stop uses the previous start's answer to
  // decide whether to save the peer database, and the copy further down then brings that saved
  // file back.
  stop_pptpd();
  g_pptpd_jffs = dialin_jffs_present();
  insmod("gre pptp");
  (void)make_dir("/jffs/etc", 0700);
  (void)make_dir("/jffs/etc/pptpd", 0700);
  if (g_pptpd_jffs) eval_va_silence("/bin/cp", "/jffs/etc/pptpd/pptp_peer.db", "/tmp/");
  if (!own_dir(kPptp, "/tmp/pptpd", 0744)) return op_failed(kPptp, "start", "/tmp/pptpd is not root's own");
  dialin_facts f;
  if (!nvram_matchi("dnsmasq_enable", 1)) f.dns = get_dns_list();
  if (write_file("/tmp/pptpd/options.pptpd", build_pptpd_options(f), 0644))
    return op_failed(kPptp, "start", "cannot write /tmp/pptpd/options.pptpd");
  dialin_file rc = build_pptpd_radiusclient(), sv = build_pptpd_radius_servers();
  // One log line is enough, as both builders run the same check and would give the same reason. A
  // refusal here does not end the start, unlike in launch_pppoeserver.
  if (!rc.ok && !rc.why.empty()) ov_logerr(kPptp, "RADIUS files not written: %s\n", rc.why.c_str());
  if (rc.ok && sv.ok && own_dir(kPptp, "/tmp/pptpd/radius", 0744)) {
    if (write_file("/tmp/pptpd/radius/radiusclient.conf", rc.text, 0644) ||
        write_file("/tmp/pptpd/radius/servers", sv.text, 0600))
      return op_failed(kPptp, "start", "cannot write the RADIUS files");
  }
  if (write_file("/tmp/pptpd/pptpd.conf", build_pptpd_conf(), 0644))
    return op_failed(kPptp, "start", "cannot write /tmp/pptpd/pptpd.conf");
  // Computed once and given to both scripts, so the rule ip-down deletes is the one ip-up
  // inserted.
  std::string bcast = lan_broadcast();
  if (write_file("/tmp/pptpd/ip-up", build_pptpd_ip_up(bcast), 0744) ||
      write_file("/tmp/pptpd/ip-down", build_pptpd_ip_down(bcast), 0744))
    return op_failed(kPptp, "start", "cannot write the hook scripts");
  // The setting already holds lines in the format of pppd's secrets file and is written as it
  // stands, with a newline added at the end. The file contains passwords, hence mode 0600 where
  // the options file has 0644.
  std::string auth = nvram_safe_get("pptpd_auth");
  if (!auth.empty()) auth += '\n';
  if (write_file("/tmp/pptpd/chap-secrets", auth, 0600))
    return op_failed(kPptp, "start", "cannot write /tmp/pptpd/chap-secrets");
  service_call("pppmodules", "start");
  return start_daemon_checked(kPptp, "pptpd", "-c", "/tmp/pptpd/pptpd.conf", "-o", "/tmp/pptpd/options.pptpd");
}

int stop_pptpd() {
  int was = stop_process("pptpd", "pptp server");
  was |= stop_process("bcrelay", "pptp broadcast relay");
  (void)remove_file("/tmp/pptp_connected");
  if (g_pptpd_jffs) eval_va_silence("/bin/cp", "/tmp/pptp_peer.db", "/jffs/etc/pptpd/");
  ov_loginfo(kPptp, "daemon successfully stopped\n");
  return was;
}

int pptpd_main(int argc, char **argv) {
  // "restart" contains "start" and so lands here too, which works because start_pptpd begins by
  // stopping the server. The exit status is 0 even when the start fails.
  if (argc >= 2 && strstr(argv[1], "start")) {
    start_pptpd();
    return 0;
  }
  if (argc >= 2 && strstr(argv[1], "stop")) {
    stop_pptpd();
    return 0;
  }
  fputs("usage: poptop [start|stop|restart]\n", stderr);
  return 22;
}

// ---- PPPoE ----------------------------------------------------------------------

std::string write_pppoeserver_options(const dialin_facts &f) {
  // Despite its name this only returns text. It holds the options common to both ways of
  // authenticating; build_pppoeserver_options adds the source of the passwords.
  std::string o;
  o += nvram_default_matchi("pppoeserver_bsdcomp", 1, 0) ? "bsdcomp 12\n" : "nobsdcomp\n";
  o += nvram_default_matchi("pppoeserver_deflate", 1, 0) ? "deflate 12\n" : "nodeflate\n";
  o += nvram_default_matchi("pppoeserver_lzs", 1, 0) ? "lzs\n" : "nolzs\n";
  o += nvram_default_matchi("pppoeserver_mppc", 1, 0) ? "mppc\n" : "nomppc\n";
  o += nvram_default_matchi("pppoeserver_encryption", 1, 0) ? "require-mppe-128\n" : "nomppe\n";
  // MS-CHAPv2 is the one method left open. MPPE derives its keys from that exchange, so
  // require-mppe-128 cannot work if this line is loosened to another method.
  o += "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n";
  option(o, kPppoe, "mtu %s\n", "pppoeserver_mtu", is_count);
  option(o, kPppoe, "mru %s\n", "pppoeserver_mru", is_count);
  o += "default-asyncmap\nnoipdefault\ndefaultroute\nnetmask 255.255.255.255\n"
       "ip-up-script /tmp/pppoeserver/ip-up.sh\nip-down-script /tmp/pppoeserver/ip-down.sh\nlcp-echo-adaptive\n";
  option(o, kPppoe, "lcp-echo-interval %s\n", "pppoeserver_lcpechoint", is_count);
  option(o, kPppoe, "lcp-echo-failure %s\n", "pppoeserver_lcpechofail", is_count);
  o += "lcp-echo-adaptive\n";
  option(o, kPppoe, "idle %s\n", "pppoeserver_idle", is_count);
  o += nvram_match("pppoeserver_interface", "br0") ? "proxyarp\nktune\n" : "noktune\n";
  if (!nvram_default_match("wan_wins", "0.0.0.0", "0.0.0.0")) option(o, kPppoe, "ms-wins %s\n", "wan_wins", is_ipv4);
  for (const auto &d : f.dns) strappendf(o, "ms-dns %s\n", d.c_str());
  return o;
}

std::string build_pppoeserver_options(const dialin_facts &f) {
  std::string o = write_pppoeserver_options(f);
  // launch_pppoeserver makes the same test to choose between writing chap-secrets and the RADIUS
  // files. Keep the two alike, or pppd will be pointed at files that were not written.
  if (nvram_default_matchi("pppoeradius_enabled", 0, 0))
    o += "chap-secrets /tmp/pppoeserver/chap-secrets\n";
  else
    o += "login\nplugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n";
  return o;
}

// A word of pppd's secrets files in double quotes, with '\' and '"'
// escaped; false for one that holds a control character.
static bool secrets_word(const char *v, std::string *out) {
  // Quoting keeps characters such as '#' from being read as syntax by pppd, and escaping keeps a
  // quote in the value from ending the word: a"b\c becomes "a\"b\\c". An empty value is refused,
  // and out is not touched on refusal.
  if (!v[0] || !parse_printable(v)) return false;
  *out = "\"";
  for (const char *p = v; *p; ++p) {
    if (*p == '\\' || *p == '"') *out += '\\';
    *out += *p;
  }
  *out += '"';
  return true;
}

// The setting is a blank-separated list of user:password:address:state entries. A bad entry is
// skipped and the rest still count; the log gives its position, not its text, which would reveal a
// password.
std::string build_pppoeserver_chap_secrets() {
  std::string out;
  const char *list = nvram_safe_get("pppoeserver_chaps");
  char word[256];
  int pos = 0;
  const char *next = list;
  while ((next = foreach_first(next, word, " ", sizeof word))) {
    ++pos;
    if (!word[0]) {
      ov_logerr(kPppoe, "pppoeserver_chaps: entry %d too long, left out\n", pos);
      continue;
    }
    // The limit must match the 128-byte buffers below, so that a long field is refused as a whole
    // and not cut to a different name or password.
    if (!fields_fit(word, 128, ":")) {
      ov_logerr(kPppoe, "pppoeserver_chaps: entry %d has a field too long, left out\n", pos);
      continue;
    }
    char user[128], pass[128], ip[128], state[128];
    if (!getentrybyidx_d(user, sizeof user, word, 0, ":") || !getentrybyidx_d(pass, sizeof pass, word, 1, ":") ||
        !getentrybyidx_d(ip, sizeof ip, word, 2, ":") || !getentrybyidx_d(state, sizeof state, word, 3, ":"))
      continue;
    // Tested before the fields are checked, so an entry that is switched off is passed over
    // without a log line, even if its contents are unusable.
    if (strcmp(state, "on")) continue;
    std::string u, p;
    if (!secrets_word(user, &u) || !secrets_word(pass, &p) || !(is_ipv4(ip))) {
      ov_logerr(kPppoe, "pppoeserver_chaps: entry %d is not a user, password and address, left out\n", pos);
      continue;
    }
    strappendf(out, "%s * %s %s\n", u.c_str(), p.c_str(), strcmp(ip, "0.0.0.0") ? ip : "*");
  }
  return out;
}

static bool backup_set() {
  return nvram_invmatch("pppoeserver_authserverip_backup", "0.0.0.0") && !nvram_empty("pppoeserver_authserverip_backup");
}

static dialin_file pppoe_radius_usable(bool with_backup) {
  if (!is_server(nvram_safe_get("pppoeserver_authserverip")))
    return refused("pppoeserver_authserverip: not an address or host name");
  if (!is_secret_word(nvram_safe_get("pppoeserver_sharedkey"))) return refused("pppoeserver_sharedkey: not one word");
  unsigned port;
  // Unlike the PPTP check, an empty port is not let through first. The reason is a temporary
  // string, which works because refused() copies it into the result before the temporary goes.
  for (const char *k : {"pppoeserver_authserverport", "pppoeserver_acctserverport"})
    if (!parse_port(nvram_safe_get(k), &port)) return refused(strfmt("%s: not a port", k).c_str());
  if (with_backup) {
    if (!is_server(nvram_safe_get("pppoeserver_authserverip_backup")))
      return refused("pppoeserver_authserverip_backup: not an address or host name");
    for (const char *k : {"pppoeserver_authserverport_backup", "pppoeserver_acctserverport_backup"})
      if (!parse_port(nvram_safe_get(k), &port)) return refused(strfmt("%s: not a port", k).c_str());
  }
  return dialin_file{};
}

dialin_file build_pppoeserver_radiusclient() {
  bool b = backup_set();
  dialin_file f = pppoe_radius_usable(b);
  if (!f.ok) return f;
  f.text =
      "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\nissue\t/etc/issue\n"
      "servers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
      "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\nmapfile\t/etc/port-id-map\n"
      "default_realm\nradius_timeout\t10\nradius_retries\t3\nlogin_local\t/bin/login\n";
  const char *ip = nvram_safe_get("pppoeserver_authserverip");
  if (b) {
    const char *ipb = nvram_safe_get("pppoeserver_authserverip_backup");
    strappendf(f.text, "authserver %s:%s, %s:%s\n", ip, nvram_safe_get("pppoeserver_authserverport"), ipb,
               nvram_safe_get("pppoeserver_authserverport_backup"));
    strappendf(f.text, "acctserver %s:%s, %s:%s\n", ip, nvram_safe_get("pppoeserver_acctserverport"), ipb,
               nvram_safe_get("pppoeserver_acctserverport_backup"));
  } else {
    strappendf(f.text, "authserver %s:%s\n", ip, nvram_safe_get("pppoeserver_authserverport"));
    strappendf(f.text, "acctserver %s:%s\n", ip, nvram_safe_get("pppoeserver_acctserverport"));
  }
  return f;
}

dialin_file build_pppoeserver_radius_servers() {
  // The backup is left out of this check on purpose of the argument false: an unusable backup
  // address or key then costs only its own line, and the main server's line is still returned.
  dialin_file f = pppoe_radius_usable(false);
  if (!f.ok) return f;
  f.text = strfmt("%s %s\n", nvram_safe_get("pppoeserver_authserverip"), nvram_safe_get("pppoeserver_sharedkey"));
  const char *ipb = nvram_safe_get("pppoeserver_authserverip_backup");
  if (ipb[0]) {
    // The backup's line is written even for "0.0.0.0" (radiusclient then
    // never asks it, as the single-server lines name only the main one).
    if (!is_server(ipb) || !is_secret_word(nvram_safe_get("pppoeserver_sharedkey_backup"))) {
      ov_logerr(kPppoe, "the backup RADIUS server or its key is unusable, its line left out\n");
    } else {
      strappendf(f.text, "%s %s\n", ipb, nvram_safe_get("pppoeserver_sharedkey_backup"));
    }
  }
  return f;
}

// The rules depend on settings read when the script is built, not when a link comes up. The
// FORWARD pair is added only for a ppp WAN, since otherwise the ppp+ rules of launch_pppoeserver
// already cover the link. The script holds no lock, as addpppoeconnected takes it itself.
std::string build_pppoeserver_ip_up() {
  std::string s = "#!/bin/sh\n";
  if (nvram_match("filter", "on")) s += "iptables -I INPUT -i \"$1\" -j ACCEPT\n";
  if (ppp_wan()) s += "iptables -I FORWARD -i \"$1\" -j ACCEPT\niptables -I FORWARD -o \"$1\" -j ACCEPT\n";
  s += "addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n";
  if (nvram_matchi("pppoeradius_enabled", 1)) s += rate_limit_block();
  return s;
}

std::string build_pppoeserver_ip_down() {
  std::string s = "#!/bin/sh\ndelpppoeconnected \"$PPPD_PID\" \"$PEERNAME\"\n";
  // The read of the old totals and the write of the new ones happen under
  // the records' lock, which addpppoetime finds held on descriptor 9.
  s += lock_records("/tmp/pppoeserver");
  // Adds the session to the user's old totals, here in plain bytes: 100, 2048 and 512 on file plus
  // 60 seconds, 1000 sent and 300 received give "160 3048 812". $SUMS is left unquoted so that it
  // splits into the three arguments addpppoetime expects, and %.0f prints bare digits, as its
  // number check requires.
  s += "db=/tmp/pppoe_peer.db\n"
       "[ -f \"$db\" ] || db=/dev/null\n"
       "SUMS=$(awk -F '\\t\\t' '$4 == ENVIRON[\"PEERNAME\"] { c = $1; s = $2; r = $3 }\n"
       "END { printf \"%.0f %.0f %.0f\", c + ENVIRON[\"CONNECT_TIME\"], s + ENVIRON[\"BYTES_SENT\"], "
       "r + ENVIRON[\"BYTES_RCVD\"] }' \"$db\")\n"
       "addpppoetime \"$PEERNAME\" $SUMS\n"
       "flock -u 9\n";
  if (ppp_wan()) s += "iptables -D FORWARD -i \"$1\" -j ACCEPT\niptables -D FORWARD -o \"$1\" -j ACCEPT\n";
  if (nvram_match("filter", "on")) s += "iptables -D INPUT -i \"$1\" -j ACCEPT\n";
  if (nvram_matchi("pppoeradius_enabled", 1)) s += "tc qdisc del root dev \"$1\"\ntc qdisc del dev \"$1\" ingress\n";
  return s;
}

// Returns the complete command line, or an empty list with the reason in *why, which is how
// launch_pppoeserver recognises a failure.
std::vector<std::string> build_pppoeserver_argv(std::string *why) {
  const char *iface = nvram_safe_get("pppoeserver_interface");
  if (!parse_ifname(iface)) {
    *why = "pppoeserver_interface: not an interface name";
    return {};
  }
  // The interface name was checked first because it becomes part of a setting's name here: br0
  // uses lan_ipaddr, while vlan3 would use vlan3_ipaddr.
  const char *local = !strcmp(iface, "br0") ? nvram_safe_get("lan_ipaddr") : nvram_nget("%s_ipaddr", iface);
  if (!is_ipv4(local)) {
    *why = strfmt("%s: not an address", !strcmp(iface, "br0") ? "lan_ipaddr" : (std::string(iface) + "_ipaddr").c_str());
    return {};
  }
  std::vector<std::string> a = {"pppoe-server", "-k", "-I", iface, "-L", local, "-i"};
  struct opt {
    const char *flag, *key;
    bool (*ok)(const char *);
  };
  // These three are optional. An unusable value drops its flag together with the value, since a
  // flag left alone would swallow the next argument; only a value that is not empty is logged.
  for (const opt &o : {opt{"-x", "pppoeserver_sessionlimit", is_count}, opt{"-N", "pppoeserver_clcount", is_count},
                       opt{"-R", "pppoeserver_pool", is_ipv4}}) {
    const char *v = nvram_safe_get(o.key);
    if (!o.ok(v)) {
      if (v[0]) ov_logerr(kPppoe, "%s: not a usable value, %s left out\n", o.key, o.flag);
      continue;
    }
    a.push_back(o.flag);
    a.push_back(v);
  }
  a.push_back("-X");
  a.push_back("/var/run/pppoeserver.pid");
  return a;
}

int write_pppoeserver_scripts() {
  int rc = 0;
  if (write_file("/tmp/pppoeserver/ip-up.sh", build_pppoeserver_ip_up(), 0700) ||
      write_file("/tmp/pppoeserver/ip-down.sh", build_pppoeserver_ip_down(), 0700))
    rc = -1;
  if (dialin_jffs_present()) (void)make_dir("/jffs/etc", 0700);
  (void)make_dir("/jffs/etc/pppoeserver", 0700);
  // Restores the saved totals so that ip-down goes on counting from them. The result is ignored,
  // as there may be nothing saved yet; rc reports only on the two scripts.
  eval_va_silence("/bin/cp", "/jffs/etc/pppoeserver/pppoe_peer.db", "/tmp/");
  return rc;
}

int launch_pppoeserver() {
  std::string why;
  std::vector<std::string> argv = build_pppoeserver_argv(&why);
  if (argv.empty()) return op_failed(kPppoe, "start", "%s", why.c_str());
  if (!own_dir(kPppoe, "/tmp/pppoeserver", 0700)) return op_failed(kPppoe, "start", "/tmp/pppoeserver is not root's own");
  dialin_facts f;
  f.dns = get_dns_list();
  if (write_file("/tmp/pppoeserver/pppoe-server-options", build_pppoeserver_options(f), 0644))
    return op_failed(kPppoe, "start", "cannot write the pppd options");
  if (nvram_default_matchi("pppoeradius_enabled", 0, 0)) {
    if (write_file("/tmp/pppoeserver/chap-secrets", build_pppoeserver_chap_secrets(), 0600))
      return op_failed(kPppoe, "start", "cannot write the secrets");
  } else {
    dialin_file rc = build_pppoeserver_radiusclient(), sv = build_pppoeserver_radius_servers();
    // Testing rc alone is enough: its check includes everything that can refuse sv, on the same
    // settings.
    if (!rc.ok) return op_failed(kPppoe, "start", "RADIUS files refused: %s", rc.why.c_str());
    if (!own_dir(kPppoe, "/tmp/pppoeserver/radius", 0700) ||
        write_file("/tmp/pppoeserver/radius/radiusclient.conf", rc.text, 0644) ||
        write_file("/tmp/pppoeserver/radius/servers", sv.text, 0600))
      return op_failed(kPppoe, "start", "cannot write the RADIUS files");
  }
  if (write_pppoeserver_scripts()) return op_failed(kPppoe, "start", "cannot write the hook scripts");
  // stop_pppoeserver deletes this pair under the same test, with the same rule text.
  if (!ppp_wan()) {
    eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
    eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
  }
  service_call("pppmodules", "start");
  // pppoe-server puts itself in the background once it listens: its
  // status is the start's.
  argv_builder b;
  for (const auto &w : argv) b.add(w);
  int rc = b.run(nullptr, 10, nullptr, true);
  if (rc) return op_failed(kPppoe, "start", "pppoe-server exited with status %d", rc);
  return 0;
}

int start_pppoeserver() {
  if (nvram_default_matchi("pppoeserver_enabled", 1, 0)) return launch_pppoeserver();
  return 0;
}

int stop_pppoeserver() {
  // With no server running, none of the clean-up below is done and the result is 0; a result of 1
  // tells the caller that one was running.
  if (pidof("pppoe-server") <= 0) return 0;
  stop_process("pppoe-server", "daemon");
  for (const char *p : {"/tmp/pppoe_connected", "/tmp/pppoeserver/radius/radiusclient.conf",
                        "/tmp/pppoeserver/radius/servers", "/tmp/pppoeserver/ip-up.sh", "/tmp/pppoeserver/ip-down.sh",
                        "/tmp/pppoeserver/pppoe-server-options"})
    (void)remove_file(p);
  if (dialin_jffs_present()) {
    (void)make_dir("/jffs/etc", 0700);
    (void)make_dir("/jffs/etc/pppoeserver", 0700);
    eval_va_silence("/bin/cp", "/tmp/pppoe_peer.db", "/jffs/etc/pppoeserver/");
  }
  if (!ppp_wan()) {
    eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
    eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
  }
  return 1;
}

// ---- the PPPoE records ------------------------------------------------------------

static std::string records_dir() {
  // The environment variable moves the record files and the lock together. The generated scripts
  // name /tmp directly, so their descriptor 9 matches the lock only while the variable is unset or
  // names /tmp.
  const char *d = getenv("PPPOE_RECORDS_DIR");
  return d && d[0] ? d : "/tmp";
}

// Takes the records' lock: descriptor 9 when it already is the lock file
// (the down-script holds it there across its read and this write), else the
// file opened and locked here. The descriptor to close, or -1 for none.
static int take_records_lock(bool *ok) {
  std::string dir = records_dir() + "/pppoeserver";
  std::string path = dir + "/records.lock";
  struct stat held, want;
  *ok = true;
  // Device and inode show whether descriptor 9 really is the lock file and not something else
  // inherited. If it is, it shares the script's own open file, so flock succeeds at once. Opening
  // the file anew would wait for a lock held by the script, which is itself waiting for this
  // command.
  if (fstat(9, &held) == 0 && stat(path.c_str(), &want) == 0 && held.st_dev == want.st_dev &&
      held.st_ino == want.st_ino) {
    if (flock(9, LOCK_EX) == 0) return -1;
  }
  (void)make_dir(dir.c_str(), 0700);
  int fd = open_create(path.c_str(), O_RDWR, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    ov_logerr(kPppoe, "cannot lock %s\n", path.c_str());
    *ok = false;
    if (fd >= 0) close(fd);
    // -1 is also the result when descriptor 9 is used, so callers must look at *ok to tell a
    // failure, and close only a descriptor that is not -1.
    return -1;
  }
  return fd;
}

// A record field from pppd: printable, no tab (the records' separator).
static bool field_ok(const char *v) { return v[0] && parse_printable(v) && !strchr(v, '\t'); }

// The lines of a record file without those for which drop(fields) holds;
// fields split at sep.
template <class Drop> static std::string keep_lines(const std::string &text, const char *sep, Drop drop) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline is still taken as a record. Since empty lines are dropped and
    // kept ones get a newline, the result can differ from the text even when no record was
    // removed.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t a = 0;
    size_t seplen = strlen(sep);
    for (;;) {
      size_t b = line.find(sep, a);
      // Pushed before the loop can end, so even a line without a separator has a first field and
      // drop may read f[0] unchecked. Further fields need a size check.
      fields.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + seplen;
    }
    if (!drop(fields)) out += line + "\n";
  }
  return out;
}

static int records_usage(const char *name, const char *args) {
  fprintf(stderr, "usage: %s %s\n", name, args);
  return 22;
}

int addpppoeconnected_main(int argc, char **argv) {
  if (argc != 5) return records_usage("addpppoeconnected", "PID IFNAME ADDRESS USER");
  for (int i = 1; i < 5; ++i)
    if (!field_ok(argv[i])) {
      ov_logerr(kPppoe, "addpppoeconnected: argument %d is no record field, nothing recorded\n", i);
      return 1;
    }
  bool ok;
  int fd = take_records_lock(&ok);
  if (!ok) return 1;
  std::string path = records_dir() + "/pppoe_connected", text;
  (void)read_file(path.c_str(), text);
  // Completes an unfinished last line, which would otherwise run together with the new record.
  if (!text.empty() && text.back() != '\n') text += '\n';
  strappendf(text, "%s\t%s\t%s\t%s\n", argv[1], argv[2], argv[3], argv[4]);
  int rc = write_file(path.c_str(), text, 0644) ? 1 : 0;
  // Closing the descriptor gives up the lock, so it comes after the write. When the lock was found
  // on descriptor 9, fd is -1 and the release is left to the script.
  if (fd >= 0) close(fd);
  return rc;
}

int delpppoeconnected_main(int argc, char **argv) {
  if (argc != 3) return records_usage("delpppoeconnected", "PID USER");
  bool ok;
  int fd = take_records_lock(&ok);
  if (!ok) return 1;
  int rc = 0;
  std::string pid = argv[1], user = argv[2];
  std::string path = records_dir() + "/pppoe_connected", text;
  if (read_file(path.c_str(), text)) {
    // The connected list is matched by process id, because one user may have several links; the
    // uptime file further down is matched by user name. A missing file is no error, and a failed
    // write of the first does not keep the second from being handled.
    std::string kept = keep_lines(text, "\t", [&](const std::vector<std::string> &f) { return f[0] == pid; });
    if (kept != text && write_file(path.c_str(), kept, 0644)) rc = 1;
  }
  std::string up = records_dir() + "/pppoe_uptime";
  if (read_file(up.c_str(), text)) {
    std::string kept = keep_lines(text, "\t", [&](const std::vector<std::string> &f) { return f[0] == user; });
    if (kept != text && write_file(up.c_str(), kept, 0644)) rc = 1;
  }
  if (fd >= 0) close(fd);
  return rc;
}

int addpppoetime_main(int argc, char **argv) {
  if (argc != 5) return records_usage("addpppoetime", "USER SECONDS SENT RECEIVED");
  unsigned long long n;
  // Twenty digits is the length of the largest 64-bit number, 18446744073709551615. n is only
  // scratch, as the arguments are written as given.
  if (!field_ok(argv[1]) || !parse_count(argv[2], 20, 0, ~0ULL, &n) || !parse_count(argv[3], 20, 0, ~0ULL, &n) ||
      !parse_count(argv[4], 20, 0, ~0ULL, &n)) {
    ov_logerr(kPppoe, "addpppoetime: not a user and three totals, nothing recorded\n");
    return 1;
  }
  bool ok;
  int fd = take_records_lock(&ok);
  if (!ok) return 1;
  std::string user = argv[1];
  std::string path = records_dir() + "/pppoe_peer.db", text;
  (void)read_file(path.c_str(), text);
  // The arguments are the new totals, already summed by ip-down, so the user's old line is
  // replaced and nothing is added here. Lines with fewer than four fields are kept untouched. The
  // user name goes last, where the awk program in ip-down looks for it as $4.
  std::string kept =
      keep_lines(text, "\t\t", [&](const std::vector<std::string> &f) { return f.size() >= 4 && f[3] == user; });
  strappendf(kept, "%s\t\t%s\t\t%s\t\t%s\n", argv[2], argv[3], argv[4], argv[1]);
  int rc = write_file(path.c_str(), kept, 0600) ? 1 : 0;
  if (fd >= 0) close(fd);
  return rc;
}
