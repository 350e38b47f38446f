// The firewall lock: one firewall rebuild at a time across processes.
#pragma once

// Serialises firewall rebuilds across processes (see fw_lock.cpp). Taking
// it again in the process that holds it does nothing. A holder hung for
// more than 10 seconds is killed by the next taker, once confirmed to be
// this program holding this lock.
void firewall_lock();
void firewall_unlock();
// Before each step that changes the firewall: true while this process still
// holds the lock, and the 10 seconds after which a waiter may take it over
// start again, so that a step bounded well below 10 s that starts after a
// true answer ends before anyone can take the lock over. True as well when
// this process could not take the lock at all (firewall_lock logged it).
bool firewall_lock_renew();
// Where the lock lives ("/tmp/.fw_lock"); tests may point it elsewhere
// with the environment variable FW_LOCK_PATH.
const char *firewall_lock_path();
