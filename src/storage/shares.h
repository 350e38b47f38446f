// The share store: the users and shares the file servers (SMB, FTP, DLNA)
// render their configurations from, kept as JSON lists in the settings
// "samba3_users", "samba3_shares" and "dlna_shares". A record that cannot
// be used safely is logged by its list and position and skipped; the
// others are returned in store order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "samba3_users": [{"name": "alice", "password": "...", "access": 3}, ...]
// access: bit 0 SMB, bit 1 FTP.
struct share_user {
  std::string name;      // [A-Za-z0-9._-], not starting with '-' or '.', 1..63
  std::string password;  // up to 63 bytes, no control byte
  unsigned access = 0;
};
enum { SHARE_SMB = 1, SHARE_FTP = 2 };

// "samba3_shares": [{"mountpoint": "/tmp/mnt/sda1", "subdir": "/music",
// "label": "media", "access": "rw", "public": 0, "users": ["alice"]}, ...]
struct share {
  std::string mountpoint;  // up to 31, below /tmp/mnt, /jffs or /opt
  std::string subdir;      // up to 63, stays below the mount point
  std::string label;       // the share's name, 1..63
  std::string access;      // "ro" or "rw"
  bool is_public = false;
  std::vector<std::string> users;  // user names as above
  size_t position = 0;             // in the store's list, from 1 (for the log)
};

// "dlna_shares": [{"mountpoint": "/tmp/mnt/sdb1", "subdir": "music",
// "types": 5}, ...] types: bit 0 audio, bit 1 video, bit 2 pictures.
struct media_share {
  std::string mountpoint;
  std::string subdir;
  unsigned types = 0;
  size_t position = 0;
};
enum { MEDIA_AUDIO = 1, MEDIA_VIDEO = 2, MEDIA_PICTURES = 4 };

// The checks every record passes (pure).
bool share_user_name_ok(const std::string &name);
bool share_label_ok(const std::string &label);
// A mount point "/tmp/mnt/<name>", "/jffs" or "/opt" (or a folder below
// them) written plainly: no "." or ".." part, no empty part, no control
// byte, no '"'.
bool share_mountpoint_ok(const std::string &mp);
// A subdirectory (one leading '/' allowed) of plain parts as above.
bool share_subdir_ok(const std::string &sd);

// The readers; the texts are parsed from the settings (pure but for the
// log and the resolution of the share's directory: one whose real path,
// when it exists, is not below its mount point's real path is skipped).
std::vector<share_user> getsamba3users();
std::vector<share> getsamba3shares();
std::vector<media_share> getdlnashares();
// The same over given texts (tests; tag for the log).
std::vector<share_user> parse_share_users(const char *text);
std::vector<share> parse_shares(const char *text);
std::vector<media_share> parse_media_shares(const char *text);

// A share's directory: the mount point, then "/" and the subdirectory
// (without one leading "/") when that is not empty.
std::string share_dir(const std::string &mountpoint, const std::string &subdir);

// The flash partition "/jffs" is mounted (listed in /proc/mounts).
bool jffs_mounted();
// Free bytes for an unprivileged writer below path; 0 when unknown.
uint64_t freediskSpace(const char *path);
