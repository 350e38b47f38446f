#include "platform/gpio.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/sysfs.h"

// Real boards expose their pins through the kernel's GPIO class; the
// sandbox board never touches it, whatever the host machine has.
static bool board_has_gpio() {
  return strcmp(board_name(), "sandbox") != 0 && f_exists("/sys/class/gpio/export");
}

// Logged once per process: a polling caller reads in a tight loop.
static void no_gpio(int pin) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  ov_loginfo("gpio", "board %s has no GPIO %d\n", board_name(), pin);
}

static bool gpio_exported(int pin) {
  std::string dir = strfmt("/sys/class/gpio/gpio%d", pin);
  if (!f_exists(dir.c_str())) writeint("/sys/class/gpio/export", pin);
  return f_exists(dir.c_str());
}

int set_gpio(int pin, int value) {
  if (pin < 0 || !board_has_gpio()) {
    ov_loginfo("gpio", "board %s has no GPIO %d, not set to %d\n", board_name(), pin, value);
    return -1;
  }
  if (!gpio_exported(pin)) return -1;
  std::string base = strfmt("/sys/class/gpio/gpio%d/", pin);
  if (writestr((base + "direction").c_str(), "out") != 0) return -1;
  return writestr((base + "value").c_str(), value ? "1" : "0") == 0 ? 0 : -1;
}

int get_gpio(int pin) {
  if (pin < 0 || !board_has_gpio() || !gpio_exported(pin)) {
    no_gpio(pin);
    return -1;
  }
  std::string text;
  if (!read_file(strfmt("/sys/class/gpio/gpio%d/value", pin).c_str(), text) || text.empty()) return -1;
  return text[0] == '1' ? 1 : 0;
}
