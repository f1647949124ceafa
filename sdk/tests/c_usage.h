/* The C-language usage check of the SDK headers. */
#ifndef VYX_TEST_C_USAGE_H
#define VYX_TEST_C_USAGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when every check held; else 1 with the failed check in `failure`. */
int vyx_c_usage_check(char *failure, size_t failure_size);

#ifdef __cplusplus
}
#endif

#endif
