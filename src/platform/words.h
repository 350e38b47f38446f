// Word lists: settings lists are separated words; fields within a word are
// separated by ">" (some lists also "<", ":" or ",").
//
// Nothing is ever cut to fit a buffer: a word or field longer than its
// buffer is refused as a whole (see each function), so that what is left
// of an entry can never read as another, shorter entry.
#pragma once
#include <cstddef>

// Any run of separator characters separates words; leading ones are skipped.
// Copies the first word of list into word and returns the position after
// it, or nullptr when the list holds no further word (word is then "").
// A word longer than size-1 characters is not copied: word is then "" and
// the position after the whole word is returned. A word is never empty
// otherwise, so "" is a word too long for its buffer: the caller refuses
// that entry and goes on.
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
// word has fewer fields or the field is longer than size-1 characters (out
// is then ""). A caller that takes a missing field as absent checks
// fields_fit first, so that a field too long never reads as an absent one.
char *getentrybyidx(char *out, size_t size, const char *word, int idx);
char *getentrybyidx_d(char *out, size_t size, const char *word, int idx, const char *seps);
// True when no field of word (fields separated by any of seps) is longer
// than size-1 characters.
bool fields_fit(const char *word, size_t size, const char *seps = "><:,");
