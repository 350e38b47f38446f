// The access-restriction builder: schedules, the state files' texts and the
// contents of lan2wan, grp_N and advgrp_N. Settings and the clock in, rules
// out; the apply step writes the files and stores the settings it names.
#include "firewall/access.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "firewall/rulegroups.h"
#include "firewall/ruleset.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/words.h"

// Turns the stored access-restriction settings into rule lines, scheduler lines and the group
// state list. build_access_restrictions passes over the groups twice: first it judges each
// schedule and adds the lan2wan jumps, then it fills the chains those jumps lead to, with one
// helper per kind of match. Facts that concern the build as a whole, not one group, are gathered
// in acl_state and end up as settings in c.out. Blocked services are looked up by name in the text
// get_filter_services makes from kServices. An item that fails its check is left out and the loop
// goes on with the next.
static const char kTag[] = "firewall";
// Ends each catalogue entry and also separates the items of the service, host and URL settings, so
// get_filter_services and split_items have to share it.
static const char kSep[] = "<&nbsp;>";

// ---- the clock and schedules ----------------------------------------------

acl_clock acl_read_clock() {
  // If localtime_r fails, the defaults stay: 0:00 on a Sunday.
  acl_clock c;
  time_t t = time(nullptr);
  struct tm tm;
  if (localtime_r(&t, &tm)) {
    // 14:05 becomes 1405. Such numbers compare in clock order because minutes stay below 60, but
    // their differences are not minutes.
    c.now = tm.tm_hour * 100 + tm.tm_min;
    c.wday = tm.tm_wday;
  }
  return c;
}

// Both ends belong to the window. 22:00 to 6:00 gives 2200 and 600, so 2330 passes by the first
// test and 500 by the second. Equal start and end cover the whole day.
bool time_in_window(const acl_clock &clk, int sh, int sm, int eh, int em) {
  int start = sh * 100 + sm, end = eh * 100 + em;
  if (start < end) return start <= clk.now && clk.now <= end;
  return clk.now >= start || clk.now <= end;
}

// The range check alone cannot tell "-0" from "0", so a leading minus is refused by its character.
static bool day_number(const std::string &s, long *d) { return parse_int_in(s.c_str(), 0, 6, d) && s[0] != '-'; }

