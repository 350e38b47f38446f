// Helpers for end-to-end tests: run a command, capture what it printed.
#pragma once
#include <string>
#include <vector>

#include "text_util.h"

struct cmd_result {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs argv (argv[0] searched on PATH) with extra environment entries
// ("NAME=value") added to this process's environment; stdin is /dev/null.
cmd_result run_cmd(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
// Runs argv inside a fresh sandbox: tests/sandbox/run [sandbox_opts...] -- argv...
cmd_result run_in_sandbox(const std::vector<std::string> &argv, const std::vector<std::string> &sandbox_opts = {});
// The whole file as text; "" when it cannot be read.
std::string slurp(const std::string &path);
// A fresh empty directory under the build tree's e2e work area.
std::string e2e_tmpdir(const std::string &name);
// True when the sandbox can be made here (root with unshare); tests that
// need it call GTEST_SKIP with the reason otherwise.
bool sandbox_available(std::string *why);
