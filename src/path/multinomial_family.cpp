// multinomial_family.cpp: see multinomial_family.h.
//
// Notation: eta_ik = offset_ik + beta0_k + x~_i' b_k, p_i = softmax(eta_i),
// weights w summing to 1, r_ik = w_i (y_ik - p_ik), and
// g_jk = x~_j' r_k, minus the gradient along coefficient (j, k).
//
// Ungrouped, each round cycles over the classes as glmnet does: for class
// k, a proximal Newton step on its coefficients with the others held (the
// quadratic model of the loss in eta_k has weights w p_k (1 - p_k), a
// weighted least-squares problem that coordinate descent solves), halved
// while the objective rises; once those cycles stall, a proximal Newton
// step on the whole set with the classes coupled (proximal_newton_step())
// finishes what they approach linearly. Grouped, a column's K coefficients move
// together: the Hessian of row i, diag(p_i) - p_i p_i', is bounded by
// t_i I with t_i = min(2 max_k p_ik (1 - p_ik), max_k p_ik), so the quadratic
// model has one weight per row shared by the classes, and its block
// coordinate steps are exact group soft-thresholds.
//
// The certificate: with rho_i = c w_i (y_i - p_i) and
// q_i = y_i - c (y_i - p_i), a point of the simplex for c in [0, 1],
//   D = -sum_i w_i (H(q_i) - H(y_i)) - c sum_ik r_ik offset_ik
//       - sum_j h_j*(c g_j),
// where H(q) = sum_k q_k log q_k is the conjugate of log-sum-exp and h_j*
// the conjugate of column j's penalty (per coefficient, or of the group
// norm). The intercepts' conditions sum_i r_ik = 0 are met by solving the
// intercepts (and the unpenalised columns) exactly before a certificate.
#include "multinomial_family.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cholesky.h"
#include "gaussian_model.h"
#include "null_steps.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

// Each quadratic model is solved to the tolerance asked of the steps (not
// tighter, as glm_family.cpp does): solve() takes steps until they settle
// anyway, and each refreshes the model, so polishing a stale one is waste
// (measured: a third of the passes on a 1000 x 50 problem of 5 classes).
// At most this many sweeps per model.
constexpr double kInnerTightening = 1.0;
constexpr long long kMostSweepsPerStep = 20;
// The most steps one call of solve() takes before it lets the driver look.
constexpr int kMostCycles = 100;
// A proximal Newton step on the working set is taken once the sweeps spent
// since the last one, times the set's size, reach the Hessian's size over
// this factor (forming it costs about d^2 / 2 multiply-adds a row, a sweep
// about 2 per unit and row; measured on the glass and seeded problems).
constexpr double kNewtonPerSweep = 4.0;
// The most rounds (a coordinate sweep, then a Newton solve on the model's
// support) spent on one proximal Newton step's quadratic model.
constexpr int kMostModelRounds = 200;
// Cycles after which cycling over the classes counts as crawling.
constexpr int kCrawlingCycles = 3;
// The most multiply-adds spent forming a Newton step's Hessian on the
// support (its size squared times the rows).
constexpr double kMostNewtonWork = 2e8;
// Newton steps on the intercepts and unpenalised columns are capped.
constexpr double kLargestStep = 5.0;
// Probabilities are kept this far from 0 and 1 in the quadratic model's
// weights (glmnet's floor).
constexpr double kProbabilityFloor = 1e-9;

double clamp_probability(double p) {
  return std::min(std::max(p, kProbabilityFloor), 1.0 - kProbabilityFloor);
}

// sum_k q_k log q_k over a row, +Inf off the simplex's non-negative side.
double negative_entropy(const double* q, int K, int stride) {
  double h = 0.0;
  for (int k = 0; k < K; ++k) {
    const double v = q[k * stride];
    if (v < 0.0) return std::numeric_limits<double>::infinity();
    if (v > 0.0) h += v * std::log(v);
  }
  return h;
}

// The group penalty's conjugate at a vector of norm `s`: (s - a)_+^2 / 2k,
// or +Inf beyond a without a ridge part.
double group_conjugate(const CoefPenalty& h, double s) {
  const double t = s - h.a;
  if (t <= 0.0) return 0.0;
  if (h.k > 0.0) return 0.5 * t * t / h.k;
  return std::numeric_limits<double>::infinity();
}

double group_finite_scale(const CoefPenalty& h, double s) {
  if (h.k > 0.0 || s <= h.a) return 1.0;
  return h.a / s;
}

// The shift c minimising sum_k h(b_k - c) over the K coefficients of a
// column, within [low, high] (where the limits allow it). The loss cannot
// tell b from b - c 1, so this lowers the objective for free; coordinate
// steps, which move one class at a time, cannot find it by themselves
// (glmnet takes the same step). Candidates: every b_k, and the stationary
// point of each piece between consecutive sorted values.
double best_shift(const CoefPenalty& h, const double* b, int K,
                  std::vector<double>& sorted, double low, double high) {
  sorted.assign(b, b + K);
  std::sort(sorted.begin(), sorted.end());
  double sum = 0.0;
  for (double v : sorted) sum += v;
  auto cost = [&](double c) {
    double s = 0.0;
    for (int k = 0; k < K; ++k) s += h.value(b[k] - c);
    return s;
  };
  auto consider = [&](double c, double& best, double& best_cost) {
    c = std::min(std::max(c, low), high);
    const double v = cost(c);
    if (v < best_cost) {
      best_cost = v;
      best = c;
    }
  };
  double best = 0.0, best_cost = cost(0.0);
  for (int r = 0; r < K; ++r) consider(sorted[r], best, best_cost);
  if (h.k > 0.0) {
    // Between sorted[r - 1] and sorted[r], r values lie below c:
    // a (2r - K) = k (sum - K c).
    for (int r = 0; r <= K; ++r) {
      const double c = (h.k * sum - h.a * (2.0 * r - K)) / (h.k * K);
      const double lo = r > 0 ? sorted[r - 1] : c;
      const double hi = r < K ? sorted[r] : c;
      consider(std::min(std::max(c, lo), hi), best, best_cost);
    }
  }
  return best;
}

class MultinomialFamily : public PathFamily {
 public:
  MultinomialFamily(const PathProblem& problem, const Prepared* prep,
                    Algorithm algorithm)
      : problem_(&problem),
        prep_(prep),
        algorithm_(algorithm),
        n_(problem.x->n()),
        m_(static_cast<int>(prep->std.cols.size())),
        K_(problem.responses),
        grouped_(problem.grouped) {
    if (K_ < 2) throw std::invalid_argument("multinomial needs 2 classes");
    const double* y = problem.y;
    saturated_.assign(n_, 0.0);
    for (int i = 0; i < n_; ++i) {
      double total = 0.0;
      for (int k = 0; k < K_; ++k) {
        const double v = y[i + static_cast<std::size_t>(k) * n_];
        if (!(v >= 0.0 && v <= 1.0)) {
          throw std::invalid_argument(
              "multinomial responses must be proportions in [0, 1]");
        }
        total += v;
      }
      if (!(std::fabs(total - 1.0) <= 1e-10)) {
        throw std::invalid_argument(
            "multinomial responses must sum to 1 on every row");
      }
      saturated_[i] = negative_entropy(y + i, K_, n_);
    }
    b_.assign(static_cast<std::size_t>(m_) * K_, 0.0);
    beta0_.assign(K_, 0.0);
    eta_.assign(static_cast<std::size_t>(n_) * K_, 0.0);
    prob_ = eta_;
    resid_ = eta_;
    resid_sum_.assign(K_, 0.0);
    exact_.assign(m_, 0);
    if (problem.intercept) {
      // The intercepts where they would be without an offset, centred.
      const std::vector<double>& w = prep->std.w;
      double mean_log = 0.0;
      for (int k = 0; k < K_; ++k) {
        double mean_y = 0.0, mean_offset = 0.0;
        for (int i = 0; i < n_; ++i) {
          mean_y += w[i] * y[i + static_cast<std::size_t>(k) * n_];
          mean_offset += w[i] * offset(i, k);
        }
        beta0_[k] = std::log(std::max(mean_y, 1e-300)) - mean_offset;
        mean_log += beta0_[k] / K_;
      }
      for (int k = 0; k < K_; ++k) beta0_[k] -= mean_log;
    }
    compute_eta();
    solve_free({});
    null_deviance_ = deviance();
  }