// "1-3,5" sets bits 1, 2, 3 and 5, mask 0x2e. The mask is written only after the whole list has
// passed, so a failed call leaves the caller's value alone; a null mask merely checks the text. A
// successful parse has at least one bit set.
bool parse_days(const char *text, unsigned *mask) {
  if (!text || !*text) return false;
  unsigned m = 0;
  std::string t = text;
  size_t pos = 0;
  while (true) {
    size_t comma = t.find(',', pos);
    std::string tok = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = tok.find('-');
    long a, b;
    // Without a dash the token is one day, handled as the range a-a. A range over the week's end
    // such as "5-1" is refused; it has to be written "5-6,0-1".
    if (dash == std::string::npos) {
      if (!day_number(tok, &a)) return false;
      b = a;
    } else if (!day_number(tok.substr(0, dash), &a) || !day_number(tok.substr(dash + 1), &b) || a > b) {
      return false;
    }
    for (long d = a; d <= b; ++d) m |= 1u << d;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (mask) *mask = m;
  return true;
}

std::string days_text(unsigned mask) {
  std::string out;
  for (int d = 0; d < 7; ++d) {
    if (!(mask & (1u << d))) continue;
    // Extends the run as far as the next days are set too; d then jumps to its last day. Mask 0x2e
    // gives "1-3,5".
    int e = d;
    while (e + 1 < 7 && (mask & (1u << (e + 1)))) ++e;
    if (!out.empty()) out += ',';
    out += e > d ? strfmt("%d-%d", d, e) : strfmt("%d", d);
    d = e;
  }
  return out;
}

bool day_matches(const acl_clock &clk, const char *days) {
  unsigned m;
  // m has a value only when parse_days succeeds, so the order of the two operands matters.
  return parse_days(days, &m) && (m & (1u << clk.wday));
}

// Writes h and m only when both halves are valid. A colon at the very end is harmless to the sign
// test, since s[s.size()] reads as the null character.
static bool hour_minute(const std::string &s, int *h, int *m) {
  size_t colon = s.find(':');
  long hv, mv;
  if (colon == std::string::npos || !parse_int_in(s.substr(0, colon).c_str(), 0, 23, &hv) ||
      !parse_int_in(s.substr(colon + 1).c_str(), 0, 59, &mv) || s[0] == '-' || s[colon + 1] == '-')
    return false;
  *h = static_cast<int>(hv);
  *m = static_cast<int>(mv);
  return true;
}

// "8:30 17:0 1-5" gives 8, 30, 17, 0 and day mask 0x3e. The text must have exactly two spaces, so
// doubled or trailing ones fail. out is untouched on failure and may be null when only the check
// is wanted.
bool parse_schedule(const char *text, acl_schedule *out) {
  if (!text) return false;
  std::string t = text;
  size_t a = t.find(' ');
  if (a == std::string::npos) return false;
  size_t b = t.find(' ', a + 1);
  if (b == std::string::npos || t.find(' ', b + 1) != std::string::npos) return false;
  acl_schedule s;
  if (!hour_minute(t.substr(0, a), &s.sh, &s.sm) || !hour_minute(t.substr(a + 1, b - a - 1), &s.eh, &s.em) ||
      !parse_days(t.substr(b + 1).c_str(), &s.days))
    return false;
  if (out) *out = s;
  return true;
}

// Compares the exact text: "0:00 23:59 0-6" is not recognised here and is treated as a timed
// schedule. Callers must ask this before parse_schedule, which would read "0-0" as Sunday alone.
static bool always_on(const char *tod) { return !strcmp(tod, "0:0 23:59 0-0") || !strcmp(tod, "0:0 23:59 0-6"); }

int tod_status_of(const acl_clock &clk, const char *tod) {
  if (!tod || !*tod) return 0;
  if (always_on(tod)) return 1;
  acl_schedule s;
  if (!parse_schedule(tod, &s)) return 0;
  int start = s.sh * 100 + s.sm, end = s.eh * 100 + s.em;
  auto listed = [&](int day) { return (s.days & (1u << day)) != 0; };
  if (start < end) return listed(clk.wday) && start <= clk.now && clk.now <= end ? 2 : 0;
  // Across midnight: the part before midnight belongs to today, the part
  // after it to the day before.
  if (clk.now >= start && listed(clk.wday)) return 2;
  // Adding 6 modulo 7 is the day before without going negative: Sunday 0 becomes 6. With "22:0 6:0
  // 5", Saturday at 5:00 looks up day 5 and is on, while Friday at 5:00 looks up day 4 and is off.
  if (clk.now <= end && listed((clk.wday + 6) % 7)) return 2;
  return 0;
}

int tod_status(const acl_clock &clk, int n) { return tod_status_of(clk, nvram_nget("filter_tod%d", n)); }

// For group 3 and "8:30 17:0 1-5" the first line is "30  8 * * 1-5 root /sbin/filter add 3":
// minute before hour, then any day of the month and any month. The commands named here arrive in
// filter_main. The mask must not be empty, or the weekday field would be missing; one from
// parse_schedule never is.
std::string crontab_lines(int n, const acl_schedule &s) {
  unsigned del_days = s.days;
  // Rotates the seven day bits by one, so that Saturday's bit 6 comes round to Sunday's bit 0.
  // Days 5-6 are 0x60 and become 0x41, which is "0,6". The condition is the opposite of the start
  // < end test in tod_status_of, and the two have to agree on which windows cross midnight.
  if (s.sh * 100 + s.sm >= s.eh * 100 + s.em) del_days = ((s.days << 1) | (s.days >> 6)) & 0x7f;
  std::string out;
  strappendf(out, "%02d %2d * * %s root /sbin/filter add %d\n", s.sm, s.sh, days_text(s.days).c_str(), n);
  strappendf(out, "%02d %2d * * %s root /sbin/filter del %d\n", s.em, s.eh, days_text(del_days).c_str(), n);
  return out;
}

// ---- the state file ---------------------------------------------------------

bool parse_rule_file(const std::string &text, int states[ACL_GROUPS]) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  // Twenty groups of two characters make 40; the length is checked first so that the indexing
  // below stays inside the text.
  if (t.size() != 2 * ACL_GROUPS) return false;
  for (int i = 0; i < ACL_GROUPS; ++i) {
    char v = t[2 * i], comma = t[2 * i + 1];
    if ((v != '0' && v != '1') || comma != ',') return false;
    // States are stored as they are read, so after a false return the array may be partly filled
    // and must not be used.
    states[i] = v - '0';
  }
  return true;
}

// Writes the comma after the last state too, as parse_rule_file demands, and turns a nonzero state
// into 1.
std::string rule_file_text(const int states[ACL_GROUPS]) {
  std::string out;
  for (int i = 0; i < ACL_GROUPS; ++i) strappendf(out, "%d,", states[i] ? 1 : 0);
  return out;
}

// ---- the service catalogue ----------------------------------------------------

