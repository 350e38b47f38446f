#include "platform/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/dryrun.h"
#include "platform/fmt.h"

// The kernel keeps at most 15 characters of a process name.
static const size_t COMM_MAX = 15;

// Reads a small /proc file of pid into buf (terminated); its length or -1.
// procfd, when not -1, is an open /proc directory to resolve the path from.
static ssize_t read_proc(int pid, const char *what, char *buf, size_t size, int procfd = -1) {
  // (Put together without printf: the skip path of a service start reads
  // one process and formats nothing else.)
  std::string path = std::to_string(pid) + "/" + what;
  int fd = procfd >= 0 ? openat(procfd, path.c_str(), O_RDONLY | O_CLOEXEC)
                       : open(("/proc/" + path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return -1;
  buf[n] = '\0';
  return n;
}

struct proc_info {
  char comm[80];  // kernel threads may report more than 15 characters here
  char state;
};

// Name and state from /proc/<pid>/stat ("pid (comm) S ..."): the same name
// as /proc/<pid>/comm, and the state in the same read. The name may hold
// spaces and parentheses, so it ends at the last ')'.
static bool read_stat(int pid, proc_info &pi) {
  char buf[512];
  if (read_proc(pid, "stat", buf, sizeof(buf)) <= 0) return false;
  char *open_paren = strchr(buf, '(');
  char *close_paren = strrchr(buf, ')');
  if (!open_paren || !close_paren || close_paren < open_paren || close_paren[1] != ' ') return false;
  size_t len = static_cast<size_t>(close_paren - open_paren - 1);
  if (len >= sizeof(pi.comm)) len = sizeof(pi.comm) - 1;
  memcpy(pi.comm, open_paren + 1, len);
  pi.comm[len] = '\0';
  pi.state = close_paren[2];
  return true;
}

// The base name of argv[0] from /proc/<pid>/cmdline into out; false when
// it has none (kernel threads, zombies).
static bool argv0_base(int pid, char *out, size_t size) {
  char buf[512];
  if (read_proc(pid, "cmdline", buf, sizeof(buf)) <= 0 || !buf[0]) return false;
  const char *base = strrchr(buf, '/');
  base = base ? base + 1 : buf;
  size_t n = strnlen(base, size - 1);
  memcpy(out, base, n);
  out[n] = '\0';
  return n != 0;
}

// True when pid is a live process named exactly name. Names longer than
// the kernel keeps are compared with argv[0]'s base name. The short comm
// file is read first: the kernel makes it far faster than the whole stat
// line, and a scan reads it for every process; stat (for the state) is read
// only for a process whose name fits. A pid from a pid file (by_stat) is
// one process: its stat alone says both.
static bool name_matches(int pid, const char *name, size_t namelen, int procfd, bool by_stat = false) {
  if (!by_stat) {
    char comm[32];
    ssize_t n = read_proc(pid, "comm", comm, sizeof(comm), procfd);
    if (n <= 0) return false;
    if (comm[n - 1] == '\n') comm[--n] = '\0';
    size_t cmp = namelen <= COMM_MAX ? namelen + 1 : COMM_MAX;
    if (strncmp(comm, name, cmp) != 0) return false;
  }
  proc_info pi;
  if (!read_stat(pid, pi)) return false;
  if (pi.state == 'Z' || pi.state == 'X') return false;
  if (namelen <= COMM_MAX) return strcmp(pi.comm, name) == 0;
  if (strncmp(pi.comm, name, COMM_MAX) != 0) return false;
  char base[256];
  return argv0_base(pid, base, sizeof(base)) && strcmp(base, name) == 0;
}

static int pid_of_entry(const struct dirent *de) {
  const char *p = de->d_name;
  if (*p < '1' || *p > '9') return 0;
  int pid = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (*p - '0');
  }
  return pid;
}

// Calls fn(pid) for every live process named name, until fn returns false.
template <class F> static void for_each_named(const char *name, F fn) {
  if (!name || !*name) return;
  size_t namelen = strlen(name);
  DIR *d = opendir("/proc");
  if (!d) return;
  while (const struct dirent *de = readdir(d)) {
    int pid = pid_of_entry(de);
    if (pid > 0 && name_matches(pid, name, namelen, dirfd(d)) && !fn(pid)) break;
  }
  closedir(d);
}

int pidof(const char *name) {
  if (dry_run() && dry_is_gone(name)) return -1;
  int found = -1;
  for_each_named(name, [&](int pid) {
    found = pid;
    return false;
  });
  return found;
}

// The pid a pid file holds: decimal digits and an optional newline, a
// regular file of a few bytes; -1 otherwise (a FIFO or device is never
// waited on).
static int pid_in_file(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  char buf[16];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < static_cast<off_t>(sizeof(buf))) {
    do {
      n = read(fd, buf, sizeof(buf) - 1);
    } while (n < 0 && errno == EINTR);
  }
  close(fd);
  if (n <= 0) return -1;
  if (buf[n - 1] == '\n') --n;
  if (n == 0 || n > 9 || buf[0] < '1' || buf[0] > '9') return -1;
  int pid = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9') return -1;
    pid = pid * 10 + (buf[i] - '0');
  }
  return pid;
}

