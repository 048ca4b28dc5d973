// test_path_support.cpp: see test_path_support.h.
#include "test_path_support.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kovra_path_test {

namespace kp = kovra::path;
// The reference calculations run in long double, which on some platforms is no wider than double.
typedef long double real;

// Unsigned overflow supplies the modulus, so the same seed replays the same sequence. One call
// advances the state by exactly one step.
double Stream::uniform() {
  // Knuth's MMIX linear congruential generator; the top 53 bits.
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  // The divisor is 2^53. Adding 0.5 keeps the result above 0, so normal() can take its logarithm;
  // the largest draw may round up to exactly 1, where the logarithm is 0.
  return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
}

// Box-Muller transform, keeping the cosine half only, so one normal draw uses two uniforms.
double Stream::normal() {
  // Two separate statements fix which draw feeds the radius and which the angle; inside one
  // expression the order of the calls would be unspecified.
  const double u = uniform();
  const double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// The stream fills the whole of x first and then gives one noise draw per row. Changing that
// order, or adding a draw in between, changes the data that a seed stands for. Only the first
// seven columns can carry signal, and two of those have coefficient 0.
PathCase gaussian_case(const std::string& name, int n, int p,
                       unsigned long long seed) {
  PathCase c;
  c.name = name;
  c.n = n;
  c.p = p;
  Stream s(seed);
  c.x.resize(static_cast<std::size_t>(n) * p);
  for (double& v : c.x) v = s.normal();
  const double b[] = {2.0, -1.5, 1.0, 0.0, 0.5, 0.0, -0.75};
  c.y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p && j < 7; ++j) c.y[i] += c.at(i, j) * b[j];
    c.y[i] += 0.5 * s.normal();
  }
  return c;
}

Csc to_csc(const std::vector<double>& x, int n, int p) {
  Csc m;
  m.p.push_back(0);
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) {
      const double v = x[static_cast<std::size_t>(j) * n + i];
      if (v != 0.0) {
        m.i.push_back(i);
        m.x.push_back(v);
      }
    }
    m.p.push_back(static_cast<int>(m.x.size()));
  }
  return m;
}

// The problem holds pointers into the vectors of c, so c must outlive this object and its vectors
// must not be resized meanwhile. The sparse arrays live in csc_, which is filled before the design
// takes their addresses.
EngineProblem::EngineProblem(const PathCase& c, bool sparse) {
  if (sparse) {
    csc_ = to_csc(c.x, c.n, c.p);
    design_.reset(new kp::SparseDesign(csc_.i.data(), csc_.p.data(),
                                       csc_.x.data(), c.n, c.p));
  } else {
    design_.reset(new kp::DenseDesign(c.x.data(), c.n, c.p));
  }
  problem_.x = design_.get();
  problem_.y = c.y.data();
  // An empty vector means "not given" and is passed as an explicit null, because data() on an
  // empty vector need not return null.
  problem_.weights = c.weights.empty() ? nullptr : c.weights.data();
  problem_.offset = c.offset.empty() ? nullptr : c.offset.data();
  problem_.alpha = c.alpha;
  problem_.intercept = c.intercept;
  problem_.standardize = c.standardize;
  for (int j = 0; j < c.p; ++j) {
    problem_.penalty_factor.push_back(c.pf_of(j));
    problem_.lower.push_back(c.lower_of(j));
    problem_.upper.push_back(c.upper_of(j));
  }
}

// Expands penalty k of the compressed path into a dense vector; rows that are not stored stay 0.
// The caller must pass a valid k, and a p larger than any stored row index.
Solution solution_at(const kp::PathResult& r, int k, int p) {
  Solution s;
  s.a0 = r.a0[k];
  s.beta.assign(p, 0.0L);
  for (int e = r.beta_p[k]; e < r.beta_p[k + 1]; ++e) {
    s.beta[r.beta_i[e]] = r.beta_x[e];
  }
  return s;
}

