// glm_family.cpp: see glm_family.h.
//
// Notation: eta = offset + beta0 + X~ b, mu = A'(eta) with A the family's
// cumulant (cumulant.h), weights w summing to 1, and the loss
// L = sum_i w_i (A(eta_i) - y_i eta_i + A*(y_i)), measured from the
// saturated model's. Each penalty is solved by proximal
// Newton steps (IRLS): at the current point the loss is replaced by its
// quadratic model, a weighted least-squares problem with weights
// v = w A''(eta) and working residual (y - mu) / A''(eta), which coordinate
// descent (or FISTA) solves on the working set (gaussian_model.h); a step
// that raises the true objective is halved. The certificate is the GLM
// duality gap: with rho = c w (y - mu) and q = y - c (y - mu),
//   D = -c sum_i w_i (y_i - mu_i) offset_i - sum_i w_i (A*(q_i) - A*(y_i))
//       - sum_j h_j*(c g_j),
// where g_j = x~_j' W (y - mu) and A* is the conjugate of the cumulant; the
// intercept's condition sum w (y - mu) = 0 is met by solving for the
// intercept before each certificate.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "glm_family.h"

#include "exact_columns.h"

#include "check_screen.h"
#include "cholesky.h"
#include "gaussian_model.h"
#include "null_steps.h"
#include "quadratic_step.h"

namespace kovra {
namespace path {

namespace {

// From this many columns solved exactly together, their Hessian is formed
// by a rank-k update where the storage has one.
constexpr int kBlockedHessian = 16;
// Newton steps on the intercept and unpenalised columns are capped: from a
// poor start (an offset far from the data) a full step overshoots.
constexpr double kLargestStep = 5.0;

struct GlmState {
  const Cumulant* glm;
  const PathProblem* problem;
  const Prepared* prep;
  int n = 0;
  int m = 0;
  std::vector<double> b;    // standardised coefficients, m
  double beta0 = 0.0;
  std::vector<double> eta;  // n
  std::vector<double> mu;   // fitted means, n
  std::vector<double> resid;  // w o (y - mu), n
  // A*(y_i), which every duality gap subtracts: the same at every point, so
  // taken once rather than with a logarithm a row at every gap.
  std::vector<double> y_conjugate;  // n
  // sum_i resid_i, which every column's gradient needs: summed once per
  // update, not once per column (on sparse columns that sum was the cost
  // of a gradient).
  double resid_total = 0.0;
  // eta changes only through update_mu(), which forgets the loss.
  mutable double loss_value = 0.0;
  mutable bool loss_known = false;
  // Counts the moves of eta, so that what was computed at one point can be
  // known for it.
  long long moves = 0;

  double offset(int i) const {
    return problem->offset ? problem->offset[i] : 0.0;
  }

  // eta from scratch, so that no rounding accumulates across steps.
  void compute_eta() {
    const Standardized& st = prep->std;
    double shift = beta0;
    for (int i = 0; i < n; ++i) eta[i] = offset(i);
    for (int j = 0; j < m; ++j) {
      if (b[j] == 0.0) continue;
      const double a = b[j] / st.scale[j];
      if (centres_by_rows(st, j)) {
        st.x->centred_axpy(st.cols[j], a, st.centre[j], eta.data());
      } else {
        st.x->axpy(st.cols[j], a, eta.data());
        shift -= a * st.centre[j];
      }
    }
    for (int i = 0; i < n; ++i) eta[i] += shift;
    update_mu();
  }

  void update_mu() {
    const std::vector<double>& w = prep->std.w;
    loss_known = false;
    ++moves;
    for (int i = 0; i < n; ++i) {
      mu[i] = glm->mean(eta[i]);
      resid[i] = w[i] * (problem->y[i] - mu[i]);
    }
    resid_total = 0.0;
    for (int i = 0; i < n; ++i) resid_total += resid[i];
  }

  // The loss at the current eta, kept until eta moves: a penalty asks for
  // it at the same point several times (its gaps, the deviance ratio, the
  // next tolerance and the next step's start), and on a small problem
  // those logarithms cost the path dearly.
  double loss() const {
    if (loss_known) return loss_value;
    const std::vector<double>& w = prep->std.w;
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      if (w[i] > 0.0) s += w[i] * glm->loss(problem->y[i], eta[i]);
    }
    loss_value = s;
    loss_known = true;
    return s;
  }

