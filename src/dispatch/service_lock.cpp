#include "dispatch/service_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/file.h"

// Each lock is an exclusive flock on "<dir>/<service>": a holder that dies
// releases it with its descriptor, and the descriptor is close-on-exec, so
// a daemon the operation starts never inherits it. The locks this process
// holds, by service name, so that an operation calling its own service
// in-process does not wait for itself. A child forked without exec shares
// the parent's descriptors but is not the holder: it neither skips the wait
// nor releases the parent's lock.
namespace {
struct held_lock {
  std::string name;
  int fd;
  pid_t owner;
};
std::vector<held_lock> &held() {
  static std::vector<held_lock> locks;
  return locks;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The directory decides who may hold a service's lock: it is used only when
// it is this user's own, mode 0700 and not a symlink (made so when missing),
// as the settings store checks its own. Anyone who made it first could
// otherwise hold every service's lock, or point a lock file elsewhere.
bool lock_dir_usable(const char *dir) {
  struct stat st;
  int found = lstat(dir, &st);
  if (found != 0 && errno == ENOENT) {
    // Exactly 0700 whatever the umask (its parent is root's or sticky:
    // nobody else can replace the new directory). Made by another process
    // at the same moment, it is looked at as found.
    if (make_dir(dir, 0700) == 0 && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      change_mode(dir, 0700);
    found = lstat(dir, &st);
  }
  const char *why = nullptr;
  if (found != 0)
    why = strerror(errno);
  else if (S_ISLNK(st.st_mode))
    why = "is a symlink";
  else if (!S_ISDIR(st.st_mode))
    why = "is not a directory";
  else if (st.st_uid != geteuid())
    why = "belongs to another user";
  else if ((st.st_mode & 07777) != 0700)
    why = "is not of mode 0700";
  if (!why) return true;
  ov_logerr("service", "%s %s, operations are not serialised\n", dir, why);
  return false;
}

// The lock file is only opened and locked, never written or truncated; it is
// opened without following a symlink, and must be a regular file of this
// user's.
int open_lock_file(const char *dir, const char *name) {
  if (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    ov_logerr("service", "%s: no lock file for this name\n", name);
    return -1;
  }
  std::string path = std::string(dir) + "/" + name;
  int fd = open_create(path.c_str(), O_RDONLY | O_NONBLOCK, 0600);
  if (fd < 0) {
    ov_logerr("service", "cannot open %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    ov_logerr("service", "%s is not this program's lock file, not used\n", path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

const char *service_lock_dir() {
  const char *p = getenv("SERVICE_LOCK_DIR");
  return p && *p ? p : "/tmp/.service-locks";
}

bool service_lock_held(const char *name) {
  for (const held_lock &l : held())
    if (l.name == name && l.owner == getpid()) return true;
  return false;
}

lock_result service_lock(const char *name, int wait_seconds) {
  if (service_lock_held(name)) return LOCK_HELD_ALREADY;
  const char *dir = service_lock_dir();
  if (!lock_dir_usable(dir)) return LOCK_NOT_TAKEN;
  int fd = open_lock_file(dir, name);
  if (fd < 0) return LOCK_NOT_TAKEN;
  long long deadline = now_ms() + wait_seconds * 1000LL;
  long nap_ms = 5;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || now_ms() >= deadline) {
      if (errno == EWOULDBLOCK)
        ov_logerr("service", "%s: another operation held its lock for over %d s, going on without it\n", name,
                  wait_seconds);
      else
        ov_logerr("service", "%s: cannot lock: %s\n", name, strerror(errno));
      close(fd);
      return LOCK_NOT_TAKEN;
    }
    struct timespec ts = {0, nap_ms * 1000000L};
    nanosleep(&ts, nullptr);
    if (nap_ms < 50) nap_ms *= 2;
  }
  held().push_back({name, fd, getpid()});
  return LOCK_TAKEN;
}

void service_unlock(const char *name) {
  std::vector<held_lock> &locks = held();
  for (size_t i = 0; i < locks.size(); ++i) {
    if (locks[i].name != name || locks[i].owner != getpid()) continue;
    flock(locks[i].fd, LOCK_UN);
    close(locks[i].fd);
    locks.erase(locks.begin() + static_cast<long>(i));
    return;
  }
}
