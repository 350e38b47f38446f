/*
 * Takes the device from a bare kernel to a filled settings store in three stages. start_devinit
 * mounts the file systems and makes the device nodes the rest relies on, start_sysinit applies
 * what the board and its boot loader dictate, and start_post_sysinit has the defaults restored and
 * sets the first kernel parameters. The middle stage may ask for a restart and return early;
 * changes meant to happen once leave a mark in nvram, which is committed so that the next boot
 * passes them by. The sysctl functions at the end stand apart and work through a callback per
 * parameter.
 */
#include "sysinit/early.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <string>
#include <vector>

#include "kit/call.h"
#include "kit/trust.h"
#include "network/network.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/system.h"
#include "platform/values.h"
#include "sysinit/board_fixups.h"
#include "sysinit/boot.h"
#include "sysinit/build_info.h"

static const char kTag[] = "sysinit";

// ---- the boot loader's data ------------------------------------------------

// The first line of the boot loader's environment holding key ("" when
// none): the partition is read as it is, binary bytes and all.
static std::string bootloader_line(const char *key) {
  std::string out;
  const char *const argv[] = {"grep", "-a", "-m", "1", key, "/dev/mtdblock0", nullptr};
  // grep also fails when it finds no match, so a missing key and a failed read both give "" and
  // callers cannot tell them apart.
  if (_evalpid_pipe(argv, "", &out, nullptr, 10) != 0) return "";
  size_t nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

// Picks the form of the radio keys in set_wl_country: "pci/N/1/" for these two brands, "N:" for
// the rest.
static int brand_radio_keys() {
  int b = getRouterBrand();
  return b == 51739 || b == 59419;
}

void set_wl_country(int radio, const char *country, const char *revision) {
  if (nvram_nmatch("", "wl%d_country_rev", radio)) return;
  nvram_nset(revision, "wl%d_country_rev", radio);
  nvram_nset(country, "wl%d_country_code", radio);
  // The first radio's values are also stored under the names without a number.
  if (radio == 0) {
    nvram_set("wl_country_rev", revision);
    nvram_set("wl_country_code", country);
  }
  // The two forms count differently: radio 0 is "pci/1/1/ccode" in one and "0:ccode" in the other.
  if (brand_radio_keys()) {
    nvram_nset(revision, "pci/%d/1/regrev", radio + 1);
    nvram_nset(country, "pci/%d/1/ccode", radio + 1);
  } else {
    nvram_nset(revision, "%d:regrev", radio);
    nvram_nset(country, "%d:ccode", radio);
  }
}

// Without a country code, or with one the table lacks, nothing is written. The first two radios
// are set for whatever count is given, the third when it is exactly 3.
void country_from_bootloader(int count) {
  std::string code = bootloader_code(bootloader_line("countrycode="));
  const country_row *c = country_lookup(code.c_str());
  if (!c) return;
  // Set when absent, so a value already in the store wins.
  if (!nvram_exists("nocountrysel")) nvram_set("nocountrysel", "1");
  // Country and revision are chosen as a pair by country5 alone: a row with an empty country5
  // gives the 5 GHz radios both 2.4 GHz values, never a mix of the two.
  const char *c5 = c->country5[0] ? c->country5 : c->country24, *r5 = c->country5[0] ? c->rev5 : c->rev24;
  set_wl_country(0, c->country24, c->rev24);
  set_wl_country(1, c5, r5);
  if (count == 3) set_wl_country(2, c5, r5);
}

// Pulls the printable text out of the raw partition and stores the lines that pass as settings.
// The key comes from flash and becomes a setting's name, so rpcal_line_ok must accept it first;
// otherwise a stray line could overwrite an unrelated setting.
void read_rpcal() {
  int n = getMTD("board_data");
  if (n < 0) {
    ov_logerr(kTag, "no board_data partition: no calibration read\n");
    return;
  }
  std::string dev = strfmt("/dev/mtdblock/%d", n), out;
  const char *const argv[] = {"strings", dev.c_str(), nullptr};
  if (_evalpid_pipe(argv, "", &out, nullptr, 10) != 0) return;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    // Other text in the partition is normal and skipped without a word; a line that mentions rpcal
    // and is malformed or longer than 255 characters is logged.
    if (line.find("rpcal") == std::string::npos) continue;
    std::string key, value;
    if (line.size() > 255 || !rpcal_line_ok(line, &key, &value)) {
      ov_logerr(kTag, "board_data: a line that is no calibration value is skipped\n");
      continue;
    }
    nvram_set(key.c_str(), value.c_str());
  }
}

