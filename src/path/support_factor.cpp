// support_factor.cpp: see support_factor.h.
//
// The factor L is lower triangular with L L' = H for the columns order_;
// column c of L is stored from row 0 at column(c), rows below c in use.
#include "support_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "cholesky.h"

namespace kovra {
namespace path {

void SupportFactor::reserve(int size) {
  if (size <= ld_) return;
  // Room to grow by half again, but never for more columns than the model
  // has: a factor near that size costs as much memory as the Gram.
  const int ld = std::max(size, std::min(ld_ + ld_ / 2 + 8, columns_));
  std::vector<double> grown(static_cast<std::size_t>(ld) * ld, 0.0);
  const int k = static_cast<int>(order_.size());
  for (int c = 0; c < k; ++c) {
    std::copy(column(c), column(c) + k,
              grown.data() + static_cast<std::size_t>(c) * ld);
  }
  l_.swap(grown);
  ld_ = ld;
}

void SupportFactor::rebuild(const GaussianModel& model,
                            const std::vector<int>& free,
                            const std::vector<CoefPenalty>& penalty) {
  ++rebuilds_;
  const int k = static_cast<int>(free.size());
  order_ = free;
  ridge_.resize(k);
  std::vector<double> h(static_cast<std::size_t>(k) * k);
  model.set_gram(free, h.data());
  double largest = 0.0;
  for (int a = 0; a < k; ++a) {
    ridge_[a] = penalty[free[a]].k;
    h[static_cast<std::size_t>(a) * k + a] += ridge_[a];
    largest = std::max(largest, h[static_cast<std::size_t>(a) * k + a]);
  }
  floor_ = largest * 1e-12 + 1e-300;
  cholesky(h, k);
  ld_ = 0;
  l_.clear();
  order_.clear();
  reserve(k);
  order_ = free;
  for (int c = 0; c < k; ++c) {
    std::copy(h.data() + static_cast<std::size_t>(c) * k,
              h.data() + static_cast<std::size_t>(c + 1) * k, column(c));
  }
}

// Deleting row `position` of L leaves one entry above the diagonal in each
// later column; plane rotations of neighbouring columns take them out, and
// L L' stays the matrix without that column.
void SupportFactor::remove(int position) {
  ++changes_;
  const int k = static_cast<int>(order_.size());
  for (int c = 0; c < k; ++c) {
    double* col = column(c);
    for (int i = c <= position ? position : c - 1; i + 1 < k; ++i) {
      col[i] = col[i + 1];
    }
  }
  for (int c = position; c + 1 < k; ++c) {
    double* left = column(c);
    double* right = column(c + 1);
    const double a = left[c];
    const double b = right[c];
    const double r = std::hypot(a, b);
    if (!(r > 0.0)) continue;
    const double cs = a / r;
    const double sn = b / r;
    for (int i = c; i + 1 < k; ++i) {
      const double x = left[i];
      const double y = right[i];
      left[i] = cs * x + sn * y;
      right[i] = cs * y - sn * x;
    }
    left[c] = r;
    right[c] = 0.0;
  }
  order_.erase(order_.begin() + position);
  ridge_.erase(ridge_.begin() + position);
}

// Each joining column adds a row l' = (L^-1 h)' and a pivot
// sqrt(h_cc + k_c - l'l); a pivot at or below the floor (a column nearly
// in the span of the others) is left to a factorisation from scratch,
// which handles it.
bool SupportFactor::append(const GaussianModel& model,
                           const std::vector<int>& joining,
                           const std::vector<CoefPenalty>& penalty) {
  std::vector<int> cols = order_;
  std::vector<double> unit, h;
  for (int c : joining) {
    ++changes_;
    const int s = static_cast<int>(order_.size());
    cols.push_back(c);
    unit.assign(s + 1, 0.0);
    unit[s] = 1.0;
    h.resize(s + 1);
    model.gram_times(cols, unit.data(), h.data());
    double pivot = h[s] + penalty[c].k;
    for (int u = 0; u < s; ++u) {
      const double* col = column(u);
      h[u] /= col[u];
      const double hu = h[u];
      for (int t = u + 1; t < s; ++t) h[t] -= col[t] * hu;
      pivot -= hu * hu;
    }
    if (!(pivot > floor_)) return false;
    reserve(s + 1);
    for (int u = 0; u < s; ++u) column(u)[s] = h[u];
    column(s)[s] = std::sqrt(pivot);
    order_.push_back(c);
    ridge_.push_back(penalty[c].k);
  }
  return true;
}

void SupportFactor::update(const GaussianModel& model,
                           const std::vector<int>& free,
                           const std::vector<CoefPenalty>& penalty) {
  columns_ = model.size();
  bool same_ridge = !order_.empty();
  for (std::size_t a = 0; a < order_.size() && same_ridge; ++a) {
    same_ridge = penalty[order_[a]].k == ridge_[a];
  }
  if (!same_ridge) {
    rebuild(model, free, penalty);
    return;
  }
  std::vector<char> wanted(model.size(), 0);
  for (int j : free) wanted[j] = 1;
  for (int a = static_cast<int>(order_.size()) - 1; a >= 0; --a) {
    if (!wanted[order_[a]]) remove(a);
  }
  for (int j : order_) wanted[j] = 0;
  std::vector<int> joining;
  for (int j : free) {
    if (wanted[j]) joining.push_back(j);
  }
  if (!joining.empty() && !append(model, joining, penalty)) {
    rebuild(model, free, penalty);
  }
}

double SupportFactor::cost(const GaussianModel& model,
                           const std::vector<CoefPenalty>& penalty, bool gram,
                           int n) const {
  const std::vector<double>& beta = model.beta();
  std::vector<char> in_factor(model.size(), 0);
  bool same_ridge = !order_.empty();
  double leaving = 0.0;
  for (std::size_t a = 0; a < order_.size(); ++a) {
    const int j = order_[a];
    in_factor[j] = 1;
    same_ridge = same_ridge && penalty[j].k == ridge_[a];
    leaving += free_coefficient(beta[j], penalty[j]) ? 0.0 : 1.0;
  }
  double k = 0.0, joining = 0.0;
  for (int j = 0; j < model.size(); ++j) {
    if (!free_coefficient(beta[j], penalty[j])) continue;
    k += 1.0;
    joining += in_factor[j] ? 0.0 : 1.0;
  }
  if (k == 0.0) return std::numeric_limits<double>::infinity();
  const double row = gram ? k : k * n;  // one column of the support's Gram
  if (!same_ridge) return k * k * k / 3.0 + k * row;
  return (joining + leaving + 1.0) * k * k + joining * row;
}

void SupportFactor::solve(double* b) const {
  const int k = static_cast<int>(order_.size());
  for (int i = 0; i < k; ++i) {
    const double* ci = column(i);
    b[i] /= ci[i];
    const double bi = b[i];
    for (int l = i + 1; l < k; ++l) b[l] -= ci[l] * bi;
  }
  for (int i = k - 1; i >= 0; --i) {
    const double* ci = column(i);
    double s = b[i];
    for (int l = i + 1; l < k; ++l) s -= ci[l] * b[l];
    b[i] = s / ci[i];
  }
}

}  // namespace path
}  // namespace kovra
