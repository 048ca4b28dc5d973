// gaussian_family.cpp: see gaussian_family.h.
#include "gaussian_family.h"

#include <algorithm>
#include <cmath>

namespace kovra {
namespace path {

namespace {

// glmnet ends a least-squares sequence when the deviance ratio grows by
// less than this fraction of itself.
constexpr double kRelativeGrowth = 1e-5;
// Sweeps of the inner solver between two chances for a Newton step on the
// support.
constexpr long long kSweepsPerRound = 20;
// The most columns the dual point is made orthogonal to by a dense solve.
constexpr int kMostProjected = 3000;
// When the residual is rebuilt before a check on the working set (see
// settle()): below this thresh, and after this many sweeps.
constexpr double kRoundingSwaysBelow = 1e-9;
constexpr long long kSweepsBetweenRebuilds = 50;

// The most working-set columns whose Gram is kept on a wide design: a
// quarter of the design's size in memory, and no more than 2n columns, where
// a move along one column of the Gram would cost what a gradient and a move
// cost on the residual.
int set_gram_capacity(int n, int m) {
  const double quarter = std::sqrt(0.25 * static_cast<double>(n) * m);
  return static_cast<int>(std::min(quarter, 2.0 * n));
}

bool use_gram(const Prepared& prep, const PathSettings& settings) {
  if (!prep.std.x->has_gram() || settings.gram == 0) return false;
  if (settings.gram == 1) return true;
  return gram_pays(prep.std.x->n(), static_cast<int>(prep.std.cols.size()));
}

}  // namespace

bool gram_pays(int n, int m) {
  return 2.0 * m <= static_cast<double>(n) && m <= 5000;
}

GaussianFamily::GaussianFamily(const PathProblem& problem, Prepared* prep,
                               const PathSettings& settings)
    : prep_(prep),
      algorithm_(settings.algorithm),
      n_(problem.x->n()),
      screen_(problem.x->n(), static_cast<int>(prep->std.cols.size())) {
  const Standardized& st = prep->std;
  const int n = n_;
  const int m = static_cast<int>(st.cols.size());
  // The working response: y minus offset, centred with an intercept.
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    y[i] = problem.y[i] - (problem.offset ? problem.offset[i] : 0.0);
  }
  if (problem.intercept) {
    for (int i = 0; i < n; ++i) y_mean_ += st.w[i] * y[i];
    for (int i = 0; i < n; ++i) y[i] -= y_mean_;
  }
  for (int i = 0; i < n; ++i) null_squares_ += st.w[i] * y[i] * y[i];
  // A response that is constant up to rounding leaves only rounding to fit.
  double y_scale = 0.0;
  for (int i = 0; i < n; ++i) {
    if (st.w[i] > 0.0) {
      y_scale = std::max(
          y_scale, std::fabs(problem.y[i] -
                             (problem.offset ? problem.offset[i] : 0.0)));
    }
  }
  flat_ = !(std::sqrt(null_squares_) > 1e-13 * y_scale);
  if (problem.alpha < 1.0 && null_squares_ > 0.0) {
    prep->ridge_scale = std::sqrt(null_squares_);
  }

  gram_mode_ = use_gram(*prep, settings);
  if (gram_mode_) {
    model_.reset(new GramModel(&st, y, settings.stop));
    if (settings.stop()) interrupted_ = true;
  } else if (st.x->has_gram() && settings.gram != 0) {
    set_cache_ = new SetGramModel(&st, y, set_gram_capacity(n, m));
    model_.reset(set_cache_);
  } else {
    model_.reset(new NaiveModel(&st, y));
  }
  if (!interrupted_) {
    response_.resize(m);
    model_->all_gradients(response_.data());
  }
}

long long GaussianFamily::fit_null(long long budget, const StopCheck& stop) {
  if (prep_->zero_penalty.empty()) return 0;
  std::vector<CoefPenalty> penalty;
  penalties_at(*prep_, 1.0, 0.0, penalty);
  const InnerOutcome o =
      coordinate_descent(*model_, penalty, prep_->zero_penalty,
                         1e-14 * null_squares_, budget, stop);
  sweeps_ += o.sweeps;
  if (o.stopped) return -1;
  model_->refresh();
  return o.sweeps;
}

double GaussianFamily::deviance_ratio() const {
  return null_squares_ > 0.0
             ? 1.0 - model_->residual_squares() / null_squares_
             : 0.0;
}

bool GaussianFamily::deviance_settled(const std::vector<double>& ratios,
                                      bool growth) const {
  const double ratio = ratios.back();
  const double previous = ratios.size() > 1 ? ratios[ratios.size() - 2] : 0.0;
  return growth && ratio - previous < kRelativeGrowth * ratio;
}

long long GaussianFamily::check_gradients(
    const std::vector<CoefPenalty>& penalty, bool allowed, double* g) {
  const long long before = screen_.skipped();
  rebuild_residual();
  // The screen's bound holds for the plain rescaled residual only.
  screen_.gradients(prep_->std, *model_, penalty,
                    allowed && prep_->unpenalised.empty() &&
                        unpenalised_.empty(),
                    g);
  return screen_.skipped() - before;
}

InnerOutcome GaussianFamily::solve(const std::vector<CoefPenalty>& penalty,
                                   double /*lambda*/,
                                   const std::vector<int>& set, double tol,
                                   long long budget, const StopCheck& stop) {
  if (set_cache_ != nullptr) set_cache_->cache(set);
  const long long round = std::min(budget, kSweepsPerRound);
  const InnerOutcome o =
      algorithm_ == Algorithm::fista
          ? fista(*model_, penalty, set, tol, round, stop)
          : coordinate_descent(*model_, penalty, set, tol, round, stop,
                               true);
  sweeps_ += std::max<long long>(o.sweeps, 1);
  // Sweeps that never settle on data whose products overflow leave nothing
  // to improve: the gap says how far the penalty got.
  if (!o.converged && !std::isfinite(model_->residual_squares())) {
    InnerOutcome gave_up = o;
    gave_up.converged = true;
    return gave_up;
  }
  return o;
}

// Coordinate descent crawls on strongly correlated columns: once its sweeps
// since the last Newton step have cost more than the step would (kept
// factor and all), the step is tried; its result passes the same checks.
void GaussianFamily::accelerate(const std::vector<CoefPenalty>& penalty,
                                const std::vector<int>& set) {
  const bool at_hand =
      gram_mode_ || (set_cache_ != nullptr && set_cache_->holds(set));
  const int m = static_cast<int>(prep_->std.cols.size());
  const int move_cost =
      gram_mode_ ? m : at_hand ? set_cache_->cached() : n_;
  if (newton_affordable(factor_.cost(*model_, penalty, at_hand, n_),
                        set.size(), sweeps_ - newton_sweeps_, move_cost) &&
      newton_on_support(*model_, penalty, &factor_)) {
    newton_sweeps_ = sweeps_;
  }
}

// The intercept base is the response's mean whatever the coefficients:
// only b moves.
bool GaussianFamily::try_start(const std::vector<double>& b, double /*b0*/,
                               const std::vector<CoefPenalty>& penalty) {
  const std::vector<double> now = model_->beta();
  auto objective = [&]() {
    double s = 0.5 * model_->residual_squares();
    const std::vector<double>& beta = model_->beta();
    for (std::size_t j = 0; j < beta.size(); ++j) {
      if (beta[j] != 0.0) s += penalty[j].value(beta[j]);
    }
    return s;
  };
  const double here = objective();
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (b[j] != now[j]) model_->move_to(static_cast<int>(j), b[j]);
  }
  if (objective() < here) return true;
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (b[j] != now[j]) model_->move_to(static_cast<int>(j), now[j]);
  }
  return false;
}

