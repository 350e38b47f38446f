#include "platform/sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dryrun.h"
#include "platform/log.h"

// Writes text in place, as a shell's "echo text > path" does: kernel files
// take a value in one write, so the file is not replaced, and only created
// when create is set.
// Never through a symlink; a file that is not there yet is made afresh
// (O_EXCL), so a name taken meanwhile is not written into.
static int write_in_place(const char *path, const char *text, bool create) {
  if (!path || !text) return -1;
  if (dry_run()) {
    // What the kernel file holds now, for the reader to compare.
    std::string now;
    int rfd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (rfd >= 0) {
      char buf[256];
      ssize_t n = read(rfd, buf, sizeof(buf) - 1);
      if (n > 0) now.assign(buf, static_cast<size_t>(n));
      close(rfd);
      while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
    } else if (!create) {
      ov_logerr("service", "cannot open %s: %s\n", path, strerror(errno));
      return -1;
    }
    std::string want = text;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    // Tabs and runs of spaces count as one space (tcp_rmem reads back with tabs).
    auto norm = [](const std::string &t) {
      std::string o;
      for (char c : t) {
        bool sp = c == ' ' || c == '\t';
        if (sp && (o.empty() || o.back() == ' ')) continue;
        o += sp ? ' ' : c;
      }
      while (!o.empty() && o.back() == ' ') o.pop_back();
      return o;
    };
    if (rfd < 0)
      dry_line("write %s: %s (new file)", path, want.c_str());
    else if (norm(now) == norm(want))
      dry_line("write %s: %s (unchanged)", path, want.c_str());
    else
      dry_line("write %s: %s (now %s)", path, want.c_str(), now.c_str());
    return 0;
  }
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    ov_logerr("service", "cannot open %s: %s\n", path, strerror(errno));
    return -1;
  }
  const char *p = text;
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ov_logerr("service", "cannot write \"%s\" to %s: %s\n", text, path, strerror(errno));
      close(fd);
      return -1;
    }
    if (n == 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0 && left == 0) {
    ov_logerr("service", "cannot write \"%s\" to %s: %s\n", text, path, strerror(errno));
    return -1;
  }
  return left == 0 ? 0 : -1;
}

int writeproc(const char *path, const char *text) { return write_in_place(path, text, false); }

int writestr(const char *path, const char *text) { return write_in_place(path, text, true); }

int writeint(const char *path, int value) {
  char num[16];
  ov_snprintf(num, sizeof(num), "%d", value);
  return write_in_place(path, num, true);
}

// A name below a fixed directory: it must not climb out of it.
static bool name_below(const char *name) {
  if (!name || !*name || *name == '/') return false;
  for (const char *p = name; *p;) {
    size_t len = strcspn(p, "/");
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    p += len;
    if (*p == '/') ++p;
  }
  return true;
}

static int write_below(const char *dir, const char *name, const char *text) {
  if (!name_below(name)) {
    ov_logerr("service", "not a name under %s: \"%s\"\n", dir, name ? name : "");
    return -1;
  }
  std::string path = dir;
  path += name;
  return writeproc(path.c_str(), text);
}

int writeprocsys(const char *name, const char *text) { return write_below("/proc/sys/", name, text); }

int writeprocsysnet(const char *name, const char *text) { return write_below("/proc/sys/net/", name, text); }

int writevaproc(const char *text, const char *fmt, ...) {
  // A longer path could not be opened anyway.
  char path[PATH_MAX];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(path, sizeof(path), fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    ov_logerr("service", "path too long for \"%s\"\n", text ? text : "");
    return -1;
  }
  return writeproc(path, text);
}

int set_host_name(const char *name) {
  if (!name) return -1;
  if (dry_run()) {
    dry_line("hostname %s", name);
    return 0;
  }
  return sethostname(name, strlen(name));
}

int set_domain_name(const char *name) {
  if (!name) return -1;
  if (dry_run()) {
    dry_line("domainname %s", name);
    return 0;
  }
  return setdomainname(name, strlen(name));
}

bool f_exists(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}
