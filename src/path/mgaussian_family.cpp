// mgaussian_family.cpp: see mgaussian_family.h.
//
// Notation: y~ the responses less the offset, centred with an intercept;
// residuals r_k = y~_k - X~ b_k (n x K, column by column); weights w
// summing to 1; g_jk = x~_j' W r_k, minus the gradient along (j, k).
//
// The solver is block coordinate descent over the columns: the loss is
// separable across the responses with the same curvature H_jj for each,
// so the exact minimiser of a column's K coefficients, the others held,
// is the group soft-threshold of u = H_jj b_j + g_j:
//   b_j = u (1 - a / |u|)_+ / (H_jj + k).
// With at least twice as many rows as columns the steps update the
// gradients of every column through the Gram's columns (formed when a
// column first moves) rather than the residuals, m K rather than n K per
// step; the residuals and the gradients are formed afresh from the
// coefficients before every certificate.
//
// The certificate is least squares' dual with the dual point rho = c r:
//   D = c <r, y~>_W - c^2 |r|_W^2 / 2 - sum_j h_j*(c g_j),
// h_j* the group penalty's conjugate, (|s| - a)_+^2 / 2k, or +Inf beyond a
// without a ridge part; c the best in [0, c_max], c_max the largest scale
// that keeps every conjugate finite. Columns with no penalty at all
// (penalty factor 0, or lambda 0) have an infinite conjugate away from 0,
// so they are solved exactly (the residual made orthogonal to them) before
// a certificate and left out of the dual's sum.
#include "mgaussian_family.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cholesky.h"
#include "gaussian_model.h"

namespace kovra {
namespace path {

namespace {

// glmnet's least-squares rule for a generated sequence: the explained
// fraction grew by less than this relative to itself.
constexpr double kRelativeGrowth = 1e-5;
// Sweeps per call of solve(), so that the driver can look between them.
constexpr long long kSweepsPerRound = 1000;
// Columns solved exactly at most (their Gram is formed value by value).
constexpr int kMostExactColumns = 2000;
// Gram columns are kept only below this many included columns.
constexpr int kMostGramColumns = 4000;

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

class MGaussianFamily : public PathFamily {
 public:
  MGaussianFamily(const PathProblem& problem, const Prepared* prep)
      : prep_(prep),
        n_(problem.x->n()),
        m_(static_cast<int>(prep->std.cols.size())),
        K_(problem.responses) {
    if (K_ < 2) throw std::invalid_argument("mgaussian needs 2 responses");
    for (int j = 0; j < m_; ++j) {
      if (!std::isinf(prep->lower[j]) || !std::isinf(prep->upper[j])) {
        throw std::invalid_argument(
            "mgaussian takes no limits on the coefficients");
      }
    }
    const std::vector<double>& w = prep->std.w;
    const std::size_t cells = static_cast<std::size_t>(n_) * K_;
    response_.assign(cells, 0.0);
    y_mean_.assign(K_, 0.0);
    double y_scale = 0.0;
    for (int k = 0; k < K_; ++k) {
      double* yk = response_.data() + static_cast<std::size_t>(k) * n_;
      for (int i = 0; i < n_; ++i) {
        const std::size_t at = i + static_cast<std::size_t>(k) * n_;
        yk[i] = problem.y[at] - (problem.offset ? problem.offset[at] : 0.0);
        if (!std::isfinite(yk[i])) {
          throw std::invalid_argument("mgaussian responses must be finite");
        }
        if (w[i] > 0.0) y_scale = std::max(y_scale, std::fabs(yk[i]));
      }
      if (problem.intercept) {
        for (int i = 0; i < n_; ++i) y_mean_[k] += w[i] * yk[i];
        for (int i = 0; i < n_; ++i) yk[i] -= y_mean_[k];
      }
      for (int i = 0; i < n_; ++i) null_squares_ += w[i] * yk[i] * yk[i];
    }
    flat_ = !(std::sqrt(null_squares_) > 1e-13 * y_scale);
    b_.assign(static_cast<std::size_t>(m_) * K_, 0.0);
    exact_.assign(m_, 0);
    resid_ = response_;
    resid_sum_.assign(K_, 0.0);
    sum_residuals();
    gram_ = n_ >= 2 * m_ && m_ <= kMostGramColumns;
    if (gram_) {
      gram_columns_.resize(m_);
      refresh_gradients();
    }
  }

  int width() const override { return K_; }
  bool grouped() const override { return true; }

