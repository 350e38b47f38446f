#include "platform/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file.h"
#include "platform/log.h"

extern char **environ;

// A word that a shell would read back as itself without quotes.
static bool bare_word(const char *w) {
  if (!*w) return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(w); *p; ++p) {
    unsigned char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              strchr("_./:=@%+,-", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

// Single quotes with ' as '\''; control bytes as \xHH so that the line
// never breaks.
static void append_quoted(std::string &out, const char *w) {
  if (bare_word(w)) {
    out += w;
    return;
  }
  static const char hex[] = "0123456789abcdef";
  out += '\'';
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(w); *p; ++p) {
    unsigned char c = *p;
    if (c == '\'') {
      out += "'\\''";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
}

std::string trace_quote(const char *const argv[]) {
  std::string out;
  if (!argv) return out;
  for (int i = 0; argv[i]; ++i) {
    if (i) out += ' ';
    append_quoted(out, argv[i]);
  }
  return out;
}

// One line per run, written with a single write() on an O_APPEND
// descriptor so that concurrent processes never interleave their lines.
static void trace_run(const char *const argv[], const char *result) {
  const char *path = getenv("SERVICE_TRACE");
  if (!path || !*path) return;
  std::string line = trace_quote(argv);
  line += " => ";
  line += result;
  line += '\n';
  // Argument vectors may carry secrets: the trace is readable by its owner only.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
}

void trace_record(const char *const argv[], int status) {
  char num[16];
  ov_snprintf(num, sizeof(num), "%d", status);
  trace_run(argv, num);
}

// A descriptor for the child's output, at 3 or above so that the child's
// dup2 onto 1 and 2 always clears close-on-exec.
// Output files often sit in world-writable /tmp: never written through a
// symlink or into someone else's file (platform/file.h).
static int open_outfile(const char *outfile) {
  int fd = *outfile == '>' ? open_log_append(outfile + 1, 0644) : open_fresh(outfile, 0644);
  if (fd >= 0 && fd < 3) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = high;
  }
  return fd;
}

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

static long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

static int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits for pid; with a timeout the child is polled (1 ms at first, backing
// off to 50 ms) and killed with SIGKILL when the time is up.
static int wait_child(pid_t pid, int timeout) {
  int wstatus = 0;
  if (timeout <= 0) {
    while (waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return decode_status(wstatus);
  }
  long deadline = now_ms() + timeout * 1000L;
  long nap = 1;
  for (;;) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    long left = deadline - now_ms();
    if (left <= 0) break;
    sleep_ms(nap < left ? nap : left);
    if (nap < 50) nap *= 2;
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // It may have ended on its own just before the kill.
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) return 124;
  return decode_status(wstatus);
}

// The one place a child is started. path: the program's file, or null to
// search argv[0] on PATH. outfile as for _evalpid; "/dev/null" silences.
static int run_argv(const char *path, const char *const argv[], const char *outfile, int timeout,
                    pid_t *ppid) {
  if (!argv || !argv[0] || !*argv[0]) {
    ov_logerr("service", "empty command not run\n");
    return 127;
  }
  int outfd = -1;
  if (outfile && *outfile) {
    outfd = open_outfile(outfile);
    if (outfd < 0) {
      ov_logerr("service", "cannot open %s for %s: %s\n", outfile, argv[0], strerror(errno));
      trace_record(argv, 127);
      return 127;
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Operations run from boot and hotplug without a terminal: the child
  // never reads the caller's input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outfd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outfd, 1);
    posix_spawn_file_actions_adddup2(&fa, outfd, 2);
  }
  // The child starts with default dispositions and nothing blocked,
  // whatever this process ignores or blocks (SIGPIPE above all).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  char *const *av = const_cast<char *const *>(argv);
  int err = path ? posix_spawn(&pid, path, &fa, &attr, av, environ)
                 : posix_spawnp(&pid, argv[0], &fa, &attr, av, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (outfd >= 0) close(outfd);
  if (err != 0) {
    ov_logerr("service", "cannot run %s: %s\n", argv[0], strerror(err));
    trace_record(argv, 127);
    return 127;
  }
  if (ppid) {
    *ppid = pid;
    char bg[24];
    ov_snprintf(bg, sizeof(bg), "&%d", static_cast<int>(pid));
    trace_run(argv, bg);
    return 0;
  }
  int status = wait_child(pid, timeout);
  trace_record(argv, status);
  return status;
}

int _evalpid(const char *const argv[], const char *outfile, int timeout, pid_t *ppid) {
  return run_argv(nullptr, argv, outfile, timeout, ppid);
}

int _log_evalpid(const char *const argv[], const char *outfile, int timeout, pid_t *ppid) {
  if (argv && argv[0]) ov_loginfo("service", "%s\n", trace_quote(argv).c_str());
  return run_argv(nullptr, argv, outfile, timeout, ppid);
}

namespace runner_detail {
int eval_list(int mode, std::initializer_list<const char *> args) {
  std::vector<const char *> argv(args.begin(), args.end());
  // A trailing null (the habit of null-terminated calls) ends the vector; a
  // null before a real word would silently drop arguments, so that command
  // is not run at all.
  while (!argv.empty() && argv.back() == nullptr) argv.pop_back();
  for (const char *w : argv) {
    if (!w) {
      ov_logerr("service", "%s: null argument, not run\n", argv.empty() || !argv[0] ? "?" : argv[0]);
      return 127;
    }
  }
  argv.push_back(nullptr);
  const char *outfile = (mode & EVAL_SILENT) ? "/dev/null" : nullptr;
  if (mode & EVAL_LOG) return _log_evalpid(argv.data(), outfile, 0, nullptr);
  return _evalpid(argv.data(), outfile, 0, nullptr);
}
}  // namespace runner_detail

int argv_builder::run(const char *outfile, int timeout, pid_t *ppid, bool log) const {
  std::vector<const char *> argv;
  argv.reserve(words.size() + 1);
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return log ? _log_evalpid(argv.data(), outfile, timeout, ppid) : _evalpid(argv.data(), outfile, timeout, ppid);
}

int ov_system(const char *cmdline) {
  if (!cmdline) return 127;
  const char *argv[] = {"sh", "-c", cmdline, nullptr};
  return run_argv("/bin/sh", argv, nullptr, 0, nullptr);
}

int sysprintf(const char *fmt, ...) {
  std::string line;
  va_list ap;
  va_start(ap, fmt);
  vstrappendf(line, fmt, ap);
  va_end(ap);
  return ov_system(line.c_str());
}
