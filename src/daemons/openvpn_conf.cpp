/*
 * Builds, from nvram settings, the text of OpenVPN's server and client configuration files,
 * password files, route scripts, firewall commands and ip batches; it returns strings or command
 * lists and runs nothing itself. Most settings pass through checked(), which yields a usable value
 * or notes the refused key in text_out, so one bad setting costs its own line and not the file.
 * Firewall rules are made as add and delete lists, the first for the route-up script and the
 * second for route-down, so both scripts must be built from the same settings. Client policy text
 * is parsed once per use into policy_line entries that feed the ip batch, the kill switch and
 * split DNS.
 */
#include "daemons/openvpn_conf.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace {

// The lines of one file, and the keys whose line was left out.
struct text_out {
  std::string text;
  // May be null when the caller does not want the list; drop() then does nothing. Builders check
  // some of the same keys, openvpn_net for one, so a vector shared between them can hold a key
  // twice.
  std::vector<std::string> *dropped;
  void line(const std::string &l) {
    text += l;
    text += '\n';
  }
  void drop(const char *key) {
    if (dropped) dropped->push_back(key);
  }
};

bool is_set(const char *key) { return !nvram_empty(key); }
bool on(const char *key) { return nvram_matchi(key, 1); }

// A word of letters, digits and the given extra characters, 1 to max
// characters, not beginning with '-' (it would read as an option).
bool word_of(const char *s, const char *extra, size_t max) {
  // The null and empty tests must come first, since the rest reads the string. None of the callers
  // lists a blank, quote or newline in extra, so a value that passes stays a single argument on
  // its configuration line.
  if (!s || !*s || *s == '-' || strlen(s) > max) return false;
  for (const char *p = s; *p; p++) {
    unsigned char ch = static_cast<unsigned char>(*p);
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum && !strchr(extra, ch)) return false;
  }
  return true;
}

bool proto_ok(const char *s) {
  // The width of 12 just holds the longest names, such as "tcp4-server" with 11 characters and its
  // terminator; a longer name needs a wider array.
  static const char protos[][12] = {"udp",        "udp4",        "udp6",        "tcp",        "tcp4",
                                    "tcp6",       "tcp-server",  "tcp4-server", "tcp6-server", "tcp-client",
                                    "tcp4-client", "tcp6-client"};
  for (const char *p : protos)
    if (s && !strcmp(s, p)) return true;
  return false;
}
// Reads s without a null test, so callers check first that a protocol was accepted.
bool udp_proto(const char *s) { return !strcmp(s, "udp") || !strcmp(s, "udp4") || !strcmp(s, "udp6"); }
bool cipher_ok(const char *s) { return word_of(s, "-_.:", 64); }
bool tlscipher_ok(const char *s) { return word_of(s, "-_.:+@!=", 512); }
// Zero is out of range here, which is why the builders test for the setting "0" before they call
// checked() with this.
bool number_ok(const char *s) {
  long v;
  return parse_int_in(s, 1, 65535, &v);
}
bool port_ok(const char *s) {
  unsigned p;
  return parse_port(s, &p);
}
bool ipv4_ok(const char *s) { return parse_ipv4(s, nullptr); }
bool mask_ok(const char *s) { return parse_ipv4_netmask(s, nullptr, nullptr); }
bool host_ok(const char *s) {
  int fam;
  return parse_host_name(s) || parse_ip(s, &fam);
}
// An IPv6 network "address/length".
bool ipv6_net_ok(const char *s) {
  if (!s) return false;
  const char *slash = strchr(s, '/');
  // 45 characters is the longest text form of an IPv6 address, so anything longer is refused
  // before it is copied.
  if (!slash || slash - s > 45) return false;
  std::string addr(s, slash - s);
  long len;
  // "fd00::/64" passes; "fd00::" has no slash and "fd00::/129" has too great a length, so both are
  // refused.
  return parse_ipv6(addr.c_str(), nullptr) && parse_int_in(slash + 1, 1, 128, &len) && slash[1] != '-';
}

// The value of key when it is of its kind; null (the key dropped) when it
// is set but not; null when it is not set.
const char *checked(text_out &o, const char *key, bool (*ok)(const char *)) {
  // The result is the pointer nvram_safe_get gave, not a copy, and the caller has nothing to free.
  const char *v = nvram_safe_get(key);
  if (!*v) return nullptr;
  if (ok(v)) return v;
  o.drop(key);
  return nullptr;
}

// The data-ciphers value: the three names joined with ":", "" when none.
std::string data_ciphers(text_out &o, const char *k1, const char *k2, const char *k3) {
  std::string dc;
  // Refused or unset names are skipped without leaving a gap: with the second unset, the first and
  // third become "A:C". The order of the keys is kept, which is the order of preference for the
  // daemon.
  for (const char *k : {k1, k2, k3}) {
    const char *v = checked(o, k, cipher_ok);
    if (!v) continue;
    if (!dc.empty()) dc += ':';
    dc += v;
  }
  // A joined list over 127 characters is given up whole instead of being cut in the middle of a
  // name; the first key stands for all three in the dropped list.
  if (dc.size() > 127) {
    o.drop(k1);
    return "";
  }
  return dc;
}

// Compression from an "off"/"compress ..."/comp-lzo setting.
void compression(text_out &o, const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v || !strcmp(v, "off")) return;
  // These settings already are complete configuration lines and are written as they stand, while
  // the older yes, no and adaptive values below need the "comp-lzo" word before them.
  if (!strcmp(v, "compress lz4") || !strcmp(v, "compress lz4-v2") || !strcmp(v, "compress")) {
    o.line(v);
    return;
  }
  if (!strcmp(v, "yes") || !strcmp(v, "no") || !strcmp(v, "adaptive")) {
    o.line(strfmt("comp-lzo %s", v));
    return;
  }
  o.drop(key);
}

// The free text, with a final newline.
void free_text(text_out &o, const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return;
  // Copied as it stands. Both configuration builders call this last, so the user's lines follow
  // the generated ones.
  o.text += v;
  if (o.text.back() != '\n') o.text += '\n';
}

// Shell helpers the route scripts begin with: what the daemon passes in
// the environment is used only when it is of its kind.
const char *const SH_HELPERS =
    "set -f\n"
    "is_ip4() {\n"
    "\tprintf '%s\\n' \"$1\" | grep -Eqx '((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'\n"
    "}\n"
    "is_ifname() {\n"
    "\tcase \"$1\" in ''|-*|*[!A-Za-z0-9._-]*) return 1;; esac\n"
    "\t[ ${#1} -le 15 ]\n"
    "}\n"
    "is_ifname \"$dev\" || { logger -t openvpn \"route script: unusable device name\"; exit 1; }\n";

}  // namespace

std::string sh_quote(std::string_view word) {
  std::string q = "'";
  for (char ch : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
    // written and a new quote is opened: it's becomes 'it'\''s'. An empty word becomes '', which
    // still counts as one argument.
    if (ch == '\'')
      q += "'\\''";
    else
      q += ch;
  }
  q += '\'';
  return q;
}

// ---- server ----------------------------------------------------------------

bool ovpn_userpass_active() { return on("openvpn_enuserpass") && !nvram_match("openvpn_userpassnum", "0") && is_set("openvpn_userpassnum"); }

