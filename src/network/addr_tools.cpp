/*
 * Small command-line tools that print IPv4 facts on standard output: forms of an address and mask,
 * a mask's prefix length, an interface's address, and the WAN interface and address. They share no
 * state. An address, mask or interface name that does not parse ends the tool with a message and
 * status 1.
 */
#include "network/addr_tools.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "network/wanface.h"
#include "platform/netif.h"
#include "platform/values.h"

static void ipfmt_usage(FILE *fp) {
  fputs("ipfmt <print option> <addr> <netmask>\n"
        "ipfmt <print option> <addr/cidr>\n"
        "\n"
        "print options:\n"
        "        b  : broadcast\n"
        "        n  : network\n"
        "        c  : cidr\n"
        "        N  : netmask\n"
        "\n"
        "\n",
        fp);
}

// Takes the address in network byte order, as s_addr holds it.
static void print_addr(in_addr_t a) {
  char buf[INET_ADDRSTRLEN];
  struct in_addr ia;
  ia.s_addr = a;
  printf("%s\n", inet_ntop(AF_INET, &ia, buf, sizeof(buf)));
}

int ipfmt_main(int argc, char **argv) {
  if (argc < 3) {
    ipfmt_usage(stdout);
    return 1;
  }
  const char *option = argv[1];
  char addrbuf[32], maskbuf[32];
  const char *addr_text = argv[2];
  const char *mask_text;
  if (argc == 3) {
    // A single operand is split into the two buffers, and addr_text and mask_text then point into
    // them, so both forms of the command go through the same parsing below.
    if (inet_cidr_to_addr(argv[2], addrbuf, sizeof(addrbuf), maskbuf, sizeof(maskbuf)) == -22) {
      fputs("invalid cidr string\n", stderr);
      return 1;
    }
    addr_text = addrbuf;
    mask_text = maskbuf;
  } else {
    mask_text = argv[3];
  }
  in_addr_t addr, mask;
  if (!parse_ipv4(addr_text, &addr)) {
    fputs("invalid address\n", stderr);
    return 1;
  }
  if (!parse_ipv4(mask_text, &mask)) {
    fputs("invalid netmask\n", stderr);
    return 1;
  }
  if (strcmp(option, "N") == 0) {
    print_addr(mask);
  } else if (strcmp(option, "n") == 0) {
    print_addr(inet_netaddr_of(addr, mask));
  } else if (strcmp(option, "b") == 0) {
    print_addr(inet_bcastaddr_of(addr, mask));
  } else if (strcmp(option, "c") == 0) {
    char buf[INET_ADDRSTRLEN];
    struct in_addr ia;
    ia.s_addr = addr;
    printf("%s/%d\n", inet_ntop(AF_INET, &ia, buf, sizeof(buf)), inet_addr_to_cidr(mask));
  } else {
    fputs("invalid option\n", stderr);
    ipfmt_usage(stderr);
  }
  return 0;
}

int getmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <netmask>\n", argv[0]);
    return 1;
  }
  int bits;
  if (!parse_ipv4_netmask(argv[1], nullptr, &bits)) {
    fprintf(stderr, "invalid netmask\n");
    return 1;
  }
  printf("%d", bits);
  return 0;
}

int getipmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <ifname>\n", argv[0]);
    return 1;
  }
  // Refuses a malformed name before it reaches the interface lookup.
  if (!parse_ifname(argv[1])) {
    fprintf(stderr, "invalid interface name\n");
    return 1;
  }
  char buf[32];
  printf("%s", get_ipfrominterface(argv[1], buf, sizeof(buf)));
  return 0;
}

int get_wanface_main(int, char **) {
  printf("%s", get_wan_face().c_str());
  return 0;
}

int get_wanip_main(int, char **) {
  printf("%s", get_wan_ipaddr());
  return 0;
}
