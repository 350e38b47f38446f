// Helpers every daemon-wrapping service uses: stopping a daemon, and turning a
// setting into a file or a script.
#pragma once

// Stops every process named exactly name: SIGTERM, then up to timeout x 10
// polls 100 ms apart, then SIGKILL. 1 when one was running, 0 when none was.
int stop_process(const char *name, const char *description, int timeout = 2);

// Writes the value of key into path (mode 0600, a newline added when it has
// none). -1 when the value is empty or the file cannot be written.
int nvram_to_file(const char *key, const char *path);

// Turns the shell script held in key into the executable "/tmp/.<key>"
// (mode 0700; "#!/bin/sh" put first when the value has no "#!" line;
// carriage returns dropped). An empty value leaves an older file alone.
void write_nvram_script(const char *key);
