// check_screen.cpp: see check_screen.h.
#include "check_screen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kovra {
namespace path {

double gradient_room(const double* r, int n) {
  double size = 0.0;
  for (int i = 0; i < n; ++i) size += r[i] * r[i];
  return 1e-12 * std::sqrt(size);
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

CheckScreen::CheckScreen(int n, int m) : r0_(n), g0_(m), r_(n) {}

void CheckScreen::full_pass(const double* r, const AllGradients& all,
                            double* g) {
  all(g);
  staleness_ = 0.0;
  have_reference_ = r != nullptr;
  if (!have_reference_) return;
  r0_.assign(r, r + r0_.size());
  g0_.assign(g, g + g0_.size());
}

void CheckScreen::gradients(const Standardized& st,
                            const GaussianModel& model,
                            const std::vector<CoefPenalty>& penalty,
                            bool allowed, double* g) {
  if (root_curvature_.size() != g0_.size()) {
    root_curvature_.resize(g0_.size());
    for (std::size_t j = 0; j < g0_.size(); ++j) {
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
  if (!allowed || !have_reference_ || r == nullptr) {
    full_pass(r, all, g);
    return;
  }
  double squares = 0.0;
  for (std::size_t i = 0; i < r0_.size(); ++i) {
    const double d = r[i] - r0_[i];
    squares += (w != nullptr ? w[i] : 1.0) * d * d;
  }
  const double distance = std::sqrt(squares) + room;
  const int m = static_cast<int>(g0_.size());
  compute_.clear();
  for (int j = 0; j < m; ++j) {
    if (!stays_within(g0_[j], distance * norms[j], penalty[j].a)) {
      compute_.push_back(j);
    }
  }
  if (2 * compute_.size() > static_cast<std::size_t>(m)) {
    full_pass(r, all, g);
    return;
  }
  skipped_ += m - static_cast<long long>(compute_.size());
  staleness_ = distance;
  for (int j = 0; j < m; ++j) g[j] = g0_[j];
  some(compute_, g);
}

}  // namespace path
}  // namespace kovra
