// Mobile broadband: the "3g" WAN through a USB modem (QMI with uqmi, Sierra
// direct IP and PPP dial-up through comgt's AT scripts) and the modem
// status services.
#pragma once
#include <string>
#include <vector>

// The "3g" branch of start_wan, after the PPP directory is ready.
void start_mobile_wan(int redial);
// Registry start of "check_qmi": "/tmp/qmistatus" 1 when the data session
// is connected, else 0; the signal into "wan_3g_signal" and the network
// kind into "wan_3g_mode".
int start_check_qmi();
// Registry starts of "check_sierradirectip" and "check_sierrappp".
int start_check_sierradirectip();
int start_check_sierrappp();

// The builders, from the settings store.
// The per-slot key suffix: "" or "_<wan_select>" when "wan_select" is set
// and not 1. False for a "wan_select" that is no number.
bool mobile_key_suffix(std::string *suffix);
// The dial string of "wan_dial<suffix>".
const char *mobile_dial_string(const char *dial_index);
// The network mode word of uqmi for "wan_conmode" ("" when none).
const char *qmi_network_mode(const char *conmode);
// An APN as the AT commands take it: letters, digits, '.', '-', '_', the
// first a letter or digit, at most 100 characters.
bool mobile_apn_ok(const char *apn);
// A SIM PIN: 4 to 8 digits.
bool mobile_pin_ok(const char *pin);
// A value as one literal shell word ('...', ' as '\'').
std::string sh_word(const std::string &value);
// "/tmp/qmi-connect.sh" for APN, user and password (raw: the raw-IP line
// comes before the status lines; the caller writes it).
std::string build_qmi_connect_script(const std::string &apn, const std::string &user, const std::string &passwd);
// One comgt call: the environment assignments, the words after "comgt",
// and where its output goes (null: inherited).
struct comgt_call {
  std::vector<std::string> env;
  std::vector<std::string> args;
  const char *outfile = nullptr;
};
// The AT-controlled modem's comgt calls for control device ctl and the
// slot's settings, in order; *why set and empty result when a value is
// refused. Updates "3gnetmodetoggle" through *toggle_out (-1: unchanged).
struct comgt_plan {
  bool ok = false;
  std::string why;
  std::vector<comgt_call> calls;  // before the direct-IP or PPP step
  int toggle = -1;
  bool nm_sleep = false;  // the AT^SYSCONFIG call waits 3 s first
};
comgt_plan plan_comgt(const char *ctl, const char *data, const std::string &suffix);
// The direct-IP calls after the plan's: hang-up, authentication, profile,
// dial.
comgt_plan plan_comgt_dip(const char *ctl, const std::string &suffix);
