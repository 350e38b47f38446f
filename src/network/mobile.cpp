/*
 * Brings up a mobile broadband WAN. The control setting picks the path: uqmi with a generated
 * shell script, or comgt calls followed by a DHCP client or pppd. The comgt planners only build a
 * list of calls, so a bad setting stops a plan before any of its calls runs, and a runner then
 * works through the list in order. One suffix, worked out first, selects which set of WAN settings
 * is read. The QMI status check relies on the client id file that the QMI dial leaves in /tmp.
 */
#include "network/mobile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "kit/call.h"
#include "kit/trust.h"
#include "network/dhcpc.h"
#include "network/ppp_link.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/modem.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kTag[] = "3g";
static const char kWdm[] = "/dev/cdc-wdm0";

// An empty selection and "1" both give no suffix, so the plain names such as wan_apn are read; "2"
// gives "_2" and so wan_apn_2. On false the caller must not dial, since the empty suffix would
// then point at the first set.
bool mobile_key_suffix(std::string *suffix) {
  const char *sel = nvram_safe_get("wan_select");
  suffix->clear();
  if (!*sel) return true;
  long n;
  if (!parse_int_in(sel, 0, 99, &n)) return false;
  if (n != 1) *suffix = strfmt("_%ld", n);
  return true;
}

const char *mobile_dial_string(const char *dial_index) {
  // The stored setting is the position in this table, so the entries cannot be reordered: "2"
  // dials ATDT#777. An empty index leaves n at 0, the first entry.
  static const char table[][12] = {"ATD*99***1#", "ATD*99#",     "ATDT#777",
                                   "ATD*99***3#", "ATD*99***2#", "ATD*99***4#"};
  long n = 0;
  if (*dial_index && !parse_int_in(dial_index, 0, 5, &n)) return "*99***1#";
  return table[n];
}

const char *qmi_network_mode(const char *conmode) {
  // mode has room for eight characters and the terminator, just enough for "gsm,umts"; a longer
  // list needs a larger array. A value that is not in the table gives "", and start_qmi then
  // leaves the modem's mode alone.
  static const struct {
    char value[2], mode[9];
  } modes[] = {{"6", "lte"}, {"4", "gsm,umts"}, {"3", "umts,gsm"}, {"2", "gsm"}, {"1", "umts"}, {"0", "all"}};
  for (const auto &m : modes)
    if (!strcmp(conmode, m.value)) return m.mode;
  return "";
}

bool mobile_apn_ok(const char *apn) {
  // It begins with a letter or digit: never read as an option.
  if (!*apn || strlen(apn) > 100 || !isalnum(static_cast<unsigned char>(*apn))) return false;
  // The loop stops before the terminator, which matters because strchr would count a null
  // character as found.
  for (const char *p = apn; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr(".-_", *p)))
      return false;
  return true;
}

