// What a partition is, from the text disktype prints for it: the pure half
// of the storage hotplug. Text and settings in, a decision out; nothing here
// runs a program or touches a file.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The kernel modules that go with one filesystem word, each cell one insmod
// call, in order ("swap" and unknown words: none).
std::vector<const char *> fs_module_cells(const char *fs);
// The mount command of a filesystem word for device on mount_point (the
// word's own type and options); empty for "swap" and unknown words.
std::vector<std::string> fs_mount_argv(const char *fs, const char *device, const char *mount_point);
// The NLS module list, one insmod call.
extern const char NLS_MODULES[];
// The Btrfs module list, one insmod call (also the RAID arrays').
extern const char BTRFS_MODULES[];

// One step of the identification, in the order the lines asked for it.
struct disk_event {
  enum kind_t { SWAP, LOAD, RAID } kind;
  std::string fs;  // LOAD: the filesystem word whose modules load
};
// A mount on a volume's own place ("/jffs", "/opt"), asked for by its label.
struct volume_mount {
  const char *point;
  bool opt_scripts;  // the /opt start scripts run after it
};
struct disk_decision {
  std::string fs;                    // the filesystem word, "swap", or empty: not identified
  std::vector<disk_event> events;    // swapon, module loads and the array start, in order
  std::vector<volume_mount> volumes; // each place at most once, in the order first asked
  std::vector<std::string> labels;   // the volume names found (quoted values of "Volume name")
};
// mntjffs, mntopt: the values of the settings that name a volume for /jffs
// and /opt (used only when 16 to 47 characters long).
//
// Disktype prints labels raw: a label may hold a quote, a newline or the
// words of a filesystem line. So the filesystem words, "file system" and
// "Linux swap" count only on the first five lines and before the first
// line that holds a quoted value; a quoted value that does not end on its
// line goes on over the following lines up to one that ends with a quote,
// and none of those lines counts. The volume-name texts are matched in
// the values of the "Volume name" lines only (not in a "Last mounted at"
// path or anywhere else).
disk_decision decide_disktype(std::string_view text, const char *mntjffs, const char *mntopt);

// A name that can stand as one component under /tmp/mnt: 1 to 22
// characters (the mount path has room for 31), no '/', not "." or "..",
// no control byte, not starting with '-'.
bool storage_name_ok(std::string_view name);
// The mount point of a partition: "/tmp/mnt/<label>" when label is set and
// good, else "/tmp/mnt/<base>" (disc -1) or "/tmp/mnt/disc<disc>-<part>".
// *label_refused is set when a label was given and not taken.
std::string partition_mount_point(const char *label, const char *base, int disc, const char *part,
                                  bool *label_refused);
// Text for the HTML information files: & < > " ' as entities.
std::string html_escape(std::string_view text);
// A device event path: starts with "/devices/", no "." or ".." component,
// no control byte, under 256 characters.
bool event_devpath_ok(const char *devpath);
