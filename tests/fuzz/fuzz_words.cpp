// The word-list splitters: every word they hand out fits its buffer, is
// terminated, holds no separator and is the whole word of the list; a word
// too long for the buffer comes out as "", never cut.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "platform/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t bufsize = 2 + data[0] % 23;  // small buffers find the edge cases (one byte holds no word)
  std::string seps = data[1] % 2 ? " " : "><:, ";
  std::string list = fuzz_text(data + 2, size - 2);
  char word[32];
  int n = 0;
  for (const char *next = foreach_first(list.c_str(), word, seps.c_str(), bufsize); next;
       next = foreach_last(next, word, seps.c_str(), bufsize)) {
    size_t len = strnlen(word, sizeof(word));
    if (len >= bufsize || strpbrk(word, seps.c_str())) abort();
    // The word of the list that ends at next.
    size_t whole = 0;
    while (next - whole > list.c_str() && !strchr(seps.c_str(), next[-1 - static_cast<long>(whole)])) ++whole;
    if (whole == 0 || (len == 0 ? whole < bufsize : whole != len)) abort();
    if (++n > 100000) abort();
  }
  char field[16];
  for (int idx = -1; idx < 6; ++idx) {
    if (getentrybyidx(field, 1 + data[0] % sizeof(field), list.c_str(), idx) &&
        strnlen(field, sizeof(field)) >= 1 + data[0] % sizeof(field))
      abort();
  }
  return 0;
}
