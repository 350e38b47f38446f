// The BitTorrent daemon (transmissiond) and the USB print server (p910nd).
#pragma once
#include <string>
#include <vector>

// One row of the daemon's settings: key, value and how the value is written.
struct transmission_row {
  const char *key;
  std::string value;
  // FORCE_STRING: always a JSON string; FORCE_BARE: as it stands (a number
  // or a truth value read back from the daemon's file); AUTO: by its look.
  enum { AUTO, FORCE_STRING, FORCE_BARE } kind = AUTO;
};
// The 76 rows with their defaults, in the file's order.
std::vector<transmission_row> transmission_settings();
// Replaces the value and kind of the row with that key; a key that is not
// in the table is ignored (false).
bool set_transmission_setting(std::vector<transmission_row> &table, const char *key, const std::string &value,
                              bool quoted);
// Takes the values of a previous settings.json (the daemon rewrites it)
// into the table, each with its JSON type: a string stays a string, a number
// or a truth value stays bare. Keys outside the table are dropped; a file
// that is not a JSON object changes nothing (false, *why says where).
bool transmission_read_back(std::vector<transmission_row> &table, const std::string &text, std::string *why);
// The router's own settings over the table (download folders, remote
// control, script, speed limits); script_usable: the completion script may
// be named (root's own file that only root can change).
void transmission_apply_settings(std::vector<transmission_row> &table, bool script_usable);
// The table as the daemon's JSON object, one row a line.
std::string build_transmission_json(const std::vector<transmission_row> &table);
// "127.0.0.1,<LAN>.*" and the entries of "transmission_whitelist" that are
// IPv4 addresses, IPv6 addresses or patterns such as 10.1.* (a bad one is
// logged and dropped).
std::string transmission_whitelist();
bool whitelist_entry_ok(const std::string &entry);

void run_transmission_daemon();
int start_transmission();
int start_printer();
