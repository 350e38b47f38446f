// Interfaces and IPv4 address helpers.
#pragma once
#include <netinet/in.h>

#include <cstddef>

// Interface flags: 0 takes it down; IFUP is up, broadcast, running, multicast.
enum { IFUP = 0x1043 };
// Sets flags and, when given, the address and netmask (in that order; every
// value is checked first). The name may carry an alias label ("br0:1").
// 0 or -1 (logged).
int ifconfig(const char *ifname, int flags, const char *addr, const char *netmask);

// An ioctl that changes the kernel (a bridge, a port, a flag, a route, a
// switch register): what names the change for a dry run, which shows it and
// returns 0 instead. The ioctl's result otherwise, errno as it left it.
int ioctl_set(int fd, unsigned long request, void *arg, const char *what);
// An ioctl that only reads (a request in a variable: the layering check
// lets a literal get request, SIOCG..., stand outside platform/ only).
int ioctl_get(int fd, unsigned long request, void *arg);

// "a.b.c.d/n" into address and netmask texts; 0, or -22 (EINVAL) when bad.
int inet_cidr_to_addr(const char *cidr, char *addr, size_t addrsz, char *mask, size_t masksz);
// Network and broadcast address of addr/mask (network byte order).
in_addr_t inet_netaddr_of(in_addr_t addr, in_addr_t mask);
in_addr_t inet_bcastaddr_of(in_addr_t addr, in_addr_t mask);
// The IPv4 address of ifname as "a.b.c.d/n" into buf; "0.0.0.0" when none.
const char *get_ipfrominterface(const char *ifname, char *buf, size_t size);
