/*
 * Formats rule lines and appends them to the string last given to ipt_set_output, so a section
 * must be chosen before a rule group writes. The groups put the verdict words into their lines, so
 * fw_set_targets has to run before them too. Accepts found while nat is written wait in a string
 * of their own for the FORWARD builder.
 */
#include "firewall/ipt.h"

#include "platform/fmt.h"

#include <cstdarg>
#include <cstring>

#include "platform/nvram.h"

static std::string *ipt_out = nullptr;

char target_drop[16];
char target_accept[16];
char target_reject[64];
// Built on first use, so a run that never builds rules never constructs
// or destroys it.
std::string &pending_forward_rules() {
  static std::string rules;
  return rules;
}

// Keeps only the pointer, so the string must outlive the writing.
void ipt_set_output(std::string *section) { ipt_out = section; }

static void ipt_vwrite(const char *prefix, const char *fmt, va_list ap) {
  if (!ipt_out) return;
  if (prefix) {
    ipt_out->append(prefix);
    ipt_out->push_back(' ');
  }
  vstrappendf(*ipt_out, fmt, ap);
  ipt_out->push_back('\n');
}

void ipt_write(const char *prefix, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ipt_vwrite(prefix, fmt, ap);
  va_end(ap);
}

#define IPT_WRITER(name, prefix)        \
  void name(const char *fmt, ...) {     \
    va_list ap;                         \
    va_start(ap, fmt);                  \
    ipt_vwrite(prefix, fmt, ap);        \
    va_end(ap);                         \
  }

IPT_WRITER(ipt_line, nullptr)
IPT_WRITER(ipt_prerouting, "-A PREROUTING")
IPT_WRITER(ipt_postrouting, "-A POSTROUTING")
IPT_WRITER(ipt_forward, "-A FORWARD")
IPT_WRITER(ipt_input, "-A INPUT")
IPT_WRITER(ipt_append, "-A")

int fw_log_level() {
  if (!nvram_matchi("log_enable", 1)) return 0;
  return nvram_geti("log_level");
}

void fw_set_targets() {
  int level = fw_log_level();
  const char *drop = "DROP", *accept = "ACCEPT", *reject = "REJECT --reject-with tcp-reset";
  // Level 1 sends drops and rejects through the logging chains and level 2 adds accepts; at 0 all
  // three are plain kernel targets.
  if (level >= 1) {
    drop = "logdrop";
    reject = "logreject";
  }
  if (level >= 2) accept = "logaccept";
  ov_snprintf(target_drop, sizeof(target_drop), "%s", drop);
  ov_snprintf(target_accept, sizeof(target_accept), "%s", accept);
  ov_snprintf(target_reject, sizeof(target_reject), "%s", reject);
}

void add_pending_forward_rule(const char *line) {
  if (line) pending_forward_rules().append(line);
}
