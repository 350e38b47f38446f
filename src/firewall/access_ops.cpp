// The commands that switch access-restriction groups between firewall
// builds: "filter add|del N" from the scheduler and the "filtersync"
// re-judging of every schedule. The rule file records which jumps are in
// lan2wan; it changes only together with the jump.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firewall/access.h"
#include "firewall/firewall.h"
#include "kit/fw_lock.h"
#include "kit/trust.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "filter";

// Where the rule file lives; tests point it elsewhere with ACL_RULE_PATH.
static const char *rule_path() {
  const char *p = getenv("ACL_RULE_PATH");
  return p && *p ? p : ACL_RULE_FILE;
}

// The states of the rule file, when it is there, this program's own (in
// /tmp anyone may plant one) and 20 states.
static bool read_states(int states[ACL_GROUPS], bool *missing) {
  const char *path = rule_path();
  bool absent = false;
  if (const char *why = script_untrusted(path, false, &absent)) {
    if (!absent) ov_logerr(kTag, "%s is not trusted (%s): left as it is\n", path, why);
    if (missing) *missing = absent;
    return false;
  }
  if (missing) *missing = false;
  std::string text;
  if (!read_file(path, text) || !parse_rule_file(text, states)) {
    ov_logerr(kTag, "%s does not hold the state of 20 groups\n", path);
    return false;
  }
  return true;
}

static int write_states(const int states[ACL_GROUPS]) {
  return write_file(rule_path(), rule_file_text(states), 0600);
}

int update_rule_file(int state, int n) {
  if (n < 1 || n > ACL_GROUPS) return -1;
  int states[ACL_GROUPS];
  if (!read_states(states, nullptr)) return -1;
  int before = 0;
  for (int i = 0; i < n - 1; ++i) before += states[i];
  states[n - 1] = state ? 1 : 0;
  if (write_states(states) != 0) return -1;
  return before;
}

// Sets group n's state back after its jump could not be changed.
static void restore_state(int n, int state) {
  int states[ACL_GROUPS];
  if (!read_states(states, nullptr)) return;
  states[n - 1] = state;
  if (write_states(states) != 0) ov_logerr(kTag, "cannot write %s\n", rule_path());
}

int toggle_group(int add, int n) {
  firewall_lock();
  int rc = -1;
  std::string chain = strfmt("grp_%d", n);
  if (update_rule_file(add ? 1 : 0, n) >= 0) {
    rc = 0;
    int del = eval_va_silence("iptables", "-D", "lan2wan", "-j", chain.c_str());
    if (add) {
      if (eval_va_silence("iptables", "-I", "lan2wan", "-j", chain.c_str()) != 0) {
        // The delete ran: whatever was there before, no jump is there now.
        ov_logerr(kTag, "cannot insert the jump to %s into lan2wan\n", chain.c_str());
        restore_state(n, 0);
        rc = -1;
      }
    } else if (del != 0) {
      ov_loginfo(kTag, "lan2wan held no jump to %s\n", chain.c_str());
    }
  }
  firewall_unlock();
  return rc;
}

int filter_main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: filter [add|del] number\n", stderr);
    return -1;
  }
  long n;
  if (!parse_int_in(argv[2], 1, ACL_GROUPS, &n) || argv[2][0] == '-') return 0;
  if (!strcmp(argv[1], "add")) return toggle_group(1, static_cast<int>(n));
  if (!strcmp(argv[1], "del")) return toggle_group(0, static_cast<int>(n));
  return 0;
}

int filtersync_main(int, char **) {
  int states[ACL_GROUPS];
  bool missing = false;
  if (!read_states(states, &missing)) return missing ? 0 : -1;
  acl_clock clk = acl_read_clock();
  int status[ACL_GROUPS];
  bool change = false;
  for (int n = 1; n <= ACL_GROUPS; ++n) {
    status[n - 1] = tod_status(clk, n);
    bool marked = nvram_nmatch("1", "tod%d_enabled", n);
    if ((status[n - 1] == 0 && marked) || (status[n - 1] == 2 && !marked)) change = true;
  }
  bool sfe = change && nvram_match("sfe", "1");
  if (sfe) stop_sfe();
  int rc = 0;
  for (int n = 1; n <= ACL_GROUPS; ++n) {
    std::string key = strfmt("tod%d_enabled", n);
    bool marked = nvram_match(key.c_str(), "1");
    if (status[n - 1] == 0 && marked) {
      nvram_unset(key.c_str());
      if (toggle_group(0, n) != 0) rc = -1;
    } else if (status[n - 1] == 2 && !marked) {
      if (toggle_group(1, n) == 0)
        nvram_set(key.c_str(), "1");
      else
        rc = -1;
    }
  }
  if (sfe) start_sfe();
  return rc;
}