  int width() const override { return K_; }
  bool grouped() const override { return grouped_; }

  long long fit_null(long long budget, const StopCheck& stop) override {
    const std::vector<int>& columns = prep_->zero_penalty;
    if (columns.empty()) return 0;
    std::vector<int> set;
    for (int j : columns) {
      if (grouped_) {
        set.push_back(j);
      } else {
        for (int k = 0; k < K_; ++k) set.push_back(j * K_ + k);
      }
    }
    std::vector<CoefPenalty> penalty(grouped_ ? m_ : m_ * K_);
    for (std::size_t u = 0; u < penalty.size(); ++u) {
      const int j = grouped_ ? static_cast<int>(u) : static_cast<int>(u) / K_;
      penalty[u] = {0.0, 0.0, prep_->lower[j], prep_->upper[j]};
    }
    std::vector<double> g(static_cast<std::size_t>(m_) * K_, 0.0);
    return solve_null_set(
        *this, set, penalty, g, start_tolerance(1e-12, 0.0), budget, stop,
        [&](double tol, long long left) -> long long {
          const InnerOutcome o = solve(penalty, 0.0, set, tol, left, stop);
          return o.stopped ? -1 : std::max<long long>(o.sweeps, 1);
        },
        [&] { settle(penalty, 0.0); });
  }

  double null_deviance() const override { return null_deviance_; }
  double deviance_ratio() const override {
    return null_deviance_ > 0.0 ? 1.0 - deviance() / null_deviance_ : 0.0;
  }
  // glmnet's rule for its logistic fits: the ratio grew by less than 1e-5.
  bool deviance_settled(const std::vector<double>& ratios,
                        bool growth) const override {
    if (!growth) return false;
    const double previous =
        ratios.size() > 1 ? ratios[ratios.size() - 2] : 0.0;
    return ratios.back() - previous < 1e-5;
  }

  void all_gradients(double* g) override {
    for (int j = 0; j < m_; ++j) column_gradients(j, g);
  }
  void some_gradients(const std::vector<int>& units, double* g) override {
    for (int u : units) {
      if (grouped_) {
        column_gradients(u, g);
      } else {
        g[u] = gradient(u / K_, u % K_);
      }
    }
  }

  InnerOutcome solve(const std::vector<CoefPenalty>& penalty, double lambda,
                     const std::vector<int>& set, double tol,
                     long long budget, const StopCheck& stop) override {
    (void)lambda;
    // Steps until one moves the objective's quadratic model by less than
    // `tol`: the classes (or the Hessian's bound) couple the coefficients,
    // so a single step leaves the optimality conditions of the classes
    // stepped earlier behind, and the certificate would wait on them.
    InnerOutcome o;
    std::vector<std::vector<int>> by_class(K_);
    if (!grouped_) {
      for (int u : set) by_class[u % K_].push_back(u / K_);
    }
    long long spent = 0, spent_at_newton = 0;
    double previous = INFINITY;
    for (int cycle = 0; cycle < kMostCycles && spent < budget; ++cycle) {
      double moved = 0.0;
      if (grouped_) {
        const long long s =
            grouped_step(penalty, set, tol, budget - spent, stop, &moved);
        spent = s < 0 ? -1 : spent + s;
      } else {
        for (int k = 0; k < K_ && spent >= 0; ++k) {
          double class_moved = 0.0;
          const long long s = class_step(k, by_class[k], penalty, tol,
                                         budget - spent, stop, &class_moved);
          spent = s < 0 ? -1 : spent + s;
          moved = std::max(moved, class_moved);
        }
      }
      if (spent < 0) {
        o.stopped = true;
        return o;
      }
      centre_columns(penalty, set);
      if (moved < tol) {
        o.converged = true;
        break;
      }
      // Cycling over the classes converges linearly at best. Ungrouped, a
      // proximal Newton step on the whole set finishes the job as soon as
      // its Hessian costs no more than the sweeps spent since the last one
      // (counted across rounds and penalties, so that a stall that spans
      // rounds still pays for it).
      crawling_ = cycle >= kCrawlingCycles;
      if (!grouped_) {
        stalled_ += spent - spent_at_newton;
        spent_at_newton = spent;
        if (proximal_newton_due(set)) {
          stalled_ = 0;
          newton_step(penalty, set);
        }
      } else if (crawling_ && moved > 0.5 * previous) {
        double support = 0.0;
        for (int u : set) support += b_[u] != 0.0 ? 1.0 : 0.0;
        if (support * support <=
            static_cast<double>(spent - spent_at_newton) * set.size()) {
          newton_step(penalty, set);
          spent_at_newton = spent;
        }
      }
      previous = moved;
    }
    o.sweeps = std::max<long long>(spent, 1);
    return o;
  }

  // The driver asks after a round that did not certify: the sweeps since
  // the last Newton step were spent in vain, so ungrouped a proximal
  // Newton step on the set is taken whenever any were spent; grouped, a
  // Newton step on the support once cycling crawls.
  void accelerate(const std::vector<CoefPenalty>& penalty,
                  const std::vector<int>& set) override {
    if (!grouped_ && stalled_ > 0) {
      stalled_ = 0;
      newton_step(penalty, set);
    } else if (grouped_ && crawling_) {
      newton_step(penalty, set);
    }
  }

 private:
  // Whether a proximal Newton step's Hessian (d^2 rows' worth, d the set
  // and the intercepts) costs no more than the sweeps over the set spent
  // in vain since the last one.
  bool proximal_newton_due(const std::vector<int>& set) const {
    const double d = static_cast<double>(set.size()) +
                     (problem_->intercept ? K_ - 1 : 0);
    return d * d <= kNewtonPerSweep * static_cast<double>(stalled_) * set.size();
  }

  void newton_step(const std::vector<CoefPenalty>& penalty,
                   const std::vector<int>& set) {
    if (grouped_ || !proximal_newton_step(penalty, set)) {
      support_newton_step(penalty);
    }
  }