// Prefix and name are simply joined, so the prefix must bring its own separator: "1:" and "abc"
// give "1:abc". A null table stores nothing.
void set_calibration(const char *prefix, const calibration_pair *table) {
  for (const calibration_pair *p = table; p && p->name[0]; ++p)
    nvram_set(strfmt("%s%s", prefix, p->name).c_str(), p->value);
}

// ---- devinit ---------------------------------------------------------------

// A file system on target, only where nothing is mounted yet: a second run
// must not hide the live store and the generated files under a new /tmp.
static void mount_once(const char *source, const char *target, const char *type, const char *data) {
  if (is_mount_point(target)) {
    ov_loginfo(kTag, "%s is mounted already, left as it is\n", target);
    return;
  }
  if (mount_fs(source, target, type, 0, data) != 0)
    ov_logerr(kTag, "cannot mount %s on %s: %s\n", type, target, strerror(errno));
}

static void node(const char *path, unsigned major_no, unsigned minor_no) {
  if (make_char_node(path, 0644, major_no, minor_no) != 0)
    ov_logerr(kTag, "cannot make %s: %s\n", path, strerror(errno));
}

// A directory made with mode; one already there is left as it is.
static void dir(const char *path, mode_t mode) {
  // A directory that exists already leaves before the mode is set, which keeps its present
  // permissions on a second run.
  if (make_dir(path, mode) != 0) {
    if (errno != EEXIST) ov_logerr(kTag, "cannot make %s: %s\n", path, strerror(errno));
    return;
  }
  // mkdir takes the umask off the mode, so 0777 under a umask of 022 would end as 0755; this call
  // restores the full mode.
  change_mode(path, mode);
}

// Gives the discipline's name as the result and its kernel module through module, which must not
// be null. "cake" yields "cake" and "sch_cake"; a null or unknown aqd yields "sfq" and "sch_sfq".
const char *default_qdisc(const char *aqd, const char *congestion, const char **module) {
  static const char known[][2][18] = {{"codel", "sch_codel"},
                                      {"fq_codel", "sch_fq_codel"},
                                      {"fq_codel_fast", "sch_fq_codel_fast"},
                                      {"pie", "sch_pie"},
                                      {"cake", "sch_cake"}};
  const char *name = "sfq";
  *module = "sch_sfq";
  for (const auto &k : known)
    if (aqd && strcmp(aqd, k[0]) == 0) {
      name = k[0];
      *module = k[1];
    }
  if (congestion && strcmp(congestion, "bbr") == 0) name = "fq_codel";
  return name;
}

int start_devinit() {
  remove_file("/etc/nvram/.lock");
  // /proc and /sys come first because later steps write to files in them, and debugfs needs /sys
  // for its mount point.
  mount_once("proc", "/proc", "proc", nullptr);
  mount_once("sysfs", "/sys", "sysfs", nullptr);
  mount_once("debugfs", "/sys/kernel/debug", "debugfs", nullptr);
  mount_once("ramfs", "/tmp", "ramfs", nullptr);
  // A bare newline empties the path of the kernel's hotplug helper, so the kernel starts no
  // program per event.
  writeproc("/proc/sys/kernel/hotplug", "\n");
  // The new /dev hides whatever nodes were there before, so the console and null nodes are made
  // again right after it.
  mount_once("none", "/dev", "tmpfs", "size=512K");
  node("/dev/console", 5, 1);
  node("/dev/null", 1, 3);
  // Lies on the new /dev, so it has to follow that mount and precede the devpts mount that uses
  // it.
  dir("/dev/pts", 0700);
  node("/dev/nvram", 229, 0);
  node("/dev/watchdog", 10, 130);
  mount_once("devpts", "/dev/pts", "devpts", nullptr);
  mount_once("usbfs", "/proc/bus/usb", "usbfs", nullptr);
  dir("/tmp/www", 0700);
  // On a second run /tmp is kept, and a lock file left in it would still be there. It goes before
  // the first settings are read below.
  remove_file("/tmp/nvram/.lock");
  dir("/tmp/nvram", 0700);
  // Parents stand before their children, /var/lock before /var/lock/subsys, because each call
  // makes one level.
  for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock", "/var/lock/subsys",
                        "/var/log", "/var/run", "/var/tmp"})
    dir(d, 0777);
  fprintf(stderr, "starting hotplug\n");
  if (f_exists("/etc/hotplug2.startup") && run_trusted_script("/etc/hotplug2.startup") < 0)
    ov_logerr(kTag, "/etc/hotplug2.startup is not root's own: not run\n");
  fprintf(stderr, "start MSTP Daemon\n");
  eval_va("/sbin/mstpd");
  const char *module = nullptr;
  const char *qdisc = default_qdisc(nvram_get("svqos_aqd"), nvram_get("tcp_congestion_control"), &module);
  // The module goes in first so that the kernel knows the discipline when its name is written as
  // the default.
  insmod(module);
  if (writeprocsysnet("core/default_qdisc", qdisc) != 0)
    ov_logerr(kTag, "the default queueing discipline could not be set to %s\n", qdisc);
  // With a single CPU there is nothing to spread interrupts over.
  if (online_cpus() > 1) {
    dir("/var/run/irqbalance", 0777);
    eval_va("irqbalance", "-t", "10");
  }
  fprintf(stderr, "done\n");
  return 0;
}

