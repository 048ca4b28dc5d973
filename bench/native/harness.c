/* harness.c: native helpers for the benchmark, built by R CMD SHLIB when the
 * benchmark starts and linked with the BLAS that R itself uses, so that the
 * bare products are timed through the same library as kovra's.
 *
 *   bench_matrix(n, p, seed)        a new n x p matrix of pseudo-random values
 *                                   in (-0.5, 0.5), filled without R's RNG
 *                                   (fast enough for 800 MB)
 *   bench_gemv_pair(X, z, y, reps)  seconds taken by each of `reps` rounds of
 *                                   the two products of one FISTA iteration:
 *                                   r = y - X z (dgemv 'N', alpha -1, beta 1,
 *                                   r a copy of y made outside the timing) and
 *                                   g = X' r (dgemv 'T')
 *   bench_stream(X, reps)           seconds taken by each of `reps` plain reads
 *                                   of X (a sum over every entry)
 *   bench_empty()                   nothing, for the cost of .Call itself
 *   bench_core_fit(lib, X, y, lambda, max_iter, tol, reps)
 *                                   seconds taken by each of `reps` direct
 *                                   calls of kovra_lasso_fista, found in the
 *                                   already loaded library at path `lib`:
 *                                   the fit with no R in between
 */
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <R.h>
#include <R_ext/BLAS.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

SEXP bench_matrix(SEXP n_, SEXP p_, SEXP seed_) {
  const int n = asInteger(n_), p = asInteger(p_);
  const R_xlen_t count = (R_xlen_t)n * p;
  SEXP X = PROTECT(allocMatrix(REALSXP, n, p));
  double* x = REAL(X);
  uint64_t s = (uint64_t)asInteger(seed_) * 0x9E3779B97F4A7C15ULL + 1;
  for (R_xlen_t i = 0; i < count; i++) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x[i] = (double)(s >> 11) * (1.0 / 9007199254740992.0) - 0.5;
  }
  UNPROTECT(1);
  return X;
}

SEXP bench_gemv_pair(SEXP X_, SEXP z_, SEXP y_, SEXP reps_) {
  const int n = nrows(X_), p = ncols(X_), reps = asInteger(reps_);
  const double* X = REAL(X_);
  const double* z = REAL(z_);
  const double* y = REAL(y_);
  double* r = (double*)R_alloc(n, sizeof(double));
  double* g = (double*)R_alloc(p, sizeof(double));
  SEXP out = PROTECT(allocVector(REALSXP, reps));
  const double minus_one = -1.0, one = 1.0, zero = 0.0;
  const int inc = 1;
  for (int k = 0; k < reps; k++) {
    memcpy(r, y, sizeof(double) * n);
    const double start = now();
    F77_CALL(dgemv)("N", &n, &p, &minus_one, X, &n, z, &inc, &one, r, &inc
                    FCONE);
    F77_CALL(dgemv)("T", &n, &p, &one, X, &n, r, &inc, &zero, g, &inc FCONE);
    REAL(out)[k] = now() - start;
  }
  UNPROTECT(1);
  return out;
}

/* Eight independent sums, so the loop runs at the speed of the memory, not
 * at the latency of one chain of additions. */
SEXP bench_stream(SEXP X_, SEXP reps_) {
  const R_xlen_t count = XLENGTH(X_);
  const int reps = asInteger(reps_);
  const double* x = REAL(X_);
  SEXP out = PROTECT(allocVector(REALSXP, reps));
  volatile double sink = 0.0;
  for (int k = 0; k < reps; k++) {
    const double start = now();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    R_xlen_t i = 0;
    for (; i + 8 <= count; i += 8) {
      s0 += x[i];
      s1 += x[i + 1];
      s2 += x[i + 2];
      s3 += x[i + 3];
      s4 += x[i + 4];
      s5 += x[i + 5];
      s6 += x[i + 6];
      s7 += x[i + 7];
    }
    for (; i < count; i++) s0 += x[i];
    sink = s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
    REAL(out)[k] = now() - start;
  }
  (void)sink;
  UNPROTECT(1);
  return out;
}

SEXP bench_empty(void) { return R_NilValue; }

typedef int core_fit_fn(const double*, const double*, int, int, double, int,
                        double, double*, int*, double*, int*);

SEXP bench_core_fit(SEXP lib_, SEXP X_, SEXP y_, SEXP lambda_,
                    SEXP max_iter_, SEXP tol_, SEXP reps_) {
  void* lib = dlopen(CHAR(STRING_ELT(lib_, 0)), RTLD_LAZY | RTLD_NOLOAD);
  if (lib == NULL) error("kovra's library is not loaded");
  core_fit_fn* fit = (core_fit_fn*)dlsym(lib, "kovra_lasso_fista");
  if (fit == NULL) error("kovra_lasso_fista not found");
  const int n = nrows(X_), p = ncols(X_), reps = asInteger(reps_);
  const int max_iter = asInteger(max_iter_);
  const double lambda = asReal(lambda_), tol = asReal(tol_);
  double* beta = (double*)R_alloc(p, sizeof(double));
  SEXP out = PROTECT(allocVector(REALSXP, reps));
  int iterations, converged;
  double objective;
  for (int k = 0; k < reps; k++) {
    const double start = now();
    fit(REAL(X_), REAL(y_), n, p, lambda, max_iter, tol, beta, &iterations,
        &objective, &converged);
    REAL(out)[k] = now() - start;
  }
  dlclose(lib);
  UNPROTECT(1);
  return out;
}

static const R_CallMethodDef calls[] = {
    {"bench_matrix", (DL_FUNC)&bench_matrix, 3},
    {"bench_gemv_pair", (DL_FUNC)&bench_gemv_pair, 4},
    {"bench_stream", (DL_FUNC)&bench_stream, 2},
    {"bench_empty", (DL_FUNC)&bench_empty, 0},
    {"bench_core_fit", (DL_FUNC)&bench_core_fit, 7},
    {NULL, NULL, 0}};

void R_init_harness(DllInfo* dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
