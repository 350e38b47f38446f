// USB and block-device hotplug: identify each partition with disktype,
// load its filesystem's modules, mount it under /tmp/mnt (or /jffs, /opt
// when its volume name asks), keep the HTML information files the web
// interface shows, and restart the storage services around the change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/call.h"
#include "kit/hooks.h"
#include "kit/trust.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/modules.h"
#include "platform/mounts.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "storage/disktype.h"
#include "storage/storage.h"

namespace {
const char *const TAG = "hotplug";
// On the USB path lines are appended here as the disc and its partitions are handled. On the
// block-device path rebuild_dump writes the file anew from the information files.
const char *const DUMP = "/tmp/disktype.dump";
const char *const DISK_DIR = "/tmp/disk";

// The services that use mounted storage, stopped before a disk change and
// started after it.
const char storage_services[][13] = {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv", "lighttpd", "transmission"};

// Kernel memory tuning after each identified partition: key and default.
struct vm_knob {
  // Each array is sized for its longest text plus the terminating zero:
  // "vm.dirty_writeback_centisecs" has 28 characters, hence key[29]. A longer key or default needs
  // a larger size here, or the table does not compile.
  char key[29], def[6], file[29];
};
const vm_knob vm_knobs[] = {
    {"vm.min_free_kbytes", "20480", "vm/min_free_kbytes"},
    {"vm.vfs_cache_pressure", "10000", "vm/vfs_cache_pressure"},
    {"vm.dirty_expire_centisecs", "100", "vm/dirty_expire_centisecs"},
    {"vm.dirty_writeback_centisecs", "100", "vm/dirty_writeback_centisecs"},
    {"vm.overcommit_memory", "2", "vm/overcommit_memory"},
    {"vm.overcommit_ratio", "80", "vm/overcommit_ratio"},
};

// This and RUN_LIBS are whole NAME=value entries, ready for the env list that run_mount_hooks
// hands to the usb_runonmount script.
const char *const RUN_PATH =
    "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/jffs/sbin:/jffs/bin:/jffs/usr/sbin:/jffs/usr/bin:/mmc/sbin:/mmc/bin:"
    "/mmc/usr/sbin:/mmc/usr/bin:/opt/bin:/opt/sbin:/opt/usr/bin:/opt/usr/sbin";
const char *const RUN_LIBS =
    "LD_LIBRARY_PATH=/lib:/usr/lib:/jffs/lib:/jffs/usr/lib:/mmc/lib:/mmc/usr/lib:/opt/lib:/opt/usr/lib";

// "/dev/sda1" gives "sda1", and a path without a slash comes back as it is. A path ending in a
// slash gives "", which device_name_ok refuses.
std::string base_name(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// The information directory, when nobody but root can change it.
bool disk_dir_ready() {
  make_dirs(DISK_DIR, 0755);
  if (dry_run() && !f_exists(DISK_DIR)) return true;  // shown as made
  if (dir_path_trusted(DISK_DIR)) return true;
  ov_logerr(TAG, "%s is not root's own directory, disk information not written\n", DISK_DIR);
  return false;
}

// A failed append is logged and nothing more, so a problem with the information files does not
// stop a mount.
void append_line(const std::string &path, const std::string &line) {
  if (append_file(path.c_str(), line + "\n") != 0) ov_logerr(TAG, "cannot append to %s\n", path.c_str());
}

// What disktype says of device, raw ("" when it printed nothing).
std::string disktype_of(const char *device) {
  const char *argv[] = {"/usr/sbin/disktype", device, nullptr};
  std::string out;
  dry_reads reads;  // it only reads: a dry run identifies as a real run does
  _evalpid_pipe(argv, "", &out, nullptr, 60);
  return out;
}

int run_argv(const std::vector<std::string> &words) {
  argv_builder b;
  b.words = words;
  return b.run();
}

// The storage events are handled one at a time: an flock on the marker
// file, which ends with its holder (a crashed one never blocks). A file of
// someone else's there is removed first; after two minutes the event goes
// on without the lock. A dry run takes none (it changes nothing).
struct event_lock {
  // -1 stands for no lock file open: in a dry run, or when both attempts below failed. The
  // destructor then has nothing to close.
  int fd = -1;
  event_lock() {
    if (dry_run()) return;
    // Two attempts are enough for one foreign file: the first finds and removes it, the second
    // creates a new one. If the second also meets a file that fails the check, fd stays -1 and the
    // event goes on unlocked.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      fd = open_create("/tmp/mounting", O_RDWR, 0600);
      struct stat st;
      // The check is made on the open descriptor and not on the path, so the file examined is the
      // very one that gets locked.
      if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
        unlink_trusted("/tmp/mounting");
      }
    }
    if (fd < 0) {
      ov_logerr(TAG, "cannot open /tmp/mounting, going on without the lock\n");
      return;
    }
    // A blocking flock could wait without end, so the lock is tried once a second. After 120
    // sleeps the event goes on with fd open but without the lock.
    for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++waited) {
      if (waited >= 120) {
        ov_logerr(TAG, "another storage event holds /tmp/mounting for 120 s, going on\n");
        return;
      }
      sleep(1);
    }
  }
  ~event_lock() {
    // No unlock call is needed: an flock ends when the last descriptor of its open file is closed.
    // The lock therefore lasts as long as the event_lock object, which the handlers keep until
    // they return.
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor a second time, and the first close would already end
  // the lock the other object counts on.
  event_lock(const event_lock &) = delete;
  event_lock &operator=(const event_lock &) = delete;
};

// /tmp/disktype.dump: the block devices' information files, in name order.
void rebuild_dump() {
  std::vector<std::string> names;
  if (DIR *d = opendir(DISK_DIR)) {
    while (dirent *e = readdir(d))
      if (strncmp(e->d_name, "sd", 2) == 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order, so the names are sorted to keep the dump stable. The order is by
  // bytes, not by number: sda1, sda10, sda2.
  std::sort(names.begin(), names.end());
  std::string all, one;
  for (const std::string &n : names)
    if (read_file(strfmt("%s/%s", DISK_DIR, n.c_str()).c_str(), one)) all += one;
  if (write_file(DUMP, all) != 0) ov_logerr(TAG, "cannot write %s\n", DUMP);
}

void apply_vm_tuning() {
  for (const vm_knob &k : vm_knobs) {
    const char *v = nvram_default_get(k.key, k.def);
    long n = 0;
    // A value that is not a number from 0 to INT_MAX is replaced by the row's default, so "abc"
    // for vm.overcommit_ratio writes 80. The text itself is written; n serves the check alone.
    if (!parse_int_in(v, 0, INT_MAX, &n)) {
      ov_logerr(TAG, "%s is not a number, %s used\n", k.key, k.def);
      v = k.def;
    }
    writeprocsys(k.file, v);
  }
}

// A device name of the hotplug: [A-Za-z0-9._-], not starting with '.' or
// '-', at most 127 characters.
bool device_name_ok(const std::string &name) {
  // The name becomes part of paths under /tmp/disk and of an nvram key, so a slash must not get
  // through. Refusing a leading dot also rules out "." and "..", and a leading '-' could be read
  // as an option by a command.
  if (name.empty() || name.size() > 127 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("._-", c)))
      return false;
  return true;
}

// Splits a class/subclass/protocol text at its two slashes: "8/6/80" gives cls 8 and sub 6. The
// third number must be valid too, though it is not handed back. Use cls and sub only after a true
// result.
bool parse_usb_class(const char *text, long *cls, long *sub) {
  if (!text) return false;
  const char *a = text, *s1 = strchr(a, '/');
  if (!s1) return false;
  const char *s2 = strchr(s1 + 1, '/');
  if (!s2) return false;
  std::string c(a, s1), s(s1 + 1, s2);
  long p = 0;
  return parse_int_in(c.c_str(), 0, 255, cls) && parse_int_in(s.c_str(), 0, 255, sub) &&
         parse_int_in(s2 + 1, 0, 255, &p);
}

void settle() {
  for (int i = storage_settle_seconds(); i > 0; --i) sleep(1);
}

// The value a setting names a /jffs or /opt volume by, when it may be used.
const char *volume_text(const char *key) {
  const char *v = nvram_safe_get(key);
  // Texts of 16 to 47 characters are used. A shorter one, an unset setting included, gives ""
  // without a message, while a longer one is logged as well.
  size_t n = strlen(v);
  if (n > 47) {
    ov_logerr(TAG, "%s is longer than 47 characters, not used\n", key);
    return "";
  }
  return n > 15 ? v : "";
}

// Swap switched off and every mount of the device undone (lazily), the
// /jffs and /opt mounts of its volume included.
void release_device(const std::string &device) {
  struct stat st;
  // When the device node still exists, mounts are matched by device number too, which finds the
  // same device mounted under another name. After the node has gone, the source name is all there
  // is to compare.
  bool node = stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  std::vector<mount_entry> table = mount_table();
  // The table is walked from its end, so that a mount listed after the one it sits on is undone
  // before it.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->source != device && !(node && it->dev == st.st_rdev)) continue;
    if (umount_fs(it->target.c_str(), true) == 0)
      ov_loginfo(TAG, "%s unmounted from %s\n", device.c_str(), it->target.c_str());
  }
  std::string swaps;
  // The space after the name matters: without it "/dev/sda1" would also match the swap line of
  // "/dev/sda10".
  if (read_file("/proc/swaps", swaps) && swaps.find(device + " ") != std::string::npos)
    eval_va("/sbin/swapoff", device.c_str());
}
}  // namespace

