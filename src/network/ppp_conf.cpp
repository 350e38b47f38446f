/*
 * Builds the text of the PPP option files, the xl2tpd configuration, the secrets line, the pppoecd
 * vector and the list of VLAN steps, without writing a file or running a command. The builders
 * share one pattern: check the values, return early with why set when one is refused, and set ok
 * only at the end. Text or arguments may already be partly filled when ok is false, so a caller
 * must test ok first, as write_ppp_text does. Free text for pppd goes through pppd_word, while
 * names that land in a shell line or a section header must parse as host names, addresses or
 * device paths.
 */
#include "network/ppp_conf.h"

#include <cstring>

#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"

static const char kTag[] = "ppp";

// Escapes as it copies: the five characters a'b\c become the nine characters 'a\'b\\c'. On false
// *out is not touched.
bool pppd_word(std::string_view value, std::string *out) {
  std::string w = "'";
  for (char c : value) {
    // A line break would end the option line and let the rest of the value be read as a new
    // option.
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '\'' || c == '\\') w += '\\';
    w += c;
  }
  w += '\'';
  *out = w;
  return true;
}

// A user joe with the password a\b gives "joe" * "a\\b" * as the line. The stars leave the server
// name and the peer address open.
bool ppp_secrets_line(const char *user, const char *passwd, std::string *out) {
  std::string line;
  for (const char *v : {user, passwd}) {
    // After the first pass the line holds at least its two quotes, so the separator is added even
    // for an empty user name.
    if (!line.empty()) line += " * ";
    line += '"';
    for (const char *p = v; *p; ++p) {
      // A double quote is refused here rather than escaped, unlike the single quote in pppd_word.
      if (*p == '"' || *p == '\n' || *p == '\r') return false;
      if (*p == '\\') line += '\\';
      line += *p;
    }
    line += '"';
  }
  *out = line + " *\n";
  return true;
}

// A user name or password of its 79-character field as one pppd word.
static bool field_word(const char *key, const char *value, std::string *word, std::string *why) {
  // The length is measured before escaping. A value of 79 backslashes passes and becomes a word of
  // 160 characters.
  if (strlen(value) > PPP_FIELD_MAX) {
    *why = strfmt("%s: longer than %d characters", key, PPP_FIELD_MAX);
    return false;
  }
  if (!pppd_word(value, word)) {
    *why = strfmt("%s: holds a line break", key);
    return false;
  }
  return true;
}

// A setting of the same field rule.
static bool setting_word(const char *key, std::string *word, std::string *why) {
  return field_word(key, nvram_safe_get(key), word, why);
}

// A positive number setting for an mtu/mru line: true and the number, or
// false (empty, 0 or not a number: no line).
static bool positive(const char *key, long *out) {
  const char *v = nvram_safe_get(key);
  // A number above 65535 counts as no number too. *out may be used only after true.
  return *v && parse_int_in(v, 1, 65535, out);
}

// "ppp_idletime" (minutes) as seconds.
static long idle_seconds() { return setting_int(kTag, "ppp_idletime", 0, 35791394, 0) * 60; }

// The user's own pppd options ("ppp_mppe"): kept as they are, on one line.
static bool user_options_line(const char *key, std::string *line, std::string *why) {
  // This value goes into the file unquoted, so that it can hold several options; a line break in
  // it would add lines of its own.
  const char *v = nvram_safe_get(key);
  for (const char *p = v; *p; ++p)
    if (*p == '\n' || *p == '\r') {
      *why = strfmt("%s: holds a line break", key);
      return false;
    }
  *line = v;
  return true;
}

int pppoe_vlan_mapping(const char *wan_ifname, bool vdsl, bool dual) {
  if (strncmp(wan_ifname, "vlan", 4) != 0) return -1;
  // A dual session gets 0 even with VDSL set, because it never runs on VLAN 7.
  return (vdsl && !dual) ? 1 : 0;
}

