// The dry run's own parts: the unified diff writer, and the seam's
// primitives in recording mode (each shows its change and makes none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"

namespace {

TEST(UnifiedDiff, EqualTextsGiveNothing) { EXPECT_EQ(unified_diff("a\nb\n", "a\nb\n", "f"), ""); }

TEST(UnifiedDiff, OneChangedLineWithItsContext) {
  std::string a = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  std::string b = "1\n2\n3\n4\nfive\n6\n7\n8\n9\n";
  EXPECT_EQ(unified_diff(a, b, "/tmp/x"),
            "--- /tmp/x\n+++ /tmp/x\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
}

TEST(UnifiedDiff, DistantChangesAreTwoHunksNearOnesOne) {
  std::string a, b;
  for (int i = 1; i <= 20; ++i) {
    a += std::to_string(i) + "\n";
    b += (i == 2 || i == 18 ? "x" : std::to_string(i)) + "\n";
  }
  EXPECT_EQ(unified_diff(a, b, "f"),
            "--- f\n+++ f\n@@ -1,5 +1,5 @@\n 1\n-2\n+x\n 3\n 4\n 5\n"
            "@@ -15,6 +15,6 @@\n 15\n 16\n 17\n-18\n+x\n 19\n 20\n");
  std::string c = a, d = a;
  // The pattern takes in both newlines so that a whole line matches; adding 1 steps over the first
  // newline, and only the digit is replaced.
  d.replace(d.find("\n5\n") + 1, 1, "y");
  d.replace(d.find("\n10\n") + 1, 2, "z");
  // 5 and 10 are four kept lines apart: one hunk.
  EXPECT_EQ(unified_diff(c, d, "f"),
            "--- f\n+++ f\n@@ -2,12 +2,12 @@\n 2\n 3\n 4\n-5\n+y\n 6\n 7\n 8\n 9\n-10\n+z\n 11\n 12\n 13\n");
}

// The headers leave out a count of 1, so a one-line side reads -1 or +1, not -1,1.
TEST(UnifiedDiff, InsertionsAtTheEdgesAndEmptyFiles) {
  EXPECT_EQ(unified_diff("b\n", "a\nb\n", "f"), "--- f\n+++ f\n@@ -1 +1,2 @@\n+a\n b\n");
  EXPECT_EQ(unified_diff("a\n", "a\nb\n", "f"), "--- f\n+++ f\n@@ -1 +1,2 @@\n a\n+b\n");
  // An empty side has no first line to name, so it is written 0,0.
  EXPECT_EQ(unified_diff("", "a\n", "f"), "--- f\n+++ f\n@@ -0,0 +1 @@\n+a\n");
  EXPECT_EQ(unified_diff("a\n", "", "f"), "--- f\n+++ f\n@@ -1 +0,0 @@\n-a\n");
}

// Texts that differ only in the last newline still count as changed: the line is removed and added
// again, with the marker right after the side that lacks the newline. When both sides lack it, the
// marker appears twice.
TEST(UnifiedDiff, AMissingLastNewlineIsSaid) {
  EXPECT_EQ(unified_diff("a\nb\n", "a\nb", "f"),
            "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n");
  EXPECT_EQ(unified_diff("a", "b", "f"),
            "--- f\n+++ f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n");
}

// Gives each test an in-memory settings store and a directory of its own under /tmp, with the
// process id in its name so that test processes running at once don't share it.
class DryRunSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    dir = strfmt("/tmp/dryrun-unit.%d", static_cast<int>(getpid()));
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    // Recording mode outlives a test body, and some bodies here never turn it off or may stop at a
    // failed assertion. Without this call the next test would start in recording mode.
    dry_run_off();
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string dir;
};

TEST_F(DryRunSeam, FilesAreShownNotWritten) {
  std::string path = dir + "/conf";
  // Written before recording starts, so the file is really there and the later write has an old
  // text to compare with.
  ASSERT_EQ(write_file(path.c_str(), "a\nb\n"), 0);
  dry_run_on();
  testing::internal::CaptureStdout();
  // An existing file is shown as a diff indented by four spaces, with the mode asked for. The
  // write to a new file below gives only a line count, with 0644 shown because no mode is passed.
  EXPECT_EQ(write_file(path.c_str(), "a\nc\n", 0600), 0);
  EXPECT_EQ(write_file((dir + "/new").c_str(), "x\ny\nz\n"), 0);
  EXPECT_EQ(remove_file(path.c_str()), 0);
  EXPECT_EQ(make_symlink("/sbin/rc", (dir + "/link").c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "file " + path + " 0600: changed\n    --- " + path + "\n    +++ " + path +
                     "\n    @@ -1,2 +1,2 @@\n     a\n    -b\n    +c\n"
                     "file " + dir + "/new 0644: new, 3 lines\n"
                     "remove " + path + "\n"
                     "symlink " + dir + "/link -> /sbin/rc\n");
  // The checks below run with recording off and look at what is on disk: the old text is still
  // there in spite of the shown write and removal, and neither the new file nor the link exists.
  dry_run_off();
  std::string now;
  ASSERT_TRUE(read_file(path.c_str(), now));
  EXPECT_EQ(now, "a\nb\n");
  EXPECT_FALSE(f_exists((dir + "/new").c_str()));
  EXPECT_FALSE(f_exists((dir + "/link").c_str()));
}

TEST_F(DryRunSeam, ProgramsAreShownAndTakenAsSuccess) {
  std::string trace = dir + "/trace";
  setenv("SERVICE_TRACE", trace.c_str(), 1);
  dry_run_on();
  testing::internal::CaptureStdout();
  // A real run of false would exit with 1, so the 0 shows that nothing was started.
  EXPECT_EQ(eval_va("false"), 0);
  // The two literals join into one argument. It holds a space, so the shown line puts it in single
  // quotes and can be read back as the same three words.
  EXPECT_EQ(eval_va("sh", "-c", "touch " "/tmp/never"), 0);
  std::string out, err;
  // The text meant for the program's input is shown as a count of lines, not in full; "a\nb\n"
  // gives <<2 lines.
  EXPECT_EQ(_evalpid_pipe((const char *const[]){"iptables-restore", nullptr}, "a\nb\n", &out, &err, 5), 0);
  std::string shown = testing::internal::GetCapturedStdout();
  // The variable belongs to the whole process, so it is removed before the checks and can't reach
  // later tests.
  unsetenv("SERVICE_TRACE");
  EXPECT_EQ(shown, "run false\nrun sh -c 'touch /tmp/never'\nrun iptables-restore <<2 lines\n");
  EXPECT_FALSE(f_exists(trace.c_str()));
}

TEST_F(DryRunSeam, SettingsAreShownAndSeenByThisProcessOnly) {
  ASSERT_EQ(nvram_set("dr_key", "old"), 0);
  dry_run_on();
  testing::internal::CaptureStdout();
  EXPECT_EQ(nvram_set("dr_key", "new"), 0);
  EXPECT_EQ(nvram_set("dr_key", "new"), 0);  // no change: no line
  EXPECT_EQ(nvram_unset("dr_other"), 0);     // not set: no line
  // Later code in the same dry run must see the value it has just set, so reads give "new" until
  // recording ends and "old" comes back.
  EXPECT_STREQ(nvram_safe_get("dr_key"), "new");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "setting dr_key=new\n");
  dry_run_off();
  EXPECT_STREQ(nvram_safe_get("dr_key"), "old");
}

TEST_F(DryRunSeam, StatesSayWhichSettingChanged) {
  ASSERT_EQ(nvram_set("dr_a", "1"), 0);
  ASSERT_EQ(nvram_set("dr_b", "2"), 0);
  // Starts as true so that the false checked below must have been written by the call. The flag
  // tells "nothing changed" from "never recorded", as the list is empty in both cases.
  bool recorded = true;
  EXPECT_TRUE(nvram_states_changed("dr_a dr_b", &recorded).empty());
  EXPECT_FALSE(recorded);
  // The first call finds no record and so returns 1, and it stores the values that the next
  // questions are compared with.
  EXPECT_EQ(nvram_states("dr_a dr_b"), 1);
  EXPECT_TRUE(nvram_states_changed("dr_a dr_b", &recorded).empty());
  EXPECT_TRUE(recorded);
  ASSERT_EQ(nvram_set("dr_b", "3"), 0);
  EXPECT_EQ(nvram_states_changed("dr_a dr_b", &recorded), std::vector<std::string>{"dr_b"});
  // Asking records nothing; nvram_states does.
  EXPECT_EQ(nvram_states("dr_a dr_b"), 1);
  EXPECT_EQ(nvram_states("dr_a dr_b"), 0);
}

TEST_F(DryRunSeam, KernelValuesAndSignalsAreShown) {
  std::string knob = dir + "/knob";
  ASSERT_EQ(writestr(knob.c_str(), "5"), 0);
  dry_run_on();
  testing::internal::CaptureStdout();
  EXPECT_EQ(writeproc(knob.c_str(), "7"), 0);
  // Shown as unchanged and not as "now 7": the comparison is with the file itself, which still
  // holds 5 because the write above was never made.
  EXPECT_EQ(writeproc(knob.c_str(), "5"), 0);
  EXPECT_EQ(set_host_name("dryhost"), 0);
  EXPECT_EQ(kill_pid(getpid(), SIGTERM), 0);  // would end this test: shown only
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "write " + knob + ": 7 (now 5)\nwrite " + knob + ": 5 (unchanged)\nhostname dryhost\nsignal TERM " +
                     proc_name(getpid()) + " (pid " + std::to_string(getpid()) + ")\n");
  EXPECT_EQ(pidof(proc_name(getpid()).c_str()), -1);  // counted as gone now
  dry_run_off();
  std::string now;
  ASSERT_TRUE(read_file(knob.c_str(), now));
  EXPECT_EQ(now, "5");
}

