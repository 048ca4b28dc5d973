// poisson.cpp: Poisson regression with the log link, A(eta) = e^eta.
#include "poisson.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kovra {
namespace path {

namespace {

// The mean is taken at eta clamped to +-log(0.1 * DBL_MAX) (as glmnet
// does): it stays finite and positive, so the weights of the quadratic
// model are too, however far a trial step overshoots.
const double kLargestLink =
    std::log(0.1 * std::numeric_limits<double>::max());

class Poisson : public Cumulant {
 public:
  void check_response(const double* y, int n) const override {
    for (int i = 0; i < n; ++i) {
      if (!(y[i] >= 0.0) || std::isinf(y[i])) {
        throw std::invalid_argument(
            "poisson responses must be finite and >= 0");
      }
    }
  }

  double mean(double eta) const override {
    return std::exp(std::min(std::max(eta, -kLargestLink), kLargestLink));
  }

  // e^eta - y eta + y log y - y, written as y (e^d - 1 - d) with
  // d = eta - log y so that it stays accurate (and >= 0) near the fit.
  double loss(double y, double eta) const override {
    if (y == 0.0) return std::exp(eta);
    const double d = eta - std::log(y);
    return y * (std::expm1(d) - d);
  }

  double variance(double mu) const override { return mu; }

  double working_variance(double mu) const override {
    return std::max(mu, std::numeric_limits<double>::min());
  }

  // q log q - q on q >= 0.
  double conjugate(double q) const override {
    if (!(q >= 0.0)) return std::numeric_limits<double>::infinity();
    if (q == 0.0) return 0.0;
    return q * std::log(q) - q;
  }

  double link(double mu) const override {
    if (!(mu > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    return std::log(mu);
  }

  // glmnet's rule for Poisson paths: the deviance ratio grew by less than
  // 1e-4 of itself over the last four penalties.
  bool levelled_off(const std::vector<double>& ratios) const override {
    const std::size_t k = ratios.size();
    const double earlier = k >= 5 ? ratios[k - 5] : 0.0;
    return (ratios.back() - earlier) / ratios.back() < 1e-4;
  }
};

}  // namespace

std::unique_ptr<Cumulant> poisson_cumulant() {
  return std::unique_ptr<Cumulant>(new Poisson());
}

}  // namespace path
}  // namespace kovra
