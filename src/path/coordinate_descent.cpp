// coordinate_descent.cpp: see solver.h.
//
// One coordinate step on j, with u = H_jj b_j + g_j:
//   b_j+ = clip(soft(u, a_j) / (H_jj + k_j), lower_j, upper_j)
// (penalty.h), the exact minimiser along j.
#include <algorithm>
#include <cmath>
#include <utility>

#include "cholesky.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

// One sweep over `set`; returns the largest H_jj * change^2. Each move
// hands back the next column's gradient, so that a model can take both in
// one pass.
double sweep(GaussianModel& model, const std::vector<CoefPenalty>& penalty,
             const std::vector<int>& set) {
  double largest = 0.0;
  const std::vector<double>& beta = model.beta();
  const std::size_t k = set.size();
  if (k == 0) return largest;
  double g = model.gradient(set[0]);
  for (std::size_t a = 0; a < k; ++a) {
    const int j = set[a];
    const bool last = a + 1 == k;
    const double h = model.curvature(j);
    const double old = beta[j];
    const double next = penalty[j].prox(h * old + g, h);
    const double delta = next - old;
    if (delta != 0.0) {
      largest = std::max(largest, h * delta * delta);
      if (last) {
        model.move(j, delta);
      } else {
        g = model.move_then_gradient(j, delta, set[a + 1]);
      }
    } else if (!last) {
      g = model.gradient(set[a + 1]);
    }
  }
  return largest;
}

// The iterates an extrapolation combines: the last kDepth + 1 of the sweeps
// over the non-zero coefficients. An extrapolation taken by combining the
// model's residuals (copy_state()) costs a few passes over the rows rather
// than a move along every column, so it is tried after fewer sweeps: on a
// sparse least-squares path of 3674 x 5761, 6629 passes at five and 6312
// at three (two and six took more), the logistic paths within a per cent
// or two either way.
constexpr int kDepth = 5;
constexpr int kCombinedDepth = 3;

// The model's objective: half its weighted squared residual plus the
// penalties of the listed coefficients (the others do not move).
double objective(const GaussianModel& model,
                 const std::vector<CoefPenalty>& penalty,
                 const std::vector<int>& cols) {
  double s = 0.5 * model.residual_squares();
  for (int j : cols) s += penalty[j].value(model.beta()[j]);
  return s;
}

// Anderson's combination of d + 1 iterates x_0..x_d of length `len`: the
// affine combination sum_a c_a x_{a+1} (sum c_a = 1) whose differences
// U_a = x_{a+1} - x_a combine smallest, its weights c into `weights`.
// False when the combination is not defined.
bool anderson_weights(const double* const* x, int d, std::size_t len,
                      std::vector<double>& weights) {
  // U'U for the differences.
  std::vector<double> uu(static_cast<std::size_t>(d) * d, 0.0);
  double trace = 0.0;
  for (int a = 0; a < d; ++a) {
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (std::size_t i = 0; i < len; ++i) {
        s += (x[a + 1][i] - x[a][i]) * (x[b + 1][i] - x[b][i]);
      }
      uu[static_cast<std::size_t>(a) * d + b] = s;
      uu[static_cast<std::size_t>(b) * d + a] = s;
    }
    trace += uu[static_cast<std::size_t>(a) * d + a];
  }
  if (!(trace > 0.0) || !std::isfinite(trace)) return false;
  // A small ridge keeps the solve defined when the sweeps repeat a
  // direction.
  for (int a = 0; a < d; ++a) {
    uu[static_cast<std::size_t>(a) * d + a] += 1e-10 * trace;
  }
  std::vector<double> z(d, 1.0);
  cholesky(uu, d);
  cholesky_solve(uu, d, z.data());
  double total = 0.0;
  for (double v : z) total += v;
  if (!(std::fabs(total) > 0.0) || !std::isfinite(total)) return false;
  weights.resize(d);
  for (int a = 0; a < d; ++a) weights[a] = z[a] / total;
  return true;
}

// sum_a c_a x_{a+1} into out.
void combine(const double* const* x, const std::vector<double>& weights,
             std::size_t len, std::vector<double>& out) {
  out.assign(len, 0.0);
  for (std::size_t a = 0; a < weights.size(); ++a) {
    const double c = weights[a];
    for (std::size_t i = 0; i < len; ++i) out[i] += c * x[a + 1][i];
  }
}

// The same combination taken from the last iterate, x_d + sum_a c_a
// (x_{a+1} - x_d): Anderson's weights run to thousands with alternating
// signs, and on the iterates themselves they would scale each one's
// rounding by as much, where on their differences they scale only the
// differences' rounding. A residual combined so stays the residual of the
// coefficients combined so, to the rounding of the moves.
void combine_from_last(const double* const* x,
                       const std::vector<double>& weights, std::size_t len,
                       std::vector<double>& out) {
  const int d = static_cast<int>(weights.size());
  out.assign(x[d], x[d] + len);
  for (int a = 0; a + 1 < d; ++a) {
    const double c = weights[a];
    for (std::size_t i = 0; i < len; ++i) out[i] += c * (x[a + 1][i] - x[d][i]);
  }
}

// Both of the above: the combination itself into out.
bool anderson_combination(const double* const* x, int d, std::size_t len,
                          std::vector<double>& out) {
  std::vector<double> weights;
  if (!anderson_weights(x, d, len, weights)) return false;
  combine(x, weights, len, out);
  return true;
}