  long long fit_null(long long /*budget*/, const StopCheck& stop) override {
    if (prep_->zero_penalty.empty()) return 0;
    solve_exactly(prep_->zero_penalty);
    refresh_gradients();
    return stop() ? -1 : 1;
  }
  bool flat() const override { return flat_; }
  double null_deviance() const override {
    return prep_->weight_total * null_squares_;
  }
  double deviance_ratio() const override {
    return null_squares_ > 0.0 ? 1.0 - residual_squares() / null_squares_
                               : 0.0;
  }
  bool deviance_settled(const std::vector<double>& ratios,
                        bool growth) const override {
    const double ratio = ratios.back();
    const double previous =
        ratios.size() > 1 ? ratios[ratios.size() - 2] : 0.0;
    return growth && ratio - previous < kRelativeGrowth * ratio;
  }

  // (With the Gram the kept gradients are fresh: every call follows a
  // settle() or fit_null().)
  void all_gradients(double* g) override {
    if (gram_) {
      std::copy(grad_.begin(), grad_.end(), g);
      return;
    }
    for (int j = 0; j < m_; ++j) column_gradients(j, g);
  }
  void some_gradients(const std::vector<int>& cols, double* g) override {
    for (int j : cols) {
      if (gram_) {
        for (int k = 0; k < K_; ++k) g[j * K_ + k] = grad_[j * K_ + k];
      } else {
        column_gradients(j, g);
      }
    }
  }
  bool gradients_free() const override { return gram_; }

  InnerOutcome solve(const std::vector<CoefPenalty>& penalty,
                     double /*lambda*/, const std::vector<int>& set,
                     double tol, long long budget,
                     const StopCheck& stop) override {
    InnerOutcome o;
    const long long round = std::min(budget, kSweepsPerRound);
    std::vector<int> active;
    while (o.sweeps < round) {
      const double change = sweep(penalty, set);
      ++o.sweeps;
      if (stop()) {
        o.stopped = true;
        return o;
      }
      if (change < tol) {
        o.converged = true;
        break;
      }
      // Most of the work is on the non-zero columns, and zeros rarely
      // move: sweep those alone until they settle, as glmnet does.
      active.clear();
      for (int j : set) {
        if (nonzero(j)) active.push_back(j);
      }
      while (o.sweeps < round) {
        const double inner = sweep(penalty, active);
        ++o.sweeps;
        if (stop()) {
          o.stopped = true;
          return o;
        }
        if (inner < tol) break;
      }
    }
    return o;
  }

  // The residuals from the coefficients afresh, and the columns without
  // any penalty solved exactly (the certificate's dual point must be
  // orthogonal to them).
  void settle(const std::vector<CoefPenalty>& penalty,
              double /*lambda*/) override {
    recompute_residuals();
    std::fill(exact_.begin(), exact_.end(), 0);
    std::vector<int> free_columns;
    for (int j = 0; j < m_; ++j) {
      if (penalty[j].a == 0.0 && penalty[j].k == 0.0) free_columns.push_back(j);
    }
    if (!free_columns.empty() &&
        static_cast<int>(free_columns.size()) <= kMostExactColumns) {
      solve_exactly(free_columns);
    }
    refresh_gradients();
  }

  double start_tolerance(double thresh,
                         double /*previous_objective*/) const override {
    return std::max(0.1 * thresh * (0.5 * residual_squares() + 1e-300),
                    1e-300);
  }

  GapReport gap(double /*lambda*/, const std::vector<CoefPenalty>& penalty,
                const std::vector<double>& g,
                const std::vector<int>* only) override {
    if (static_cast<int>(all_.size()) != m_) {
      all_.resize(m_);
      for (int j = 0; j < m_; ++j) all_[j] = j;
    }
    const std::vector<int>& list = only != nullptr ? *only : all_;
    const std::vector<double>& w = prep_->std.w;
    const double squares = residual_squares();
    GapReport report;
    report.primal = 0.5 * squares + penalty_value(penalty);
    double along = 0.0;  // <r, y~>_W
    for (int k = 0; k < K_; ++k) {
      const double* r = resid_.data() + static_cast<std::size_t>(k) * n_;
      const double* y = response_.data() + static_cast<std::size_t>(k) * n_;
      for (int i = 0; i < n_; ++i) along += w[i] * r[i] * y[i];
    }
    std::vector<double> size(list.size());
    double c_max = 1.0;
    for (std::size_t a = 0; a < list.size(); ++a) {
      const int j = list[a];
      double s = 0.0;
      for (int k = 0; k < K_; ++k) s += g[j * K_ + k] * g[j * K_ + k];
      size[a] = std::sqrt(s);
      if (!exact_[j]) {
        c_max = std::min(c_max, group_finite_scale(penalty[j], size[a]));
      }
    }
    auto dual_at = [&](double c) {
      double d = c * along - 0.5 * c * c * squares;
      for (std::size_t a = 0; a < list.size(); ++a) {
        const int j = list[a];
        if (!exact_[j]) d -= group_conjugate(penalty[j], c * size[a]);
      }
      return d;
    };
    double c = squares > 0.0 ? along / squares : c_max;
    c = std::min(std::max(c, 0.0), c_max);
    report.dual = std::max(dual_at(c), dual_at(c_max));
    const double gap = report.primal - report.dual;
    report.relative =
        report.primal > 0.0 ? std::max(gap, 0.0) / report.primal : 0.0;
    report.gap = report.relative * report.primal;
    if (std::isnan(report.relative) || std::isnan(report.primal)) {
      report.gap = report.relative = std::numeric_limits<double>::infinity();
    }
    return report;
  }