// ---- sysinit ---------------------------------------------------------------

// The restart request: the platform restarts the device.
static void request_restart() {
  // Flushes, then unmounts, falling back to read-only where a file system is busy, and then sends
  // the event. The function returns, so callers must stop their own work themselves.
  eval_va("sync");
  eval_va("/bin/umount", "-a", "-r");
  eval_va("event", "3", "1", "15");
}

static void commit_or_log(const char *what) {
  if (nvram_commit() != 0) ov_logerr(kTag, "%s could not be committed: %s\n", what, nvram_last_error());
}

// A commit and the restart request; no restart when the commit failed
// (the guard before it would then restart every boot).
static bool commit_and_restart(const char *what) {
  if (nvram_commit() != 0) {
    ov_logerr(kTag, "%s could not be committed (%s): no restart\n", what, nvram_last_error());
    return false;
  }
  request_restart();
  return true;
}

static void small_flash_repair() {
  if (nvram_exists("bootflags")) return;
  // The partition's length (a block device's comes from seeking to its
  // end); only the 64 KiB settings block is read.
  FILE *f = fopen("/dev/mtdblock0", "rb");
  if (!f) return;
  // A length of -1 stands for a failed seek and fails the size test below; it is printed as 0.
  long len = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  fprintf(stderr, "length = %lX\n", static_cast<unsigned long>(len < 0 ? 0 : len));
  std::string block(0x10000, '\0');
  // Acts on a partition of exactly 2 MiB. The block starts at 0x1F0000 and is 0x10000 long, which
  // ends at 0x200000, so it is the last 64 KiB. Another size or a short read leaves the flash
  // untouched.
  bool ok = len == 0x200000 && fseek(f, 0x1F0000, SEEK_SET) == 0 && fread(&block[0], 1, block.size(), f) == block.size();
  fclose(f);
  if (!ok) return;
  if (write_file("/tmp/nvramcopy", block, 0600) != 0) return;
  if (eval_va("mtd", "-f", "write", "/tmp/nvramcopy", "nvram") != 0) {
    ov_logerr(kTag, "the settings partition could not be rewritten: no restart\n");
    return;
  }
  request_restart();
}

static void store_mac(const char *key, const std::string &mac, const char *what) {
  // An address that could not be read leaves the stored one as it is instead of blanking it.
  if (mac.empty()) {
    ov_logerr(kTag, "the boot loader holds no usable %s address\n", what);
    return;
  }
  nvram_set(key, mac.c_str());
}