TEST_F(DryRunSeam, NestingIndents) {
  dry_run_on();
  testing::internal::CaptureStdout();
  dry_line("service a start");
  {
    // The indent lasts as long as the object: each one alive adds four spaces, and leaving its
    // block takes them away, so "run z" is back at the margin.
    dry_nest in;
    dry_line("run x");
    {
      dry_nest deeper;
      dry_line("run y");
    }
  }
  dry_line("run z");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "service a start\n    run x\n        run y\nrun z\n");
}

}  // namespace

namespace {
// Control characters in a value are written as \x and two hex digits, so a newline can't start a
// second line and an escape sequence can't reach the terminal. A tab is passed through.
TEST(DryLine, AValueNeverBreaksTheLine) {
  dry_run_on();
  testing::internal::CaptureStdout();
  dry_line("setting k=%s", "a\nb\rc\x1b[2Jd\te");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "setting k=a\\x0ab\\x0dc\\x1b[2Jd\te\n");
  dry_run_off();
}
}  // namespace

// The dispatcher's part: --dry-run, the start decision shown and nothing
// recorded, and the hidden listing of built operations.
namespace {
// Prints through dry_line so that the captured output shows whether the dispatcher really called
// the start routine.
int dd_start() {
  dry_line("run the start");
  return 0;
}
int dd_stop() { return 0; }
int dd_main(int, char **) { return 0; }
const char *dd_deps() { return "dd_a dd_b"; }
const char *dd_proc() { return "no-such-proc-dd"; }
// A null routine leaves its operation out of the listing, and so does a not_built one. Restart is
// listed only for rows with a built start as well as a stop, which is why stoponly and unbuilt
// show stop alone.
const service_entry dd_table[] = {
    {"withdeps", dd_start, dd_deps, nullptr, dd_stop, nullptr, nullptr},
    {"withproc", dd_start, dd_deps, dd_proc, dd_stop, nullptr, nullptr},
    {"stoponly", nullptr, nullptr, nullptr, dd_stop, nullptr, nullptr},
    {"unbuilt", not_built, nullptr, nullptr, dd_stop, not_built_main, nullptr},
    {"mainonly", nullptr, nullptr, nullptr, nullptr, dd_main, nullptr},
};

// Takes the words by value because argv needs writable buffers that last through the call. The
// closing null is not counted: {"unbuilt", "start"} makes four entries and an argc of 3.
int dd_run(std::vector<std::string> words) {
  std::vector<char *> argv;
  std::string prog = "service";
  argv.push_back(&prog[0]);
  for (auto &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return service_dispatch_table(dd_table, sizeof(dd_table) / sizeof(dd_table[0]), static_cast<int>(argv.size() - 1),
                                argv.data());
}

// Every row of the router's registry is built; an operation that is not
// says so by name and exits with its own status, as a start, as a main
// routine and as the start half of an emulated restart.
TEST(DryRunDispatch, NotBuiltOperationsSayWhichAndExit38) {
  // EXPECT_EXIT runs the statement in a child process, so the exit doesn't end the test program.
  EXPECT_EXIT(dd_run({"unbuilt", "start"}), testing::ExitedWithCode(38), "unbuilt: start_unbuilt is not built yet\n");
  EXPECT_EXIT(dd_run({"unbuilt", "main", "x"}), testing::ExitedWithCode(38), "unbuilt: unbuilt_main is not built yet\n");
  EXPECT_EXIT(dd_run({"unbuilt", "restart"}), testing::ExitedWithCode(38), "unbuilt: start_unbuilt is not built yet\n");
}

TEST(DryRunDispatch, ListsBuiltOperationsOnly) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(dd_run({"--list-ops"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "withdeps start\nwithdeps stop\nwithdeps restart\nwithproc start\nwithproc stop\nwithproc restart\n"
            "stoponly stop\nunbuilt stop\nmainonly main\n");
}

TEST(DryRunDispatch, TheDecisionIsShownAndNotRecorded) {
  nvram_use_memory();
  ASSERT_EQ(nvram_set("dd_a", "1"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dd_run({"--dry-run", "withdeps", "start"}), 0);
  std::string first = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first,
            "dry run: service withdeps start (nothing below is done)\n"
            "start runs: its settings were never recorded (no start since the store was made)\n"
            "run the start\n");
  // Recorded by a real start; then a changed setting is named.
  dry_run_off();
  // Returning 1 here also proves that the dry run above stored no record of its own.
  ASSERT_EQ(nvram_states("dd_a dd_b"), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dd_run({"--dry-run", "withdeps", "start"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "dry run: service withdeps start (nothing below is done)\nstart skipped: no listed setting changed\n");
  // Must come before the next nvram_set; in recording mode the new value would only be shown and
  // would be lost when recording ends.
  dry_run_off();
  ASSERT_EQ(nvram_set("dd_b", "2"), 0);
  testing::internal::CaptureStdout();
  // This row shares its settings list with withdeps, so the record made above for "dd_a dd_b"
  // serves it too, and dd_b is named as the reason.
  EXPECT_EQ(dd_run({"--dry-run", "withproc", "start"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "dry run: service withproc start (nothing below is done)\nstart runs: setting dd_b changed\n"
            "run the start\n");
  dry_run_off();
  // The dry runs recorded nothing: a real start still finds the change.
  EXPECT_EQ(nvram_states("dd_a dd_b"), 1);
}
}  // namespace
