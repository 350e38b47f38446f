/*
 * Converts RADIUS user and client lists to tab-separated text and back. Both loaders go through
 * records, which splits a file into lines and fields before unescaping, so an escaped tab or line
 * end is never taken for a separator. They append to *out without clearing it, and return false
 * when the file can't be read. The text functions only build a string; storing it is left to the
 * caller.
 */
#include "platform/radiusdb.h"

#include <cstdlib>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/values.h"

std::string radiusdb_dir() {
  // A variable set to the empty string counts as unset.
  const char *d = getenv("RADIUS_STORE_DIR");
  return d && d[0] ? d : "/jffs/etc/freeradius/db";
}

static std::string escape(const std::string &s) {
  std::string o;
  // Unsigned, so that bytes from 0x80 up (UTF-8 names) don't compare as negative and get escaped
  // where char is signed.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '%')
      strappendf(o, "%%%02X", c);
    else
      o += static_cast<char>(c);
  }
  return o;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static bool unescape(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Both digits must be present: "a%4" has i = 1 and size 3, so it is refused, while "%41" gives
    // 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= s.size() || hexval(s[i + 1]) < 0 || hexval(s[i + 2]) < 0) return false;
    *out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
    i += 2;
  }
  return true;
}

// The records of a store file: each line's fields, unescaped; lines of
// another field count are skipped.
static bool records(const char *name, size_t nfields, std::vector<std::vector<std::string>> *out) {
  std::string text;
  if (!read_file((radiusdb_dir() + "/" + name).c_str(), text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line end is still read.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    std::vector<std::string> f;
    size_t a = 0;
    bool ok = true;
    for (;;) {
      size_t b = line.find('\t', a);
      std::string v;
      ok &= unescape(line.substr(a, b == std::string::npos ? std::string::npos : b - a), &v);
      f.push_back(v);
      if (b == std::string::npos) break;
      a = b + 1;
    }
    // A blank line yields one empty field, so the count drops it too.
    if (ok && f.size() == nfields) out->push_back(f);
  }
  return true;
}

static bool number(const std::string &s, long *out) { return parse_int_in(s.c_str(), 0, 999999999, out); }

bool loadradiusdb(std::vector<radius_user> *out) {
  std::vector<std::vector<std::string>> recs;
  if (!records("users", 6, &recs)) return false;
  for (const auto &f : recs) {
    radius_user u;
    u.active = f[0] == "1";
    u.name = f[1];
    u.password = f[2];
    // One bad number drops the whole user, not just that field.
    if (!number(f[3], &u.down) || !number(f[4], &u.up) || !number(f[5], &u.expiry)) continue;
    out->push_back(u);
  }
  return true;
}

bool loadradiusclientdb(std::vector<radius_client> *out) {
  std::vector<std::vector<std::string>> recs;
  if (!records("clients", 3, &recs)) return false;
  for (const auto &f : recs) {
    radius_client c;
    c.active = f[0] == "1";
    c.address = f[1];
    c.secret = f[2];
    out->push_back(c);
  }
  return true;
}

// Fields go out in the order loadradiusdb reads them; change both together.
std::string radiusdb_text(const std::vector<radius_user> &users) {
  std::string t;
  for (const auto &u : users)
    strappendf(t, "%d\t%s\t%s\t%ld\t%ld\t%ld\n", u.active ? 1 : 0, escape(u.name).c_str(), escape(u.password).c_str(),
               u.down, u.up, u.expiry);
  return t;
}

std::string radiusclientdb_text(const std::vector<radius_client> &clients) {
  std::string t;
  for (const auto &c : clients)
    strappendf(t, "%d\t%s\t%s\n", c.active ? 1 : 0, escape(c.address).c_str(), escape(c.secret).c_str());
  return t;
}
