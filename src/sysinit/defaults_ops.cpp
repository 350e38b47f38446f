/*
 * Rebuilds the settings store from the factory table, which ends at a null name and is freed once
 * its values are written.
 */
#include "sysinit/defaults_ops.h"

#include <cstdio>

#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/nvram.h"

int start_defaults() {
  fprintf(stderr, "restore nvram to defaults\n");
  nvram_clear();
  const nvram_default *table = load_defaults();
  for (const nvram_default *d = table; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(table);
  // A failed commit is logged and the result is still 0, so a caller cannot tell from it.
  if (nvram_commit() != 0) ov_logerr("nvram", "factory defaults were set but could not be committed\n");
  return 0;
}
