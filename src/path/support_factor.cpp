// support_factor.cpp: see support_factor.h.
//
// The factor L is lower triangular with L L' = H for the columns order_,
// kept row by row (support_factor.h). Every loop below performs the same
// operations in the same order as on a square column-major factor, so the
// solves are the same to the last bit whichever way L is laid out.
#include "support_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "cholesky.h"

namespace kovra {
namespace path {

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
  rows_.assign(k, std::vector<double>());
  for (int i = 0; i < k; ++i) {
    rows_[i].resize(i + 1);
    for (int c = 0; c <= i; ++c) {
      rows_[i][c] = h[static_cast<std::size_t>(c) * k + i];
    }
  }
}

// Deleting row `position` of L leaves one entry above the diagonal in each
// later column; plane rotations of neighbouring columns take them out, and
// L L' stays the matrix without that column.
void SupportFactor::remove(int position) {
  ++changes_;
  const int k = static_cast<int>(order_.size());
  // Without row `position`, row i >= position is the old row i + 1, whose
  // last entry lies just above the diagonal: L is upper Hessenberg from
  // column `position` on.
  rows_.erase(rows_.begin() + position);
  for (int c = position; c + 1 < k; ++c) {
    const double a = at(c, c);
    const double b = at(c, c + 1);
    const double r = std::hypot(a, b);
    if (r > 0.0) {
      const double cs = a / r;
      const double sn = b / r;
      for (int i = c; i + 1 < k; ++i) {
        const double x = at(i, c);
        const double y = at(i, c + 1);
        at(i, c) = cs * x + sn * y;
        at(i, c + 1) = cs * y - sn * x;
      }
      at(c, c) = r;
    }
    // The entry above the diagonal is zero now (or was already).
    rows_[c].pop_back();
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
    // h[t] takes its subtractions in the order of u, as a forward solve
    // column by column would give them.
    for (int t = 0; t < s; ++t) {
      const double* row = rows_[t].data();
      double ht = h[t];
      for (int u = 0; u < t; ++u) ht -= row[u] * h[u];
      ht /= row[t];
      h[t] = ht;
      pivot -= ht * ht;
    }
    if (!(pivot > floor_)) return false;
    h[s] = std::sqrt(pivot);
    rows_.push_back(h);
    order_.push_back(c);
    ridge_.push_back(penalty[c].k);
  }
  return true;
}

void SupportFactor::update(const GaussianModel& model,
                           const std::vector<int>& free,
                           const std::vector<CoefPenalty>& penalty) {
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
    const double* row = rows_[i].data();
    double s = b[i];
    for (int l = 0; l < i; ++l) s -= row[l] * b[l];
    b[i] = s / row[i];
  }
  for (int i = k - 1; i >= 0; --i) {
    double s = b[i];
    for (int l = i + 1; l < k; ++l) s -= rows_[l][i] * b[l];
    b[i] = s / rows_[i][i];
  }
}

}  // namespace path
}  // namespace kovra
