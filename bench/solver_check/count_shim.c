/* count_shim.c: an LD_PRELOAD library that counts heap allocations and BLAS
 * calls, so a driver can show how many of each one fit costs.
 *
 * Allocation functions are replaced by thin wrappers around glibc's own
 * entry points (__libc_malloc and friends), which avoids the dlsym
 * bootstrap problem of wrapping malloc through RTLD_NEXT. BLAS routines are
 * forwarded to the next definition in the link chain. Counting is off until
 * the driver switches it on with shim_start(), so start-up noise of the C
 * and C++ runtimes does not count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "count_shim.h"

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

static struct shim_counts counts;
static int counting = 0;

void shim_start(void) {
  memset(&counts, 0, sizeof counts);
  counting = 1;
}

struct shim_counts shim_stop(void) {
  counting = 0;
  return counts;
}

static void note_alloc(size_t size) {
  if (!counting) return;
  counts.allocations++;
  counts.bytes += size;
}

void* malloc(size_t size) {
  note_alloc(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  note_alloc(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  note_alloc(size);
  return __libc_realloc(old, size);
}

void free(void* block) {
  if (counting && block != NULL) counts.frees++;
  __libc_free(block);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  note_alloc(size);
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  note_alloc(size);
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  note_alloc(size);
  return __libc_memalign(alignment, size);
}

/* ---- BLAS: count, remember the shape of the gemv calls, forward -------- */

typedef void gemv_fn(const char*, const int*, const int*, const double*,
                     const double*, const int*, const double*, const int*,
                     const double*, double*, const int*, size_t);
typedef double dot_fn(const int*, const double*, const int*, const double*,
                      const int*);
typedef double nrm2_fn(const int*, const double*, const int*);

void dgemv_(const char* trans, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y,
            const int* incy, size_t trans_len) {
  static gemv_fn* next = NULL;
  if (next == NULL) next = (gemv_fn*)dlsym(RTLD_NEXT, "dgemv_");
  if (counting) {
    if (counts.gemv < SHIM_GEMV_LOG) {
      struct shim_gemv* g = &counts.gemv_log[counts.gemv];
      g->trans = *trans;
      g->alpha = *alpha;
      g->beta = *beta;
      g->y = y;
      g->x = x;
    }
    counts.gemv++;
  }
  next(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, trans_len);
}

double ddot_(const int* n, const double* x, const int* incx, const double* y,
             const int* incy) {
  static dot_fn* next = NULL;
  if (next == NULL) next = (dot_fn*)dlsym(RTLD_NEXT, "ddot_");
  if (counting) counts.dot++;
  return next(n, x, incx, y, incy);
}

double dnrm2_(const int* n, const double* x, const int* incx) {
  static nrm2_fn* next = NULL;
  if (next == NULL) next = (nrm2_fn*)dlsym(RTLD_NEXT, "dnrm2_");
  if (counting) counts.nrm2++;
  return next(n, x, incx);
}
