// The config installer: a daemon's generated file replaces the one the
// running daemon uses only once the daemon's own check mode accepts it.
#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <string_view>

// The word of a check's command line that stands for the file to check.
inline constexpr char CHECKED_FILE[] = "{}";

// How long a check may run, in seconds: a check cut off counts as a refusal.
enum { CHECK_TIMEOUT = 5 };

// Installs text as path (mode as for write_file), checked first when check
// is not empty: text goes to a fresh temporary file beside path (so the
// files it names resolve as they will from path), check runs with
// CHECKED_FILE replaced by that file's name (install_checked(..., {"dnsmasq",
// "--test", "-C", CHECKED_FILE})) for at most timeout seconds, and only when
// it exits 0 is the file renamed over path. 0 when installed. When the check
// refuses it, exits otherwise, cannot be run or is cut off, the temporary
// file is removed, path is left as it was, the failure is reported through
// kit/outcome.h as "<service>: configuration refused, keeping the running
// one: <the check's first line>" and 1 is returned. -1 (logged) when the file
// cannot be written. Without a check, the file is written as write_file does.
int install_checked(const char *service, const char *path, std::string_view text, mode_t mode,
                    std::initializer_list<const char *> check, int timeout = CHECK_TIMEOUT);