  // A proximal Newton step on the whole working set (and the intercepts),
  // classes coupled: the quadratic model with the exact softmax Hessian,
  // sum_i w_i x_i x_i' (x) (diag p_i - p_i p_i'), solved by coordinate
  // descent on its d x d matrix, then a line search. Unlike the Newton step
  // on the support it finds which coefficients leave or join the support
  // in the same step, so near the solution it converges quadratically
  // where the support would otherwise flicker (near-separable classes, as
  // in the glass data at small penalties). Returns false when not taken
  // (too large to form, or no step lowered the objective).
  bool proximal_newton_step(const std::vector<CoefPenalty>& penalty,
                            const std::vector<int>& set) {
    const Standardized& st = prep_->std;
    const int s = static_cast<int>(set.size());
    const int extra = problem_->intercept ? K_ - 1 : 0;
    const int d = s + extra;
    if (s == 0) return false;
    if (static_cast<double>(d) * d * n_ > kMostNewtonWork) return false;
    std::vector<double> z(static_cast<std::size_t>(n_) * d, 1.0);
    std::vector<int> cls(d);
    for (int a = 0; a < s; ++a) {
      const int j = set[a] / K_;
      cls[a] = set[a] % K_;
      double* col = z.data() + static_cast<std::size_t>(a) * n_;
      std::fill(col, col + n_, -st.centre[j] / st.scale[j]);
      st.x->axpy(st.cols[j], 1.0 / st.scale[j], col);
    }
    for (int c = 0; c < extra; ++c) cls[s + c] = c;
    const std::vector<double>& w = st.w;
    std::vector<double> h(static_cast<std::size_t>(d) * d, 0.0);
    std::vector<double> wz(n_);
    for (int a = 0; a < d; ++a) {
      const double* za = z.data() + static_cast<std::size_t>(a) * n_;
      const double* pa = prob_.data() + static_cast<std::size_t>(cls[a]) * n_;
      for (int i = 0; i < n_; ++i) wz[i] = w[i] * za[i] * pa[i];
      for (int b = 0; b <= a; ++b) {
        const double* zb = z.data() + static_cast<std::size_t>(b) * n_;
        const double* pb =
            prob_.data() + static_cast<std::size_t>(cls[b]) * n_;
        double v = 0.0;
        if (cls[a] == cls[b]) {
          for (int i = 0; i < n_; ++i) v += wz[i] * zb[i] * (1.0 - pb[i]);
        } else {
          for (int i = 0; i < n_; ++i) v -= wz[i] * zb[i] * pb[i];
        }
        h[static_cast<std::size_t>(a) * d + b] = v;
        h[static_cast<std::size_t>(b) * d + a] = v;
      }
    }
    // The model's gradient q = -g + H delta, kept as delta moves; the
    // intercepts are unpenalised and unbounded.
    const CoefPenalty free_intercept = {
        0.0, 0.0, -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()};
    std::vector<double> start(d), next(d), q(d);
    for (int a = 0; a < s; ++a) {
      start[a] = b_[set[a]];
      q[a] = -gradient(set[a] / K_, cls[a]);
    }
    for (int c = 0; c < extra; ++c) {
      start[s + c] = beta0_[c];
      q[s + c] = -resid_sum_[c];
    }
    next = start;
    double top = 0.0;
    for (int a = 0; a < d; ++a) top = std::max(top, h[static_cast<std::size_t>(a) * d + a]);
    if (!(top > 0.0)) return false;
    const double floor = 1e-12 * top;
    auto sweep = [&](bool active_only) {
      double largest = 0.0;
      for (int a = 0; a < d; ++a) {
        if (active_only && next[a] == 0.0 && a < s) continue;
        const double haa = std::max(h[static_cast<std::size_t>(a) * d + a], floor);
        const CoefPenalty& pen = a < s ? penalty[set[a]] : free_intercept;
        const double v = pen.prox(haa * next[a] - q[a], haa);
        const double dv = v - next[a];
        if (dv == 0.0) continue;
        next[a] = v;
        const double* ha = h.data() + static_cast<std::size_t>(a) * d;
        for (int b = 0; b < d; ++b) q[b] += ha[b] * dv;
        largest = std::max(largest, haa * dv * dv);
      }
      return largest;
    };
    // To well below what the certificate resolves: the model is exact to
    // second order, and its solution is what the step is for.
    const double enough = 1e-24 * (loss() + 1e-300);
    // Coordinate descent finds the model's support, and a Newton solve on
    // it (the model is quadratic there, signs held) finishes: the columns
    // of the glass data nearly sum to a constant, and coordinate descent
    // alone would crawl along that direction for thousands of sweeps.
    // The model's value less the loss: the penalty at `next` plus
    // (q0 + q)' delta / 2, with q0 = -g the gradient at the start.
    std::vector<double> q0 = q, saved_next, saved_q;
    auto model_value = [&]() {
      double v = 0.0;
      for (int a = 0; a < d; ++a) {
        const double delta = next[a] - start[a];
        v += 0.5 * delta * (q0[a] + q[a]);
        if (a < s && next[a] != 0.0) v += penalty[set[a]].value(next[a]);
      }
      return v;
    };
    std::vector<int> active;
    std::vector<double> ha, rhs;
    std::vector<char> held_column;
    bool dropped = false;
    for (int outer = 0; outer < kMostModelRounds; ++outer) {
      // After a coefficient left the support the Newton solve goes on
      // without it before coordinate descent looks again (as an active-set
      // method does): one sweep would bring it straight back.
      if (!dropped) {
        const double change = sweep(false);
        if (change <= enough) break;
      }
      dropped = false;
      active.clear();
      held_column.assign(m_, 0);
      for (int a = 0; a < s; ++a) {
        const CoefPenalty& pen = penalty[set[a]];
        if (!free_coefficient(next[a], pen)) continue;
        active.push_back(a);
      }
      // A column with all K coefficients free: the loss cannot tell them
      // from the same less a constant, so one is held.
      {
        std::vector<int> count(m_, 0);
        for (int a : active) ++count[set[a] / K_];
        std::vector<int> kept;
        for (int a : active) {
          const int j = set[a] / K_;
          if (count[j] == K_ && !held_column[j]) {
            held_column[j] = 1;
            continue;
          }
          kept.push_back(a);
        }
        active.swap(kept);
      }
      for (int c = 0; c < extra; ++c) active.push_back(s + c);
      const int e = static_cast<int>(active.size());
      if (e == 0) continue;
      ha.assign(static_cast<std::size_t>(e) * e, 0.0);
      rhs.assign(e, 0.0);
      for (int r = 0; r < e; ++r) {
        const int a = active[r];
        const CoefPenalty& pen = a < s ? penalty[set[a]] : free_intercept;
        for (int c = 0; c < e; ++c) {
          ha[static_cast<std::size_t>(r) * e + c] =
              h[static_cast<std::size_t>(a) * d + active[c]];
        }
        ha[static_cast<std::size_t>(r) * e + r] += pen.k + 1e-10 * top;
        rhs[r] = -(q[a] + (next[a] > 0.0 ? pen.a : -pen.a) * (a < s) +
                   pen.k * next[a]);
      }
      cholesky(ha, e);
      cholesky_solve(ha, e, rhs.data());
      bool finite = true;
      for (double v : rhs) finite = finite && std::isfinite(v);
      if (!finite) continue;
      // The whole step with every coefficient that would change sign held
      // at zero; if that raises the model, only as far as the first one
      // that reaches zero or a limit (along which the model falls).
      double reach = 1.0;
      for (int r = 0; r < e; ++r) {
        const int a = active[r];
        if (a >= s) continue;
        const CoefPenalty& pen = penalty[set[a]];
        const double v = next[a], dv = rhs[r];
        if (v * dv < 0.0 && v + dv != 0.0 && (v + dv) * v < 0.0) {
          reach = std::min(reach, -v / dv);
        }
        if (v + dv > pen.upper) reach = std::min(reach, (pen.upper - v) / dv);
        if (v + dv < pen.lower) reach = std::min(reach, (pen.lower - v) / dv);
      }
      const double before_model = model_value();
      saved_next = next;
      saved_q = q;
      auto apply = [&](double t) {
        for (int r = 0; r < e; ++r) {
          const int a = active[r];
          double v = saved_next[a] + t * rhs[r];
          if (a < s) {
            const CoefPenalty& pen = penalty[set[a]];
            if (v * saved_next[a] <= 0.0 ||
                (t < 1.0 && std::fabs(v) <= 1e-12 * std::fabs(saved_next[a]))) {
              v = 0.0;
            }
            v = std::min(std::max(v, pen.lower), pen.upper);
          }
          const double dv = v - next[a];
          if (dv == 0.0) continue;
          next[a] = v;
          const double* hrow = h.data() + static_cast<std::size_t>(a) * d;
          for (int b = 0; b < d; ++b) q[b] += hrow[b] * dv;
        }
      };
      apply(1.0);
      if (reach < 1.0 && !(model_value() <= before_model)) {
        next = saved_next;
        q = saved_q;
        apply(reach);
        if (!(model_value() <= before_model)) {
          next = saved_next;
          q = saved_q;
        } else {
          dropped = true;
        }
      }
    }
    for (int a = 0; a < d; ++a) {
      if (!std::isfinite(next[a])) return false;
    }
    const std::vector<double> beta0_old = beta0_;
    const double before = loss() + penalty_value(penalty);
    const double t = line_search(penalty, before, [&](double t) {
      for (int a = 0; a < s; ++a) {
        b_[set[a]] = start[a] + t * (next[a] - start[a]);
      }
      for (int c = 0; c < extra; ++c) {
        beta0_[c] = beta0_old[c] + t * (next[s + c] - start[s + c]);
      }
      compute_eta();
    });
    return t > 0.0;
  }

