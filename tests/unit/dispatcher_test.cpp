// The dispatcher over a table of recording operations: the start decision,
// the force flag's one position, restarts, the main vector and the listing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "platform/nvram.h"
#include "platform/proc.h"

namespace {
// The order of the recorded words is what the tests compare. run() empties this list before each
// dispatch, so it holds the operations of the latest call alone; main_args is replaced whenever
// rec_main runs.
std::vector<std::string> calls;
std::vector<std::string> main_args;

int rec_start() { calls.push_back("start"); return 0; }
int rec_stop() { calls.push_back("stop"); return 0; }
int rec_restart() { calls.push_back("restart"); return 0; }
// Returns 42, a value no other operation here gives, so a test can see that the dispatcher hands a
// main routine's result back unchanged.
int rec_main(int argc, char **argv) {
  main_args.assign(argv, argv + argc);
  return 42;
}
// Names the settings that "live" and "dead" depend on. Both entries share this list, so a state
// recorded for one also counts for the other.
const char *deps_q() { return "dt_a dt_b"; }
// A process that stays alive while the tests run: a copy of sleep under a
// name of its own (this process's own name is not dependable: under
// qemu-user the process table shows the emulator).
std::string alive_name;
pid_t alive_pid = -1;
const char *alive_q() { return alive_name.c_str(); }
const char *dead_q() { return "no-such-proc-x"; }

// The columns are name, start, dependency list, process name, stop, main and restart; a null means
// the service lacks it. The last four names are 7, 8, 15 and 16 characters long, on either side of
// the tab stops that the usage listing pads to.
const service_entry table[] = {
    {"live", rec_start, deps_q, alive_q, rec_stop, nullptr, nullptr},
    {"dead", rec_start, deps_q, dead_q, rec_stop, nullptr, nullptr},
    {"nodeps", rec_start, nullptr, nullptr, rec_stop, nullptr, nullptr},
    {"native", rec_start, nullptr, nullptr, rec_stop, nullptr, rec_restart},
    {"stoponly", nullptr, nullptr, nullptr, rec_stop, nullptr, nullptr},
    {"mainonly", nullptr, nullptr, nullptr, nullptr, rec_main, nullptr},
    {"seven77", rec_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"eight888", rec_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"fifteen15151515", nullptr, nullptr, nullptr, rec_stop, nullptr, nullptr},
    {"sixteen161616161", nullptr, nullptr, nullptr, rec_stop, nullptr, rec_restart},
};

// Builds the vector as the command would get it: {"live", "start"} becomes service, live, start
// and a null, with a count of 3. The words are taken by value because the vector points into them
// and needs writable text.
int run(std::vector<std::string> words) {
  calls.clear();
  std::vector<char *> argv;
  std::string prog = "service";
  argv.push_back(&prog[0]);
  for (auto &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return service_dispatch_table(table, sizeof(table) / sizeof(table[0]), static_cast<int>(argv.size() - 1), argv.data());
}

// One helper process serves the whole suite, since starting it means a copy, a fork and a wait.
// The two dependency settings are put back before each test.
class Dispatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // At most 7 + 5 = 12 characters, which stays within the 15 that Linux keeps of a process name,
    // so a lookup by name sees all of it.
    alive_name = "dtalive" + std::to_string(getpid() % 100000);
    std::string path = std::string(TEST_TMP_DIR) + "/" + alive_name;
    std::string cp = "cp /bin/sleep '" + path + "'";
    ASSERT_EQ(system(cp.c_str()), 0);
    alive_pid = fork();
    if (alive_pid == 0) {
      execl(path.c_str(), alive_name.c_str(), "600", static_cast<char *>(nullptr));
      // Reached when the exec failed. _exit ends the child without running the test program's exit
      // handlers or flushing its copied output buffers a second time.
      _exit(127);
    }
    // Until the exec has happened the child still carries the test program's name. This waits up
    // to 200 times 10 ms, about 2 seconds; if the name has not appeared by then, the assertion in
    // SetUp reports it.
    for (int i = 0; i < 200 && pidof(alive_q()) <= 0; ++i) usleep(10000);
  }
  static void TearDownTestSuite() {
    // The check matters because alive_pid is -1 before the fork and after a failed one, and kill
    // with -1 signals every process the user may signal. The wait afterwards collects the dead
    // child.
    if (alive_pid > 0) {
      kill(alive_pid, SIGKILL);
      waitpid(alive_pid, nullptr, 0);
    }
    unlink((std::string(TEST_TMP_DIR) + "/" + alive_name).c_str());
  }
  void SetUp() override {
    nvram_use_memory();
    nvram_set("dt_a", "1");
    nvram_set("dt_b", "x");
    // The start decision below relies on finding this process by name.
    ASSERT_GT(pidof(alive_q()), 0) << alive_q();
  }
};
}  // namespace