  double penalty_value(const std::vector<CoefPenalty>& pen) const {
    double s = 0.0;
    for (int j = 0; j < m; ++j) {
      if (b[j] != 0.0) s += pen[j].value(b[j]);
    }
    return s;
  }

  // Newton's method on the intercept alone, until sum w (y - mu) = 0.
  void solve_intercept() {
    if (!problem->intercept) return;
    const std::vector<double>& w = prep->std.w;
    for (int iteration = 0; iteration < 50; ++iteration) {
      double score = 0.0, information = 0.0;
      for (int i = 0; i < n; ++i) {
        score += resid[i];
        information += w[i] * glm->variance(mu[i]);
      }
      if (!(information > 0.0)) return;
      double step = score / information;
      step = std::min(std::max(step, -kLargestStep), kLargestStep);
      beta0 += step;
      for (int i = 0; i < n; ++i) eta[i] += step;
      update_mu();
      if (std::fabs(step) <= 1e-13 * (1.0 + std::fabs(beta0))) return;
    }
  }

  // Newton's method on the intercept and the unpenalised columns together,
  // the others held, until their gradients vanish: the dual point of the
  // certificate needs those conditions met exactly.
  void solve_unpenalised(const std::vector<int>& columns) {
    if (columns.empty()) {
      solve_intercept();
      return;
    }
    const Standardized& st = prep->std;
    const int k = static_cast<int>(columns.size());
    const int off = problem->intercept ? 1 : 0;
    const int d = k + off;
    std::vector<double> v(n), h(static_cast<std::size_t>(d) * d), step(d);
    const std::vector<double> ones(n, 1.0);
    for (int iteration = 0; iteration < 50; ++iteration) {
      double v_total = 0.0;
      for (int i = 0; i < n; ++i) {
        v[i] = prep->std.w[i] * glm->variance(mu[i]);
        v_total += v[i];
      }
      if (!(v_total > 0.0)) return;
      // sum_i v_i x~_ij, and sum_i v_i x~_ij x~_il: from raw products and
      // a correction, or value by value for a column whose centre dwarfs
      // its spread (centres_by_rows()).
      std::vector<double> vx(k);
      for (int a = 0; a < k; ++a) {
        const int j = columns[a];
        const double raw =
            centres_by_rows(st, j)
                ? st.x->centred_dot(st.cols[j], st.centre[j], v.data(),
                                    ones.data())
                : st.x->dot(st.cols[j], v.data()) - st.centre[j] * v_total;
        vx[a] = raw / st.scale[j];
      }
      // Many columns on dense storage: their block of the Hessian by one
      // rank-k update (what the relaxed fits at lambda = 0 ask for),
      // rather than pair by pair.
      const bool blocked = k >= kBlockedHessian && st.x->has_gram();
      if (blocked) {
        std::vector<int> cols(k);
        std::vector<double> centre(k), scale(k);
        for (int a = 0; a < k; ++a) {
          cols[a] = st.cols[columns[a]];
          centre[a] = st.centre[columns[a]];
          scale[a] = st.scale[columns[a]];
        }
        const ColumnBlock block{cols.data(), centre.data(), scale.data(), k};
        std::vector<double> gram(static_cast<std::size_t>(k) * k);
        st.x->gram(block, v.data(), gram.data(), StopCheck());
        for (int a = 0; a < k; ++a) {
          for (int b2 = 0; b2 < k; ++b2) {
            h[static_cast<std::size_t>(a + off) * d + (b2 + off)] =
                gram[static_cast<std::size_t>(a) * k + b2];
          }
        }
      }
      for (int a = 0; a < k; ++a) {
        const int j = columns[a];
        for (int b2 = 0; b2 <= a && !blocked; ++b2) {
          const int l = columns[b2];
          double centred;
          if (centres_by_rows(st, j) || centres_by_rows(st, l)) {
            centred = st.x->centred_cross(st.cols[j], st.cols[l],
                                          st.centre[j], st.centre[l],
                                          v.data());
          } else {
            const double cross =
                st.x->weighted_cross(st.cols[j], st.cols[l], v.data());
            const double vxj = vx[a] * st.scale[j] + st.centre[j] * v_total;
            const double vxl = vx[b2] * st.scale[l] + st.centre[l] * v_total;
            centred = cross - st.centre[j] * vxl - st.centre[l] * vxj +
                      st.centre[j] * st.centre[l] * v_total;
          }
          const double value = centred / (st.scale[j] * st.scale[l]);
          h[static_cast<std::size_t>(a + off) * d + (b2 + off)] = value;
          h[static_cast<std::size_t>(b2 + off) * d + (a + off)] = value;
        }
        if (off) {
          h[static_cast<std::size_t>(a + 1) * d] = vx[a];
          h[a + 1] = vx[a];
        }
        step[a + off] = gradient(j);
      }
      if (off) {
        h[0] = v_total;
        double score = 0.0;
        for (int i = 0; i < n; ++i) score += resid[i];
        step[0] = score;
      }
      cholesky(h, d);
      cholesky_solve(h, d, step.data());
      double size = 0.0;
      for (double v2 : step) size = std::max(size, std::fabs(v2));
      if (!(size <= kLargestStep)) {
        const double shrink = size > 0.0 ? kLargestStep / size : 0.0;
        for (double& v2 : step) v2 = std::isfinite(v2) ? v2 * shrink : 0.0;
      }
      double largest = 0.0;
      if (off) {
        beta0 += step[0];
        largest = std::fabs(step[0]) / (1.0 + std::fabs(beta0));
      }
      for (int a = 0; a < k; ++a) {
        const int j = columns[a];
        b[j] += step[a + off];
        largest = std::max(largest,
                           std::fabs(step[a + off]) / (1.0 + std::fabs(b[j])));
      }
      compute_eta();
      if (largest <= 1e-13) return;
    }
  }

