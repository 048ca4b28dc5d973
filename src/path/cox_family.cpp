// cox_family.cpp: see cox_family.h.
//
// Notation: weights w summing to 1, eta = offset + X~ b, u_i = w_i e^eta_i.
// The event times of a stratum, t_1 > t_2 > ..., each with its risk set
// R_k (rows of the stratum with start < t_k <= stop), its events E_k (rows
// with an event at t_k and positive weight), their weight d_k and
// S_k = sum_{R_k} u. With Breslow's ties the loss is
//   L(eta) = sum_k d_k (log S_k - log d_k) - sum_i w_i status_i eta_i >= 0,
// the log d_k being the saturated model's (its infimum). Rows are sorted
// once by stratum and time, so that L, its gradient and the diagonal of
// its Hessian cost O(n) each: S_k and the sums over the event times a row
// is at risk for are running sums.
//
// The certificate is an exact Fenchel duality gap. L is a sum of one
// log-sum-exp per event time, whose conjugate is a relative entropy over
// its risk set, so for the dual point theta = c grad L(eta) (c in (0, 1]),
// written theta + w status = sum_k d_k p_k with p_k the distribution
//   p_k = c softmax_{R_k}(eta + log w) + (1 - c) (w on E_k) / d_k,
// weak duality gives for every b'
//   P(b') >= D = c <grad L, offset> - sum_k d_k (sum_{R_k} p_kj
//               log(p_kj / w_j) + log d_k) - sum_j h_j*(c g_j),
// with g_j = -x~_j' grad L. At c = 1 this is Fenchel-Young's equality, so
// the gap closes at the solution; c is the largest at which every h_j* is
// finite, as for the GLMs. The entropies cost O(n) too: outside E_k, p_kj
// is c u_j / S_k, whose sum over R_k needs only S_k and
// T_k = sum_{R_k} u eta.
#include "cox_family.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "cholesky.h"
#include "exact_columns.h"
#include "gaussian_model.h"
#include "null_steps.h"
#include "quadratic_step.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

// The most Newton steps spent on the columns solved exactly before a
// certificate (exact_columns.h).
constexpr int kMostExactSteps = 200;
// glmnet ends a Cox path when the deviance ratio passes this, or grows by
// less than this fraction of itself over its last five penalties.
constexpr double kCoxDevianceMax = 0.99;
constexpr double kCoxGrowth = 1e-3;

// A run of rows of one stratum with one stop time, in the stop order.
struct TimeGroup {
  int begin;          // into CoxData::by_stop
  int end;
  int stratum;        // index of the stratum
  double time;
  double d;           // weight of the events at `time`
};

// What the sorting gives, fixed for a path.
struct CoxData {
  int n = 0;
  std::vector<int> by_stop;    // rows by stratum, then stop time descending
  std::vector<TimeGroup> groups;
  std::vector<int> group_of;   // row -> its group
  std::vector<int> by_start;   // rows with a start, by stratum then start
                               // time descending
  std::vector<int> stratum_of; // row -> stratum index
  double event_weight = 0.0;   // sum_i w_i status_i
};

