/*
 * Reads the lists of Samba users, Samba shares and media shares from JSON settings and keeps only
 * the records whose fields pass their checks. A text that is not a JSON list yields nothing, while
 * a bad record costs only itself. The parse functions work on text alone; the get functions feed
 * them the settings, and for both kinds of share they also resolve the folder on the live
 * filesystem, so a share can parse and still be dropped. Two helpers at the end tell whether
 * something is mounted on /jffs and how much space a path has left.
 */
#include "storage/shares.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/nvram.h"

static const char kTag[] = "shares";

bool share_user_name_ok(const std::string &name) {
  if (name.empty() || name.size() > 63 || name[0] == '-' || name[0] == '.') return false;
  // Only ASCII letters and digits pass, so a name with UTF-8 letters is refused.
  for (unsigned char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

bool share_label_ok(const std::string &label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.find("..") != std::string::npos) return false;
  // The byte is unsigned so that UTF-8 text, with bytes from 0x80 up, passes; as signed values
  // those would be below 0x20 and refused.
  for (unsigned char c : label)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '[' || c == ']' || c == '"' || c == '\\') return false;
  // Leading or trailing blanks would be dropped by the readers of the
  // section header and differ from the folder name.
  return label.front() != ' ' && label.back() != ' ';
}

// Parts between slashes: none empty, ".", ".." or holding a control byte
// or a quote.
static bool plain_parts(const std::string &p, size_t from) {
  size_t i = from;
  // Including size() lets a trailing slash show up as an empty part: "/jffs/" is refused after its
  // part "jffs".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
    i = j + 1;
  }
  return true;
}

// "/tmp/mnt/<name>...", "/jffs..." or "/opt...".
static bool below_roots(const std::string &mp) {
  static const char roots[][10] = {"/tmp/mnt/", "/jffs", "/opt"};
  for (const char *r : roots) {
    size_t n = strlen(r);
    if (mp.compare(0, n, r) != 0) continue;
    // A root ending in a slash needs something after it, so "/tmp/mnt/" alone is not accepted.
    if (r[n - 1] == '/') return mp.size() > n;
    // The character after the root must end the path or start a new part: "/jffs/media" passes,
    // "/jffs2" does not.
    if (mp.size() == n || mp[n] == '/') return true;
  }
  return false;
}

bool share_mountpoint_ok(const std::string &mp) {
  if (mp.empty() || mp.size() > 31 || mp[0] != '/') return false;
  // The prefix test looks only at the beginning, so plain_parts has to rule out "..":
  // "/tmp/mnt/../etc" would otherwise pass.
  return plain_parts(mp, 1) && below_roots(mp);
}

bool share_subdir_ok(const std::string &sd) {
  if (sd.size() > 63) return false;
  size_t from = !sd.empty() && sd[0] == '/' ? 1 : 0;
  // Both an empty text and a single "/" stand for the mount point itself.
  if (sd.size() == from) return true;
  return plain_parts(sd, from);
}

std::string share_dir(const std::string &mountpoint, const std::string &subdir) {
  // Drops the one leading slash that share_subdir_ok allows, so "/tmp/mnt/sda1" with "music" or
  // "/music" gives "/tmp/mnt/sda1/music".
  std::string sd = !subdir.empty() && subdir[0] == '/' ? subdir.substr(1) : subdir;
  return sd.empty() ? mountpoint : mountpoint + "/" + sd;
}

// The share's directory, when it exists, must really lie below the real
// mount point (a symlink on the disk must not lead out of it).
static bool resolves_below(const std::string &mountpoint, const std::string &dir) {
  char real_mp[PATH_MAX], real_dir[PATH_MAX];
  if (!realpath(dir.c_str(), real_dir)) return true;  // not there: nothing to serve or follow
  if (!realpath(mountpoint.c_str(), real_mp)) return false;
  // The mount point itself may not be a link out of the disks' folders.
  if (!below_roots(real_mp)) return false;
  size_t n = strlen(real_mp);
  // The test at position n keeps apart neighbours with a common beginning: with "/tmp/mnt/sda1" as
  // the mount point, "/tmp/mnt/sda10/x" matches all n characters but goes on with "0" and is
  // refused.
  return strncmp(real_dir, real_mp, n) == 0 && (real_dir[n] == '\0' || real_dir[n] == '/');
}