std::string build_ovpn_server_conf(const ovpn_facts &f, std::vector<std::string> *dropped) {
  // The string starts empty, and the caller's list is shared, so refused keys are added to
  // whatever it already holds.
  text_out o{{}, dropped};
  if (nvram_matchi("openvpn_tls_btn", 2) && is_set("openvpn_static")) {
    o.line("secret /tmp/openvpn/static.key");
  } else {
    // Goes with the "dh none" case further down: openvpn_dh_btn at 0 uses the parameter file, at 1
    // the elliptic curve lines, so the two do not meet in one file.
    if (is_set("openvpn_dh") && nvram_matchi("openvpn_dh_btn", 0)) o.line("dh /tmp/openvpn/dh.pem");
    // A PKCS#12 file carries the CA, certificate and key together, so it takes the place of the
    // three separate lines.
    if (on("openvpn_pkcs") && is_set("openvpn_pkcs12")) {
      o.line("pkcs12 /tmp/openvpn/cert.p12");
    } else {
      if (is_set("openvpn_ca")) o.line("ca /tmp/openvpn/ca.crt");
      if (is_set("openvpn_crt")) o.line("cert /tmp/openvpn/cert.pem");
      if (is_set("openvpn_key")) o.line("key /tmp/openvpn/key.pem");
    }
  }
  // A static key serves one peer: the daemon refuses the server-only lines
  // with it, so the tunnel's address takes the place of the pool.
  bool p2p = nvram_matchi("openvpn_tls_btn", 2) && is_set("openvpn_static");
  // With the switch off, the result holds just the key and certificate lines above and the user's
  // free text.
  if (on("openvpn_switch")) {
    for (const char *l : {"keepalive 10 120", "verb 3", "mute 3", "syslog", "writepid /var/run/openvpnd.pid",
                          "management 127.0.0.1 14", "management-log-cache 100", "topology subnet", "script-security 2"})
      o.line(l);
    if (const char *v = checked(o, "openvpn_port", port_ok)) o.line(strfmt("port %s", v));
    const char *proto = checked(o, "openvpn_proto", proto_ok);
    // proto stays null when the setting is empty or refused; the choices that depend on UDP
    // further down then take their other branch.
    if (proto) o.line(strfmt("proto %s", proto));
    if (const char *v = checked(o, "openvpn_auth", cipher_ok)) o.line(strfmt("auth %s", v));
    if (const char *v = checked(o, "openvpn_cipher", cipher_ok)) o.line(strfmt("cipher %s", v));
    std::string dc = data_ciphers(o, "openvpn_dc1", "openvpn_dc2", "openvpn_dc3");
    if (!dc.empty()) o.line("data-ciphers " + dc);
    if (!p2p) {
      o.line("client-connect /tmp/openvpn/clcon.sh");
      o.line("client-disconnect /tmp/openvpn/cldiscon.sh");
      o.line(f.jffs ? "client-config-dir /jffs/etc/openvpn/ccd" : "client-config-dir /tmp/openvpn/ccd");
    }
    // "off" would itself pass as a word and be written as a scramble method, so it is ruled out
    // first.
    if (!nvram_match("openvpn_scramble", "off"))
      if (const char *v = checked(o, "openvpn_scramble", [](const char *s) { return word_of(s, "-_", 32); }))
        o.line(strfmt("scramble %s", v));
    compression(o, "openvpn_lzo");
    if (!nvram_match("openvpn_auth", "none") && !p2p) o.line("tls-server");
    if (on("openvpn_dupcn") && !p2p) o.line("duplicate-cn");
    // The persisted pool ties an address to a client's common name, which has no meaning when
    // several clients may share one name.
    if (nvram_default_matchi("openvpn_dupcn", 0, 0) && nvram_default_matchi("openvpn_proxy", 0, 0) && !p2p)
      o.line("ifconfig-pool-persist /tmp/openvpn/ip-pool 86400");
    if (on("openvpn_cl2cl") && !p2p) o.line("client-to-client");
    // Decided once, because the pushed gateway line and the server-ipv6 line have to agree on
    // whether the tunnel carries IPv6.
    bool v6 = on("ipv6_enable") && is_set("openvpn_v6netmask") && !p2p;
    if (p2p) {
    } else if (nvram_matchi("openvpn_redirgate", 1)) {
      o.line(v6 ? "push \"redirect-gateway ipv6 def1\"" : "push \"redirect-gateway def1\"");
    } else if (nvram_matchi("openvpn_redirgate", 2)) {
      in_addr_t lan;
      const char *mask = nvram_safe_get("lan_netmask");
      if (parse_ipv4(nvram_safe_get("lan_ipaddr"), &lan) && mask_ok(mask)) {
        std::string net = nvram_safe_get("lan_ipaddr");
        net = net.substr(0, net.rfind('.')) + ".0";
        o.line(strfmt("push \"route %s %s vpn_gateway\"", net.c_str(), mask));
      } else {
        o.drop("lan_ipaddr");
      }
    }
    // "0" stands for no cipher list; it would pass tlscipher_ok and end up in the file as a cipher
    // name.
    if (!nvram_match("openvpn_tlscip", "0"))
      if (const char *v = checked(o, "openvpn_tlscip", tlscipher_ok)) o.line(strfmt("tls-cipher %s", v));
    bool udp = proto && udp_proto(proto);
    o.line(udp ? "fast-io" : "tcp-nodelay");
    // "0" leaves the MTU out on purpose. Without this test number_ok would refuse it and the key
    // would be reported as dropped.
    if (!nvram_match("openvpn_mtu", "0"))
      if (const char *v = checked(o, "openvpn_mtu", number_ok)) o.line(strfmt("tun-mtu %s", v));
    // Fragmentation works over UDP alone, so with another protocol the setting is passed over
    // without being checked or reported. mssfix is written just together with an accepted fragment
    // size.
    const char *frag = is_set("openvpn_fragment") && udp ? checked(o, "openvpn_fragment", number_ok) : nullptr;
    if (frag) {
      o.line(strfmt("fragment %s", frag));
      if (on("openvpn_mssfix")) o.line("mssfix");
    } else {
      o.line("mtu-disc yes");
    }
    if (nvram_match("openvpn_tuntap", "tun")) {
      const char *net = checked(o, "openvpn_net", ipv4_ok);
      const char *mask = checked(o, "openvpn_tunmask", mask_ok);
      in_addr_t a;
      if (net && mask && p2p && parse_ipv4(net, &a)) {
        in_addr h = {htonl(ntohl(a) + 1)};
        o.line(strfmt("ifconfig %s %s", inet_ntoa(h), mask));
      } else if (net && mask) {
        o.line(strfmt("server %s %s", net, mask));
      }
      o.line("dev tun2");
      // Depends on v6, which is false with a static key, so server-ipv6 never joins the ifconfig
      // form.
      if (v6)
        if (const char *v = checked(o, "openvpn_v6netmask", ipv6_net_ok)) o.line(strfmt("server-ipv6 %s", v));
    } else if (!p2p) {
      if (nvram_default_matchi("openvpn_proxy", 0, 0)) {
        // The four values are fetched before any is tested, so each bad one is reported in a
        // single run; the line is written just when all four are good.
        const char *g = checked(o, "openvpn_gateway", ipv4_ok), *m = checked(o, "openvpn_mask", mask_ok);
        const char *s = checked(o, "openvpn_startip", ipv4_ok), *e = checked(o, "openvpn_endip", ipv4_ok);
        if (g && m && s && e) o.line(strfmt("server-bridge %s %s %s %s", g, m, s, e));
      } else if (nvram_matchi("openvpn_redirgate", 1)) {
        o.line("server-bridge");
      } else {
        o.line("server-bridge nogw");
      }
      o.line("dev tap2");
    } else {
      o.line("dev tap2");
    }
    if (is_set("openvpn_tlsauth")) {
      if (nvram_matchi("openvpn_tls_btn", 1)) o.line("tls-crypt /tmp/openvpn/ta.key");
      // The direction is 0 here and 1 in the client's configuration: with tls-auth the two ends
      // must use opposite directions, or packets fail authentication.
      if (nvram_matchi("openvpn_tls_btn", 0)) o.line("tls-auth /tmp/openvpn/ta.key 0");
    }
    // With "dh none" the key exchange relies on elliptic curves, so no parameter file is needed.
    if (on("openvpn_dh_btn") && !p2p) {
      o.line("dh none");
      o.line("ecdh-curve secp384r1");
    }
    o.line("route-up /tmp/openvpn/route-up.sh");
    o.line("route-pre-down /tmp/openvpn/route-down.sh");
    if (is_set("openvpn_crl") && !p2p) o.line("crl-verify /tmp/openvpn/ca.crl");
    if (on("wshaper_enable")) o.line("passtos");
    // Uses the same test for the account settings as other callers of ovpn_userpass_active().
    // Level 3 replaces the "script-security 2" written above, because the daemon hands passwords
    // to a script through the environment at that level only.
    if (ovpn_userpass_active() && !p2p) {
      o.line("script-security 3");
      o.line("username-as-common-name");
      o.line("verify-client-cert optional");
      o.line("auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env");
    }
  }
  free_text(o, "openvpn_config");
  return o.text;
}

