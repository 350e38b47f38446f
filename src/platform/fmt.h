// Bounded formatting helpers and the growing-string formatter.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

#define OV_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Formats into buf (size is the whole buffer); the result is always
// NUL-terminated and truncated to fit. Returns the length that was written.
size_t ov_snprintf(char *buf, size_t size, const char *fmt, ...) OV_PRINTF(3, 4);
// Appends src to the string in buf without letting it exceed size - 1
// characters; always terminated. Returns buf.
char *ov_strncat(char *buf, const char *src, size_t size);
// Memory that lives until the process exits (the process is short-lived).
[[nodiscard]] void *ov_malloc(size_t size);

// Formats into a new std::string; the normal way to build text.
std::string strfmt(const char *fmt, ...) OV_PRINTF(1, 2);
// Appends formatted text to out.
void strappendf(std::string &out, const char *fmt, ...) OV_PRINTF(2, 3);
// The same with a va_list, for formatting functions of their own.
void vstrappendf(std::string &out, const char *fmt, va_list ap) OV_PRINTF(2, 0);
