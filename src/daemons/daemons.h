// What the other subsystems may use of the network service daemons: the
// factory-default administrator credentials (MD5-crypt strings), which the
// factory reset stores and the remote shells refuse to start with.
#pragma once

extern const char factory_user_hash[];
extern const char factory_passwd_hash[];
