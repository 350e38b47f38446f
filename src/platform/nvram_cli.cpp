#include "platform/nvram_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"

namespace {

constexpr int kUsageStatus = 22;

const char kUsage[] =
    "usage: nvram COMMAND [COMMAND...]\n"
    "  get KEY        print the value of KEY (exit status 1 and no output when unset)\n"
    "  set KEY=VALUE  store VALUE under KEY; the first '=' ends the key\n"
    "  unset KEY      remove KEY\n"
    "  show           print every setting as key=value, one a line, with backslash,\n"
    "                 newline and carriage return written as \\\\, \\n and \\r and the\n"
    "                 other control bytes as \\xHH; the space used goes to standard error\n"
    "  commit         write the settings to flash\n"
    "  restore FILE   replace every setting by those saved in FILE\n"
    "Every key, value and the space they take are checked first: a line with a bad\n"
    "one changes nothing. Commands then run in order; the first that fails ends the run.\n"
    "Exit status: 0 when all succeeded, 1 when one failed, 22 after this text.\n";

struct command {
  const char *name;
  const char *arg;  // null for show and commit
};

int usage() {
  fputs(kUsage, stderr);
  return kUsageStatus;
}

// A key for an error message: no control characters reach the terminal.
std::string shown(const char *s, size_t n) {
  std::string out(s, n);
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// Standard output takes only these writes, straight to the descriptor: a
// lookup then needs none of stdio's buffering.
bool put_out(const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The store's reason for the last failure, or where to look for one.
std::string reason() {
  const char *r = nvram_last_error();
  return *r ? shown(r, strlen(r)) : "see the system log";
}

// A value as `nvram show` prints it: the saved file's escapes (so plain
// values and the lines scripts read stay as they were), and any other
// control byte as \xHH, so that no value drives the terminal.
void append_shown_value(std::string &out, std::string_view v) {
  for (char ch : nvram_escape(v)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      strappendf(out, "\\x%02x", c);
    else
      out += ch;
  }
}

int run(const command &c) {
  if (strcmp(c.name, "get") == 0) {
    // No key check here beyond the line's: get stays a plain lookup.
    const char *v = nvram_get(c.arg);
    if (!v) {
      if (!nvram_store_usable()) fputs("nvram: the settings store cannot be used (see the system log)\n", stderr);
      return 1;
    }
    return put_out(std::string(v) + "\n") ? 0 : 1;
  }
  if (strcmp(c.name, "set") == 0) {
    const char *eq = strchr(c.arg, '=');
    std::string key(c.arg, static_cast<size_t>(eq - c.arg));
    if (nvram_set(key.c_str(), eq + 1) != 0) {
      fprintf(stderr, "nvram: cannot set %s: %s\n", shown(key.data(), key.size()).c_str(), reason().c_str());
      return 1;
    }
    return 0;
  }
  if (strcmp(c.name, "unset") == 0) {
    if (nvram_unset(c.arg) != 0) {
      fprintf(stderr, "nvram: cannot unset %s: %s\n", shown(c.arg, strlen(c.arg)).c_str(), reason().c_str());
      return 1;
    }
    return 0;
  }
  if (strcmp(c.name, "show") == 0) {
    if (!nvram_store_usable()) {
      fputs("nvram: the settings store cannot be used (see the system log)\n", stderr);
      return 1;
    }
    std::string out;
    for (auto &[k, v] : nvram_pairs()) {
      out += k;
      out += '=';
      append_shown_value(out, v);
      out += '\n';
    }
    if (!put_out(out)) return 1;
    size_t used = nvram_size();
    fprintf(stderr, "size: %zu bytes (%zu left)\n", used, used < NVRAM_SPACE ? NVRAM_SPACE - used : 0);
    return 0;
  }
  if (strcmp(c.name, "commit") == 0) {
    if (nvram_commit() != 0) {
      fprintf(stderr, "nvram: commit failed: %s\n", reason().c_str());
      return 1;
    }
    return 0;
  }
  // restore
  if (nvram_restore(c.arg) != 0) {
    fprintf(stderr, "nvram: cannot restore from %s, nothing was changed: %s\n", shown(c.arg, strlen(c.arg)).c_str(),
            reason().c_str());
    return 1;
  }
  return 0;
}

// Checks every key and value of the line, and that the sets fit the store
// taken in order, before anything runs. false (said why) when one fails.
bool line_ok(const std::vector<command> &cmds) {
  size_t used = 0;
  bool counting = false;  // used holds the store's size (read on the first set)
  std::map<std::string, size_t> pending;  // key -> its pair size after the line so far; 0: unset
  for (auto &c : cmds) {
    if (!c.arg) continue;
    if (strcmp(c.name, "restore") == 0) {
      // restore checks its file itself and replaces every setting: the
      // sets after it are measured against what it brings, at run time.
      pending.clear();
      used = SIZE_MAX;
      continue;
    }
    const char *eq = strcmp(c.name, "set") == 0 ? strchr(c.arg, '=') : nullptr;
    std::string key = eq ? std::string(c.arg, static_cast<size_t>(eq - c.arg)) : std::string(c.arg);
    if (!nvram_key_ok(key.c_str())) {
      fprintf(stderr, "nvram: cannot %s \"%s\": invalid key (1 to %zu bytes, no '=', control byte or leading '.'), "
                      "nothing was changed\n",
              c.name, shown(key.data(), key.size()).c_str(), NVRAM_MAX_KEY);
      return false;
    }
    if (strcmp(c.name, "get") == 0) continue;
    size_t vlen = eq ? strlen(eq + 1) : 0;
    if (eq && vlen > NVRAM_MAX_VALUE) {
      fprintf(stderr, "nvram: cannot set %s: the value is %zu bytes, at most %zu fit, nothing was changed\n",
              shown(key.data(), key.size()).c_str(), vlen, NVRAM_MAX_VALUE);
      return false;
    }
    if (used == SIZE_MAX) continue;  // after a restore
    if (!counting) {
      used = nvram_size();
      counting = true;
    }
    auto it = pending.find(key);
    size_t old = 0;
    if (it != pending.end()) {
      old = it->second;
    } else if (const char *v = nvram_get(key.c_str())) {
      old = key.size() + 1 + strlen(v) + 1;
    }
    size_t now = eq ? key.size() + 1 + vlen + 1 : 0;
    used = used - old + now;
    pending[key] = now;
    if (used > NVRAM_SPACE) {
      fprintf(stderr, "nvram: the line's settings would take %zu bytes, more than the %zu that fit, "
                      "nothing was changed\n",
              used, NVRAM_SPACE);
      return false;
    }
  }
  return true;
}

}  // namespace

int nvram_cli_main(int argc, char **argv) {
  // The whole line is checked before anything runs: a typo at the end must
  // not leave the commands before it half done.
  std::vector<command> cmds;
  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    bool takes_arg = strcmp(name, "get") == 0 || strcmp(name, "set") == 0 || strcmp(name, "unset") == 0 ||
                     strcmp(name, "restore") == 0;
    if (takes_arg) {
      if (i + 1 >= argc) return usage();
      const char *arg = argv[++i];
      if (strcmp(name, "set") == 0 && !strchr(arg, '=')) return usage();
      cmds.push_back({name, arg});
    } else if (strcmp(name, "show") == 0 || strcmp(name, "commit") == 0) {
      cmds.push_back({name, nullptr});
    } else {
      return usage();
    }
  }
  if (cmds.empty()) return usage();
  if (!line_ok(cmds)) return 1;
  for (auto &c : cmds) {
    int rc = run(c);
    if (rc != 0) {
      fflush(stdout);
      return rc;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