  const std::vector<double>& beta() const override { return b_; }
  double intercept_base() const override { return y_mean_[0]; }
  void intercept_bases(double* out) const override {
    std::copy(y_mean_.begin(), y_mean_.end(), out);
  }

 private:
  bool nonzero(int j) const {
    for (int k = 0; k < K_; ++k) {
      if (b_[j * K_ + k] != 0.0) return true;
    }
    return false;
  }

  double residual_squares() const {
    const std::vector<double>& w = prep_->std.w;
    double s = 0.0;
    for (int k = 0; k < K_; ++k) {
      const double* r = resid_.data() + static_cast<std::size_t>(k) * n_;
      for (int i = 0; i < n_; ++i) s += w[i] * r[i] * r[i];
    }
    return s;
  }

  double penalty_value(const std::vector<CoefPenalty>& pen) const {
    double s = 0.0;
    for (int j = 0; j < m_; ++j) {
      double squares = 0.0;
      for (int k = 0; k < K_; ++k) squares += b_[j * K_ + k] * b_[j * K_ + k];
      if (squares > 0.0) {
        s += pen[j].a * std::sqrt(squares) + 0.5 * pen[j].k * squares;
      }
    }
    return s;
  }

  void sum_residuals() {
    const std::vector<double>& w = prep_->std.w;
    for (int k = 0; k < K_; ++k) {
      const double* r = resid_.data() + static_cast<std::size_t>(k) * n_;
      double s = 0.0;
      for (int i = 0; i < n_; ++i) s += w[i] * r[i];
      resid_sum_[k] = s;
    }
  }

  // x~_j' W v, with `v_sum` = sum_i w_i v_i.
  double column_dot(int j, const double* v, double v_sum) const {
    const Standardized& st = prep_->std;
    if (centres_by_rows(st, j)) {
      return st.x->centred_dot(st.cols[j], st.centre[j], st.w.data(), v) /
             st.scale[j];
    }
    return (st.x->dot_weighted(st.cols[j], st.w.data(), v) -
            st.centre[j] * v_sum) /
           st.scale[j];
  }

  // From the residuals.
  double gradient(int j, int k) const {
    return column_dot(j, resid_.data() + static_cast<std::size_t>(k) * n_,
                      resid_sum_[k]);
  }

  // The kept gradients from the residuals (with the Gram).
  void refresh_gradients() {
    if (!gram_) return;
    grad_.resize(static_cast<std::size_t>(m_) * K_);
    for (int j = 0; j < m_; ++j) column_gradients(j, grad_.data());
  }

  // Column j of the Gram, x~_l' W x~_j for every l, formed once.
  const std::vector<double>& gram_column(int j) {
    std::vector<double>& column = gram_columns_[j];
    if (!column.empty()) return column;
    const Standardized& st = prep_->std;
    std::vector<double> xj(n_, 0.0);
    if (centres_by_rows(st, j)) {
      st.x->centred_axpy(st.cols[j], 1.0 / st.scale[j], st.centre[j],
                         xj.data());
    } else {
      st.x->axpy(st.cols[j], 1.0 / st.scale[j], xj.data());
      const double shift = -st.centre[j] / st.scale[j];
      for (int i = 0; i < n_; ++i) xj[i] += shift;
    }
    double sum = 0.0;
    for (int i = 0; i < n_; ++i) sum += st.w[i] * xj[i];
    column.resize(m_);
    for (int l = 0; l < m_; ++l) column[l] = column_dot(l, xj.data(), sum);
    return column;
  }

  void column_gradients(int j, double* g) const {
    for (int k = 0; k < K_; ++k) g[j * K_ + k] = gradient(j, k);
  }

  // r_k -= d x~_j.
  void move(int j, int k, double d) {
    const Standardized& st = prep_->std;
    double* r = resid_.data() + static_cast<std::size_t>(k) * n_;
    const double a = -d / st.scale[j];
    if (centres_by_rows(st, j)) {
      st.x->centred_axpy(st.cols[j], a, st.centre[j], r);
    } else {
      st.x->axpy(st.cols[j], a, r);
      const double shift = -a * st.centre[j];
      if (shift != 0.0) {
        for (int i = 0; i < n_; ++i) r[i] += shift;
      }
    }
    resid_sum_[k] += a * (st.mean[j] - st.centre[j]);
  }

