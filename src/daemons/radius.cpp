/*
 * Keeps a FreeRADIUS configuration tree under /jffs, fits it to the settings and starts or reloads
 * the server on it. The tree is copied from the stock directory once; after that the site, eap and
 * certificate files are made anew from the stock text, while clients and users come from their
 * databases. The text functions work line by line and pass on what they do not recognise. The
 * start writes its files before it touches the daemon and creates certificates when the tree has
 * none. The certificates and the eap module must carry the same passphrase, so both take it from
 * radius_passphrase.
 */
#include "daemons/radius.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <climits>
#include <cstring>

#include "daemons/dns_common.h"
#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "freeradius";
static const char kStock[] = "/etc/freeradius";
static const char kTree[] = "/jffs/etc/freeradius";

// ---- text edits of the stock files ------------------------------------------------

static std::vector<std::string> split_lines(const std::string &t) {
  // A final newline makes no extra empty line, while empty lines inside the text are kept:
  // "a\n\nb\n" gives "a", "" and "b". The callers put a newline behind each line, so their output
  // ends in one even if the stock text did not.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t eol = t.find('\n', pos);
    if (eol == std::string::npos) eol = t.size();
    lines.push_back(t.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return lines;
}

static std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "key = value" of a configuration line (comments excluded): key and value.
static bool assignment(const std::string &line, std::string *key, std::string *value) {
  // The split is at the first '=', so a value may hold more of them. A comment behind a value
  // stays part of it: "port = 0 # any" gives the value "0 # any", which does not equal "0".
  std::string t = trim(line);
  if (t.empty() || t[0] == '#') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trim(t.substr(0, eq));
  *value = trim(t.substr(eq + 1));
  return true;
}

// Puts the port into the listen blocks of type auth. Each block is read twice, first to find its
// type and then to copy it, because the type line may stand behind the port line. With port 1812
// an indented "port = 0" becomes "port = 1812" at the same indent; blocks of another type keep
// theirs.
std::string radius_site_default(const std::string &stock, const char *port) {
  std::vector<std::string> lines = split_lines(stock);
  // Each listen block: its lines, its type and its "port = 0" lines.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]) != "listen {") {
      out += lines[i] + "\n";
      continue;
    }
    size_t end = i + 1;
    int depth = 1;
    bool auth = false;
    for (; end < lines.size() && depth > 0; ++end) {
      std::string t = trim(lines[end]), k, v;
      if (!t.empty() && t[0] != '#') {
        if (t.back() == '{') ++depth;
        if (t == "}") --depth;
      }
      // Only depth 1 belongs to the listen block itself, so a type inside a nested section does
      // not count.
      if (depth == 1 && assignment(lines[end], &k, &v) && k == "type" && v == "auth") auth = true;
    }
    for (size_t j = i; j < end; ++j) {
      std::string k, v;
      if (auth && assignment(lines[j], &k, &v) && k == "port" && v == "0") {
        out += lines[j].substr(0, lines[j].find_first_not_of(" \t")) + "port = " + port + "\n";
      } else {
        out += lines[j] + "\n";
      }
    }
    // end is one past the closing brace, and the loop's own ++i moves on to it; without the -1 the
    // line after the block would be lost.
    i = end - 1;
  }
  return out;
}

// A quoted string of the server's configuration: '\' and '"' escaped.
static std::string fr_quoted(const std::string &v) {
  std::string o = "\"";
  for (char c : v) {
    if (c == '\\' || c == '"') o += '\\';
    o += c;
  }
  return o + "\"";
}

// Each active private_key_password line gets the new value at its old indent. Commented ones are
// no assignments and are copied as they are.
std::string radius_eap(const std::string &stock, const std::string &pass) {
  std::string out;
  for (const auto &line : split_lines(stock)) {
    std::string k, v;
    if (assignment(line, &k, &v) && k == "private_key_password")
      out += line.substr(0, line.find_first_not_of(" \t")) + "private_key_password = " + fr_quoted(pass) + "\n";
    else
      out += line + "\n";
  }
  return out;
}

// gen_cert_text writes the passphrase without quotes, so the set leaves out blanks, quotes, '#',
// '$' and the backslash, which have a meaning in an openssl configuration.
bool radius_passphrase_ok(const char *pass) {
  size_t n = strlen(pass);
  if (n < 4 || n > 64) return false;
  for (const char *p = pass; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr("._+=@%,:/-", *p)))
      return false;
  return true;
}

// The value is put between double quotes without escaping, so a quote, backslash or dollar sign is
// refused rather than rewritten.
bool radius_subject_ok(const char *v) {
  size_t n = strlen(v);
  return n >= 1 && n <= 64 && parse_printable(v) && !strpbrk(v, "\"\\$");
}