  // g_j = x~_j' W (y - mu) for the listed columns.
  double gradient(int j) const {
    return column_product(j, resid.data(), resid_total);
  }

  // x~_j' v for an n-vector v summing to `total`.
  double column_product(int j, const double* v, double total) const {
    const Standardized& st = prep->std;
    const int col = st.cols[j];
    if (centres_by_rows(st, j)) {
      return st.x->centred_dot(col, st.centre[j], nullptr, v) / st.scale[j];
    }
    return (st.x->dot(col, v) - st.centre[j] * total) / st.scale[j];
  }
};

struct GlmGap {
  double primal = 0.0;
  double relative = std::numeric_limits<double>::infinity();
};

// The duality gap at the current point for the dual point rho, scaled
// into feasibility: rho_i = w_i e_i with e an n-vector in place of y - mu
// (the current residual when null, or the one a quadratic model
// predicts), and g its gradients x~_j' rho, fresh on `only`.
// The rows' part of the dual at one point, dual point and scale: the
// working set's gap and then every column's usually share their scale,
// and its two logarithms a row were most of a small path's time.
struct RowDual {
  long long moves = -1;
  const double* rho = nullptr;
  double c = 0.0;
  double value = 0.0;
};

GlmGap glm_gap(const GlmState& s, const std::vector<CoefPenalty>& pen,
               const std::vector<double>& g, const std::vector<int>& only,
               const std::vector<char>& unpenalised, const double* rho,
               const double* excess, RowDual* kept) {
  GlmGap out;
  out.primal = s.loss() + s.penalty_value(pen);
  double c = 1.0;
  for (int j : only) {
    if (!unpenalised[j]) c = std::min(c, pen[j].finite_scale(g[j]));
  }
  double dual = 0.0;
  if (kept->moves == s.moves && kept->rho == rho && kept->c == c) {
    dual = kept->value;
  } else {
    const std::vector<double>& w = s.prep->std.w;
    for (int i = 0; i < s.n; ++i) {
      if (w[i] == 0.0) continue;
      const double y = s.problem->y[i];
      const double q = y - c * (excess ? excess[i] : y - s.mu[i]);
      dual -= w[i] * (s.glm->conjugate(q) - s.y_conjugate[i]);
      dual -= c * rho[i] * s.offset(i);
    }
    *kept = RowDual{s.moves, rho, c, dual};
  }
  for (int j : only) {
    if (!unpenalised[j]) dual -= pen[j].conjugate(c * g[j]);
  }
  const double gap = out.primal - dual;
  out.relative = out.primal > 0.0 ? std::max(gap, 0.0) / out.primal : 0.0;
  if (std::isnan(out.relative) || std::isnan(out.primal)) {
    out.relative = std::numeric_limits<double>::infinity();
  }
  return out;
}

// The residual a quadratic model predicts for the point its solution
// stands for: a dual point whose optimality conditions on the working set
// are the model's, met as tightly as the model was solved. The residual at
// the point itself meets them only as well as the last step was taken.
// Extrapolated from the model's last sweeps (ResidualTrail, solver.h) it
// meets them tighter still on most models. Any feasible dual point bounds
// the optimum, so the gap takes the better of it and the current residual.
struct ModelDual {
  bool valid = false;
  double lambda = 0.0;
  std::vector<double> excess;  // e: the predicted y - mu
  std::vector<double> rho;     // w o e
  std::vector<double> g;       // x~_j' rho, fresh where `fresh`
  std::vector<char> fresh;
  double total = 0.0;          // sum_i rho_i
  // Whether it beat the current residual on the working set; only then is
  // it taken to every column.
  bool useful = true;
};

// e = A''(eta) o r for the model's residual r, with the intercept's
// condition sum_i rho_i = 0 met again after the rounding of the model's
// sweeps (moved along the weights, as the model's own shift would).
// False when it is not finite.
bool make_model_dual(const GlmState& s, const std::vector<double>& residual,
                     const std::vector<double>& variance, ModelDual* dual) {
  const int n = s.n;
  const std::vector<double>& w = s.prep->std.w;
  dual->excess.resize(n);
  dual->rho.resize(n);
  double total = 0.0, weight = 0.0;
  for (int i = 0; i < n; ++i) {
    dual->excess[i] = variance[i] * residual[i];
    total += w[i] * dual->excess[i];
    weight += w[i] * variance[i];
  }
  if (s.problem->intercept && weight > 0.0) {
    const double along = total / weight;
    for (int i = 0; i < n; ++i) dual->excess[i] -= along * variance[i];
  }
  total = 0.0;
  for (int i = 0; i < n; ++i) {
    dual->rho[i] = w[i] * dual->excess[i];
    total += dual->rho[i];
    if (!std::isfinite(dual->rho[i])) return false;
  }
  dual->total = total;
  dual->g.assign(s.m, 0.0);
  dual->fresh.assign(s.m, 0);
  return true;
}

void keep_model_dual(const GlmState& s, const QuadraticSolution& step,
                     const std::vector<double>& variance, double lambda,
                     ModelDual* dual) {
  const std::vector<double>& r = step.residual;
  dual->valid = !r.empty() && make_model_dual(s, r, variance, dual);
  dual->lambda = lambda;
  dual->useful = true;
}

// One proximal Newton step on the working set: solves the quadratic model
// (quadratic_step.h), with weights v = w A''(eta) and working residual
// (y - mu) / A''(eta), to `tol` by the algorithm asked, and moves
// (b, beta0) towards its solution, halving the step while the objective
// rises. `stalled` counts the sweeps that earlier steps spent on models
// they left unsolved. Returns the sweeps spent (-1 if stopped).
long long newton_step(GlmState& s, const std::vector<int>& set,
                      double lambda, double alpha, double tol,
                      long long budget, const StopCheck& stop,
                      Algorithm algorithm, long long* stalled,
                      ModelDual* dual = nullptr) {
  const Prepared& prep = *s.prep;
  const Standardized& st = prep.std;
  const int n = s.n;
  const int k = static_cast<int>(set.size());
  QuadraticModel q;
  q.set = &set;
  q.b = &s.b;
  q.weights.resize(n);
  q.working.resize(n);
  // Kept for the model's dual point, which the step's weights normalise
  // away.
  std::vector<double> variance(n);
  for (int i = 0; i < n; ++i) {
    variance[i] = s.glm->working_variance(s.mu[i]);
    q.weights[i] = st.w[i] * variance[i];
    q.working[i] = (s.problem->y[i] - s.mu[i]) / variance[i];
  }
  q.shift = s.problem->intercept;
  q.lambda = lambda;
  q.alpha = alpha;
  q.tol = tol;
  q.budget = budget;
  q.algorithm = algorithm;
  q.keep_residual = dual != nullptr;
  if (dual != nullptr) dual->valid = false;
  const QuadraticSolution step =
      solve_quadratic_model(prep, std::move(q), stop, stalled);
  if (!step.formed || step.sweeps < 0) return step.sweeps;
  if (dual != nullptr) keep_model_dual(s, step, variance, lambda, dual);
  const std::vector<double>& start = step.start;
  const std::vector<double>& next = step.next;
  const double delta0 = step.shift;
  std::vector<CoefPenalty> full;
  penalties_at(prep, alpha, lambda, full);
  const double before = s.loss() + s.penalty_value(full);
  const double beta0_old = s.beta0;
  double t = 1.0;
  for (int halving = 0; halving < 30; ++halving) {
    for (int a = 0; a < k; ++a) {
      s.b[set[a]] = start[a] + t * (next[a] - start[a]);
    }
    s.beta0 = beta0_old + t * delta0;
    s.compute_eta();
    const double after = s.loss() + s.penalty_value(full);
    if (after <= before + step_slack(before, tol)) break;
    t *= 0.5;
    if (halving == 29) {
      for (int a = 0; a < k; ++a) s.b[set[a]] = start[a];
      s.beta0 = beta0_old;
      s.compute_eta();
    }
  }
  return step.sweeps;
}


class GlmFamily : public PathFamily {
 public:
  GlmFamily(const PathProblem& problem, const Prepared* prep,
            Algorithm algorithm, std::unique_ptr<Cumulant> cumulant)
      : problem_(&problem),
        prep_(prep),
        algorithm_(algorithm),
        glm_(std::move(cumulant)),
        screen_(problem.x->n(), static_cast<int>(prep->std.cols.size())) {
    glm_->check_response(problem.y, problem.x->n());
    GlmState& s = s_;
    s.glm = glm_.get();
    s.problem = &problem;
    s.prep = prep;
    s.n = problem.x->n();
    s.m = static_cast<int>(prep->std.cols.size());
    s.b.assign(s.m, 0.0);
    s.eta.assign(s.n, 0.0);
    s.mu.assign(s.n, 0.0);
    s.resid.assign(s.n, 0.0);
    s.y_conjugate.resize(s.n);
    for (int i = 0; i < s.n; ++i) {
      s.y_conjugate[i] = glm_->conjugate(problem.y[i]);
    }
    if (problem.intercept) {
      // Start the intercept where it would be without an offset.
      double mean_y = 0.0, mean_offset = 0.0;
      for (int i = 0; i < s.n; ++i) {
        mean_y += prep->std.w[i] * problem.y[i];
        mean_offset += prep->std.w[i] * s.offset(i);
      }
      const double start = glm_->link(mean_y);
      if (std::isfinite(start)) s.beta0 = start - mean_offset;
    }
    s.compute_eta();
    s.solve_intercept();
    null_deviance_ = deviance();
    exact_.assign(s.m, 0);
  }

