// sparse_design.cpp: see sparse_design.h.
#include "sparse_design.h"

namespace kovra {
namespace path {

double SparseDesign::dot(int j, const double* v) const {
  double s = 0.0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) s += x_[k] * v[i_[k]];
  return s;
}

double SparseDesign::dot_weighted(int j, const double* w,
                                  const double* v) const {
  double s = 0.0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) {
    const int r = i_[k];
    s += x_[k] * w[r] * v[r];
  }
  return s;
}

void SparseDesign::axpy(int j, double a, double* v) const {
  for (int k = p_[j]; k < p_[j + 1]; ++k) v[i_[k]] += a * x_[k];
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
    const double rest = 1.0 - stored_weight;
    v += (rest > 0.0 ? rest : 0.0) * m * m;
    mean[j] = m;
    var[j] = v;
  }
}

double SparseDesign::weighted_squares(int j, const double* w) const {
  double s = 0.0;
  for (int k = p_[j]; k < p_[j + 1]; ++k) s += w[i_[k]] * x_[k] * x_[k];
  return s;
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
