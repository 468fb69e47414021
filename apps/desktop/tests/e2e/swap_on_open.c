// Preloaded into a shell by an end-to-end test (LD_PRELOAD): the shell's first open of
// the file VTL_SWAP_PATH renames VTL_SWAP_WITH over it just before, as if the file had
// been replaced between the shell's look at it and its open. Only the shell takes the
// settings; the programs it starts get neither them nor the library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* swap_path;
static const char* swap_with;

__attribute__((constructor)) static void take_settings(void) {
  // A wrapper that runs the shell (setpriv, unshare) passes everything on.
  if (strcmp(program_invocation_short_name, "vortle-desktop") != 0) return;
  // The strings stay where they are when the variables go; nothing is allocated here,
  // before a sanitizer's runtime may be ready.
  swap_path = getenv("VTL_SWAP_PATH");
  swap_with = getenv("VTL_SWAP_WITH");
  unsetenv("VTL_SWAP_PATH");
  unsetenv("VTL_SWAP_WITH");
  unsetenv("LD_PRELOAD");
}

static void swap_before_open(const char* path) {
  const char* target = __atomic_load_n(&swap_path, __ATOMIC_ACQUIRE);
  if (!target || strcmp(path, target) != 0) return;
  // Only the first open of the path swaps.
  if (!__atomic_compare_exchange_n(&swap_path, &target, NULL, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    return;
  }
  int saved = errno;
  if (swap_with && rename(swap_with, target) != 0) perror("swap_on_open: rename");
  errno = saved;
}

int open(const char* path, int flags, ...) {
  static int (*real_open)(const char*, int, ...);
  if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  swap_before_open(path);
  return real_open(path, flags, mode);
}