  long long fit_null(long long budget, const StopCheck& stop) override {
    const std::vector<int>& set = prep_->zero_penalty;
    if (set.empty()) return 0;
    std::vector<CoefPenalty> penalty;
    penalties_at(*prep_, problem_->alpha, 0.0, penalty);
    std::vector<double> g(s_.m, 0.0);
    return solve_null_set(
        *this, set, penalty, g, start_tolerance(1e-12, 0.0), budget, stop,
        [&](double tol, long long left) {
          return newton_step(s_, set, 0.0, problem_->alpha, tol, left, stop,
                             algorithm_, &stalled_sweeps_);
        },
        [&] { settle_columns(penalty, false); });
  }

  double null_deviance() const override { return null_deviance_; }
  double deviance_ratio() const override {
    return null_deviance_ > 0.0 ? 1.0 - deviance() / null_deviance_ : 0.0;
  }
  // glmnet ends a GLM's sequence when the deviance ratio levels off by the
  // cumulant's rule, or when the fit leaves almost no variance.
  bool deviance_settled(const std::vector<double>& ratios,
                        bool growth) const override {
    if (growth && glm_->levelled_off(ratios)) return true;
    const std::vector<double>& w = prep_->std.w;
    double variance = 0.0;
    for (int i = 0; i < s_.n; ++i) variance += w[i] * glm_->variance(s_.mu[i]);
    return glm_->variance_exhausted(variance);
  }

