/* count_shim.h: what count_shim.c counts, for the driver that reads it. */
#ifndef KOVRA_BENCH_COUNT_SHIM_H
#define KOVRA_BENCH_COUNT_SHIM_H

#include <stddef.h>

#define SHIM_GEMV_LOG 4096

struct shim_gemv {
  char trans;
  double alpha, beta;
  const double* x;
  const double* y;
};

struct shim_counts {
  long allocations;  /* malloc, calloc, realloc, posix_memalign, ... */
  long frees;
  size_t bytes;
  long gemv, dot, nrm2;
  struct shim_gemv gemv_log[SHIM_GEMV_LOG];  /* the first gemv calls */
};

void shim_start(void);
struct shim_counts shim_stop(void);

#endif