namespace {
// The arrays are just large enough for the longest entries: 40 characters of name and "6667:6669",
// each with its null. A longer entry needs a larger array to compile.
struct service_def {
  char name[41], kind[5], ports[10];
};
// The kind picks the branch in add_service_group_rules; ports count only for tcp, udp and both,
// and the other kinds carry "0". A p2p name also needs a row in kP2p and a risk name one in
// kRisks, otherwise it yields no rule.
const service_def kServices[] = {
    {"ftp", "tcp", "20:21"},        {"ssh", "tcp", "22"},          {"telnet", "tcp", "23"},
    {"smtp", "tcp", "25"},          {"dns", "both", "53"},         {"http", "tcp", "80"},
    {"pop3", "tcp", "110"},         {"ntp", "udp", "123"},         {"imap", "tcp", "143"},
    {"snmp", "udp", "161:162"},     {"https", "tcp", "443"},       {"smb", "tcp", "445"},
    {"openvpn", "both", "1194"},    {"pptp", "tcp", "1723"},       {"rdp", "tcp", "3389"},
    {"xmpp", "tcp", "5222"},        {"irc", "tcp", "6667:6669"},   {"vnc", "tcp", "5900"},
    {"ping", "icmp", "0"},          {"bittorrent", "p2p", "0"},    {"edonkey", "p2p", "0"},
    {"gnutella", "p2p", "0"},       {"kazaa", "p2p", "0"},         {"directconnect", "p2p", "0"},
    {"skype", "dpi", "0"},          {"youtube", "dpi", "0"},       {"netflix", "dpi", "0"},
    {"counterstrike", "l7", "0"},   {"quake-halflife", "l7", "0"}, {"windows-telemetry", "dpi", "0"},
    {"ubnt-telemetry", "dpi", "0"},
    {"risk-clear-text-credentials", "risk", "0"},
    {"risk-self-signed-certificate", "risk", "0"},
    {"risk-known-protocol-on-non-standard-port", "risk", "0"},
    {"risk-obsolete-tls", "risk", "0"},
};

struct p2p_name {
  char name[14], opt[6];
};
// Several names may share one option, as bearshare and gnutella do with "gnu".
const p2p_name kP2p[] = {
    {"applejuice", "apple"}, {"ares", "ares"},       {"bearshare", "gnu"},  {"bittorrent", "bit"}, {"directconnect", "dc"},
    {"edonkey", "edk"},      {"gnutella", "gnu"},    {"kazaa", "kazaa"},    {"mute", "mute"},      {"soulseek", "soul"},
    {"waste", "waste"},      {"winmx", "winmx"},     {"xdcc", "xdcc"},
};
}  // namespace

// The nDPI risk classes a "risk" service names: its protocol and risk number.
const struct {
  char name[41], proto[5];
  int risk;
} kRisks[] = {
    {"risk-clear-text-credentials", "http", 13},
    {"risk-self-signed-certificate", "tls", 10},
    {"risk-known-protocol-on-non-standard-port", "http", 1},
    {"risk-obsolete-tls", "tls", 14},
};

// Returns -1 for an unknown name, which cannot be confused with the risk numbers of the table.
int get_risk_by_name(const char *name) {
  for (const auto &r : kRisks)
    if (!strcmp(r.name, name)) return r.risk;
  return -1;
}

const char *get_dep_by_name(const char *name) {
  for (const auto &r : kRisks)
    if (!strcmp(r.name, name)) return r.proto;
  return nullptr;
}

// Ignores letter case, unlike the catalogue lookup in add_service_group_rules, which compares
// names exactly.
const char *p2p_option(const char *name) {
  for (const auto &p : kP2p)
    if (!strcasecmp(p.name, name)) return p.opt;
  return nullptr;
}

// The text is built on the first call and kept, so the pointer stays valid for later callers. The
// first entry reads "$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21" and the separator. The last entry
// ends with a separator as well, which is why it survives split_items with complete_only set.
const char *get_filter_services() {
  static std::string text;
  if (text.empty())
    for (const auto &s : kServices)
      strappendf(text, "$NAME:%03zu:%s$PROT:%03zu:%s$PORT:%03zu:%s%s", strlen(s.name), s.name, strlen(s.kind), s.kind,
                 strlen(s.ports), s.ports, kSep);
  return text.c_str();
}

#include "firewall/access_tables.inc"

// ---- helpers ------------------------------------------------------------------

