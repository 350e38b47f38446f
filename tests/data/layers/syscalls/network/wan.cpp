/*
 * Strings together calls that change files, processes, interfaces, mounts and the host name, one
 * of them an open whose flags stand on the next line.
 */
#include "platform/file.h"
int changes(int fd, const char *p, int pid) {
  int a = open(p, O_WRONLY | O_TRUNC);
  int b = open(p,
               O_RDWR | O_CREAT, 0600);
  FILE *f = fopen(p, "a");
  unlink(p);
  ::rename(p, "/tmp/x");
  symlink("/sbin/rc", p);
  chmod(p, 0700);
  mkdir("/tmp/ppp", 0755);
  kill(pid, 15);
  ioctl(fd, SIOCSIFFLAGS, &a);
  ioctl(fd, req, &a);
  mount("none", "/jffs", "tmpfs", 0, 0);
  execvp(p, 0);
  sethostname(p, 3);
  write(fd, p, 1);
  return a + b + (f != 0);
}