CoxData sort_response(const PathProblem& problem, const std::vector<double>& w) {
  const int n = problem.x->n();
  const double* time = problem.y;
  const double* status = problem.status;
  for (int i = 0; i < n; ++i) {
    if (!(time[i] > 0.0) || std::isinf(time[i])) {
      throw std::invalid_argument("survival times must be finite and > 0");
    }
    if (!(status[i] == 0.0 || status[i] == 1.0)) {
      throw std::invalid_argument("the status must be 0 or 1");
    }
    if (problem.start != nullptr) {
      const double s = problem.start[i];
      if (std::isnan(s) || !(s < time[i])) {
        throw std::invalid_argument("every start time must be before its stop");
      }
    }
  }
  CoxData data;
  data.n = n;
  // Strata numbered in order of their codes.
  std::vector<double> codes;
  if (problem.strata != nullptr) {
    codes.assign(problem.strata, problem.strata + n);
    for (double c : codes) {
      if (std::isnan(c)) throw std::invalid_argument("a stratum is missing");
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  }
  data.stratum_of.assign(n, 0);
  if (problem.strata != nullptr) {
    for (int i = 0; i < n; ++i) {
      data.stratum_of[i] = static_cast<int>(
          std::lower_bound(codes.begin(), codes.end(), problem.strata[i]) -
          codes.begin());
    }
  }
  const std::vector<int>& st = data.stratum_of;
  data.by_stop.resize(n);
  std::iota(data.by_stop.begin(), data.by_stop.end(), 0);
  std::stable_sort(data.by_stop.begin(), data.by_stop.end(),
                   [&](int a, int b) {
                     if (st[a] != st[b]) return st[a] < st[b];
                     return time[a] > time[b];
                   });
  data.group_of.assign(n, 0);
  for (int k = 0; k < n;) {
    const int first = data.by_stop[k];
    TimeGroup g{k, k, st[first], time[first], 0.0};
    while (g.end < n && st[data.by_stop[g.end]] == g.stratum &&
           time[data.by_stop[g.end]] == g.time) {
      const int i = data.by_stop[g.end];
      if (status[i] == 1.0) g.d += w[i];
      data.group_of[i] = static_cast<int>(data.groups.size());
      ++g.end;
    }
    data.event_weight += g.d;
    data.groups.push_back(g);
    k = g.end;
  }
  if (problem.start != nullptr) {
    for (int i = 0; i < n; ++i) {
      if (problem.start[i] > -std::numeric_limits<double>::infinity()) {
        data.by_start.push_back(i);
      }
    }
    std::stable_sort(data.by_start.begin(), data.by_start.end(),
                     [&](int a, int b) {
                       if (st[a] != st[b]) return st[a] < st[b];
                       return problem.start[a] > problem.start[b];
                     });
  }
  return data;
}

struct CoxState {
  const PathProblem* problem;
  const Prepared* prep;
  const CoxData* data;
  int n = 0;
  int m = 0;
  std::vector<double> b;      // standardised coefficients, m
  std::vector<double> eta;    // n
  // At the current eta, from evaluate():
  double shift = 0.0;         // eta's largest value, taken out of u
  std::vector<double> u;      // w o exp(eta - shift)
  std::vector<double> risk;   // S_k per group (0 without events)
  std::vector<double> risk_eta;  // T_k per group, with eta - shift
  double loss_value = 0.0;
  std::vector<double> resid;  // -grad L, n
  double resid_total = 0.0;   // sum_i resid_i, for every column's gradient
  std::vector<double> hdiag;  // diagonal of the Hessian of L, n

  double offset(int i) const {
    return problem->offset ? problem->offset[i] : 0.0;
  }

  void compute_eta() {
    const Standardized& st = prep->std;
    double shift_total = 0.0;
    for (int i = 0; i < n; ++i) eta[i] = offset(i);
    for (int j = 0; j < m; ++j) {
      if (b[j] == 0.0) continue;
      const double a = b[j] / st.scale[j];
      if (centres_by_rows(st, j)) {
        st.x->centred_axpy(st.cols[j], a, st.centre[j], eta.data());
      } else {
        st.x->axpy(st.cols[j], a, eta.data());
        shift_total -= a * st.centre[j];
      }
    }
    for (int i = 0; i < n; ++i) eta[i] += shift_total;
    evaluate();
  }

  // The loss, S_k and T_k at eta; with `derivatives`, also the gradient
  // and the Hessian's diagonal.
  void evaluate(bool derivatives = true) {
    const std::vector<double>& w = prep->std.w;
    const double* status = problem->status;
    const double* start = problem->start;
    shift = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
      if (w[i] > 0.0) shift = std::max(shift, eta[i]);
    }
    if (!std::isfinite(shift)) shift = 0.0;
    for (int i = 0; i < n; ++i) {
      u[i] = w[i] > 0.0 ? w[i] * std::exp(eta[i] - shift) : 0.0;
    }
    const std::vector<TimeGroup>& groups = data->groups;
    const std::vector<int>& by_stop = data->by_stop;
    const std::vector<int>& by_start = data->by_start;
    const int ng = static_cast<int>(groups.size());
    double s = 0.0, t = 0.0, loss = 0.0;
    std::size_t next_start = 0;
    for (int k = 0; k < ng; ++k) {
      const TimeGroup& g = groups[k];
      if (k == 0 || groups[k - 1].stratum != g.stratum) s = t = 0.0;
      for (int r = g.begin; r < g.end; ++r) {
        const int i = by_stop[r];
        s += u[i];
        t += u[i] * (eta[i] - shift);
      }
      if (start != nullptr) {
        // Rows of earlier strata are never at risk here.
        while (next_start < by_start.size() &&
               data->stratum_of[by_start[next_start]] < g.stratum) {
          ++next_start;
        }
        while (next_start < by_start.size() &&
               data->stratum_of[by_start[next_start]] == g.stratum &&
               start[by_start[next_start]] >= g.time) {
          const int i = by_start[next_start++];
          s -= u[i];
          t -= u[i] * (eta[i] - shift);
        }
      }
      risk[k] = risk_eta[k] = 0.0;
      if (g.d > 0.0) {
        // The events are in their own risk set: a sum that lost them to
        // the cancellation of the removals is held at least at theirs.
        double own = 0.0;
        for (int r = g.begin; r < g.end; ++r) {
          const int i = by_stop[r];
          if (status[i] == 1.0) {
            own += u[i];
            loss -= w[i] * (eta[i] - shift);
          }
        }
        risk[k] = std::max(s, own);
        risk_eta[k] = t;
        loss += g.d * (std::log(risk[k]) - std::log(g.d));
      }
    }
    loss_value = loss;
    if (derivatives) compute_derivatives();
  }

  // resid = -grad L and the Hessian's diagonal: row i is at risk at the
  // event times in (start_i, stop_i], so it takes the sums of d_k / S_k
  // and d_k / S_k^2 over them, from running sums over the groups.
  void compute_derivatives() {
    const std::vector<double>& w = prep->std.w;
    const std::vector<TimeGroup>& groups = data->groups;
    const int ng = static_cast<int>(groups.size());
    // a1[k], a2[k]: the sums over the groups of k's stratum at times <= its.
    std::vector<double> a1(ng), a2(ng);
    double c1 = 0.0, c2 = 0.0;
    for (int k = ng - 1; k >= 0; --k) {
      if (k == ng - 1 || groups[k + 1].stratum != groups[k].stratum) {
        c1 = c2 = 0.0;
      }
      if (groups[k].d > 0.0) {
        c1 += groups[k].d / risk[k];
        c2 += groups[k].d / (risk[k] * risk[k]);
      }
      a1[k] = c1;
      a2[k] = c2;
    }
    std::vector<double> s1(n), s2(n);
    for (int i = 0; i < n; ++i) {
      const int k = data->group_of[i];
      s1[i] = a1[k];
      s2[i] = a2[k];
    }
    if (problem->start != nullptr) {
      // Take off the times at or before the start: walking the starts
      // down, the first group (of the stratum) at a time <= start_i.
      const double* start = problem->start;
      const std::vector<int>& by_start = data->by_start;
      int k = 0;
      for (int i : by_start) {
        const int stratum = data->stratum_of[i];
        while (k < ng && (groups[k].stratum < stratum ||
                          (groups[k].stratum == stratum &&
                           groups[k].time > start[i]))) {
          ++k;
        }
        if (k < ng && groups[k].stratum == stratum) {
          s1[i] -= a1[k];
          s2[i] -= a2[k];
        }
      }
    }
    const double* status = problem->status;
    for (int i = 0; i < n; ++i) {
      if (!(w[i] > 0.0)) {
        resid[i] = hdiag[i] = 0.0;
        continue;
      }
      resid[i] = w[i] * status[i] - u[i] * s1[i];
      hdiag[i] = std::max(u[i] * s1[i] - u[i] * u[i] * s2[i], 0.0);
    }
    resid_total = 0.0;
    for (int i = 0; i < n; ++i) resid_total += resid[i];
  }

  double penalty_value(const std::vector<CoefPenalty>& pen) const {
    double s = 0.0;
    for (int j = 0; j < m; ++j) {
      if (b[j] != 0.0) s += pen[j].value(b[j]);
    }
    return s;
  }

  // g_j = x~_j' (-grad L).
  double gradient(int j) const {
    const Standardized& st = prep->std;
    const int col = st.cols[j];
    if (centres_by_rows(st, j)) {
      return st.x->centred_dot(col, st.centre[j], nullptr, resid.data()) /
             st.scale[j];
    }
    return (st.x->dot(col, resid.data()) - st.centre[j] * resid_total) /
           st.scale[j];
  }

  // The Hessian of L along the standardised columns `cols` (k x k,
  // column-major, both triangles): sum_k d_k times the covariance of those
  // columns under the risk set's distribution u / S_k, from running sums
  // of u x~ and u x~ x~' over the sorted rows, O(n k^2).
  void set_hessian(const std::vector<int>& cols, std::vector<double>& h) const {
    const Standardized& st = prep->std;
    const int k = static_cast<int>(cols.size());
    std::vector<double> z(static_cast<std::size_t>(n) * k, 0.0);
    for (int a = 0; a < k; ++a) {
      const int j = cols[a];
      double* column = z.data() + static_cast<std::size_t>(a) * n;
      if (centres_by_rows(st, j)) {
        st.x->centred_axpy(st.cols[j], 1.0 / st.scale[j], st.centre[j], column);
      } else {
        st.x->axpy(st.cols[j], 1.0 / st.scale[j], column);
        const double c = st.centre[j] / st.scale[j];
        for (int i = 0; i < n; ++i) column[i] -= c;
      }
    }
    h.assign(static_cast<std::size_t>(k) * k, 0.0);
    std::vector<double> v(k), mm(static_cast<std::size_t>(k) * k);
    auto add_row = [&](int i, double sign) {
      const double ui = sign * u[i];
      if (ui == 0.0) return;
      for (int a = 0; a < k; ++a) {
        const double za = z[static_cast<std::size_t>(a) * n + i];
        v[a] += ui * za;
        const double uza = ui * za;
        for (int c = 0; c <= a; ++c) {
          mm[static_cast<std::size_t>(a) * k + c] +=
              uza * z[static_cast<std::size_t>(c) * n + i];
        }
      }
    };
    const std::vector<TimeGroup>& groups = data->groups;
    const std::vector<int>& by_start = data->by_start;
    std::size_t next_start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const TimeGroup& grp = groups[g];
      if (g == 0 || groups[g - 1].stratum != grp.stratum) {
        std::fill(v.begin(), v.end(), 0.0);
        std::fill(mm.begin(), mm.end(), 0.0);
      }
      for (int r = grp.begin; r < grp.end; ++r) add_row(data->by_stop[r], 1.0);
      if (problem->start != nullptr) {
        while (next_start < by_start.size() &&
               data->stratum_of[by_start[next_start]] < grp.stratum) {
          ++next_start;
        }
        while (next_start < by_start.size() &&
               data->stratum_of[by_start[next_start]] == grp.stratum &&
               problem->start[by_start[next_start]] >= grp.time) {
          add_row(by_start[next_start++], -1.0);
        }
      }
      if (!(grp.d > 0.0)) continue;
      const double f1 = grp.d / risk[g];
      const double f2 = f1 / risk[g];
      for (int a = 0; a < k; ++a) {
        for (int c = 0; c <= a; ++c) {
          h[static_cast<std::size_t>(a) * k + c] +=
              f1 * mm[static_cast<std::size_t>(a) * k + c] - f2 * v[a] * v[c];
        }
      }
    }
    for (int a = 0; a < k; ++a) {
      for (int c = 0; c < a; ++c) {
        h[static_cast<std::size_t>(c) * k + a] =
            h[static_cast<std::size_t>(a) * k + c];
      }
    }
  }

  // The upper bound on L*(c grad L) from the decomposition above.
  double conjugate_bound(double c) const {
    const std::vector<double>& w = prep->std.w;
    const double* status = problem->status;
    const std::vector<TimeGroup>& groups = data->groups;
    const double log_c = c > 0.0 ? std::log(c) : 0.0;
    double total = 0.0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const TimeGroup& g = groups[k];
      if (!(g.d > 0.0)) continue;
      const double s = risk[k];
      const double log_s = std::log(s);
      double term = std::log(g.d);
      if (c > 0.0) term += c * (risk_eta[k] / s + log_c - log_s);
      for (int r = g.begin; r < g.end; ++r) {
        const int i = data->by_stop[r];
        if (status[i] != 1.0 || !(w[i] > 0.0)) continue;
        const double share = c * u[i] / s;
        const double q = share + (1.0 - c) * w[i] / g.d;
        if (q > 0.0) term += q * std::log(q / w[i]);
        if (share > 0.0) term -= share * (log_c + (eta[i] - shift) - log_s);
      }
      total += g.d * term;
    }
    return total;
  }
};

