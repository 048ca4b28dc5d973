/*
 * kovra.h: kovra's C API for other R packages.
 *
 * kovra registers twelve functions of its native core with R's registry of
 * C-callable routines: seven dense vector kernels, the GPU query and the
 * four functions of a fitting session (load X and y once, then fit the
 * lasso ||y - X beta||^2 / (2n) + lambda ||beta||_1 for one lambda after
 * another, optionally warm-started). This header wraps each of them as a
 * static inline function with the name and signature of the core function,
 * so client code reads as if it were linked to kovra directly.
 *
 * Using it from a package
 *   DESCRIPTION   Imports: kovra
 *                 LinkingTo: kovra
 *   NAMESPACE     importFrom(kovra, cuda_available)  (any import will do)
 *   src/ files    #include <kovra.h>
 *
 *   The import makes R load kovra's namespace, and with it the registry
 *   entries, before the client's own library, and keeps kovra from being
 *   unloaded while the client is loaded (R does not withdraw the entries of
 *   an unloaded library, so a pointer fetched earlier would dangle). A
 *   package that does not import kovra must call requireNamespace("kovra")
 *   in its .onLoad() instead. The header may be included by any number of
 *   files of the same package: everything in it has internal linkage.
 *
 * Fetching
 *   The first call of a wrapper in each file fetches the function with
 *   R_GetCCallable("kovra", name) and keeps the pointer in a function-local
 *   static. The fetch uses R's API, so it must happen on the thread that
 *   runs R; when kovra is not loaded it raises the R error "function '...'
 *   not provided by package 'kovra'", a longjmp that skips C++ destructors:
 *   in C++, make the first call of each wrapper where no object with a
 *   destructor is alive. Later calls are plain calls through the pointer.
 *
 * Threads
 *   The kernels and kovra_cuda_available touch only the memory passed in;
 *   once fetched they may run on several threads at once. To use them from
 *   worker threads, call each wrapper once on R's thread first (a zero
 *   length reads and writes nothing, e.g. kovra_dot(0, NULL, NULL)) in every
 *   file that calls it. A session has no lock: keep each session to one
 *   thread at a time.
 *
 * Data layout
 *   Vectors are contiguous doubles with unit stride and a separate int
 *   length. Matrices are column-major with leading dimension equal to the
 *   row count, as R stores a numeric matrix: element (i, j) of an m x n
 *   matrix is at A[i + j*m]. Pointers are not tested for null by the
 *   kernels; the caller passes arrays of at least the stated lengths.
 *   As in the BLAS, an array a kernel writes must not overlap any array it
 *   reads: x and y of kovra_gemv and kovra_gemv_t, A and y of both, x and y
 *   of kovra_axpy. The one exception is kovra_soft_threshold, whose out may
 *   be x itself (the very same pointer, not a shifted one).
 *
 * Status codes
 *   kovra_session_set_data and kovra_session_fit return a kovra_status:
 *   0 for success (for a fit also when it stopped at max_iter without
 *   converging), 1 when an argument was rejected; a rejected call writes
 *   nothing and leaves the session as it was. No other value is returned.
 *   The functions print nothing and raise no R error (only the fetch can,
 *   see above).
 *
 * Exceptions (kovra_session_create, kovra_session_set_data,
 * kovra_session_fit)
 *   kovra's core is C++ and catches nothing. When memory runs out, these
 *   three throw std::bad_alloc, and no other exception: every failure to
 *   obtain memory is that one. kovra_session_create has no status and
 *   never returns NULL. kovra_session_set_data refuses, with status 1,
 *   sizes whose n * p values could not even be addressed (more than a
 *   std::vector<double> can hold: about 2^60 values on 64-bit systems);
 *   smaller sizes that exceed the memory there is throw std::bad_alloc.
 *   The exception must not cross a C frame.
 *   - C++ clients: call them inside try { } catch (const std::bad_alloc&),
 *     release what you hold (kovra_session_destroy), and raise the R error
 *     after the handler has finished, outside any scope holding objects
 *     with destructors. In Rcpp code, END_RCPP turns the exception into
 *     an R error; hold the session in an owning object (std::unique_ptr
 *     with kovra_session_destroy as deleter) so it is released on the way.
 *   - C clients cannot catch it: if memory runs out inside one of these
 *     calls the behaviour is undefined and in practice R ends (the runtime
 *     calls std::terminate). A C client that must survive that calls the
 *     session functions from a small C++ file of its own, as above.
 *   The kernels, kovra_cuda_available and kovra_session_destroy throw
 *   nothing.
 *
 * Ownership
 *   kovra never keeps or frees a caller's buffer: X, y and the outputs are
 *   read or written only during the call. A session owns its copies of X
 *   and y and its last coefficients.
 *   A session record belongs to whoever created it, and only its owner
 *   releases it, exactly once:
 *   - a record from kovra_session_create belongs to the caller, who
 *     releases it with kovra_session_destroy. R's memory management knows
 *     nothing of it: wrap a session that outlives one .Call in an external
 *     pointer of your own with a finalizer that calls
 *     kovra_session_destroy;
 *   - a record made by R's session_create() belongs to its R handle (an
 *     external pointer of class "kovra_session") and is released by
 *     session_destroy() or the handle's finalizer. It is never destroyed
 *     from C: passing the handle's address to kovra_session_destroy frees
 *     it a second time when the handle is released. Use such sessions
 *     through kovra's R functions.
 *
 * Keep this list in step with the C-callable table in kovra's
 * src/r/init.cpp (same names, same order) and the signatures with
 * src/core/kovra_core.h.
 */
