/*
 * Reads JSON text into a tree of json_value by recursive descent, and writes text back as quoted
 * literals. json_parse runs one reader over the text; its methods share the position i, each
 * starting where the one before stopped, and report errors by returning false, which every caller
 * passes straight up. The finished tree is handed out only when the whole text has been accepted.
 * json_field_text builds on this to fetch one scalar member of an object as plain text.
 */
#include "platform/json.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <cstdio>

const json_value *json_value::get(std::string_view name) const {
  const json_value *found = nullptr;
  // The scan goes on after a match so that the last of several equal names wins; {"a":1,"a":2}
  // gives 2. The pointer goes into members and is valid only while that vector stays unchanged.
  for (auto &m : members)
    if (m.first == name) found = &m.second;
  return found;
}

namespace {

struct reader {
  std::string_view s;
  size_t i = 0;
  std::string why;

  // Keeps the first message, with the position reached at that moment, and returns false so that
  // callers can write return fail(...).
  bool fail(const char *what) {
    if (why.empty()) {
      char b[96];
      snprintf(b, sizeof b, "%s at byte %zu", what, i);
      why = b;
    }
    return false;
  }
  void skip_ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool literal(const char *word) {
    size_t n = std::char_traits<char>::length(word);
    // substr stops at the end of the text, so a cut word such as "tru" compares unequal instead of
    // being read past. Letters after a matching word are left for the caller, which finds no
    // comma, bracket or end there and refuses them.
    if (s.substr(i, n) != word) return fail("unknown word");
    i += n;
    return true;
  }
  // Splits the code point into groups of six bits, the highest in the lead byte: 0xe9 becomes 0xc3
  // 0xa9. It checks nothing itself; surrogates and zero are refused by string() before the call.
  static void put_utf8(std::string &out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  bool hex4(unsigned *cp) {
    if (i + 4 > s.size()) return fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    *cp = v;
    return true;
  }
  // One UTF-8 sequence starting at s[i] (a lead byte >= 0x80), copied.
  bool utf8_seq(std::string &out) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int more;
    unsigned cp;
    // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only code
    // points beyond 0x10ffff, so they fail here along with stray continuation bytes.
    if (c >= 0xc2 && c <= 0xdf) more = 1, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) more = 2, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) more = 3, cp = c & 0x07;
    else return fail("not UTF-8");
    // The last byte of the sequence is at i + more, which must still lie inside the text.
    if (i + static_cast<size_t>(more) >= s.size()) return fail("not UTF-8");
    for (int k = 1; k <= more; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xc0) != 0x80) return fail("not UTF-8");
      cp = (cp << 6) | (d & 0x3f);
    }
    // Refuses code points written with more bytes than they need, those past the Unicode range,
    // and surrogates. Two-byte sequences need no length check, as a lead byte from 0xc2 up already
    // gives at least 0x80.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return fail("not UTF-8");
    out.append(s.substr(i, static_cast<size_t>(more) + 1));
    i += static_cast<size_t>(more) + 1;
    return true;
  }
  // Called with i on the opening quote; on success i is just past the closing one. Decoded text is
  // appended to out, so out must come in empty, and after a failure it may hold part of the
  // string.
  bool string(std::string &out) {
    ++i;  // the opening quote
    for (;;) {
      if (i >= s.size()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return fail("control byte in a string");
      if (c >= 0x80) {
        if (!utf8_seq(out)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (++i >= s.size()) return fail("unterminated string");
      char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            unsigned lo;
            if (s.substr(i, 2) != "\\u") return fail("lone surrogate");
            i += 2;
            if (!hex4(&lo)) return false;
            if (lo < 0xdc00 || lo > 0xdfff) return fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            return fail("lone surrogate");
          }
          if (cp == 0) return fail("NUL in a string");
          put_utf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }
  // Checks the JSON number grammar but converts nothing: out gets the characters as written, so no
  // precision is lost here. After a leading 0 no further digit is taken, so "01" stops at the 1
  // and the caller refuses the rest.
  bool number(std::string &out) {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return fail("bad number");
    if (s[i] == '0') {
      ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    } else {
      return fail("bad number");
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("bad number");
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("bad number");
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    out.assign(s.substr(start, i - start));
    return true;
  }
  bool value(json_value &v, int depth) {
    skip_ws();
    if (i >= s.size()) return fail("value expected");
    char c = s[i];
    if (c == '{' || c == '[') {
      // depth is the number of container levels still allowed, and scalars use none: with a limit
      // of 1, [1] passes and [[1]] fails. This also bounds the recursion on the stack.
      if (depth <= 0) return fail("nested too deep");
      bool obj = c == '{';
      v.kind = obj ? json_value::OBJECT : json_value::ARRAY;
      ++i;
      skip_ws();
      // An empty container is recognised only here, before the loop. After a comma the loop
      // demands another member or item, so a trailing comma is an error.
      if (i < s.size() && s[i] == (obj ? '}' : ']')) {
        ++i;
        return true;
      }
      for (;;) {
        skip_ws();
        if (obj) {
          if (i >= s.size() || s[i] != '"') return fail("member name expected");
          std::string name;
          if (!string(name)) return false;
          skip_ws();
          if (i >= s.size() || s[i] != ':') return fail("':' expected");
          ++i;
          // The member is added first and its value parsed in place. The reference stays good
          // during the recursion, which grows only the new value's own vectors.
          v.members.push_back({std::move(name), json_value{}});
          if (!value(v.members.back().second, depth - 1)) return false;
        } else {
          v.items.emplace_back();
          if (!value(v.items.back(), depth - 1)) return false;
        }
        skip_ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == (obj ? '}' : ']')) {
          ++i;
          return true;
        }
        return fail(obj ? "',' or '}' expected" : "',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind = json_value::STRING;
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v.kind = json_value::BOOL;
      v.text = c == 't' ? "true" : "false";
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v.kind = json_value::NUL;
      return literal("null");
    }
    // Whatever starts like nothing above is tried as a number, so a stray character is reported as
    // "bad number".
    v.kind = json_value::NUMBER;
    return number(v.text);
  }
};

}  // namespace

bool json_parse(std::string_view text, json_value *out, std::string *error, int max_depth) {
  reader r{text, 0, {}};
  // Parsed into a local value, so *out keeps its old content when the parse fails. Text left after
  // the first value is a failure too.
  json_value v;
  bool ok = r.value(v, max_depth);
  if (ok) {
    r.skip_ws();
    if (r.i != text.size()) ok = r.fail("text after the value");
  }
  if (!ok) {
    if (error) *error = r.why;
    return false;
  }
  if (out) *out = std::move(v);
  return true;
}

std::string json_quote(std::string_view text) {
  std::string o = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
  // under the c < 0x20 test. As it is, they are copied unchanged, without a check that they form
  // UTF-8.
  for (unsigned char c : text) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  o += '"';
  return o;
}

bool json_field_text(const char *text, const char *name, std::string *out) {
  if (!text || !name) return false;
  json_value root;
  if (!json_parse(text, &root) || root.kind != json_value::OBJECT) return false;
  const json_value *m = root.get(name);
  if (!m) return false;
  switch (m->kind) {
    case json_value::BOOL:
      *out = m->text == "true" ? "1" : "0";
      return true;
    case json_value::NUMBER: {
      char buf[64];
      if (m->text.find_first_of(".eE") == std::string::npos) {
        errno = 0;
        long long v = strtoll(m->text.c_str(), nullptr, 10);
        // strtoll itself stops at the long long limits and sets ERANGE; the sign of its result
        // then picks the int limit. 3000000000 becomes 2147483647, and the next line does the same
        // for negative values that fit a long long.
        if (errno == ERANGE || v > INT_MAX) v = v < 0 ? INT_MIN : INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      } else {
        // A number too long to show is refused, not cut.
        int n = snprintf(buf, sizeof buf, "%f", strtod(m->text.c_str(), nullptr));
        // 1.5 gives "1.500000", while 1e60 needs 61 digits plus the fraction and does not fit.
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
      }
      *out = buf;
      return true;
    }
    case json_value::STRING:
      *out = m->text;
      return true;
    default:
      return false;
  }
}
