// The namespace sandbox itself (tests/sandbox/run): each protection it gives
// is tried from inside and checked from the host afterwards. These tests run
// a stand-in program as /sbin/rc, so they do not depend on what the real
// program does (one case checks that the real build is what gets installed).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

bool read_text(const std::string &path, std::string &text) {
  text.clear();
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

std::string read_or_none(const std::string &path) {
  std::string text;
  return read_text(path, text) ? text : "(none)";
}

bool write_text(const std::string &path, const std::string &text, mode_t mode = 0644) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  return ok && chmod(path.c_str(), mode) == 0;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(sep, pos);
    if (end == std::string::npos) end = s.size();
    parts.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// "key=value" lines as printed by the scripts run inside.
std::map<std::string, std::string> key_values(const std::string &out) {
  std::map<std::string, std::string> m;
  for (const std::string &line : split(out, '\n')) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// Entries of a list file in tests/sandbox (one a line, # comments).
std::vector<std::string> sandbox_list(const char *name) {
  std::string text;
  EXPECT_TRUE(read_text(std::string(PROJECT_DIR) + "/tests/sandbox/" + name, text)) << name;
  std::vector<std::string> entries;
  for (const std::string &line : split(text, '\n'))
    if (!line.empty() && line[0] != '#') entries.push_back(line);
  return entries;
}

std::set<std::string> dir_entries(const std::string &path) {
  std::set<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

std::string host_name() {
  struct utsname u;
  return uname(&u) == 0 ? u.nodename : "";
}

// The wall clock's distance from the monotonic clock: only a clock step
// changes it.
double clock_offset() {
  struct timespec rt, mono;
  clock_gettime(CLOCK_REALTIME, &rt);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  return static_cast<double>(rt.tv_sec - mono.tv_sec) + static_cast<double>(rt.tv_nsec - mono.tv_nsec) / 1e9;
}

// Command lines of every process on the host.
std::string host_cmdlines() {
  std::string all;
  for (const std::string &pid : dir_entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd;
    if (read_text("/proc/" + pid + "/cmdline", cmd)) all += cmd + "\n";
  }
  return all;
}

class Sandbox : public ::testing::Test {
 protected:
  std::string dir, out, fake_bin;
  const char *fake_text = "#!/bin/sh\necho \"rc:$0:$*\"\n";

  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
    dir = e2e_tmpdir(std::string("sandbox-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    out = dir + "/out";
    fake_bin = dir + "/fake-rc";
    ASSERT_TRUE(write_text(fake_bin, fake_text, 0755));
  }

  std::vector<std::string> opts(std::vector<std::string> extra = {}) const {
    std::vector<std::string> o{"--out", out, "--bin", fake_bin};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }

  // Runs a shell script inside (the stand-in program installed).
  cmd_result sh(const std::string &script, std::vector<std::string> extra = {}) const {
    return run_in_sandbox({"/bin/sh", "-c", script}, opts(std::move(extra)));
  }

  std::string messages() const { return read_or_none(out + "/messages"); }
  std::string stub_log() const { return read_or_none(out + "/stubs.log"); }
};

}  // namespace

TEST_F(Sandbox, StatusOfTheCommandIsTheStatusOfTheSandbox) {
  struct {
    std::vector<std::string> argv;
    int want;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 1"}, 1},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "exit 255"}, 255},
      {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + 9},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/no/such/program"}, 127},
      {{"false"}, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.argv.back());
    cmd_result r = run_in_sandbox(c.argv, opts());
    EXPECT_EQ(r.status, c.want) << r.err;
  }
}

// A write to a host-wide knob lands in the sandbox's copy: it reads back
// inside and the host keeps its value. Before the write the copy holds the
// host's value.
TEST_F(Sandbox, KernelKnobWritesLandInACopy) {
  std::vector<std::string> knobs = {"kernel/printk_ratelimit", "vm/overcommit_ratio", "fs/lease-break-time",
                                    "dev/tty/ldisc_autoload"};
  std::map<std::string, std::string> host_before, want;
  std::string script;
  for (const std::string &k : knobs) {
    std::string v = trim(read_or_none("/proc/sys/" + k));
    ASSERT_EQ(v.find_first_not_of("0123456789"), std::string::npos) << k << ": " << v;
    host_before[k] = v;
    long n = strtol(v.c_str(), nullptr, 10);
    want[k] = std::to_string(n == 1 ? 0 : n + 1);
    script += "echo before." + k + "=$(cat /proc/sys/" + k + "); echo " + want[k] + " > /proc/sys/" + k +
              " && echo " + k + "=$(cat /proc/sys/" + k + "); ";
  }
  // A knob that can only be written is there too, and takes the write.
  script += "[ -f /proc/sys/vm/drop_caches ] && echo 3 > /proc/sys/vm/drop_caches && "
            "echo vm/drop_caches=$(cat /proc/sys/vm/drop_caches); ";
  want["vm/drop_caches"] = "3";
  cmd_result r = sh(script);
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  for (auto &[k, v] : want) EXPECT_EQ(got[k], v) << k << "\n" << r.out;
  for (auto &[k, v] : host_before) EXPECT_EQ(got["before." + k], v) << k << "\n" << r.out;
  for (auto &[k, v] : host_before) EXPECT_EQ(trim(read_or_none("/proc/sys/" + k)), v) << k;
}

// The network tree is the namespace's own, live: ip_forward and
// conf/all/forwarding are one setting in the kernel, which no copy would
// reproduce.
TEST_F(Sandbox, NetworkKnobsAreTheNamespacesOwn) {
  std::string host_forward = read_or_none("/proc/sys/net/ipv4/ip_forward");
  cmd_result r = sh(
      "echo before=$(cat /proc/sys/net/ipv4/conf/all/forwarding); echo 1 > /proc/sys/net/ipv4/ip_forward && "
      "echo after=$(cat /proc/sys/net/ipv4/conf/all/forwarding)");
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_EQ(got["before"], "0");
  EXPECT_EQ(got["after"], "1");
  EXPECT_EQ(read_or_none("/proc/sys/net/ipv4/ip_forward"), host_forward);
}

TEST_F(Sandbox, HostNameIsRouterAndStaysInside) {
  std::string host = host_name();
  ASSERT_FALSE(host.empty());
  cmd_result r = sh(
      "echo start=$(hostname); echo box > /proc/sys/kernel/hostname && echo by_proc=$(uname -n); "
      "hostname other && echo by_call=$(cat /proc/sys/kernel/hostname)");
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_EQ(got["start"], "router");
  EXPECT_EQ(got["by_proc"], "box");
  EXPECT_EQ(got["by_call"], "other");
  EXPECT_EQ(host_name(), host);
}

// Setting the clock is refused, and the host's clock did not step. The time
// asked for is one second ahead, so even a failure here would be harmless.
TEST_F(Sandbox, ClockCannotBeSet) {
  double before = clock_offset();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string target = "@" + std::to_string(now.tv_sec + 1);
  // busybox date reports the failure but exits 0, so its message is what
  // tells.
  struct {
    const char *date;
    bool fails;
  } cases[] = {{"date", true}, {"busybox date", false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.date);
    cmd_result r = sh(std::string(c.date) + " -u -s " + target);
    if (c.fails) {
      EXPECT_NE(r.status, 0) << r.out;
    }
    EXPECT_TRUE(contains(r.err, "Operation not permitted")) << r.err;
  }
  EXPECT_NEAR(clock_offset(), before, 0.25);
}

// The capabilities that act past every namespace are in none of the sets of
// anything inside (the command, and the sandbox's own PID 1); the ones the
// program needs are there.
TEST_F(Sandbox, HostWideCapabilitiesAreDropped) {
  cmd_result r = sh("grep ^Cap /proc/self/status | sed 's/^/self./; s/:\t/=/'; "
                    "grep ^Cap /proc/1/status | sed 's/^/init./; s/:\t/=/'");
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  const int dropped[] = {16 /* sys_module */, 17 /* sys_rawio */, 22 /* sys_boot */, 25 /* sys_time */,
                         34 /* syslog */};
  const int kept[] = {12 /* net_admin */, 13 /* net_raw */, 21 /* sys_admin */};
  for (const char *who : {"self.", "init."}) {
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
      std::string key = std::string(who) + set;
      ASSERT_EQ(got.count(key), 1u) << key << "\n" << r.out;
      unsigned long long bits = strtoull(got[key].c_str(), nullptr, 16);
      for (int cap : dropped) EXPECT_EQ(bits >> cap & 1, 0u) << key << " has capability " << cap;
      if (std::string(set) == "CapEff" || std::string(set) == "CapBnd") {
        for (int cap : kept) EXPECT_EQ(bits >> cap & 1, 1u) << key << " lacks capability " << cap;
      }
    }
  }
}

// Every listed program is the recording stub inside, by name (first on
// PATH) and by absolute path; the kernel's module list does not change.
TEST_F(Sandbox, StubsStandInForWhatTheMachineCannotHave) {
  std::string modules_before = read_or_none("/proc/modules");
  std::vector<std::string> names = sandbox_list("stubs/names");
  ASSERT_FALSE(names.empty());
  std::string script = "set -e; ";
  for (const std::string &n : names) {
    script += "[ \"$(command -v " + n + ")\" = \"${PATH%%:*}/" + n + "\" ] || echo " + n + " is not first on PATH; ";
    script += n + " by-name; /sbin/" + n + " by-path; ";
    if (exists("/usr/bin/" + n)) script += "/usr/bin/" + n + " by-bin-path; ";
  }
  script += "insmod foo";
  cmd_result r = sh(script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::set<std::string> lines;
  for (const std::string &l : split(stub_log(), '\n')) lines.insert(l);
  for (const std::string &n : names) {
    EXPECT_EQ(lines.count(n + " by-name"), 1u) << n;
    EXPECT_EQ(lines.count(n + " by-path"), 1u) << n;
    if (exists("/usr/bin/" + n)) {
      EXPECT_EQ(lines.count(n + " by-bin-path"), 1u) << n;
    }
  }
  EXPECT_EQ(lines.count("insmod foo"), 1u) << stub_log();
  EXPECT_EQ(read_or_none("/proc/modules"), modules_before);
}

// A stub's log line gives back exactly the argv it got: whatever the words
// hold, one call is one line, and nothing in them runs.
TEST_F(Sandbox, StubLogLinesKeepTheirWords) {
  std::vector<std::string> words = {"plain",     "two words", "line\nbreak", "it's",         "\"q\"",
                                    "$(touch /tmp/ran)", "`touch /tmp/ran`", "",  "back\\slash", "tab\there",
                                    "*",         ";",         "a=b",         "-x",           "\r"};
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "wl \"$@\"; mtd second; [ ! -e /tmp/ran ] || echo RAN; IFS= read -r line < /sandbox/stubs.log; "
      "eval \"set -- $line\"; printf '%s\\0' \"$@\"",
      "bash"};
  argv.insert(argv.end(), words.begin(), words.end());
  cmd_result r = run_in_sandbox(argv, opts());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = {"wl"};
  want.insert(want.end(), words.begin(), words.end());
  std::vector<std::string> got;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\0', pos);
    ASSERT_NE(end, std::string::npos) << r.out;
    got.push_back(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(got, want);
  std::vector<std::string> log_lines = split(stub_log(), '\n');
  ASSERT_EQ(log_lines.size(), 2u) << stub_log();
  EXPECT_EQ(log_lines[1], "mtd second");
}

TEST_F(Sandbox, StubStatusAndOutputAreTheTestsChoice) {
  std::string switch_text = "Port 0: link up\nPort 1: link down\n";
  ASSERT_TRUE(write_text(dir + "/robocfg.out", switch_text));
  cmd_result r = sh("for c in 'wl ver' 'mtd erase' 'nas' 'foo-tool x' 'robocfg show'; do $c; echo \"$c=$?\"; done",
                    {"--stub-status", "wl=3", "--stub-status", "mtd=0", "--stub", "foo-tool", "--stub-status",
                     "foo-tool=255", "--stub-output", "robocfg=" + dir + "/robocfg.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wl ver=3\nmtd erase=0\nnas=0\nfoo-tool x=255\n" + switch_text + "robocfg show=0\n");
  EXPECT_EQ(stub_log(), "wl ver\nmtd erase\nnas\nfoo-tool x\nrobocfg show\n");
}

// Bad options stop the sandbox before anything runs.
TEST_F(Sandbox, BadOptionsAreRefused) {
  std::vector<std::vector<std::string>> cases = {
      {"--stub-status", "wl=x"}, {"--stub-status", "wl=256"}, {"--stub-status", "../x=1"},
      {"--stub-status", "wl"},   {"--stub", "a/b"},           {"--stub", ".hidden"},
      {"--env", "1A=b"},         {"--env", "NOVALUE"},        {"--link", "a/b"},
      {"--link", "/tmp/../x"},   {"--bin", dir + "/none"},    {"--stub-output", "wl=" + dir + "/none"},
      {"--no-such-option", "x"}, {"--out"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c[0] + " " + (c.size() > 1 ? c[1] : ""));
    cmd_result r = sh("touch /sandbox/ran", c);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(exists(out + "/ran"));
  }
}

// Only loopback, up; an interface made inside dies with the sandbox.
TEST_F(Sandbox, NetworkNamespaceIsFresh) {
  std::set<std::string> host_before = dir_entries("/sys/class/net");
  ASSERT_FALSE(host_before.empty());
  cmd_result r = sh(
      "echo start=$(ls /sys/class/net); ip -o link show lo | grep -q LOWER_UP && echo lo=up; "
      "busybox ping -c 1 -W 2 127.0.0.1 >/dev/null && echo ping=ok; "
      "ip link add sbveth0 type veth peer name sbveth1 && echo made=$(ls /sys/class/net)");
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_EQ(got["start"], "lo");
  EXPECT_EQ(got["lo"], "up");
  EXPECT_EQ(got["ping"], "ok");
  EXPECT_EQ(got["made"], "lo sbveth0 sbveth1");
  EXPECT_EQ(dir_entries("/sys/class/net"), host_before);
}

// What is logged inside reaches /sandbox/messages, the last lines before the
// command ends included; the sandbox's own drain marker is not left there.
TEST_F(Sandbox, SyslogCollectsWhatIsLoggedInside) {
  const int burst = 2000;
  cmd_result r = sh("test -S /dev/log || echo no socket; logger -t x hello; seq 1 " + std::to_string(burst) +
                    " | sed 's/^/m/' | logger -t burst; exit 3");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines = split(messages(), '\n');
  ASSERT_EQ(lines.size(), burst + 1u) << messages();
  EXPECT_TRUE(contains(lines[0], " router ")) << lines[0];
  EXPECT_TRUE(contains(lines[0], " x: hello")) << lines[0];
  for (int i = 1; i <= burst; ++i) {
    std::string want = " burst: m" + std::to_string(i);
    EXPECT_EQ(lines[i].compare(lines[i].size() - want.size(), want.size(), want), 0) << lines[i];
  }
}

// Mounts made, moved and removed inside never show on the host, and the
// router-only directories are not created there.
TEST_F(Sandbox, HostMountsAreTheSameAfterARun) {
  std::string before;
  ASSERT_TRUE(read_text("/proc/self/mountinfo", before));
  std::map<std::string, bool> host_dirs;
  for (const char *d : {"/jffs", "/nvram", "/mmc", "/sandbox"}) host_dirs[d] = exists(d);
  cmd_result r = sh("mount -t tmpfs probe /mnt && mount --bind /tmp /media && umount /jffs && "
                    "mount --make-shared /opt && mount -t tmpfs probe2 /opt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string after;
  ASSERT_TRUE(read_text("/proc/self/mountinfo", after));
  EXPECT_EQ(after, before);
  for (auto &[d, existed] : host_dirs) EXPECT_EQ(exists(d), existed) << d;
}

// The root is the sandbox's own: writes to the system directories land in
// overlays or tmpfs, the checkout is read-only, /sandbox is the --out dir.
TEST_F(Sandbox, WritesStayInside) {
  std::string probe = "sb-probe-" + std::to_string(getpid());
  std::string script = "cd /; ";
  for (const char *d : {"/tmp", "/var", "/run", "/jffs", "/opt", "/mmc", "/usr/local", "/nvram", "/proc/sys/kernel"})
    script += std::string("echo ") + d + "=$(stat -f -c %T " + d + "); ";
  for (const char *d : {"/usr", "/etc"}) script += std::string("echo ") + d + "=$(stat -f -c %T " + d + "); ";
  script += "echo /proc/sys/net=$(stat -f -c %T /proc/sys/net); ";
  script += "touch /usr/sbin/" + probe + " /usr/bin/" + probe + " /etc/" + probe + " && echo system=written; ";
  script += "touch " + std::string(PROJECT_DIR) + "/" + probe + " 2>/dev/null || echo checkout=read-only; ";
  script += "touch /sandbox/from-inside && echo sandbox=written; ";
  cmd_result r = sh(script);
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  for (const char *d : {"/tmp", "/var", "/run", "/jffs", "/opt", "/mmc", "/usr/local", "/nvram", "/proc/sys/kernel"})
    EXPECT_EQ(got[d], "tmpfs") << d;
  for (const char *d : {"/usr", "/etc"}) EXPECT_EQ(got[d], "overlayfs") << d;
  EXPECT_EQ(got["/proc/sys/net"], "proc");
  EXPECT_EQ(got["system"], "written");
  EXPECT_EQ(got["checkout"], "read-only");
  EXPECT_EQ(got["sandbox"], "written");
  for (const std::string &p : {"/usr/sbin/" + probe, "/usr/bin/" + probe, "/etc/" + probe,
                               std::string(PROJECT_DIR) + "/" + probe})
    EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(out + "/from-inside"));
}

// sysfs is the namespace's own and can be written only where the network
// devices are; elsewhere it acts on the host's devices and is read-only.
TEST_F(Sandbox, SysfsIsWritableOnlyForNetworkDevices) {
  std::string host_value;
  const std::string host_knob = "/sys/kernel/mm/transparent_hugepage/use_zero_page";
  bool have_knob = read_text(host_knob, host_value);
  std::string script = "ip link add sbveth0 type veth peer name sbveth1 && echo 77 > /sys/class/net/sbveth0/tx_queue_len && "
                       "echo txq=$(cat /sys/class/net/sbveth0/tx_queue_len); ";
  // The value written back is the one it holds, so nothing changes even if
  // the write went through.
  if (have_knob)
    script += "v=$(cat " + host_knob + ") && { echo \"$v\" > " + host_knob + "; } 2>&1 || echo host_knob=refused; ";
  cmd_result r = sh(script);
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_EQ(got["txq"], "77");
  if (have_knob) {
    EXPECT_EQ(got["host_knob"], "refused") << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Read-only file system")) << r.out;
    EXPECT_EQ(read_or_none(host_knob), host_value);
  }
}

TEST_F(Sandbox, DevHoldsOnlyTheNeededNodes) {
  cmd_result r = sh("ls -A /dev; echo x > /dev/null && [ -c /dev/null ] && [ -S /dev/log ] && "
                    "[ \"$(head -c 3 /dev/zero | od -An -tx1)\" = ' 00 00 00' ] && echo ok");
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> want = {"fd",  "full",  "log",    "null",   "ptmx", "pts",     "random",
                                "shm", "stdin", "stdout", "stderr", "tty",  "urandom", "zero", "ok"};
  if (exists("/dev/net/tun")) want.insert("net");
  std::vector<std::string> lines = split(r.out, '\n');
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want) << r.out;
}

// The program given with --bin is /sbin/rc (read-only), and every platform
// name is a link to it that starts it under that name.
TEST_F(Sandbox, ProgramIsInstalledAtItsRouterPaths) {
  std::vector<std::string> links = sandbox_list("rc-links");
  ASSERT_FALSE(links.empty());
  std::string script = "cat /sbin/rc; ";
  for (const std::string &l : links) script += "echo " + l + "=$(readlink /sbin/" + l + ") $(" + l + " a 'b c'); ";
  script += "echo dhcpc=$(readlink /tmp/dhcpc) $(/tmp/dhcpc x); ";
  script += "echo more=$(readlink /sbin/more-rc); ";
  script += "echo >> /sbin/rc 2>/dev/null || echo rc=read-only";
  cmd_result r = sh(script, {"--link", "/tmp/dhcpc", "--link", "more-rc"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind(fake_text, 0), 0u) << r.out;
  auto got = key_values(r.out.substr(std::string(fake_text).size()));
  for (const std::string &l : links) EXPECT_EQ(got[l], "rc rc:/usr/sbin/" + l + ":a b c") << l;
  EXPECT_EQ(got["dhcpc"], "/sbin/rc rc:/tmp/dhcpc:x");
  EXPECT_EQ(got["more"], "rc");
  EXPECT_EQ(got["rc"], "read-only");
  std::string host_copy;
  ASSERT_TRUE(read_text(fake_bin, host_copy));
  EXPECT_EQ(host_copy, fake_text);
}

// Without --bin the build's program (SERVICE_BIN) is the one installed.
TEST_F(Sandbox, DefaultProgramIsTheBuiltOne) {
  std::string built;
  ASSERT_TRUE(read_text(SERVICE_BIN, built));
  cmd_result r = run_in_sandbox({"cat", "/sbin/rc"}, {"--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == built) << "installed " << r.out.size() << " bytes, built " << built.size();
}

// A --flash directory is /nvram in every run that names it, so a "reboot"
// keeps it; /tmp and the other tmpfs paths start empty every time.
TEST_F(Sandbox, FlashSurvivesARebootTmpDoesNot) {
  std::string flash = dir + "/flash";
  cmd_result r = sh("echo v1 > /nvram/nvram.txt && echo t > /tmp/t && echo j > /jffs/j", {"--flash", flash});
  ASSERT_EQ(r.status, 0) << r.err;
  r = sh("echo nvram=$(cat /nvram/nvram.txt); echo tmp=$(cat /tmp/t /jffs/j 2>&1)", {"--flash", flash});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_EQ(got["nvram"], "v1");
  EXPECT_EQ(got["tmp"], "cat: /tmp/t: No such file or directory cat: /jffs/j: No such file or directory");
  EXPECT_EQ(read_or_none(flash + "/nvram.txt"), "v1\n");
  r = sh("echo nvram=$(ls -A /nvram)");
  EXPECT_EQ(key_values(r.out)["nvram"], "");
}

// Only the sandbox's processes are visible inside, and none outlives it:
// not a background child, not one in its own session, not one ignoring
// SIGTERM.
TEST_F(Sandbox, EverythingEndsWithTheCommand) {
  std::string self;
  ASSERT_TRUE(read_text("/proc/self/comm", self));
  self = trim(self);
  std::string tag = std::to_string(getpid());
  cmd_result r = sh("sleep 2990" + tag + " & setsid sleep 2991" + tag + " & (trap '' TERM HUP; exec sleep 2992" +
                        tag + ") & echo init=$(tr '\\0' ' ' < /proc/1/cmdline); echo host=$(cat /proc/[0-9]*/comm | grep -cx '" +
                        self + "')",
                    {});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = key_values(r.out);
  EXPECT_TRUE(contains(got["init"], "tests/sandbox/inner")) << got["init"];
  EXPECT_EQ(got["host"], "0");
  std::string cmdlines = host_cmdlines();
  for (const char *n : {"2990", "2991", "2992"}) EXPECT_FALSE(contains(cmdlines, n + tag)) << n;
}

// What CMD gets: the stubs first on PATH, the trace file, HOME, and the
// --env variables exactly; nothing else from the caller's environment.
TEST_F(Sandbox, EnvironmentInside) {
  std::vector<std::string> argv = {SANDBOX_RUN};
  for (const std::string &o : opts({"--env", "GREETING=a b\nc 'd' $(x)", "--env", "EMPTY="})) argv.push_back(o);
  for (const char *w : {"--", "/bin/sh", "-c",
                        "printf '%s|' \"$PATH\" \"$HOME\" \"$SERVICE_TRACE\" \"$GREETING\" \"${EMPTY-unset}\" "
                        "\"${SANDBOX_LEAK_PROBE-unset}\"; [ -x \"${PATH%%:*}/insmod\" ] && echo stubs-first"})
    argv.push_back(w);
  cmd_result r = run_cmd(argv, {"SANDBOX_LEAK_PROBE=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> f = split(r.out, '|');
  ASSERT_EQ(f.size(), 7u) << r.out;
  EXPECT_EQ(f[0].substr(f[0].find(':')), ":/usr/sbin:/usr/bin:/sbin:/bin");
  EXPECT_EQ(f[1], "/root");
  EXPECT_EQ(f[2], "/sandbox/trace");
  EXPECT_EQ(f[3], "a b\nc 'd' $(x)");
  EXPECT_EQ(f[4], "");
  EXPECT_EQ(f[5], "unset");
  EXPECT_EQ(f[6], "stubs-first\n");
}

// With no command the sandbox is a shell (here fed from a pipe).
TEST_F(Sandbox, NoCommandGivesAShell) {
  std::string line = "'" + std::string(SANDBOX_RUN) + "' --out '" + out + "' --bin '" + fake_bin + "' --";
  cmd_result r = run_cmd({"/bin/sh", "-c", "printf 'hostname\\nexit 4\\n' | " + line});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "router\n");
}

TEST(SandboxSetup, NamedSetupRunsBeforeTheCommand) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  cmd_result r = run_in_sandbox({"cat", "/sandbox/setup.log"}, {"--setup", "none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "none\n");
  cmd_result bad = run_in_sandbox({"true"}, {"--setup", "no-such-setup"});
  EXPECT_EQ(bad.status, 2);
}
