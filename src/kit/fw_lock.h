// The firewall lock: one firewall rebuild at a time across processes.
#pragma once

// Serialises firewall rebuilds across processes (see fw_lock.cpp). Taking
// it again in the process that holds it does nothing.
void firewall_lock();
void firewall_unlock();
// Where the lock lives ("/tmp/.fw_lock"); tests may point it elsewhere
// with the environment variable FW_LOCK_PATH.
const char *firewall_lock_path();