namespace {

// The items of text separated by sep; with complete_only, an item without
// the separator after it is not one.
std::vector<std::string> split_items(const std::string &text, bool complete_only) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Two separators in a row give an empty item, which the callers skip; a separator at the end of
  // the text adds none.
  while (pos < text.size()) {
    size_t at = text.find(kSep, pos);
    if (at == std::string::npos) {
      if (!complete_only) out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, at - pos));
    pos = at + strlen(kSep);
  }
  return out;
}

// A length-prefixed field of a catalogue definition: the marker, three
// digits, ":" and that many characters.
bool def_field(const std::string &def, const char *marker, std::string *out) {
  size_t at = def.find(marker);
  if (at == std::string::npos) return false;
  size_t p = at + strlen(marker);
  // Makes sure the three digits and the colon exist before they are read. For "$PORT:005:20:21"
  // the value starts at p + 4 and is 5 long, so the colon inside "20:21" does no harm.
  if (p + 4 > def.size() || def[p + 3] != ':') return false;
  long len;
  if (!parse_int_in(def.substr(p, 3).c_str(), 0, 999, &len) || def[p] == '-') return false;
  // A length that runs past the end of the definition is refused; substr would silently return a
  // shorter text.
  if (p + 4 + static_cast<size_t>(len) > def.size()) return false;
  *out = def.substr(p + 4, static_cast<size_t>(len));
  return true;
}

// One instance serves all groups of a build, because the settings made from it are global: a
// single group that blocks a telemetry service is enough to set its flag.
struct acl_state {
  bool ms_telemetry = false, ubnt_telemetry = false, matched = false;
  bool mac_dest_logged = false;
};

void add_module(fw_ctx &c, const char *list) {
  std::string &m = c.out->modules;
  // Looks for the whole string, so callers needing the same modules must pass them in the same
  // spelling and order to avoid a second entry.
  if (m.find(list) != std::string::npos) return;
  if (!m.empty()) m.push_back(' ');
  m.append(list);
}

// Makes a setting's text fit for a log line: at most 64 characters, with '?' for each unprintable
// one. The result is for messages only, never for a rule.
std::string shown(const std::string &v) {
  std::string s;
  for (char ch : v) {
    if (s.size() >= 64) break;
    s.push_back(isprint(static_cast<unsigned char>(ch)) ? ch : '?');
  }
  return s;
}

// A host or URL item may stand as it is in a quoted word: characters of
// host names and URL paths, no quote, backslash, space or '#'.
bool plain_item(const std::string &item) {
  for (unsigned char ch : item)
    if (!isalnum(ch) && !strchr(".-_~/:?=&%+,;@!*()[]", ch)) return false;
  return true;
}

void string_rule(int n, const std::string &raw, const char *list) {
  std::string item = raw;
  if (item.compare(0, 8, "https://") == 0) item = item.substr(8);
  if (item.empty()) return;
  for (unsigned char ch : item)
    if (ch < 0x20 || ch == 0x7f) {
      ov_logerr(kTag, "%s%d item \"%s\" holds a control character: rule left out\n", list, n, shown(item).c_str());
      return;
    }
  // The string match accepts patterns of at most 128 bytes. The length is taken after the prefix
  // is gone and before the hex form, which doubles the digits but not the pattern.
  if (item.size() > 128) {
    ov_logerr(kTag, "%s%d item \"%s\" is longer than 128 characters: rule left out\n", list, n, shown(item).c_str());
    return;
  }
  if (plain_item(item)) {
    ipt_append("advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", n, item.c_str(),
               target_reject);
    return;
  }
  std::string hex;
  // Each byte becomes two hex digits, so a space or quote cannot end the quoted word in the rule:
  // "a b" is written as |612062|.
  for (unsigned char ch : item) strappendf(hex, "%02x", ch);
  ipt_append("advgrp_%d -p tcp -m string --hex-string \"|%s|\" --algo bm --from 1 --to 600 -j %s", n, hex.c_str(),
             target_reject);
}

void web_rules(fw_ctx &c, int n, const char *key_fmt, const char *what) {
  std::string value = nvram_nget(key_fmt, n);
  if (value.empty()) return;
  std::string list = strfmt(key_fmt, n);
  // Cuts the group number off again to leave the bare key for messages: "filter_web_host12" loses
  // two characters. This relies on key_fmt ending in "%d".
  list.resize(list.size() - std::to_string(n).size());
  bool quotable = true;
  for (unsigned char ch : value)
    if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\' || ch == ' ') quotable = false;
  // The webstr rule takes the whole list, separators included, as one quoted word. When that is
  // impossible only this rule is dropped; the loop below still handles the items one by one.
  if (!quotable)
    ov_logerr(kTag, "%s%d is not one quoted word: webstr rule left out\n", list.c_str(), n);
  else if (need_feature(c, FW_WEBSTR, "web host and URL filter")) {
    add_module(c, "ipt_webstr");
    ipt_append("advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, what, value.c_str(), target_reject);
  }
  for (const auto &item : split_items(value, true)) {
    if (item.size() > 255) {
      ov_logerr(kTag, "%s%d item longer than 255 characters: rule left out\n", list.c_str(), n);
      continue;
    }
    string_rule(n, item, list.c_str());
  }
}

}  // namespace