::testing::AssertionResult WellFormed(const kp::PathResult& r, int p,
                                      double thresh) {
  // Sizes are compared first because the checks below index these arrays by penalty, and beta_p
  // one position further.
  const std::size_t k = r.lambda.size();
  if (r.a0.size() != k || r.df.size() != k || r.dev_ratio.size() != k ||
      r.gap.size() != k || r.objective.size() != k || r.passes.size() != k ||
      r.converged.size() != k || r.beta_p.size() != k + 1) {
    return ::testing::AssertionFailure()
           << "arrays disagree with " << k << " penalties";
  }
  if (r.beta_p[0] != 0 ||
      static_cast<std::size_t>(r.beta_p[k]) != r.beta_i.size() ||
      r.beta_i.size() != r.beta_x.size()) {
    return ::testing::AssertionFailure() << "beta_p does not span beta_i";
  }
  long long passes = 0;
  for (std::size_t m = 0; m < k; ++m) {
    if (r.beta_p[m + 1] < r.beta_p[m]) {
      return ::testing::AssertionFailure() << "beta_p decreases at " << m;
    }
    for (int e = r.beta_p[m]; e < r.beta_p[m + 1]; ++e) {
      // Strictly increasing rows also rule out duplicates. The first entry of a penalty has no
      // predecessor within it and is only checked for range.
      if (r.beta_i[e] < 0 || r.beta_i[e] >= p ||
          (e > r.beta_p[m] && r.beta_i[e] <= r.beta_i[e - 1])) {
        return ::testing::AssertionFailure()
               << "row index " << r.beta_i[e] << " out of order at penalty "
               << m;
      }
      // Explicit zeros are refused, so the entry count compared with df below is the number of
      // nonzero coefficients.
      if (!std::isfinite(r.beta_x[e]) || r.beta_x[e] == 0.0) {
        return ::testing::AssertionFailure()
               << "stored coefficient " << r.beta_x[e] << " at penalty " << m;
      }
    }
    if (r.df[m] != r.beta_p[m + 1] - r.beta_p[m]) {
      return ::testing::AssertionFailure() << "df wrong at penalty " << m;
    }
    // The flag must agree with the gap in both directions. Writing the second test as a negated >=
    // makes a NaN gap fail as well.
    if (r.converged[m] != (r.gap[m] <= thresh ? 1 : 0) || !(r.gap[m] >= 0.0)) {
      return ::testing::AssertionFailure()
             << "converged " << r.converged[m] << " with gap " << r.gap[m]
             << " at penalty " << m;
    }
    if (m > 0 && !(r.lambda[m] < r.lambda[m - 1])) {
      return ::testing::AssertionFailure() << "lambda not decreasing at " << m;
    }
    passes += r.passes[m];
  }
  if (passes != r.total_passes) {
    return ::testing::AssertionFailure()
           << "passes sum to " << passes << ", total " << r.total_passes;
  }
  return ::testing::AssertionSuccess();
}