// Turns the blank-separated list of "name=password" entries into lines of "name password", the
// form the script of build_ovpn_quickauth() reads. An unreadable count is taken as 0 and gives an
// empty file, so nobody is let in by password.
std::string build_ovpn_auth_file(std::vector<int> *refused) {
  long want = 0;
  if (!parse_int_in(nvram_safe_get("openvpn_userpassnum"), 0, 100000, &want)) want = 0;
  std::string out;
  const char *list = nvram_safe_get("openvpn_userpass");
  int idx = 0;
  const char *p = list;
  // Stops after the configured number of entries, even when the stored list holds more.
  while (*p && idx < want) {
    while (*p == ' ') p++;
    if (!*p) break;
    const char *e = strchr(p, ' ');
    std::string entry = e ? std::string(p, e - p) : std::string(p);
    p = e ? e : p + strlen(p);
    // Counted before the entry is checked, so a refused entry uses up one place, and the positions
    // reported in refused start at 1 and match the stored list.
    idx++;
    // The first "=" splits the entry, so a password may contain more of them: "bob=a=b" becomes
    // "bob a=b".
    size_t eq = entry.find('=');
    // Both the name and the password must have at least one character. A control character is
    // refused too, since a newline would begin another account in the file.
    bool ok = eq != std::string::npos && eq > 0 && eq + 1 < entry.size();
    for (char ch : entry)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ok = false;
    if (!ok) {
      if (refused) refused->push_back(idx);
      continue;
    }
    out += entry.substr(0, eq) + " " + entry.substr(eq + 1) + "\n";
  }
  return out;
}

// The name is the part of a line before the first blank and the password everything after it. The
// first line with the right name decides: on a wrong password the script exits with 1 and does not
// look further, so a second entry for the same name is never tried. Exit 0 accepts the client.
std::string build_ovpn_quickauth() {
  return "#!/bin/sh\n"
         "# The daemon passes the client's user name and password in the\n"
         "# environment; both are compared as plain strings, never as patterns.\n"
         "[ -n \"$username\" ] || exit 1\n"
         "while IFS= read -r line; do\n"
         "\tname=\"${line%% *}\"\n"
         "\t[ \"$name\" = \"$username\" ] || continue\n"
         "\t[ \"$name\" != \"$line\" ] || exit 1\n"
         "\tpass=\"${line#* }\"\n"
         "\t[ -n \"$pass\" ] && [ \"$pass\" = \"$password\" ] && exit 0\n"
         "\texit 1\n"
         "done < /tmp/openvpn/openvpn-auth\n"
         "exit 1\n";
}

namespace {

// The rules of the server's firewall script, as (insert, delete) pairs of
// shell lines; `$dev` and `$mitnet` are the route script's checked values.
struct fw_rules {
  // The add lines are written through an unquoted here-document: the shell puts in the value of
  // $dev while route-up runs, and the single quotes around it stay in the written script. The del
  // lines are run directly by route-down and therefore use double quotes. A literal dollar sign in
  // an add line would need escaping.
  std::vector<std::string> add, del;
};

fw_rules server_fw_rules(const ovpn_facts &f, text_out &o) {
  fw_rules r;
  // Everything but "tun" counts as tap, the same choice the configuration and both server route
  // scripts make.
  bool tap = !nvram_match("openvpn_tuntap", "tun");
  if (tap && on("openvpn_blockmulticast")) {
    for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"}) r.add.push_back(strfmt("insmod %s 2>/dev/null", m));
    // The rule is deleted before it is inserted, so running the script again does not pile up
    // copies. The delete fails on the first run, which is why its error output is discarded.
    r.add.push_back("ebtables -t nat -D POSTROUTING -o '$dev' --pkttype-type multicast -j DROP 2>/dev/null");
    r.add.push_back("ebtables -t nat -I POSTROUTING -o '$dev' --pkttype-type multicast -j DROP");
    r.del.push_back("ebtables -t nat -D POSTROUTING -o \"$dev\" --pkttype-type multicast -j DROP");
  }
  // Keeps DHCP from crossing the bridge in either direction, so each side goes on using its own
  // DHCP server; ports 67 and 68 are the server and client ends of that protocol.
  if (tap && on("openvpn_dhcpbl") && nvram_default_matchi("openvpn_proxy", 0, 0)) {
    for (const char *m : {"ebtables", "ebt_ip", "ebtable_filter", "ebtable_nat"}) r.add.push_back(strfmt("insmod %s 2>/dev/null", m));
    const char *pre = "PREROUTING -i '$dev' -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
    const char *post = "POSTROUTING -o '$dev' -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
    r.add.push_back(strfmt("ebtables -t nat -D %s 2>/dev/null", pre));
    r.add.push_back(strfmt("ebtables -t nat -D %s 2>/dev/null", post));
    r.add.push_back(strfmt("ebtables -t nat -I %s", pre));
    r.add.push_back(strfmt("ebtables -t nat -I %s", post));
    r.del.push_back("ebtables -t nat -D PREROUTING -i \"$dev\" -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP");
    r.del.push_back("ebtables -t nat -D POSTROUTING -o \"$dev\" -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP");
  }
  if (on("openvpn_fw")) {
    r.add.push_back("iptables -I INPUT -i '$dev' -m state --state NEW -j DROP");
    r.add.push_back("iptables -I FORWARD -i '$dev' -m state --state NEW -j DROP");
    r.del.push_back("iptables -D INPUT -i \"$dev\" -m state --state NEW -j DROP");
    r.del.push_back("iptables -D FORWARD -i \"$dev\" -m state --state NEW -j DROP");
  }
  if (nvram_match("openvpn_mit", "1")) {
    // Drops packets addressed to the tunnel's network that arrive on another interface. An empty
    // mitnet means the daemon gave no usable addresses, and the rule is skipped, as iptables could
    // not parse it.
    r.add.push_back("[ -z '$mitnet' ] || iptables -t raw -D PREROUTING ! -i '$dev' -d '$mitnet' -j DROP 2>/dev/null");
    r.add.push_back("[ -z '$mitnet' ] || iptables -t raw -I PREROUTING ! -i '$dev' -d '$mitnet' -j DROP");
    r.del.push_back("[ -z \"$mitnet\" ] || iptables -t raw -D PREROUTING ! -i \"$dev\" -d \"$mitnet\" -j DROP");
  }
  if (!tap && (on("openvpn_allowcnwan") || on("openvpn_allowcnlan"))) {
    // Checked a second time here, since this script is built apart from the configuration; a bad
    // value leaves out the IPv4 rules but not the IPv6 ones.
    const char *net = checked(o, "openvpn_net", ipv4_ok);
    const char *mask = checked(o, "openvpn_tunmask", mask_ok);
    const char *v6 = on("ipv6_enable") ? checked(o, "openvpn_v6netmask", ipv6_net_ok) : nullptr;
    std::vector<std::string> outs;
    if (on("openvpn_allowcnwan")) {
      if (parse_ifname(f.wan_face.c_str()))
        outs.push_back(f.wan_face);
      else
        o.drop("WAN interface");
    }
    // The plus sign is iptables' wildcard, so this matches any interface whose name begins with
    // "br".
    if (on("openvpn_allowcnlan")) outs.push_back("br+");
    for (const std::string &out : outs) {
      std::string qo = sh_quote(out);
      if (net && mask) {
        // Built once and used three times, because iptables deletes a rule only when its text
        // matches the one that was added.
        std::string rule = strfmt("POSTROUTING -s %s -o %s -j MASQUERADE", sh_quote(std::string(net) + "/" + mask).c_str(), qo.c_str());
        r.add.push_back("iptables -t nat -D " + rule + " 2>/dev/null");
        r.add.push_back("iptables -t nat -A " + rule);
        r.del.push_back("iptables -t nat -D " + rule);
      }
      if (v6) {
        std::string rule = strfmt("POSTROUTING -s %s -o %s -j MASQUERADE", sh_quote(v6).c_str(), qo.c_str());
        r.add.push_back("ip6tables -t nat -D " + rule + " 2>/dev/null");
        r.add.push_back("ip6tables -t nat -A " + rule);
        r.del.push_back("ip6tables -t nat -D " + rule);
      }
    }
  }
  return r;
}

// The raw-table rule's network from the daemon's values, when both are
// addresses.
const char *const SH_MITNET =
    "mitnet=\n"
    "if is_ip4 \"$ifconfig_local\" && is_ip4 \"$ifconfig_netmask\"; then mitnet=\"$ifconfig_local/$ifconfig_netmask\"; fi\n";

}  // namespace

