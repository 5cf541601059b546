/* Checks of the C API written in C (cApiChecks.c is compiled as C11), run by
 * the test suite through tests/cApi_test.cpp. */
#ifndef FCREPLAY_TESTS_C_API_CHECKS_H
#define FCREPLAY_TESTS_C_API_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each check runs on the module file at `module_path` (an intact SMOD
 * module) and returns null when it passes, or a message saying what failed. */
typedef const char *(*capi_check_fn)(const char *module_path);

typedef struct capi_check {
  const char *name;
  capi_check_fn run;
} capi_check;

/* The checks, and how many there are. */
const capi_check *capi_checks(size_t *count);

/* The C standard the checks were compiled with (__STDC_VERSION__), and 0
 * when they were compiled as C++. */
long capi_checks_c_standard(void);

#ifdef __cplusplus
}
#endif

#endif
