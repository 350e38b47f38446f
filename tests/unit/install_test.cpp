// The config installer with small check programs: one that accepts (and
// sees the new text in a file beside the target), ones that refuse, one
// that cannot be run, one that hangs, and no check at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/install.h"
#include "kit/outcome.h"
#include "platform/file.h"

namespace {
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

TEST(InstallChecked, ReplacesOnlyWhatTheCheckAccepts) {
  std::string base = std::string(TEST_TMP_DIR) + "/install-" + std::to_string(getpid());
  std::string bin = base + "/bin", etc = base + "/etc", target = etc + "/d.conf";
  mkdir(base.c_str(), 0700);
  mkdir(bin.c_str(), 0700);
  mkdir(etc.c_str(), 0700);
  // Accepts only the new text, in a file beside the target, with the mode
  // the target is to have.
  std::string accept = "[ \"$(dirname \"$1\")\" = " + etc + " ] && grep -qx new \"$1\" && "
                       "[ \"$(stat -c %a \"$1\")\" = 600 ]\n";
  const char *refuse = "echo; echo 'chk: bad option at line 2' >&2; echo 'chk: FAILED' >&2; exit 1\n";
  struct {
    const char *name;
    const char *body;  // the check script; null: the check is cmd as it is
    std::vector<const char *> cmd;
    int timeout;
    int result;
    const char *line;  // the failure's line, or "" for none
  } cases[] = {
      {"accepts", accept.c_str(), {}, 5, 0, ""},
      {"refuses", refuse, {}, 5, 1, "svc: configuration refused, keeping the running one: chk: bad option at line 2\n"},
      {"silent", "exit 3\n", {}, 5, 1, "svc: configuration refused, keeping the running one: silent exited with status 3\n"},
      {"missing", nullptr, {"/nonexistent/chk-missing", CHECKED_FILE}, 5, 1,
       "svc: configuration refused, keeping the running one: chk-missing could not be run\n"},
      {"hangs", "exec sleep 30\n", {}, 1, 1,
       "svc: configuration refused, keeping the running one: hangs check timed out after 1 s\n"},
      {"no-check", nullptr, {}, 5, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write_file(target.c_str(), "old\n", 0644), 0);
    std::vector<const char *> cmd = c.cmd;
    std::string script = bin + "/" + c.name;
    if (c.body) {
      ASSERT_EQ(write_file(script.c_str(), std::string("#!/bin/sh\n") + c.body, 0700), 0);
      cmd = {script.c_str(), CHECKED_FILE};
    }
    take_op_failure();
    double t0 = now_s();
    int result = cmd.empty() ? install_checked("svc", target.c_str(), "new\n", 0600, {}, c.timeout)
                             : install_checked("svc", target.c_str(), "new\n", 0600, {cmd[0], cmd[1]}, c.timeout);
    double took = now_s() - t0;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(take_op_failure(), c.line);
    std::string text;
    ASSERT_TRUE(read_file(target.c_str(), text));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (c.result == 0) {
      EXPECT_EQ(text, "new\n");
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(text, "old\n");
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // Nothing else is left beside the target: the temporary file is gone.
    EXPECT_EQ(entries(etc), std::vector<std::string>{"d.conf"});
    EXPECT_LT(took, c.timeout + 1.5);
    unlink(script.c_str());
  }
  unlink(target.c_str());
  rmdir(etc.c_str());
  rmdir(bin.c_str());
  rmdir(base.c_str());
}
