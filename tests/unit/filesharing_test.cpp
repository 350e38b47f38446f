// The file servers' builders: the share store's records, smb.conf, the
// account lines, proftpd's files, minidlna.conf, the BitTorrent daemon's
// settings.json. Goldens are checked by the daemons' own parsers where this
// machine has them (ksmbd-tools, proftpd -t, jq); hostile values in every
// setting and store field the builders read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "golden.h"
#include "hostile_values.h"
#include "platform/defaults.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "storage/filesharing.h"
#include "storage/shares.h"
#include "storage/torrent_print.h"

namespace {
using settings = std::vector<std::pair<const char *, std::string>>;
// Ends in a slash, so a golden's name can be appended as it stands.
const std::string golden_dir = TEST_DATA_DIR "/golden/filesharing/";

// Resets the in-memory store to the defaults, then sets the extras in list order. A name given
// twice ends with its last value, and the tests rely on that: they append to a base list instead
// of editing it. The builders read their settings from this store, so this must run before them.
void factory(const settings &extra = {}) {
  nvram_use_memory();
  nvram_clear();
  const nvram_default *t = load_defaults();
  // d walks to the entry with a null name, while t keeps the table's start for free_defaults.
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(t);
  for (auto &kv : extra) nvram_set(kv.first, kv.second.c_str());
}

// Asks the shell and goes by its exit status. prog goes into the command unquoted, so pass plain
// literal names only.
bool have(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::string tmpdir() {
  // The process id keeps two test runs at the same time out of each other's files. The results of
  // make_dir are dropped here; a folder that could not be made shows up when tmpfile fails to
  // write.
  std::string dir = std::string(TEST_TMP_DIR) + "/filesharing-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  return dir;
}

// A failed write is recorded but does not stop the caller, which still gets the path back.
std::string tmpfile(const std::string &name, const std::string &text, mode_t mode = 0600) {
  std::string p = tmpdir() + "/" + name;
  EXPECT_EQ(write_file(p.c_str(), text, mode), 0);
  return p;
}

// Runs a program with no input and returns what _evalpid_pipe gives; callers expect 0. The words
// are held as bare pointers, so the strings behind them must outlive the call. Error output is
// added after normal output, so a failure message shows both, though not in the order they were
// printed.
int check(std::initializer_list<const char *> words, std::string *out) {
  std::vector<const char *> argv(words);
  // The argument list has to end in a null pointer, which the braced lists of the callers leave
  // out.
  argv.push_back(nullptr);
  std::string err;
  int rc = _evalpid_pipe(argv.data(), "", out, &err, 10);
  *out += err;
  return rc;
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
  // The search goes on after the inserted text, so a replacement that contains the searched text
  // is not replaced again. from must not be empty: an empty string matches at each position and
  // the loop would not end.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// ksmbd-tools' own parser: it refuses a file it cannot read as smb.conf.
void expect_ksmbd_accepts(const std::string &conf, const std::string &name) {
  // A missing tool fails the test instead of skipping the check, so a pass means that the parser
  // really ran.
  if (!have("ksmbd.adduser")) {
    ADD_FAILURE() << "ksmbd-tools is not installed (scripts/setup)";
    return;
  }
  // The configuration is tested through a side effect: adding a probe account to a throwaway
  // database makes the tool read the file given with -c, and its exit status is the verdict.
  std::string path = tmpfile(name, conf), db = tmpdir() + "/" + name + ".db", out;
  EXPECT_EQ(check({"ksmbd.adduser", "-a", "probe", "-p", "x", "-i", db.c_str(), "-c", path.c_str()}, &out), 0)
      << name << ": " << out;
  // Removed so that a later check under the same name does not find the probe account already
  // there.
  unlink(db.c_str());
}

// proftpd's own check, on a copy whose files point into the test folder.
void expect_proftpd_accepts(const ftp_plan &p, const std::string &name, bool radius = false) {
  if (!have("proftpd")) {
    ADD_FAILURE() << "proftpd is not installed (scripts/setup)";
    return;
  }
  std::string dir = tmpdir();
  std::string passwd = tmpfile(name + ".passwd", p.passwd, 0660);
  // Works on a copy, since p.conf itself is what the goldens are compared with and must keep its
  // real paths.
  std::string conf = p.conf;
  replace_all(conf, "/tmp/proftpd/etc/passwd", passwd);
  replace_all(conf, "/tmp/proftpd/etc/proftpd.scoreboard", dir + "/" + name + ".scoreboard");
  // The line goes in front because proftpd reads its file from the top and must know the module
  // before it meets the module's directives.
  if (radius) conf = "LoadModule mod_radius.c\n" + conf;
  std::string path = tmpfile(name + ".conf", conf), out;
  EXPECT_EQ(check({"proftpd", "-t", "-c", path.c_str()}, &out), 0) << name << ": " << out;
}

// Has no random salt, so the goldens come out the same on each run. Only the length of the
// password shows: "alicepw" gives "$1$fixedslt$hhhhhhh". The builders take the hash as a function,
// which is what lets the tests pass this one.
std::string fixed_hash(const std::string &pw) { return "$1$fixedslt$" + std::string(pw.size(), 'h'); }

// alice: SMB and FTP; bob: FTP only; carol: SMB only.
const char kUsers[] =
    R"([{"name": "alice", "password": "alicepw", "access": 3},)"
    R"( {"name": "bob", "password": "bobpw", "access": 2},)"
    R"( {"name": "carol", "password": "carolpw", "access": 1}])";
// Chosen so that users and shares cross over: media and films each list one user with SMB and one
// without, pub is public with no users, and bobonly has no SMB user at all. The subdirs come with
// a leading slash, without one, and empty, to cover the joining in share_dir.
const char kShares[] =
    R"([{"mountpoint": "/tmp/mnt/sda1", "subdir": "/music", "label": "media", "access": "rw", "public": 0,)"
    R"(  "users": ["alice", "bob"]},)"
    R"( {"mountpoint": "/tmp/mnt/sda1", "subdir": "", "label": "pub", "access": "ro", "public": 1, "users": []},)"
    R"( {"mountpoint": "/tmp/mnt/sda1", "subdir": "films", "label": "films", "access": "ro", "public": 0,)"
    R"(  "users": ["bob", "carol"]},)"
    R"( {"mountpoint": "/tmp/mnt/sda1", "subdir": "bob", "label": "bobonly", "access": "rw", "public": 0,)"
    R"(  "users": ["bob"]}])";

// Only the highest protocol and the encryption switch vary; the rest stays fixed, so the goldens
// differ by those two alone.
settings smb_settings(const char *max_proto, const char *encrypt) {
  return {{"router_name", "Router"},        {"samba3_srvstr", "Router share"}, {"samba3_workgrp", "HOME"},
          {"samba3_guest", "Bad User"},     {"samba3_min_proto", "SMB2"},      {"samba3_max_proto", max_proto},
          {"samba3_encrypt", encrypt},      {"samba3_users", kUsers},          {"samba3_shares", kShares}};
}

TEST(ShareStore, RecordsAndTheirChecks) {
  auto users = parse_share_users(kUsers);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].name, "alice");
  EXPECT_EQ(users[0].access, 3u);
  EXPECT_EQ(users[1].password, "bobpw");
  auto shares = parse_shares(kShares);
  ASSERT_EQ(shares.size(), 4u);
  // "/music" has its own slash and must not get a second one; an empty subdir leaves the bare
  // mountpoint with no slash at its end.
  EXPECT_EQ(share_dir(shares[0].mountpoint, shares[0].subdir), "/tmp/mnt/sda1/music");
  EXPECT_EQ(share_dir(shares[1].mountpoint, shares[1].subdir), "/tmp/mnt/sda1");
  EXPECT_TRUE(shares[1].is_public);
  EXPECT_TRUE(parse_share_users("").empty());
  // Text that is no JSON, and JSON that is an object instead of an array, both give an empty list
  // instead of an error.
  EXPECT_TRUE(parse_shares("not json").empty());
  EXPECT_TRUE(parse_shares("{\"a\": 1}").empty());

  // One bad record is skipped, the others kept in order.
  struct {
    const char *field;
    const char *value;  // JSON
    // Whether a record with this value stays in the list. The mountpoint's length limit is tried
    // on both sides: "/tmp/mnt/" has 9 characters, so 22 digits make 31, which is kept, and 23
    // make 32, which is refused.
    bool kept;
  } cases[] = {
      {"label", R"("ok")", true},
      {"label", R"("a/b")", false},
      {"label", R"("..")", false},
      {"label", R"("a]b")", false},
      {"label", R"("[x")", false},
      {"label", R"("q\"x")", false},
      {"label", R"("x\ny")", false},
      {"label", R"("")", false},
      {"mountpoint", R"("/tmp/mnt/sdb1")", true},
      {"mountpoint", R"("/jffs")", true},
      {"mountpoint", R"("/opt/disk")", true},
      {"mountpoint", R"("/etc")", false},
      {"mountpoint", R"("/tmp/mnt/../../etc")", false},
      {"mountpoint", R"("/tmp/mnt/")", false},
      {"mountpoint", R"("/jffsx")", false},
      {"mountpoint", R"("/tmp/mnt/0123456789012345678901")", true},   // 31
      {"mountpoint", R"("/tmp/mnt/01234567890123456789012")", false}, // 32
      {"subdir", R"("../../etc")", false},
      {"subdir", R"("a/../../b")", false},
      {"subdir", R"("/a/b")", true},
      {"subdir", R"("a//b")", false},
      {"access", R"("rx")", false},
      {"users", R"(["-rf"])", false},
      {"users", R"(["@admins"])", false},
      {"users", R"(["+group"])", false},
      {"users", R"(["a b"])", false},
      {"public", R"("yes")", false},
  };
  for (auto &c : cases) {
    // The record starts out valid and the tested field is added at the end as a second member of
    // the same name. The cases therefore count on the later of two equal names taking effect. A
    // parser that kept the first would make the refused values look accepted.
    std::string rec = std::string(R"({"mountpoint": "/tmp/mnt/sda1", "subdir": "d", "label": "s", "access": "rw",)") +
                      R"( "public": 0, "users": ["alice"], ")" + c.field + "\": " + c.value + "}";
    // The second record leaves out subdir, public and users, so it also shows that a share may
    // lack them.
    std::string list = "[" + rec + R"(, {"mountpoint": "/tmp/mnt/sda1", "label": "after", "access": "ro"}])";
    auto got = parse_shares(list.c_str());
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(got.empty()) << c.field << " " << c.value;
    EXPECT_EQ(got.back().label, "after") << c.field << " " << c.value;
    EXPECT_EQ(got.size(), c.kept ? 2u : 1u) << c.field << " " << c.value;
  }
  struct {
    const char *name;
    bool ok;
  } names[] = {{"alice", true}, {"a.b_c-d", true}, {"-a", false}, {".a", false}, {"a:b", false},
               {"a b", false},  {"a\nb", false},   {"@g", false}, {"", false},   {"a/b", false}};
  for (auto &n : names) EXPECT_EQ(share_user_name_ok(n.name), n.ok) << n.name;
  // The limit is tried on both sides: 63 characters pass, 64 do not.
  EXPECT_TRUE(share_user_name_ok(std::string(63, 'a')));
  EXPECT_FALSE(share_user_name_ok(std::string(64, 'a')));
  // A password too long for its field is refused, not cut.
  std::string long_pw = R"([{"name": "dave", "password": ")" + std::string(64, 'p') + R"(", "access": 3}])";
  EXPECT_TRUE(parse_share_users(long_pw.c_str()).empty());
  // Only the first record survives. The second has a mountpoint outside the permitted roots, and
  // the third has types 9, which is 8 + 1 and so holds a bit beyond 1, 2 and 4.
  auto media = parse_media_shares(R"([{"mountpoint": "/tmp/mnt/sdb1", "subdir": "music", "types": 5},)"
                                  R"( {"mountpoint": "/root", "subdir": "", "types": 7},)"
                                  R"( {"mountpoint": "/tmp/mnt/sdb1", "types": 9}])");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].types, 5u);
}