// The environment can shorten the wait but not lengthen it: 0 to 11 is taken, and an empty,
// malformed or larger value gives 11.
int storage_settle_seconds() {
  long n = 11;
  const char *v = getenv("SERVICE_SETTLE_SECONDS");
  if (v && *v && parse_int_in(v, 0, 11, &n)) return static_cast<int>(n);
  return 11;
}

void load_fs_modules(const char *fs) {
  for (const char *cell : fs_module_cells(fs)) insmod(cell);
}

// run_rc_usb is stopped here too, but start_storage_services does not start it again.
// mount_filesystem does that, once it has set the nvram values describing the mount.
void stop_storage_services() {
  for (const char *s : storage_services) eval_va("stopservice", s);
  eval_va("stopservice", "run_rc_usb");
}

void start_storage_services() {
  for (const char *s : storage_services) eval_va("startservice", s, "-f");
  const char *list = nvram_safe_get("custom_configs");
  std::string word;
  // The loop also visits the terminating zero, so the last word is handled before the break.
  // Repeated spaces leave word empty and are passed over: "one  two" restarts one, then two.
  for (const char *p = list;; ++p) {
    if (*p && *p != ' ') {
      word += *p;
      continue;
    }
    if (!word.empty()) {
      if (parse_name_word(word.c_str(), 31)) {
        eval_va("service", word.c_str(), "stop");
        eval_va("service", word.c_str(), "start");
      } else {
        ov_logerr(TAG, "custom_configs: a word is not a service name, skipped\n");
      }
    }
    word.clear();
    if (!*p) break;
  }
}

