// The one command runner: programs run from an argument vector, found on
// PATH, started with posix_spawn, never through a shell. When SERVICE_TRACE
// names a file, every run is appended there as one quoted line with its
// exit status.
#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmt.h"

// Runs argv (null-terminated), argv[0] searched on PATH. The child reads
// /dev/null and starts with default signal dispositions and an empty mask.
// outfile: where stdout and stderr go (null: inherited; ">path" appends to
// this user's own file, "path" is made afresh; neither follows a symlink:
// open_log_append and open_fresh in platform/file.h). timeout: seconds, 0 for none; the child is killed with
// SIGKILL when it expires and 124 returned. ppid: when not null, the child's
// id is stored there and the call returns 0 at once (the caller reaps it).
// Returns the exit status, 128+signal when killed, 127 when it could not
// start (logged).
//
// The trace line (SERVICE_TRACE, a file created 0600): the quoted words,
// " => " and the status, or " => &<pid>" for a background start. A word is
// bare when it is made of [A-Za-z0-9_./:=@%+,-], else in single quotes with
// ' as '\'' and bytes below 0x20 and 0x7f as \xHH.
int _evalpid(const char *const argv[], const char *outfile, int timeout, pid_t *ppid);
// As _evalpid, and the command line goes to the system log first.
int _log_evalpid(const char *const argv[], const char *outfile, int timeout, pid_t *ppid);
// As _evalpid, through pipes and no file: input is written to the child's
// standard input, which is then closed (empty: it reads end of file at
// once); what it writes on standard output is appended to *out and on
// standard error to *err (null: discarded; out == err: both into one
// string in the order written). timeout and the result as for _evalpid; on
// a timeout the child is killed and 124 returned.
int _evalpid_pipe(const char *const argv[], std::string_view input, std::string *out, std::string *err, int timeout);
// Starts a program that puts itself in the background (a daemon that forks
// and whose started process exits once it is up) and waits up to
// wait_seconds for the started process to end; the command line is logged
// first. Its standard error goes through a pipe into *err meanwhile (its
// standard output is inherited). The started process's exit status
// (128+signal when killed), 127 when it could not start (logged), or -1
// when it still runs at the end of the wait: it is left running with the
// pipe open until this process exits (a program that stays in the
// foreground and writes to standard error after that ends with SIGPIPE:
// this is for daemons that detach).
int _log_evalpid_detaching(const char *const argv[], std::string *err, int wait_seconds);

// As _evalpid with the output inherited and waited for, the child's
// environment being this process's with each "NAME=value" of env (null
// terminated) in place of the variable of that name: for one child only,
// the rest of the run keeps its own.
int _evalpid_env(const char *const argv[], const char *const env[], int timeout);

// The variadic forms: trailing null arguments are dropped; a null followed
// by more words would lose arguments, so nothing runs (127, logged).
namespace runner_detail {
int eval_list(int mode, std::initializer_list<const char *> args);
}
enum { EVAL_PLAIN = 0, EVAL_LOG = 1, EVAL_SILENT = 2 };

// eval_va("ip", "link", "set", dev, "up"): run and wait, return the status.
template <class... A> int eval_va(const char *prog, A... args) {
  return runner_detail::eval_list(EVAL_PLAIN, {prog, static_cast<const char *>(args)...});
}
// As eval_va, and the command line is logged.
template <class... A> int log_eval_va(const char *prog, A... args) {
  return runner_detail::eval_list(EVAL_LOG, {prog, static_cast<const char *>(args)...});
}
// As eval_va, with the program's output discarded.
template <class... A> int eval_va_silence(const char *prog, A... args) {
  return runner_detail::eval_list(EVAL_SILENT, {prog, static_cast<const char *>(args)...});
}

// An argument vector built at run time (lists from settings).
struct argv_builder {
  std::vector<std::string> words;
  argv_builder &add(const char *w) { words.emplace_back(w); return *this; }
  argv_builder &add(const std::string &w) { words.push_back(w); return *this; }
  // Runs it; same results as _evalpid.
  int run(const char *outfile = nullptr, int timeout = 0, pid_t *ppid = nullptr, bool log = false) const;
};

// Fixed command lines only: the text runs through /bin/sh -c. Never pass a
// value that came from a setting, an event or a device name.
int sysprintf(const char *fmt, ...) OV_PRINTF(1, 2);
int ov_system(const char *cmdline);

// Appends one trace line for argv with status, as a run would; the
// dispatcher records in-process operations this way ("op start_lan => 0").
void trace_record(const char *const argv[], int status);

// Marks a word as a secret (a password passed as an argument): from then on
// in this process an argument equal to it is written as '********' in the
// trace, the logged command lines and the dry run's lines; the program
// still gets it as it is. An empty word is not marked.
void run_mark_secret(std::string_view word);

// The trace line for argv as it would be written (quoted words), for tests.
std::string trace_quote(const char *const argv[]);
