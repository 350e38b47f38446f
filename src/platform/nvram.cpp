// The settings store.
//
// Live store: "<live_dir>/nvram.db", one append-only file of records shared
// by every process, and "<live_dir>/nvram.lock", the file writers flock. A
// record is
//
//   0xA5 | 'S' (set) or 'U' (unset) | key length, 2 bytes little endian |
//   value length, 4 bytes little endian | key | NUL | value | NUL | 0x5A
//
// and is written with one write() under the exclusive lock. Readers take no
// lock: they take in the complete records and stop at the first torn or bad
// frame (what a writer killed in mid-write leaves). A writer that finds such
// a tail under the lock rewrites the file without it before it appends, so
// no record ever sits behind garbage and readers see the change as a new
// inode. A whole record whose key or value the store would never write
// (damaged in place) is refused when it is read; the records after it count.
//
// Each process maps the file once (read-only, private) and looks up a few
// keys by scanning the records; after 16 lookups, or on a write or a
// listing, it builds a hash index. Keys and values point into the mapping or
// buffers kept until exit, so returned pointers stay valid. Every lookup
// costs one stat(): a file that grew has only its new tail parsed, a
// replaced one (another inode) is loaded again. When the file is more than
// four times what the live entries take (and over 64 KiB) the writer
// rewrites it with the live entries only and renames it over.
//
// Keys starting with '.' are the store's own state records (dependency
// checks): kept in the live store, never listed, never committed.
//
// Persistent copy: "<flash_dir>/nvram.txt" in the text format of
// nvram_serialize, its previous good version "<flash_dir>/nvram.txt.prev".
// When the live file does not exist (first use after boot) it is made from
// the persistent file, or from the previous copy when that one is damaged.
#include "platform/nvram.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>

#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {

constexpr const char *kTag = "nvram";
constexpr unsigned char kMagic = 0xA5;
constexpr unsigned char kEnd = 0x5A;
constexpr size_t kHeader = 8;
// State record keys are a prefix and a user key (or a hash).
constexpr size_t kMaxInternalKey = NVRAM_MAX_KEY + 32;
constexpr off_t kCompactMin = 64 * 1024;
constexpr const char *kFormatLine = "# nvram 1\n";
constexpr const char *kChecksumTag = "# checksum ";
// How long a writer waits for the store lock before it gives up: a holder
// that hangs must not stop every later set and commit for good.
constexpr int kLockWaitSeconds = 10;

using pair_list = std::vector<std::pair<std::string, std::string>>;

struct Store {
  bool memory = false;
  bool loaded = false;     // the index reflects the live file up to `end`
  bool have_paths = false;
  bool failure_logged = false;
  // The live directory and record file passed the check (1), failed it
  // (-1, the store is not used), or were not looked at yet (0).
  int trusted = 0;
  std::string live_dir, flash_dir, db, lock, saved, prev;
  // What was read of the live file: its identity, the end of the last
  // complete record taken in, and how far it was read (a torn tail included).
  dev_t dev = 0;
  ino_t ino = 0;
  off_t end = 0;
  off_t seen = 0;
  struct timespec mtime {};
  // The live file last read stays open: while it is, its inode number
  // cannot be given to a new file, so "same inode, size and time" always
  // means the same file (a compaction's new file of the same size, made
  // within one clock tick, could otherwise pass for it and lose records).
  int db_fd = -1;
  std::unordered_map<std::string_view, std::string_view> map;
  size_t pair_bytes = 0;  // key, '=', value and NUL of every setting
  size_t rec_bytes = 0;   // the records every live entry takes in the file
  std::vector<char *> kept;  // buffers the index points into, kept until exit
  // Records read but not yet taken into the index. A process that only
  // reads a few settings (most of them) looks those up by scanning the
  // records; the index is built on the first write, listing, or once
  // enough lookups were made that it pays for itself.
  std::vector<std::pair<const char *, size_t>> unindexed;
  int scans = 0;
  std::string reason;  // why the last operation failed (nvram_last_error)
};

// Never destroyed: pointers handed out must outlive static destructors too.
Store &store() {
  static Store *s = new Store;
  return *s;
}

void ensure_paths() {
  Store &s = store();
  if (s.have_paths) return;
  nvram_paths p = nvram_get_paths();
  s.live_dir = p.live_dir;
  s.flash_dir = p.flash_dir;
  s.db = s.live_dir + "/nvram.db";
  s.lock = s.live_dir + "/nvram.lock";
  s.saved = s.flash_dir + "/nvram.txt";
  s.prev = s.saved + ".prev";
  s.have_paths = true;
}

bool is_state_key(std::string_view k) { return !k.empty() && k[0] == '.'; }

bool key_chars_ok(std::string_view k, size_t max) {
  if (k.empty() || k.size() > max) return false;
  for (char ch : k) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '=') return false;
  }
  return true;
}

bool user_key_ok(std::string_view k) { return key_chars_ok(k, NVRAM_MAX_KEY) && !is_state_key(k); }

// A key as it can go into a log line: control bytes shown as \xNN, cut short.
std::string printable(std::string_view k) {
  std::string out;
  for (char ch : k.substr(0, 64)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\')
      strappendf(out, "\\x%02x", c);
    else
      out += ch;
  }
  if (k.size() > 64) out += "...";
  return out;
}

size_t pair_size(size_t klen, size_t vlen) { return klen + 1 + vlen + 1; }
size_t rec_size(size_t klen, size_t vlen) { return kHeader + klen + 1 + vlen + 1 + 1; }

void append_record(std::string &out, char op, std::string_view k, std::string_view v) {
  unsigned char h[kHeader] = {kMagic,
                              static_cast<unsigned char>(op),
                              static_cast<unsigned char>(k.size() & 0xff),
                              static_cast<unsigned char>(k.size() >> 8),
                              static_cast<unsigned char>(v.size() & 0xff),
                              static_cast<unsigned char>((v.size() >> 8) & 0xff),
                              static_cast<unsigned char>((v.size() >> 16) & 0xff),
                              static_cast<unsigned char>((v.size() >> 24) & 0xff)};
  out.append(reinterpret_cast<const char *>(h), kHeader);
  out.append(k);
  out += '\0';
  out.append(v);
  out += '\0';
  out += static_cast<char>(kEnd);
}

char *keep(size_t n) {
  char *p = static_cast<char *>(ov_malloc(n));
  store().kept.push_back(p);
  return p;
}

