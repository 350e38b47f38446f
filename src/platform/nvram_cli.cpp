#include "platform/nvram_cli.h"

#include <cstdio>
#include <cstring>
#include <string>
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
    "                 newline and carriage return written as \\\\, \\n and \\r; the\n"
    "                 space used goes to standard error\n"
    "  commit         write the settings to flash\n"
    "  restore FILE   replace every setting by those saved in FILE\n"
    "Commands run in order; the first that fails ends the run.\n"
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

bool put_out(const std::string &s) { return fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

int run(const command &c) {
  if (strcmp(c.name, "get") == 0) {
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
      fprintf(stderr, "nvram: cannot set %s (see the system log)\n", shown(key.data(), key.size()).c_str());
      return 1;
    }
    return 0;
  }
  if (strcmp(c.name, "unset") == 0) {
    if (nvram_unset(c.arg) != 0) {
      fprintf(stderr, "nvram: cannot unset %s\n", shown(c.arg, strlen(c.arg)).c_str());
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
      out += nvram_escape(v);
      out += '\n';
    }
    if (!put_out(out)) return 1;
    size_t used = nvram_size();
    fprintf(stderr, "size: %zu bytes (%zu left)\n", used, used < NVRAM_SPACE ? NVRAM_SPACE - used : 0);
    return 0;
  }
  if (strcmp(c.name, "commit") == 0) {
    if (nvram_commit() != 0) {
      fputs("nvram: commit failed, the saved settings are unchanged (see the system log)\n", stderr);
      return 1;
    }
    return 0;
  }
  // restore
  if (nvram_restore(c.arg) != 0) {
    fprintf(stderr, "nvram: cannot restore from %s, nothing was changed\n", c.arg);
    return 1;
  }
  return 0;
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
  for (auto &c : cmds) {
    int rc = run(c);
    if (rc != 0) {
      fflush(stdout);
      return rc;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
