// The file openers for output and logs, and the directory check behind
// removals: what is under a name decides whether it is used or replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace {
const uid_t kOther = 65534;

struct temp_dir {
  std::string dir;
  temp_dir() {
    std::string tmpl = TEST_TMP_DIR "/files-XXXXXX";
    mkdir(TEST_TMP_DIR, 0755);
    dir = mkdtemp(&tmpl[0]);
    chmod(dir.c_str(), 0755);
  }
  ~temp_dir() {
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
};

std::string content(const std::string &path) {
  std::string s;
  return read_file(path.c_str(), s) ? s : "<none>";
}
}  // namespace

// What is at the name beforehand, and what each opener leaves: the file
// written and anything the old name pointed at.
TEST(OutputFiles, NeverThroughALinkOrIntoAnotherUsersFile) {
  ASSERT_EQ(geteuid(), 0u) << "the cases change owners";
  enum before { nothing, own_file, symlink_to_target, other_users_file, hard_link_to_target };
  struct {
    const char *name;
    before what;
    bool append;
    const char *file;  // the file's content after writing "new\n"
  } cases[] = {
      {"append, nothing there", nothing, true, "new\n"},
      {"append, own file", own_file, true, "old\nnew\n"},
      {"append, symlink", symlink_to_target, true, "new\n"},
      {"append, another user's file", other_users_file, true, "new\n"},
      {"append, hard link", hard_link_to_target, true, "new\n"},
      {"fresh, nothing there", nothing, false, "new\n"},
      {"fresh, own file", own_file, false, "new\n"},
      {"fresh, symlink", symlink_to_target, false, "new\n"},
      {"fresh, another user's file", other_users_file, false, "new\n"},
      {"fresh, hard link", hard_link_to_target, false, "new\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    std::string path = d.dir + "/log", target = d.dir + "/target";
    ASSERT_EQ(write_file(target.c_str(), "target\n"), 0);
    if (c.what == own_file || c.what == other_users_file) {
      ASSERT_EQ(write_file(path.c_str(), "old\n"), 0);
    }
    if (c.what == other_users_file) {
      ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
    }
    if (c.what == symlink_to_target) {
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    if (c.what == hard_link_to_target) {
      ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
    }
    int fd = c.append ? open_log_append(path.c_str(), 0600) : open_fresh(path.c_str(), 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(fd, "new\n", 4), 4);
    close(fd);
    EXPECT_EQ(content(path), c.file);
    EXPECT_EQ(content(target), "target\n") << "what the name pointed at is untouched";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    if (!(c.append && c.what == own_file)) {  // a fresh file has the mode asked for
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
  // A device is opened as it is, never replaced.
  int fd = open_fresh("/dev/null", 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Removal happens only through directories nobody else can point elsewhere.
TEST(OutputFiles, DirectoryPathsOnlyRootCanChange) {
  ASSERT_EQ(geteuid(), 0u) << "the cases change owners";
  struct {
    const char *name;
    mode_t mode;
    uid_t owner;
    int link;  // 0: the directory itself; 1: a root's symlink to it; 2: another user's symlink to it
    bool trusted;
  } cases[] = {
      {"root's, 0755", 0755, 0, 0, true},
      {"root's, sticky 1777", 01777, 0, 0, true},
      {"root's, 0775", 0775, 0, 0, false},
      {"root's, 0777", 0777, 0, 0, false},
      {"another user's", 0755, kOther, 0, false},
      {"root's symlink to root's", 0755, 0, 1, true},
      {"root's symlink to another user's", 0755, kOther, 1, false},
      {"another user's symlink to root's", 0755, 0, 2, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir d;
    std::string real = d.dir + "/real", path = c.link ? d.dir + "/via" : real;
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(chown(real.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.link) {
      ASSERT_EQ(symlink("real", path.c_str()), 0);
      if (c.link == 2) {
        ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
      }
    }
    EXPECT_EQ(dir_path_trusted(path.c_str()), c.trusted);
    EXPECT_EQ(dir_path_trusted((path + "/sub").c_str()), false);
    EXPECT_EQ(errno, c.trusted ? ENOENT : EPERM) << "a missing part, or a path another user can change";
    std::string file = path + "/f";
    ASSERT_EQ(write_file((real + "/f").c_str(), "x"), 0);
    EXPECT_EQ(unlink_trusted(file.c_str()) == 0, c.trusted);
    EXPECT_EQ(access((real + "/f").c_str(), F_OK) != 0, c.trusted);
    EXPECT_EQ(unlink_trusted((path + "/missing/f").c_str()), -1);
    EXPECT_EQ(errno, c.trusted ? ENOENT : EPERM);
  }
  // A directory below another user's is theirs to swap.
  temp_dir d;
  std::string theirs = d.dir + "/theirs", below = theirs + "/below";
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(below.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
  EXPECT_FALSE(dir_path_trusted(below.c_str()));
  EXPECT_EQ(errno, EPERM);
}
