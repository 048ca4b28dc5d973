// path_driver.cpp: the penalty loop, the same for every family.
//
// Before the first penalty the family fits its null model (the intercept
// and the columns with penalty factor 0); lambda_max is the smallest
// penalty at which every penalised coefficient stays zero. Then for each
// penalty, from the largest down:
//  1. the working set: coefficients ever non-zero, columns of penalty
//     factor 0, and those the sequential strong rule keeps,
//     |g_j| >= alpha pf_j (2 lambda_k - lambda_{k-1}), with g from the
//     previous solution; and the start, predicted from the last two
//     solutions where the family takes it (path_start.h);
//  2. the family's inner solver on the working set, to a tolerance on its
//     steps;
//  3. the certificate restricted to the working set (unless every gradient
//     is free): while even that is too wide, a pass over every column would
//     be wasted, so back to 2 with a tighter tolerance (and, where the
//     solver's rounds are its sweeps, as many sweeps as the gap's fall so
//     far says it needs before the next check: gap_pace.h);
//  4. the gradients of every column: a column outside the set that breaks
//     its optimality condition joins it, and back to 2;
//  5. the duality gap over every column: done when it is at most thresh
//     relative to the objective, otherwise back to 2 with a tolerance ten
//     times tighter.
// The screening can only cost time, never change the answer: the
// certificate looks at every column. A penalty is certified only by a
// finite objective whose relative gap is at most thresh.
//
// A family with K coefficients per column (path_family.h) is driven the
// same way over units: single coefficients when each has its own
// penalty, whole columns when a column's K coefficients share the norm
// penalty, in which case |g_j| above is the norm of the column's K
// gradients.
#include "path_driver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "gap_pace.h"
#include "path_record.h"
#include "path_start.h"