#ifndef KOVRA_H
#define KOVRA_H

#ifdef KOVRA_CORE_H
#error "kovra.h is for other packages; kovra's own code includes kovra_core.h"
#endif

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 = success, 1 = rejected argument. */
typedef int kovra_status;

/* A fitting session. Opaque: hold the pointer, never look inside. */
typedef struct kovra_session_t kovra_session_t;

/* Pointer types of the twelve functions, for callers that fetch a function
 * themselves with R_GetCCallable("kovra", "<name>"). */
typedef int (*kovra_cuda_available_fn)(void);
typedef void (*kovra_gemv_fn)(const double*, int, int, const double*,
                              double*);
typedef void (*kovra_gemv_t_fn)(const double*, int, int, const double*,
                                double*);
typedef void (*kovra_axpy_fn)(int, double, const double*, double*);
typedef void (*kovra_scal_fn)(int, double, double*);
typedef double (*kovra_dot_fn)(int, const double*, const double*);
typedef double (*kovra_nrm2_fn)(int, const double*);
typedef void (*kovra_soft_threshold_fn)(const double*, double, double*, int);
typedef kovra_session_t* (*kovra_session_create_fn)(void);
typedef kovra_status (*kovra_session_set_data_fn)(kovra_session_t*,
                                                  const double*,
                                                  const double*, int, int);
typedef kovra_status (*kovra_session_fit_fn)(kovra_session_t*, double, int,
                                             int, double, double*, int*,
                                             double*, int*);
typedef void (*kovra_session_destroy_fn)(kovra_session_t*);

/* Each wrapper keeps its pointer in a function-local static, which starts
 * out null (static storage is zero-initialised) and is filled on the first
 * call. DL_FUNC is void *(*)(void); casting through void (*)(void), which
 * every function pointer type may be cast to and from, keeps
 * -Wcast-function-type quiet in clients that build with -Wextra. */
#ifdef __cplusplus
#define KOVRA_FETCH_(type, name)                         \
  reinterpret_cast<type>(reinterpret_cast<void (*)(void)>( \
      R_GetCCallable("kovra", name)))
#else
#define KOVRA_FETCH_(type, name) \
  ((type)(void (*)(void))R_GetCCallable("kovra", name))
#endif

/* ---- Capabilities ------------------------------------------------------- */

/* Whether a GPU back end is present: always 0, kovra fits on the CPU. */
static R_INLINE int kovra_cuda_available(void) {
  static kovra_cuda_available_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_cuda_available_fn, "kovra_cuda_available");
  return fun();
}

/* ---- Dense vector kernels ------------------------------------------------
 * Plain loops in ascending index order (reproducible sums, no BLAS), no
 * allocation, no state. Sums start from +0.0. */

/* y = A x for an m x n matrix A; x has n values, y has m. y overlaps
 * neither A nor x. m <= 0: y is not written. n <= 0 (and m > 0):
 * y[0..m-1] = +0.0. */
static R_INLINE void kovra_gemv(const double* A, int m, int n,
                                const double* x, double* y) {
  static kovra_gemv_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_gemv_fn, "kovra_gemv");
  fun(A, m, n, x, y);
}

/* y = A' x for an m x n matrix A; x has m values, y has n. y overlaps
 * neither A nor x. n <= 0: y is not written. m <= 0 (and n > 0):
 * y[0..n-1] = +0.0. */
static R_INLINE void kovra_gemv_t(const double* A, int m, int n,
                                  const double* x, double* y) {
  static kovra_gemv_t_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_gemv_t_fn, "kovra_gemv_t");
  fun(A, m, n, x, y);
}

/* y = x * alpha + y over n values; x and y do not overlap. n <= 0 writes
 * nothing. */
