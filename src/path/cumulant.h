// cumulant.h: what makes a canonical-link GLM family: its cumulant A.
//
// For a response y and a linear predictor eta, the family's loss is
// A(eta) - y eta (the negative log-likelihood up to terms free of eta), its
// mean A'(eta), its variance A''(eta), and its certificate takes the
// conjugate A*(q) = sup_eta q eta - A(eta). The loss is measured from the
// saturated model's, A(eta) - y eta + A*(y) >= 0 (half a deviance), so that
// the objective and the relative duality gap never change sign. Everything else, the proximal
// Newton steps, the duality gap and the exact solves for the intercept, is
// written once in glm_family.cpp: a new GLM family is one implementation of
// this interface (binomial.cpp is the model).
#ifndef KOVRA_PATH_CUMULANT_H
#define KOVRA_PATH_CUMULANT_H

#include <vector>

namespace kovra {
namespace path {

class Cumulant {
 public:
  virtual ~Cumulant() = default;
  // Throws std::invalid_argument when some y_i is not a response of the
  // family.
  virtual void check_response(const double* y, int n) const = 0;
  // A'(eta).
  virtual double mean(double eta) const = 0;
  // A(eta) - y eta + A*(y), computed without overflow where finite.
  virtual double loss(double y, double eta) const = 0;
  // A'' as a function of the mean.
  virtual double variance(double mu) const = 0;
  // The variance kept away from 0 for the weights of the quadratic model,
  // so that the model stays bounded.
  virtual double working_variance(double mu) const = 0;
  // A*(q), +Inf outside its domain.
  virtual double conjugate(double q) const = 0;
  // The eta whose mean is `mu`, for the first intercept; NaN when `mu` is
  // on the boundary (every response alike).
  virtual double link(double mu) const = 0;
  // Whether the fit leaves almost no variance (glmnet ends a sequence
  // then), given the weighted total sum_i w_i A''(eta_i).
  virtual bool variance_exhausted(double total) const { (void)total; return false; }
  // glmnet's rule for a generated sequence whose deviance ratio has levelled
  // off, from the ratios so far (this penalty's last). By default its rule
  // for logistic regression: the ratio grew by less than 1e-5 since the last
  // penalty.
  virtual bool levelled_off(const std::vector<double>& ratios) const {
    const double previous =
        ratios.size() > 1 ? ratios[ratios.size() - 2] : 0.0;
    return ratios.back() - previous < 1e-5;
  }
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CUMULANT_H
