// The command runner: exit statuses, timeouts, background starts, output
// redirection, argument vectors that reach the program unchanged, the trace
// file, and the module tools run word by word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/modules.h"
#include "platform/run.h"

namespace {
struct temp_dir {
  std::string path;
  temp_dir() {
    std::string tmpl = TEST_TMP_DIR "/run-XXXXXX";
    path = mkdtemp(&tmpl[0]);
  }
  ~temp_dir() {
    std::string rm = "rm -rf '" + path + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  std::string file(const char *name) const { return path + "/" + name; }
};

// Sets an environment variable for the life of the object.
struct env_guard {
  std::string name;
  bool had;
  std::string old;
  env_guard(const char *n, const char *value) : name(n) {
    const char *v = getenv(n);
    had = v != nullptr;
    if (had) old = v;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~env_guard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

std::string slurp(const std::string &path) {
  std::string s;
  if (!read_file(path.c_str(), s)) return "<unreadable>";
  return s;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start) + "<no newline>");
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Redirects this process's fd to a file while alive; text() reads it back.
struct capture_fd {
  int fd, saved;
  std::string path;
  capture_fd(int which, const std::string &file) : fd(which), path(file) {
    fflush(nullptr);
    saved = dup(fd);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(f, fd);
    close(f);
  }
  void restore() {
    if (saved < 0) return;
    fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    saved = -1;
  }
  ~capture_fd() { restore(); }
  std::string text() {
    restore();
    return slurp(path);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

TEST(Runner, ExitStatuses) {
  struct {
    std::vector<const char *> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "exit 255"}, 255},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {{"no-such-program-for-the-runner"}, 127},
      {{"/nonexistent/dir/prog"}, 127},
      {{TEST_TMP_DIR}, 127},  // a directory cannot be run
  };
  for (auto &c : cases) {
    std::vector<const char *> argv = c.argv;
    argv.push_back(nullptr);
    EXPECT_EQ(_evalpid(argv.data(), nullptr, 0, nullptr), c.status) << argv[0];
    EXPECT_EQ(_log_evalpid(argv.data(), nullptr, 0, nullptr), c.status) << argv[0];
  }
  EXPECT_EQ(eval_va("sh", "-c", "exit 4"), 4);
  EXPECT_EQ(log_eval_va("sh", "-c", "exit 5"), 5);
  EXPECT_EQ(eval_va_silence("sh", "-c", "exit 6"), 6);
  EXPECT_EQ(eval_va("no-such-program-for-the-runner"), 127);
  EXPECT_EQ(argv_builder().add("sh").add("-c").add(std::string("exit 7")).run(), 7);
  EXPECT_EQ(argv_builder().add("sh").add("-c").add("exit 8").run(nullptr, 0, nullptr, true), 8);
  EXPECT_EQ(argv_builder().run(), 127);
  EXPECT_EQ(sysprintf("exit %d", 9), 9);
  EXPECT_EQ(ov_system("exit 10"), 10);
}

TEST(Runner, NullArguments) {
  temp_dir d;
  std::string marker = d.file("ran");
  std::string script = "touch '" + marker + "'";
  // A trailing null is the end of the vector.
  EXPECT_EQ(eval_va("sh", "-c", script.c_str(), static_cast<const char *>(nullptr)), 0);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  unlink(marker.c_str());
  // A null before a word would drop arguments: nothing runs.
  EXPECT_EQ(eval_va("sh", static_cast<const char *>(nullptr), "-c", script.c_str()), 127);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(Runner, TimeoutKills) {
  const char *argv[] = {"sleep", "60", nullptr};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(_evalpid(argv, nullptr, 1, nullptr), 124);
  EXPECT_LT(seconds_since(t0), 20.0);  // killed, not waited for
  // A program that ends before its time gives its own status.
  const char *quick[] = {"sh", "-c", "exit 7", nullptr};
  EXPECT_EQ(_evalpid(quick, nullptr, 30, nullptr), 7);
  const char *signalled[] = {"sh", "-c", "kill -TERM $$", nullptr};
  EXPECT_EQ(_evalpid(signalled, nullptr, 30, nullptr), 128 + SIGTERM);
  EXPECT_EQ(_evalpid(argv, nullptr, 1, nullptr), 124);
}

TEST(Runner, BackgroundDoesNotWait) {
  const char *argv[] = {"sleep", "60", nullptr};
  pid_t pid = -1;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
  EXPECT_LT(seconds_since(t0), 20.0);
  ASSERT_GT(pid, 0);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0);  // still running: the call did not wait
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

  pid = -1;
  EXPECT_EQ(_log_evalpid(argv, nullptr, 0, &pid), 0);
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
}

TEST(Runner, OutfileTruncateAppend) {
  temp_dir d;
  std::string out = d.file("out");
  ASSERT_EQ(write_file(out.c_str(), "old contents\n"), 0);
  const char *argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
  EXPECT_EQ(_evalpid(argv, out.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out), "out\nerr\n");
  std::string app = ">" + out;
  EXPECT_EQ(_evalpid(argv, app.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out), "out\nerr\nout\nerr\n");
  // Appending creates the file too.
  std::string fresh = ">" + d.file("fresh");
  EXPECT_EQ(_evalpid(argv, fresh.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(d.file("fresh")), "out\nerr\n");
  // An output file that cannot be opened: the program does not run.
  std::string marker = d.file("ran");
  std::string script = "touch '" + marker + "'";
  const char *touch[] = {"sh", "-c", script.c_str(), nullptr};
  std::string bad = d.file("no-such-dir/out");
  EXPECT_EQ(_evalpid(touch, bad.c_str(), 0, nullptr), 127);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(Runner, PipeFeedsInputAndCapturesOutput) {
  // More than a pipe holds in each direction: the input is fed while the
  // output is drained, so neither side stalls.
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += strfmt("line %d\n", i);
  struct {
    const char *name;
    std::vector<const char *> argv;
    std::string input;
    bool split;        // out and err into two strings (else one, or none)
    bool keep;         // capture at all
    int status;
    std::string out, err;
  } cases[] = {
      {"input through and back", {"cat"}, big, true, true, 0, big, ""},
      {"no input reads end of file", {"cat"}, "", true, true, 0, "", ""},
      {"out and err apart", {"sh", "-c", "echo o; echo e >&2; exit 3"}, "", true, true, 3, "o\n", "e\n"},
      {"out and err together, in order", {"sh", "-c", "echo 1; echo 2 >&2; echo 3"}, "", false, true, 0, "1\n2\n3\n",
       "1\n2\n3\n"},
      {"discarded", {"sh", "-c", "echo o; echo e >&2"}, "x\n", true, false, 0, "", ""},
      // A child that reads nothing and ends: the unread input is dropped and
      // this process is not killed by SIGPIPE.
      {"input never read", {"true"}, big, true, true, 0, "", ""},
      {"no such program", {"no-such-program-xyz"}, "", true, true, 127, "", ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char *> argv = c.argv;
    argv.push_back(nullptr);
    std::string out = "old:", err = "old:";
    int st;
    if (!c.keep)
      st = _evalpid_pipe(argv.data(), c.input, nullptr, nullptr, 30);
    else if (c.split)
      st = _evalpid_pipe(argv.data(), c.input, &out, &err, 30);
    else
      st = _evalpid_pipe(argv.data(), c.input, &out, &out, 30);
    EXPECT_EQ(st, c.status);
    if (!c.keep) continue;
    // Appended to what the strings held.
    EXPECT_TRUE(out == "old:" + c.out) << out.substr(0, 200);
    if (c.split) {
      EXPECT_EQ(err, "old:" + c.err);
    }
  }
}

TEST(Runner, PipeTimeoutKills) {
  std::string out;
  // Still writing, holding its output open, or with its output closed but
  // still running: each is killed when the time is up.
  const char *writer[] = {"sh", "-c", "while :; do echo x; sleep 0.1; done", nullptr};
  const char *holder[] = {"sleep", "60", nullptr};
  const char *closed[] = {"sh", "-c", "exec >&- 2>&-; sleep 60", nullptr};
  for (const char *const *argv : {writer, holder, closed}) {
    SCOPED_TRACE(argv[2] ? argv[2] : argv[1]);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(_evalpid_pipe(argv, "", &out, &out, 1), 124);
    EXPECT_LT(seconds_since(t0), 20.0);
  }
}

TEST(Runner, SilenceDiscardsOutput) {
  temp_dir d;
  {
    capture_fd out(1, d.file("stdout")), err(2, d.file("stderr"));
    int rc = eval_va_silence("sh", "-c", "echo to-out; echo to-err >&2");
    std::string o = out.text(), e = err.text();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o, "");
    EXPECT_EQ(e, "");
  }
  // Without silence the same output reaches the inherited descriptors.
  {
    capture_fd out(1, d.file("stdout")), err(2, d.file("stderr"));
    int rc = eval_va("sh", "-c", "echo to-out; echo to-err >&2");
    std::string e = err.text(), o = out.text();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o, "to-out\n");
    EXPECT_EQ(e, "to-err\n");
  }
}

TEST(Runner, StdinIsDevNull) {
  temp_dir d;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "leak\n", 5), 5);
  close(p[1]);
  int saved = dup(0);
  dup2(p[0], 0);
  close(p[0]);
  std::string out = d.file("out");
  const char *argv[] = {"cat", nullptr};
  int rc = _evalpid(argv, out.c_str(), 10, nullptr);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(out), "");
}

TEST(Runner, ChildSignalsAreDefault) {
  temp_dir d;
  struct sigaction ign = {}, old_pipe = {}, old_hup = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);
  sigaction(SIGHUP, &ign, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  std::string out = d.file("status");
  const char *argv[] = {"cat", "/proc/self/status", nullptr};
  int rc = _evalpid(argv, out.c_str(), 10, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  ASSERT_EQ(rc, 0);
  std::string status = slurp(out);
  auto mask_of = [&](const char *key) {
    size_t at = status.find(key);
    return at == std::string::npos ? ~0ull : strtoull(status.c_str() + at + strlen(key), nullptr, 16);
  };
  // Signals 32 and 33 are the C library's own: it sets them in the child
  // itself and lets no program choose them.
  const unsigned long long libc_internal = 3ull << 31;
  EXPECT_EQ(mask_of("SigIgn:\t") & ~libc_internal, 0ull) << status;
  EXPECT_EQ(mask_of("SigBlk:\t") & ~libc_internal, 0ull) << status;
}

TEST(Runner, HostileWordsArriveUnchanged) {
  temp_dir d;
  std::vector<std::string> words = {
      "two words", "it's", "\"double\"", "new\nline", "semi;colon", "$(touch " + d.file("pwned") + ")",
      "`id`",      "> " + d.file("pwned"), "a|b",      "&",          "",
      "-n",        "--",      "*",          "\t tab",    "\\back\\slash", "$HOME",
      "caf\xc3\xa9",
  };
  argv_builder b;
  b.add("printf").add("%s\\0");
  for (auto &w : words) b.add(w);
  std::string out = d.file("out");
  ASSERT_EQ(b.run(out.c_str()), 0);
  std::string got = slurp(out);
  std::vector<std::string> back;
  size_t start = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] == '\0') {
      back.push_back(got.substr(start, i - start));
      start = i + 1;
    }
  EXPECT_EQ(back, words);
  EXPECT_NE(access(d.file("pwned").c_str(), F_OK), 0);