// Builds the script the daemon runs when the tunnel is up. It prepares the device, then writes the
// firewall rules to a script of their own and runs that, so the rules can be applied again later
// without the daemon.
std::string build_ovpn_server_route_up(const ovpn_facts &f, std::vector<std::string> *dropped) {
  text_out o{{}, dropped};
  bool tap = !nvram_match("openvpn_tuntap", "tun");
  o.line("#!/bin/sh");
  o.text += SH_HELPERS;
  o.text += SH_MITNET;
  if (tap) {
    // The name is the one the configuration gives with "dev tap2"; the two must change together.
    o.line("brctl addif br0 tap2");
    o.line("ifconfig tap2 0.0.0.0 up");
  }
  if (on("wshaper_enable")) {
    // Comes before the firewall script is run below, so the rules for the tunnel are put in after
    // the firewall's restart and not before it.
    o.line("startservice set_routes -f");
    o.line("restart firewall");
    o.line("sleep 5");
  }
  if (!tap) {
    o.line("nvram set \"dnsmasq_addifvpn=$dev\"");
    o.line("service dnsmasq restart");
  }
  fw_rules r = server_fw_rules(f, o);
  // The firewall script is written in the program's own directory and then
  // renamed into place: a name planted in /tmp is replaced, never written
  // through.
  o.line("cat << EOF > /tmp/openvpn/fw.sh.new");
  o.line("#!/bin/sh");
  // $dev and $mitnet in these lines are replaced as the file is written, since the EOF marker is
  // unquoted. The finished script thus holds plain values and does not need the daemon's
  // environment.
  for (const std::string &l : r.add) o.line(l);
  o.line("EOF");
  o.line("chmod 700 /tmp/openvpn/fw.sh.new");
  o.line("mv -f /tmp/openvpn/fw.sh.new /tmp/openvpnsrv_fw.sh");
  o.line("/tmp/openvpnsrv_fw.sh");
  o.line("exit 0");
  return o.text;
}

// Undoes route-up with the del half of the same rules. It works out $mitnet afresh from the
// daemon's environment, so the deletes name the same network as the inserts.
std::string build_ovpn_server_route_down(const ovpn_facts &f, std::vector<std::string> *dropped) {
  text_out o{{}, dropped};
  bool tap = !nvram_match("openvpn_tuntap", "tun");
  o.line("#!/bin/sh");
  o.text += SH_HELPERS;
  o.text += SH_MITNET;
  fw_rules r = server_fw_rules(f, o);
  // A rule may already be gone, for example after a firewall restart, so errors are discarded and
  // the script goes on.
  for (const std::string &l : r.del) o.line(l + " 2>/dev/null");
  if (!tap) {
    o.line("nvram unset dnsmasq_addifvpn");
    o.line("service dnsmasq restart");
  } else {
    o.line("brctl delif br0 \"$dev\"");
    o.line("ifconfig \"$dev\" down");
  }
  o.line("exit 0");
  return o.text;
}

// ---- client ----------------------------------------------------------------

bool ovpncl_is_tap() { return nvram_match("openvpncl_tuntap", "tap"); }
// Everything but "tap" gives a tun device here, while the server side takes everything but "tun"
// as tap. The numbers differ from the server's tun2 and tap2, so both daemons can run side by
// side.
std::string ovpncl_device() { return ovpncl_is_tap() ? "tap1" : "tun1"; }

namespace {

bool rule_word_ok(const std::string &w) {
  // Accepted words are later written into an ip batch without quoting, so the characters allowed
  // here are what keeps a word from ending its line or starting another argument.
  if (w.empty() || w.size() > 64 || w[0] == '-') return false;
  for (char ch : w) {
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum && !strchr("._:/-", ch)) return false;
  }
  return true;
}

// "a.b.c.d" or "a.b.c.d/n" with n from 1 to 32.
bool policy_addr_ok(const std::string &w) {
  size_t slash = w.find('/');
  // Without a slash, find gives npos and substr returns the whole word.
  std::string addr = w.substr(0, slash);
  if (!parse_ipv4(addr.c_str(), nullptr)) return false;
  if (slash == std::string::npos) return true;
  long len;
  return w[slash + 1] != '-' && parse_int_in(w.c_str() + slash + 1, 1, 32, &len);
}

}  // namespace

