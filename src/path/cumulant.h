// cumulant.h: what makes a canonical-link GLM family: its cumulant A.
//
// For a response y and a linear predictor eta, the family's loss is
// A(eta) - y eta (the negative log-likelihood up to terms free of eta), its
// mean A'(eta), its variance A''(eta), and its certificate takes the
// conjugate A*(q) = sup_eta q eta - A(eta). Everything else, the proximal
// Newton steps, the duality gap and the exact solves for the intercept, is
// written once in glm_family.cpp: a new GLM family is one implementation of
// this interface (binomial.cpp is the model).
#ifndef KOVRA_PATH_CUMULANT_H
#define KOVRA_PATH_CUMULANT_H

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
  // A(eta) - y eta, computed without overflow.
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
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CUMULANT_H
