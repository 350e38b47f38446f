// Administration access: the account files, the router's web server, the
// remote shells (telnet, SSH, MAC telnet) and the credential commands.
#pragma once
#include <string>
#include <vector>

// The factory-default administrator credentials as MD5-crypt strings (a
// build-time setting of the firmware).
extern const char factory_user_hash[];
extern const char factory_passwd_hash[];

// True when the clear text matches the MD5-crypt reference (its salt used).
bool crypt_matches(const char *clear, const char *reference);
// Both stored credentials ("http_username", "http_passwd") are still the
// factory-default hashes: the remote shells stay off.
bool credentials_are_factory();

// "/tmp/etc/passwd" and "/tmp/etc/group". The password field must be a
// hash without ':' or a line break; "" (nothing to write) when it is not.
std::string build_passwd(const char *passwd_hash);
std::string build_group();

// The web server's command line from the settings: empty with both
// protocols off.
std::vector<std::string> build_httpd_argv();
// The SSH daemon's command line ("sshd_port" checked, 22 when bad); the
// login banner only when its file exists (dropbear exits without it).
std::vector<std::string> build_dropbear_argv(const char *key_path, bool banner);
// "/tmp/mactelnetd.users" for the one account; "" when the password is
// empty or holds a line break or a ':'.
std::string build_mactelnetd_users(const char *passwd);

// The process time zone from "time_zone", before a daemon that stamps times.
void update_timezone();

int start_httpd();
int start_telnetd();
int start_mactelnetd();
int start_sshd();
int start_mkfiles();
int setpasswd_main(int argc, char **argv);
int setuserpasswd_main(int argc, char **argv);