policy_line parse_policy_line(std::string_view line) {
  policy_line r;
  // Blank lines and comments return the entry as it was constructed, neither a RULE nor REFUSED,
  // so users of the list skip them.
  if (line.empty() || line[0] == '#') return r;
  std::string rule;
  if (line[0] >= '0' && line[0] <= '9') rule = "from ";
  if (rule.size() + line.size() >= POLICY_LINE_MAX) {
    // Cut at the buffer, the line would become another rule: refused whole.
    size_t cut = line.find_first_of("#\r");
    // The length is measured again without the trailing comment, so a long remark does not get a
    // short rule refused. The prefix "from " counts towards the limit.
    if (rule.size() + (cut == std::string_view::npos ? line.size() : cut) >= POLICY_LINE_MAX) {
      r.kind = policy_line::REFUSED;
      r.why = strfmt("ip rule of %zu bytes is too long for its %d-byte line, not added to table %d", rule.size() + line.size(),
                     POLICY_LINE_MAX, POLICY_TABLE);
      return r;
    }
  }
  size_t cut = line.find('#');
  if (cut == std::string_view::npos) cut = line.find('\r');
  // With no comment and no carriage return, cut is npos and the whole line is taken. Trailing
  // blanks go next, so the rule in the messages reads cleanly.
  rule += std::string(line.substr(0, cut));
  while (!rule.empty() && (rule.back() == ' ' || rule.back() == '\t' || rule.back() == '\r')) rule.pop_back();
  r.rule = rule;
  // Words separated by blanks.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < rule.size()) {
    while (i < rule.size() && (rule[i] == ' ' || rule[i] == '\t')) i++;
    size_t j = i;
    while (j < rule.size() && rule[j] != ' ' && rule[j] != '\t') j++;
    if (j > i) words.emplace_back(rule.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return r;
  for (const std::string &w : words) {
    if (w[0] >= '0' && w[0] <= '9' && w.find('.') != std::string::npos && !policy_addr_ok(w)) {
      r.kind = policy_line::REFUSED;
      r.why = strfmt("ip rule %s has NO valid IP address, not added to table %d", rule.c_str(), POLICY_TABLE);
      return r;
    }
  }
  for (size_t k = 0; k < words.size(); k++) {
    const std::string &w = words[k];
    // The batch builder adds its own table to the end of each rule. A rule that names a table or
    // jumps with goto would contradict that, so these words are refused.
    bool bad = !rule_word_ok(w) || w == "table" || w == "lookup" || w == "goto";
    // iif and oif need an interface name after them; as the last word of the line they are
    // refused, and the size test keeps the lookup inside the vector.
    if (!bad && (w == "iif" || w == "oif")) bad = k + 1 >= words.size() || !parse_ifname(words[k + 1].c_str());
    if (bad) {
      r.kind = policy_line::REFUSED;
      r.why = strfmt("ip rule %s is no usable rule, not added to table %d", rule.c_str(), POLICY_TABLE);
      return r;
    }
  }
  r.kind = policy_line::RULE;
  r.words = std::move(words);
  return r;
}

std::vector<policy_line> parse_policy_lines(const char *text) {
  std::vector<policy_line> out;
  // Null text is treated as empty and gives an empty list.
  const char *p = text ? text : "";
  while (*p) {
    const char *e = strchr(p, '\n');
    std::string_view l(p, e ? static_cast<size_t>(e - p) : strlen(p));
    // Blank lines and comments get an entry as well, so entry k belongs to line k + 1 of the text.
    // A newline at the very end adds no further entry.
    out.push_back(parse_policy_line(l));
    p = e ? e + 1 : p + l.size();
  }
  return out;
}

// Policy routing needs both a rule text and a mode that is set and not "0". In mode "1" the
// route-up script points table 10 at the tunnel; in the other modes it points it at the WAN
// gateway.
bool ovpncl_policy_on() { return is_set("openvpncl_route") && !nvram_match("openvpncl_spbr", "0") && is_set("openvpncl_spbr"); }

std::string build_ovpncl_credentials(std::vector<std::string> *dropped) {
  for (const char *k : {"openvpncl_user", "openvpncl_pass"}) {
    const char *v = nvram_safe_get(k);
    // The daemon reads the user name from the first line and the password from the second, so a
    // line break inside either would shift them. The result is then empty and names the first
    // offending key.
    if (strchr(v, '\n') || strchr(v, '\r')) {
      if (dropped) dropped->push_back(k);
      return "";
    }
  }
  return strfmt("%s\n%s\n", nvram_safe_get("openvpncl_user"), nvram_safe_get("openvpncl_pass"));
}

// Pairs with the server's builder but reads the openvpncl keys. Refused settings leave out their
// line and the rest of the file is still built.
std::string build_ovpncl_conf(std::vector<std::string> *dropped) {
  text_out o{{}, dropped};
  if (nvram_matchi("openvpncl_tls_btn", 2) && is_set("openvpncl_static")) {
    o.line("secret /tmp/openvpncl/static.key");
  } else if (on("openvpncl_pkcs") && is_set("openvpncl_pkcs12")) {
    o.line("pkcs12 /tmp/openvpncl/cert.p12");
  } else {
    if (is_set("openvpncl_ca")) o.line("ca /tmp/openvpncl/ca.crt");
    if (is_set("openvpncl_client")) o.line("cert /tmp/openvpncl/client.crt");
    if (is_set("openvpncl_key")) o.line("key /tmp/openvpncl/client.key");
  }
  for (const char *l : {"management 127.0.0.1 16", "management-log-cache 100", "verb 3", "mute 3", "syslog",
                        "writepid /var/run/openvpncl.pid", "resolv-retry infinite", "script-security 2"})
    o.line(l);
  if (!nvram_match("openvpncl_nobind", "0")) o.line("nobind");
  if (!nvram_matchi("openvpncl_tls_btn", 2)) o.line("client");
  std::string dev = ovpncl_device();
  o.line("dev " + dev);
  const char *proto = checked(o, "openvpncl_proto", proto_ok);
  if (proto) o.line(strfmt("proto %s", proto));
  if (const char *v = checked(o, "openvpncl_cipher", cipher_ok)) o.line(strfmt("cipher %s", v));
  if (const char *v = checked(o, "openvpncl_auth", cipher_ok)) o.line(strfmt("auth %s", v));
  std::string dc = data_ciphers(o, "openvpncl_dc1", "openvpncl_dc2", "openvpncl_dc3");
  if (!dc.empty()) o.line("data-ciphers " + dc);
  if (on("openvpncl_upauth")) o.line("auth-user-pass /tmp/openvpncl/credentials");
  {
    const char *ip = checked(o, "openvpncl_remoteip", host_ok);
    const char *port = checked(o, "openvpncl_remoteport", port_ok);
    // Address and port are written together or not at all; one of them refused leaves out the
    // server.
    if (ip && port) o.line(strfmt("remote %s %s", ip, port));
  }
  if (on("openvpncl_multirem")) {
    // Bounds the wait for a server that does not answer, after which the daemon moves on to the
    // next remote line.
    o.line("server-poll-timeout 20");
    if (on("openvpncl_randomsrv")) o.line("remote-random");
    // The first server has no number in its key, so the further ones run from 2 to 5 and add up to
    // four more remote lines.
    for (int i = 2; i <= 5; i++) {
      std::string ki = strfmt("openvpncl_remoteip%d", i), kp = strfmt("openvpncl_remoteport%d", i);
      // A pair with either half unset is passed over quietly, and is not reported as dropped.
      if (!is_set(ki.c_str()) || !is_set(kp.c_str())) continue;
      const char *ip = checked(o, ki.c_str(), host_ok);
      const char *port = checked(o, kp.c_str(), port_ok);
      if (ip && port) o.line(strfmt("remote %s %s", ip, port));
    }
  }
  if (!nvram_match("openvpncl_scramble", "off")) {
    const char *s = checked(o, "openvpncl_scramble", [](const char *v) { return word_of(v, "-_", 32); });
    // This method takes a password as its second argument. Without a usable one the whole line is
    // left out and openvpncl_scramble is reported, along with the password's key if that was set
    // but refused.
    if (s && !strcmp(s, "obfuscate")) {
      const char *pw = checked(o, "openvpncl_scrmblpw", [](const char *v) { return word_of(v, "-_.,+=%@!", 128); });
      if (pw) o.line(strfmt("scramble %s %s", s, pw));
      else o.drop("openvpncl_scramble");
    } else if (s) {
      o.line(strfmt("scramble %s", s));
    }
  }
  compression(o, "openvpncl_lzo");
  bool policy = ovpncl_policy_on();
  if (policy && nvram_match("openvpncl_spbr", "1")) {
    // In mode 1 just the listed sources go through the tunnel, so the server must not be able to
    // move the main table's default route. For tun a pushed redirect-gateway is ignored; for tap
    // the daemon is kept from configuring the interface itself.
    o.line("redirect-private def1");
    o.line(ovpncl_is_tap() ? "ifconfig-noexec" : "pull-filter ignore \"redirect-gateway\"");
  }
  if (!nvram_match("openvpncl_auth", "none") && !nvram_match("openvpncl_tlscip", "0")) o.line("tls-client");
  if (!nvram_match("openvpncl_mtu", "0"))
    if (const char *v = checked(o, "openvpncl_mtu", number_ok)) o.line(strfmt("tun-mtu %s", v));
  bool udp = proto && udp_proto(proto);
  const char *frag = is_set("openvpncl_fragment") && udp ? checked(o, "openvpncl_fragment", number_ok) : nullptr;
  if (frag) {
    o.line(strfmt("fragment %s", frag));
    if (on("openvpncl_mssfix")) o.line("mssfix");
  } else {
    o.line("mtu-disc yes");
  }
  if (on("openvpncl_certtype")) o.line("remote-cert-tls server");
  if (udp) o.line("fast-io");
  if (is_set("openvpncl_tlsauth")) {
    if (nvram_matchi("openvpncl_tls_btn", 1)) o.line("tls-crypt /tmp/openvpncl/ta.key");
    // Direction 1, the counterpart of the server's 0.
    if (nvram_matchi("openvpncl_tls_btn", 0)) o.line("tls-auth /tmp/openvpncl/ta.key 1");
  }
  if (!nvram_match("openvpncl_tlscip", "0"))
    if (const char *v = checked(o, "openvpncl_tlscip", tlscipher_ok)) o.line(strfmt("tls-cipher %s", v));
  if (on("wshaper_enable")) o.line("passtos");
  o.line("route-up /tmp/openvpncl/route-up.sh");
  o.line("route-pre-down /tmp/openvpncl/route-down.sh");
  free_text(o, "openvpncl_config");
  return o.text;
}

namespace {

// The policy lines that name one source: an address ("-s") or "iif NAME"
// ("-i"); the match for iptables, or "" for another kind of line.
std::string source_match(const policy_line &l) {
  const std::vector<std::string> &w = l.words;
  // A rule with further conditions, such as "from A to B", has more than two words and gives "",
  // since a match on the source alone would cover more traffic than the rule does.
  if (w.size() == 2 && w[0] == "from" && policy_addr_ok(w[1])) return "-s " + w[1];
  if (w.size() == 2 && w[0] == "iif") return "-i " + w[1];
  return "";
}

// "sport N" / "dport N[-M]" lines as iptables port matches ("--dport N:M").
std::string port_match(const policy_line &l) {
  const std::vector<std::string> &w = l.words;
  if (w.size() != 2 || (w[0] != "sport" && w[0] != "dport") || !parse_port_dash(w[1].c_str())) return "";
  std::string ports = w[1];
  size_t dash = ports.find('-');
  // ip writes a port range with a dash and iptables with a colon: "dport 8000-8010" becomes
  // "--dport 8000:8010".
  if (dash != std::string::npos) ports[dash] = ':';
  return "--" + w[0] + " " + ports;
}

// The kill switch's restriction: "-i br0" in access-point mode.
std::vector<std::string> forward_match(const ovpn_facts &f) {
  // With the WAN disabled the DROP applies just to what arrives from the LAN bridge. Otherwise the
  // empty list leaves the rule without an input interface.
  if (nvram_match("wan_proto", "disabled")) return {"-i", f.lan_ifname.empty() ? "br0" : f.lan_ifname};
  return {};
}

std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') i++;
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    // Runs of blanks yield no empty words, so the words can be used as arguments directly.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Makes the commands as argument lists, so a caller can run them without a shell or turn them to
// text with plan_to_shell(). The order matters, because later inserts land above earlier ones.
std::vector<ovpn_cmd> build_killswitch_plan(const ovpn_facts &f) {
  std::vector<ovpn_cmd> plan;
  // Mode 1 gets no FORWARD rules: there a prohibit route in table 10 does the blocking. An
  // unusable WAN name likewise gives an empty plan.
  if (!on("openvpncl_killswitch") || nvram_match("openvpncl_spbr", "1")) return plan;
  if (!parse_ifname(f.wan_face.c_str())) return plan;
  std::vector<std::string> restrict_ = forward_match(f);
  auto fwd = [&](const char *tool, const char *op, const char *target) {
    // The optional interface match goes between the chain and "-o", giving for example iptables -I
    // FORWARD -i br0 -o vlan2 -j DROP. The delete and insert forms come from the same lambda and
    // so always match.
    std::vector<std::string> a = {tool, op, "FORWARD"};
    a.insert(a.end(), restrict_.begin(), restrict_.end());
    for (const char *w : {"-o", f.wan_face.c_str(), "-j", target}) a.emplace_back(w);
    return a;
  };
  plan.push_back({fwd("iptables", "-D", "DROP"), true});
  plan.push_back({fwd("iptables", "-I", "DROP"), false});
  if (on("ipv6_enable")) {
    plan.push_back({fwd("ip6tables", "-D", "DROP"), true});
    plan.push_back({fwd("ip6tables", "-I", "DROP"), false});
  }
  if (nvram_match("openvpncl_spbr", "2") && is_set("openvpncl_route")) {
    // Creating the chain fails when it is left from an earlier run; the flush after it then
    // empties the old one, so either way it is filled from nothing.
    plan.push_back({{"iptables", "-N", "vpn-pbr"}, true});
    plan.push_back({{"iptables", "-F", "vpn-pbr"}, false});
    for (const policy_line &l : parse_policy_lines(nvram_safe_get("openvpncl_route"))) {
      if (l.kind != policy_line::RULE) continue;
      std::string src = source_match(l);
      if (!src.empty()) {
        // In mode 2 the listed sources are meant to leave by the WAN, so they are accepted ahead
        // of the DROP.
        std::vector<std::string> a = {"iptables", "-A", "vpn-pbr"};
        for (const std::string &w : split_words(src)) a.push_back(w);
        a.insert(a.end(), {"-j", "ACCEPT"});
        plan.push_back({a, false});
        continue;
      }
      std::string port = port_match(l);
      if (port.empty()) continue;
      // iptables accepts a port match only together with a protocol, so one policy line becomes
      // two rules.
      for (const char *p : {"tcp", "udp"}) {
        std::vector<std::string> a = {"iptables", "-A", "vpn-pbr", "-p", p};
        for (const std::string &w : split_words(port)) a.push_back(w);
        a.insert(a.end(), {"-j", "ACCEPT"});
        plan.push_back({a, false});
      }
    }
    plan.push_back({fwd("iptables", "-D", "vpn-pbr"), true});
    // Inserted after the DROP, the jump lands above it, and listed traffic is accepted before the
    // DROP is reached. In the other order the escape would have no effect.
    plan.push_back({fwd("iptables", "-I", "vpn-pbr"), false});
  }
  return plan;
}

namespace {
// A word the shell takes as it is.
bool shell_bare(const std::string &w) {
  // An empty word has to be quoted, or it would vanish from the command.
  if (w.empty()) return false;
  for (char ch : w) {
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum && !strchr("._:/@%+=,-", ch)) return false;
  }
  return true;
}
}  // namespace

std::string plan_to_shell(const std::vector<ovpn_cmd> &plan) {
  std::string out;
  for (const ovpn_cmd &c : plan) {
    for (size_t i = 0; i < c.argv.size(); i++) {
      if (i) out += ' ';
      out += shell_bare(c.argv[i]) ? c.argv[i] : sh_quote(c.argv[i]);
    }
    // Just the error text is hidden; in the generated script a failing command does not stop the
    // ones after it.
    if (c.may_fail) out += " 2>/dev/null";
    out += '\n';
  }
  return out;
}

namespace {

// The main table's routes for table 10, one per line of `ip route show`
// output: default and the half-default routes left out, and the state
// words a route cannot be added with.
void copy_main_routes(std::string &out, const std::string &main_routes) {
  size_t i = 0;
  while (i < main_routes.size()) {
    size_t e = main_routes.find('\n', i);
    if (e == std::string::npos) e = main_routes.size();
    std::string l = main_routes.substr(i, e - i);
    i = e + 1;
    // Table 10 gets its own default route, and the two half-default routes are what a VPN puts in
    // to override one. Copied, they would beat the table's default, being more specific. The blank
    // at the end of each pattern keeps longer words from matching.
    if (l.empty() || !l.compare(0, 8, "default ") || !l.compare(0, 10, "0.0.0.0/1 ") || !l.compare(0, 12, "128.0.0.0/1 ")) continue;
    if (!parse_printable(l.c_str())) continue;
    std::string kept;
    for (const std::string &w : split_words(l)) {
      // ip prints these as the state of a route but does not accept them in "route add".
      if (w == "linkdown" || w == "dead" || w == "offload") continue;
      kept += (kept.empty() ? "" : " ") + w;
    }
    out += "route add " + kept + strfmt(" table %d\n", POLICY_TABLE);
  }
}

}  // namespace

std::string build_policy_flush_batch(int rule_count) {
  std::string out = strfmt("route flush table %d\n", POLICY_TABLE);
  // One "rule del" removes a single rule, so a count of 3 gives three lines after the flush. The
  // cap of 1000 bounds the batch whatever the count is.
  for (int i = 0; i < rule_count && i < 1000; i++) out += strfmt("rule del table %d\n", POLICY_TABLE);
  return out;
}

std::string build_policy_batch(const std::vector<policy_line> &lines, int rule_count, const std::string &main_routes,
                               const std::string &wan_gateway, bool killswitch_mode1) {
  // The old routes and rules go first, so applying the batch again does not add a second copy of
  // them.
  std::string out = build_policy_flush_batch(rule_count);
  // With the kill switch in mode 1, traffic of the listed sources is refused as long as no better
  // route is there. Without this route the lookup would find no match and go on to the main table,
  // out by the WAN. The half-default routes of route-up are more specific and win once the tunnel
  // is up.
  if (killswitch_mode1)
    out += strfmt("route add prohibit default table %d\n", POLICY_TABLE);
  else if (parse_ipv4(wan_gateway.c_str(), nullptr))
    out += strfmt("route add default via %s table %d\n", wan_gateway.c_str(), POLICY_TABLE);
  copy_main_routes(out, main_routes);
  // The rules come after the routes, so the table is filled before anything is directed to it.
  for (const policy_line &l : lines) {
    if (l.kind != policy_line::RULE) continue;
    out += "rule add";
    for (const std::string &w : l.words) out += " " + w;
    out += strfmt(" table %d\n", POLICY_TABLE);
  }
  return out;
}

int count_policy_rules(const std::string &rule_show) {
  int n = 0;
  size_t i = 0;
  // The leading blank and the tests at the end of the line or before another blank make this a
  // whole-word match: "lookup 10" counts and "lookup 100" does not. A line is counted once at
  // most.
  std::string want = strfmt(" lookup %d", POLICY_TABLE);
  while (i < rule_show.size()) {
    size_t e = rule_show.find('\n', i);
    if (e == std::string::npos) e = rule_show.size();
    std::string l = rule_show.substr(i, e - i);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.size() >= want.size() && !l.compare(l.size() - want.size(), want.size(), want)) n++;
    else if (l.find(want + " ") != std::string::npos) n++;
    i = e + 1;
  }
  return n;
}

