// gaussian_family.h: least squares as a family of the path driver.
//
// loss(b) = (1/2) sum_i w_i (y~_i - x~_i' b)^2 with y~ the response less
// the offset (centred with an intercept). The state is one of three models
// (gaussian_model.h, set_gram_model.h): the whole Gram where n >> m, the
// working set's Gram beside the residual on wide dense designs, the
// residual alone otherwise. The inner solver is coordinate descent or FISTA
// in rounds, with a Newton step on the support once the sweeps have cost
// more than the step would; the certificate is gaussian_gap().
#ifndef KOVRA_PATH_GAUSSIAN_FAMILY_H
#define KOVRA_PATH_GAUSSIAN_FAMILY_H

#include <memory>
#include <vector>

#include "check_screen.h"
#include "path_family.h"
#include "path_types.h"
#include "prepare.h"
#include "set_gram_model.h"
#include "support_factor.h"

namespace kovra {
namespace path {

// Whether the whole Gram pays for a least-squares path on an n x m design
// whose storage can form it: m^2 memory, at most half the design, and
// n m^2 / 2 operations once, repaid when the path needs many sweeps.
bool gram_pays(int n, int m);

class GaussianFamily : public PathFamily {
 public:
  // Sets prep->ridge_scale, so it comes before any penalties_at(). Forms
  // the Gram when it pays (asking `settings.stop` as it goes: see
  // interrupted()).
  GaussianFamily(const PathProblem& problem, Prepared* prep,
                 const PathSettings& settings);
  // Whether forming the Gram was interrupted (the family is then unusable).
  bool interrupted() const { return interrupted_; }

  long long fit_null(long long budget, const StopCheck& stop) override;
  bool flat() const override { return flat_; }
  double null_deviance() const override {
    return null_squares_ * prep_->weight_total;
  }
  double deviance_ratio() const override;
  bool deviance_settled(const std::vector<double>& ratios,
                        bool growth) const override;

  void all_gradients(double* g) override;
  void some_gradients(const std::vector<int>& cols, double* g) override {
    model_->some_gradients(cols, g);
  }
  long long check_gradients(const std::vector<CoefPenalty>& penalty,
                            bool allowed, double* g) override;
  bool gradients_free() const override { return gram_mode_; }

  InnerOutcome solve(const std::vector<CoefPenalty>& penalty, double lambda,
                     const std::vector<int>& set, double tol,
                     long long budget, const StopCheck& stop) override;
  void accelerate(const std::vector<CoefPenalty>& penalty,
                  const std::vector<int>& set) override;
  bool try_start(const std::vector<double>& b, double b0,
                 const std::vector<CoefPenalty>& penalty) override;
  void settle(const std::vector<CoefPenalty>& penalty,
              double lambda) override;
  double start_tolerance(double thresh,
                         double previous_objective) const override;
  bool tolerance_bounds_steps() const override { return true; }

  GapReport gap(double lambda, const std::vector<CoefPenalty>& penalty,
                const std::vector<double>& g,
                const std::vector<int>* only) override;

  const std::vector<double>& beta() const override { return model_->beta(); }
  double intercept_base() const override { return y_mean_; }
  bool gram_mode() const override { return gram_mode_; }

 private:
  // The unpenalised columns whose residual correlation the dual point
  // removes at this penalty (rebuilt only when that set changes).
  const UnpenalisedColumns& projection_for(
      const std::vector<CoefPenalty>& penalty);
  // The residual from the coefficients, rid of the rounding its updates
  // gathered.
  void rebuild_residual();

  const Prepared* prep_;
  Algorithm algorithm_;
  int n_;
  double y_mean_ = 0.0;
  double null_squares_ = 0.0;
  bool flat_ = false;
  bool gram_mode_ = false;
  bool interrupted_ = false;
  std::unique_ptr<GaussianModel> model_;
  SetGramModel* set_cache_ = nullptr;  // model_, when it keeps a set's Gram
  std::vector<double> response_;       // X~' W y~, for the projection
  UnpenalisedColumns unpenalised_;
  std::vector<int> projected_;
  CheckScreen screen_;
  // The factor of the Newton step's support, kept along the path: the
  // Gram does not change, and the support changes a little at a time.
  SupportFactor factor_;
  // Sweeps made, and made by the time of the last Newton step.
  long long sweeps_ = 0;
  long long newton_sweeps_ = 0;
  // The residual is rebuilt from the coefficients now and then (settle()):
  // the sweeps made by the last rebuild, and the thresh asked.
  long long rebuilt_at_ = 0;
  mutable double thresh_ = 0.0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_GAUSSIAN_FAMILY_H
