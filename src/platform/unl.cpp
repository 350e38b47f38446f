#include "platform/unl.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"

namespace {

const char kTag[] = "netlink";
// The family id replay mode hands out (any id above the control family).
const int kReplayFamily = 0x1000;

const char *env_dir(const char *name) {
  const char *v = getenv(name);
  return v && *v == '/' ? v : nullptr;
}

std::string hex(const unsigned char *p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// What a request carries, as one line.
std::string sent_line(nl_msg *msg) {
  nlmsghdr *h = nlmsg_hdr(msg);
  genlmsghdr *g = static_cast<genlmsghdr *>(nlmsg_data(h));
  std::string l = "cmd=" + std::to_string(g->cmd) + " flags=" + std::to_string(h->nlmsg_flags);
  nlattr *a;
  int rem;
  nla_for_each_attr(a, genlmsg_attrdata(g, 0), genlmsg_attrlen(g, 0), rem) {
    l += " attr=" + std::to_string(nla_type(a)) + ":" + hex(static_cast<unsigned char *>(nla_data(a)), nla_len(a));
  }
  return l + "\n";
}

int command_of(nl_msg *msg) { return static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)))->cmd; }

struct run_state {
  unl_handler handler = nullptr;
  void *arg = nullptr;
  bool done = false;
  int error = 0;
  std::string record;  // replies as they came, in record mode
};

// Replays the recorded replies of file through the handler.
int replay(const std::string &file, run_state &st) {
  std::string buf;
  if (!read_file(file.c_str(), buf)) {
    ov_logerr(kTag, "%s: no recorded replies\n", file.c_str());
    return -ENOENT;
  }
  size_t off = 0;
  while (buf.size() - off >= NLMSG_HDRLEN) {
    nlmsghdr h;
    memcpy(&h, buf.data() + off, sizeof h);
    if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > buf.size() - off) {
      ov_logerr(kTag, "%s: a reply cut short at byte %zu\n", file.c_str(), off);
      return -EINVAL;
    }
    if (h.nlmsg_type == NLMSG_DONE) return 0;
    if (h.nlmsg_type == NLMSG_ERROR) {
      int e = 0;
      if (h.nlmsg_len >= NLMSG_HDRLEN + sizeof e) memcpy(&e, buf.data() + off + NLMSG_HDRLEN, sizeof e);
      return e;
    }
    // An aligned copy of the message for libnl's parsing.
    std::vector<uint64_t> m((h.nlmsg_len + 7) / 8 + 1, 0);
    memcpy(m.data(), buf.data() + off, h.nlmsg_len);
    if (h.nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN) {
      nl_msg *msg = nlmsg_convert(reinterpret_cast<nlmsghdr *>(m.data()));
      if (!msg) return -ENOMEM;
      int r = st.handler(msg, st.arg);
      nlmsg_free(msg);
      if (r == NL_STOP) return 0;
    }
    off += NLMSG_ALIGN(h.nlmsg_len);
    if (off > buf.size()) break;
  }
  return 0;
}

int on_valid(nl_msg *msg, void *arg) {
  run_state *st = static_cast<run_state *>(arg);
  return st->handler ? st->handler(msg, st->arg) : NL_OK;
}
int on_finish(nl_msg *, void *arg) {
  static_cast<run_state *>(arg)->done = true;
  return NL_SKIP;
}
int on_ack(nl_msg *, void *arg) {
  static_cast<run_state *>(arg)->done = true;
  return NL_STOP;
}
int on_error(sockaddr_nl *, nlmsgerr *e, void *arg) {
  run_state *st = static_cast<run_state *>(arg);
  st->error = e->error;
  st->done = true;
  return NL_STOP;
}
int on_in(nl_msg *msg, void *arg) {
  nlmsghdr *h = nlmsg_hdr(msg);
  static_cast<run_state *>(arg)->record.append(reinterpret_cast<const char *>(h), NLMSG_ALIGN(h->nlmsg_len));
  return NL_OK;
}

