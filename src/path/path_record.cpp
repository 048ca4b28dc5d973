// path_record.cpp: see path_record.h.
#include "path_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kovra {
namespace path {

namespace {

// Turns each penalty's solution into entries of one shared PathResult, and builds the log-spaced
// penalties of a generated path. The recorder takes standardised coefficients, puts them on the
// user's scale and appends them as one compressed sparse column, with intercepts and diagnostics
// alongside. The early-stopping test reads the last entries back, so it must follow an add that
// returned true.
constexpr double kDevianceMax = 0.999;
constexpr int kMinPenalties = 5;

}  // namespace

// Entry k is lambda_max * ratio^(k / (count - 1)): lambda_max 1, count 3 and ratio 0.01 give 1,
// 0.1, 0.01. count must be at least 1, as the first entry is written unconditionally.
std::vector<double> generated_sequence(double lambda_max, int count,
                                       double ratio) {
  std::vector<double> lambda(count);
  lambda[0] = lambda_max;
  if (count > 1) {
    const double step = std::log(ratio) / (count - 1);
    for (int k = 1; k < count; ++k) {
      lambda[k] = lambda_max * std::exp(step * k);
    }
  }
  return lambda;
}

bool PathRecorder::add(const Standardized& st, const std::vector<double>& b,
                       const double* intercept_base, const PenaltyFit& fit,
                       int pmax) {
  PathResult& r = *result_;
  const int width = width_;
  const int m = static_cast<int>(b.size()) / width;
  const int p = width > 1 ? st.x->p() : 0;
  int nonzero = 0, newly = 0;
  std::vector<double> shift(width, 0.0);
  std::vector<char> used(m, 0);
  bool finite = std::isfinite(fit.objective);
  for (int k = 0; k < width; ++k) {
    for (int j = 0; j < m; ++j) {
      const double value = b[static_cast<std::size_t>(j) * width + k];
      if (value == 0.0) continue;
      const double beta = value / st.scale[j];
      finite = finite && std::isfinite(beta);
      // p is 0 when width is 1, so the row is the design column itself; with p = 10, column 3 of
      // class 2 lands in row 23.
      r.beta_i.push_back(k * p + st.cols[j]);
      r.beta_x.push_back(beta);
      shift[k] += st.centre[j] * beta;
      if (used[j]) continue;
      used[j] = 1;
      ++nonzero;
      if (!ever_[j]) ++newly;
    }
  }
  // beta_p still ends at the previous solution and ever_ is not yet updated, so cutting back to
  // that end undoes the pushes above.
  if (ever_count_ + newly > pmax) {
    r.beta_i.resize(r.beta_p.back());
    r.beta_x.resize(r.beta_p.back());
    r.stopped_by = "pmax";
    return false;
  }
  for (int j = 0; j < m; ++j) {
    if (used[j]) ever_[j] = 1;
  }
  ever_count_ += newly;
  r.beta_p.push_back(static_cast<int>(r.beta_i.size()));
  r.lambda.push_back(fit.lambda);
  // A solution that is not a number is certified by nothing, whatever its
  // loop concluded: a NaN compares false both ways, so a gap taken from it
  // can look closed. Its gap is reported as infinite.
  for (int k = 0; k < width; ++k) {
    const double a0 = intercept_base[k] - shift[k];
    finite = finite && std::isfinite(a0);
    r.a0.push_back(a0);
  }
  r.df.push_back(nonzero);
  r.dev_ratio.push_back(fit.deviance_ratio);
  r.gap.push_back(finite ? fit.gap : std::numeric_limits<double>::infinity());
  r.objective.push_back(fit.objective);
  r.passes.push_back(fit.passes);
  r.converged.push_back(fit.certified && finite ? 1 : 0);
  r.total_passes += fit.passes;
  return true;
}

bool PathRecorder::ends_generated_sequence(
    int step, int total, int dfmax,
    const std::function<bool(const std::vector<double>&)>& settled) {
  PathResult& r = *result_;
  const double ratio = r.dev_ratio.back();
  // step counts from 0: of 100 penalties the first one tested is step 4, of 3 it is step 2.
  if (step + 1 < std::min(kMinPenalties, total)) return false;
  if (r.df.back() > dfmax) {
    r.stopped_by = "dfmax";
    return true;
  }
  if (ratio > kDevianceMax || settled(r.dev_ratio)) {
    r.stopped_by = "deviance";
    return true;
  }
  return false;
}

}  // namespace path
}  // namespace kovra
