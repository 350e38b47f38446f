// Multi-call entry: the program acts by the name it was started under
// (service, rc, nvram, filter, startservice, ...).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "dispatch/dispatcher.h"
#include "dispatch/platform_cmds.h"
#include "firewall/firewall.h"
#include "platform/airbag.h"
#include "platform/nvram_cli.h"

// The program throws nothing, but the statically linked C++ library can
// still end it through std::terminate (a failed allocation inside the
// library, say). Its default handler names the exception's type, which
// links in the whole symbol demangler; this one says that it happened and
// aborts, so the crash breadcrumbs and the core dump follow as before.
// Defining the library's handler variable here keeps its default out of
// the link (the variable's own object file is then never pulled in).
[[noreturn]] static void terminate_quietly() {
  fputs("service: terminate called\n", stderr);
  abort();
}
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terminate_quietly;
}

// The C++ library's own code reports a failed allocation, a length too
// large or a bad index by throwing. Throwing links the exception runtime
// and the unwinder (tens of KB on the router), and the runtime reserves an
// emergency heap pool at every start. The program catches nothing, so a
// throw could only end it through std::terminate: these definitions end it
// at once the same way (a line, then abort, with the crash breadcrumbs and
// the core dump), and the library's throwing versions stay out of the link.
// The sanitizer builds keep the library's (the sanitizers replace the
// allocation functions themselves).
#if !defined(__SANITIZE_ADDRESS__)
#include <new>

[[noreturn]] static void cxx_library_failed(const char *what) {
  fprintf(stderr, "service: %s\n", what);
  abort();
}
namespace std {
void __throw_bad_alloc() { cxx_library_failed("out of memory"); }
void __throw_bad_array_new_length() { cxx_library_failed("bad array length"); }
void __throw_length_error(const char *) { cxx_library_failed("length error"); }
void __throw_logic_error(const char *) { cxx_library_failed("logic error"); }
void __throw_out_of_range_fmt(const char *, ...) { cxx_library_failed("index out of range"); }
void __throw_bad_function_call() { cxx_library_failed("empty function called"); }
}  // namespace std

// The allocation functions run in every call: kept with the start-up code
// at the front of the text (this file is linked after the rest).
__attribute__((hot)) void *operator new(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) cxx_library_failed("out of memory");
  return p;
}
__attribute__((hot)) void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
__attribute__((hot)) void operator delete(void *p) noexcept { free(p); }
__attribute__((hot)) void operator delete[](void *p) noexcept { free(p); }
__attribute__((hot)) void operator delete(void *p, size_t) noexcept { free(p); }
__attribute__((hot)) void operator delete[](void *p, size_t) noexcept { free(p); }

#if defined(__ARM_EABI__)
// On 32-bit ARM every function of the C++ library names a personality
// routine in its unwind table, which would link the unwinder (about 10 KB)
// for unwinding that can no longer happen. Asked anyway, they refuse.
extern "C" int __aeabi_unwind_cpp_pr0(int, void *, void *) { return 9; }  // _URC_FAILURE
extern "C" int __aeabi_unwind_cpp_pr1(int, void *, void *) { return 9; }
extern "C" int __aeabi_unwind_cpp_pr2(int, void *, void *) { return 9; }
#endif
#endif

// The C++ library's hash tables round their bucket counts with ceil() (and
// floor() on some targets): the only calls of the maths library. They are
// defined here, so that the program does not load that library at all (it
// is linked only as needed), which saves its pages in every run. Bucket
// counts are positive and far below 2^52; the definitions are exact for
// every finite value anyway.
extern "C" double floor(double x) {
  const double big = 4503599627370496.0;  // 2^52: from here on every double is whole
  if (!(x > -big && x < big) || x == 0.0) return x;  // NaN, infinities, whole values, +-0
  double t = static_cast<double>(static_cast<long long>(x));  // toward zero
  return t > x ? t - 1.0 : t;
}
extern "C" double ceil(double x) { return -floor(-x); }

__attribute__((hot)) static int run(int argc, char **argv) {
  const char *base = argc > 0 && argv[0] ? strrchr(argv[0], '/') : nullptr;
  base = base ? base + 1 : (argc > 0 && argv[0] ? argv[0] : "service");
  if (strcmp(base, "nvram") == 0) return nvram_cli_main(argc, argv);
  // The scheduler's "/sbin/filter add|del N".
  if (strcmp(base, "filter") == 0) return filter_main(argc, argv);
  if (const char *svc = wan_hook_service(base)) return run_wan_hook(svc, argc, argv);
  if (is_platform_command(base)) return platform_command_main(base, argc, argv);
  return service_dispatch(argc, argv);
}

// The only work left at exit is writing out what stdio still holds: the
// program's statics own nothing but memory, so their destructors and the
// program's exit code (each on a page of its own, read in at every run)
// are skipped. A failed write of the output fails the run.
int main(int argc, char **argv) {
  airbag_init(argc, argv);
  int rc = run(argc, argv);
  if (fflush(nullptr) != 0 && rc == 0) rc = 1;
  _exit(rc);
}
