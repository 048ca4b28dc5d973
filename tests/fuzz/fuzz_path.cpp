// fuzz_path.cpp: the path engine (kovra::path::fit_path) on small random
// problems: n and p from 0 to 8, dense or sparse storage, values with NaN,
// +-Inf, +-0, subnormals and huge numbers, weights, offsets, penalty
// factors, limits, alpha, a given or generated sequence, either family,
// either solver, the Gram or residual model, dfmax, pmax, a small budget of
// passes and now and then a stop check that answers yes. Every array is
// exactly as long as the sizes say, so AddressSanitizer catches any access
// outside it. Checked:
//  - the fit returns, or throws std::invalid_argument or std::domain_error;
//    nothing else, and never std::invalid_argument for a problem that is
//    well formed;
//  - a result is well formed: every array as long as its penalties say,
//    column pointers that increase, row indices in range and in order,
//    decreasing penalties (repeats allowed only on data that are not tame),
//    status ok unless the stop check said yes;
//  - on tame data (finite values of moderate size) every number in the
//    result is finite, and the gaps are >= 0 (infinite only when the
//    penalty was not certified: converged means gap <= thresh throughout).
//
// Bytes, read from the front (fuzz_input.h for sizes and values):
//   n, p                     size bytes (b % 11 - 2, negatives as 0)
//   flags                    bit 0 intercept, 1 standardize, 2 sparse,
//                            3 weights, 4 offset, 5 penalty factors,
//                            6 limits, 7 FISTA
//   more flags               bits 0-1 gram (0: -1, 1: 0, 2/3: 1), bit 2
//                            given penalties, bit 3 alpha < 1, bit 4
//                            binomial, bit 5 a stop check, bit 6 dfmax and
//                            pmax
//   settings                 alpha byte, nlambda byte, ratio byte, thresh
//                            byte, passes byte, dfmax byte, pmax byte, stop
//                            byte (each read whether used or not)
//   X (by column), y, then weights, offset, penalty factors (one byte
//   each), limits (two bytes each), given penalties (a count byte, values)
//   as the flags ask.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dense_design.h"
#include "fit_path.h"
#include "fuzz_input.h"
#include "sparse_design.h"