  // A Newton step on the support with the whole Hessian, classes coupled:
  // with the signs of the non-zero coefficients held (grouped, the norms of
  // the non-zero columns are smooth), the penalised loss is smooth there,
  // and one step does what cycling over the classes approaches slowly on
  // correlated columns. Kept only if it lowers the objective, and taken
  // only while the support's Hessian is cheap to form.
  void support_newton_step(const std::vector<CoefPenalty>& penalty) {
    const Standardized& st = prep_->std;
    const bool intercept = problem_->intercept;
    std::vector<int> support;
    // Grouped, a column's norm is smooth away from 0, and its curvature
    // across the classes makes the step defined: every coefficient of a
    // non-zero column moves.
    std::vector<double> norm(grouped_ ? m_ : 0, 0.0);
    for (int j = 0; j < m_ && grouped_; ++j) {
      for (int k = 0; k < K_; ++k) norm[j] += b_[j * K_ + k] * b_[j * K_ + k];
      norm[j] = std::sqrt(norm[j]);
      if (norm[j] == 0.0) continue;
      for (int k = 0; k < K_; ++k) support.push_back(j * K_ + k);
    }
    for (int j = 0; j < m_ && !grouped_; ++j) {
      int held = -1;
      for (int k = 0; k < K_; ++k) {
        const int u = j * K_ + k;
        if (free_coefficient(b_[u], penalty[u])) {
          support.push_back(u);
          held = k;
        } else {
          held = -2;
        }
      }
      // All K free: the loss cannot tell them from the same less a
      // constant, so one is held for the step to be defined.
      if (held >= 0) support.pop_back();
    }
    const int s = static_cast<int>(support.size());
    const int extra = intercept ? K_ - 1 : 0;
    const int d = s + extra;
    if (s == 0) return;
    if (static_cast<double>(d) * d * n_ > kMostNewtonWork) return;
    // The standardised columns of the support, and each unit's class.
    std::vector<double> z(static_cast<std::size_t>(n_) * d, 1.0);
    std::vector<int> cls(d);
    for (int a = 0; a < s; ++a) {
      const int j = support[a] / K_;
      cls[a] = support[a] % K_;
      double* col = z.data() + static_cast<std::size_t>(a) * n_;
      std::fill(col, col + n_, -st.centre[j] / st.scale[j]);
      st.x->axpy(st.cols[j], 1.0 / st.scale[j], col);
    }
    for (int c = 0; c < extra; ++c) cls[s + c] = c;
    const std::vector<double>& w = st.w;
    std::vector<double> h(static_cast<std::size_t>(d) * d, 0.0), step(d);
    std::vector<double> wz(n_);
    for (int a = 0; a < d; ++a) {
      const double* za = z.data() + static_cast<std::size_t>(a) * n_;
      const double* pa = prob_.data() + static_cast<std::size_t>(cls[a]) * n_;
      for (int i = 0; i < n_; ++i) wz[i] = w[i] * za[i] * pa[i];
      for (int b = 0; b <= a; ++b) {
        const double* zb = z.data() + static_cast<std::size_t>(b) * n_;
        const double* pb =
            prob_.data() + static_cast<std::size_t>(cls[b]) * n_;
        double v = 0.0;
        if (cls[a] == cls[b]) {
          for (int i = 0; i < n_; ++i) v += wz[i] * zb[i] * (1.0 - pb[i]);
        } else {
          for (int i = 0; i < n_; ++i) v -= wz[i] * zb[i] * pb[i];
        }
        h[static_cast<std::size_t>(a) * d + b] = v;
        h[static_cast<std::size_t>(b) * d + a] = v;
      }
    }
    // Minus the gradient of the smooth objective on the support.
    for (int a = 0; a < s; ++a) {
      const int u = support[a];
      const int j = u / K_;
      const CoefPenalty& pen = penalty[grouped_ ? j : u];
      h[static_cast<std::size_t>(a) * d + a] += pen.k;
      if (!grouped_) {
        step[a] = gradient(j, u % K_) -
                  (b_[u] > 0.0 ? pen.a : -pen.a) - pen.k * b_[u];
        continue;
      }
      // a |b_j|: gradient a b / |b|, Hessian a (I / |b| - b b' / |b|^3).
      const double r = norm[j];
      step[a] = gradient(j, u % K_) - pen.a * b_[u] / r - pen.k * b_[u];
      for (int c = 0; c < s; ++c) {
        const int v = support[c];
        if (v / K_ != j) continue;
        h[static_cast<std::size_t>(a) * d + c] +=
            pen.a * ((u == v ? 1.0 / r : 0.0) - b_[u] * b_[v] / (r * r * r));
      }
    }
    for (int c = 0; c < extra; ++c) step[s + c] = resid_sum_[c];
    // Nearly collinear columns (a composition summing to 100, say) leave
    // the Hessian close to singular: a ridge far below its scale keeps the
    // step finite without slowing its convergence.
    double top = 0.0;
    for (int a = 0; a < d; ++a) top = std::max(top, h[static_cast<std::size_t>(a) * d + a]);
    for (int a = 0; a < d; ++a) h[static_cast<std::size_t>(a) * d + a] += 1e-10 * top;
    cholesky(h, d);
    cholesky_solve(h, d, step.data());
    // As far as the first coefficient that reaches zero or a limit.
    double reach = 1.0;
    for (int a = 0; a < s && !grouped_; ++a) {
      const int u = support[a];
      const double v = b_[u], dv = step[a];
      if (!std::isfinite(dv)) return;
      if (v * dv < 0.0) reach = std::min(reach, -v / dv);
      if (v + dv > penalty[u].upper) reach = std::min(reach, (penalty[u].upper - v) / dv);
      if (v + dv < penalty[u].lower) reach = std::min(reach, (penalty[u].lower - v) / dv);
    }
    std::vector<double> start(s);
    for (int a = 0; a < s; ++a) start[a] = b_[support[a]];
    const std::vector<double> beta0_old = beta0_;
    const double before = loss() + penalty_value(penalty);
    // First the whole step, each coefficient that would change sign held
    // at zero instead (it leaves the support): near a penalty of 0 many
    // cross at once, and stopping at the first would crawl.
    if (!grouped_ && reach < 1.0) {
      for (int a = 0; a < s; ++a) {
        const int u = support[a];
        double v = start[a] + step[a];
        if (v * start[a] < 0.0) v = 0.0;
        b_[u] = std::min(std::max(v, penalty[u].lower), penalty[u].upper);
      }
      for (int c = 0; c < extra; ++c) beta0_[c] = beta0_old[c] + step[s + c];
      compute_eta();
      if (loss() + penalty_value(penalty) < before) return;
    }
    double t = reach;
    for (int halving = 0; halving < 20; ++halving) {
      for (int a = 0; a < s; ++a) {
        const int u = support[a];
        double v = start[a] + t * step[a];
        if (t == reach && reach < 1.0 &&
            std::fabs(v) <= 1e-12 * std::fabs(start[a])) {
          v = 0.0;
        }
        b_[u] = grouped_ ? v
                         : std::min(std::max(v, penalty[u].lower),
                                    penalty[u].upper);
      }
      for (int c = 0; c < extra; ++c) beta0_[c] = beta0_old[c] + t * step[s + c];
      compute_eta();
      if (loss() + penalty_value(penalty) < before) return;
      t *= 0.5;
    }
    for (int a = 0; a < s; ++a) b_[support[a]] = start[a];
    beta0_ = beta0_old;
    compute_eta();
  }


