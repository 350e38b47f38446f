// Settings fixtures: "key=value" lines, '#' starts a comment line, stored
// into the settings store as they stand.
#pragma once
#include <string>

#include "platform/file.h"
#include "platform/nvram.h"

// "" when every pair was stored, else what was wrong.
inline std::string load_settings_file(const std::string &path) {
  std::string text;
  if (!read_file(path.c_str(), text)) return "cannot read " + path;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return "no '=' in " + line;
    if (nvram_set(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str()) != 0) return "cannot set " + line;
  }
  return "";
}
