// The one table of hostile values fed into the settings that builders read.
// Each carries the marker INJECTED where an unchecked value would make it
// start a line, an option, a field or a command.
//
// Beside it, the dangerous values: of the right kind, or near it, they
// would open more than they say if a builder took them at face value
// (an empty restriction, the all-zero mask and network, ranges covering
// everything, the any-form of a source range), and values exactly at and
// one past each word and field limit of the lists. The long ones are made
// of 'Q', which no builder writes on its own, so that any shorter run of
// 'Q' in a built text is a cut value.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch/settings_list.h"

inline const std::vector<std::string> &hostile_values() {
  static const std::vector<std::string> v = {
      "a b",          "\"INJECTED",       "'INJECTED",        "x\nINJECTED=1",      "x\r\nINJECTED=1",
      "x;INJECTED",   "$(INJECTED)",      "`INJECTED`",       "x > INJECTED",       "x\tINJECTED",
      "-INJECTED",    "--INJECTED=1",     "x\n-A INPUT -j INJECTED",                 "",
      std::string(5000, 'A') + "\nINJECTED",
  };
  return v;
}

// The word and field limits of the lists: an entry or field of this many
// characters fits, one more is refused (platform/words.h, firewall lists).
inline const std::vector<size_t> &list_limits() {
  static const std::vector<size_t> v = {15, 31, 63, 127, 253, 255, 511};
  return v;
}

// The list entry e made exactly total characters long by further fields of
// at most 63 characters of fill (fields past a list's own are not read).
inline std::string padded_entry(std::string e, size_t total, char fill) {
  while (e.size() < total) e += ":" + std::string(std::min<size_t>(63, total - e.size() - 1), fill);
  return e;
}

inline const std::vector<std::string> &dangerous_values() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> d = {
        "0.0.0.0",         "0.0.0.0/0",       "0.0.0.0 0",        "0.0.0.0 0.0.0.0", "0.0.0.0 255.255.255.255",
        "0.0.0.0 255",     "1.0.0.0 255.255.255.255", "0.0.0.0/1",  "128.0.0.0",       "254.0.0.0",
        "255.255.255.255", "0/0",             "0",                "-1",              "1:65535",
        "1-65535",         "0:0",             " ",                ">",               ":",
        "255.0.255.0",
    };
    // Bare words at and one past each limit.
    for (size_t n : list_limits()) {
      d.push_back(std::string(n, 'Q'));
      d.push_back(std::string(n + 1, 'Q'));
    }
    // Forwarding-list entries with a long first field, at and past the
    // field limit (63), and made as long as the word limits (255 and 511)
    // and one more by further fields.
    for (const char *tail : {":on:tcp:8081:192.168.1.100:80:10.99.0.0/24", ":on:tcp:7000:7005:100",
                             ":on:10.99.0.9:192.168.1.9", ":on:tcp:6660:6669:113:113"}) {
      d.push_back(std::string(63, 'Q') + tail);
      d.push_back(std::string(64, 'Q') + tail);
      for (size_t n : {255, 511}) {
        d.push_back(padded_entry(std::string("q") + tail, n, 'Q'));
        d.push_back(padded_entry(std::string("q") + tail, n + 1, 'Q'));
      }
    }
    return d;
  }();
  return v;
}

// Both tables, as the builders are fed them.
inline const std::vector<std::string> &every_value() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> all = hostile_values();
    all.insert(all.end(), dangerous_values().begin(), dangerous_values().end());
    return all;
  }();
  return v;
}

// The settings a builder was seen to read must all be in the listing of
// every setting ("service --settings", docs/SETTINGS.md): a key read and
// not listed fails, named.
template <class Keys> void expect_listed(const Keys &keys, const char *what) {
  for (const auto &key : keys)
    EXPECT_NE(setting_listed(std::string(key).c_str()), nullptr)
        << what << " reads \"" << key << "\", which the settings listing (src/dispatch/settings_list.cpp) lacks";
}
