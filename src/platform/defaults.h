// The platform's factory defaults: setting name and value pairs, ended by a
// null name.
#pragma once

struct nvram_default {
  const char *name;
  const char *value;
};

// The defaults table of this board; release it with free_defaults.
const nvram_default *load_defaults();
void free_defaults(const nvram_default *table);
