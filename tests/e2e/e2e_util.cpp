/*
 * Runs child programs for the tests and hands back their exit status and what they printed.
 * run_cmd does the spawning; run_in_sandbox only builds a longer command line and an extra
 * environment entry and passes them to it. The child writes into nameless temporary files, which
 * are read back after it has ended. Result directories carry the process id, so test processes
 * running side by side keep apart.
 */
#include "e2e_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

static std::string slurp_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

cmd_result run_cmd(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  cmd_result r;
  mkdir(E2E_WORK_DIR, 0755);
  // Files, not pipes: the child may fill both streams with any amount of text without blocking,
  // though nothing is read until it ends.
  std::string outtmp = E2E_WORK_DIR "/out-XXXXXX", errtmp = E2E_WORK_DIR "/err-XXXXXX";
  int ofd = mkstemp(&outtmp[0]), efd = mkstemp(&errtmp[0]);
  unlink(outtmp.c_str());
  unlink(errtmp.c_str());
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  // envs owns the strings ev points into, so it must be complete before the first c_str() is
  // taken; growing it could move them.
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) envs.emplace_back(*e);
  for (auto &e : env) envs.push_back(e);
  std::vector<char *> ev;
  for (auto &e : envs) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, ofd, 1);
  posix_spawn_file_actions_adddup2(&fa, efd, 2);
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) {
    r.status = 127;
  } else {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    // Exit 3 gives 3; death by signal 9 gives 137, as in a shell.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  // The child's descriptors share their file offset with ofd and efd, so both stand at the end of
  // the output.
  lseek(ofd, 0, SEEK_SET);
  lseek(efd, 0, SEEK_SET);
  r.out = slurp_fd(ofd);
  r.err = slurp_fd(efd);
  close(ofd);
  close(efd);
  return r;
}

cmd_result run_in_sandbox(const std::vector<std::string> &argv, const std::vector<std::string> &sandbox_opts) {
  std::vector<std::string> full{SANDBOX_RUN};
  bool has_out = false;
  for (auto &o : sandbox_opts) has_out = has_out || o == "--out";
  if (!has_out) {
    // Every run gets an output directory; keep them in the test work area,
    // one per test process, reused run after run.
    static std::string out = e2e_tmpdir("sandbox-out");
    full.insert(full.end(), {"--out", out});
  }
  full.insert(full.end(), sandbox_opts.begin(), sandbox_opts.end());
  full.emplace_back("--");
  full.insert(full.end(), argv.begin(), argv.end());
  return run_cmd(full, {std::string("SERVICE_BIN=") + SERVICE_BIN});
}

std::string slurp(const std::string &path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  s = slurp_fd(fd);
  close(fd);
  return s;
}

std::string e2e_tmpdir(const std::string &name) {
  std::string base = E2E_WORK_DIR;
  mkdir(base.c_str(), 0755);
  std::string dir = base + "/" + name + "." + std::to_string(getpid());
  // The path stands in single quotes for the shell, so name must not hold one.
  std::string rm = "rm -rf '" + dir + "'";
  if (system(rm.c_str()) != 0) {
  }
  mkdir(dir.c_str(), 0755);
  return dir;
}

bool sandbox_available(std::string *why) {
  if (geteuid() != 0) {
    if (why) *why = "the sandbox needs root";
    return false;
  }
  if (access("/usr/bin/unshare", X_OK) != 0) {
    if (why) *why = "unshare is not installed";
    return false;
  }
  return true;
}
