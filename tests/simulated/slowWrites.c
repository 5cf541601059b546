// A disk that takes FCREPLAY_SLOW_WRITE_MS (default 5) milliseconds for
// every write to a regular file, preloaded into the program: a render is then
// slow by construction, however fast the machine, so that a test can watch it
// while it runs (its progress line, its temporary file growing).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static ssize_t (*real)(int, const void *, size_t);
static long delayMs = 5;

__attribute__((constructor)) static void setUp(void) {
  real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  const char *text = getenv("FCREPLAY_SLOW_WRITE_MS");
  if (text)
    delayMs = atol(text);
}

ssize_t write(int fd, const void *buffer, size_t count) {
  struct stat st;
  if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    struct timespec pause = {delayMs / 1000, (delayMs % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  return real(fd, buffer, count);
}