// One proximal Newton step on the set: the quadratic model of L
// (quadratic_step.h) with the Hessian's diagonal as weights, and a free
// shift of eta (which L ignores), solved to `tol`; the step is halved while
// the objective rises. `stalled` counts the sweeps that earlier steps spent
// on models they left unsolved, as for the GLMs. Returns the sweeps spent
// (-1 if stopped).
long long newton_step(CoxState& s, const std::vector<int>& set,
                      double lambda, double alpha, double tol,
                      long long budget, const StopCheck& stop,
                      Algorithm algorithm, long long* stalled) {
  const Prepared& prep = *s.prep;
  const Standardized& st = prep.std;
  const int n = s.n;
  const int k = static_cast<int>(set.size());
  QuadraticModel q;
  q.set = &set;
  q.b = &s.b;
  q.weights.resize(n);
  q.working.resize(n);
  for (int i = 0; i < n; ++i) {
    // A row whose every risk share underflowed still pulls through its
    // gradient: its weight is kept off 0 so that its working residual
    // stays finite.
    double h = s.hdiag[i];
    if (st.w[i] > 0.0) h = std::max(h, 1e-12 * st.w[i]);
    q.weights[i] = h;
    q.working[i] = h > 0.0 ? s.resid[i] / h : 0.0;
  }
  q.shift = true;
  q.exact_curvature = false;
  q.lambda = lambda;
  q.alpha = alpha;
  q.tol = tol;
  q.budget = budget;
  q.algorithm = algorithm;
  const QuadraticSolution step =
      solve_quadratic_model(prep, std::move(q), stop, stalled);
  if (!step.formed || step.sweeps < 0) return step.sweeps;
  const std::vector<double>& start = step.start;
  const std::vector<double>& next = step.next;
  std::vector<CoefPenalty> full;
  penalties_at(prep, alpha, lambda, full);
  const double before = s.loss_value + s.penalty_value(full);
  double t = 1.0;
  for (int halving = 0; halving < 30; ++halving) {
    for (int a = 0; a < k; ++a) {
      s.b[set[a]] = start[a] + t * (next[a] - start[a]);
    }
    s.compute_eta();
    const double after = s.loss_value + s.penalty_value(full);
    if (after <= before + step_slack(before, tol)) break;
    t *= 0.5;
    if (halving == 29) {
      for (int a = 0; a < k; ++a) s.b[set[a]] = start[a];
      s.compute_eta();
    }
  }
  return step.sweeps;
}

