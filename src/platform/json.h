// A small strict JSON reader and the string escaping of a writer: for the
// files daemons write back (a flat object of scalars) and for list settings
// held as JSON. Pure: no store, no log, no system call.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct json_member;

struct json_value {
  enum kind_t { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  // BOOL: "true" or "false"; NUMBER: the number as written; STRING: the
  // decoded text (escapes resolved, \u as UTF-8; a \u0000 makes the text
  // no string: refused).
  std::string text;
  std::vector<json_value> items;                              // ARRAY
  std::vector<json_member> members;                           // OBJECT, in file order

  // The member of that name (the last one when it repeats), or null.
  const json_value *get(std::string_view name) const;
};

// A member of an object: its name and its value.
struct json_member {
  std::string first;
  json_value second;
};

// Parses the whole text as one JSON value (white space around it allowed).
// False on any syntax error, on nesting deeper than max_depth, on a string
// that is not valid UTF-8 or holds a NUL; *error (when given) then says
// where.
[[nodiscard]] bool json_parse(std::string_view text, json_value *out, std::string *error = nullptr,
                              int max_depth = 16);

// The text as a JSON string literal, with its double quotes: '"', '\\' and
// every byte below 0x20 and 0x7f escaped, so that it can never end the
// string or the line it stands on.
std::string json_quote(std::string_view text);

// Parses text as a JSON object and gives its member name as text: a
// boolean as "1" or "0", an integer as "%d" (clamped to the int range), a
// fraction or exponent number as "%f", a string as it is. False (out
// untouched) for text that is no JSON object (a cut line, say), a missing
// member or one of another type (null, object, array). For the status
// lines modem tools print.
bool json_field_text(const char *text, const char *name, std::string *out);
