#include "platform/values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// ---- numbers ------------------------------------------------------------------

bool parse_count(const char *text, unsigned max_digits, unsigned long long lo, unsigned long long hi,
                 unsigned long long *out) {
  if (!text || !*text) return false;
  unsigned long long v = 0;
  unsigned digits = 0;
  for (const char *p = text; *p; ++p) {
    if (!is_digit(*p) || ++digits > max_digits) return false;
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (ULLONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

bool parse_int_in(const char *text, long lo, long hi, long *out) {
  if (!text) return false;
  bool negative = *text == '-';
  unsigned long long u;
  if (!parse_count(text + (negative ? 1 : 0), 9, 0, 999999999, &u)) return false;
  long v = negative ? -static_cast<long>(u) : static_cast<long>(u);
  if (v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

bool parse_c_number(const char *text, unsigned long long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (*end != '\0' || errno != 0) return false;
  if (out) *out = v;
  return true;
}
