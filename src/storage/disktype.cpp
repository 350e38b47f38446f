/*
 * Turns the text disktype prints into a decision about a partition, and that decision into module
 * lists and a mount command. decide_disktype walks the lines once and picks a filesystem word from
 * fs_rows; fs_module_cells and fs_mount_argv then look the word up in mount_rows, so a new word
 * needs a row in both tables. The other functions check names and device paths, choose the mount
 * point and escape text for HTML. No state is kept between calls.
 */
#include "storage/disktype.h"

#include <cstring>

#include "platform/fmt.h"

// The lists are macros so that the compiler can join them into the table's literals as well as
// into the exported arrays.
#define NLS_LIST "nls_base nls_cp932 nls_cp936 nls_cp950 nls_cp437 nls_iso8859-1 nls_iso8859-2 nls_utf8"
#define BTRFS_LIST                                                                                     \
  "libcrc32c crc32c_generic crc32_generic lzo_compress lzo_decompress xxhash zstd_common zstd_compress " \
  "zstd_decompress raid6_pq xor-neon xor btrfs"
#define EXT_LIST "crc16 crc32c_generic crc32_generic mbcache ext2 jbd jbd2 ext3 ext4"

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header give these two external linkage.
const char NLS_MODULES[] = NLS_LIST;
const char BTRFS_MODULES[] = BTRFS_LIST;

namespace {
// The tables hold their text inline, so the loader has no pointers in them
// to relocate at start; an empty text is "none".

// The filesystem table: a "file system" line is matched against the rows in
// order; the first whose text (and second text, and not the excluded one)
// the line holds gives the word.
struct fs_row {
  // The array sizes are the longest text plus its terminator: "HFS Plus" fills these 9 bytes, and
  // "iso9660" fills the 8 of word.
  char text[9];
  char also[6];     // must be there too, or empty
  char without[6];  // must not be there, or empty
  char word[8];     // empty: an array member (the arrays' start runs)
};
// Order matters where one name contains another: a "HFS Plus" line also holds "HFS", so the longer
// text stands first. The two FAT rows are kept apart by also and without, since "exFAT" contains
// "FAT".
const fs_row fs_rows[] = {
    {"FAT", "exFAT", "", "exfat"},
    {"FAT", "", "exFAT", "vfat"},
    {"Ext2", "", "", "ext4"},
    {"XFS", "", "", "xfs"},
    {"APFS", "", "", "apfs"},
    {"UDF", "", "", "udf"},
    {"ISO9660", "", "", "iso9660"},
    {"Ext3", "", "", "ext4"},
    {"Ext4", "", "", "ext4"},
    {"Btrfs", "", "", "btrfs"},
    {"F2FS", "", "", "f2fs"},
    {"HFS Plus", "", "", "hfsplus"},
    {"HFS", "", "", "hfs"},
    {"NTFS", "", "", "ntfs"},
    {"ZFS", "", "", ""},
    {"MD Raid", "", "", ""},
};

// Each word's modules (each cell one insmod call) and mount type and options.
#define CELL(modules) modules "\0"
// BTRFS_LIST has 143 characters; with the \0 from CELL and the literal's own terminator it fills
// cells exactly. The ext4 options fill their 58 bytes the same way, so a longer text needs a
// larger array.
struct fs_mount_row {
  char word[8];
  char cells[145];  // CELL texts one after another; an empty cell ends them
  char type[8];
  char options[58];  // or empty
};
const fs_mount_row mount_rows[] = {
    {"exfat", CELL(NLS_LIST) CELL("exfat"), "exfat", "iocharset=utf8"},
    {"vfat", CELL(NLS_LIST) CELL("fat") CELL("vfat") CELL("msdos"), "vfat", "iocharset=utf8"},
    {"ext4", CELL(EXT_LIST), "ext4", "init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0"},
    {"xfs", CELL("xfs"), "xfs", ""},
    {"apfs", CELL("libcrc32c apfs"), "apfs", ""},
    {"udf", CELL("crc-itu-t udf"), "udf", ""},
    {"iso9660", CELL("isofs"), "iso9660", ""},
    {"btrfs", CELL(BTRFS_LIST), "btrfs", ""},
    {"f2fs", CELL("crc32 libcrc32c crc32c_generic crc32_generic f2fs"), "f2fs", ""},
    {"hfsplus", CELL(NLS_LIST) CELL("hfsplus"), "hfsplus", ""},
    {"hfs", CELL(NLS_LIST) CELL("hfs"), "hfs", ""},
    {"ntfs", CELL("antfs") CELL("ntfs3"), "ntfs3", "nls=utf8,noatime"},
};
#undef CELL

// Null, an empty word, "swap" and unknown words have no row and give nullptr, which both callers
// turn into an empty list.
const fs_mount_row *mount_row(const char *fs) {
  if (!fs) return nullptr;
  for (const fs_mount_row &r : mount_rows)
    if (strcmp(r.word, fs) == 0) return &r;
  return nullptr;
}

bool has(std::string_view line, const char *text) { return line.find(text) != std::string_view::npos; }

// A volume name asks for /jffs or /opt: it holds the capitalised word, or
// begins with the lower-case one.
bool names_place(std::string_view label, const char *cap, const char *upper, const char *lower) {
  // "My JFFS" and "jffs2" match, "my jffs" does not: the lower-case word counts only at the start
  // of the label.
  return has(label, cap) || has(label, upper) || label.substr(0, strlen(lower)) == lower;
}

// The setting's text is used when 16 to 47 characters long.
bool text_in(std::string_view label, const char *text) {
  if (!text) return false;
  size_t n = strlen(text);
  return n > 15 && n <= 47 && has(label, text);
}

// The first request for a place wins. The pointer is stored, not the text, so point has to outlive
// the decision; the callers pass literals.
void add_volume(disk_decision &d, const char *point, bool opt) {
  for (const volume_mount &v : d.volumes)
    if (strcmp(v.point, point) == 0) return;
  d.volumes.push_back({point, opt});
}

std::string_view trim_left(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}
}  // namespace

