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

bool SparseDesign::constant(int j) const {
  const int stored = p_[j + 1] - p_[j];
  if (stored == 0) return true;
  const double first = x_[p_[j]];
  if (stored < n_ && first != 0.0) return false;
  for (int k = p_[j] + 1; k < p_[j + 1]; ++k) {
    if (x_[k] != first) return false;
  }
  return true;
}

}  // namespace path
}  // namespace kovra
