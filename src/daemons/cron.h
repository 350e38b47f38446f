// The scheduler: the job files under "/tmp/cron.d" built from the settings,
// then cron started.
#pragma once
#include <string>
#include <utility>
#include <vector>

// One cron time field: '*' or a comma list of numbers in [lo, hi], ranges
// "a-b" (a <= b) and steps "/n" (1 <= n <= hi) after '*' or a range.
bool parse_cron_field(const char *text, int lo, int hi);

// What the job files need besides the settings.
struct cron_env {
  int minute = 0;             // the minute now (the check-in job's minute)
  std::string wl_mac;         // the wireless MAC address
  std::string os_date;        // the firmware date
  std::string uptime;         // the uptime line
};

// The job files, name -> content, in the order written. A job whose
// schedule fields are bad is left out and logged.
std::vector<std::pair<std::string, std::string>> build_cron_files(const cron_env &env);

// %XX-escapes every byte outside [A-Za-z0-9._~-].
std::string url_escape(const std::string &s);

int start_cron();