// Checks the names first, then records the steps in the order they must run and picks the
// interface for the session. Nothing is executed here; apply_pppoe_vlan does that.
pppoe_vlan_plan plan_pppoe_vlan(const char *wan_ifname, bool vdsl, bool vlan8, bool bng, bool dual,
                                const char *base) {
  pppoe_vlan_plan p;
  bool on_vlan = strncmp(wan_ifname, "vlan", 4) == 0;
  if (!parse_ifname(wan_ifname)) {
    p.why = "wan_ifname: not an interface name";
    return p;
  }
  // On a "vlan..." WAN the tagged interfaces sit on the base the port mapping returned, otherwise
  // on wan_ifname itself.
  std::string b = on_vlan ? base : wan_ifname;
  if (!parse_ifname(b.c_str())) {
    p.why = "the VDSL base interface is not an interface name";
    return p;
  }
  // With base eth0 the names are eth0.0008 and eth0.0007. Both are equally long, so checking v8
  // covers v7. The suffix takes 5 of the 15 characters, which leaves 10 for the base.
  std::string v8 = b + ".0008", v7 = b + ".0007";
  // The VLAN names must be interface names themselves (15 characters).
  if (!parse_ifname(v8.c_str())) {
    p.why = "wan_ifname: too long for its VLAN interfaces";
    return p;
  }
  auto make = [&](int vid, const std::string &n) { p.steps.push_back({pppoe_vlan_step::MAKE, b, vid, n}); };
  auto rem = [&](int vid, const std::string &n) { p.steps.push_back({pppoe_vlan_step::REMOVE, b, vid, n}); };
  // A single VDSL session runs on VLAN 7. VLAN 8 is added for IPTV only with vlan8 set and bng
  // clear.
  if (vdsl && !dual) {
    if (vlan8 && !bng) {
      make(8, v8);
      // The client step must follow the MAKE step, since it runs on the interface made there.
      p.steps.push_back({pppoe_vlan_step::IPTV, b, 8, v8});
    }
    make(7, v7);
    p.nic = v7;
  } else if (!on_vlan) {
    // Without VDSL, or for a dual session, VLAN interfaces left from an earlier set-up are removed
    // and the session runs on wan_ifname directly.
    rem(8, v8);
    rem(7, v7);
    p.nic = wan_ifname;
  } else {
    rem(7, v7);
    rem(8, v8);
    p.nic = wan_ifname;
  }
  p.ok = true;
  return p;
}

// The commands are only listed, so exists is asked about the state before any of them has run. An
// IPTV step yields no command.
std::vector<std::vector<std::string>> pppoe_vlan_commands(const pppoe_vlan_plan &plan,
                                                          bool (*exists)(const char *name)) {
  std::vector<std::vector<std::string>> out;
  for (const pppoe_vlan_step &s : plan.steps) {
    bool there = exists(s.name.c_str());
    if (s.what == pppoe_vlan_step::MAKE && !there) {
      // The naming type must be set before the add: DEV_PLUS_VID with a padded VLAN number makes
      // vconfig create eth0.0007, the name that the ifconfig line then uses.
      out.push_back({"vconfig", "set_name_type", "DEV_PLUS_VID"});
      out.push_back({"vconfig", "add", s.base, strfmt("%d", s.vid)});
      out.push_back({"ifconfig", s.name, "up"});
    } else if (s.what == pppoe_vlan_step::REMOVE && there) {
      out.push_back({"vconfig", "rem", s.name});
    }
  }
  return out;
}