// ---- client route scripts --------------------------------------------------

namespace {

// The DNS servers the configuration's free text names ("dhcp-option DNS
// a.b.c.d" lines), as " a b " for a shell pattern.
std::string config_dns(const char *text) {
  // The blanks at both ends let the script search for an address with a blank on each side, so
  // that one address is not found inside a longer one.
  std::string out = " ";
  const char *p = text;
  while (p && *p) {
    const char *e = strchr(p, '\n');
    std::string l(p, e ? static_cast<size_t>(e - p) : strlen(p));
    p = e ? e + 1 : p + l.size();
    std::vector<std::string> w = split_words(l);
    if (w.size() >= 3 && w[0] == "dhcp-option" && w[1] == "DNS" && parse_ipv4(w[2].c_str(), nullptr)) out += w[2] + " ";
  }
  return out;
}

struct cl_fw {
  std::vector<std::string> add, del;
};

// Works like server_fw_rules(): single quotes in add for the here-document, double quotes in del
// for direct use. The caller works out bridged, so that both route scripts pass the same value.
cl_fw client_fw_rules(bool tap, bool bridged) {
  cl_fw r;
  if (on("openvpncl_nat")) {
    r.add.push_back("iptables -D POSTROUTING -t nat -o '$dev' -j MASQUERADE 2>/dev/null");
    r.add.push_back("iptables -I POSTROUTING -t nat -o '$dev' -j MASQUERADE");
    r.del.push_back("iptables -D POSTROUTING -t nat -o \"$dev\" -j MASQUERADE");
  }
  if (nvram_match("openvpncl_mit", "1")) {
    r.add.push_back("[ -z '$mitnet' ] || iptables -t raw -D PREROUTING ! -i '$dev' -d '$mitnet' -j DROP 2>/dev/null");
    r.add.push_back("[ -z '$mitnet' ] || iptables -t raw -I PREROUTING ! -i '$dev' -d '$mitnet' -j DROP");
    r.del.push_back("[ -z \"$mitnet\" ] || iptables -t raw -D PREROUTING ! -i \"$dev\" -d \"$mitnet\" -j DROP");
  }
  if (tap && bridged && on("openvpncl_blockmulticast")) {
    for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"}) r.add.push_back(strfmt("insmod %s 2>/dev/null", m));
    r.add.push_back("ebtables -t nat -D POSTROUTING -o '$dev' --pkttype-type multicast -j DROP 2>/dev/null");
    r.add.push_back("ebtables -t nat -I POSTROUTING -o '$dev' --pkttype-type multicast -j DROP");
    r.del.push_back("ebtables -t nat -D POSTROUTING -o \"$dev\" --pkttype-type multicast -j DROP");
  }
  // The sense differs from the server's openvpn_fw: there 1 inserts DROP rules for new
  // connections, here 0 inserts ACCEPT rules.
  if (nvram_matchi("openvpncl_fw", 0) && !tap) {
    for (const char *chain : {"INPUT", "FORWARD"}) {
      r.add.push_back(strfmt("iptables -D %s -i '$dev' -m state --state NEW -j ACCEPT 2>/dev/null", chain));
      r.add.push_back(strfmt("iptables -I %s -i '$dev' -m state --state NEW -j ACCEPT", chain));
      r.del.push_back(strfmt("iptables -D %s -i \"$dev\" -m state --state NEW -j ACCEPT", chain));
    }
  }
  return r;
}

}  // namespace

