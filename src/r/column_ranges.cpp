// column_ranges.cpp: the smallest and largest value of every column of a
// double matrix or a "dgCMatrix", in one pass and without copying it; the
// R layer uses them to refuse columns whose scale the fit cannot represent.
// Written by hand, registered in the .External table (init.cpp).
#include <R.h>
#include <Rinternals.h>

namespace {

[[noreturn]] void malformed() {
  Rf_errorcall(R_NilValue,
               "'x' is a malformed dgCMatrix: check it with validObject(x)");
}

// A sparse column holds zeros too unless it stores a value in every row.
SEXP sparse_ranges(SEXP x) {
  SEXP dim = R_do_slot(x, Rf_install("Dim"));
  SEXP values = R_do_slot(x, Rf_install("x"));
  SEXP starts = R_do_slot(x, Rf_install("p"));
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      TYPEOF(values) != REALSXP || TYPEOF(starts) != INTSXP) {
    malformed();
  }
  const int n = INTEGER(dim)[0];
  const int p = INTEGER(dim)[1];
  const int* start = INTEGER(starts);
  if (p < 0 || XLENGTH(starts) != static_cast<R_xlen_t>(p) + 1 ||
      start[0] != 0 || start[p] > XLENGTH(values)) {
    malformed();
  }
  for (int j = 0; j < p; ++j) {
    if (start[j + 1] < start[j]) {
      malformed();
    }
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 2, p));
  const double* v = REAL(values);
  double* ends = REAL(out);
  for (int j = 0; j < p; ++j) {
    double lo = R_PosInf, hi = R_NegInf;
    if (start[j + 1] - start[j] < n) lo = hi = 0.0;
    for (int k = start[j]; k < start[j + 1]; ++k) {
      if (v[k] < lo) lo = v[k];
      if (v[k] > hi) hi = v[k];
    }
    ends[2 * j] = lo;
    ends[2 * j + 1] = hi;
  }
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP _kovra_column_ranges(SEXP args) {
  SEXP x = CADR(args);
  if (Rf_inherits(x, "dgCMatrix")) return sparse_ranges(x);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
    Rf_errorcall(R_NilValue, "'x' must be a double matrix");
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
