// The early hardware set-up's pure rules and board data, the driver
// detection's decision, and the platform's system readers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "sysinit/drivers.h"
#include "sysinit/early.h"
#include "text_util.h"

// Text before "countrycode=" is skipped, and the code must match a row exactly: FR is found, while
// fr, ZZ and an empty code give no row.
TEST(EarlyInit, CountryTable) {
  struct {
    const char *line;
    const char *c24, *r24, *c5, *r5;  // null c24: nothing changes
  } cases[] = {
      {"countrycode=FR", "EU", "0", "EU", "0"},
      {"\x01\x02junk countrycode=IN\x00", "AU", "0", "IN", "0"},
      {"countrycode=EU", "EU", "13", "EU", "13"},
      {"countrycode=US", "US", "0", "US", "0"},
      {"countrycode=ZZ", nullptr, nullptr, nullptr, nullptr},
      {"countrycode=", nullptr, nullptr, nullptr, nullptr},
      {"countrycode=fr", nullptr, nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, nullptr},
  };
  for (auto &c : cases) {
    const country_row *row = country_lookup(bootloader_code(c.line).c_str());
    if (!c.c24) {
      EXPECT_EQ(row, nullptr) << c.line;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.line;
    EXPECT_STREQ(row->country24, c.c24);
    EXPECT_STREQ(row->rev24, c.r24);
    // An empty country5 means that the country24 pair serves for both. The code and the revision
    // are picked by the same test, so they always come from one pair; IN has a pair of its own, AU
    // for the first and IN for the second.
    EXPECT_STREQ(row->country5[0] ? row->country5 : row->country24, c.c5);
    EXPECT_STREQ(row->country5[0] ? row->rev5 : row->rev24, c.r5);
  }
}

TEST(EarlyInit, SetWlCountry) {
  nvram_use_memory();
  // An empty (or no) revision means the radio's country is fixed: nothing
  // changes.
  nvram_set("wl1_country_rev", "");
  // Radio 1 has an empty revision and radio 2 has none at all; both count as fixed, so no name in
  // either form may appear.
  set_wl_country(1, "EU", "0");
  set_wl_country(2, "EU", "0");
  EXPECT_FALSE(nvram_exists("wl1_country_code"));
  EXPECT_FALSE(nvram_exists("1:ccode"));
  EXPECT_FALSE(nvram_exists("2:ccode"));
  nvram_set("wl0_country_rev", "5");
  // Radio 0 has a revision, so the old 5 is replaced by 0. The country goes to the wl0_ name, the
  // plain wl_ name and the "0:" name, and these must agree.
  set_wl_country(0, "AU", "0");
  EXPECT_STREQ(nvram_safe_get("wl0_country_rev"), "0");
  EXPECT_STREQ(nvram_safe_get("wl0_country_code"), "AU");
  EXPECT_STREQ(nvram_safe_get("wl_country_code"), "AU");
  EXPECT_STREQ(nvram_safe_get("0:ccode"), "AU");
  EXPECT_STREQ(nvram_safe_get("0:regrev"), "0");
}

// An address is taken only under the asked name and only when all six pairs are there; it comes
// back in capitals. A trailing carriage return is dropped, but any other tail, such as ";reboot",
// refuses the whole value. An empty string means refused or not found.
TEST(EarlyInit, BootloaderMacs) {
  struct {
    const char *line, *name, *mac;
  } cases[] = {
      {"lanmac=00:90:4c:12:34:56", "lanmac", "00:90:4C:12:34:56"},
      {"wlan24mac=00:90:4C:12:34:57\r", "wlan24mac", "00:90:4C:12:34:57"},
      {"lanmac=00:90:4c:12:34", "lanmac", ""},
      {"lanmac=00:90:4c:12:34:56;reboot", "lanmac", ""},
      {"lanmac=", "lanmac", ""},
      {"other=00:90:4c:12:34:56", "lanmac", ""},
  };
  for (auto &c : cases) EXPECT_EQ(bootloader_mac(c.line, c.name), c.mac) << c.line;
}

// The whole line must fit: an optional prefix of a number and colon or of pci with two numbers, a
// name beginning with rpcal, then 0x and at least one hex digit. So rpcal as a value, an
// underscore in the name or a space among the digits is refused.
TEST(EarlyInit, RpcalLinesAcceptOnlyCalibrationValues) {
  struct {
    const char *line;
    bool ok;
    const char *key;
  } cases[] = {
      {"0:rpcal2g=0x1234", true, "0:rpcal2g"},
      {"pci/1/1/rpcal5gb0=0xABCD", true, "pci/1/1/rpcal5gb0"},
      {"rpcal=0x0", true, "rpcal"},
      {"http_passwd=rpcal", false, nullptr},
      {"0:rpcal2g=1234", false, nullptr},
      {"0:rpcal2g=0x12 34", false, nullptr},
      {"0:rpcal2g=0x", false, nullptr},
      {"x:rpcal2g=0x12", false, nullptr},
      {"0:rpcal2g_x=0x12", false, nullptr},
      {"pci/1/rpcal=0x12", false, nullptr},
      {"rpcal", false, nullptr},
  };
  for (auto &c : cases) {
    std::string k, v;
    EXPECT_EQ(rpcal_line_ok(c.line, &k, &v), c.ok) << c.line;
    // Refused rows have a null key, and comparing a std::string with a null pointer is undefined,
    // so the key is checked only for accepted lines.
    if (c.ok) {
      EXPECT_EQ(k, c.key);
    }
  }
}

// A radio's last byte changes only when its high nibble clashes with that of an earlier radio; the
// low nibble stays. For the second radio the rows fit m | (m + 1), not plain m + 1: 0x42 beside
// 0x40 becomes 0x52, but 0x51 beside 0x50 becomes 0x71, and 0xF1 keeps its F.
TEST(EarlyInit, RadioMacNibbles) {
  struct {
    unsigned char a, b, c;  // last bytes of the first, second, third radio
    bool third;
    unsigned char b_out, c_out;
  } cases[] = {
      {0x40, 0x42, 0x47, true, 0x52, 0x67},
      {0x50, 0x51, 0, false, 0x71, 0},
      {0x40, 0x31, 0, false, 0x31, 0},   // another nibble: unchanged
      {0x40, 0x52, 0x55, true, 0x52, 0x65},  // third as the second: m + 1
      {0x40, 0x52, 0x13, true, 0x52, 0x13},
      {0xF0, 0xF1, 0xF2, true, 0xF1, 0x12},  // kept to 8 bits
  };
  for (auto &c : cases) {
    unsigned char a[6] = {0, 1, 2, 3, 4, c.a}, b[6] = {0, 1, 2, 3, 4, c.b}, t[6] = {0, 1, 2, 3, 4, c.c};
    // A null third address stands for a board with two radios.
    adjust_radio_macs(a, b, c.third ? t : nullptr);
    EXPECT_EQ(b[5], c.b_out) << std::hex << int(c.a) << " " << int(c.b);
    if (c.third) {
      EXPECT_EQ(t[5], c.c_out) << std::hex << int(c.c);
    }
    // The first five bytes must stay as they were. memcmp with an explicit length is needed
    // because the first byte is zero and would end a string comparison.
    EXPECT_EQ(memcmp(b, "\0\1\2\3\4", 5), 0);
  }
}

namespace {
// Puts the removals, marked with a minus, before the assignments and keeps the order within each
// list, so a change of order fails the test as well.
std::string settings_text(const switch_port_settings &s) {
  std::string out;
  for (auto &k : s.unset) out += "-" + k + " ";
  for (auto &kv : s.set) out += kv.first + "=" + kv.second + " ";
  return out;
}
}  // namespace

// The last entry of the LAN list is the CPU port, with or without its "t" mark in the WAN list.
// The others are numbered from sw_lan1; when reversed, "0 1 2 3" with WAN port 4 gives port 3 to
// sw_lan1 and port 0 to sw_lan4. Empty lists set nothing.
TEST(EarlyInit, SwitchPortNumbering) {
  struct {
    const char *lan, *wan;
    int brand;
    const char *out;
  } cases[] = {
      // Rising LAN ports all below the WAN port: reversed.
      {"0 1 2 3 5t", "4 5t", 0, "sw_wan=4 sw_cpuport=5 sw_lan1=3 sw_lan2=2 sw_lan3=1 sw_lan4=0 "},
      // Above the WAN port: as they are.
      {"1 2 3 4 8t", "0 8t", 0, "sw_wan=0 sw_cpuport=8 sw_lan1=1 sw_lan2=2 sw_lan3=3 sw_lan4=4 "},
      // Falling: as they are.
      {"3 2 1 0 5t", "4 5", 0, "sw_wan=4 sw_cpuport=5 sw_lan1=3 sw_lan2=2 sw_lan3=1 sw_lan4=0 "},
      // Board 56854: the fifth and sixth go, the reversal covers four.
      {"0 1 2 3 5 6 8t", "7 8t", 56854,
       "-sw_lan6 -sw_lan5 sw_wan=7 sw_cpuport=8 sw_lan1=3 sw_lan2=2 sw_lan3=1 sw_lan4=0 "},
      {"", "", 0, ""},
  };
  for (auto &c : cases) EXPECT_EQ(settings_text(switch_ports(c.lan, c.wan, c.brand)), c.out) << c.lan;
}

// The name and the module are chosen separately. With bbr, cake gives way to fq_codel as the name,
// yet the module is still sch_cake; with no discipline set, bbr gives fq_codel beside sch_sfq. An
// unknown discipline such as red falls back to sfq.
TEST(EarlyInit, DefaultQueueingDiscipline) {
  struct {
    const char *aqd, *cc, *name, *module;
  } cases[] = {
      {"cake", "bbr", "fq_codel", "sch_cake"}, {"cake", "cubic", "cake", "sch_cake"},
      {"pie", nullptr, "pie", "sch_pie"},      {"red", nullptr, "sfq", "sch_sfq"},
      {nullptr, "bbr", "fq_codel", "sch_sfq"}, {"fq_codel_fast", "", "fq_codel_fast", "sch_fq_codel_fast"},
  };
  for (auto &c : cases) {
    // Reset for each row, so a call that leaves the pointer alone fails the check and can't pass
    // on the previous row's module.
    const char *module = nullptr;
    EXPECT_STREQ(default_qdisc(c.aqd, c.cc, &module), c.name);
    EXPECT_STREQ(module, c.module);
  }
}

TEST(EarlyInit, LoginPromptHasThreeLines) {
  std::vector<std::string> l = lines_of(login_prompt("Test board"));
  ASSERT_EQ(l.size(), 3u);
  // The first " v" is also the first space, so the version must follow the first word directly.
  EXPECT_EQ(l[0].find(" v"), l[0].find(' '));
  EXPECT_NE(l[0].find("-r"), std::string::npos);
  EXPECT_EQ(l[0].substr(l[0].size() - 4), " std");
  // Only the length and the shape are compared, since the date itself varies; the sample date just
  // supplies the length. "Release: " takes 9 characters and the month 2, which puts the first
  // slash at index 11.
  ASSERT_EQ(l[1].size(), strlen("Release: 12/25/26"));
  EXPECT_EQ(l[1].rfind("Release: ", 0), 0u);
  EXPECT_EQ(l[1][11], '/');
  EXPECT_EQ(l[2], "Board: Test board");
}

TEST(EarlyInit, MountinfoAndPartitions) {
  const char info[] =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "23 1 0:22 / /tmp\\040dir rw - tmpfs t rw\n"
      "24 1 0:23 / /sys/kernel/debug ro - tmpfs d ro\n";
  // The whole mount point must match, after the octal \040 is turned back into a space. So /sys is
  // not found through /sys/kernel/debug, nor /tmp through "/tmp dir".
  EXPECT_TRUE(mountinfo_has(info, "/proc"));
  EXPECT_TRUE(mountinfo_has(info, "/tmp dir"));
  EXPECT_TRUE(mountinfo_has(info, "/sys/kernel/debug"));
  EXPECT_FALSE(mountinfo_has(info, "/sys"));
  EXPECT_FALSE(mountinfo_has(info, "/tmp"));
  const char mtd[] =
      "dev:    size   erasesize  name\n"
      "mtd0: 00040000 00010000 \"boot\"\n"
      "mtd3: 00010000 00010000 \"board_data\"\n"
      "mtd4: 00010000 00010000 \"xboard_data\"\n";
  // The full quoted name has to match, or "xboard_data" could answer for "board_data". The result
  // is the number after mtd, so 0 is a valid answer and only -1 means not found.
  EXPECT_EQ(getMTD("board_data", mtd), 3);
  EXPECT_EQ(getMTD("boot", mtd), 0);
  EXPECT_EQ(getMTD("nvram", mtd), -1);
}

TEST(EarlyInit, SysctlWalkGivesDirKeyAndName) {
  std::string root = testing::TempDir() + "/sysctl-walk";
  // Parents come before their children because each call makes one level. A directory left by an
  // earlier run is accepted through EEXIST.
  for (const char *d : {"", "/net", "/net/ipv4", "/net/ipv4/conf", "/vm"}) {
    int rc = make_dir((root + d).c_str(), 0755);
    ASSERT_TRUE(rc == 0 || errno == EEXIST) << d;
  }
  ASSERT_EQ(write_file((root + "/net/ipv4/tcp_syn_retries").c_str(), "6\n"), 0);
  ASSERT_EQ(write_file((root + "/vm/swappiness").c_str(), "60\n"), 0);
  std::vector<std::string> seen;
  sysctl_walk(root.c_str(), 0, [&](int mode, const sysctl_param &p) {
    EXPECT_EQ(mode, 0);
    seen.push_back(p.dir.substr(root.size()) + " " + p.key + " " + p.name);
  });
  // The key is the path below the root with dots for slashes, while the directory keeps its
  // slashes. The comparison also fixes the order, net before vm, and shows that the empty conf
  // directory reports nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"/net/ipv4 net.ipv4.tcp_syn_retries tcp_syn_retries",
                                            "/vm vm.swappiness swappiness"}));
}