  // The same through the variadic form.
  ASSERT_EQ(_evalpid(std::vector<const char *>{"printf", "%s\\0", "a b", "x;y", "$(z)", nullptr}.data(),
                     out.c_str(), 0, nullptr),
            0);
  EXPECT_EQ(slurp(out), std::string("a b\0x;y\0$(z)\0", 13));
}

TEST(Runner, TraceQuoting) {
  struct {
    std::vector<const char *> argv;
    const char *quoted;
  } cases[] = {
      {{"ip", "link", "set", "br0", "up"}, "ip link set br0 up"},
      {{"echo", "a b", "it's"}, "echo 'a b' 'it'\\''s'"},
      {{"x", ""}, "x ''"},
      {{"iptables", "-A", "INPUT", "-s", "192.168.1.0/24", "-j", "ACCEPT"},
       "iptables -A INPUT -s 192.168.1.0/24 -j ACCEPT"},
      {{"a_b.c/d:e=f@g%h+i,j-k"}, "a_b.c/d:e=f@g%h+i,j-k"},
      {{"new\nline"}, "'new\\x0aline'"},
      {{"cr\r", "tab\t", "del\x7f", "\x01"}, "'cr\\x0d' 'tab\\x09' 'del\\x7f' '\\x01'"},
      {{"semi;colon", "$(reboot)", "`id`", ">file", "a|b", "&"},
       "'semi;colon' '$(reboot)' '`id`' '>file' 'a|b' '&'"},
      {{"*", "~", "a\\b", "\"q\""}, "'*' '~' 'a\\b' '\"q\"'"},
      {{"''"}, "''\\'''\\'''"},
      {{"caf\xc3\xa9"}, "'caf\xc3\xa9'"},
  };
  for (auto &c : cases) {
    std::vector<const char *> argv = c.argv;
    argv.push_back(nullptr);
    EXPECT_EQ(trace_quote(argv.data()), c.quoted);
  }
}

