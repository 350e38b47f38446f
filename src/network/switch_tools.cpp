#include "network/switch_tools.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/values.h"
#include "platform/fmt.h"
#include "platform/netif.h"

// The driver's requests: the request code is the index; args is how many
// numbers it takes (passed as a pointer to one, or to the pair).
struct rtk_request {
  char name[25];
  int args;
};
static const rtk_request rtk_requests[] = {
    {"INIT_SWITCH", 0},
    {"INIT_SWITCH_UP", 0},
    {"BAD_ADDR_X", 0},
    {"POWERUP_LANPORTS", 0},
    {"POWERDOWN_LANPORTS", 0},
    {"SOFT_RESET", 0},
    {"GET_REG", 1},
    {"SET_REG", 2},
    {"TEST_REG", 2},
    {"RESET_PORT", 1},
    {"GET_LANPORTS_LINK_STATUS", 0},
    {"GET_PORT_STAT", 1},
    {"GET_PORT_SPEED", 1},
    {"GET_EXT_TXRXDELAY", 0},
    {"SET_EXT_TXDELAY", 1},
    {"SET_EXT_RXDELAY", 1},
    {"SET_EXT_MODE", 1},
    {"GET_CPU", 0},
    {"SET_CPU", 1},
    {"GET_RTK_PHYSTATES", 0},
};
enum { RTK_REQUESTS = sizeof(rtk_requests) / sizeof(rtk_requests[0]) };

static void rtk_usage() {
  fprintf(stderr, "Usage:\n");
  for (int i = 0; i < RTK_REQUESTS; ++i) {
    const char *hint;
    if (rtk_requests[i].args == 1)
      hint = "\t[arg1] \t";
    else if (rtk_requests[i].args == 2)
      hint = "\t[arg1] [arg2] ";
    else
      hint = i < 10 ? " \t\t" : "\t\t";
    fprintf(stderr, "  %s %d %s##( %s )##\n", "rtkswitch", i, hint, rtk_requests[i].name);
  }
}

int rtkswitch_main(int argc, char **argv) {
  unsigned long long cmd = 0;
  if (argc < 2 || !parse_c_number(argv[1], &cmd)) {
    rtk_usage();
    return -1;
  }
  // The numbers are handed to the driver as 32-bit values.
  unsigned int args[2] = {0, 0};
  for (int i = 0; i < 2 && i + 2 < argc; ++i) {
    unsigned long long v = 0;
    if (!parse_c_number(argv[i + 2], &v) || v > 0xffffffffULL) {
      rtk_usage();
      return -1;
    }
    args[i] = static_cast<unsigned int>(v);
  }
  int fd = open("/dev/rtkswitch", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("/dev/rtkswitch");
    return -1;
  }
  if (cmd >= RTK_REQUESTS) {
    close(fd);
    rtk_usage();
    return 0;
  }
  int needed = rtk_requests[cmd].args;
  if (argc - 2 < needed) {
    close(fd);
    rtk_usage();
    return -1;
  }
  // The request code is the command number (0..19).
  int request = static_cast<int>(cmd);
  // one number: args[0]; two: the pair (a request without one ignores it)
  std::string what = strfmt("rtkswitch request %d", request);
  for (int i = 0; i < needed; ++i) strappendf(what, " %u", args[i]);
  int r = ioctl_set(fd, static_cast<unsigned long>(request), args, what.c_str());
  close(fd);
  if (r < 0) {
    perror("rtkswitch ioctl");
    return -1;
  }
  return 0;
}
