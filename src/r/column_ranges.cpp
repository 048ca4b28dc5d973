// column_ranges.cpp: the smallest and largest value of every column of a
// double matrix, in one pass and without copying it; the R layer uses them
// to refuse columns whose scale the fit cannot represent. Written by hand,
// registered in the .External table (init.cpp).
#include <R.h>
#include <Rinternals.h>

extern "C" SEXP _kovra_column_ranges(SEXP args) {
  SEXP x = CADR(args);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
    Rf_error("'x' must be a double matrix");
  }
  const R_xlen_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, p));
  const double* values = REAL(x);
  double* ends = REAL(out);
  for (int j = 0; j < p; ++j) {
    const double* column = values + n * j;
    double lo = R_PosInf, hi = R_NegInf;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double v = column[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    ends[2 * j] = lo;
    ends[2 * j + 1] = hi;
  }
  UNPROTECT(1);
  return out;
}