// The residual is rebuilt from the coefficients before each pass over
// every column (check_gradients(), all_gradients()), on which the
// certificate rests. Before the check restricted to the working set it is
// rebuilt only when its rounding could sway that check: a thresh within a
// few digits of what double precision resolves (a sparse path at 1e-12
// stalled at 3e-12 on a residual left unrebuilt for one penalty's rounds),
// or many sweeps since the last rebuild. Otherwise that check only decides
// whether the pass is worth making, and a rebuild, a product with every
// non-zero coefficient's column, was a sixth of a sparse path of
// single-sweep rounds.
void GaussianFamily::settle(const std::vector<CoefPenalty>& /*penalty*/,
                            double /*lambda*/) {
  if (thresh_ < kRoundingSwaysBelow ||
      sweeps_ - rebuilt_at_ >= kSweepsBetweenRebuilds) {
    rebuild_residual();
  }
}

void GaussianFamily::rebuild_residual() {
  model_->refresh();
  rebuilt_at_ = sweeps_;
}

void GaussianFamily::all_gradients(double* g) {
  rebuild_residual();
  model_->all_gradients(g);
}

double GaussianFamily::start_tolerance(double thresh,
                                       double previous_objective) const {
  thresh_ = thresh;
  // Before the first penalty, the objective of the null model.
  if (!(previous_objective > 0.0)) {
    previous_objective = 0.5 * model_->residual_squares();
  }
  double tol = thresh * previous_objective;
  // An objective that overflowed (extreme data) leaves no scale to steer
  // by; the certificate still judges the result.
  if (!(tol >= 1e-300) || std::isinf(tol)) tol = 1e-300;
  return tol;
}

// The certificate makes the residual orthogonal to the unpenalised columns
// strictly inside their limits, and to the columns whose penalty is too
// small to tell from rounding (negligible_penalty()), if they are few
// enough for a dense solve.
const UnpenalisedColumns& GaussianFamily::projection_for(
    const std::vector<CoefPenalty>& penalty) {
  const Prepared& prep = *prep_;
  const Standardized& st = prep.std;
  const std::vector<double>& b = model_->beta();
  const int m = static_cast<int>(b.size());
  auto interior = [&](int j) {
    return b[j] > prep.lower[j] && b[j] < prep.upper[j];
  };
  std::vector<int> wanted;
  for (int j : prep.unpenalised) {
    if (interior(j)) wanted.push_back(j);
  }
  const std::size_t always = wanted.size();
  std::vector<char> taken(m, 0);
  for (int j : wanted) taken[j] = 1;
  const double spread = std::sqrt(null_squares_);
  for (int j = 0; j < m; ++j) {
    if (taken[j] || !interior(j) ||
        !unpenalised_column(0.0, prep.lower[j], prep.upper[j])) {
      continue;
    }
    const double h = st.curvature[j];
    if (negligible_penalty(penalty[j], std::sqrt(h) * spread, h)) {
      wanted.push_back(j);
    }
  }
  if (static_cast<int>(wanted.size()) > kMostProjected) wanted.resize(always);
  std::sort(wanted.begin(), wanted.end());
  if (wanted != projected_ || (unpenalised_.empty() && !wanted.empty())) {
    projected_ = wanted;
    unpenalised_ = unpenalised_columns(*model_, wanted, response_);
  }
  return unpenalised_;
}

GapReport GaussianFamily::gap(double /*lambda*/,
                              const std::vector<CoefPenalty>& penalty,
                              const std::vector<double>& g,
                              const std::vector<int>* only) {
  return gaussian_gap(*model_, penalty, g, projection_for(penalty), only);
}

}  // namespace path
}  // namespace kovra
