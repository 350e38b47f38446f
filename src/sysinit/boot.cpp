/*
 * Takes the device through start-up and shutdown as fixed sequences of registry calls, outside
 * commands and the user's own scripts. Registry calls go through op, which leaves a breadcrumb
 * naming the step before it runs, so the breadcrumb on record belongs to the step in progress. The
 * boot does not run the start-up scripts itself: its last act is to start modules_wait, which runs
 * the rcS files, then the .startup scripts and at the end rc_startup. Settings in nvram are the
 * state these functions share, and the order of the steps is the order of the lines.
 */
#include "sysinit/boot.h"

#include <cstring>
#include <string>

#include "kit/call.h"
#include "kit/hooks.h"
#include "kit/lifecycle.h"
#include "platform/airbag.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "sysinit/drivers.h"

// Has to be called before the work it names; called afterwards, the breadcrumb would still name
// the previous step while this one runs.
static void step(const char *breadcrumb) { airbag_setpostinfo(breadcrumb); }

// One registry operation, with its breadcrumb ("start_lan").
static int op(const char *service, const char *method) {
  char crumb[64];
  ov_snprintf(crumb, sizeof(crumb), "%s_%s", method, service);
  step(crumb);
  return service_call(service, method);
}

// Called from start_init_start and from start_post_sysinit, so whatever is added here must bear
// being run more than once.
void run_preinit() {
  eval_va("/etc/preinit");
  op("conntrack", "start");
  const char *cc = nvram_default_get("tcp_congestion_control", "westwood");
  // Kernels that list their algorithms take the choice by name; the others have one switch per
  // algorithm. In that second case "westwood" writes 1, 0, 0 to westwood, vegas and bic, "bic"
  // writes 0, 0, 1, and another name such as "cubic" falls back to vegas with 0, 1, 0.
  if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
    writeprocsysnet("ipv4/tcp_congestion_control", cc);
  } else {
    bool westwood = strcmp(cc, "westwood") == 0, bic = strcmp(cc, "bic") == 0;
    writeprocsysnet("ipv4/tcp_westwood", westwood ? "1" : "0");
    writeprocsysnet("ipv4/tcp_vegas_cong_avoid", westwood || bic ? "0" : "1");
    writeprocsysnet("ipv4/tcp_bic", bic ? "1" : "0");
    writeprocsysnet("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
    writeprocsysnet("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
  }
}

static void copy_lazy_wds() { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

int start_init_start() {
  step("run_preinit");
  run_preinit();
  copy_lazy_wds();
  op("jffs2", "start");
  op("syslog", "start");
  op("ipv6", "start");
  op("resetbutton", "start");
  op("setup_vlans", "start");
  op("bridging", "start");
  op("lan", "start");
  op("setup_vlans", "start");
  op("ipvs", "start");
  op("bonding", "start");
  op("stabridge", "start");
  op("vlantagging", "start");
  op("bridgesif", "start");
  step("startservices");
  eval_va("startservices");
  // Turns 1 after the startservices call has returned and before the WAN steps below.
  nvram_seti("sysup", 1);
  op("wan_boot", "start");
  op("ttraff", "start");
  // Both settings must be 1 for the radios to stay off after a boot; the button setting alone
  // still leads to radio_on.
  if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
    op("radio_off", "start");
    led_control(16, 1);
    led_control(17, 1);
    led_control(18, 1);
  } else {
    op("radio_on", "start");
  }
  step("start_emf");
  op("radio_timer", "start");
  op("chilli", "start");
  op("wifidog", "start");
  step("postinit");
  // The trailing & puts the script in the background, so a slow or hanging postinit does not hold
  // up the web server.
  ov_system("/etc/postinit&");
  op("httpd", "start");
  led_control(1, 1);
  op("resetbutton", "stop");
  op("resetbutton", "start");
  step("usb_drivers");
  // The 1 marks a boot call: with USB switched off it returns before stopping services or removing
  // modules.
  usb_drivers(1);
  step("modules_wait");
  return eval_va("startservice_f", "modules_wait");
}

int start_init_stop() {
  step("killall_udhcpc");
  // Signal 9 cannot be caught, so the DHCP clients end without running handlers of their own.
  killall("udhcpc", 9);
  step("stopservices");
  eval_va("stopservices");
  op("radio_timer", "stop");
  op("ttraff", "stop");
  op("wan", "stop");
  op("stabridge", "stop");
  step("stop_emf");
  op("ipvs", "stop");
  op("bridging", "stop");
  op("bonding", "stop");
  op("bridgesif", "stop");
  op("vlantagging", "stop");
  op("lan", "stop");
  op("resetbutton", "stop");
  op("ipv6", "stop");
  step("start_run_rc_shutdown");
  // The user's shutdown scripts come last, after the wan and lan stops, and so cannot count on the
  // network.
  start_run_rc_shutdown();
  return 0;
}

// A restart does not repeat the boot; it applies the clock setting and the WDS copy again and
// leaves the services alone.
int start_init_restart() {
  op("overclocking", "start");
  copy_lazy_wds();
  return 0;
}

int start_modules_wait() {
  // The row width fits the longest path, 20 characters and its NUL; a longer path needs a wider
  // array.
  static const char rcs[][21] = {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS",
                                 "/mmc/etc/init.d/rcS"};
  for (const char *rc : rcs)
    if (f_exists(rc)) eval_va(rc);
  step("start_modules");
  start_modules();
  if (!nvram_empty("rc_custom")) {
    // Copied verbatim for the user to run; not run here.
    if (write_file("/tmp/.rc_custom", nvram_safe_get("rc_custom"), 0700) != 0)
      ov_logerr("service", "cannot write /tmp/.rc_custom\n");
  }
  step("start_run_rc_startup");
  start_run_rc_startup();
  return 0;
}

int start_modules() { return run_config_scripts(".startup"); }

int start_wanup() { return run_config_scripts(".wanup"); }

// The setting's script runs before the S** files; the shutdown goes the other way round, K** files
// first and rc_shutdown after them.
int start_run_rc_startup() {
  run_nvram_script("rc_startup");
  run_dir_scripts("/opt/etc/init.d", "S**");
  return 0;
}

int start_run_rc_shutdown() {
  led_control(1, 0);
  run_config_scripts("K**");
  run_nvram_script("rc_shutdown");
  return 0;
}

int start_run_rc_usb() {
  // Both values are copied before the script runs and unset afterwards, so a later run does not
  // see an old event.
  std::string reason = nvram_safe_get("usb_reason"), dev = nvram_safe_get("usb_dev");
  run_nvram_script("rc_usb", reason.c_str(), dev.c_str());
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
  return 0;
}

int stop_run_rc_startup() { return 0; }
int stop_run_rc_shutdown() { return 0; }
int stop_run_rc_usb() { return 0; }
int stop_modules() { return 0; }