// Prepares the standardised problem that the other methods share: weights scaled to sum to 1, a
// response less offset and centre, and one column record per predictor. The order matters, since
// null_objective() reads w_ and ytilde_ and so can only be called once both are final.
Reference::Reference(const PathCase& c) : c_(c) {
  const int n = c.n;
  w_.assign(n, 1.0L / n);
  weight_total_ = n;
  // The raw total is kept so that null_deviance() can undo the scaling. Weights {1, 3} become
  // {0.25, 0.75} with a total of 4.
  if (!c.weights.empty()) {
    weight_total_ = 0.0L;
    for (double v : c.weights) weight_total_ += v;
    for (int i = 0; i < n; ++i) w_[i] = c.weights[i] / weight_total_;
  }
  ytilde_.resize(n);
  for (int i = 0; i < n; ++i) {
    ytilde_[i] = static_cast<real>(c.y[i]) - (c.offset.empty() ? 0.0 : c.offset[i]);
  }
  if (c.intercept) {
    for (int i = 0; i < n; ++i) y_centre_ += w_[i] * ytilde_[i];
    for (int i = 0; i < n; ++i) ytilde_[i] -= y_centre_;
  }
  // This is the weighted root mean square of ytilde_. For y = {1, 3} with equal weights and an
  // intercept, ytilde_ is {-1, 1}, the null objective 0.5 and the scale 1. A zero response leaves
  // the member untouched, because it is used as a divisor later.
  if (null_objective() > 0.0L) ridge_scale_ = std::sqrt(2.0L * null_objective());
  col_.resize(c.p);
  for (int j = 0; j < c.p; ++j) {
    Column& k = col_[j];
    real mean = 0.0L, var = 0.0L;
    for (int i = 0; i < n; ++i) mean += w_[i] * c.at(i, j);
    for (int i = 0; i < n; ++i) {
      const real d = c.at(i, j) - mean;
      var += w_[i] * d * d;
    }
    // Constant on the rows that carry weight: a column that varies only
    // where the weight is 0 explains nothing.
    bool constant = true;
    // The values are compared exactly rather than through var alone, since rounding in the mean
    // can leave a constant column with a tiny positive variance.
    int first = 0;
    while (first < n && !(w_[first] > 0.0L)) ++first;
    for (int i = first + 1; i < n; ++i) {
      constant = constant && (!(w_[i] > 0.0L) || c.at(i, j) == c.at(first, j));
    }
    // A held column is fixed at coefficient 0. Its z is never filled, so code that reads z must
    // test held first.
    k.held = std::isinf(c.pf_of(j)) ||
             (c.lower_of(j) == 0.0 && c.upper_of(j) == 0.0) || constant ||
             !(var > 0.0L);
    // The scale comes from the variance about the mean even when there is no intercept and the
    // column is left uncentred. With equal weights and standardising, column {1, 3} has scale 1: z
    // is {-1, 1} with curvature 1 given an intercept, but {1, 3} with curvature 5 without one.
    k.centre = c.intercept ? mean : 0.0L;
    k.scale = c.standardize ? std::sqrt(var) : 1.0L;
    if (k.held) continue;
    k.z.resize(n);
    for (int i = 0; i < n; ++i) {
      k.z[i] = (c.at(i, j) - k.centre) / k.scale;
      k.curvature += w_[i] * k.z[i] * k.z[i];
    }
  }
}

// Evaluates the objective from the user-scale coefficients and the original data: half the
// weighted mean square plus the penalty. Anything infeasible costs infinity, so it can never look
// better than a feasible solution.
long double Reference::objective(const Solution& s, double lambda) const {
  real loss = 0.0L;
  for (int i = 0; i < c_.n; ++i) {
    real r = static_cast<real>(c_.y[i]) - (c_.offset.empty() ? 0.0 : c_.offset[i]) -
             s.a0;
    for (int j = 0; j < c_.p; ++j) r -= c_.at(i, j) * s.beta[j];
    loss += w_[i] * r * r;
  }
  if (!c_.intercept && s.a0 != 0.0L) return kInf;
  real penalty = 0.0L;
  for (int j = 0; j < c_.p; ++j) {
    const real beta = s.beta[j];
    // Zero is skipped before the held test, because a held column with coefficient 0 is feasible.
    if (beta == 0.0L) continue;
    if (col_[j].held) return kInf;
    // A limit met on the standardised scale comes back divided by the
    // scale: allow it the last digit.
    const real slack = 1e-14L;
    if (beta > c_.upper_of(j) + slack * std::fabs(c_.upper_of(j)) ||
        beta < c_.lower_of(j) - slack * std::fabs(c_.lower_of(j))) {
      return kInf;
    }
    const real b = beta * col_[j].scale;
    const real pf = c_.pf_of(j);
    penalty += lambda * pf * (c_.alpha * std::fabs(b) +
                              (1.0L - c_.alpha) / (2.0L * ridge_scale_) * b * b);
  }
  return loss / 2.0L + penalty;
}

// Half the weighted mean square of ytilde_, that is, the loss with all coefficients 0 and the
// intercept, if there is one, at its best value.
long double Reference::null_objective() const {
  real s = 0.0L;
  for (int i = 0; i < c_.n; ++i) s += w_[i] * ytilde_[i] * ytilde_[i];
  return s / 2.0L;
}

