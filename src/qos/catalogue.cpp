// The constant catalogue of the services an interface entry may name (the
// nDPI risk classes a "risk" service names are the firewall's).
#include <cstring>

#include "qos/plan.h"

static const qos_filter_rec kFilters[] = {
    {"bittorrent", 0, 0, 5}, {"dns", 53, 53, 2},       {"edonkey", 0, 0, 5},    {"ftp", 20, 21, 0},
    {"http", 80, 80, 0},     {"https", 443, 443, 0},   {"imap", 143, 143, 0},   {"irc", 6667, 6669, 0},
    {"netflix", 0, 0, 4},    {"ntp", 123, 123, 1},     {"pop3", 110, 110, 0},   {"rdp", 3389, 3389, 0},
    {"sip", 5060, 5061, 2},  {"smtp", 25, 25, 0},      {"ssh", 22, 22, 0},      {"telnet", 23, 23, 0},
    {"vnc", 5900, 5900, 0},  {"youtube", 0, 0, 4},     {"", 0, 0, 0},
};

const qos_filter_rec *get_filters_list() { return kFilters; }
void free_filters(const qos_filter_rec *) {}  // constant: nothing to release