// ---- driver detection ------------------------------------------------------

namespace {
// A bus on which some candidates add an interface when they load.
struct fake_bus {
  std::vector<std::string> adds;   // modules that make an "eth"
  std::vector<std::string> fails;  // modules that do not load
  std::vector<std::string> before;  // loaded before the probe
  std::vector<std::string> calls;
  // One interface exists before any module loads, so a driver has to raise the count to be kept; a
  // count above zero is not enough.
  int eth = 1;
  // The four callbacks answer whether a module is loaded, load it, unload it and count interfaces.
  // They capture this, so the bus must outlive the probe made from it.
  driver_probe probe() {
    return {[this](const char *m) {
              for (auto &b : before)
                if (b == m) return true;
              return false;
            },
            [this](const char *m) {
              // Noted before the outcome is known, so failed loads are in the list too.
              calls.push_back(std::string("load ") + m);
              for (auto &f : fails)
                if (f == m) return false;
              for (auto &a : adds)
                if (a == m) ++eth;
              return true;
            },
            [this](const char *m) { calls.push_back(std::string("unload ") + m); }, [this] { return eth; }};
  }
};
}  // namespace

TEST(EarlyInit, DetectDriversKeepsOnlyWhatAddsAnInterface) {
  // Names are separated by zero bytes. The literal's own terminator after the last "\0" makes an
  // empty name, which marks the end of the list.
  static const char cands[] = "e100\0" "e1000\0" "e1000e\0" "igb\0";
  struct {
    std::vector<std::string> adds, fails, before;
    const char *recorded;
    const char *found;
    std::vector<std::string> unloaded;
  } cases[] = {
      {{"e1000e"}, {}, {}, "", "e1000e", {"e100", "e1000", "igb"}},
      {{"e1000e", "igb"}, {"e100"}, {}, "", "e1000e igb", {"e100", "e1000"}},
      {{}, {}, {}, "", "", {"e100", "e1000", "e1000e", "igb"}},
      // Loaded already (a second probe in the same boot): left loaded, kept
      // when it was found before.
      {{}, {}, {"e1000e"}, "e1000e", "e1000e", {"e100", "e1000", "igb"}},
      {{}, {}, {"e1000e"}, "", "", {"e100", "e1000", "igb"}},
  };
  for (auto &c : cases) {
    fake_bus bus;
    bus.adds = c.adds;
    bus.fails = c.fails;
    bus.before = c.before;
    // Candidates are tried in list order, and those found are joined by spaces in that order.
    EXPECT_EQ(probe_drivers(cands, bus.probe(), c.recorded), c.found);
    std::vector<std::string> unloaded;
    // Keeps only the unloads and cuts off the 7 characters of "unload ". A module whose load
    // failed is expected here too: in the second case e100 fails and is still unloaded.
    for (auto &l : bus.calls)
      if (l.rfind("unload ", 0) == 0) unloaded.push_back(l.substr(7));
    EXPECT_EQ(unloaded, c.unloaded) << c.found;
  }
}

