// check_screen.cpp: see check_screen.h.
#include "check_screen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "cholesky.h"

namespace kovra {
namespace path {

namespace {

// The fraction of |r| that covers the rounding of gradients x~_j' r.
constexpr double kRounding = 1e-12;
// Combining past moves costs about ten passes over the rows: below this
// many columns the gradients it could spare cost less, and only the last
// full pass is kept.
constexpr int kFewestColumns = 100;

}  // namespace

double gradient_room(const double* r, int n) {
  double size = 0.0;
  for (int i = 0; i < n; ++i) size += r[i] * r[i];
  return kRounding * std::sqrt(size);
}

std::vector<double> euclidean_norms(const Standardized& st, int n) {
  const int m = static_cast<int>(st.cols.size());
  const std::vector<double> uniform(n, 1.0 / n);
  std::vector<double> norms(m);
  for (int j = 0; j < m; ++j) {
    const double squares =
        n * st.x->centred_squares(st.cols[j], st.centre[j], uniform.data());
    norms[j] = std::sqrt(std::max(squares, 0.0)) / st.scale[j];
  }
  return norms;
}

CheckScreen::CheckScreen(int n, int m)
    : n_(n),
      m_(m),
      capacity_(m < kFewestColumns ? 1 : kDirections + 1),
      past_r_(capacity_),
      past_g_(capacity_),
      r_(n) {}

void CheckScreen::full_pass(const double* r, const AllGradients& all,
                            double* g) {
  all(g);
  staleness_ = 0.0;
  if (r == nullptr) {
    kept_ = 0;
    return;
  }
  // The oldest buffer in use, or a new one while there is room, takes the
  // newest pass.
  const int depth = std::min(kept_ + 1, capacity_);
  std::rotate(past_r_.begin(), past_r_.begin() + depth - 1,
              past_r_.begin() + depth);
  std::rotate(past_g_.begin(), past_g_.begin() + depth - 1,
              past_g_.begin() + depth);
  past_r_[0].assign(r, r + n_);
  past_g_[0].assign(g, g + m_);
  kept_ = depth;
}

// The move r - r0 since the last full pass is split into a combination of
// the moves between the full passes before it, d_k = r_k - r_(k+1), whose
// effect on every gradient those passes give, and a remainder e:
//   g_j(r) = g_j(r0) + sum_k a_k (g_j(r_k) - g_j(r_(k+1))) + x~_j' e,
// and only |e| is left to the bound. Along a path the residual keeps
// moving much as it moved, so |e| is a fraction of |r - r0| (a third to a
// tenth on a wide logistic path). The combination is the one that makes
// |e| least, kept only when it halves |e| at least. Returns how many moves
// it combines (their multiples in along_), 0 for the plain bound, and in
// *room what the rounding of its centres adds to the distance: each adds
// its multiples of differences of computed gradients, and with them those
// gradients' rounding.
int CheckScreen::combine_past_moves(const double* r, const double* w,
                                    double* room) {
  *room = 0.0;
  const int k = kept_ - 1;
  if (k < 1) return 0;
  const std::size_t n = n_;
  normal_.assign(static_cast<std::size_t>(k) * k, 0.0);
  double dm[kDirections] = {0.0}, mm = 0.0, size = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = w != nullptr ? w[i] : 1.0;
    const double move = r[i] - past_r_[0][i];
    double d[kDirections];
    for (int a = 0; a < k; ++a) d[a] = past_r_[a][i] - past_r_[a + 1][i];
    for (int a = 0; a < k; ++a) {
      dm[a] += wi * d[a] * move;
      for (int b = 0; b <= a; ++b) normal_[a * k + b] += wi * d[a] * d[b];
    }
    mm += wi * move * move;
    size += wi * r[i] * r[i];
  }
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < a; ++b) normal_[b * k + a] = normal_[a * k + b];
  }
  if (!cholesky(normal_, k)) return 0;
  double a[kDirections];
  for (int b = 0; b < k; ++b) a[b] = dm[b];
  cholesky_solve(normal_, k, a);
  double explained = 0.0;
  for (int b = 0; b < k; ++b) explained += a[b] * dm[b];
  // |e|^2 = |r - r0|^2 - a' D'(r - r0).
  if (!(explained >= 0.75 * mm) || !std::isfinite(explained)) return 0;
  double weight = 0.0;
  for (int b = 0; b < k; ++b) {
    along_[b] = a[b];
    weight += 2.0 * std::fabs(a[b]);
  }
  *room = weight * kRounding * std::sqrt(size);
  return k;
}

void CheckScreen::gradients(const Standardized& st,
                            const GaussianModel& model,
                            const std::vector<CoefPenalty>& penalty,
                            bool allowed, double* g) {
  const std::size_t m = m_;
  if (root_curvature_.size() != m) {
    root_curvature_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      root_curvature_[j] = std::sqrt(st.curvature[j]);
    }
  }
  const double* r = model.residual(r_.data()) ? r_.data() : nullptr;
  gradients(
      r, st.w.data(), root_curvature_, 0.0, penalty, allowed,
      [&](double* out) { model.all_gradients(out); },
      [&](const std::vector<int>& cols, double* out) {
        model.some_gradients(cols, out);
      },
      g);
}

void CheckScreen::gradients_of_residual(
    const std::vector<double>& r, const std::vector<double>& norms,
    const std::vector<CoefPenalty>& penalty, bool allowed,
    const AllGradients& all, const SomeGradients& some, double* g) {
  gradients(r.data(), nullptr, norms,
            gradient_room(r.data(), static_cast<int>(r.size())), penalty,
            allowed, all, some, g);
}

void CheckScreen::gradients(const double* r, const double* w,
                            const std::vector<double>& norms, double room,
                            const std::vector<CoefPenalty>& penalty,
                            bool allowed, const AllGradients& all,
                            const SomeGradients& some, double* g) {
  if (!allowed || kept_ == 0 || r == nullptr) {
    full_pass(r, all, g);
    return;
  }
  double combined_room = 0.0;
  const int k = combine_past_moves(r, w, &combined_room);
  double squares = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n_); ++i) {
    double e = r[i] - past_r_[0][i];
    for (int a = 0; a < k; ++a) {
      e -= along_[a] * (past_r_[a][i] - past_r_[a + 1][i]);
    }
    squares += (w != nullptr ? w[i] : 1.0) * e * e;
  }
  const double distance = std::sqrt(squares) + room + combined_room;
  const int m = m_;
  centre_.assign(past_g_[0].begin(), past_g_[0].end());
  for (int a = 0; a < k; ++a) {
    const std::vector<double>& newer = past_g_[a];
    const std::vector<double>& older = past_g_[a + 1];
    for (int j = 0; j < m; ++j) centre_[j] += along_[a] * (newer[j] - older[j]);
  }
  compute_.clear();
  for (int j = 0; j < m; ++j) {
    if (!stays_within(centre_[j], distance * norms[j], penalty[j].a)) {
      compute_.push_back(j);
    }
  }
  if (2 * compute_.size() > static_cast<std::size_t>(m)) {
    full_pass(r, all, g);
    return;
  }
  skipped_ += m - static_cast<long long>(compute_.size());
  staleness_ = distance;
  for (int j = 0; j < m; ++j) g[j] = centre_[j];
  some(compute_, g);
}

}  // namespace path
}  // namespace kovra
