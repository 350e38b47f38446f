/*
 * Writes the BitTorrent daemon's settings.json and starts that daemon; separately, it starts the
 * USB print server. The settings travel as one table of rows: the built-in defaults first, then
 * the previous file's values over them, then the router's own settings, so a later layer wins. A
 * row also carries how its value is to be written, which decides at the end between a JSON string
 * and a bare number or truth value. start_transmission asks for the running daemon to be stopped
 * first, because the daemon rewrites the same file.
 */
#include "storage/torrent_print.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "kit/trust.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kTag[] = "transmission";

std::vector<transmission_row> transmission_settings() {
  // Each key and value ended by a NUL, an empty key after the last: one
  // text with no pointers for the loader to relocate.
#define PAIR(key, value) key "\0" value "\0"
  // The "\0" after a key stays a NUL even before digits such as "50", because escapes are read
  // before neighbouring literals are joined. The array is static since the returned rows keep
  // pointers into it as their keys.
  static const char rows[] =
      PAIR("alt-speed-down", "50")
      PAIR("alt-speed-enabled", "false")
      PAIR("alt-speed-time-begin", "540")
      PAIR("alt-speed-time-day", "127")
      PAIR("alt-speed-time-enabled", "false")
      PAIR("alt-speed-time-end", "1020")
      PAIR("alt-speed-up", "50")
      PAIR("bind-address-ipv4", "0.0.0.0")
      PAIR("bind-address-ipv6", "::")
      PAIR("blocklist-enabled", "false")
      PAIR("blocklist-url", "http://www.example.com/blocklist")
      PAIR("cache-size-mb", "4")
      PAIR("dht-enabled", "true")
      PAIR("download-dir", "")
      PAIR("download-limit", "100")
      PAIR("download-limit-enabled", "0")
      PAIR("download-queue-enabled", "true")
      PAIR("download-queue-size", "5")
      PAIR("encryption", "1")
      PAIR("idle-seeding-limit", "30")
      PAIR("idle-seeding-limit-enabled", "false")
      PAIR("incomplete-dir", "")
      PAIR("incomplete-dir-enabled", "false")
      PAIR("lpd-enabled", "true")
      PAIR("max-peers-global", "200")
      PAIR("message-level", "4")
      PAIR("peer-congestion-algorithm", "")
      PAIR("peer-id-ttl-hours", "6")
      PAIR("peer-limit-global", "200")
      PAIR("peer-limit-per-torrent", "50")
      PAIR("peer-port", "62708")
      PAIR("peer-port-random-high", "65535")
      PAIR("peer-port-random-low", "49152")
      PAIR("peer-port-random-on-start", "true")
      PAIR("peer-socket-tos", "default")
      PAIR("pex-enabled", "true")
      PAIR("port-forwarding-enabled", "true")
      PAIR("preallocation", "1")
      PAIR("prefetch-enabled", "true")
      PAIR("queue-stalled-enabled", "true")
      PAIR("queue-stalled-minutes", "30")
      PAIR("ratio-limit", "2")
      PAIR("ratio-limit-enabled", "false")
      PAIR("rename-partial-files", "true")
      PAIR("rpc-authentication-required", "true")
      PAIR("rpc-bind-address", "0.0.0.0")
      PAIR("rpc-enabled", "true")
      PAIR("rpc-host-whitelist", "")
      PAIR("rpc-host-whitelist-enabled", "true")
      PAIR("rpc-password", "")
      PAIR("rpc-port", "9091")
      PAIR("rpc-socket-mode", "0750")
      PAIR("rpc-url", "/transmission/")
      PAIR("rpc-username", "transmission")
      PAIR("rpc-whitelist", "127.0.0.1")
      PAIR("rpc-whitelist-enabled", "true")
      PAIR("scrape-paused-torrents-enabled", "true")
      PAIR("script-torrent-done-enabled", "false")
      PAIR("script-torrent-done-filename", "")
      PAIR("seed-queue-enabled", "false")
      PAIR("seed-queue-size", "10")
      PAIR("speed-limit-down", "100")
      PAIR("speed-limit-down-enabled", "false")
      PAIR("speed-limit-up", "100")
      PAIR("speed-limit-up-enabled", "false")
      PAIR("start-added-torrents", "true")
      PAIR("tcp-enabled", "true")
      PAIR("torrent-added-verify-mode", "fast")
      PAIR("trash-original-torrent-files", "false")
      // 022 octal: the daemon reads a number; the string "022" it would
      // read as 0 and make every download writable by all.
      PAIR("umask", "18")
      PAIR("upload-limit", "100")
      PAIR("upload-limit-enabled", "0")
      PAIR("upload-slots-per-torrent", "14")
      PAIR("utp-enabled", "true")
      PAIR("watch-dir", "")
      PAIR("watch-dir-enabled", "false")
      ;
#undef PAIR
  std::vector<transmission_row> t;
  // Keys and values are taken in turn, so the two NULs in a row left by an empty value, as for
  // "download-dir", do not end the walk. Only an empty string in a key's place does: the NUL that
  // closes the whole literal.
  for (const char *key = rows; *key;) {
    const char *value = key + strlen(key) + 1;
    t.push_back({key, value, transmission_row::AUTO});
    key = value + strlen(value) + 1;
  }
  return t;
}