TEST(Runner, TraceLines) {
  temp_dir d;
  std::string trace = d.file("trace");
  env_guard g("SERVICE_TRACE", trace.c_str());
  std::string out = d.file("out");
  struct {
    std::vector<const char *> argv;
    const char *outfile;
    int timeout;
    std::string line;
  } cases[] = {
      {{"true"}, nullptr, 0, "true => 0"},
      {{"sh", "-c", "exit 3"}, nullptr, 0, "sh -c 'exit 3' => 3"},
      {{"echo", "a b", "it's"}, out.c_str(), 0, "echo 'a b' 'it'\\''s' => 0"},
      {{"sh", "-c", "kill -KILL $$"}, nullptr, 0, "sh -c 'kill -KILL $$' => 137"},
      {{"no-such-program-for-the-runner", "x\ny"}, nullptr, 0, "no-such-program-for-the-runner 'x\\x0ay' => 127"},
      {{"sleep", "60"}, nullptr, 1, "sleep 60 => 124"},
  };
  size_t expect_lines = 0;
  for (auto &c : cases) {
    std::vector<const char *> argv = c.argv;
    argv.push_back(nullptr);
    _evalpid(argv.data(), c.outfile, c.timeout, nullptr);
    auto lines = lines_of(slurp(trace));
    ASSERT_EQ(lines.size(), ++expect_lines) << c.line;
    EXPECT_EQ(lines.back(), c.line);
  }
  struct stat st;
  ASSERT_EQ(stat(trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The other entry points trace the same way; the shell forms as sh -c.
  struct {
    int (*run)();
    std::string line;
  } entries[] = {
      {[] { return eval_va("sh", "-c", "exit 4"); }, "sh -c 'exit 4' => 4"},
      {[] { return log_eval_va("true", "a;b"); }, "true 'a;b' => 0"},
      {[] { return eval_va_silence("echo", "quiet"); }, "echo quiet => 0"},
      {[] { return argv_builder().add("true").add("x y").run(); }, "true 'x y' => 0"},
      {[] { return sysprintf("exit %d", 5); }, "sh -c 'exit 5' => 5"},
      {[] { return ov_system("true; true"); }, "sh -c 'true; true' => 0"},
  };
  for (auto &e : entries) {
    e.run();
    auto lines = lines_of(slurp(trace));
    ASSERT_EQ(lines.size(), ++expect_lines) << e.line;
    EXPECT_EQ(lines.back(), e.line);
  }

  pid_t pid = -1;
  const char *bg[] = {"sleep", "60", nullptr};
  ASSERT_EQ(_evalpid(bg, nullptr, 0, &pid), 0);
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  auto lines = lines_of(slurp(trace));
  ASSERT_EQ(lines.size(), ++expect_lines);
  EXPECT_EQ(lines.back(), strfmt("sleep 60 => &%d", static_cast<int>(pid)));
}

TEST(Runner, ConcurrentTraceWritersDoNotInterleave) {
  temp_dir d;
  std::string trace = d.file("trace");
  env_guard g("SERVICE_TRACE", trace.c_str());
  const int writers = 8, runs = 40;
  // Long lines make a torn or interleaved write easy to see.
  auto word_of = [](int w) { return strfmt("w%d-", w) + std::string(3000, static_cast<char>('a' + w)); };
  std::vector<pid_t> kids;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string word = word_of(w);
      const char *argv[] = {"true", word.c_str(), nullptr};
      int bad = 0;
      for (int i = 0; i < runs; ++i) bad += _evalpid(argv, nullptr, 0, nullptr) != 0;
      _exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::map<std::string, int> expected;
  for (int w = 0; w < writers; ++w) expected["true " + word_of(w) + " => 0"] = 0;
  auto lines = lines_of(slurp(trace));
  EXPECT_EQ(lines.size(), static_cast<size_t>(writers * runs));
  int malformed = 0;
  for (auto &l : lines) {
    auto it = expected.find(l);
    if (it == expected.end())
      ++malformed;
    else
      ++it->second;
  }
  EXPECT_EQ(malformed, 0);
  for (auto &e : expected) EXPECT_EQ(e.second, runs);
}

namespace {
// A directory holding recording fakes of the module tools, alone on PATH:
// nothing real can be found, so nothing real runs. A name starting with
// "fail_" makes the tool fail. The list of loaded modules is the file
// "modules" there (missing until a test writes it); it is read afresh for
// each fixture.
struct fake_module_tools {
  temp_dir d;
  std::string log;
  env_guard path;
  env_guard list;
  fake_module_tools() : log(d.file("calls")), path("PATH", d.path.c_str()), list("PROC_MODULES", d.file("modules").c_str()) {
    for (const char *tool : {"insmod", "rmmod"}) {
      std::string body = strfmt("#!/bin/sh\necho \"%s $*\" >> '%s'\ncase $1 in fail_*) exit 1 ;; esac\n", tool, log.c_str());
      EXPECT_EQ(write_file(d.file(tool).c_str(), body, 0755), 0);
    }
    modules_forget();
  }
  ~fake_module_tools() { modules_forget(); }
  std::string calls() {
    std::string s;
    if (!read_file(log.c_str(), s)) return "";
    unlink(log.c_str());
    return s;
  }
};
}  // namespace

// Without a list of loaded modules every name gets its tool.
TEST(Modules, EachNameInOrder) {
  fake_module_tools t;
  ASSERT_EQ(access(t.d.file("insmod").c_str(), X_OK), 0);
  ASSERT_EQ(access(t.d.file("rmmod").c_str(), X_OK), 0);
  struct {
    int (*fn)(const char *);
    const char *list;
    const char *calls;
  } cases[] = {
      {insmod, "fake_a fake_b fake_c", "insmod fake_a\ninsmod fake_b\ninsmod fake_c\n"},
      {rmmod, "fake_c fake_b fake_a", "rmmod fake_c\nrmmod fake_b\nrmmod fake_a\n"},
      {insmod, "   fake_x    fake_y  ", "insmod fake_x\ninsmod fake_y\n"},
      {insmod, "fake_one", "insmod fake_one\n"},
      {insmod, "fake_one", "insmod fake_one\n"},
      {insmod, "", ""},
      {rmmod, "   ", ""},
      {insmod, nullptr, ""},
      // An option word is not a module name.
      {rmmod, "-f fake_a --all fake_b", "rmmod fake_a\nrmmod fake_b\n"},
  };
  for (auto &c : cases) {
    c.fn(c.list);
    EXPECT_EQ(t.calls(), c.calls) << (c.list ? c.list : "(null)");
  }
  // A name too long to be a module is skipped whole, never cut short.
  std::string longlist = "fake_a " + std::string(300, 'm') + " fake_b";
  insmod(longlist.c_str());
  EXPECT_EQ(t.calls(), "insmod fake_a\ninsmod fake_b\n");
}

// With the kernel's list a tool runs only for a module not in the state it
// brings it to, and what a successful run did is remembered; the list is
// read once (later changes to the file are not seen by this process).
TEST(Modules, ToolsOnlyForModulesNotInThatState) {
  fake_module_tools t;
  ASSERT_EQ(write_file(t.d.file("modules").c_str(),
                       "fake_loaded 16384 0 - Live 0x0000000000000000\n"
                       "fake_dash_name 4096 1 fake_loaded, Live 0x0000000000000000\n"
                       "fake_other 4096 0 - Live 0x0000000000000000 (O)\n",
                       0644),
            0);
  struct {
    int (*fn)(const char *);
    const char *list;
    const char *calls;
    int failed;  // modules not in the state asked for afterwards
  } cases[] = {
      {insmod, "fake_loaded fake_a fake_other", "insmod fake_a\n", 0},
      {insmod, "fake_a", "", 0},                       // loaded by the run above
      {insmod, "fake-dash-name", "", 0},               // the kernel lists '-' as '_'
      {rmmod, "fake_b fake_loaded", "rmmod fake_loaded\n", 0},
      {rmmod, "fake_loaded", "", 0},                   // gone by the run above
      {insmod, "fake_loaded", "insmod fake_loaded\n", 0},
      {rmmod, "fake-dash-name", "rmmod fake-dash-name\n", 0},  // the name as given
      // A tool that fails changes nothing that is known, and says so.
      {insmod, "fail_load", "insmod fail_load\n", 1},
      {insmod, "fail_load", "insmod fail_load\n", 1},
      {rmmod, "fail_load", "", 0},
      {insmod, "fail_load fake_a -x", "insmod fail_load\n", 2},  // an option is no module either
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.fn(c.list), c.failed) << c.list;
    EXPECT_EQ(t.calls(), c.calls) << c.list;
  }
  ASSERT_EQ(write_file(t.d.file("modules").c_str(), "", 0644), 0);
  rmmod("fake_other");
  EXPECT_EQ(t.calls(), "rmmod fake_other\n") << "read once";
  // An empty list: nothing is loaded.
  modules_forget();
  rmmod("fake_other");
  insmod("fake_other");
  EXPECT_EQ(t.calls(), "insmod fake_other\n");
}
