// The per-service lock: start, stop and restart of one service run one at a
// time across processes; different services run in parallel.
#pragma once

// Where the lock files live: SERVICE_LOCK_DIR, or "/tmp/.service-locks".
const char *service_lock_dir();

// Takes the lock of service name, waiting at most wait_seconds for another
// process to release it: LOCK_TAKEN (the caller releases it), or
// LOCK_HELD_ALREADY when this process holds it (an operation calling its own
// service: no wait, nothing to release), or LOCK_NOT_TAKEN when the
// directory is refused, the lock file is not this program's or the wait is
// exceeded (each logged): the caller goes on without it.
enum lock_result { LOCK_TAKEN, LOCK_HELD_ALREADY, LOCK_NOT_TAKEN };
lock_result service_lock(const char *name, int wait_seconds);
// Releases a lock service_lock reported as LOCK_TAKEN.
void service_unlock(const char *name);
// True when this process holds the lock of name.
bool service_lock_held(const char *name);