// Call this after a successful mount. It first runs the configured script with the mount point as
// its argument, then looks for a settings backup at the top of the volume and restores it if its
// content is new.
void run_mount_hooks(const char *mount_point) {
  const char *script = nvram_safe_get("usb_runonmount");
  if (*script && f_exists(script) && script_trusted(script, false)) {
    const char *argv[] = {script, mount_point, nullptr};
    const char *env[] = {RUN_PATH, RUN_LIBS, nullptr};
    _evalpid_env(argv, env, 0);
  }
  std::string path = strfmt("%s/nvrambak.bin", mount_point);
  struct stat st;
  // lstat does not follow a symbolic link, so a link named nvrambak.bin fails the regular-file
  // test below. A missing file is the usual case and returns without a message.
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > NVRAM_MAX_FILE) {
    ov_logerr(TAG, "%s is not a settings backup (not a file, or over %zu bytes), not restored\n", path.c_str(),
              NVRAM_MAX_FILE);
    return;
  }
  std::string data;
  // The size is tested again on the data actually read, since the file may have grown after the
  // lstat.
  if (!read_file(path.c_str(), data) || data.size() > NVRAM_MAX_FILE) return;
  std::string hash = md5_hex(data);
  // backup_hash holds the MD5 of the backup restored last. Without this test a volume left plugged
  // in would restore the same settings at each mount, undoing later changes.
  if (nvram_match("backup_hash", hash.c_str())) return;
  if (nvram_restore(path.c_str()) != 0) {
    ov_logerr(TAG, "%s is damaged, settings not restored\n", path.c_str());
    return;
  }
  // Set after the restore and before the commit, so the restored settings and the mark for them
  // are committed together.
  nvram_set("backup_hash", hash.c_str());
  if (nvram_commit() != 0) {
    ov_logerr(TAG, "settings restored from %s could not be committed\n", path.c_str());
    // With the mark taken back, the next mount tries the same backup again instead of taking it
    // for done.
    nvram_unset("backup_hash");
    return;
  }
  ov_loginfo(TAG, "settings restored from %s\n", path.c_str());
  eval_va("event", "3", "1", "15");
}

