// The one file writer: whole files, atomically, with their final mode.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

// Writes content to a temporary file in path's directory (a fresh file
// under an unpredictable name, never through a symlink), set to
// mode (0600 for secrets, 0700 for scripts, 0644 otherwise), fsyncs it when
// sync is true, and renames it over path. 0 on success, -1 (logged) if not;
// path is then unchanged.
[[nodiscard]] int write_file(const char *path, std::string_view content, mode_t mode = 0644, bool sync = false);
// Reads a whole file; false when it cannot be read.
[[nodiscard]] bool read_file(const char *path, std::string &out);
// True when value can stand in a config file line: no newline, carriage
// return or NUL, and none of the characters in forbidden. A caller skips a
// value that fails this and logs it under the key's name. This is the
// file's rule, not a kind of value (those are in platform/values.h): it
// holds for any text, a password or a URL, and what else is forbidden
// depends on the file's quoting.
bool cfg_value_ok(std::string_view value, const char *forbidden = "");