// Checks the credentials, the service name, the host-uniq tag, the interface and the user's
// options before the first line is added, so a refused value leaves the text empty.
ppp_text build_pppoe_options(const std::string &nic, bool dual) {
  ppp_text r;
  std::string user, pass, service, uniq, mppe;
  if (!setting_word("ppp_username", &user, &r.why) || !setting_word("ppp_passwd", &pass, &r.why)) return r;
  const char *svc = nvram_safe_get("pppoe_service"), *hu = nvram_safe_get("pppoe_host_uniq");
  if (*svc && !setting_word("pppoe_service", &service, &r.why)) return r;
  // The plugin reads the host-uniq tag as hexadecimal bytes.
  if (*hu && !parse_hex_bytes(hu)) {
    r.why = "pppoe_host_uniq: not hexadecimal bytes";
    return r;
  }
  if (!parse_ifname(nic.c_str())) {
    r.why = "the PPPoE interface is not an interface name";
    return r;
  }
  if (!user_options_line("ppp_mppe", &mppe, &r.why)) return r;
  // A dual session is never on demand, whatever "ppp_demand" says; it always takes the "persist"
  // branch below.
  bool demand = !dual && nvram_matchi("ppp_demand", 1);
  long idle = idle_seconds();
  std::string &t = r.text;
  // The connect script is the command true, which succeeds at once, so the connect step itself
  // does nothing.
  if (demand) t += "connect true\n";
  t += "plugin /usr/lib/rp-pppoe.so\n";
  // The service name and host-uniq are arguments of the plugin line, so they are added with a
  // leading space, and the line is ended once after both.
  if (*svc) t += " rp_pppoe_service " + service;
  if (*hu) t += strfmt(" host-uniq %s", hu);
  t += "\n";
  t += "nic-" + nic + "\n";
  t += nvram_matchi("ppp_compression", 1) ? "mppc\n" : "noccp\nnomppc\n";
  t += "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";
  // The user's own MPPE options replace the "nomppe" default rather than adding to it.
  t += mppe.empty() ? "nomppe\n" : mppe + "\n";
  if (nvram_matchi("ppp_mlppp", 1)) t += "mp\n";
  t += "usepeerdns\nuser " + user + "\npassword " + pass + "\n";
  t += nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n";
  if (nvram_matchi("mtu_enable", 1)) {
    long mtu, mru;
    // "wan_mtu" wins and sets both values: 1492 gives "mtu 1492" and "mru 1492". Only without a
    // usable one are the two PPPoE keys read, each on its own.
    if (positive("wan_mtu", &mtu)) {
      strappendf(t, "mtu %ld\nmru %ld\n", mtu, mtu);
    } else {
      if (positive("pppoe_ppp_mtu", &mtu)) strappendf(t, "mtu %ld\n", mtu);
      if (positive("pppoe_ppp_mru", &mru)) strappendf(t, "mru %ld\n", mru);
    }
  }
  if (nvram_matchi("ppp_debug", 1)) t += "debug\n";
  // With an idle time of 5 minutes, idle is 300 and the echo interval 600. A persistent link sends
  // echoes every 3 seconds and gives up after 20 unanswered ones, about a minute.
  if (demand)
    strappendf(t,
               "demand\nidle %ld\n10.112.112.112:10.112.112.113\nlcp-echo-interval %ld\nlcp-echo-failure 10\n"
               "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n",
               idle, idle * 2);
  else
    t += "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";
  // pppd reads "ipv6 local,remote" as interface identifiers. The on-demand form leaves the local
  // one out and fixes the remote one as ::123.
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual) {
      t += "ipv6 ,\n";
    } else {
      t += "+ipv6\n";
      if (demand) t += "ipv6 ,::123\n";
    }
  }
  r.ok = true;
  return r;
}

// A server or address that stands in the shell-run pty line.
static bool pty_host(const char *v) { return parse_host_name(v) || parse_ipv4(v, nullptr); }

// Unlike the PPPoE file this one holds no password; write_ppp_secrets is the function that stores
// one.
ppp_text build_pptp_options(const char *server, const char *user) {
  ppp_text r;
  std::string uw;
  const char *local = nvram_safe_get("wan_ipaddr");
  if (!pty_host(server)) {
    r.why = "pptp server: not a host name or IPv4 address";
    return r;
  }
  if (!pty_host(local)) {
    r.why = "wan_ipaddr: not a host name or IPv4 address";
    return r;
  }
  if (!field_word("ppp_username", user, &uw, &r.why)) return r;
  std::string &t = r.text;
  t += "defaultroute\nusepeerdns\n";
  // The single quote opened here is closed by the "pptp_synchronous" line below, in both of its
  // branches. Code added between them must neither return nor end the line. Both values have
  // passed pty_host, so neither can close the quote.
  strappendf(t, "pty 'pptp %s --localbind %s --nolaunchpppd", server, local);
  if (nvram_matchi("pptp_reorder", 0)) t += " --nobuffer";
  // "--sync" for pptp and "sync" for pppd must go together, since both ends of the pty have to use
  // the same framing.
  t += nvram_matchi("pptp_synchronous", 1) ? " --sync'\nsync\n" : "'\n";
  t += "user " + uw + "\n";
  long mtu;
  if (nvram_matchi("mtu_enable", 1) && positive("wan_mtu", &mtu)) strappendf(t, "mtu %ld\n", mtu);
  if (nvram_matchi("ppp_demand", 1))
    strappendf(t,
               "idle %ld\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
               "connect true\nnoipdefault\nktune\n",
               idle_seconds());
  // Only the value 0 turns encryption off; otherwise pppd must refuse a peer that does not agree
  // to stateless MPPE.
  t += nvram_matchi("pptp_encrypt", 0) ? "nomppe\nnoccp\n" : "mppe required,stateless\n";
  t += "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
       "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";
  // The user's own options, as they stand.
  t += nvram_safe_get("pptp_extraoptions");
  r.ok = true;
  return r;
}

