#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fmt.h"
#include "platform/log.h"

int write_file(const char *path, std::string_view content, mode_t mode, bool sync) {
  // An unpredictable name, created fresh (mkostemp: O_CREAT | O_EXCL, so
  // never through a symlink or into a file that is already there, mode
  // 0600): in a world-writable directory nobody can plant the temporary
  // file beforehand, nor make the write fail by taking its name.
  std::string tmp = strfmt("%s.XXXXXX", path);
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) {
    ov_logerr("service", "cannot create %s: %s\n", tmp.c_str(), strerror(errno));
    return -1;
  }
  // The mode is the final one from the start; the umask must not widen or
  // narrow it, so set it exactly on the still-private file.
  if (fchmod(fd, mode) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return -1;
  }
  const char *p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ov_logerr("service", "cannot write %s: %s\n", tmp.c_str(), strerror(errno));
      close(fd);
      unlink(tmp.c_str());
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync && fsync(fd) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return -1;
  }
  if (close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
    ov_logerr("service", "cannot replace %s: %s\n", path, strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  if (sync) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return 0;
}

bool read_file(const char *path, std::string &out) {
  out.clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool cfg_value_ok(std::string_view value, const char *forbidden) {
  for (char c : value) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (forbidden && *forbidden && strchr(forbidden, c)) return false;
  }
  return true;
}
