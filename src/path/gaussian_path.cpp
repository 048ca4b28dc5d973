// gaussian_path.cpp: the penalty loop for least squares.
//
// For each penalty, from the largest down:
//  1. the working set: coefficients ever non-zero, unpenalised columns and
//     those the sequential strong rule keeps, |g_j| >= alpha pf_j
//     (2 lambda_k - lambda_{k-1}), with g from the previous solution;
//  2. the inner solver on the working set, to a tolerance on its steps;
//  3. the gradients of every column: a column outside the set that breaks
//     its optimality condition joins it, and back to 2;
//  4. the duality gap (certificate.h): done when it is at most thresh
//     relative to the objective, otherwise back to 2 with a tolerance ten
//     times tighter.
// The screening can only cost time, never change the answer: the certificate
// looks at every column.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "certificate.h"
#include "check_screen.h"
#include "fit_path.h"
#include "path_record.h"
#include "prepare.h"
#include "set_gram_model.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

// Sweeps of the inner solver between two chances for a Newton step.
constexpr long long kSweepsPerRound = 20;

bool use_gram(const Prepared& prep, const PathSettings& settings) {
  if (!prep.std.x->has_gram() || settings.gram == 0) return false;
  if (settings.gram == 1) return true;
  const double m = static_cast<double>(prep.std.cols.size());
  const double n = prep.std.x->n();
  // The Gram costs m^2 memory, at most half the design, and n m^2 / 2
  // operations once; it pays back when the path needs many sweeps.
  return 2.0 * m <= n && m <= 5000.0;
}

// The most working-set columns whose Gram is kept on a wide design: a
// quarter of the design's size in memory, and no more than 2n columns, where
// a move along one column of the Gram would cost what a gradient and a move
// cost on the residual.
int set_gram_capacity(int n, int m) {
  const double quarter = std::sqrt(0.25 * static_cast<double>(n) * m);
  return static_cast<int>(std::min(quarter, 2.0 * n));
}

}  // namespace

