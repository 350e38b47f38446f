// The rules text of one firewall build and the writers every rule group uses.
//
// A build writes its lines into the section being built (mangle, nat or
// filter) held in memory; the apply step writes the whole text to the rules
// file "/tmp/.ipt" in one go and loads it with iptables-restore.
#pragma once
#include <string>
#include "platform/fmt.h"

// Where the writers append; set by the builder for each section in turn.
// With no section set, lines are dropped.
void ipt_set_output(std::string *section);

// One line: the prefix and one space when prefix is not null, the formatted
// text, a newline.
void ipt_write(const char *prefix, const char *fmt, ...) OV_PRINTF(2, 3);
// Fixed-prefix writers.
void ipt_line(const char *fmt, ...) OV_PRINTF(1, 2);         // no prefix
void ipt_prerouting(const char *fmt, ...) OV_PRINTF(1, 2);   // "-A PREROUTING"
void ipt_postrouting(const char *fmt, ...) OV_PRINTF(1, 2);  // "-A POSTROUTING"
void ipt_forward(const char *fmt, ...) OV_PRINTF(1, 2);      // "-A FORWARD"
void ipt_input(const char *fmt, ...) OV_PRINTF(1, 2);        // "-A INPUT"
void ipt_append(const char *fmt, ...) OV_PRINTF(1, 2);       // "-A" (text starts with the chain)

// The three verdict words of this build, set from "log_enable" and
// "log_level" (see fw_set_targets).
extern char target_drop[16];
extern char target_accept[16];
extern char target_reject[64];
// The log level in effect: "log_level" when "log_enable" is 1, else 0.
int fw_log_level();
void fw_set_targets();

// Filter-table lines that the nat builders produce while the nat section is
// written (each a complete line ending in a newline); the FORWARD builder
// writes them into the filter section.
std::string &pending_forward_rules();
void add_pending_forward_rule(const char *line);