// The most columns and the most entries (rows times columns) of a Newton
// step with the exact Hessian.
constexpr int kMostExactColumns = 500;
constexpr double kMostExactEntries = 5e7;
// The relative rounding of the objective summed over many rows.
constexpr double kObjectiveRounding = 1e-14;

// One Newton step with the exact Hessian on the columns `cols` (free
// coefficients), the signs of those with an l1 penalty held: the step
// stops at the first coefficient that reaches zero or a limit, and is
// halved while the objective rises. The diagonal quadratic model of
// newton_step() converges only linearly, so its solutions carry gradients
// accurate to the square root of the objective's digits; this step brings
// them to full precision, which the certificate needs. Returns whether it
// moved.
bool exact_newton(CoxState& s, const std::vector<int>& cols,
                  const std::vector<CoefPenalty>& pen,
                  const std::vector<CoefPenalty>& full) {
  const int k = static_cast<int>(cols.size());
  if (k == 0 || k > kMostExactColumns ||
      static_cast<double>(k) * s.n > kMostExactEntries) {
    return false;
  }
  std::vector<double> h;
  s.set_hessian(cols, h);
  std::vector<double> d(k);
  for (int a = 0; a < k; ++a) {
    const int j = cols[a];
    const double b = s.b[j];
    const CoefPenalty& p = pen[a];
    h[static_cast<std::size_t>(a) * k + a] += p.k;
    d[a] = s.gradient(j) - p.k * b -
           (b > 0.0 ? p.a : b < 0.0 ? -p.a : 0.0);
  }
  cholesky(h, k);
  cholesky_solve(h, k, d.data());
  double t = 1.0;
  for (int a = 0; a < k; ++a) {
    if (!std::isfinite(d[a])) return false;
    const double b = s.b[cols[a]];
    const double next = b + d[a];
    double reach = 1.0;
    if (pen[a].a > 0.0 && ((b > 0.0 && next < 0.0) || (b < 0.0 && next > 0.0))) {
      reach = -b / d[a];
    } else if (next > pen[a].upper) {
      reach = (pen[a].upper - b) / d[a];
    } else if (next < pen[a].lower) {
      reach = (pen[a].lower - b) / d[a];
    }
    t = std::min(t, reach);
  }
  if (!(t > 0.0)) return false;
  std::vector<double> start(k);
  for (int a = 0; a < k; ++a) start[a] = s.b[cols[a]];
  const double before = s.loss_value + s.penalty_value(full);
  for (int halving = 0; halving < 30; ++halving, t *= 0.5) {
    for (int a = 0; a < k; ++a) {
      double next = start[a] + t * d[a];
      // Never past zero (for an l1 penalty) or a limit by rounding.
      if (pen[a].a > 0.0 && (next > 0.0) != (start[a] > 0.0)) next = 0.0;
      next = std::min(std::max(next, pen[a].lower), pen[a].upper);
      s.b[cols[a]] = next;
    }
    s.compute_eta();
    // Near the solution the step lowers the objective by less than the
    // rounding of its sum over the rows: a rise within that rounding is
    // no rise.
    const double after = s.loss_value + s.penalty_value(full);
    if (after <= before + kObjectiveRounding * std::fabs(before)) return true;
  }
  for (int a = 0; a < k; ++a) s.b[cols[a]] = start[a];
  s.compute_eta();
  return false;
}