TEST(SmbConf, GoldensCheckedByKsmbdParser) {
  struct {
    const char *name, *max_proto, *encrypt;
  } variants[] = {{"smb.conf.smb2", "SMB2", "on"}, {"smb.conf.smb3", "SMB3_11", "on"},
                  {"smb.conf.smb3_off", "SMB3", "off"}};
  for (auto &v : variants) {
    // Users and shares are passed in as arguments, but the global part of smb.conf comes from the
    // store, so it is set up before each build.
    factory(smb_settings(v.max_proto, v.encrypt));
    std::string conf = build_smb_conf(parse_share_users(kUsers), parse_shares(kShares));
    expect_golden_file(golden_dir + v.name, conf);
    expect_ksmbd_accepts(conf, v.name);
  }
  // The loop left the store at SMB3 with encryption off. This sets SMB2 with encryption on, to
  // show that the encryption line depends on the protocol too: the switch alone must not write it.
  factory(smb_settings("SMB2", "on"));
  std::string conf = build_smb_conf(parse_share_users(kUsers), parse_shares(kShares));
  EXPECT_EQ(conf.find("smb3 encryption"), std::string::npos);
  // media: alice is its only SMB user (bob is FTP only), listed first or last.
  EXPECT_NE(conf.find("[media]\ncomment = media\npath = /tmp/mnt/sda1/music\nread only = no\nguest ok = no\n"
                      "valid users = alice\nforce user = root\n"),
            std::string::npos);
  // A public share carries no "valid users" line, and pub lists no users to name.
  EXPECT_NE(conf.find("[pub]\ncomment = pub\npath = /tmp/mnt/sda1\nread only = yes\nguest ok = yes\n"
                      "force user = root\n"),
            std::string::npos);
  // A private share with no SMB user is left out as a whole. Written without a "valid users" line,
  // it would be open to any account.
  EXPECT_EQ(conf.find("[bobonly]"), std::string::npos) << "no SMB user";
  std::string reversed = kShares;
  // With bob first, the user who is skipped comes before the one who is written, so a separator
  // put in by position would show up before alice. The searched text must match the spelling in
  // kShares exactly, or nothing is swapped and the first order is tested twice.
  replace_all(reversed, R"(["alice", "bob"])", R"(["bob", "alice"])");
  EXPECT_NE(build_smb_conf(parse_share_users(kUsers), parse_shares(reversed.c_str())).find("valid users = alice\n"),
            std::string::npos);
  EXPECT_NE(conf.find("[films]\ncomment = films\npath = /tmp/mnt/sda1/films\nread only = yes\nguest ok = no\n"
                      "valid users = carol\n"),
            std::string::npos);
}