int pidof_pidfile(const char *name, const char *pidfile) {
  if (!name || !*name) return -1;
  if (dry_run() && dry_is_gone(name)) return -1;
  if (pidfile) {
    int pid = pid_in_file(pidfile);
    if (pid > 0 && name_matches(pid, name, strlen(name), -1, true)) return pid;
  }
  return pidof(name);
}

// A signal's name for the dry run's lines.
static std::string sig_name(int sig) {
  static const struct {
    int sig;
    char name[5];
  } names[] = {{SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},
               {SIGUSR2, "USR2"}, {SIGTERM, "TERM"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}};
  for (const auto &n : names)
    if (n.sig == sig) return n.name;
  return strfmt("%d", sig);
}

// A signal that ends a process by default.
static bool ends(int sig) { return sig == SIGTERM || sig == SIGKILL || sig == SIGINT || sig == SIGQUIT; }

// The parent's id from /proc/<pid>/stat (the field after the state); -1
// when it cannot be read.
static int parent_of(int pid) {
  char buf[512];
  if (read_proc(pid, "stat", buf, sizeof(buf)) <= 0) return -1;
  char *close_paren = strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ' || !close_paren[2] || close_paren[3] != ' ') return -1;
  return atoi(close_paren + 4);
}

// Sends sig to every process named name but this one (only the main ones
// when leaders_only: those whose parent has another name). A dry run shows
// the signal instead.
static int signal_named(const char *name, int sig, bool leaders_only) {
  int self = static_cast<int>(getpid());
  int hit = 0;
  auto chosen = [&](int pid) {
    if (pid == self) return false;
    if (!leaders_only) return true;
    int parent = parent_of(pid);
    return parent >= 0 && proc_name(parent) != name;
  };
  if (dry_run()) {
    if (dry_is_gone(name)) return -1;
    std::string pids;
    for_each_named(name, [&](int pid) {
      if (chosen(pid)) {
        strappendf(pids, "%s%d", pids.empty() ? "" : " ", pid);
        ++hit;
      }
      return true;
    });
    if (!hit) return -1;
    dry_line("signal %s %s (pid %s)", sig_name(sig).c_str(), name, pids.c_str());
    if (ends(sig)) dry_gone(name);
    return 0;
  }
  for_each_named(name, [&](int pid) {
    if (chosen(pid) && kill(pid, sig) == 0) ++hit;
    return true;
  });
  return hit > 0 ? 0 : -1;
}

int killall(const char *name, int sig) { return signal_named(name, sig, false); }

int kill_pid(int pid, int sig) {
  if (dry_run()) {
    std::string name = proc_name(pid);
    if (name.empty()) {
      errno = ESRCH;
      return -1;
    }
    dry_line("signal %s %s (pid %d)", sig_name(sig).c_str(), name.c_str(), pid);
    if (ends(sig)) dry_gone(name.c_str());
    return 0;
  }
  return kill(pid, sig);
}

std::string proc_name(int pid) {
  proc_info pi;
  if (pid <= 0 || !read_stat(pid, pi)) return "";
  if (strlen(pi.comm) == COMM_MAX) {
    char base[256];
    if (argv0_base(pid, base, sizeof(base)) && strlen(base) > COMM_MAX && strncmp(base, pi.comm, COMM_MAX) == 0)
      return base;
  }
  return pi.comm;
}

int killall_leaders(const char *name, int sig) { return signal_named(name, sig, true); }
