// The process table: exact names, names longer than the kernel keeps,
// zombies, and killall's reach. Every process looked at here is a copy of
// sleep started by the test under a name of its own.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/proc.h"
#include "platform/run.h"

namespace {
struct sleepers {
  std::string dir;
  std::vector<pid_t> pids;
  sleepers() {
    std::string tmpl = TEST_TMP_DIR "/proc-XXXXXX";
    dir = mkdtemp(&tmpl[0]);
  }
  ~sleepers() {
    for (pid_t p : pids) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  // Starts a copy of sleep named name; its id.
  pid_t start(const std::string &name) {
    std::string path = dir + "/" + name;
    std::string body;
    if (access(path.c_str(), X_OK) != 0) {
      EXPECT_TRUE(read_file("/bin/sleep", body));
      EXPECT_EQ(write_file(path.c_str(), body, 0755), 0);
    }
    const char *argv[] = {path.c_str(), "60", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
    pids.push_back(pid);
    // Until the exec is through, the child still carries this program's name.
    for (int i = 0; i < 500 && proc_name(pid) != name; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(proc_name(pid), name);
    return pid;
  }
  // Waits for pid and reports the signal that ended it (0 if none).
  int reap(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    for (auto it = pids.begin(); it != pids.end(); ++it)
      if (*it == pid) {
        pids.erase(it);
        break;
      }
    return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
};

char state_of(pid_t pid) {
  std::string stat;
  if (!read_file(strfmt("/proc/%d/stat", static_cast<int>(pid)).c_str(), stat)) return '?';
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

std::string unique(const char *prefix) { return strfmt("%s%d", prefix, static_cast<int>(getpid())); }
}  // namespace

TEST(Proc, PidofExactName) {
  sleepers s;
  std::string name = unique("svp");  // at most 10 characters
  pid_t pid = s.start(name);
  EXPECT_EQ(pidof(name.c_str()), pid);
  EXPECT_EQ(pidof(name.substr(0, name.size() - 1).c_str()), -1);  // a prefix
  EXPECT_EQ(pidof((name + "x").c_str()), -1);                     // a longer name
  EXPECT_EQ(pidof(("x" + name).c_str()), -1);
  EXPECT_EQ(pidof(""), -1);
  EXPECT_EQ(pidof(nullptr), -1);
  EXPECT_EQ(pidof(unique("svq").c_str()), -1);
}

TEST(Proc, ZombieIsNotAlive) {
  sleepers s;
  std::string name = unique("svz");
  pid_t pid = s.start(name);
  ASSERT_EQ(pidof(name.c_str()), pid);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Not reaped: it stays in the table as a zombie.
  for (int i = 0; i < 500 && state_of(pid) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(state_of(pid), 'Z');
  EXPECT_EQ(pidof(name.c_str()), -1);
  EXPECT_EQ(killall(name.c_str(), 0), -1);
  EXPECT_EQ(s.reap(pid), SIGKILL);
}

TEST(Proc, LongNames) {
  sleepers s;
  std::string name = unique("svp_long_process_");  // well over 15 characters
  ASSERT_GT(name.size(), 15u);
  pid_t pid = s.start(name);
  EXPECT_EQ(proc_name(pid), name);
  EXPECT_EQ(pidof(name.c_str()), pid);
  // Same first 15 characters, different name.
  EXPECT_EQ(pidof((name + "y").c_str()), -1);
  EXPECT_EQ(pidof(name.substr(0, name.size() - 1).c_str()), -1);
  EXPECT_EQ(pidof(name.substr(0, 16).c_str()), -1);
  EXPECT_EQ(killall((name + "y").c_str(), SIGTERM), -1);
  EXPECT_EQ(killall(name.c_str(), SIGTERM), 0);
  EXPECT_EQ(s.reap(pid), SIGTERM);
}

TEST(Proc, KillallOnlyTheExactName) {
  sleepers s;
  std::string name = unique("svk");  // at most 10 characters
  pid_t a = s.start(name), b = s.start(name), other = s.start(name + "b");
  EXPECT_EQ(killall(name.c_str(), SIGTERM), 0);
  EXPECT_EQ(s.reap(a), SIGTERM);
  EXPECT_EQ(s.reap(b), SIGTERM);
  int st = 0;
  EXPECT_EQ(waitpid(other, &st, WNOHANG), 0);  // the longer name still runs
  EXPECT_EQ(pidof((name + "b").c_str()), other);
  EXPECT_EQ(killall(name.c_str(), SIGTERM), -1);  // none left
  EXPECT_EQ(killall(unique("svnone").c_str(), SIGTERM), -1);
}

TEST(Proc, KillallSparesTheCaller) {
  std::string name = unique("svself");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    if (pidof(name.c_str()) != getpid()) _exit(2);
    // The only process of that name is the caller: nobody gets the signal.
    _exit(killall(name.c_str(), SIGKILL) == -1 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st)) << "signalled " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Proc, NameOfProcess) {
  EXPECT_EQ(proc_name(static_cast<int>(getpid())), "unit_tests");
  EXPECT_EQ(proc_name(0), "");
  EXPECT_EQ(proc_name(-1), "");
  EXPECT_EQ(proc_name(999999999), "");
}

// The pid file is a hint: its pid counts only while it is a live process of
// exactly the name; a stale, foreign, zombie, reused or malformed one never
// makes a process of the name appear, and never hides one the table has.
TEST(Proc, PidFileOnlyForALiveProcessOfTheName) {
  sleepers s;
  std::string name = unique("svf");
  std::string pidfile = s.dir + "/daemon.pid";
  auto holds = [&](const std::string &text) { ASSERT_EQ(write_file(pidfile.c_str(), text, 0644), 0); };

  // Two processes of the name: the one the file names is the one given.
  pid_t first = s.start(name);
  pid_t second = s.start(name);
  holds(strfmt("%d\n", static_cast<int>(second)));
  EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), second);
  holds(strfmt("%d", static_cast<int>(first)));
  EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), first);
  // A file that names something else falls back to the table.
  holds(strfmt("%d\n", static_cast<int>(getpid())));
  EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), first);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  EXPECT_EQ(s.reap(first), SIGKILL);
  ASSERT_EQ(kill(second, SIGKILL), 0);
  EXPECT_EQ(s.reap(second), SIGKILL);

  // No process of the name left: nothing the file says makes one.
  pid_t other = s.start(unique("svo"));
  pid_t zombie = s.start(name);
  ASSERT_EQ(kill(zombie, SIGKILL), 0);
  for (int i = 0; i < 500 && state_of(zombie) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(state_of(zombie), 'Z');
  const std::string cases[] = {
      strfmt("%d\n", static_cast<int>(other)),   // a foreign process
      strfmt("%d\n", static_cast<int>(getpid())),  // this one
      strfmt("%d\n", static_cast<int>(zombie)),  // a zombie of the name
      strfmt("%d\n", static_cast<int>(first)),   // stale: gone
      "", "0\n", "-1\n", " 1\n", "1 2\n", "1\n\n", "99999999999\n", "garbage\n",
  };
  for (const std::string &c : cases) {
    holds(c);
    EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), -1) << c;
  }
  EXPECT_EQ(s.reap(zombie), SIGKILL);
  EXPECT_EQ(pidof_pidfile(name.c_str(), (s.dir + "/missing.pid").c_str()), -1);
  EXPECT_EQ(pidof_pidfile(name.c_str(), s.dir.c_str()), -1);  // a directory
  EXPECT_EQ(pidof_pidfile(name.c_str(), nullptr), -1);
  EXPECT_EQ(pidof_pidfile(nullptr, pidfile.c_str()), -1);
  EXPECT_EQ(pidof_pidfile("", pidfile.c_str()), -1);

  // A reused pid: the process the file names runs another program now.
  std::string shell = s.dir + "/" + name;
  std::string go = s.dir + "/go";
  std::string body;
  ASSERT_TRUE(read_file("/bin/sh", body));
  ASSERT_EQ(unlink(shell.c_str()), 0);  // the sleep copy under the name
  ASSERT_EQ(write_file(shell.c_str(), body, 0755), 0);
  std::string script = strfmt("while [ ! -e '%s' ]; do sleep 0.01; done; exec '%s/%s' 60", go.c_str(),
                              s.dir.c_str(), unique("svo").c_str());
  const char *argv[] = {shell.c_str(), "-c", script.c_str(), nullptr};
  pid_t reused = -1;
  ASSERT_EQ(_evalpid(argv, nullptr, 0, &reused), 0);
  s.pids.push_back(reused);
  for (int i = 0; i < 500 && proc_name(reused) != name; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  holds(strfmt("%d\n", static_cast<int>(reused)));
  EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), reused);
  ASSERT_EQ(write_file(go.c_str(), "", 0644), 0);
  for (int i = 0; i < 500 && proc_name(reused) == name; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(proc_name(reused), unique("svo"));
  EXPECT_EQ(pidof_pidfile(name.c_str(), pidfile.c_str()), -1);
}
