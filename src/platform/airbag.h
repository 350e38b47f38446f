// Crash-report breadcrumbs: a small file that names the running command and
// its current step; on a crash signal the step is logged.
#pragma once

void airbag_init(int argc, char **argv);
void airbag_setpostinfo(const char *text);
