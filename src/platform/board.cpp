#include "platform/board.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/sysfs.h"

namespace {
// How one LED is driven: through the kernel's LED class by name, or a GPIO
// pin with its polarity.
struct led_def {
  int id;              // the platform's LED number
  const char *sysfs;   // name under the LED class directory, or null
  int gpio;            // pin when sysfs is null
  bool active_low;     // the pin lights the LED at 0
};

struct board_def {
  const char *name;
  const led_def *leds;
  size_t nleds;
};

// LED layouts of the board families. A board port checks its row against
// the board's device tree or schematic.
const led_def mt7621_leds[] = {
    {1, "green:power", -1, false},  {4, "green:wan", -1, false},   {11, "green:wlan2g", -1, false},
    {12, "green:wlan5g", -1, false}, {17, "green:wps", -1, false},
};
const led_def ath79_leds[] = {
    {1, nullptr, 14, true},  {4, nullptr, 18, true}, {11, nullptr, 12, true},
    {17, nullptr, 1, true},
};

const board_def boards[] = {
    {"sandbox", nullptr, 0},  // a PC or the test sandbox: no LEDs
    {"mt7621", mt7621_leds, sizeof(mt7621_leds) / sizeof(mt7621_leds[0])},
    {"ath79", ath79_leds, sizeof(ath79_leds) / sizeof(ath79_leds[0])},
};

const char *led_dir = nullptr;

const board_def &current_board() {
  const char *want = getenv("SERVICE_BOARD");
  if (want && *want) {
    for (const board_def &b : boards)
      if (strcmp(b.name, want) == 0) return b;
  }
  return boards[0];
}
}  // namespace

const char *board_name() { return current_board().name; }

void board_set_led_dir(const char *dir) { led_dir = dir; }

void led_control(int id, int state) {
  const board_def &b = current_board();
  const led_def *led = nullptr;
  for (size_t i = 0; i < b.nleds; ++i)
    if (b.leds[i].id == id) led = &b.leds[i];
  if (!led) {
    ov_loginfo("led", "board %s has no LED %d, state %d not set\n", b.name, id, state);
    return;
  }
  bool lit = state == 0;
  if (led->sysfs) {
    std::string path = led_dir ? led_dir : "/sys/class/leds";
    path += '/';
    path += led->sysfs;
    path += "/brightness";
    writeproc(path.c_str(), lit ? "1" : "0");
  } else {
    set_gpio(led->gpio, lit != led->active_low ? 1 : 0);
  }
}