// ---- the group chains -----------------------------------------------------------

// The address rules of grp_N: each word of "filter_ip_grp%d" as source and
// destination blocks.
static void add_ip_group_rules(fw_ctx &c, int n, const std::vector<std::string> &ifs, const char *verdict) {
  const std::string key = strfmt("filter_ip_grp%d", n);
  char word[256];
  foreach_word(word, nvram_safe_get(key.c_str()), next) {
    if (!*word) {
      ov_logerr(kTag, "%s: a word longer than 255 characters: left out\n", key.c_str());
      continue;
    }
    std::string w = word, blocks;
    size_t dash = w.find('-');
    auto complete = [&](const std::string &half, std::string *addr) {
      if (half.find('.') != std::string::npos) {
        *addr = half;
        return parse_ipv4(half.c_str(), nullptr);
      }
      long v;
      if (!parse_int_in(half.c_str(), 0, 255, &v) || half[0] == '-') return false;
      *addr = c.lan_prefix + std::to_string(v);
      return parse_ipv4(addr->c_str(), nullptr);
    };
    if (dash != std::string::npos) {
      std::string a = w.substr(0, dash), b = w.substr(dash + 1), fa, fb;
      // A range of zeros is an unused entry and is passed over without a message, here in its
      // short form and below as full addresses.
      if (a == "0" && b == "0") continue;
      if (!complete(a, &fa) || !complete(b, &fb)) {
        ov_logerr(kTag, "%s: \"%s\" is no address range: left out\n", key.c_str(), shown(w).c_str());
        continue;
      }
      if (fa == "0.0.0.0" && fb == "0.0.0.0") continue;
      in_addr_t x, y;
      if (!parse_ipv4(fa.c_str(), &x) || !parse_ipv4(fb.c_str(), &y) || ntohl(x) > ntohl(y)) {
        ov_logerr(kTag, "%s: \"%s\" is a reversed range: left out\n", key.c_str(), shown(w).c_str());
        continue;
      }
      // A source or destination match takes an address with a prefix, not a range, so the range is
      // split into blocks; one range can therefore give several pairs of rules.
      range_to_cidrs(fa.c_str(), fb.c_str(), blocks);
    } else if (w.find('.') != std::string::npos) {
      if (!parse_ipv4(w.c_str(), nullptr)) {
        ov_logerr(kTag, "%s: \"%s\" is no IPv4 address: left out\n", key.c_str(), shown(w).c_str());
        continue;
      }
      blocks = w + " ";
    } else {
      long v;
      std::string host;
      // host is assigned inside the condition and is complete only when the number test passed. A
      // single host excludes 0 and 255, which a range end may use.
      if (!parse_int_in(w.c_str(), 1, 254, &v) || w[0] == '-' ||
          !parse_ipv4((host = c.lan_prefix + std::to_string(v)).c_str(), nullptr)) {
        ov_logerr(kTag, "%s: \"%s\" is no LAN host number (1-254): left out\n", key.c_str(), shown(w).c_str());
        continue;
      }
      blocks = host + " ";
    }
    char block[32];
    foreach_word(block, blocks.c_str(), nb) {
      // An empty interface list means every interface: the rules carry no -i, and the loop after
      // this has nothing to do.
      if (ifs.empty()) {
        ipt_append("grp_%d -s %s -j %s", n, block, verdict);
        ipt_append("grp_%d -d %s -j %s", n, block, verdict);
      }
      for (const auto &i : ifs) {
        ipt_append("grp_%d -i %s -s %s -j %s", n, i.c_str(), block, verdict);
        ipt_append("grp_%d -i %s -d %s -j %s", n, i.c_str(), block, verdict);
      }
    }
  }
}