 public:
  // The intercepts and the unpenalised columns strictly inside their limits
  // are solved exactly, the others held; one that the solve would carry
  // past a limit is held there and the rest solved again without it.
  void settle(const std::vector<CoefPenalty>& /*penalty*/,
              double /*lambda*/) override {
    const Prepared& prep = *prep_;
    std::vector<int> free_columns;
    for (int j : prep.unpenalised) {
      bool inside = true;
      for (int k = 0; k < K_; ++k) {
        const double v = b_[j * K_ + k];
        inside = inside && v > prep.lower[j] && v < prep.upper[j];
      }
      if (inside) free_columns.push_back(j);
    }
    std::fill(exact_.begin(), exact_.end(), 0);
    for (int attempt = 0; attempt <= m_; ++attempt) {
      solve_free(free_columns);
      std::vector<int> kept;
      for (int j : free_columns) {
        bool held = false;
        for (int k = 0; k < K_; ++k) {
          double& v = b_[j * K_ + k];
          const double clipped =
              std::min(std::max(v, prep.lower[j]), prep.upper[j]);
          if (clipped != v) {
            v = clipped;
            held = true;
          }
        }
        if (!held) kept.push_back(j);
      }
      if (kept.size() == free_columns.size()) break;
      compute_eta();
      free_columns.swap(kept);
    }
    for (int j : free_columns) exact_[j] = 1;
  }

  double start_tolerance(double thresh,
                         double /*previous_objective*/) const override {
    return std::max(0.1 * thresh * (loss() + 1e-300), 1e-300);
  }