PathResult gaussian_path(const PathProblem& problem,
                         const PathSettings& settings) {
  Prepared prep = prepare(problem);
  const Standardized& st = prep.std;
  const int n = problem.x->n();
  const int m = static_cast<int>(st.cols.size());
  const double alpha = problem.alpha;

  // The working response: y minus offset, centred with an intercept.
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    y[i] = problem.y[i] - (problem.offset ? problem.offset[i] : 0.0);
  }
  double y_mean = 0.0;
  if (problem.intercept) {
    for (int i = 0; i < n; ++i) y_mean += st.w[i] * y[i];
    for (int i = 0; i < n; ++i) y[i] -= y_mean;
  }
  double null_squares = 0.0;
  for (int i = 0; i < n; ++i) null_squares += st.w[i] * y[i] * y[i];
  // A response that is constant up to rounding leaves only rounding to fit.
  double y_scale = 0.0;
  for (int i = 0; i < n; ++i) {
    if (st.w[i] > 0.0) {
      y_scale = std::max(y_scale, std::fabs(problem.y[i] -
                                            (problem.offset ? problem.offset[i]
                                                            : 0.0)));
    }
  }
  const bool flat = !(std::sqrt(null_squares) > 1e-13 * y_scale);
  if (alpha < 1.0 && null_squares > 0.0) {
    prep.ridge_scale = std::sqrt(null_squares);
  }

  PathResult result;
  result.gram_mode = use_gram(prep, settings);
  result.null_deviance = null_squares * prep.weight_total;
  std::unique_ptr<GaussianModel> model;
  SetGramModel* set_cache = nullptr;
  if (result.gram_mode) {
    model.reset(new GramModel(&st, y, settings.stop));
    if (settings.stop()) {
      result.status = PathStatus::interrupted;
      result.beta_p.push_back(0);
      return result;
    }
  } else if (st.x->has_gram() && settings.gram != 0) {
    set_cache = new SetGramModel(&st, y, set_gram_capacity(n, m));
    model.reset(set_cache);
  } else {
    model.reset(new NaiveModel(&st, y));
  }
  y.clear();
  y.shrink_to_fit();

  std::vector<double> g(m);
  model->all_gradients(g.data());
  // The certificate makes the residual orthogonal to the unpenalised
  // columns strictly inside their limits (at a zero penalty, to every
  // column with a side free of limits, if they are few enough for a dense
  // solve). The projection is rebuilt only when that set changes.
  const std::vector<double> response = g;
  UnpenalisedColumns unpenalised;
  std::vector<int> projected;
  auto projection_for = [&](double lambda) -> const UnpenalisedColumns& {
    std::vector<int> wanted;
    const std::vector<double>& b = model->beta();
    auto interior = [&](int j) {
      return b[j] > prep.lower[j] && b[j] < prep.upper[j];
    };
    if (lambda == 0.0 && m <= 3000) {
      for (int j = 0; j < m; ++j) {
        if (unpenalised_column(0.0, prep.lower[j], prep.upper[j]) &&
            interior(j)) {
          wanted.push_back(j);
        }
      }
    } else {
      for (int j : prep.unpenalised) {
        if (interior(j)) wanted.push_back(j);
      }
    }
    if (wanted != projected || (unpenalised.empty() && !wanted.empty())) {
      projected = wanted;
      unpenalised = unpenalised_columns(*model, wanted, response);
    }
    return unpenalised;
  };
  std::vector<CoefPenalty> penalty;
  long long setup_passes = 0;
  // The unpenalised columns are fitted before any penalty bites.
  if (!prep.unpenalised.empty()) {
    penalties_at(prep, alpha, 0.0, penalty);
    const InnerOutcome o =
        coordinate_descent(*model, penalty, prep.unpenalised,
                           1e-14 * null_squares, settings.max_passes,
                           settings.stop);
    setup_passes += o.sweeps;
    if (o.stopped) {
      result.status = PathStatus::interrupted;
      result.beta_p.push_back(0);
      return result;
    }
    model->all_gradients(g.data());
  }

  // The smallest penalty at which every penalised coefficient is zero (with
  // glmnet's floor on alpha for nearly pure ridge).
  double lambda_max = 0.0;
  const double alpha_floor = std::max(alpha, 1e-3);
  for (int j = 0; j < m; ++j) {
    if (prep.pf[j] > 0.0) {
      lambda_max = std::max(lambda_max,
                            std::fabs(g[j]) / (alpha_floor * prep.pf[j]));
    }
  }
  const bool generated = settings.lambda.empty();
  std::vector<double> lambdas;
  if (generated) {
    if (!(lambda_max > 0.0) || std::isinf(lambda_max) || flat) {
      throw std::domain_error(
          "every penalised coefficient is zero at every penalty");
    }
    lambdas = generated_sequence(lambda_max, settings.nlambda,
                                 settings.lambda_min_ratio);
  } else {
    lambdas = settings.lambda;
  }

  const int total = static_cast<int>(lambdas.size());
  std::vector<char> in_set(m, 0);
  std::vector<int> set;
  for (int j : prep.unpenalised) {
    in_set[j] = 1;
    set.push_back(j);
  }
  double previous_lambda = generated ? lambdas[0] : lambda_max;
  double previous_objective = 0.5 * model->residual_squares();
  PathRecorder recorder(&result, m);
  CheckScreen screen(&st, n);
  // The factor of the Newton step's support, kept along the path: the
  // Gram does not change, and the support changes a little at a time.
  SupportFactor factor;
  const std::vector<double>& beta = model->beta();

  for (int step = 0; step < total; ++step) {
    const double lambda = lambdas[step];
    penalties_at(prep, alpha, lambda, penalty);
    // Sequential strong rule, from the gradients at the previous solution.
    const double cut = alpha * std::max(2.0 * lambda - previous_lambda, 0.0);
    for (int j = 0; j < m; ++j) {
      if (!in_set[j] && g[j] != 0.0 && std::fabs(g[j]) >= cut * prep.pf[j]) {
        in_set[j] = 1;
        set.push_back(j);
      }
    }
    double tol = 0.1 * settings.thresh * previous_objective;
    // An objective that overflowed (extreme data) leaves no scale to steer
    // by; the certificate still judges the result.
    if (!(tol >= 1e-300) || std::isinf(tol)) tol = 1e-300;
    long long passes = step == 0 ? setup_passes : 0;
    long long newton_passes = passes;
    GapReport gap;
    bool certified = false;
    bool interrupted = false;
    // At the top of a generated sequence the solution is the null model
    // already; only its certificate is needed.
    const bool at_top = generated && step == 0;
    if (at_top) {
      gap = gaussian_gap(*model, penalty, g, projection_for(lambda));
      certified = gap.relative <= settings.thresh;
    }
    // Whether the Gram of the working set is at hand, so that a Newton step
    // needs no product of columns over the rows.
    auto gram_at_hand = [&]() {
      return result.gram_mode ||
             (set_cache != nullptr && set_cache->holds(set));
    };
    // Once the sweeps since the last Newton step have cost more than the
    // step would (kept factor and all), it is tried.
    auto newton_pays = [&]() {
      const bool at_hand = gram_at_hand();
      const int move_cost =
          result.gram_mode ? m : at_hand ? set_cache->cached() : n;
      return newton_affordable(factor.cost(*model, penalty, at_hand, n),
                               set.size(), passes - newton_passes,
                               move_cost);
    };
    // The steps were too coarse for the gap asked: tighten, unless the
    // tolerance is already below what the arithmetic can resolve. And since
    // coordinate descent crawls on strongly correlated columns, once its
    // sweeps have cost more than a solve on the support would, try the
    // solve; its result must pass the same checks.
    auto tighten = [&]() {
      // (Written so that a NaN or a vanished objective also ends it.)
      if (!(tol >= 1e-20 * gap.primal) || !(gap.primal > 0.0) ||
          !(tol > 1e-300)) {
        return false;
      }
      tol *= 0.1;
      if (newton_pays() &&
          newton_on_support(*model, penalty, &factor)) {
        newton_passes = passes;
      }
      return true;
    };
    while (!at_top) {
      const long long budget = settings.max_passes - passes;
      if (budget <= 0) break;
      // The solver runs in rounds, so that a Newton step on the support can
      // step in as soon as the sweeps have cost as much as it would.
      const long long round = std::min<long long>(budget, kSweepsPerRound);
      if (set_cache != nullptr) set_cache->cache(set);
      const InnerOutcome o =
          settings.algorithm == Algorithm::fista
              ? fista(*model, penalty, set, tol, round, settings.stop)
              : coordinate_descent(*model, penalty, set, tol, round,
                                   settings.stop);
      // At least one per round, so that the budget always ends the loop
      // (an empty set costs no sweep).
      passes += std::max<long long>(o.sweeps, 1);
      if (o.stopped || settings.stop()) {
        interrupted = true;
        break;
      }
      if (!o.converged) {
        // Sweeps that never settle on data whose products overflow: give
        // up on this penalty (its gap says how far it got).
        if (!std::isfinite(model->residual_squares())) break;
        if (newton_pays() &&
            newton_on_support(*model, penalty, &factor)) {
          newton_passes = passes;
        }
        continue;
      }
      model->refresh();
      if (!result.gram_mode) {
        // First the gap restricted to the working set, from its own
        // gradients: while even that is too wide, a pass over every column
        // would be wasted.
        for (int j : set) g[j] = model->gradient(j);
        const GapReport restricted =
            gaussian_gap(*model, penalty, g, projection_for(lambda), &set);
        if (restricted.relative > settings.thresh) {
          gap = restricted;
          if (!tighten()) break;
          continue;
        }
        ++passes;
      }
      screen.gradients(*model, penalty,
                       prep.unpenalised.empty() && lambda > 0.0, g.data());
      result.skipped_columns = screen.skipped();
      bool grew = false;
      for (int j = 0; j < m; ++j) {
        if (!in_set[j] && penalty[j].violates(g[j])) {
          in_set[j] = 1;
          set.push_back(j);
          grew = true;
        }
      }
      if (grew) continue;
      gap = gaussian_gap(*model, penalty, g, projection_for(lambda));
      if (gap.relative <= settings.thresh) {
        certified = true;
        break;
      }
      if (!tighten()) break;
    }
    if (interrupted) {
      result.status = PathStatus::interrupted;
      return result;
    }
    if (!certified && passes >= settings.max_passes) {
      // The budget ran out before any certificate was computed.
      model->all_gradients(g.data());
      gap = gaussian_gap(*model, penalty, g, projection_for(lambda));
    }

    const double rss = model->residual_squares();
    PenaltyFit fit;
    fit.lambda = lambda;
    fit.deviance_ratio = null_squares > 0.0 ? 1.0 - rss / null_squares : 0.0;
    fit.gap = gap.relative;
    fit.objective = gap.primal;
    fit.passes = passes;
    fit.certified = certified;
    if (!recorder.add(st, beta, y_mean, fit, settings.pmax)) break;
    settings.progress(static_cast<double>(step + 1) / total);
    previous_lambda = lambda;
    previous_objective = gap.primal > 0.0 ? gap.primal : previous_objective;
    if (generated &&
        recorder.ends_generated_sequence(step, total, settings.dfmax)) {
      break;
    }
  }
  return result;
}

}  // namespace path
}  // namespace kovra
