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
  const board_lan_layout *lan;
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

// LAN layouts of the board families.
// The sandbox (and a PC): two network interfaces, eth0 to the WAN and eth1
// to the LAN, no switch chip and no radio.
const board_lan_layout sandbox_lan = {
    "eth1", "eth0", "eth0", "eth0", nullptr, nullptr, nullptr, SWITCH_NONE, "switch0", 0,
};
// Switch boards: one CPU port carries the LAN and WAN VLANs (vlan1, vlan2)
// of a switch programmed with the switch tool; a radio on eth2 is
// configured as wlan0.
const board_lan_layout swconfig_lan = {
    "vlan1 vlan2 eth1 eth2 eth3", "vlan2", "eth0", "vlan1", "wlan0", "eth2", "wlan0",
    SWITCH_SWCONFIG, "switch0", 0,
};
// Older switch boards whose switch driver takes its VLAN table through
// files under /proc/switch; the VLAN interfaces are made at boot
// ("config_vlan"), the LAN bring-up leaves the switch alone.
const board_lan_layout procfs_lan = {
    "vlan0 eth1 eth2 eth3", "vlan1", "eth0", "vlan0", "eth1", nullptr, nullptr, SWITCH_PROCFS, nullptr, 0,
};

const board_def boards[] = {
    {"sandbox", nullptr, 0, &sandbox_lan},  // a PC or the test sandbox: no LEDs
    {"mt7621", mt7621_leds, sizeof(mt7621_leds) / sizeof(mt7621_leds[0]), &swconfig_lan},
    {"ath79", ath79_leds, sizeof(ath79_leds) / sizeof(ath79_leds[0]), &swconfig_lan},
    {"bcm47xx", nullptr, 0, &procfs_lan},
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

const board_lan_layout &board_lan() { return *current_board().lan; }

int getRouterBrand() { return current_board().lan->brand; }