// Mounts device at mount_point and returns 0 on success. base names the information file that gets
// the result line. For swap there is nothing to mount, as mount_partition has already run swapon,
// so the line is all that is written.
int mount_filesystem(const char *fs, const char *device, const char *mount_point, const char *base) {
  std::string info = strfmt("%s/%s", DISK_DIR, base);
  if (strcmp(fs, "swap") == 0) {
    append_line(info, strfmt("<b>%s</b> mounted to <b>swap</b><hr>", html_escape(device).c_str()));
    return 0;
  }
  int st;
  std::vector<std::string> m = fs_mount_argv(fs, device, mount_point);
  if (strcmp(fs, "ntfs") == 0) {
    st = 1;
    // A round is a mount and, if that fails, ntfsfix and a second mount. At worst that makes four
    // mount attempts and two repairs; the first success ends the loop.
    for (int round = 0; round < 2 && st != 0; ++round) {
      st = run_argv(m);
      if (st != 0) {
        eval_va("ntfsfix", "-d", device);
        st = run_argv(m);
      }
    }
  } else {
    st = m.empty() ? 1 : run_argv(m);
    // The fallback names no filesystem type and leaves it to mount to find one. It also serves a
    // type for which fs_mount_argv gives no command.
    if (st != 0) st = eval_va("/bin/mount", device, mount_point);
  }
  append_line(info, strfmt("<b>%s</b> mounted to <b>%s</b><hr>", html_escape(device).c_str(),
                           html_escape(mount_point).c_str()));
  // Both values must be set before run_rc_usb starts, so that it can read them. usb_dev holds the
  // mount point, not the device.
  nvram_set("usb_reason", "blockdev_add");
  nvram_set("usb_dev", mount_point);
  eval_va("startservice", "run_rc_usb", "-f");
  // After a failed mount the directory is not the volume's, so neither the script nor a backup
  // lying there may be acted on.
  if (st == 0) run_mount_hooks(mount_point);
  return st;
}

