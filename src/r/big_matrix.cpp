// big_matrix.cpp: bigmemory's "big.matrix" of doubles as a design, read in
// place; and the passes over it the R layer needs (checks, predictions),
// so that it is never copied into R. Written by hand; the routines are
// registered in the .External table (init.cpp).
//
// The big.matrix's `address` slot holds a pointer to bigmemory's BigMatrix
// object. Its data are one column-major block of total_rows x total_columns
// values; a sub.big.matrix is a window of it, at a row and column offset,
// so it is read with columns total_rows apart.
#include "big_matrix.h"

#include <bigmemory/BigMatrix.h>

#include <climits>
#include <cmath>
#include <vector>

#include "interrupt.h"

namespace kovra_r {

namespace {

const char* type_name(int code) {
  switch (code) {
    case 1: return "char";
    case 2: return "short";
    case 3: return "raw";
    case 4: return "integer";
    case 6: return "float";
    case 8: return "double";
    default: return "unknown";
  }
}

}  // namespace

bool is_big_matrix(SEXP x) {
  return IS_S4_OBJECT(x) && Rf_inherits(x, "big.matrix");
}

DenseView big_matrix_view(SEXP x, const char* arg) {
  if (!is_big_matrix(x)) Rcpp::stop("'%s' must be a big.matrix", arg);
  SEXP address = R_do_slot(x, Rf_install("address"));
  BigMatrix* big = TYPEOF(address) == EXTPTRSXP
                       ? static_cast<BigMatrix*>(R_ExternalPtrAddr(address))
                       : nullptr;
  if (big == nullptr) {
    Rcpp::stop(
        "'%s' is a big.matrix whose pointer is no longer valid (it was "
        "saved and loaded again, or freed); attach it again with "
        "bigmemory::attach.big.matrix() on its descriptor",
        arg);
  }
  if (big->matrix_type() != 8) {
    Rcpp::stop(
        "'%s' is a big.matrix of type \"%s\", but only type \"double\" is "
        "read in place; convert it with bigmemory::deepcopy(%s, type = "
        "\"double\")",
        arg, type_name(big->matrix_type()), arg);
  }
  if (big->separated_columns()) {
    Rcpp::stop(
        "'%s' is a big.matrix with separated columns, which cannot be read "
        "in place; convert it with bigmemory::deepcopy(%s, separated = FALSE)",
        arg, arg);
  }
  const index_type n = big->nrow(), p = big->ncol();
  if (n > INT_MAX || p > INT_MAX) {
    Rcpp::stop("'%s' has %.0f rows and %.0f columns; at most %d of each "
               "can be fitted",
               arg, static_cast<double>(n), static_cast<double>(p), INT_MAX);
  }
  const index_type rows = big->total_rows(), cols = big->total_columns();
  const index_type row0 = big->row_offset(), col0 = big->col_offset();
  if (n < 1 || p < 1 || row0 < 0 || col0 < 0 || row0 + n > rows ||
      col0 + p > cols || big->matrix() == nullptr) {
    Rcpp::stop("'%s' is a malformed big.matrix (%.0f x %.0f at offset "
               "%.0f, %.0f of %.0f x %.0f)",
               arg, static_cast<double>(n), static_cast<double>(p),
               static_cast<double>(row0), static_cast<double>(col0),
               static_cast<double>(rows), static_cast<double>(cols));
  }
  DenseView view;
  view.data = static_cast<const double*>(big->matrix()) + col0 * rows + row0;
  view.n = static_cast<int>(n);
  view.p = static_cast<int>(p);
  view.ld = static_cast<std::ptrdiff_t>(rows);
  view.mapped = big->shared();
  return view;
}

bool dense_view(SEXP x, const char* arg, DenseView* out) {
  if (TYPEOF(x) == REALSXP && Rf_isMatrix(x)) {
    out->data = REAL(x);
    out->n = Rf_nrows(x);
    out->p = Rf_ncols(x);
    out->ld = out->n;
    return true;
  }
  if (is_big_matrix(x)) {
    *out = big_matrix_view(x, arg);
    return true;
  }
  return false;
}

}  // namespace kovra_r