bool set_transmission_setting(std::vector<transmission_row> &table, const char *key, const std::string &value,
                              bool quoted) {
  for (auto &r : table)
    if (!strcmp(r.key, key)) {
      r.value = value;
      r.kind = quoted ? transmission_row::FORCE_STRING : transmission_row::AUTO;
      return true;
    }
  return false;
}

bool transmission_read_back(std::vector<transmission_row> &table, const std::string &text, std::string *why) {
  json_value root;
  if (!json_parse(text, &root, why)) return false;
  if (root.kind != json_value::OBJECT) {
    if (why) *why = "not a JSON object";
    return false;
  }
  for (auto &m : root.members) {
    const json_value &v = m.second;
    if (v.kind != json_value::STRING && v.kind != json_value::NUMBER && v.kind != json_value::BOOL) continue;
    for (auto &r : table)
      if (m.first == r.key) {
        r.value = v.text;
        // The JSON type is kept rather than guessed again from the text: a string "0750" or
        // "12345" goes back out quoted, while the number 18 stays bare.
        r.kind = v.kind == json_value::STRING ? transmission_row::FORCE_STRING : transmission_row::FORCE_BARE;
      }
  }
  return true;
}

static bool all_digits(const std::string &v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string build_transmission_json(const std::vector<transmission_row> &table) {
  std::string o = "{\n";
  for (size_t i = 0; i < table.size(); ++i) {
    const transmission_row &r = table[i];
    const std::string &v = r.value;
    std::string out;
    if (r.kind == transmission_row::FORCE_STRING) out = json_quote(v);
    else if (r.kind == transmission_row::FORCE_BARE) out = v;
    else if (v.empty()) out = "\"\"";
    else if (v == "true" || v == "false") out = v;
    else if (v[0] == '0') out = json_quote(v);
    else if (all_digits(v)) out = v;
    else out = json_quote(v);
    o += "\t" + json_quote(r.key) + ": " + out;
    o += i + 1 < table.size() ? ",\n" : "\n";
  }
  o += "}\n";
  return o;
}

bool whitelist_entry_ok(const std::string &e) {
  if (e.empty() || e.size() > 63) return false;
  if (parse_ipv6(e.c_str(), nullptr)) return true;
  // Up to four dotted parts, each 0-255 without a leading zero or "*";
  // fewer than four only when the last is "*" (10.1.* matches 10.1.x.y).
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t d = e.find('.', pos);
    parts.push_back(e.substr(pos, d == std::string::npos ? std::string::npos : d - pos));
    if (d == std::string::npos) break;
    pos = d + 1;
  }
  if (parts.size() > 4 || (parts.size() < 4 && parts.back() != "*")) return false;
  for (auto &p : parts) {
    if (p == "*") continue;
    long n;
    // "0" passes but "01" does not. The '-' has a test of its own because "-0" would lie within 0
    // to 255.
    if (p.size() > 3 || (p.size() > 1 && p[0] == '0') || !parse_int_in(p.c_str(), 0, 255, &n) || p[0] == '-')
      return false;
  }
  return true;
}

