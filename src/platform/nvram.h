// The settings store. Keys and values are strings; booleans are "1"/"0".
//
// A live store on tmpfs is shared by every process (see nvram.cpp for the
// record format and locking); a persistent copy is written by a commit.
// Returned value pointers stay valid until the process exits.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fmt.h"

// Limits: a key is 1..NVRAM_MAX_KEY bytes, a value at most NVRAM_MAX_VALUE
// bytes, and all pairs together (key, '=', value, NUL each) at most
// NVRAM_SPACE bytes. A set beyond them is refused and logged.
constexpr size_t NVRAM_MAX_KEY = 128;
constexpr size_t NVRAM_MAX_VALUE = 64 * 1024;
constexpr size_t NVRAM_SPACE = 256 * 1024;
// The largest saved settings file a full store can give: every value byte
// escaped to two, plus the format and checksum lines. A larger flash file
// or restore input is refused unread past this size.
constexpr size_t NVRAM_MAX_FILE = 2 * NVRAM_SPACE + 64;

// The value, or nullptr when unset.
const char *nvram_get(const char *key);
// The value, "" when unset (never null).
const char *nvram_safe_get(const char *key);
int nvram_geti(const char *key);
// 0 when stored; -1 (logged) when the key is not a valid key (empty, too
// long, holds '=', a control character, or starts with the reserved '.'),
// the value is too long or the store would be full. A null value stores "".
int nvram_set(const char *key, const char *value);
// A key nvram_set takes (the rules above).
bool nvram_key_ok(const char *key);
// Why the last set, unset, commit or restore of this process failed, for a
// message ("" when no reason is known); the same text went to the log.
const char *nvram_last_error();
int nvram_seti(const char *key, int value);
int nvram_unset(const char *key);
int nvram_safe_unset(const char *key);
int nvram_match(const char *key, const char *value);
int nvram_matchi(const char *key, int value);
// The opposite of nvram_match: an unset key differs from any non-empty value.
int nvram_invmatch(const char *key, const char *value);
int nvram_invmatchi(const char *key, int value);
const char *nvram_nget(const char *fmt, ...) OV_PRINTF(1, 2);
int nvram_ngeti(const char *fmt, ...) OV_PRINTF(1, 2);
int nvram_nset(const char *value, const char *fmt, ...) OV_PRINTF(2, 3);
int nvram_nseti(int value, const char *fmt, ...) OV_PRINTF(2, 3);
int nvram_nmatch(const char *value, const char *fmt, ...) OV_PRINTF(2, 3);
// The value of "<prefix>_<name>".
const char *nvram_prefix_get(const char *name, const char *prefix);
// The value; when the key is unset or empty, def is stored and returned.
const char *nvram_default_get(const char *key, const char *def);
int nvram_default_geti(const char *key, int def);
int nvram_default_match(const char *key, const char *value, const char *def);
int nvram_default_matchi(const char *key, int value, int def);
bool nvram_exists(const char *key);
bool nvram_empty(const char *key);
// The value, read as space-separated words, contains word.
bool nvhas(const char *key, const char *word);

// Persists every value. 0 on success; -1 when nothing was replaced (the
// current file could not be read, the new one not written, read back or
// synced, or the previous copy not kept), and in the rare case that the
// directory cannot be synced after the new file went in (said so in
// nvram_last_error).
[[nodiscard]] int nvram_commit();
// Persists in a background process and returns at once.
int nvram_async_commit();
// Each pair as "key=value\0"; an empty string ends the list. Returns 0, or
// -1 when the buffer is too small (the list is then cut at a whole pair).
int nvram_getall(char *buf, size_t size);
// All pairs sorted by key (state records excluded).
std::vector<std::pair<std::string, std::string>> nvram_pairs();
int nvram_clear();
// Replaces every value by those of a saved settings file (the persistent
// format). Checked first: a damaged file changes nothing and gives -1.
[[nodiscard]] int nvram_restore(const char *path);
// Bytes the pairs take (key, '=', value and NUL each).
size_t nvram_size();
// The value ("" when unset) written to the stream or, whole and mode 0600
// (values are often keys and passwords), to the file. 0, or -1 on failure.
int fwritenvram(const char *key, FILE *fp);
int writenvram(const char *key, const char *path);
int nvram2file(const char *key, const char *path);
int write_nvram(const char *path, const char *key);

// Dependency-list state records (kept in the live store, never committed).
// nvram_states: non-zero when a listed value changed since the last call
// with the same list (or there was none); records the current values.
int nvram_states(const char *list);
int nvram_delstates(const char *list);
// Which listed settings changed since nvram_states last recorded the list
// (all of them when that record is older than the per-setting part), without
// recording anything; *recorded is false when the list has no record yet.
std::vector<std::string> nvram_states_changed(const char *list, bool *recorded);
int nvram_state_change(const char *key);

// Where the store lives. The defaults are the router's paths; the
// environment variables NVRAM_LIVE_DIR and NVRAM_FLASH_DIR override them.
struct nvram_paths {
  std::string live_dir;   // tmpfs: the shared live store
  std::string flash_dir;  // flash: the persistent file and its previous copy
};
nvram_paths nvram_get_paths();
// False when the live store was refused (logged once): its directory is
// not this user's own of mode 0700, or its record file not this user's own
// of mode 0600. Reads then give nothing and writes fail.
bool nvram_store_usable();
// Tests: while keys is not null, the name of every setting read is appended
// there (to feed hostile values into every setting a builder reads).
void nvram_record_reads(std::vector<std::string> *keys);
// Unit tests: switch this process to a private in-memory store (empty).
// A commit there keeps nothing and returns 0.
void nvram_use_memory();
// Persistent format: text serialisation and parsing (used by commit/restore
// and by tests). parse returns false on a bad checksum or malformed line.
//   # nvram 1
//   key=value            one a line, sorted by key, value escaped
//   # checksum <crc32 of everything above, 8 hex digits> <pair count>
std::string nvram_serialize(const std::vector<std::pair<std::string, std::string>> &pairs);
[[nodiscard]] bool nvram_parse(std::string_view text, std::vector<std::pair<std::string, std::string>> &out);
// A value as the persistent file and `nvram show` write it: backslash,
// newline and carriage return become "\\", "\n" and "\r".
std::string nvram_escape(std::string_view value);
