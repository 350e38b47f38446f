// Factory reset.
#pragma once

// Clears the whole store, writes every factory default and commits.
int start_defaults();
