#include "platform/run.h"

#include <fcntl.h>
#include <poll.h>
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
#include <string>
#include <vector>

#include "platform/dryrun.h"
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

// Words that stand for a secret in every trace, log and dry-run line.
static std::vector<std::string> &secret_words() {
  static std::vector<std::string> words;
  return words;
}

void run_mark_secret(std::string_view word) {
  if (!word.empty()) secret_words().emplace_back(word);
}

static bool is_secret(const char *w) {
  for (auto &s : secret_words())
    if (s == w) return true;
  return false;
}

std::string trace_quote(const char *const argv[]) {
  std::string out;
  if (!argv) return out;
  for (int i = 0; argv[i]; ++i) {
    if (i) out += ' ';
    append_quoted(out, is_secret(argv[i]) ? "********" : argv[i]);
  }
  return out;
}

// One line per run, written with a single write() on an O_APPEND
// descriptor so that concurrent processes never interleave their lines.
static void trace_run(const char *const argv[], const char *result) {
  if (dry_run()) return;  // a dry run leaves no trace: its lines say what it did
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

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Milliseconds of the monotonic clock, in 64 bits: a 32-bit long would
// overflow after 24.8 days of uptime and turn every timeout wrong.
static long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
  long long deadline = now_ms() + timeout * 1000LL;
  long nap = 1;
  for (;;) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    long long left = deadline - now_ms();
    if (left <= 0) break;
    sleep_ms(nap < left ? nap : static_cast<long>(left));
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

// A descriptor moved to 3 or above (close-on-exec), so that the child's
// dup2 onto 0, 1 or 2 always clears close-on-exec; -1 when that fails.
static int high_fd(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

// A descriptor for the child's output, at 3 or above so that the child's
// dup2 onto 1 and 2 always clears close-on-exec.
// Output files often sit in world-writable /tmp: never written through a
// symlink or into someone else's file (platform/file.h).
static int open_outfile(const char *outfile) {
  return high_fd(*outfile == '>' ? open_log_append(outfile + 1, 0644) : open_fresh(outfile, 0644));
}

// What the child's standard descriptors are: a descriptor to duplicate, or
// kDefault (input /dev/null, output inherited) or kNull (/dev/null).
namespace {
enum { kDefault = -1, kNull = -2 };
struct child_fds {
  int in = kDefault, out = kDefault, err = kDefault;
};
}  // namespace

// The environment of the next child when not null (_evalpid_env): this
// process's own stays as it is.
static char *const *next_child_env = nullptr;

// The one place a child is started: path is the program's file, or null to
// search argv[0] on PATH. 0, or the error number of the spawn.
static int spawn_child(const char *path, const char *const argv[], const child_fds &fds, pid_t *pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Operations run from boot and hotplug without a terminal: the child
  // never reads the caller's input.
  if (fds.in >= 0)
    posix_spawn_file_actions_adddup2(&fa, fds.in, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const int target[2] = {fds.out, fds.err};
  for (int i = 0; i < 2; ++i) {
    if (target[i] >= 0)
      posix_spawn_file_actions_adddup2(&fa, target[i], i + 1);
    else if (target[i] == kNull)
      posix_spawn_file_actions_addopen(&fa, i + 1, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with default dispositions and nothing blocked,
  // whatever this process ignores or blocks (SIGPIPE above all).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char *const *av = const_cast<char *const *>(argv);
  char *const *env = next_child_env ? next_child_env : environ;
  int err = path ? posix_spawn(pid, path, &fa, &attr, av, env) : posix_spawnp(pid, argv[0], &fa, &attr, av, env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return err;
}

// True when argv0 (searched on PATH as posix_spawnp would) is this very
// program's file (any of its names: service, rc, startservice, nvram, ...).
static bool this_program(const char *argv0) {
  struct stat self, st;
  if (stat("/proc/self/exe", &self) != 0) return false;
  auto same = [&](const std::string &path) {
    return stat(path.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
  };
  if (strchr(argv0, '/')) return same(argv0);
  const char *path = getenv("PATH");
  std::string dirs = path && *path ? path : "/bin:/usr/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
    if (access(file.c_str(), X_OK) == 0) return same(file);
    pos = end + 1;
  }
  return false;
}

// In a dry run: the line a run would be ("run" and the quoted words, then
// what the caller adds), and true when it is to be run for real (inside a
// dry_reads scope: it only reads).
static bool dry_shown(const char *const argv[], const char *more) {
  if (dry_reads_now()) {
    dry_line("run %s%s (it only reads: run)", trace_quote(argv).c_str(), more);
    return true;
  }
  dry_line("run %s%s", trace_quote(argv).c_str(), more);
  return false;
}

// path as for spawn_child; outfile as for _evalpid, "/dev/null" silences.
static int run_argv(const char *path, const char *const argv[], const char *outfile, int timeout,
                    pid_t *ppid) {
  if (!argv || !argv[0] || !*argv[0]) {
    ov_logerr("service", "empty command not run\n");
    return 127;
  }
  if (dry_run()) {
    std::string more;
    if (outfile && *outfile && strcmp(outfile, "/dev/null") != 0)
      more = *outfile == '>' ? strfmt(" >>%s", outfile + 1) : strfmt(" >%s", outfile);
    if (ppid) more += " &";
    if (!path && !ppid && this_program(argv[0])) {
      // This program again (startservice, service, nvram, ...): it inherits
      // SERVICE_DRY_RUN, so it runs for real and shows its own lines, one
      // level deeper, on this standard output.
      dry_line("run %s%s (this program: its dry run follows)", trace_quote(argv).c_str(), more.c_str());
      fflush(stdout);
      setenv("SERVICE_DRY_RUN_DEPTH", strfmt("%d", dry_depth() + 1 < 9 ? dry_depth() + 1 : 9).c_str(), 1);
      pid_t pid = -1;
      int err = spawn_child(nullptr, argv, child_fds(), &pid);
      unsetenv("SERVICE_DRY_RUN_DEPTH");
      return err != 0 ? 0 : (wait_child(pid, timeout), 0);  // taken as success
    }
    if (!dry_shown(argv, more.c_str())) {
      if (ppid) *ppid = -1;
      return 0;  // taken as success
    }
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
  child_fds fds;
  if (outfd >= 0) fds.out = fds.err = outfd;
  pid_t pid = -1;
  int err = spawn_child(path, argv, fds, &pid);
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
  if (argv && argv[0] && !dry_run()) ov_loginfo("service", "%s\n", trace_quote(argv).c_str());
  return run_argv(nullptr, argv, outfile, timeout, ppid);
}

// The parent's ends of the pipes are non-blocking: one poll loop feeds the
// child's input and drains its output, so a child that writes much before
// it has read everything never stalls either side.
static int pipe_pair(int p[2]) {
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  p[0] = high_fd(p[0]);
  p[1] = high_fd(p[1]);
  if (p[0] < 0 || p[1] < 0) {
    if (p[0] >= 0) close(p[0]);
    if (p[1] >= 0) close(p[1]);
    return -1;
  }
  return 0;
}

static void close_fd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int _evalpid_pipe(const char *const argv[], std::string_view input, std::string *out, std::string *err, int timeout) {
  if (!argv || !argv[0] || !*argv[0]) {
    ov_logerr("service", "empty command not run\n");
    return 127;
  }
  if (dry_run()) {
    size_t lines = 0;
    for (char c : input) lines += c == '\n';
    if (!input.empty() && input.back() != '\n') ++lines;
    std::string more = input.empty() ? std::string() : strfmt(" <<%zu lines", lines);
    if (!dry_shown(argv, more.c_str())) return 0;  // taken as success, no output
  }
  int inp[2] = {-1, -1}, outp[2] = {-1, -1}, errp[2] = {-1, -1};
  bool ok = pipe_pair(inp) == 0 && (!out || pipe_pair(outp) == 0) && (!err || err == out || pipe_pair(errp) == 0);
  child_fds fds;
  fds.in = inp[0];
  fds.out = out ? outp[1] : kNull;
  fds.err = !err ? kNull : err == out ? outp[1] : errp[1];
  pid_t pid = -1;
  int spawn_err = ok ? spawn_child(nullptr, argv, fds, &pid) : errno;
  for (int *fd : {&inp[0], &outp[1], &errp[1]}) close_fd(*fd);
  if (!ok || spawn_err != 0) {
    for (int *fd : {&inp[1], &outp[0], &errp[0]}) close_fd(*fd);
    ov_logerr("service", "cannot run %s: %s\n", argv[0], strerror(spawn_err));
    trace_record(argv, 127);
    return 127;
  }
  int wfd = inp[1];
  struct reader {
    int fd;
    std::string *to;
  } readers[2] = {{outp[0], out}, {errp[0], err}};
  for (int fd : {wfd, outp[0], errp[0]})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (input.empty()) close_fd(wfd);

  // A child that ends before it has read all its input must not kill this
  // process with SIGPIPE: the signal is held while writing, and one raised
  // here is taken off again.
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool pipe_was_pending = sigismember(&pending, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipe_set, &old_mask);

  size_t sent = 0;
  long long deadline = timeout > 0 ? now_ms() + timeout * 1000LL : 0;
  bool timed_out = false;
  while (wfd >= 0 || readers[0].fd >= 0 || readers[1].fd >= 0) {
    struct pollfd pf[3];
    int n = 0;
    if (wfd >= 0) pf[n++] = {wfd, POLLOUT, 0};
    for (const reader &r : readers)
      if (r.fd >= 0) pf[n++] = {r.fd, POLLIN, 0};
    int wait_ms = -1;
    if (deadline) {
      long long left = deadline - now_ms();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left < 3600000 ? left : 3600000);  // poll takes an int
    }
    int ready = poll(pf, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!pf[i].revents) continue;
      if (pf[i].fd == wfd) {
        ssize_t w = write(wfd, input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) close_fd(wfd);
        continue;
      }
      for (reader &r : readers) {
        if (pf[i].fd != r.fd) continue;
        char buf[8192];
        ssize_t got = read(r.fd, buf, sizeof(buf));
        if (got > 0)
          r.to->append(buf, static_cast<size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
          close_fd(r.fd);
      }
    }
  }
  close_fd(wfd);
  for (reader &r : readers) close_fd(r.fd);
  if (!pipe_was_pending) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);

  int status;
  if (timed_out) {
    kill(pid, SIGKILL);
    int wstatus;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status = 124;
  } else {
    // Its output is closed; what is left of the time is for its exit.
    long long left = deadline ? deadline - now_ms() : 0;
    status = wait_child(pid, deadline ? static_cast<int>(left > 1000 ? left / 1000 : 1) : 0);
  }
  trace_record(argv, status);
  return status;
}

int _log_evalpid_detaching(const char *const argv[], std::string *err, int wait_seconds) {
  if (!argv || !argv[0] || !*argv[0]) {
    ov_logerr("service", "empty command not run\n");
    return 127;
  }
  if (dry_run() && !dry_shown(argv, " (daemon)")) return -1;  // taken as up and running
  ov_loginfo("service", "%s\n", trace_quote(argv).c_str());
  int errp[2] = {-1, -1};
  bool ok = pipe_pair(errp) == 0;
  child_fds fds;
  fds.err = errp[1];
  pid_t pid = -1;
  int spawn_err = ok ? spawn_child(nullptr, argv, fds, &pid) : errno;
  close_fd(errp[1]);
  if (!ok || spawn_err != 0) {
    close_fd(errp[0]);
    ov_logerr("service", "cannot run %s: %s\n", argv[0], strerror(spawn_err));
    trace_record(argv, 127);
    return 127;
  }
  fcntl(errp[0], F_SETFL, fcntl(errp[0], F_GETFL) | O_NONBLOCK);
  // Its output is read until it exits (or closes standard error, as a daemon
  // does once it is up) or the time is spent.
  long long deadline = now_ms() + wait_seconds * 1000LL;
  int status = -1;
  for (;;) {
    int wstatus;
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
      status = decode_status(wstatus);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    long long left = deadline - now_ms();
    if (left <= 0) break;
    if (errp[0] < 0) {
      sleep_ms(left < 10 ? static_cast<long>(left) : 10);
      continue;
    }
    struct pollfd pf = {errp[0], POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(left < 10 ? left : 10)) <= 0) continue;
    char buf[4096];
    ssize_t got = read(errp[0], buf, sizeof buf);
    if (got > 0 && err)
      err->append(buf, static_cast<size_t>(got));
    else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
      close_fd(errp[0]);
  }
  // What it wrote just before it ended.
  if (status >= 0 && errp[0] >= 0) {
    char buf[4096];
    ssize_t got;
    while ((got = read(errp[0], buf, sizeof buf)) > 0)
      if (err) err->append(buf, static_cast<size_t>(got));
  }
  // One that still runs keeps its pipe open while this process lives: a
  // write to a closed pipe would end it with SIGPIPE.
  if (status >= 0) close_fd(errp[0]);
  if (status >= 0) {
    trace_record(argv, status);
  } else {
    char bg[24];
    ov_snprintf(bg, sizeof(bg), "&%d", static_cast<int>(pid));
    trace_run(argv, bg);
  }
  return status;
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

int _evalpid_env(const char *const argv[], const char *const env[], int timeout) {
  std::vector<std::string> entries;
  for (char **e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const char *const *o = env; o && *o; ++o) {
      const char *eq = strchr(*o, '=');
      size_t n = eq ? static_cast<size_t>(eq - *o) + 1 : strlen(*o);
      if (strncmp(*e, *o, n) == 0) replaced = true;
    }
    if (!replaced) entries.emplace_back(*e);
  }
  for (const char *const *o = env; o && *o; ++o) entries.emplace_back(*o);
  std::vector<char *> envp;
  for (std::string &e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  next_child_env = envp.data();
  int status = _evalpid(argv, nullptr, timeout, nullptr);
  next_child_env = nullptr;
  return status;
}