// Works on the centred scale, so s.a0 plays no part: the intercept is taken to be the one that
// to_user() would derive. A response with nothing to explain gives 1 instead of dividing by 0.
long double Reference::unexplained(const Solution& s) const {
  const std::vector<real> r = residual_std(to_std(s));
  real rss = 0.0L;
  for (int i = 0; i < c_.n; ++i) rss += w_[i] * r[i] * r[i];
  const real null = 2.0L * null_objective();
  return null > 0.0L ? rss / null : 1.0L;
}

long double Reference::null_deviance() const {
  return 2.0L * null_objective() * weight_total_;
}

// The offset is not included in the result.
std::vector<long double> Reference::fitted(const Solution& s) const {
  std::vector<real> f(c_.n, s.a0);
  for (int j = 0; j < c_.p; ++j) {
    for (int i = 0; i < c_.n; ++i) f[i] += c_.at(i, j) * s.beta[j];
  }
  return f;
}

// Root mean square difference under the scaled weights; rows of weight 0 do not count.
long double Reference::distance(const std::vector<long double>& u,
                                const std::vector<long double>& v) const {
  real s = 0.0L;
  for (int i = 0; i < c_.n; ++i) s += w_[i] * (u[i] - v[i]) * (u[i] - v[i]);
  return std::sqrt(s);
}

std::vector<long double> Reference::residual_std(
    const std::vector<long double>& b) const {
  std::vector<real> r(ytilde_);
  for (int j = 0; j < c_.p; ++j) {
    if (col_[j].held || b[j] == 0.0L) continue;
    for (int i = 0; i < c_.n; ++i) r[i] -= col_[j].z[i] * b[j];
  }
  return r;
}

// Returns the negative gradient of the loss: a positive entry means that raising that coefficient
// lowers the loss. Held columns report 0.
std::vector<long double> Reference::gradients(
    const std::vector<long double>& r) const {
  std::vector<real> g(c_.p, 0.0L);
  for (int j = 0; j < c_.p; ++j) {
    if (col_[j].held) continue;
    for (int i = 0; i < c_.n; ++i) g[j] += w_[i] * col_[j].z[i] * r[i];
  }
  return g;
}

// Undoes scaling and centring. With y_centre_ = 5 and one column of centre 2 and scale 4, b = 8
// gives beta = 2, a shift of 4 and an intercept of 1.
Solution Reference::to_user(const std::vector<long double>& b) const {
  Solution s;
  s.beta.assign(c_.p, 0.0L);
  real shift = 0.0L;
  for (int j = 0; j < c_.p; ++j) {
    if (col_[j].held || b[j] == 0.0L) continue;
    s.beta[j] = b[j] / col_[j].scale;
    shift += col_[j].centre * s.beta[j];
  }
  s.a0 = c_.intercept ? y_centre_ - shift : 0.0L;
  return s;
}

std::vector<long double> Reference::to_std(const Solution& s) const {
  std::vector<real> b(c_.p, 0.0L);
  for (int j = 0; j < c_.p; ++j) {
    if (!col_[j].held) b[j] = s.beta[j] * col_[j].scale;
  }
  return b;
}

long double Reference::lambda_max() const {
  // Above it every penalised coefficient is zero, so the columns with no
  // penalty are fitted alone (within their limits) and the others must not
  // want to move.
  PathCase only_free(c_);
  only_free.pf.assign(c_.p, kInf);
  for (int j = 0; j < c_.p; ++j) {
    if (c_.pf_of(j) == 0.0) only_free.pf[j] = 0.0;
  }
  // An infinite penalty factor makes a column held, so this second reference fits just the
  // unpenalised ones. Scales and centres do not depend on the factors, so its coefficients can be
  // used with this object's columns.
  const Reference sub(only_free);
  const std::vector<real> g =
      gradients(residual_std(sub.to_std(sub.solve(0.0, nullptr))));
  // The floor keeps the result finite for a pure ridge penalty: with alpha = 0, factor 1 and a
  // gradient of 0.5 the answer is 0.5 / 0.001 = 500.
  const real alpha = std::max(c_.alpha, 1e-3);
  real top = 0.0L;
  for (int j = 0; j < c_.p; ++j) {
    if (col_[j].held || !(c_.pf_of(j) > 0.0)) continue;
    top = std::max(top, std::fabs(g[j]) / (alpha * c_.pf_of(j)));
  }
  return top;
}