// Boards that may come with the vendor's settings: those are erased once
// and the device restarted. The vendor's store is the one with a
// "productid", or with the user "admin" whose password is no crypt hash
// (this firmware's own "admin" with a hashed password stays).
static bool vendor_erase() {
  // Crypt hashes begin with "$", as in "$1$", so another first character, or an empty password,
  // marks the store as the vendor's when the user is "admin".
  bool vendor = nvram_exists("productid") ||
                (nvram_match("http_username", "admin") && nvram_safe_get("http_passwd")[0] != '$');
  if (!vendor) return false;
  // Waits at most ten seconds for the partition's device and then goes on regardless; the result
  // of the erase decides what follows.
  for (int i = 0; i < 10 && !f_exists("/dev/mtdblock1"); ++i) {
    fprintf(stderr, "waiting for mtd devices to get available %d\n", i);
    sleep(1);
  }
  if (eval_va("/sbin/erase", "nvram") != 0) {
    ov_logerr(kTag, "the vendor's settings could not be erased: no restart\n");
    return false;
  }
  nvram_set("flash_active", "1");
  request_restart();
  return true;
}

// Boards whose boot loader this firmware replaces, keeping the board data
// of the one in place; restarted only when the flash write succeeded.
static bool bootloader_update() {
  if (nvram_match("loader_version", "v0.03")) return false;
  std::string fresh, current;
  // The loader in place is read before anything is written, since its board data must be carried
  // into the new image. If either file cannot be read, the flash stays as it is.
  if (!read_file("/etc/cfe/cfe_600.bin", fresh) || !read_file("/dev/mtdblock0", current)) return false;
  std::string image = compose_bootloader(fresh, current);
  if (image.empty()) {
    ov_logerr(kTag, "a boot loader image is too short: no update\n");
    return false;
  }
  if (write_file("/tmp/cfe.bin", image, 0600) != 0) return false;
  fprintf(stderr, "update bootloader\n");
  if (eval_va("mtd", "-f", "write", "/tmp/cfe.bin", "boot") != 0) {
    ov_logerr(kTag, "the boot loader could not be written: no restart\n");
    return false;
  }
  fprintf(stderr, "reboot\n");
  request_restart();
  return true;
}

// True when a restart was requested.
static bool board_adjustments() {
  // Runs the steps of the board's row in a fixed order. The two that restart the device come
  // first, so the later steps do not spend writes on a store that is being erased or on a boot
  // that is about to end.
  int brand = getRouterBrand();
  const board_fixup &f = board_fixup_for(brand);
  if (f.brand == 0) nvram_set("bootpartition", "0");
  if (f.vendor_erase && vendor_erase()) return true;
  if (f.bootloader_update && bootloader_update()) return true;
  // Comes before the marker test on purpose: clearing the store removes the marker too, so the
  // adjustments below are made again on the empty store.
  if (f.wipe_vendor_credentials &&
      vendor_credentials(nvram_safe_get("http_username"), nvram_safe_get("http_passwd"))) {
    fprintf(stderr, "clear nvram\n");
    nvram_clear();
    commit_or_log("the cleared store");
  }
  // A row with an empty marker does not enter this block at all; for such a board just the steps
  // around it run.
  if (f.marker[0] && !nvram_exists(f.marker)) {
    if (f.bootloader_macs) {
      std::string lan = bootloader_mac(bootloader_line("lanmac"), "lanmac");
      std::string w5 = bootloader_mac(bootloader_line("wlan5mac"), "wlan5mac");
      std::string w24 = bootloader_mac(bootloader_line("wlan24mac"), "wlan24mac");
      fprintf(stderr, "set main mac %s\n", lan.c_str());
      fprintf(stderr, "set 5g mac %s\n", w5.c_str());
      fprintf(stderr, "set 2.4g mac %s\n", w24.c_str());
      store_mac("et0macaddr", lan, "LAN");
      store_mac("0:macaddr", w24, "2.4 GHz radio");
      store_mac("1:macaddr", w5, "5 GHz radio");
    }
    // Later writers win where names coincide: the fixed set first, then the device's own rpcal
    // values, then country and settings.
    if (f.cal_prefix[0]) set_calibration(f.cal_prefix, calibration_pairs(f.cal));
    if (f.rpcal) read_rpcal();
    if (f.country_radios) country_from_bootloader(f.country_radios);
    for (const calibration_pair *p = calibration_pairs(f.sets); p->name[0]; ++p) nvram_set(p->name, p->value);
    // Written last and committed together with the values, so an interrupted run or a failed
    // commit repeats the whole block at the next boot.
    nvram_set(f.marker, "1");
    commit_or_log("the board's adjustments");
  }
  // Outside the marker block because pin states are not kept over a restart. The four entries
  // include the closing -1, so a row can name three pins at most.
  for (const int *g = f.gpio_on; *g >= 0; ++g) set_gpio(*g, 1);
  // Commits when there was something to remove, which spares the flash on later boots.
  if (f.drop_et1mac && nvram_exists("et1macaddr")) {
    nvram_unset("et1macaddr");
    commit_or_log("the removal of et1macaddr");
  }
  return false;
}