void index_put(std::string_view k, std::string_view v) {
  Store &s = store();
  auto [it, inserted] = s.map.try_emplace(k, v);
  if (!inserted) {
    if (!is_state_key(k)) s.pair_bytes -= pair_size(k.size(), it->second.size());
    s.rec_bytes -= rec_size(k.size(), it->second.size());
    it->second = v;
  }
  if (!is_state_key(k)) s.pair_bytes += pair_size(k.size(), v.size());
  s.rec_bytes += rec_size(k.size(), v.size());
}

void index_del(std::string_view k) {
  Store &s = store();
  auto it = s.map.find(k);
  if (it == s.map.end()) return;
  if (!is_state_key(k)) s.pair_bytes -= pair_size(k.size(), it->second.size());
  s.rec_bytes -= rec_size(k.size(), it->second.size());
  s.map.erase(it);
}

void index_reset() {
  Store &s = store();
  s.map.clear();
  s.unindexed.clear();
  s.scans = 0;
  s.pair_bytes = 0;
  s.rec_bytes = 0;
  s.end = 0;
  s.seen = 0;
}

// The size of the record whose frame starts at buf[pos] (header, key and
// value each with its NUL, end marker; nothing past len), or 0 when that is
// no whole record: a torn tail or garbage, where reading stops.
size_t frame_at(const char *buf, size_t len, size_t pos) {
  if (len - pos < kHeader) return 0;
  const unsigned char *h = reinterpret_cast<const unsigned char *>(buf + pos);
  if (h[0] != kMagic || (h[1] != 'S' && h[1] != 'U')) return 0;
  size_t klen = h[2] | static_cast<size_t>(h[3]) << 8;
  size_t vlen = h[4] | static_cast<size_t>(h[5]) << 8 | static_cast<size_t>(h[6]) << 16 |
                static_cast<size_t>(h[7]) << 24;
  if (klen == 0 || klen > kMaxInternalKey || vlen > NVRAM_MAX_VALUE || (h[1] == 'U' && vlen != 0)) return 0;
  size_t total = rec_size(klen, vlen);
  if (len - pos < total) return 0;
  const char *k = buf + pos + kHeader;
  const char *v = k + klen + 1;
  if (k[klen] != '\0' || v[vlen] != '\0' || static_cast<unsigned char>(v[vlen + 1]) != kEnd) return 0;
  return total;
}

// The parts of the whole record at buf[pos].
struct record {
  char op;
  std::string_view key, value;
};
record record_at(const char *buf, size_t pos) {
  const unsigned char *h = reinterpret_cast<const unsigned char *>(buf + pos);
  size_t klen = h[2] | static_cast<size_t>(h[3]) << 8;
  size_t vlen = h[4] | static_cast<size_t>(h[5]) << 8 | static_cast<size_t>(h[6]) << 16 |
                static_cast<size_t>(h[7]) << 24;
  const char *k = buf + pos + kHeader;
  return {static_cast<char>(h[1]), std::string_view(k, klen), std::string_view(k + klen + 1, vlen)};
}

// A whole record holds a key and value the store could have written. One
// that does not (damaged in place) is refused wherever it is read: it is
// never indexed or returned, and the records around it still count.
bool content_ok(const record &r) {
  return key_chars_ok(r.key, kMaxInternalKey) && r.value.find('\0') == std::string_view::npos;
}

// Takes the whole records at the start of buf (kept memory) into the index
// (when index); returns the bytes they take. Stops at the first torn or bad
// frame. Without index only the frames are walked: the records are checked
// one by one when they are looked at (scan_records).
size_t take_records(const char *buf, size_t len, bool index = true) {
  // Room for the records this buffer can hold (a small one takes about 24
  // bytes), so that loading a whole store does not rehash again and again.
  Store &s = store();
  if (index) s.map.reserve(s.map.size() + len / 24);
  size_t pos = 0;
  while (size_t total = frame_at(buf, len, pos)) {
    if (index) {
      record r = record_at(buf, pos);
      if (!content_ok(r)) {
      } else if (r.op == 'S') {
        index_put(r.key, r.value);
      } else {
        index_del(r.key);
      }
    }
    pos += total;
  }
  return pos;
}

void log_failure_once(const char *what, const std::string &path) {
  Store &s = store();
  s.reason = strfmt("cannot %s %s: %s", what, path.c_str(), strerror(errno));
  if (s.failure_logged) return;
  s.failure_logged = true;
  ov_logerr(kTag, "%s\n", s.reason.c_str());
}

// Logs why an operation failed and keeps the reason for nvram_last_error.
void OV_PRINTF(1, 2) fail_because(const char *fmt, ...) {
  Store &s = store();
  s.reason.clear();
  va_list ap;
  va_start(ap, fmt);
  vstrappendf(s.reason, fmt, ap);
  va_end(ap);
  ov_logerr(kTag, "%s\n", s.reason.c_str());
}

// mkdir -p for the store's own directories (private to root).
void make_dirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

// Refuses the live store for the rest of this process (logged once): reads
// give nothing, writes fail.
bool refuse(const std::string &path, const char *why) {
  Store &s = store();
  s.reason = strfmt("%s %s, the settings store is not used", path.c_str(), why);
  if (s.trusted >= 0) ov_logerr(kTag, "%s\n", s.reason.c_str());
  s.trusted = -1;
  index_reset();
  s.loaded = false;
  return false;
}

