#include "platform/file.h"
// Reads, members, comments and strings are no calls of the system:
// unlink(path) in a comment, kill(pid) too.
/* rename(a, b) in a block
   comment, chmod(x, 0) on its second line */
int readers(int fd, const char *p, struct sink &s, std::vector<int> &v) {
  int a = open(p, O_RDONLY | O_CLOEXEC);
  FILE *f = fopen(p, "r");
  ioctl(fd, SIOCGIFFLAGS, &a);
  ioctl(fd, SIOCGIFHWADDR, &a);
  s.write(p);
  s->kill(3);
  log("cannot unlink(%s) or kill(%d)", p, 1);
  v.erase(std::remove(v.begin(), v.end(), 1), v.end());
  return a + (f != 0);
}