::testing::AssertionResult Reference::SatisfiesKkt(const Solution& s,
                                                   double lambda,
                                                   long double epsilon) const {
  // Residuals are rebuilt from the original data with s.a0, unlike residual_std(), so a wrong
  // intercept shows up here.
  std::vector<real> r(c_.n);
  for (int i = 0; i < c_.n; ++i) {
    r[i] = static_cast<real>(c_.y[i]) - (c_.offset.empty() ? 0.0 : c_.offset[i]) -
           s.a0;
    for (int j = 0; j < c_.p; ++j) r[i] -= c_.at(i, j) * s.beta[j];
  }
  std::ostringstream why;
  real worst = 0.0L;
  if (c_.intercept) {
    real sum = 0.0L;
    for (int i = 0; i < c_.n; ++i) sum += w_[i] * r[i];
    // The weights sum to 1, so the loss has curvature 1 in the intercept and the best shift gains
    // sum^2 / 2. A sum of 0.2 is a possible gain of 0.02.
    if (sum * sum / 2.0L > epsilon) {
      worst = sum * sum / 2.0L;
      why << "the weighted residuals sum to " << static_cast<double>(sum);
    }
  } else if (s.a0 != 0.0L) {
    return ::testing::AssertionFailure() << "an intercept without one";
  }
  const std::vector<real> g = gradients(r);
  for (int j = 0; j < c_.p; ++j) {
    if (col_[j].held) {
      if (s.beta[j] != 0.0L) {
        return ::testing::AssertionFailure()
               << "held column " << j << " has coefficient "
               << static_cast<double>(s.beta[j]);
      }
      continue;
    }
    const real scaled = lambda * c_.pf_of(j);
    const real a = scaled * c_.alpha;
    const real k = scaled * (1.0L - c_.alpha) / ridge_scale_;
    const real lo = c_.lower_of(j) * col_[j].scale;
    const real hi = c_.upper_of(j) * col_[j].scale;
    real b = s.beta[j] * col_[j].scale;
    const real slack = 1e-13L;
    if (b > hi + slack * std::fabs(hi) || b < lo - slack * std::fabs(lo)) {
      return ::testing::AssertionFailure()
             << "column " << j << " breaks its limits: beta "
             << static_cast<double>(s.beta[j]);
    }
    // Removes the rounding excess just tolerated, so that the room to a limit below cannot be
    // negative.
    b = std::min(std::max(b, lo), hi);
    const real h = col_[j].curvature + k;
    // Directional derivatives of the objective along +e_j and -e_j.
    const real up = -g[j] + k * b + (b < 0.0L ? -a : a);
    // At b = 0 the l1 term costs a in both directions, so zero is optimal when |g| <= a. With g =
    // 0.3 and a = 0.5 the slopes are 0.2 and 0.8, and neither move helps.
    const real down = g[j] - k * b + (b > 0.0L ? -a : a);
    // Room is the distance to the next point where the formula changes: zero, where the l1 slope
    // flips, or the limit.
    struct Move {
      bool possible;
      real slope;
      real room;
    } moves[2] = {{b < hi, up, b < 0.0L ? -b : hi - b},
                  {b > lo, down, b > 0.0L ? b : b - lo}};
    for (const Move& m : moves) {
      if (!m.possible || !(m.slope < 0.0L)) continue;
      const real v = -m.slope;
      // A full step v / h gains v^2 / (2h). If the room is shorter than that step, moving to its
      // end gains at least v * room / 2, so the minimum never overstates what can be gained. With
      // v = 0.2, h = 1 and room 0.1 it is 0.01, against a true gain of 0.015.
      const real gain = std::min(v * v / (2.0L * h),
                                 std::isinf(m.room) ? kInf : v * m.room / 2.0L);
      // Only the largest violation is reported; a worse column replaces an earlier message,
      // including the one about the intercept.
      if (gain > epsilon && gain > worst) {
        worst = gain;
        why.str("");
        why << "column " << j << ": b = " << static_cast<double>(b)
            << ", g = " << static_cast<double>(g[j]) << ", l1 weight "
            << static_cast<double>(a) << ": a step gains "
            << static_cast<double>(gain) << " > "
            << static_cast<double>(epsilon);
      }
    }
  }
  if (worst > 0.0L) return ::testing::AssertionFailure() << why.str();
  return ::testing::AssertionSuccess();
}

