// The one file writer: whole files, atomically, with their final mode.
#pragma once
#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

// Writes content to a temporary file in path's directory (a fresh file
// under an unpredictable name, never through a symlink), set to
// mode (0600 for secrets, 0700 for scripts, 0644 otherwise), fsyncs it when
// sync is true, and renames it over path. 0 on success, -1 (logged) if not;
// path is then unchanged.
[[nodiscard]] int write_file(const char *path, std::string_view content, mode_t mode = 0644, bool sync = false);
// The two halves of write_file, for a file that is checked before it
// replaces path: write_temp_beside writes content to that fresh temporary
// file in path's directory ("<path>.XXXXXX", created exclusively, never
// through a symlink, with mode from the start; fsynced when sync) and sets
// *tmp to its name: 0, or -1 (logged) with nothing left behind.
[[nodiscard]] int write_temp_beside(const char *path, std::string_view content, mode_t mode, bool sync,
                                    std::string *tmp);
// rename_over renames tmp over path (the directory fsynced after when
// sync): 0, or -1 (logged) with tmp removed and path unchanged.
[[nodiscard]] int rename_over(const char *tmp, const char *path, bool sync = false);
// Opens path to append to (a log): this user's own regular file with a
// single link, or else a fresh one created with mode (O_EXCL). Whatever
// else has the name (a symlink, another user's file, a hard link) is
// removed, never written through. The descriptor (close-on-exec), or -1
// with errno set. Uses only async-signal-safe calls: the crash handler
// opens its log with it.
int open_log_append(const char *path, mode_t mode);
// Opens path to write from the start. A device or fifo that is there is
// opened as it is ("/dev/null"); anything else under the name is removed
// and a fresh file created with mode (O_EXCL, never through a symlink).
// The descriptor (close-on-exec), or -1 with errno set.
int open_fresh(const char *path, mode_t mode);
// True when nobody but root (or this user) can change where the absolute
// directory path dir leads: every directory on the way is root's (or this
// user's) and not writable by group or others unless sticky (as /tmp), and
// every symlink on the way is root's (or this user's), its target checked
// the same way. A user's /tmp/ppp, or a symlink there, fails. False sets
// errno: ENOENT when a part is missing, EPERM otherwise.
bool dir_path_trusted(const char *dir);
// unlink(path) when dir_path_trusted holds for its directory: a file is
// never removed through a directory another user could point elsewhere.
// Otherwise logged, -1 with errno EPERM (ENOENT, not logged, when a
// directory on the way is missing).
int unlink_trusted(const char *path);
// The changes of the file system besides whole files, each shown instead of
// made in a dry run (platform/dryrun.h): unlink, symlink, mkdir and chmod,
// with their results and errno. append_file appends text to a log-like
// file opened with open_log_append (0, or -1).
int remove_file(const char *path);
// rename(from, to). A dry run shows "rename FROM -> TO" (an installer that
// renames a checked temporary file over its target had better show the
// target's diff itself: dry_file in platform/dryrun.h).
int rename_file(const char *from, const char *to);
int make_symlink(const char *target, const char *path);
int make_dir(const char *path, mode_t mode);
// mkdir -p: each missing directory on the way made with mode; 0 when path
// is a directory at the end, -1 otherwise.
int make_dirs(const char *path, mode_t mode);
int change_mode(const char *path, mode_t mode);
int append_file(const char *path, std::string_view text, mode_t mode = 0644);
// Opens path with O_CREAT added to flags (and O_CLOEXEC, O_NOFOLLOW): a
// lock file, never content (that is write_file's). A dry run creates
// nothing: a file that is there is opened read-only, for a missing one the
// creation is shown and /dev/null stands in.
int open_create(const char *path, int flags, mode_t mode);
// Replaces what the open file fd holds by text (ftruncate, pwrite at 0): a
// lock file's note of its holder. 0, or -1.
int rewrite_fd(int fd, std::string_view text);
// Sets the access and modification times of the open file fd (futimens;
// null: now): a lock's sign of life. 0, or -1.
int stamp_fd(int fd, const struct timespec *times);
// The directory part of path: "/" for "/x", "." when it has no '/'.
std::string parent_dir(std::string_view path);
// Writes text to the named pipe path in one write, without waiting: a pipe
// nobody reads gives -1 with errno ENXIO at once (a blocking open would
// hang until a reader comes). Not a FIFO, or a symlink: -1, EINVAL/ELOOP.
int write_fifo(const char *path, std::string_view text);
// Reads a whole file; false when it cannot be read.
[[nodiscard]] bool read_file(const char *path, std::string &out);
// True when value can stand in a config file line: no newline, carriage
// return or NUL, and none of the characters in forbidden. A caller skips a
// value that fails this and logs it under the key's name. This is the
// file's rule, not a kind of value (those are in platform/values.h): it
// holds for any text, a password or a URL, and what else is forbidden
// depends on the file's quoting.
bool cfg_value_ok(std::string_view value, const char *forbidden = "");
