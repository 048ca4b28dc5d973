// check_screen.cpp: see check_screen.h.
#include "check_screen.h"

#include <cmath>
#include <cstddef>

namespace kovra {
namespace path {

namespace {

// Room for the rounding of the bound's parts (the gradients, the distance
// and the column norms each carry a few ulps).
const double kMargin = 1e-9;

}  // namespace

CheckScreen::CheckScreen(const Standardized* st, int n)
    : st_(st), r0_(n), g0_(st->cols.size()), r_(n) {}

void CheckScreen::full_pass(const GaussianModel& model, double* g) {
  model.all_gradients(g);
  have_reference_ = model.residual(r0_.data());
  if (have_reference_) g0_.assign(g, g + g0_.size());
}

void CheckScreen::gradients(const GaussianModel& model,
                            const std::vector<CoefPenalty>& penalty,
                            bool allowed, double* g) {
  if (!allowed || !have_reference_ || !model.residual(r_.data())) {
    full_pass(model, g);
    return;
  }
  const std::vector<double>& w = st_->w;
  double squares = 0.0;
  for (std::size_t i = 0; i < r_.size(); ++i) {
    const double d = r_[i] - r0_[i];
    squares += w[i] * d * d;
  }
  const double distance = std::sqrt(squares);
  const int m = static_cast<int>(g0_.size());
  compute_.clear();
  for (int j = 0; j < m; ++j) {
    const double bound =
        std::fabs(g0_[j]) + distance * std::sqrt(st_->curvature[j]);
    // (Written so that a NaN computes the column.)
    if (!(bound * (1.0 + kMargin) < penalty[j].a)) compute_.push_back(j);
  }
  if (2 * compute_.size() > static_cast<std::size_t>(m)) {
    full_pass(model, g);
    return;
  }
  skipped_ += m - static_cast<long long>(compute_.size());
  for (int j = 0; j < m; ++j) g[j] = g0_[j];
  model.some_gradients(compute_, g);
}

}  // namespace path
}  // namespace kovra
