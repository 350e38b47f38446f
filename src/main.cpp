// Multi-call entry: the program acts by the name it was started under
// (service, rc, nvram, filter, startservice, ...).
#include <cstring>

#include "dispatch/dispatcher.h"
#include "dispatch/platform_cmds.h"
#include "firewall/firewall.h"
#include "platform/airbag.h"
#include "platform/nvram_cli.h"

int main(int argc, char **argv) {
  airbag_init(argc, argv);
  const char *base = argc > 0 && argv[0] ? strrchr(argv[0], '/') : nullptr;
  base = base ? base + 1 : (argc > 0 && argv[0] ? argv[0] : "service");
  if (strcmp(base, "nvram") == 0) return nvram_cli_main(argc, argv);
  // The scheduler's "/sbin/filter add|del N".
  if (strcmp(base, "filter") == 0) return filter_main(argc, argv);
  if (const char *svc = wan_hook_service(base)) return run_wan_hook(svc, argc, argv);
  if (is_platform_command(base)) return platform_command_main(base, argc, argv);
  return service_dispatch(argc, argv);
}