namespace {

using kovra_r::DenseView;

const char* argument_name(SEXP arg) {
  if (TYPEOF(arg) != STRSXP || XLENGTH(arg) != 1) return "x";
  return CHAR(STRING_ELT(arg, 0));
}

// The dimensions of the matrix and of the block it is a window of, once
// its pointer and layout are checked, before anything reads the values.
SEXP big_matrix_check(SEXP args) {
  SEXP x = CADR(args);
  const DenseView view = kovra_r::big_matrix_view(x, argument_name(CADDR(args)));
  SEXP address = R_do_slot(x, Rf_install("address"));
  const BigMatrix* big = static_cast<BigMatrix*>(R_ExternalPtrAddr(address));
  return Rcpp::NumericVector::create(
      Rcpp::Named("nrow") = view.n, Rcpp::Named("ncol") = view.p,
      Rcpp::Named("total_rows") = static_cast<double>(big->total_rows()),
      Rcpp::Named("total_cols") = static_cast<double>(big->total_columns()));
}

// One pass over the columns: the smallest, largest and summed values of
// each, the two sums of the fit's data fingerprint (each value weighted by
// 1 + frac(i phi) and 1 + frac(i (sqrt(2) - 1)) for row i, as the R code
// weights the rows of an ordinary matrix), and the count and first place
// (column-major) of non-finite ones.
SEXP big_matrix_scan(SEXP args) {
  const DenseView v =
      kovra_r::big_matrix_view(CADR(args), argument_name(CADDR(args)));
  Rcpp::NumericVector lo(v.p), hi(v.p), total(v.p);
  Rcpp::NumericMatrix fingerprint(2, v.p);
  std::vector<double> u1(v.n), u2(v.n);
  for (int i = 0; i < v.n; ++i) {
    const double a = (i + 1) * 0.6180339887498949;
    const double b = (i + 1) * 0.4142135623730951;
    u1[i] = 1.0 + (a - std::floor(a));
    u2[i] = 1.0 + (b - std::floor(b));
  }
  double bad = 0.0;
  int first_row = NA_INTEGER, first_col = NA_INTEGER;
  InterruptPoll poll;
  const kovra::StopCheck stop = poll.stop_check();
  for (int j = 0; j < v.p; ++j) {
    if (stop()) break;
    const double* column = v.data + static_cast<std::ptrdiff_t>(j) * v.ld;
    double a = R_PosInf, b = R_NegInf;
    long double s = 0.0L, f1 = 0.0L, f2 = 0.0L;
    for (int i = 0; i < v.n; ++i) {
      const double value = column[i];
      if (!std::isfinite(value)) {
        if (bad == 0.0) {
          first_row = i + 1;
          first_col = j + 1;
        }
        bad += 1.0;
        continue;
      }
      if (value < a) a = value;
      if (value > b) b = value;
      s += value;
      f1 += value * u1[i];
      f2 += value * u2[i];
    }
    lo[j] = a;
    hi[j] = b;
    total[j] = static_cast<double>(s);
    fingerprint(0, j) = static_cast<double>(f1);
    fingerprint(1, j) = static_cast<double>(f2);
  }
  poll.raise_if_interrupted();
  return Rcpp::List::create(
      Rcpp::Named("min") = lo, Rcpp::Named("max") = hi,
      Rcpp::Named("sum") = total, Rcpp::Named("fingerprint") = fingerprint,
      Rcpp::Named("bad") = bad,
      Rcpp::Named("first_row") = first_row,
      Rcpp::Named("first_col") = first_col);
}

// x[rows, cols] %*% beta for a dense beta (length(cols) x k), with rows
// and cols 1-based (NULL for all). A column is read only where its row of
// beta has a non-zero value.
SEXP big_matrix_product(SEXP args) {
  args = CDR(args);
  const DenseView v = kovra_r::big_matrix_view(CAR(args), "x");
  args = CDR(args);
  SEXP rows = CAR(args);
  args = CDR(args);
  SEXP cols = CAR(args);
  SEXP beta = CADR(args);
  std::vector<int> row_index;
  if (rows != R_NilValue) {
    if (TYPEOF(rows) != INTSXP) Rcpp::stop("'rows' must be integers");
    row_index.assign(INTEGER(rows), INTEGER(rows) + XLENGTH(rows));
    for (int& i : row_index) {
      if (i == NA_INTEGER || i < 1 || i > v.n) {
        Rcpp::stop("row indices must lie within 1..%d", v.n);
      }
      --i;
    }
  }
  const int m = rows == R_NilValue ? v.n : static_cast<int>(row_index.size());
  if (TYPEOF(beta) != REALSXP || !Rf_isMatrix(beta)) {
    Rcpp::stop("'beta' must be a double matrix");
  }
  const int used = Rf_nrows(beta), k = Rf_ncols(beta);
  std::vector<int> col_index(used);
  if (cols == R_NilValue) {
    if (used != v.p) Rcpp::stop("'beta' must have %d rows", v.p);
    for (int j = 0; j < used; ++j) col_index[j] = j;
  } else {
    if (TYPEOF(cols) != INTSXP || XLENGTH(cols) != used) {
      Rcpp::stop("'cols' must be %d integers", used);
    }
    for (int j = 0; j < used; ++j) {
      const int c = INTEGER(cols)[j];
      if (c == NA_INTEGER || c < 1 || c > v.p) {
        Rcpp::stop("column indices must lie within 1..%d", v.p);
      }
      col_index[j] = c - 1;
    }
  }
  Rcpp::NumericMatrix out(m, k);
  const double* b = REAL(beta);
  InterruptPoll poll;
  const kovra::StopCheck stop = poll.stop_check();
  for (int j = 0; j < used; ++j) {
    if (stop()) break;
    const double* column =
        v.data + static_cast<std::ptrdiff_t>(col_index[j]) * v.ld;
    for (int l = 0; l < k; ++l) {
      const double coef = b[static_cast<std::size_t>(l) * used + j];
      if (coef == 0.0) continue;
      double* to = out.begin() + static_cast<std::size_t>(l) * m;
      if (row_index.empty() && rows == R_NilValue) {
        for (int i = 0; i < m; ++i) to[i] += coef * column[i];
      } else {
        for (int r = 0; r < m; ++r) to[r] += coef * column[row_index[r]];
      }
    }
  }
  poll.raise_if_interrupted();
  return out;
}

}  // namespace

extern "C" SEXP _kovra_big_matrix_check(SEXP args) {
  BEGIN_RCPP
  return big_matrix_check(args);
  END_RCPP
}

extern "C" SEXP _kovra_big_matrix_scan(SEXP args) {
  BEGIN_RCPP
  return big_matrix_scan(args);
  END_RCPP
}

extern "C" SEXP _kovra_big_matrix_product(SEXP args) {
  BEGIN_RCPP
  return big_matrix_product(args);
  END_RCPP
}
