// certificate.cpp: see certificate.h.
#include "certificate.h"

#include "cholesky.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace kovra {
namespace path {

UnpenalisedColumns unpenalised_columns(const GaussianModel& model,
                                       const std::vector<int>& set,
                                       const std::vector<double>& response) {
  UnpenalisedColumns u;
  u.set = set;
  const int k = static_cast<int>(set.size());
  const int m = model.size();
  if (k == 0) return u;
  u.gram_columns.assign(static_cast<std::size_t>(m) * k, 0.0);
  std::vector<int> all(m);
  for (int j = 0; j < m; ++j) all[j] = j;
  std::vector<double> unit(m, 0.0);
  for (int a = 0; a < k; ++a) {
    unit[set[a]] = 1.0;
    model.gram_times(all, unit.data(),
                     u.gram_columns.data() + static_cast<std::size_t>(a) * m);
    unit[set[a]] = 0.0;
  }
  u.chol.assign(static_cast<std::size_t>(k) * k, 0.0);
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) {
      u.chol[a * k + b] =
          u.gram_columns[static_cast<std::size_t>(a) * m + set[b]];
    }
  }
  cholesky(u.chol, k);
  u.response.resize(k);
  for (int a = 0; a < k; ++a) u.response[a] = response[set[a]];
  return u;
}

GapReport gaussian_gap(const GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty,
                       const std::vector<double>& g,
                       const UnpenalisedColumns& unpenalised,
                       const std::vector<int>* only) {
  const int m = model.size();
  const std::vector<double>& beta = model.beta();
  const double rss = model.residual_squares();
  double penalty_sum = 0.0;
  for (int j = 0; j < m; ++j) {
    if (beta[j] != 0.0) penalty_sum += penalty[j].value(beta[j]);
  }
  GapReport report;
  report.primal = 0.5 * rss + penalty_sum;

  // The residual made orthogonal to the unpenalised columns.
  double along_y = model.residual_dot_response();
  double squares = rss;
  std::vector<double> gp(g);
  const int k = static_cast<int>(unpenalised.set.size());
  std::vector<bool> in_u(m, false);
  if (k > 0) {
    std::vector<double> gamma(k);
    for (int a = 0; a < k; ++a) gamma[a] = g[unpenalised.set[a]];
    cholesky_solve(unpenalised.chol, k, gamma.data());
    for (int a = 0; a < k; ++a) {
      const double* column =
          unpenalised.gram_columns.data() + static_cast<std::size_t>(a) * m;
      for (int j = 0; j < m; ++j) gp[j] -= gamma[a] * column[j];
      along_y -= gamma[a] * unpenalised.response[a];
      squares -= gamma[a] * g[unpenalised.set[a]];
      in_u[unpenalised.set[a]] = true;
    }
    if (squares < 0.0) squares = 0.0;
  }

  // The largest scale at which every conjugate is finite, then the best
  // scale below it for the quadratic part; the conjugates are evaluated at
  // both and the larger dual value kept.
  std::vector<int> all;
  if (only == nullptr) {
    all.resize(m);
    for (int j = 0; j < m; ++j) all[j] = j;
    only = &all;
  }
  double c_max = 1.0;
  for (int j : *only) {
    if (!in_u[j]) c_max = std::min(c_max, penalty[j].finite_scale(gp[j]));
  }
  auto dual_at = [&](double c) {
    double d = c * along_y - 0.5 * c * c * squares;
    for (int j : *only) {
      if (!in_u[j]) d -= penalty[j].conjugate(c * gp[j]);
    }
    return d;
  };
  double c_quad = squares > 0.0 ? along_y / squares : c_max;
  c_quad = std::min(std::max(c_quad, 0.0), c_max);
  double dual = dual_at(c_max);
  if (c_quad != c_max) {
    const double other = dual_at(c_quad);
    if (!(dual >= other)) dual = other;
  }
  if (std::isnan(dual)) dual = -std::numeric_limits<double>::infinity();
  report.dual = dual;
  report.gap = report.primal - dual;
  report.relative = report.primal > 0.0 ? report.gap / report.primal : 0.0;
  if (report.relative < 0.0) report.relative = 0.0;
  // An objective that is not a number (coefficients or a residual that
  // overflowed or lost every digit) bounds nothing: its gap is infinite, so
  // no such solution is ever certified.
  if (std::isnan(report.primal) || std::isnan(report.relative)) {
    report.gap = report.relative = std::numeric_limits<double>::infinity();
  }
  return report;
}

}  // namespace path
}  // namespace kovra
