/*
 * Builds the configuration files of three captive portals, chilli, wifidog and nodogsplash, from
 * the settings store and starts their daemons. The builders return text: line() or a check beside
 * it tests a value, and a bad one loses its line and is logged by key, while free-text settings go
 * in as they are. The start functions store missing settings first, because the builders read the
 * same store, then write the files and launch the daemon. Chilli has two profiles, the user's own
 * and a hosted one. start_chilli picks between them, and the file left in /tmp/chilli tells it
 * which configuration to pass on.
 */
#include "daemons/portals.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "daemons/cron.h"
#include "daemons/dns_common.h"
#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kChilli[] = "chilli";
static const char kWifidog[] = "wifidog";
static const char kSplash[] = "nodogsplash";

// The hosted operator's profile: its service name (the SSID's prefix), the
// fixed domain of the "domain" line and the walled garden its customers
// need before they log in. Its hosts and shared secret are settings
// ("hotss_radius1", "hotss_radius2", "hotss_uamhost", "hotss_regurl",
// "hotss_radiussecret").
static const char kOperatorName[] = "HotSpotService";
static const char kOperatorDomain[] = "key.hotspot-service.net";
static const char kPaymentHost[] = "pay.payment-provider.example";
// The lists of the "uamallowed" lines, each ended by a NUL, an empty one
// after the last.
static const char kGardenNets[] =
    "198.51.100.10,198.51.100.11\0"
    "198.51.100.20,198.51.100.21\0"
    "203.0.113.0/28,203.0.113.16/28,203.0.113.32/28,203.0.113.48/28,203.0.113.64/28,203.0.113.80/28\0"
    "192.0.2.10,192.0.2.11,192.0.2.12,192.0.2.13,192.0.2.14\0"
    "192.0.2.64/27,192.0.2.96/27\0";
// The row width counts the closing NUL. The first entry has 62 characters and fills its row
// exactly, so a longer list needs a wider row.
static const char kGardenDomains[][63] = {
    "payment-provider.example,paymentcdn.example,secure-pay.example",
    "cards.example,wallet.example",
    "hotspot-service.net,hotspot-service.com",
};

// The default wireless device.
static const char *get_wdev() { return "wlan0"; }

// ---- values of chilli's files -------------------------------------------------------

// One word of the file: printable, no blank, quote or comment sign (the
// daemon's option reader would take them for its own syntax).
static bool chilli_word(const char *v) {
  if (!v[0] || strlen(v) > 255 || !parse_printable(v)) return false;
  // Commas pass, so a whole list such as "a.example,b.example" counts as one word and fits on one
  // "uamallowed" line.
  return !strpbrk(v, " \"'#\\");
}
static bool is_server(const char *v) { return parse_ipv4(v, nullptr) || parse_host_name(v); }
static bool is_dns(const char *v) { return parse_ipv4(v, nullptr) && strcmp(v, "0.0.0.0"); }
static bool is_net(const char *v) { return parse_ipv4_net(v, nullptr, nullptr); }
static bool is_url(const char *v) {
  return chilli_word(v) && (!strncmp(v, "http://", 7) || !strncmp(v, "https://", 8));
}

// Appends one setting as one line. The format must hold exactly one %s, which receives the raw
// value. An empty setting is skipped silently; a value that fails its check is logged by key and
// not by content, since some of these settings are secrets.
static void line(std::string &out, const char *tag, const char *fmt, const char *key, bool (*ok)(const char *)) {
  const char *v = nvram_safe_get(key);
  if (!v[0]) return;
  if (!ok(v)) {
    ov_logerr(tag, "%s: not a usable value, its line left out\n", key);
    return;
  }
  strappendf(out, fmt, v);
}

static int log_level() { return nvram_matchi("log_enable", 1) ? atoi(nvram_safe_get("log_level")) : 0; }
// Accepts are logged from level 2 and drops from level 1, so at level 1 the scripts use "ACCEPT"
// and "logdrop". "logaccept" and "logdrop" are not built-in iptables targets: chains of these
// names must exist when the scripts run.
std::string chilli_accept_verdict() { return log_level() > 1 ? "logaccept" : "ACCEPT"; }
std::string chilli_drop_verdict() { return log_level() > 0 ? "logdrop" : "DROP"; }

static bool hosted() { return nvram_matchi("hotss_enable", 1); }

// The hotspot interface of the profile in use, when it is a usable name.
static std::string hotspot_iface(const char *key) {
  std::string v = setting_ifname(kChilli, key);
  return v;
}

