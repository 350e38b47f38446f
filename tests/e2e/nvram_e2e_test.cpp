// The `nvram` command on a real live store and persistent file: the program
// runs under the name "nvram" (a symlink), with both store directories in a
// private temporary directory, so nothing outside the build tree is touched.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"
#include "platform/nvram.h"

extern char **environ;

namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

int rm_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void rm_rf(const std::string &path) { nftw(path.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS); }

bool parses(const std::string &path, pair_list &pairs) {
  std::string text;
  return read_file(path.c_str(), text) && nvram_parse(text, pairs);
}

std::map<std::string, std::string> show_map(const std::string &out) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    size_t eq = line.find('=');
    m[line.substr(0, eq)] = eq == std::string::npos ? "<no =>" : line.substr(eq + 1);
  }
  return m;
}

class NvramCommand : public ::testing::Test {
 protected:
  std::string dir, bin, live, flash, saved, prev, db;
  std::vector<std::string> env;

  void SetUp() override {
    unsetenv("NVRAM_LIVE_DIR");
    unsetenv("NVRAM_FLASH_DIR");
    dir = e2e_tmpdir(std::string("nvram-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    bin = dir + "/nvram";
    ASSERT_EQ(symlink(SERVICE_BIN, bin.c_str()), 0);
    live = dir + "/live";
    flash = dir + "/flash";
    saved = flash + "/nvram.txt";
    prev = saved + ".prev";
    db = live + "/nvram.db";
    env = {"NVRAM_LIVE_DIR=" + live, "NVRAM_FLASH_DIR=" + flash};
  }

  void TearDown() override {
    if (!HasFailure()) rm_rf(dir);  // a failed test leaves its files to look at
  }

  cmd_result nv(std::vector<std::string> args) {
    args.insert(args.begin(), bin);
    return run_cmd(args, env);
  }

  // The value as a fresh process reads it; "<unset>" when get fails.
  std::string get(const std::string &key) {
    cmd_result r = nv({"get", key});
    if (r.status != 0) return "<unset>";
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    return r.out.substr(0, r.out.size() - 1);
  }

  // Power cycle: the live store on tmpfs is gone, flash stays.
  void reboot() { rm_rf(live); }

  // Starts the command in the background; stdout to out_path (or nowhere).
  pid_t spawn(const std::vector<std::string> &args, const std::string &out_path = "/dev/null") {
    std::vector<std::string> all{bin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> av;
    for (auto &a : all) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> ev;
    for (auto &e : envs) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  static int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

TEST_F(NvramCommand, SetGetCommitAndReboot) {
  cmd_result r = nv({"get", "wan_proto"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(nv({"set", "wan_proto=dhcp"}).status, 0);
  EXPECT_EQ(nv({"get", "wan_proto"}).out, "dhcp\n");
  ASSERT_EQ(nv({"set", "a=b=c"}).status, 0);
  EXPECT_EQ(get("a"), "b=c") << "the first '=' ends the key";
  ASSERT_EQ(nv({"set", "empty="}).status, 0);
  EXPECT_EQ(nv({"get", "empty"}).out, "\n");
  ASSERT_EQ(nv({"unset", "a"}).status, 0);
  EXPECT_EQ(get("a"), "<unset>");

  ASSERT_EQ(nv({"set", "lan_ipaddr=10.0.0.1", "set", "x=1", "commit"}).status, 0);
  pair_list pairs;
  ASSERT_TRUE(parses(saved, pairs));
  EXPECT_EQ(pairs, (pair_list{{"empty", ""}, {"lan_ipaddr", "10.0.0.1"}, {"wan_proto", "dhcp"}, {"x", "1"}}));
  struct stat sb;
  ASSERT_EQ(stat(saved.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u) << "settings hold passwords";
  ASSERT_EQ(stat(db.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  ASSERT_EQ(nv({"set", "later=1"}).status, 0);
  reboot();
  EXPECT_EQ(get("wan_proto"), "dhcp");
  EXPECT_EQ(get("lan_ipaddr"), "10.0.0.1");
  EXPECT_EQ(get("empty"), "");
  EXPECT_EQ(get("later"), "<unset>") << "never committed";

  // Refused keys and usage errors; a bad line runs nothing of it.
  r = nv({"set", ".st.x=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot set"), std::string::npos) << r.err;
  EXPECT_EQ(nv({"set", std::string(NVRAM_MAX_KEY + 1, 'k') + "=1"}).status, 1);
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"get"}, {"set", "noequals"}, {"bogus"}, {"set", "q=1", "get"}, {"set", "q=1", "frobnicate"}}) {
    r = nv(args);
    EXPECT_EQ(r.status, 22);
    EXPECT_NE(r.err.find("usage: nvram"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(get("q"), "<unset>");
  // The first failing command ends the run.
  EXPECT_EQ(nv({"set", "bad=key=x", "set", ".no=1", "set", "after=1"}).status, 1);
  EXPECT_EQ(get("bad"), "key=x");
  EXPECT_EQ(get("after"), "<unset>");
}

TEST_F(NvramCommand, HostileValuesSurviveEveryRoad) {
  const std::vector<std::string> values = {
      "",
      "with space and \"quotes\" and 'single'",
      "line1\nline2\n",
      "\n\n",
      "cr\rlf\r\n",
      "back\\slash\\",
      "\\n is text",
      "a;b && c | d > /tmp/x; $(reboot) `id` ${HOME}",
      "k9=injected",
      "# checksum 00000000 0",
      "tab\there\x01\x7f\xc3\xa9",
      std::string(10 * 1024, 'L') + "\n" + std::string(10, '\\'),
  };
  auto key = [](size_t i) { return "hv" + std::to_string(i); };
  size_t bytes = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(nv({"set", key(i) + "=" + values[i]}).status, 0) << i;
    bytes += key(i).size() + values[i].size() + 2;
  }
  auto check_all = [&](const char *when) {
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(get(key(i)), values[i]) << when << ": " << key(i);
  };
  check_all("live");

  cmd_result show = nv({"show"});
  ASSERT_EQ(show.status, 0);
  size_t lines = 0;
  for (char c : show.out) lines += c == '\n';
  EXPECT_EQ(lines, values.size()) << "one pair a line:\n" << show.out.substr(0, 2000);
  EXPECT_EQ(show.out.find('\r'), std::string::npos);
  auto shown = show_map(show.out);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(shown[key(i)], nvram_escape(values[i])) << key(i);
  char size_line[64];
  snprintf(size_line, sizeof size_line, "size: %zu bytes (%zu left)\n", bytes, NVRAM_SPACE - bytes);
  EXPECT_EQ(show.err, size_line);

  ASSERT_EQ(nv({"commit"}).status, 0);
  reboot();
  check_all("after reboot");

  std::string backup = dir + "/backup.txt";
  std::string text;
  ASSERT_TRUE(read_file(saved.c_str(), text));
  ASSERT_EQ(write_file(backup.c_str(), text), 0);
  std::vector<std::string> change{"set", "unrelated=1"};
  for (size_t i = 0; i < values.size(); ++i) change.insert(change.end(), {"set", key(i) + "=changed"});
  ASSERT_EQ(nv(change).status, 0);
  EXPECT_EQ(get(key(2)), "changed");
  ASSERT_EQ(nv({"restore", backup}).status, 0);
  check_all("after restore");
  EXPECT_EQ(get("unrelated"), "<unset>") << "restore replaces every setting";
}

TEST_F(NvramCommand, ConcurrentWritersLoseNothing) {
  constexpr int kProcs = 8, kKeys = 500;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    std::vector<std::string> args;
    for (int k = 0; k < kKeys; ++k) args.insert(args.end(), {"set", strfmt("p%d_k%d=v%d.%d", p, k, p, k)});
    pids.push_back(spawn(args));
    ASSERT_GT(pids.back(), 0);
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_status(pid), 0);
  cmd_result show = nv({"show"});
  ASSERT_EQ(show.status, 0);
  auto m = show_map(show.out);
  EXPECT_EQ(m.size(), static_cast<size_t>(kProcs * kKeys));
  int wrong = 0;
  for (int p = 0; p < kProcs; ++p)
    for (int k = 0; k < kKeys; ++k) wrong += m[strfmt("p%d_k%d", p, k)] != strfmt("v%d.%d", p, k);
  EXPECT_EQ(wrong, 0);
}

// Writers that overwrite their keys again and again make the live file
// compact itself while other processes write and read.
TEST_F(NvramCommand, CompactionUnderConcurrentUse) {
  constexpr int kWriters = 4, kKeys = 40, kRounds = 30, kGets = 400;
  ASSERT_EQ(nv({"set", "anchor=still here"}).status, 0);
  std::string pad(1000, 'x');
  std::vector<pid_t> writers, readers;
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> args;
    for (int r = 0; r < kRounds; ++r)
      for (int k = 0; k < kKeys; ++k) args.insert(args.end(), {"set", strfmt("w%d_%d=%d:%s", w, k, r, pad.c_str())});
    writers.push_back(spawn(args));
  }
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args;
    for (int g = 0; g < kGets; ++g) args.insert(args.end(), {"get", "anchor"});
    readers.push_back(spawn(args, dir + "/reader" + std::to_string(i)));
  }
  for (pid_t pid : writers) EXPECT_EQ(wait_status(pid), 0);
  for (pid_t pid : readers) EXPECT_EQ(wait_status(pid), 0);
  for (int i = 0; i < 2; ++i) {
    std::string out, want;
    ASSERT_TRUE(read_file((dir + "/reader" + std::to_string(i)).c_str(), out));
    for (int g = 0; g < kGets; ++g) want += "still here\n";
    EXPECT_EQ(out, want) << "a reader saw a gap while the file was rewritten";
  }
  auto m = show_map(nv({"show"}).out);
  int wrong = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) wrong += m[strfmt("w%d_%d", w, k)] != strfmt("%d:%s", kRounds - 1, pad.c_str());
  EXPECT_EQ(wrong, 0);
  // About 5 MB were written; the live pairs take about 170 KB.
  struct stat sb;
  ASSERT_EQ(stat(db.c_str(), &sb), 0);
  EXPECT_LT(sb.st_size, 1024 * 1024) << "the live file was never compacted";
}

TEST_F(NvramCommand, KilledWriterLeavesReadableStore) {
  std::vector<std::string> setup{"set", "base=keep"};
  std::string filler(400, 'f');
  for (int k = 0; k < 100; ++k) setup.insert(setup.end(), {"set", strfmt("fill%d=%s", k, filler.c_str())});
  setup.emplace_back("commit");
  ASSERT_EQ(nv(setup).status, 0);

  std::mt19937 rng(12345);
  int killed = 0;
  constexpr int kIterations = 40;
  for (int it = 0; it < kIterations; ++it) {
    std::vector<std::string> args;
    for (int j = 0; j < 300; ++j)
      args.insert(args.end(), {"set", strfmt("w=%d.%d", it, j), "set", strfmt("fill%d=%d.%d.%s", j % 100, it, j,
                                                                             filler.c_str()),
                               "commit"});
    pid_t pid = spawn(args);
    ASSERT_GT(pid, 0);
    usleep(1000 + rng() % 30000);
    kill(pid, SIGKILL);
    if (wait_status(pid) == 128 + SIGKILL) ++killed;

    pair_list pairs, prev_pairs;
    bool saved_ok = parses(saved, pairs);
    bool prev_ok = parses(prev, prev_pairs);
    ASSERT_TRUE(saved_ok || prev_ok) << "iteration " << it;
    EXPECT_TRUE(saved_ok) << "the saved file is only ever replaced whole (iteration " << it << ")";
    if (access(prev.c_str(), F_OK) == 0) {
      EXPECT_TRUE(prev_ok) << "iteration " << it;
    }
    EXPECT_EQ(get("base"), "keep") << "iteration " << it;
    if (it % 5 == 4) {
      reboot();
      EXPECT_EQ(get("base"), "keep") << "from flash, iteration " << it;
      std::string v = get("fill99");
      EXPECT_TRUE(v.size() >= filler.size() && v.compare(v.size() - filler.size(), filler.size(), filler) == 0)
          << "a whole value, iteration " << it;
    }
  }
  EXPECT_GE(killed, kIterations * 3 / 4) << "the writer should be killed while working, not after";
  // The store is still writable and committable.
  ASSERT_EQ(nv({"set", "base=after", "commit"}).status, 0);
  reboot();
  EXPECT_EQ(get("base"), "after");
}

TEST_F(NvramCommand, TornTailIsSkippedAndDropped) {
  // A complete record for c=3, as the store writes it.
  const std::string rec("\xa5S\x01\x00\x01\x00\x00\x00"
                        "c\0003\000\x5a",
                        13);
  struct {
    const char *what;
    std::string tail;
  } cases[] = {
      {"header only", rec.substr(0, 8)},
      {"no end marker", rec.substr(0, 12)},
      {"wrong end marker", rec.substr(0, 12) + "Y"},
      // (std::string on the left: GCC 12 at -O3 gives a false -Wrestrict
      // inside libstdc++ for "literal" + string.)
      {"bad magic", std::string("\x01") + rec.substr(1)},
      {"garbage", "garbage that is no record at all"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rm_rf(live);
    ASSERT_EQ(nv({"set", "a=1", "set", "b=2"}).status, 0);
    int fd = open(db.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.tail.data(), c.tail.size()), static_cast<ssize_t>(c.tail.size()));
    close(fd);
    EXPECT_EQ(get("a"), "1");
    EXPECT_EQ(get("b"), "2");
    EXPECT_EQ(get("c"), "<unset>");
    // The next change must not land behind the torn record.
    ASSERT_EQ(nv({"set", "d=4"}).status, 0);
    EXPECT_EQ(get("d"), "4");
    EXPECT_EQ(get("a"), "1");
    EXPECT_EQ(get("c"), "<unset>");
  }
  // The complete record is taken in.
  int fd = open(db.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, rec.data(), rec.size()), static_cast<ssize_t>(rec.size()));
  close(fd);
  EXPECT_EQ(get("c"), "3");
}

TEST_F(NvramCommand, DamagedSavedFileFallsBackToThePreviousCopy) {
  enum damage { flip_current, remove_current, flip_both };
  struct {
    const char *what;
    damage how;
    const char *want_a;
  } cases[] = {
      {"current damaged", flip_current, "first"},
      {"current missing", remove_current, "first"},
      {"both damaged", flip_both, "<unset>"},
  };
  auto flip = [](const std::string &path) {
    std::string text;
    ASSERT_TRUE(read_file(path.c_str(), text));
    text[text.size() / 2] ^= 0x01;
    ASSERT_EQ(write_file(path.c_str(), text, 0600), 0);
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rm_rf(live);
    rm_rf(flash);
    ASSERT_EQ(nv({"set", "a=first", "set", "keep=k", "commit"}).status, 0);
    ASSERT_EQ(nv({"set", "a=second", "commit"}).status, 0);
    pair_list pairs;
    ASSERT_TRUE(parses(prev, pairs));
    EXPECT_EQ(pairs, (pair_list{{"a", "first"}, {"keep", "k"}})) << "the previous commit is kept";
    if (c.how == flip_current || c.how == flip_both) flip(saved);
    if (c.how == flip_both) flip(prev);
    if (c.how == remove_current) {
      ASSERT_EQ(unlink(saved.c_str()), 0);
    }
    reboot();
    EXPECT_EQ(get("a"), c.want_a);
    if (c.how == flip_current) {
      // A commit now must not push the good previous copy out with the
      // damaged file.
      ASSERT_EQ(nv({"set", "a=third", "commit"}).status, 0);
      ASSERT_TRUE(parses(prev, pairs));
      EXPECT_EQ(pairs, (pair_list{{"a", "first"}, {"keep", "k"}}));
      ASSERT_TRUE(parses(saved, pairs));
      EXPECT_EQ(pairs, (pair_list{{"a", "third"}, {"keep", "k"}}));
    }
  }
}

// On the router paths inside the sandbox, whose syslog is kept: the
// fallback is logged with the file's path.
TEST_F(NvramCommand, DamagedSavedFileIsLogged) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  struct {
    bool damage_prev;
    const char *want_out;
    std::vector<const char *> want_log;
  } cases[] = {
      {false, "first\n", {"nvram: /nvram/nvram.txt is damaged, using the previous copy"}},
      {true,
       "",
       {"nvram: /nvram/nvram.txt is damaged, using the previous copy",
        "nvram: /nvram/nvram.txt.prev is damaged too, starting with no settings"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.damage_prev ? "both damaged" : "current damaged");
    rm_rf(flash);
    ASSERT_EQ(nv({"set", "a=first", "commit", "set", "a=second", "commit"}).status, 0);
    for (const std::string &path : {saved, prev}) {
      if (path == prev && !c.damage_prev) continue;
      std::string text;
      ASSERT_TRUE(read_file(path.c_str(), text));
      text[text.size() - 20] ^= 0x01;
      ASSERT_EQ(write_file(path.c_str(), text, 0600), 0);
    }
    std::string out = dir + "/sandbox-out";
    rm_rf(out);
    cmd_result r = run_in_sandbox({"nvram", "get", "a"}, {"--out", out, "--flash", flash});
    EXPECT_EQ(r.out, c.want_out) << r.err;
    std::string log;
    ASSERT_TRUE(read_file((out + "/messages").c_str(), log));
    for (const char *line : c.want_log) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
}

TEST_F(NvramCommand, EmptyStoreNeverReplacesGoodSettings) {
  ASSERT_EQ(nv({"set", "a=1", "set", "b=2", "commit"}).status, 0);
  std::string before, after;
  ASSERT_TRUE(read_file(saved.c_str(), before));
  ASSERT_EQ(nv({"unset", "a", "unset", "b"}).status, 0);
  cmd_result r = nv({"commit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("commit failed"), std::string::npos) << r.err;
  ASSERT_TRUE(read_file(saved.c_str(), after));
  EXPECT_EQ(after, before);
  reboot();
  EXPECT_EQ(get("a"), "1");

  // Nor when the current file is damaged and only the previous copy holds
  // the settings.
  ASSERT_EQ(nv({"set", "a=3", "commit"}).status, 0);
  ASSERT_TRUE(read_file(saved.c_str(), before));
  before[before.size() / 2] ^= 0x01;
  ASSERT_EQ(write_file(saved.c_str(), before, 0600), 0);
  ASSERT_EQ(nv({"unset", "a", "unset", "b"}).status, 0);
  EXPECT_EQ(nv({"commit"}).status, 1);
  ASSERT_TRUE(read_file(saved.c_str(), after));
  EXPECT_EQ(after, before);
  pair_list pairs;
  EXPECT_TRUE(parses(prev, pairs));
  EXPECT_EQ(pairs.size(), 2u);
}

TEST_F(NvramCommand, RestoreChecksTheFileFirst) {
  ASSERT_EQ(nv({"set", "a=1"}).status, 0);
  for (const char *bad : {TEST_DATA_DIR "/nvram/damaged.txt", TEST_DATA_DIR "/nvram/no-such-file"}) {
    cmd_result r = nv({"restore", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos);
    EXPECT_EQ(get("a"), "1");
  }
  ASSERT_EQ(nv({"restore", TEST_DATA_DIR "/nvram/saved.txt"}).status, 0);
  EXPECT_EQ(get("a"), "<unset>");
  EXPECT_EQ(get("wan_proto"), "dhcp");
  EXPECT_EQ(get("rc_startup"), "#!/bin/sh\necho \"hi $(id)\"; ls\r\n\\done");
}

// The live store is used only in this user's own directory of mode 0700
// (made so when missing) with this user's record file of mode 0600: any
// other directory or file is refused, reads give nothing, writes fail,
// and the command says so.
TEST_F(NvramCommand, LiveStoreOnlyInAPrivateDirectory) {
  ASSERT_EQ(nv({"set", "k=v"}).status, 0);
  struct stat sb;
  ASSERT_EQ(lstat(live.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat(db.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);

  const uid_t other = 65534;
  struct {
    const char *name;
    void (*spoil)(const std::string &live, const std::string &db, const std::string &elsewhere);
  } cases[] = {
      {"directory of mode 0755",
       [](const std::string &l, const std::string &, const std::string &) { ASSERT_EQ(chmod(l.c_str(), 0755), 0); }},
      {"sticky world-writable directory",
       [](const std::string &l, const std::string &, const std::string &) { ASSERT_EQ(chmod(l.c_str(), 01777), 0); }},
      {"directory of another user",
       [](const std::string &l, const std::string &, const std::string &) {
         ASSERT_EQ(chown(l.c_str(), other, other), 0);
       }},
      {"directory a symlink",
       [](const std::string &l, const std::string &, const std::string &e) {
         ASSERT_EQ(rename(l.c_str(), e.c_str()), 0);
         ASSERT_EQ(symlink(e.c_str(), l.c_str()), 0);
       }},
      {"record file of another user",
       [](const std::string &, const std::string &d, const std::string &) {
         ASSERT_EQ(chown(d.c_str(), other, other), 0);
       }},
      {"record file of mode 0644",
       [](const std::string &, const std::string &d, const std::string &) { ASSERT_EQ(chmod(d.c_str(), 0644), 0); }},
      {"record file a symlink",
       [](const std::string &, const std::string &d, const std::string &e) {
         ASSERT_EQ(rename(d.c_str(), e.c_str()), 0);
         ASSERT_EQ(symlink(e.c_str(), d.c_str()), 0);
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    rm_rf(live);
    std::string elsewhere = dir + "/elsewhere";
    rm_rf(elsewhere);
    ASSERT_EQ(nv({"set", "k=v"}).status, 0);
    c.spoil(live, db, elsewhere);
    cmd_result r = nv({"get", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the settings store cannot be used"), std::string::npos) << r.err;
    r = nv({"set", "k=w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot set k"), std::string::npos) << r.err;
    r = nv({"show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(nv({"commit"}).status, 1);
    pair_list none;
    EXPECT_FALSE(parses(saved, none)) << "nothing reached flash";
  }
}

// In this test process itself: the store's paths are fixed at its first use
// in a process, so this is the only test that uses the store in-process.
TEST_F(NvramCommand, AsyncCommitPersistsInTheBackground) {
  setenv("NVRAM_LIVE_DIR", live.c_str(), 1);
  setenv("NVRAM_FLASH_DIR", flash.c_str(), 1);
  ASSERT_EQ(nvram_set("async_key", "in the background"), 0);
  EXPECT_EQ(get("async_key"), "in the background") << "another process sees the set at once";
  EXPECT_EQ(nvram_async_commit(), 0);
  pair_list pairs;
  for (int i = 0; i < 500 && !parses(saved, pairs); ++i) usleep(10000);
  EXPECT_EQ(pairs, (pair_list{{"async_key", "in the background"}}));
  int st;
  EXPECT_LE(waitpid(-1, &st, WNOHANG), 0) << "no child left for the caller to reap";
  unsetenv("NVRAM_LIVE_DIR");
  unsetenv("NVRAM_FLASH_DIR");
}

}  // namespace

// A process that reads many settings first looks them up in the records it
// read, then switches to an index: both must give the last value written,
// and an unset key stays unset, across the switch.
TEST_F(NvramCommand, ManyGetsInOneProcessSeeTheLastRecord) {
  ASSERT_EQ(nv({"set", "k0=old", "set", "k1=one", "unset", "k1", "set", "k2=a", "set", "k2=b"}).status, 0);
  ASSERT_EQ(nv({"set", "k0=new", "set", "k1=again", "unset", "k1", "set", "k3="}).status, 0);
  std::vector<std::string> args;
  std::string want;
  for (int round = 0; round < 6; ++round) {
    for (const char *k : {"k0", "k2", "k3"}) {
      args.insert(args.end(), {"get", k});
    }
    want += "new\nb\n\n";
  }
  cmd_result r = nv(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
  // k1 was unset last: a get of it fails, before and after the switch.
  for (int n : {1, 20}) {
    std::vector<std::string> a;
    for (int i = 0; i < n; ++i) a.insert(a.end(), {"get", "k0"});
    a.insert(a.end(), {"get", "k1"});
    cmd_result u = nv(a);
    EXPECT_EQ(u.status, 1) << n;
  }
}
