// quadratic_step.cpp: see quadratic_step.h.
#include "quadratic_step.h"

#include <algorithm>
#include <utility>

#include "gaussian_model.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

// Each quadratic model is solved this much tighter than the step asked of
// the outer loop: a loosely solved model makes proximal Newton crawl
// instead of converging quadratically.
constexpr double kInnerTightening = 1e-4;
// The most sweeps spent on one quadratic model: past them, a new model at
// the better point pays more than polishing the old one.
constexpr long long kMostSweepsPerStep = 20;
// Sweeps allowed after a Newton step on the model's support, to confirm it.
constexpr long long kSweepsAfterPolish = 3;

}  // namespace

QuadraticSolution solve_quadratic_model(const Prepared& prep,
                                        QuadraticModel q,
                                        const StopCheck& stop,
                                        long long* stalled) {
  QuadraticSolution out;
  const Standardized& st = prep.std;
  const std::vector<int>& set = *q.set;
  const int n = static_cast<int>(q.weights.size());
  const int k = static_cast<int>(set.size());
  if (k == 0) return out;
  // The weights normalised to sum to 1, and the penalties scaled with
  // them, so that the model is the solvers' least-squares loss.
  Standardized sub;
  sub.x = st.x;
  sub.uniform = false;
  sub.w = std::move(q.weights);
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += sub.w[i];
  if (!(total > 0.0)) return out;
  for (int i = 0; i < n; ++i) sub.w[i] /= total;
  std::vector<double>& working = q.working;
  double working_mean = 0.0;
  if (q.shift) {
    for (int i = 0; i < n; ++i) working_mean += sub.w[i] * working[i];
    for (int i = 0; i < n; ++i) working[i] -= working_mean;
  }
  out.formed = true;
  out.start.resize(k);
  for (int a = 0; a < k; ++a) {
    const int j = set[a];
    const int col = st.cols[j];
    // With a shift the columns are centred by their means under the new
    // weights, which lie near the centres they had.
    double mean = 0.0, squares = 0.0;
    if (q.shift) {
      st.x->weighted_spread(col, st.centre[j], sub.w.data(), &mean, &squares);
    } else {
      mean = st.x->dot(col, sub.w.data());
      squares = st.x->centred_squares(col, 0.0, sub.w.data());
    }
    const double centre = q.shift ? mean : 0.0;
    const double curvature = squares / (st.scale[j] * st.scale[j]);
    sub.cols.push_back(col);
    sub.mean.push_back(mean);
    sub.centre.push_back(centre);
    sub.scale.push_back(st.scale[j]);
    sub.curvature.push_back(curvature > 0.0 ? curvature : 1e-300);
    out.start[a] = (*q.b)[j];
  }
  NaiveModel model(&sub, working);
  model.assume_beta(out.start);
  std::vector<CoefPenalty> pen(k);
  for (int a = 0; a < k; ++a) {
    const int j = set[a];
    const double scaled = q.lambda / total * prep.pf[j];
    pen[a].a = scaled * q.alpha;
    pen[a].k = scaled * (1.0 - q.alpha) / prep.ridge_scale;
    pen[a].lower = prep.lower[j];
    pen[a].upper = prep.upper[j];
  }
  std::vector<int> all(k);
  for (int a = 0; a < k; ++a) all[a] = a;
  // Coordinate descent in rounds; when the model is left unsolved (badly
  // conditioned columns, as without an intercept on uncentred data, or a
  // large support near the unpenalised end of a path), a Newton step on
  // the support finishes the job once it costs less than the sweeps
  // already spent in vain. Without it proximal Newton only creeps there:
  // each capped round gains a fixed fraction, and the gap, linear in what
  // is left of the optimality conditions, lags. The sweeps are counted
  // across models: one capped round pays for a step on a few dozen
  // columns at most.
  // With the loss's own curvature, once the sweeps spent in vain have paid
  // for a Newton step, the next models go to it after a few sweeps that
  // settle the support (with a stand-in, each step is paid afresh). The
  // count is kept until a model is solved by sweeps alone in a full round:
  // a model solved within the few says little, and forgetting then made
  // the next penalties stall again.
  long long sweeps = 0;
  long long budget = std::min(q.budget, kMostSweepsPerStep);
  const bool eager = q.exact_curvature && *stalled > 0 &&
                     newton_affordable(newton_cost(model, false, n),
                                       all.size(), *stalled, n);
  bool polished = false;
  ResidualTrail trail;
  ResidualTrail* kept = q.keep_residual ? &trail : nullptr;
  for (;;) {
    long long chunk = std::min<long long>(budget - sweeps, 50);
    if (eager && !polished) chunk = std::min(chunk, kSweepsAfterPolish);
    if (chunk <= 0) break;
    const double inner_tol = q.tol * kInnerTightening / total;
    // Coordinate descent extrapolates its sweeps (solver.h): late in a
    // path the models hold hundreds of correlated columns, where plain
    // sweeps leave each model after a few steps and the Newton steps then
    // converge only linearly.
    const InnerOutcome o =
        q.algorithm == Algorithm::fista
            ? fista(model, pen, all, inner_tol, chunk, stop)
            : coordinate_descent(model, pen, all, inner_tol, chunk, stop,
                                 true, kept);
    sweeps += o.sweeps;
    if (o.stopped) {
      out.sweeps = -1;
      return out;
    }
    if (o.converged) {
      if (!polished && !eager) *stalled = 0;
      break;
    }
    if (polished) continue;
    *stalled += o.sweeps;
    if (newton_affordable(newton_cost(model, false, n), all.size(), *stalled,
                          n) &&
        newton_on_support(model, pen)) {
      trail.clear();
      // A few sweeps check the support's signs and limits.
      polished = true;
      if (!q.exact_curvature) *stalled = 0;
      budget = std::max(budget, sweeps + kSweepsAfterPolish);
    }
  }
  out.next = model.beta();
  if (q.keep_residual && !trail.extrapolate(out.residual)) {
    out.residual.resize(n);
    model.residual(out.residual.data());
  }
  // The shift that goes with the new coefficients, in the original
  // centring: the weighted mean of the working residual left over.
  if (q.shift) {
    out.shift = working_mean;
    for (int a = 0; a < k; ++a) {
      const int j = set[a];
      out.shift -= (out.next[a] - out.start[a]) *
                   (sub.mean[a] - st.centre[j]) / st.scale[j];
    }
  }
  out.sweeps = sweeps + 2;
  return out;
}

}  // namespace path
}  // namespace kovra