// The module is requested only once the list is known not to be empty. The rule gets the text
// mac_format makes from the parsed bytes, not the setting's own spelling. One rule is written per
// address, or one per address and interface.
static void add_mac_rules(fw_ctx &c, int n, const std::vector<std::string> &ifs, const char *verdict,
                          acl_state &st) {
  const std::string key = strfmt("filter_mac_grp%d", n);
  const char *list = nvram_safe_get(key.c_str());
  if (!*list) return;
  add_module(c, "ipt_mac xt_mac");
  char word[64];
  foreach_word(word, list, next) {
    unsigned char mac[6];
    if (!*word || !parse_mac(word, mac)) {
      ov_logerr(kTag, "%s: \"%s\" is no MAC address: left out\n", key.c_str(), shown(word).c_str());
      continue;
    }
    char text[MAC_TEXT_SIZE];
    mac_format(mac, text);
    if (ifs.empty()) ipt_append("grp_%d -m mac --mac-source %s -j %s", n, text, verdict);
    for (const auto &i : ifs) ipt_append("grp_%d -i %s -m mac --mac-source %s -j %s", n, i.c_str(), text, verdict);
  }
  // The mac match reads source addresses only: a destination rule would
  // make the whole load fail.
  if (!st.mac_dest_logged) {
    ov_loginfo(kTag, "access restrictions: MAC groups match source addresses only\n");
    st.mac_dest_logged = true;
  }
}

static void add_port_rules(int n, const std::vector<std::string> &ifs, const char *verdict) {
  const std::string key = strfmt("filter_dport_grp%d", n);
  char word[128];
  int idx = 0;
  foreach_word(word, nvram_safe_get(key.c_str()), next) {
    char proto[16], first[16], last[16];
    // idx advances for rejected words too, so it stays the word's position in the setting.
    if (!entry_fits(key.c_str(), idx++, word, sizeof(word), sizeof(proto))) continue;
    if (!getentrybyidx(proto, sizeof(proto), word, 0) || !getentrybyidx(first, sizeof(first), word, 1) ||
        !getentrybyidx(last, sizeof(last), word, 2))
      continue;
    // A disabled entry is kept in the setting on purpose and is skipped without a message.
    if (!strcmp(proto, "disable")) continue;
    bool tcp = !strcmp(proto, "tcp") || !strcmp(proto, "both"), udp = !strcmp(proto, "udp") || !strcmp(proto, "both");
    if (!tcp && !udp) {
      ov_logerr(kTag, "%s: \"%s\" is no protocol: left out\n", key.c_str(), shown(proto).c_str());
      continue;
    }
    // Called for the check alone; the rule below uses the two texts as they were stored.
    if (!parse_port_range(first, last, nullptr, nullptr)) {
      ov_logerr(kTag, "%s: \"%s:%s\" is no port range: left out\n", key.c_str(), shown(first).c_str(),
                shown(last).c_str());
      continue;
    }
    // A port match needs one definite protocol, so "both" becomes two rules. "both" with 80 and 90
    // in group 2 gives "grp_2 -p tcp --dport 80:90" and the same for udp.
    for (const char *p : {"tcp", "udp"}) {
      if ((p[0] == 't' && !tcp) || (p[0] == 'u' && !udp)) continue;
      if (ifs.empty()) ipt_append("grp_%d -p %s --dport %s:%s -j %s", n, p, first, last, verdict);
      for (const auto &i : ifs)
        ipt_append("grp_%d -i %s -p %s --dport %s:%s -j %s", n, i.c_str(), p, first, last, verdict);
    }
  }
}

