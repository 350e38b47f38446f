#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dryrun.h"
#include "platform/fmt.h"
#include "platform/log.h"

std::string parent_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

int write_temp_beside(const char *path, std::string_view content, mode_t mode, bool sync, std::string *tmp_out) {
  // A dry run shows the file that would replace path (its diff against the
  // current one) and makes no temporary file; the name stands for one.
  if (dry_run()) {
    dry_file(path, content, mode);
    *tmp_out = strfmt("%s.XXXXXX", path);
    return 0;
  }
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
  bool synced = !sync || fsync(fd) == 0;
  if (close(fd) != 0 || !synced) {
    ov_logerr("service", "cannot write %s: %s\n", tmp.c_str(), strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  *tmp_out = tmp;
  return 0;
}

int rename_over(const char *tmp, const char *path, bool sync) {
  if (dry_run()) return 0;  // shown by write_temp_beside
  if (rename(tmp, path) != 0) {
    ov_logerr("service", "cannot replace %s: %s\n", path, strerror(errno));
    unlink(tmp);
    return -1;
  }
  if (sync) {
    std::string dir = parent_dir(path);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return 0;
}

int write_file(const char *path, std::string_view content, mode_t mode, bool sync) {
  std::string tmp;
  if (write_temp_beside(path, content, mode, sync, &tmp) != 0) return -1;
  return rename_over(tmp.c_str(), path, sync);
}

// Creates path afresh: O_EXCL fails on anything there, a symlink included.
// A few tries, as someone may take the name between the unlink and the open.
static int create_fresh(const char *path, int flags, mode_t mode) {
  for (int tries = 0; tries < 3; ++tries) {
    int fd = open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (unlink(path) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// In a dry run a file opened for output is shown and /dev/null stands in.
static int dry_output(const char *what, const char *path) {
  dry_line("file %s: %s", path, what);
  return open("/dev/null", O_WRONLY | O_CLOEXEC);
}

int open_log_append(const char *path, mode_t mode) {
  if (dry_run()) return dry_output("appended to", path);
  int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
      fcntl(fd, F_SETFL, O_APPEND);  // blocking again
      return fd;
    }
    close(fd);
  } else if (errno != ENOENT && errno != ELOOP) {
    return -1;
  }
  // Not there, or not ours to append to: a fresh file of our own.
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  return create_fresh(path, O_WRONLY | O_APPEND, mode);
}

int open_fresh(const char *path, mode_t mode) {
  if (dry_run()) return dry_output("written afresh", path);
  struct stat st;
  if (lstat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)))
    return open(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  return create_fresh(path, O_WRONLY, mode);
}

static bool owner_ok(uid_t uid) { return uid == 0 || uid == geteuid(); }

static bool dir_path_trusted_at(const std::string &dir, int depth) {
  if (dir.empty() || dir[0] != '/' || depth > 8) return false;
  struct stat st;
  if (lstat("/", &st) != 0 || !owner_ok(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  std::string cur;  // the real directory reached so far ("" for /)
  size_t pos = 1;
  while (pos < dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    std::string part = dir.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;  // no climbing: the caller names the path
    std::string next = cur + "/" + part;
    if (lstat(next.c_str(), &st) != 0 || !owner_ok(st.st_uid)) return false;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(next.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return false;
      target[n] = '\0';
      std::string to = target[0] == '/' ? std::string(target) : (cur.empty() ? "" : cur) + "/" + target;
      if (!dir_path_trusted_at(to, depth + 1)) return false;
      char *real = realpath(next.c_str(), nullptr);
      if (!real) return false;
      cur = strcmp(real, "/") == 0 ? "" : real;
      free(real);
      continue;
    }
    if (!S_ISDIR(st.st_mode) || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))) return false;
    cur = next;
  }
  return true;
}

bool dir_path_trusted(const char *dir) {
  errno = 0;
  if (dir && dir_path_trusted_at(dir, 0)) return true;
  if (errno != ENOENT) errno = EPERM;
  return false;
}

int unlink_trusted(const char *path) {
  // A relative path has no directory dir_path_trusted accepts.
  if (!path || !dir_path_trusted(parent_dir(path).c_str())) {
    if (errno == ENOENT) return -1;  // no directory, so nothing to remove
    ov_logerr("service", "%s: its directory is not root's alone, not removed\n", path ? path : "(null)");
    errno = EPERM;
    return -1;
  }
  return remove_file(path);
}

// A change that would be made: shown in a dry run, when there is something
// to change (a file to remove is there).
static bool there(const char *path) {
  struct stat st;
  return path && lstat(path, &st) == 0;
}

int open_create(const char *path, int flags, mode_t mode) {
  if (dry_run()) {
    if (there(path)) return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (flags & O_EXCL) return -1;
    return dry_output("created", path);
  }
  return open(path, flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
}

int rewrite_fd(int fd, std::string_view text) {
  if (ftruncate(fd, 0) != 0) return -1;
  return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

int stamp_fd(int fd, const struct timespec *times) { return futimens(fd, times); }

int remove_file(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  if (dry_run()) {
    if (!there(path)) {
      errno = ENOENT;
      return -1;
    }
    dry_line("remove %s", path);
    dry_gone(strfmt("file:%s", path).c_str());
    return 0;
  }
  return unlink(path);
}

int rename_file(const char *from, const char *to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (dry_run()) {
    dry_line("rename %s -> %s", from, to);
    return 0;
  }
  return rename(from, to);
}

int make_symlink(const char *target, const char *path) {
  if (dry_run()) {
    // As symlink(2): a name that is there (and not removed above) is taken.
    if (there(path) && !dry_is_gone(strfmt("file:%s", path).c_str())) {
      errno = EEXIST;
      return -1;
    }
    dry_line("symlink %s -> %s", path, target);
    return 0;
  }
  return symlink(target, path);
}

int make_dir(const char *path, mode_t mode) {
  if (dry_run()) {
    if (there(path)) {
      errno = EEXIST;
      return -1;
    }
    dry_line("mkdir %s %04o", path, static_cast<unsigned>(mode & 07777));
    return 0;
  }
  return mkdir(path, mode);
}

int make_dirs(const char *path, mode_t mode) {
  std::string p = path ? path : "";
  for (size_t pos = 1; pos <= p.size(); ++pos) {
    if (pos != p.size() && p[pos] != '/') continue;
    std::string part = p.substr(0, pos);
    struct stat st;
    if (stat(part.c_str(), &st) != 0) make_dir(part.c_str(), mode);
  }
  struct stat st;
  return !p.empty() && (dry_run() || (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) ? 0 : -1;
}

int change_mode(const char *path, mode_t mode) {
  if (dry_run()) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if ((st.st_mode & 07777) != (mode & 07777)) dry_line("chmod %s %04o", path, static_cast<unsigned>(mode & 07777));
    return 0;
  }
  return chmod(path, mode);
}

int append_file(const char *path, std::string_view text, mode_t mode) {
  if (dry_run()) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    dry_line("file %s: append %zu lines", path, lines);
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      dry_nest in;
      dry_line("+%.*s", static_cast<int>(end - pos), text.data() + pos);
      pos = end + 1;
    }
    return 0;
  }
  int fd = open_log_append(path, mode);
  if (fd < 0) return -1;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
  return left == 0 ? 0 : -1;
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

int write_fifo(const char *path, std::string_view text) {
  if (dry_run()) {
    size_t n = text.size() - (!text.empty() && text.back() == '\n');
    dry_line("pipe %s: write %.*s", path, static_cast<int>(n), text.data());
    return 0;
  }
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  ssize_t n;
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    errno = n < 0 ? saved : EIO;
    return -1;
  }
  return 0;
}
