// Hook scripts: which names a pattern selects, in which order they run, and
// how their mode decides whether and how they run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/hooks.h"
#include "kit/lifecycle.h"
#include "kit/trust.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "sysinit/boot.h"

// Checks which hook scripts are selected, in what order and under what conditions they run, how an
// nvram value is written to a file, and when ownership and modes make a script untrusted. The
// running tests build real shell scripts in a fresh script_dir; each script appends its name to
// one log, and ran() turns that log into the evidence of what executed and in which order. The
// trust rules are tried twice: directly through script_untrusted, then through run_dir_scripts,
// where a refusal must also show up in the log messages. Both trust tests need root because they
// change owners.
TEST(HookScripts, Selection) {
  struct {
    const char *name, *pattern;
    bool selected;
  } cases[] = {
      {"S10a", "S**", true},         {"S05c", "S**", true},        {"S2b", "S**", false},
      {"S100x", "S**", false},       {"S10", "S**", false},        {"K20d", "S**", false},
      {"K20d", "K**", true},         {"K1name", "K**", false},     {"K100name", "K**", false},
      {"K10name", "K**", true},      {"s10a", "S**", false},       {"S1a2", "S**", false},
      {"x.startup", ".startup", true}, {".startup", ".startup", true}, {"x.startup~", ".startup", false},
      {"x.wanup", ".startup", false}, {"S10a.startup", ".startup", true},
  };
  for (auto &c : cases) EXPECT_EQ(script_selected(c.name, c.pattern), c.selected) << c.name << " " << c.pattern;
}

namespace {
// A directory of scripts that each append their own name to a log.
struct script_dir {
  std::string dir, log;
  // mkdtemp fills in the X's of tmpl in place, so it needs a writable string and not a literal.
  script_dir() {
    std::string tmpl = TEST_TMP_DIR "/hookscripts-XXXXXX";
    dir = mkdtemp(&tmpl[0]);
    log = dir + "/ran.log";
  }
  ~script_dir() {
    std::string rm = "rm -rf '" + dir + "'";
    // The result is taken but ignored: a failed cleanup doesn't fail the test.
    if (system(rm.c_str()) != 0) {
    }
  }
  // A failed ASSERT_EQ returns from add() only, so the calling test carries on with the script
  // absent. The name goes into the shell line unquoted and must hold no characters special to the
  // shell.
  void add(const std::string &name, mode_t mode) {
    std::string body = "#!/bin/sh\necho " + name + " >> " + log + "\n";
    ASSERT_EQ(write_file((dir + "/" + name).c_str(), body, mode), 0);
  }
  // Reading also removes the log, so each call reports only the scripts run since the previous
  // one. No log file means nothing ran and gives an empty string.
  std::string ran() {
    std::string s;
    if (!read_file(log.c_str(), s)) return "";
    unlink(log.c_str());
    return s;
  }
};
}  // namespace

TEST(HookScripts, OrderAndModes) {
  script_dir d;
  d.add("S10a", 0755);
  d.add("S2b", 0755);
  d.add("S05c", 0755);
  d.add("K20d", 0755);
  d.add("S10test", 0644);   // start script without the execute bit: skipped
  // 0654 gives the owner rw- and the group r-x. Had it run, S07grp would stand between S05c and
  // S10a in the expected log.
  d.add("S07grp", 0654);    // executable by group only: skipped
  d.add("x.startup", 0644); // a suffix script runs whatever its mode
  d.add("a.startup", 0700);
  // S10a was added before S05c, so the expected log shows name order, not creation order. S2b is
  // executable but lacks the second digit.
  EXPECT_EQ(run_dir_scripts(d.dir.c_str(), "S**"), 0);
  EXPECT_EQ(d.ran(), "S05c\nS10a\n");
  run_dir_scripts(d.dir.c_str(), "K**");
  EXPECT_EQ(d.ran(), "K20d\n");
  run_dir_scripts(d.dir.c_str(), ".startup");
  EXPECT_EQ(d.ran(), "a.startup\nx.startup\n");
  // A directory that doesn't exist counts as having no scripts: the result is 0, not an error.
  EXPECT_EQ(run_dir_scripts((d.dir + "/missing").c_str(), "S**"), 0);
}

