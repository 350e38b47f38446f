/*
 * Keeps a hosts file by editing its text in memory and writing the result back. Both writers build
 * their lines through hosts_append, which holds the checks and the duplicate test.
 * write_hosts_file starts from empty text, so it drops entries that add_hosts_entry put in
 * earlier; those have to be added again after a rebuild.
 */
#include "network/hosts.h"

#include <cstring>

#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/values.h"

// The pointer is kept, not a copy, so the caller's string must outlive its use here.
static const char *hosts_path = nullptr;

void hosts_set_path(const char *path) { hosts_path = path; }

static const char *path_of_hosts() { return hosts_path ? hosts_path : "/tmp/hosts"; }

// True when a whitespace-separated word of content equals word.
static bool has_word(const std::string &content, const std::string &word) {
  size_t i = 0, n = content.size();
  while (i < n) {
    while (i < n && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r')) ++i;
    size_t start = i;
    while (i < n && !(content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r')) ++i;
    // Whole words are compared: "router" is not found in "router.lan".
    if (i > start && content.compare(start, i - start, word) == 0 && i - start == word.size()) return true;
  }
  return false;
}

// False means content is unchanged, for a duplicate as well as for bad input.
bool hosts_append(std::string &content, const char *name, const char *address, int flags, const char *domain) {
  if (!name || !address) return false;
  if (!parse_hosts_name(name)) {
    ov_logerr("hosts", "host name is not valid, no hosts entry for it\n");
    return false;
  }
  if (!parse_ip(address, nullptr)) {
    ov_logerr("hosts", "%s: address is not valid, no hosts entry\n", name);
    return false;
  }
  std::string entry = name;
  if ((flags & 1) && domain && *domain && strcmp(name, "localhost") != 0) {
    if (parse_domain_name(domain)) {
      entry = strfmt("%s.%s", name, domain);
      // The domain's optional final dot is not part of the entry.
      if (entry.back() == '.') entry.pop_back();
    } else {
      ov_logerr("hosts", "lan_domain is not a domain name, ignored\n");
      return false;
    }
  }
  // Checked after joining, since a name and a domain that are each valid can be too long together.
  if (entry.size() > HOSTS_NAME_MAX) {
    ov_logerr("hosts", "%s: name with its domain is too long, no hosts entry\n", name);
    return false;
  }
  // The first entry for a name wins: a later one with another address neither replaces it nor is
  // added.
  if (has_word(content, entry)) return false;
  // Without this, a last line lacking its newline would run into the new entry.
  if (!content.empty() && content.back() != '\n') content += '\n';
  strappendf(content, "%s\t%s\n", address, entry.c_str());
  return true;
}

std::string build_hosts_file(const char *router_name, const char *lan_ipaddr, const char *domain) {
  std::string content;
  hosts_append(content, "localhost", "127.0.0.1", 0, domain);
  if (router_name && *router_name) {
    hosts_append(content, router_name, lan_ipaddr, 0, domain);
    // With "gw" and "lan" this adds "gw.lan" after "gw". Without a domain the entry is "gw" again
    // and is dropped as a duplicate.
    hosts_append(content, router_name, lan_ipaddr, 1, domain);
  }
  return content;
}

void add_hosts_entry(const char *name, const char *address, int flags) {
  if (!name || !address) return;
  std::string content;
  if (!read_file(path_of_hosts(), content)) content.clear();
  if (hosts_append(content, name, address, flags, nvram_safe_get("lan_domain")))
    if (write_file(path_of_hosts(), content) != 0) ov_logerr("hosts", "cannot write %s\n", path_of_hosts());
}

void write_hosts_file() {
  const char *name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  std::string content = build_hosts_file(name, nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_domain"));
  if (write_file(path_of_hosts(), content) != 0) ov_logerr("hosts", "cannot write %s\n", path_of_hosts());
}
