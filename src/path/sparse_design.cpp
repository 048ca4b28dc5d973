// sparse_design.cpp: see sparse_design.h.
#include "sparse_design.h"

#include <limits>

namespace kovra {
namespace path {

namespace {

// The relative error a variance may take from the weight of a column's
// zeros, and the share of its digits a centred sum of squares must keep.
constexpr double kVarianceRounding = 1.0 / (1 << 30);
constexpr double kKeptDigits = 1.0 / (1 << 26);

}  // namespace

// The products gather their rows at random, and one running sum would wait
// on each addition in turn: four partial sums keep four in flight.
double SparseDesign::dot(int j, const double* v) const {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int k = p_[j];
  const int end = p_[j + 1];
  for (; k + 4 <= end; k += 4) {
    s0 += x_[k] * v[i_[k]];
    s1 += x_[k + 1] * v[i_[k + 1]];
    s2 += x_[k + 2] * v[i_[k + 2]];
    s3 += x_[k + 3] * v[i_[k + 3]];
  }
  for (; k < end; ++k) s0 += x_[k] * v[i_[k]];
  return (s0 + s1) + (s2 + s3);
}

double SparseDesign::dot_weighted(int j, const double* w,
                                  const double* v) const {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int k = p_[j];
  const int end = p_[j + 1];
  for (; k + 4 <= end; k += 4) {
    const int r0 = i_[k], r1 = i_[k + 1], r2 = i_[k + 2], r3 = i_[k + 3];
    s0 += x_[k] * w[r0] * v[r0];
    s1 += x_[k + 1] * w[r1] * v[r1];
    s2 += x_[k + 2] * w[r2] * v[r2];
    s3 += x_[k + 3] * w[r3] * v[r3];
  }
  for (; k < end; ++k) {
    const int r = i_[k];
    s0 += x_[k] * w[r] * v[r];
  }
  return (s0 + s1) + (s2 + s3);
}

void SparseDesign::axpy(int j, double a, double* v) const {
  for (int k = p_[j]; k < p_[j + 1]; ++k) v[i_[k]] += a * x_[k];
}

double SparseDesign::centred_dot(int j, double c, const double* w,
                                 const double* v) const {
  // Row by row, the zeros between the entries included.
  auto weight = [w](int i) { return w != nullptr ? w[i] : 1.0; };
  double s = 0.0;
  int row = 0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) {
    for (; row < i_[k]; ++row) s += (0.0 - c) * weight(row) * v[row];
    s += (x_[k] - c) * weight(row) * v[row];
    ++row;
  }
  for (; row < n_; ++row) s += (0.0 - c) * weight(row) * v[row];
  return s;
}

void SparseDesign::centred_axpy(int j, double a, double c, double* v) const {
  const double zero = a * (0.0 - c);
  int row = 0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) {
    for (; row < i_[k]; ++row) v[row] += zero;
    v[row] += a * (x_[k] - c);
    ++row;
  }
  for (; row < n_; ++row) v[row] += zero;
}

double SparseDesign::centred_cross(int j, int l, double cj, double cl,
                                   const double* w) const {
  double s = 0.0;
  int a = p_[j], b = p_[l];
  for (int row = 0; row < n_; ++row) {
    double xj = 0.0, xl = 0.0;
    if (a < p_[j + 1] && i_[a] == row) xj = x_[a++];
    if (b < p_[l + 1] && i_[b] == row) xl = x_[b++];
    s += w[row] * (xj - cj) * (xl - cl);
  }
  return s;
}

double SparseDesign::zeros_weight(int j, const double* w) const {
  double s = 0.0;
  int row = 0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) {
    for (; row < i_[k]; ++row) s += w[row];
    row = i_[k] + 1;
  }
  for (; row < n_; ++row) s += w[row];
  return s;
}