// One NAT rule for the hotspot's network, with op "-D" or "-I". $NET and $MASK stay as shell
// variables and are filled in when the script runs, but the WAN interface and address are written
// as literals, so a script keeps the address known when it was built. Without a usable interface
// or address there is no rule.
static std::string postrouting(const chilli_facts &f, const char *op) {
  if (nvram_match("wan_proto", "disabled"))
    return strfmt("iptables -t nat %s POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE\n", op);
  if (!parse_ifname(f.wan_face.c_str()) || !parse_ipv4(f.wan_ip.c_str(), nullptr)) return "";
  return strfmt("iptables -t nat %s POSTROUTING -o %s -s \"$NET/$MASK\" -j SNAT --to-source=%s\n", op,
                f.wan_face.c_str(), f.wan_ip.c_str());
}

// The profile's interface that gets the INPUT drop rule: "" when none.
static std::string guarded_iface() {
  const char *key = nullptr;
  if (!hosted() && nvram_matchi("chilli_enable", 1)) key = "chilli_interface";
  if (hosted() && nvram_matchi("chilli_enable", 1)) key = "hotss_interface";
  if (!key) return "";
  std::string i = hotspot_iface(key);
  // The rule built from this name drops whatever does not come from the hotspot's network. On br0
  // that would cut the LAN's own hosts off from the router, so the bridge gets none.
  return i == "br0" ? "" : i;
}

// Makes the same choice of profile as guarded_iface but keeps br0, because reverse path filtering
// may be set on the bridge too.
static std::string rp_iface() {
  if (!hosted() && nvram_matchi("chilli_enable", 1)) return hotspot_iface("chilli_interface");
  if (hosted() && nvram_matchi("chilli_enable", 1)) return hotspot_iface("hotss_interface");
  return "";
}

// The script chilli runs when its tunnel comes up; $DEV, $NET and $MASK must be in its
// environment. A rule is deleted before it is inserted, so running the script again does not stack
// duplicates. On a first run the deletes fail, and the shell simply goes on to the next command.
std::string build_chilli_ip_up(const chilli_facts &f) {
  std::string a = chilli_accept_verdict(), d = chilli_drop_verdict();
  std::string s = "#!/bin/sh\n";
  for (const char *op : {"-D", "-I"}) {
    strappendf(s, "iptables %s INPUT -i \"$DEV\" -j %s\n", op, a.c_str());
    strappendf(s, "iptables %s FORWARD -i \"$DEV\" -j %s\n", op, a.c_str());
    strappendf(s, "iptables %s FORWARD -o \"$DEV\" -j %s\n", op, a.c_str());
  }
  std::string g = guarded_iface();
  if (!g.empty())
    for (const char *op : {"-D", "-I"})
      strappendf(s, "iptables -t filter %s INPUT -i %s ! -s \"$NET/$MASK\" -j %s\n", op, g.c_str(), d.c_str());
  s += postrouting(f, "-D") + postrouting(f, "-I");
  std::string rp = rp_iface();
  // The value 1 is the kernel's strict mode: a packet is dropped when the route back to its source
  // does not leave by the interface it came in on.
  if (!rp.empty()) strappendf(s, "echo 1 > /proc/sys/net/ipv4/conf/%s/rp_filter\n", rp.c_str());
  return s;
}

// Undoes the firewall rules of build_chilli_ip_up. iptables deletes a rule only when its
// specification matches, so a change to a rule there must be made here as well. Both scripts have
// to come from the same facts and log level, which start_chilli ensures by writing them together.
std::string build_chilli_ip_down(const chilli_facts &f) {
  std::string a = chilli_accept_verdict(), d = chilli_drop_verdict();
  std::string s = "#!/bin/sh\n";
  strappendf(s, "iptables -D INPUT -i \"$DEV\" -j %s\n", a.c_str());
  strappendf(s, "iptables -D FORWARD -i \"$DEV\" -j %s\n", a.c_str());
  strappendf(s, "iptables -D FORWARD -o \"$DEV\" -j %s\n", a.c_str());
  std::string g = guarded_iface();
  if (!g.empty()) strappendf(s, "iptables -t filter -D INPUT -i %s ! -s \"$NET/$MASK\" -j %s\n", g.c_str(), d.c_str());
  s += postrouting(f, "-D");
  return s;
}

// Turns the blank-separated "name=password" words into "name:password" lines. The split is at the
// first "=", so "bob=a=b" becomes "bob:a=b". A name with ":" is refused because that sign
// separates the two fields in the output.
std::string build_fonusers() {
  std::string out;
  const char *list = nvram_safe_get("fon_userlist");
  char word[128];
  int pos = 0;
  for (const char *next = list; (next = foreach_first(next, word, " ", sizeof word));) {
    ++pos;
    char *eq = strchr(word, '=');
    // An empty word stands for one that did not fit the buffer. The log gives its position,
    // counted from 1 over all words, and not its text, which may hold a password.
    if (!word[0]) {
      ov_logerr(kChilli, "fon_userlist: word %d too long, left out\n", pos);
      continue;
    }
    if (!eq) continue;
    *eq = 0;
    if (!word[0] || strchr(word, ':') || !parse_printable(word) || !parse_printable(eq + 1)) {
      ov_logerr(kChilli, "fon_userlist: word %d is not a user name and password, left out\n", pos);
      continue;
    }
    strappendf(out, "%s:%s\n", word, eq + 1);
  }
  return out;
}