static bool list_of(const char *key, const char *text, json_value *list) {
  // A setting without text simply means no records and is not logged.
  if (!text || !*text) return false;
  std::string why;
  if (!json_parse(text, list, &why) || list->kind != json_value::ARRAY) {
    // An empty why means the text parsed but is something other than a list.
    ov_logerr(kTag, "%s: not a JSON list (%s), no records read\n", key, why.empty() ? "not a list" : why.c_str());
    return false;
  }
  return true;
}

static bool get_string(const json_value &rec, const char *name, std::string *out, bool required = true) {
  const json_value *v = rec.get(name);
  // A missing optional member leaves *out as the caller set it up. A member that is present with
  // another type, null included, fails even when optional.
  if (!v) return !required;
  if (v->kind != json_value::STRING) return false;
  *out = v->text;
  return true;
}

// Accepts a number, its digits as a string, or a boolean taken as 1 or 0. A missing member
// succeeds and leaves *out alone.
static bool get_uint(const json_value &rec, const char *name, unsigned max, unsigned *out) {
  const json_value *v = rec.get(name);
  if (!v) return true;
  if (v->kind == json_value::BOOL) {
    *out = v->text == "true";
    return true;
  }
  if (v->kind != json_value::NUMBER && v->kind != json_value::STRING) return false;
  const std::string &t = v->text;
  // Three digits at most keep n at 999 or below, so the sum cannot overflow before it is compared
  // with max.
  if (t.empty() || t.size() > 3) return false;
  unsigned n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return false;
  *out = n;
  return true;
}

// idx counts from zero and the log from one, which is why callers holding a position pass it less
// one.
static void skipped(const char *key, size_t idx, const char *why) {
  ov_logerr(kTag, "%s: record %zu %s, skipped\n", key, idx + 1, why);
}