// The pointers lead into the static table and stay valid. The walk steps over each terminator to
// the next cell and stops at the empty one, so "vfat" gives four cells.
std::vector<const char *> fs_module_cells(const char *fs) {
  std::vector<const char *> out;
  if (const fs_mount_row *r = mount_row(fs))
    for (const char *c = r->cells; *c; c += strlen(c) + 1) out.push_back(c);
  return out;
}

std::vector<std::string> fs_mount_argv(const char *fs, const char *device, const char *mount_point) {
  const fs_mount_row *r = mount_row(fs);
  if (!r) return {};
  std::vector<std::string> argv = {"/bin/mount", "-t", r->type};
  if (r->options[0]) {
    argv.emplace_back("-o");
    argv.emplace_back(r->options);
  }
  argv.emplace_back(device);
  argv.emplace_back(mount_point);
  return argv;
}

disk_decision decide_disktype(std::string_view text, const char *mntjffs, const char *mntopt) {
  disk_decision d;
  bool seen_quote = false, inside = false, inside_label = false;
  std::string value;
  size_t pos = 0;
  for (int n = 0; pos < text.size(); ++n) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // At the last line this goes past the end of the text and ends the loop, with or without a
    // final newline.
    pos = end + 1;
    std::string label;
    bool label_done = false;
    if (inside) {
      // The rest of a quoted value that held a newline.
      bool closes = !line.empty() && line.back() == '"';
      value += '\n';
      value += closes ? line.substr(0, line.size() - 1) : line;
      if (!closes) continue;
      inside = false;
      // The value of some other quoted line is read to its end just to skip it; a volume name goes
      // on to the label checks.
      if (!inside_label) continue;
      label = value;
      label_done = true;
    } else if (size_t q = line.find('"'); q != std::string_view::npos) {
      seen_quote = true;
      inside_label = trim_left(line.substr(0, q)) == "Volume name ";
      size_t last = line.rfind('"');
      // The closing quote must be the last character of the line, so quotes inside a label stay
      // part of it: a volume name printed as "My "Opt" disk" gives My "Opt" disk.
      if (last > q && last == line.size() - 1) {
        if (!inside_label) continue;
        label = std::string(line.substr(q + 1, last - q - 1));
        label_done = true;
      } else {
        inside = true;
        value = std::string(line.substr(q + 1));
        continue;
      }
    }
    if (label_done) {
      d.labels.push_back(label);
      if (names_place(label, "Jffs", "JFFS", "jffs") || text_in(label, mntjffs)) add_volume(d, "/jffs", false);
      if (names_place(label, "Opt", "OPT", "opt") || text_in(label, mntopt)) add_volume(d, "/opt", true);
      continue;
    }
    // n counts from 0, so these are the first five lines; lines that took a continue above were
    // counted too.
    if (n >= 5 || seen_quote) continue;
    if (has(line, "Linux swap")) {
      d.events.push_back({disk_event::SWAP, "swap"});
      d.fs = "swap";
    }
    if (!has(line, "file system")) continue;
    for (const fs_row &r : fs_rows) {
      if (!has(line, r.text) || (r.also[0] && !has(line, r.also)) || (r.without[0] && has(line, r.without)))
        continue;
      // A later match replaces d.fs, while the events pile up in line order. An array member adds
      // its event and leaves d.fs as it was.
      if (r.word[0]) {
        d.fs = r.word;
        d.events.push_back({disk_event::LOAD, r.word});
      } else {
        d.events.push_back({disk_event::RAID, ""});
      }
      break;
    }
  }
  return d;
}

bool storage_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 22 || name == "." || name == ".." || name[0] == '-') return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test for control
    // bytes; the cast lets UTF-8 names through.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// A refused label falls back to the device name just as a missing one does. Disc 0 with part
// "part1" gives "/tmp/mnt/disc0-part1"; base is used only for a negative disc.
std::string partition_mount_point(const char *label, const char *base, int disc, const char *part,
                                  bool *label_refused) {
  if (label_refused) *label_refused = false;
  if (label && *label) {
    if (storage_name_ok(label)) return strfmt("/tmp/mnt/%s", label);
    if (label_refused) *label_refused = true;
  }
  if (disc < 0) return strfmt("/tmp/mnt/%s", base);
  return strfmt("/tmp/mnt/disc%d-%s", disc, part ? part : "");
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool event_devpath_ok(const char *devpath) {
  if (!devpath || strncmp(devpath, "/devices/", 9) != 0 || strlen(devpath) >= 256) return false;
  // Whole components are compared, so "/devices/a..b" passes and "/devices/../x" does not.
  std::string_view p(devpath);
  size_t pos = 1;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    std::string_view comp = p.substr(pos, end - pos);
    if (comp == "." || comp == "..") return false;
    pos = end + 1;
  }
  for (char c : p) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}
