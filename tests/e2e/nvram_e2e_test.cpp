// The `nvram` command on a real live store and persistent file: the program
// runs under the name "nvram" (a symlink), with both store directories in a
// private temporary directory, so nothing outside the build tree is touched.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// A value as `nvram show` prints it: the saved file's escapes, then every
// other control byte as \xHH.
std::string show_escape(const std::string &v) {
  std::string out;
  for (char ch : nvram_escape(v)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      out += strfmt("\\x%02x", c);
    else
      out += ch;
  }
  return out;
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
  // A bad key anywhere on the line: nothing of the line is applied.
  EXPECT_EQ(nv({"set", "bad=key=x", "set", ".no=1", "set", "after=1"}).status, 1);
  EXPECT_EQ(get("bad"), "<unset>");
  EXPECT_EQ(get("after"), "<unset>");
}

// Every key and value of a line, and the room the sets take together, are
// checked before the first command runs.
TEST_F(NvramCommand, ABadLineChangesNothing) {
  ASSERT_EQ(nv({"set", "a=0", "set", "gone=1"}).status, 0);
  std::string big(60 * 1024, 'v');
  struct {
    const char *what;
    std::vector<std::string> line;
    const char *want_err;
  } cases[] = {
      {"reserved key last", {"set", "a=1", "unset", "gone", "set", ".st.x=1"}, "cannot set \".st.x\": invalid key"},
      {"key too long", {"set", "a=1", "set", std::string(NVRAM_MAX_KEY + 1, 'k') + "=1"}, "invalid key"},
      {"control byte in a key", {"set", "a=1", "unset", "ke\x1by"}, "cannot unset \"ke?y\": invalid key"},
      {"empty key", {"set", "a=1", "set", "=1"}, "cannot set \"\": invalid key"},
      {"invalid key of a get", {"set", "a=1", "get", ".x"}, "cannot get \".x\": invalid key"},
      {"value too long", {"set", "a=1", "set", "v=" + std::string(NVRAM_MAX_VALUE + 1, 'x')}, "the value is 65537"},
      {"the sets together too big",
       {"set", "a=1", "set", "b1=" + big, "set", "b2=" + big, "set", "b3=" + big, "set", "b4=" + big, "set",
        "b5=" + big},
       "more than the 262144 that fit"},
      {"a commit after the bad one", {"set", "a=1", "set", ".x=1", "commit"}, "nothing was changed"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    cmd_result r = nv(c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.want_err), std::string::npos) << r.err;
    EXPECT_EQ(get("a"), "0");
    EXPECT_EQ(get("gone"), "1");
    EXPECT_EQ(get("b1"), "<unset>");
    EXPECT_EQ(access(saved.c_str(), F_OK), -1) << "nothing was committed";
  }
  // Overwriting big values within the room passes the check: the old
  // value's room counts as freed.
  ASSERT_EQ(nv({"set", "b1=" + big, "set", "b2=" + big, "set", "b3=" + big, "set", "b4=" + big}).status, 0);
  EXPECT_EQ(nv({"set", "b1=" + big, "set", "b2=" + big, "set", "b3=" + big, "set", "b4=" + big}).status, 0);
  EXPECT_EQ(nv({"unset", "b1", "set", "b5=" + big}).status, 0);
  EXPECT_EQ(get("b5"), big);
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
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(shown[key(i)], show_escape(values[i])) << key(i);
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

// Writers set their keys round after round (so the file also compacts
// itself) while readers get and committers commit all along: the last
// value of every key is in the live store and, after a last commit, in the
// saved file.
TEST_F(NvramCommand, ConcurrentWritersLoseNothing) {
  constexpr int kProcs = 16, kKeys = 200, kRounds = 10, kReaders = 2, kGets = 500, kCommitters = 2, kCommits = 20;
  ASSERT_EQ(nv({"set", "anchor=still here"}).status, 0);
  std::vector<pid_t> pids, others;
  for (int p = 0; p < kProcs; ++p) {
    std::vector<std::string> args;
    for (int r = 0; r < kRounds; ++r)
      for (int k = 0; k < kKeys; ++k) args.insert(args.end(), {"set", strfmt("p%d_k%d=v%d.%d.%d", p, k, p, k, r)});
    pids.push_back(spawn(args));
    ASSERT_GT(pids.back(), 0);
  }
  for (int i = 0; i < kReaders; ++i) {
    std::vector<std::string> args;
    for (int g = 0; g < kGets; ++g) args.insert(args.end(), {"get", "anchor"});
    others.push_back(spawn(args, dir + "/reader" + std::to_string(i)));
  }
  for (int i = 0; i < kCommitters; ++i) others.push_back(spawn(std::vector<std::string>(kCommits, "commit")));
  for (pid_t pid : pids) EXPECT_EQ(wait_status(pid), 0);
  for (pid_t pid : others) EXPECT_EQ(wait_status(pid), 0);
  int reads_wrong = 0;
  for (int i = 0; i < kReaders; ++i) {
    std::string out = slurp(dir + "/reader" + std::to_string(i)), want;
    for (int g = 0; g < kGets; ++g) want += "still here\n";
    reads_wrong += out != want;
  }
  EXPECT_EQ(reads_wrong, 0) << "a reader missed the anchor";
  cmd_result show = nv({"show"});
  ASSERT_EQ(show.status, 0);
  auto m = show_map(show.out);
  EXPECT_EQ(m.size(), static_cast<size_t>(kProcs * kKeys + 1));
  ASSERT_EQ(nv({"commit"}).status, 0);
  pair_list pairs;
  ASSERT_TRUE(parses(saved, pairs));
  std::map<std::string, std::string> on_flash(pairs.begin(), pairs.end());
  int lost = 0, lost_on_flash = 0;
  for (int p = 0; p < kProcs; ++p)
    for (int k = 0; k < kKeys; ++k) {
      std::string want = strfmt("v%d.%d.%d", p, k, kRounds - 1);
      lost += m[strfmt("p%d_k%d", p, k)] != want;
      lost_on_flash += on_flash[strfmt("p%d_k%d", p, k)] != want;
    }
  printf("load: %d concurrent sets, %d readers x %d gets, %d committers x %d commits: lost %d live, %d on flash\n",
         kProcs * kKeys * kRounds, kReaders, kGets, kCommitters, kCommits, lost, lost_on_flash);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(lost_on_flash, 0);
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
  printf("load: %d sets of 1 KB compacting the file under %d readers x %d gets: lost %d\n",
         kWriters * kRounds * kKeys, 2, kGets, wrong);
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
  constexpr int kIterations = 60;
  // kill -9 of a process that sets and commits in turn, and of one that
  // mostly commits (a commit of an unchanged store is skipped: each commit
  // here follows a change).
  struct {
    const char *what;
    bool also_set_w;  // a second set before each commit
  } cases[] = {{"writers setting and committing", true}, {"committers (a commit after each set)", false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    int killed = 0, lost = 0;
    for (int it = 0; it < kIterations; ++it) {
      std::vector<std::string> args;
      for (int j = 0; j < 300; ++j) {
        args.insert(args.end(), {"set", strfmt("fill%d=%d.%d.%s", j % 100, it, j, filler.c_str())});
        if (c.also_set_w) args.insert(args.end(), {"set", strfmt("w=%d.%d", it, j)});
        args.emplace_back("commit");
      }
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
      lost += !saved_ok || get("base") != "keep";
      EXPECT_EQ(get("base"), "keep") << "iteration " << it;
      if (it % 5 == 4) {
        reboot();
        EXPECT_EQ(get("base"), "keep") << "from flash, iteration " << it;
        std::string v = get("fill99");
        bool whole = v.size() >= filler.size() && v.compare(v.size() - filler.size(), filler.size(), filler) == 0;
        lost += !whole;
        EXPECT_TRUE(whole) << "a whole value, iteration " << it;
      }
    }
    printf("load: kill -9 of %s: %d runs, %d killed at work: lost or garbled %d\n", c.what, kIterations, killed, lost);
    EXPECT_EQ(lost, 0);
    EXPECT_GE(killed, kIterations * 3 / 4) << "the writer should be killed while working, not after";
  }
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

// A whole record damaged in place (its frame intact, its key or value not
// one the store writes) is refused when it is read, by a lookup that scans
// the records and by the index a listing or a writer builds; the records
// around it still count.
TEST_F(NvramCommand, DamagedRecordIsRefusedWhenRead) {
  auto record = [](const std::string &k, const std::string &v) {
    std::string r("\xa5S", 2);
    r += static_cast<char>(k.size());
    r += '\0';
    r += static_cast<char>(v.size());
    r += std::string(3, '\0');
    r += k + '\0' + v + '\0' + '\x5a';
    return r;
  };
  const std::string damaged = record("c", std::string("3\0x", 3)) + record("b=x", "1") + record("k\x01", "1") +
                              record("e", "5");
  for (const char *reader : {"get", "show"}) {
    SCOPED_TRACE(reader);
    rm_rf(live);
    ASSERT_EQ(nv({"set", "a=1", "set", "c=2"}).status, 0);
    int fd = open(db.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, damaged.data(), damaged.size()), static_cast<ssize_t>(damaged.size()));
    close(fd);
    if (std::string(reader) == "get") {
      EXPECT_EQ(get("c"), "2");
      EXPECT_EQ(get("e"), "5");
      EXPECT_EQ(get("a"), "1");
    } else {
      EXPECT_EQ(nv({"show"}).out, "a=1\nc=2\ne=5\n");
    }
    // A writer's index refuses it too, and its change lands after it.
    ASSERT_EQ(nv({"set", "d=4"}).status, 0);
    EXPECT_EQ(get("c"), "2");
    EXPECT_EQ(get("e"), "5");
    EXPECT_EQ(nv({"show"}).out, "a=1\nc=2\nd=4\ne=5\n");
  }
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
    const char *what;
    bool damage_prev;
    bool oversize;  // the current file grown past NVRAM_MAX_FILE instead
    const char *want_out;
    std::vector<const char *> want_log;
  } cases[] = {
      {"current damaged", false, false, "first\n", {"nvram: /nvram/nvram.txt is damaged, using the previous copy"}},
      {"both damaged",
       true,
       false,
       "",
       {"nvram: /nvram/nvram.txt is damaged, using the previous copy",
        "nvram: /nvram/nvram.txt.prev is damaged too, starting with no settings"}},
      {"current too large",
       false,
       true,
       "first\n",
       {"nvram: /nvram/nvram.txt is larger than the 524352 bytes a settings file can take",
        "nvram: /nvram/nvram.txt is damaged, using the previous copy"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rm_rf(flash);
    ASSERT_EQ(nv({"set", "a=first", "commit", "set", "a=second", "commit"}).status, 0);
    if (c.oversize) {
      ASSERT_EQ(truncate(saved.c_str(), NVRAM_MAX_FILE + 1), 0);
    }
    for (const std::string &path : {saved, prev}) {
      if (c.oversize) break;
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

// `nvram show` writes no control byte raw: a value cannot drive the
// terminal. Plain values, and the escapes of the saved file, are printed as
// before (scripts read these lines).
TEST_F(NvramCommand, ShowEscapesControlBytes) {
  struct {
    std::string value, shown;
  } cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"with space and \"quotes\" and 'single' $(x) `y`", "with space and \"quotes\" and 'single' $(x) `y`"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"back\\slash", "back\\\\slash"},
      {"l1\nl2\r", "l1\\nl2\\r"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there", "tab\\x09here"},
      {"\x01\x7f", "\\x01\\x7f"},
  };
  std::vector<std::string> line;
  for (size_t i = 0; i < std::size(cases); ++i) line.insert(line.end(), {"set", strfmt("s%zu=", i) + cases[i].value});
  ASSERT_EQ(nv(line).status, 0);
  cmd_result show = nv({"show"});
  ASSERT_EQ(show.status, 0);
  for (char c : show.out) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
  auto m = show_map(show.out);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(m[strfmt("s%zu", i)], cases[i].shown) << i;
  // get is what scripts read values with: the value itself, untouched.
  EXPECT_EQ(get("s5"), cases[5].value);
}

// A process that holds the store lock and hangs does not stop writers for
// good: set and commit give up after their wait, say why, and exit 1; get
// takes no lock and still answers.
TEST_F(NvramCommand, HungLockHolderMakesWritersFailNotHang) {
  ASSERT_EQ(nv({"set", "k=1"}).status, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open((live + "/nvram.lock").c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder took the lock";
  close(ready[0]);
  for (auto argv : std::vector<std::vector<std::string>>{{"timeout", "60", bin, "set", "k=2"},
                                                        {"timeout", "60", bin, "commit"}}) {
    SCOPED_TRACE(argv[3]);
    cmd_result r = run_cmd(argv, env);
    EXPECT_EQ(r.status, 1) << "124: it waited for good";
    EXPECT_NE(r.err.find("locked by another process"), std::string::npos) << r.err;
    EXPECT_EQ(get("k"), "1");
  }
  EXPECT_EQ(access(saved.c_str(), F_OK), -1);
  kill(holder, SIGKILL);
  EXPECT_EQ(wait_status(holder), 128 + SIGKILL);
  ASSERT_EQ(nv({"set", "k=3", "commit"}).status, 0);
  EXPECT_EQ(get("k"), "3");
}

// A restore input is read no further than a settings file can be long:
// an endless one (a device, a pipe) is refused, not read until memory ends.
TEST_F(NvramCommand, RestoreStopsAtTheSizeLimit) {
  ASSERT_EQ(nv({"set", "a=1"}).status, 0);
  std::string big = dir + "/big.txt";
  ASSERT_EQ(write_file(big.c_str(), std::string(NVRAM_MAX_FILE + 1, '#')), 0);
  struct {
    const char *what;
    std::vector<std::string> argv;
  } cases[] = {
      {"/dev/zero", {"timeout", "60", bin, "restore", "/dev/zero"}},
      {"endless pipe", {"timeout", "60", "sh", "-c", "yes | \"$0\" restore /dev/stdin", bin}},
      {"file one byte too long", {bin, "restore", big}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    cmd_result r = run_cmd(c.argv, env);
    EXPECT_EQ(r.status, 1) << "124: it read for good";
    EXPECT_NE(r.err.find("is larger than the 524352 bytes a settings file can take"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(get("a"), "1");
  }
}

// A flash file larger than a settings file can be is not read into memory
// at boot: the previous copy is used. Under a memory limit smaller than
// the file, reading it whole would end the boot.
TEST_F(NvramCommand, OversizedFlashFileIsRefused) {
  ASSERT_EQ(nv({"set", "a=first", "commit", "set", "a=second", "commit"}).status, 0);
  ASSERT_EQ(truncate(saved.c_str(), 200 * 1024 * 1024), 0);  // sparse: costs no disk
  reboot();
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's shadow memory needs more address space than any limit
  // that would show the fault.
  cmd_result r = nv({"get", "a"});
#else
  cmd_result r = run_cmd({"prlimit", "--as=100000000", "--", bin, "get", "a"}, env);
#endif
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first\n");
}

// One C library call of a commit or a set fails (the preloaded fault shim),
// at each call in turn: a commit that fails says so, exits 1 and leaves
// the saved file as it was; one that succeeds wrote the new settings; the
// saved file and its copy always read back whole; nothing is lost.
TEST_F(NvramCommand, FailingCallsNeverLoseOrGarble) {
  std::string fired_log = dir + "/fired";
  // Under the sanitizers the shim comes before their runtime, which they
  // check unless told not to (set here: the first of two entries counts).
  const char *asan = getenv("ASAN_OPTIONS");
  std::string asan_before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
  auto faulted = [&](const std::vector<std::string> &args, const char *call, int nth, int err, const char *path) {
    std::vector<std::string> e = env;
    e.insert(e.end(), {std::string("LD_PRELOAD=") + FAULT_SHIM, std::string("FAULT_CALL=") + call,
                       strfmt("FAULT_NTH=%d", nth), strfmt("FAULT_ERRNO=%d", err), "FAULT_LOG=" + fired_log,
                       std::string("FAULT_PATH=") + path});
    unlink(fired_log.c_str());
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_cmd(argv, e);
  };
  auto fired = [&] { return access(fired_log.c_str(), F_OK) == 0; };

  // The named failures and what the terminal is told.
  struct {
    const char *what, *call, *path;
    int nth, err;
    const char *want_err;
  } named[] = {
      {"the current file cannot be read", "read", "/nvram.txt", 1, EIO, "cannot read"},
      {"the directory cannot be synced", "fsync", "/flash", 1, EIO, "cannot sync"},
      {"the previous copy cannot be kept", "rename", "/nvram.txt.prev", 1, EIO, "cannot keep the previous copy"},
      {"the new file cannot be written", "write", "/nvram.txt.new", 1, ENOSPC, "no space left on the flash"},
      {"the new file cannot be synced", "fsync", "/nvram.txt.new", 1, EIO, "cannot write"},
      {"the new file cannot be read back", "read", "/nvram.txt.new", 1, EIO, "does not read back"},
  };
  int round = 0;
  for (auto &c : named) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(nv({"set", strfmt("n=%d", round++), "commit"}).status, 0);
    ASSERT_EQ(nv({"set", "n=changed"}).status, 0);
    std::string before_saved = slurp(saved), before_prev = slurp(prev);
    cmd_result r = faulted({"commit"}, c.call, c.nth, c.err, c.path);
    ASSERT_TRUE(fired()) << "the failing call was reached";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("nvram: commit failed: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.want_err), std::string::npos) << r.err;
    EXPECT_EQ(slurp(saved), before_saved);
    EXPECT_EQ(slurp(prev), before_prev);
    EXPECT_EQ(access((saved + ".new").c_str(), F_OK), -1) << "no temporary file left";
    EXPECT_EQ(nv({"commit"}).status, 0) << "the next commit works";
  }

  // Every call of a commit and of a set, in turn.
  int runs = 0, failed = 0, lost = 0;
  for (const char *call : {"open", "read", "write", "pwrite", "fsync", "link", "rename", "flock"}) {
    for (int nth = 1; nth < 40; ++nth) {
      SCOPED_TRACE(strfmt("%s #%d", call, nth));
      ASSERT_EQ(nv({"set", strfmt("c=%d", round++), "commit", "set", strfmt("c=%d", round++)}).status, 0);
      std::string want = strfmt("c=%d", round - 1);
      pair_list before, after, copy;
      ASSERT_TRUE(parses(saved, before));
      cmd_result r = faulted({"commit"}, call, nth, EIO, "");
      if (!fired()) break;  // past the last call
      ++runs;
      ASSERT_TRUE(parses(saved, after)) << "the saved file is whole";
      pair_list committed{{"c", want.substr(2)}, {"n", "changed"}};
      lost += r.status == 0 && after != committed;
      if (access(prev.c_str(), F_OK) == 0) {
        EXPECT_TRUE(parses(prev, copy)) << "the copy is whole";
      }
      if (r.status == 0) {
        EXPECT_EQ(after, committed);
      } else {
        ++failed;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("commit failed: "), std::string::npos) << r.err;
        if (r.err.find("may not survive a power cut") == std::string::npos) {
          EXPECT_EQ(after, before);
        }
      }
      lost += get("c") != want.substr(2);
      EXPECT_EQ(get("c"), want.substr(2)) << "the live store is untouched";

      std::string next = strfmt("%d", round++);
      r = faulted({"set", "c=" + next}, call, nth, EIO, "");
      if (fired()) {
        ++runs;
        failed += r.status != 0;
        lost += get("c") != (r.status == 0 ? next : want.substr(2));
        EXPECT_EQ(get("c"), r.status == 0 ? next : want.substr(2)) << r.err;
        if (r.status != 0) {
          EXPECT_NE(r.err.find("cannot set c: "), std::string::npos) << r.err;
        }
      }
    }
  }
  printf("load: one failing call in each of %d runs of a commit or a set: %d failed and said so, lost %d\n", runs,
         failed, lost);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(failed, 10);
  if (asan)
    setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

// A commit needs room for the current file, its previous copy and the new
// file at once. On a full flash the message says when the new file would
// fit without the previous copy (which is still kept: the user decides).
TEST_F(NvramCommand, FullFlashIsReportedWithWhatWouldFit) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  // A 64 KiB flash (16 pages): two commits of 20 KB leave the file and its
  // copy (5 pages each); a file of 28 KB (7 pages) fits only without the copy.
  std::string script =
      "set -e; mkdir /small; mount -t tmpfs -o size=64k tmpfs /small; "
      "export NVRAM_FLASH_DIR=/small; "
      "nvram set v=$(head -c 20000 /dev/zero | tr '\\0' a) commit; "
      "nvram set v=$(head -c 20000 /dev/zero | tr '\\0' b) commit; "
      "cp /small/nvram.txt /small.before; "
      "if nvram set v=$(head -c 28000 /dev/zero | tr '\\0' c) commit; then echo committed; fi; "
      "cmp /small/nvram.txt /small.before && echo unchanged; "
      "ls /small; "
      "nvram set v=$(head -c 50000 /dev/zero | tr '\\0' d) commit || echo failed";
  cmd_result r = run_in_sandbox({"sh", "-c", script});
  EXPECT_EQ(r.out.find("committed"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("unchanged"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("nvram.txt.prev"), std::string::npos) << "the copy is kept\n" << r.out;
  EXPECT_EQ(r.out.find("nvram.txt.new"), std::string::npos) << "no temporary file left\n" << r.out;
  size_t first = r.err.find("nvram: commit failed: no space left on the flash");
  ASSERT_NE(first, std::string::npos) << r.err;
  std::string first_line = r.err.substr(first, r.err.find('\n', first) - first);
  EXPECT_NE(first_line.find("it would fit without the previous copy /small/nvram.txt.prev"), std::string::npos)
      << first_line;
  // 50 KB does not fit even without the copy: no such hint.
  size_t second = r.err.find("nvram: commit failed: no space left", first + 1);
  ASSERT_NE(second, std::string::npos) << r.err;
  std::string second_line = r.err.substr(second, r.err.find('\n', second) - second);
  EXPECT_EQ(second_line.find("would fit"), std::string::npos) << second_line;
  EXPECT_NE(r.out.find("failed"), std::string::npos);
}
