#include "platform/modules.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/run.h"
#include "platform/words.h"

namespace {

// The kernel lists a module under its name with '-' as '_'.
std::string kernel_name(const char *name) {
  std::string n(name);
  for (char &c : n)
    if (c == '-') c = '_';
  return n;
}

struct loaded_modules {
  bool read = false;
  bool known = false;  // the list could be read
  std::vector<std::string> names;
  unsigned long long digest = 0;  // of the list as read (modules_digest)
};

loaded_modules &state() {
  static loaded_modules m;
  return m;
}

loaded_modules &loaded() {
  loaded_modules &m = state();
  if (m.read) return m;
  m.read = true;
  const char *path = getenv("PROC_MODULES");
  if (!path || !*path) path = "/proc/modules";
  std::string text;
  if (!read_file(path, text)) return m;
  m.known = true;
  // "NAME SIZE USERS DEPS STATE ADDRESS" a line: the first word counts.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t word = text.find(' ', pos);
    if (word > end) word = end;
    if (word > pos) m.names.emplace_back(text, pos, word - pos);
    pos = end + 1;
  }
  // FNV-1a of each name, summed: the same set gives the same digest in any
  // order.
  m.digest = m.names.size();
  for (const std::string &n : m.names) {
    unsigned long long h = 14695981039346656037ull;
    for (unsigned char c : n) h = (h ^ c) * 1099511628211ull;
    m.digest += h;
  }
  return m;
}

bool is_loaded(const std::string &name) {
  for (const std::string &n : loaded().names)
    if (n == name) return true;
  return false;
}

void note(const std::string &name, bool now_loaded);

}  // namespace

bool modules_digest(unsigned long long *digest) {
  const loaded_modules &m = loaded();
  if (!m.known) return false;
  *digest = m.digest;
  return true;
}

namespace {

void note(const std::string &name, bool now_loaded) {
  std::vector<std::string> &names = loaded().names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      if (!now_loaded) names.erase(names.begin() + static_cast<long>(i));
      return;
    }
  if (now_loaded) names.push_back(name);
}

// Runs "tool NAME" for each space-separated name, in the order given, when
// the module is not in the state the tool would bring it to. A word that
// the tool would read as an option, or that is too long to be a module
// name, is logged and skipped.
int each_module(const char *tool, const char *remove_flag, const char *modules, bool load) {
  int failed = 0;
  char name[128];
  foreach_word(name, modules, next) {
    if (!name[0] || name[0] == '-') {
      // "": a word too long for a module name (foreach_first).
      ov_logerr("service", "%s: not a module name: \"%s\"\n", tool, name[0] ? name : "(too long)");
      ++failed;
      continue;
    }
    std::string kname = kernel_name(name);
    if (loaded().known && is_loaded(kname) == load) continue;
    int rc = remove_flag ? eval_va(tool, remove_flag, name) : eval_va(tool, name);
    if (rc != 0)
      ++failed;
    else if (loaded().known)
      note(kname, load);
  }
  return failed;
}

}  // namespace

int insmod(const char *modules) { return each_module("insmod", nullptr, modules, true); }

int rmmod(const char *modules) { return each_module("rmmod", nullptr, modules, false); }

int modprobe(const char *modules) { return each_module("modprobe", nullptr, modules, true); }

int modprobe_remove(const char *modules) { return each_module("modprobe", "-r", modules, false); }

bool module_loaded(const char *name) { return loaded().known && is_loaded(kernel_name(name)); }

void modules_forget() { state() = loaded_modules{}; }
