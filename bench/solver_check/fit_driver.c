/* fit_driver.c: runs kovra's installed solvers under count_shim and against
 * a plain, step-by-step FISTA written here, and prints what it finds:
 *  - heap allocations and BLAS calls of one fit, for several iteration
 *    limits (the allocation count must not grow with the limit, and every
 *    iteration must make exactly two dgemv calls);
 *  - the shape of the two dgemv calls of one iteration (the residual must be
 *    formed in place: alpha = -1, beta = 1, output = the residual buffer);
 *  - whether kovra's coefficients, objective and iteration count equal, bit
 *    for bit, those of the plain FISTA, which takes every step of the
 *    iteration as a separate pass in the documented order.
 * Exit status 0 when every check holds. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "count_shim.h"
#include "kovra_core.h"

void dgemv_(const char* trans, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y,
            const int* incy, size_t trans_len);
double ddot_(const int* n, const double* x, const int* incx, const double* y,
             const int* incy);

static int failures = 0;

static void check(int ok, const char* what) {
  printf("  %-66s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) failures++;
}

/* ---- the plain FISTA ------------------------------------------------- */

static void gemv(char trans, int n, int p, double alpha, const double* X,
                 const double* x, double beta, double* y) {
  const int one = 1;
  dgemv_(&trans, &n, &p, &alpha, X, &n, x, &one, &beta, y, &one, 1);
}

/* What the matrix library does for a dot product: BLAS beyond 32 entries,
 * two interleaved sums below. */
static double dot(int n, const double* a, const double* b) {
  const int one = 1;
  if (n > 32) return ddot_(&n, a, &one, b, &one);
  double s1 = 0.0, s2 = 0.0;
  int i, j;
  for (i = 0, j = 1; j < n; i += 2, j += 2) {
    s1 += a[i] * b[i];
    s2 += a[j] * b[j];
  }
  if (i < n) s1 += a[i] * b[i];
  return s1 + s2;
}

static double safe_norm(int n, const double* x) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += x[i] * x[i];
  double plain = sqrt(sum);
  if (isnan(plain) || (plain != 0.0 && isfinite(plain))) return plain;
  double m = 0.0;
  for (int i = 0; i < n; i++) m = fabs(x[i]) > m ? fabs(x[i]) : m;
  if (m == 0.0 || isinf(m)) return m;
  double s = 0.0;
  for (int i = 0; i < n; i++) s += (x[i] / m) * (x[i] / m);
  return sqrt(s) * m;
}

static double soft(double v, double t) {
  double d = fabs(v) - t;
  return d > 0.0 ? copysign(d, v) : 0.0;
}

static double plain_eigenvalue(const double* X, int n, int p) {
  double* v = malloc(sizeof(double) * p);
  double* w = malloc(sizeof(double) * n);
  double* u = malloc(sizeof(double) * p);
  for (int k = 0; k < p; k++) v[k] = sin((double)(k + 1));
  double s = safe_norm(p, v);
  for (int k = 0; k < p; k++) v[k] = v[k] / s;
  double mu = 0.0;
  for (int step = 0; step < 100; step++) {
    gemv('N', n, p, 1.0, X, v, 0.0, w);
    gemv('T', n, p, 1.0, X, w, 0.0, u);
    mu = dot(p, v, u);
    s = safe_norm(p, u);
    if (!(s > 0.0)) break;
    for (int k = 0; k < p; k++) v[k] = u[k] / s;
  }
  free(v);
  free(w);
  free(u);
  return mu > 0.0 ? mu : 0.0;
}

struct fit {
  double* beta;
  int iterations, converged;
  double objective;
};

