#include "sysinit/boot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dispatch/dispatcher.h"
#include "dispatch/lifecycle.h"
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

const char *const script_dirs[] = {
    "/etc/config",   "/jffs/etc/config",      "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};
const int script_dirs_count = sizeof(script_dirs) / sizeof(script_dirs[0]);

bool script_selected(const char *name, const char *pattern) {
  if (strcmp(pattern, "S**") == 0 || strcmp(pattern, "K**") == 0) {
    char lead = pattern[0];
    char accept[] = "X1234567890";
    accept[0] = lead;
    return strlen(name) > 3 && name[0] == lead && strspn(name, accept) == 3;
  }
  size_t n = strlen(name), m = strlen(pattern);
  return n >= m && strcmp(name + n - m, pattern) == 0;
}

int run_dir_scripts(const char *dir, const char *pattern) {
  struct dirent **list = nullptr;
  int count = scandir(dir, &list, nullptr, alphasort);
  if (count < 0) return 0;
  bool numbered = strcmp(pattern, "S**") == 0 || strcmp(pattern, "K**") == 0;
  for (int i = 0; i < count; ++i) {
    const char *name = list[i]->d_name;
    if (script_selected(name, pattern)) {
      char path[128];
      // A path that does not fit is not cut down to some other file's name.
      if (ov_snprintf(path, sizeof(path), "%s/%s", dir, name) == strlen(dir) + 1 + strlen(name)) {
        struct stat st;
        bool exists = stat(path, &st) == 0 && S_ISREG(st.st_mode);
        bool executable = exists && (st.st_mode & S_IXUSR);
        if (numbered) {
          if (executable) eval_va_silence(path);
        } else if (executable) {
          eval_va_silence(path);
        } else if (exists) {
          // Selected by suffix whatever its mode: a script without the
          // execute bit runs through the shell.
          eval_va_silence("/bin/sh", path);
        }
      } else {
        ov_logerr("service", "%s/%s: path too long, not run\n", dir, name);
      }
    }
    free(list[i]);
  }
  free(list);
  return 0;
}

int run_config_scripts(const char *pattern) {
  for (int i = 0; i < script_dirs_count; ++i) run_dir_scripts(script_dirs[i], pattern);
  return 0;
}

static void step(const char *breadcrumb) { airbag_setpostinfo(breadcrumb); }

// One registry operation, with its breadcrumb ("start_lan").
static int op(const char *service, const char *method) {
  char crumb[64];
  ov_snprintf(crumb, sizeof(crumb), "%s_%s", method, service);
  step(crumb);
  return service_call(service, method);
}

void run_preinit() {
  eval_va("/etc/preinit");
  op("conntrack", "start");
  const char *cc = nvram_default_get("tcp_congestion_control", "westwood");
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
  nvram_seti("sysup", 1);
  op("wan_boot", "start");
  op("ttraff", "start");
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
  ov_system("/etc/postinit&");
  op("httpd", "start");
  led_control(1, 1);
  op("resetbutton", "stop");
  op("resetbutton", "start");
  step("usb_drivers");
  usb_drivers(1);
  step("modules_wait");
  return eval_va("startservice_f", "modules_wait");
}

int start_init_stop() {
  step("killall_udhcpc");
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
  start_run_rc_shutdown();
  return 0;
}

int start_init_restart() {
  op("overclocking", "start");
  copy_lazy_wds();
  return 0;
}

int start_modules_wait() {
  static const char *const rcs[] = {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS",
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

int start_run_rc_startup() {
  write_nvram_script("rc_startup");
  if (f_exists("/tmp/.rc_startup")) eval_va("/tmp/.rc_startup");
  run_dir_scripts("/opt/etc/init.d", "S**");
  return 0;
}

int start_run_rc_shutdown() {
  led_control(1, 0);
  run_config_scripts("K**");
  write_nvram_script("rc_shutdown");
  if (f_exists("/tmp/.rc_shutdown")) eval_va("/tmp/.rc_shutdown");
  return 0;
}

int start_run_rc_usb() {
  write_nvram_script("rc_usb");
  if (f_exists("/tmp/.rc_usb")) {
    std::string reason = nvram_safe_get("usb_reason"), dev = nvram_safe_get("usb_dev");
    eval_va("/tmp/.rc_usb", reason.c_str(), dev.c_str());
  }
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
  return 0;
}

int stop_run_rc_startup() { return 0; }
int stop_run_rc_shutdown() { return 0; }
int stop_run_rc_usb() { return 0; }
int stop_modules() { return 0; }