void SparseDesign::moments(const double* w, double* mean,
                           double* var) const {
  for (int j = 0; j < ncol_; ++j) {
    double m = 0.0, stored_weight = 0.0;
    for (int k = p_[j]; k < p_[j + 1]; ++k) {
      m += w[i_[k]] * x_[k];
      stored_weight += w[i_[k]];
    }
    // The rows not stored are zeros, each (0 - m)^2 away from the mean.
    double v = 0.0;
    for (int k = p_[j]; k < p_[j + 1]; ++k) {
      const double d = x_[k] - m;
      v += w[i_[k]] * d * d;
    }
    // Their weight, 1 less that of the entries, is off by the rounding of
    // that sum, which m^2 multiplies: where that could weigh in the
    // variance (a mean that dwarfs the spread), it is summed row by row.
    const int count = p_[j + 1] - p_[j];
    double rest = 1.0 - stored_weight;
    if (rest < 0.0) rest = 0.0;
    const double rounding =
        std::numeric_limits<double>::epsilon() * (count + 1) * m * m;
    if (rounding > kVarianceRounding * (v + rest * m * m)) {
      rest = count == n_ ? 0.0 : zeros_weight(j, w);
    }
    v += rest * m * m;
    mean[j] = m;
    var[j] = v;
  }
}

double SparseDesign::weighted_squares(int j, const double* w) const {
  double s = 0.0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) s += w[i_[k]] * x_[k] * x_[k];
  return s;
}

double SparseDesign::centred_squares(int j, double c, const double* w) const {
  // From the raw sums while they keep enough digits, as for the other
  // storages' callers; else value by value.
  const double mean = dot(j, w);
  const double squares = weighted_squares(j, w);
  const double quick = squares - 2.0 * c * mean + c * c;
  if (quick > kKeptDigits * (squares + c * c)) return quick;
  return centred_cross(j, j, c, c, w);
}

// The mean and the sum of squares in one pass over the entries, then the
// spread as centred_squares() about the mean takes it (the same sums in
// the same order, so the same bits).
void SparseDesign::weighted_spread(int j, double /*near*/, const double* w,
                                   double* mean, double* spread) const {
  // dot()'s four partial sums for the mean, weighted_squares()'s one.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, squares = 0.0;
  int k = p_[j];
  const int end = p_[j + 1];
  for (; k + 4 <= end; k += 4) {
    const double a0 = x_[k] * w[i_[k]], a1 = x_[k + 1] * w[i_[k + 1]];
    const double a2 = x_[k + 2] * w[i_[k + 2]], a3 = x_[k + 3] * w[i_[k + 3]];
    s0 += a0;
    s1 += a1;
    s2 += a2;
    s3 += a3;
    squares += w[i_[k]] * x_[k] * x_[k];
    squares += w[i_[k + 1]] * x_[k + 1] * x_[k + 1];
    squares += w[i_[k + 2]] * x_[k + 2] * x_[k + 2];
    squares += w[i_[k + 3]] * x_[k + 3] * x_[k + 3];
  }
  for (; k < end; ++k) {
    s0 += x_[k] * w[i_[k]];
    squares += w[i_[k]] * x_[k] * x_[k];
  }
  const double m = (s0 + s1) + (s2 + s3);
  *mean = m;
  const double quick = squares - 2.0 * m * m + m * m;
  *spread = quick > kKeptDigits * (squares + m * m)
                ? quick
                : centred_cross(j, j, m, m, w);
}

double SparseDesign::weighted_cross(int j, int l, const double* w) const {
  // Both columns' rows are sorted: merge them.
  double s = 0.0;
  int a = p_[j], b = p_[l];
  while (a < p_[j + 1] && b < p_[l + 1]) {
    if (i_[a] < i_[b]) {
      ++a;
    } else if (i_[b] < i_[a]) {
      ++b;
    } else {
      s += w[i_[a]] * x_[a] * x_[b];
      ++a;
      ++b;
    }
  }
  return s;
}

void SparseDesign::constant_columns(const double* w, char* out) const {
  int weighted = 0;
  for (int i = 0; i < n_; ++i) weighted += w[i] > 0.0;
  for (int j = 0; j < ncol_; ++j) {
    // The stored values on weighted rows; any weighted row left out of
    // them holds a zero.
    int seen = 0;
    bool one_value = true;
    double value = 0.0;
    for (int k = p_[j]; k < p_[j + 1]; ++k) {
      if (!(w[i_[k]] > 0.0)) continue;
      if (seen == 0) value = x_[k];
      one_value = one_value && x_[k] == value;
      ++seen;
    }
    if (seen < weighted) one_value = one_value && (seen == 0 || value == 0.0);
    out[j] = one_value ? 1 : 0;
  }
}

}  // namespace path
}  // namespace kovra