class CoxFamily : public PathFamily {
 public:
  CoxFamily(const PathProblem& problem, const Prepared* prep,
            Algorithm algorithm)
      : problem_(&problem), prep_(prep), algorithm_(algorithm) {
    if (problem.status == nullptr) {
      throw std::invalid_argument("a Cox model needs the status of each row");
    }
    data_ = sort_response(problem, prep->std.w);
    CoxState& s = s_;
    s.problem = &problem;
    s.prep = prep;
    s.data = &data_;
    s.n = problem.x->n();
    s.m = static_cast<int>(prep->std.cols.size());
    s.b.assign(s.m, 0.0);
    s.eta.assign(s.n, 0.0);
    s.u.assign(s.n, 0.0);
    s.risk.assign(data_.groups.size(), 0.0);
    s.risk_eta.assign(data_.groups.size(), 0.0);
    s.resid.assign(s.n, 0.0);
    s.hdiag.assign(s.n, 0.0);
    s.compute_eta();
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

  // Without an event weight there is nothing to explain.
  bool flat() const override { return !(data_.event_weight > 0.0); }
  double null_deviance() const override { return null_deviance_; }
  double deviance_ratio() const override {
    return null_deviance_ > 0.0 ? 1.0 - deviance() / null_deviance_ : 0.0;
  }
  // glmnet's rules for a Cox path: the deviance ratio past 0.99, or
  // (unless a coefficient has a limit at 0) grown by less than 0.1% of
  // itself over the last five penalties.
  bool deviance_settled(const std::vector<double>& ratios,
                        bool growth) const override {
    const double last = ratios.back();
    if (last > kCoxDevianceMax) return true;
    if (!growth || ratios.size() < 2) return false;
    const std::size_t back = ratios.size() >= 5 ? ratios.size() - 5 : 0;
    return last - ratios[back] < kCoxGrowth * last;
  }

  void all_gradients(double* g) override {
    for (int j = 0; j < s_.m; ++j) g[j] = s_.gradient(j);
  }
  void some_gradients(const std::vector<int>& cols, double* g) override {
    for (int j : cols) g[j] = s_.gradient(j);
  }

  InnerOutcome solve(const std::vector<CoefPenalty>& /*penalty*/,
                     double lambda, const std::vector<int>& set, double tol,
                     long long budget, const StopCheck& stop) override {
    InnerOutcome o;
    const long long spent =
        newton_step(s_, set, lambda, problem_->alpha, tol, budget, stop,
                    algorithm_, &stalled_sweeps_);
    if (spent < 0) {
      o.stopped = true;
      return o;
    }
    o.sweeps = spent;
    o.converged = true;
    return o;
  }

  // A Newton step with the exact Hessian on the support.
  void accelerate(const std::vector<CoefPenalty>& penalty,
                  const std::vector<int>& set) override {
    std::vector<int> support;
    std::vector<CoefPenalty> pen;
    for (int j : set) {
      if (free_coefficient(s_.b[j], penalty[j])) {
        support.push_back(j);
        pen.push_back(penalty[j]);
      }
    }
    exact_newton(s_, support, pen, penalty);
  }

  void settle(const std::vector<CoefPenalty>& penalty,
              double /*lambda*/) override {
    settle_columns(penalty, true);
  }

  double start_tolerance(double thresh,
                         double /*previous_objective*/) const override {
    return std::max(0.1 * thresh * (s_.loss_value + 1e-300), 1e-300);
  }

  GapReport gap(double /*lambda*/, const std::vector<CoefPenalty>& penalty,
                const std::vector<double>& g,
                const std::vector<int>* only) override {
    if (only == nullptr) {
      if (static_cast<int>(all_.size()) != s_.m) {
        all_.resize(s_.m);
        std::iota(all_.begin(), all_.end(), 0);
      }
      only = &all_;
    }
    GapReport report;
    report.primal = s_.loss_value + s_.penalty_value(penalty);
    double c = 1.0;
    for (int j : *only) {
      if (!exact_[j]) c = std::min(c, penalty[j].finite_scale(g[j]));
    }
    double dual = -s_.conjugate_bound(c);
    for (int i = 0; i < s_.n; ++i) dual -= c * s_.resid[i] * s_.offset(i);
    for (int j : *only) {
      if (!exact_[j]) dual -= penalty[j].conjugate(c * g[j]);
    }
    report.dual = dual;
    report.gap = report.primal - dual;
    report.relative =
        report.primal > 0.0 ? std::max(report.gap, 0.0) / report.primal : 0.0;
    if (std::isnan(report.relative) || std::isnan(report.primal)) {
      report.gap = report.relative = std::numeric_limits<double>::infinity();
    }
    return report;
  }

  const std::vector<double>& beta() const override { return s_.b; }
  double intercept_base() const override { return 0.0; }

 private:
  // The unpenalised columns strictly inside their limits, and (with
  // `negligible`) those whose penalty is too small to tell from rounding,
  // are solved with the others held until their gradients vanish; the
  // certificate leaves them out of its dual point, as for the GLMs.
  void settle_columns(const std::vector<CoefPenalty>& penalty,
                      bool negligible) {
    const Prepared& prep = *prep_;
    std::fill(exact_.begin(), exact_.end(), 0);
    s_.compute_eta();
    std::vector<int> free_columns =
        columns_solved_exactly(prep, s_.b, penalty, negligible);
    if (free_columns.empty()) return;
    // Newton's method with no penalty on these columns (their limits
    // kept) until a step no longer moves them; by the diagonal model when
    // they are too many for the exact Hessian.
    const StopCheck never;
    std::vector<CoefPenalty> unpenalised(free_columns.size());
    for (std::size_t a = 0; a < free_columns.size(); ++a) {
      const int j = free_columns[a];
      unpenalised[a] = CoefPenalty{0.0, 0.0, prep.lower[j], prep.upper[j]};
    }
    // Its own stall count: these models, asked for no tolerance, always
    // stall, and would send the path's next models to Newton early.
    long long stalled = 0;
    for (int step = 0; step < kMostExactSteps; ++step) {
      std::vector<double> before(free_columns.size());
      for (std::size_t a = 0; a < free_columns.size(); ++a) {
        before[a] = s_.b[free_columns[a]];
      }
      if (!exact_newton(s_, free_columns, unpenalised, penalty)) {
        newton_step(s_, free_columns, 0.0, problem_->alpha, 1e-300, 50,
                    never, algorithm_, &stalled);
      }
      double largest = 0.0;
      for (std::size_t a = 0; a < free_columns.size(); ++a) {
        const double b = s_.b[free_columns[a]];
        largest = std::max(largest,
                           std::fabs(b - before[a]) / (1.0 + std::fabs(b)));
      }
      if (largest <= 1e-14) break;
    }
    // A column the solve carried onto a limit is an ordinary coefficient
    // again.
    for (int j : free_columns) {
      if (s_.b[j] > prep.lower[j] && s_.b[j] < prep.upper[j]) exact_[j] = 1;
    }
  }

  // Twice the loss on the user's scale of weights (glmnet's deviance).
  double deviance() const {
    return 2.0 * prep_->weight_total * s_.loss_value;
  }

  const PathProblem* problem_;
  const Prepared* prep_;
  Algorithm algorithm_;
  CoxData data_;
  CoxState s_;
  double null_deviance_ = 0.0;
  std::vector<char> exact_;
  std::vector<int> all_;
  // Sweeps spent on quadratic models left unsolved since one was last
  // solved by sweeps alone (quadratic_step.h).
  long long stalled_sweeps_ = 0;
};

}  // namespace

std::unique_ptr<PathFamily> cox_family(const PathProblem& problem,
                                       const Prepared* prep,
                                       Algorithm algorithm) {
  return std::unique_ptr<PathFamily>(new CoxFamily(problem, prep, algorithm));
}

}  // namespace path
}  // namespace kovra
