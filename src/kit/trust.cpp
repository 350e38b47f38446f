/*
 * Decides whether a script may be run, by owner, type and mode, and turns a refusal into a log
 * line. script_untrusted judges the file by name, then its directory, then the opened file, and
 * returns the first reason found or null. script_trusted logs that reason unless the file is
 * simply absent.
 */
#include "kit/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/log.h"

static bool owner_ok(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

static const char *file_problem(const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (!owner_ok(st)) return "is not root's own file";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
  return nullptr;
}

const char *script_untrusted(const char *path, bool follow_link, bool *missing) {
  if (missing) *missing = false;
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (missing) *missing = errno == ENOENT;
    return "cannot be read";
  }
  if (S_ISLNK(st.st_mode)) {
    if (!follow_link) return "is a symlink";
    // Overwrites the link's own data in st, so the checks below, the inode comparison included,
    // concern the target.
    if (stat(path, &st) != 0) return "is a dangling symlink";
  }
  if (const char *why = file_problem(st)) return why;

  std::string dir = parent_dir(path);
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return "has no directory";
  if (!owner_ok(ds)) return "is in a directory that is not root's own";
  // Mode 1777 passes through its sticky bit, while 0775 is refused.
  if ((ds.st_mode & (S_IWGRP | S_IWOTH)) && !(ds.st_mode & S_ISVTX))
    return "is in a directory others can write";

  // The file opened is the file checked, and still fine.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return "cannot be opened";
  struct stat fs;
  bool same = fstat(fd, &fs) == 0 && fs.st_dev == st.st_dev && fs.st_ino == st.st_ino;
  close(fd);
  if (!same) return "changed while it was checked";
  // Owner and mode can change while the inode stays the same, so they are judged again from the
  // descriptor.
  return file_problem(fs);
}

bool script_trusted(const char *path, bool follow_link) {
  bool missing = false;
  const char *why = script_untrusted(path, follow_link, &missing);
  if (why && !missing) ov_logerr("service", "%s %s, not run\n", path, why);
  return !why;
}
