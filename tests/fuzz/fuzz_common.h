// Shared by the fuzz targets: settings from a fixture file, line checks, and
// the netlink replay directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/nvram.h"
#include "settings_fixture.h"

// The settings of a fixture under tests/data; a bad fixture ends the run.
inline void fuzz_load_settings(const char *path) {
  if (!load_settings_file(path).empty()) abort();
}

// The input as a string without NUL bytes (settings values cannot hold one).
inline std::string fuzz_text(const uint8_t *data, size_t size) {
  std::string s(reinterpret_cast<const char *>(data), size);
  for (char &c : s)
    if (c == '\0') c = ' ';
  return s;
}

// A fresh netlink replay directory in the build tree (the fuzzer runs from
// the checkout's root), named in SERVICE_NL_REPLAY for the rest of the run;
// its absolute path. A directory that cannot be made ends the run.
inline std::string fuzz_replay_dir(const char *prefix) {
  std::string tmpl = std::string("build/fuzz/") + prefix + "-XXXXXX";
  char *d = mkdtemp(tmpl.data());
  if (!d) abort();
  char *abs = realpath(d, nullptr);
  std::string s = abs ? abs : "";
  free(abs);
  if (s.empty()) abort();
  setenv("SERVICE_NL_REPLAY", s.c_str(), 1);
  return s;
}