// Some values are fixed when the script is built, such as the mode, the policy lines and the WAN
// gateway, so a change to them needs a new script. The device, addresses and pushed DNS servers
// are read from the environment when the daemon runs it.
std::string build_ovpncl_route_up(const ovpn_facts &f, std::vector<std::string> *dropped) {
  text_out o{{}, dropped};
  bool tap = ovpncl_is_tap();
  // Bridging excludes NAT; route-down repeats this expression and must be kept in step, or the
  // device would not be taken out of the bridge again.
  bool bridged = tap && on("openvpncl_bridge") && nvram_matchi("openvpncl_nat", 0);
  std::string dev = ovpncl_device();
  bool policy = ovpncl_policy_on();
  std::string mode = nvram_safe_get("openvpncl_spbr");
  std::vector<policy_line> lines = policy ? parse_policy_lines(nvram_safe_get("openvpncl_route")) : std::vector<policy_line>{};
  o.line("#!/bin/sh");
  o.text += SH_HELPERS;
  if (bridged) {
    o.line("brctl addif br0 " + dev);
    o.line("ifconfig " + dev + " 0.0.0.0 up");
    const char *ip = checked(o, "openvpncl_ip", ipv4_ok);
    const char *mask = checked(o, "openvpncl_mask", mask_ok);
    if (ip && mask) o.line(strfmt("ifconfig %s %s netmask %s up", dev.c_str(), ip, mask));
  }
  if (on("wshaper_enable")) {
    o.line("startservice set_routes -f");
    o.line("restart firewall");
    o.line("sleep 5");
  }
  o.line("vpn_netmask=");
  o.line("is_ip4 \"$ifconfig_netmask\" && vpn_netmask=\"/$ifconfig_netmask\"");
  o.line("mitnet=");
  // Without a netmask mitnet is the single local address; without a local address it stays empty
  // and the raw-table rule is skipped.
  o.line("is_ip4 \"$ifconfig_local\" && mitnet=\"$ifconfig_local$vpn_netmask\"");
  o.line("gw=");
  o.line("is_ip4 \"$route_vpn_gateway\" && gw=\"$route_vpn_gateway\"");
  // DNS servers the server pushed: addresses only.
  o.line("vpn_dns=");
  o.line("i=1");
  o.line("while [ $i -le 100 ]; do");
  // The daemon numbers pushed options from 1, and the loop ends at the first missing number or
  // after 100. Just the counter is expanded before eval sees the line, so the option's text is
  // assigned and not run as a command.
  o.line("\teval \"opt=\\${foreign_option_$i}\"");
  o.line("\t[ -n \"$opt\" ] || break");
  // Addresses are added with a blank in front, so vpn_dns looks like " A B"; later lines strip the
  // first blank.
  o.line("\tcase \"$opt\" in \"dhcp-option DNS \"*) d=\"${opt#dhcp-option DNS }\"; is_ip4 \"$d\" && vpn_dns=\"$vpn_dns $d\";; esac");
  o.line("\ti=$((i + 1))");
  o.line("done");
  // Split DNS target.
  bool split = on("openvpncl_splitdns") && policy;
  std::vector<std::string> srcs;
  if (split)
    for (const policy_line &l : lines)
      if (l.kind == policy_line::RULE) {
        std::string m = source_match(l);
        // Lines that match on ports or have more conditions give no source match, so they get no
        // DNS redirect.
        if (!m.empty()) srcs.push_back(m);
      }
  if (split) {
    std::string target;
    // In mode 2 the listed sources use the WAN, so their DNS goes to the WAN's first server, a
    // configured one before one that was obtained. Without a valid address the target is empty and
    // the test on $dnstarget skips the redirects.
    if (mode == "2") {
      std::vector<std::string> w = split_words(nvram_safe_get("wan_dns"));
      if (w.empty()) w = split_words(nvram_safe_get("wan_get_dns"));
      if (!w.empty() && parse_ipv4(w[0].c_str(), nullptr)) target = w[0];
      o.line("dnstarget=" + sh_quote(target));
    } else {
      // Takes the first pushed server: " A B" becomes "A B" and then "A".
      o.line("dnstarget=\"${vpn_dns# }\"; dnstarget=\"${dnstarget%% *}\"");
    }
  }
  cl_fw r = client_fw_rules(tap, bridged);
  o.line("cat << EOF > /tmp/openvpncl/fw.sh.new");
  o.line("#!/bin/sh");
  for (const std::string &l : r.add) o.line(l);
  // Puts the whole plan in the script, so running it again also renews the DROP rule and refills
  // the vpn-pbr chain.
  if (on("openvpncl_killswitch") && mode == "2" && policy) o.text += plan_to_shell(build_killswitch_plan(f));
  o.line("EOF");
  if (split) {
    // The split DNS rules need the target found at tunnel time: appended to
    // the new script, and their removal kept for the route-down script.
    o.line("if is_ip4 \"$dnstarget\"; then");
    o.line("\tlogger -p user.info -t openvpn \"OpenVPN split DNS invoked\"");
    o.line("\t: > /tmp/openvpncl/ovpndel.new");
    for (const std::string &m : srcs)
      for (const char *p : {"udp", "tcp"}) {
        // $dnstarget is expanded inside the double quotes of echo, so the written rule holds the
        // address. Delete and insert go into the firewall script for UDP and TCP, and the same
        // delete is stored for route-down, which cannot work out the target itself.
        o.line("\techo \"iptables -t nat -D " + std::string("PREROUTING ") + m + " -p " + p +
               " --dport 53 -j DNAT --to '$dnstarget' 2>/dev/null\" >> /tmp/openvpncl/fw.sh.new");
        o.line("\techo \"iptables -t nat -I " + std::string("PREROUTING ") + m + " -p " + p +
               " --dport 53 -j DNAT --to '$dnstarget'\" >> /tmp/openvpncl/fw.sh.new");
        o.line("\techo \"iptables -t nat -D " + std::string("PREROUTING ") + m + " -p " + p +
               " --dport 53 -j DNAT --to '$dnstarget'\" >> /tmp/openvpncl/ovpndel.new");
      }
    o.line("\tchmod 700 /tmp/openvpncl/ovpndel.new");
    o.line("\tmv -f /tmp/openvpncl/ovpndel.new /tmp/openvpncl/ovpndel.sh");
    o.line("fi");
  }
  o.line("chmod 700 /tmp/openvpncl/fw.sh.new");
  // Renamed after the split DNS lines were appended, so the final name never shows a half-written
  // script.
  o.line("mv -f /tmp/openvpncl/fw.sh.new /tmp/openvpncl_fw.sh");
  if (!tap) {
    o.line("if [ -z \"$vpn_dns\" ]; then");
    o.line("\tlogger -p user.warning -t openvpn \"OpenVPN No VPN DNS servers available\"");
    o.line("else");
    o.line("\t[ -f /tmp/resolv.dnsmasq ] && cp -f /tmp/resolv.dnsmasq /tmp/openvpncl/resolv.dnsmasq_isp");
    // In mode 1 with split DNS the router's own resolver file stays as it is, and just the listed
    // sources are redirected to the tunnel's server.
    if (!(mode == "1" && !nvram_match("openvpncl_splitdns", "0") && policy)) {
      o.line("\tfor d in $vpn_dns; do echo \"nameserver $d\"; done > /tmp/openvpncl/resolv.new");
      o.line("\tmv -f /tmp/openvpncl/resolv.new /tmp/resolv.dnsmasq");
      o.line("\tnvram set \"openvpn_get_dns=${vpn_dns# }\"");
    }
    o.line("\tfor d in $vpn_dns; do");
    // Adds a host route through the tunnel to each pushed DNS server. Servers already named in the
    // user's configuration text are passed over, and without a gateway nothing is added.
    o.line("\t\tcase " + sh_quote(config_dns(nvram_safe_get("openvpncl_config"))) +
           " in *\" $d \"*) ;; *) [ -n \"$gw\" ] && ip route add \"$d\" via \"$gw\" dev \"$dev\" 2>/dev/null;; esac");
    o.line("\tdone");
    o.line("fi");
  }
  if (on("openvpncl_killswitch") && mode == "2" && policy)
    o.line("logger -p user.info -t openvpn \"OpenVPN firewall PBR via WAN escape\"");
  o.line("/tmp/openvpncl_fw.sh");
  if (policy) {
    // Removes rules that send everything to table 10. Rules with a source, interface or port read
    // differently in this output and stay. grep -w keeps "lookup 100" from matching.
    o.line(strfmt("ip rule show | grep -w 'from all lookup %d' | cut -d: -f1 | while read -r prio; do ip rule del prio \"$prio\"; done",
                  POLICY_TABLE));
    if (!tap) o.line(strfmt("ip route flush table %d", POLICY_TABLE));
    if (mode == "1") {
      // The two halves together cover the whole IPv4 range and are more specific than any default
      // route, so they take effect without removing one.
      o.line(strfmt("if [ -n \"$gw\" ]; then ip route add 0.0.0.0/1 via \"$gw\" table %d; ip route add 128.0.0.0/1 via \"$gw\" table %d; fi",
                    POLICY_TABLE, POLICY_TABLE));
      // Stays beneath the two halves: when the tunnel's routes vanish, this one is left and the
      // listed sources are refused instead of leaving by the WAN.
      if (on("openvpncl_killswitch")) o.line(strfmt("ip route add prohibit default table %d >/dev/null 2>&1", POLICY_TABLE));
    } else {
      const char *gwv = nvram_safe_get("wan_gateway");
      if (parse_ipv4(gwv, nullptr)) o.line(strfmt("ip route add default via %s table %d >/dev/null 2>&1", gwv, POLICY_TABLE));
    }
    // $route is unquoted on purpose, so that it splits into separate arguments; the "set -f" at
    // the top keeps the shell from expanding file patterns in it.
    o.line(strfmt("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read -r route; do ip route add $route table %d >/dev/null 2>&1; done",
                  POLICY_TABLE));
  }
  o.line("ip route flush cache");
  // Adds the new addresses to those of earlier connections. The output goes to another file
  // because redirecting straight to gateway.txt would empty it before cat could read it.
  o.line("{ cat /tmp/openvpncl/gateway.txt 2>/dev/null; for v in \"$ifconfig_remote\" \"$route_vpn_gateway\" \"$ifconfig_local\"; do is_ip4 \"$v\" && echo \"$v\"; done; } > /tmp/openvpncl/gateway.new");
  o.line("mv -f /tmp/openvpncl/gateway.new /tmp/openvpncl/gateway.txt");
  o.line("exit 0");
  return o.text;
}