// The settings and their factory values, stored when unset at every start.
static const struct {
  // The sizes fit the longest entries exactly: "radius_organisation" has 19 characters and the
  // certificate name 29, each plus the closing zero. A longer entry needs a larger array.
  // radius_passphrase and radius_email have no factory value here, and gen_cert_text fails until
  // both are set.
  char key[20], def[30];
} kDefaults[] = {
    {"radius_country", "DE"},
    {"radius_state", "Saxony"},
    {"radius_locality", "none"},
    {"radius_expiration", "365"},
    {"radius_organisation", "ORVANE"},
    {"radius_common", "ORVANE FreeRadius Certificate"},
    {"radius_port", "1812"},
    {"radius_enabled", "0"},
};

// Kind 1 fills in the server's subject, any other kind that of the certificate authority. Refused
// settings return "" with the reason in *why, before any text is built.
std::string gen_cert_text(const std::string &stock, int kind, std::string *why) {
  const char *pass = nvram_safe_get("radius_passphrase");
  if (!radius_passphrase_ok(pass)) {
    *why = "radius_passphrase: not 4 to 64 letters, digits or ._+=@%,:/-";
    return "";
  }
  long days = setting_int(kTag, "radius_expiration", 1, 36500, 365);
  struct {
    const char *field, *key;
  } subject[] = {{"countryName", "radius_country"},       {"stateOrProvinceName", "radius_state"},
                 {"localityName", "radius_locality"},     {"organizationName", "radius_organisation"},
                 {"emailAddress", "radius_email"},         {"commonName", "radius_common"}};
  for (auto &s : subject)
    if (!radius_subject_ok(nvram_safe_get(s.key))) {
      *why = std::string(s.key) + ": not a certificate subject value";
      return "";
    }
  const char *values_section = kind == 1 ? "server" : "certificate_authority";
  std::string out, section;
  for (const auto &line : split_lines(stock)) {
    std::string t = trim(line), k, v;
    if (!t.empty() && t[0] == '[') {
      // "[ req ]" gives " req " between the brackets and "req" once trimmed, the form the
      // comparisons below use.
      section = trim(t.substr(1, t.find(']') - 1));
      out += line + "\n";
      continue;
    }
    std::string repl;
    if (assignment(line, &k, &v)) {
      if (section == "req" && (k == "input_password" || k == "output_password")) repl = pass;
      if (section == "CA_default" && k == "default_days") repl = std::to_string(days);
      // The same field names can stand in other sections, such as a policy that says how they must
      // match, so the subject is replaced only in the section that holds its values.
      if (section == values_section)
        for (auto &s : subject)
          if (k == s.field) repl = std::string("\"") + nvram_safe_get(s.key) + "\"";
    }
    // An empty repl can safely mean "keep the line": a passphrase has at least 4 characters, the
    // days at least one digit, and a subject value at least its two quotes.
    if (repl.empty())
      out += line + "\n";
    else
      out += k + "\t\t= " + repl + "\n";
  }
  return out;
}

// ---- client and user files --------------------------------------------------------

static bool quotable(const std::string &v) { return !v.empty() && v.size() <= 253 && parse_printable(v.c_str()); }

std::string build_clients_conf(const std::vector<radius_client> &clients) {
  std::string o = "$INCLUDE clients.manual\n";
  int n = 0;
  for (const auto &c : clients) {
    // Skipped entries are counted too, so the number in a log message is the entry's place in the
    // list.
    ++n;
    if (!c.active || c.address.empty()) continue;
    int fam;
    in_addr_t a;
    int prefix;
    std::string addr = c.address, host = c.address;
    size_t slash = addr.find('/');
    bool v4 = parse_ipv4_net(addr.c_str(), &a, &prefix);
    bool v6 = false;
    // An IPv6 network is taken apart by hand: "fd00::/8" gives the host "fd00::" and the length 8,
    // which must lie in 0 to 128. An address without a slash goes to parse_ip instead.
    if (!v4 && slash != std::string::npos) {
      host = addr.substr(0, slash);
      long len;
      in6_addr a6;
      v6 = parse_ipv6(host.c_str(), &a6) && parse_int_in(addr.substr(slash + 1).c_str(), 0, 128, &len);
    } else if (!v4) {
      v6 = parse_ip(addr.c_str(), &fam) && fam == AF_INET6;
    }
    if (!v4 && !v6) {
      ov_logerr(kTag, "RADIUS client %d: not an address or network, left out\n", n);
      continue;
    }
    if (!quotable(c.secret)) {
      ov_logerr(kTag, "RADIUS client %d: the secret is empty or holds a control character, left out\n", n);
      continue;
    }
    // The address stands unquoted, as the block's name and as ipaddr, so it must have passed the
    // checks above; the secret is quoted and escaped.
    strappendf(o, "client %s {\n\tipaddr = %s\n\tsecret = %s\n\tshortname = ORVANE-RADIUS\n}\n", addr.c_str(),
               addr.c_str(), fr_quoted(c.secret).c_str());
  }
  return o;
}

