/* kernels.c: kovra's vector kernels and GPU query, called from plain C
 * through the installed header, plus two probes of R's registry.
 *
 * Every kernel entry point copies its output buffer and lets kovra write
 * into the copy, so R sees exactly which elements were written: the tests
 * pass buffers one element longer than the stated size, filled with NaN. */
#include <kovra.h>

#include "apiclient.h"

/* The data of a double vector with at least `need` elements. */
static double* doubles(SEXP x, int need, const char* what) {
  if (TYPEOF(x) != REALSXP) Rf_error("'%s' must be a double vector", what);
  if (need > 0 && XLENGTH(x) < need)
    Rf_error("'%s' has %lld values but %d are needed", what,
             (long long)XLENGTH(x), need);
  return REAL(x);
}

static int count(SEXP x, const char* what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    Rf_error("'%s' must be one integer", what);
  return INTEGER(x)[0];
}

static int positive_part(int k) { return k > 0 ? k : 0; }

SEXP apiclient_cuda_available(void) {
  return Rf_ScalarInteger(kovra_cuda_available());
}

/* transpose = FALSE: y = A x (x has n values, y has m);
 * transpose = TRUE:  y = A' x (x has m values, y has n). */
SEXP apiclient_gemv(SEXP A, SEXP m_, SEXP n_, SEXP x, SEXP y,
                    SEXP transpose) {
  int m = count(m_, "m"), n = count(n_, "n");
  int t = Rf_asLogical(transpose) == TRUE;
  int in = t ? m : n, out = t ? n : m;
  const double* a = doubles(A, positive_part(m) * positive_part(n), "A");
  const double* xs = doubles(x, positive_part(in), "x");
  doubles(y, positive_part(out), "y");
  SEXP result = PROTECT(Rf_duplicate(y));
  if (t) {
    kovra_gemv_t(a, m, n, xs, REAL(result));
  } else {
    kovra_gemv(a, m, n, xs, REAL(result));
  }
  UNPROTECT(1);
  return result;
}

SEXP apiclient_axpy(SEXP n_, SEXP alpha, SEXP x, SEXP y) {
  int n = count(n_, "n");
  const double* xs = doubles(x, positive_part(n), "x");
  doubles(y, positive_part(n), "y");
  SEXP result = PROTECT(Rf_duplicate(y));
  kovra_axpy(n, Rf_asReal(alpha), xs, REAL(result));
  UNPROTECT(1);
  return result;
}

SEXP apiclient_scal(SEXP n_, SEXP alpha, SEXP x) {
  int n = count(n_, "n");
  doubles(x, positive_part(n), "x");
  SEXP result = PROTECT(Rf_duplicate(x));
  kovra_scal(n, Rf_asReal(alpha), REAL(result));
  UNPROTECT(1);
  return result;
}

SEXP apiclient_dot(SEXP n_, SEXP x, SEXP y) {
  int n = count(n_, "n");
  return Rf_ScalarReal(kovra_dot(n, doubles(x, positive_part(n), "x"),
                                 doubles(y, positive_part(n), "y")));
}

SEXP apiclient_nrm2(SEXP n_, SEXP x) {
  int n = count(n_, "n");
  return Rf_ScalarReal(kovra_nrm2(n, doubles(x, positive_part(n), "x")));
}

/* in_place = TRUE thresholds a copy of x in place and returns it; otherwise
 * the result goes to a copy of out. */
SEXP apiclient_soft_threshold(SEXP x, SEXP threshold, SEXP out, SEXP n_,
                              SEXP in_place) {
  int n = count(n_, "n");
  const double* xs = doubles(x, positive_part(n), "x");
  doubles(out, positive_part(n), "out");
  if (Rf_asLogical(in_place) == TRUE) {
    SEXP result = PROTECT(Rf_duplicate(x));
    kovra_soft_threshold(REAL(result), Rf_asReal(threshold), REAL(result), n);
    UNPROTECT(1);
    return result;
  }
  SEXP result = PROTECT(Rf_duplicate(out));
  kovra_soft_threshold(xs, Rf_asReal(threshold), REAL(result), n);
  UNPROTECT(1);
  return result;
}

/* TRUE when kovra registered `name` as a C-callable; R_GetCCallable raises
 * R's own error when it did not. */
SEXP apiclient_ccallable(SEXP name) {
  const char* fun = CHAR(STRING_ELT(name, 0));
  return Rf_ScalarLogical(R_GetCCallable("kovra", fun) != NULL);
}

/* Whether R's symbol lookup finds `name` in kovra's library at all: only
 * registered .Call routines are found once dynamic lookup is off. */
SEXP apiclient_symbol_found(SEXP name) {
  const char* sym = CHAR(STRING_ELT(name, 0));
  return Rf_ScalarLogical(R_FindSymbol(sym, "kovra", NULL) != NULL);
}
