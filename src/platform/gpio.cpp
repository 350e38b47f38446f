#include "platform/gpio.h"

#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/sysfs.h"

static const char *class_dir = nullptr;

void gpio_set_class_dir(const char *dir) { class_dir = dir; }

static std::string gpio_path(const char *rest) {
  return strfmt("%s/%s", class_dir ? class_dir : "/sys/class/gpio", rest);
}

// Real boards expose their pins through the kernel's GPIO class; the
// sandbox board never touches it, whatever the host machine has.
static bool board_has_gpio() {
  return strcmp(board_name(), "sandbox") != 0 && f_exists(gpio_path("export").c_str());
}

// A pin's directory appears once it is exported.
static bool gpio_exported(int pin) {
  std::string dir = gpio_path(strfmt("gpio%d", pin).c_str());
  if (!f_exists(dir.c_str())) writeproc(gpio_path("export").c_str(), strfmt("%d", pin).c_str());
  return f_exists(dir.c_str());
}

int set_gpio(int pin, int value) {
  if (pin < 0 || !board_has_gpio() || !gpio_exported(pin)) {
    ov_loginfo("gpio", "board %s has no GPIO %d, not set to %d\n", board_name(), pin, value);
    return -1;
  }
  if (writeproc(gpio_path(strfmt("gpio%d/direction", pin).c_str()).c_str(), "out") != 0) return -1;
  return writeproc(gpio_path(strfmt("gpio%d/value", pin).c_str()).c_str(), value ? "1" : "0") == 0 ? 0 : -1;
}

int get_gpio(int pin) {
  if (pin < 0 || !board_has_gpio() || !gpio_exported(pin)) {
    // Logged once per process: a polling caller reads in a tight loop.
    static bool logged = false;
    if (!logged) ov_loginfo("gpio", "board %s has no GPIO %d\n", board_name(), pin);
    logged = true;
    return -1;
  }
  std::string text;
  if (!read_file(gpio_path(strfmt("gpio%d/value", pin).c_str()).c_str(), text) || text.empty()) return -1;
  return text[0] == '1' ? 1 : 0;
}