// With a directory path of 40 characters, fits is 127 - 40 - 1 - 8 = 78 long and the whole path is
// exactly 127; one more letter makes it 128. The subtraction is unsigned, so the directory path
// may have at most 118 characters.
TEST(HookScripts, PathThatDoesNotFitIsNotRun) {
  script_dir d;
  // "<dir>/<name>" must fit 127 characters; a longer one is skipped rather
  // than cut to another name.
  std::string fits(127 - d.dir.size() - 1 - strlen(".startup"), 'f');
  std::string too_long = fits + "g";
  d.add(fits + ".startup", 0755);
  d.add(too_long + ".startup", 0755);
  run_dir_scripts(d.dir.c_str(), ".startup");
  EXPECT_EQ(d.ran(), fits + ".startup\n");
}

TEST(LifecycleFiles, NvramToFile) {
  nvram_use_memory();
  std::string tmpl = TEST_TMP_DIR "/nvtofile-XXXXXX";
  std::string dir = mkdtemp(&tmpl[0]), path = dir + "/key";
  struct {
    const char *value, *file;
  } cases[] = {{"abc", "abc\n"}, {"abc\n", "abc\n"}, {"a\nb", "a\nb\n"}, {"x\n\n", "x\n\n"}};
  // A newline is added only when the value doesn't already end in one. All cases write to the same
  // path, so the last one, 3 bytes over an earlier 4, also shows that old content is not left
  // behind.
  for (auto &c : cases) {
    nvram_set("nvtf", c.value);
    ASSERT_EQ(nvram_to_file("nvtf", path.c_str()), 0);
    std::string got;
    ASSERT_TRUE(read_file(path.c_str(), got));
    EXPECT_EQ(got, c.file);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // An empty value is reported as a failure, as is a path whose parent directories don't exist.
  // The value is set again in between so that the second failure can come only from the path.
  nvram_set("nvtf", "");
  EXPECT_EQ(nvram_to_file("nvtf", path.c_str()), -1);
  nvram_set("nvtf", "v");
  EXPECT_EQ(nvram_to_file("nvtf", (dir + "/no/such/dir").c_str()), -1);
  std::string rm = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(rm.c_str()), 0);
}

// Which files may run as root: each case makes one file (or link) in a
// directory of its own with the given owners and modes.
TEST(TrustedScripts, OwnersModesLinksAndDirectories) {
  ASSERT_EQ(geteuid(), 0u) << "the cases change owners";
  const uid_t other = 65534;
  enum kind { file, link_to_file, fifo, none };
  struct {
    const char *name;
    kind what;
    mode_t file_mode, dir_mode;
    uid_t file_owner, dir_owner;
    bool follow, trusted, missing;
  } cases[] = {
      {"fine", file, 0700, 0755, 0, 0, false, true, false},
      {"fine, not executable", file, 0644, 0700, 0, 0, false, true, false},
      {"other owner", file, 0700, 0755, other, 0, false, false, false},
      {"group-writable", file, 0770, 0755, 0, 0, false, false, false},
      {"other-writable", file, 0702, 0755, 0, 0, false, false, false},
      {"dir group-writable", file, 0700, 0775, 0, 0, false, false, false},
      {"dir other-writable", file, 0700, 0757, 0, 0, false, false, false},
      {"dir of another user", file, 0700, 0755, 0, other, false, false, false},
      {"sticky dir, root's file", file, 0700, 01777, 0, 0, false, true, false},
      {"sticky dir, user's file", file, 0700, 01777, other, 0, false, false, false},
      {"sticky dir of another user", file, 0700, 01777, 0, other, false, false, false},
      {"symlink refused", link_to_file, 0700, 0755, 0, 0, false, false, false},
      {"symlink followed", link_to_file, 0700, 0755, 0, 0, true, true, false},
      {"symlink to a user's file", link_to_file, 0700, 0755, other, 0, true, false, false},
      {"symlink to a group-writable file", link_to_file, 0720, 0755, 0, 0, true, false, false},
      {"fifo", fifo, 0700, 0755, 0, 0, false, false, false},
      {"missing", none, 0700, 0755, 0, 0, false, false, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    script_dir d;
    // The link's target lies outside sub, in the root-owned directory made by mkdtemp, so the link
    // cases turn on the target's own owner and mode.
    std::string sub = d.dir + "/d", target = d.dir + "/target", path = sub + "/script";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    if (c.what == file || c.what == link_to_file) {
      std::string at = c.what == file ? path : target;
      ASSERT_EQ(write_file(at.c_str(), "#!/bin/sh\n", c.file_mode), 0);
      ASSERT_EQ(chown(at.c_str(), c.file_owner, c.file_owner), 0);
      // Set explicitly because a umask can strip bits at creation: under 022, 0770 would become
      // 0750 and the group-writable case would test nothing.
      ASSERT_EQ(chmod(at.c_str(), c.file_mode), 0);
      if (c.what == link_to_file) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      }
    } else if (c.what == fifo) {
      // Nothing opens the other end, so a check that did a blocking open for reading would hang
      // here.
      ASSERT_EQ(mkfifo(path.c_str(), c.file_mode), 0);
    }
    ASSERT_EQ(chown(sub.c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.dir_mode), 0);
    // Starts as the opposite of the expected value, so the comparison below passes only if
    // script_untrusted sets it, for trusted files too.
    bool missing = !c.missing;
    const char *why = script_untrusted(path.c_str(), c.follow, &missing);
    EXPECT_EQ(why == nullptr, c.trusted) << (why ? why : "trusted");
    EXPECT_EQ(missing, c.missing);
  }
}

