// The firewall lock across real processes: serialised takers, a killed
// holder that frees it at once, a hung holder taken over after 10 s (and
// killed when the lock file names it), a renewing holder kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kit/fw_lock.h"

namespace {
double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class FirewallLock : public ::testing::Test {
 protected:
  std::string path;
  void SetUp() override {
    path = std::string(TEST_TMP_DIR) + "/fw_lock." + std::to_string(getpid());
    unlink(path.c_str());
    setenv("FW_LOCK_PATH", path.c_str(), 1);
  }
  void TearDown() override {
    firewall_unlock();
    unsetenv("FW_LOCK_PATH");
    unlink(path.c_str());
    unlink((path + ".takeover").c_str());
  }
};

// A child that takes the lock, reports on fd, holds it for hold_ms (forever
// when negative), releases it and exits.
pid_t holder(int fd, int hold_ms) {
  pid_t pid = fork();
  if (pid == 0) {
    firewall_lock();
    double in = now_s();
    if (hold_ms < 0) {
      if (write(fd, &in, sizeof in) != sizeof in) _exit(2);
      for (;;) pause();
    }
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    double out = now_s();
    firewall_unlock();
    double span[2] = {in, out};
    if (write(fd, span, sizeof span) != sizeof span) _exit(2);
    _exit(0);
  }
  return pid;
}
}  // namespace

TEST_F(FirewallLock, FourTakersAreSerialised) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) kids.push_back(holder(p[1], 80));
  std::vector<std::pair<double, double>> spans;
  for (int i = 0; i < 4; ++i) {
    double span[2];
    ASSERT_EQ(read(p[0], span, sizeof span), static_cast<ssize_t>(sizeof span));
    spans.emplace_back(span[0], span[1]);
  }
  for (pid_t k : kids) {
    int st;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  close(p[0]);
  close(p[1]);
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << i;
}

TEST_F(FirewallLock, KilledHolderDoesNotDelayTheNext) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t kid = holder(p[1], -1);
  double in;
  ASSERT_EQ(read(p[0], &in, sizeof in), static_cast<ssize_t>(sizeof in));
  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
  double t0 = now_s();
  firewall_lock();
  EXPECT_LT(now_s() - t0, 0.5);
  close(p[0]);
  close(p[1]);
}

// A hung holder is taken over after 10 s. The holder hangs for 12 s and
// then writes to after[1] whether it still holds the lock; the call
// returns once it holds it.
static pid_t start_hung_holder(int after[2]) {
  int p[2];
  if (pipe(p) != 0 || pipe(after) != 0) return -1;
  pid_t kid = fork();
  if (kid == 0) {
    firewall_lock();
    double in = now_s();
    if (write(p[1], &in, sizeof in) != sizeof in) _exit(2);
    sleep(12);
    char held = firewall_lock_renew() ? 'y' : 'n';
    if (write(after[1], &held, 1) != 1) _exit(2);
    _exit(0);
  }
  double in;
  if (read(p[0], &in, sizeof in) != static_cast<ssize_t>(sizeof in)) kid = -1;
  close(p[0]);
  close(p[1]);
  return kid;
}

// Ends a child left running and closes the pipe to it.
static void end_child(pid_t kid, int q[2]) {
  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
  close(q[0]);
  close(q[1]);
}

// Takes the lock from the hung holder: after 10 s, well before it wakes.
static void take_over_from_hung() {
  double t0 = now_s();
  firewall_lock();
  double waited = now_s() - t0;
  EXPECT_GE(waited, 9.9);
  EXPECT_LT(waited, 12.0);
}

// When the lock file names another process of this program than the
// holder, that one is left alone: the lock is taken over by replacing the
// file, and the old holder learns at its next step that it lost the lock.
TEST_F(FirewallLock, HungHolderIsTakenOverAfterTenSeconds) {
  int q[2];
  pid_t kid = start_hung_holder(q);
  ASSERT_GT(kid, 0);
  pid_t decoy = fork();
  if (decoy == 0) {
    for (;;) pause();
  }
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%d\n", static_cast<int>(decoy));
  fclose(f);
  take_over_from_hung();
  EXPECT_EQ(kill(decoy, 0), 0) << "the process the file names is left alone";
  char held = '?';
  EXPECT_EQ(read(q[0], &held, 1), 1);
  EXPECT_EQ(held, 'n') << "the old holder finds the lock lost";
  int st = 0;
  EXPECT_EQ(waitpid(kid, &st, 0), kid);
  EXPECT_TRUE(WIFEXITED(st)) << st;
  end_child(decoy, q);
}

// When the lock file names the holder (as every holder writes its id
// there), the holder is killed before the lock is taken, so that it cannot
// act after the new holder.
TEST_F(FirewallLock, HungHolderNamedInTheFileIsKilledFirst) {
  int q[2];
  pid_t kid = start_hung_holder(q);
  ASSERT_GT(kid, 0);
  take_over_from_hung();
  // Its death released the lock: it is gone already.
  int st = 0;
  EXPECT_EQ(waitpid(kid, &st, WNOHANG), kid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  end_child(kid, q);
}

// A holder that renews the lock before each of its steps is never taken
// over, however long it holds it in all, and each renewal finds it held.
TEST_F(FirewallLock, RenewedLockIsNotTakenOver) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t kid = fork();
  if (kid == 0) {
    firewall_lock();
    double in = now_s();
    if (write(p[1], &in, sizeof in) != sizeof in) _exit(2);
    bool held = true;
    for (int i = 0; i < 24; ++i) {
      usleep(500000);
      held = firewall_lock_renew() && held;
    }
    firewall_unlock();
    _exit(held ? 0 : 3);
  }
  double in;
  ASSERT_EQ(read(p[0], &in, sizeof in), static_cast<ssize_t>(sizeof in));
  firewall_lock();
  EXPECT_GE(now_s() - in, 11.9) << "taken only when the holder released it";
  int st = 0;
  EXPECT_EQ(waitpid(kid, &st, 0), kid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  close(p[0]);
  close(p[1]);
}

// What another user or a hard link put under the lock's name is never
// truncated or written: the lock is taken on a fresh file of its own.
TEST_F(FirewallLock, ForeignFileUnderItsNameIsLeftWhole) {
  struct {
    const char *name;
    bool hard_link;  // else: a file of another user
  } cases[] = {{"hard link to another file", true}, {"another user's file", false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string victim = path + ".victim";
    FILE *f = fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me\n", f);
    fclose(f);
    if (c.hard_link) {
      ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(rename(victim.c_str(), path.c_str()), 0);
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    // The planted file stays readable through this descriptor whatever
    // happens to its name.
    int planted = open(path.c_str(), O_RDONLY);
    ASSERT_GE(planted, 0);
    firewall_lock();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    char buf[32] = "";
    EXPECT_EQ(pread(planted, buf, sizeof buf - 1, 0), 8);
    close(planted);
    EXPECT_STREQ(buf, "keep me\n");
    firewall_unlock();
    unlink(path.c_str());
    unlink(victim.c_str());
  }
}