// A negative disc means the block-device path, where part and usb_devpath are not used; otherwise
// disc is the SCSI host number and part the entry name. Returns -1 for a refused name or when no
// filesystem was found. 0 means the partition was handled, not that its mount succeeded.
int mount_partition(const char *device, int disc, const char *part, const char *usb_devpath) {
  std::string base = base_name(device);
  if (!device_name_ok(base) || (disc >= 0 && (!part || !device_name_ok(part)))) {
    ov_logerr(TAG, "%s: not a device name, ignored\n", device);
    return -1;
  }
  std::string info = disc < 0 ? strfmt("%s/%s", DISK_DIR, base.c_str()) : strfmt("%s/disc%d-%s", DISK_DIR, disc, part);
  bool info_ok = disk_dir_ready();
  std::string text = disktype_of(device);
  // This replaces the file's content, so it must come before the appends that report the mount.
  // disktype's output can carry text from the disk itself, such as a volume name, hence the
  // escaping for the web page.
  if (info_ok && write_file(info.c_str(), html_escape(text)) != 0) info_ok = false;
  disk_decision d = decide_disktype(text, volume_text("usb_mntjffs"), volume_text("usb_mntopt"));
  // The events are carried out in order and before any mount, because the mount needs the
  // filesystem's modules loaded.
  for (const disk_event &e : d.events) {
    if (e.kind == disk_event::SWAP) {
      eval_va("/sbin/swapon", device);
      append_line(DUMP, strfmt("<b>%s</b> mounted to <b>swap</b>", html_escape(device).c_str()));
    } else if (e.kind == disk_event::LOAD) {
      load_fs_modules(e.fs.c_str());
    } else {
      service_call("raid", "start");
    }
  }
  if (d.fs.empty()) {
    append_line(strfmt("%s/%s", DISK_DIR, base.c_str()),
                strfmt("<b>%s</b> not mounted <b>%s</b><hr>", html_escape(device).c_str(), "Unsupported Filesystem"));
    return -1;
  }
  // The nvram key is built from the device name: for /dev/sda1 it is "sda1_label".
  std::string label_key = strfmt("%s_label", base.c_str());
  bool refused = false;
  std::string mnt = partition_mount_point(nvram_safe_get(label_key.c_str()), base.c_str(), disc, part, &refused);
  if (refused) ov_logerr(TAG, "%s cannot name a mount directory, %s used\n", label_key.c_str(), mnt.c_str());
  for (const volume_mount &v : d.volumes) {
    mount_filesystem(d.fs.c_str(), device, v.point, base.c_str());
    // The scripts lie on the volume just mounted, so they can run only after mount_filesystem. rcS
    // goes first, then those in the directory that match S**.
    if (v.opt_scripts) {
      if (f_exists("/opt/etc/init.d/rcS")) run_trusted_script("/opt/etc/init.d/rcS");
      run_dir_scripts("/opt/etc/init.d", "S**");
    }
  }
  if (d.fs != "swap") make_dirs(mnt.c_str(), 0755);
  // The link under /tmp plus the device path, named after the partition, points to its mount
  // point. remove_disk reads these links to learn which mounts belong to an unplugged USB device.
  if (disc >= 0 && usb_devpath) {
    std::string dir = strfmt("/tmp%s", usb_devpath);
    make_dirs(dir.c_str(), 0755);
    if (dir_path_trusted(dir.c_str())) {
      std::string link = dir + "/" + part;
      // An old link of the same name has to go first, because creating a symbolic link fails when
      // the name exists.
      remove_file(link.c_str());
      make_symlink(mnt.c_str(), link.c_str());
    } else {
      ov_logerr(TAG, "%s is not root's own directory, no link made\n", dir.c_str());
    }
  }
  // The ordinary mount point is used when no /jffs or /opt volume was matched; otherwise the loop
  // above has done the mounting.
  if (d.volumes.empty()) mount_filesystem(d.fs.c_str(), device, mnt.c_str(), base.c_str());
  // The dump collects the block devices' files; on the USB path it holds
  // the disc's lines, which a rebuild would throw away.
  if (info_ok && disc < 0) rebuild_dump();
  apply_vm_tuning();
  return 0;
}

// path is either a /dev node from the block handler or a USB device path. Services are stopped
// first so that they let go of their files, and started again at the end whether or not something
// was unmounted.
void remove_disk(const char *path) {
  stop_storage_services();
  writeprocsys("vm/drop_caches", "3");
  if (strncmp(path, "/dev/", 5) == 0) {
    release_device(path);
  } else {
    // A USB device: its directory under /tmp holds a link per partition
    // to the partition's mount point; the device mounted there is released.
    std::string dir = strfmt("/tmp%s", path);
    // The links decide what gets unmounted, so they are followed only in a directory that passes
    // the same check as when they were made.
    if (f_exists(dir.c_str()) && dir_path_trusted(dir.c_str())) {
      std::vector<mount_entry> table = mount_table();
      if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
          if (e->d_name[0] == '.') continue;
          char target[PATH_MAX];
          // readlink does not terminate its result, so one byte is kept back for the zero added
          // below.
          ssize_t n = readlink(strfmt("%s/%s", dir.c_str(), e->d_name).c_str(), target, sizeof target - 1);
          if (n <= 0) continue;
          target[n] = 0;
          for (const mount_entry &m : table)
            if (m.target == target) release_device(m.source);
        }
        closedir(d);
      }
    }
  }
  start_storage_services();
}

