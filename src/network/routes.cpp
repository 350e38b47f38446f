/*
 * Translates the gateway settings, the static route list and the policy rule list into ip command
 * lines and runs them. The builders parse, log and skip bad entries, and return a plan of
 * route_cmd values; apply_route_cmds runs a plan in order and counts the failures. A start applies
 * the routes first, then deletes the rules saved in /tmp/pbr_old, adds the current ones and
 * finally runs the two route scripts. Order matters inside a plan too, since a replace or a
 * removal stands directly before the add it prepares.
 */
#include "network/routes.h"

#include <cstring>

#include "kit/outcome.h"
#include "kit/trust.h"
#include "platform/debug.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kTag[] = "set_routes";

// A list word is read into this buffer; a longer one is refused whole.
enum { ROUTE_WORD_SIZE = 512, ROUTE_FIELD_SIZE = 64, ROUTE_TEXT_MAX = 255, PBR_SELECTOR_MAX = 255 };
// Any of these four characters ends a field, so an entry may mix them and no field value can
// contain one.
static const char kSeps[] = "><:,";

// The command line as one text, as it would be written in a 256-byte
// buffer: the words joined by blanks.
static size_t text_length(const std::vector<std::string> &argv) {
  // Each word is counted with one blank and the last blank is taken off again: "ip" and "rule"
  // give 3 + 5 - 1 = 7.
  size_t n = 0;
  for (const auto &w : argv) n += w.size() + 1;
  return n ? n - 1 : 0;
}

// Field idx of word, "" when missing (the caller checked fields_fit).
static std::string field(const char *word, int idx) {
  char out[ROUTE_FIELD_SIZE];
  if (!getentrybyidx_d(out, sizeof(out), word, idx, kSeps)) return "";
  return out;
}

static int field_count(const char *word) {
  // One more than the number of separators, so empty fields count as well: "a:b::c" has four.
  int n = 1;
  for (const char *p = word; *p; ++p)
    if (strchr(kSeps, *p)) ++n;
  return n;
}

static route_cmd default_via(const char *gw) {
  route_cmd c;
  c.argv = {"ip", "route", "replace", "default", "via", gw};
  return c;
}

// The default route through a gateway setting's value: nothing for
// "0.0.0.0" or nothing at all; a value that is no IPv4 address is logged
// and the route left alone.
static void add_default(std::vector<route_cmd> &out, const char *key, const char *gw, const char *tag) {
  if (!*gw || !strcmp(gw, "0.0.0.0")) return;
  if (!parse_ipv4_host(gw, nullptr)) {
    ov_logerr(tag, "%s: not an IPv4 gateway, the default route is left as it is\n", key);
    return;
  }
  out.push_back(default_via(gw));
}

// One "static_route" entry; false (with why) when it is skipped.
static bool fail(std::string *why, std::string text) {
  *why = std::move(text);
  // The result is false in every case, so a parser can record the reason and leave in a single
  // return statement.
  return false;
}

