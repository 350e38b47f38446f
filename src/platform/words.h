// Word lists: settings lists are separated words; fields within a word are
// separated by ">" (some lists also "<", ":" or ",").
#pragma once
#include <cstddef>

// Any run of separator characters separates words; leading ones are skipped.
// Copies the first word of list into word (at most size-1 characters, the
// rest of an over-long word is skipped) and returns the position after it,
// or nullptr when the list holds no further word (word is then "").
const char *foreach_first(const char *list, char *word, const char *seps, size_t size);
// The same from a position returned by the previous call.
const char *foreach_last(const char *pos, char *word, const char *seps, size_t size);

// foreach_word(word, list, next) { ... } walks the space-separated words
// (word is a char array).
#define foreach_word(word, list, next)                                         \
  for (const char *next = foreach_first((list), (word), " ", sizeof(word)); \
       next != nullptr; next = foreach_last(next, (word), " ", sizeof(word)))

// Field idx (from 0) of word, fields separated by any of "><:,"; the field
// goes to out (at most size-1 characters). Returns out, or nullptr when the
// word has fewer fields (out is then "").
char *getentrybyidx(char *out, size_t size, const char *word, int idx);
char *getentrybyidx_d(char *out, size_t size, const char *word, int idx, const char *seps);
