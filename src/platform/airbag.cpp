#include "platform/airbag.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/file.h"

// Nothing is written on a normal run: the command line and the current
// step sit in static buffers, and only a crash signal writes them out.
static char cmd_line[256];
static char step_text[128];

#if defined(__SANITIZE_ADDRESS__)
#define AIRBAG_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AIRBAG_OFF 1
#endif
#endif

// Copies text into buf at pos, bounded, with control bytes made '?' so the
// crash line stays one line. The last byte of buf is never written and stays
// the terminator, so a handler reading mid-copy still sees a terminated text.
static size_t put_text(char *buf, size_t size, size_t pos, const char *text) {
  for (; text && *text && pos + 1 < size; ++text, ++pos) {
    unsigned char c = static_cast<unsigned char>(*text);
    buf[pos] = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return pos;
}

void airbag_setpostinfo(const char *text) {
  size_t end = put_text(step_text, sizeof(step_text), 0, text);
  step_text[end] = '\0';
}

#ifndef AIRBAG_OFF
static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Room to run the handler when the crash is a stack overflow.
static char alt_stack[16384];

// Async-signal-safe: fixed buffers, open/write/close, no stdio or malloc.
static void crash_handler(int sig) {
  char line[sizeof(cmd_line) + sizeof(step_text) + 32];
  size_t n = 0;
  auto add = [&](const char *s) {
    while (*s && n < sizeof(line) - 1) line[n++] = *s++;
  };
  add(cmd_line);
  add(" step=");
  add(step_text);
  add(" signal=");
  char num[12];
  size_t k = sizeof(num);
  num[--k] = '\0';
  int v = sig;
  do {
    num[--k] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && k > 0);
  add(num + k);
  line[n++] = '\n';

  // Never through a planted symlink or into another user's file.
  int fd = open_log_append("/tmp/airbag.log", 0600);
  if (fd >= 0) {
    if (write(fd, line, n) < 0) {
    }
    close(fd);
  }
  if (write(2, line, n) < 0) {
  }

  // Die of the same signal with its default action (core dump included).
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}
#endif

void airbag_init(int argc, char **argv) {
  size_t pos = 0;
  for (int i = 0; i < argc && argv && argv[i]; ++i) {
    if (i) pos = put_text(cmd_line, sizeof(cmd_line), pos, " ");
    pos = put_text(cmd_line, sizeof(cmd_line), pos, argv[i]);
  }
  cmd_line[pos] = '\0';
#ifndef AIRBAG_OFF
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof(alt_stack);
  bool have_stack = sigaltstack(&ss, nullptr) == 0;
  struct sigaction sa = {};
  sa.sa_handler = crash_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | (have_stack ? SA_ONSTACK : 0);
  for (int s : crash_signals) sigaction(s, &sa, nullptr);
#endif
}
