// The board data of the early hardware set-up: the boot loader's country
// codes, the radio calibration sets, the once-per-device adjustments of
// each board, and the pure rules the set-up applies (radio MAC addresses,
// switch port numbering).
#pragma once
#include <string>
#include <utility>
#include <vector>

// The tables below hold their text inline and name the sets they use, so
// the loader has no pointers in them to relocate at start.

// One row of the country table: the boot loader's code and the regulatory
// settings of the 2.4 GHz and 5 GHz radios.
struct country_row {
  char code[3];
  char country24[3], rev24[3];
  char country5[3], rev5[3];  // empty: as 2.4 GHz
};
// The row of code, or null.
const country_row *country_lookup(const char *code);
// The two-letter code of a boot loader environment line "countrycode=XX"
// ("" when the line holds none).
std::string bootloader_code(const std::string &line);
// The MAC address after "name=" in a boot loader environment line, in the
// settings' form ("AA:BB:CC:DD:EE:FF"), or "" when it is none.
std::string bootloader_mac(const std::string &line, const char *name);

// A calibration line of the board data partition ("KEY=VALUE"): true when
// the key is a calibration name ("rpcal..." with an optional radio prefix
// "N:" or "pci/N/N/") and the value a hexadecimal number ("0x...").
bool rpcal_line_ok(const std::string &line, std::string *key, std::string *value);

// The radios' MAC addresses after the uniqueness rule: the second (and a
// third) radio's last byte made to differ from the first's high nibble.
// third may be null.
void adjust_radio_macs(const unsigned char first[6], unsigned char second[6], unsigned char *third);

// The switch's port numbers as settings: lan and wan in the switch tool's
// form (ports_to_swconfig). Gives the pairs to store ("sw_wan",
// "sw_lan%d", "sw_cpuport") and the keys to remove.
struct switch_port_settings {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
};
switch_port_settings switch_ports(const char *lan, const char *wan, int brand);

// A calibration set: names and values stored under a prefix.
struct calibration_pair {
  char name[20];
  char value[15];
};
// The sets of names and values of the board data.
enum calibration_set : unsigned char {
  NO_SET,
  CAL_2G,      // a 2.4 GHz radio of the family
  SETS_59675,  // the settings the boards below store
  SETS_64021,
};
// The pairs of a set, ended by an empty name (NO_SET: none).
const calibration_pair *calibration_pairs(calibration_set set);
// What a board changes once per device (guarded by its marker setting).
struct board_fixup {
  int brand;
  char marker[14];                         // set when done; empty: every boot
  bool bootloader_macs;                    // MACs from the boot loader's environment
  int country_radios;                      // country_from_bootloader(n), 0: none
  bool rpcal;                              // calibration from "board_data"
  char cal_prefix[9];                      // calibration set under this prefix, or empty
  calibration_set cal;
  int gpio_on[4];                          // pins switched on, -1 after the last
  calibration_set sets;                    // settings to store
  bool wipe_vendor_credentials;            // clear a store the vendor's firmware left
  bool drop_et1mac;                        // remove "et1macaddr" (committed) when set
  bool vendor_erase;                       // erase a store the vendor's firmware left, restart
  bool bootloader_update;                  // install the bundled boot loader, restart
};
// The row of brand, or the default one (brand 0: "bootpartition" 0).
const board_fixup &board_fixup_for(int brand);
// A store that the vendor's firmware left: credentials that are no crypt
// hashes.
bool vendor_credentials(const char *user, const char *passwd);
// The boot loader image to write: the new image's first 1024 bytes, then
// the 4096 bytes of board data of the current one, then the rest of the new
// one; "" when either image is too short to hold its part.
std::string compose_bootloader(const std::string &new_image, const std::string &current);