static bool password_ok(const std::string &pw) {
  // An empty password is accepted, the same as a record without one.
  if (pw.size() > 63) return false;
  for (unsigned char c : pw)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::vector<share_user> parse_share_users(const char *text) {
  static const char key[] = "samba3_users";
  std::vector<share_user> out;
  json_value list;
  if (!list_of(key, text, &list)) return out;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const json_value &rec = list.items[i];
    share_user u;
    // The kind is tested first, so members are looked up only in an object.
    if (rec.kind != json_value::OBJECT || !get_string(rec, "name", &u.name) ||
        !get_string(rec, "password", &u.password, false) || !get_uint(rec, "access", 3, &u.access)) {
      skipped(key, i, "is not a user record");
      continue;
    }
    if (u.name.empty()) continue;  // no name: not a user (silently, as an empty form row)
    if (!share_user_name_ok(u.name)) {
      skipped(key, i, "has a name that is not a user name");
      continue;
    }
    if (!password_ok(u.password)) {
      skipped(key, i, "has a password that is too long or holds a control byte");
      continue;
    }
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<share> parse_shares(const char *text) {
  static const char key[] = "samba3_shares";
  std::vector<share> out;
  json_value list;
  if (!list_of(key, text, &list)) return out;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const json_value &rec = list.items[i];
    share s;
    unsigned pub = 0;
    // A share without "users" is valid and keeps an empty list; one whose "users" is not a list is
    // refused below.
    const json_value *users = rec.kind == json_value::OBJECT ? rec.get("users") : nullptr;
    if (rec.kind != json_value::OBJECT || !get_string(rec, "mountpoint", &s.mountpoint) ||
        !get_string(rec, "subdir", &s.subdir, false) || !get_string(rec, "label", &s.label) ||
        !get_string(rec, "access", &s.access, false) || !get_uint(rec, "public", 1, &pub) ||
        (users && users->kind != json_value::ARRAY)) {
      skipped(key, i, "is not a share record");
      continue;
    }
    s.is_public = pub == 1;
    if (!share_label_ok(s.label)) {
      skipped(key, i, "has a name that cannot name a share");
      continue;
    }
    if (!share_mountpoint_ok(s.mountpoint) || !share_subdir_ok(s.subdir)) {
      skipped(key, i, "has a folder outside the disks");
      continue;
    }
    // A record without "access" keeps the value that share starts with, and that has to pass this
    // test too.
    if (s.access != "ro" && s.access != "rw") {
      skipped(key, i, "has an access that is neither \"ro\" nor \"rw\"");
      continue;
    }
    // The flag is needed because a continue in the inner loop would only move on to the next user.
    // One bad name drops the whole share instead of shortening its list.
    bool users_ok = true;
    if (users)
      for (auto &u : users->items) {
        if (u.kind != json_value::STRING || !share_user_name_ok(u.text)) {
          users_ok = false;
          break;
        }
        s.users.push_back(u.text);
      }
    if (!users_ok) {
      skipped(key, i, "lists a user that is not a user name");
      continue;
    }
    // The place in the setting's list, counting skipped records too: if the first record is bad,
    // the second still has position 2.
    s.position = i + 1;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<media_share> parse_media_shares(const char *text) {
  static const char key[] = "dlna_shares";
  std::vector<media_share> out;
  json_value list;
  if (!list_of(key, text, &list)) return out;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const json_value &rec = list.items[i];
    media_share m;
    if (rec.kind != json_value::OBJECT || !get_string(rec, "mountpoint", &m.mountpoint) ||
        !get_string(rec, "subdir", &m.subdir, false) || !get_uint(rec, "types", 7, &m.types)) {
      skipped(key, i, "is not a media share record");
      continue;
    }
    if (!share_mountpoint_ok(m.mountpoint) || !share_subdir_ok(m.subdir)) {
      skipped(key, i, "has a folder outside the disks");
      continue;
    }
    // Counted as for Samba shares, so getdlnashares can name the right record in its log line.
    m.position = i + 1;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<share_user> getsamba3users() { return parse_share_users(nvram_safe_get("samba3_users")); }

std::vector<share> getsamba3shares() {
  std::vector<share> out;
  for (auto &s : parse_shares(nvram_safe_get("samba3_shares"))) {
    // Done at each call because links on a disk can change while the setting stays the same.
    if (resolves_below(s.mountpoint, share_dir(s.mountpoint, s.subdir)))
      out.push_back(std::move(s));
    else
      skipped("samba3_shares", s.position - 1, "leads out of its disk");
  }
  return out;
}

std::vector<media_share> getdlnashares() {
  std::vector<media_share> out;
  for (auto &m : parse_media_shares(nvram_safe_get("dlna_shares"))) {
    if (resolves_below(m.mountpoint, share_dir(m.mountpoint, m.subdir)))
      out.push_back(std::move(m));
    else
      skipped("dlna_shares", m.position - 1, "leads out of its disk");
  }
  return out;
}

bool jffs_mounted() {
  std::string mounts;
  if (!read_file("/proc/mounts", mounts)) return false;
  size_t pos = 0;
  while (pos < mounts.size()) {
    size_t eol = mounts.find('\n', pos);
    if (eol == std::string::npos) eol = mounts.size();
    size_t a = mounts.find(' ', pos);
    // Both bounds keep the search within the current line; without them a short line would borrow
    // spaces from the next.
    if (a != std::string::npos && a < eol) {
      size_t b = mounts.find(' ', a + 1);
      // The text between the first two spaces is the mount point, so in "/dev/mtdblock/5 /jffs
      // jffs2 rw" it is "/jffs". The source is not looked at: any filesystem mounted there counts.
      if (b != std::string::npos && b <= eol && mounts.compare(a + 1, b - a - 1, "/jffs") == 0) return true;
    }
    pos = eol + 1;
  }
  return false;
}

uint64_t freediskSpace(const char *path) {
  struct statvfs st;
  // A failed query gives 0, which a caller cannot tell from a full disk.
  if (statvfs(path, &st) != 0) return 0;
  // f_bavail leaves out the blocks reserved for root. Both factors are widened first, since
  // 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than 32 bits hold.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}