  void all_gradients(double* g) override {
    for (int j = 0; j < s_.m; ++j) g[j] = s_.gradient(j);
  }
  void some_gradients(const std::vector<int>& cols, double* g) override {
    for (int j : cols) g[j] = s_.gradient(j);
  }

  // The gradients are x~_j' rho of the residual rho = W (y - mu), so the
  // check screens them in the plain Euclidean norm of the rows.
  long long check_gradients(const std::vector<CoefPenalty>& penalty,
                            bool allowed, double* g) override {
    const long long before = screen_.skipped();
    screen_.gradients_of_residual(
        s_.resid, column_norms(), penalty, allowed,
        [&](double* out) { all_gradients(out); },
        [&](const std::vector<int>& cols, double* out) {
          some_gradients(cols, out);
        },
        g);
    return screen_.skipped() - before;
  }

  // One proximal Newton step: a quadratic model solved on the set.
  InnerOutcome solve(const std::vector<CoefPenalty>& /*penalty*/,
                     double lambda, const std::vector<int>& set, double tol,
                     long long budget, const StopCheck& stop) override {
    InnerOutcome o;
    const long long spent =
        newton_step(s_, set, lambda, problem_->alpha, tol, budget, stop,
                    algorithm_, &stalled_sweeps_, &model_dual_);
    if (spent < 0) {
      o.stopped = true;
      return o;
    }
    o.sweeps = spent;
    o.converged = true;
    return o;
  }