// The DNS lines both profiles share: the first two servers of "wan_get_dns"
// or else "wan_dns"; else the local server and "altdns1".
static void dns_from_wan(std::string &o) {
  for (const char *key : {"wan_get_dns", "wan_dns"}) {
    const char *v = nvram_safe_get(key);
    if (!v[0] || !strcmp(v, "0.0.0.0")) continue;
    char word[64];
    int n = 0;
    for (const char *next = v; n < 2 && (next = foreach_first(next, word, " ", sizeof word));) {
      if (!is_dns(word)) {
        ov_logerr(kChilli, "%s: a word that is no address left out\n", key);
        continue;
      }
      strappendf(o, "dns%d %s\n", ++n, word);
    }
    return;
  }
  if (is_dns(nvram_safe_get("sv_localdns"))) {
    strappendf(o, "dns1 %s\n", nvram_safe_get("sv_localdns"));
    if (is_dns(nvram_safe_get("altdns1"))) strappendf(o, "dns2 %s\n", nvram_safe_get("altdns1"));
  }
}

// Builds the user's own profile. When cleaned is given it receives "chilli_additional" without
// carriage returns, so that the caller can store it back.
std::string build_chilli_conf(const chilli_facts &f, std::string *cleaned) {
  std::string o = "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n";
  line(o, kChilli, "radiusserver1 %s\n", "chilli_radius", is_server);
  line(o, kChilli, "radiusserver2 %s\n", "chilli_backup", is_server);
  line(o, kChilli, "radiussecret %s\n", "chilli_pass", chilli_word);
  line(o, kChilli, "dhcpif %s\n", "chilli_interface", parse_ifname);
  line(o, kChilli, "uamserver %s\n", "chilli_url", is_url);
  if (f.jffs) o += "conup /jffs/etc/chilli/con-up.sh\ncondown /jffs/etc/chilli/con-down.sh\n";
  if (!nvram_empty("fon_userlist")) o += "localusers /tmp/chilli/fonusers.local\n";
  const char *dns1 = nvram_safe_get("chilli_dns1");
  if (dns1[0] && strcmp(dns1, "0.0.0.0")) {
    line(o, kChilli, "dns1 %s\n", "chilli_dns1", is_dns);
    if (is_dns(nvram_safe_get("sv_localdns"))) strappendf(o, "dns2 %s\n", nvram_safe_get("sv_localdns"));
  } else {
    const char *g = nvram_safe_get("wan_get_dns"), *w = nvram_safe_get("wan_dns");
    // This is the test dns_from_wan makes itself. It keeps that function's local fallback from
    // being used here, so the fallback serves the hosted profile alone.
    if ((g[0] && strcmp(g, "0.0.0.0")) || (w[0] && strcmp(w, "0.0.0.0"))) {
      dns_from_wan(o);
    } else {
      if (is_dns(nvram_safe_get("sv_localdns"))) strappendf(o, "dns1 %s\n", nvram_safe_get("sv_localdns"));
      if (is_dns(nvram_safe_get("altdns1"))) strappendf(o, "dns2 %s\n", nvram_safe_get("altdns1"));
    }
  }
  line(o, kChilli, "uamsecret %s\n", "chilli_uamsecret", chilli_word);
  // Any value other than empty or 0 switches the option on.
  if (!nvram_matchi("chilli_uamanydns", 0) && !nvram_empty("chilli_uamanydns")) o += "uamanydns\n";
  line(o, kChilli, "uamallowed %s\n", "chilli_uamallowed", chilli_word);
  char word[256];
  for (const char *next = nvram_safe_get("chilli_uamdomain"); (next = foreach_first(next, word, " ", sizeof word));) {
    if (!chilli_word(word) || !parse_domain_name(word)) {
      ov_logerr(kChilli, "chilli_uamdomain: a word that is no domain left out\n");
      continue;
    }
    strappendf(o, "uamdomain %s\n", word);
  }
  line(o, kChilli, "net %s\n", "chilli_net", is_net);
  // The default password steps in only when the user's own is empty. An own password that fails
  // the check is not replaced; its line is left out.
  if (nvram_matchi("chilli_macauth", 1)) {
    o += "macauth\n";
    if (!nvram_empty("chilli_macpasswd"))
      line(o, kChilli, "macpasswd %s\n", "chilli_macpasswd", chilli_word);
    else
      line(o, kChilli, "macpasswd %s\n", "chilli_def_macpasswd", chilli_word);
  }
  if (nvram_matchi("chilli_802.1Xauth", 1)) o += "eapolenable\n";
  line(o, kChilli, "radiusnasid %s\n", "chilli_radiusnasid", chilli_word);
  // Free text, copied unchecked at the end of the file. Carriage returns are removed because in
  // text with CRLF line ends they would become part of the option values.
  std::string add;
  for (const char *p = nvram_safe_get("chilli_additional"); *p; ++p)
    if (*p != '\r') add += *p;
  o += add;
  if (cleaned) *cleaned = add;
  return o;
}

