/*
 * Formats and appends text either into fixed buffers, cutting it to fit, or into strings that
 * grow, where strfmt and strappendf both hand their arguments to vstrappendf.
 */
#include "platform/fmt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t ov_snprintf(char *buf, size_t size, const char *fmt, ...) {
  if (size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  buf[size - 1] = '\0';
  // vsnprintf returns the length of the uncut text: 12 with a buffer of 8 means 7 characters were
  // kept, so 7 is returned.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

char *ov_strncat(char *buf, const char *src, size_t size) {
  if (size == 0) return buf;
  size_t have = strnlen(buf, size);
  if (have >= size) {  // not terminated within size: terminate it
    buf[size - 1] = '\0';
    return buf;
  }
  size_t room = size - 1 - have;
  size_t add = strnlen(src, room);
  memcpy(buf + have, src, add);
  buf[have + add] = '\0';
  return buf;
}

void *ov_malloc(size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void *p = malloc(size ? size : 1);
  if (!p) abort();  // nothing sensible is left to do on a router out of memory
  return p;
}

void vstrappendf(std::string &out, const char *fmt, va_list ap) {
  char small[256];
  va_list copy;
  // Formatting uses up a va_list, so the first try works on a copy and ap stays fresh for the
  // second pass.
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  size_t old = out.size();
  // One byte more for the NUL vsnprintf writes; the last resize drops it.
  out.resize(old + static_cast<size_t>(n) + 1);
  vsnprintf(&out[old], static_cast<size_t>(n) + 1, fmt, ap);
  out.resize(old + static_cast<size_t>(n));
}

std::string strfmt(const char *fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  vstrappendf(out, fmt, ap);
  va_end(ap);
  return out;
}

void strappendf(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vstrappendf(out, fmt, ap);
  va_end(ap);
}