TEST(EarlyInit, DriverFingerprintAndRecordedDrivers) {
  std::string one = "0000\t80861502\t0\n0008\t10ec8168\t11\n";
  std::string other = "0000\t80861502\t0\n0008\t10ec8169\t11\n";
  EXPECT_EQ(pci_fingerprint(one).size(), 32u);
  EXPECT_EQ(pci_fingerprint(one), pci_fingerprint(one));
  EXPECT_NE(pci_fingerprint(one), pci_fingerprint(other));
  EXPECT_EQ(pci_fingerprint(""), "");
  // A list without a single readable device gives an empty fingerprint, the same as no list at
  // all.
  EXPECT_EQ(pci_fingerprint("garbage\n"), "");
  // The whole list counts: a device past the first 512 bytes changes it.
  std::string many;
  // Each line is 16 bytes, so 100 of them put the differing device at byte 1600.
  for (int i = 0; i < 100; ++i) many += "0000\t80861502\t0\n";
  EXPECT_NE(pci_fingerprint(many + "0000\t10ec8168\t0\n"), pci_fingerprint(many + "0000\t10ec8169\t0\n"));
  EXPECT_EQ(file_fingerprint(""), "");
  // Recorded drivers load only when they are candidates of the bus.
  EXPECT_EQ(known_drivers("e1000e /tmp/x.ko -f r8169", pci_net_candidates), "e1000e r8169");
  // e1000e is a candidate for PCI but not for USB, so the same recorded word is kept or dropped
  // depending on the bus.
  EXPECT_EQ(known_drivers("asix e1000e", usb_net_candidates), "asix");
}

