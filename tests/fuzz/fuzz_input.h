// fuzz_input.h: turns a fuzzer's bytes into sizes, values and arguments of
// the C core, and holds the checks the targets share.
//
// The bytes are read from the front, one decision at a time, so that a seed
// can be written by hand (tests/fuzz/make-seeds.R writes the committed ones):
//   size      one byte b           -> b % 11 - 2, so -2 ... 8
//   value     one byte b < 8       -> +0, -0, NaN, +Inf, -Inf, the smallest
//                                     subnormal, a negative subnormal, 1e300
//             one byte b < 200     -> (b - 104) / 4, a quarter-step grid
//                                     from -24 to 23.75
//             b >= 200 + 8 bytes   -> those 8 bytes as a double (any bits)
//   tol       one byte             -> one of ten tolerances (0, < 0, NaN, Inf
//                                     and valid ones)
//   max_iter  one byte b           -> b % 43 - 2, so -2 ... 40
// Missing bytes read as 0.
#ifndef KOVRA_FUZZ_INPUT_H
#define KOVRA_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  int size() { return byte() % 11 - 2; }

  double value() {
    static const double special[8] = {
        0.0,
        -0.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::min() / 3.0,
        1e300};
    const std::uint8_t b = byte();
    if (b < 8) return special[b];
    if (b < 200) return (static_cast<int>(b) - 104) / 4.0;
    std::uint8_t raw[8] = {0};
    for (auto& r : raw) r = byte();
    double v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

  double tol() {
    static const double choice[10] = {
        1e-7, 1e-3, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), 1e-12, 2.0, 1e-300, 0.5};
    return choice[byte() % 10];
  }

  int max_iter() { return byte() % 43 - 2; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A heap array of exactly `count` doubles (none when count <= 0), so that
// AddressSanitizer flags any access outside it.
struct Array {
  explicit Array(long count)
      : n(count > 0 ? static_cast<std::size_t>(count) : 0),
        p(new double[n > 0 ? n : 0]) {}
  double* data() { return p.get(); }
  double& operator[](std::size_t i) { return p[i]; }
  std::size_t n;
  std::unique_ptr<double[]> p;
};

// A signalling NaN with a payload no arithmetic produces: an output slot
// that still holds it was never written.
inline double sentinel() {
  const std::uint64_t bits = 0x7ff4dead0000beefULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values for which the lasso cannot overflow or underflow in a few dozen
// iterations: finite, at most 1e6 in magnitude, and zero or at least 1e-3.
inline bool tame(double v) {
  const double a = std::fabs(v);
  return std::isfinite(v) && a <= 1e6 && (a == 0.0 || a >= 1e-3);
}

[[noreturn]] inline void fail(const char* what, double a = 0.0,
                              double b = 0.0) {
  std::fprintf(stderr, "PROPERTY VIOLATED: %s (%.17g, %.17g)\n", what, a, b);
  std::abort();
}

inline void require(bool ok, const char* what, double a = 0.0,
                    double b = 0.0) {
  if (!ok) fail(what, a, b);
}

// F(beta) = ||y - X beta||^2 / (2n) + lambda ||beta||_1 in long double, and
// a bound on the rounding error a double evaluation may make: each residual
// is a sum of p + 1 terms, so it is off by at most (p + 1) eps times the sum
// of their magnitudes; squaring, summing n of them and adding the penalty
// multiplies that by a small factor.
struct Objective {
  long double value;
  long double error_bound;
};

inline Objective lasso_objective(const double* X, const double* y, int n,
                                 int p, const double* beta, double lambda) {
  long double rss = 0.0L, scale = 0.0L, l1 = 0.0L;
  for (int i = 0; i < n; ++i) {
    long double r = y[i];
    long double mag = std::fabs(y[i]);
    for (int j = 0; j < p; ++j) {
      const long double term =
          static_cast<long double>(X[i + static_cast<std::size_t>(j) * n]) *
          beta[j];
      r -= term;
      mag += std::fabs(term);
    }
    rss += r * r;
    scale += mag * mag;
  }
  for (int j = 0; j < p; ++j) l1 += std::fabs(static_cast<long double>(beta[j]));
  const long double eps = std::numeric_limits<double>::epsilon();
  Objective f;
  f.value = rss / (2.0L * n) + lambda * l1;
  f.error_bound = 8.0L * (n + p + 2) * eps *
                  (scale / (2.0L * n) + std::fabs(lambda) * l1) +
                  std::numeric_limits<double>::denorm_min();
  return f;
}

// The checks every successful fit must pass, whatever the solver.
//  - iterations in 1 ... max_iter; stopping before the limit means the test
//    was met; every coefficient written;
//  - on tame data and a tame lambda: finite coefficients, and an objective
//    equal to F at the returned coefficients up to rounding.
inline void check_fit(const double* X, const double* y, int n, int p,
                      double lambda, int max_iter, const double* beta,
                      int iterations, double objective, int converged,
                      bool tame_problem) {
  require(iterations >= 1 && iterations <= max_iter,
          "iterations outside 1 ... max_iter", iterations, max_iter);
  require(converged == 0 || converged == 1, "converged is not 0 or 1",
          converged);
  require(converged == 1 || iterations == max_iter,
          "stopped before max_iter without converging", iterations,
          max_iter);
  for (int j = 0; j < p; ++j) {
    require(!same_bits(beta[j], sentinel()), "a coefficient was not written",
            j);
  }
  if (!tame_problem) return;
  for (int j = 0; j < p; ++j) {
    require(std::isfinite(beta[j]), "non-finite coefficient on tame data",
            j, beta[j]);
  }
  const Objective f = lasso_objective(X, y, n, p, beta, lambda);
  require(std::isfinite(objective), "non-finite objective on tame data",
          objective);
  require(std::fabs(objective - f.value) <= f.error_bound,
          "objective differs from F at the returned coefficients",
          objective, static_cast<double>(f.value));
}

}  // namespace fuzz

#endif  // KOVRA_FUZZ_INPUT_H
