// Access restrictions: up to 20 numbered groups of LAN clients (by MAC,
// address or destination port), each with a schedule and either a plain
// deny or a set of blocked services, web hosts and URL keywords. The
// FORWARD chain sends LAN traffic to lan2wan; lan2wan jumps to grp_N while
// group N is active; grp_N sends the group's clients to the verdict (drop,
// or advgrp_N with the blocked services).
//
// The pure parts (schedules, the group chains, the state files' texts) take
// the clock as an argument; the commands that switch a group on and off
// between builds are in firewall.h.
#pragma once
#include <string>

#include "firewall/fw_types.h"

enum { ACL_GROUPS = 20 };

// The clock schedules are judged by: hour * 100 + minute, weekday 0..6
// (0 Sunday).
struct acl_clock {
  int now = 0;
  int wday = 0;
};
// The local time now.
acl_clock acl_read_clock();

// now lies in the window start..end (hours and minutes). A window whose
// start is not before its end runs across midnight: now >= start or
// now <= end.
bool time_in_window(const acl_clock &clk, int sh, int sm, int eh, int em);
// A days list: comma-separated day numbers 0..6 and ranges "a-b" (a <= b).
// The days as a bit mask (bit d for day d); false for anything else.
bool parse_days(const char *text, unsigned *mask);
// The list as the scheduler takes it: runs of days as "a-b", others alone.
std::string days_text(unsigned mask);
// Today's weekday is in the days list (false for a bad list).
bool day_matches(const acl_clock &clk, const char *days);

// A schedule "H:M H:M DAYS" (hours 0-23, minutes 0-59, a days list).
struct acl_schedule {
  int sh = 0, sm = 0, eh = 0, em = 0;
  unsigned days = 0;
};
bool parse_schedule(const char *text, acl_schedule *out);
// 0: no schedule or not now; 1: always ("0:0 23:59 0-0" or "0-6"); 2: inside
// its window now. After midnight a window across midnight belongs to the
// day before: it is on when that day is listed.
int tod_status_of(const acl_clock &clk, const char *tod);
// The same for group n's "filter_tod%d".
int tod_status(const acl_clock &clk, int n);

// The two scheduler lines of a timed group: the add on the listed days, the
// del at the end of the window (on the day after each listed day when the
// window runs across midnight).
std::string crontab_lines(int n, const acl_schedule &s);

// The catalogue of services a group can block: definitions separated by
// "<&nbsp;>", each "$NAME:", "$PROT:" and "$PORT:" with a three-digit length,
// ":" and the text.
const char *get_filter_services();

// The telemetry address tables (5 bytes each: four octets and a prefix
// length; the prefix is unused in the second table).
extern const unsigned char kWindowsTelemetry[167][5];
extern const unsigned char kUbntTelemetry[15][5];

// "/tmp/.rule" tokens: the state of each group, "0" or "1".
// Reads the file's text into states (ACL_GROUPS of them); false when it is
// not exactly 20 "0,"/"1," tokens (a final newline allowed).
bool parse_rule_file(const std::string &text, int states[ACL_GROUPS]);
std::string rule_file_text(const int states[ACL_GROUPS]);