bool mobile_pin_ok(const char *pin) {
  size_t n = strlen(pin);
  if (n < 4 || n > 8) return false;
  for (const char *p = pin; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Makes one shell word of any text. A single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'. An empty value becomes '', which keeps its place as
// an argument.
std::string sh_word(const std::string &value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The script asks for registration at most twice, with a five second sleep after each try: COUNT
// goes 2, 1, 0, and at 0 it exits without starting the network. Only the APN, user name and
// password vary, and each must pass through sh_word because a shell reads this text.
std::string build_qmi_connect_script(const std::string &apn, const std::string &user, const std::string &passwd) {
  std::string t =
      "#!/bin/sh\nREG=0\nCOUNT=2\nwhile [ $REG = 0 ]\ndo\nif [ $COUNT = 0 ]\nthen\n exit\nfi\n"
      "CLIENTID=`cat /tmp/qmi-clientid`\n"
      "REG=`uqmi -d /dev/cdc-wdm0 --set-client-id wds,${CLIENTID} --keep-client-id wds --get-serving-system|grep "
      "registered|wc -l`\n"
      "if [ $REG = 0 ]\nthen\necho \"not yet registered to the network (${COUNT})\" | logger -t wan_dial\nfi\n"
      "COUNT=$(($COUNT - 1))\nsleep 5\ndone\n";
  // Credentials go in only as a pair; a user name without a password gives the same command as
  // neither.
  if (!user.empty() && !passwd.empty())
    t += "uqmi -d /dev/cdc-wdm0 --set-client-id wds,${CLIENTID} --start-network " + sh_word(apn) +
         " --auth-type both --username " + sh_word(user) + " --password " + sh_word(passwd) +
         " --keep-client-id wds\n";
  else
    t += "uqmi -d /dev/cdc-wdm0 --set-client-id wds,${CLIENTID} --start-network " + sh_word(apn) +
         " --auth-type both --keep-client-id wds\n";
  // Leaves the number of output lines that begin with "connected, opening quote included, in
  // /tmp/qmistatus. start_check_qmi later writes the same count to the same file, so the two tests
  // must stay alike.
  t += "uqmi -d /dev/cdc-wdm0 --set-client-id wds,${CLIENTID} --keep-client-id wds --get-data-status | grep "
       "'^\"connected' | wc -l >/tmp/qmistatus\n"
       "(echo QMISTATUS ; cat /tmp/qmistatus) | logger\n";
  return t;
}

static std::string slot(const char *base, const std::string &suffix) { return base + suffix; }

// Settings are checked before the first call is added, and ok is set only at the very end; an
// early return carries the reason in why for the caller to log. The order of the calls is the
// order the modem sees: system configuration, APN, PIN, network mode.
comgt_plan plan_comgt(const char *ctl, const char *data, const std::string &suffix) {
  comgt_plan p;
  const char *apn = nvram_safe_get(slot("wan_apn", suffix).c_str());
  const char *pin = nvram_safe_get(slot("wan_pin", suffix).c_str());
  const char *dial = nvram_safe_get(slot("wan_dial", suffix).c_str());
  const char *variant = nvram_safe_get("3gnmvariant");
  bool roaming = nvram_match(slot("wan_roaming", suffix).c_str(), "1");
  bool dip = !strcmp(data, "sierradirectip");
  if (*apn && !mobile_apn_ok(apn)) {
    p.why = slot("wan_apn", suffix) + ": not an APN (letters, digits, '.', '-', '_')";
    return p;
  }
  if (*pin && !mobile_pin_ok(pin)) {
    p.why = slot("wan_pin", suffix) + ": not a PIN of 4 to 8 digits";
    return p;
  }
  long nmv = 0;
  if (*variant && !parse_int_in(variant, 0, 99, &nmv)) {
    p.why = "3gnmvariant: not a number";
    return p;
  }
  std::string c = ctl;
  if (!strcmp(variant, "1")) {
    p.nm_sleep = true;
    p.calls.push_back({{roaming ? "COMGTATC=AT^SYSCONFIG=16,3,1,4" : "COMGTATC=AT^SYSCONFIG=16,3,0,4"},
                       {"-s", "-d", c, "/etc/comgt/atcommand.comgt"}});
  }
  // Dial index 2 is the ATDT#777 entry of the dial table, and no APN is sent for it.
  if (*apn && strcmp(dial, "2") != 0) {
    if (dip)
      p.calls.push_back({{strfmt("COMGTAPN=%s", apn), "COMGTPROF=3"}, {"-s", "-d", c, "/etc/comgt/dip-apn.comgt"}});
    else
      p.calls.push_back({{strfmt("COMGTAPN=%s", apn)}, {"-s", "-d", c, "APN"}});
  }
  if (*pin) p.calls.push_back({{strfmt("COMGTPIN=%s", pin)}, {"-s", "-d", c, "PIN"}});
  if (*variant) {
    long mode = setting_int(kTag, slot("wan_conmode", suffix).c_str(), 0, 99, 0);
    // Mode 5 alternates between modes 0 and 2 from one dial to the next. With the stored toggle at
    // 1 this dial uses 2 and plans toggle 0; otherwise it uses 0 and plans toggle 1. The planner
    // does not store it: run_comgt_plan does so after the calls.
    if (mode == 5) {
      if (nvram_match("3gnetmodetoggle", "1")) {
        mode = 2;
        p.toggle = 0;
      } else {
        mode = 0;
        p.toggle = 1;
      }
    }
    std::string nmvar = strfmt("COMGNMVARIANT=%ld", nmv);
    // Modes 0 and 6 take a detour: COMGTNM=4, then the cgatt script, then the mode itself. Mode 0
    // thus makes three calls, and so does mode 5 on its turn as 0, while mode 2 makes one.
    if (mode == 6 || mode == 0) {
      p.calls.push_back(
          {{nmvar, "COMGTNM=4"}, {"-d", c, "-s", "/etc/comgt/netmode.comgt"}, "/tmp/comgt-netmode.out"});
      p.calls.push_back({{}, {"-d", c, "-s", "/etc/comgt/cgatt.comgt"}});
    }
    p.calls.push_back({{nmvar, strfmt("COMGTNM=%ld", mode)},
                       {"-d", c, "-s", "/etc/comgt/netmode.comgt"},
                       "/tmp/comgt-netmode.out"});
  }
  p.ok = true;
  return p;
}

// Plans the direct IP dial: hang up, send credentials if both are set, select the profile, then
// dial. Without a full pair of credentials the authentication call is left out and the plan is
// still valid.
comgt_plan plan_comgt_dip(const char *ctl, const std::string &suffix) {
  comgt_plan p;
  std::string c = ctl;
  const char *user = nvram_safe_get(slot("ppp_username", suffix).c_str());
  const char *pass = nvram_safe_get(slot("ppp_passwd", suffix).c_str());
  p.calls.push_back({{}, {"-d", c, "-s", "/etc/comgt/hangup-dip.comgt"}});
  if (*user && *pass) {
    // The script puts them in a quoted AT command.
    for (const char *v : {user, pass})
      if (!cfg_value_ok(v, "\"") || !parse_printable(v) || strlen(v) > 79) {
        p.why = slot("ppp_username", suffix) + "/" + slot("ppp_passwd", suffix) +
                ": a quote, a control character or too long for the modem's AT command";
        // The hang-up call is already in the list here, but ok has not been set, and the caller
        // runs nothing from such a plan.
        return p;
      }
    p.calls.push_back({{strfmt("COMGTPASSWORD=%s", pass), strfmt("COMGTUSERNAME=%s", user), "COMGTPROF=3"},
                       {"-s", "-d", c,
                        !strcmp(user, "chap") ? "/etc/comgt/dip-auth-chap.comgt" : "/etc/comgt/dip-auth.comgt"}});
  }
  p.calls.push_back({{"COMGTPROF=3"}, {"-s", "-d", c, "/etc/comgt/dip-prof.comgt"}});
  p.calls.push_back({{}, {"-d", c, "-s", "/etc/comgt/dial-dip.comgt"}, "/tmp/comgt-dial.out"});
  p.ok = true;
  return p;
}

// comgt with its variables: through env, so they reach it as its
// environment with no shell in between.
static void run_comgt(const comgt_call &call) {
  // Holds pointers into the strings of call, so call must outlive the run. With one variable the
  // vector reads env, COMGTAPN=internet, comgt, then the arguments; without variables it starts at
  // comgt.
  std::vector<const char *> argv;
  if (!call.env.empty()) argv.push_back("env");
  for (const std::string &e : call.env) {
    if (e.rfind("COMGTPASSWORD=", 0) == 0) run_mark_secret(e.c_str());
    argv.push_back(e.c_str());
  }
  argv.push_back("comgt");
  for (const std::string &a : call.args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  _evalpid(argv.data(), call.outfile, 0, nullptr);
}

static void run_comgt_plan(const comgt_plan &p) {
  for (size_t i = 0; i < p.calls.size(); ++i) {
    // The pause comes once, ahead of the system configuration call, which is first in the list
    // whenever nm_sleep is set.
    if (i == 0 && p.nm_sleep) sleep(3);
    run_comgt(p.calls[i]);
  }
  // A negative toggle means the plan did not use mode 5, and the stored setting stays untouched.
  if (p.toggle >= 0) nvram_seti("3gnetmodetoggle", p.toggle);
}

// The client id uqmi printed: a number first on its output.
static bool parse_client_id(const std::string &text, long *id) {
  // Takes the digits after any leading white space: for " 12\r\n" a is 1, b is 3 and the id is 12.
  // Output that starts with other text, such as an error message, leaves digits empty.
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return false;
  size_t b = text.find_first_not_of("0123456789", a);
  std::string digits = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
  return parse_int_in(digits.c_str(), 0, 65535, id);
}

static bool read_client_id(long *id) {
  std::string text;
  return read_file("/tmp/qmi-clientid", text) && parse_client_id(text, id);
}

static void start_qmi(int redial, bool raw, const std::string &suffix) {
  long id;
  // The id from an earlier dial is released before a new one is requested, because the new id
  // overwrites the file that records the old one.
  if (read_client_id(&id)) {
    std::string cid = strfmt("wds,%ld", id);
    eval_va("uqmi", "-d", kWdm, "--set-client-id", cid.c_str(), "--release-client-id", "wds");
  }
  bool roaming = nvram_match(slot("wan_roaming", suffix).c_str(), "1");
  eval_va("/usr/sbin/uqmi", "-d", kWdm, "--set-network-roaming", roaming ? "any" : "off");
  const char *mode = qmi_network_mode(nvram_safe_get(slot("wan_conmode", suffix).c_str()));
  if (*mode) eval_va("uqmi", "-d", kWdm, "--set-network-modes", mode);
  const char *pin = nvram_safe_get(slot("wan_pin", suffix).c_str());
  if (*pin) {
    if (mobile_pin_ok(pin)) {
      const char *argv[] = {"/usr/sbin/uqmi", "-d", kWdm, "--verify-pin1", pin, nullptr};
      _evalpid(argv, "/tmp/qmiping.log", 0, nullptr);
    } else {
      ov_logerr(kTag, "%s: not a PIN of 4 to 8 digits, not sent\n", slot("wan_pin", suffix).c_str());
    }
  }
  std::string out;
  const char *getid[] = {"/usr/sbin/uqmi", "-d", kWdm, "--get-client-id", "wds", nullptr};
  _evalpid_pipe(getid, "", &out, nullptr, 10);
  if (!parse_client_id(out, &id))
    ov_logerr(kTag, "uqmi gave no client id\n");
  else if (write_file("/tmp/qmi-clientid", strfmt("%ld", id), 0644) != 0)
    perror("/tmp/qmi-clientid");
  const char *apn = nvram_safe_get(slot("wan_apn", suffix).c_str());
  // An empty APN is let through and reaches the script as ''. A malformed one ends the dial here,
  // before the script is written.
  if (*apn && !mobile_apn_ok(apn)) {
    ov_logerr(kTag, "%s: not an APN (letters, digits, '.', '-', '_'), no connection\n",
              slot("wan_apn", suffix).c_str());
    return;
  }
  // Has to come before the interface is brought up below, since the Linux QMI driver refuses to
  // change this attribute on a running interface.
  if (raw) writestr("/sys/class/net/wwan0/qmi/raw_ip", "Y");
  std::string script = build_qmi_connect_script(apn, nvram_safe_get(slot("ppp_username", suffix).c_str()),
                                                nvram_safe_get(slot("ppp_passwd", suffix).c_str()));
  // Mode 0700 because the script must be executable and may contain the password.
  if (write_file("/tmp/qmi-connect.sh", script, 0700) != 0) {
    perror("/tmp/qmi-connect.sh");
    return;
  }
  if (script_trusted("/tmp/qmi-connect.sh", false)) {
    const char *argv[] = {"/tmp/qmi-connect.sh", nullptr};
    _evalpid(argv, "/tmp/qmi-connect.out", 0, nullptr);
  }
  ifconfig("wwan0", IFUP, nullptr, nullptr);
  start_udhcpc("wwan0");
  // A redial value of 1 means the redial service is not started from here; the other dial paths
  // follow the same rule.
  if (redial != 1) service_call("redial", "start");
}

// Both files pppd depends on are written before it starts, and a failed write ends the dial, so
// pppd is not launched after a failed update. The secrets are written only when user name and
// password are both set.
static void start_dialup(int redial, const char *data, const std::string &suffix) {
  const char *user = nvram_safe_get(slot("ppp_username", suffix).c_str());
  const char *pass = nvram_safe_get(slot("ppp_passwd", suffix).c_str());
  if (*user && *pass && !write_ppp_secrets(user, pass)) return;
  const char *dial = mobile_dial_string(nvram_safe_get(slot("wan_dial", suffix).c_str()));
  if (!write_ppp_text(kTag, "/tmp/ppp/options.pppoe", build_mobile_ppp_options(dial, data, user, pass))) return;
  service_call("pppmodules", "start");
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
  // Dial on demand takes the place of the redial service: with ppp_demand set to 1 the service is
  // not started, whatever redial says.
  if (nvram_matchi("ppp_demand", 1))
    ppp_demand_wait("ppp0", "", "start_3g");
  else if (redial != 1)
    service_call("redial", "start");
}

void start_mobile_wan(int redial) {
  get3GControlDevice();
  std::string suffix;
  if (!mobile_key_suffix(&suffix)) {
    ov_logerr(kTag, "wan_select: not a number, no connection\n");
    return;
  }
  // Copied into strings, so the values stay fixed through the calls and settings changes that
  // follow.
  std::string ctl = nvram_safe_get("3gcontrol"), data = nvram_safe_get("3gdata");
  if (ctl == "qmi" || ctl == "qmiraw") {
    start_qmi(redial, ctl == "qmiraw", suffix);
    return;
  }
  // Ends without a log line: for this value nothing is dialled here.
  if (ctl == "hso") return;
  if (!parse_dev_path(ctl.c_str())) {
    ov_logerr(kTag, "3gcontrol: not a device path, no connection\n");
    return;
  }
  // This value of 3gdata is a keyword and not a device path, so it has to be recognised before the
  // path check would refuse it.
  bool dip = data == "sierradirectip";
  if (!dip && !parse_dev_path(data.c_str())) {
    ov_logerr(kTag, "3gdata: not a device path, no connection\n");
    return;
  }
  comgt_plan p = plan_comgt(ctl.c_str(), data.c_str(), suffix);
  if (!p.ok) {
    ov_logerr(kTag, "%s, no connection\n", p.why.c_str());
    return;
  }
  run_comgt_plan(p);
  if (dip) {
    // This second plan is built only after the first has run, so bad credentials are reported when
    // the APN and PIN calls have already been made.
    comgt_plan d = plan_comgt_dip(ctl.c_str(), suffix);
    if (!d.ok) {
      ov_logerr(kTag, "%s, no connection\n", d.why.c_str());
      return;
    }
    run_comgt_plan(d);
    // The driver is reloaded between the dial and the DHCP client, which needs wwan0 to be there
    // again.
    rmmod("sierra_net");
    insmod("sierra_net");
    start_udhcpc("wwan0");
    if (redial != 1) service_call("redial", "start");
    return;
  }
  start_dialup(redial, data.c_str(), suffix);
}

// Returns 0 on every path, so the return value says nothing about the modem or about whether the
// script ran.
static int sierra_status(bool dip) {
  const char *ctl = nvram_safe_get("3gcontrol");
  if (!parse_dev_path(ctl)) {
    ov_logerr(kTag, "3gcontrol: not a device path, no status read\n");
    return 0;
  }
  if (!script_trusted("/etc/comgt/sierrastatus.sh", true)) return 0;
  if (dip)
    eval_va("/etc/comgt/sierrastatus.sh", ctl, "dip");
  else
    eval_va("/etc/comgt/sierrastatus.sh", ctl);
  return 0;
}

int start_check_sierradirectip() { return sierra_status(true); }

int start_check_sierrappp() { return sierra_status(false); }

// A modem's text kept as a status setting: printable and at most 255
// characters, else not stored.
static void store_modem_text(const char *key, const std::string &v) {
  // A refused text leaves the setting at its earlier value.
  if (v.size() > 255 || !parse_printable(v.c_str())) {
    ov_logerr(kTag, "%s: the modem's text is not printable or too long, not stored\n", key);
    return;
  }
  nvram_set(key, v.c_str());
}

// Without a readable client id the modem is not asked at all: the status becomes 0 and the signal
// settings keep their last values.
int start_check_qmi() {
  long id;
  if (!read_client_id(&id)) {
    if (write_file("/tmp/qmistatus", "0\n", 0644) != 0) perror("/tmp/qmistatus");
    return 0;
  }
  std::string cid = strfmt("wds,%ld", id);
  // The data session's state: lines that begin with "connected (quoted).
  std::string out;
  const char *status[] = {"uqmi", "-d", kWdm, "--set-client-id", cid.c_str(), "--keep-client-id", "wds",
                          "--get-data-status", nullptr};
  _evalpid_pipe(status, "", &out, nullptr, 10);
  int connected = 0;
  // Walks the output line by line. For "connected" and a newline, the line end is at 11, the first
  // ten characters match and pos becomes 12, the end of the text. A last line without a newline is
  // still counted, and "disconnected" fails at its second character.
  for (size_t pos = 0; pos < out.size();) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    if (out.compare(pos, 10, "\"connected") == 0) ++connected;
    pos = eol + 1;
  }
  if (write_file("/tmp/qmistatus", strfmt("%d\n", connected), 0644) != 0) perror("/tmp/qmistatus");
  // The signal, read whole: a JSON line cut anywhere no longer parses.
  std::string info;
  const char *signal[] = {"uqmi", "-d", kWdm, "--set-client-id", cid.c_str(), "--keep-client-id", "wds",
                          "--get-signal-info", nullptr};
  // 127 is the customary status for a command that could not be run; the stored signal and mode
  // are then left alone.
  if (_evalpid_pipe(signal, "", &info, nullptr, 10) == 127) {
    fputs("Could not open pipe for output.\n", stderr);
    return 0;
  }
  std::string rssi, rsrq, type;
  // The RSSI decides whether a signal text is stored: -67 with an RSRQ of -9 gives "RSSI: -67 /
  // RSRQ: -9", while an RSRQ alone changes nothing. The mode below is stored independently of
  // both.
  if (json_field_text(info.c_str(), "rssi", &rssi)) {
    if (json_field_text(info.c_str(), "rsrq", &rsrq))
      store_modem_text("wan_3g_signal", "RSSI: " + rssi + " / RSRQ: " + rsrq);
    else
      store_modem_text("wan_3g_signal", "RSSI: " + rssi);
  }
  if (json_field_text(info.c_str(), "type", &type)) store_modem_text("wan_3g_mode", type);
  return 0;
}
