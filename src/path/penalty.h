// penalty.h: one coefficient's penalty, its proximal step, its optimality
// test and its convex conjugate.
//
// For a standardised coefficient b the penalty at lambda is
//   h(b) = a |b| + k b^2 / 2   on  lower <= b <= upper  (+Inf outside),
// with a = lambda * pf * alpha and k = lambda * pf * (1 - alpha). Every
// solver takes its steps through `prox`, every working-set check through
// `violates`, and the certificate through `conjugate`, so a new kind of
// penalty changes this file only.
#ifndef KOVRA_PATH_PENALTY_H
#define KOVRA_PATH_PENALTY_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace kovra {
namespace path {

struct CoefPenalty {
  double a;      // l1 weight
  double k;      // l2 weight
  double lower;  // <= 0
  double upper;  // >= 0

  // argmin_b  h(b) + (curvature / 2) (b - v)^2 written with
  // u = curvature * v:  clip(soft(u, a) / (curvature + k), lower, upper).
  double prox(double u, double curvature) const {
    double b;
    if (u > a) {
      b = (u - a) / (curvature + k);
    } else if (u < -a) {
      b = (u + a) / (curvature + k);
    } else {
      return 0.0;
    }
    return std::min(std::max(b, lower), upper);
  }

  // Whether b = 0 breaks optimality for gradient g = -d loss / d b (the
  // residual correlation): moving up pays when g > a and there is room.
  bool violates(double g) const {
    return (g > a && upper > 0.0) || (g < -a && lower < 0.0);
  }

  // h*(s) = sup_b s b - h(b); +Inf where unbounded.
  double conjugate(double s) const {
    const double bound = s >= 0.0 ? upper : -lower;
    const double t = std::fabs(s) - a;
    if (t <= 0.0 || bound == 0.0) return 0.0;
    if (k > 0.0) {
      const double b = std::min(t / k, bound);
      return t * b - 0.5 * k * b * b;
    }
    if (std::isinf(bound)) return std::numeric_limits<double>::infinity();
    return t * bound;
  }

  // The largest c in [0, 1] with conjugate(c s) finite.
  double finite_scale(double s) const {
    if (k > 0.0) return 1.0;
    const double bound = s >= 0.0 ? upper : -lower;
    if (!std::isinf(bound) || std::fabs(s) <= a) return 1.0;
    // a / |s| rounded up leaves c |s| one unit above a, where the
    // conjugate is +Inf and the whole dual with it.
    const double c = a / std::fabs(s);
    return c * std::fabs(s) > a ? std::nextafter(c, 0.0) : c;
  }

  double value(double b) const { return a * std::fabs(b) + 0.5 * k * b * b; }
};

// Whether a penalty is too small to tell from rounding: its l1 weight is
// below what the gradient of its column can resolve (`gradient_scale`, the
// largest that gradient can be), and its l2 weight below the column's
// curvature by as much. A certificate cannot rely on |g_j| <= a_j for such a
// column (at lambda = 0, or a denormal lambda, g_j would have to vanish to
// the last bit), so the families solve these columns exactly, as if
// unpenalised, and take them out of the dual point instead: a dual point
// orthogonal to a column is feasible whatever that column's penalty.
inline bool negligible_penalty(const CoefPenalty& h, double gradient_scale,
                               double curvature) {
  return h.a <= 1e-12 * gradient_scale && h.k <= 1e-12 * curvature;
}

// Whether a coefficient is free to move both ways: non-zero and strictly
// inside its limits (the support of a Newton step).
inline bool free_coefficient(double b, const CoefPenalty& h) {
  return b != 0.0 && b != h.lower && b != h.upper;
}

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PENALTY_H