// A hook directory or script that someone other than root could have put
// in place is skipped and logged; the rest run as before.
TEST(HookScripts, OnlyWhatRootAloneCouldPlaceRuns) {
  ASSERT_EQ(geteuid(), 0u) << "the cases change owners";
  const uid_t other = 65534;
  // Stricter than the direct check on one point: a sticky world-writable directory is refused here
  // even though the script is root's. Links are followed and judged by the script they lead to.
  struct {
    const char *name;
    mode_t dir_mode;
    uid_t dir_owner;
    mode_t script_mode;
    uid_t script_owner;
    bool via_link;  // the hook is a symlink to the script, kept elsewhere
    bool runs;
  } cases[] = {
      {"root's own", 0755, 0, 0755, 0, false, true},
      {"root's own, not executable", 0700, 0, 0644, 0, false, true},
      {"link to root's script", 0755, 0, 0755, 0, true, true},
      {"dir group-writable", 0775, 0, 0755, 0, false, false},
      {"dir world-writable and sticky", 01777, 0, 0755, 0, false, false},
      {"dir of another user", 0755, other, 0755, 0, false, false},
      {"script of another user", 0755, 0, 0755, other, false, false},
      {"script group-writable", 0755, 0, 0775, 0, false, false},
      {"link to another user's script", 0755, 0, 0755, other, true, false},
      {"link to a world-writable script", 0755, 0, 0757, 0, true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    script_dir d;
    // Only hooks is handed to run_dir_scripts; kept holds the scripts that are reached through a
    // link.
    std::string hooks = d.dir + "/config", kept = d.dir + "/kept";
    ASSERT_EQ(mkdir(hooks.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
    std::string body = "#!/bin/sh\necho a.startup >> " + d.log + "\n";
    std::string script = (c.via_link ? kept : hooks) + "/a.startup";
    ASSERT_EQ(write_file(script.c_str(), body, c.script_mode), 0);
    ASSERT_EQ(chown(script.c_str(), c.script_owner, c.script_owner), 0);
    ASSERT_EQ(chmod(script.c_str(), c.script_mode), 0);
    if (c.via_link) {
      ASSERT_EQ(symlink(script.c_str(), (hooks + "/a.startup").c_str()), 0);
    }
    ASSERT_EQ(chown(hooks.c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chmod(hooks.c_str(), c.dir_mode), 0);
    std::vector<std::string> lines;
    ov_log_record(&lines);
    // The result is 0 even when the directory or script is refused, so a refusal shows only in the
    // two logs.
    EXPECT_EQ(run_dir_scripts(hooks.c_str(), ".startup"), 0);
    // Recording stops before lines goes out of scope at the end of this pass.
    ov_log_record(nullptr);
    EXPECT_EQ(d.ran(), c.runs ? "a.startup\n" : "");
    std::string logged;
    for (auto &l : lines) logged += l + "\n";
    // Checked both ways: a skipped script must leave a "not run" message, and one that ran must
    // not.
    if (c.runs)
      EXPECT_EQ(logged.find("not run"), std::string::npos) << logged;
    else
      EXPECT_NE(logged.find("not run"), std::string::npos) << logged;
  }
}
