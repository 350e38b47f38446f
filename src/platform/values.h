// Settings and event values parsed into typed values: one function per kind
// of value, each pure (no store, no log, no system call). Each takes the
// whole text and is true only when all of it is a value of its kind; the
// value then goes to the out-parameter, which may be null where the caller
// only checks. A null text is no value of any kind.
#pragma once
#include <cstddef>

// ---- numbers ------------------------------------------------------------------

// An integer in [lo, hi] as a setting holds it: an optional '-' and 1 to 9
// decimal digits (leading zeros allowed), nothing else.
[[nodiscard]] bool parse_int_in(const char *text, long lo, long hi, long *out);
// A count as udhcpc, pppd and the settings lists give it: decimal digits
// only (no sign, no space, leading zeros allowed), 1 to max_digits of them,
// the value in [lo, hi]. A value too large for 64 bits is none.
[[nodiscard]] bool parse_count(const char *text, unsigned max_digits, unsigned long long lo, unsigned long long hi,
                               unsigned long long *out);
// A number of a command argument as C writes it: decimal, "0x" hexadecimal
// or leading-zero octal, read as strtoull reads it (white space before it
// and a sign are taken too, so it is no kind for a value that goes into a
// file or a command line).
[[nodiscard]] bool parse_c_number(const char *text, unsigned long long *out);
