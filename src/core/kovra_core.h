/*
 * kovra_core.h: the C interface of kovra's native core.
 *
 * Everything the core exports is declared here: the dense vector kernels,
 * the capability queries, the one-shot lasso solver and the fitting
 * sessions. All functions have C linkage, take raw pointers and int sizes,
 * and never call back into R, so the core can be built and tested without R.
 *
 * Status codes: the fallible functions return 0 on success (converged or
 * not) and 1 when an argument was rejected; a rejected call writes nothing.
 * Out-of-memory is not a status: std::bad_alloc leaves the function, and
 * no other exception does.
 *
 * Matrices are column-major with leading dimension equal to the row count:
 * element (i, j) of an m x n matrix is at i + j*m, formed in 64-bit
 * arithmetic so every pair of int sizes is addressed correctly.
 *
 * Other R packages reach twelve of these functions through R's C-callable
 * registry; inst/include/kovra.h wraps them and must list the same
 * signatures.
 */
#ifndef KOVRA_CORE_H
#define KOVRA_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 = success, 1 = rejected argument. */
typedef int kovra_status;

/* The fitting session record; opaque outside src/session. */
typedef struct kovra_session_t kovra_session_t;

/* ---- Dense vector kernels (plain loops, no BLAS, no allocation) -------- */

/* Output arrays never overlap inputs (as in the BLAS), except that
 * kovra_soft_threshold's out may be x itself. */
/* y = A x, A is m x n. m <= 0: nothing written; n <= 0: y = +0.0. */
void kovra_gemv(const double* A, int m, int n, const double* x, double* y);
/* y = A' x, A is m x n. n <= 0: nothing written; m <= 0: y = +0.0. */
void kovra_gemv_t(const double* A, int m, int n, const double* x, double* y);
/* y = x * alpha + y. */
void kovra_axpy(int n, double alpha, const double* x, double* y);
/* x = x * alpha. */
void kovra_scal(int n, double alpha, double* x);
/* sum of x[i] * y[i]; +0.0 when n <= 0. */
double kovra_dot(int n, const double* x, const double* y);
/* plain sqrt of the sum of squares (no rescaling); +0.0 when n <= 0. */
double kovra_nrm2(int n, const double* x);
/* out[i] = sign(x[i]) * (|x[i]| - threshold) if positive, else +0.0.
 * out may equal x. */
void kovra_soft_threshold(const double* x, double threshold, double* out,
                          int n);

/* ---- Capabilities ------------------------------------------------------- */

/* Always 0: kovra fits on the CPU only. */
int kovra_cuda_available(void);
/* Does nothing: kovra keeps no worker pool. */
void kovra_pool_shutdown(void);

/* ---- One-shot solver ------------------------------------------------------ */

/* Minimise ||y - X beta||^2 / (2n) + lambda ||beta||_1 by FISTA, starting
 * from beta = 0. X (n x p) and y (n) are read in place. Rejects null X, y or
 * beta, n <= 0, p <= 0, lambda < 0, max_iter <= 0 and tol not > 0. */
kovra_status kovra_lasso_fista(const double* X, const double* y, int n,
                               int p, double lambda, int max_iter,
                               double tol, double* beta, int* iterations,
                               double* objective, int* converged);

/* ---- Fitting sessions --------------------------------------------------- */

/* A new, empty session. Never returns null (throws std::bad_alloc). */
kovra_session_t* kovra_session_create(void);
/* Releases the session; null is ignored. */
void kovra_session_destroy(kovra_session_t* session);
/* Copies X (n x p) and y (n) into the session and fixes the step size.
 * Rejects a null session, X or y, n <= 0, p <= 0 and an n * p too large to
 * address (session unchanged). Out of memory: std::bad_alloc, and the
 * session holds no data. */
kovra_status kovra_session_set_data(kovra_session_t* session, const double* X,
                                    const double* y, int n, int p);
/* Fits the loaded data for one lambda; warm_start != 0 starts from the
 * previous fit's coefficients when there is one. beta_out needs room for p
 * values. Rejects a null session or output pointer, lambda < 0,
 * max_iter <= 0, tol not > 0 and a session without data. */
kovra_status kovra_session_fit(kovra_session_t* session, double lambda,
                               int warm_start, int max_iter, double tol,
                               double* beta_out, int* iterations,
                               double* objective, int* converged);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA_CORE_H */
