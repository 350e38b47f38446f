// The RADIUS server (radiusd): its configuration tree copied once to
// "/jffs/etc/freeradius" and edited in place (the authentication port, the
// server key's passphrase), the server certificates made when missing, and
// the client and user files built from the RADIUS store on every start.
#pragma once
#include <string>
#include <vector>

#include "platform/radiusdb.h"

// The stock "sites-available/default" with the authentication listeners'
// "port = 0" set to port; the accounting listeners keep theirs.
std::string radius_site_default(const std::string &stock, const char *port);
// The stock "mods-available/eap" with every "private_key_password = ..."
// set to pass (a quoted string).
std::string radius_eap(const std::string &stock, const std::string &pass);
// A passphrase the certificate script can take: 4 to 64 characters of
// [A-Za-z0-9._+=@%,:/-] (the script hands it on through a shell).
bool radius_passphrase_ok(const char *pass);
// A certificate subject value: printable, 1 to 64 characters, none of
// '"', '\', '$' (the request configuration expands "$name").
bool radius_subject_ok(const char *v);

// The OpenSSL request configuration of the certificate script: the stock
// file (kind 1 the server's "server.cnf", 2 the authority's "ca.cnf") with
// the subject, the lifetime and the passphrase from the settings. "" with
// why set when a value is unusable.
std::string gen_cert_text(const std::string &stock, int kind, std::string *why);

// "clients.conf": the manual file's include, then one block per active
// client with an address; a client whose address is no address or network
// or whose secret cannot be a quoted string is left out and logged.
std::string build_clients_conf(const std::vector<radius_client> &clients);
// "mods-config/files/authorize": the include, the default entry and one
// entry per active user with a name, limits and expiry as given; a user
// whose name or password cannot be a quoted string, or whose limits are too
// large, is left out and logged. Expiry dates in local time, English months.
std::string build_authorize(const std::vector<radius_user> &users);
// The expiry date of a day count: "%d %b %Y" in local time, English month.
std::string radius_expiry_date(long days);

int start_freeradius();
int restart_freeradius();
int start_gen_radius_cert();
