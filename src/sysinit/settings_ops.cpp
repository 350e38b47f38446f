/*
 * Boot services that bring the stored settings into shape and set the CPU clock. start_nvram and
 * start_restore_defaults share one pattern: read the live store into a map, let the pure repair
 * functions change a copy, write back just the differences, then commit if the repair asks for it.
 * The untouched copy is the reference for those differences, so it must match the live store
 * whenever changes are applied. start_overclocking works on the live store directly and runs
 * inside start_restore_defaults once the new values are in place.
 */
#include "sysinit/settings_ops.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "kit/hooks.h"
#include "platform/board.h"
#include "platform/defaults.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "sysinit/build_info.h"
#include "sysinit/migrate.h"
#include "wireless/wireless.h"

static const char kTag[] = "nvram";

static settings_map read_store() {
  settings_map s;
  // emplace keeps the first value if a name occurs twice.
  for (auto &kv : nvram_pairs()) s.emplace(std::move(kv.first), std::move(kv.second));
  return s;
}

// Makes the live store say what after says, changing only what differs
// from before. False when a change was refused (logged by the store).
static bool apply_changes(const settings_map &before, const settings_map &after) {
  // A refused change does not stop the loops. The remaining changes are still tried, and the
  // caller decides what a partial result means.
  bool ok = true;
  for (const auto &kv : before)
    if (!after.count(kv.first) && nvram_unset(kv.first.c_str()) != 0) ok = false;
  for (const auto &kv : after) {
    auto it = before.find(kv.first);
    if (it != before.end() && it->second == kv.second) continue;
    if (nvram_set(kv.first.c_str(), kv.second.c_str()) != 0) ok = false;
  }
  return ok;
}

static void log_lines(const char *tag, const std::vector<std::string> &lines) {
  for (const std::string &l : lines) ov_loginfo(tag, "%s", l.c_str());
}

// The store as it was before a migration, as a flash file of its own
// beside the saved settings ("nvram.txt.v<version>", owner-only): the first
// copy of a version is kept, a later boot does not overwrite it.
static void save_premigration(const settings_map &s, int version) {
  std::string path = strfmt("%s/nvram.txt.v%d", nvram_get_paths().flash_dir.c_str(), version);
  if (f_exists(path.c_str())) return;
  std::vector<std::pair<std::string, std::string>> pairs(s.begin(), s.end());
  if (write_file(path.c_str(), nvram_serialize(pairs), 0600, true) != 0)
    ov_logerr(kTag, "the settings before the migration could not be saved to %s\n", path.c_str());
  else
    ov_loginfo(kTag, "the settings before the migration are saved in %s\n", path.c_str());
}

// The restart request after a commit that needs a new boot.
static void request_restart() {
  // Buffers are flushed and file systems unmounted, or remounted read-only where busy, before the
  // event is sent.
  eval_va("sync");
  eval_va("/bin/umount", "-a", "-r");
  eval_va("event", "3", "1", "15");
}

int start_nvram() {
  settings_map before = read_store(), s = before;
  nvram_facts facts;
  repair_actions a = repair_settings(s, facts);
  log_lines(kTag, a.log);
  // The backup takes the untouched copy and is written before the live store changes.
  if (a.backup_version >= 0) save_premigration(before, a.backup_version);
  bool applied = apply_changes(before, s);
  if (!a.commit) return 0;
  // A partly stored migration must not be committed: the new version number could be saved beside
  // settings still in the old form.
  if (!applied) {
    ov_logerr(kTag, "the settings migration could not be stored whole; not committed, no reboot\n");
    return 1;
  }
  if (nvram_commit() != 0) {
    ov_logerr(kTag, "the migrated settings could not be committed (%s); no reboot\n", nvram_last_error());
    return 1;
  }
  ov_loginfo(kTag, "settings migrated to version %s\n", nvram_safe_get("nvram_ver"));
  if (a.reboot) eval_va("reboot");
  return 0;
}

// The board's own settings that take precedence over the defaults table:
// the switch board family's interfaces.
static const struct {
  // The array sizes fit the longest entries exactly, terminator included: "lan_ifnames" needs 12
  // bytes and the four-interface list 22. A longer entry needs larger arrays.
  char name[12], value[22];
} switch_overrides[] = {
    {"lan_ifname", "br0"},      {"lan_ifnames", "vlan1 vlan2 eth1 eth2"}, {"wan_ifname", "vlan2"},
    {"wan_ifname2", "vlan2"},   {"wan_ifnames", "vlan2"},                 {"wan_default", "vlan2"},
};

static std::vector<std::string> web_styles() {
  std::vector<std::string> out;
  DIR *d = opendir("/www/style");
  if (!d) return out;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  closedir(d);
  // readdir gives no fixed order, so sorting makes the list the same on each boot.
  std::sort(out.begin(), out.end());
  return out;
}

int start_restore_defaults() {
  settings_map before = read_store(), s = before;
  std::vector<defaults_entry> table;
  bool switch_board = board_lan().switch_kind == SWITCH_SWCONFIG;
  if (switch_board)
    for (const auto &o : switch_overrides) table.push_back({o.name, o.value});
  const nvram_default *defaults = load_defaults();
  for (const nvram_default *d = defaults; d->name; ++d) {
    bool overridden = false;
    for (const defaults_entry &o : table)
      if (switch_board && strcmp(o.name, d->name) == 0) overridden = true;
    // The overrides were pushed first, so a default of the same name is dropped here and the
    // override stands.
    if (!overridden) table.push_back({d->name, d->value});
  }
  table.push_back({nullptr, nullptr});
  defaults_facts f;
  f.brand = getRouterBrand();
  f.radios = getdevicecount();
  f.revision = kBuildRevision;
  f.styles = web_styles();
  f.user_hash = factory_user_hash;
  f.passwd_hash = factory_passwd_hash;
  bool reset = false;
  repair_actions a = restore_defaults(s, table.data(), f, &reset);
  // The table holds pointers into the defaults, so they can be freed only after restore_defaults
  // has used it.
  free_defaults(defaults);
  log_lines(kTag, a.log);
  if (reset) {
    fprintf(stderr, "restore nvram to defaults\n");
    nvram_clear();
    // With the store emptied, the reference must be empty too. Otherwise apply_changes would skip
    // settings whose value did not change, and they would be lost.
    before.clear();
  }
  run_config_scripts(".pf");
  bool applied = apply_changes(before, s);
  start_overclocking();
  if (!a.commit) return 0;
  if (!applied) ov_logerr(kTag, "some defaults could not be stored\n");
  if (nvram_commit() != 0) {
    ov_logerr(kTag, "the defaults could not be committed (%s)\n", nvram_last_error());
    return 1;
  }
  return 0;
}

int start_overclocking() {
  std::string v = overclock_value(cpu_plltype(), nvram_get("overclocking"), nvram_get("clkfreq"));
  // After the restart the requested clock is in force, the value comes back empty, and the device
  // does not restart again.
  if (v.empty()) return 0;
  if (nvram_set("clkfreq", v.c_str()) != 0 || nvram_commit() != 0) {
    ov_logerr("overclocking", "the new clock could not be committed (%s); no restart\n", nvram_last_error());
    return 1;
  }
  fprintf(stderr, "Overclocking done, rebooting...\n");
  request_restart();
  return 0;
}
