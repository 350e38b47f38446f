/*
 * Computes MD5 digests and, from many of them, password hashes of the form $1$salt$hash. Each
 * digest takes a fresh md5_ctx, input through update in pieces of any size, and one call of final,
 * which adds the padding as further input, so the context cannot be continued afterwards.
 * md5_crypt chains such digests over key and salt. zencrypt supplies it with a random salt and
 * copies the result into the caller's buffer.
 */
#include "platform/md5crypt.h"

#include <sys/random.h>

#include <cstring>

namespace {
struct md5_ctx {
  uint32_t s[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t len = 0;
  uint8_t buf[64];
};

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must be 1 to 31, since a shift by 32 is undefined; R holds 4 to 23.
uint32_t rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void block(md5_ctx &c, const uint8_t *p) {
  uint32_t m[16];
  // The words are put together byte by byte, lowest first, so the result does not depend on the
  // host's byte order or on p's alignment.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
           uint32_t(p[i * 4 + 3]) << 24;
  uint32_t a = c.s[0], b = c.s[1], cc = c.s[2], d = c.s[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & cc) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & cc);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ cc ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = cc ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = cc;
    cc = b;
    b = b + rol(a + f + K[i] + m[g], R[i]);
    a = t;
  }
  c.s[0] += a;
  c.s[1] += b;
  c.s[2] += cc;
  c.s[3] += d;
}

void update(md5_ctx &c, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // len counts all input so far, so its remainder by 64 is also how many bytes wait in buf.
  size_t have = c.len % 64;
  c.len += n;
  if (have) {
    size_t take = 64 - have < n ? 64 - have : n;
    memcpy(c.buf + have, p, take);
    p += take;
    n -= take;
    // The block is still not full, so everything was stored; going on would copy to the start of
    // buf over the waiting bytes.
    if (have + take < 64) return;
    block(c, c.buf);
  }
  for (; n >= 64; n -= 64, p += 64) block(c, p);
  memcpy(c.buf, p, n);
}

void final(md5_ctx &c, uint8_t out[16]) {
  // Taken before the padding, because update adds the padding to len as well. For 3 bytes of input
  // this is 24; the 0x80 and 52 zeros bring the length to 56, and the 8 length bytes complete the
  // block.
  uint64_t bits = c.len * 8;
  uint8_t pad = 0x80;
  update(c, &pad, 1);
  uint8_t zero = 0;
  while (c.len % 64 != 56) update(c, &zero, 1);
  uint8_t lb[8];
  for (int i = 0; i < 8; ++i) lb[i] = uint8_t(bits >> (8 * i));
  update(c, lb, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = uint8_t(c.s[i] >> (8 * j));
}

const char kB64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes n characters of six bits each, the lowest bits first, which is the reverse of the usual
// base64 order.
void to64(std::string &out, uint32_t v, int n) {
  while (n-- > 0) {
    out += kB64[v & 0x3f];
    v >>= 6;
  }
}
}  // namespace

void md5_digest(std::string_view data, uint8_t out[16]) {
  md5_ctx c;
  update(c, data.data(), data.size());
  final(c, out);
}

std::string md5_hex(std::string_view data) {
  uint8_t d[16];
  md5_digest(data, d);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// For "$1$abc$xyz" this is "abc"; without the prefix, a closing '$' or any salt between them it is
// empty.
std::string md5_crypt_salt(std::string_view hash) {
  if (hash.substr(0, 3) != "$1$") return "";
  hash.remove_prefix(3);
  size_t end = hash.find('$');
  if (end == std::string_view::npos || end == 0) return "";
  return std::string(hash.substr(0, end));
}

std::string md5_crypt(std::string_view key, std::string_view salt) {
  // salt may be a bare salt or a whole stored hash, so a password can be checked by passing the
  // stored hash and comparing the results.
  if (salt.substr(0, 3) == "$1$") salt.remove_prefix(3);
  size_t end = salt.find('$');
  if (end != std::string_view::npos) salt = salt.substr(0, end);
  if (salt.size() > 8) salt = salt.substr(0, 8);
  for (char ch : salt)
    if (!strchr(kB64, ch) || !ch) return "";
  md5_ctx alt;
  update(alt, key.data(), key.size());
  update(alt, salt.data(), salt.size());
  update(alt, key.data(), key.size());
  uint8_t fin[16];
  final(alt, fin);
  md5_ctx ctx;
  update(ctx, key.data(), key.size());
  update(ctx, "$1$", 3);
  update(ctx, salt.data(), salt.size());
  // Adds as many bytes of the first digest as the key is long, repeating it: a key of 20 bytes
  // takes 16 and then 4.
  for (size_t n = key.size(); n > 0; n -= n > 16 ? 16 : n) update(ctx, fin, n > 16 ? 16 : n);
  // One byte for each bit of the key length, lowest first: a NUL for a 1, the key's first byte for
  // a 0. Length 5 adds NUL, first byte, NUL. An empty key skips the loop.
  for (size_t n = key.size(); n; n >>= 1) update(ctx, (n & 1) ? "\0" : key.data(), 1);
  final(ctx, fin);
  // Each round hashes the digest of the round before, so the order of the updates is part of the
  // format; changing it would make stored hashes stop matching.
  for (int i = 0; i < 1000; ++i) {
    md5_ctx c;
    if (i & 1)
      update(c, key.data(), key.size());
    else
      update(c, fin, 16);
    if (i % 3) update(c, salt.data(), salt.size());
    if (i % 7) update(c, key.data(), key.size());
    if (i & 1)
      update(c, fin, 16);
    else
      update(c, key.data(), key.size());
    final(c, fin);
  }
  std::string out = "$1$";
  out.append(salt);
  out += '$';
  // The digest bytes go out in this fixed shuffled order, 22 characters in all.
  to64(out, uint32_t(fin[0]) << 16 | uint32_t(fin[6]) << 8 | fin[12], 4);
  to64(out, uint32_t(fin[1]) << 16 | uint32_t(fin[7]) << 8 | fin[13], 4);
  to64(out, uint32_t(fin[2]) << 16 | uint32_t(fin[8]) << 8 | fin[14], 4);
  to64(out, uint32_t(fin[3]) << 16 | uint32_t(fin[9]) << 8 | fin[15], 4);
  to64(out, uint32_t(fin[4]) << 16 | uint32_t(fin[10]) << 8 | fin[5], 4);
  to64(out, fin[11], 2);
  return out;
}

const char *zencrypt(const char *text, char *buf, size_t size) {
  if (!buf || !size) return nullptr;
  buf[0] = 0;
  uint8_t rnd[8];
  if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return nullptr;
  std::string salt;
  // 256 is a multiple of 64, so the mask leaves all 64 characters equally likely.
  for (uint8_t b : rnd) salt += kB64[b & 0x3f];
  std::string h = md5_crypt(text ? text : "", salt);
  // With the 8-character salt the hash has 34 characters, so buf needs 35 bytes. On failure buf
  // stays an empty string.
  if (h.empty() || h.size() + 1 > size) return nullptr;
  memcpy(buf, h.c_str(), h.size() + 1);
  return buf;
}