TEST(SmbConf, AccountsAndThePasswdBlock) {
  // Uids count from 1000 over the SMB users alone. bob is filtered out before the numbering, so
  // carol, third in the store, gets 1001 and not 1002.
  auto accounts = smb_accounts(parse_share_users(kUsers));
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "alice");
  EXPECT_EQ(accounts[0].uid, 1000);
  EXPECT_EQ(accounts[1].name, "carol");
  EXPECT_EQ(accounts[1].uid, 1001) << "the second SMB user";
  // The system's lines already have a carol with uid 500, which is also the name of an SMB
  // account, so the golden pins down how that clash comes out.
  const std::string system_part = "root:x:0:0:Root:/tmp/root:/bin/sh\nnobody:x:65534:65534:nobody:/var:/bin/false\n"
                                  "carol:x:500:500:carol:/home/carol:/bin/sh\n";
  std::string once = build_etc_passwd(system_part, accounts);
  expect_golden_file(golden_dir + "passwd", once);
  // A second run replaces the block: no duplicate, a renumbered user
  // takes its new uid.
  EXPECT_EQ(build_etc_passwd(once, accounts), once);
  // Only the uid moves to 1003 while the group stays 1000. The "*" in the password field matches
  // no password, and the account's "x" does not appear in the line.
  std::vector<smb_account> renumbered = {{"alice", "x", 1003}};
  std::string again = build_etc_passwd(once, renumbered);
  EXPECT_NE(again.find("alice:*:1003:1000:alice:/var:/bin/false\n"), std::string::npos);
  EXPECT_EQ(again.find("alice:*:1000:"), std::string::npos);
  // Without a system guest the program's guest line comes first after
  // the system's lines.
  std::string bare = build_etc_passwd("root:x:0:0:Root:/tmp/root:/bin/sh\n", {});
  EXPECT_EQ(bare, "root:x:0:0:Root:/tmp/root:/bin/sh\nnobody:*:65534:65534:nobody:/var:/bin/false\n");
  // The guest line from the first run must be recognised in the second, neither doubled nor lost.
  EXPECT_EQ(build_etc_passwd(bare, {}), bare);
}