// Step 9: the fast-path probe. It marks itself by "ctf_fa_cap"; the
// version it sets is raised only from 7, so that an older store still runs
// its migrations.
static bool fastpath_probe() {
  long ver = 0;
  bool have_ver = parse_int_in(nvram_safe_get("nvram_ver"), 0, 1000000, &ver);
  bool ver7 = have_ver && ver == 7;
  // Ends here when the answer is known and the version is not 7. An empty ctf_fa_cap leads to a
  // probe and a restart; version 7 becomes 8 and restarts even with a known answer. After either
  // one, ctf_fa_cap is filled and the version is no longer 7, so the next boot stops at this test.
  if (!nvram_empty("ctf_fa_cap") && !ver7) return false;
  if (ver7) nvram_set("nvram_ver", "8");
  // A recorded "0" is not probed again; the modules load here for an unknown or positive answer.
  if (!nvram_match("ctf_fa_cap", "0")) {
    nvram_set("ctf_fa_mode", "2");
    insmod("ctf et");
    // The modules' /proc entry is the answer: present means capable, with the mode set back to 0;
    // absent means not, and the trial mode is removed.
    if (f_exists("/proc/fa")) {
      nvram_set("ctf_fa_cap", "1");
      nvram_set("ctf_fa_mode", "0");
    } else {
      nvram_set("ctf_fa_cap", "0");
      nvram_unset("ctf_fa_mode");
    }
  }
  // False when the commit failed, and the boot then simply continues.
  return commit_and_restart("the fast-path probe");
}

