// The /proc and /sys writers, on files of a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/sysfs.h"

namespace {
// Exercises the writers on files under a fresh directory that a temp_dir creates in its
// constructor and removes in its destructor. A test builds a path with file(), calls a writer,
// checks for 0 or -1, then reads the file back through slurp, so both the result and the content
// are covered. The /proc/sys writers take names, not paths, and are shown only refusing.
struct temp_dir {
  std::string path;
  temp_dir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable string that ends in
    // them.
    std::string tmpl = TEST_TMP_DIR "/sysfs-XXXXXX";
    path = mkdtemp(&tmpl[0]);
  }
  ~temp_dir() {
    std::string rm = "rm -rf '" + path + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  std::string file(const char *name) const { return path + "/" + name; }
};

std::string slurp(const std::string &path) {
  std::string s;
  // The marker keeps an unreadable file apart from an empty one, which gives "".
  if (!read_file(path.c_str(), s)) return "<missing>";
  return s;
}
}  // namespace

TEST(Sysfs, WriteStrAndInt) {
  temp_dir d;
  std::string f = d.file("value");
  EXPECT_EQ(writestr(f.c_str(), "hello"), 0);
  EXPECT_EQ(slurp(f), "hello");
  EXPECT_EQ(writestr(f.c_str(), "x"), 0);  // the old value is gone, not overwritten in part
  EXPECT_EQ(slurp(f), "x");
  EXPECT_EQ(writestr(f.c_str(), ""), 0);
  EXPECT_EQ(slurp(f), "");
  // The smallest int is spelled -2147483647 - 1 because 2147483648 alone does not fit an int.
  struct {
    int value;
    const char *text;
  } ints[] = {{0, "0"}, {1, "1"}, {-42, "-42"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (auto &c : ints) {
    EXPECT_EQ(writeint(f.c_str(), c.value), 0);
    EXPECT_EQ(slurp(f), c.text);
  }
  EXPECT_EQ(writestr(d.file("no-such-dir/x").c_str(), "1"), -1);
  EXPECT_EQ(writestr(nullptr, "1"), -1);
}

TEST(Sysfs, WriteProcNeedsTheFile) {
  temp_dir d;
  std::string f = d.file("knob");
  // A kernel file that is not there is not created.
  EXPECT_EQ(writeproc(f.c_str(), "1"), -1);
  EXPECT_FALSE(f_exists(f.c_str()));
  ASSERT_EQ(write_file(f.c_str(), "old value\n"), 0);
  EXPECT_EQ(writeproc(f.c_str(), "1"), 0);
  EXPECT_EQ(slurp(f), "1");
  // A file that cannot be written.
  ASSERT_EQ(mkdir(d.file("dir").c_str(), 0755), 0);
  // Opening a directory for writing fails even for root, which permission bits would not ensure.
  EXPECT_EQ(writeproc(d.file("dir").c_str(), "1"), -1);
}

TEST(Sysfs, WriteVaProc) {
  temp_dir d;
  std::string f = d.file("eth1_rps");
  ASSERT_EQ(write_file(f.c_str(), ""), 0);
  // The value comes first, then a printf format for the path, here ending in /eth1_rps.
  EXPECT_EQ(writevaproc("f", "%s/%s%d_%s", d.path.c_str(), "eth", 1, "rps"), 0);
  EXPECT_EQ(slurp(f), "f");
  EXPECT_EQ(writevaproc("f", "%s/%s", d.path.c_str(), "missing"), -1);
  std::string huge(5000, 'a');
  EXPECT_EQ(writevaproc("f", "%s/%s", d.path.c_str(), huge.c_str()), -1);
}

TEST(Sysfs, ProcSysNamesStayBelow) {
  temp_dir d;
  std::string target = d.file("target");
  ASSERT_EQ(write_file(target.c_str(), "untouched"), 0);
  // If these climbed out of /proc/sys they would land in the target file.
  std::string up_sys = std::string("../..") + target;
  std::string up_net = std::string("../../..") + target;
  // Goes down into net first, so the ".." parts are not at the front of the name.
  std::string mid = std::string("net/../../..") + target;
  EXPECT_EQ(writeprocsys(up_sys.c_str(), "x"), -1);
  EXPECT_EQ(writeprocsysnet(up_net.c_str(), "x"), -1);
  EXPECT_EQ(writeprocsys(mid.c_str(), "x"), -1);
  EXPECT_EQ(writeprocsys(target.c_str(), "x"), -1);  // absolute
  EXPECT_EQ(slurp(target), "untouched");
  EXPECT_EQ(writeprocsys("", "x"), -1);
  EXPECT_EQ(writeprocsys(nullptr, "x"), -1);
  // A name that is not there: nothing is created under /proc/sys.
  EXPECT_EQ(writeprocsys("svc_no_such_knob_for_tests", "1"), -1);
  EXPECT_EQ(writeprocsysnet("ipv4/svc_no_such_knob_for_tests", "1"), -1);
}

TEST(Sysfs, FileExists) {
  temp_dir d;
  std::string f = d.file("f");
  EXPECT_FALSE(f_exists(f.c_str()));
  ASSERT_EQ(write_file(f.c_str(), "x"), 0);
  EXPECT_TRUE(f_exists(f.c_str()));
  EXPECT_TRUE(f_exists(d.path.c_str()));
  // The link itself exists but its target does not, so f_exists has to follow links.
  ASSERT_EQ(symlink(d.file("nowhere").c_str(), d.file("dangling").c_str()), 0);
  EXPECT_FALSE(f_exists(d.file("dangling").c_str()));
  EXPECT_FALSE(f_exists(nullptr));
  EXPECT_FALSE(f_exists(""));
}
