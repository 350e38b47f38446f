// The file servers of the attached disks: SMB (the kernel server with its
// helper ksmbd.mountd and the discovery responder wsdd2), FTP (proftpd) and
// DLNA (minidlna), each rendered from the share store (storage/shares.h).
// The builders are pure: settings and records in, text and lists out.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "storage/shares.h"

// ---- SMB ------------------------------------------------------------------

// An account the SMB start registers (smbpasswd and the kernel server's
// user database), with its /etc/passwd uid.
struct smb_account {
  std::string name;
  std::string password;
  int uid;
};
// The SMB users in store order, uids from 1000 on.
std::vector<smb_account> smb_accounts(const std::vector<share_user> &users);
// "/tmp/smb.conf" from the settings and the store (the global section, then
// the shares that are public or have an SMB user). A setting that cannot
// stand on a line is logged and its line left out.
std::string build_smb_conf(const std::vector<share_user> &users, const std::vector<share> &shares);
// /etc/passwd with this program's block replaced: the lines an earlier run
// added (the guest line, and "<name>:*:<uid>:1000:<name>:/var:/bin/false"
// lines) are dropped, then the guest and each account appended, except a
// name the rest of the file already has (logged, left out).
std::string build_etc_passwd(const std::string &current, const std::vector<smb_account> &accounts);

// ---- FTP ------------------------------------------------------------------

struct ftp_plan {
  std::string passwd;                                     // /tmp/proftpd/etc/passwd
  std::string conf;                                       // /tmp/proftpd/etc/proftpd.conf
  std::vector<std::string> dirs;                          // made with parents, in order
  std::vector<std::pair<std::string, std::string>> binds; // source, target (mount --bind)
  bool secret = false;                                    // conf holds the RADIUS secret
  std::string error;                                      // not empty: a setting refused, nothing to write
};
// hash turns a password into its crypt(3) form (zencrypt; tests pass a
// fixed one).
ftp_plan build_ftp_plan(const std::vector<share_user> &users, const std::vector<share> &shares,
                        std::string (*hash)(const std::string &));

// ---- DLNA -----------------------------------------------------------------

// "/tmp/minidlna.conf"; db_dir empty: no db_dir line (the default /tmp/db).
std::string build_minidlna_conf(const std::vector<media_share> &shares, const std::string &db_dir);
// Where the media database goes: "/jffs/minidlna" when /jffs is mounted and
// has strictly more than 128 MiB free, else "" (/tmp/db).
std::string dlna_db_dir(bool jffs_is_mounted, unsigned long long jffs_free);

// ---- operations -----------------------------------------------------------

int run_samba3_server();
int start_samba3();
int restart_samba3();
int start_ftpsrv();
int restart_ftpsrv();
int start_dlna();
int start_dlna_rescan();