// The contents of advgrp_N: the blocked services, the peer-to-peer family,
// web hosts and URL keywords.
static void add_service_group_rules(fw_ctx &c, int n, acl_state &st) {
  const char *drop = target_drop;
  std::vector<std::string> defs = split_items(get_filter_services(), true);
  std::string dpi;
  // Unlike the catalogue, this list may end without a separator, and its last name still counts.
  for (const auto &name : split_items(nvram_nget("filter_port_grp%d", n), false)) {
    if (name.empty()) continue;
    for (const auto &def : defs) {
      std::string dn, kind, ports;
      if (def.size() > 1023 || !def_field(def, "$NAME:", &dn) || dn != name) continue;
      if (!def_field(def, "$PROT:", &kind) || !def_field(def, "$PORT:", &ports)) continue;
      // Set as soon as the name is found in the catalogue, even if the checks after it leave the
      // service without a rule.
      st.matched = true;
      bool tcp = kind == "tcp" || kind == "both", udp = kind == "udp" || kind == "both";
      if ((tcp || udp) && !parse_port_span(ports.c_str(), nullptr, nullptr)) {
        ov_logerr(kTag, "service %s: \"%s\" is no port range: left out\n", shown(name).c_str(), shown(ports).c_str());
        continue;
      }
      if (tcp) ipt_append("advgrp_%d -p tcp --dport %s -j %s", n, ports.c_str(), drop);
      if (udp) ipt_append("advgrp_%d -p udp --dport %s -j %s", n, ports.c_str(), drop);
      if (kind == "icmp") ipt_append("advgrp_%d -p icmp -j %s", n, drop);
      // Both telemetry services are blocked by address. Their kind is "dpi", so the continue is
      // what keeps their names out of the nDPI protocol list below.
      if (name == "windows-telemetry") {
        st.ms_telemetry = true;
        for (const auto &e : kWindowsTelemetry)
          ipt_append("advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, e[0], e[1], e[2], e[3], e[4], drop);
        continue;
      }
      if (name == "ubnt-telemetry") {
        st.ubnt_telemetry = true;
        for (const auto &e : kUbntTelemetry) ipt_append("advgrp_%d -d %d.%d.%d.%d -j %s", n, e[0], e[1], e[2], e[3], drop);
        continue;
      }
      if (!parse_name_word(name.c_str(), 64)) continue;
      if (kind == "l7") {
        if (!need_feature(c, FW_LAYER7, "layer-7 service of an access restriction")) continue;
        std::string lower = name;
        for (auto &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        add_module(c, "ipt_layer7 xt_layer7");
        ipt_append("advgrp_%d -m layer7 --l7proto %s -j %s", n, lower.c_str(), drop);
      } else if (kind == "dpi") {
        // The names are collected with commas so that one nDPI rule after the loop covers them
        // all: skype and youtube give "--proto skype,youtube".
        if (!dpi.empty()) dpi += ',';
        dpi += name;
      } else if (kind == "risk") {
        const char *proto = get_dep_by_name(name.c_str());
        int risk = get_risk_by_name(name.c_str());
        if (!proto || risk < 0 || !need_feature(c, FW_NDPI, "risk service of an access restriction")) continue;
        add_module(c, "xt_ndpi");
        ipt_append("advgrp_%d -m ndpi --proto %s --risk %d -j %s", n, proto, risk, drop);
      } else if (kind == "p2p") {
        const char *opt = p2p_option(name.c_str());
        if (!opt || !need_feature(c, FW_IPP2P, "peer-to-peer service of an access restriction")) continue;
        add_module(c, "ipt_ipp2p xt_ipp2p");
        ipt_append("advgrp_%d -m ipp2p --%s -j %s", n, opt, drop);
        // Bittorrent gets a second rule through nDPI where that is available, in addition to the
        // ipp2p one.
        if (!strcmp(opt, "bit") && need_feature(c, FW_NDPI, "bittorrent service of an access restriction")) {
          add_module(c, "xt_ndpi");
          ipt_append("advgrp_%d -m ndpi --proto bittorrent -j %s", n, drop);
        }
      }
    }
  }
  if (!dpi.empty() && need_feature(c, FW_NDPI, "application services of an access restriction")) {
    add_module(c, "xt_ndpi");
    ipt_append("advgrp_%d -m ndpi --proto %s -j %s", n, dpi.c_str(), drop);
  }
  // Blocks the whole family, whichever services the group names. Each of the three matchers is
  // tried separately, so the absence of one does not hold back the others.
  if (nvram_nmatch("1", "filter_p2p_grp%d", n)) {
    if (need_feature(c, FW_IPP2P, "peer-to-peer family of an access restriction")) {
      add_module(c, "ipt_ipp2p xt_ipp2p");
      for (const char *p : {"edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste", "xdcc"})
        ipt_append("advgrp_%d -m ipp2p --%s -j %s", n, p, drop);
    }
    if (need_feature(c, FW_NDPI, "peer-to-peer family of an access restriction")) {
      add_module(c, "xt_ndpi");
      for (const char *p : {"bittorrent", "edonkey", "gnutella"}) ipt_append("advgrp_%d -m ndpi --proto %s -j %s", n, p, drop);
    }
    if (need_feature(c, FW_LAYER7, "peer-to-peer family of an access restriction")) {
      add_module(c, "ipt_layer7 xt_layer7");
      static const struct {
        char proto[4], name[12];  // no protocol: ""
      } kL7[] = {{"tcp", "ares"}, {"", "audiogalaxy"}, {"tcp", "bearshare"}, {"", "edonkey"},
                 {"", "freenet"}, {"", "gnucleuslan"}, {"", "goboogy"},     {"", "hotline"},
                 {"tcp", "mute"}, {"tcp", "napster"},  {"tcp", "soribada"},  {"", "tesla"}};
      for (const auto &l : kL7) {
        if (l.proto[0])
          ipt_append("advgrp_%d -p %s -m layer7 --l7proto %s -j %s", n, l.proto, l.name, drop);
        else
          ipt_append("advgrp_%d -m layer7 --l7proto %s -j %s", n, l.name, drop);
      }
    }
  }
  web_rules(c, n, "filter_web_host%d", "host");
  web_rules(c, n, "filter_web_url%d", "url");
}

// Returns the interfaces a group is limited to. An empty result stands for no limit, and the rule
// helpers read it that way.
static std::vector<std::string> group_ifaces(int n, const char *rule) {
  std::vector<std::string> out;
  char ifs[40];
  // The lookup fails both when "$IF:" is absent and when its value does not fit, so strstr tells
  // the two apart and only the second is logged.
  if (!find_match_pattern(ifs, sizeof(ifs), rule, "$IF:", "") && strstr(rule, "$IF:")) {
    ov_logerr(kTag, "filter_rule%d: the interface list is longer than 39 characters: all interfaces used\n", n);
    return out;
  }
  if (!strcmp(ifs, "Any")) return out;
  bool named = false;
  char word[40];
  foreach_word(word, ifs, next) {
    named = true;
    if (*word && need_if("access restriction interface", word)) out.emplace_back(word);
  }
  // Separates a list whose names were all refused, which is logged, from one that held no names at
  // all.
  if (named && out.empty())
    ov_logerr(kTag, "filter_rule%d: no valid interface in the list: all interfaces used\n", n);
  return out;
}

void build_access_restrictions(fw_ctx &c) {
  acl_clock clk{c.env->clock_now, c.env->clock_wday};
  int states[ACL_GROUPS] = {};
  std::string cron;
  for (int n = 1; n <= ACL_GROUPS; ++n) {
    if (nvram_empty(strfmt("filter_rule%d", n).c_str())) continue;
    const char *tod = nvram_nget("filter_tod%d", n);
    acl_schedule s;
    if (!*tod) {
      ipt_append("lan2wan -j grp_%d", n);
    } else if (always_on(tod)) {
      ipt_append("lan2wan -j grp_%d", n);
      states[n - 1] = 1;
    } else if (parse_schedule(tod, &s)) {
      // The scheduler lines are needed whether or not the window is open now, since they switch
      // the group at its next start and end. Groups that are always on get none.
      cron += crontab_lines(n, s);
      // Only 2 has to be tested, because always_on has already taken the schedules that would give
      // 1.
      if (tod_status_of(clk, tod) == 2) {
        ipt_append("lan2wan -j grp_%d", n);
        states[n - 1] = 1;
      }
    } else {
      ov_logerr(kTag, "filter_tod%d \"%s\" is no schedule (H:M H:M days): group left off\n", n, shown(tod).c_str());
    }
  }
  c.out->rule_file = rule_file_text(states);
  c.out->crontab = cron;
  c.out->access_built = true;

  acl_state st;
  // The chains are filled without regard to the schedule: toggle_group later inserts or deletes
  // only the lan2wan jump, so grp_N must already hold its rules while the group is off.
  for (int n = 1; n <= ACL_GROUPS; ++n) {
    const char *rule = nvram_nget("filter_rule%d", n);
    if (!*rule || !strstr(rule, "$STAT:")) continue;
    char stat[15];
    if (!find_match_pattern(stat, sizeof(stat), rule, "$STAT:", "")) continue;
    std::string verdict;
    if (!strcmp(stat, "1"))
      verdict = target_drop;
    else if (!strcmp(stat, "2"))
      verdict = strfmt("advgrp_%d", n);
    else
      continue;
    std::vector<std::string> ifs = group_ifaces(n, rule);
    add_mac_rules(c, n, ifs, verdict.c_str(), st);
    add_ip_group_rules(c, n, ifs, verdict.c_str());
    add_port_rules(n, ifs, verdict.c_str());
    // Runs for both verdicts; with a plain deny the chain is filled as well, though the group's
    // rules do not jump to it.
    add_service_group_rules(c, n, st);
  }
  auto &set = c.out->settings;
  // The first setting is touched only when a catalogue service was named. The other two are stored
  // on each build, so they fall back to "0" once no group blocks that service.
  if (st.matched) set.emplace_back("dnsmasq_telemetry", "0");
  set.emplace_back("dnsmasq_ms_telemetry", st.ms_telemetry ? "1" : "0");
  set.emplace_back("dnsmasq_ubnt_telemetry", st.ubnt_telemetry ? "1" : "0");
}

// Gives the same three results as a build in which no group is active: twenty zeros, no scheduler
// lines and the built flag. It adds no rules and leaves the telemetry settings alone.
void access_files_without_groups(fw_ruleset &r) {
  int states[ACL_GROUPS] = {};
  r.rule_file = rule_file_text(states);
  r.crontab.clear();
  r.access_built = true;
}