static bool route_entry(const char *word, std::vector<route_cmd> &out, std::string *why) {
  if (!fields_fit(word, ROUTE_FIELD_SIZE, kSeps)) return fail(why, "a field is too long");
  if (field_count(word) < 5) return fail(why, "network, netmask, gateway, metric or interface missing");
  std::string net = field(word, 0), mask = field(word, 1), gw = field(word, 2), metric = field(word, 3),
              dev = field(word, 4);
  int prefix;
  if (!parse_ipv4(net.c_str(), nullptr)) return fail(why, "the network is not an IPv4 address");
  if (!parse_ipv4_netmask(mask.c_str(), nullptr, &prefix)) return fail(why, "the netmask is not a netmask");
  if (!parse_ipv4(gw.c_str(), nullptr)) return fail(why, "the gateway is not an IPv4 address");
  unsigned long long m;
  if (!parse_count(metric.c_str(), 10, 0, 4294967295ULL, &m)) return fail(why, "the metric is not a number");
  if (dev != "any" && !parse_ifname(dev.c_str())) return fail(why, "the interface is not an interface name");
  unsigned flags = 0;
  // A missing or empty flags field leaves flags at 0, so an entry with just the five required
  // fields is complete.
  std::string f6 = field(word, 6);
  if (!f6.empty() && !parse_hex_flags(f6.c_str(), &flags)) return fail(why, "the option flags are not hexadecimal");

  struct opt {
    unsigned flag;
    int idx;
    const char *word;
    bool (*ok)(const char *);
  };
  static const opt opts[] = {
      {0x1, 7, "src", [](const char *v) { return parse_ipv4(v, nullptr); }},
      {0x2, 8, "scope", parse_route_scope},
      {0x4, 9, "table", parse_route_table},
      {0x8, 10, "mtu", [](const char *v) { unsigned long long n; return parse_count(v, 5, 68, 65535, &n); }},
      {0x10, 11, "advmss", [](const char *v) { unsigned long long n; return parse_count(v, 5, 1, 65535, &n); }},
  };
  bool zero_net = net == "0.0.0.0", zero_gw = gw == "0.0.0.0";
  if (zero_net && zero_gw) return fail(why, "a default route without a gateway");

  route_cmd c;
  c.entry = word;
  c.argv = {"ip", "route", "add", "to", strfmt("%s/%d", net.c_str(), prefix)};
  if (!zero_gw) c.argv.insert(c.argv.end(), {"via", gw});
  if (dev != "any") c.argv.insert(c.argv.end(), {"dev", dev});
  if (metric != "0") c.argv.insert(c.argv.end(), {"metric", metric});
  // Flags "14" are 0x10 and 0x4, so field 9 is added as the table and field 11 as advmss. A
  // flagged option with an empty value is left out and the route kept, while an invalid value
  // refuses the whole entry.
  for (const opt &o : opts) {
    if (!(flags & o.flag)) continue;
    std::string v = field(word, o.idx);
    if (v.empty()) continue;
    if (!o.ok(v.c_str())) return fail(why, strfmt("the %s field is not valid", o.word));
    c.argv.insert(c.argv.end(), {o.word, v});
  }
  if (text_length(c.argv) > ROUTE_TEXT_MAX) return fail(why, "the route is too long");
  // A default route of the main table changes in one step first.
  if (zero_net && !(flags & 0x4)) {
    if (!parse_ipv4_host(gw.c_str(), nullptr)) return fail(why, "the gateway is not a host address");
    route_cmd d = default_via(gw.c_str());
    d.entry = word;
    out.push_back(d);
  }
  out.push_back(c);
  return true;
}

std::vector<route_cmd> build_set_routes(const char *tag) {
  std::vector<route_cmd> out;
  // The LAN gateway comes first, so when both gateways are usable the later replace leaves the WAN
  // gateway as the default route.
  add_default(out, "lan_gateway", nvram_safe_get("lan_gateway"), tag);
  const char *proto = nvram_safe_get("wan_proto");
  const char *key = !strcmp(proto, "pptp") ? "pptp_get_ip" : !strcmp(proto, "l2tp") ? "l2tp_get_ip" : "wan_gateway";
  if (strcmp(proto, "disabled") != 0) add_default(out, key, nvram_safe_get(key), tag);

  char word[ROUTE_WORD_SIZE];
  int n = 0;
  foreach_word(word, nvram_safe_get("static_route"), next) {
    ++n;
    std::string why;
    if (!*word)
      why = "longer than a list word";
    else
      route_entry(word, out, &why);
    // An empty why is the sign of success here, so every refusal has to set a text.
    if (!why.empty()) ov_logerr(tag, "static_route: entry %d skipped: %s\n", n, why.c_str());
  }
  return out;
}

// ---- policy rules ---------------------------------------------------------------