static R_INLINE void kovra_axpy(int n, double alpha, const double* x,
                                double* y) {
  static kovra_axpy_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_axpy_fn, "kovra_axpy");
  fun(n, alpha, x, y);
}

/* x = x * alpha over n values; n <= 0 writes nothing. */
static R_INLINE void kovra_scal(int n, double alpha, double* x) {
  static kovra_scal_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_scal_fn, "kovra_scal");
  fun(n, alpha, x);
}

/* Sum of x[i] * y[i] over n values; +0.0 when n <= 0 (nothing is read). */
static R_INLINE double kovra_dot(int n, const double* x, const double* y) {
  static kovra_dot_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_dot_fn, "kovra_dot");
  return fun(n, x, y);
}

/* Square root of the plain sum of squares over n values (no rescaling:
 * entries beyond about 1.34e154 give +Inf); +0.0 when n <= 0. */
static R_INLINE double kovra_nrm2(int n, const double* x) {
  static kovra_nrm2_fn fun;
  if (!fun) fun = KOVRA_FETCH_(kovra_nrm2_fn, "kovra_nrm2");
  return fun(n, x);
}

/* out[i] = sign(x[i]) * (|x[i]| - threshold) where that difference is
 * positive, else +0.0 (also for NaN), over n values. out may be x (in
 * place) but must not overlap it otherwise; the length comes last. n <= 0
 * writes nothing. */
static R_INLINE void kovra_soft_threshold(const double* x, double threshold,
                                          double* out, int n) {
  static kovra_soft_threshold_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_soft_threshold_fn, "kovra_soft_threshold");
  fun(x, threshold, out, n);
}

/* ---- Fitting sessions ----------------------------------------------------
 * Order of calls: create; set_data; fit any number of times (set_data may
 * be called again to replace the data); destroy once. */

/* A new, empty session, owned by the caller until kovra_session_destroy
 * (see Ownership). Never returns NULL: throws std::bad_alloc when memory
 * runs out (see Exceptions above). */
static R_INLINE kovra_session_t* kovra_session_create(void) {
  static kovra_session_create_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_session_create_fn, "kovra_session_create");
  return fun();
}

/* Copies X (n x p, column-major) and y (n values) into the session and
 * works out the step size once; the caller's buffers are not kept. A
 * successful load replaces earlier data and forgets the stored
 * coefficients, so the next fit starts from zero. Returns 0, or 1 (session
 * unchanged) for a NULL session, X or y, n <= 0, p <= 0, or n * p too
 * large to address (see Exceptions). May throw std::bad_alloc, which
 * leaves the session without data: every fit is refused until a load
 * succeeds. */
static R_INLINE kovra_status kovra_session_set_data(kovra_session_t* session,
                                                    const double* X,
                                                    const double* y, int n,
                                                    int p) {
  static kovra_session_set_data_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_session_set_data_fn, "kovra_session_set_data");
  return fun(session, X, y, n, p);
}

/* Fits the lasso for one lambda on the loaded data by FISTA. warm_start
 * != 0 starts from the coefficients of the previous successful fit on the
 * same data (from zero when there are none). Writes p coefficients to
 * beta_out (the caller remembers p from the load: no function reports it),
 * the number of iterations run, the objective at beta_out and converged
 * (1 when the relative change fell below tol and the coefficients meet the
 * lasso's optimality conditions to within 1000 tol of their scale, 0 when
 * max_iter ended it);
 * the session keeps the coefficients for the next warm start. iterations,
 * objective and converged must point to writable storage. Returns 0, or 1
 * (nothing written, session unchanged) for a NULL session or beta_out,
 * lambda < 0, max_iter <= 0, tol not > 0 or a session without data. May
 * throw std::bad_alloc, which also leaves the session as it was. */
static R_INLINE kovra_status kovra_session_fit(kovra_session_t* session,
                                               double lambda, int warm_start,
                                               int max_iter, double tol,
                                               double* beta_out,
                                               int* iterations,
                                               double* objective,
                                               int* converged) {
  static kovra_session_fit_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_session_fit_fn, "kovra_session_fit");
  return fun(session, lambda, warm_start, max_iter, tol, beta_out,
             iterations, objective, converged);
}

/* Releases the session and everything it owns; NULL is ignored. The
 * pointer is invalid afterwards: destroy each session exactly once, and
 * only one you created (never the record of an R handle, see Ownership). */
static R_INLINE void kovra_session_destroy(kovra_session_t* session) {
  static kovra_session_destroy_fn fun;
  if (!fun)
    fun = KOVRA_FETCH_(kovra_session_destroy_fn, "kovra_session_destroy");
  fun(session);
}

#undef KOVRA_FETCH_

#ifdef __cplusplus
}
#endif

#endif /* KOVRA_H */
