// The firewall ruleset builder: settings and a few run-time facts in, the
// complete rules text out. It runs no program and changes nothing; the
// apply step (firewall.h) gathers the facts, loads the text and runs the
// commands the build asks for.
#pragma once
#include <string>

#include "firewall/fw_types.h"

fw_ruleset build_ruleset(const fw_env &env);

// The smallest set of CIDR blocks covering first..last, lowest first, each
// "a.b.c.d/n " (with a trailing space), appended to out. Empty for a bad
// range.
void range_to_cidrs(const char *first, const char *last, std::string &out);
