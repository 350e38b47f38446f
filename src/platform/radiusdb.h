// The RADIUS store: the users and clients the RADIUS server serves, kept by
// the web interface outside the settings. Two text files in the store's
// directory ("/jffs/etc/freeradius/db", or RADIUS_STORE_DIR): "users" and
// "clients", one record a line, fields separated by tabs, each field with
// '%', tab, line ends and other control bytes written as %XX.
//   users:   active (1/0), name, password, downstream kbit/s, upstream
//            kbit/s, expiry (days since 1 January 1970; 0 none)
//   clients: active (1/0), address or network, shared secret
// A line that is not such a record is skipped.
#pragma once
#include <string>
#include <vector>

struct radius_user {
  bool active = false;
  std::string name, password;
  long down = 0, up = 0;  // kbit/s, 0 for no limit
  long expiry = 0;        // days since the epoch, 0 for none
};

struct radius_client {
  bool active = false;
  std::string address, secret;
};

// The store's lists: false when the store has none (its file is missing).
bool loadradiusdb(std::vector<radius_user> *out);
bool loadradiusclientdb(std::vector<radius_client> *out);
// The text of a store file holding these records (the web interface's
// writer, and the tests' store).
std::string radiusdb_text(const std::vector<radius_user> &users);
std::string radiusclientdb_text(const std::vector<radius_client> &clients);
// The store's directory.
std::string radiusdb_dir();