std::string transmission_whitelist() {
  std::string list = "127.0.0.1";
  std::string lan = nvram_safe_get("lan_ipaddr");
  if (lan.size() <= 63 && parse_ipv4(lan.c_str(), nullptr))
    list += "," + lan.substr(0, lan.rfind('.')) + ".*";
  else
    ov_logerr(kTag, "lan_ipaddr: not an IPv4 address, the LAN is not on the remote-control list\n");
  const char *extra = nvram_safe_get("transmission_whitelist");
  size_t i = 0, n = strlen(extra), idx = 0;
  // An empty setting adds nothing. Since i may equal n, a comma at the end gives one more, empty
  // entry. Empty entries are dropped without a log line but still counted, so for "10.1.*,,bad"
  // the log names entry 3.
  while (i <= n && n) {
    const char *c = strchr(extra + i, ',');
    size_t end = c ? static_cast<size_t>(c - extra) : n;
    std::string e(extra + i, end - i);
    ++idx;
    if (whitelist_entry_ok(e))
      list += "," + e;
    else if (!e.empty())
      ov_logerr(kTag, "transmission_whitelist: entry %zu is not an address or pattern, dropped\n", idx);
    i = end + 1;
  }
  return list;
}

// A folder setting: absolute, without a control byte.
static bool folder_ok(const std::string &v) {
  if (v.empty() || v[0] != '/' || v.size() > 255) return false;
  // The bytes are read as unsigned, so those from 0x80 up, as in UTF-8 names, pass instead of
  // counting as negative and below 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Has to run after the previous file was read back, so that what it sets replaces the daemon's
// saved values. A download folder, port or speed that fails its check is logged, and its rows keep
// what they had from the file or the defaults.
void transmission_apply_settings(std::vector<transmission_row> &table, bool script_usable) {
  std::string down = nvram_safe_get("transmission_download");
  if (folder_ok(down)) {
    set_transmission_setting(table, "download-dir", down, true);
    set_transmission_setting(table, "incomplete-dir", down + "/incomplete", true);
  } else {
    ov_logerr(kTag, "transmission_download: not an absolute folder, the daemon's own kept\n");
  }
  set_transmission_setting(table, "rpc-whitelist", transmission_whitelist(), true);
  set_transmission_setting(table, "rpc-whitelist-enabled", "true", false);
  const char *rpc = nvram_safe_get("transmission_rpc");
  if (parse_port(rpc, nullptr))
    set_transmission_setting(table, "rpc-port", rpc, false);
  else
    ov_logerr(kTag, "transmission_rpc: not a port, the daemon's own kept\n");
  // Both are forced to strings: a password of "12345" or "true" would otherwise be written as a
  // number or a truth value.
  set_transmission_setting(table, "rpc-username", nvram_safe_get("transmission_username"), true);
  set_transmission_setting(table, "rpc-password", nvram_safe_get("transmission_password"), true);
  std::string script = nvram_safe_get("transmission_script");
  if (!script.empty()) {
    if (script_usable && folder_ok(script)) {
      set_transmission_setting(table, "script-torrent-done-enabled", "true", false);
      set_transmission_setting(table, "script-torrent-done-filename", script, true);
    } else {
      ov_logerr(kTag, "transmission_script: not root's own file in a folder only root can change, not run\n");
    }
  }
  // The bound of 25 is just enough for "speed-limit-down-enabled", 24 characters and its NUL; a
  // longer key needs a larger one.
  static const char limits[][3][25] = {{"transmission_down", "speed-limit-down-enabled", "speed-limit-down"},
                                       {"transmission_up", "speed-limit-up-enabled", "speed-limit-up"}};
  for (auto &l : limits) {
    const char *v = nvram_safe_get(l[0]);
    if (!*v) continue;
    unsigned long long n;
    if (!parse_count(v, 9, 0, 999999999ULL, &n)) {
      ov_logerr(kTag, "%s: not a speed in KB/s, left as it was\n", l[0]);
      continue;
    }
    set_transmission_setting(table, l[1], "true", false);
    // The text is made anew from the parsed number, so "500" switches the limit on and writes a
    // bare 500. An empty setting was skipped above and changes neither row.
    set_transmission_setting(table, l[2], strfmt("%llu", n), false);
  }
  // Set without a condition, so a previous file that turned the password off cannot carry that
  // over.
  set_transmission_setting(table, "rpc-authentication-required", "true", false);
}

// The daemon's start; 1 (reported) when it did not come up.
static int transmission_daemon() {
  std::string dir = nvram_safe_get("transmission_dir");
  if (!folder_ok(dir) || dir.find("/../") != std::string::npos) {
    return op_failed(kTag, "start", "transmission_dir: not an absolute folder, not started");
  }
  std::string file = dir + "/settings.json";
  auto table = transmission_settings();
  std::string previous, why;
  // A file that cannot be read, as on a first start, is no error: the && skips the parse and the
  // defaults stand without a log line.
  if (read_file(file.c_str(), previous) && !transmission_read_back(table, previous, &why))
    ov_logerr(kTag, "%s: not the daemon's settings (%s), defaults used\n", file.c_str(), why.c_str());
  eval_va("mkdir", "-p", dir.c_str());
  std::string script = nvram_safe_get("transmission_script");
  transmission_apply_settings(table, !script.empty() && script_trusted(script.c_str(), true));
  run_mark_secret(nvram_safe_get("transmission_password"));
  // The file holds the remote-control password.
  if (write_file(file.c_str(), build_transmission_json(table), 0600) != 0)
    ov_logerr(kTag, "cannot write %s\n", file.c_str());
  writeprocsysnet("core/rmem_max", "16777216");
  writeprocsysnet("core/wmem_max", "4194304");
  writeprocsysnet("ipv4/tcp_adv_win_scale", "4");
  std::string style = nvram_safe_get("transmission_style");
  if (style.empty()) {
    style = "default";
    nvram_set("transmission_style", "default");
  }
  // The style becomes a folder name in the path below, so a leading '.' is refused to rule out
  // "..". A bad style is replaced for this start alone; only an empty one is written back to the
  // settings.
  if (!parse_name_word(style.c_str(), 63) || style[0] == '.') {
    ov_logerr(kTag, "transmission_style: not a style name, default used\n");
    style = "default";
  }
  std::string web = "/usr/share/transmission/" + style;
  // The daemon inherits this variable from the calling process, so it must be set before the
  // start.
  setenv("TRANSMISSION_WEB_HOME", web.c_str(), 1);
  if (start_daemon_checked(kTag, "transmissiond", "--config-dir", dir.c_str()) != 0) return 1;
  ov_loginfo(kTag, "daemon successfully started\n");
  return 0;
}

void run_transmission_daemon() { (void)transmission_daemon(); }

// The stop comes first whether or not the service is enabled: a disabled service gets only the
// stop, and an enabled one reads settings.json after it.
int start_transmission() {
  service_call("transmission", "stop");
  return nvram_matchi("transmission_enable", 1) ? transmission_daemon() : 0;
}

int start_printer() {
  if (!nvram_matchi("usb_enable", 1) || !nvram_matchi("usb_printer", 1)) return 0;
  const char *dev = "/dev/usb/lp0";
  // The open only tests whether the node is there and usable. O_NONBLOCK keeps it from waiting,
  // and the descriptor is closed before the print server needs the device.
  int fd = open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
  } else {
    dev = "/dev/lp0";
    // Without the usual node, /dev/lp0 to /dev/lp2 are made with major 180 and minors 0 to 2, and
    // the server gets the first. The results of mknod are not looked at, so a node left from an
    // earlier start does not stop this one.
    for (const char *minor : {"0", "1", "2"}) {
      std::string node = strfmt("/dev/lp%s", minor);
      eval_va("mknod", node.c_str(), "c", "180", minor);
    }
  }
  // The print server keeps its lock file there and ends without it.
  make_dir("/var/lock", 0755);
  make_dir("/var/lock/p910nd", 0700);
  return start_daemon_checked("printer", "p910nd", "-f", dev, "0");
}