int start_hotplug_usb() {
  const char *action = getenv("ACTION"), *type = getenv("TYPE"), *devpath = getenv("DEVPATH");
  if (!action || !type || !nvram_match("usb_automnt", "1")) return 0;
  long cls = 0, sub = 0;
  // Class 0 in TYPE means that the class is given per interface, so INTERFACE is asked instead:
  // "0/0/0" with "8/6/80" goes on, with "3/1/1" it ends here.
  if (!parse_usb_class(type, &cls, &sub) || cls == 0) {
    const char *iface = getenv("INTERFACE");
    if (!iface) return 0;
    if (!parse_usb_class(iface, &cls, &sub)) return 0;
  }
  // USB class 8 is mass storage and subclass 6 the SCSI command set; other devices are left alone.
  if (cls != 8 || sub != 6) return 0;
  if (!event_devpath_ok(devpath)) {
    ov_logerr(TAG, "USB event with DEVPATH %s ignored: not a device path\n",
              devpath && parse_printable(devpath) ? devpath : "(unprintable)");
    return 0;
  }
  event_lock lock;
  bool add = strcmp(action, "add") == 0;
  // The wait comes before the search for the SCSI host, which may not have appeared yet when the
  // event arrives. It is spent with the lock held.
  if (add) settle();
  // The first host from 0 to 9 found under the device's sysfs directory is used and ends the loop.
  // For a removal the loop changes nothing; remove_disk works from the links instead.
  for (int i = 0; i < 10; ++i) {
    if (!f_exists(strfmt("/sys%s/host%d", devpath, i).c_str())) continue;
    std::string d = strfmt("/dev/scsi/host%d/bus0/target0/lun0", i);
    if (!add) break;
    disk_dir_ready();
    stop_storage_services();
    std::vector<std::string> entries;
    if (DIR *dir = opendir(d.c_str())) {
      while (dirent *e = readdir(dir)) entries.emplace_back(e->d_name);
      closedir(dir);
    }
    // Sorting puts "disc" before "part1", so the disk's heading reaches the dump ahead of its
    // partitions' lines.
    std::sort(entries.begin(), entries.end());
    for (const std::string &e : entries) {
      std::string dev = d + "/" + e;
      if (e.compare(0, 4, "disc") == 0) {
        append_line(DUMP, strfmt("<b>Disk %d:</b>", i));
        append_file(DUMP, html_escape(disktype_of(dev.c_str())));
        append_line(DUMP, "<b>Mountpoints:</b>");
      } else if (e[0] != '.') {
        mount_partition(dev.c_str(), i, e.c_str(), devpath);
      }
    }
    start_storage_services();
    break;
  }
  if (strcmp(action, "remove") == 0) remove_disk(devpath);
  return 0;
}

int start_hotplug_block() {
  const char *devpath = getenv("DEVPATH"), *action = getenv("ACTION");
  if (!devpath || !action || !*devpath || !nvram_match("usb_automnt", "1")) return 0;
  const char *slash = strrchr(devpath, '/');
  if (!slash) return 0;
  std::string name = slash + 1;
  if (!event_devpath_ok(devpath) || !device_name_ok(name)) {
    ov_logerr(TAG, "block event with DEVPATH %s ignored: not a device path\n",
              parse_printable(devpath) ? devpath : "(unprintable)");
    return 0;
  }
  // The first three characters name the disk, so "sda1" sets the read-ahead of sda. Where no such
  // directory exists, the write is skipped.
  std::string ra = strfmt("/sys/block/%.3s/queue/read_ahead_kb", name.c_str());
  if (f_exists(ra.c_str())) writestr(ra.c_str(), "1024");
  static const char kinds[][5] = {"sd", "mmc", "hd", "sr", "md", "nvme"};
  bool ours = false;
  for (const char *k : kinds) ours |= name.compare(0, strlen(k), k) == 0;
  if (!ours) return 0;
  event_lock lock;
  bool add = strcmp(action, "add") == 0;
  // On add the services stay stopped until the last line of this handler. A removal needs no stop
  // here, because remove_disk does its own stop and start.
  if (add) stop_storage_services();
  std::string dev = "/dev/" + name;
  eval_va("hdparm", "-S", "242", dev.c_str());
  const char *drive_ra = nvram_safe_get("drive_ra");
  long ra_value = 0;
  // The number is parsed as a check, and the setting's own text is passed on. An empty setting
  // leaves the read-ahead alone without a message.
  if (parse_int_in(drive_ra, 0, INT_MAX, &ra_value))
    eval_va("blockdev", "--setra", drive_ra, dev.c_str());
  else if (*drive_ra)
    ov_logerr(TAG, "drive_ra is not a number, read-ahead left alone\n");
  if (name.size() != 4 && name.size() != 7 && disk_dir_ready()) {
    std::string info = strfmt("%s/%s", DISK_DIR, name.c_str());
    append_line(info, strfmt("<b>Partition %s:</b>", name.c_str()));
    append_file(info.c_str(), html_escape(disktype_of(dev.c_str())));
  }
  if (add) mount_partition(dev.c_str(), -1, nullptr, nullptr);
  if (strcmp(action, "remove") == 0) remove_disk(dev.c_str());
  if (add) start_storage_services();
  return 0;
}