TEST(FtpConf, GoldensCheckedByProftpd) {
  settings base = {{"lan_ipaddr", "192.168.1.1"}, {"proftpd_port", "21"},     {"proftpd_rad", "0"},
                   {"proftpd_anon", "0"},         {"samba3_users", kUsers}, {"samba3_shares", kShares}};
  factory(base);
  auto users = parse_share_users(kUsers);
  auto shares = parse_shares(kShares);
  // The plan is plain data: file texts, a list of binds and an error that is empty on success.
  // That lets the tests look at it without a running server.
  ftp_plan p = build_ftp_plan(users, shares, fixed_hash);
  ASSERT_EQ(p.error, "");
  expect_golden_file(golden_dir + "proftpd.passwd", p.passwd);
  expect_golden_file(golden_dir + "proftpd.conf", p.conf);
  expect_proftpd_accepts(p, "local");
  EXPECT_NE(p.conf.find("<Directory      \"~/media\">\n  <Limit WRITE>\n    AllowAll\n  </Limit>\n</Directory>\n"),
            std::string::npos);
  EXPECT_NE(p.conf.find("<Directory      \"~/films\">\n</Directory>\n"), std::string::npos) << "ro: no write block";
  using bind = std::pair<std::string, std::string>;
  // One bind for each pair of private share and FTP user listed on it. carol is on films but has
  // SMB only, and pub lists nobody, so neither adds one. The vectors are compared in order, so the
  // order of the binds is part of what is tested.
  std::vector<bind> want = {{"/tmp/mnt/sda1/music", "/tmp/proftpd/users/alice/media"},
                            {"/tmp/mnt/sda1/music", "/tmp/proftpd/users/bob/media"},
                            {"/tmp/mnt/sda1/films", "/tmp/proftpd/users/bob/films"},
                            {"/tmp/mnt/sda1/bob", "/tmp/proftpd/users/bob/bobonly"}};
  EXPECT_EQ(p.binds, want);
  EXPECT_FALSE(p.secret);

  settings rad = base;
  // base already holds proftpd_rad as "0"; the entry added here is set later by factory and wins.
  // The anonymous variant below works the same way.
  rad.insert(rad.end(), {{"proftpd_rad", "1"},
                         {"proftpd_authserverip", "192.168.1.5"},
                         {"proftpd_authserverport", "1812"},
                         {"proftpd_acctserverport", "1813"},
                         {"proftpd_sharedkey", "s3cr3t!"}});
  factory(rad);
  ftp_plan r = build_ftp_plan(users, shares, fixed_hash);
  ASSERT_EQ(r.error, "");
  // Set for the plan that carries the RADIUS shared key and clear for the local one above.
  EXPECT_TRUE(r.secret);
  expect_golden_file(golden_dir + "proftpd.conf.radius", r.conf);
  expect_proftpd_accepts(r, "radius", true);

  settings anon = base;
  anon.insert(anon.end(), {{"proftpd_anon", "1"}, {"proftpd_anon_dir", "/tmp/mnt/sda1/public"}});
  factory(anon);
  ftp_plan a = build_ftp_plan(users, shares, fixed_hash);
  ASSERT_EQ(a.error, "");
  expect_golden_file(golden_dir + "proftpd.passwd.anon", a.passwd);
  expect_golden_file(golden_dir + "proftpd.conf.anon", a.conf);
  expect_proftpd_accepts(a, "anon");

  // Settings the file cannot carry fail the start before anything is written.
  struct {
    const char *key, *value;
  } bad[] = {{"lan_ipaddr", "192.168.1.1\nPort 2121"}, {"proftpd_port", "0"},       {"proftpd_port", "21 22"},
             {"proftpd_anon_dir", "/x\">\n<Limit"},     {"proftpd_anon_dir", "rel"}, {"proftpd_anon_dir", "/a/../b"}};
  for (auto &b : bad) {
    // Starts afresh for each case, so that a bad value from the case before cannot cause this
    // one's error. The anonymous variant is used because it is the one with a folder set.
    factory(anon);
    nvram_set(b.key, b.value);
    EXPECT_NE(build_ftp_plan(users, shares, fixed_hash).error, "") << b.key << "=" << b.value;
  }
  for (const char *key : {"s e", "a\nRadiusEngine off", "x\"y", ""}) {
    factory(rad);
    nvram_set("proftpd_sharedkey", key);
    EXPECT_NE(build_ftp_plan(users, shares, fixed_hash).error, "") << key;
  }
}

