/*
 * Splits separated text in place: a word walk carries a position inside the caller's list between
 * calls, so the list must outlive it, while field lookups rescan from the start.
 */
#include "platform/words.h"

#include <cstring>

const char *foreach_first(const char *list, char *word, const char *seps, size_t size) {
  if (size == 0) return nullptr;
  word[0] = '\0';
  if (!list) return nullptr;
  if (!seps) seps = " ";
  const char *p = list + strspn(list, seps);
  if (!*p) return nullptr;
  size_t len = strcspn(p, seps);
  // A word too long leaves "" but still returns its end: with size 4, "abcd ef" gives "", then
  // "ef".
  if (len < size) {
    memcpy(word, p, len);
    word[len] = '\0';
  }
  return p + len;
}

const char *foreach_last(const char *pos, char *word, const char *seps, size_t size) {
  return foreach_first(pos, word, seps, size);
}

char *getentrybyidx_d(char *out, size_t size, const char *word, int idx, const char *seps) {
  if (size == 0) return nullptr;
  out[0] = '\0';
  if (!word || idx < 0 || !seps) return nullptr;
  // Every separator ends a field, so empty fields keep their place.
  const char *p = word;
  for (int i = 0; i < idx; ++i) {
    p += strcspn(p, seps);
    // In "a>>b" index 1 is an empty field, index 2 is "b", and index 3 ends here.
    if (!*p) return nullptr;
    ++p;
  }
  size_t len = strcspn(p, seps);
  if (len >= size) return nullptr;
  memcpy(out, p, len);
  out[len] = '\0';
  return out;
}

char *getentrybyidx(char *out, size_t size, const char *word, int idx) {
  return getentrybyidx_d(out, size, word, idx, "><:,");
}

bool fields_fit(const char *word, size_t size, const char *seps) {
  if (!word || !seps) return true;
  for (const char *p = word;; ++p) {
    size_t len = strcspn(p, seps);
    if (len >= size) return false;
    p += len;
    // Must precede the loop's ++p, which would step past the terminator.
    if (!*p) return true;
  }
}
