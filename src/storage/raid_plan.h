// Disk arrays as data: the survey of the arrays the settings describe and,
// per array, the commands that create it, bring it up and check it. Settings
// in, argument vectors out; the apply step (raid.cpp) runs them.
#pragma once
#include <string>
#include <vector>

struct raid_array {
  int index = 0;
  std::vector<std::string> members;  // device paths, in order
  std::string type, level, name, fs, lz, lzlevel;
  bool done = false;   // "raiddone%d" is "1"
  bool dedup = false;  // "raiddedup%d" is "1"
};

struct raid_survey {
  std::vector<raid_array> arrays;  // the usable arrays, in index order
  std::vector<std::string> notes;  // why an array was left out, for the log
  bool any = false;                // array 0 has members: there is work to do
};
// Reads "raid%d" and its companions from index 0 up to the first empty
// member list. An array is left out (with a note naming its keys) when a
// member is not a device path ("/dev/" and [A-Za-z0-9._/-], at most 63
// characters, no "." or ".." component), its type, level or filesystem is
// not one of the tables', its name cannot stand as a mount directory, label
// and pool name, or an earlier array has the same name.
raid_survey survey_raids();

// One step of a plan.
struct raid_step {
  enum kind_t {
    RUN,      // argv; counts: creation succeeds only when it exits 0
    LOG,      // text to the system log under "raid"
    MKDIR,    // path, made with its parents
    WRITE,    // value into the file path (a /sys file)
    PROCSYS,  // value into path below /proc/sys/
    REREAD,   // the kernel re-reads the partition table of the device path
    SETTING,  // path is the key, value the value
    RC_USB,   // the user's USB script ("run_rc_usb" start)
  } kind;
  std::vector<std::string> argv;
  std::string path, value;
  bool counts = false;
};

// A module group: its insmod cells in order, a direct insmod argv when the
// group has one, and its log line.
struct raid_module_group {
  std::vector<const char *> cells;
  std::vector<std::string> direct;
  std::string log;
};
// The groups whose condition holds over the arrays, in table order; nproc
// is the number of processors online (the ZFS module's threads).
std::vector<raid_module_group> raid_module_groups(const raid_survey &s, int nproc);
// Creation of an array: members unmounted, an old MD device and pool of
// that name stopped and destroyed, the array built and formatted (the
// build and format steps count), the partition tables re-read.
std::vector<raid_step> raid_create_steps(const raid_array &a);
// Bring-up by type: assemble or import, mount on "/tmp/mnt/<name>", hand
// it to the user's USB script.
std::vector<raid_step> raid_bringup_steps(const raid_array &a);
// The consistency checks of "fscheck" over the arrays.
std::vector<raid_step> raid_check_steps(const raid_survey &s);
// True when text is an array member as above.
bool raid_member_ok(const std::string &text);