  bool try_start(const std::vector<double>& b, double b0,
                 const std::vector<CoefPenalty>& penalty) override {
    const double here = s_.loss() + s_.penalty_value(penalty);
    kept_b_ = s_.b;
    kept_eta_ = s_.eta;
    const double kept_beta0 = s_.beta0;
    s_.b = b;
    s_.beta0 = b0;
    s_.compute_eta();
    if (s_.loss() + s_.penalty_value(penalty) < here) return true;
    // Back to the point as it was, its linear predictor kept rather than
    // computed again: only the means and the loss are derived from it.
    s_.b.swap(kept_b_);
    s_.beta0 = kept_beta0;
    s_.eta.swap(kept_eta_);
    s_.update_mu();
    return false;
  }

  // The intercept and the columns the certificate leaves out of its dual
  // point are solved exactly, the others held: unpenalised columns strictly
  // inside their limits, and those whose penalty is too small to tell from
  // rounding (negligible_penalty()). One that the solve would carry past a
  // limit is held at the limit and counted as an ordinary coefficient, and
  // the rest are solved again without it.
  void settle(const std::vector<CoefPenalty>& penalty,
              double /*lambda*/) override {
    settle_columns(penalty, true);
  }

  double start_tolerance(double thresh,
                         double /*previous_objective*/) const override {
    thresh_ = thresh;
    return std::max(0.1 * thresh * (s_.loss() + 1e-300), 1e-300);
  }

  // Each model's sweeps stop on their steps' size, which leaves its
  // optimality conditions as the square root of the tolerance.
  bool gap_follows_root_of_tolerance() const override { return true; }

  GapReport gap(double lambda, const std::vector<CoefPenalty>& penalty,
                const std::vector<double>& g,
                const std::vector<int>* only) override {
    if (only == nullptr && static_cast<int>(all_.size()) != s_.m) {
      all_.resize(s_.m);
      for (int j = 0; j < s_.m; ++j) all_[j] = j;
    }
    const std::vector<int>& cols = only != nullptr ? *only : all_;
    GlmGap lg = glm_gap(s_, penalty, g, cols, exact_, s_.resid.data(),
                        nullptr, &rows_at_residual_);
    const bool restricted = only != nullptr;
    ModelDual& d = model_dual_;
    if (lg.relative > thresh_ && model_dual_usable(lambda) &&
        (restricted || d.useful)) {
      const std::vector<int>& needed =
          restricted ? cols : columns_to_bound(d, penalty, g);
      for (int j : needed) {
        if (!d.fresh[j]) {
          d.g[j] = s_.column_product(j, d.rho.data(), d.total);
          d.fresh[j] = 1;
        }
      }
      const GlmGap predicted =
          glm_gap(s_, penalty, d.g, needed, exact_, d.rho.data(),
                  d.excess.data(), &rows_at_model_);
      const bool better = predicted.relative < lg.relative;
      if (better) lg = predicted;
      if (restricted) d.useful = better;
    }
    GapReport report;
    report.primal = lg.primal;
    report.relative = lg.relative;
    report.gap = lg.relative * lg.primal;
    report.dual = lg.primal - report.gap;
    return report;
  }

  const std::vector<double>& beta() const override { return s_.b; }
  double intercept_base() const override { return s_.beta0; }