// Counts days from 1 January 1970: 365 gives "01 Jan 1971" in UTC. The instant is midnight UTC
// shown in local time, so a zone west of it shows the day before. The month names are fixed here
// and do not follow the locale.
std::string radius_expiry_date(long days) {
  static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(days) * 86400;
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "";
  return strfmt("%02d %s %d", tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900);
}

// The DEFAULT entry adds its items to requests that came through the server's own tunnel, and
// Fall-Through lets the search go on to the users below. A user's first line holds the password
// and expiry; the indented lines after it are reply items, joined by commas with none behind the
// last.
std::string build_authorize(const std::vector<radius_user> &users) {
  std::string o =
      "$INCLUDE users.manual\n"
      "DEFAULT FreeRADIUS-Proxied-To == 127.0.0.1\n"
      "\tSession-Timeout := 3600,\n"
      "\tUser-Name := \"%{User-Name}\",\n"
      "\tAcct-Interim-Interval := 300,\n"
      "\tFall-Through = Yes\n\n";
  int n = 0;
  for (const auto &u : users) {
    ++n;
    if (!u.active || u.name.empty()) continue;
    if (!quotable(u.name) || !quotable(u.password)) {
      ov_logerr(kTag, "RADIUS user %d: the name or password is empty or holds a control character, left out\n", n);
      continue;
    }
    // Both limits are multiplied by 1024 below, and this bound keeps the product within an int.
    // Zero is allowed and means that no such line is written.
    if (u.down < 0 || u.up < 0 || u.down > INT_MAX / 1024 || u.up > INT_MAX / 1024 || u.expiry < 0) {
      ov_logerr(kTag, "RADIUS user %d: a limit or the expiry is out of range, left out\n", n);
      continue;
    }
    strappendf(o, "%s        Cleartext-Password := %s", fr_quoted(u.name).c_str(), fr_quoted(u.password).c_str());
    if (u.expiry) strappendf(o, ", Expiration == \"%s\"", radius_expiry_date(u.expiry).c_str());
    o += "\n";
    // A limit of 2048 is written as 2097152 for the first attribute and as 2048 for the second.
    // The line is left open because a comma must follow if an upstream limit comes next.
    if (u.down) strappendf(o, "\tWISPr-Bandwidth-Max-Down := %ld,\n\tRP-Downstream-Speed-Limit := %ld", u.down * 1024, u.down);
    if (u.up) {
      if (u.down) o += ",\n";
      strappendf(o, "\tWISPr-Bandwidth-Max-Up := %ld,\n\tRP-Upstream-Speed-Limit := %ld", u.up * 1024, u.up);
    }
    o += "\n";
  }
  return o;
}

// ---- the starts -------------------------------------------------------------------

static std::string tree(const char *rel) { return std::string(kTree) + "/" + rel; }
static std::string stock(const char *rel) { return std::string(kStock) + "/" + rel; }

static void config_copy() {
  struct stat st;
  // radiusd.conf marks a finished copy: while it exists the tree is left alone, so changes made
  // there outlast later starts.
  if (stat(tree("radiusd.conf").c_str(), &st) == 0) return;
  (void)make_dir("/jffs/etc", 0700);
  (void)make_dir(kTree, 0700);
  // cp puts the directory under /jffs/etc by its own name, which is the tree just made with
  // owner-only access.
  eval_va("cp", "-R", kStock, "/jffs/etc");
}

// Returns -1 without writing when the stock file cannot be read or the passphrase is refused,
// which leaves the tree's eap file as it was.
static int passphrase_substitution() {
  std::string text;
  if (!read_file(stock("mods-available/eap").c_str(), text)) return -1;
  const char *pass = nvram_safe_get("radius_passphrase");
  if (!radius_passphrase_ok(pass)) {
    ov_logerr(kTag, "radius_passphrase: not 4 to 64 letters, digits or ._+=@%%,:/-, the key's passphrase kept\n");
    return -1;
  }
  return write_file(tree("mods-available/eap").c_str(), radius_eap(text, pass), 0600);
}

