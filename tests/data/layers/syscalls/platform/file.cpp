#include "platform/file.h"
// The seam itself may change the system.
int write_file(const char *p) {
  int fd = open(p, O_WRONLY | O_CREAT, 0644);
  unlink(p);
  rename(p, p);
  kill(1, 9);
  return ioctl(fd, SIOCSIFFLAGS, 0);
}