// Finds the radios' addresses under one of two key forms and rewrites the second and third, the
// first being the reference. A third radio is looked for in the "N:" form alone. With a single
// radio nothing is done.
static void radio_macs() {
  unsigned char a[6], b[6], c[6];
  const char *k1, *k2;
  const char *third = nullptr;
  if (nvram_exists("0:macaddr")) {
    if (!nvram_exists("1:macaddr")) return;
    k1 = "0:macaddr";
    k2 = "1:macaddr";
    if (nvram_exists("2:macaddr")) third = "2:macaddr";
  } else if (nvram_exists("pci/1/1/macaddr") && nvram_exists("pci/2/1/macaddr")) {
    k1 = "pci/1/1/macaddr";
    k2 = "pci/2/1/macaddr";
  } else {
    return;
  }
  // The addresses are parsed before one is written, so a malformed one leaves them all unchanged.
  // c stays unset without a third radio, which is why null is passed below.
  if (!parse_mac(nvram_safe_get(k1), a) || !parse_mac(nvram_safe_get(k2), b) ||
      (third && !parse_mac(nvram_safe_get(third), c))) {
    ov_logerr(kTag, "a radio MAC address is no MAC address: the radios' addresses are left\n");
    return;
  }
  adjust_radio_macs(a, b, third ? c : nullptr);
  auto fmt = [](const unsigned char *m) {
    return strfmt("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  };
  nvram_set(k2, fmt(b).c_str());
  if (third) nvram_set(third, fmt(c).c_str());
}

static void switch_setup() {
  if (board_lan().switch_kind != SWITCH_SWCONFIG) return;
  char lan[64], wan[64];
  ports_to_swconfig(nvram_safe_get("vlan1ports"), lan);
  ports_to_swconfig(nvram_safe_get("vlan2ports"), wan);
  switch_port_settings sp = switch_ports(lan, wan, getRouterBrand());
  // Removal comes before storing, so a key that stands in both lists ends up set.
  for (const std::string &k : sp.unset) nvram_unset(k.c_str());
  for (const auto &kv : sp.set) nvram_set(kv.first.c_str(), kv.second.c_str());
  eval_va("swconfig", "dev", "switch0", "set", "enable_vlan", "1");
  eval_va("swconfig", "dev", "switch0", "vlan", "1", "set", "ports", lan);
  eval_va("swconfig", "dev", "switch0", "vlan", "2", "set", "ports", wan);
  // The swconfig lines above prepare the port layout; apply puts it into effect, so it must follow
  // them.
  eval_va("swconfig", "dev", "switch0", "set", "apply");
  eval_va("ifconfig", "eth0", "up");
  // Has to precede the two add calls, as it makes their interfaces vlan1 and vlan2 instead of a
  // padded or eth0-based name.
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  eval_va("vconfig", "add", "eth0", "1");
  eval_va("vconfig", "add", "eth0", "2");
  insmod(getRouterBrand() == 64021 ? "switch-core" : "switch-core switch-robo");
  char mac[32];
  // Stored when the address could be read, so a failure keeps the earlier value.
  if (get_hwaddr("eth0", mac)) nvram_set("et0macaddr_safe", mac);
  if (getRouterBrand() == 61723) eval_va("rtkswitch", "1");
}

// The store as "nvram show" lists it, for the diagnostics files: owner-only,
// since it holds every password.
static void store_snapshot(const char *path) {
  std::string text;
  for (const auto &kv : nvram_pairs()) {
    text += kv.first;
    text += '=';
    text += kv.second;
    text += '\n';
  }
  if (write_file(path, text, 0600) != 0) ov_logerr(kTag, "cannot write %s\n", path);
}

int start_sysinit() {
  insmod("softdog");
  small_flash_repair();
  long level;
  if (nvram_exists("console_loglevel")) {
    // level has no value until the parse succeeds, so the call that uses it must stay in the else
    // branch. An invalid setting is logged and the kernel's level kept.
    if (!parse_int_in(nvram_safe_get("console_loglevel"), 1, 8, &level))
      ov_logerr(kTag, "console_loglevel is not a log level\n");
    else if (set_console_loglevel(static_cast<int>(level)) != 0)
      ov_logerr(kTag, "the console log level could not be set: %s\n", strerror(errno));
  }
  fprintf(stderr, "try modules for ethernet adapters\n");
  nvram_set("intel_eth", "0");
  dir("/dev/gpio", 0700);
  static const char gpio_nodes[][18] = {"/dev/gpio/in", "/dev/gpio/out", "/dev/gpio/outen", "/dev/gpio/control",
                                        "/dev/gpio/hc595"};
  // The index is the minor number, so "in" is 0 and "hc595" is 4; reordering the table would swap
  // the devices behind the names.
  for (unsigned i = 0; i < 5; ++i) node(gpio_nodes[i], 127, i);
  // Writes and commits when boot_wait is not "on" or wait_time is 1. A store with "on" and 5 is
  // left alone, which avoids a flash write at each boot.
  if (!nvram_match("boot_wait", "on") || nvram_matchi("wait_time", 1)) {
    nvram_set("boot_wait", "on");
    nvram_set("wait_time", "3");
    commit_or_log("boot_wait");
  }
  if (!nvram_exists("et_txq_thresh")) nvram_set("et_txq_thresh", "1024");
  // On a restart request the rest of the set-up is left out and the result is still 0.
  if (board_adjustments()) {
    ov_loginfo(kTag, "restart requested after the board's adjustments\n");
    return 0;
  }
  if (fastpath_probe()) {
    ov_loginfo(kTag, "restart requested after the fast-path probe\n");
    return 0;
  }
  nvram_set("has_ctf", "1");
  // ctf_disable becomes "0" for an sfe of "2" and "1" for other values.
  nvram_set("ctf_disable", nvram_match("sfe", "2") ? "0" : "1");
  if (nvram_match("ctf_fa_cap", "1")) {
    nvram_default_get("ctf_fa_mode", "0");
    // A mode other than 0 survives with a WAN of type static or dhcp and wshaper_enable not 1;
    // "pppoe", for example, puts it back to "0".
    if ((!nvram_match("wan_proto", "static") && !nvram_match("wan_proto", "dhcp")) ||
        nvram_match("wshaper_enable", "1"))
      nvram_set("ctf_fa_mode", "0");
  }
  insmod("ctf et b5301x_common b5301x_srab");
  switch_setup();
  radio_macs();
  // Taken after the switch and radio steps, so the files show the settings those steps stored.
  store_snapshot("/tmp/b1.txt");
  store_snapshot("/tmp/b2.txt");
  store_snapshot("/tmp/b3.txt");
  // Just "0" keeps brcmfmac out. The modules it builds on stand before it in the list.
  insmod(nvram_match("brcmfmac", "0") ? "compat mac80211 brcmutil" : "compat mac80211 brcmutil brcmfmac");
  if (set_clock(0) != 0) ov_logerr(kTag, "the clock could not be set: %s\n", strerror(errno));
  if (check_vlan_support()) service_call("config_vlan", "start");
  return 0;
}

// ---- post_sysinit ----------------------------------------------------------

std::string login_prompt(const char *board) {
  // The build date, "Mmm dd yyyy", as month/day/two-digit year.
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The compiler pads a one-digit day with a space, which sscanf skips. "Mar" is found at offset
  // 6, index 2, and gives month 3.
  const char *d = __DATE__;
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (strncmp(months + i * 3, d, 3) == 0) month = i + 1;
  int day = 0, year = 0;
  sscanf(d + 4, "%d %d", &day, &year);
  return strfmt("%s v%s-r%s %s\nRelease: %02d/%02d/%02d\nBoard: %s\n", kProductName, kFirmwareVersion, kBuildRevision,
                kBuildType, month, day, year % 100, board);
}

int start_post_sysinit() {
  nvram_set("ntp_done", "0");
  led_control(0, 0);
  for (int led : {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18}) led_control(led, 1);
  service_call("nvram", "start");
  if (getRouterBrand() == 23318 || getRouterBrand() == 18199) nvram_set("vlan2hwname", "et0");
  // Comes before run_preinit and the settings read below, so that these see the restored defaults.
  service_call("restore_defaults", "start");
  if (set_ip_forward('1') != 0) ov_logerr(kTag, "IP forwarding could not be switched on\n");
  run_preinit();
  long centisecs = 1500;
  const char *wb = nvram_get("vm.dirty_writeback_centisecs");
  // An unset or empty setting keeps 1500, which is 15 seconds. After a failed parse the number is
  // set again, so the result does not depend on what the parser left in it.
  if (wb && *wb && !parse_int_in(wb, 0, 999999999, &centisecs)) {
    ov_logerr(kTag, "vm.dirty_writeback_centisecs is not a number, 1500 is used\n");
    centisecs = 1500;
  }
  writeprocsys("vm/dirty_writeback_centisecs", std::to_string(centisecs).c_str());
  service_call("speedchecker_init", "start");
  service_call("mkfiles", "start");
  service_call("hostname", "start");
  service_call("httpd", "stop");
  // alternate_name wins by existing, even when it is empty.
  const char *board = nvram_exists("alternate_name") ? nvram_safe_get("alternate_name") : nvram_safe_get("OV_BOARD");
  // The prompt has one line per item, so a name with a line break would add lines of its own; the
  // board line is then left blank.
  if (!cfg_value_ok(board)) {
    ov_logerr(kTag, "the board name holds a line break: not shown in the login prompt\n");
    board = "";
  }
  if (write_file("/tmp/loginprompt", login_prompt(board), 0644) != 0) ov_logerr(kTag, "cannot write /tmp/loginprompt\n");
  return 0;
}

// ---- kernel parameters kept in the settings -------------------------------

static void sysctl_one(int mode, const sysctl_param &p) {
  // Called by sysctl_apply for a parameter: mode 1 forgets its setting and does not touch the
  // kernel's value, another mode writes the setting to the kernel.
  if (mode == 1) {
    if (nvram_exists(p.key.c_str())) nvram_unset(p.key.c_str());
    return;
  }
  const char *v = nvram_get(p.key.c_str());
  // An unset or empty setting leaves the kernel's value as it is.
  if (!v || !*v) return;
  std::string path = p.dir + "/" + p.name;
  if (path.size() >= 128) {
    ov_logerr(kTag, "%s: the parameter's path is too long, skipped\n", p.key.c_str());
    return;
  }
  if (!cfg_value_ok(v)) {
    ov_logerr(kTag, "%s: the value holds a line break, skipped\n", p.key.c_str());
    return;
  }
  // The value goes out as text without a number check, because some parameters take several
  // numbers or a word.
  writeproc(path.c_str(), v);
}

int start_sysctl_config() {
  sysctl_apply(0, sysctl_one);
  return 0;
}

int start_sysctl_cleanup() {
  sysctl_apply(1, sysctl_one);
  return 0;
}
