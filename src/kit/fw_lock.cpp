#include "kit/fw_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/proc.h"
#include "platform/values.h"

// The firewall lock is an exclusive flock on the lock file, so a holder that
// dies releases it with its last descriptor and two waiters can never both
// hold it. The holder writes its process id into the file when it takes the
// lock. A holder that hangs for more than 10 seconds is taken over, under a
// second lock so that only one waiter takes over: when the file names a live
// process of this program that holds this very lock (the kernel's list of
// locks says so), it is killed first and the lock taken once it is gone, so
// that the old holder can never load its ruleset after the new one. A holder
// that cannot be confirmed is never killed: the file is replaced by a new
// one (the hung process keeps a lock on the old, unlinked file), and the old
// holder finds at its next step (firewall_lock_renew) that the lock is lost.
static int lock_fd = -1;

const char *firewall_lock_path() {
  const char *p = getenv("FW_LOCK_PATH");
  return p && *p ? p : "/tmp/.fw_lock";
}

// The lock file is truncated and written by its holder, so it must be this
// program's own: a file another user put under the name, or a hard link to
// some other file (root's /etc/shadow, say), is removed and a fresh one made
// in its place rather than emptied.
static int open_lock(const char *path) {
  int fd = open_create(path, O_RDWR, 0600);
  struct stat st;
  if (fd < 0 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1))
    return fd;
  close(fd);
  ov_logerr("firewall", "%s is not this program's lock file, made afresh\n", path);
  if (remove_file(path) != 0 && errno != ENOENT) return -1;
  return open_create(path, O_RDWR | O_EXCL, 0600);
}

static std::string side_path(const char *path) { return std::string(path) + ".takeover"; }

// The holder stamps the lock file's modification time with the time since
// boot when it takes or renews the lock, not the wall clock: a clock step
// (the first time sync after boot moves it by years) cannot make a fresh
// holder look hung, or a hung one fresh.
static void stamp(int fd) {
  struct timespec t[2];
  clock_gettime(CLOCK_BOOTTIME, &t[0]);
  t[1] = t[0];
  stamp_fd(fd, t);
}

// Seconds since the current holder took the lock or last renewed it.
static double held_for(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
               static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  // A stamp after now was not made by a holder since boot (a wall-clock
  // time): nothing renews it, so it counts as old.
  return age < 0 ? 1e9 : age;
}

static void mark_taken(int fd) {
  std::string pid = strfmt("%d\n", static_cast<int>(getpid()));
  rewrite_fd(fd, pid);
  stamp(fd);
}

// The process id the holder wrote into the lock file, or -1.
static int recorded_holder(int fd) {
  char buf[16] = "";
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 1 || buf[n - 1] != '\n') return -1;
  buf[n - 1] = '\0';
  long pid;
  return parse_int_in(buf, 2, INT_MAX, &pid) ? static_cast<int>(pid) : -1;
}

// The process that holds the flock on the file st describes, as the
// kernel lists it in /proc/locks ("1: FLOCK  ADVISORY  WRITE <pid>
// <major>:<minor>:<inode> 0 EOF"; waiters are listed with "->" and skipped),
// or -1.
static int kernel_lock_holder(const struct stat &st) {
  std::string locks;
  if (!read_file("/proc/locks", locks)) return -1;
  size_t p = 0;
  while (p < locks.size()) {
    size_t e = locks.find('\n', p);
    std::string line = locks.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? locks.size() : e + 1;
    char kind[16], mode[16], access[16];
    int pid;
    unsigned maj, min;
    unsigned long ino;
    if (sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &maj, &min, &ino) != 7)
      continue;
    if (!strcmp(kind, "FLOCK") && !strcmp(access, "WRITE") && maj == major(st.st_dev) && min == minor(st.st_dev) &&
        ino == st.st_ino)
      return pid;
  }
  return -1;
}

// True when pid runs this program: the same executable as this process, or
// (when the program file was replaced since) the name of one of its forms.
static bool runs_this_program(int pid) {
  char self[PATH_MAX], other[PATH_MAX];
  ssize_t a = readlink("/proc/self/exe", self, sizeof self - 1);
  ssize_t b = readlink(strfmt("/proc/%d/exe", pid).c_str(), other, sizeof other - 1);
  if (a > 0 && b > 0 && a == b && memcmp(self, other, static_cast<size_t>(a)) == 0) return true;
  std::string name = proc_name(pid);
  return name == "service" || name == "rc";
}