static void store_defaults() {
  for (const auto &d : kDefaults)
    if (!nvram_get(d.key)) nvram_set(d.key, d.def);
}

int start_gen_radius_cert() {
  store_defaults();
  // The flag alone does not block a new run: if it was left set but no openssl is running, the
  // certificates are made again.
  if (nvram_matchi("cert_running", 1) && pidof("openssl") > 0) return 0;
  config_copy();
  for (int kind : {1, 2}) {
    const char *name = kind == 1 ? "certs/server.cnf" : "certs/ca.cnf";
    std::string text, why;
    if (!read_file(stock(name).c_str(), text)) return op_failed(kTag, "certificates", "cannot read %s", stock(name).c_str());
    std::string cnf = gen_cert_text(text, kind, &why);
    if (cnf.empty()) return op_failed(kTag, "certificates", "%s", why.c_str());
    if (write_file(tree(name).c_str(), cnf, 0600)) return op_failed(kTag, "certificates", "cannot write %s", name);
  }
  // Set only after both files are written, so that the early returns above cannot leave it at 1.
  nvram_set("cert_running", "1");
  std::string certs = tree("certs");
  // The script the tree came with, in the tree root's own directory.
  int rc = eval_va("sh", "-c", "cd \"$1\" && exec sh ./bootstrap", "bootstrap", certs.c_str());
  // The new keys are protected with the current passphrase, so the eap module must get the same
  // one. This and the reset of the flag come before rc is looked at and so happen after a failed
  // script too.
  passphrase_substitution();
  nvram_set("cert_running", "0");
  if (rc) return op_failed(kTag, "certificates", "the certificate script failed with status %d", rc);
  return 0;
}

// Free bytes under path; 0 when unknown.
static unsigned long long free_disk_space(const char *path) {
  struct statvfs s;
  if (statvfs(path, &s) != 0) return 0;
  // The cast comes first so that the product is formed in 64 bits even where the block counts are
  // 32 bits wide.
  return static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
}

int start_freeradius() {
  store_defaults();
  if (!nvram_matchi("radius_enabled", 1)) {
    stop_freeradius();
    return 0;
  }
  // 8388608 is 8 * 1024 * 1024. The space is asked for only when jffs is not mounted, and an
  // unknown amount counts as 0 and therefore as too little.
  if (!nvram_matchi("jffs_mounted", 1) && free_disk_space("/jffs") < 8388608ULL) {
    ov_logerr(kTag, "less than 8 MiB free under /jffs, not started\n");
    return 0;
  }
  config_copy();
  unsigned port;
  const char *p = nvram_safe_get("radius_port");
  if (!parse_port(p, &port)) {
    ov_logerr(kTag, "radius_port: not a port, 1812 used\n");
    p = "1812";
  }
  std::string text;
  // The port goes into the stock text, not the tree's copy: there "port = 0" has already been
  // replaced, and a later change of radius_port would find nothing to replace.
  if (!read_file(stock("sites-available/default").c_str(), text) ||
      write_file(tree("sites-available/default").c_str(), radius_site_default(text, p), 0640))
    return op_failed(kTag, "start", "cannot write sites-available/default");
  passphrase_substitution();
  struct stat st;
  if (stat(tree("certs/server.pem").c_str(), &st) != 0) start_gen_radius_cert();
  std::vector<radius_client> clients;
  // If the database cannot be loaded, the existing clients.conf stays. The manual file is created
  // empty only when missing, since clients.conf includes it and its content belongs to the user.
  if (loadradiusclientdb(&clients)) {
    if (write_file(tree("clients.conf").c_str(), build_clients_conf(clients), 0600))
      return op_failed(kTag, "start", "cannot write clients.conf");
    if (stat(tree("clients.manual").c_str(), &st) != 0) (void)write_file(tree("clients.manual").c_str(), "", 0600);
  }
  std::vector<radius_user> users;
  if (loadradiusdb(&users)) {
    if (write_file(tree("mods-config/files/authorize").c_str(), build_authorize(users), 0600))
      return op_failed(kTag, "start", "cannot write mods-config/files/authorize");
    for (const char *m : {"users.manual", "mods-config/files/users.manual"})
      if (stat(tree(m).c_str(), &st) != 0) (void)write_file(tree(m).c_str(), "", 0600);
  }
  // By now the files are written, so a running server takes them up on reload; only if that fails
  // is a new one started on the tree.
  if (reload_process("radiusd") == 0) return 0;
  return start_daemon_checked(kTag, "radiusd", "-d", kTree);
}

int restart_freeradius() { return start_freeradius(); }