/* Every step of one iteration is its own pass, in the documented order. */
static struct fit plain_fista(const double* X, const double* y, int n, int p,
                              double lambda, int max_iter, double tol) {
  double mu = plain_eigenvalue(X, n, p);
  double rows = (double)n;
  double L = 1e-12 > mu / rows ? 1e-12 : mu / rows;
  double step = 1.0 / (rows * L), theta = lambda / L;
  double* beta = calloc(p, sizeof(double));
  double* z = calloc(p, sizeof(double));
  double* r = malloc(sizeof(double) * n);
  double* g = malloc(sizeof(double) * p);
  double* u = malloc(sizeof(double) * p);
  double* bn = malloc(sizeof(double) * p);
  double* d = malloc(sizeof(double) * p);
  double t = 1.0;
  int k = 1, converged = 0;
  for (;;) {
    memcpy(r, y, sizeof(double) * n);
    gemv('N', n, p, -1.0, X, z, 1.0, r);
    gemv('T', n, p, 1.0, X, r, 0.0, g);
    for (int j = 0; j < p; j++) u[j] = g[j] * step + z[j];
    for (int j = 0; j < p; j++) bn[j] = soft(u[j], theta);
    double t_next = (sqrt((4.0 * t) * t + 1.0) + 1.0) * 0.5;
    double m = (t - 1.0) / t_next;
    for (int j = 0; j < p; j++) z[j] = (bn[j] - beta[j]) * m + bn[j];
    for (int j = 0; j < p; j++) d[j] = bn[j] - beta[j];
    double change = safe_norm(p, d);
    double norm = safe_norm(p, bn);
    double rho = norm > 1.0 ? norm : 1.0;
    memcpy(beta, bn, sizeof(double) * p);
    if (tol > change / rho) {
      converged = 1;
      break;
    }
    if (k >= max_iter) break;
    k++;
    t = t_next;
  }
  memcpy(r, y, sizeof(double) * n);
  gemv('N', n, p, -1.0, X, beta, 1.0, r);
  double l1 = 0.0;
  for (int j = 0; j < p; j++) l1 += fabs(beta[j]);
  struct fit f = {beta, k, converged, dot(n, r, r) / (rows + rows) + l1 * lambda};
  free(z);
  free(r);
  free(g);
  free(u);
  free(bn);
  free(d);
  return f;
}

/* ---- problems ---------------------------------------------------------- */

static unsigned long long rng_state = 88172645463325252ULL;
static double uniform(void) { /* xorshift64, in (-1, 1) */
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return (double)(rng_state >> 11) / 4503599627370496.0 - 1.0;
}

struct problem {
  int n, p;
  double* X;
  double* y;
};

static struct problem make_problem(int n, int p, double scale) {
  struct problem pr = {n, p, malloc(sizeof(double) * n * p),
                       malloc(sizeof(double) * n)};
  for (long i = 0; i < (long)n * p; i++) pr.X[i] = uniform() * scale;
  for (int i = 0; i < n; i++) pr.y[i] = 0.0;
  /* y depends on the first five columns and noise */
  for (int j = 0; j < 5 && j < p; j++)
    for (int i = 0; i < n; i++) pr.y[i] += (j + 1) * pr.X[i + (long)j * n];
  for (int i = 0; i < n; i++) pr.y[i] += uniform() * scale;
  return pr;
}

static double lambda_max(const struct problem* pr) {
  double m = 0.0;
  for (int j = 0; j < pr->p; j++) {
    double s = 0.0;
    for (int i = 0; i < pr->n; i++) s += pr->X[i + (long)j * pr->n] * pr->y[i];
    m = fabs(s) > m ? fabs(s) : m;
  }
  return m / pr->n;
}

/* ---- the checks ---------------------------------------------------------- */

static struct shim_counts counted_fit(const struct problem* pr, double lambda,
                                      int max_iter, double tol, double* beta,
                                      int* iterations, double* objective,
                                      int* converged) {
  shim_start();
  kovra_lasso_fista(pr->X, pr->y, pr->n, pr->p, lambda, max_iter, tol, beta,
                    iterations, objective, converged);
  return shim_stop();
}

