#include "platform/board.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/sysfs.h"

namespace {
// The tables hold their names and refer to each other by index, so they
// carry no pointers for the loader to relocate at every start.

// LED layouts of the board families.
enum led_family { NO_LEDS, MT7621_LEDS, ATH79_LEDS };

// How one LED is driven: through the kernel's LED class by name, or a GPIO
// pin with its polarity.
struct led_def {
  led_family family;
  int id;           // the platform's LED number
  char sysfs[16];   // name under the LED class directory, or empty
  int gpio;         // pin when sysfs is empty
  bool active_low;  // the pin lights the LED at 0
};

// A board port checks its family's rows against the board's device tree or
// schematic.
const led_def leds[] = {
    {MT7621_LEDS, 1, "green:power", -1, false},  {MT7621_LEDS, 4, "green:wan", -1, false},
    {MT7621_LEDS, 11, "green:wlan2g", -1, false}, {MT7621_LEDS, 12, "green:wlan5g", -1, false},
    {MT7621_LEDS, 17, "green:wps", -1, false},    {ATH79_LEDS, 1, "", 14, true},
    {ATH79_LEDS, 4, "", 18, true},                {ATH79_LEDS, 11, "", 12, true},
    {ATH79_LEDS, 17, "", 1, true},
};

// LAN layouts of the board families, indexed by lan_family.
enum lan_family { SANDBOX_LAN, SWCONFIG_LAN, PROCFS_LAN };
const board_lan_layout lan_layouts[] = {
    // The sandbox (and a PC): two network interfaces, eth0 to the WAN and
    // eth1 to the LAN, no switch chip and no radio.
    {"eth1", "eth0", "eth0", "eth0", "", "", "", SWITCH_NONE, "switch0"},
    // Switch boards: one CPU port carries the LAN and WAN VLANs (vlan1,
    // vlan2) of a switch programmed with the switch tool; a radio on eth2 is
    // configured as wlan0.
    {"vlan1 vlan2 eth1 eth2 eth3", "vlan2", "eth0", "vlan1", "wlan0", "eth2", "wlan0", SWITCH_SWCONFIG, "switch0"},
    // Older switch boards whose switch driver takes its VLAN table through
    // files under /proc/switch; the VLAN interfaces are made at boot
    // ("config_vlan"), the LAN bring-up leaves the switch alone.
    {"vlan0 eth1 eth2 eth3", "vlan1", "eth0", "vlan0", "eth1", "", "", SWITCH_PROCFS, ""},
};

struct board_def {
  char name[16];
  led_family leds;
  lan_family lan;
  // The radios' firmware offers the extended channel set. No family of the
  // table does yet; a board port that has it sets it.
  bool superchannel;
  int brand;  // the platform's board identifier (0: none)
};

const board_def boards[] = {
    {"sandbox", NO_LEDS, SANDBOX_LAN, false, 0},  // a PC or the test sandbox: no LEDs
    {"mt7621", MT7621_LEDS, SWCONFIG_LAN, false, 0},
    // Two models of the family whose virtual access points take locally
    // administered MACs counted up from the base MAC (board identifiers
    // 0x101101 and 0x102101); otherwise laid out as the family.
    {"mt7621-101101", MT7621_LEDS, SWCONFIG_LAN, false, 0x101101},
    {"mt7621-102101", MT7621_LEDS, SWCONFIG_LAN, false, 0x102101},
    {"ath79", ATH79_LEDS, SWCONFIG_LAN, false, 0},
    {"bcm47xx", NO_LEDS, PROCFS_LAN, false, 0},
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

// GPIO lines, through the kernel's GPIO class.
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

void board_set_led_dir(const char *dir) { led_dir = dir; }

void led_control(int id, int state) {
  const board_def &b = current_board();
  const led_def *led = nullptr;
  for (const led_def &l : leds)
    if (l.family == b.leds && l.id == id) led = &l;
  if (!led) {
    ov_loginfo("led", "board %s has no LED %d, state %d not set\n", b.name, id, state);
    return;
  }
  bool lit = state == 0;
  if (led->sysfs[0]) {
    std::string path = led_dir ? led_dir : "/sys/class/leds";
    path += '/';
    path += led->sysfs;
    path += "/brightness";
    writeproc(path.c_str(), lit ? "1" : "0");
  } else {
    set_gpio(led->gpio, lit != led->active_low ? 1 : 0);
  }
}

const board_lan_layout &board_lan() { return lan_layouts[current_board().lan]; }

int getRouterBrand() {
  // SERVICE_BRAND names another identifier of the board's family (a board
  // port, the tests of the per-board adjustments): decimal digits only.
  const char *b = getenv("SERVICE_BRAND");
  if (b && *b && strlen(b) <= 9 && strspn(b, "0123456789") == strlen(b)) return atoi(b);
  return current_board().brand;
}

bool issuperchannel() { return current_board().superchannel; }

// Flash partitions of the board families, by MTD index. A board port
// checks its row against the board's flash layout (/proc/mtd).
namespace {
struct flash_part {
  char board[16];
  char name[8];
  int index;
};
const flash_part flash_parts[] = {
    {"sandbox", "orvan", 3},
    {"mt7621", "orvan", 6},
    {"mt7621-101101", "orvan", 6},
    {"mt7621-102101", "orvan", 6},
    {"ath79", "orvan", 5},
    {"bcm47xx", "orvan", 4},
};
}  // namespace

int board_mtd_index(const char *name) {
  if (!name) return -1;
  for (const flash_part &p : flash_parts)
    if (strcmp(p.board, board_name()) == 0 && strcmp(p.name, name) == 0) return p.index;
  return -1;
}

const char *board_flash_fs() { return strcmp(board_name(), "sandbox") == 0 ? "ext2" : "jffs2"; }

int cpu_plltype() { return 0; }