namespace {
// Ties a bit of field 0 to the field with its value, the word for ip and the check of that value.
// An idx of 0 is free to mean "no value" because field 0 holds the flags; ok is then null and is
// not called.
struct pbr_word {
  unsigned flag;
  int idx;  // 0: no value
  const char *word;
  bool (*ok)(const char *);
};
bool rule_prefix(const char *v) {
  in_addr_t a;
  int len;
  return !strcmp(v, "all") || parse_ipv4_net(v, &a, &len);
}
bool u32_dec(const char *v) {
  unsigned long long n;
  return parse_count(v, 10, 0, 4294967295ULL, &n);
}
// ip reads a TOS as hexadecimal, with or without "0x".
bool tos(const char *v) {
  // The prefix is dropped before the length test, so "0x10" and "10" are both accepted as two
  // digits; the original spelling is what goes to ip.
  if (v[0] == '0' && v[1] == 'x') v += 2;
  unsigned f;
  return strlen(v) <= 2 && parse_hex_flags(v, &f);
}
bool prefixlen(const char *v) {
  unsigned long long n;
  // The upper bound of 128 is the longest IPv6 prefix; IPv4 needs no more than 32.
  return parse_count(v, 3, 0, 128, &n);
}
bool ipv4(const char *v) { return parse_ipv4(v, nullptr); }
}  // namespace

// In the order the words are added.
static const pbr_word pbr_words[] = {
    {0x1, 0, "not", nullptr},
    {0x2, 1, "from", rule_prefix},
    {0x4, 2, "to", rule_prefix},
    {0x8, 3, "priority", u32_dec},
    {0x10, 4, "tos", tos},
    {0x20, 5, "fwmark", parse_fwmark},
    {0x40, 6, "realms", parse_realms},
    {0x80, 7, "table", parse_route_table},
    {0x100, 8, "suppress_prefixlength", prefixlen},
    {0x200, 9, "iif", parse_ifname},
    {0x8000, 15, "oif", parse_ifname},
    {0x400, 10, "nat", ipv4},
    {0x800, 11, "type", parse_rule_type},
    {0x1000, 12, "ipproto", parse_ip_proto},
    {0x2000, 13, "sport", parse_port_dash},
    {0x4000, 14, "dport", parse_port_dash},
};

// The selector words of one entry; false (with why) when it is skipped.
static bool pbr_entry(const char *word, std::vector<std::string> &sel, std::string *why) {
  if (!fields_fit(word, ROUTE_FIELD_SIZE, kSeps)) return fail(why, "a field is too long");
  unsigned flags;
  if (!parse_hex_flags(field(word, 0).c_str(), &flags)) return fail(why, "the option flags are not hexadecimal");
  size_t text = 0;
  for (const pbr_word &w : pbr_words) {
    if (!(flags & w.flag)) continue;
    sel.emplace_back(w.word);
    text += 1 + strlen(w.word);
    if (!w.idx) continue;
    std::string v = field(word, w.idx);
    // Unlike an empty route option, a missing value refuses the whole rule, since dropping one
    // selector would make the rule match more traffic than intended.
    if (v.empty()) return fail(why, strfmt("the %s field is missing", w.word));
    if (!w.ok(v.c_str())) return fail(why, strfmt("the %s field is not valid", w.word));
    sel.push_back(v);
    text += 1 + v.size();
  }
  if (text > PBR_SELECTOR_MAX) return fail(why, "the rule is too long");
  return true;
}

std::vector<route_cmd> build_pbr_rules(const char *verb, const char *list, const char *tag) {
  std::vector<route_cmd> out;
  bool add = !strcmp(verb, "add");
  if (!add && strcmp(verb, "del") != 0) return out;
  char word[ROUTE_WORD_SIZE];
  int n = 0;
  foreach_word(word, list ? list : "", next) {
    ++n;
    std::string why;
    std::vector<std::string> sel;
    if (!*word)
      why = "longer than a list word";
    else
      pbr_entry(word, sel, &why);
    if (!why.empty()) {
      ov_logerr(tag, "pbr_rule: entry %d skipped: %s\n", n, why.c_str());
      continue;
    }
    // Flags of 0 select nothing, so there is no rule to name and the entry is passed over without
    // a log line.
    if (sel.empty()) continue;
    route_cmd c;
    c.entry = word;
    c.argv = {"ip", "rule", "del"};
    c.argv.insert(c.argv.end(), sel.begin(), sel.end());
    if (add) {
      // The same struct is pushed twice: first as a removal that may fail, then with "del" in
      // argv[2] turned into "add" and failure counted again. With the verb "del" a single removal
      // is pushed, and its failure does count.
      c.may_fail = true;
      out.push_back(c);
      c.argv[2] = "add";
      c.may_fail = false;
    }
    out.push_back(c);
  }
  return out;
}

