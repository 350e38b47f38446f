// The listing of every setting the program reads: one constant table of
// keys and key patterns, each with the kind it is read as and the services
// that read it; the defaults come from the factory defaults table.
// "service --settings" prints it, docs/SETTINGS.md is made from that.
#pragma once
#include <cstddef>

#include "platform/values.h"

struct setting_info {
  // The key, or a pattern of keys: "%d" stands for a number (one or more
  // digits), "%s" for an interface or device name (one or more of
  // [A-Za-z0-9.]), as in "wlan%d_ssid" and "%s_ipaddr".
  const char *key;
  value_kind kind;
  long lo, hi;  // the range of an integer
  // The services whose operations read it, space-separated; "*" for a
  // setting every service reads (debugging); "-" for one no service reads,
  // a status the program only writes for the web interface.
  const char *services;
};

// The table, in key order.
const setting_info *settings_table(size_t *count);
// Whether key is pattern's key: equal, or its "%d" and "%s" filled.
bool setting_key_matches(const char *pattern, const char *key);
// The row of a key: the row of that very key, else the pattern with the
// most fixed characters that matches it; null when the key is not listed.
const setting_info *setting_listed(const char *key);
// The text of "service --settings": one line a row, tab-separated: key,
// default, kind (with the range of an integer), services. The default of
// a pattern lists the defaults table's keys it matches as key=value.
void print_settings();
