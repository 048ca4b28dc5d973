// binomial.cpp: logistic regression, A(eta) = log(1 + e^eta).
#include "binomial.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kovra {
namespace path {

namespace {

// Fitted probabilities are kept this far from 0 and 1 in the weights of
// the quadratic model (as glmnet does).
constexpr double kProbabilityFloor = 1e-9;

class Binomial : public Cumulant {
 public:
  void check_response(const double* y, int n) const override {
    for (int i = 0; i < n; ++i) {
      if (!(y[i] == 0.0 || y[i] == 1.0)) {
        throw std::invalid_argument("binomial responses must be 0 or 1");
      }
    }
  }

  double mean(double eta) const override {
    if (eta >= 0.0) return 1.0 / (1.0 + std::exp(-eta));
    const double e = std::exp(eta);
    return e / (1.0 + e);
  }

  double loss(double y, double eta) const override {
    const double softplus = eta > 0.0 ? eta + std::log1p(std::exp(-eta))
                                      : std::log1p(std::exp(eta));
    return softplus - y * eta;
  }

  double variance(double mu) const override { return mu * (1.0 - mu); }

  double working_variance(double mu) const override {
    const double p =
        std::min(std::max(mu, kProbabilityFloor), 1.0 - kProbabilityFloor);
    return p * (1.0 - p);
  }

  // The negative entropy q log q + (1 - q) log(1 - q) on [0, 1].
  double conjugate(double q) const override {
    if (!(q >= 0.0 && q <= 1.0)) {
      return std::numeric_limits<double>::infinity();
    }
    double h = 0.0;
    if (q > 0.0) h += q * std::log(q);
    if (q < 1.0) h += (1.0 - q) * std::log1p(-q);
    return h;
  }

  double link(double mu) const override {
    if (!(mu > 0.0 && mu < 1.0)) return std::numeric_limits<double>::quiet_NaN();
    return std::log(mu / (1.0 - mu));
  }

  // glmnet's floor on probabilities, pmin = 1e-9, gives its floor on the
  // total variance, (1 + pmin) pmin (1 - pmin).
  bool variance_exhausted(double total) const override {
    const double pmin = 1e-9;
    return total <= (1.0 + pmin) * pmin * (1.0 - pmin);
  }
};

}  // namespace

std::unique_ptr<Cumulant> binomial_cumulant() {
  return std::unique_ptr<Cumulant>(new Binomial());
}

}  // namespace path
}  // namespace kovra