namespace kovra {
namespace path {

namespace {

// Rounds at the tightest tolerance, while they keep lowering the
// objective or the gap, before a penalty is given up.
constexpr int kRoundsAtFloor = 50;

bool certifies(const GapReport& gap, double thresh) {
  return gap.relative <= thresh && std::isfinite(gap.primal);
}

// How much tighter the inner solver's next tolerance is than its last:
// tenfold, or, for a family whose tolerance bounds its solver's own steps
// (H_jj * change^2) while the gap is still far above thresh, ten
// thousandfold. The gap falls about as the optimality conditions left, and
// those steps about as their square, so a gap a hundred times too wide
// asks for steps ten thousand times smaller; the tenfold step spent a
// check of the working set on every sweep once the sweeps came that cheap
// (a sparse least-squares path near its end: one sweep, one check). Near
// thresh the steps stay tenfold, so that the rounds are not spent below
// what the arithmetic resolves before the gap is reached.
// A family whose tolerance goes to the quadratic models of Newton steps
// (gap_follows_root_of_tolerance()) leaves optimality conditions about as
// the square root of that tolerance, and its gap follows them: a gap r
// times too wide asks for a tolerance r^2 times tighter, and a quarter of
// that again, so that one more step usually does (no less than tenfold, no
// more than ten thousandfold). Tenfold steps had spent a whole Newton step
// on a gap that moved by a fifth.
double tightening(const GapReport& gap, double thresh, bool aimed,
                  bool root) {
  if (root && !aimed) {
    const double r = thresh / gap.relative;
    return std::min(0.1, std::max(1e-4, 0.25 * r * r));
  }
  return aimed && gap.relative > 100.0 * thresh ? 1e-4 : 0.1;
}

}  // namespace

PathResult drive_path(const PathProblem& problem,
                      const PathSettings& settings, const Prepared& prep,
                      PathFamily& family) {
  const int m = static_cast<int>(prep.std.cols.size());
  const int width = family.width();
  const bool grouped = width > 1 && family.grouped();
  const int units = grouped ? m : m * width;
  // Unit u belongs to column u / per_column.
  const int per_column = grouped ? 1 : width;
  const double alpha = problem.alpha;
  PathResult result;
  result.gram_mode = family.gram_mode();
  result.null_deviance = family.null_deviance();

  const long long setup_passes = family.fit_null(settings.max_passes,
                                                 settings.stop);
  if (setup_passes < 0) {
    result.status = PathStatus::interrupted;
    result.beta_p.push_back(0);
    return result;
  }
  std::vector<double> g(static_cast<std::size_t>(m) * width);
  family.all_gradients(g.data());
  // |g| of a unit: the Euclidean norm of a column's gradients when they
  // share one penalty.
  auto size_of = [&](int u) {
    if (!grouped) return std::fabs(g[u]);
    double s = 0.0;
    for (int k = 0; k < width; ++k) s += g[u * width + k] * g[u * width + k];
    return std::sqrt(s);
  };
  auto breaks = [&](const std::vector<CoefPenalty>& penalty, int u) {
    return grouped ? size_of(u) > penalty[u].a : penalty[u].violates(g[u]);
  };

  // The smallest penalty at which every penalised coefficient is zero (with
  // glmnet's floor on alpha for nearly pure ridge).
  double lambda_max = 0.0;
  const double alpha_floor = std::max(alpha, 1e-3);
  for (int u = 0; u < units; ++u) {
    const double pf = prep.pf[u / per_column];
    if (pf > 0.0) {
      lambda_max = std::max(lambda_max, size_of(u) / (alpha_floor * pf));
    }
  }
  const bool generated = settings.lambda.empty();
  std::vector<double> lambdas;
  if (generated) {
    if (!(lambda_max > 0.0) || std::isinf(lambda_max) || family.flat()) {
      throw std::domain_error(
          "every penalised coefficient is zero at every penalty");
    }
    lambdas = generated_sequence(lambda_max, settings.nlambda,
                                 settings.lambda_min_ratio);
  } else {
    lambdas = settings.lambda;
  }

  // glmnet leaves out its rule on the growth of the deviance ratio when any
  // coefficient has a limit at 0.
  bool growth_rule = true;
  for (std::size_t j = 0; j < problem.lower.size(); ++j) {
    if (problem.lower[j] == 0.0 || problem.upper[j] == 0.0) {
      growth_rule = false;
    }
  }
  const int total = static_cast<int>(lambdas.size());
  std::vector<char> in_set(units, 0);
  std::vector<int> set;
  for (int j : prep.zero_penalty) {
    for (int u = j * per_column; u < (j + 1) * per_column; ++u) {
      in_set[u] = 1;
      set.push_back(u);
    }
  }
  double previous_lambda = generated ? lambdas[0] : lambda_max;
  double previous_objective = 0.0;
  PathRecorder recorder(&result, m, width);
  const std::vector<double>& beta = family.beta();
  std::vector<CoefPenalty> penalty, column_penalty;
  std::vector<double> intercepts(width);
  PathStart start;
  std::vector<double> predicted;
  double predicted_b0 = 0.0;

  for (int step = 0; step < total; ++step) {
    const double lambda = lambdas[step];
    if (per_column == 1) {
      penalties_at(prep, alpha, lambda, penalty);
    } else {
      penalties_at(prep, alpha, lambda, column_penalty);
      penalty.resize(units);
      for (int u = 0; u < units; ++u) {
        penalty[u] = column_penalty[u / per_column];
      }
    }
    // Sequential strong rule, from the gradients at the previous solution.
    const double cut = alpha * std::max(2.0 * lambda - previous_lambda, 0.0);
    for (int u = 0; u < units; ++u) {
      if (in_set[u]) continue;
      const double size = size_of(u);
      if (size != 0.0 && size >= cut * prep.pf[u / per_column]) {
        in_set[u] = 1;
        set.push_back(u);
      }
    }
    // From a start predicted along the path, where the family takes it.
    if (width == 1 &&
        start.predict(lambda, prep.lower, prep.upper, predicted, predicted_b0)) {
      family.try_start(predicted, predicted_b0, penalty);
    }
    double tol = family.start_tolerance(settings.thresh, previous_objective);
    long long passes = step == 0 ? setup_passes : 0;
    GapReport gap;
    gap.relative = INFINITY;
    bool certified = false;
    bool interrupted = false;
    int rounds_at_floor = 0;
    double floor_objective = INFINITY;
    double floor_gap = INFINITY;
    // At the top of a generated sequence the solution is the null model
    // already; only its certificate is needed.
    if (generated && step == 0) {
      family.settle(penalty, lambda);
      gap = family.gap(lambda, penalty, g, nullptr);
      certified = certifies(gap, settings.thresh);
    }
    // The steps were too coarse for the gap asked: tighten, and give the
    // family its chance to accelerate. Below what the arithmetic can
    // resolve the tolerance stays, and the rounds go on only while they
    // still lower the objective or the gap.
    auto tighten = [&]() {
      // (Written so that a NaN or a vanished objective also ends it.)
      if (!(gap.primal > 0.0) || !std::isfinite(gap.primal)) return false;
      if (tol >= 1e-20 * gap.primal && tol > 1e-300) {
        tol *= tightening(gap, settings.thresh,
                          family.tolerance_bounds_steps(),
                          family.gap_follows_root_of_tolerance());
      } else {
        // Either may stall in rounding while the other still moves.
        if (!(gap.primal < floor_objective || gap.relative < floor_gap) ||
            ++rounds_at_floor > kRoundsAtFloor) {
          return false;
        }
        floor_objective = std::min(floor_objective, gap.primal);
        floor_gap = std::min(floor_gap, gap.relative);
      }
      family.accelerate(penalty, set);
      return true;
    };
    // Where the solver's rounds are its own sweeps, the checks of the
    // working set wait for the sweeps the gap's pace says it needs.
    GapPace pace;
    const bool paced = family.tolerance_bounds_steps();
    long long since_check = 0;
    int ahead = 1;
    while (!certified) {
      const long long budget = settings.max_passes - passes;
      if (budget <= 0) break;
      // The family's solver runs in rounds of its own choosing, within the
      // budget left, so that it can accelerate between them.
      const InnerOutcome o =
          family.solve(penalty, lambda, set, tol, budget, settings.stop);
      // At least one per round, so that the budget always ends the loop
      // (an empty set costs no sweep).
      passes += std::max<long long>(o.sweeps, 1);
      since_check += std::max<long long>(o.sweeps, 1);
      if (o.stopped || settings.stop()) {
        interrupted = true;
        break;
      }
      if (!o.converged) {
        family.accelerate(penalty, set);
        continue;
      }
      if (since_check < ahead) continue;
      family.settle(penalty, lambda);
      if (!family.gradients_free()) {
        family.some_gradients(set, g.data());
        const GapReport restricted = family.gap(lambda, penalty, g, &set);
        if (!certifies(restricted, settings.thresh)) {
          gap = restricted;
          if (paced) {
            ahead = pace.sweeps_before_check(restricted.relative,
                                             since_check, settings.thresh);
          }
          since_check = 0;
          if (!tighten()) break;
          continue;
        }
        ++passes;
      }
      // What follows changes the set or judges every column: the pace
      // starts again.
      pace.restart();
      since_check = 0;
      ahead = 1;
      result.skipped_columns +=
          family.check_gradients(penalty, lambda > 0.0, g.data());
      bool grew = false;
      for (int u = 0; u < units; ++u) {
        if (!in_set[u] && breaks(penalty, u)) {
          in_set[u] = 1;
          set.push_back(u);
          grew = true;
        }
      }
      if (grew) continue;
      gap = family.gap(lambda, penalty, g, nullptr);
      if (certifies(gap, settings.thresh)) {
        certified = true;
        break;
      }
      if (!tighten()) break;
    }
    if (interrupted) {
      result.status = PathStatus::interrupted;
      return result;
    }
    if (!certified) {
      // The budget ran out, or the rounds stopped helping: the gap over
      // every column says how far the penalty got, and the gradients of
      // every column feed the next strong rule.
      family.settle(penalty, lambda);
      family.all_gradients(g.data());
      gap = family.gap(lambda, penalty, g, nullptr);
      certified = certifies(gap, settings.thresh);
    }

    PenaltyFit fit;
    fit.lambda = lambda;
    fit.deviance_ratio = family.deviance_ratio();
    fit.gap = gap.relative;
    fit.objective = gap.primal;
    fit.passes = passes;
    fit.certified = certified;
    family.intercept_bases(intercepts.data());
    if (!recorder.add(prep.std, beta, intercepts.data(), fit,
                      settings.pmax)) {
      break;
    }
    if (width == 1) start.add(beta, intercepts[0], lambda);
    settings.progress(static_cast<double>(step + 1) / total);
    previous_lambda = lambda;
    if (gap.primal > 0.0 && std::isfinite(gap.primal)) {
      previous_objective = gap.primal;
    }
    if (generated &&
        recorder.ends_generated_sequence(
            step, total, settings.dfmax,
            [&](const std::vector<double>& ratios) {
              return family.deviance_settled(ratios, growth_rule);
            })) {
      break;
    }
  }
  return result;
}

}  // namespace path
}  // namespace kovra
