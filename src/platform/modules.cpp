#include "platform/modules.h"

#include <cstring>

#include "platform/log.h"
#include "platform/run.h"
#include "platform/words.h"

// Runs "tool NAME" for each space-separated name, in the order given. A
// word that the tool would read as an option, or that is too long to be a
// module name, is logged and skipped.
static void each_module(const char *tool, const char *modules) {
  char name[128];
  foreach_word(name, modules, next) {
    if (!name[0] || name[0] == '-') {
      // "": a word too long for a module name (foreach_first).
      ov_logerr("service", "%s: not a module name: \"%s\"\n", tool, name[0] ? name : "(too long)");
      continue;
    }
    eval_va(tool, name);
  }
}

void insmod(const char *modules) { each_module("insmod", modules); }

void rmmod(const char *modules) { each_module("rmmod", modules); }
