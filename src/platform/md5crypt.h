// MD5 and the MD5-crypt password hash ("$1$salt$hash") that the account
// files and the stored administrator credentials hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The 16-byte MD5 digest of data.
void md5_digest(std::string_view data, uint8_t out[16]);
// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

// The MD5-crypt string of key with salt: salt is the text after "$1$" up to
// the next '$' (at most 8 characters are used) or, without that prefix, the
// text itself. "" when the salt holds a character outside [./0-9A-Za-z].
std::string md5_crypt(std::string_view key, std::string_view salt);

// The salt part of an MD5-crypt string ("$1$salt$..."), "" when it is none.
std::string md5_crypt_salt(std::string_view hash);

// The MD5-crypt string of text under a fresh random 8-character salt,
// copied into buf (size bytes) and returned; "" in buf (and null returned)
// when no random bytes could be had or buf is too small.
const char *zencrypt(const char *text, char *buf, size_t size);
