// The seam's recording mode (the dry run): reads stay real, every change is
// printed instead of done. Each changing primitive of platform/ asks
// dry_run() first and, when it is on, prints one line through dry_line and
// does nothing else (a program is taken as having succeeded).
//
// On when SERVICE_DRY_RUN is "1" in the environment (read once); dry_run_on
// sets it there too, so that anything this process hands the environment to
// inherits it. The lines go to standard output, indented four spaces per
// nesting level (dry_nest: a service_call's effects stand under it).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/fmt.h"

bool dry_run();
// Turns the dry run on for this process and its children.
void dry_run_on();
// Unit tests: off again (what a dry run kept in this process is then unseen).
void dry_run_off();

// The nesting depth for a nested run of this program (a dry run runs this
// program again for real, as it records too): SERVICE_DRY_RUN_DEPTH in the
// child's environment starts its lines that deep.
int dry_depth();

// One line at the current nesting depth, on standard output (flushed);
// control bytes other than a tab are written as \xHH, so it never breaks.
void dry_line(const char *fmt, ...) OV_PRINTF(1, 2);

// While one lives, dry_line indents one level deeper.
struct dry_nest {
  dry_nest();
  ~dry_nest();
  dry_nest(const dry_nest &) = delete;
  dry_nest &operator=(const dry_nest &) = delete;
};

// A file write: "file PATH MODE: new, N lines" or ": unchanged", or
// ": changed" followed by the unified diff against the current file.
void dry_file(const char *path, std::string_view content, mode_t mode);

// A unified diff (3 lines of context) of old_text to new_text, headed
// "--- PATH" / "+++ PATH"; "" when they are equal. A last line without a
// newline is followed by "\ No newline at end of file", as diff writes it.
std::string unified_diff(std::string_view old_text, std::string_view new_text, const char *path);

// The names of the processes a dry run has signalled to end: pidof treats
// them as gone, so a stop's wait ends as it would once they exit.
void dry_gone(const char *name);
bool dry_is_gone(const char *name);

// Runs inside one of these only read (iptables-save, the firewall's
// feature probes that undo themselves): in a dry run they run for real,
// and the line says so, so that what is built from them is what a real run
// builds.
struct dry_reads {
  dry_reads();
  ~dry_reads();
  dry_reads(const dry_reads &) = delete;
  dry_reads &operator=(const dry_reads &) = delete;
};
// True inside a dry_reads scope.
bool dry_reads_now();
