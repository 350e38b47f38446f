// Daemon stops against real processes, and settings-held scripts, in the
// sandbox.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
// Skipping in SetUp keeps a test's body from running where the sandbox cannot be used. The tests
// pass a shell script to the sandbox, which leaves its results under /sandbox, and read them back
// from the directory given with --out.
class LifecycleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// Starts a fake daemon named nstxd with the given TERM trap, stops it
// through the registry's stop and records how long the stop took (ms).
std::string stop_script(const std::string &trap) {
  // The trap text lands inside double quotes within a single-quoted printf format, so it must hold
  // no quotes, percent signs or backslashes. Just after the fork the child still has the shell's
  // name, so the loop waits for comm to become nstxd before timing the stop. kill -0 also succeeds
  // on an unreaped zombie, hence the look at the state field: Z counts as gone.
  return "set -e\nmkdir -p /tmp/d\n"
         "printf '#!/bin/sh\\ntrap \"" + trap + "\" TERM\\nwhile :; do sleep 0.02; done\\n' > /tmp/d/nstxd\n"
         "chmod 0755 /tmp/d/nstxd\n"
         "/tmp/d/nstxd & pid=$!\n"
         "while [ \"$(cat /proc/$pid/comm)\" != nstxd ]; do sleep 0.01; done\n"
         "t0=$(date +%s%N)\n"
         "service nstxd stop\n"
         "t1=$(date +%s%N)\n"
         "echo $(( (t1 - t0) / 1000000 )) > /sandbox/ms\n"
         "if kill -0 $pid 2>/dev/null && [ \"$(cut -d' ' -f3 /proc/$pid/stat)\" != Z ]; then echo alive > /sandbox/after; "
         "else echo gone > /sandbox/after; fi\n";
}
}  // namespace

TEST_F(LifecycleE2E, DaemonThatExitsOnTermGetsNoKill) {
  std::string out = e2e_tmpdir("stop-term");
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", stop_script("sleep 0.15; exit 0")}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = slurp(out + "/messages");
  EXPECT_NE(log.find("nstxd: daemon successfully stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("hanging"), std::string::npos) << log;
  EXPECT_EQ(slurp(out + "/after"), "gone\n");
  int ms = std::stoi(slurp(out + "/ms"));
  // The trap sleeps 0.15 s before exiting, so a stop that returned in under 150 ms did not wait
  // for the daemon. The upper bound stays below the two seconds after which a kill would come.
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 1500);
}

TEST_F(LifecycleE2E, DaemonThatIgnoresTermIsKilledAfterTwoSeconds) {
  std::string out = e2e_tmpdir("stop-kill");
  // An empty trap makes the shell ignore TERM, so the loop runs on until SIGKILL.
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", stop_script("")}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = slurp(out + "/messages");
  size_t hang = log.find("nstxd: daemon hanging, send SIGKILL");
  size_t done = log.find("nstxd: daemon successfully stopped");
  ASSERT_NE(hang, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  // Both messages must appear, the hang first: success is reported only after the kill.
  EXPECT_LT(hang, done);
  EXPECT_EQ(slurp(out + "/after"), "gone\n");
  int ms = std::stoi(slurp(out + "/ms"));
  EXPECT_GE(ms, 2000);
  EXPECT_LT(ms, 4000);
}

TEST_F(LifecycleE2E, SettingsHeldScriptFirstLineAndCarriageReturns) {
  struct {
    const char *value;  // printf format of the setting's value
    const char *file;   // the written /tmp/.rc_startup
  } cases[] = {
      {"ls\\r\\n", "#!/bin/sh\nls\n"},
      {"#!/bin/bash\\necho hi\\r\\n", "#!/bin/bash\necho hi\n"},
      {"#!", "#!/bin/sh\n#!"},
      {"#!x", "#!x"},
      {"a\\rb\\rc", "#!/bin/sh\nabc"},
      {"echo \"a; $(b) > c\"", "#!/bin/sh\necho \"a; $(b) > c\""},
  };
  for (auto &c : cases) {
    std::string out = e2e_tmpdir("script");
    // For the first case printf emits ls, CR, LF, x; cutting the x leaves a setting that still
    // ends in CR LF, and the expected script is the default #! line plus "ls" and LF.
    std::string script = std::string("nvram set rc_startup=\"$(printf '") + c.value +
                         "x')\"\n"
                         // The command substitution ate trailing newlines: the x kept them; drop it.
                         "v=$(nvram get rc_startup); nvram set rc_startup=\"${v%x}\"\n"
                         "service run_rc_startup start\n"
                         "cp /tmp/.rc_startup /sandbox/script\n"
                         "stat -c %a /tmp/.rc_startup > /sandbox/mode\n";
    cmd_result r = run_in_sandbox({"/bin/sh", "-c", script}, {"--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out + "/script"), c.file) << c.value;
    EXPECT_EQ(slurp(out + "/mode"), "700\n") << c.value;
  }
  // An empty setting removes a script left from before; it does not run.
  std::string out = e2e_tmpdir("script-old");
  // The old script would append to /sandbox/ran if started, so an empty read of that file shows it
  // did not run.
  cmd_result r = run_in_sandbox(
      {"/bin/sh", "-c",
       "printf '#!/bin/sh\\necho old >> /sandbox/ran\\n' > /tmp/.rc_startup; chmod 700 /tmp/.rc_startup\n"
       "nvram set rc_startup=\nservice run_rc_startup start\n[ -e /tmp/.rc_startup ] || echo gone > /sandbox/script\n"},
      {"--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out + "/ran"), "");
  EXPECT_EQ(slurp(out + "/script"), "gone\n");
}