// Reads the same demand and MTU settings as the other builders, but "wan_mtu" is the only MTU
// source here and sets mtu and mru together.
ppp_text build_l2tp_options(const char *user) {
  ppp_text r;
  std::string uw;
  if (!field_word("ppp_username", user, &uw, &r.why)) return r;
  std::string &t = r.text;
  long mtu;
  if (nvram_matchi("mtu_enable", 1) && positive("wan_mtu", &mtu)) strappendf(t, "mtu %ld\nmru %ld\n", mtu, mtu);
  t += "defaultroute\nusepeerdns\nuser " + uw + "\n";
  if (nvram_matchi("ppp_demand", 1))
    strappendf(t, "idle %ld\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n",
               idle_seconds());
  t += "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n";
  // MPPE takes its keys from the MS-CHAP exchange, so requiring encryption goes with requiring
  // MS-CHAP v2.
  t += nvram_matchi("l2tp_encrypt", 0) ? "nomppe\nnoccp\n" : "mppe required,stateless\nrequire-mschap-v2\n";
  // Twelve missed echoes at 30 seconds each mean a dead peer is noticed after about six minutes.
  t += "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nlock\nnoauth\n";
  if (nvram_matchi("ipv6_enable", 1)) t += "+ipv6\n";
  r.ok = true;
  return r;
}