// Ends the hung holder of the lock open on fd and takes the lock on the
// same file: only when the file names a live process of this program that
// the kernel lists as the lock's holder. It is killed, and the lock taken
// once its death released it (at most 5 s).
enum class ended { taken, not_confirmed, stuck, other_took };
static ended end_holder(int fd) {
  struct stat st;
  int pid = recorded_holder(fd);
  if (pid <= 1 || pid == getpid() || fstat(fd, &st) != 0 || kernel_lock_holder(st) != pid || !runs_this_program(pid)) {
    ov_logerr("firewall", "firewall lock held for over 10 seconds by a process that is not its recorded holder: "
                          "taken over without ending it\n");
    return ended::not_confirmed;
  }
  ov_logerr("firewall", "firewall lock held for over 10 seconds by process %d: ending it\n", pid);
  if (kill_pid(pid, SIGKILL) != 0 && errno != ESRCH) return ended::stuck;
  for (int i = 0; i < 250; ++i) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return ended::taken;
    // A waiter that does not take over may be quicker to take the freed lock.
    int now = kernel_lock_holder(st);
    if (now > 0 && now != pid) return ended::other_took;
    usleep(20000);
  }
  ov_logerr("firewall", "process %d still holds the firewall lock after it was killed\n", pid);
  return ended::stuck;
}

static int take_over(const char *path) {
  std::string side = side_path(path);
  int sfd = open_lock(side.c_str());
  if (sfd >= 0) flock(sfd, LOCK_EX);
  int fd = open_lock(path);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (held_for(path) < 10) {
      close(fd);
      fd = -2;  // someone else took it or its holder renewed it meanwhile: keep waiting
    } else {
      ov_loginfo("firewall", "firewall lock held for over 10 seconds, taking it over\n");
      ended e = end_holder(fd);
      if (e == ended::other_took) {
        close(fd);
        fd = -2;
      } else if (e != ended::taken) {
        close(fd);
        remove_file(path);
        fd = open_lock(path);
        if (fd >= 0) flock(fd, LOCK_EX);
      }
    }
  }
  if (fd >= 0) mark_taken(fd);
  if (sfd >= 0) close(sfd);
  return fd;
}

static bool same_file(int fd, const char *path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// A dry run takes no firewall lock (nothing it does can race a load, and it
// leaves no lock file behind): the lock is taken as held throughout.
void firewall_lock() {
  if (dry_run()) return;
  const char *path = firewall_lock_path();
  if (lock_fd >= 0) return;  // this process holds it already
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int fd = open_lock(path);
    if (fd < 0) {
      ov_logerr("firewall", "cannot open %s: %s\n", path, strerror(errno));
      return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file may have been replaced by a take-over between open and lock.
      if (same_file(fd, path)) {
        mark_taken(fd);
        lock_fd = fd;
        return;
      }
      close(fd);
      continue;
    }
    close(fd);
    clock_gettime(CLOCK_MONOTONIC, &now);
    double waited = static_cast<double>(now.tv_sec - start.tv_sec) +
                    static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (waited >= 10 && held_for(path) >= 10) {
      int tfd = take_over(path);
      if (tfd >= 0) {
        lock_fd = tfd;
        return;
      }
    }
    usleep(50000);
  }
}

bool firewall_lock_renew() {
  if (lock_fd < 0) return true;  // not taken (logged when it could not be)
  const char *path = firewall_lock_path();
  std::string side = side_path(path);
  // Under the take-over's own lock: a waiter that found the lock held too
  // long is either done with its take-over (and this process dead, or the
  // file replaced) or sees the fresh time.
  int sfd = open_lock(side.c_str());
  if (sfd >= 0) flock(sfd, LOCK_EX);
  bool held = same_file(lock_fd, path);
  if (held) stamp(lock_fd);
  if (sfd >= 0) close(sfd);
  if (!held) ov_logerr("firewall", "the firewall lock was taken over by another process\n");
  return held;
}

void firewall_unlock() {
  if (lock_fd < 0) return;
  flock(lock_fd, LOCK_UN);
  close(lock_fd);
  lock_fd = -1;
}