TEST_F(Dispatcher, StartRunsOnlyWhenNeeded) {
  using V = std::vector<std::string>;
  // The steps form one sequence over a shared store: each expectation rests on what the earlier
  // starts recorded, so they cannot be reordered or run alone.
  struct step {
    V words;
    const char *set_key;  // changed before the call, or null
    V expect;
  } steps[] = {
      {{"live", "start"}, nullptr, {"start"}},              // nothing recorded yet
      {{"live", "start"}, nullptr, {}},                      // unchanged, process alive
      {{"live", "start"}, "dt_b", {"start"}},                // a dependency changed
      {{"live", "start"}, nullptr, {}},
      {{"live", "start", "-f"}, nullptr, {"start"}},         // forced right after the method
      {{"live", "start", "x", "-f"}, nullptr, {}},           // "-f" elsewhere does not count
      {{"live", "start", "-F"}, nullptr, {}},
      {{"dead", "start"}, nullptr, {"start"}},               // same list, recorded by "live": process gone
      {{"dead", "start"}, nullptr, {"start"}},
      {{"nodeps", "start"}, nullptr, {"start"}},             // no deps: always
      {{"nodeps", "start"}, nullptr, {"start"}},
  };
  int n = 0;
  for (auto &s : steps) {
    // The counter makes the new value differ from the one in place: the first change turns dt_b
    // from "x" into "1".
    if (s.set_key) nvram_set(s.set_key, std::to_string(++n).c_str());
    EXPECT_EQ(run(s.words), 0);
    EXPECT_EQ(calls, s.expect) << s.words[0] << " " << s.words.size();
  }
}

TEST_F(Dispatcher, StopClearedStateMakesNextStartRun) {
  run({"live", "start"});
  // Deletes the recorded state directly; no stop operation runs here. The settings are unchanged
  // and the process is alive, so the second start can only come from the missing record.
  nvram_delstates(deps_q());
  EXPECT_EQ(run({"live", "start"}), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"start"});
}

TEST_F(Dispatcher, MethodsAndResults) {
  using V = std::vector<std::string>;
  // A status of -1 goes with an empty list: a refused method must not run part of its work.
  // "stoponly" shows it for restart, which needs a start as well and so does not even stop. Method
  // names are case sensitive, and -f after stop changes nothing.
  struct {
    V words;
    int status;
    V expect;
  } cases[] = {
      {{"nodeps", "restart"}, 0, {"stop", "start"}},  // emulated
      {{"live", "restart"}, 0, {"stop", "start"}},    // emulated: no checks
      {{"native", "restart"}, 0, {"restart"}},
      {{"stoponly", "restart"}, -1, {}},
      {{"stoponly", "start"}, -1, {}},
      {{"stoponly", "stop"}, 0, {"stop"}},
      {{"mainonly", "start"}, -1, {}},
      {{"nodeps", "main"}, -1, {}},
      {{"nodeps", "Start"}, -1, {}},
      {{"nodeps", "stop", "-f"}, 0, {"stop"}},
  };
  for (auto &c : cases) {
    // A known service without the asked method is refused silently, while an unknown service name
    // gets a message on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.words), c.status) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.words[0] << " " << c.words[1];
    EXPECT_EQ(calls, c.expect) << c.words[0] << " " << c.words[1];
  }
}

TEST_F(Dispatcher, UnknownServiceSaysSoOnStderr) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"foo", "start"}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "method foo not found\n");
}

// The routine sees the service's name as its first word, with "service" and "main" removed. Here
// -f is an ordinary argument, not the force flag, and "a b" stays one word.
TEST_F(Dispatcher, MainGetsNameAndEveryWordAfterTheMethod) {
  EXPECT_EQ(run({"mainonly", "main", "-f", "a b", "c"}), 42);
  EXPECT_EQ(main_args, (std::vector<std::string>{"mainonly", "-f", "a b", "c"}));
  EXPECT_EQ(run({"mainonly", "main"}), 42);
  EXPECT_EQ(main_args, (std::vector<std::string>{"mainonly"}));
}

TEST_F(Dispatcher, UsageListing) {
  for (auto words : {std::vector<std::string>{}, std::vector<std::string>{"live"}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(words), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // Names start at column 8 and the methods at column 32, so 7 characters take three tabs, 8 and
    // 15 take two, and 16 takes one. A service with a main routine and nothing else is listed in
    // the second list alone.
    EXPECT_EQ(out,
              "service servicename start|stop|restart|main args... [-f]\n"
              "options:\n"
              "-f : force start of service, no matter if neccessary\n"
              "List of services:\n"
              "\tlive\t\t\t[start] [stop] [restart] (emulated) \n"
              "\tdead\t\t\t[start] [stop] [restart] (emulated) \n"
              "\tnodeps\t\t\t[start] [stop] [restart] (emulated) \n"
              "\tnative\t\t\t[start] [stop] [restart] (native) \n"
              "\tstoponly\t\t[stop] \n"
              "\tseven77\t\t\t[start] \n"
              "\teight888\t\t[start] \n"
              "\tfifteen15151515\t\t[stop] \n"
              "\tsixteen161616161\t[stop] [restart] (native) \n"
              "\nList of main routines:\n"
              "\tmainonly\t\t[main]\n");
  }
}