  GapReport gap(double /*lambda*/, const std::vector<CoefPenalty>& penalty,
                const std::vector<double>& g,
                const std::vector<int>* only) override {
    const int units = grouped_ ? m_ : m_ * K_;
    if (static_cast<int>(all_.size()) != units) {
      all_.resize(units);
      for (int u = 0; u < units; ++u) all_[u] = u;
    }
    const std::vector<int>& list = only != nullptr ? *only : all_;
    GapReport report;
    report.primal = loss() + penalty_value(penalty);
    auto size = [&](int u) {
      if (!grouped_) return g[u];
      double s = 0.0;
      for (int k = 0; k < K_; ++k) s += g[u * K_ + k] * g[u * K_ + k];
      return std::sqrt(s);
    };
    auto column = [&](int u) { return grouped_ ? u : u / K_; };
    double c = 1.0;
    for (int u : list) {
      if (exact_[column(u)]) continue;
      c = std::min(c, grouped_ ? group_finite_scale(penalty[u], size(u))
                               : penalty[u].finite_scale(g[u]));
    }
    const std::vector<double>& w = prep_->std.w;
    const double* y = problem_->y;
    std::vector<double> q(K_);
    double dual = 0.0;
    for (int i = 0; i < n_; ++i) {
      if (w[i] == 0.0) continue;
      for (int k = 0; k < K_; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k) * n_;
        q[k] = y[at] - c * (y[at] - prob_[at]);
        dual -= c * resid_[at] * offset(i, k);
      }
      dual -= w[i] * (negative_entropy(q.data(), K_, 1) - saturated_[i]);
    }
    for (int u : list) {
      if (exact_[column(u)]) continue;
      dual -= grouped_ ? group_conjugate(penalty[u], c * size(u))
                       : penalty[u].conjugate(c * g[u]);
    }
    report.dual = dual;
    const double gap = report.primal - dual;
    report.relative =
        report.primal > 0.0 ? std::max(gap, 0.0) / report.primal : 0.0;
    report.gap = report.relative * report.primal;
    if (std::isnan(report.relative) || std::isnan(report.primal)) {
      report.gap = report.relative = std::numeric_limits<double>::infinity();
    }
    return report;
  }

  const std::vector<double>& beta() const override { return b_; }
  double intercept_base() const override { return beta0_[0]; }
  void intercept_bases(double* out) const override {
    std::copy(beta0_.begin(), beta0_.end(), out);
  }

 private:
  // Takes from each column of the set the shift across its K coefficients
  // that lowers its penalty most (the loss is blind to it): the mean when
  // grouped, else best_shift(). Ungrouped, a shift is taken only when every
  // coefficient it makes non-zero is in the set, so that the solver can
  // still move it.
  void centre_columns(const std::vector<CoefPenalty>& penalty,
                      const std::vector<int>& set) {
    const Prepared& prep = *prep_;
    std::vector<int> columns;
    std::vector<char> in_set;
    if (grouped_) {
      columns = set;
    } else {
      in_set.assign(b_.size(), 0);
      for (int u : set) in_set[u] = 1;
      for (int u : set) {
        if (u % K_ == 0) columns.push_back(u / K_);
      }
    }
    std::vector<double> sorted;
    bool moved = false;
    for (int j : columns) {
      double* b = b_.data() + static_cast<std::size_t>(j) * K_;
      bool any = false;
      double low = -std::numeric_limits<double>::infinity();
      double high = std::numeric_limits<double>::infinity();
      for (int k = 0; k < K_; ++k) {
        any = any || b[k] != 0.0;
        low = std::max(low, b[k] - prep.upper[j]);
        high = std::min(high, b[k] - prep.lower[j]);
      }
      if (!any) continue;
      double c;
      if (grouped_) {
        c = 0.0;
        for (int k = 0; k < K_; ++k) c += b[k];
        c /= K_;
      } else {
        if (prep.pf[j] == 0.0) continue;
        bool whole = true;
        for (int k = 0; k < K_; ++k) whole = whole && in_set[j * K_ + k];
        if (!whole) continue;
        c = best_shift(penalty[j * K_], b, K_, sorted, low, high);
      }
      if (c == 0.0 || !(c >= low && c <= high)) continue;
      for (int k = 0; k < K_; ++k) b[k] -= c;
      moved = true;
    }
    if (moved) compute_eta();
  }

  double offset(int i, int k) const {
    return problem_->offset ? problem_->offset[i + static_cast<std::size_t>(k) * n_]
                            : 0.0;
  }

  // eta of class k from scratch, so that no rounding accumulates.
  void class_eta(int k) {
    const Standardized& st = prep_->std;
    double* e = eta_.data() + static_cast<std::size_t>(k) * n_;
    double shift = beta0_[k];
    for (int i = 0; i < n_; ++i) e[i] = offset(i, k);
    for (int j = 0; j < m_; ++j) {
      const double v = b_[j * K_ + k];
      if (v == 0.0) continue;
      const double a = v / st.scale[j];
      if (centres_by_rows(st, j)) {
        st.x->centred_axpy(st.cols[j], a, st.centre[j], e);
      } else {
        st.x->axpy(st.cols[j], a, e);
        shift -= a * st.centre[j];
      }
    }
    for (int i = 0; i < n_; ++i) e[i] += shift;
  }

  void compute_eta() {
    for (int k = 0; k < K_; ++k) class_eta(k);
    update_prob();
  }

  // Softmax of every row, the weighted residuals and their class sums.
  void update_prob() {
    const std::vector<double>& w = prep_->std.w;
    const double* y = problem_->y;
    std::fill(resid_sum_.begin(), resid_sum_.end(), 0.0);
    loss_ = 0.0;
    for (int i = 0; i < n_; ++i) {
      double top = -std::numeric_limits<double>::infinity();
      for (int k = 0; k < K_; ++k) top = std::max(top, eta_[i + k * static_cast<std::size_t>(n_)]);
      double total = 0.0, along = 0.0;
      for (int k = 0; k < K_; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k) * n_;
        prob_[at] = std::exp(eta_[at] - top);
        total += prob_[at];
        along += y[at] * eta_[at];
      }
      if (w[i] != 0.0) {
        loss_ += w[i] * (top + std::log(total) - along + saturated_[i]);
      }
      for (int k = 0; k < K_; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k) * n_;
        prob_[at] /= total;
        resid_[at] = w[i] * (y[at] - prob_[at]);
        resid_sum_[k] += resid_[at];
      }
    }
  }

  // Kept by update_prob(), which every change of eta ends with.
  double loss() const { return loss_; }

  double penalty_value(const std::vector<CoefPenalty>& pen) const {
    double s = 0.0;
    if (!grouped_) {
      for (std::size_t u = 0; u < b_.size(); ++u) {
        if (b_[u] != 0.0) s += pen[u].value(b_[u]);
      }
      return s;
    }
    for (int j = 0; j < m_; ++j) {
      double squares = 0.0;
      for (int k = 0; k < K_; ++k) squares += b_[j * K_ + k] * b_[j * K_ + k];
      if (squares > 0.0) {
        s += pen[j].a * std::sqrt(squares) + 0.5 * pen[j].k * squares;
      }
    }
    return s;
  }

  double deviance() const { return 2.0 * prep_->weight_total * loss(); }

  double gradient(int j, int k) const {
    const Standardized& st = prep_->std;
    const double* r = resid_.data() + static_cast<std::size_t>(k) * n_;
    if (centres_by_rows(st, j)) {
      return st.x->centred_dot(st.cols[j], st.centre[j], nullptr, r) /
             st.scale[j];
    }
    return (st.x->dot(st.cols[j], r) - st.centre[j] * resid_sum_[k]) /
           st.scale[j];
  }

  void column_gradients(int j, double* g) const {
    for (int k = 0; k < K_; ++k) g[j * K_ + k] = gradient(j, k);
  }

  // The objective, restored by a line search: returns the step kept in
  // (0, 1], or 0 when none lowered it (the state is then as before).
  template <class Apply>
  double line_search(const std::vector<CoefPenalty>& penalty, double before,
                     Apply apply) {
    double t = 1.0;
    for (int halving = 0; halving < 30; ++halving) {
      apply(t);
      const double after = loss() + penalty_value(penalty);
      if (after <= before + 1e-15 * std::fabs(before)) return t;
      t *= 0.5;
    }
    apply(0.0);
    return 0.0;
  }

  // One proximal Newton step on class k's coefficients of `columns` (and
  // its intercept). Returns the sweeps spent, -1 if stopped.
  long long class_step(int k, const std::vector<int>& columns,
                       const std::vector<CoefPenalty>& penalty, double tol,
                       long long budget, const StopCheck& stop,
                       double* moved) {
    const Standardized& st = prep_->std;
    const int count = static_cast<int>(columns.size());
    if (count == 0) return 0;
    const double* y = problem_->y + static_cast<std::size_t>(k) * n_;
    const double* p = prob_.data() + static_cast<std::size_t>(k) * n_;
    Standardized sub;
    sub.x = st.x;
    sub.uniform = false;
    sub.w.resize(n_);
    double total = 0.0;
    std::vector<double> working(n_);
    for (int i = 0; i < n_; ++i) {
      const double pc = clamp_probability(p[i]);
      const double variance = pc * (1.0 - pc);
      sub.w[i] = st.w[i] * variance;
      total += sub.w[i];
      working[i] = (y[i] - p[i]) / variance;
    }
    if (!(total > 0.0)) return 0;
    for (int i = 0; i < n_; ++i) sub.w[i] /= total;
    double working_mean = 0.0;
    if (problem_->intercept) {
      for (int i = 0; i < n_; ++i) working_mean += sub.w[i] * working[i];
      for (int i = 0; i < n_; ++i) working[i] -= working_mean;
    }
    std::vector<double> start(count);
    for (int a = 0; a < count; ++a) {
      const int j = columns[a];
      const int col = st.cols[j];
      const double mean = st.x->dot(col, sub.w.data());
      const double centre = problem_->intercept ? mean : 0.0;
      const double curvature =
          st.x->centred_squares(col, centre, sub.w.data()) /
          (st.scale[j] * st.scale[j]);
      sub.cols.push_back(col);
      sub.mean.push_back(mean);
      sub.centre.push_back(centre);
      sub.scale.push_back(st.scale[j]);
      sub.curvature.push_back(curvature > 0.0 ? curvature : 1e-300);
      start[a] = b_[j * K_ + k];
    }
    NaiveModel model(&sub, working);
    model.assume_beta(start);
    std::vector<CoefPenalty> pen(count);
    for (int a = 0; a < count; ++a) {
      const CoefPenalty& h = penalty[columns[a] * K_ + k];
      pen[a] = {h.a / total, h.k / total, h.lower, h.upper};
    }
    std::vector<int> all(count);
    for (int a = 0; a < count; ++a) all[a] = a;
    long long sweeps = 0;
    budget = std::min(budget, kMostSweepsPerStep);
    for (;;) {
      const long long chunk = std::min<long long>(budget - sweeps, 50);
      if (chunk <= 0) break;
      const double inner_tol = tol * kInnerTightening / total;
      const InnerOutcome o =
          algorithm_ == Algorithm::fista
              ? fista(model, pen, all, inner_tol, chunk, stop)
              : coordinate_descent(model, pen, all, inner_tol, chunk, stop);
      sweeps += o.sweeps;
      if (o.stopped) return -1;
      if (o.converged) break;
      if (newton_affordable(newton_cost(model, false, n_), all.size(),
                            o.sweeps, n_)) {
        newton_on_support(model, pen);
      }
    }
    const std::vector<double>& next = model.beta();
    double delta0 = 0.0;
    if (problem_->intercept) {
      delta0 = working_mean;
      for (int a = 0; a < count; ++a) {
        const int j = columns[a];
        delta0 -= (next[a] - start[a]) * (sub.mean[a] - st.centre[j]) /
                  st.scale[j];
      }
    }
    const double before = loss() + penalty_value(penalty);
    const double beta0_old = beta0_[k];
    // The step's size in the objective's units: sum_j H_jj d_j^2 of the
    // quadratic model (weights summing to `total`), with the intercept's.
    double size = delta0 * delta0;
    for (int a = 0; a < count; ++a) {
      const double d = next[a] - start[a];
      size += sub.curvature[a] * d * d;
    }
    const double t_kept = line_search(penalty, before, [&](double t) {
      for (int a = 0; a < count; ++a) {
        b_[columns[a] * K_ + k] = start[a] + t * (next[a] - start[a]);
      }
      beta0_[k] = beta0_old + t * delta0;
      class_eta(k);
      update_prob();
    });
    *moved = t_kept * t_kept * size * total;
    return sweeps + 2;
  }

  // One proximal Newton step on the columns `set` with their K
  // coefficients together, under the bound t_i I on each row's Hessian.
  long long grouped_step(const std::vector<CoefPenalty>& penalty,
                         const std::vector<int>& set, double tol,
                         long long budget, const StopCheck& stop,
                         double* moved) {
    const Standardized& st = prep_->std;
    const int count = static_cast<int>(set.size());
    if (count == 0) return 0;
    const double* y = problem_->y;
    std::vector<double> v(n_);
    std::vector<double> z(static_cast<std::size_t>(n_) * K_);
    double total = 0.0;
    for (int i = 0; i < n_; ++i) {
      // diag(p) - p p' is below both 2 max_k p_k (1 - p_k) (Gershgorin)
      // and max_k p_k (it is below diag(p)).
      double t = 0.0, top = 0.0;
      for (int k = 0; k < K_; ++k) {
        const double pc = clamp_probability(prob_[i + static_cast<std::size_t>(k) * n_]);
        t = std::max(t, 2.0 * pc * (1.0 - pc));
        top = std::max(top, pc);
      }
      t = std::min(t, top);
      v[i] = st.w[i] * t;
      total += v[i];
      for (int k = 0; k < K_; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k) * n_;
        z[at] = (y[at] - prob_[at]) / t;
      }
    }
    if (!(total > 0.0)) return 0;
    for (int i = 0; i < n_; ++i) v[i] /= total;
    std::vector<double> z_mean(K_, 0.0);
    if (problem_->intercept) {
      for (int k = 0; k < K_; ++k) {
        double* zk = z.data() + static_cast<std::size_t>(k) * n_;
        for (int i = 0; i < n_; ++i) z_mean[k] += v[i] * zk[i];
        for (int i = 0; i < n_; ++i) zk[i] -= z_mean[k];
      }
    }
    // Per column of the set: its mean under v, centre and curvature.
    std::vector<double> mean(count), centre(count), curvature(count);
    std::vector<double> start(static_cast<std::size_t>(count) * K_);
    std::vector<double> next(start.size());
    for (int a = 0; a < count; ++a) {
      const int j = set[a];
      const int col = st.cols[j];
      mean[a] = st.x->dot(col, v.data());
      centre[a] = problem_->intercept ? mean[a] : 0.0;
      const double h = st.x->centred_squares(col, centre[a], v.data()) /
                       (st.scale[j] * st.scale[j]);
      curvature[a] = h > 0.0 ? h : 1e-300;
      for (int k = 0; k < K_; ++k) start[a * K_ + k] = b_[j * K_ + k];
    }
    next = start;
    // z is the model's residual at `start`; each move of column a by d
    // takes d (x_a - centre_a) / s_a from it (the centre's part is constant
    // across rows and orthogonal to every centred column under v, so only
    // the raw column is taken and the gradient subtracts the centre).
    std::vector<double> z_sum(K_, 0.0);  // sum_i v_i z_ik, 0 with intercept
    for (int k = 0; k < K_; ++k) {
      const double* zk = z.data() + static_cast<std::size_t>(k) * n_;
      for (int i = 0; i < n_; ++i) z_sum[k] += v[i] * zk[i];
    }
    std::vector<double> u(K_), shift(K_, 0.0);
    const double inner_tol = tol * kInnerTightening / total;
    long long sweeps = 0;
    budget = std::min(budget, kMostSweepsPerStep * 5);
    auto sweep = [&](const std::vector<int>& which) {
      double largest = 0.0;
      for (int a : which) {
        const int j = set[a];
        const int col = st.cols[j];
        const double s = st.scale[j];
        const double h = curvature[a];
        double norm = 0.0;
        for (int k = 0; k < K_; ++k) {
          const double* zk = z.data() + static_cast<std::size_t>(k) * n_;
          // sum_i v_i (x_ij - centre)(z_ik + shift_k) / s
          const double raw = st.x->dot_weighted(col, v.data(), zk);
          const double gk =
              (raw + shift[k] * mean[a] - centre[a] * (z_sum[k] + shift[k])) /
              s;
          u[k] = h * next[a * K_ + k] + gk;
          norm += u[k] * u[k];
        }
        norm = std::sqrt(norm);
        const CoefPenalty& pen = penalty[j];
        const double a_w = pen.a / total, k_w = pen.k / total;
        const double factor =
            norm > a_w ? (1.0 - a_w / norm) / (h + k_w) : 0.0;
        double change = 0.0;
        for (int k = 0; k < K_; ++k) {
          const double target = factor * u[k];
          const double d = target - next[a * K_ + k];
          if (d == 0.0) continue;
          change += d * d;
          double* zk = z.data() + static_cast<std::size_t>(k) * n_;
          st.x->axpy(col, -d / s, zk);
          shift[k] += d * centre[a] / s;
          z_sum[k] -= d * mean[a] / s;
          next[a * K_ + k] = target;
        }
        largest = std::max(largest, h * change);
      }
      return largest;
    };
    std::vector<int> everything(count), active;
    for (int a = 0; a < count; ++a) everything[a] = a;
    while (sweeps < budget) {
      const double change = sweep(everything);
      ++sweeps;
      if (stop()) return -1;
      if (change < inner_tol) break;
      active.clear();
      for (int a = 0; a < count; ++a) {
        for (int k = 0; k < K_; ++k) {
          if (next[a * K_ + k] != 0.0) {
            active.push_back(a);
            break;
          }
        }
      }
      while (sweeps < budget) {
        const double inner = sweep(active);
        ++sweeps;
        if (inner < inner_tol) break;
      }
    }
    std::vector<double> delta0(K_, 0.0);
    if (problem_->intercept) {
      for (int k = 0; k < K_; ++k) {
        delta0[k] = z_mean[k];
        for (int a = 0; a < count; ++a) {
          const int j = set[a];
          delta0[k] -= (next[a * K_ + k] - start[a * K_ + k]) *
                       (mean[a] - st.centre[j]) / st.scale[j];
        }
      }
    }
    const double before = loss() + penalty_value(penalty);
    const std::vector<double> beta0_old = beta0_;
    double size = 0.0;
    for (int k = 0; k < K_; ++k) size += delta0[k] * delta0[k];
    for (int a = 0; a < count; ++a) {
      for (int k = 0; k < K_; ++k) {
        const double d = next[a * K_ + k] - start[a * K_ + k];
        size += curvature[a] * d * d;
      }
    }
    const double t_kept = line_search(penalty, before, [&](double t) {
      for (int a = 0; a < count; ++a) {
        for (int k = 0; k < K_; ++k) {
          b_[set[a] * K_ + k] =
              start[a * K_ + k] + t * (next[a * K_ + k] - start[a * K_ + k]);
        }
      }
      for (int k = 0; k < K_; ++k) beta0_[k] = beta0_old[k] + t * delta0[k];
      compute_eta();
    });
    *moved = t_kept * t_kept * size * total;
    return sweeps + 2;
  }

  // Newton's method class by class on the intercepts and the coefficients
  // of `columns`, the others held, until their gradients vanish (the dual
  // point of the certificate needs those conditions met exactly).
  void solve_free(const std::vector<int>& columns) {
    const bool intercept = problem_->intercept;
    if (!intercept && columns.empty()) return;
    if (columns.empty()) {
      solve_intercepts();
      return;
    }
    const Standardized& st = prep_->std;
    const int count = static_cast<int>(columns.size());
    const int off = intercept ? 1 : 0;
    const int d = count + off;
    std::vector<double> v(n_), h(static_cast<std::size_t>(d) * d), step(d);
    std::vector<double> column(n_);
    for (int cycle = 0; cycle < 500; ++cycle) {
      double largest = 0.0;
      for (int k = 0; k < K_; ++k) {
        const double* p = prob_.data() + static_cast<std::size_t>(k) * n_;
        double v_total = 0.0;
        for (int i = 0; i < n_; ++i) {
          v[i] = st.w[i] * p[i] * (1.0 - p[i]);
          v_total += v[i];
        }
        if (!(v_total > 0.0)) continue;
        // The Hessian of class k's block: columns formed value by value
        // (few columns: the unpenalised ones).
        std::fill(h.begin(), h.end(), 0.0);
        std::vector<std::vector<double>> xs(count);
        for (int a = 0; a < count; ++a) {
          const int j = columns[a];
          if (st.x->centres_exactly()) {
            xs[a].assign(n_, 0.0);
            st.x->centred_axpy(st.cols[j], 1.0 / st.scale[j], st.centre[j],
                               xs[a].data());
          } else {
            xs[a].assign(n_, -st.centre[j] / st.scale[j]);
            st.x->axpy(st.cols[j], 1.0 / st.scale[j], xs[a].data());
          }
        }
        for (int a = 0; a < count; ++a) {
          for (int b2 = 0; b2 <= a; ++b2) {
            double s = 0.0;
            for (int i = 0; i < n_; ++i) s += v[i] * xs[a][i] * xs[b2][i];
            h[static_cast<std::size_t>(a + off) * d + (b2 + off)] = s;
            h[static_cast<std::size_t>(b2 + off) * d + (a + off)] = s;
          }
          if (off) {
            double s = 0.0;
            for (int i = 0; i < n_; ++i) s += v[i] * xs[a][i];
            h[static_cast<std::size_t>(a + 1) * d] = s;
            h[a + 1] = s;
          }
          step[a + off] = gradient(columns[a], k);
        }
        if (off) {
          h[0] = v_total;
          step[0] = resid_sum_[k];
        }
        cholesky(h, d);
        cholesky_solve(h, d, step.data());
        double size = 0.0;
        for (double s : step) size = std::max(size, std::fabs(s));
        if (!(size <= kLargestStep)) {
          const double shrink = size > 0.0 ? kLargestStep / size : 0.0;
          for (double& s : step) s = std::isfinite(s) ? s * shrink : 0.0;
        }
        if (off) {
          beta0_[k] += step[0];
          largest = std::max(largest,
                             std::fabs(step[0]) / (1.0 + std::fabs(beta0_[k])));
        }
        for (int a = 0; a < count; ++a) {
          double& bj = b_[columns[a] * K_ + k];
          bj += step[a + off];
          largest = std::max(largest,
                             std::fabs(step[a + off]) / (1.0 + std::fabs(bj)));
        }
        class_eta(k);
        update_prob();
      }
      if (largest <= 1e-13) break;
    }
  }

  // Newton's method on the K intercepts together, the last held (the loss
  // cannot tell the intercepts from the same plus a constant): the
  // Hessian of the others is sum_i w_i (diag p_i - p_i p_i').
  void solve_intercepts() {
    const std::vector<double>& w = prep_->std.w;
    const int d = K_ - 1;
    std::vector<double> h(static_cast<std::size_t>(d) * d), step(d);
    for (int iteration = 0; iteration < 100; ++iteration) {
      std::fill(h.begin(), h.end(), 0.0);
      for (int i = 0; i < n_; ++i) {
        if (w[i] == 0.0) continue;
        for (int a = 0; a < d; ++a) {
          const double pa = prob_[i + static_cast<std::size_t>(a) * n_];
          h[static_cast<std::size_t>(a) * d + a] += w[i] * pa;
          for (int c = 0; c <= a; ++c) {
            const double pc = prob_[i + static_cast<std::size_t>(c) * n_];
            h[static_cast<std::size_t>(a) * d + c] -= w[i] * pa * pc;
          }
        }
      }
      for (int a = 0; a < d; ++a) {
        for (int c = 0; c < a; ++c) {
          h[static_cast<std::size_t>(c) * d + a] =
              h[static_cast<std::size_t>(a) * d + c];
        }
        step[a] = resid_sum_[a];
      }
      cholesky(h, d);
      cholesky_solve(h, d, step.data());
      double size = 0.0;
      for (double v : step) size = std::max(size, std::fabs(v));
      if (!(size <= kLargestStep)) {
        const double shrink = size > 0.0 ? kLargestStep / size : 0.0;
        for (double& v : step) v = std::isfinite(v) ? v * shrink : 0.0;
      }
      double largest = 0.0;
      for (int a = 0; a < d; ++a) {
        beta0_[a] += step[a];
        double* e = eta_.data() + static_cast<std::size_t>(a) * n_;
        for (int i = 0; i < n_; ++i) e[i] += step[a];
        largest = std::max(largest,
                           std::fabs(step[a]) / (1.0 + std::fabs(beta0_[a])));
      }
      update_prob();
      if (largest <= 1e-13) break;
    }
  }

  const PathProblem* problem_;
  const Prepared* prep_;
  Algorithm algorithm_;
  int n_, m_, K_;
  bool grouped_;
  std::vector<double> b_;       // m x K, j K + k
  std::vector<double> beta0_;   // K
  std::vector<double> eta_;     // n x K, column by column
  std::vector<double> prob_;
  std::vector<double> resid_;   // w_i (y_ik - p_ik)
  std::vector<double> resid_sum_;
  std::vector<double> saturated_;  // sum_k y_ik log y_ik per row
  double null_deviance_ = 0.0;
  double loss_ = 0.0;
  // Whether the last solve() needed many cycles over the classes.
  bool crawling_ = false;
  // Sweeps spent by cycling over the classes since the last proximal
  // Newton step.
  long long stalled_ = 0;
  std::vector<char> exact_;     // columns solved exactly at the last settle
  std::vector<int> all_;
};

}  // namespace

std::unique_ptr<PathFamily> multinomial_family(const PathProblem& problem,
                                               const Prepared* prep,
                                               Algorithm algorithm) {
  return std::unique_ptr<PathFamily>(
      new MultinomialFamily(problem, prep, algorithm));
}

}  // namespace path
}  // namespace kovra
