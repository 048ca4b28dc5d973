// column_ranges.cpp: the smallest and largest value of every column of a
// double matrix or a "dgCMatrix", in one pass and without copying it; the
// R layer uses them to refuse columns whose scale the fit cannot represent.
// For a dense matrix the same pass can also take the two sums of the fit's
// data fingerprint, so that checking x and fingerprinting it read it once.
// Written by hand, registered in the .External table (init.cpp).
#include <R.h>
#include <Rinternals.h>

#include <algorithm>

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

// A tall column read beside its rows' two weights would triple the pass's
// traffic; the rows go in blocks whose weights stay in cache while every
// column's share of the block is read.
constexpr R_xlen_t kRowBlock = 2048;

// Lanes of four, so that the compiler may keep them in wide registers
// without reordering a sum; a NaN is skipped by the comparisons but carried
// by the sums, which is how the caller learns of it.
void summarise_block(const double* v, const double* u1, const double* u2,
                     R_xlen_t m, double* ends) {
  double lo[4] = {ends[0], ends[0], ends[0], ends[0]};
  double hi[4] = {ends[1], ends[1], ends[1], ends[1]};
  double f1[4] = {0.0, 0.0, 0.0, 0.0};
  double f2[4] = {0.0, 0.0, 0.0, 0.0};
  R_xlen_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double value = v[i + k];
      lo[k] = value < lo[k] ? value : lo[k];
      hi[k] = value > hi[k] ? value : hi[k];
      f1[k] += value * u1[i + k];
      f2[k] += value * u2[i + k];
    }
  }
  for (; i < m; ++i) {
    lo[0] = v[i] < lo[0] ? v[i] : lo[0];
    hi[0] = v[i] > hi[0] ? v[i] : hi[0];
    f1[0] += v[i] * u1[i];
    f2[0] += v[i] * u2[i];
  }
  ends[0] = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
  ends[1] = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  ends[2] += (f1[0] + f1[1]) + (f1[2] + f1[3]);
  ends[3] += (f2[0] + f2[1]) + (f2[2] + f2[3]);
}

}  // namespace

// A double matrix x and its rows' fingerprint weights u (n x 2): per
// column the smallest and largest value and the two weighted sums, as a
// 4 x p matrix. A column holding a NaN has NaN sums, and one holding an
// infinity an infinite end, so finite ends and sums mean finite values.
extern "C" SEXP _kovra_dense_columns(SEXP args) {
  SEXP x = CADR(args);
  SEXP weights = CADDR(args);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
    Rf_errorcall(R_NilValue, "'x' must be a double matrix");
  }
  const R_xlen_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  if (TYPEOF(weights) != REALSXP || !Rf_isMatrix(weights) ||
      Rf_nrows(weights) != n || Rf_ncols(weights) != 2) {
    Rf_errorcall(R_NilValue,
                 "the fingerprint weights must be a double matrix of one row "
                 "per row of 'x' and two columns");
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 4, p));
  const double* values = REAL(x);
  const double* u = REAL(weights);
  double* ends = REAL(out);
  for (int j = 0; j < p; ++j) {
    ends[4 * j] = R_PosInf;
    ends[4 * j + 1] = R_NegInf;
    ends[4 * j + 2] = ends[4 * j + 3] = 0.0;
  }
  for (R_xlen_t start = 0; start < n; start += kRowBlock) {
    const R_xlen_t m = std::min(kRowBlock, n - start);
    for (int j = 0; j < p; ++j) {
      summarise_block(values + n * j + start, u + start, u + n + start, m,
                      ends + 4 * j);
    }
  }
  UNPROTECT(1);
  return out;
}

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
