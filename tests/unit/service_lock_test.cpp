// The per-service lock across forked processes, its directory and files,
// and what the dispatcher does with it and with an operation's failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/service_lock.h"
#include "kit/outcome.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"

namespace {
using strings = std::vector<std::string>;

std::string dir;

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Appends one record to the shared file with a single write.
void note(const std::string &path, const std::string &what) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  if (write(fd, what.data(), what.size()) < 0) {
  }
  close(fd);
}

// A child that takes the lock of name (waiting up to wait s), and exits
// with the result; it holds a taken lock for hold_ms first.
pid_t child_lock(const char *name, int wait, int hold_ms, const std::string &record = "") {
  pid_t pid = fork();
  if (pid == 0) {
    lock_result r = service_lock(name, wait);
    if (r == LOCK_TAKEN) {
      if (!record.empty()) note(record, "in ");
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      if (!record.empty()) note(record, "out ");
      service_unlock(name);
    }
    _exit(r);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Waits until a child holds name (a probe from another child finds it
// busy), at most 5 s.
void wait_until_held(const char *name) {
  for (int i = 0; i < 500; ++i) {
    if (wait_status(child_lock(name, 0, 0)) == LOCK_NOT_TAKEN) return;
    usleep(10000);
  }
  FAIL() << name << " never held";
}

class ServiceLock : public ::testing::Test {
 protected:
  strings log;
  void SetUp() override {
    dir = std::string(TEST_TMP_DIR) + "/svclock-" + std::to_string(getpid());
    std::string rm = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
    setenv("SERVICE_LOCK_DIR", dir.c_str(), 1);
    ov_log_record(&log);
  }
  void TearDown() override {
    ov_log_record(nullptr);
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  bool logged(const std::string &part) const {
    for (const std::string &l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};
}  // namespace

TEST_F(ServiceLock, OneServiceIsSerialisedAcrossProcesses) {
  std::string record = dir + ".record";
  unlink(record.c_str());
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) kids.push_back(child_lock("svc", 10, 30, record));
  for (pid_t k : kids) EXPECT_EQ(wait_status(k), LOCK_TAKEN);
  std::string seen;
  ASSERT_TRUE(read_file(record.c_str(), seen));
  std::string want;
  for (int i = 0; i < 6; ++i) want += "in out ";
  EXPECT_EQ(seen, want);  // never two inside at once
  unlink(record.c_str());
  // The directory was made private.
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ServiceLock, DifferentServicesRunInParallel) {
  pid_t holder = child_lock("one", 10, 1500);
  wait_until_held("one");
  // Another service's lock is free at once while "one" is held.
  EXPECT_EQ(wait_status(child_lock("two", 0, 0)), LOCK_TAKEN);
  EXPECT_EQ(wait_status(holder), LOCK_TAKEN);
}

TEST_F(ServiceLock, AWaitBeyondItsBoundGoesOnWithoutTheLock) {
  pid_t holder = child_lock("busy", 10, 3000);
  wait_until_held("busy");
  long long t0 = now_ms();
  EXPECT_EQ(service_lock("busy", 1), LOCK_NOT_TAKEN);
  EXPECT_GE(now_ms() - t0, 1000);
  EXPECT_FALSE(service_lock_held("busy"));
  EXPECT_TRUE(logged("busy: another operation held its lock for over 1 s, going on without it")) << log.size();
  EXPECT_EQ(wait_status(holder), LOCK_TAKEN);
  // Once released it is taken.
  EXPECT_EQ(service_lock("busy", 1), LOCK_TAKEN);
  service_unlock("busy");
}

TEST_F(ServiceLock, AHeldLockIsNotWaitedForAgain) {
  ASSERT_EQ(service_lock("mine", 1), LOCK_TAKEN);
  EXPECT_TRUE(service_lock_held("mine"));
  long long t0 = now_ms();
  EXPECT_EQ(service_lock("mine", 5), LOCK_HELD_ALREADY);
  EXPECT_LT(now_ms() - t0, 1000);
  // Another process still cannot have it.
  EXPECT_EQ(wait_status(child_lock("mine", 0, 0)), LOCK_NOT_TAKEN);
  service_unlock("mine");
  EXPECT_FALSE(service_lock_held("mine"));
  EXPECT_EQ(wait_status(child_lock("mine", 0, 0)), LOCK_TAKEN);
}

TEST_F(ServiceLock, ADirectoryOrFileNotThisProgramsIsRefused) {
  std::string other = dir + ".other";
  struct {
    const char *name;
    std::string make;     // shell that makes the directory (or file) at $L
    const char *why;      // the log line's reason
  } cases[] = {
      {"symlink", "mkdir -m 0700 '" + other + "' && ln -s '" + other + "' \"$L\"", "is a symlink"},
      {"mode 0755", "mkdir -m 0755 \"$L\"", "is not of mode 0700"},
      {"mode 0770", "mkdir -m 0770 \"$L\"", "is not of mode 0700"},
      {"another user's", "mkdir -m 0700 \"$L\" && chown 65534 \"$L\"", "belongs to another user"},
      {"a file", "touch \"$L\"", "is not a directory"},
      {"lock file a symlink", "mkdir -m 0700 \"$L\" && ln -s '" + other + "' \"$L/svc\"", "cannot open"},
      {"lock file another user's", "mkdir -m 0700 \"$L\" && touch \"$L/svc\" && chown 65534 \"$L/svc\"",
       "is not this program's lock file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string sh = "rm -rf '" + dir + "' '" + other + "'; L='" + dir + "'; " + c.make;
    ASSERT_EQ(system(sh.c_str()), 0) << sh;
    log.clear();
    EXPECT_EQ(service_lock("svc", 1), LOCK_NOT_TAKEN);
    EXPECT_FALSE(service_lock_held("svc"));
    EXPECT_TRUE(logged(c.why)) << (log.empty() ? "" : log.back());
    // Nothing was made or changed through the symlink.
    struct stat st;
    EXPECT_NE(lstat((other + "/svc").c_str(), &st), 0);
  }
  std::string rm = "rm -rf '" + other + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
}

// The dispatcher holds the service's lock around the whole operation; a
// nested take of the same service does not wait; a failure said through
// kit/outcome.h is status 1 with its line on standard error; other results
// stay 0 as before.
namespace {
lock_result seen_inside = LOCK_NOT_TAKEN;
int held_elsewhere = -1;
int op_checks() {
  seen_inside = service_lock("locked", 30);
  held_elsewhere = wait_status(child_lock("locked", 0, 0));
  return 0;
}
int op_fails() { return op_failed("failing", "start", "the daemon exited at once: %s", "bad option\nmore"); }
int op_returns_one() { return 1; }  // a stop that found its daemon running
const service_entry table[] = {
    {"locked", op_checks, nullptr, nullptr, op_checks, nullptr, nullptr},
    {"failing", op_fails, nullptr, nullptr, op_returns_one, nullptr, nullptr},
};
int dispatch(strings words) {
  std::vector<char *> argv;
  std::string prog = "service";
  argv.push_back(&prog[0]);
  for (auto &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return service_dispatch_table(table, 2, static_cast<int>(argv.size() - 1), argv.data());
}
}  // namespace

TEST_F(ServiceLock, DispatcherHoldsTheLockAndReportsFailures) {
  nvram_use_memory();
  for (const char *method : {"start", "stop", "restart"}) {
    SCOPED_TRACE(method);
    seen_inside = LOCK_NOT_TAKEN;
    held_elsewhere = -1;
    EXPECT_EQ(dispatch({"locked", method}), 0);
    EXPECT_EQ(seen_inside, LOCK_HELD_ALREADY);
    EXPECT_EQ(held_elsewhere, LOCK_NOT_TAKEN);
    EXPECT_FALSE(service_lock_held("locked"));  // released after the operation
  }
  struct {
    const char *method;
    int status;
    const char *err;
  } cases[] = {
      {"start", 1, "failing: start failed: the daemon exited at once: bad option\n"},
      {"restart", 1, "failing: start failed: the daemon exited at once: bad option\n"},
      {"stop", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    log.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch({"failing", c.method}), c.status);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.err);
    if (*c.err) {
      EXPECT_TRUE(logged(err.substr(0, err.size() - 1)));
    }
  }
}
