// The RADIUS server: clients.conf and authorize from a test store as
// goldens, both loaded by the daemon's own check (freeradius -XC) in a copy
// of the installed tree, the listener port edit on the installed
// "sites-available/default", the passphrase edit, the certificate request
// files, the store's own format, and hostile names, passwords and secrets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/radius.h"
#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/radiusdb.h"
#include "platform/run.h"

namespace {
const std::string golden_dir = TEST_DATA_DIR "/golden/radius/";
// Debian's tree; the router's is "/etc/freeradius".
const char debian_tree[] = "/etc/freeradius/3.0";

// The site file that a later step edits doubles as the probe for the installed tree, so a machine
// without it skips those steps instead of failing.
bool have_tree() {
  std::string t;
  return read_file((std::string(debian_tree) + "/sites-available/default").c_str(), t);
}

// The process id keeps test processes that run side by side apart, while calls within one process
// share the directory. Both results are dropped because the directories already exist from the
// second call on.
std::string tmpdir() {
  std::string dir = std::string(TEST_TMP_DIR) + "/radius-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  return dir;
}

// The words are copied so that the null pointer that ends an argument vector can be added. Error
// output goes behind the normal output, so the text is not in the order the program wrote it.
int run(std::initializer_list<const char *> words, std::string *out) {
  std::vector<const char *> argv(words);
  argv.push_back(nullptr);
  std::string err;
  int rc = _evalpid_pipe(argv.data(), "", out, &err, 30);
  *out += err;
  return rc;
}

// Holds the zone at UTC for one scope, so that dates do not depend on the machine. The old value
// is copied because setenv may invalidate what getenv returned, and "had" tells an unset TZ from
// an empty one.
struct tz_utc {
  std::string old;
  bool had;
  tz_utc() {
    const char *t = getenv("TZ");
    had = t;
    if (t) old = t;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~tz_utc() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

// Besides plain users there are an inactive one, one without a name, and passwords with a space, a
// quote and a backslash. The store test uses the same list and expects every row back.
const std::vector<radius_user> users = {
    {true, "alice", "pw-alice", 1024, 512, 0},
    {true, "bob", "pw-bob", 0, 0, 20000},
    {true, "carol", "pw carol", 2048, 0, 0},
    {true, "dave", "pw\"dave\\", 0, 256, 20000},
    {false, "eve", "off", 0, 0, 0},
    {true, "", "noname", 0, 0, 0},
    {true, "mallory", "x\", Auth-Type := Accept", 0, 0, 0},
};
// The last three rows are inactive, without an address and with a word that is no address. The
// store test reads the quoted secret by its index, 1, so new rows belong behind it.
const std::vector<radius_client> clients = {
    {true, "127.0.0.1", "testing123"},
    {true, "192.168.1.0/24", "lan \"secret\""},
    {true, "2001:db8::/64", "v6secret"},
    {false, "10.0.0.1", "inactive"},
    {true, "", "noaddress"},
    {true, "not-an-address", "s"},
};

TEST(Radius, ClientsAndUsersFiles) {
  tz_utc utc;
  std::string cc = build_clients_conf(clients), au = build_authorize(users);
  expect_golden_file(golden_dir + "clients.conf", cc);
  expect_golden_file(golden_dir + "authorize", au);
  // The number counts days from 1 January 1970: 19723 of them reach 1 January 2024, and the other
  // 277 lead to 4 October.
  EXPECT_EQ(radius_expiry_date(20000), "04 Oct 2024");
  // The password that would end the string stays inside it.
  EXPECT_NE(au.find("Cleartext-Password := \"x\\\", Auth-Type := Accept\""), std::string::npos) << au;
  // The goldens are compared before this point, so the text of both files is tested even without
  // the server.
  if (!have_tree()) GTEST_SKIP() << "freeradius is not installed";
  std::string d = tmpdir() + "/tree";
  std::string out;
  // A copy left by an earlier run has to go first: cp would put the tree inside an existing
  // directory instead of replacing it.
  ASSERT_EQ(run({"rm", "-rf", d.c_str()}, &out), 0);
  ASSERT_EQ(run({"cp", "-a", debian_tree, d.c_str()}, &out), 0) << out;
  // The router's daemon runs as root: the tree's switch to Debian's
  // account goes, so the files stay root's own.
  ASSERT_EQ(run({"sed", "-i", "-e", "/^[[:space:]]*user = /d", "-e", "/^[[:space:]]*group = /d",
                 (d + "/radiusd.conf").c_str()},
                &out),
            0);
  ASSERT_EQ(write_file((d + "/clients.conf").c_str(), cc, 0600), 0);
  ASSERT_EQ(write_file((d + "/clients.manual").c_str(), "", 0600), 0);
  ASSERT_EQ(write_file((d + "/mods-config/files/authorize").c_str(), au, 0600), 0);
  ASSERT_EQ(write_file((d + "/mods-config/files/users.manual").c_str(), "", 0600), 0);
  std::string site;
  ASSERT_TRUE(read_file((std::string(debian_tree) + "/sites-available/default").c_str(), site));
  ASSERT_EQ(write_file((d + "/sites-available/default").c_str(), radius_site_default(site, "1645"), 0640), 0);
  std::string eap;
  ASSERT_TRUE(read_file((std::string(debian_tree) + "/mods-available/eap").c_str(), eap));
  ASSERT_EQ(write_file((d + "/mods-available/eap").c_str(), radius_eap(eap, "whatever"), 0640), 0);
  // Drops what the earlier commands printed, so the searches below see only the daemon's text.
  out.clear();
  // -C checks the configuration and exits. A failure prints the last 3000 characters: of 10000 it
  // starts at 7000, and a shorter text is shown from 0, which keeps the unsigned subtraction from
  // wrapping.
  EXPECT_EQ(run({"freeradius", "-XC", "-d", d.c_str()}, &out), 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_NE(out.find("Configuration appears to be OK"), std::string::npos);
  // The authentication listener moved, the accounting one did not.
  EXPECT_NE(out.find("port = 1645"), std::string::npos);
  EXPECT_NE(out.find("port = 0"), std::string::npos);
}

TEST(Radius, ListenerPortAndPassphraseEdits) {
  // The two blocks name their type on different sides of the port, so the edit can't rely on
  // having seen the type first. The nested limit block also has a closing brace that does not end
  // the listener.
  const std::string stock =
      "listen {\n\ttype = auth\n\tipaddr = *\n\tport = 0\n\tlimit {\n\t\tmax_connections = 16\n\t}\n}\n"
      "listen {\n\tipaddr = *\n\tport = 0\n\ttype = acct\n}\n"
      "# port = 0 in a comment\n";
  EXPECT_EQ(radius_site_default(stock, "1812"),
            "listen {\n\ttype = auth\n\tipaddr = *\n\tport = 1812\n\tlimit {\n\t\tmax_connections = 16\n\t}\n}\n"
            "listen {\n\tipaddr = *\n\tport = 0\n\ttype = acct\n}\n"
            "# port = 0 in a comment\n");
  // The new value is quoted, with its quote and backslash escaped, and the commented line keeps
  // its text.
  EXPECT_EQ(radius_eap("tls {\n\t\tprivate_key_password = whatever\n\t\t#private_key_password = x\n}\n", "k\"e\\y"),
            "tls {\n\t\tprivate_key_password = \"k\\\"e\\\\y\"\n\t\t#private_key_password = x\n}\n");
  // "abc" has only harmless letters, so its length alone gets it refused. The other refused values
  // hold a blank, a line break or a shell character, or are empty.
  struct {
    const char *pass;
    bool ok;
  } passes[] = {{"whatever", true}, {"a.b_c+d=e@f%g,h:i/j-k", true}, {"abc", false}, {"with space", false},
                {"$(reboot)", false}, {"a;b", false}, {"`x`", false}, {"a\nb", false}, {"", false}};
  for (auto &p : passes) EXPECT_EQ(radius_passphrase_ok(p.pass), p.ok) << p.pass;
}

TEST(Radius, CertificateRequestFiles) {
  if (!have_tree()) GTEST_SKIP() << "freeradius is not installed";
  nvram_use_memory();
  nvram_clear();
  for (auto &kv : std::vector<std::pair<const char *, const char *>>{
           {"radius_country", "DE"}, {"radius_state", "Saxony"}, {"radius_locality", "none"},
           {"radius_expiration", "365"}, {"radius_passphrase", "s3cret-key"}, {"radius_organisation", "ORVANE"},
           {"radius_email", "info@orvane.net"}, {"radius_common", "ORVANE FreeRadius Certificate"}})
    nvram_set(kv.first, kv.second);
  // Kind 1 is the server's request file, kind 2 the authority's.
  for (int kind : {1, 2}) {
    std::string stock, why;
    ASSERT_TRUE(read_file((std::string(debian_tree) + (kind == 1 ? "/certs/server.cnf" : "/certs/ca.cnf")).c_str(), stock));
    std::string t = gen_cert_text(stock, kind, &why);
    ASSERT_FALSE(t.empty()) << why;
    EXPECT_NE(t.find("input_password\t\t= s3cret-key\n"), std::string::npos);
    EXPECT_NE(t.find("output_password\t\t= s3cret-key\n"), std::string::npos);
    EXPECT_NE(t.find("commonName\t\t= \"ORVANE FreeRadius Certificate\"\n"), std::string::npos);
    EXPECT_NE(t.find("default_days\t\t= 365\n"), std::string::npos);
    // The same key also names the country in the subject, so the edit must not change every line
    // that starts with it.
    EXPECT_NE(t.find("countryName\t\t= match"), std::string::npos) << "the policy lines stay";
    // openssl reads the request configuration.
    std::string path = tmpdir() + "/req.cnf";
    ASSERT_EQ(write_file(path.c_str(), t, 0600), 0);
    std::string out;
    // -noenc writes the key unencrypted, so this shows that openssl accepts the file, not that the
    // passphrase fits a key.
    EXPECT_EQ(run({"openssl", "req", "-config", path.c_str(), "-new", "-noenc", "-keyout", (path + ".key").c_str(),
                   "-out", (path + ".csr").c_str(), "-newkey", "rsa:1024"},
                  &out),
              0)
        << out;
  }
  // In an openssl configuration a dollar sign starts a variable and a backslash an escape, while a
  // line break would begin a new setting.
  for (const char *bad : {"a\"b", "$ENV::HOME", "x\\y", "a\nb", ""}) {
    nvram_set("radius_common", bad);
    std::string stock = "[server]\ncommonName = x\n", why;
    // The other settings are still the valid ones from above, so the reason must name this one.
    EXPECT_EQ(gen_cert_text(stock, 1, &why), "") << bad;
    EXPECT_EQ(why, "radius_common: not a certificate subject value");
  }
}

TEST(RadiusStore, RoundTripAndDamagedLines) {
  std::string d = tmpdir() + "/store";
  (void)make_dir(d.c_str(), 0700);
  setenv("RADIUS_STORE_DIR", d.c_str(), 1);
  std::vector<radius_user> u;
  EXPECT_FALSE(loadradiusdb(&u)) << "no store file: no list";
  std::vector<radius_user> in = users;
  // Tab and line break are the store's own separators, so this name survives only if they are
  // escaped on writing and restored on reading.
  in.push_back({true, "tab\tand\nnewline%", "p", 1, 2, 3});
  std::string text = radiusdb_text(in);
  // One added line has no fields, the other has six but a word where a number belongs. The size
  // check shows that both are dropped without losing the good lines before them.
  ASSERT_EQ(write_file((d + "/users").c_str(), text + "garbage line\n1\tx\ty\tnotanumber\t0\t0\n", 0600), 0);
  ASSERT_TRUE(loadradiusdb(&u));
  ASSERT_EQ(u.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(u[i].name, in[i].name);
    EXPECT_EQ(u[i].password, in[i].password);
    EXPECT_EQ(u[i].down, in[i].down);
    EXPECT_EQ(u[i].up, in[i].up);
    EXPECT_EQ(u[i].expiry, in[i].expiry);
    EXPECT_EQ(u[i].active, in[i].active);
  }
  // Inactive clients and those without a usable address must come back too, as the equal sizes
  // below require.
  ASSERT_EQ(write_file((d + "/clients").c_str(), radiusclientdb_text(clients), 0600), 0);
  std::vector<radius_client> c;
  ASSERT_TRUE(loadradiusclientdb(&c));
  ASSERT_EQ(c.size(), clients.size());
  EXPECT_EQ(c[1].secret, "lan \"secret\"");
  unsetenv("RADIUS_STORE_DIR");
}

// Every line's quoted strings end on it: an even count of quotes that no
// backslash escapes.
bool quotes_balanced(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    int q = 0;
    for (size_t i = pos; i < eol; ++i) {
      if (text[i] == '\\') {
        // Steps over the escaped character, so "a\"b" counts two quotes, not three. A backslash at
        // the end of a line can't swallow the next line, because the outer loop goes on from eol.
        ++i;
        continue;
      }
      if (text[i] == '"') ++q;
    }
    if (q % 2) return false;
    pos = eol + 1;
  }
  return true;
}

TEST(RadiusHostile, NamesPasswordsSecretsAddressesStayInTheirField) {
  for (const std::string &v : hostile_values()) {
    SCOPED_TRACE(v.substr(0, 30));
    // Each value is tried once as a name and once as a password beside a harmless partner, so a
    // row left out for its name does not hide the password case.
    std::vector<radius_user> u = {{true, v, "pw", 0, 0, 0}, {true, "name", v, 0, 0, 0}};
    std::vector<radius_client> c = {{true, v, "s"}, {true, "10.0.0.1", v}};
    std::vector<std::string> log;
    ov_log_record(&log);
    std::string au = build_authorize(u), cc = build_clients_conf(c);
    // Ends the recording before the checks, as the vector it writes to lives only for this round.
    ov_log_record(nullptr);
    // No hostile value starts a line or ends a quoted string early.
    EXPECT_EQ(au.find("\nINJECTED"), std::string::npos);
    EXPECT_EQ(cc.find("\nINJECTED"), std::string::npos);
    EXPECT_TRUE(quotes_balanced(au)) << au;
    EXPECT_TRUE(quotes_balanced(cc)) << cc;
    EXPECT_EQ(cc.find("INJECTED {"), std::string::npos) << "an address that is none is left out";
    for (const auto &l : log) EXPECT_EQ(l.find("INJECTED"), std::string::npos) << l;
  }
}
}  // namespace
