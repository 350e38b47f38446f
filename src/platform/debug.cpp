/*
 * Filters debug lines by category: the first query parses the setting into a cached bitmask, which
 * later calls test until a reset forces a new read.
 */
#include "platform/debug.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/nvram.h"

static int debug_state = -1;  // -1 unknown, else a bitmask of categories 0..31
static bool debug_all = false;

bool ov_debug_enabled(int category) {
  if (debug_state < 0) {
    debug_state = 0;
    const char *v = nvram_safe_get("service_debug");
    if (strcmp(v, "all") == 0) {
      debug_all = true;
    } else {
      const char *p = v;
      while (*p) {
        char *end = nullptr;
        long c = strtol(p, &end, 10);
        // No digits here, so step one character on; otherwise the loop would never end.
        if (end == p) {
          ++p;
          continue;
        }
        // Bit 31 stays out because a negative mask means unread; "2 5" gives 4 | 32 = 36.
        if (c >= 0 && c < 31) debug_state |= 1 << c;
        p = end;
      }
    }
  }
  if (debug_all) return true;
  return category >= 0 && category < 31 && (debug_state & (1 << category)) != 0;
}

void ov_debug_reset() {
  debug_state = -1;
  debug_all = false;
}

void ov_debug(int category, const char *fmt, ...) {
  if (!ov_debug_enabled(category)) return;
  va_list ap;
  va_start(ap, fmt);
  ov_vlog(LOG_DEBUG, "service", fmt, ap);
  va_end(ap);
}