// Anderson extrapolation of the last sweeps over `cols`: the affine
// combination of the iterates whose differences are smallest, kept only if
// it lowers the objective. On strongly correlated columns each sweep of
// coordinate descent gains a small, steady fraction along a few slow
// directions; the combination cancels most of them at once. `history`
// holds the iterates (the current one last) and is emptied; `states`, when
// not empty, the model's states after the same sweeps (copy_state()),
// whose same combination is the state at the combined point, so that the
// objective there is judged, and the point taken, without a move along
// each column (7 % of a sparse least-squares path's time). A
// combination that a limit clips is off that line, and is moved to.
bool extrapolate(GaussianModel& model, const std::vector<CoefPenalty>& penalty,
                 const std::vector<int>& cols,
                 std::vector<std::vector<double>>& history,
                 std::vector<std::vector<double>>& states) {
  const std::vector<std::vector<double>> iterates = std::move(history);
  history.clear();
  const std::vector<std::vector<double>> kept = std::move(states);
  states.clear();
  const int k = static_cast<int>(cols.size());
  const int d = static_cast<int>(iterates.size()) - 1;
  std::vector<const double*> x(iterates.size());
  for (std::size_t a = 0; a < iterates.size(); ++a) x[a] = iterates[a].data();
  std::vector<double> weights, next;
  if (!anderson_weights(x.data(), d, k, weights)) return false;
  const bool combined = kept.size() == iterates.size();
  if (combined) {
    combine_from_last(x.data(), weights, k, next);
  } else {
    combine(x.data(), weights, k, next);
  }
  bool clipped = false;
  for (int i = 0; i < k; ++i) {
    const CoefPenalty& p = penalty[cols[i]];
    const double held = std::min(std::max(next[i], p.lower), p.upper);
    if (!std::isfinite(held)) return false;
    clipped = clipped || held != next[i];
    next[i] = held;
  }
  const double before = objective(model, penalty, cols);
  if (!clipped && combined) {
    std::vector<const double*> s(kept.size());
    for (std::size_t a = 0; a < kept.size(); ++a) s[a] = kept[a].data();
    std::vector<double> state;
    combine_from_last(s.data(), weights, kept.back().size(), state);
    double after = 0.5 * model.state_squares(state);
    for (int i = 0; i < k; ++i) after += penalty[cols[i]].value(next[i]);
    if (!(after < before)) return false;
    model.jump_to(cols, next.data(), state);
    return true;
  }
  for (int i = 0; i < k; ++i) model.move_to(cols[i], next[i]);
  if (objective(model, penalty, cols) < before) return true;
  const std::vector<double>& now = iterates.back();
  for (int i = 0; i < k; ++i) model.move_to(cols[i], now[i]);
  return false;
}

}  // namespace

constexpr int ResidualTrail::kKept;

void ResidualTrail::record(const GaussianModel& model) {
  std::vector<double>& slot = kept_[count_ % kKept];
  slot.resize(model.standardized().w.size());
  if (!model.residual(slot.data())) return;
  ++count_;
}

bool ResidualTrail::extrapolate(std::vector<double>& out) const {
  const int d = std::min(count_, kKept) - 1;
  if (d < 2) return false;
  // The kept residuals in order, oldest first.
  const double* r[kKept];
  for (int a = 0; a <= d; ++a) {
    r[a] = kept_[(count_ - 1 - d + a) % kKept].data();
  }
  const std::size_t n = kept_[(count_ - 1) % kKept].size();
  if (!anderson_combination(r, d, n, out)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}

InnerOutcome coordinate_descent(GaussianModel& model,
                                const std::vector<CoefPenalty>& penalty,
                                const std::vector<int>& set, double tol,
                                long long max_sweeps, const StopCheck& stop,
                                bool extrapolated, ResidualTrail* trail) {
  InnerOutcome out;
  std::vector<int> active;
  active.reserve(set.size());
  std::vector<std::vector<double>> history, states;
  // Whether the model's state can be combined along with the iterates.
  std::vector<double> probe;
  const bool copies = extrapolated && model.copy_state(probe);
  const int depth = copies ? kCombinedDepth : kDepth;
  while (out.sweeps < max_sweeps) {
    const double change = sweep(model, penalty, set);
    ++out.sweeps;
    if (stop()) {
      out.stopped = true;
      return out;
    }
    if (trail != nullptr) {
      // A sweep over the whole set repeats the sweeps over the non-zero
      // coefficients when no zero moved: the trail goes on unless the
      // support changed.
      bool same = true;
      std::size_t a = 0;
      for (int j : set) {
        if (model.beta()[j] == 0.0) continue;
        if (a >= active.size() || active[a] != j) {
          same = false;
          break;
        }
        ++a;
      }
      if (!same || a != active.size()) trail->clear();
      trail->record(model);
    }
    if (change < tol) {
      out.converged = true;
      break;
    }
    active.clear();
    for (int j : set) {
      if (model.beta()[j] != 0.0) active.push_back(j);
    }
    history.clear();
    states.clear();
    while (out.sweeps < max_sweeps) {
      const double inner = sweep(model, penalty, active);
      ++out.sweeps;
      if (stop()) {
        out.stopped = true;
        return out;
      }
      if (trail != nullptr) trail->record(model);
      if (inner < tol) break;
      if (!extrapolated) continue;
      history.emplace_back(active.size());
      for (std::size_t a = 0; a < active.size(); ++a) {
        history.back()[a] = model.beta()[active[a]];
      }
      if (copies) {
        states.emplace_back();
        model.copy_state(states.back());
      }
      if (static_cast<int>(history.size()) > depth &&
          extrapolate(model, penalty, active, history, states) &&
          trail != nullptr) {
        trail->clear();
        trail->record(model);
      }
    }
  }
  return out;
}

}  // namespace path
}  // namespace kovra
