// path_types.h: what a caller hands the path engine and what it gets back.
//
// The engine fits a penalised regression for a decreasing sequence of
// penalties lambda:
//   minimise  loss(a0, beta) + lambda * sum_j pf_j (alpha |beta_j|
//                                          + (1 - alpha) / 2 beta_j^2)
//   subject to lower_j <= beta_j <= upper_j,
// with the loss of the family (gaussian: half the weighted mean squared
// error; binomial, poisson: the weighted mean negative log-likelihood, from
// the saturated model's, so half the deviance per unit weight; cox: the
// weighted negative log partial likelihood with Breslow's ties, from the
// saturated model's, with no intercept) and, with
// standardisation, the penalty on the coefficients of the standardised
// columns. Every penalty is solved until its relative duality gap is at most
// `thresh`. Everything here is on the user's scale; the engine standardises
// implicitly and never copies or writes the design.
#ifndef KOVRA_PATH_TYPES_H
#define KOVRA_PATH_TYPES_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "design.h"
#include "stop_check.h"

namespace kovra {
namespace path {

enum class Family { gaussian, binomial, poisson, cox, multinomial, mgaussian };
enum class Algorithm { coordinate_descent, fista };

struct PathProblem {
  const Design* x = nullptr;            // n x p
  // n; 0/1 (binomial), >= 0 (poisson), event or censoring times (cox);
  // for `responses` > 1, n x responses column by column (multinomial: each
  // row's class proportions; mgaussian: the responses).
  const double* y = nullptr;
  const double* weights = nullptr;      // n values >= 0, or null for equal
  const double* offset = nullptr;       // n (x responses), or null
  Family family = Family::gaussian;
  // Coefficients per column (the classes of a multinomial fit), and
  // whether a column's are penalised by their Euclidean norm together
  // rather than one by one.
  int responses = 1;
  bool grouped = false;
  double alpha = 1.0;                   // in [0, 1]; 0 is ridge
  std::vector<double> penalty_factor;   // p; +Inf leaves a column out
  std::vector<double> lower;            // p, <= 0 (may be -Inf)
  std::vector<double> upper;            // p, >= 0 (may be +Inf)
  bool intercept = true;
  bool standardize = true;
  // The rest of a survival response (family cox; null otherwise), n values
  // each: the status, 1 for an event at y_i and 0 for censoring there; the
  // entry times of (start, stop] rows, or null when every row is at risk
  // from the start; a stratum code per row, or null for one stratum.
  const double* status = nullptr;
  const double* start = nullptr;
  const double* strata = nullptr;
};

// Reports progress as the fraction of penalties done; may be null.
struct ProgressReport {
  void (*report)(void* context, double done) = nullptr;
  void* context = nullptr;
  void operator()(double done) const {
    if (report != nullptr) report(context, done);
  }
};

struct PathSettings {
  std::vector<double> lambda;       // given by the user, decreasing; or empty
  int nlambda = 100;
  double lambda_min_ratio = 1e-4;
  double thresh = 1e-7;             // relative duality gap per penalty
  long long max_passes = 100000;    // per penalty
  // Limits on the size of the model, as glmnet's: 0 is a limit (no
  // variable may enter) and INT_MAX none.
  int dfmax = INT_MAX;              // stop after more non-zeros than this
  int pmax = INT_MAX;               // stop when more have ever been non-zero
  Algorithm algorithm = Algorithm::coordinate_descent;
  // Gram mode: 1 always when the design allows it, 0 never, -1 chooses.
  int gram = -1;
  StopCheck stop;
  ProgressReport progress;
};

enum class PathStatus { ok, interrupted };

struct PathResult {
  PathStatus status = PathStatus::ok;
  std::vector<double> lambda;       // the penalties fitted
  int width = 1;                    // coefficients per column (K)
  std::vector<double> a0;           // K intercepts per penalty
  // Coefficients on the user's scale, column by column (penalty by
  // penalty) in compressed sparse column form; with K > 1 the rows are
  // class by class, row k p + j for column j's coefficient of class k.
  std::vector<int> beta_p;          // size lambda + 1
  std::vector<int> beta_i;
  std::vector<double> beta_x;
  std::vector<int> df;
  std::vector<double> dev_ratio;
  double null_deviance = 0.0;
  std::vector<double> gap;          // relative duality gap reached
  std::vector<double> objective;
  std::vector<long long> passes;    // sweeps over the working data
  std::vector<int> converged;       // gap <= thresh
  long long total_passes = 0;
  // Columns whose gradient the checks proved they could skip, all
  // penalties together (check_screen.h).
  long long skipped_columns = 0;
  bool gram_mode = false;
  // Why a generated sequence stopped early: "", "deviance", "dfmax",
  // "pmax".
  std::string stopped_by;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_TYPES_H
