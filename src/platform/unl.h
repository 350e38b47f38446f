// The thin generic-netlink layer over libnl: open a family, build a
// request, run it with a handler called for each reply, close. Only the
// message and attribute parts of libnl are used (the family is resolved
// with one CTRL_CMD_GETFAMILY request, not libnl's caches).
//
// Replay mode, for machines without the family (tests, the sandbox): when
// the environment names a directory in SERVICE_NL_REPLAY, no socket is
// opened; a request for command C reads its replies from "<dir>/<C>.nl"
// (netlink messages as they arrive: nlmsghdr, genlmsghdr, attributes, up
// to NLMSG_DONE) and runs each through the same libnl parsing into the
// handler, and appends a line of what was sent to "<dir>/sent"
// ("cmd=<C> flags=<nlmsg flags> attr=<type>:<payload hex> ..."). Record
// mode: SERVICE_NL_RECORD names a directory where the replies a real
// request receives are written in the same format, to make fixtures on a
// router.
#pragma once

struct nl_msg;
struct nl_sock;

struct unl {
  nl_sock *sock = nullptr;
  int family = -1;
  const char *replay = nullptr;  // the replay directory, or null
  const char *record = nullptr;  // the record directory, or null
};

// Opens the family (e.g. "nl80211"): 0, or -1 (logged) when it cannot.
int unl_genl_init(unl *h, const char *family);
// A request of command cmd for the family, a dump when dump is true
// (null when out of memory). unl_request frees it.
nl_msg *unl_genl_msg(unl *h, int cmd, bool dump);
// Sends msg and calls handler(reply, arg) for every reply until the end of
// the dump or the single answer; frees msg. 0, or a negative error.
typedef int (*unl_handler)(nl_msg *reply, void *arg);
int unl_request(unl *h, nl_msg *msg, unl_handler handler, void *arg);
void unl_free(unl *h);
