// A preloaded library for the e2e tests: makes one C library call of the
// program under test fail, so that every error path of the settings store
// can be reached on the real binary without a broken disk.
//
//   FAULT_CALL=<name>   open, read, write, pwrite, fsync, link, rename, flock
//   FAULT_NTH=<n>       the n-th call of it fails (1 when unset)
//   FAULT_ERRNO=<num>   the error it fails with (EIO when unset)
//   FAULT_PATH=<text>   count only calls on a path (or an fd of a path) that
//                       ends with text
//
// When the fault fires, "fired" is appended to $FAULT_LOG (if set), so a
// test knows the call was reached and does not pass on a path never taken.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char *s, const char *tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

bool path_matches(const char *path) {
  const char *want = getenv("FAULT_PATH");
  return !want || !*want || (path && ends_with(path, want));
}

bool fd_matches(int fd) {
  const char *want = getenv("FAULT_PATH");
  if (!want || !*want) return true;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return ends_with(target, want);
}

int calls = 0;

// True when this call is the one to fail (errno is then set).
bool fire(const char *name, bool matches) {
  const char *which = getenv("FAULT_CALL");
  if (!which || strcmp(which, name) != 0 || !matches) return false;
  const char *nth = getenv("FAULT_NTH");
  if (++calls != (nth ? atoi(nth) : 1)) return false;
  if (const char *log = getenv("FAULT_LOG")) {
    int (*real_open)(const char *, int, ...) = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t (*real_write)(int, const void *, size_t) =
          reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
      if (real_write(fd, "fired\n", 6) != 6) {
      }
      close(fd);
    }
  }
  const char *e = getenv("FAULT_ERRNO");
  errno = e ? atoi(e) : EIO;
  return true;
}

template <class F> F next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {

// open and open64 take a mode only when they create a file.
#define FAULT_OPEN(name)                                                  \
  int name(const char *path, int flags, ...) {                            \
    mode_t mode = 0;                                                      \
    if (flags & (O_CREAT | O_TMPFILE)) {                                  \
      va_list ap;                                                         \
      va_start(ap, flags);                                                \
      mode = static_cast<mode_t>(va_arg(ap, int));                        \
      va_end(ap);                                                         \
    }                                                                     \
    if (fire("open", path_matches(path))) return -1;                      \
    return next<int (*)(const char *, int, ...)>(#name)(path, flags, mode); \
  }
FAULT_OPEN(open)
FAULT_OPEN(open64)

ssize_t read(int fd, void *buf, size_t n) {
  if (fire("read", fd_matches(fd))) return -1;
  return next<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n) {
  if (fire("write", fd_matches(fd))) return -1;
  return next<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
  if (fire("pwrite", fd_matches(fd))) return -1;
  return next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite")(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off) {
  if (fire("pwrite", fd_matches(fd))) return -1;
  return next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64")(fd, buf, n, off);
}

int fsync(int fd) {
  if (fire("fsync", fd_matches(fd))) return -1;
  return next<int (*)(int)>("fsync")(fd);
}

int link(const char *from, const char *to) {
  if (fire("link", path_matches(to))) return -1;
  return next<int (*)(const char *, const char *)>("link")(from, to);
}

int rename(const char *from, const char *to) {
  if (fire("rename", path_matches(to))) return -1;
  return next<int (*)(const char *, const char *)>("rename")(from, to);
}

int flock(int fd, int op) {
  if (fire("flock", fd_matches(fd))) return -1;
  return next<int (*)(int, int)>("flock")(fd, op);
}

}  // extern "C"
