/*
 * Sets a pin, reads it once, or polls it without end, as the command word asks, once the pin
 * number has parsed.
 */
#include "sysinit/gpio_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"

// Accepts a whole decimal number from 0 to 65535; *pin is written only on success, so "12x" or
// "70000" leaves it alone.
static bool parse_pin(const char *text, int *pin) {
  if (!*text) return false;
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*end || errno || v < 0 || v > 65535) return false;
  *pin = static_cast<int>(v);
  return true;
}

int gpio_main(int argc, char **argv) {
  int pin = 0;
  if (argc != 3 || !parse_pin(argv[2], &pin)) {
    fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
    return 1;
  }
  const char *cmd = argv[1];
  if (strcmp(cmd, "enable") == 0) {
    set_gpio(pin, 1);
  } else if (strcmp(cmd, "disable") == 0) {
    set_gpio(pin, 0);
  } else if (strcmp(cmd, "init") == 0) {
    get_gpio(pin);
  } else if (strcmp(cmd, "poll") == 0) {
    // Reads without pausing; prints the first reading and every change.
    bool first = true;
    int old = 0;
    for (;;) {
      int v = get_gpio(pin);
      if (first || v != old) {
        printf("%02X\n", static_cast<unsigned>(v));
        // Without the flush, a script reading through a pipe would see changes only once the
        // buffer fills.
        fflush(stdout);
      }
      first = false;
      old = v;
    }
  }
  return 0;
}