// ---- apply ------------------------------------------------------------------------

int apply_route_cmds(const std::vector<route_cmd> &cmds, const char *tag) {
  int failed = 0;
  for (const route_cmd &c : cmds) {
    std::vector<const char *> argv;
    std::string line;
    for (const auto &w : c.argv) {
      // These pointers borrow from c.argv, which stays unchanged until the command has finished;
      // the closing null pointer ends the list for exec.
      argv.push_back(w.c_str());
      if (!line.empty()) line += ' ';
      line += w;
    }
    argv.push_back(nullptr);
    ov_debug(2, "%s\n", line.c_str());
    std::string err;
    int rc = _evalpid_pipe(argv.data(), "", nullptr, &err, 10);
    if (rc == 0 || c.may_fail) continue;
    // An add of what is there already (a re-apply) leaves it as it is.
    if (c.argv[2] == "add" && err.find("File exists") != std::string::npos) continue;
    ++failed;
    // Just the first line of the error output goes into the log; if that is empty, the exit status
    // stands in for it.
    size_t nl = err.find('\n');
    if (nl != std::string::npos) err.resize(nl);
    ov_logerr(tag, "%s failed (%s)%s%s\n", line.c_str(), err.empty() ? strfmt("status %d", rc).c_str() : err.c_str(),
              c.entry.empty() ? "" : " for the entry ", c.entry.c_str());
  }
  return failed;
}

int apply_pbr_rules(const char *verb, const char *list) {
  return apply_route_cmds(build_pbr_rules(verb, list, kTag), kTag) ? 1 : 0;
}

// A route script a DHCP client left: run only when nobody but root could
// have written or put it there.
static void run_route_script(const char *path) {
  bool missing = false;
  const char *why = script_untrusted(path, false, &missing);
  // A script that does not exist is the normal case and is passed over silently; one that exists
  // but is refused is logged.
  if (missing) return;
  if (why) {
    ov_logerr(kTag, "%s not run: %s\n", path, why);
    return;
  }
  eval_va("sh", path);
}

int start_set_routes() {
  // Failures are added up instead of ending the start, so one refused route does not keep the
  // rules and scripts from being applied.
  int failed = apply_route_cmds(build_set_routes(kTag), kTag);
  // The rules of the previous list, undone once.
  static const char old_path[] = "/tmp/pbr_old";
  bool missing = false;
  const char *why = script_untrusted(old_path, false, &missing);
  if (!missing) {
    std::string old;
    if (why)
      ov_logerr(kTag, "%s not read: %s\n", old_path, why);
    else if (read_file(old_path, old) && !old.empty()) {
      // Line breaks and tabs become blanks so that foreach_word sees the saved rules as one
      // blank-separated list, like the setting.
      for (char &c : old)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
      failed += apply_route_cmds(build_pbr_rules("del", old.c_str(), kTag), kTag);
    }
    // Deleting the file keeps the next start from undoing the same rules again. A file that was
    // refused stays where it is.
    if (!why) unlink_trusted(old_path);
  }
  // Added after the old list is undone; the other way round, a rule present in both lists would be
  // deleted again.
  failed += apply_route_cmds(build_pbr_rules("add", nvram_safe_get("pbr_rule"), kTag), kTag);
  run_route_script("/tmp/tvrouting");
  run_route_script("/tmp/udhcpstaticroutes");
  if (failed) return op_failed(kTag, "start", "%d route or rule command(s) refused", failed);
  return 0;
}
