// fuzz_lasso.cpp: the one-shot solver kovra_lasso_fista on random problems:
// sizes from -2 to 8, null arrays now and then, values with NaN, +-Inf, +-0
// and subnormals, random lambda, tol and max_iter. X, y and beta are exactly
// as long as the sizes say, so AddressSanitizer catches any access outside
// them. Checked:
//  - the status is 0 or 1, and 1 exactly for the arguments the interface
//    refuses; a refused call leaves every output untouched;
//  - a fit runs 1 ... max_iter iterations, writes every coefficient, and on
//    tame data returns finite coefficients and the objective F at them;
//  - whatever beta holds on entry does not change the result.
#include <cmath>
#include <cstdint>

#include "fuzz_input.h"
#include "kovra_core.h"

namespace {

using fuzz::Array;
using fuzz::require;
using fuzz::same_bits;

struct Outputs {
  explicit Outputs(int p) : beta(p) {
    for (std::size_t j = 0; j < beta.n; ++j) beta[j] = fuzz::sentinel();
  }
  Array beta;
  int iterations = -12345;
  double objective = fuzz::sentinel();
  int converged = -7;

  bool untouched() {
    for (std::size_t j = 0; j < beta.n; ++j) {
      if (!same_bits(beta[j], fuzz::sentinel())) return false;
    }
    return iterations == -12345 && same_bits(objective, fuzz::sentinel()) &&
           converged == -7;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  const int n = in.size();
  const int p = in.size();
  const std::uint8_t nulls = in.byte();  // 1 in 8 inputs passes a null array
  const bool null_x = (nulls & 0xe0) == 0xe0 && (nulls & 1);
  const bool null_y = (nulls & 0xe0) == 0xe0 && (nulls & 2);
  const bool null_beta = (nulls & 0xe0) == 0xe0 && (nulls & 4);
  const double lambda = in.value();
  const double tol = in.tol();
  const int max_iter = in.max_iter();

  Array X(static_cast<long>(n > 0 ? n : 0) * (p > 0 ? p : 0));
  Array y(n);
  bool tame_problem = fuzz::tame(lambda);
  for (std::size_t i = 0; i < X.n; ++i) {
    X[i] = in.value();
    tame_problem = tame_problem && fuzz::tame(X[i]);
  }
  for (std::size_t i = 0; i < y.n; ++i) {
    y[i] = in.value();
    tame_problem = tame_problem && fuzz::tame(y[i]);
  }

  Outputs out(p);
  const kovra_status status = kovra_lasso_fista(
      null_x ? nullptr : X.data(), null_y ? nullptr : y.data(), n, p, lambda,
      max_iter, tol, null_beta ? nullptr : out.beta.data(), &out.iterations,
      &out.objective, &out.converged);

  const bool valid = !null_x && !null_y && !null_beta && n > 0 && p > 0 &&
                     !(lambda < 0.0) && max_iter > 0 && tol > 0.0;
  require(status == 0 || status == 1, "status is neither 0 nor 1", status);
  require(status == (valid ? 0 : 1), "refused a valid call or ran an invalid one",
          status, valid);
  if (status != 0) {
    require(out.untouched(), "a refused call wrote an output");
    return 0;
  }
  fuzz::check_fit(X.data(), y.data(), n, p, lambda, max_iter,
                  out.beta.data(), out.iterations, out.objective,
                  out.converged, tame_problem);

  // The incoming beta is never read: a second solve into an array full of
  // other values returns the same bits.
  Outputs again(p);
  for (std::size_t j = 0; j < again.beta.n; ++j) again.beta[j] = 1e10 * (j + 1);
  kovra_lasso_fista(X.data(), y.data(), n, p, lambda, max_iter, tol,
                    again.beta.data(), &again.iterations, &again.objective,
                    &again.converged);
  for (int j = 0; j < p; ++j) {
    require(same_bits(again.beta[j], out.beta[j]) ||
                (std::isnan(again.beta[j]) && std::isnan(out.beta[j])),
            "the incoming beta changed the result", again.beta[j],
            out.beta[j]);
  }
  require(again.iterations == out.iterations &&
              again.converged == out.converged,
          "the incoming beta changed the iteration count");
  return 0;
}
