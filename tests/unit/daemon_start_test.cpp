// start_daemon_checked with small programs that fail in each way a daemon's
// start can, and one that detaches and stays up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "platform/file.h"
#include "platform/proc.h"

namespace {
// A shell script under dir named name, executable.
std::string script(const std::string &dir, const char *name, const char *body) {
  std::string path = dir + "/" + name;
  EXPECT_EQ(write_file(path.c_str(), std::string("#!/bin/sh\n") + body, 0755), 0);
  return path;
}
}  // namespace

TEST(DaemonStart, FailsWithTheFirstErrorLineOrIsUp) {
  std::string dir = std::string(TEST_TMP_DIR) + "/dstart-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  struct {
    const char *name;
    const char *body;  // null: no such program
    int result;
    const char *err;   // the failure's line, or "" for none
  } cases[] = {
      {"dst-missing", nullptr, 1, "svc: start failed: dst-missing could not be run\n"},
      {"dst-refuses", "echo >&2; echo 'dst-refuses: bad option at line 3' >&2; echo second >&2; exit 3\n", 1,
       "svc: start failed: dst-refuses exited at once: dst-refuses: bad option at line 3\n"},
      {"dst-silent", "exit 2\n", 1, "svc: start failed: dst-silent exited at once with status 2\n"},
      {"dst-gone", "echo 'dst-gone: port taken' >&2; exit 0\n", 1,
       "svc: start failed: dst-gone exited at once: dst-gone: port taken\n"},
      // Forks itself (its process keeps the script's name) and exits 0; the
      // copy closes its error output as a daemon does and ends within 20 s.
      {"dst-up", "[ \"$1\" = bg ] || { \"$0\" bg & exit 0; }\nexec 2>/dev/null\n"
                 "for i in $(seq 200); do sleep 0.1; done\n", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.body ? script(dir, c.name, c.body) : dir + "/" + c.name;
    take_op_failure();
    EXPECT_EQ(start_daemon_checked("svc", path.c_str(), "-x"), c.result);
    EXPECT_EQ(take_op_failure(), c.err);
    int pid = pidof(c.name);
    EXPECT_EQ(pid > 0, c.result == 0);
    if (pid > 0) kill(pid, SIGKILL);
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
}
