#include "kit/fw_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/log.h"

// The firewall lock is an exclusive flock on the lock file, so a holder that
// dies releases it with its last descriptor and two waiters can never both
// hold it. A holder that hangs for more than 10 seconds is taken over: the
// file is replaced by a new one (the hung process keeps a lock on the old,
// unlinked file) under a second lock, so that only one waiter takes over.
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
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st;
  if (fd < 0 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1))
    return fd;
  close(fd);
  ov_logerr("firewall", "%s is not this program's lock file, made afresh\n", path);
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Seconds since the current holder took the lock (it writes the file then).
static double held_for(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
         static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

static void mark_taken(int fd) {
  if (ftruncate(fd, 0) == 0 && pwrite(fd, "L", 1, 0) == 1) {
  }
  futimens(fd, nullptr);
}

static int take_over(const char *path) {
  std::string side = std::string(path) + ".takeover";
  int sfd = open_lock(side.c_str());
  if (sfd >= 0) flock(sfd, LOCK_EX);
  int fd = open_lock(path);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (held_for(path) >= 10) {
      ov_loginfo("firewall", "firewall lock held for over 10 seconds, taking it over\n");
      close(fd);
      unlink(path);
      fd = open_lock(path);
      if (fd >= 0) flock(fd, LOCK_EX);
    } else {
      close(fd);
      fd = -2;  // someone else took it meanwhile: keep waiting
    }
  }
  if (fd >= 0) mark_taken(fd);
  if (sfd >= 0) close(sfd);
  return fd;
}

void firewall_lock() {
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
      struct stat a, b;
      if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) {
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

void firewall_unlock() {
  if (lock_fd < 0) return;
  flock(lock_fd, LOCK_UN);
  close(lock_fd);
  lock_fd = -1;
}