namespace {

namespace kp = kovra::path;
using fuzz::Array;
using fuzz::require;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct StopAfter {
  long asked = 0;
  long at = 0;
  static bool answer(void* self) {
    StopAfter* s = static_cast<StopAfter*>(self);
    return ++s->asked >= s->at;
  }
};

bool finite_all(const std::vector<double>& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

void check_result(const kp::PathResult& r, int p, double thresh, bool stopped,
                  bool tame) {
  const std::size_t k = r.lambda.size();
  require(r.a0.size() == k && r.df.size() == k && r.dev_ratio.size() == k &&
              r.gap.size() == k && r.objective.size() == k &&
              r.passes.size() == k && r.converged.size() == k,
          "result arrays of different lengths", static_cast<double>(k));
  require(r.beta_p.size() == k + 1, "beta_p not one longer than lambda",
          static_cast<double>(r.beta_p.size()), static_cast<double>(k));
  require(r.beta_p[0] == 0 &&
              static_cast<std::size_t>(r.beta_p[k]) == r.beta_i.size() &&
              r.beta_i.size() == r.beta_x.size(),
          "beta_p does not span the coefficients");
  for (std::size_t m = 0; m < k; ++m) {
    require(r.beta_p[m + 1] >= r.beta_p[m], "beta_p decreases",
            static_cast<double>(m));
    require(r.beta_p[m + 1] - r.beta_p[m] <= p, "more coefficients than p",
            static_cast<double>(m));
    for (int e = r.beta_p[m]; e < r.beta_p[m + 1]; ++e) {
      require(r.beta_i[e] >= 0 && r.beta_i[e] < p, "row index out of range",
              r.beta_i[e]);
      require(e == r.beta_p[m] || r.beta_i[e] > r.beta_i[e - 1],
              "row indices out of order", r.beta_i[e]);
    }
    require(r.df[m] == r.beta_p[m + 1] - r.beta_p[m],
            "df is not the count of stored coefficients", r.df[m]);
    // A first penalty near the smallest subnormal has no room for a
    // sequence: allow repeats there, never an increase.
    require(m == 0 || r.lambda[m] < r.lambda[m - 1] ||
                (!tame && r.lambda[m] == r.lambda[m - 1]),
            "penalties do not decrease", r.lambda[m - (m > 0)], r.lambda[m]);
    require(r.converged[m] == 0 || r.converged[m] == 1,
            "converged is not 0 or 1", r.converged[m]);
    require(!r.converged[m] || r.gap[m] <= thresh,
            "converged with a gap above thresh", r.gap[m], thresh);
    require(r.passes[m] >= 0, "negative passes",
            static_cast<double>(r.passes[m]));
  }
  require(stopped || r.status == kp::PathStatus::ok,
          "interrupted without a stop");
  if (!tame) return;
  require(finite_all(r.lambda), "non-finite penalty on tame data");
  require(finite_all(r.a0), "non-finite intercept on tame data");
  require(finite_all(r.beta_x), "non-finite coefficient on tame data");
  require(finite_all(r.dev_ratio), "non-finite deviance ratio on tame data");
  require(finite_all(r.objective), "non-finite objective on tame data");
  require(std::isfinite(r.null_deviance),
          "non-finite null deviance on tame data", r.null_deviance);
  for (std::size_t m = 0; m < k; ++m) {
    require(!std::isnan(r.gap[m]) && r.gap[m] >= 0.0,
            "gap NaN or negative on tame data", r.gap[m]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  const int n = std::max(in.size(), 0);
  const int p = std::max(in.size(), 0);
  const std::uint8_t flags = in.byte();
  const std::uint8_t more = in.byte();
  const bool intercept = flags & 1;
  const bool standardize = flags & 2;
  const bool sparse = flags & 4;
  const bool has_weights = flags & 8;
  const bool has_offset = flags & 16;
  const bool has_pf = flags & 32;
  const bool has_limits = flags & 64;
  const bool fista = flags & 128;
  const int gram = (more & 3) == 0 ? -1 : (more & 3) == 1 ? 0 : 1;
  const bool given = more & 4;
  const bool elastic = more & 8;
  const bool binomial = more & 16;
  const bool use_stop = more & 32;
  const bool caps = more & 64;

  static const double ratios[4] = {1e-4, 1e-2, 0.5, 0.0};
  static const double threshes[4] = {1e-7, 1e-3, 1e-12, 0.0};
  const std::uint8_t alpha_byte = in.byte();
  const double alpha = elastic ? (alpha_byte % 101) / 100.0 : 1.0;
  const int nlambda = in.byte() % 8;
  const double ratio = ratios[in.byte() % 4];
  const double thresh = threshes[in.byte() % 4];
  const long long passes = in.byte() % 40;
  const int dfmax = in.byte() % 10;
  const int pmax = in.byte() % 10;
  const long stop_at = in.byte() % 30 + 1;

  bool tame = true;
  Array X(static_cast<long>(n) * p);
  for (std::size_t i = 0; i < X.n; ++i) {
    X[i] = in.value();
    tame = tame && fuzz::tame(X[i]);
  }
  Array y(n);
  for (std::size_t i = 0; i < y.n; ++i) {
    y[i] = in.value();
    if (binomial) y[i] = y[i] > 0.0 ? 1.0 : 0.0;
    tame = tame && fuzz::tame(y[i]);
  }
  bool valid = n >= 1 && p >= 1 && alpha > 0.0 && thresh > 0.0;
  Array w(has_weights ? n : 0);
  double weight_sum = 0.0;
  for (std::size_t i = 0; i < w.n; ++i) {
    w[i] = in.value();
    tame = tame && fuzz::tame(w[i]);
    valid = valid && std::isfinite(w[i]) && w[i] >= 0.0;
    weight_sum += std::isfinite(w[i]) ? std::fabs(w[i]) : 0.0;
  }
  if (has_weights && !(weight_sum > 0.0)) valid = false;
  Array offset(has_offset ? n : 0);
  for (std::size_t i = 0; i < offset.n; ++i) {
    offset[i] = in.value();
    tame = tame && fuzz::tame(offset[i]);
  }
  static const double factors[8] = {1.0, 0.0, 2.0, kInf, 0.5, 1e-3, -1.0,
                                    kNaN};
  static const double lowers[8] = {-kInf, 0.0, -1.0, -0.1,
                                   -1e-3, -kInf, 0.5, kNaN};
  static const double uppers[8] = {kInf, 0.0, 1.0, 0.1, 1e-3, kInf, -0.5,
                                   kNaN};
  std::vector<double> pf(p, 1.0), lower(p, -kInf), upper(p, kInf);
  for (int j = 0; j < p && has_pf; ++j) pf[j] = factors[in.byte() % 8];
  for (int j = 0; j < p && has_limits; ++j) {
    lower[j] = lowers[in.byte() % 8];
    upper[j] = uppers[in.byte() % 8];
  }
  for (int j = 0; j < p; ++j) {
    valid = valid && pf[j] >= 0.0 && lower[j] <= 0.0 && upper[j] >= 0.0;
  }
  std::vector<double> lambda;
  if (given) {
    const int count = in.byte() % 5 + 1;
    for (int k = 0; k < count; ++k) {
      const double v = in.value();
      lambda.push_back(v);
      tame = tame && fuzz::tame(v);
      valid = valid && v >= 0.0 && (k == 0 || v < lambda[k - 1]);
    }
  } else {
    valid = valid && nlambda >= 1 && ratio > 0.0 && ratio < 1.0;
  }

  // The design, dense or as compressed sparse columns of exact length.
  std::unique_ptr<kp::Design> design;
  std::unique_ptr<int[]> col_ptr(new int[p + 1]);
  std::vector<int> rows;
  std::vector<double> values;
  if (sparse) {
    col_ptr[0] = 0;
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < n; ++i) {
        const double v = X[static_cast<std::size_t>(j) * n + i];
        if (v != 0.0) {
          rows.push_back(i);
          values.push_back(v);
        }
      }
      col_ptr[j + 1] = static_cast<int>(rows.size());
    }
  }
  Array sparse_x(static_cast<long>(values.size()));
  std::unique_ptr<int[]> sparse_i(new int[rows.size() + 1]);
  for (std::size_t e = 0; e < values.size(); ++e) {
    sparse_x[e] = values[e];
    sparse_i[e] = rows[e];
  }
  if (sparse) {
    design.reset(new kp::SparseDesign(sparse_i.get(), col_ptr.get(),
                                      sparse_x.data(), n, p));
  } else {
    design.reset(new kp::DenseDesign(X.data(), n, p));
  }

  kp::PathProblem problem;
  problem.x = design.get();
  problem.y = y.data();
  problem.weights = has_weights ? w.data() : nullptr;
  problem.offset = has_offset ? offset.data() : nullptr;
  problem.family = binomial ? kp::Family::binomial : kp::Family::gaussian;
  problem.alpha = alpha;
  problem.penalty_factor = pf;
  problem.lower = lower;
  problem.upper = upper;
  problem.intercept = intercept;
  problem.standardize = standardize;

  kp::PathSettings settings;
  settings.lambda = lambda;
  settings.nlambda = nlambda;
  settings.lambda_min_ratio = ratio;
  settings.thresh = thresh;
  settings.max_passes = passes;
  settings.dfmax = caps ? dfmax : 0;
  settings.pmax = caps ? pmax : 0;
  settings.algorithm =
      fista ? kp::Algorithm::fista : kp::Algorithm::coordinate_descent;
  settings.gram = gram;
  StopAfter stop;
  stop.at = stop_at;
  if (use_stop) {
    settings.stop.requested = &StopAfter::answer;
    settings.stop.context = &stop;
  }

  try {
    const kp::PathResult r = kp::fit_path(problem, settings);
    check_result(r, p, thresh, use_stop, tame);
  } catch (const std::invalid_argument&) {
    require(!valid, "a well-formed problem was refused");
  } catch (const std::domain_error&) {
    require(!given, "a given sequence cannot be generated");
  }
  return 0;
}