  // One sweep of exact block steps over `cols`; returns the largest
  // H_jj |change|^2.
  double sweep(const std::vector<CoefPenalty>& penalty,
               const std::vector<int>& cols) {
    const Standardized& st = prep_->std;
    std::vector<double> u(K_);
    double largest = 0.0;
    for (int j : cols) {
      const double h = st.curvature[j];
      double norm = 0.0;
      for (int k = 0; k < K_; ++k) {
        const double g = gram_ ? grad_[j * K_ + k] : gradient(j, k);
        u[k] = h * b_[j * K_ + k] + g;
        norm += u[k] * u[k];
      }
      norm = std::sqrt(norm);
      const CoefPenalty& pen = penalty[j];
      const double factor =
          norm > pen.a ? (1.0 - pen.a / norm) / (h + pen.k) : 0.0;
      double change = 0.0;
      for (int k = 0; k < K_; ++k) {
        const double target = factor * u[k];
        const double d = target - b_[j * K_ + k];
        if (d == 0.0) continue;
        change += d * d;
        if (gram_) {
          const std::vector<double>& column = gram_column(j);
          for (int l = 0; l < m_; ++l) grad_[l * K_ + k] -= column[l] * d;
        } else {
          move(j, k, d);
        }
        b_[j * K_ + k] = target;
      }
      largest = std::max(largest, h * change);
    }
    return largest;
  }

  void recompute_residuals() {
    resid_ = response_;
    for (int j = 0; j < m_; ++j) {
      for (int k = 0; k < K_; ++k) {
        const double v = b_[j * K_ + k];
        if (v != 0.0) move(j, k, v);
      }
    }
    sum_residuals();
  }

  // Least squares on `cols` with the others held: G_cc d_k = g_ck for
  // each response (twice, the second clearing the first's rounding).
  void solve_exactly(const std::vector<int>& cols) {
    const Standardized& st = prep_->std;
    const int count = static_cast<int>(cols.size());
    std::vector<std::vector<double>> xs(count);
    for (int a = 0; a < count; ++a) {
      const int j = cols[a];
      if (st.x->centres_exactly()) {
        xs[a].assign(n_, 0.0);
        st.x->centred_axpy(st.cols[j], 1.0 / st.scale[j], st.centre[j],
                           xs[a].data());
      } else {
        xs[a].assign(n_, -st.centre[j] / st.scale[j]);
        st.x->axpy(st.cols[j], 1.0 / st.scale[j], xs[a].data());
      }
    }
    const std::vector<double>& w = st.w;
    std::vector<double> gram(static_cast<std::size_t>(count) * count);
    for (int a = 0; a < count; ++a) {
      for (int c = 0; c <= a; ++c) {
        double s = 0.0;
        for (int i = 0; i < n_; ++i) s += w[i] * xs[a][i] * xs[c][i];
        gram[static_cast<std::size_t>(a) * count + c] = s;
        gram[static_cast<std::size_t>(c) * count + a] = s;
      }
    }
    if (!cholesky(gram, count)) return;
    std::vector<double> step(count);
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < K_; ++k) {
        for (int a = 0; a < count; ++a) step[a] = gradient(cols[a], k);
        cholesky_solve(gram, count, step.data());
        for (int a = 0; a < count; ++a) {
          if (!std::isfinite(step[a])) return;
          b_[cols[a] * K_ + k] += step[a];
        }
      }
      recompute_residuals();
    }
    for (int j : cols) exact_[j] = 1;
  }

  const Prepared* prep_;
  int n_, m_, K_;
  std::vector<double> response_;   // y~, n x K
  std::vector<double> y_mean_;     // K
  std::vector<double> b_;          // m x K, j K + k
  std::vector<double> resid_;      // n x K
  std::vector<double> resid_sum_;  // sum_i w_i r_ik
  double null_squares_ = 0.0;
  bool flat_ = false;
  // Steps through the Gram: its columns (empty until formed) and the
  // gradients g_jk, j K + k, kept up to date by every step.
  bool gram_ = false;
  std::vector<std::vector<double>> gram_columns_;
  std::vector<double> grad_;
  std::vector<char> exact_;        // columns solved exactly at the last settle
  std::vector<int> all_;
};

}  // namespace

std::unique_ptr<PathFamily> mgaussian_family(const PathProblem& problem,
                                             const Prepared* prep) {
  return std::unique_ptr<PathFamily>(new MGaussianFamily(problem, prep));
}

}  // namespace path
}  // namespace kovra