// xl2tpd reads "key = value" to the end of the line and trims the value.
static bool conf_value(const char *v) {
  // The test for an empty value also keeps the index strlen(v) - 1 below in range.
  if (!*v || strlen(v) > PPP_FIELD_MAX) return false;
  for (const char *p = v; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  // A space at either end would be trimmed by xl2tpd and the name would change silently, so it is
  // refused.
  return v[0] != ' ' && v[strlen(v) - 1] != ' ';
}

ppp_text build_xl2tpd_conf(const char *user) {
  ppp_text r;
  const char *name = nvram_safe_get("l2tp_server_name"), *ip = nvram_safe_get("l2tp_server_ip");
  // The name is the section's and the control pipe's connect line's.
  if (!parse_host_name(name)) {
    r.why = "l2tp_server_name: not a host name";
    return r;
  }
  if (!parse_ipv4(ip, nullptr) && !parse_host_name(ip)) {
    r.why = "l2tp_server_ip: not an IPv4 address or host name";
    return r;
  }
  if (!conf_value(user)) {
    r.why = "ppp_username: empty, too long, or not one line of text";
    return r;
  }
  // The value 0 becomes "no" and 1 becomes "yes".
  auto yn = [](const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; };
  // The section name after "lac" must be the one l2tp_connect_request sends in its "c" line; both
  // come from "l2tp_server_name".
  r.text = strfmt(
      "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = no\n"
      "debug tunnel = no\n[lac %s]\nlns = %s\nrequire chap = %s\nrefuse pap = %s\nredial = yes\n"
      "redial timeout = 15\nrequire authentication = %s\nname = %s\npppoptfile = /tmp/ppp/options.l2tp\n"
      "length bit = yes\n",
      name, ip, yn("l2tp_req_chap"), yn("l2tp_ref_pap"), yn("l2tp_req_auth"), user);
  r.ok = true;
  return r;
}

ppp_text build_mobile_ppp_options(const char *dial, const char *data_dev, const char *user, const char *passwd) {
  ppp_text r;
  std::string uw, pw;
  if (!parse_dev_path(data_dev)) {
    r.why = "3gdata: not a device path";
    return r;
  }
  // User and password are optional here: an empty one is not checked and gets no line in the file.
  if (*user && !field_word("ppp_username", user, &uw, &r.why)) return r;
  if (*passwd && !field_word("ppp_passwd", passwd, &pw, &r.why)) return r;
  std::string &t = r.text;
  // No "chap-secrets"/"pap-secrets" lines: pppd knows no such options and
  // refuses the whole file; the password line below authenticates.
  t += "defaultroute\nusepeerdns\nnoipdefault\nnoauth\nipcp-max-failure 30\n";
  long mtu;
  if (nvram_match("mtu_enable", "1") && positive("wan_mtu", &mtu)) strappendf(t, "mtu %ld\nmru %ld\n", mtu, mtu);
  // crtscts turns on hardware flow control, and the bare number is the line speed.
  t += "crtscts\n460800\n";
  // The dial string is one of the fixed table's; the device a /dev path.
  strappendf(t, "connect \"COMGTDIAL='%s' /usr/sbin/comgt -s -d %s /etc/comgt/dial.comgt >/tmp/comgt.out 2>&1\"\n",
             dial, data_dev);
  if (*user) t += "user " + uw + "\n";
  if (*passwd) t += "password " + pw + "\n";
  // pppd takes a bare device path as the port to use. It is the same device that comgt dials on in
  // the connect line.
  t += std::string(data_dev) + "\n";
  r.ok = true;
  return r;
}

// The values become separate vector elements, so they need no quoting; only their length or form
// is checked.
pppoecd_argv build_pppoecd_argv(int session, const char *link) {
  pppoecd_argv r;
  auto key = [session](const char *base) { return session ? strfmt("%s_1", base) : std::string(base); };
  if (!parse_ifname(link)) {
    r.why = "the link interface is not an interface name";
    return r;
  }
  const char *user = nvram_safe_get(key("ppp_username").c_str());
  const char *pass = nvram_safe_get(key("ppp_passwd").c_str());
  for (const char *k : {"ppp_username", "ppp_passwd"}) {
    const char *v = nvram_safe_get(key(k).c_str());
    if (strlen(v) > PPP_FIELD_MAX) {
      r.why = key(k) + ": longer than 79 characters";
      return r;
    }
  }
  long mtu = setting_int(kTag, "wan_mtu", 0, 65535, 1500);
  // The period is turned into steps of 5 seconds less one: the default 30 gives 30 / 5 - 1 = 5.
  long redial = setting_int(kTag, "ppp_redialperiod", 0, 86400, 30) / 5 - 1;
  bool demand = nvram_matchi(key("ppp_demand").c_str(), 1);
  std::string m = strfmt("%ld", mtu);
  std::vector<std::string> &a = r.argv;
  // One MTU value serves both "-r" and "-t". The word after "-C" is the entry that
  // disconnected_pppoe_main serves.
  a = {"pppoecd", link, "-u", user, "-p", pass, "-r", m, "-t", m,
       "-i", demand ? strfmt("%ld", idle_seconds()) : "0", "-I", "10", "-T", "20",
       "-P", strfmt("%d", session), "-N", strfmt("%ld", redial), "-C", "disconnected_pppoe"};
  if (session == 0) a.push_back("-R");
  const char *svc = nvram_safe_get(key("ppp_service").c_str()), *ac = nvram_safe_get(key("ppp_ac").c_str());
  if (*svc) a.insert(a.end(), {"-s", svc});
  if (*ac) a.insert(a.end(), {"-a", ac});
  // These two keys carry no session suffix, so a fixed address applies to either session.
  if (nvram_matchi("ppp_static", 1)) {
    const char *ip = nvram_safe_get("ppp_static_ip");
    if (!parse_ipv4(ip, nullptr)) {
      r.why = "ppp_static_ip: not an IPv4 address";
      return r;
    }
    a.insert(a.end(), {"-L", ip});
  }
  a.push_back("-k");
  r.ok = true;
  return r;
}

std::vector<std::string> pppoecd_argv_redacted(const std::vector<std::string> &argv) {
  std::vector<std::string> out = argv;
  // Stopping at i + 1 keeps the write inside the vector when "-p" is its last word, and skips an
  // empty vector.
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == "-p") {
      out[i + 1] = "********";
      break;
    }
  return out;
}