static bool id_ok(const char *v) { return parse_name_word(v, 63); }

// Builds the hosted profile. Its fixed lines, such as the walled garden and the domain, go in
// whatever the settings say, while lines that need the portal host or the two ids depend on
// host_ok and ids.
std::string build_hotss_conf(const chilli_facts &f) {
  std::string o;
  if (f.jffs) o += "conup /jffs/etc/chilli/con-up.sh\ncondown /jffs/etc/chilli/con-down.sh\n";
  o += "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n";
  line(o, kChilli, "radiusserver1 %s\n", "hotss_radius1", is_server);
  line(o, kChilli, "radiusserver2 %s\n", "hotss_radius2", is_server);
  line(o, kChilli, "radiussecret %s\n", "hotss_radiussecret", chilli_word);
  line(o, kChilli, "dhcpif %s\n", "hotss_interface", parse_ifname);
  line(o, kChilli, "net %s\n", "hotss_net", is_net);
  const char *proto = nvram_default_get("hotss_customuamproto", "https");
  if (strcmp(proto, "http") && strcmp(proto, "https")) {
    ov_logerr(kChilli, "hotss_customuamproto: not http or https, https used\n");
    proto = "https";
  }
  const char *host = nvram_empty("hotss_customuam") ? nvram_safe_get("hotss_uamhost") : nvram_safe_get("hotss_customuam");
  // Decides three places at once: the login page, the home page and the portal's entry in the
  // walled garden. A bad host must drop out of all of them.
  bool host_ok = is_server(host);
  if (!host_ok) ov_logerr(kChilli, "the portal host is no host name, its lines left out\n");
  if (host_ok) strappendf(o, "uamserver %s://%s/customer/hotspotlogin.php\n", proto, host);
  dns_from_wan(o);
  line(o, kChilli, "uamsecret %s\n", "hotss_radiussecret", chilli_word);
  o += "uamanydns\n";
  const char *op = nvram_safe_get("hotss_operatorid"), *loc = nvram_safe_get("hotss_locationid");
  bool ids = id_ok(op) && id_ok(loc);
  if (!ids) ov_logerr(kChilli, "hotss_operatorid or hotss_locationid: not an id, its lines left out\n");
  if (ids) strappendf(o, "radiusnasid %s_%s\n", op, loc);
  if (!nvram_matchi("hotss_loginonsplash", 1) && ids && host_ok)
    strappendf(o, "uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s\n", proto, host, op, loc,
               nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
  strappendf(o, "coaport 3799\ncoanoipcheck\ndomain %s\n", kOperatorDomain);
  if (nvram_matchi("hotss_uamenable", 1)) {
    line(o, kChilli, "uamallowed %s\n", "hotss_uamallowed", chilli_word);
    char word[64];
    for (const char *next = nvram_safe_get("hotss_uamdomain"); (next = foreach_first(next, word, " ", sizeof word));) {
      if (!parse_domain_name(word)) {
        ov_logerr(kChilli, "hotss_uamdomain: a word that is no domain left out\n");
        continue;
      }
      strappendf(o, "uamdomain %s\n", word);
    }
  }
  // The comma depends on the host too: with "portal.example" the list is the payment host, a comma
  // and "portal.example"; without a usable host it is the payment host alone.
  strappendf(o, "uamallowed %s%s%s\n", kPaymentHost, host_ok ? "," : "", host_ok ? host : "");
  // Steps over each list and its NUL. The loop ends at the empty string formed by the last list's
  // written "\0" and the literal's own terminator, so a list added to the table must end in "\0"
  // as well.
  for (const char *n = kGardenNets; *n; n += strlen(n) + 1) strappendf(o, "uamallowed %s\n", n);
  for (const char *d : kGardenDomains) strappendf(o, "uamdomain %s\n", d);
  o += "interval 300\n";
  return o;
}

// Derives a 12-digit key from the MD5 of the address text, two digits from each of six rounds. The
// same text gives the same key, but another spelling of the address, such as other letter case,
// gives a different one.
std::string hotss_remote_key(const std::string &mac) {
  uint8_t d[16];
  md5_digest(mac, d);
  std::string key;
  for (int i = 0; i < 6; ++i) {
    // For i = 0 with d[0] = 1, d[6] = 2 and d[12] = 3: 258 xor 21 is 279, and 279 % 100 gives
    // "79". The index wraps from i = 4 on, where 16 % 16 reads d[0] again. A value below 10 is
    // padded to two digits, which keeps the length at 12.
    unsigned v = (d[i] * 256u + d[i + 6]) ^ (d[(i + 12) % 16] * 7u);
    key += strfmt("%02u", v % 100);
  }
  return key;
}

// Gives "" for an unusable id or a name of 128 characters or more; start_chilli then leaves the
// current SSID alone.
std::string hotss_ssid() {
  const char *op = nvram_safe_get("hotss_operatorid"), *loc = nvram_safe_get("hotss_locationid");
  if (!id_ok(op) || !id_ok(loc)) return "";
  std::string s = strfmt("%s-%s_%s", kOperatorName, op, loc);
  return s.size() < 128 ? s : "";
}

// Appends its own "?", so the base URL in the setting must not carry a query. The address is sent
// with dashes, "00:11:22" as "00-11-22". A base that is not http or https gives "", which tells
// the caller not to register.
std::string hotss_registration_url(const std::string &remotekey) {
  const char *base = nvram_safe_get("hotss_regurl");
  if (!is_url(base)) return "";
  std::string mac = nvram_safe_get("wl0_hwaddr");
  for (char &c : mac)
    if (c == ':') c = '-';
  return strfmt("%s?mac=%s&operator=%s&location=%s&remotekey=%s", base, url_escape(mac).c_str(),
                url_escape(nvram_safe_get("hotss_operatorid")).c_str(),
                url_escape(nvram_safe_get("hotss_locationid")).c_str(), url_escape(remotekey).c_str());
}

// Goes by settings alone: either USB storage is on, automounted and assigned to "jffs", or the
// flash partition is flagged as mounted.
static bool chilli_jffs() {
  if (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
      nvram_match("usb_mntpoint", "jffs"))
    return true;
  return nvram_matchi("jffs_mounted", 1);
}

// A user's session script on the persistent store, created once.
static bool user_script(const char *path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link or a directory at this path gives false and
  // the caller leaves the modes alone. An existing regular file is kept with the user's edits.
  if (lstat(path, &st) == 0) return S_ISREG(st.st_mode);
  return write_file(path, "#!/bin/sh\n", 0700) == 0;
}

static void register_with_operator(const std::string &key) {
  std::string url = hotss_registration_url(key);
  if (url.empty()) {
    ov_logerr(kChilli, "hotss_regurl: not an http or https URL, not registered\n");
    return;
  }
  argv_builder b;
  // The reply is discarded; the request itself carries the registration.
  b.add("wget").add("-q").add("-T").add("10").add("-O").add("/dev/null").add(url);
  b.run(nullptr, 20);
}

int start_chilli() {
  // "chilli_def_enable" at 0 marks that the hosted profile, not the user, switched chilli on. Once
  // that profile is off, chilli_enable goes back to 0 and the mark is removed, so chilli does not
  // carry on under the user's own profile.
  if (nvram_matchi("chilli_enable", 1) && nvram_matchi("chilli_def_enable", 0) && !hosted()) {
    nvram_unset("chilli_def_enable");
    nvram_set("chilli_enable", "0");
    stop_chilli();
    return 0;
  }
  if (!nvram_matchi("chilli_enable", 1) && !hosted()) {
    nvram_unset("chilli_def_enable");
    stop_chilli();
    return 0;
  }
  insmod("tun");
  chilli_facts f;
  f.jffs = chilli_jffs();
  f.wan_face = get_wan_face();
  f.wan_ip = get_wan_ipaddr();
  // Stored before anything is built, because the scripts and the "dhcpif" line read the interface
  // from the settings.
  if (nvram_empty("chilli_interface")) nvram_set("chilli_interface", get_wdev());
  if (nvram_empty("hotss_interface")) nvram_set("hotss_interface", get_wdev());
  (void)make_dir("/tmp/chilli", 0700);
  if (hosted() && !nvram_matchi("chilli_enable", 1)) {
    // The hosted profile switches chilli on and marks it as its own.
    nvram_set("chilli_enable", "1");
    nvram_set("chilli_def_enable", "0");
  }
  // Must come after chilli_enable is set above: guarded_iface and rp_iface return nothing while it
  // is not 1, even for the hosted profile.
  bool scripts = write_file("/tmp/chilli/ip-up.sh", build_chilli_ip_up(f), 0700) == 0;
  if (!scripts) ov_logerr(kChilli, "/tmp/chilli/ip-up.sh: cannot be written\n");
  if (scripts && write_file("/tmp/chilli/ip-down.sh", build_chilli_ip_down(f), 0700)) {
    ov_logerr(kChilli, "/tmp/chilli/ip-down.sh: cannot be written\n");
    scripts = false;
  }
  if (scripts && f.jffs) {
    (void)make_dir("/jffs/etc", 0700);
    (void)make_dir("/jffs/etc/chilli", 0700);
    if (user_script("/jffs/etc/chilli/con-up.sh") && user_script("/jffs/etc/chilli/con-down.sh")) {
      (void)change_mode("/jffs/etc/chilli/con-up.sh", 0700);
      (void)change_mode("/jffs/etc/chilli/con-down.sh", 0700);
    }
  }
  if (hosted()) {
    // Cron stays down until start_cron at the end of this branch. An early return in between would
    // leave it stopped.
    stop_cron();
    // The SSID is preset once. The mark is set even when no name could be built, so a name the
    // user chooses later is not overwritten at the next start.
    if (!nvram_matchi("hotss_preconfig", 1)) {
      std::string ssid = hotss_ssid();
      nvram_set("hotss_preconfig", "1");
      if (!ssid.empty()) nvram_set("wl0_ssid", ssid.c_str());
    }
    // A stored key of 12 characters is kept. Otherwise one is made from the LAN address, or from
    // "et0macaddr_safe" when that is empty, then stored and registered.
    if (strlen(nvram_safe_get("hotss_remotekey")) != 12) {
      char mac[MAC_TEXT_SIZE] = "";
      get_lan_mac(mac);
      std::string m = mac[0] ? mac : nvram_safe_get("et0macaddr_safe");
      std::string key = hotss_remote_key(m);
      nvram_set("hotss_remotekey", key.c_str());
      nvram_async_commit();
      register_with_operator(key);
    }
    (void)remove_file("/tmp/chilli/chilli.conf");
    // Readable by the owner only, since the file holds the RADIUS secret. The other profile's file
    // is removed in each branch because the presence of hotss.conf decides below which one the
    // daemon gets.
    if (write_file("/tmp/chilli/hotss.conf", build_hotss_conf(f), 0600))
      ov_logerr(kChilli, "/tmp/chilli/hotss.conf: cannot be written\n");
    start_cron();
  } else {
    nvram_unset("chilli_def_enable");
    (void)remove_file("/tmp/chilli/hotss.conf");
    std::string cleaned;
    std::string conf = build_chilli_conf(f, &cleaned);
    // The setting is written back only when it held a carriage return, which spares a commit at
    // every other start.
    if (strchr(nvram_safe_get("chilli_additional"), '\r')) {
      nvram_set("chilli_additional", cleaned.c_str());
      nvram_async_commit();
    }
    // The users file comes first because chilli.conf refers to it by "localusers"; if it cannot be
    // written, chilli.conf is not written either.
    if (write_file("/tmp/chilli/fonusers.local", build_fonusers(), 0600))
      ov_logerr(kChilli, "/tmp/chilli/fonusers.local: cannot be written\n");
    else if (write_file("/tmp/chilli/chilli.conf", conf, 0600))
      ov_logerr(kChilli, "/tmp/chilli/chilli.conf: cannot be written\n");
  }
  // A successful reload ends the work here. Any other result leads to a fresh start.
  if (reload_process("chilli") == 0) return 0;
  // The daemon inherits this variable, so it has to be set before the start. It names the same
  // directory as the --statedir and --pidfile arguments.
  setenv("CHILLISTATEDIR", "/var/run/chilli1", 1);
  (void)make_dir("/var/run/chilli1", 0700);
  struct stat st;
  bool hot = stat("/tmp/chilli/hotss.conf", &st) == 0;
  int rc = start_daemon_checked("chillispot", "chilli", "--statedir=/var/run/chilli1",
                                "--pidfile=/var/run/chilli1/chilli.pid", "-c",
                                hot ? "/tmp/chilli/hotss.conf" : "/tmp/chilli/chilli.conf");
  if (rc == 0 && hot) ov_loginfo("hotspotsystem", "daemon successfully started\n");
  return rc;
}

// No stop is needed first: start_chilli reloads, starts or stops the daemon as the settings
// require.
int restart_chilli() { return start_chilli(); }

// ---- wifidog ------------------------------------------------------------------------

static bool wd_word(const char *v) { return chilli_word(v); }
// A whole number from 0 to 999999999, at most nine digits.
static bool wd_count(const char *v) {
  unsigned long long n;
  return parse_count(v, 9, 0, 999999999, &n);
}
static bool wd_port(const char *v) {
  unsigned p;
  return parse_port(v, &p);
}
// The list is judged as a whole, so one bad address costs the entire line.
static bool wd_maclist(const char *v) {
  return parse_word_list(v, ',', [](const char *w) { return parse_mac(w, nullptr); }, nullptr);
}

std::string build_wifidog_conf(const std::string &wan_face) {
  std::string o;
  if (!nvram_empty("wd_gwid"))
    line(o, kWifidog, "GatewayID %s\n", "wd_gwid", wd_word);
  else
    line(o, kWifidog, "GatewayID %s\n", "router_name", wd_word);
  // With a WAN the external interface comes from the caller, and "wd_extiface" counts only when
  // the WAN is disabled.
  if (!nvram_match("wan_proto", "disabled")) {
    if (parse_ifname(wan_face.c_str())) strappendf(o, "ExternalInterface %s\n", wan_face.c_str());
  } else {
    line(o, kWifidog, "ExternalInterface %s\n", "wd_extiface", parse_ifname);
  }
  line(o, kWifidog, "GatewayInterface %s\n", "wd_iface", parse_ifname);
  line(o, kWifidog, "GatewayPort %s\n", "wd_gwport", wd_port);
  line(o, kWifidog, "HTTPDMaxConn %s\n", "wd_httpdcon", wd_count);
  line(o, kWifidog, "HTTPDName %s\n", "wd_httpdname", wd_word);
  line(o, kWifidog, "CheckInterval %s\n", "wd_interval", wd_count);
  line(o, kWifidog, "ClientTimeout %s\n", "wd_timeout", wd_count);
  line(o, kWifidog, "TrustedMACList %s\n", "wd_maclist", wd_maclist);
  line(o, kWifidog, "HtmlMessageFile %s\n", "wd_messagefile", wd_word);
  o += "AuthServer {\n";
  line(o, kWifidog, "Hostname %s\n", "wd_hostname", is_server);
  strappendf(o, "SSLAvailable %s\n", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
  line(o, kWifidog, "SSLPort %s\n", "wd_sslport", wd_port);
  line(o, kWifidog, "HTTPPort %s\n", "wd_httpport", wd_port);
  if (nvram_matchi("wd_auth", 1)) {
    line(o, kWifidog, "HTTPDRealm %s\n", "wd_realm", wd_word);
    line(o, kWifidog, "HTTPDUserName %s\n", "wd_username", wd_word);
    line(o, kWifidog, "HTTPDPassword %s\n", "wd_password", wd_word);
  }
  line(o, kWifidog, "Path %s\n", "wd_path", wd_word);
  o += "}\n";
  const char *cfg = nvram_safe_get("wd_config");
  // The user's text replaces the default rule sets completely and is not checked, so it must bring
  // its own. The defaults let validating and known users reach everything, limit unknown users to
  // ports 53 and 67 for DNS and DHCP, and block locked ones.
  if (cfg[0]) {
    o += cfg;
    if (o.back() != '\n') o += '\n';
  } else {
    o += "FirewallRuleSet validating-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
         "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
         "FirewallRuleSet unknown-users {\nFirewallRule allow udp port 53\nFirewallRule allow tcp port 53\n"
         "FirewallRule allow udp port 67\nFirewallRule allow tcp port 67\n}\n"
         "FirewallRuleSet locked-users {\nFirewallRule block to 0.0.0.0/0\n}\n";
  }
  return o;
}

int start_wifidog() {
  if (!nvram_matchi("wd_enable", 1)) return 0;
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  (void)make_dir("/tmp/wifidog", 0744);
  // Without its configuration file the daemon is not started, and the firewall is left untouched.
  if (write_file("/tmp/wifidog/wifidog.conf", build_wifidog_conf(get_wan_face()), 0600))
    return op_failed(kWifidog, "start", "cannot write /tmp/wifidog/wifidog.conf");
  int rc = start_daemon_checked(kWifidog, "wifidog", "-c", "/tmp/wifidog/wifidog.conf");
  std::string iface = setting_ifname(kWifidog, "wd_iface");
  const char *host = nvram_safe_get("wd_hostname");
  if (!iface.empty() && is_server(host)) {
    // Lets clients reach the authentication server before they have logged in. Deleting first
    // keeps a single copy over repeated starts. iptables resolves a host name when the rule is
    // added, so the rule holds the addresses of that moment.
    eval_va("iptables", "-D", "FORWARD", "-i", iface.c_str(), "-d", host, "-j", "ACCEPT");
    eval_va("iptables", "-I", "FORWARD", "-i", iface.c_str(), "-d", host, "-j", "ACCEPT");
  }
  return rc;
}

// ---- nodogsplash --------------------------------------------------------------------

static const struct {
  // Both sizes include the NUL and are filled exactly: "ND_PreAuthIdleTimeout" has 21 characters
  // and "splash.html" has 11. A longer key or default needs a larger array.
  char key[22], def[12];
} kSplashDefaults[] = {
    {"ND_GatewayAddr", "0.0.0.0"}, {"ND_StatusPage", "status.html"}, {"ND_SplashPage", "splash.html"},
    {"ND_GatewayPort", "2050"},    {"ND_MaxClients", "250"},         {"ND_PreAuthIdleTimeout", "30"},
    {"ND_LoginTimeout", "120"},    {"ND_CheckInterval", "600"},      {"ND_dl", "0"},
    {"ND_ul", "0"},
};

// Expects the defaults from start_splashd to be in the settings already; a setting that is still
// empty simply gives no line.
std::string build_nodogsplash_conf() {
  std::string o = "#\n";
  line(o, kSplash, "GatewayInterface\t%s\n", "ND_ifname", parse_ifname);
  o += "FirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n";
  o += "FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n";
  char word[64];
  for (const char *next = nvram_safe_get("ND_ExcludePorts"); (next = foreach_first(next, word, " ", sizeof word));) {
    unsigned p;
    if (!parse_port(word, &p)) {
      ov_logerr(kSplash, "ND_ExcludePorts: a word that is no port left out\n");
      continue;
    }
    // An excluded port is opened for both protocols before login: "8080" yields a tcp rule and a
    // udp rule.
    strappendf(o, "\tFirewallRule allow tcp port %s\n\tFirewallRule allow udp port %s\n", word, word);
  }
  o += "}\n";
  o += "FirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
       "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow tcp port 80\n"
       "\tFirewallRule allow tcp port 443\n}\n";
  line(o, kSplash, "GatewayName\t%s\n", "ND_GatewayName", wd_word);
  if (!nvram_match("ND_GatewayAddr", "0.0.0.0")) line(o, kSplash, "GatewayAddress\t%s\n", "ND_GatewayAddr", is_dns);
  const char *range = nvram_safe_get("ND_GatewayIPRange"), *mask = nvram_safe_get("ND_GatewayIPRange_mask");
  if (range[0] && strcmp(range, "0.0.0.0") && mask[0]) {
    long m;
    if (parse_ipv4(range, nullptr) && (parse_int_in(mask, 0, 32, &m) || parse_ipv4_netmask(mask, nullptr, nullptr)))
      strappendf(o, "GatewayIPRange\t%s/%s\n", range, mask);
    else
      ov_logerr(kSplash, "ND_GatewayIPRange: not an address and mask, left out\n");
  }
  line(o, kSplash, "WebRoot\t%s\n", "ND_DocumentRoot", wd_word);
  line(o, kSplash, "StatusPage\t%s\n", "ND_StatusPage", wd_word);
  line(o, kSplash, "SplashPage\t%s\n", "ND_SplashPage", wd_word);
  if (!nvram_empty("ND_HomePage") && nvram_match("ND_ForcedRedirect", "1"))
    line(o, kSplash, "RedirectURL\t%s\n", "ND_HomePage", is_url);
  line(o, kSplash, "GatewayPort\t%s\n", "ND_GatewayPort", wd_port);
  line(o, kSplash, "MaxClients\t%s\n", "ND_MaxClients", wd_count);
  line(o, kSplash, "PreAuthIdleTimeout\t%s\n", "ND_PreAuthIdleTimeout", wd_count);
  line(o, kSplash, "AuthIdleTimeout\t%s\n", "ND_LoginTimeout", wd_count);
  line(o, kSplash, "CheckInterval\t%s\n", "ND_CheckInterval", wd_count);
  o += "TrafficControl yes\n";
  line(o, kSplash, "DownloadLimit\t%s\n", "ND_dl", wd_count);
  line(o, kSplash, "UploadLimit\t%s\n", "ND_ul", wd_count);
  line(o, kSplash, "AllowedMACList\t%s\n", "ND_MACWhiteList", wd_maclist);
  return o;
}

int start_splashd() {
  if (!nvram_matchi("ND_enable", 1)) return 0;
  insmod("ifb ipt_mark ipt_mac xt_mark xt_mac");
  // The name is stored, so a later change of "lan_ifname" does not move the portal. This default
  // and those below apply to unset settings; one that is set but empty stays empty.
  if (!nvram_get("ND_ifname")) nvram_set("ND_ifname", nvram_safe_get("lan_ifname"));
  for (const auto &d : kSplashDefaults)
    if (!nvram_get(d.key)) nvram_set(d.key, d.def);
  char path[128];
  getdefaultconfig("nodogsplash", path, sizeof path, "nodogsplash.conf");
  if (write_file("/tmp/nodogsplash.conf", build_nodogsplash_conf(), 0644))
    ov_logerr(kSplash, "/tmp/nodogsplash.conf: cannot be written\n");
  start_daemon_checked(kSplash, "nodogsplash", "-c", path);
  ov_loginfo(kSplash, "nocatsplash daemon successfully started\n");
  return 0;
}