namespace {

// Solves A x = b (A m x m, row-major, overwritten) by Gaussian elimination
// with partial pivoting; false when A is singular.
bool solve_linear(std::vector<real>& A, std::vector<real>& b, int m) {
  for (int c = 0; c < m; ++c) {
    int pivot = c;
    for (int r = c + 1; r < m; ++r) {
      if (std::fabs(A[r * m + c]) > std::fabs(A[pivot * m + c])) pivot = r;
    }
    // Only an exactly zero or NaN pivot counts as singular. A nearly singular system still yields
    // an answer, which the caller has to judge. On failure A and b are left partly reduced.
    if (!(std::fabs(A[pivot * m + c]) > 0.0L)) return false;
    if (pivot != c) {
      for (int k = 0; k < m; ++k) std::swap(A[c * m + k], A[pivot * m + k]);
      std::swap(b[c], b[pivot]);
    }
    for (int r = c + 1; r < m; ++r) {
      const real f = A[r * m + c] / A[c * m + c];
      for (int k = c; k < m; ++k) A[r * m + k] -= f * A[c * m + k];
      b[r] -= f * b[c];
    }
  }
  // Back substitution from the last row up, leaving the solution in b.
  for (int c = m - 1; c >= 0; --c) {
    for (int k = c + 1; k < m; ++k) b[c] -= A[c * m + k] * b[k];
    b[c] /= A[c * m + c];
  }
  return true;
}

}  // namespace

