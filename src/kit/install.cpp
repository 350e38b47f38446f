/*
 * Puts a generated configuration in place by way of a temporary file and a check command. Exit
 * status 0 leads to the rename; any other status removes the temporary file and yields a one-line
 * reason.
 */
#include "kit/install.h"

#include <cstring>
#include <string>
#include <vector>

#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/run.h"

int install_checked(const char *service, const char *path, std::string_view text, mode_t mode,
                    std::initializer_list<const char *> check, int timeout) {
  if (check.size() == 0) return write_file(path, text, mode) == 0 ? 0 : -1;
  // Runs before the temporary file is made, so a bad word leaves nothing to remove; a null would
  // also end argv early.
  for (const char *w : check)
    if (!w || !*w) return op_failed_line(service, "configuration refused, keeping the running one: no check to run");
  const char *prog = *check.begin();
  const char *slash = strrchr(prog, '/');
  if (slash) prog = slash + 1;

  std::string tmp;
  if (write_temp_beside(path, text, mode, false, &tmp) != 0) return -1;
  std::vector<const char *> argv;
  // argv borrows tmp's buffer, so tmp must stay unchanged until the check has ended.
  for (const char *w : check) argv.push_back(strcmp(w, CHECKED_FILE) == 0 ? tmp.c_str() : w);
  argv.push_back(nullptr);
  // Both outputs in one: a check writes its complaint to either.
  std::string output;
  int status = _evalpid_pipe(argv.data(), "", &output, &output, timeout);
  if (status == 0) return rename_over(tmp.c_str(), path) == 0 ? 0 : -1;

  unlink_trusted(tmp.c_str());
  std::string why = first_line(output);
  // A timeout overrides whatever the check printed; the later cases apply only when it printed
  // nothing.
  if (status == 124)
    why = strfmt("%s check timed out after %d s", prog, timeout);
  else if (status == 127 && why.empty())
    why = strfmt("%s could not be run", prog);
  else if (why.empty())
    why = strfmt("%s exited with status %d", prog, status);
  return op_failed_line(service, "configuration refused, keeping the running one: %s", why.c_str());
}
