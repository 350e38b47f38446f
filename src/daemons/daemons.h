// What the other subsystems may use of the daemons side: the configuration
// path a daemon is started with, the reload of a running daemon
// (dns_common.h), the account files and the time zone (admin.h, with the
// factory-default administrator credentials the factory reset stores and
// the remote shells refuse to start with). The rest of daemons/ is
// reached only through the registry.
#pragma once

#include "daemons/admin.h"
#include "daemons/dns_common.h"
