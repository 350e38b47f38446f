// The board layer: what differs between router models lives in tables here,
// with the LEDs and GPIO lines they are driven through.
#pragma once

// State 0 lights the LED, 1 puts it out. On a board without that LED the
// request is logged and nothing else happens.
void led_control(int id, int state);
// The name of the board this program runs on: the environment variable
// SERVICE_BOARD when it names a board of the table, else "sandbox" (a PC,
// no LEDs).
const char *board_name();
// The directory of the kernel's LED class ("/sys/class/leds"); tests point
// it at a directory of their own. Null restores the default.
void board_set_led_dir(const char *dir);

// How the board's Ethernet ports reach the CPU.
enum board_switch_kind {
  SWITCH_NONE = 0,      // separate network interfaces, no switch chip
  SWITCH_SWCONFIG = 1,  // a switch programmed with the switch tool ("swconfig")
  SWITCH_PROCFS = 2,    // a switch driven through files under /proc/switch
};

// The LAN-side layout of a board family: what the LAN bring-up builds on.
// The names are held in the table itself (no pointers for the loader to
// relocate); an empty name is "none".
struct board_lan_layout {
  char lan_ifnames[32];   // candidate members of the LAN bridge, in order
  char wan_ifname[16];    // the wired WAN interface ("wan_ifname2" overrides)
  char base_ifname[16];   // interface whose MAC is the board's base MAC
  char et0_ifname[16];    // interface that seeds "et0macaddr" when it is empty
  char wdev[16];          // the wireless base device reset around the bridge, or empty
  char radio_alias[16];   // a LAN member that is a radio in disguise ("eth2"), or empty
  char radio_ifname[16];  // the name it is configured under ("wlan0")
  int switch_kind;        // board_switch_kind
  char switch_dev[16];    // the switch tool's device ("switch0"), or empty
};

// The layout of the board this program runs on (never null).
const board_lan_layout &board_lan();
// The platform's board identifier of this board (the environment variable
// SERVICE_BRAND, decimal digits, names another one of its family).
int getRouterBrand();
// The board's radios offer the extended channel set.
bool issuperchannel();

// General-purpose I/O pins. A board without GPIO (the sandbox on a PC) logs
// the request and does nothing else.
//
// Drives pin as an output at value (0 or 1). 0, or -1 when the board has
// no such pin.
int set_gpio(int pin, int value);
// The level of pin (0 or 1), or -1 when the board has no such pin.
int get_gpio(int pin);
// The directory of the kernel's GPIO class ("/sys/class/gpio"); tests point
// it at a directory of their own. Null restores the default.
void gpio_set_class_dir(const char *dir);

// The board table's flash partitions: the MTD index of the partition
// named name, or -1 when the board has no such partition. getMTD
// (platform/system.h) reads the kernel's /proc/mtd and falls back to this
// where the kernel has none (the sandbox).
int board_mtd_index(const char *name);
// The filesystem type the board's writable flash partition is mounted
// with: "jffs2" on the routers; the sandbox board's stand-in partition is
// a disk image that carries ext2 (this kernel has no jffs2).
const char *board_flash_fs();
// The CPU's clock-generator type (the clock choices a boot loader takes);
// 0 on the boards here, whose clock is fixed.
int cpu_plltype();
