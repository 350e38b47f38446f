// The one table of hostile values fed into the settings that builders read.
// Each carries the marker INJECTED where an unchecked value would make it
// start a line, an option, a field or a command.
#pragma once
#include <string>
#include <vector>

inline const std::vector<std::string> &hostile_values() {
  static const std::vector<std::string> v = {
      "a b",          "\"INJECTED",       "'INJECTED",        "x\nINJECTED=1",      "x\r\nINJECTED=1",
      "x;INJECTED",   "$(INJECTED)",      "`INJECTED`",       "x > INJECTED",       "x\tINJECTED",
      "-INJECTED",    "--INJECTED=1",     "x\n-A INPUT -j INJECTED",                 "",
      std::string(5000, 'A') + "\nINJECTED",
  };
  return v;
}