 private:
  // settle(), with the negligible penalties solved exactly too only when
  // `negligible` (not for the null model, whose penalties at lambda = 0
  // stand for "not yet penalised", not for zero).
  void settle_columns(const std::vector<CoefPenalty>& penalty,
                      bool negligible) {
    const Prepared& prep = *prep_;
    std::fill(exact_.begin(), exact_.end(), 0);
    std::vector<int> free_columns =
        columns_solved_exactly(prep, s_.b, penalty, negligible);
    for (int attempt = 0; attempt <= s_.m; ++attempt) {
      s_.solve_unpenalised(free_columns);
      std::vector<int> kept;
      for (int j : free_columns) {
        const double held =
            std::min(std::max(s_.b[j], prep.lower[j]), prep.upper[j]);
        if (held == s_.b[j]) {
          kept.push_back(j);
        } else {
          s_.b[j] = held;
        }
      }
      if (kept.size() == free_columns.size()) break;
      s_.compute_eta();
      free_columns.swap(kept);
    }
    for (int j : free_columns) exact_[j] = 1;
  }

  // Each column's Euclidean norm |x~_j|, made when first needed.
  const std::vector<double>& column_norms() {
    if (static_cast<int>(column_norms_.size()) != s_.m) {
      column_norms_ = euclidean_norms(prep_->std, s_.n);
    }
    return column_norms_;
  }

  // The columns whose gradient at the model's dual point d the gap over
  // every column must compute: those computed already, and those that may
  // break their condition there. |x~_j' rho~| <= |g_j| + |x~_j| |rho~ - rho|
  // with g the gradients at the current residual rho, as fresh as the
  // check's screen left them (its staleness() widens the bound); a column
  // below its l1 weight by that bound adds nothing to the dual and does not
  // bound its scale, so it is left out (on wide data the columns outside
  // the working set are nearly all of them).
  const std::vector<int>& columns_to_bound(const ModelDual& d,
                                           const std::vector<CoefPenalty>& pen,
                                           const std::vector<double>& g) {
    const std::vector<double>& norms = column_norms();
    double moved = 0.0;
    for (int i = 0; i < s_.n; ++i) {
      const double e = d.rho[i] - s_.resid[i];
      moved += e * e;
    }
    moved = std::sqrt(moved) + gradient_room(s_.resid.data(), s_.n) +
            screen_.staleness();
    bounded_.clear();
    for (int j = 0; j < s_.m; ++j) {
      if (d.fresh[j] || !stays_within(g[j], norms[j] * moved, pen[j].a)) {
        bounded_.push_back(j);
      }
    }
    return bounded_;
  }

  // Whether the last quadratic model's predicted residual may serve as a
  // dual point at `lambda`: it was made at this penalty, and no column is
  // solved exactly (the dual point must then be orthogonal to those
  // columns to the last bit, which only the current residual is, after
  // settle()).
  bool model_dual_usable(double lambda) const {
    if (!model_dual_.valid || model_dual_.lambda != lambda) return false;
    for (char e : exact_) {
      if (e) return false;
    }
    return true;
  }

  // The loss is measured from the saturated model's already.
  double deviance() const { return 2.0 * prep_->weight_total * s_.loss(); }

  const PathProblem* problem_;
  const Prepared* prep_;
  Algorithm algorithm_;
  std::unique_ptr<Cumulant> glm_;
  GlmState s_;
  double null_deviance_ = 0.0;
  // The columns solved exactly at the last settle(), left out of the dual.
  std::vector<char> exact_;
  std::vector<int> all_;
  // Sweeps spent on quadratic models left unsolved since one was last
  // solved by sweeps alone (newton_step()).
  long long stalled_sweeps_ = 0;
  ModelDual model_dual_;
  // The rows' part of the last dual at the residual, and at the model's
  // dual point (which a new step remakes, eta moving with it).
  RowDual rows_at_residual_, rows_at_model_;
  std::vector<double> kept_b_;  // try_start()'s way back
  std::vector<double> kept_eta_;
  // Each column's Euclidean norm |x~_j| (made when first needed), and the
  // columns columns_to_bound() returns.
  std::vector<double> column_norms_;
  std::vector<int> bounded_;
  CheckScreen screen_;
  // The thresh of the path (start_tolerance() is told it at each penalty):
  // a gap already within it needs no second dual point.
  mutable double thresh_ = 0.0;
};

}  // namespace

std::unique_ptr<PathFamily> glm_family(const PathProblem& problem,
                                       const Prepared* prep,
                                       Algorithm algorithm,
                                       std::unique_ptr<Cumulant> cumulant) {
  return std::unique_ptr<PathFamily>(
      new GlmFamily(problem, prep, algorithm, std::move(cumulant)));
}

}  // namespace path
}  // namespace kovra