static void check_one_shot(const char* label, int n, int p) {
  struct problem pr = make_problem(n, p, 1.0);
  double lambda = 0.05 * lambda_max(&pr);
  double* beta = malloc(sizeof(double) * p);
  int it, conv;
  double obj;
  char what[160];
  printf("one-shot fit, %s (n = %d, p = %d), tol = 1e-300:\n", label, n, p);
  printf("  %9s %10s %12s %12s %8s %6s %6s\n", "max_iter", "iterations",
         "allocations", "bytes", "dgemv", "ddot", "dnrm2");
  const int limits[] = {1, 10, 1000};
  long allocs[3], bytes[3];
  for (int c = 0; c < 3; c++) {
    struct shim_counts s =
        counted_fit(&pr, lambda, limits[c], 1e-300, beta, &it, &obj, &conv);
    printf("  %9d %10d %12ld %12zu %8ld %6ld %6ld\n", limits[c], it,
           s.allocations, s.bytes, s.gemv, s.dot, s.nrm2);
    allocs[c] = s.allocations;
    bytes[c] = (long)s.bytes;
    /* a tiny problem can reach an exact fixed point (change 0) before the
     * limit even with tol 1e-300, so the count is taken from `it` */
    snprintf(what, sizeof what,
             "max_iter %d: dgemv = 200 (estimate) + 2 x %d + 1 (objective)",
             limits[c], it);
    check(s.gemv == 200 + 2L * it + 1 && (conv || it == limits[c]), what);
    check(s.allocations == s.frees, "every allocation freed");
    if (c == 2) {
      /* the two calls of iteration 2, after the 200 of the estimate */
      const struct shim_gemv* a = &s.gemv_log[202];
      const struct shim_gemv* b = &s.gemv_log[203];
      const struct shim_gemv* a2 = &s.gemv_log[204];
      check(a->trans == 'N' && a->alpha == -1.0 && a->beta == 1.0,
            "X z: dgemv 'N', alpha -1, beta 1 (y - X z formed in place)");
      check(b->trans == 'T' && b->alpha == 1.0 && b->beta == 0.0 &&
                b->x == a->y,
            "X' r: dgemv 'T', alpha 1, beta 0, reading the residual buffer");
      check(a2->y == a->y && a2->x == a->x,
            "the same buffers in the next iteration (no fresh temporaries)");
    }
  }
  check(allocs[0] == allocs[1] && allocs[1] == allocs[2] &&
            bytes[0] == bytes[2],
        "allocations do not depend on max_iter");

  /* bit-for-bit against the plain FISTA: at the limit and converged */
  const double tols[] = {1e-300, 1e-7};
  const int its[] = {300, 10000};
  for (int c = 0; c < 2; c++) {
    kovra_lasso_fista(pr.X, pr.y, n, p, lambda, its[c], tols[c], beta, &it,
                      &obj, &conv);
    struct fit ref = plain_fista(pr.X, pr.y, n, p, lambda, its[c], tols[c]);
    int same = memcmp(beta, ref.beta, sizeof(double) * p) == 0 &&
               memcmp(&obj, &ref.objective, sizeof obj) == 0 &&
               it == ref.iterations && conv == ref.converged;
    snprintf(what, sizeof what,
             "bit-identical to the plain FISTA (tol %g: %d iterations)",
             tols[c], it);
    check(same, what);
    free(ref.beta);
  }
  free(beta);
  free(pr.X);
  free(pr.y);
}

static void check_session(int n, int p) {
  struct problem pr = make_problem(n, p, 1.0);
  double lambda = 0.05 * lambda_max(&pr);
  double* beta = malloc(sizeof(double) * p);
  int it, conv;
  double obj;
  kovra_session_t* s = kovra_session_create();
  shim_start();
  kovra_session_set_data(s, pr.X, pr.y, n, p);
  struct shim_counts load = shim_stop();
  printf("session load (n = %d, p = %d): %ld allocations, %zu bytes, "
         "%ld dgemv\n", n, p, load.allocations, load.bytes, load.gemv);
  check(load.gemv == 200, "load: 200 dgemv (the estimate), nothing else");
  /* the first fit after a load also allocates the stored coefficients */
  kovra_session_fit(s, lambda, 0, 1, 1e-300, beta, &it, &obj, &conv);
  printf("session fits, tol = 1e-300:\n");
  printf("  %5s %9s %10s %12s %12s %8s\n", "warm", "max_iter", "iterations",
         "allocations", "bytes", "dgemv");
  for (int warm = 0; warm <= 1; warm++) {
    long first = -1;
    int same = 1;
    const int limits[] = {1, 10, 1000};
    for (int c = 0; c < 3; c++) {
      shim_start();
      kovra_session_fit(s, lambda, warm, limits[c], 1e-300, beta, &it, &obj,
                        &conv);
      struct shim_counts f = shim_stop();
      printf("  %5d %9d %10d %12ld %12zu %8ld\n", warm, limits[c], it,
             f.allocations, f.bytes, f.gemv);
      if (first < 0) first = f.allocations;
      same = same && f.allocations == first && f.gemv == 2L * it + 1;
    }
    check(same, warm ? "warm fits: allocations fixed, 2 dgemv per iteration"
                     : "cold fits: allocations fixed, 2 dgemv per iteration");
  }
  kovra_session_destroy(s);
  free(beta);
  free(pr.X);
  free(pr.y);
}

int main(void) {
  check_one_shot("square", 200, 200);
  check_one_shot("tall", 2000, 40);
  check_one_shot("wide", 40, 2000);
  check_one_shot("tiny", 10, 5);
  check_session(300, 120);
  printf("%s\n", failures == 0 ? "all checks hold" : "SOME CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