int request(unl *h, nl_msg *msg, unl_handler handler, void *arg) {
  run_state st;
  st.handler = handler;
  st.arg = arg;
  if (h->replay) {
    std::string dir = h->replay;
    (void)append_file((dir + "/sent").c_str(), sent_line(msg));
    int cmd = command_of(msg);
    nlmsg_free(msg);
    return replay(dir + "/" + std::to_string(cmd) + ".nl", st);
  }
  if (!h->sock) {
    nlmsg_free(msg);
    return -ENOTCONN;
  }
  int cmd = command_of(msg);
  int r = nl_send_auto(h->sock, msg);
  nlmsg_free(msg);
  if (r < 0) return r;
  nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (!cb) return -ENOMEM;
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, on_valid, &st);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, on_finish, &st);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, on_ack, &st);
  nl_cb_err(cb, NL_CB_CUSTOM, on_error, &st);
  if (h->record) nl_cb_set(cb, NL_CB_MSG_IN, NL_CB_CUSTOM, on_in, &st);
  while (!st.done) {
    r = nl_recvmsgs(h->sock, cb);
    if (r < 0) {
      st.error = r;
      break;
    }
  }
  nl_cb_put(cb);
  if (h->record) {
    std::string path = std::string(h->record) + "/" + std::to_string(cmd) + ".nl";
    if (write_file(path.c_str(), st.record, 0600) != 0) ov_logerr(kTag, "%s cannot be written\n", path.c_str());
  }
  return st.error;
}

int family_id(nl_msg *msg, void *arg) {
  nlattr *tb[CTRL_ATTR_MAX + 1];
  genlmsghdr *g = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
  if (nla_parse(tb, CTRL_ATTR_MAX, genlmsg_attrdata(g, 0), genlmsg_attrlen(g, 0), nullptr) == 0 &&
      tb[CTRL_ATTR_FAMILY_ID] && nla_len(tb[CTRL_ATTR_FAMILY_ID]) == 2)
    *static_cast<int *>(arg) = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
  return NL_SKIP;
}

}  // namespace

int unl_genl_init(unl *h, const char *family) {
  *h = unl{};
  h->replay = env_dir("SERVICE_NL_REPLAY");
  h->record = env_dir("SERVICE_NL_RECORD");
  if (h->replay) {
    h->family = kReplayFamily;
    return 0;
  }
  h->sock = nl_socket_alloc();
  if (!h->sock) return -1;
  if (genl_connect(h->sock) < 0) {
    ov_logerr(kTag, "cannot open a generic netlink socket\n");
    unl_free(h);
    return -1;
  }
  nl_msg *m = nlmsg_alloc();
  if (!m || !genlmsg_put(m, NL_AUTO_PORT, NL_AUTO_SEQ, GENL_ID_CTRL, 0, 0, CTRL_CMD_GETFAMILY, 1) ||
      nla_put_string(m, CTRL_ATTR_FAMILY_NAME, family) < 0) {
    if (m) nlmsg_free(m);
    unl_free(h);
    return -1;
  }
  int id = -1;
  const char *rec = h->record;
  h->record = nullptr;  // the control family's answer is no fixture
  (void)request(h, m, family_id, &id);
  h->record = rec;
  if (id < 0) {
    ov_logerr(kTag, "no generic netlink family %s\n", family);
    unl_free(h);
    return -1;
  }
  h->family = id;
  return 0;
}

nl_msg *unl_genl_msg(unl *h, int cmd, bool dump) {
  nl_msg *m = nlmsg_alloc();
  if (!m) return nullptr;
  if (!genlmsg_put(m, NL_AUTO_PORT, NL_AUTO_SEQ, h->family, 0, dump ? NLM_F_DUMP : 0, static_cast<uint8_t>(cmd), 0)) {
    nlmsg_free(m);
    return nullptr;
  }
  return m;
}

int unl_request(unl *h, nl_msg *msg, unl_handler handler, void *arg) {
  if (!msg) return -ENOMEM;
  return request(h, msg, handler, arg);
}

void unl_free(unl *h) {
  if (h->sock) nl_socket_free(h->sock);
  h->sock = nullptr;
  h->family = -1;
}