// The live store decides what root runs (scripts held in settings), so it
// is used only in a directory that is this user's own, mode 0700 and not a
// symlink: made so here when missing. Otherwise anyone who made the
// directory first could swap in their own records. One lstat per process.
bool live_dir_trusted() {
  Store &s = store();
  if (s.trusted) return s.trusted > 0;
  struct stat st;
  int found = lstat(s.live_dir.c_str(), &st);
  if (found != 0 && errno == ENOENT) {
    make_dirs(s.live_dir);
    // Exactly 0700 whatever the umask (nobody else can replace the new
    // directory while it is still empty: its parent is root's or sticky).
    if (lstat(s.live_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      chmod(s.live_dir.c_str(), 0700);
    found = lstat(s.live_dir.c_str(), &st);
  }
  if (found != 0) return refuse(s.live_dir, strerror(errno));
  if (S_ISLNK(st.st_mode)) return refuse(s.live_dir, "is a symlink");
  if (!S_ISDIR(st.st_mode)) return refuse(s.live_dir, "is not a directory");
  if (st.st_uid != geteuid()) return refuse(s.live_dir, "belongs to another user");
  if ((st.st_mode & 07777) != 0700) return refuse(s.live_dir, "is not of mode 0700");
  s.trusted = 1;
  return true;
}

// The record file, as opened: this user's own regular file of mode 0600.
bool live_file_trusted(const struct stat &st) {
  Store &s = store();
  if (!S_ISREG(st.st_mode)) return refuse(s.db, "is not a regular file");
  if (st.st_uid != geteuid()) return refuse(s.db, "belongs to another user");
  if ((st.st_mode & 07777) != 0600) return refuse(s.db, "is not of mode 0600");
  return true;
}

// Outcome of reading a file of the store.
enum class read_result { ok, missing, too_big, failed };

// Reads a whole file of at most max bytes. A longer one (or an endless
// stream) is read no further than max + 1 bytes and gives too_big; a file
// that is not there gives missing, any other error failed (errno set).
read_result read_bounded(const char *path, std::string &out, size_t max) {
  out.clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? read_result::missing : read_result::failed;
  char buf[8192];
  for (;;) {
    size_t want = std::min(sizeof(buf), max + 1 - out.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      out.clear();
      errno = e;
      return read_result::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max) {
      close(fd);
      out.clear();
      return read_result::too_big;
    }
  }
  close(fd);
  return read_result::ok;
}

// Writes a whole file under a fixed temporary name. Only the lock holder
// writes these, so a fixed name needs no pid and a writer killed halfway
// leaves one stale file that the next writer replaces, not a growing heap.
bool write_fixed(const std::string &path, std::string_view content, bool sync) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ov_logerr(kTag, "cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0;
  if (!ok) ov_logerr(kTag, "cannot set the mode of %s: %s\n", path.c_str(), strerror(errno));
  const char *p = content.data();
  size_t left = content.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ov_logerr(kTag, "cannot write %s: %s\n", path.c_str(), strerror(errno));
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && sync && fsync(fd) != 0) {
    ov_logerr(kTag, "cannot write %s to disk: %s\n", path.c_str(), strerror(errno));
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    ov_logerr(kTag, "cannot write %s: %s\n", path.c_str(), strerror(errno));
    ok = false;
  }
  int e = errno;
  if (!ok) unlink(path.c_str());
  errno = e;
  return ok;
}

// The exclusive store lock; -1 when it cannot be had.
int lock_store() {
  Store &s = store();
  if (!live_dir_trusted()) return -1;
  for (int tries = 0; tries < 8; ++tries) {
    int fd = open(s.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {  // first use after boot: no live directory yet
      make_dirs(s.live_dir);
      fd = open(s.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
      log_failure_once("open", s.lock);
      return -1;
    }
    // Polled, so that a holder that hangs costs a bounded wait: the
    // pause grows from 50 us to 5 ms (short critical sections are served
    // quickly, a long wait does not spin).
    int rc;
    struct timespec start, now_ts;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ns = 50 * 1000;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      clock_gettime(CLOCK_MONOTONIC, &now_ts);
      if (now_ts.tv_sec - start.tv_sec >= kLockWaitSeconds) break;
      struct timespec pause = {0, pause_ns};
      nanosleep(&pause, nullptr);
      pause_ns = std::min(pause_ns * 2, 5L * 1000 * 1000);
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR)
        fail_because("the settings store is locked by another process (waited %d s for %s)", kLockWaitSeconds,
                     s.lock.c_str());
      else
        log_failure_once("lock", s.lock);
      close(fd);
      return -1;
    }
    // The live directory may have been removed and made again while we
    // waited: only the lock file that is there now counts.
    struct stat held, now;
    if (fstat(fd, &held) == 0 && stat(s.lock.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return fd;
    close(fd);
  }
  return -1;
}

void unlock_store(int fd) {
  if (fd >= 0) close(fd);  // closing the only descriptor releases the flock
}

// Reads and checks one persistent file. false when missing or damaged;
// *exists tells which.
bool read_saved(const std::string &path, pair_list &pairs, bool *exists) {
  std::string text;
  read_result r = read_bounded(path.c_str(), text, NVRAM_MAX_FILE);
  *exists = r != read_result::missing;
  if (r == read_result::too_big)
    ov_logerr(kTag, "%s is larger than the %zu bytes a settings file can take\n", path.c_str(), NVRAM_MAX_FILE);
  else if (r == read_result::failed)
    ov_logerr(kTag, "cannot read %s: %s\n", path.c_str(), strerror(errno));
  return r == read_result::ok && nvram_parse(text, pairs);
}

// The pairs to start the live store with after boot.
void load_saved(pair_list &pairs) {
  Store &s = store();
  bool saved_exists = false, prev_exists = false;
  if (read_saved(s.saved, pairs, &saved_exists)) return;
  if (saved_exists)
    ov_logerr(kTag, "%s is damaged, using the previous copy\n", s.saved.c_str());
  pairs.clear();
  if (read_saved(s.prev, pairs, &prev_exists)) {
    if (!saved_exists) ov_logerr(kTag, "%s is missing, using the previous copy\n", s.saved.c_str());
    return;
  }
  pairs.clear();
  if (prev_exists)
    ov_logerr(kTag, "%s is damaged too, starting with no settings\n", s.prev.c_str());
  else if (saved_exists)
    ov_logerr(kTag, "no previous copy %s, starting with no settings\n", s.prev.c_str());
  else
    ov_loginfo(kTag, "no saved settings in %s, starting with no settings\n", s.flash_dir.c_str());
}

// Puts content in place as the live file (lock held).
bool replace_db(const std::string &content) {
  Store &s = store();
  std::string tmp = s.db + ".tmp";
  if (!write_fixed(tmp, content, false)) {
    s.reason = strfmt("cannot write %s: %s", tmp.c_str(), strerror(errno));
    return false;
  }
  if (rename(tmp.c_str(), s.db.c_str()) != 0) {
    ov_logerr(kTag, "cannot replace %s: %s\n", s.db.c_str(), strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Makes the live file from the persistent one when there is none yet.
bool create_live(bool locked) {
  Store &s = store();
  int lk = -1;
  if (!locked) {
    lk = lock_store();
    if (lk < 0) return false;
  }
  bool ok = true;
  struct stat sb;
  if (stat(s.db.c_str(), &sb) != 0) {  // another process may have made it meanwhile
    pair_list pairs;
    load_saved(pairs);
    std::string content;
    for (auto &[k, v] : pairs) append_record(content, 'S', k, v);
    ok = replace_db(content);
  }
  unlock_store(lk);
  return ok;
}

// Keeps fd open as the live file last read (see Store::db_fd).
void hold_db(int fd) {
  Store &s = store();
  if (s.db_fd >= 0 && s.db_fd != fd) close(s.db_fd);
  s.db_fd = fd;
}

// Reads what is new in the live file into the index, all of it when the
// file was replaced. locked: the caller holds the store lock.
bool read_db(bool locked) {
  Store &s = store();
  if (!live_dir_trusted()) return false;
  int fd = open(s.db.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (!create_live(locked)) return false;
    fd = open(s.db.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0 && errno == ELOOP) return refuse(s.db, "is a symlink");
  if (fd < 0) {
    log_failure_once("open", s.db);
    return false;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !live_file_trusted(sb)) {
    close(fd);
    return false;
  }
  if (!s.loaded || sb.st_dev != s.dev || sb.st_ino != s.ino || sb.st_size < s.end) index_reset();
  size_t want = sb.st_size > s.end ? static_cast<size_t>(sb.st_size - s.end) : 0;
  size_t got = 0;
  // Nothing indexed yet: the records are kept for scanning, their frames
  // walked now and each checked only when a lookup reaches it. The file is
  // mapped, not copied: it only ever grows in place (a rewrite is a new
  // file renamed over it), so the mapped records stay as they are, and the
  // mapping, like a copy, is kept until exit.
  bool lazy = s.map.empty();
  const char *buf = nullptr;
  char *copy = nullptr;
  void *map = MAP_FAILED;
  size_t map_len = static_cast<size_t>(sb.st_size);
  if (want > 0 && lazy) {
    map = mmap(nullptr, map_len, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      buf = static_cast<const char *>(map) + s.end;
      got = want;
    }
  }
  if (want > 0 && !buf) {
    copy = static_cast<char *>(ov_malloc(want));
    while (got < want) {
      ssize_t n = pread(fd, copy + got, want - got, s.end + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    buf = copy;
  }
  hold_db(fd);
  size_t used = take_records(buf, got, !lazy);
  if (lazy && used > 0) s.unindexed.emplace_back(buf, used);
  if (used > 0) {
    if (copy) store().kept.push_back(copy);
  } else if (copy) {
    free(copy);  // nothing points into it
  } else if (map != MAP_FAILED) {
    munmap(map, map_len);
  }
  s.dev = sb.st_dev;
  s.ino = sb.st_ino;
  s.mtime = sb.st_mtim;
  s.seen = s.end + static_cast<off_t>(got);
  s.end += static_cast<off_t>(used);
  s.loaded = true;
  return true;
}

void ensure_index();

// Brings the index up to date: one stat() when nothing changed. locked:
// the caller holds the store lock.
bool sync_index(bool locked) {
  Store &s = store();
  bool ok = true;
  bool current = false;
  if (s.loaded) {
    struct stat sb;
    current = stat(s.db.c_str(), &sb) == 0 && sb.st_ino == s.ino && sb.st_dev == s.dev && sb.st_size == s.seen &&
              sb.st_mtim.tv_sec == s.mtime.tv_sec && sb.st_mtim.tv_nsec == s.mtime.tv_nsec;
  }
  if (!current) ok = read_db(locked);
  // Writers work on the whole index.
  if (locked) ensure_index();
  return ok;
}

void refresh() {
  Store &s = store();
  if (s.memory) return;
  ensure_paths();
  sync_index(false);
}

// Notes the identity of the live file just written by this process.
void note_db() {
  Store &s = store();
  struct stat sb;
  int fd = open(s.db.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &sb) != 0) {
    if (fd >= 0) close(fd);
    s.loaded = false;
    return;
  }
  hold_db(fd);
  s.dev = sb.st_dev;
  s.ino = sb.st_ino;
  s.mtime = sb.st_mtim;
  s.end = s.seen = sb.st_size;
}

// Rewrites the live file with the live entries only (lock held).
bool compact() {
  Store &s = store();
  std::string content;
  content.reserve(s.rec_bytes);
  for (auto &[k, v] : s.map) append_record(content, 'S', k, v);
  if (!replace_db(content)) return false;
  note_db();
  return true;
}

// Appends one record at the end of the complete ones (lock held).
bool append_db(const char *rec, size_t len) {
  Store &s = store();
  int fd = open(s.db.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fail_because("cannot open %s: %s", s.db.c_str(), strerror(errno));
    return false;
  }
  ssize_t n;
  while ((n = pwrite(fd, rec, len, s.end)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(len)) {
    fail_because("cannot write %s: %s", s.db.c_str(), n < 0 ? strerror(errno) : "short write");
    if (n > 0 && ftruncate(fd, s.end) != 0) {
    }
    close(fd);
    s.loaded = false;  // read it afresh next time
    return false;
  }
  struct stat sb;
  if (fstat(fd, &sb) == 0) {
    s.mtime = sb.st_mtim;
    s.seen = sb.st_size;
  }
  close(fd);
  s.end += static_cast<off_t>(len);
  return true;
}

// Takes the records kept for scanning into the index.
void ensure_index() {
  Store &s = store();
  if (s.unindexed.empty()) return;
  auto chunks = std::move(s.unindexed);
  s.unindexed.clear();
  for (auto &[buf, len] : chunks) take_records(buf, len);
}

// The value of the last record of key in the unindexed records (set or
// unset), a damaged record refused. Their frames were walked when read.
// Key equality for the scans: the length first, inline (most records of a
// store have another length than the key asked for).
inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view scan_records(std::string_view k) {
  std::string_view found;
  for (auto &[buf, len] : store().unindexed) {
    size_t pos = 0;
    while (pos < len) {
      record r = record_at(buf, pos);
      if (same_key(r.key, k) && content_ok(r)) found = r.op == 'S' ? r.value : std::string_view();
      pos += rec_size(r.key.size(), r.value.size());
    }
  }
  return found;
}

// A dry run's changes: kept in this process only, so that what it reads
// after a set is what it set (the store itself is never touched). A value
// in kept memory, or null data for an unset key.
std::map<std::string, std::string_view, std::less<>> &dry_changes() {
  static std::map<std::string, std::string_view, std::less<>> m;
  return m;
}

std::string_view lookup(std::string_view k) {
  Store &s = store();
  if (!dry_changes().empty() && dry_run()) {
    auto it = dry_changes().find(k);
    if (it != dry_changes().end()) return it->second;
  }
  if (!s.unindexed.empty()) {
    if (++s.scans <= 16) return scan_records(k);
    ensure_index();
  }
  auto it = s.map.find(k);
  return it == s.map.end() ? std::string_view() : it->second;
}

// lookup for several keys at once: while the records are not indexed, one
// pass over them serves every key (and counts as one lookup).
static void dry_overlay(const std::vector<std::string_view> &keys, std::vector<std::string_view> &out) {
  if (dry_changes().empty() || !dry_run()) return;
  for (size_t i = 0; i < keys.size(); ++i) {
    auto it = dry_changes().find(keys[i]);
    if (it != dry_changes().end()) out[i] = it->second;
  }
}

void lookup_each(const std::vector<std::string_view> &keys, std::vector<std::string_view> &out) {
  Store &s = store();
  out.assign(keys.size(), std::string_view());
  if (!s.unindexed.empty() && ++s.scans <= 16) {
    // The key lengths asked for, as bits: a record of another length is
    // passed over without looking at the keys one by one.
    uint64_t lengths = 0;
    for (std::string_view k : keys) lengths |= uint64_t(1) << (k.size() & 63);
    for (auto &[buf, len] : s.unindexed) {
      size_t pos = 0;
      while (pos < len) {
        record r = record_at(buf, pos);
        if (lengths >> (r.key.size() & 63) & 1)
          for (size_t i = 0; i < keys.size(); ++i)
            if (same_key(r.key, keys[i]) && content_ok(r)) out[i] = r.op == 'S' ? r.value : std::string_view();
        pos += rec_size(r.key.size(), r.value.size());
      }
    }
    dry_overlay(keys, out);
    return;
  }
  ensure_index();
  for (size_t i = 0; i < keys.size(); ++i) {
    auto it = s.map.find(keys[i]);
    if (it != s.map.end()) out[i] = it->second;
  }
  dry_overlay(keys, out);
}

bool holds(std::string_view k, std::string_view v, char op) {
  Store &s = store();
  ensure_index();
  auto it = s.map.find(k);
  if (op == 'U') return it == s.map.end();
  return it != s.map.end() && it->second == v;
}

// A dry run's change: shown (settings; the dispatcher's state records are
// its own business and show as its decision) and kept in this process.
int dry_put(std::string_view k, std::string_view v, char op) {
  refresh();
  std::string_view now = lookup(k);
  if (op == 'U' ? !now.data() : (now.data() && now == v)) return 0;
  if (!is_state_key(k)) {
    if (op == 'U')
      dry_line("unset %s", printable(k).c_str());
    else
      dry_line("setting %s=%s", printable(k).c_str(), nvram_escape(v).c_str());
  }
  std::string_view kept;
  if (op == 'S') {
    char *mem = keep(v.size() + 1);
    memcpy(mem, v.data(), v.size());
    mem[v.size()] = '\0';
    kept = std::string_view(mem, v.size());
  }
  dry_changes()[std::string(k)] = kept;
  return 0;
}

// Applies one change ('S' set, 'U' unset) to the store; the key is valid.
int put(std::string_view k, std::string_view v, char op) {
  if (dry_run()) return dry_put(k, v, op);
  Store &s = store();
  int lk = -1;
  if (!s.memory) {
    refresh();
    if (s.loaded && holds(k, v, op)) return 0;  // nothing to write
    lk = lock_store();
    if (lk < 0) return -1;
    if (!sync_index(true)) {
      unlock_store(lk);
      return -1;
    }
  }
  if (holds(k, v, op)) {
    unlock_store(lk);
    return 0;
  }
  if (op == 'S' && !is_state_key(k)) {
    std::string_view old = lookup(k);
    size_t after = s.pair_bytes - (old.data() ? pair_size(k.size(), old.size()) : 0) + pair_size(k.size(), v.size());
    if (after > NVRAM_SPACE) {
      fail_because("no room for %s (%zu bytes of %zu in use)", printable(k).c_str(), s.pair_bytes, NVRAM_SPACE);
      unlock_store(lk);
      return -1;
    }
  }
  std::string rec;
  rec.reserve(rec_size(k.size(), v.size()));
  append_record(rec, op, k, op == 'S' ? v : std::string_view());
  char *mem = keep(rec.size());
  memcpy(mem, rec.data(), rec.size());
  if (!s.memory) {
    // A writer killed in mid-write left a torn record: rewrite the file
    // without it first, so that ours does not land behind it.
    if (s.seen > s.end) {
      ov_loginfo(kTag, "dropping a torn record at the end of %s\n", s.db.c_str());
      if (!compact()) {
        unlock_store(lk);
        return -1;
      }
    }
    if (!append_db(mem, rec.size())) {
      unlock_store(lk);
      return -1;
    }
  }
  std::string_view key(mem + kHeader, k.size());
  if (op == 'S')
    index_put(key, std::string_view(mem + kHeader + k.size() + 1, v.size()));
  else
    index_del(key);
  if (!s.memory && s.end > kCompactMin && s.end > 4 * static_cast<off_t>(s.rec_bytes)) compact();
  unlock_store(lk);
  return 0;
}

// Replaces every setting by pairs (valid keys); state records stay.
int replace_all(const pair_list &pairs) {
  Store &s = store();
  if (dry_run()) {
    dry_line("settings replaced: %zu values", pairs.size());
    return 0;
  }
  if (s.memory) {
    std::vector<std::string_view> drop;
    for (auto &[k, v] : s.map)
      if (!is_state_key(k)) drop.push_back(k);
    for (auto k : drop) index_del(k);
    for (auto &[k, v] : pairs)
      if (put(k, v, 'S') != 0) return -1;
    return 0;
  }
  refresh();
  int lk = lock_store();
  if (lk < 0) return -1;
  if (!sync_index(true)) {
    unlock_store(lk);
    return -1;
  }
  std::string content;
  for (auto &[k, v] : s.map)
    if (is_state_key(k)) append_record(content, 'S', k, v);
  for (auto &[k, v] : pairs) append_record(content, 'S', k, v);
  bool ok = replace_db(content);
  s.loaded = false;  // load the new file whole
  if (ok) ok = read_db(true);
  unlock_store(lk);
  return ok ? 0 : -1;
}

// Builds a key from a format. The buffer holds one byte more than a key
// may have, so a longer result stays too long and is refused as a key.
#define NVRAM_BUILD_KEY(key, fmt)         \
  char key[NVRAM_MAX_KEY + 2];            \
  {                                       \
    va_list ap;                           \
    va_start(ap, fmt);                    \
    vsnprintf(key, sizeof(key), fmt, ap); \
    va_end(ap);                           \
  }

int to_int(const char *s) {
  long long v = strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// Words of a space-separated list.
template <class F> void each_word(std::string_view list, F &&f) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t j = i;
    while (j < list.size() && list[j] != ' ') ++j;
    if (j > i && f(list.substr(i, j - i))) return;
    i = j;
  }
}

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;

uint64_t fnv1a(uint64_t h, std::string_view data) {
  for (char c : data) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Hashes a string with its length in front, so that joined fields cannot
// run into each other ("a b"+"c" differs from "a"+"b c").
// (Digits written by hand: the skip path of a service start then needs no
// printf at all; the texts are those "%zu:" and "%016llx" would give.)
uint64_t fnv1a_field(uint64_t h, std::string_view data) {
  char digits[24], len[24];
  size_t k = 0, n = 0;
  size_t v = data.size();
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (k) len[n++] = digits[--k];
  len[n++] = ':';
  return fnv1a(fnv1a(h, std::string_view(len, n)), data);
}

// v as lower-case hex, zero-padded to digits.
static std::string hex_text(uint64_t v, int digits) {
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = "0123456789abcdef"[v & 15];
  return s;
}

std::string hex64(uint64_t h) { return hex_text(h, 16); }

uint32_t crc32(std::string_view data) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int b = 0; b < 8; ++b) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool unescape(std::string_view in, std::string &out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\0') return false;  // never written raw
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

bool parse_uint(std::string_view s, int base, unsigned long long &out) {
  if (s.empty() || s.size() > 20) return false;
  out = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    out = out * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  return true;
}

}  // namespace

nvram_paths nvram_get_paths() {
  const char *live = getenv("NVRAM_LIVE_DIR");
  const char *flash = getenv("NVRAM_FLASH_DIR");
  return {live && *live ? live : "/tmp/nvram", flash && *flash ? flash : "/nvram"};
}

bool nvram_store_usable() {
  Store &s = store();
  if (s.memory) return true;
  refresh();  // checks the directory and the record file, once per process
  return s.trusted > 0;
}

void nvram_use_memory() {
  Store &s = store();
  s.memory = true;
  index_reset();
  s.loaded = true;
}

static std::vector<std::string> *read_log = nullptr;

void nvram_record_reads(std::vector<std::string> *keys) { read_log = keys; }

const char *nvram_get(const char *key) {
  if (!key || is_state_key(key)) return nullptr;
  if (read_log) read_log->emplace_back(key);
  refresh();
  std::string_view v = lookup(key);
  return v.data();  // NUL-terminated in kept memory, or null
}

const char *nvram_safe_get(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "";
}

int nvram_geti(const char *key) { return to_int(nvram_safe_get(key)); }

bool nvram_key_ok(const char *key) { return key && user_key_ok(key); }

const char *nvram_last_error() { return store().reason.c_str(); }

int nvram_set(const char *key, const char *value) {
  store().reason.clear();
  if (!key) return -1;
  std::string_view k(key);
  if (!user_key_ok(k)) {
    fail_because("refusing to set the invalid key \"%s\"", printable(k).c_str());
    return -1;
  }
  std::string_view v(value ? value : "");
  if (v.size() > NVRAM_MAX_VALUE) {
    fail_because("refusing to set %s: the value is %zu bytes, at most %zu fit", printable(k).c_str(), v.size(),
                 NVRAM_MAX_VALUE);
    return -1;
  }
  return put(k, v, 'S');
}

int nvram_seti(const char *key, int value) { return nvram_set(key, strfmt("%d", value).c_str()); }

int nvram_unset(const char *key) {
  store().reason.clear();
  if (!key) return -1;
  std::string_view k(key);
  if (!user_key_ok(k)) {
    fail_because("refusing to unset the invalid key \"%s\"", printable(k).c_str());
    return -1;
  }
  return put(k, std::string_view(), 'U');
}

int nvram_safe_unset(const char *key) { return nvram_exists(key) ? nvram_unset(key) : 0; }

int nvram_match(const char *key, const char *value) {
  return value && strcmp(nvram_safe_get(key), value) == 0;
}

int nvram_matchi(const char *key, int value) { return nvram_match(key, strfmt("%d", value).c_str()); }

int nvram_invmatch(const char *key, const char *value) { return !nvram_match(key, value); }

int nvram_invmatchi(const char *key, int value) { return !nvram_matchi(key, value); }

const char *nvram_nget(const char *fmt, ...) {
  NVRAM_BUILD_KEY(key, fmt)
  return nvram_safe_get(key);
}

int nvram_ngeti(const char *fmt, ...) {
  NVRAM_BUILD_KEY(key, fmt)
  return nvram_geti(key);
}

int nvram_nset(const char *value, const char *fmt, ...) {
  NVRAM_BUILD_KEY(key, fmt)
  return nvram_set(key, value);
}

int nvram_nseti(int value, const char *fmt, ...) {
  NVRAM_BUILD_KEY(key, fmt)
  return nvram_seti(key, value);
}

int nvram_nmatch(const char *value, const char *fmt, ...) {
  NVRAM_BUILD_KEY(key, fmt)
  return nvram_match(key, value);
}

const char *nvram_prefix_get(const char *name, const char *prefix) {
  return nvram_safe_get(strfmt("%s_%s", prefix ? prefix : "", name ? name : "").c_str());
}

// An empty value counts as none: nothing in the program tells an empty
// setting from an unset one (nvram_safe_get gives "" for both), and a field
// left blank should fall back to its working default.
const char *nvram_default_get(const char *key, const char *def) {
  const char *v = nvram_safe_get(key);
  if (*v || !def) return v;
  if (nvram_set(key, def) != 0) return def;
  return nvram_safe_get(key);
}

int nvram_default_geti(const char *key, int def) {
  return to_int(nvram_default_get(key, strfmt("%d", def).c_str()));
}

int nvram_default_match(const char *key, const char *value, const char *def) {
  return value && strcmp(nvram_default_get(key, def), value) == 0;
}

int nvram_default_matchi(const char *key, int value, int def) {
  return strcmp(nvram_default_get(key, strfmt("%d", def).c_str()), strfmt("%d", value).c_str()) == 0;
}

bool nvram_exists(const char *key) { return nvram_get(key) != nullptr; }

bool nvram_empty(const char *key) { return *nvram_safe_get(key) == '\0'; }

bool nvhas(const char *key, const char *word) {
  if (!word || !*word) return false;
  bool found = false;
  each_word(nvram_safe_get(key), [&](std::string_view w) { return found = (w == word); });
  return found;
}

// Why a new flash file could not be written, for the caller: a full flash
// says how much was needed and whether dropping the previous copy would
// have made room (the copy is kept on purpose; the user decides).
void commit_write_failed(const std::string &tmp, size_t need) {
  Store &s = store();
  int e = errno;
  if (e != ENOSPC) {
    fail_because("cannot write %s: %s", tmp.c_str(), strerror(e));
    return;
  }
  std::string why = strfmt("no space left on the flash for %s (%zu bytes)", s.saved.c_str(), need);
  struct statvfs vfs;
  struct stat prev_st;
  if (statvfs(s.flash_dir.c_str(), &vfs) == 0 && stat(s.prev.c_str(), &prev_st) == 0) {
    unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    unsigned long long prev_size = static_cast<unsigned long long>(prev_st.st_blocks) * 512;
    if (avail < need && avail + prev_size >= need)
      strappendf(why, "; it would fit without the previous copy %s (%llu bytes)", s.prev.c_str(), prev_size);
  }
  fail_because("%s", why.c_str());
}

int nvram_commit() {
  Store &s = store();
  s.reason.clear();
  if (s.memory) return 0;
  if (dry_run()) {
    dry_line("commit settings to flash");
    return 0;
  }
  refresh();
  int lk = lock_store();
  if (lk < 0) return -1;
  if (!sync_index(true)) {
    unlock_store(lk);
    return -1;
  }
  pair_list pairs;
  for (auto &[k, v] : s.map)
    if (!is_state_key(k)) pairs.emplace_back(k, v);
  std::sort(pairs.begin(), pairs.end());
  std::string text = nvram_serialize(pairs);
  make_dirs(s.flash_dir);

  int rc = -1;
  std::string cur;
  pair_list cur_pairs, prev_pairs;
  bool prev_exists = false;
  // A current file that cannot be read is not a missing one: going on
  // would drop the rule that keeps a good file as the previous copy.
  read_result cur_read = read_bounded(s.saved.c_str(), cur, NVRAM_MAX_FILE);
  bool have_cur = cur_read != read_result::missing;
  bool cur_good = cur_read == read_result::ok && nvram_parse(cur, cur_pairs);
  std::string tmp = s.saved + ".new";
  std::string back;
  pair_list check;
  int dirfd = -1;
  if (cur_read == read_result::failed) {
    fail_because("cannot read %s: %s", s.saved.c_str(), strerror(errno));
  } else if (cur_good && cur == text) {
    rc = 0;  // nothing changed: spare the flash
  } else if (pairs.empty() && ((have_cur && (!cur_good || !cur_pairs.empty())) ||
                               (read_saved(s.prev, prev_pairs, &prev_exists) && !prev_pairs.empty()))) {
    fail_because("not replacing the saved settings in %s by an empty store", s.saved.c_str());
  } else if ((dirfd = open(s.flash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    fail_because("cannot open %s: %s", s.flash_dir.c_str(), strerror(errno));
  } else if (!write_fixed(tmp, text, true)) {
    commit_write_failed(tmp, text.size());
  } else if (read_bounded(tmp.c_str(), back, NVRAM_MAX_FILE) != read_result::ok || !nvram_parse(back, check) ||
             check != pairs) {
    fail_because("%s does not read back as written, keeping %s", tmp.c_str(), s.saved.c_str());
    unlink(tmp.c_str());
  } else if (fsync(dirfd) != 0) {
    // The new file's name must be on the flash before it replaces the
    // current one; a directory that cannot be synced fails here, with
    // the files as they were.
    fail_because("cannot sync %s: %s", s.flash_dir.c_str(), strerror(errno));
    unlink(tmp.c_str());
  } else {
    // The current file becomes the previous copy only when it is good; a
    // damaged one must not push out the good copy. A hard link keeps the
    // current file in place until the rename below replaces it. A commit
    // that cannot keep the copy stops: the current file stays as it is.
    bool kept = true;
    if (cur_good) {
      std::string ptmp = s.prev + ".new";
      unlink(ptmp.c_str());
      bool linked = link(s.saved.c_str(), ptmp.c_str()) == 0 || write_fixed(ptmp, cur, true);
      if (!linked || rename(ptmp.c_str(), s.prev.c_str()) != 0) {
        int e = errno;
        if (e == ENOSPC)
          fail_because("no space left on the flash to keep the previous copy %s", s.prev.c_str());
        else
          fail_because("cannot keep the previous copy %s: %s", s.prev.c_str(), strerror(e));
        unlink(ptmp.c_str());
        unlink(tmp.c_str());
        kept = false;
      }
    }
    if (!kept) {
      // reason given
    } else if (rename(tmp.c_str(), s.saved.c_str()) != 0) {
      fail_because("cannot replace %s: %s", s.saved.c_str(), strerror(errno));
      unlink(tmp.c_str());
    } else if (fsync(dirfd) != 0) {
      fail_because("cannot sync %s: %s; the new settings may not survive a power cut", s.flash_dir.c_str(),
                   strerror(errno));
    } else {
      rc = 0;
    }
  }
  if (dirfd >= 0) close(dirfd);
  unlock_store(lk);
  return rc;
}

int nvram_async_commit() {
  if (store().memory) return 0;
  if (dry_run()) return nvram_commit();
  pid_t pid = fork();
  if (pid < 0) return nvram_commit();
  if (pid == 0) {
    // The grandchild commits; the child exits at once so that nothing is
    // left for the caller to reap.
    if (fork() == 0) {
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      _exit(nvram_commit() == 0 ? 0 : 1);
    }
    _exit(0);
  }
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

std::vector<std::pair<std::string, std::string>> nvram_pairs() {
  refresh();
  ensure_index();
  pair_list out;
  for (auto &[k, v] : store().map)
    if (!is_state_key(k)) out.emplace_back(k, v);
  std::sort(out.begin(), out.end());
  return out;
}

int nvram_getall(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  size_t pos = 0;
  for (auto &[k, v] : nvram_pairs()) {
    size_t need = pair_size(k.size(), v.size());
    if (pos + need + 1 > size) {  // room for this pair and the closing empty string
      buf[pos] = '\0';
      return -1;
    }
    memcpy(buf + pos, k.data(), k.size());
    buf[pos + k.size()] = '=';
    memcpy(buf + pos + k.size() + 1, v.data(), v.size());
    buf[pos + need - 1] = '\0';
    pos += need;
  }
  buf[pos] = '\0';
  return 0;
}

int nvram_clear() { return replace_all({}); }

int nvram_restore(const char *path) {
  std::string text;
  pair_list pairs;
  store().reason.clear();
  if (!path) {
    fail_because("no file to restore from");
    return -1;
  }
  // Read no further than a settings file can be: the input may be a pipe
  // or a device that never ends.
  switch (read_bounded(path, text, NVRAM_MAX_FILE)) {
    case read_result::ok: break;
    case read_result::too_big:
      fail_because("%s is larger than the %zu bytes a settings file can take", path,
                   NVRAM_MAX_FILE);
      return -1;
    default:
      fail_because("cannot read %s: %s", path, strerror(errno));
      return -1;
  }
  if (!nvram_parse(text, pairs)) {
    fail_because("%s is damaged or not a settings file, nothing restored", path);
    return -1;
  }
  size_t total = 0;
  for (auto &[k, v] : pairs) total += pair_size(k.size(), v.size());
  if (total > NVRAM_SPACE) {
    fail_because("%s holds %zu bytes of settings, more than the %zu that fit", path, total, NVRAM_SPACE);
    return -1;
  }
  return replace_all(pairs);
}

size_t nvram_size() {
  refresh();
  ensure_index();
  return store().pair_bytes;
}

int fwritenvram(const char *key, FILE *fp) {
  if (!fp) return -1;
  const char *v = nvram_safe_get(key);
  size_t n = strlen(v);
  return fwrite(v, 1, n, fp) == n ? 0 : -1;
}

int writenvram(const char *key, const char *path) {
  if (!path) return -1;
  return write_file(path, nvram_safe_get(key), 0600);
}

int nvram2file(const char *key, const char *path) { return writenvram(key, path); }

int write_nvram(const char *path, const char *key) { return writenvram(key, path); }

// The state record of a list: the hash of every name and value (16 hex
// digits), then for each listed setting ":" and 8 hex digits of its value's
// hash, so that a dry run can say which one changed. Only the first part
// decides (a record of an older build, without the rest, still matches).
// The listed values and the recorded state (*now) are read in one look at
// the store (one pass over the records while they are not indexed).
static std::string states_key(std::string_view l) { return ".st." + hex64(fnv1a(kFnvOffset, l)); }

static std::string states_record(std::string_view l, std::string_view *now) {
  std::vector<std::string_view> keys;
  each_word(l, [&](std::string_view w) {
    keys.push_back(w);
    if (read_log && !is_state_key(w)) read_log->emplace_back(w);
    return false;
  });
  std::string key = states_key(l);
  keys.push_back(key);
  refresh();
  std::vector<std::string_view> values;
  lookup_each(keys, values);
  uint64_t h = kFnvOffset;
  std::string each;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    // A state key is no setting: it reads as unset, as through nvram_get.
    std::string_view v = is_state_key(keys[i]) ? std::string_view("") : values[i];
    h = fnv1a_field(h, keys[i]);
    h = fnv1a_field(h, v);
    each += ':';
    each += hex_text(fnv1a_field(kFnvOffset, v) & 0xffffffffu, 8);
  }
  *now = values.back();
  return hex64(h) + each;
}

int nvram_states(const char *list) {
  std::string_view l(list ? list : "");
  std::string_view now;
  std::string rec = states_record(l, &now);
  if (now.substr(0, 16) == std::string_view(rec).substr(0, 16)) return 0;
  std::string key = states_key(l);
  put(key, rec, 'S');
  return 1;
}

std::vector<std::string> nvram_states_changed(const char *list, bool *recorded) {
  std::string_view l(list ? list : "");
  std::string_view now;
  std::string rec = states_record(l, &now);
  std::vector<std::string> out;
  if (recorded) *recorded = now.data() != nullptr;
  if (!now.data() || now.substr(0, 16) == std::string_view(rec).substr(0, 16)) return out;
  size_t i = 0;
  each_word(l, [&](std::string_view w) {
    size_t at = 16 + i * 9;
    ++i;
    if (now.size() < at + 9 || now.substr(at, 9) != std::string_view(rec).substr(at, 9)) out.emplace_back(w);
    return false;
  });
  return out;
}

int nvram_delstates(const char *list) {
  std::string_view l(list ? list : "");
  put(".st." + hex64(fnv1a(kFnvOffset, l)), std::string_view(), 'U');
  return 0;
}

int nvram_state_change(const char *key) {
  if (!key || !user_key_ok(key)) return 0;
  std::string rkey = std::string(".sc.") + key;
  std::string rec = hex64(fnv1a_field(kFnvOffset, nvram_safe_get(key)));
  refresh();
  if (lookup(rkey) == rec) return 0;
  put(rkey, rec, 'S');
  return 1;
}

std::string nvram_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string nvram_serialize(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::vector<const std::pair<std::string, std::string> *> order;
  order.reserve(pairs.size());
  for (auto &p : pairs) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->first < b->first; });
  std::string text = kFormatLine;
  for (auto *p : order) {
    text += p->first;
    text += '=';
    text += nvram_escape(p->second);
    text += '\n';
  }
  strappendf(text, "%s%08x %zu\n", kChecksumTag, crc32(text), pairs.size());
  return text;
}

bool nvram_parse(std::string_view text, std::vector<std::pair<std::string, std::string>> &out) {
  out.clear();
  std::string_view format(kFormatLine);
  if (text.size() < format.size() || text.substr(0, format.size()) != format || text.back() != '\n') return false;
  size_t last = text.rfind('\n', text.size() - 2);  // the newline before the checksum line
  if (last == std::string_view::npos || last + 1 < format.size()) return false;
  std::string_view body = text.substr(0, last + 1);
  std::string_view sum = text.substr(last + 1, text.size() - last - 2);
  std::string_view tag(kChecksumTag);
  if (sum.substr(0, tag.size()) != tag) return false;
  sum.remove_prefix(tag.size());
  size_t sp = sum.find(' ');
  unsigned long long crc = 0, count = 0;
  if (sp != 8 || !parse_uint(sum.substr(0, 8), 16, crc) || !parse_uint(sum.substr(9), 10, count)) return false;
  if (crc != crc32(body)) return false;

  pair_list pairs;
  std::string value;
  size_t pos = format.size();
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = line.substr(0, eq);
    if (!user_key_ok(key) || !unescape(line.substr(eq + 1), value) || value.size() > NVRAM_MAX_VALUE) return false;
    pairs.emplace_back(key, value);
  }
  if (pairs.size() != count) return false;
  std::vector<const std::string *> keys;
  for (auto &p : pairs) keys.push_back(&p.first);
  std::sort(keys.begin(), keys.end(), [](auto *a, auto *b) { return *a < *b; });
  for (size_t i = 1; i < keys.size(); ++i)
    if (*keys[i] == *keys[i - 1]) return false;  // one key twice: not a file we wrote
  out = std::move(pairs);
  return true;
}