// The name must be a single path component of fewer than 64 characters. The dot names and slashes
// would lead to another directory, and a leading dash could be read as an option.
TEST(EarlyInit, UsbMountPointIsOneComponent) {
  for (const char *ok : {"mnt", "usb-disk", "a.b"}) EXPECT_TRUE(usb_mntpoint_ok(ok)) << ok;
  const std::string too_long(64, 'a');
  for (const char *bad : {"", "/", "..", ".", "a/b", "-o", "mnt\n", too_long.c_str()})
    EXPECT_FALSE(usb_mntpoint_ok(bad)) << bad;
}

TEST(EarlyInit, BootloaderImageKeepsTheBoardData) {
  std::string fresh(8192, 'n'), current(6000, 'c');
  // The changing pattern makes a part copied from the wrong offset show up, which a single
  // repeated letter would hide.
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<char>('a' + i % 26);
  std::string img = compose_bootloader(fresh, current);
  ASSERT_EQ(img.size(), fresh.size());
  EXPECT_EQ(img.substr(0, 1024), fresh.substr(0, 1024));
  // Bytes 1024 to 5119 come from the current image and the rest from the fresh one. Both must
  // therefore reach 5120 bytes, and 5119 is the longest length refused; current may be shorter
  // than fresh.
  EXPECT_EQ(img.substr(1024, 4096), std::string(4096, 'c'));
  EXPECT_EQ(img.substr(5120), fresh.substr(5120));
  // An image too short to hold its part gives nothing to write.
  EXPECT_EQ(compose_bootloader(fresh, std::string(5119, 'c')), "");
  EXPECT_EQ(compose_bootloader(std::string(5119, 'n'), current), "");
}

// One value that is not in the $1$ hash form is enough for true, whichever of the two it is; two
// empty values count as well.
TEST(EarlyInit, VendorCredentials) {
  EXPECT_FALSE(vendor_credentials("$1$a$b", "$1$c$d"));
  EXPECT_TRUE(vendor_credentials("admin", "$1$c$d"));
  EXPECT_TRUE(vendor_credentials("$1$a$b", "password"));
  EXPECT_TRUE(vendor_credentials("", ""));
}
