// The site survey's operations ("service site_survey main [ifname]").
#pragma once
#include <string>
#include <vector>

#include "wireless/site_survey.h"

int site_survey_main(int argc, char **argv);
// The mac80211 survey of ifname: scan, fetch, write "/tmp/site_survey"
// (atomically), list to standard error.
int nl80211_site_survey(const char *ifname);

// What the nl80211 dumps gave.
struct survey_collection {
  bool ok = true;  // the scan results could be fetched
  std::vector<site_survey_record> table;
  survey_tables channels;
  int count = 0;
  std::string err;  // the lines for standard error
};
// The channel survey of ifname alone; ok: the dump was answered.
survey_tables survey_channels(const char *ifname, bool *ok);
// The channel survey and the scan results of ifname, through the netlink
// layer (no scan is triggered).
survey_collection survey_collect(const char *ifname);