TEST(DlnaConf, MediaDirsDatabasePlaceAndGolden) {
  factory({{"router_name", "Router"}, {"dlna_thumb", "1"}, {"dlna_merge", "0"}, {"dlna_subtitles", "1"},
           {"dlna_no_art", "0"}, {"dlna_metadata", "1"}});
  // types is a set of bits: 5 comes out as AP and 2 as V, while 0 selects no kind of media.
  auto media = parse_media_shares(R"([{"mountpoint": "/tmp/mnt/sdb1", "subdir": "music", "types": 5},)"
                                  R"( {"mountpoint": "/tmp/mnt/sdb1", "subdir": "/films", "types": 2},)"
                                  R"( {"mountpoint": "/tmp/mnt/sdb1", "subdir": "none", "types": 0}])");
  std::string conf = build_minidlna_conf(media, "");
  expect_golden_file(golden_dir + "minidlna.conf", conf);
  // The searched text runs without a gap from the first media_dir to friendly_name, so it also
  // proves that the share with types 0 wrote no line.
  EXPECT_NE(conf.find("\nmedia_dir=AP,/tmp/mnt/sdb1/music\nmedia_dir=V,/tmp/mnt/sdb1/films\nfriendly_name="),
            std::string::npos);
  EXPECT_EQ(conf.find("db_dir"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this tests what the text begins
  // with. db_dir must come before port.
  EXPECT_EQ(build_minidlna_conf(media, "/jffs/minidlna").rfind("db_dir=/jffs/minidlna\nport=8200\n", 0), 0u);
  // 128 * 1024 * 1024. The limit itself is not enough; one byte more is.
  const unsigned long long mib128 = 134217728ULL;
  EXPECT_EQ(dlna_db_dir(true, mib128), "") << "exactly 128 MiB free keeps the database in /tmp/db";
  EXPECT_EQ(dlna_db_dir(true, mib128 + 1), "/jffs/minidlna");
  // With the first argument false, even 512 MiB of free space does not move the database.
  EXPECT_EQ(dlna_db_dir(false, mib128 * 4), "");
  nvram_set("dlna_metadata", "0");
  EXPECT_NE(build_minidlna_conf(media, "").find("keep_metadata=no\nkeep_metadata_with_media=no\n"),
            std::string::npos);
}

// Follows the order of a start: table defaults, then what the daemon wrote back, then the router's
// settings. Applying the settings last is what makes them win over an old value; in the other
// order the previous download folder would come back.
std::string transmission_file(const settings &s, const std::string &previous = "") {
  factory(s);
  auto t = transmission_settings();
  std::string why;
  if (!previous.empty()) {
    EXPECT_TRUE(transmission_read_back(t, previous, &why)) << why;
  }
  transmission_apply_settings(t, true);
  return build_transmission_json(t);
}

void expect_jq_valid(const std::string &json, const std::string &name) {
  if (!have("jq")) {
    ADD_FAILURE() << "jq is not installed (scripts/setup)";
    return;
  }
  std::string path = tmpfile(name, json), out;
  // With -e, jq's exit status is nonzero when the result is false, so one call checks both the
  // syntax and the number of keys. jq merges equal keys, so a doubled row would bring the count
  // below 76.
  EXPECT_EQ(check({"jq", "-e", "length == 76", path.c_str()}, &out), 0) << name << ": " << out;
}

const settings kTransmission = {{"lan_ipaddr", "10.0.0.1"},
                                {"transmission_download", "/tmp/mnt/sda1/torrents"},
                                {"transmission_whitelist", "10.1.*"},
                                {"transmission_rpc", "9091"},
                                {"transmission_username", "admin"},
                                {"transmission_password", "pw"},
                                {"transmission_down", ""},
                                {"transmission_up", "200"}};

TEST(TransmissionSettings, TableRulesAndGoldens) {
  auto t = transmission_settings();
  // The row count is also in expect_jq_valid and expect_clean; a new row means changing it in all
  // three and renewing the goldens.
  EXPECT_EQ(t.size(), 76u);
  EXPECT_FALSE(set_transmission_setting(t, "no-such-key", "1", false));
  std::string fresh = transmission_file(kTransmission);
  expect_golden_file(golden_dir + "settings.json", fresh);
  expect_jq_valid(fresh, "settings.json");
  EXPECT_NE(fresh.find("\t\"rpc-whitelist\": \"127.0.0.1,10.0.0.*,10.1.*\",\n"), std::string::npos);
  // Octal 022 as a decimal number, since JSON has no octal: 2 * 8 + 2 = 18.
  EXPECT_NE(fresh.find("\t\"umask\": 18,\n"), std::string::npos);
  EXPECT_NE(fresh.find("\t\"encryption\": 1,\n"), std::string::npos);
  // Written as a string because a JSON number may not start with a zero.
  EXPECT_NE(fresh.find("\t\"rpc-socket-mode\": \"0750\",\n"), std::string::npos);
  EXPECT_NE(fresh.find("\t\"download-limit-enabled\": \"0\",\n"), std::string::npos);
  EXPECT_NE(fresh.find("\t\"rpc-port\": 9091,\n"), std::string::npos);
  // Empty transmission_down: the download limit rows keep their values.
  EXPECT_NE(fresh.find("\t\"speed-limit-down\": 100,\n\t\"speed-limit-down-enabled\": false,\n"), std::string::npos);
  EXPECT_NE(fresh.find("\t\"speed-limit-up\": 200,\n\t\"speed-limit-up-enabled\": true,\n"), std::string::npos);
  EXPECT_EQ(fresh.rfind("{\n\t\"alt-speed-down\": 50,\n", 0), 0u);
  // The tail is exactly 30 characters long and shows that the last row has no comma after it. If
  // another row becomes the last, text and length must change together.
  EXPECT_EQ(fresh.substr(fresh.size() - 30), "\t\"watch-dir-enabled\": false\n}\n");

  // What the daemon wrote back: its indentation, a hashed password, a
  // changed peer port, a key outside the table, a folder named "2024", a
  // string with an escaped quote.
  std::string previous;
  // Stops on failure, because transmission_file takes an empty text to mean a first start and
  // would skip the reading back.
  ASSERT_TRUE(read_file((std::string(TEST_DATA_DIR) + "/filesharing/settings.rewritten.json").c_str(), previous));
  std::string next = transmission_file(kTransmission, previous);
  expect_golden_file(golden_dir + "settings.json.readback", next);
  expect_jq_valid(next, "settings.readback.json");
  EXPECT_NE(next.find("\t\"peer-port\": 51413,\n"), std::string::npos);
  EXPECT_EQ(next.find("not-in-the-table"), std::string::npos);
  // The kind of value comes from the JSON and not from its look: "2024" written as a bare number
  // would change its type.
  EXPECT_NE(next.find("\t\"watch-dir\": \"2024\",\n"), std::string::npos) << "a string stays a string";
  EXPECT_NE(next.find("\t\"peer-socket-tos\": \"a\\\"b\",\n"), std::string::npos);
  EXPECT_NE(next.find("\t\"download-dir\": \"/tmp/mnt/sda1/torrents\",\n"), std::string::npos) << "the router wins";
  EXPECT_NE(next.find("\t\"umask\": 18,\n"), std::string::npos);
  EXPECT_NE(next.find("\t\"ratio-limit\": 2.5,\n"), std::string::npos);

  // A file that is not the daemon's JSON changes nothing.
  auto t2 = transmission_settings();
  std::string why;
  // The text breaks off after a complete peer-port entry. The comparison below therefore demands
  // that the text is parsed as a whole before the first row is changed.
  EXPECT_FALSE(transmission_read_back(t2, "{\"peer-port\": 1,", &why));
  EXPECT_FALSE(transmission_read_back(t2, "[1]", &why));
  EXPECT_EQ(build_transmission_json(t2), build_transmission_json(transmission_settings()));

  struct {
    const char *entry;
    bool ok;
  } wl[] = {{"10.1.*", true},   {"192.168.1.5", true}, {"10.*.*.*", true}, {"*", true},     {"::1", true},
            {"10.1", false},    {"10.1.*.*.*", false}, {"256.1.1.1", false}, {"01.1.1.1", false},
            {"a.b.c.d", false}, {"10.1.*\"", false},   {"", false},         {"-1.2.3.4", false}};
  // A trailing * may stand for the remaining parts, so 10.1.* passes while 10.1 does not; five
  // parts, a number over 255 and a leading zero are refused.
  for (auto &w : wl) EXPECT_EQ(whitelist_entry_ok(w.entry), w.ok) << w.entry;
  // A bad entry is dropped by itself, with the good ones after it kept, and the comma at the end
  // adds no empty entry.
  factory({{"lan_ipaddr", "10.0.0.1"}, {"transmission_whitelist", "10.1.*,bad entry,192.168.9.9,"}});
  EXPECT_EQ(transmission_whitelist(), "127.0.0.1,10.0.0.*,10.1.*,192.168.9.9");
}

// Every setting and store field the builders read, fed every hostile
// value: no new line, section, directive, JSON key, passwd line or path
// outside its root.
std::string injected(const std::string &text) {
  // Returns an empty string when nothing is found. A carriage return is looked for first, since
  // the loop below splits at newlines only and would not notice it.
  if (text.find('\r') != std::string::npos) return "a carriage return";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // Only the start of a line counts, after any indentation. A hostile text may stay inside a
    // value, as in "comment = INJECTED"; it must not begin a directive, a list item, a section or
    // a block of its own.
    if (line.compare(first, 8, "INJECTED") == 0 || line.compare(first, 9, "-INJECTED") == 0 ||
        line.compare(first, 10, "[INJECTED") == 0 || line.compare(first, 10, "<INJECTED") == 0)
      return "line: " + line;
  }
  return "";
}

size_t count_lines(const std::string &s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Section headers and directive blocks: lines that begin with '[' or '<'.
size_t count_sections(const std::string &s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if ((i == 0 || s[i - 1] == '\n') && (s[i] == '[' || s[i] == '<')) ++n;
  return n;
}

struct built {
  std::string smb, passwd, ftp_passwd, ftp_conf, dlna, json;
  std::vector<std::pair<std::string, std::string>> binds;
};

// Takes its input from the store alone, so one changed setting reaches each builder that reads it.
// p.error is not looked at: a refused plan goes on to the same checks, and expect_clean accepts
// shorter output.
built build_all() {
  built b;
  auto users = getsamba3users();
  auto shares = parse_shares(nvram_safe_get("samba3_shares"));
  b.smb = build_smb_conf(users, shares);
  b.passwd = build_etc_passwd("root:x:0:0:Root:/tmp/root:/bin/sh\n", smb_accounts(users));
  ftp_plan p = build_ftp_plan(users, shares, fixed_hash);
  b.ftp_passwd = p.passwd;
  b.ftp_conf = p.conf;
  b.binds = p.binds;
  b.dlna = build_minidlna_conf(parse_media_shares(nvram_safe_get("dlna_shares")), "");
  auto t = transmission_settings();
  transmission_apply_settings(t, true);
  b.json = build_transmission_json(t);
  return b;
}

settings hostile_base() {
  settings s = smb_settings("SMB3", "on");
  s.insert(s.end(), kTransmission.begin(), kTransmission.end());
  s.insert(s.end(), {{"lan_ipaddr", "192.168.1.1"},
                     {"proftpd_port", "21"},
                     {"proftpd_rad", "1"},
                     {"proftpd_authserverip", "192.168.1.5"},
                     {"proftpd_authserverport", "1812"},
                     {"proftpd_acctserverport", "1813"},
                     {"proftpd_sharedkey", "key"},
                     {"proftpd_anon", "1"},
                     {"proftpd_anon_dir", "/tmp/mnt/sda1/pub"},
                     {"dlna_shares", R"([{"mountpoint": "/tmp/mnt/sdb1", "subdir": "music", "types": 5}])"},
                     {"transmission_script", "/jffs/done.sh"}});
  return s;
}

void expect_clean(const built &b, const std::string &what, const built &base) {
  // json is left out here, as it gets a stricter test below: it is parsed and its keys are
  // counted.
  for (auto *t : {&b.smb, &b.passwd, &b.ftp_passwd, &b.ftp_conf, &b.dlna}) EXPECT_EQ(injected(*t), "") << what;
  // No line more than with a harmless value (a bad one is left out).
  EXPECT_LE(count_lines(b.smb), count_lines(base.smb)) << what;
  EXPECT_LE(count_sections(b.smb), count_sections(base.smb)) << what;
  EXPECT_LE(count_sections(b.ftp_conf), count_sections(base.ftp_conf)) << what;
  EXPECT_LE(count_lines(b.ftp_conf), count_lines(base.ftp_conf)) << what;
  EXPECT_LE(count_lines(b.dlna), count_lines(base.dlna)) << what;
  EXPECT_LE(count_lines(b.passwd), count_lines(base.passwd)) << what;
  EXPECT_LE(count_lines(b.ftp_passwd), count_lines(base.ftp_passwd)) << what;
  for (const std::string *pw : {&b.passwd, &b.ftp_passwd}) {
    size_t pos = 0;
    while (pos < pw->size()) {
      size_t end = pw->find('\n', pos);
      std::string line = pw->substr(pos, end - pos);
      pos = end + 1;
      // A passwd line has seven fields and so six colons. One more, from a name or a password,
      // would shift the uid, the home folder and the shell.
      EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 6) << what << ": " << line;
    }
  }
  json_value v;
  std::string why;
  ASSERT_TRUE(json_parse(b.json, &v, &why)) << what << ": " << why;
  EXPECT_EQ(v.members.size(), 76u) << what;
  // members keeps doubled keys while the set merges them, so 76 in both means that no key appears
  // twice.
  std::set<std::string> keys;
  for (auto &m : v.members) keys.insert(m.first);
  EXPECT_EQ(keys.size(), 76u) << what;
  EXPECT_EQ(v.get("script-torrent-done-filename")->kind, json_value::STRING) << what;
  for (auto &bd : b.binds) {
    // The target must stay in the users' tree. The base's shares lie under /tmp/mnt/, so a source
    // elsewhere came from the hostile value. parse_shares also takes /jffs and /opt paths, so a
    // valid one of those among the values would fail here.
    EXPECT_EQ(bd.second.rfind("/tmp/proftpd/users/", 0), 0u) << what;
    EXPECT_EQ(bd.second.find(".."), std::string::npos) << what;
    EXPECT_EQ(bd.first.find(".."), std::string::npos) << what;
    EXPECT_EQ(bd.first.rfind("/tmp/mnt/", 0), 0u) << what;
  }
}

TEST(FileSharingHostile, EverySettingAndStoreField) {
  settings base = hostile_base();
  factory(base);
  std::vector<std::string> keys;
  // Recording starts after factory and ends before the hostile runs, so it holds just what the
  // builders read. A setting that a builder newly reads is thus tested without being listed here.
  nvram_record_reads(&keys);
  built clean = build_all();
  nvram_record_reads(nullptr);
  std::set<std::string> read(keys.begin(), keys.end());
  expect_listed(read, "the file servers' builders");
  // Guards the loop below: with an empty or partial record it would have little to do and still
  // pass.
  for (const char *k : {"router_name", "samba3_srvstr", "samba3_users", "samba3_shares", "proftpd_sharedkey",
                        "dlna_shares", "transmission_download", "transmission_whitelist", "transmission_script"})
    EXPECT_TRUE(read.count(k)) << k << " is read";
  ASSERT_EQ(injected(clean.smb), "");
  for (auto &key : read) {
    for (auto &h : hostile_values()) {
      // Back to the base for each pair, so that one value at a time is hostile and a failure
      // points to its cause.
      factory(base);
      nvram_set(key.c_str(), h.c_str());
      expect_clean(build_all(), key + "=" + h.substr(0, 40), clean);
    }
  }
  // The store's fields, each in turn.
  struct field {
    const char *list, *tmpl;  // %s: the hostile value as a JSON string
  } fields[] = {
      {"samba3_users", R"([{"name": %s, "password": "pw", "access": 3}])"},
      {"samba3_users", R"([{"name": "alice", "password": %s, "access": 3}])"},
      {"samba3_shares", R"([{"mountpoint": %s, "subdir": "", "label": "s", "access": "rw", "users": ["alice"]}])"},
      {"samba3_shares",
       R"([{"mountpoint": "/tmp/mnt/sda1", "subdir": %s, "label": "s", "access": "rw", "users": ["alice"]}])"},
      {"samba3_shares", R"([{"mountpoint": "/tmp/mnt/sda1", "label": %s, "access": "rw", "users": ["alice"]}])"},
      {"samba3_shares", R"([{"mountpoint": "/tmp/mnt/sda1", "label": "s", "access": %s, "users": ["alice"]}])"},
      {"samba3_shares", R"([{"mountpoint": "/tmp/mnt/sda1", "label": "s", "access": "rw", "users": [%s]}])"},
      {"dlna_shares", R"([{"mountpoint": %s, "subdir": "", "types": 7}])"},
      {"dlna_shares", R"([{"mountpoint": "/tmp/mnt/sdb1", "subdir": %s, "types": 7}])"},
  };
  // A copy of the common values with some made for these fields: steps out of a folder, other
  // roots, group marks, and closing brackets followed by a new section or block.
  std::vector<std::string> values = hostile_values();
  values.insert(values.end(), {"..", "../../etc", "a/../../b", "x]\n[INJECTED]", "@INJECTED", "+INJECTED", "/etc",
                               "x\">\n<INJECTED", "/tmp/mnt/../etc", "/tmp/proftpd/users/x/../../etc/INJECTED"});
  for (auto &f : fields)
    for (auto &h : values) {
      factory(base);
      std::string list = f.tmpl;
      // json_quote supplies the quotes as well, which is why %s stands bare in the templates. The
      // list stays valid JSON, so the value gets as far as the check of its field; pasted in raw,
      // it could end in a mere parse error.
      list.replace(list.find("%s"), 2, json_quote(h));
      nvram_set(f.list, list.c_str());
      built b = build_all();
      expect_clean(b, std::string(f.list) + " field=" + h.substr(0, 40), clean);
    }
}

TEST(Json, ParserAndQuoting) {
  json_value v;
  ASSERT_TRUE(json_parse(R"({"a": "x\"y\\n\u00e9", "b": [1, -2.5e3, true, null], "c": {}})", &v));
  EXPECT_EQ(v.get("a")->text, "x\"y\\n\xc3\xa9");
  EXPECT_EQ(v.get("b")->items.size(), 4u);
  // A number keeps the text it was written with, so nothing is lost to rounding when it is written
  // out again.
  EXPECT_EQ(v.get("b")->items[1].text, "-2.5e3");
  EXPECT_EQ(v.get("b")->items[1].kind, json_value::NUMBER);
  // Besides broken syntax, the list has strings that must not get through: an escaped NUL, which
  // would cut a C string short, half of a surrogate pair, a byte that is not UTF-8 and a raw
  // newline.
  for (const char *bad : {"", "{", "{\"a\" 1}", "[1,]", "{\"a\":1,}", "\"x", "01", "1.", "tru", "\"\\u0000\"",
                          "\"\\ud800\"", "\"\xff\"", "\"a\nb\"", "[1] 2", "nul"})
    EXPECT_FALSE(json_parse(bad, nullptr)) << bad;
  // The brackets are balanced, so the depth of 40 alone is the reason for the refusal.
  std::string deep(40, '[');
  EXPECT_FALSE(json_parse(deep + std::string(40, ']'), nullptr)) << "nested too deep";
  // Quoting and parsing must give back the same bytes, control characters included. The newline
  // has to come out escaped, since settings.json has one row to a line.
  for (std::string s : {std::string("plain"), std::string("q\"b\\s\n\r\t\x01\x7f"), std::string("\xc3\xa9")}) {
    ASSERT_TRUE(json_parse(json_quote(s), &v)) << s;
    EXPECT_EQ(v.text, s);
    EXPECT_EQ(json_quote(s).find('\n'), std::string::npos);
  }
}

TEST(Runner, MarkedSecretsStayOutOfTheTrace) {
  // Marks the value itself, whichever argument it later appears in, and must come before the trace
  // is made.
  run_mark_secret("hunter2");
  const char *argv[] = {"ksmbd.adduser", "-a", "alice", "-p", "hunter2", nullptr};
  std::string line = trace_quote(argv);
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  EXPECT_NE(line.find("alice"), std::string::npos);
  // "hunter" is only the beginning of the marked secret and must stay readable: a partial match
  // hides nothing.
  const char *other[] = {"echo", "hunter", nullptr};
  EXPECT_EQ(trace_quote(other), "echo hunter");
}
}  // namespace
