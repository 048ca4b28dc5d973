// dense_design.cpp: see dense_design.h.
#include "dense_design.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense_kernels.h"
#include "gram_kernel.h"
#include "mapped_reads.h"

namespace kovra {
namespace path {

double DenseDesign::dot(int j, const double* v) const {
  return dense_dot(column(j), v, n_);
}

double DenseDesign::dot_weighted(int j, const double* w,
                                 const double* v) const {
  return dense_dot_weighted(column(j), w, v, n_);
}

void DenseDesign::axpy(int j, double a, double* v) const {
  dense_axpy(column(j), a, v, n_);
}

double DenseDesign::centred_dot(int j, double c, const double* w,
                                const double* v) const {
  return w == nullptr ? dense_centred_dot(column(j), c, v, n_)
                      : dense_centred_dot_weighted(column(j), c, w, v, n_);
}

void DenseDesign::centred_axpy(int j, double a, double c, double* v) const {
  dense_centred_axpy(column(j), a, c, v, n_);
}

double DenseDesign::centred_axpy_dot(int jm, double a, double cm, int jd,
                                     double cd, const double* w,
                                     double* v) const {
  return dense_centred_axpy_dot(column(jm), a, cm, column(jd), cd, w, v, n_);
}

double DenseDesign::centred_cross(int j, int k, double cj, double ck,
                                  const double* w) const {
  const double* a = column(j);
  const double* b = column(k);
  double s = 0.0;
  for (int i = 0; i < n_; ++i) s += w[i] * (a[i] - cj) * (b[i] - ck);
  return s;
}

void DenseDesign::moments(const double* w, double* mean,
                          double* var) const {
  for (int j = 0; j < p_; ++j) column_moments(j, w, mean + j, var + j);
}

// Nothing divides by the total weight, so m is the weighted mean only when w sums to 1. With w =
// (0.5, 0.5) and x = (1, 3), m = 2 and v = 0.5 + 0.5 = 1. The second pass needs the finished m.
void DenseDesign::column_moments(int j, const double* w, double* mean,
                                 double* var) const {
  const double* x = column(j);
  double m = 0.0;
  for (int i = 0; i < n_; ++i) m += w[i] * x[i];
  double v = 0.0;
  for (int i = 0; i < n_; ++i) {
    const double d = x[i] - m;
    v += w[i] * d * d;
  }
  *mean = m;
  *var = v;
}

// Flags with 1 each column whose entries are equal over the rows of positive weight; other rows
// are ignored. If no weight is positive, first reaches n_, the inner loop never runs and every
// column is flagged.
void DenseDesign::constant_columns(const double* w, char* out) const {
  int first = 0;
  while (first < n_ && !(w[first] > 0.0)) ++first;
  for (int j = 0; j < p_; ++j) {
    const double* x = column(j);
    out[j] = 1;
    for (int i = first + 1; i < n_; ++i) {
      // The comparison is exact, with no tolerance: a difference in the last digit makes the
      // column non-constant.
      if (w[i] > 0.0 && x[i] != x[first]) {
        out[j] = 0;
        break;
      }
    }
  }
}

double DenseDesign::weighted_squares(int j, const double* w) const {
  const double* x = column(j);
  double s = 0.0;
  for (int i = 0; i < n_; ++i) s += w[i] * x[i] * x[i];
  return s;
}

// The centre c is the caller's and need not be the column's mean; the sum is neither scaled nor
// divided by a total weight.
double DenseDesign::centred_squares(int j, double c, const double* w) const {
  const double* x = column(j);
  double s = 0.0;
  for (int i = 0; i < n_; ++i) {
    const double d = x[i] - c;
    s += w[i] * d * d;
  }
  return s;
}

// sum w (x - m)^2 = sum w (x - near)^2 - d^2 with d = m - near, in one
// pass: exact in exact arithmetic, and without cancellation while `near`
// is close to m, as a column's centre is to its mean under new weights.
// Otherwise (d^2 a large part of the sum) the spread is taken again about
// the mean itself.
void DenseDesign::weighted_spread(int j, double near, const double* w,
                                  double* mean, double* spread) const {
  double d = 0.0, s2 = 0.0;
  dense_centred_moments(column(j), near, w, n_, &d, &s2);
  *mean = near + d;
  if (d * d <= 0.5 * s2) {
    *spread = s2 - d * d;
  } else {
    *spread = centred_squares(j, *mean, w);
  }
}

double DenseDesign::weighted_cross(int j, int k, const double* w) const {
  const double* a = column(j);
  const double* b = column(k);
  double s = 0.0;
  for (int i = 0; i < n_; ++i) s += w[i] * a[i] * b[i];
  return s;
}

void DenseDesign::gram(const ColumnBlock& columns, const double* w,
                       double* out, const StopCheck& stop) const {
  // Blocks of rows are copied, centred, scaled and weighted, then added to
  // the Gram by one rank-k update each: centring before the product keeps
  // the digits that x'x - n c c' would cancel when means dwarf spreads, and
  // the block stays small next to the design. The update goes through the
  // BLAS or kovra's own kernel, whichever is faster here (gram_kernel.h).
  const int m = columns.count;
  const GramRoute route = gram_route(n_, m);
  // At least one row per block, so that the loop over start advances.
  const int block = std::max(1, std::min(n_, gram_block_rows(m)));
  std::vector<double> buffer(static_cast<std::size_t>(block) * m);
  std::vector<double> root_w(n_);
  // Each weight is split as a square root over both factors of the product, so that it enters once
  // as w[i]; a negative weight would give NaN.
  for (int i = 0; i < n_; ++i) root_w[i] = std::sqrt(w[i]);
  std::fill(out, out + static_cast<std::size_t>(m) * m, 0.0);
  MappedRowReads reads(x_, ld_, n_, columns.cols, m, mapped_);
  for (int start = 0; start < n_; start += block) {
    const int rows = std::min(block, n_ - start);
    // Stopping leaves out incomplete: its upper triangle holds only the earlier blocks and the
    // lower one is not mirrored, so the result must not be used.
    if (stop()) return;
    reads.ahead(start + rows);
    fill_rows(columns, start, rows, root_w.data(), buffer.data());
    // The leading dimension is rows, not block, because fill_rows() packs its columns rows apart.
    // With n_ = 10 and block = 4 the passes have 4, 4 and 2 rows.
    gram_upper(route, rows, m, buffer.data(), rows, out, m);
  }
  // Mirror the upper triangle.
  for (int c = 0; c < m; ++c) {
    for (int r = c + 1; r < m; ++r) {
      out[static_cast<std::size_t>(c) * m + r] =
          out[static_cast<std::size_t>(r) * m + c];
    }
  }
}

void DenseDesign::cross(const ColumnBlock& a, const ColumnBlock& b,
                        const double* w, double* out, int ldo) const {
  for (int k = 0; k < b.count; ++k) {
    // Zeroed first because the blocks of rows accumulate into out. Only a.count values per column
    // are touched, so whatever lies between a.count and ldo is kept.
    std::fill(out + static_cast<std::ptrdiff_t>(k) * ldo,
              out + static_cast<std::ptrdiff_t>(k) * ldo + a.count, 0.0);
  }
  if (a.count == 0 || b.count == 0) return;
  // Shorter blocks of rows than gram()'s: the first list can be long (every
  // cached column), and both blocks are held at once.
  const int block = std::max(1, std::min(n_, 256));
  std::vector<double> left(static_cast<std::size_t>(block) * a.count);
  std::vector<double> right(static_cast<std::size_t>(block) * b.count);
  std::vector<double> root_w(n_);
  for (int i = 0; i < n_; ++i) root_w[i] = std::sqrt(w[i]);
  MappedRowReads reads_a(x_, ld_, n_, a.cols, a.count, mapped_);
  MappedRowReads reads_b(x_, ld_, n_, b.cols, b.count, mapped_);
  for (int start = 0; start < n_; start += block) {
    const int rows = std::min(block, n_ - start);
    reads_a.ahead(start + rows);
    reads_b.ahead(start + rows);
    fill_rows(a, start, rows, root_w.data(), left.data());
    fill_rows(b, start, rows, root_w.data(), right.data());
    cross_kernel(rows, a.count, left.data(), rows, b.count, right.data(),
                 rows, out, ldo);
  }
}

// Standardises and weights one block of rows for gram() and cross(). The scale must not be 0, as
// it is inverted. An entry 7 with centre 5, scale 2 and root weight 3 becomes (7 - 5) * 0.5 * 3 =
// 3.
void DenseDesign::fill_rows(const ColumnBlock& block, int start, int rows,
                            const double* root_w, double* out) const {
  for (int c = 0; c < block.count; ++c) {
    const double* x = column(block.cols[c]) + start;
    double* b = out + static_cast<std::size_t>(c) * rows;
    const double inv = 1.0 / block.scale[c];
    const double mu = block.centre[c];
    for (int i = 0; i < rows; ++i) {
      // x already starts at row start, whereas root_w covers all n_ rows and needs the offset.
      b[i] = (x[i] - mu) * inv * root_w[start + i];
    }
  }
}

}  // namespace path
}  // namespace kovra
