// test_support.cpp: the shared helpers of test_support.h.
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "kovra_core.h"

namespace kovra_test {

// Copying the bytes with memcpy is the defined way to read a double's representation. Comparing
// the results as integers separates 0.0 from -0.0 and one NaN payload from another, which == on
// doubles can't do.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

::testing::AssertionResult Identical(double actual, double expected) {
  // Two NaNs match whatever their sign or payload. Elsewhere == alone would let 0.0 pass for -0.0,
  // so the sign bits must agree too.
  const bool same =
      (std::isnan(actual) && std::isnan(expected)) ||
      (actual == expected && std::signbit(actual) == std::signbit(expected));
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream msg;
  // Seventeen significant digits are enough to tell any two different doubles apart, so a one-bit
  // mismatch shows in the message.
  msg.precision(17);
  msg << "got " << actual << " (sign bit " << std::signbit(actual)
      << "), expected " << expected << " (sign bit "
      << std::signbit(expected) << ")";
  return ::testing::AssertionFailure() << msg.str();
}

::testing::AssertionResult IdenticalVectors(
    const std::vector<double>& actual, const std::vector<double>& expected) {
  // The lengths must agree before the loop, which indexes both vectors by the size of `actual`.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ::testing::AssertionResult r = Identical(actual[i], expected[i]);
    if (!r) return ::testing::AssertionFailure() << "[" << i << "] " << r.message();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameBits(const std::vector<double>& actual,
                                    const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Stricter than IdenticalVectors: two NaNs with different payloads fail here.
    if (bits(actual[i]) != bits(expected[i])) {
      std::ostringstream msg;
      msg.precision(17);
      msg << "[" << i << "] " << actual[i] << " vs " << expected[i];
      return ::testing::AssertionFailure() << msg.str();
    }
  }
  return ::testing::AssertionSuccess();
}

// The seed fixes the whole problem, but only through the order of the draws: X column by column,
// then one noise value per row. Reordering them changes the data behind every seed.
Problem random_problem(int n, int p, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Problem prob;
  prob.n = n;
  prob.p = p;
  // Widening n first makes the product a size_t, so it can't overflow int.
  prob.X.resize(static_cast<std::size_t>(n) * p);
  for (double& v : prob.X) v = normal(gen);
  std::vector<double> b(static_cast<std::size_t>(p), 0.0);
  // The true coefficients are 2, -0.75, 0.667, -0.375 and 0.4, and zero from the sixth on; a
  // smaller p keeps just the first p.
  for (int j = 0; j < p && j < 5; ++j) b[j] = (j % 2 == 0 ? 2.0 : -1.5) / (j + 1);
  prob.y.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    // X is stored by column: row i of column j sits at i + j * n.
    for (int j = 0; j < p; ++j) s += prob.X[i + static_cast<std::size_t>(j) * n] * b[j];
    prob.y[i] = s + 0.5 * normal(gen);
  }
  return prob;
}

namespace {

// c_j = x_j'(y - X beta) / n, in long double.
std::vector<long double> correlations(const Problem& prob, const double* beta) {
  const std::size_t n = static_cast<std::size_t>(prob.n);
  std::vector<long double> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    long double s = prob.y[i];
    // The cast comes before the multiplication, so the product is formed in long double rather
    // than rounded to double first.
    for (int j = 0; j < prob.p; ++j) s -= static_cast<long double>(prob.X[i + j * n]) * beta[j];
    r[i] = s;
  }
  std::vector<long double> c(static_cast<std::size_t>(prob.p));
  for (int j = 0; j < prob.p; ++j) {
    long double s = 0.0L;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<long double>(prob.X[i + j * n]) * r[i];
    c[j] = s / prob.n;
  }
  return c;
}

}  // namespace

// With beta at zero the residual is y, so this is the largest |x_j'y| / n. From that lambda
// upwards the zero vector is optimal; a fraction of it gives a fit with nonzero coefficients.
double lambda_max(const Problem& prob) {
  const std::vector<double> zero(static_cast<std::size_t>(prob.p), 0.0);
  long double best = 0.0L;
  for (long double c : correlations(prob, zero.data())) best = std::max(best, std::fabs(c));
  return static_cast<double>(best);
}

// Computes ||y - X beta||^2 / (2n) + lambda * ||beta||_1, with no intercept, independently of the
// solver's own sum.
double lasso_objective(const Problem& prob, const double* beta, double lambda) {
  const std::size_t n = static_cast<std::size_t>(prob.n);
  long double rss = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    long double s = prob.y[i];
    for (int j = 0; j < prob.p; ++j) s -= static_cast<long double>(prob.X[i + j * n]) * beta[j];
    rss += s * s;
  }
  long double l1 = 0.0L;
  for (int j = 0; j < prob.p; ++j) l1 += std::fabs(static_cast<long double>(beta[j]));
  return static_cast<double>(rss / (2.0L * prob.n) + lambda * l1);
}

::testing::AssertionResult SatisfiesKkt(const Problem& prob,
                                        const std::vector<double>& beta,
                                        double lambda, double slack) {
  const std::vector<long double> c = correlations(prob, beta.data());
  int worst = -1;
  long double worst_violation = 0.0L;
  for (int j = 0; j < prob.p; ++j) {
    // A nonzero coefficient needs c_j equal to lambda with the coefficient's sign; a zero one
    // needs only |c_j| <= lambda. With lambda 0.5, beta_j = -2 and c_j = -0.48 give a violation of
    // 0.02, while beta_j = 0 and c_j = 0.3 give 0.
    const long double violation =
        beta[j] != 0.0 ? std::fabs(c[j] - std::copysign(lambda, beta[j]))
                       : std::max(0.0L, std::fabs(c[j]) - lambda);
    if (!(violation <= worst_violation)) {  // NaN counts as the worst
      worst_violation = violation;
      worst = j;
    }
  }
  // `worst` is still -1 when no coordinate exceeds zero violation; a nonnegative slack then
  // returns here, before `worst` is used as an index below.
  if (worst_violation <= slack) return ::testing::AssertionSuccess();
  std::ostringstream msg;
  msg.precision(17);
  msg << "KKT violated at j = " << worst << ": beta_j = " << beta[worst]
      << ", x_j'r/n = " << static_cast<double>(c[worst]) << ", lambda = " << lambda
      << ", violation " << static_cast<double>(worst_violation) << " > " << slack;
  return ::testing::AssertionFailure() << msg.str();
}

// Goes through the public C entry point, which takes no stop check, and passes its status back.
// `out.beta` must already hold prob.p values.
int fit_one_shot(const Problem& prob, double lambda, int max_iter, double tol,
                 FitOutput& out) {
  return kovra_lasso_fista(prob.X.data(), prob.y.data(), prob.n, prob.p, lambda,
                           max_iter, tol, out.beta.data(), &out.iterations,
                           &out.objective, &out.converged);
}

}  // namespace kovra_test
