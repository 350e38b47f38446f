/*
 * Lists network interfaces by reading the kernel's directory of them. getIfLists does the reading,
 * checking and sorting, and the other lists filter its result, so they keep its order. A directory
 * that cannot be opened gives empty lists.
 */
#include "network/iflists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/fmt.h"
#include "platform/values.h"

static const char kNetDir[] = "/sys/class/net";

std::vector<std::string> getIfLists() {
  std::vector<std::string> out;
  DIR *d = opendir(kNetDir);
  if (!d) return out;
  while (const dirent *e = readdir(d)) {
    if (strcmp(e->d_name, "lo") == 0 || !parse_ifname(e->d_name)) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> getIfList(const char *prefix) {
  std::vector<std::string> out;
  size_t n = strlen(prefix);
  // An empty prefix matches every name.
  for (auto &name : getIfLists())
    if (name.compare(0, n, prefix) == 0) out.push_back(name);
  return out;
}

bool isbridge(const char *ifname) {
  if (!parse_ifname(ifname)) return false;
  struct stat st;
  // The kernel gives a bridge device a "bridge" directory of its own.
  return stat(strfmt("%s/%s/bridge", kNetDir, ifname).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> getIfListB() {
  std::vector<std::string> out;
  for (auto &name : getIfLists())
    if (isbridge(name.c_str())) out.push_back(name);
  return out;
}