// Cyclic coordinate descent on the standardised scale, from start or from zero, with an occasional
// direct solve. When max_sweeps runs out it returns the current iterate without signalling it.
Solution Reference::solve(double lambda, const Solution* start,
                          long max_sweeps) const {
  const int n = c_.n;
  const int p = c_.p;
  std::vector<real> b = start ? to_std(*start) : std::vector<real>(p, 0.0L);
  std::vector<real> a(p), k(p), lo(p), hi(p);
  for (int j = 0; j < p; ++j) {
    a[j] = lambda * c_.pf_of(j) * c_.alpha;
    k[j] = lambda * c_.pf_of(j) * (1.0L - c_.alpha) / ridge_scale_;
    lo[j] = c_.lower_of(j) * col_[j].scale;
    hi[j] = c_.upper_of(j) * col_[j].scale;
    if (col_[j].held) b[j] = 0.0L;
    if (!(c_.pf_of(j) > 0.0)) a[j] = k[j] = 0.0L;
  }
  const real floor = 1e-26L * std::max(null_objective(), 1e-300L);
  // The objective on the standardised scale. It does not look at limits, so a trial point must be
  // checked for feasibility separately.
  auto value = [&](const std::vector<real>& r, const std::vector<real>& bb) {
    real f = 0.0L;
    for (int i = 0; i < n; ++i) f += w_[i] * r[i] * r[i];
    f /= 2.0L;
    for (int j = 0; j < p; ++j) {
      f += a[j] * std::fabs(bb[j]) + k[j] * bb[j] * bb[j] / 2.0L;
    }
    return f;
  };
  std::vector<real> r = residual_std(b);
  for (long sweep = 1; sweep <= max_sweeps; ++sweep) {
    real largest = 0.0L;
    for (int j = 0; j < p; ++j) {
      if (col_[j].held) continue;
      const std::vector<real>& z = col_[j].z;
      real g = 0.0L;
      for (int i = 0; i < n; ++i) g += w_[i] * z[i] * r[i];
      const real h = col_[j].curvature;
      // Adds the column's own contribution back to the gradient, then soft-thresholds. With h = 1,
      // b = 0.5, g = 0.2, a = 0.3 and k = 0, u is 0.7 and next is 0.4. When |u| <= a the
      // coefficient becomes exactly 0.
      const real u = h * b[j] + g;
      real next = 0.0L;
      if (u > a[j]) next = (u - a[j]) / (h + k[j]);
      if (u < -a[j]) next = (u + a[j]) / (h + k[j]);
      // The objective is convex in one coefficient, so clipping its free minimiser gives the
      // minimiser within the limits.
      next = std::min(std::max(next, lo[j]), hi[j]);
      const real d = next - b[j];
      if (d == 0.0L) continue;
      // r must follow each change at once, since the next column's gradient is computed from it.
      for (int i = 0; i < n; ++i) r[i] -= z[i] * d;
      b[j] = next;
      largest = std::max(largest, h * d * d);
    }
    // Tested before the direct solve, so an accepted trial is always followed by another sweep
    // unless max_sweeps has been reached.
    if (largest <= floor) break;
    if (sweep % 50 != 0) continue;
    // Coordinate descent crawls along correlated columns: every so often,
    // solve for the free coefficients with the signs and limits held, and
    // keep the result if it is feasible and no worse.
    r = residual_std(b);
    std::vector<int> f;
    for (int j = 0; j < p; ++j) {
      // Exact comparison works because the clamp above assigns the limit itself to a coefficient
      // that reaches it.
      if (!col_[j].held && b[j] != 0.0L && b[j] != lo[j] && b[j] != hi[j]) {
        f.push_back(j);
      }
    }
    const int m = static_cast<int>(f.size());
    if (m == 0) continue;
    // With signs held, the free coefficients minimise a quadratic:
    // (G_FF + diag(k_F)) b_F = g_F + G_FF b_F - a_F sign(b_F), with g the
    // gradients at the current b.
    std::vector<real> A(static_cast<std::size_t>(m) * m), rhs(m);
    for (int u = 0; u < m; ++u) {
      const std::vector<real>& zu = col_[f[u]].z;
      real g = 0.0L;
      for (int i = 0; i < n; ++i) g += w_[i] * zu[i] * r[i];
      rhs[u] = g - a[f[u]] * (b[f[u]] > 0.0L ? 1.0L : -1.0L);
      for (int v = 0; v < m; ++v) {
        const std::vector<real>& zv = col_[f[v]].z;
        real s = 0.0L;
        for (int i = 0; i < n; ++i) s += w_[i] * zu[i] * zv[i];
        rhs[u] += s * b[f[v]];
        A[u * m + v] = s + (u == v ? k[f[u]] : 0.0L);
      }
    }
    std::vector<real> trial(b);
    // Linearly dependent free columns can make the system singular; descent then simply carries on
    // from b.
    if (!solve_linear(A, rhs, m)) continue;
    bool feasible = true;
    for (int u = 0; u < m; ++u) {
      const int j = f[u];
      // A coefficient that changed sign would make the fixed l1 term in rhs wrong, so one flip,
      // zero or broken limit rejects the whole trial.
      feasible = feasible && (rhs[u] > 0.0L) == (b[j] > 0.0L) &&
                 rhs[u] != 0.0L && rhs[u] >= lo[j] && rhs[u] <= hi[j];
      trial[j] = rhs[u];
    }
    if (!feasible) continue;
    const std::vector<real> rt = residual_std(trial);
    if (value(rt, trial) <= value(r, b)) {
      // Coefficients and residuals are replaced together, as the next sweep relies on r matching
      // b.
      b = trial;
      r = rt;
    }
  }
  return to_user(b);
}

}  // namespace kovra_path_test