std::string build_ovpncl_route_down(const ovpn_facts &f, std::vector<std::string> *dropped) {
  text_out o{{}, dropped};
  bool tap = ovpncl_is_tap();
  bool bridged = tap && on("openvpncl_bridge") && nvram_matchi("openvpncl_nat", 0);
  std::string dev = ovpncl_device();
  bool policy = ovpncl_policy_on();
  std::string mode = nvram_safe_get("openvpncl_spbr");
  bool ks = on("openvpncl_killswitch");
  o.line("#!/bin/sh");
  o.text += SH_HELPERS;
  o.line("mitnet=");
  o.line("vpn_netmask=");
  o.line("is_ip4 \"$ifconfig_netmask\" && vpn_netmask=\"/$ifconfig_netmask\"");
  o.line("is_ip4 \"$ifconfig_local\" && mitnet=\"$ifconfig_local$vpn_netmask\"");
  if (bridged) {
    o.line("brctl delif br0 " + dev);
    o.line("ifconfig " + dev + " down");
  } else if (tap && is_set("openvpncl_ip")) {
    o.line("ifconfig \"$dev\" down");
  }
  cl_fw r = client_fw_rules(tap, bridged);
  for (const std::string &l : r.del)
    if (l.find("ebtables") == std::string::npos) o.line(l + " 2>/dev/null");
  if (policy) {
    // Asked when the script runs, not when it is built. During a reconnect the client is still
    // enabled, so the rules and the table stay and the listed sources remain under policy routing.
    o.line(strfmt("if [ \"$(nvram get openvpncl_enable)\" = 0 ]; then"));
    o.line(strfmt("\tip rule show | grep -w 'lookup %d' | cut -d: -f1 | while read -r prio; do ip rule del prio \"$prio\"; done", POLICY_TABLE));
    o.line(strfmt("\tip route flush table %d", POLICY_TABLE));
    o.line("\tip route flush cache");
    o.line("fi");
  }
  if (!tap) {
    // With the kill switch on, the LAN's DNS stays with the tunnel's servers
    // while the client is enabled: handing it back to the ISP here would
    // leak every name the LAN asks for. The client's stop restores it.
    std::string restore =
        "[ -f /tmp/openvpncl/resolv.dnsmasq_isp ] && mv -f /tmp/openvpncl/resolv.dnsmasq_isp /tmp/resolv.dnsmasq; nvram unset openvpn_get_dns";
    if (ks)
      o.line("[ \"$(nvram get openvpncl_enable)\" = 1 ] || { " + restore + "; }");
    else
      o.line(restore);
  }
  if (on("openvpncl_splitdns") && policy) {
    // The script exists only if route-up found a usable DNS target; it is removed after use so
    // that old deletes are not run again.
    o.line("[ -f /tmp/openvpncl/ovpndel.sh ] && sh /tmp/openvpncl/ovpndel.sh 2>/dev/null");
    o.line("rm -f /tmp/openvpncl/ovpndel.sh");
  }
  if (ks && mode == "2" && policy) {
    // The escape chain stays while the client is enabled: with the tunnel
    // down it is what still lets the listed sources out.
    std::vector<std::string> rm = forward_match(f);
    std::string restr;
    for (const std::string &w : rm) restr += " " + w;
    o.line("if [ \"$(nvram get openvpncl_enable)\" != 1 ]; then");
    // The order is needed: iptables deletes a chain only when it is empty and no rule jumps to it.
    // The match must be the same as the one in build_killswitch_plan(), which is why both use
    // forward_match().
    o.line("\tiptables -D FORWARD" + restr + " -o " + sh_quote(f.wan_face) + " -j vpn-pbr 2>/dev/null");
    o.line("\tiptables -F vpn-pbr 2>/dev/null");
    o.line("\tiptables -X vpn-pbr 2>/dev/null");
    o.line("fi");
  }
  for (const std::string &l : r.del)
    if (l.find("ebtables") != std::string::npos) o.line(l + " 2>/dev/null");
  o.line("ip route flush cache");
  o.line("exit 0");
  return o.text;
}
